/*
 * Finds fields by name or alias and gives a report its rows in sorted order without moving the
 * rows themselves. Sorting builds a table from report row to source row, and value goes through it
 * to the rawValue of the derived source. That table has one entry per row present when sortBy ran,
 * so a source must be filled before it is sorted.
 */
#include "kit/report/data.h"

#include "kit/report/evaluator.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <numeric>

namespace kit::report {

// An alias is tried first and wins over a field of the same name. Its target then goes through the
// same search without regard to case.
int DataSource::fieldIndex(const QString& nameOrAlias) const
{
    const QStringList fields = fieldNames();
    QString wanted = nameOrAlias.trimmed();
    const auto alias = m_aliases.find(wanted.toUpper());
    if (alias != m_aliases.end()) wanted = *alias;
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].compare(wanted, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// A column of -1 from fieldIndex gives an empty value; a column that is too large is left to
// rawValue.
QVariant DataSource::value(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0) return {};
    const int source = m_order.empty() ? row : m_order[std::size_t(row)];
    return rawValue(source, column);
}

void DataSource::setAlias(const QString& field, const QString& alias)
{
    m_aliases.insert(alias.toUpper(), field);
}

QString DataSource::aliasOf(const QString& field) const
{
    for (auto it = m_aliases.begin(); it != m_aliases.end(); ++it)
        if (it.value().compare(field, Qt::CaseInsensitive) == 0) return it.key();
    return {};
}

namespace {

// Orders values of one column: empty values first, numbers as numbers, dates as dates, texts
// without regard to case.
int compareValues(const QVariant& a, const QVariant& b)
{
    const bool na = a.isNull() || !a.isValid(), nb = b.isNull() || !b.isValid();
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    const auto ta = a.metaType().id(), tb = b.metaType().id();
    auto numeric = [](int t) {
        return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double || t == QMetaType::UInt
               || t == QMetaType::ULongLong || t == QMetaType::Float || t == QMetaType::Short;
    };
    const bool texts = ta == QMetaType::QString || tb == QMetaType::QString;
    // Two texts stay texts, so "10" sorts before "9", while the numbers 9 and 10 sort by value.
    if ((numeric(ta) && numeric(tb)) || (!texts && toNumber(a) && toNumber(b))) {
        const double x = *toNumber(a), y = *toNumber(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((ta == QMetaType::QDate || ta == QMetaType::QDateTime) && (tb == QMetaType::QDate || tb == QMetaType::QDateTime)) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
}

}  // namespace

// The comparison reads source rows, so a new sort does not build on the previous one. Descending
// order turns the result round, which puts empty values last.
void DataSource::sortBy(const QList<QPair<QString, bool>>& fieldsAscending)
{
    QList<QPair<int, bool>> keys;
    for (const auto& [field, asc] : fieldsAscending) {
        const int c = fieldIndex(field);
        if (c >= 0) keys.append({c, asc});
    }
    m_order.clear();
    std::vector<int> order(static_cast<std::size_t>(rowCount()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        for (const auto& [c, asc] : keys) {
            const int r = compareValues(rawValue(x, c), rawValue(y, c));
            if (r != 0) return asc ? r < 0 : r > 0;
        }
        return false;
    });
    m_order = std::move(order);
}

// A row shorter than the field list gives empty values for the missing columns.
QVariant TableSource::rawValue(int row, int column) const
{
    const auto& r = m_rows[std::size_t(row)];
    return column < r.size() ? r[column] : QVariant();
}

std::shared_ptr<TableSource> TableSource::fromModel(const QString& name, const QAbstractItemModel& model)
{
    QStringList fields;
    for (int c = 0; c < model.columnCount(); ++c) {
        QString f = model.headerData(c, Qt::Horizontal, Qt::UserRole).toString();
        if (f.isEmpty()) f = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        fields << f;
    }
    auto t = std::make_shared<TableSource>(name, fields);
    for (int r = 0; r < model.rowCount(); ++r) {
        QVector<QVariant> row;
        row.reserve(fields.size());
        for (int c = 0; c < fields.size(); ++c) {
            const QModelIndex i = model.index(r, c);
            // The edit role comes first because it usually holds the value itself rather than its
            // formatted text.
            QVariant v = model.data(i, Qt::EditRole);
            if (!v.isValid()) v = model.data(i, Qt::DisplayRole);
            row << v;
        }
        t->appendRow(std::move(row));
    }
    return t;
}

}  // namespace kit::report
