// Values of the script language: the dynamic value every slot, argument and result holds,
// the static types the compiler checks, and the conversions between them as a Russian
// Windows system shows them (decimal ',', dates dd.mm.yyyy).
#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kit::script {

class Object;
struct ClassInfo;

enum class Type : std::uint8_t {
    Null,      // an unassigned Variant
    Int,       // Integer, Int64, Byte, Word, ...
    Real,      // Real, Double, Extended, Single
    Currency,  // exact, four decimal places (scaled int64)
    Bool,
    String,
    Char,      // a string of one character
    DateTime,  // days since 30.12.1899, as a Real
    Array,
    Object,    // a host object or nil
    Variant,   // static type only: anything
    Set,       // static type only: a set constructor
    Void       // static type only: a procedure call
};

struct ArrayData;

// The dynamic value. Copying is cheap: strings are implicitly shared, arrays and objects are
// references.
class Value {
public:
    Value() = default;
    Value(int v) : m_type(Type::Int) { m_u.i = v; }
    Value(long v) : m_type(Type::Int) { m_u.i = v; }
    Value(long long v) : m_type(Type::Int) { m_u.i = v; }
    Value(double v) : m_type(Type::Real) { m_u.d = v; }
    Value(bool v) : m_type(Type::Bool) { m_u.b = v; }
    Value(const QString& v) : m_type(Type::String), m_s(v) {}
    Value(const char* v) : m_type(Type::String), m_s(QString::fromUtf8(v)) {}
    Value(std::shared_ptr<Object> o);

    static Value fromCurrencyUnits(std::int64_t units);   // units of 1/10000
    static Value fromChar(QChar c);
    static Value fromDateTime(double days);
    static Value fromArray(std::shared_ptr<ArrayData> a);
    static Value nil();

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isNumeric() const
    {
        return m_type == Type::Int || m_type == Type::Real || m_type == Type::Currency || m_type == Type::DateTime;
    }
    bool isText() const { return m_type == Type::String || m_type == Type::Char; }

    // Conversions; an impossible one throws ScriptError ("Нельзя преобразовать ...").
    std::int64_t toInt() const;
    double toReal() const;
    std::int64_t toCurrencyUnits() const;
    bool toBool() const;
    QString toString() const;   // VarToStr: Null gives '', reals as FloatToStr
    const std::shared_ptr<Object>& toObject() const;
    const std::shared_ptr<ArrayData>& toArray() const;

    // Raw access for the interpreter.
    std::int64_t rawInt() const { return m_u.i; }
    double rawReal() const { return m_u.d; }
    bool rawBool() const { return m_u.b; }
    const QString& rawString() const { return m_s; }

    // The value converted for a slot of the given static type (Variant keeps it as is).
    Value convertedTo(Type t) const;
    // Appends to a String value in place (its text is not shared after the first append).
    void appendText(const QString& text) { m_s += text; }

private:
    Type m_type = Type::Null;
    union {
        std::int64_t i;
        double d;
        bool b;
    } m_u{0};
    QString m_s;
    std::shared_ptr<Object> m_o;
    std::shared_ptr<ArrayData> m_a;
};

struct ArrayData {
    std::int64_t low = 0;
    Type elementType = Type::Variant;
    std::vector<Value> items;
};

// An error of the script run (or of a conversion) that a script's try-except can catch.
class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Texts of numbers and dates as the program's scripts print them.
QString floatToStr(double value);              // 15 significant digits, ',' ("19,99", "1E20")
QString currencyToStr(std::int64_t units);     // shortest: "0,3", "12"
std::optional<double> strToFloat(const QString& text);   // '.' or ',' as the separator
QString formatFloat(const QString& format, double value); // "0.00", "#,##0.##", ...
QString formatDateTime(const QString& format, double days);
QString dateToStr(double days);
std::optional<double> strToDate(const QString& text);
double dateTimeToDays(const QDateTime& dt);
QDateTime daysToDateTime(double days);

const char* typeName(Type t);

} // namespace kit::script
