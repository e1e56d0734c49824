#include "core/CurrentOrder.h"

#include "core/LockConflicts.h"
#include "core/UnitDM.h"

using kit::fb::Value;

namespace {

QString reconcileConflictText()
{
    return QStringLiteral("Текущий заказ сейчас изменяется на другом рабочем месте: "
                          "строки заказа не сверены с прайс-листами. "
                          "Откройте заказ еще раз через несколько секунд.");
}

} // namespace

const QStringList& TMemZakaz::StoredColumns()
{
    static const QStringList cols = {
        QStringLiteral("ID"),             QStringLiteral("ZAKAZ_ID"),        QStringLiteral("DISTRIB_ID"),
        QStringLiteral("TOVAR_ID"),       QStringLiteral("FABR_ID"),         QStringLiteral("POINT_ID"),
        QStringLiteral("COUNT_ZAKAZ"),    QStringLiteral("PRICE_ZAKAZ"),     QStringLiteral("CODE_DISTRIB"),
        QStringLiteral("TRADE_NAME"),     QStringLiteral("FABR_NAME"),       QStringLiteral("ID_IN_PRICE_LIST"),
        QStringLiteral("DISTRIB_CODE"),   QStringLiteral("NAME_POINT"),      QStringLiteral("DATA_TIME_SEND"),
        QStringLiteral("MIN_PRICE"),      QStringLiteral("COUNT_MIN_PRICE"), QStringLiteral("MAX_PRICE"),
        QStringLiteral("COUNT_MAX_PRICE"), QStringLiteral("AVG_PRICE"),      QStringLiteral("COUNT_IN_PRICE"),
        QStringLiteral("DATA_TIME_SAVE"), QStringLiteral("MIN_DISTRIB"),     QStringLiteral("MAX_DISTRIB"),
        QStringLiteral("COMP_ID"),        QStringLiteral("MNN_NAME_SPR"),    QStringLiteral("TRADE_NAME_SPR"),
        QStringLiteral("FORM_NAME_SPR"),
    };
    return cols;
}

const QStringList& TMemZakaz::Columns()
{
    static const QStringList cols = StoredColumns()
        + QStringList{QStringLiteral("NAME_MIN_DISTRIB"), QStringLiteral("NAME_MAX_DISTRIB"),
                      QStringLiteral("SERVER_DISTRIB_ID"), QStringLiteral("SERVER_POINT_ID"),
                      QStringLiteral("DistribName"),      QStringLiteral("Ostatok"),
                      QStringLiteral("Srok_Godnosty")};
    return cols;
}

