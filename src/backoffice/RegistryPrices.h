// The registry of maximum producer prices of vital drugs: the largest wholesale and retail
// markups and prices the region allows for a registered price, the narcotic and potent
// substance lists by МНН, and the registry list's selection.
#pragma once

#include "core/ProgramSettings.h"
#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QString>

namespace backoffice {

// The regional band markups and the VAT switch, as the settings window keeps them.
struct RegistryMarkups {
    BandMarkups drug;
    BandMarkups narcotic;
    bool fromPriceWithVat = false;   // "Делать наценку от цены изготовителя с НДС"
};

// The seven computed values of one registry row, exact (not rounded).
struct RegistryPriceValues {
    int band = 0;                    // 0: up to 50, 1: over 50 up to 500, 2: over 500
    bool narcotic = false;
    kit::Decimal procOptNac;         // wholesale markup, percent
    kit::Decimal maxOptNac;
    kit::Decimal maxOptPrice;
    kit::Decimal procRoznNac;        // retail markup, percent
    kit::Decimal maxRoznNac;
    kit::Decimal maxRoznPrice;
    kit::Decimal maxRoznPriceNDS;
};

// The band of a registered price: P <= 50 -> 0, 50 < P <= 500 -> 1, P > 500 -> 2.
int RegistryPriceBand(const kit::Decimal& price);
// The МНН as the lists hold it: trimmed, lower case, runs of blanks reduced to one.
QString NormalizeMnn(const QString& mnn);
bool IsNarcoticMnn(const QString& mnn);
bool IsPotentMnn(const QString& mnn);
// The computed columns of a row with registered price `price` and МНН `mnn`.
RegistryPriceValues ComputeRegistryPrices(const kit::Decimal& price, const QString& mnn, const RegistryMarkups& m);
// Money shown with two decimals, rounded half up to kopecks; a percentage as "%.2f%".
QString RegistryMoneyText(const kit::Decimal& value);
QString RegistryPercentText(const kit::Decimal& value);

// The list's conditions: registration dates (both included), barcode prefix, name part.
struct RegistryFilter {
    QDate from;
    QDate to;
    QString barcode;   // EAN13 starts with it (trimmed; empty: no condition)
    QString name;      // TRADE_NAME contains it, any case (trimmed; empty: no condition)
};
struct RegistryQuery {
    QString sql;
    kit::fb::Params params;
};
RegistryQuery RegistryListQuery(const RegistryFilter& filter);

} // namespace backoffice
