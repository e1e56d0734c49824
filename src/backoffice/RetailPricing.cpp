/*
 * Prices one invoice line at a time and provides the rounding, markup and number-reading steps
 * this needs. PriceInvoiceLine lets the script correct PRICE_MAX, picks the category's markup and
 * switch, finds a candidate price, caps it, cuts it to the step and writes the result into the
 * row. The order matters: the corrected PRICE_MAX is stored in the table and read back for the
 * cap. Script answers arrive as text and pass through ScriptNumber, while warnings gather in the
 * caller's string for PricingWarningText.
 */
#include "backoffice/RetailPricing.h"

#include "backoffice/PricingScript.h"

#include <cmath>

namespace backoffice {

using kit::Decimal;
using kit::fb::Value;

namespace {

Decimal percentFactor(const Decimal& percent)
{
    // 1 + percent / 100, exact: the scale grows by two places.
    const int scale = percent.scale() + 2;
    // Two more places would not fit, so the percent goes through a double and is kept to MaxScale
    // - 2 places. The normal path below only shifts the scale: 12.5 is 125 at scale 1, becomes
    // 0.125 at scale 3, and the factor is 1.125.
    if (scale > Decimal::MaxScale)
        return Decimal::fromInt(1) + Decimal::fromDouble(percent.toDouble() / 100.0, Decimal::MaxScale - 2);
    return Decimal::fromInt(1) + Decimal::fromScaled(percent.units(), scale);
}

Decimal decimalOf(const kit::fb::MemTable& t, int row, const char* field)
{
    const Value v = t.value(row, QLatin1String(field));
    // A NULL amount counts as 0.00, which for PRICE_MAX means no cap.
    return v.isNull() ? Decimal::fromScaled(0, 2) : v.asDecimal();
}

}  // namespace

Decimal RoundRetailPrice(const Decimal& price, int roundIndex)
{
    // The order must follow RoundStep, whose values are the indexes into this array.
    static const Decimal steps[] = {Decimal::fromScaled(1, 2), Decimal::fromScaled(1, 1), Decimal::fromScaled(5, 1),
                                    Decimal::fromInt(1), Decimal::fromInt(10)};
    const Decimal step = roundIndex >= 0 && roundIndex <= 4 ? steps[roundIndex] : steps[0];
    // With the half-rouble step 47.89 becomes 47.50. A price below the step becomes 0: 7.30 with
    // the ten-rouble step.
    return price.truncatedToStep(step).withScaleTruncated(2);
}

Decimal MarkupPercent(const Decimal& retail, const Decimal& supplier)
{
    // Both prices become whole numbers of 1/10000, so the shared scale cancels in the division. A
    // supplier price that rounds to zero at four places also returns 0.
    const std::int64_t d = supplier.scaledRounded(4);
    if (d == 0)
        return Decimal::fromScaled(0, 2);
    const std::int64_t r = retail.scaledRounded(4);
    // (r - d) * 100 / d with two decimals: (r - d) * 10000 / d in hundredths.
    const __int128 num = static_cast<__int128>(r - d) * 10000;
    // The 128-bit numerator keeps the factor 10000 from overflowing. Retail 5 and supplier 3 give
    // 200000000 / 30000 = 6666, remainder 20000; the doubled remainder reaches the divisor, so the
    // result is 66.67.
    __int128 q = num / d;
    const __int128 rem = num % d;
    const __int128 absRem2 = (rem < 0 ? -rem : rem) * 2;
    const __int128 absD = d < 0 ? -static_cast<__int128>(d) : d;
    if (absRem2 >= absD)
        q += ((num < 0) != (d < 0)) ? -1 : 1;
    return Decimal::fromScaled(static_cast<std::int64_t>(q), 2);
}

std::optional<Decimal> ScriptNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (auto d = Decimal::tryParse(t)) {
        if (d->scale() <= 6)
            return d;
        return d->withScaleRounded(6);
    }
    bool ok = false;
    const double v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // At six places 1e12 is 10^18 units, which a signed 64-bit integer still holds; larger or
    // non-finite values count as unreadable.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e12)
        return std::nullopt;
    return Decimal::fromDouble(v, 6);
}

