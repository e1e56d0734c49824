#include "exchange/PriceMarks.h"

#include "exchange/Utils.h"
#include "kit/fb/fb.h"

namespace {

const QString Generator = QStringLiteral("PRICE_UPDATE_IN_PROCESS");

std::int64_t step(kit::fb::Transaction& tr, std::int64_t delta)
{
    return kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(PRICE_UPDATE_IN_PROCESS, CAST(:D AS BIGINT)) FROM RDB$DATABASE"),
                               {{QStringLiteral("D"), qlonglong(delta)}})
        .asInt64();
}

bool attachmentAlive(kit::fb::Database& db, std::int64_t id)
{
    // A transaction of its own: the monitoring snapshot is taken at its first use.
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    const bool alive = !kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"),
                                            {{QStringLiteral("ID"), qlonglong(id)}})
                            .isNull();
    tr.commit();
    return alive;
}

}  // namespace

UpdateMark::Take UpdateMark::tryTake(kit::fb::Database& db)
{
    const std::int64_t me = db.connectionId();
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    std::int64_t r = step(tr, me);
    if (r == me)
        return Take::Taken;
    // Somebody holds it (or is trying right now): undo our step.
    const std::int64_t holder = r - me;
    r = step(tr, -me);
    if (r != holder)
        return Take::Busy;  // the mark is moving under us: leave it to the other connection
    if (holder == me)
        return Take::AlreadyOurs;
    if (attachmentAlive(db, holder))
        return Take::Busy;
    // The holder is gone: take the mark over if it still names the dead holder.
    r = step(tr, me - holder);
    if (r != me) {
        step(tr, holder - me);
        return Take::Busy;
    }
    return Take::Taken;
}

void UpdateMark::release(kit::fb::Database& db)
{
    const std::int64_t me = db.connectionId();
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    if (step(tr, 0) == me)
        step(tr, -me);
}

std::int64_t UpdateMark::holder(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    return step(tr, 0);
}

UpdateMark::UpdateMark(kit::fb::Database& db) : m_db(db)
{
    switch (tryTake(db)) {
    case Take::Taken:
        m_release = true;
        break;
    case Take::AlreadyOurs:
        break;
    case Take::Busy:
        throw ExchangeError(MsgUpdateRunsElsewhere);
    }
}

UpdateMark::~UpdateMark()
{
    if (!m_release)
        return;
    try {
        release(m_db);
    } catch (...) {
        // A lost connection ends the holder's attachment, which frees the mark for others.
    }
}

namespace price_cross_mark {

bool isSet(kit::fb::Transaction& tr)
{
    return kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 1 FROM TBL_PRICE_CROSS_STATE WHERE REBUILD_NEEDED <> 0"))
               .isNull()
        == false;
}

bool isSet(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    const bool result = isSet(tr);
    tr.commit();
    return result;
}

void set(kit::fb::Transaction& tr)
{
    // The row exists from the creation or upgrade of the database; a lost row is put back.
    kit::fb::execute(tr, QStringLiteral("UPDATE OR INSERT INTO TBL_PRICE_CROSS_STATE (ID, REBUILD_NEEDED) VALUES (1, 1) "
                                        "MATCHING (ID)"));
}

void clearAndRebuild(kit::fb::Transaction& tr, const std::function<void()>& rebuild)
{
    const QString savepoint = QStringLiteral("PRICE_CROSS_MARK");
    tr.savepoint(savepoint);
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET REBUILD_NEEDED = 0 WHERE REBUILD_NEEDED <> 0"));
    try {
        rebuild();
    } catch (...) {
        try {
            if (tr.isActive())
                tr.rollbackToSavepoint(savepoint);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace price_cross_mark
