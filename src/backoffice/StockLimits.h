// The limits every back-office command holds a typed or read quantity and price to, before the
// database sees them: quantities of stock lines and check lines are NUMERIC(17,4), prices and
// document sums NUMERIC(15,2) and never negative. A value outside them is refused with the
// user's message naming the line, so no command reaches the engine's own (English) refusal and
// no sum of a document can overflow its column.
#pragma once

#include "kit/text/decimal.h"

#include <QString>

#include <optional>

namespace backoffice {

// Decimal places a stored quantity keeps.
constexpr int kQuantityScale = 4;
// Decimal places a stored price keeps.
constexpr int kPriceScale = 2;

// No stock line holds more than a million packs, no pack costs more than ten million roubles:
// the sum of a document of such lines still fits its column.
inline kit::Decimal MaxStockQuantity() { return kit::Decimal::fromInt(1000000); }
inline kit::Decimal MaxUnitPrice() { return kit::Decimal::fromInt(10000000); }
// No document sum (NUMERIC(15,2)) above a trillion roubles.
inline kit::Decimal MaxDocumentSum() { return kit::Decimal::fromInt(1000000000000LL); }

// What is wrong with a quantity of a document line, in words that follow "Количество": empty when
// it may be stored. `positive`: 0 is refused too (a stock line always holds something).
inline QString QuantityProblem(const std::optional<kit::Decimal>& q, bool positive)
{
    if (!q)
        return QStringLiteral("не указано или не является числом");
    if (q->isNegative())
        return QStringLiteral("не может быть отрицательным");
    if (positive && q->isZero())
        return QStringLiteral("должно быть больше нуля");
    if (*q > MaxStockQuantity())
        return QStringLiteral("слишком велико (больше %1)").arg(MaxStockQuantity().toShortString());
    if (q->withScaleRounded(kQuantityScale) != *q)
        return QStringLiteral("задано точнее четырех знаков после запятой");
    return {};
}

// The same for a price ("Цена ..."): never negative, at most two decimal places.
inline QString PriceProblem(const std::optional<kit::Decimal>& p)
{
    if (!p)
        return QStringLiteral("не указана или не является числом");
    if (p->isNegative())
        return QStringLiteral("не может быть отрицательной");
    if (*p > MaxUnitPrice())
        return QStringLiteral("слишком велика (больше %1)").arg(MaxUnitPrice().toShortString());
    if (p->withScaleRounded(kPriceScale) != *p)
        return QStringLiteral("задана точнее копейки");
    return {};
}

// "строка 3 «Аспирин»" (the name left out when empty).
inline QString LineWords(int row, const QString& name)
{
    return name.trimmed().isEmpty() ? QStringLiteral("строка %1").arg(row + 1)
                                     : QStringLiteral("строка %1 «%2»").arg(row + 1).arg(name.trimmed());
}

}  // namespace backoffice
