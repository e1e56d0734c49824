#include "core/UnitDM.h"
#include "core/PageCache.h"

#include "core/ReportAccess.h"

#include <QDir>

using kit::fb::Error;
using kit::fb::Params;
using kit::fb::Value;

TDM* DM = nullptr;

namespace {

QString blanksToUnderscores(QString s)
{
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    return s;
}

// Clears the indicator when a helper leaves, also by an exception.
class ActivityScope {
public:
    ActivityScope(const std::function<void(DbActivity)>& f, DbActivity a) : m_f(f)
    {
        if (m_f) m_f(a);
    }
    ~ActivityScope()
    {
        if (m_f) m_f(DbActivity::Idle);
    }

private:
    const std::function<void(DbActivity)>& m_f;
};

} // namespace

TDM::TDM(CommandLineList& commandLine, const QString& programDir, QObject* parent)
    : QObject(parent), m_commandLine(commandLine), m_programDir(programDir)
{
    Tr = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
    TransWrite = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
}

TDM::~TDM()
{
    m_reports.reset();
    m_shared.clear();
    try {
        if (Tr) Tr->commit();
    } catch (...) {
    }
    TransWrite.reset();
    Tr.reset();
    if (DM == this) DM = nullptr;
}

// --- connection -------------------------------------------------------------------------

TDM::ConnectionValues TDM::connectionValues()
{
    ConnectionValues v;
    beforeConnect(v);
    return v;
}

void TDM::beforeConnect(ConnectionValues& v)
{
    // The command line and the defaults only: the database is not open while these are read.
    const QString section = QStringLiteral("DBParams");
    v.database = getParam(section, QStringLiteral("DBName"),
                          QDir(m_programDir).filePath(QStringLiteral("velmora.fdb")), true);
    v.user = getParam(section, QStringLiteral("UserName"), QStringLiteral("SYSDBA"), true);
    v.password = getParam(section, QStringLiteral("UserPass"), QString::fromLatin1(DefaultDbPassword), true);
    v.role = getParam(section, QStringLiteral("UserRole"), QString(), true);
    // The client library is always fbclient here; the value is only shown and stored.
    v.clientLibrary = getParam(section, QStringLiteral("DLLName"), QString::fromLatin1(DefaultClientLibrary), true);
}

void TDM::connect()
{
    ConnectionValues v;
    beforeConnect(v);
    connect(v);
}

void TDM::connect(const ConnectionValues& values)
{
    if (connected()) return;
    closeReportDatabase();
    m_shared.clear();
    Tr = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
    TransWrite = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
    kit::fb::ConnectParams params(values.database, values.user, values.password, values.role);
    params.pageBuffers = MainConnectionPageBuffers;
    DBVelmora.attach(params);
    m_lastValues = values;
    afterConnect();
}

void TDM::afterConnect()
{
    // Registers this connection; never fails visibly.
    try {
        ExecSQL(QStringLiteral("INSERT INTO CONNECTED_LIST (COMP_ID) VALUES (:COMP_ID)"),
                {{QStringLiteral("COMP_ID"), Value(static_cast<long long>(InstallationKey))}});
    } catch (...) {
    }
}

kit::fb::Database& TDM::reportDatabase()
{
    if (!m_reports)
        m_reports = std::make_unique<core::ReportConnection>(DBVelmora);
    return m_reports->database();
}

void TDM::closeReportDatabase()
{
    if (m_reports)
        m_reports->close();
}

void TDM::disconnect()
{
    closeReportDatabase();
    m_shared.clear();
    try {
        if (Tr) Tr->commit();
    } catch (...) {
    }
    try {
        if (TransWrite) TransWrite->rollback();
    } catch (...) {
    }
    Tr = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
    TransWrite = std::make_unique<kit::fb::Transaction>(DBVelmora, kit::fb::Transaction::Write);
    DBVelmora.detach();
}

void TDM::raiseDbError(const Error& e)
{
    if (e.isLostConnection()) {
        const bool yes = m_ui.askYesNo &&
            m_ui.askYesNo(QStringLiteral("Утеряно соединение с базой данных, попытаться восстановить соединение?"));
        if (yes) {
            try {
                // The dead attachment and its transactions are dropped without talking to it;
                // the windows' own transactions on it are let go at their next use (and say so
                // when they held unsaved writes).
                m_shared.clear();
                Tr.reset();
                TransWrite.reset();
                DBVelmora.dropLostAttachment();
                if (m_lastValues) connect(*m_lastValues);
                else connect();
            } catch (const std::exception&) {
                if (m_ui.showError)
                    m_ui.showError(QStringLiteral("Не удалось восстановить соединение, программа будет закрыта."));
                if (m_ui.terminate) m_ui.terminate();
            }
        } else if (m_ui.terminate) {
            m_ui.terminate();
        }
        Error asked = e;
        asked.setHandled();
        throw asked;
    }
    throw e;
}

