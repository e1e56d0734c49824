/*
 * Implements the points table with SQL over one transaction that is created on first use and held
 * in m_tr. The statements get it through transaction(), so reading the list already opens it, and
 * later inserts, updates and deletes run in the same one. commitRetaining() and rollback() leave
 * the object in place for further work; release() also destroys it, after which the next statement
 * builds a new one on the current connection.
 */
#include "core/PointsTable.h"

#include "core/UnitDM.h"

using kit::fb::Value;

namespace {

kit::fb::Params rowParams(const PointOfSale& row)
{
    // Insert and update share this list, and its names must match the :NAME placeholders in both
    // statements. A missing server id is bound as an empty Value rather than as 0.
    return {{QStringLiteral("ID"), row.id},
            {QStringLiteral("NAME_POINT"), row.namePoint},
            {QStringLiteral("ADDRESS_POINT"), row.addressPoint},
            {QStringLiteral("VISIBLE_POINT"), row.visiblePoint},
            {QStringLiteral("ACTIVE_POINT"), row.activePoint},
            {QStringLiteral("SERVER_POINT_ID"), row.serverPointId ? Value(*row.serverPointId) : Value()},
            {QStringLiteral("DEFAULT_STORAGE"), row.defaultStorage}};
}

} // namespace

DbPointsTable::DbPointsTable(TDM& dm) : m_dm(dm) {}

DbPointsTable::~DbPointsTable()
{
    // Whatever the window did not save is not kept.
    try {
        // An exception must not leave a destructor, as that would end the program; hence the catch
        // that swallows a failed rollback.
        if (m_tr) m_tr->rollback();
    } catch (...) {
    }
}

kit::fb::Transaction& DbPointsTable::transaction()
{
    // A reconnect replaces the attachment: a transaction of the old one is of no use.
    if (!m_tr) m_tr = std::make_unique<kit::fb::Transaction>(m_dm.DBVelmora);
    return *m_tr;
}

bool DbPointsTable::connected() const
{
    return m_dm.connected();
}

QVector<PointOfSale> DbPointsTable::selectAll()
{
    auto ds = kit::fb::query(transaction(),
                             QStringLiteral("SELECT ID, NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, ACTIVE_POINT, "
                                            "SERVER_POINT_ID, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY NAME_POINT"));
    QVector<PointOfSale> rows;
    while (ds->next()) {
        PointOfSale p;
        // Fields are read by position, so these numbers have to follow the column order of the
        // SELECT above.
        p.id = ds->field(0).asInt();
        p.namePoint = ds->field(1).asString();
        p.addressPoint = ds->field(2).asString();
        p.visiblePoint = ds->field(3).asInt();
        p.activePoint = ds->field(4).asInt();
        // A NULL leaves the optional empty, so a point without a server id stays distinct from one
        // whose id is 0.
        if (!ds->field(5).isNull()) p.serverPointId = ds->field(5).asInt();
        p.defaultStorage = ds->field(6).asInt();
        rows.push_back(p);
    }
    return rows;
}

int DbPointsTable::nextId()
{
    return static_cast<int>(kit::fb::nextValue(transaction(), QStringLiteral("GEN_TBL_TORG_POINTS_ID")));
}

void DbPointsTable::insert(const PointOfSale& row)
{
    kit::fb::execute(transaction(),
                     QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, "
                                    "ACTIVE_POINT, SERVER_POINT_ID, DEFAULT_STORAGE) VALUES (:ID, :NAME_POINT, "
                                    ":ADDRESS_POINT, :VISIBLE_POINT, :ACTIVE_POINT, :SERVER_POINT_ID, :DEFAULT_STORAGE)"),
                     rowParams(row));
}

void DbPointsTable::update(const PointOfSale& row)
{
    kit::fb::execute(transaction(),
                     QStringLiteral("UPDATE TBL_TORG_POINTS SET NAME_POINT = :NAME_POINT, ADDRESS_POINT = :ADDRESS_POINT, "
                                    "VISIBLE_POINT = :VISIBLE_POINT, ACTIVE_POINT = :ACTIVE_POINT, "
                                    "SERVER_POINT_ID = :SERVER_POINT_ID, DEFAULT_STORAGE = :DEFAULT_STORAGE "
                                    "WHERE ID = :ID"),
                     rowParams(row));
}

void DbPointsTable::remove(int id)
{
    kit::fb::execute(transaction(), QStringLiteral("DELETE FROM TBL_TORG_POINTS WHERE ID = :ID"),
                     {{QStringLiteral("ID"), id}});
}

bool DbPointsTable::inTransaction() const
{
    // Looks at m_tr directly, because going through transaction() would create one merely by
    // asking.
    return m_tr && m_tr->isActive();
}

void DbPointsTable::commitRetaining()
{
    transaction().commitRetaining();
}

void DbPointsTable::rollback()
{
    // With no transaction there is nothing to undo, so none is created here, whereas
    // commitRetaining() goes through transaction() and may create one.
    if (m_tr) m_tr->rollback();
}

void DbPointsTable::release()
{
    try {
        if (m_tr) m_tr->rollback();
    } catch (...) {
    }
    // Placed after the catch so that the transaction is let go even when the rollback throws, for
    // example on a lost connection.
    m_tr.reset();
}