LinePricing PriceInvoiceLine(kit::fb::MemTable& lines, int row, const PricingMarkups& markups, PricingScript* script,
                             double argument, QString& warnings)
{
    LinePricing result;
    const bool scripted = script && script->hasText();

    // 1. The script's correction of the highest price.
    if (scripted) {
        QString text;
        try {
            text = script->call(QStringLiteral("ChangePRICE_DISTR"), {kit::script::Value(QStringLiteral("PRICE_MAX"))});
        } catch (const std::exception&) {
            text.clear();
        }
        if (!text.trimmed().isEmpty()) {
            const Decimal old = decimalOf(lines, row, "PRICE_MAX");
            // An unreadable, negative or unchanged answer leaves PRICE_MAX alone. A 0 is accepted
            // and removes the cap below.
            if (auto v = ScriptNumber(text); v && *v != old && !v->isNegative()) {
                lines.setValue(row, QStringLiteral("PRICE_MAX"), v->withScaleRounded(2));
                result.maxChanged = true;
            }
        }
    }

    // 2. The category and its switch.
    const bool vital = lines.value(row, QStringLiteral("GNVLS")).asInt64() != 0;
    const Value ndsValue = lines.value(row, QStringLiteral("NDS"));
    // A missing VAT rate counts as 0: a vital drug is then warned about, and another good takes
    // the VAT 0 markup.
    const int nds = ndsValue.isNull() ? 0 : ndsValue.asInt();
    bool recalc = true;
    Decimal markup;
    if (vital) {
        if (nds != 10) {
            warnings += QLatin1Char('\n') + lines.value(row, QStringLiteral("TRADE_NAME")).asString();
            result.warned = true;
        }
        recalc = markups.recalcVital;
        markup = markups.vital;
    } else if (nds == 0) {
        recalc = markups.recalc0;
        markup = markups.nds0;
    } else if (nds == 18) {
        recalc = markups.recalc18;
        markup = markups.nds18;
    } else {
        recalc = markups.recalc10;
        markup = markups.nds10;
    }
    // Only the pricing is skipped here; a PRICE_MAX already corrected and a warning already added
    // stay.
    if (!recalc)
        return result;

    // 3.-5. The candidate: the markup on the supplier price, or the script's price.
    const Decimal distr = decimalOf(lines, row, "PRICE_DISTR");
    const Decimal priceMax = decimalOf(lines, row, "PRICE_MAX");
    const bool hasMax = priceMax > Decimal();
    Decimal candidate;
    if (!scripted) {
        candidate = distr * percentFactor(markup);
    } else {
        QString text;
        try {
            text = script->call(QStringLiteral("CalcRoznPrice"), {kit::script::Value(argument)});
        } catch (const std::exception&) {
            text.clear();
        }
        const auto v = ScriptNumber(text);
        // Without a price from the script the line takes its highest price; a line with no
        // known highest price takes the category's markup instead of going on sale at 0.
        candidate = v ? *v : (hasMax ? priceMax : distr * percentFactor(markup));
    }

    // 6.-7. The cap, the step, the markup shown. A PRICE_MAX of 0 means the good has no known
    // maximum (distributors send 0 for every good outside the registry): there is no cap then.
    const Decimal capped = hasMax && candidate >= priceMax ? priceMax : candidate;
    // Cutting after the cap cannot lift the price above it. Supplier price 100, markup 35 and
    // PRICE_MAX 128.70 give a candidate of 135, capped to 128.70 and cut to 128.50 with the
    // half-rouble step. A negative price becomes 0.
    const Decimal rozn = RoundRetailPrice(capped.isNegative() ? Decimal::fromScaled(0, 2) : capped, markups.roundIndex);
    lines.setValue(row, QStringLiteral("PRICE_ROZN"), rozn);
    lines.setValue(row, QStringLiteral("RATE"), 1);
    // NACENKA is optional and is skipped when the table calculates it. It is taken from the final
    // price, so the line above shows 28.50, not 35.
    if (lines.fieldIndex(QStringLiteral("NACENKA")) >= 0 && !lines.field(lines.fieldIndex(QStringLiteral("NACENKA"))).isCalculated())
        lines.setValue(row, QStringLiteral("NACENKA"), MarkupPercent(rozn, distr));
    result.priced = true;
    return result;
}

QString PricingWarningText(const QString& warnings)
{
    // The gathered names already begin with a line break, so a blank line follows the heading. The
    // text is built even when there are no names; the caller must check that first.
    return pricing_msg::Warning + QLatin1Char('\n') + warnings + QLatin1Char('\n') + pricing_msg::RecalcByHand;
}

}  // namespace backoffice