int TMemZakaz::columnIndex(QStringView name) const
{
    const QStringList& cols = Columns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const Value& TMemZakaz::value(int row, QStringView column) const
{
    static const Value null;
    const int c = columnIndex(column);
    if (c < 0 || row < 0 || row >= recordCount())
        return null;
    return m_rows[size_t(row)][size_t(c)];
}

void TMemZakaz::setValue(int row, QStringView column, const Value& v)
{
    const int c = columnIndex(column);
    if (c >= 0 && row >= 0 && row < recordCount())
        m_rows[size_t(row)][size_t(c)] = v;
}

int TMemZakaz::findById(std::int64_t id) const
{
    for (int r = 0; r < recordCount(); ++r)
        if (m_rows[size_t(r)][0].asInt64() == id)
            return r;
    return -1;
}

// --- the current order ------------------------------------------------------------------------

QString ReplacementOfferSql()
{
    return QStringLiteral("SELECT FIRST 1 ID, CODE_DISTRIB FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :DISTRIB_ID "
                          "AND TRADE_NAME_ID = :TOVAR_ID AND FABR_NAME_ID = :FABR_ID AND PRICE = :PRICE_ZAKAZ "
                          "ORDER BY BALANCE DESC NULLS LAST, ID");
}

namespace {

QString selectSql()
{
    QStringList cols;
    for (const QString& c : TMemZakaz::StoredColumns())
        cols << QStringLiteral("Z.") + c;
    // Distributors are looked up with FIRST 1: several rows may share a platform id (0 or none).
    return QStringLiteral(
               "SELECT %1,\n"
               "  COALESCE((SELECT FIRST 1 DN.NAME_DISTRIB FROM TBL_DISTRIBS DN WHERE DN.SERVER_ID = Z.MIN_DISTRIB), '?'),\n"
               "  COALESCE((SELECT FIRST 1 DX.NAME_DISTRIB FROM TBL_DISTRIBS DX WHERE DX.SERVER_ID = Z.MAX_DISTRIB), '?'),\n"
               "  D.SERVER_ID, TP.SERVER_POINT_ID,\n"
               "  (SELECT FIRST 1 DC.NAME_DISTRIB FROM TBL_DISTRIBS DC WHERE DC.DISTRIB_CODE = Z.DISTRIB_CODE),\n"
               "  PL.BALANCE, PL.PERIOD_OF_VALIDITY\n"
               "FROM TBL_ZAKAZ_TOVARS Z\n"
               "LEFT JOIN TBL_DISTRIBS D ON D.ID = Z.DISTRIB_ID\n"
               "LEFT JOIN TBL_TORG_POINTS TP ON TP.ID = Z.POINT_ID\n"
               "LEFT JOIN TBL_PRICE_LISTS PL ON PL.ID = Z.ID_IN_PRICE_LIST\n"
               "WHERE Z.ZAKAZ_ID = 0\n"
               "ORDER BY Z.ID")
        .arg(cols.join(QStringLiteral(", ")));
}

int countOf(const Value& v)
{
    try {
        return v.asInt();
    } catch (...) {
        return 0;
    }
}

} // namespace

TCurrentOrder::TCurrentOrder(TDM& dm) : m_dm(dm) {}

void TCurrentOrder::fill()
{
    m_dm.Tr->commitRetaining();
    MemZakaz.clear();
    auto ds = m_dm.OpenQuery(selectSql());
    while (ds->next())
        MemZakaz.appendRow(ds->row());
}

void TCurrentOrder::subscribeReloads(QObject* owner, std::function<void()> listener)
{
    m_reloadListeners.emplace_back(owner, std::move(listener));
}

void TCurrentOrder::notifyReloaded()
{
    std::erase_if(m_reloadListeners, [](const auto& l) { return l.first.isNull(); });
    // A listener may subscribe another one while it is told: walk a copy.
    const auto listeners = m_reloadListeners;
    for (const auto& [owner, listener] : listeners)
        if (owner && listener)
            listener();
}

namespace {

// Runs `st` in a waiting write. When the row it waited for was changed or removed by another
// workplace that has committed meanwhile, the engine undid only this statement: it runs once
// more on the row as that workplace left it (a removed row is then no longer matched).
void executeOnTheRowAsLeft(kit::fb::Statement& st)
{
    try {
        st.execute();
    } catch (const kit::fb::Error& e) {
        if (!e.isChangedMeanwhile())
            throw;
        ++core::lockConflictCounts().met;
        st.execute();
        ++core::lockConflictCounts().retried;
    }
}

} // namespace

int TCurrentOrder::LoadOrder(int /*orderId*/, bool reconcile)
{
    // The order total in the main window follows every reload: lines copied in or sent away
    // change it even when no line needs reconciling.
    if (!reconcile) {
        fill();
        m_dm.SumZakaz();
        notifyReloaded();
        return 0;
    }
    // Another workplace may relink or remove the same lines at the same moment (both opened the
    // order after an update): the pass waits for it and runs again on the order as it is then.
    std::vector<LostLine> lost;
    core::RetryOnLockConflict([&] { reconcileOnce(lost); }, reconcileConflictText());
    if (!lost.empty()) {
        // The lines that found no offer leave the order only after the clerk has been shown
        // them: a program killed before that keeps them, and the next load reports them again.
        // The window may put a line on an offer the clerk chooses (it then keeps its id on a
        // live offer, or is merged away); what is still linked to a vanished offer goes, in
        // one write.
        if (m_lostView)
            m_lostView->ShowLostLines(lost);
        core::RetryOnLockConflict([&] { removeLostLines(lost); }, reconcileConflictText());
        fill();
    }
    m_dm.SumZakaz();
    notifyReloaded();
    return 0;
}

void TCurrentOrder::reconcileOnce(std::vector<LostLine>& lostLines)
{
    // An attempt that met a conflict removed nothing: the next one finds the same lines again.
    lostLines.clear();
    fill();
    // The lines read whose price row has gone, in one statement: a look-up per line cost a
    // round trip per line of every workplace's order at each reload. A line another workplace
    // added after the read is not in MemZakaz and waits for the next reload.
    std::vector<std::int64_t> candidates;
    {
        auto ds = kit::fb::query(*m_dm.Tr, QStringLiteral("SELECT Z.ID FROM TBL_ZAKAZ_TOVARS Z WHERE Z.ZAKAZ_ID = 0 "
                                                          "AND NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P "
                                                          "WHERE P.ID = Z.ID_IN_PRICE_LIST) ORDER BY Z.ID"));
        while (ds->next()) {
            const std::int64_t id = ds->field(0).asInt64();
            if (MemZakaz.findById(id) >= 0)
                candidates.push_back(id);
        }
    }
    if (candidates.empty())
        return;

    // The replacement: the distributor's offer of the same goods and producer at the price the
    // line was ordered at (to the kopeck), the one with the largest stock. An offer at another
    // price is no replacement: the line would be sent at a price nobody chose. The line takes the
    // offer's goods code, so that the distributor receives the code of what is ordered.
    // Every relink of a pass is one write with one commit, however many lines the update
    // replaced: one commit per line made a pass after an update take seconds at a busy office, and
    // all the other workplaces that opened the order in that time met its locks one line after
    // another and ran their passes again. A workplace that reconciles the same lines at the same
    // moment waits for this write and then takes each line as it was left.
    std::vector<std::int64_t> lost;
    bool relinked = false;
    {
        kit::fb::Transaction write(m_dm.DBVelmora, core::WaitingWrite());
        // Only a line still without its price row is relinked: another workplace may have relinked
        // it or stored a quantity on a live row since it was read.
        kit::fb::Statement relink(write, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS Z SET Z.ID_IN_PRICE_LIST = :P, "
                                                        "Z.CODE_DISTRIB = COALESCE(:CODE, Z.CODE_DISTRIB) WHERE Z.ID = :ID "
                                                        "AND NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P "
                                                        "WHERE P.ID = Z.ID_IN_PRICE_LIST)"));
        kit::fb::Statement find(*m_dm.Tr, ReplacementOfferSql());
        try {
            for (std::int64_t id : candidates) {
                const int r = MemZakaz.findById(id);
                auto asIntOrNull = [&](QStringView col) -> Value {
                    const Value& v = MemZakaz.value(r, col);
                    return v.isNull() ? Value() : Value(qlonglong(v.asDecimal().scaledRounded(0)));
                };
                const Value& price = MemZakaz.value(r, u"PRICE_ZAKAZ");
                find.set(u"DISTRIB_ID", asIntOrNull(u"DISTRIB_ID"));
                find.set(u"TOVAR_ID", asIntOrNull(u"TOVAR_ID"));
                find.set(u"FABR_ID", asIntOrNull(u"FABR_ID"));
                find.set(u"PRICE_ZAKAZ", price.isNull() ? Value() : Value(price.asDecimal().withScaleRounded(2)));
                find.execute();
                if (find.hasOutput()) {
                    relink.set(u"P", find.out(0));
                    relink.set(u"CODE", find.out(1));
                    relink.set(u"ID", qlonglong(id));
                    // A line another workplace held and has changed meanwhile (its own pass
                    // relinked it, a quantity was stored on it or it was removed) is relinked as
                    // it is now, or left as the other workplace made it: a whole new pass after
                    // a pause would meet the next such line again.
                    executeOnTheRowAsLeft(relink);
                    relinked = true;
                } else {
                    lost.push_back(id);
                }
            }
            write.commit();
        } catch (...) {
            write.rollback();
            throw;
        }
    }

    // Relinked lines are read again, so that MemZakaz holds their new offer and the next post
    // does not write the vanished one back.
    if (relinked)
        fill();
    for (std::int64_t id : lost) {
        const int r = MemZakaz.findById(id);
        if (r < 0)
            continue;   // another workplace removed it since
        LostLine l;
        l.ID = id;
        l.TRADE_NAME = MemZakaz.value(r, u"TRADE_NAME").asString();
        l.TRADE_NAME_ID = MemZakaz.value(r, u"TOVAR_ID").asInt64();
        l.PRODUCER_ID = MemZakaz.value(r, u"FABR_ID").asInt64();
        l.POINT_ID = MemZakaz.value(r, u"POINT_ID").asInt64();
        l.FABR_NAME = MemZakaz.value(r, u"FABR_NAME").asString();
        l.NAME_DISTRIB = distribNameByCode(MemZakaz.value(r, u"DISTRIB_CODE").asString());
        l.PRICE_ZAKAZ = MemZakaz.value(r, u"PRICE_ZAKAZ").asDecimal();
        l.COUNT_ZAKAZ = countOf(MemZakaz.value(r, u"COUNT_ZAKAZ"));
        // Out of the order the windows show; the table keeps the line until the clerk has seen
        // it (LoadOrder).
        lostLines.push_back(l);
        MemZakaz.removeRow(r);
    }
    m_dm.SumZakaz();
    m_dm.Tr->commitRetaining();
}

