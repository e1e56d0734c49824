/*
 * Measures the distance between two dates in calendar months and decides by it whether goods are
 * expiring.
 */
#include "backoffice/Expiry.h"

namespace backoffice {

double MonthSpan(const QDate& from, const QDate& to)
{
    if (!from.isValid() || !to.isValid())
        return 0.0;
    if (to < from)
        return -MonthSpan(to, from);
    int whole = (to.year() - from.year()) * 12 + (to.month() - from.month());
    // addMonths clamps the day to the month's end (31.01 + 1 month = 29.02 in a leap year).
    while (whole > 0 && from.addMonths(whole) > to)
        --whole;
    // For 15.01.2024 to 01.03.2024 whole drops from 2 to 1; base is 15.02, next is 15.03, and 15
    // of 29 days give about 1.52.
    const QDate base = from.addMonths(whole);
    const QDate next = from.addMonths(whole + 1);
    const qint64 length = base.daysTo(next);
    const double part = length > 0 ? double(base.daysTo(to)) / double(length) : 0.0;
    return whole + part;
}

bool IsExpiring(const QDate& expiry, const QDate& today, int months)
{
    if (!expiry.isValid())
        return false;
    // The expiry day itself already counts as expired.
    if (expiry <= today)
        return true;
    return MonthSpan(today, expiry) <= months;
}

}  // namespace backoffice
