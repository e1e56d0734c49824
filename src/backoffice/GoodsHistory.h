// The movement of one trade name ("Движение товара") and the card index of all trade names
// ("Картотека"), read from the stock lines of posted invoices and the check lines taken from them.
#pragma once

#include "kit/fb/database.h"
#include "kit/fb/memtable.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

namespace backoffice {

struct GoodsHistoryFilter {
    int tradeNameId = 0;
    QDate from;
    QDate to;
    int storageId = 0;   // 0: every point
    int clientId = 0;    // the invoice's distributor; 0: any
    QString series;      // empty: any
};

// The rows: each receipt ("+", invoice date in the period, invoice-date order) followed by the
// sales taken from its stock line in the period (check-date order); CUR_OSTATOK is the running
// balance after each row. Lines of deleted checks (state 4) are no movement. Fields: ID,
// INVOICE_ID, SALE_INVOICE_ID, TYPE_EVENT, DATE_DOC, NUM_DOC, QNT_PRIHOD, QNT_RASHOD, TYPE_DOC,
// CUR_OSTATOK, PRICE_DISTR, PRICE_ROZN, PRICE_SALE, SERIES_TOVAR, GDATE, NAME_CLIENT, FASOVKA.
kit::fb::MemTable ReadGoodsHistory(kit::fb::Transaction& tr, const GoodsHistoryFilter& filter);

// The trade name's text, its distinct series and the distinct distributors of its invoices.
QString ReadTradeName(kit::fb::Transaction& tr, int tradeNameId);
QStringList ReadGoodsSeries(kit::fb::Transaction& tr, int tradeNameId);
struct IdName {
    int id = 0;
    QString name;
};
std::vector<IdName> ReadGoodsClients(kit::fb::Transaction& tr, int tradeNameId);
// The earliest invoice date in the database (nothing when there is no invoice).
std::optional<QDate> ReadFirstInvoiceDate(kit::fb::Transaction& tr);

// The card index: one row per trade name with stock lines on posted invoices, ordered by the
// name in lower case; the name condition (empty: none) is bound, never part of the text.
// Fields: TRADE_NAME_ID, TRADE_NAME, BALANCE, PURCHASE, SALES, MIN_DISTR, MAX_DISTR, MIN_ROZN,
// MAX_ROZN, LAST_DATE.
QString CardIndexSql(bool withName);
kit::fb::Params CardIndexParams(const QString& name);

}  // namespace backoffice
