/*
 * Serves a grid one flat table made of two column ranges: the query's fields, whose values lie in
 * the stored rows, then calculated fields, whose values are asked of callbacks at each read. Both
 * lists share one column numbering, so a calculated field's position is its column less the number
 * of query fields. Edits go only to the calculated range, through the setter callback. Replacing
 * rows or fields resets the model, while later pages are inserted at the end.
 */
#include "ordering/PriceRowsModel.h"

TPriceRowsModel::TPriceRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

// A reset, since the number of columns may change and with it what each index points to.
void TPriceRowsModel::setExtraFields(const QStringList& fields, ExtraGetter get, ExtraSetter set,
                                     std::function<bool(const QString&)> editable)
{
    beginResetModel();
    m_extra = fields;
    m_get = std::move(get);
    m_set = std::move(set);
    m_editable = std::move(editable);
    endResetModel();
}

void TPriceRowsModel::setRows(const QStringList& fields, std::vector<std::vector<kit::fb::Value>> rows)
{
    beginResetModel();
    m_fields = fields;
    m_rows = std::move(rows);
    endResetModel();
}

void TPriceRowsModel::appendRows(std::vector<std::vector<kit::fb::Value>> rows)
{
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    // Qt takes the last row inclusively: 20 rows after 50 are announced as 50 to 69. An empty
    // batch would give a last row before the first, hence the return above.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (auto& r : rows)
        m_rows.push_back(std::move(r));
    endInsertRows();
}

void TPriceRowsModel::setMoreRows(std::function<bool()> hasMore, std::function<void()> fetchNext)
{
    // Both callbacks stay in force through setRows and clearRows until they are replaced here.
    m_hasMore = std::move(hasMore);
    m_fetchNext = std::move(fetchNext);
}

bool TPriceRowsModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_hasMore && m_hasMore();
}

void TPriceRowsModel::fetchMore(const QModelIndex& parent)
{
    // Adds nothing itself: new rows appear only when something calls appendRows.
    if (!parent.isValid() && m_fetchNext)
        m_fetchNext();
}

void TPriceRowsModel::clearRows()
{
    // The fields are kept, so the columns and their headings remain over an empty table.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int TPriceRowsModel::fieldIndex(QStringView field) const
{
    // A calculated field hides a query field of the same name (the quantity columns).
    for (int i = 0; i < m_extra.size(); ++i)
        if (m_extra[i].compare(field, Qt::CaseInsensitive) == 0)
            return int(m_fields.size()) + i;
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Looks among the query fields only, so it still reads one that fieldIndex hides behind a
// calculated field. The reference points into the stored rows and must not be kept across a change
// of them.
const kit::fb::Value& TPriceRowsModel::value(int row, QStringView field) const
{
    static const kit::fb::Value null;
    if (row < 0 || row >= int(m_rows.size()))
        return null;
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return m_rows[size_t(row)][size_t(i)];
    return null;
}

void TPriceRowsModel::extraChanged()
{
    if (m_rows.empty() || m_extra.isEmpty())
        return;
    emit dataChanged(index(0, int(m_fields.size())), index(int(m_rows.size()) - 1, columnCount() - 1));
}

int TPriceRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TPriceRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size() + m_extra.size());
}

QVariant TPriceRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int c = index.column();
    // Relies on each row holding a value for every query field.
    if (c < int(m_fields.size()))
        return m_rows[size_t(index.row())][size_t(c)].toVariant();
    const int e = c - int(m_fields.size());
    if (e < m_extra.size() && m_get)
        return m_get(index.row(), m_extra[e]);
    return {};
}

bool TPriceRowsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    // Negative for a query column, which is thereby refused. With 30 query fields, column 31 gives
    // 1, the second calculated field.
    const int e = index.column() - int(m_fields.size());
    if (e < 0 || e >= m_extra.size() || !m_set)
        return false;
    const bool ok = m_set(index.row(), m_extra[e], value);
    // A value the setter refuses changes nothing on screen.
    if (ok)
        emit dataChanged(index, index);
    return ok;
}

Qt::ItemFlags TPriceRowsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const int e = index.column() - int(m_fields.size());
    if (e >= 0 && e < m_extra.size() && m_editable && m_editable(m_extra[e]))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant TPriceRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::UserRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < int(m_fields.size())) {
        // A query field hidden by a calculated one of the same name binds nothing.
        if (m_extra.contains(m_fields[section], Qt::CaseInsensitive))
            return QStringLiteral("_") + m_fields[section];
        return m_fields[section];
    }
    const int e = section - int(m_fields.size());
    return e < m_extra.size() ? QVariant(m_extra[e]) : QVariant();
}
