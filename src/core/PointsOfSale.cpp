/*
 * Keeps the point-of-sale rows in memory with a current row and at most one pending edit, which is
 * written to the table when another action needs it settled. The setters change m_rows only after
 * beginEdit has posted an edit of another row and saved the old values. Between calls m_pendingRow
 * is an index into m_rows, or -1 when nothing is pending, so removing or reloading rows must
 * settle the edit too. Written rows stay in the table's transaction until save() or
 * applyDefaultStorage() commits them or discard() rolls them back.
 */
#include "core/PointsOfSale.h"

PointsOfSaleList::PointsOfSaleList(IPointsTable* table, QObject* parent)
    : QObject(parent)
    , m_table(table)
{
}

void PointsOfSaleList::open()
{
    if (!m_table || !m_table->connected()) {
        close();
        return;
    }
    reload(std::nullopt);
    m_open = true;
}

void PointsOfSaleList::close()
{
    m_open = false;
    m_rows.clear();
    m_pending = Pending::None;
    m_pendingRow = -1;
    m_current = -1;
    emit reset();
    emit currentChanged(m_current);
}

// Replaces the rows and forgets a pending edit without writing it, so callers that want it kept
// must post first. The row with keepId becomes current; if it is gone, the first row does.
void PointsOfSaleList::reload(std::optional<int> keepId)
{
    m_rows = m_table->selectAll();
    m_pending = Pending::None;
    m_pendingRow = -1;
    m_current = m_rows.isEmpty() ? -1 : 0;
    if (keepId) {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].id == *keepId)
                m_current = i;
    }
    // The rows and indexes are complete before the signals go out, because a directly connected
    // slot runs at once and may read the list.
    emit reset();
    emit currentChanged(m_current);
}

void PointsOfSaleList::setCurrent(int row)
{
    if (row < -1 || row >= count() || row == m_current)
        return;
    // Posting comes before the move: if the table throws, the current row stays where it was and
    // the edit stays pending.
    if (m_pending != Pending::None && row != m_pendingRow)
        post();
    m_current = row;
    emit currentChanged(m_current);
}

const PointOfSale* PointsOfSaleList::currentRow() const
{
    return m_current >= 0 && m_current < count() ? &m_rows[m_current] : nullptr;
}

QStringList PointsOfSaleList::names() const
{
    QStringList out;
    for (const PointOfSale& p : m_rows)
        out.append(p.namePoint);
    return out;
}

void PointsOfSaleList::beginEdit(int row)
{
    if (m_pending != Pending::None && m_pendingRow == row)
        return;
    if (m_pending != Pending::None)
        post();
    m_pending = Pending::Update;
    m_pendingRow = row;
    // Callers must run this before they change the row, since the copy serves both cancelEdit()
    // and the comparison in post().
    m_before = m_rows[row];
    if (m_current != row) {
        m_current = row;
        emit currentChanged(m_current);
    }
}

void PointsOfSaleList::append()
{
    if (!m_open)
        return;
    if (m_pending != Pending::None)
        post();
    PointOfSale p;
    // Fetched before the row is appended, so a failure here leaves no half-made row in the list.
    p.id = m_table->nextId();   // the new row takes its ID when it is created
    m_rows.append(p);
    m_pending = Pending::Insert;
    m_pendingRow = count() - 1;
    m_current = m_pendingRow;
    emit reset();
    emit currentChanged(m_current);
}

void PointsOfSaleList::setName(int row, const QString& name)
{
    // An equal value returns before beginEdit, so entering the same name again neither starts an
    // edit nor posts one pending on another row.
    if (row < 0 || row >= count() || m_rows[row].namePoint == name)
        return;
    beginEdit(row);
    m_rows[row].namePoint = name;
    emit rowChanged(row);
}

void PointsOfSaleList::setAddress(int row, const QString& address)
{
    if (row < 0 || row >= count() || m_rows[row].addressPoint == address)
        return;
    beginEdit(row);
    m_rows[row].addressPoint = address;
    emit rowChanged(row);
}

void PointsOfSaleList::setServerPointId(int row, std::optional<int> id)
{
    if (row < 0 || row >= count() || m_rows[row].serverPointId == id)
        return;
    beginEdit(row);
    m_rows[row].serverPointId = id;
    emit rowChanged(row);
    // Unlike a name or an address, the server id is written at once, together with other pending
    // changes of the row.
    post();
}

void PointsOfSaleList::post()
{
    if (m_pending == Pending::None)
        return;
    // An update that ends up equal to m_before is not written: changing a name from A to B and
    // back to A clears the edit without touching the table.
    const PointOfSale row = m_rows[m_pendingRow];
    const Pending kind = m_pending;
    // The edit stays pending when the database refuses it, so that nothing is lost silently.
    if (kind == Pending::Insert)
        m_table->insert(row);
    else if (!(row == m_before))
        m_table->update(row);
    m_pending = Pending::None;
    m_pendingRow = -1;
}

void PointsOfSaleList::cancelEdit()
{
    if (m_pending == Pending::None)
        return;
    if (m_pending == Pending::Insert) {
        m_rows.removeAt(m_pendingRow);
        // Keeps the index in range: after the last of three rows is removed, 2 becomes 1; after
        // the sole row, 0 becomes -1, meaning no current row.
        m_current = std::min(m_current, count() - 1);
        m_pending = Pending::None;
        m_pendingRow = -1;
        emit reset();
        emit currentChanged(m_current);
        return;
    }
    m_rows[m_pendingRow] = m_before;
    const int row = m_pendingRow;
    m_pending = Pending::None;
    m_pendingRow = -1;
    emit rowChanged(row);
}

void PointsOfSaleList::removeCurrent()
{
    if (m_current < 0)
        return;
    // A new row that was not posted is not in the table yet, so dropping it from memory is enough.
    if (m_pending == Pending::Insert && m_pendingRow == m_current) {
        cancelEdit();
        return;
    }
    post();
    m_table->remove(m_rows[m_current].id);
    m_rows.removeAt(m_current);
    m_current = std::min(m_current, count() - 1);
    emit reset();
    emit currentChanged(m_current);
}

void PointsOfSaleList::applyDefaultStorage(bool checked, const std::function<void(int)>& setDefaultStorageId)
{
    if (!m_open || m_current < 0)
        return;
    post();
    PointOfSale& row = m_rows[m_current];
    const int flag = checked ? 1 : 0;
    if (row.defaultStorage != flag) {
        m_before = row;
        row.defaultStorage = flag;
        m_table->update(row);
    }
    if (checked && setDefaultStorageId)
        setDefaultStorageId(row.id);
    m_table->commitRetaining();
    // The id is copied into the argument before reload replaces m_rows and the reference row stops
    // being valid.
    reload(row.id);
}

void PointsOfSaleList::save()
{
    if (!m_table || !m_table->inTransaction())
        return;
    post();
    m_table->commitRetaining();
}

void PointsOfSaleList::discard()
{
    if (!m_table || !m_table->inTransaction())
        return;
    try {
        post();
    } catch (...) {
        // The edit is thrown away by the rollback anyway; a refused post must not keep the
        // transaction open.
    }
    m_table->rollback();
    close();
}
