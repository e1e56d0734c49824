/*
 * Exact decimal arithmetic on a 64-bit integer of units and a count of decimal places, the value
 * being units / 10^scale. Operations that mix scales first bring both operands to the larger one,
 * which loses nothing, then work on plain integers and rebuild the result through fromScaled.
 * Results that do not fit 64 bits throw std::overflow_error, except in tryParse, which answers
 * nullopt. Rounding and truncation to places or to a step rest on integer division.
 */
#include "kit/text/decimal.h"

#include <cmath>
#include <stdexcept>

namespace kit {
namespace {

// Exact only while 10^n fits in 64 bits, that is for n up to 18; there is no check here.
constexpr std::int64_t pow10(int n)
{
    std::int64_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

std::int64_t checkedMul(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("decimal overflow");
    return r;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("decimal overflow");
    return r;
}

// a / b rounded half away from zero (b > 0).
std::int64_t divRound(std::int64_t a, std::int64_t b)
{
    // C++ division truncates toward zero and the remainder takes the sign of a. For -125 / 10, q
    // is -12 and r is -5; made positive and doubled it reaches 10, so q moves away from zero to
    // -13.
    std::int64_t q = a / b;
    std::int64_t r = a % b;
    if (r < 0) r = -r;
    if (r * 2 >= b) q += (a < 0 ? -1 : 1);
    return q;
}

} // namespace

Decimal Decimal::fromScaled(std::int64_t units, int scale)
{
    // The one gate for a scale coming from outside; the powers of ten computed elsewhere rely on
    // m_scale staying within 0..MaxScale. fromScaled(1234, 2) is 12.34.
    if (scale < 0 || scale > MaxScale) throw std::out_of_range("decimal scale out of range");
    Decimal d;
    d.m_units = units;
    d.m_scale = scale;
    return d;
}

Decimal Decimal::fromDouble(double value, int scale)
{
    // A NaN would slip through the range test below, since every comparison with it is false.
    if (!std::isfinite(value)) throw std::overflow_error("decimal from a non-finite double");
    const long double scaled = std::roundl(static_cast<long double>(value) * pow10(scale));
    // The limit lies slightly inside the int64 range (about 9.223e18), so the cast that follows is
    // always defined.
    if (scaled >= 9.2e18L || scaled <= -9.2e18L) throw std::overflow_error("decimal overflow");
    return fromScaled(static_cast<std::int64_t>(scaled), scale);
}

std::optional<Decimal> Decimal::tryParse(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
        negative = text[0] == QLatin1Char('-');
        ++i;
    }
    std::int64_t units = 0;
    int scale = 0;
    bool separator = false;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            if (separator) return std::nullopt;
            separator = true;
            continue;
        }
        // Tested before the precision cut-off, so a stray character after the last kept place
        // still makes the text invalid.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        digits = true;
        if (separator) {
            if (scale == MaxScale) {
                continue; // places past the precision we keep are cut off
            }
            ++scale;
        }
        std::int64_t next;
        // The magnitude is gathered as a positive number and the sign applied at the end, so the
        // negation there cannot overflow.
        if (__builtin_mul_overflow(units, 10, &next) ||
            __builtin_add_overflow(next, c.unicode() - '0', &next))
            return std::nullopt;
        units = next;
    }
    // Refuses a lone sign or separator, while "5." and ".5" pass.
    if (!digits) return std::nullopt;
    return fromScaled(negative ? -units : units, scale);
}

Decimal Decimal::parseOrZero(QStringView text)
{
    return tryParse(text).value_or(Decimal());
}

Decimal Decimal::withScaleTruncated(int scale) const
{
    if (scale < 0 || scale > MaxScale) throw std::out_of_range("decimal scale out of range");
    // Widening only appends zeros and is exact, but it throws when the units no longer fit.
    if (scale >= m_scale) return fromScaled(checkedMul(m_units, pow10(scale - m_scale)), scale);
    // Integer division cuts toward zero: 1.29 to one place is 129 / 10 = 12, so 1.2, and -1.29
    // gives -1.2.
    return fromScaled(m_units / pow10(m_scale - scale), scale);
}

Decimal Decimal::withScaleRounded(int scale) const
{
    if (scale < 0 || scale > MaxScale) throw std::out_of_range("decimal scale out of range");
    if (scale >= m_scale) return withScaleTruncated(scale);
    return fromScaled(divRound(m_units, pow10(m_scale - scale)), scale);
}