void TCurrentOrder::removeLostLines(const std::vector<LostLine>& lost)
{
    // Every workplace that reconciled while the lines were stored has shown them and removes
    // them: one prepared statement and one commit, in a transaction that waits for another
    // workplace removing the same lines instead of meeting its locks line by line and starting
    // over after pauses. A line that workplace removed (or its clerk put on a live offer)
    // meanwhile is left as it was made.
    kit::fb::Transaction write(m_dm.DBVelmora, core::WaitingWrite());
    try {
        kit::fb::Statement remove(write, QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS Z WHERE Z.ID = :ID AND Z.ZAKAZ_ID = 0 "
                                                        "AND NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P "
                                                        "WHERE P.ID = Z.ID_IN_PRICE_LIST)"));
        for (const LostLine& l : lost) {
            remove.set(u"ID", qlonglong(l.ID));
            executeOnTheRowAsLeft(remove);
        }
        write.commit();
    } catch (...) {
        write.rollback();
        throw;
    }
}

bool TCurrentOrder::IsCurrentOrderEmpty()
{
    return m_dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt64() == 0;
}

void TCurrentOrder::SaveCurrentOrderID(int id)
{
    m_dm.SaveParam(QStringLiteral("Orders"), QStringLiteral("CurrOrderID"), QString::number(id));
}

