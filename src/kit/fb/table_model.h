// A Qt item model over an in-memory table or a fetched dataset, for the grids.
#pragma once

#include "kit/fb/memtable.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

namespace kit::fb {

class Dataset;

// Display role: text (decimals exact with their scale, dates dd.MM.yyyy); edit role: the typed
// value as a QVariant (kit::Decimal as QVariant::fromValue); booleans also as check states.
// Over a dataset the rows are fetched lazily in chunks (canFetchMore/fetchMore), so a huge
// result shows at once; sorting fetches the rest first.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QObject* parent = nullptr);
    ~TableModel() override;

    // Shows a table owned elsewhere (it must outlive the model or be replaced first).
    void setTable(MemTable* table);
    // Takes a dataset: its fields become the columns; rows arrive `chunk` at a time. Its
    // transaction must stay active (not committed) while rows are still to be fetched.
    void setDataset(std::unique_ptr<Dataset> dataset, int chunk = 256);
    MemTable& table();
    const MemTable& table() const;
    void fetchAll();

    // Call after changing the table directly.
    void reload();

    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    void setColumnTitles(const QStringList& titles) { m_titles = titles; }
    void setDecimalSeparator(QChar c) { m_separator = c; }

    // Text for a value as the display role shows it.
    QString displayText(const Value& v, int scale = -1) const;

    // Row operations that keep attached views informed.
    int appendRow();
    void removeRows(int row, int count);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    MemTable m_own;
    MemTable* m_table = &m_own;
    std::unique_ptr<Dataset> m_dataset;
    int m_chunk = 256;
    bool m_readOnly = false;
    QStringList m_titles;
    QChar m_separator = QLatin1Char(',');
};

} // namespace kit::fb