Decimal Decimal::truncatedToStep(const Decimal& step) const
{
    if (step.m_units <= 0) return *this;
    const int s = std::max(m_scale, step.m_scale);
    const std::int64_t v = withScaleTruncated(s).m_units;
    const std::int64_t st = step.withScaleTruncated(s).m_units;
    // 7.38 with step 0.25 is 738 / 25 = 29 whole steps, and 29 * 25 = 725 gives 7.25. The result
    // keeps the larger of the two scales. A zero or negative step never gets this far, so there is
    // no division by zero.
    return fromScaled(checkedMul(v / st, st), s);
}

Decimal Decimal::roundedToStep(const Decimal& step) const
{
    if (step.m_units <= 0) return *this;
    const int s = std::max(m_scale, step.m_scale);
    const std::int64_t v = withScaleTruncated(s).m_units;
    const std::int64_t st = step.withScaleTruncated(s).m_units;
    // The same 7.38 leaves a remainder of 13, more than half of 25, so it goes to 30 steps and
    // 7.50.
    return fromScaled(checkedMul(divRound(v, st), st), s);
}

QString Decimal::toString(QChar separator, int decimals) const
{
    // A negative count keeps the places as they are; otherwise extra places are cut, not rounded,
    // and lacking ones filled with zeros.
    const Decimal v = decimals < 0 ? *this : withScaleTruncated(std::min(decimals, MaxScale));
    const int places = v.m_scale;
    // Work on the magnitude as unsigned so INT64_MIN prints too.
    std::uint64_t mag = v.m_units < 0 ? 0 - static_cast<std::uint64_t>(v.m_units)
                                      : static_cast<std::uint64_t>(v.m_units);
    QString digits = QString::number(mag);
    // Guarantees a digit before the separator: 5 units at scale 2 become "005" and print as 0.05.
    if (digits.size() <= places) digits = QString(places - digits.size() + 1, QLatin1Char('0')) + digits;
    QString out;
    // The sign comes from the shortened value, so -0.04 shown with one place is "0.0", without a
    // minus.
    if (v.m_units < 0) out += QLatin1Char('-');
    out += digits.left(digits.size() - places);
    if (places > 0) {
        out += separator;
        out += digits.right(places);
    }
    return out;
}

QString Decimal::toShortString(QChar separator) const
{
    std::int64_t u = m_units;
    int s = m_scale;
    // Stops at scale 0, so zeros of the whole part survive: 1.500 becomes 1.5, but 100 stays 100.
    while (s > 0 && u % 10 == 0) {
        u /= 10;
        --s;
    }
    return fromScaled(u, s).toString(separator);
}

double Decimal::toDouble() const
{
    return static_cast<double>(m_units) / static_cast<double>(pow10(m_scale));
}

Decimal Decimal::operator-() const
{
    // INT64_MIN has no positive counterpart in 64 bits.
    if (m_units == INT64_MIN) throw std::overflow_error("decimal overflow");
    return fromScaled(-m_units, m_scale);
}

Decimal operator+(const Decimal& a, const Decimal& b)
{
    const int s = std::max(a.m_scale, b.m_scale);
    return Decimal::fromScaled(checkedAdd(a.withScaleTruncated(s).m_units, b.withScaleTruncated(s).m_units), s);
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    return a + (-b);
}

Decimal operator*(const Decimal& a, const Decimal& b)
{
    // The product of two 64-bit numbers always fits in 128 bits, so only the result needs a range
    // check.
    __int128 p = static_cast<__int128>(a.m_units) * b.m_units;
    int s = a.m_scale + b.m_scale;
    // Gives up decimal places until both the scale and the units fit; with no places left to give
    // up, the whole part itself is too large.
    while (s > Decimal::MaxScale || p > INT64_MAX || p < INT64_MIN) {
        if (s == 0) throw std::overflow_error("decimal overflow");
        __int128 q = p / 10;
        __int128 r = p % 10;
        if (r < 0) r = -r;
        if (r >= 5) q += (p < 0 ? -1 : 1);
        p = q;
        --s;
    }
    return Decimal::fromScaled(static_cast<std::int64_t>(p), s);
}

int Decimal::compare(const Decimal& a, const Decimal& b)
{
    // Compare at the larger scale in 128 bits, so no rescaling can overflow.
    const int s = std::max(a.m_scale, b.m_scale);
    __int128 x = a.m_units, y = b.m_units;
    // Scales need not match for equality: 1.5 against 1.50 compares 15 * 10 with 150 and yields 0.
    for (int i = a.m_scale; i < s; ++i) x *= 10;
    for (int i = b.m_scale; i < s; ++i) y *= 10;
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace kit