void TDM::setActivity(DbActivity a)
{
    if (m_ui.activity) m_ui.activity(a);
}

std::unique_ptr<kit::fb::Dataset> TDM::OpenQuery(const QString& sql, bool fetchAll, const Params& params)
{
    ActivityScope scope(m_ui.activity, DbActivity::Read);
    try {
        kit::fb::Statement st(*Tr, sql);
        for (const auto& p : params) st.set(p.name, p.value);
        auto ds = st.open();
        (void)fetchAll;   // rows are fetched as the caller reads them; fetchAll() is the caller's choice
        return ds;
    } catch (const Error& e) {
        raiseDbError(e);
    }
}

std::int64_t TDM::ExecSQL(const QString& sql, const Params& params)
{
    return ExecSQLs({{sql, params}}).front();
}

std::vector<std::int64_t> TDM::ExecSQLs(const std::vector<std::pair<QString, Params>>& statements)
{
    try {
        TransWrite->start();
        std::vector<std::int64_t> rows;
        rows.reserve(statements.size());
        {
            ActivityScope scope(m_ui.activity, DbActivity::Write);
            for (const auto& [sql, params] : statements) {
                kit::fb::Statement st(*TransWrite, sql);
                for (const auto& p : params) st.set(p.name, p.value);
                rows.push_back(st.execute());
            }
        }
        TransWrite->commit();
        return rows;
    } catch (const Error& e) {
        try {
            if (TransWrite) TransWrite->rollback();
        } catch (...) {
        }
        raiseDbError(e);
    }
}

Value TDM::QueryValue(const QString& sql, const Params& params)
{
    ActivityScope scope(m_ui.activity, DbActivity::Read);
    try {
        return kit::fb::queryValue(*Tr, sql, params);
    } catch (const Error& e) {
        raiseDbError(e);
    }
}

// --- settings store -----------------------------------------------------------------------

QString TDM::getParam(const QString& sectionIn, const QString& keyIn, const QString& def, bool skipDatabase,
                      bool perUser)
{
    const QString section = blanksToUnderscores(sectionIn);
    const QString key = blanksToUnderscores(keyIn);
    QString value = def;
    try {
        if (section == QLatin1String("Params") || section == QLatin1String("DBParams")) {
            const QString cmd = m_commandLine.value(key);
            if (!cmd.isEmpty()) return cmd;
        }
        if (!skipDatabase && connected()) {
            auto& st = shared("SQLGetParams",
                              QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = :ITEM_NAME "
                                             "AND PARAM_NAME = :PARAM_NAME AND (USER_ID = :USER_ID OR "
                                             "(CAST(:USER_ID AS INTEGER) = 0 AND USER_ID IS NULL))"));
            st.set(u"ITEM_NAME", section).set(u"PARAM_NAME", key).set(u"USER_ID", perUser ? UserID : 0);
            auto ds = st.open();
            if (ds->next()) value = ds->field(0).asString();
            ds->close();
        }
    } catch (...) {
        // A read never fails visibly: the value stays as it stood.
    }
    return value;
}

void TDM::saveParam(const QString& sectionIn, const QString& keyIn, const QString& value, bool perUser)
{
    if (!connected()) return;
    try {
        auto& st = shared("SQLSaveParams",
                          QStringLiteral("UPDATE OR INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM, "
                                         "USER_ID) VALUES (:ITEM_NAME, :PARAM_NAME, :VALUE_PARAM, :USER_ID) "
                                         "MATCHING (ITEM_NAME, PARAM_NAME)"));
        st.set(u"ITEM_NAME", blanksToUnderscores(sectionIn))
            .set(u"PARAM_NAME", blanksToUnderscores(keyIn))
            .set(u"VALUE_PARAM", value)
            .set(u"USER_ID", perUser ? Value(UserID) : Value());
        st.execute();
        // Retaining: datasets other code keeps open on Tr stay open.
        Tr->commitRetaining();
    } catch (...) {
        // A write never fails visibly; a value that does not fit is simply not saved. The engine
        // undoes a failed statement by itself, so the shared transaction is left as it was: a
        // rollback here would throw away whatever else other code has written on it.
    }
}

// --- shared statements --------------------------------------------------------------------

kit::fb::Statement& TDM::shared(const char* key, const QString& sql)
{
    auto it = m_shared.find(key);
    if (it == m_shared.end())
        it = m_shared.emplace(key, std::make_unique<kit::fb::Statement>(*Tr, sql)).first;
    return *it->second;
}

