/*
 * Keeps typed rows in memory and reads, edits, sorts and searches them there. A stored field owns
 * a column in every row, while a calculated one runs its function when read; m_storage maps a
 * field index to its column, or to -1. Edits pass through setValue(), which converts with
 * coerce(), whereas appendFrom() copies dataset rows as they come. Calls that take a name look up
 * the index and hand over to those that take an index. Every row holds exactly m_storedCount
 * values, so whatever adds a row or a stored field has to keep that true.
 */
#include "kit/fb/memtable.h"

#include "kit/fb/database.h"
#include "kit/fb/error.h"

#include <algorithm>
#include <numeric>

namespace kit::fb {

MemTable::MemTable(std::vector<MemField> fields)
{
    // Goes through the two add functions, so a duplicate name throws here as well. calc is tested
    // before it is moved from.
    for (MemField& f : fields) {
        if (f.calc)
            addCalculatedField(f.name, f.type, std::move(f.calc), f.scale);
        else
            addField(f.name, f.type, f.scale);
    }
}

// The new field gets the next free column and each existing row grows by one value to match. With
// A stored, B calculated and C stored, m_storage is 0, -1, 1 and a row holds two values.
int MemTable::addField(const QString& name, Value::Type type, int scale)
{
    if (fieldIndex(name) >= 0)
        throw Error(QStringLiteral("Duplicate field %1").arg(name), Error::Kind::Usage);
    m_fields.push_back({name, type, scale, {}});
    m_storage.push_back(m_storedCount++);
    for (auto& r : m_rows)
        r.emplace_back();
    return fieldCount() - 1;
}

// Takes a place among the fields but no column, so existing rows stay as they are.
int MemTable::addCalculatedField(const QString& name, Value::Type type,
                                 std::function<Value(const MemTable&, int)> calc, int scale)
{
    if (fieldIndex(name) >= 0)
        throw Error(QStringLiteral("Duplicate field %1").arg(name), Error::Kind::Usage);
    m_fields.push_back({name, type, scale, std::move(calc)});
    m_storage.push_back(-1);
    return fieldCount() - 1;
}

// Walks the fields on each call, so a loop over many rows does better to look the index up once.
int MemTable::fieldIndex(QAnyStringView name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (QAnyStringView::compare(m_fields[i].name, name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int MemTable::requireField(QAnyStringView name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Unknown field %1").arg(name.toString()), Error::Kind::Usage);
    return i;
}

QStringList MemTable::fieldNames() const
{
    QStringList r;
    for (const MemField& f : m_fields)
        r << f.name;
    return r;
}

// A calculated field gets the table and the row number and may read other fields in turn; one that
// reads itself would recurse without end. A bad field index throws std::out_of_range from at(),
// not Error.
Value MemTable::value(int row, int field) const
{
    const MemField& f = m_fields.at(size_t(field));
    if (f.calc)
        return f.calc(*this, row);
    return m_rows.at(size_t(row))[size_t(storedIndex(field))];
}

Value MemTable::value(int row, QAnyStringView field) const
{
    return value(row, requireField(field));
}

// NULL and values already of the right type pass unchanged, so a Decimal keeps its own number of
// places even when the field's scale differs.
Value MemTable::coerce(const Value& v, Value::Type type, int scale)
{
    if (v.isNull() || v.type() == type)
        return v;
    switch (type) {
    case Value::Type::Null:
        return v;
    case Value::Type::Bool:
        return v.asBool();
    case Value::Type::Int:
        return qlonglong(v.asInt64());
    case Value::Type::Decimal: {
        if (v.type() == Value::Type::String && v.asString().trimmed().isEmpty())
            return {};
        // A double carries no decimal scale, so it takes the field's, or 4 places when that is -1.
        if (v.type() == Value::Type::Double)
            return kit::Decimal::fromDouble(v.asDouble(), scale >= 0 ? scale : 4);
        return v.asDecimal();
    }
    case Value::Type::Double:
        return v.asDouble();
    case Value::Type::Date:
        return v.asDate();
    case Value::Type::Time:
        return v.asTime();
    case Value::Type::DateTime:
        return v.asDateTime();
    case Value::Type::String:
        return v.asString();
    case Value::Type::Bytes:
        return v.asBytes();
    }
    return v;
}

void MemTable::setValue(int row, int field, const Value& v)
{
    // A calculated field has to be refused before the row is touched, because its stored index is
    // -1.
    const MemField& f = m_fields.at(size_t(field));
    if (f.calc)
        throw Error(QStringLiteral("The field %1 is calculated").arg(f.name), Error::Kind::Usage);
    m_rows.at(size_t(row))[size_t(storedIndex(field))] = coerce(v, f.type, f.scale);
}

void MemTable::setValue(int row, QAnyStringView field, const Value& v)
{
    setValue(row, requireField(field), v);
}

int MemTable::appendRow()
{
    m_rows.emplace_back(size_t(m_storedCount));
    return rowCount() - 1;
}

// k counts values and f counts fields, since calculated fields consume none: with A stored, B
// calculated and C stored, the values 1, 2 land in A and C. Missing values leave NULL and surplus
// ones are ignored.
int MemTable::appendRow(const std::vector<Value>& values)
{
    const int r = appendRow();
    int k = 0;
    for (int f = 0; f < fieldCount() && size_t(k) < values.size(); ++f) {
        if (m_fields[size_t(f)].calc)
            continue;
        setValue(r, f, values[size_t(k++)]);
    }
    return r;
}

void MemTable::insertRow(int at)
{
    // Positions out of range are pulled in, not refused: with 3 rows, 10 inserts at the end and -1
    // at the front.
    at = std::clamp(at, 0, rowCount());
    m_rows.insert(m_rows.begin() + at, std::vector<Value>(size_t(m_storedCount)));
}

void MemTable::removeRow(int row)
{
    if (row < 0 || row >= rowCount())
        throw Error(QStringLiteral("Row %1 out of range").arg(row), Error::Kind::Usage);
    m_rows.erase(m_rows.begin() + row);
}

void MemTable::clear()
{
    m_rows.clear();
}

// Sorts row numbers first and moves the rows once at the end, so comparisons read them at their
// old places. Prices 30, 10, 20 in ascending order give 1, 2, 0.
std::vector<int> MemTable::sort(const std::vector<SortKey>& keys)
{
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (keys.empty() || m_rows.size() < 2)
        return order;
    for (const SortKey& k : keys)
        if (k.field < 0 || k.field >= fieldCount())
            throw Error(QStringLiteral("Sort field %1 out of range").arg(k.field), Error::Kind::Usage);
    const bool anyCalc = std::any_of(keys.begin(), keys.end(),
                                     [&](const SortKey& k) { return m_fields[size_t(k.field)].isCalculated(); });
    // Calculated values are taken once per row, before the rows move.
    std::vector<std::vector<Value>> calc;
    if (anyCalc) {
        calc.resize(m_rows.size());
        // Stored keys get an entry too, so that the key's position i finds the right value in the
        // comparison.
        for (int r = 0; r < rowCount(); ++r)
            for (const SortKey& k : keys)
                calc[size_t(r)].push_back(value(r, k.field));
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const SortKey& k = keys[i];
            const int s = storedIndex(k.field);
            const Value& va = s >= 0 ? m_rows[size_t(a)][size_t(s)] : calc[size_t(a)][i];
            const Value& vb = s >= 0 ? m_rows[size_t(b)][size_t(s)] : calc[size_t(b)][i];
            int c = Value::compare(va, vb, k.caseInsensitive);
            // Turning the sign also moves NULL to the opposite end.
            if (k.descending)
                c = -c;
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    std::vector<std::vector<Value>> sorted;
    sorted.reserve(m_rows.size());
    for (int i : order)
        sorted.push_back(std::move(m_rows[size_t(i)]));
    m_rows = std::move(sorted);
    return order;
}

std::vector<int> MemTable::sort(const QStringList& fields)
{
    std::vector<SortKey> keys;
    for (const QString& f : fields) {
        SortKey k;
        k.descending = f.startsWith(u'-');
        k.field = requireField(k.descending ? QStringView(f).mid(1) : QStringView(f));
        keys.push_back(k);
    }
    return sort(keys);
}

int MemTable::locate(const std::vector<std::pair<int, Value>>& criteria, const LocateOptions& options, int from) const
{
    // Every criterion has to hold; with none given, the first row looked at matches.
    for (int r = std::max(0, from); r < rowCount(); ++r) {
        bool match = true;
        for (const auto& [field, wanted] : criteria) {
            const Value v = value(r, field);
            if (wanted.isNull() || v.isNull()) {
                // One text side is enough to compare both as text; between other types the options
                // have no effect.
                match = wanted.isNull() && v.isNull();
            } else if (wanted.type() == Value::Type::String || v.type() == Value::Type::String) {
                const QString s = v.asString();
                const QString w = wanted.asString();
                const Qt::CaseSensitivity cs = options.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
                match = options.partialKey ? s.startsWith(w, cs) : s.compare(w, cs) == 0;
            } else {
                match = Value::compare(v, wanted) == 0;
            }
            if (!match)
                break;
        }
        if (match)
            return r;
    }
    return -1;
}

int MemTable::locate(QAnyStringView field, const Value& v, const LocateOptions& options, int from) const
{
    return locate({{requireField(field), v}}, options, from);
}

void MemTable::setStructureFrom(const Dataset& ds)
{
    for (int i = 0; i < ds.fieldCount(); ++i) {
        const FieldInfo& f = ds.fieldInfo(i);
        // A column without a type is kept as text. Firebird's scales are negative powers of ten,
        // so -2 becomes 2 places.
        const Value::Type t = f.valueType == Value::Type::Null ? Value::Type::String : f.valueType;
        addField(f.name, t, t == Value::Type::Decimal ? -f.scale : -1);
    }
}

std::int64_t MemTable::appendFrom(Dataset& ds, std::int64_t maxRows)
{
    if (m_fields.empty())
        setStructureFrom(ds);
    // Columns are matched by position, not by name; stored fields beyond the dataset's columns
    // stay NULL.
    if (m_storedCount < ds.fieldCount())
        throw Error(QStringLiteral("The table has fewer fields than the dataset"), Error::Kind::Usage);
    std::int64_t n = 0;
    // The limit is tested before next(), so a row past maxRows is not fetched and lost.
    while ((maxRows < 0 || n < maxRows) && ds.next()) {
        std::vector<Value> row(static_cast<size_t>(m_storedCount));
        const std::vector<Value>& src = ds.row();
        for (size_t i = 0; i < src.size(); ++i)
            row[i] = src[i];
        m_rows.push_back(std::move(row));
        ++n;
    }
    return n;
}

} // namespace kit::fb
