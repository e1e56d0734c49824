// Expiry of stock lines: the one rule every back-office window colours expiring goods by.
#pragma once

#include <QDate>

namespace backoffice {

// The months from `from` to `to` as a fraction: whole calendar months, then the remaining days
// as a part of the next month's length (15.01 -> 15.03 is 2.0; 31.01 -> 29.02.2024 is 1.0).
// Negative when `to` is earlier.
double MonthSpan(const QDate& from, const QDate& to);

// True when the expiry date has passed or lies at most `months` months after `today`
// (the setting Params/ExpireDate, 6 by default). A line without an expiry date never is.
bool IsExpiring(const QDate& expiry, const QDate& today, int months);

// The setting's default number of months.
inline constexpr int DefaultExpireMonths = 6;

}  // namespace backoffice
