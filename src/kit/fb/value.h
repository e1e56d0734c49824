// A typed database value: what a parameter is bound to and what a field holds.
#pragma once

#include "kit/text/decimal.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>
#include <cstdint>
#include <variant>

namespace kit::fb {

class Value {
public:
    enum class Type { Null, Bool, Int, Decimal, Double, Date, Time, DateTime, String, Bytes };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(int v) : m_v(std::int64_t(v)) {}
    Value(unsigned v) : m_v(std::int64_t(v)) {}
    Value(long v) : m_v(std::int64_t(v)) {}
    Value(long long v) : m_v(std::int64_t(v)) {}
    Value(unsigned long v) : m_v(std::int64_t(v)) {}
    Value(unsigned long long v) : m_v(std::int64_t(v)) {}
    Value(const kit::Decimal& v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(const QDate& v);       // an invalid date is NULL
    Value(const QTime& v);       // an invalid time is NULL
    Value(const QDateTime& v);   // an invalid date-time is NULL
    Value(const QString& v) : m_v(v) {}     // a null QString is an empty string, not NULL
    Value(const char* utf8) : m_v(QString::fromUtf8(utf8)) {}
    Value(QStringView v) : m_v(v.toString()) {}
    Value(QLatin1String v) : m_v(QString(v)) {}
    Value(const QByteArray& v) : m_v(v) {}

    Type type() const { return Type(m_v.index()); }
    bool isNull() const { return m_v.index() == 0; }

    // Conversions. NULL reads as 0 / empty / invalid date; a text that is not a number of the
    // asked kind throws Error (Kind::Conversion). Decimals convert exactly; asInt64 of a
    // fractional decimal or double truncates towards zero.
    QString asString() const;            // dates ISO (yyyy-MM-dd, hh:mm:ss.zzz), decimals with '.'
    std::int64_t asInt64() const;
    int asInt() const;
    kit::Decimal asDecimal() const;      // double: rounded to 4 places
    double asDouble() const;
    bool asBool() const;
    QDate asDate() const;
    QTime asTime() const;
    QDateTime asDateTime() const;        // local time
    QByteArray asBytes() const;          // strings as UTF-8

    // Direct access for callers that already know the type.
    template <typename T> const T* get() const { return std::get_if<T>(&m_v); }

    // QVariant bridge for item models (decimal as QVariant::fromValue(kit::Decimal)).
    QVariant toVariant() const;
    static Value fromVariant(const QVariant& v);

    // Same type and same value (decimals compare by value, 1.50 == 1.5).
    friend bool operator==(const Value& a, const Value& b);
    // Ordering for sorting: NULL first, numbers by value across Int/Decimal/Double,
    // strings case-sensitive by code points. Values of unrelated types order by type.
    static int compare(const Value& a, const Value& b, bool caseInsensitive = false);

private:
    std::variant<std::monostate, bool, std::int64_t, kit::Decimal, double, QDate, QTime, QDateTime, QString,
                 QByteArray>
        m_v;
};

} // namespace kit::fb
