// An in-memory table of typed values: what a grid edits, sorts and searches without the server.
#pragma once

#include "kit/fb/value.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kit::fb {

class Dataset;
class MemTable;

struct MemField {
    QString name;
    Value::Type type = Value::Type::String;
    // Decimal places shown for Decimal fields (NUMERIC(15,2) -> 2); -1: as the value has them.
    int scale = -1;
    // A calculated field: its value comes from this function of the row; it is not stored
    // and cannot be set.
    std::function<Value(const MemTable& table, int row)> calc;
    bool isCalculated() const { return static_cast<bool>(calc); }
};

struct SortKey {
    int field = 0;
    bool descending = false;
    bool caseInsensitive = true;   // strings
};

struct LocateOptions {
    bool caseInsensitive = true;
    bool partialKey = false;       // strings: the field starts with the searched text
};

// Rows of values with typed fields. Setting a value converts it to the field's type
// (a text "19.99" into a Decimal field is parsed exactly); NULL stays NULL.
// Field names are matched case-insensitively.
class MemTable {
public:
    MemTable() = default;
    explicit MemTable(std::vector<MemField> fields);

    // Structure. Adding a stored field gives existing rows NULL in it.
    int addField(const QString& name, Value::Type type, int scale = -1);
    int addCalculatedField(const QString& name, Value::Type type,
                           std::function<Value(const MemTable&, int row)> calc, int scale = -1);
    int fieldCount() const { return int(m_fields.size()); }
    const MemField& field(int index) const { return m_fields.at(size_t(index)); }
    int fieldIndex(QAnyStringView name) const;   // -1 when absent
    QStringList fieldNames() const;

    // Rows.
    int rowCount() const { return int(m_rows.size()); }
    Value value(int row, int field) const;
    Value value(int row, QAnyStringView field) const;   // throws Error (Usage) for an unknown name
    void setValue(int row, int field, const Value& v);
    void setValue(int row, QAnyStringView field, const Value& v);
    int appendRow();                                  // all NULL; returns its index
    int appendRow(const std::vector<Value>& values);  // values of the stored fields in order
    void insertRow(int at);
    void removeRow(int row);
    void clear();                                     // removes the rows, keeps the fields

    // Stable sort by several fields, each ascending or descending; NULL sorts first.
    // Returns the old row index of each new row.
    std::vector<int> sort(const std::vector<SortKey>& keys);
    // By names: "NAME", "-PRICE" (a leading '-' sorts descending).
    std::vector<int> sort(const QStringList& fields);

    // The first row at or after `from` whose fields equal the values; -1 when none.
    int locate(const std::vector<std::pair<int, Value>>& criteria, const LocateOptions& options = {},
               int from = 0) const;
    int locate(QAnyStringView field, const Value& v, const LocateOptions& options = {}, int from = 0) const;

    // Takes the fields of a dataset (when the table has none yet) and appends up to maxRows
    // of its remaining rows (-1: all). Returns the number of rows appended.
    std::int64_t appendFrom(Dataset& ds, std::int64_t maxRows = -1);
    void setStructureFrom(const Dataset& ds);

    // Converts a value to a field type (as setValue does); throws Error (Conversion).
    static Value coerce(const Value& v, Value::Type type, int scale = -1);

private:
    int storedIndex(int field) const { return m_storage[size_t(field)]; }
    int requireField(QAnyStringView name) const;

    std::vector<MemField> m_fields;
    std::vector<int> m_storage;   // field -> column in a row (-1 for calculated fields)
    int m_storedCount = 0;
    std::vector<std::vector<Value>> m_rows;
};

} // namespace kit::fb
