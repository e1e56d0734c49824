// Rows fetched by the ordering windows, shown through kit::ui::DataGrid: the query's fields,
// then calculated fields whose values come from the owning window (retail price, deviations,
// group markers, one quantity field per trading point).
#pragma once

#include "kit/fb/value.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <vector>

class TPriceRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using ExtraGetter = std::function<QVariant(int row, const QString& field)>;
    using ExtraSetter = std::function<bool(int row, const QString& field, const QVariant& value)>;

    explicit TPriceRowsModel(QObject* parent = nullptr);

    void setExtraFields(const QStringList& fields, ExtraGetter get, ExtraSetter set = {},
                        std::function<bool(const QString& field)> editable = {});
    void setRows(const QStringList& fields, std::vector<std::vector<kit::fb::Value>> rows);
    void clearRows();
    // Rows of the same fields after the present ones (the rest of a search shown page first).
    void appendRows(std::vector<std::vector<kit::fb::Value>> rows);
    // Rows still to come after the present ones: the view asks for the next of them
    // (fetchMore) when it is scrolled to the last row it has, so a search shows its first page
    // without waiting for the rest.
    void setMoreRows(std::function<bool()> hasMore, std::function<void()> fetchNext);
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int fieldIndex(QStringView field) const;   // calculated fields first, then query ones; -1
    const kit::fb::Value& value(int row, QStringView field) const;   // query fields only
    const QStringList& fields() const { return m_fields; }
    // Calculated cells changed (quantities, deviations): repaint them.
    void extraChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_fields;
    QStringList m_extra;
    std::vector<std::vector<kit::fb::Value>> m_rows;
    ExtraGetter m_get;
    ExtraSetter m_set;
    std::function<bool(const QString&)> m_editable;
    std::function<bool()> m_hasMore;
    std::function<void()> m_fetchNext;
};