QString TCurrentOrder::distribNameByCode(const QString& code)
{
    return m_dm
        .QueryValue(QStringLiteral("SELECT FIRST 1 NAME_DISTRIB FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"),
                    {{QStringLiteral("CODE"), code}})
        .asString();
}

std::pair<QString, kit::fb::Params> TCurrentOrder::updateOf(int row) const
{
    QStringList sets;
    kit::fb::Params params;
    for (const QString& c : TMemZakaz::StoredColumns()) {
        if (c == QLatin1String("ID"))
            continue;
        sets << c + QStringLiteral(" = :") + c;
        params.push_back({c, MemZakaz.value(row, c)});
    }
    params.push_back({QStringLiteral("OLD_ID"), MemZakaz.value(row, u"ID")});
    return {QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET %1 WHERE ID = :OLD_ID AND ZAKAZ_ID = 0")
                .arg(sets.join(QStringLiteral(", "))),
            params};
}

std::pair<QString, kit::fb::Params> TCurrentOrder::insertOf(int row) const
{
    QStringList cols, marks;
    kit::fb::Params values;
    for (const QString& c : TMemZakaz::StoredColumns()) {
        cols << c;
        marks << QStringLiteral(":") + c;
        values.push_back({c, MemZakaz.value(row, c)});
    }
    return {QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (%1) VALUES (%2)")
                .arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            values};
}

void TCurrentOrder::Post(int row)
{
    if (row < 0 || row >= MemZakaz.recordCount())
        return;
    MemZakaz.setValue(row, u"DistribName", distribNameByCode(MemZakaz.value(row, u"DISTRIB_CODE").asString()));
    if (countOf(MemZakaz.value(row, u"COUNT_ZAKAZ")) == 0) {
        Delete(row);
        return;
    }
    const auto [sql, params] = updateOf(row);
    if (m_dm.ExecSQL(sql, params) > 0)
        return;
    insertAgain(row);
}

