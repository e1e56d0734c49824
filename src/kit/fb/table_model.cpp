/*
 * Presents an in-memory table to Qt views, either one owned elsewhere or a private one that a
 * dataset fills in chunks. The reading methods go through one table pointer, so they need not know
 * which source is behind it. With a dataset, views ask canFetchMore and call fetchMore, which
 * moves rows into the private table until the dataset reports its end. Row insertions and removals
 * happen between Qt's begin and end calls, or attached views would hold wrong row numbers. Sorting
 * drains the dataset first, because chunks are appended at the bottom and would break the order.
 */
#include "kit/fb/table_model.h"

#include "kit/fb/database.h"
#include "kit/fb/error.h"

namespace kit::fb {

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

TableModel::~TableModel() = default;

// A null table falls back to the private empty one, so m_table is never null. The dataset is
// dropped as well, otherwise fetchMore would append its rows to the caller's table.
void TableModel::setTable(MemTable* table)
{
    beginResetModel();
    m_dataset.reset();
    m_own = MemTable();
    m_table = table ? table : &m_own;
    endResetModel();
}

void TableModel::setDataset(std::unique_ptr<Dataset> dataset, int chunk)
{
    beginResetModel();
    m_own = MemTable();
    m_table = &m_own;
    m_dataset = std::move(dataset);
    m_chunk = chunk > 0 ? chunk : 256;
    // Only the structure is taken here; the rows wait for fetchMore. A null dataset leaves an
    // empty table.
    if (m_dataset)
        m_own.setStructureFrom(*m_dataset);
    endResetModel();
}

MemTable& TableModel::table()
{
    return *m_table;
}

const MemTable& TableModel::table() const
{
    return *m_table;
}

void TableModel::fetchAll()
{
    while (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
}

// The empty reset makes views discard what they hold and read everything again; their selection
// and persistent indexes are lost with it.
void TableModel::reload()
{
    beginResetModel();
    endResetModel();
}

QString TableModel::displayText(const Value& v, int scale) const
{
    switch (v.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Decimal: {
        const kit::Decimal& d = *v.get<kit::Decimal>();
        if (scale < 0)
            return d.toString(m_separator);
        // Places beyond the field's scale that are not zero are shown rather than cut.
        const bool fits = d.scale() <= scale || d.withScaleTruncated(scale) == d;
        // With a field scale of 2, 1.2300 fits, since cutting it to 1.23 leaves an equal value,
        // and is shown with 2 places; 1.234 does not fit and keeps its own 3.
        return d.toString(m_separator, fits ? scale : d.scale());
    }
    case Value::Type::Double: {
        // 15 significant digits hide binary noise: 0.1 + 0.2 reads as 0.3. QString::number writes
        // '.' in any locale, hence the replacement after it.
        QString s = QString::number(v.asDouble(), 'g', 15);
        s.replace(u'.', m_separator);
        return s;
    }
    case Value::Type::Date:
        return v.get<QDate>()->toString(QStringLiteral("dd.MM.yyyy"));
    case Value::Type::DateTime:
        return v.get<QDateTime>()->toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case Value::Type::Time:
        return v.get<QTime>()->toString(QStringLiteral("hh:mm:ss"));
    // No text, because data() shows a boolean through its check state.
    case Value::Type::Bool:
        return {};
    case Value::Type::Bytes:
        return QStringLiteral("(BLOB)");
    default:
        return v.asString();
    }
}

// While a dataset still has rows to give, later chunks land below the row added here.
int TableModel::appendRow()
{
    const int r = m_table->rowCount();
    beginInsertRows(QModelIndex(), r, r);
    m_table->appendRow();
    endInsertRows();
    return r;
}

// A range that does not lie wholly inside the table is ignored, not clipped.
void TableModel::removeRows(int row, int count)
{
    if (count <= 0 || row < 0 || row + count > m_table->rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    // The same index is removed each time because the rows below move up: for row 1 and count 2,
    // the second pass removes what was row 2.
    for (int i = 0; i < count; ++i)
        m_table->removeRow(row);
    endRemoveRows();
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children. Reporting rows under a valid parent would make the flat table look
    // like an endless tree.
    return parent.isValid() ? 0 : m_table->rowCount();
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_table->fieldCount();
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_table->rowCount() || index.column() >= m_table->fieldCount())
        return {};
    const MemField& f = m_table->field(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(m_table->value(index.row(), index.column()), f.scale);
    case Qt::EditRole:
        return m_table->value(index.row(), index.column()).toVariant();
    case Qt::CheckStateRole:
        if (f.type != Value::Type::Bool)
            return {};
        // A NULL boolean shows as unchecked, since asBool reads NULL as false.
        return m_table->value(index.row(), index.column()).asBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        if (f.type == Value::Type::Int || f.type == Value::Type::Decimal || f.type == Value::Type::Double)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || m_readOnly)
        return false;
    const MemField& f = m_table->field(index.column());
    if (f.isCalculated())
        return false;
    Value v;
    // Only Checked stores true; a partially checked state stores false. The check role on a field
    // of another type ends in the refusal below.
    if (role == Qt::CheckStateRole && f.type == Value::Type::Bool)
        v = value.toInt() == Qt::Checked;
    else if (role == Qt::EditRole || role == Qt::DisplayRole)
        v = Value::fromVariant(value);
    else
        return false;
    try {
        m_table->setValue(index.row(), index.column(), v);
    } catch (const Error&) {
        return false;   // a value the field cannot hold: the editor keeps the old one
    }
    // Calculated fields of the row may depend on the changed one.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    return true;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= m_table->fieldCount())
        return {};
    // Titles match columns by position. With the titles "" and "Price", column 0 falls back to its
    // field name and column 1 shows "Price".
    if (section < m_titles.size() && !m_titles[section].isEmpty())
        return m_titles[section];
    return m_table->field(section).name;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const MemField& f = m_table->field(index.column());
    // The same two conditions make setData refuse, so a view does not open an editor whose result
    // would be rejected.
    if (!m_readOnly && !f.isCalculated()) {
        fl |= Qt::ItemIsEditable;
        if (f.type == Value::Type::Bool)
            fl |= Qt::ItemIsUserCheckable;
    }
    return fl;
}

bool TableModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_dataset && !m_dataset->eof();
}

void TableModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // Rows are read first so that the views learn the exact count.
    const std::vector<std::vector<Value>> rows = m_dataset->fetchAll(m_chunk);
    // An empty chunk must stop here: the range below would otherwise end before it begins. With
    // 256 rows present and 256 read, it runs from 256 to 511.
    if (rows.empty())
        return;
    const int first = m_table->rowCount();
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (const auto& row : rows)
        m_table->appendRow(row);
    endInsertRows();
}

void TableModel::sort(int column, Qt::SortOrder order)
{
    // Qt views pass column -1 to mean no sorting; the rows then stay as they are.
    if (column < 0 || column >= m_table->fieldCount())
        return;
    // This must come before the layout signal, because fetching announces row insertions of its
    // own.
    fetchAll();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<int> moved = m_table->sort({SortKey{column, order == Qt::DescendingOrder, true}});
    // The current row and the selection of the views follow their rows.
    std::vector<int> newRowOf(moved.size());
    // moved[i] is the old row now standing at i; the loop inverts that. For moved = {2, 0, 1},
    // newRowOf becomes {1, 2, 0}, so old row 0 is now row 1.
    for (size_t i = 0; i < moved.size(); ++i)
        newRowOf[size_t(moved[i])] = int(i);
    // The persistent indexes still carry the old row numbers here, which is what the lookup needs.
    // They have to be replaced before layoutChanged, when views restore their selection from them.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after << (size_t(i.row()) < newRowOf.size() ? index(newRowOf[size_t(i.row())], i.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace kit::fb
