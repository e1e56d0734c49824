// "Закупы по товарам": every line of the incoming documents dated within a period (a document
// without lines as one row), narrowed by bound filters.
#pragma once

#include "kit/fb/database.h"

#include <QDate>
#include <QString>

#include <optional>

namespace backoffice {

struct PurchaseFilters {
    QDate from;
    QDate to;
    QString name;          // trade name contains (any case)
    QString producer;
    QString series;
    QString distributor;
    bool gnvls = false;    // vital drugs only
    // Lines whose expiry date (today when none) is before today + N months, expired ones
    // included; none: no expiry condition.
    std::optional<int> expiryMonths;
    QDate today;           // the day the expiry condition counts from
};

// The statement and its bound values for the filters.
struct PurchaseQuery {
    QString sql;
    kit::fb::Params params;
};
PurchaseQuery BuildPurchaseQuery(const PurchaseFilters& f);

// The period text "dd.mm.yyyy-dd.mm.yyyy"; reading it back, a part that cannot be read falls
// back to today - 7 days (start) or today (end).
QString PurchasePeriodText(const QDate& from, const QDate& to);
QPair<QDate, QDate> ParsePurchasePeriod(const QString& text, const QDate& today);

// "1 месяца", "2 месяцев", ..., "11 месяцев", "1 года".
QStringList ExpiryMonthItems();

} // namespace backoffice
