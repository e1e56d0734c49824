// EAN-13 barcodes: the check digit, the 95 modules of the symbol, and which texts are one.
#pragma once

#include <QString>

namespace kit::report {

// The check digit of 12 digits: weights 3 and 1 alternating from the rightmost digit.
int ean13CheckDigit(QStringView twelveDigits);
// 12 digits get their check digit, 13 are checked; anything else (letters, other lengths, a
// wrong check digit) gives an empty text.
QString ean13Complete(const QString& text);
// The symbol of 13 digits as 95 characters '1' (bar) and '0' (space), guard bars included.
QString ean13Modules(const QString& digits13);

}  // namespace kit::report