std::int64_t TDM::GetDBVersion()
{
    return QueryValue(QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt64();
}

std::optional<std::int64_t> TDM::GetRegNomer(const QString& compName)
{
    const Value v = QueryValue(QStringLiteral("SELECT ID FROM TBL_COMP_LIST WHERE COMP_NAME = :COMP_NAME"),
                               {{QStringLiteral("COMP_NAME"), compName}});
    if (v.isNull()) return std::nullopt;
    return v.asInt64();
}

std::int64_t TDM::GetChanged()
{
    return QueryValue(QStringLiteral("SELECT GEN_ID(LAST_CHANGED_VIEW, 0) FROM RDB$DATABASE")).asInt64();
}

std::int64_t TDM::GetIDInZakaz()
{
    return QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1) FROM RDB$DATABASE")).asInt64();
}

void TDM::DeleteTovarLine(std::int64_t id)
{
    ExecSQL(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"), {{QStringLiteral("ID"), Value(static_cast<long long>(id))}});
}

void TDM::UpdateNumZakaz(std::int64_t id, std::int64_t zakazId)
{
    ExecSQL(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = :ZAKAZ_ID WHERE ID = :ID"),
            {{QStringLiteral("ZAKAZ_ID"), Value(static_cast<long long>(zakazId))},
             {QStringLiteral("ID"), Value(static_cast<long long>(id))}});
}

kit::Decimal TDM::SumZakaz()
{
    const Value v = QueryValue(
        QStringLiteral("SELECT SUM(COUNT_ZAKAZ * PRICE_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
    OrderSum = v.isNull() ? kit::Decimal::fromScaled(0, 2) : v.asDecimal();
    if (m_ui.orderSumChanged) m_ui.orderSumChanged(OrderSum);
    return OrderSum;
}

void TDM::SetLastZakaz(std::int64_t numZakaz)
{
    ExecSQL(QStringLiteral("UPDATE OR INSERT INTO TBL_LAST_ZAKAZES (COMP_NAME, NUM_ZAKAZ) VALUES (:COMP_NAME, :NUM_ZAKAZ)"),
            {{QStringLiteral("COMP_NAME"), ComputerName}, {QStringLiteral("NUM_ZAKAZ"), Value(static_cast<long long>(numZakaz))}});
}

std::optional<DistribInfo> TDM::GetDistribNameByID(std::int64_t id)
{
    auto ds = OpenQuery(QStringLiteral("SELECT NAME_DISTRIB, DISTRIB_CODE, ADDRESS_DISTRIB, PHONE_DISTRIB, "
                                       "EMAIL_TO_SEND_ZAKAZ, WWW_ADDRESS FROM TBL_DISTRIBS WHERE ID = :ID"),
                        false, {{QStringLiteral("ID"), Value(static_cast<long long>(id))}});
    if (!ds->next()) return std::nullopt;
    DistribInfo d;
    d.name = ds->field(0).asString();
    d.code = ds->field(1).asString();
    d.address = ds->field(2).asString();
    d.phone = ds->field(3).asString();
    d.email = ds->field(4).asString();
    d.www = ds->field(5).asString();
    return d;
}

QString TDM::GetDistribDLL(std::int64_t id)
{
    const QString name = QueryValue(QStringLiteral("SELECT SEND_ORDER_DLL FROM TBL_DISTRIBS WHERE ID = :ID"),
                                    {{QStringLiteral("ID"), Value(static_cast<long long>(id))}})
                             .asString()
                             .trimmed();
    return name.isEmpty() ? QStringLiteral("SendOrder.DLL") : name;
}

QString TDM::GetDistribParams(std::int64_t id)
{
    return QueryValue(QStringLiteral("SELECT SEND_ZAKAZ_PARAMS FROM TBL_DISTRIBS WHERE ID = :ID"),
                      {{QStringLiteral("ID"), Value(static_cast<long long>(id))}})
        .asString();
}

std::optional<PointDataByDistrib> TDM::GetPointDataByDistrib(std::int64_t distribId, std::int64_t pointId)
{
    auto ds = OpenQuery(
        QStringLiteral("SELECT D.SEND_ZAKAZ_PARAMS, D.ID_CLIENT, D.ID_PRICE, D.NAME_PRICE_LIST, "
                       "D.LAST_PRICE_DATATIME, P.NAME_POINT, P.ADDRESS_POINT, "
                       "(SELECT FIRST 1 PID.CODE_POINT FROM ID_POINTS_BY_DISTRIB PID "
                       "  WHERE PID.ID_POINT = :POINT_ID AND PID.ID_DISTRIB = :DISTRIB_ID), "
                       "D.EMAIL_TO_SEND_ZAKAZ "
                       "FROM TBL_DISTRIBS D CROSS JOIN TBL_TORG_POINTS P "
                       "WHERE D.ID = :DISTRIB_ID AND P.ID = :POINT_ID"),
        false,
        {{QStringLiteral("DISTRIB_ID"), Value(static_cast<long long>(distribId))},
         {QStringLiteral("POINT_ID"), Value(static_cast<long long>(pointId))}});
    if (!ds->next()) return std::nullopt;
    PointDataByDistrib r;
    r.sendZakazParams = ds->field(0).asString();
    r.idClient = ds->field(1).asString();
    r.idPrice = ds->field(2).asString();
    r.namePriceList = ds->field(3).asString();
    r.lastPriceDateTime = ds->field(4).asDateTime();
    r.namePoint = ds->field(5).asString();
    r.addressPoint = ds->field(6).asString();
    r.codePoint = ds->field(7).asString();
    r.emailToSendZakaz = ds->field(8).asString();
    return r;
}

kit::Decimal TDM::GetDistribMinZakaz(std::int64_t pointId, std::int64_t distribId)
{
    const Value v = QueryValue(
        QStringLiteral("SELECT COALESCE(COALESCE(PID.MIN_ZAKAZ, TD.SUM_MIN_ZAKAZ), 0) FROM ID_POINTS_BY_DISTRIB PID "
                       "LEFT JOIN TBL_DISTRIBS TD ON TD.ID = PID.ID_DISTRIB "
                       "WHERE PID.ID_POINT = :ID_POINT AND PID.ID_DISTRIB = :ID_DISTRIB"),
        {{QStringLiteral("ID_POINT"), Value(static_cast<long long>(pointId))},
         {QStringLiteral("ID_DISTRIB"), Value(static_cast<long long>(distribId))}});
    return v.isNull() ? kit::Decimal() : v.asDecimal();
}

std::optional<PointInfo> TDM::GetPointByID(std::int64_t id)
{
    auto ds = OpenQuery(QStringLiteral("SELECT NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, ACTIVE_POINT "
                                       "FROM TBL_TORG_POINTS WHERE ID = :ID"),
                        false, {{QStringLiteral("ID"), Value(static_cast<long long>(id))}});
    if (!ds->next()) return std::nullopt;
    PointInfo p;
    p.name = ds->field(0).asString();
    p.address = ds->field(1).asString();
    p.visible = ds->field(2).asInt();
    p.active = ds->field(3).asInt();
    return p;
}

std::vector<FormScriptRow> TDM::FormList(const QString& namePrefix)
{
    auto ds = OpenQuery(QStringLiteral("SELECT ID, TYPE_FORM, HISTORY_ID, PICTURE_FS, DT_UPDATED, NAME_FS "
                                       "FROM TBL_FORMS_SCRIPTS WHERE NAME_FS STARTING WITH (:NAME_FS || '_') "
                                       "AND TYPE_FORM = 1 ORDER BY NAME_FS"),
                        false, {{QStringLiteral("NAME_FS"), namePrefix}});
    std::vector<FormScriptRow> rows;
    while (ds->next()) {
        FormScriptRow r;
        r.id = ds->field(0).asInt64();
        r.typeForm = ds->field(1).asInt();
        r.historyId = ds->field(2).asInt64();
        r.picture = ds->field(3).asBytes();
        r.updated = ds->field(4).asDateTime();
        r.name = ds->field(5).asString();
        rows.push_back(std::move(r));
    }
    return rows;
}

void TDM::PrepareReestrNames()
{
    ExecSQL(QStringLiteral(
        "EXECUTE BLOCK AS DECLARE T INTEGER; DECLARE F BIGINT; DECLARE M INTEGER; "
        "BEGIN "
        "  FOR SELECT TRADE_NAME_ID, FABR_NAME_ID, MIN(ID) FROM TBL_REESTR_NAMES "
        "      GROUP BY TRADE_NAME_ID, FABR_NAME_ID HAVING COUNT(*) > 1 INTO :T, :F, :M DO "
        "    DELETE FROM TBL_REESTR_NAMES WHERE TRADE_NAME_ID = :T AND FABR_NAME_ID = :F AND ID > :M; "
        "END"));
}

void TDM::AddUpdateTradeName(std::int64_t serverId, const QString& name)
{
    ExecSQL(QStringLiteral("UPDATE OR INSERT INTO TBL_TRADE_NAME (SERVER_ID, TRADE_NAME) VALUES (:SERVER_ID, :TRADE_NAME) "
                           "MATCHING (SERVER_ID)"),
            {{QStringLiteral("SERVER_ID"), Value(static_cast<long long>(serverId))}, {QStringLiteral("TRADE_NAME"), name}});
}

void TDM::AddUpdateFabrName(std::int64_t serverId, const QString& name)
{
    ExecSQL(QStringLiteral("UPDATE OR INSERT INTO TBL_FABR_NAME (SERVER_ID, FABR_NAME) VALUES (:SERVER_ID, :FABR_NAME) "
                           "MATCHING (SERVER_ID)"),
            {{QStringLiteral("SERVER_ID"), Value(static_cast<long long>(serverId))}, {QStringLiteral("FABR_NAME"), name}});
}
