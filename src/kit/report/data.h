// The data a report reads: named datasets of rows and fields. A field is found by its name
// (without regard to case) or by an alias the program gives it ("Код" for ID).
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

namespace kit::report {

class DataSource {
public:
    explicit DataSource(QString name) : m_name(std::move(name)) {}
    virtual ~DataSource() = default;

    // The user name templates know the dataset by.
    const QString& name() const { return m_name; }

    virtual QStringList fieldNames() const = 0;
    virtual int rowCount() const = 0;

    // The column of a field name or alias; -1 when there is none.
    int fieldIndex(const QString& nameOrAlias) const;
    // The value at a row as the report sees it (after sorting).
    QVariant value(int row, int column) const;

    // Makes `alias` another name of `field` (templates refer to either).
    void setAlias(const QString& field, const QString& alias);
    QString aliasOf(const QString& field) const;

    // Sorts the rows the report sees by the given fields, each ascending or descending, the
    // first deciding first; equal rows keep their order. Unknown fields are skipped.
    void sortBy(const QList<QPair<QString, bool>>& fieldsAscending);
    // Back to the source's own order.
    void clearSort() { m_order.clear(); }

protected:
    virtual QVariant rawValue(int row, int column) const = 0;

private:
    QString m_name;
    QHash<QString, QString> m_aliases;  // upper-case alias -> field
    std::vector<int> m_order;           // report row -> source row; empty: unsorted
};

// Rows held in memory: a copy taken when the report is made, so the window may change its own
// data while the preview is open.
class TableSource : public DataSource {
public:
    TableSource(QString name, QStringList fields) : DataSource(std::move(name)), m_fields(std::move(fields)) {}
    void appendRow(QVector<QVariant> row) { m_rows.push_back(std::move(row)); }
    QStringList fieldNames() const override { return m_fields; }
    int rowCount() const override { return int(m_rows.size()); }

    // A copy of the rows of an item model; field names are the header texts of role UserRole
    // where set, else of DisplayRole.
    static std::shared_ptr<TableSource> fromModel(const QString& name, const QAbstractItemModel& model);

protected:
    QVariant rawValue(int row, int column) const override;

private:
    QStringList m_fields;
    std::vector<QVector<QVariant>> m_rows;
};

}  // namespace kit::report
