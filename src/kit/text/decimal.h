// Exact decimal numbers for money and quantities.
//
// A value is a 64-bit integer of units and a scale (number of decimal places):
// 19.99 is {1999, 2}. Parsing reads the decimal text itself, so no binary double ever
// decides a kopeck (19.99 * 100 is 1999, never 1998).
#pragma once

#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>
#include <optional>

namespace kit {

class Decimal {
public:
    static constexpr int MaxScale = 18;

    constexpr Decimal() = default;
    // units / 10^scale; scale in [0, MaxScale].
    static Decimal fromScaled(std::int64_t units, int scale);
    static Decimal fromInt(std::int64_t value) { return fromScaled(value, 0); }
    // The nearest decimal with the given scale (rounded half away from zero); for values that
    // really are doubles (DOUBLE PRECISION columns, computed ratios).
    static Decimal fromDouble(double value, int scale);

    // Text with '.' or ',' as the separator, optional sign and blanks around; no thousands
    // separators, no exponent. nullopt when the text is not such a number or overflows.
    static std::optional<Decimal> tryParse(QStringView text);
    // As tryParse, but an unreadable number counts as 0.
    static Decimal parseOrZero(QStringView text);

    std::int64_t units() const { return m_units; }
    int scale() const { return m_scale; }
    bool isZero() const { return m_units == 0; }
    bool isNegative() const { return m_units < 0; }

    // The same value with another scale: more places is exact (throws on overflow);
    // fewer places cuts towards zero (truncate) or rounds half away from zero (round).
    Decimal withScaleTruncated(int scale) const;
    Decimal withScaleRounded(int scale) const;
    // Units at the given scale: Decimal("12.345").scaledTruncated(2) == 1234.
    std::int64_t scaledTruncated(int scale) const { return withScaleTruncated(scale).m_units; }
    std::int64_t scaledRounded(int scale) const { return withScaleRounded(scale).m_units; }

    // Down to a multiple of a positive step (towards zero), or to the nearest multiple
    // (half away from zero). A zero or negative step leaves the value unchanged.
    Decimal truncatedToStep(const Decimal& step) const;
    Decimal roundedToStep(const Decimal& step) const;

    // Fixed format, independent of the locale: sign, integer digits, separator and exactly
    // `decimals` places (truncated to them when fewer than the scale; -1 keeps the scale).
    QString toString(QChar separator = QLatin1Char('.'), int decimals = -1) const;
    // Shortest text: trailing zeros after the separator dropped ("12.50" -> "12.5", "3.00" -> "3").
    QString toShortString(QChar separator = QLatin1Char('.')) const;
    double toDouble() const;

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    // Exact product: the scales add up (capped at MaxScale by rounding).
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }

    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
    {
        const int c = compare(a, b);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

private:
    static int compare(const Decimal& a, const Decimal& b);
    std::int64_t m_units = 0;
    int m_scale = 0;
};

} // namespace kit
