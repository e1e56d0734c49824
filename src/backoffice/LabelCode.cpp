/*
 * Turns a stock line id into a 13-digit EAN code and back: the prefix 20 or 21 carries the sign,
 * ten digits hold the magnitude, and a check digit ends it.
 */
#include "backoffice/LabelCode.h"

#include "kit/report/ean13.h"

#include <limits>

namespace backoffice {

QString MakeLabelCode(std::int64_t stockLineId)
{
    // The magnitude of the most negative INTEGER still fits ten digits; work unsigned so that
    // no id overflows on negation.
    const std::uint64_t magnitude =
        stockLineId < 0 ? std::uint64_t(0) - std::uint64_t(stockLineId) : std::uint64_t(stockLineId);
    // Id 123 gives 200000000123, which the check digit 4 completes to 2000000001234; id -5 gives
    // 2100000000050.
    const QString twelve = QString::fromLatin1(stockLineId < 0 ? "21" : "20")
        + QString::number(magnitude).rightJustified(10, QLatin1Char('0'));
    return twelve + QString::number(kit::report::ean13CheckDigit(twelve));
}

std::optional<std::int64_t> ParseLabelCode(const QString& code)
{
    if (code.size() != 13 || code[0] != QLatin1Char('2') || (code[1] != QLatin1Char('0') && code[1] != QLatin1Char('1')))
        return std::nullopt;
    for (QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // Ten digits fit easily in 64 bits but can exceed a 32-bit key, which is what FitsStockLineKey
    // tests.
    const std::int64_t magnitude = code.mid(2, 10).toLongLong();
    return code[1] == QLatin1Char('1') ? -magnitude : magnitude;
}

bool FitsStockLineKey(std::int64_t id)
{
    return id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace backoffice
