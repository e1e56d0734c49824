// Retail prices of incoming invoice lines: the markup by category (vital drug, VAT 0, 10, 18),
// or the pricing script's price, capped at the line's highest allowed price and cut down to
// the chosen step. Every amount is an exact decimal: 3.48 with 25 % is 4.35, never 4.34.
//
// The invoice window (after "Расценка") and the invoice loader (after a load from the server)
// both price through PriceInvoiceLine, one line at a time, on the lines table of the invoice.
#pragma once

#include "kit/fb/memtable.h"
#include "kit/text/decimal.h"

#include <QString>
#include <QStringList>

namespace backoffice {

class PricingScript;

// The rounding steps of "Округление розничной цены до", by index.
enum RoundStep : int { RoundKopeck = 0, RoundTenKopecks = 1, RoundHalfRouble = 2, RoundRouble = 3, RoundTenRoubles = 4 };

// The markups of the markup dialog (percent) and its switches: a category whose switch is
// off keeps its lines as they are.
struct PricingMarkups {
    kit::Decimal vital = kit::Decimal::fromInt(25);
    kit::Decimal nds0 = kit::Decimal::fromInt(35);
    kit::Decimal nds10 = kit::Decimal::fromInt(35);
    kit::Decimal nds18 = kit::Decimal::fromInt(35);
    int roundIndex = RoundKopeck;
    bool recalcVital = true;
    bool recalc0 = true;
    bool recalc10 = true;
    bool recalc18 = true;
};

// Down to the step of the index (towards zero); an unknown index cuts to kopecks.
kit::Decimal RoundRetailPrice(const kit::Decimal& price, int roundIndex);

// (retail / supplier - 1) x 100 with two decimals (half away from zero); 0 when the supplier
// price is 0.
kit::Decimal MarkupPercent(const kit::Decimal& retail, const kit::Decimal& supplier);

// A number given by a script as text: the exact decimal it writes, or for a longer binary
// fraction the value rounded to six places. nullopt for an empty or unreadable text.
std::optional<kit::Decimal> ScriptNumber(const QString& text);

// What pricing one line did.
struct LinePricing {
    bool maxChanged = false;   // the script's "ChangePRICE_DISTR" set a new PRICE_MAX
    bool priced = false;       // PRICE_ROZN, RATE (and the markup) were set
    bool warned = false;       // a vital drug with VAT other than 10: its name went to the warnings
};

// Prices row `row` of the invoice lines (fields PRICE_DISTR, NDS, GNVLS, PRICE_MAX, PRICE_ROZN,
// RATE, TRADE_NAME): "ChangePRICE_DISTR" first, then the category's markup or the script's
// "CalcRoznPrice" with `argument`, the cap at PRICE_MAX (none when PRICE_MAX is 0: no known
// maximum) and the rounding. A vital drug whose
// VAT is not 10 adds a line break and its name to `warnings`, whether or not it is priced.
// `script` may be null (markups only). Script errors never escape: a failing "CalcRoznPrice"
// prices the line at PRICE_MAX (by the markup when there is none), a failing
// "ChangePRICE_DISTR" changes nothing.
LinePricing PriceInvoiceLine(kit::fb::MemTable& lines, int row, const PricingMarkups& markups, PricingScript* script,
                             double argument, QString& warnings);

// The warning after pricing, for the names gathered by PriceInvoiceLine.
QString PricingWarningText(const QString& warnings);

namespace pricing_msg {
inline const QString Warning = QStringLiteral(
    "Внимание! Максимальная розничная цена рассчитана с превышением! Уточните ставку НДС у поставщика по препаратам: ");
inline const QString RecalcByHand = QStringLiteral("Пересчитайте цену вручную.");
inline const QString ScriptMissing = QStringLiteral("Не найден скрипт расценки накладной, проверьте настройки.");
inline const QString ScriptError = QStringLiteral("Ошибка выполнения скрипта:");
}  // namespace pricing_msg

}  // namespace backoffice
