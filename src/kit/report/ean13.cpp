/*
 * Checks and completes EAN-13 numbers and builds their bar pattern. ean13Complete comes first: the
 * other two functions index by digit without checking, so they need the digits it has verified.
 */
#include "kit/report/ean13.h"

namespace kit::report {

namespace {

const char* const kL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                            "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kG[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                            "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const kR[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                            "1001110", "1010000", "1000100", "1001000", "1110100"};
// Which of the left six digits use set G, by the first digit.
const char* const kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                 "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

bool allDigits(QStringView s)
{
    // Only ASCII digits pass, since the callers subtract '0' from the character. An empty text
    // passes too and is refused later by its length.
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

}  // namespace

int ean13CheckDigit(QStringView d)
{
    // For 123456789012 the weighted sum is 92, so the digit is 8. The outer remainder turns 10
    // into 0 when the sum ends in 0.
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        const int digit = d[11 - i].unicode() - '0';
        sum += digit * (i % 2 == 0 ? 3 : 1);
    }
    return (10 - sum % 10) % 10;
}

QString ean13Complete(const QString& text)
{
    const QString t = text.trimmed();
    if (!allDigits(t)) return {};
    if (t.size() == 12) return t + QString::number(ean13CheckDigit(t));
    if (t.size() == 13 && ean13CheckDigit(QStringView(t).left(12)) == t[12].unicode() - '0') return t;
    return {};
}

QString ean13Modules(const QString& d)
{
    // The first digit gets no bars of its own; it only selects the sets for the next six. The
    // length is 3 + 42 + 5 + 42 + 3 = 95.
    QString m = QStringLiteral("101");
    const char* parity = kParity[d[0].unicode() - '0'];
    for (int i = 1; i <= 6; ++i) {
        const int digit = d[i].unicode() - '0';
        m += QLatin1String(parity[i - 1] == 'G' ? kG[digit] : kL[digit]);
    }
    m += QStringLiteral("01010");
    for (int i = 7; i <= 12; ++i) m += QLatin1String(kR[d[i].unicode() - '0']);
    m += QStringLiteral("101");
    return m;
}

}  // namespace kit::report