void TCurrentOrder::insertAgain(int row)
{
    // Another workplace removed or sent the line since it was read: the quantity typed here is
    // stored as a line of the current order again, never dropped.
    MemZakaz.setValue(row, u"ID", qlonglong(m_dm.GetIDInZakaz()));
    MemZakaz.setValue(row, u"ZAKAZ_ID", 0);
    const auto [sql, params] = insertOf(row);
    m_dm.ExecSQL(sql, params);
}

int TCurrentOrder::Insert(const std::vector<std::pair<QString, Value>>& values, std::int64_t inPlaceOf)
{
    std::vector<Value> row(size_t(TMemZakaz::Columns().size()));
    MemZakaz.appendRow(row);
    const int r = MemZakaz.recordCount() - 1;
    // The price statistics columns are NOT NULL with a default of 0.
    for (const char16_t* c : {u"MIN_PRICE", u"MAX_PRICE", u"AVG_PRICE"})
        MemZakaz.setValue(r, QStringView(c), kit::Decimal::fromScaled(0, 2));
    for (const auto& [name, v] : values)
        MemZakaz.setValue(r, name, v);
    MemZakaz.setValue(r, u"ID", qlonglong(inPlaceOf > 0 ? inPlaceOf : m_dm.GetIDInZakaz()));
    MemZakaz.setValue(r, u"ZAKAZ_ID", 0);
    MemZakaz.setValue(r, u"DistribName", distribNameByCode(MemZakaz.value(r, u"DISTRIB_CODE").asString()));
    if (countOf(MemZakaz.value(r, u"COUNT_ZAKAZ")) == 0) {
        MemZakaz.removeRow(r);
        return -1;
    }
    if (inPlaceOf > 0) {
        // The line `inPlaceOf` becomes this one in one statement (or, gone meanwhile, a new one).
        const auto [sql, params] = updateOf(r);
        if (m_dm.ExecSQL(sql, params) == 0)
            insertAgain(r);
        return r;
    }
    const auto [sql, params] = insertOf(r);
    m_dm.ExecSQL(sql, params);
    return r;
}

void TCurrentOrder::MergeLostLine(int row, const LostLine& lost)
{
    if (row < 0 || row >= MemZakaz.recordCount())
        return;
    const int before = countOf(MemZakaz.value(row, u"COUNT_ZAKAZ"));
    MemZakaz.setValue(row, u"COUNT_ZAKAZ", before + lost.COUNT_ZAKAZ);
    MemZakaz.setValue(row, u"DistribName", distribNameByCode(MemZakaz.value(row, u"DISTRIB_CODE").asString()));
    // The line at the chosen offer takes the quantity and the lost line goes, in one write; the
    // lost line stays when the other one is no longer in the order, so nothing is dropped.
    auto update = updateOf(row);
    const auto rows = m_dm.ExecSQLs(
        {std::move(update),
         {QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :LOST AND ZAKAZ_ID = 0 AND EXISTS "
                         "(SELECT 1 FROM TBL_ZAKAZ_TOVARS T WHERE T.ID = :KEPT AND T.ZAKAZ_ID = 0)"),
          {{QStringLiteral("LOST"), qlonglong(lost.ID)}, {QStringLiteral("KEPT"), MemZakaz.value(row, u"ID")}}}});
    if (rows.front() > 0)
        return;
    // Another workplace removed or sent the line at the chosen offer meanwhile: the lost line
    // itself moves onto that offer with its own quantity.
    MemZakaz.setValue(row, u"COUNT_ZAKAZ", lost.COUNT_ZAKAZ);
    MemZakaz.setValue(row, u"ID", qlonglong(lost.ID));
    const auto [sql, params] = updateOf(row);
    if (m_dm.ExecSQL(sql, params) == 0)
        insertAgain(row);
}

void TCurrentOrder::Delete(int row)
{
    if (row < 0 || row >= MemZakaz.recordCount())
        return;
    m_dm.DeleteTovarLine(MemZakaz.value(row, u"ID").asInt64());
    MemZakaz.removeRow(row);
}
