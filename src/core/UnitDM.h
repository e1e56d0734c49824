// The central data module: the one connection to the local database, its two transactions, the
// open-query and execute helpers, the settings store, the shared prepared statements and the
// values that start-up sets for the rest of the program.
#pragma once

#include "core/CommandLine.h"
#include "core/SettingsStore.h"
#include "kit/fb/fb.h"
#include "kit/script/host.h"
#include "kit/text/decimal.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Database-activity kinds reported to the main window's indicator.
enum class DbActivity { Idle = 0, Write = 1, Read = 2 };

// What the data module needs from the user interface. Start-up wires it to the prompt service
// and the application; tests script it.
namespace core {
class ReportConnection;
}

struct TDMUi {
    // "Утеряно соединение с базой данных, попытаться восстановить соединение?" -> true for Yes.
    std::function<bool(const QString& question)> askYesNo;
    // A message shown before the program ends.
    std::function<void(const QString& text)> showError;
    // Ends the program (the application is told to quit).
    std::function<void()> terminate;
    // The database-activity indicator.
    std::function<void(DbActivity)> activity;
    // The order sum in the main window's status line.
    std::function<void(const kit::Decimal& sum)> orderSumChanged;
};

struct DistribInfo {
    QString name, code, address, phone, email, www;
};

struct PointInfo {
    QString name, address;
    int visible = 0;
    int active = 0;
};

struct PointDataByDistrib {
    QString sendZakazParams, idClient, idPrice, namePriceList;
    QDateTime lastPriceDateTime;
    QString namePoint, addressPoint, codePoint, emailToSendZakaz;
};

struct FormScriptRow {
    qint64 id = 0;
    int typeForm = 0;
    qint64 historyId = 0;
    QByteArray picture;
    QDateTime updated;
    QString name;
};

class TDM : public QObject, public ISettingsStore {
    Q_OBJECT
public:
    // The administrator's default password of a Firebird server.
    static constexpr const char* DefaultDbPassword = "plumtiger";
    // The Firebird client library of this system, shown and stored as the client library.
    static constexpr const char* DefaultClientLibrary = "libfbclient.so.2";

    TDM(CommandLineList& commandLine, const QString& programDir, QObject* parent = nullptr);
    ~TDM() override;

    // --- connection ---------------------------------------------------------------------
    kit::fb::Database DBVelmora;
    // Default read transaction of datasets and statements; the settings store writes through it
    // with commit retaining, so datasets open on it stay open.
    std::unique_ptr<kit::fb::Transaction> Tr;
    // Used by ExecSQL: started and ended by each call.
    std::unique_ptr<kit::fb::Transaction> TransWrite;

    struct ConnectionValues {
        QString database, user, password, role, clientLibrary;
    };
    // The values the next connect uses: the command line first, else the defaults.
    ConnectionValues connectionValues();
    // Opens the connection (before-connect fills the values, after-connect registers it in
    // CONNECTED_LIST). Throws kit::fb::Error when the database cannot be opened.
    void connect();
    // Connect with explicit values (the database settings window's "try these values").
    void connect(const ConnectionValues& values);
    bool connected() const { return DBVelmora.isAttached(); }
    void disconnect();
    // The connection user SQL reports run on (opened on first use, closed with the main one):
    // one that may only read what reports may read (core/ReportAccess.h). Throws
    // core::ReportAccessError when it cannot be made.
    kit::fb::Database& reportDatabase();
    // Closes it (after a lost connection: the next use opens it again).
    void closeReportDatabase();

    // A dataset that the caller owns, on Tr. Raises the database error after cleaning up.
    std::unique_ptr<kit::fb::Dataset> OpenQuery(const QString& sql, bool fetchAll = false,
                                                const kit::fb::Params& params = {});
    // One statement in its own committed transaction (TransWrite); rolled back and raised on error.
    std::int64_t ExecSQL(const QString& sql, const kit::fb::Params& params = {});
    // Several statements in one committed transaction (TransWrite), in order: all of them or,
    // on an error, none (rolled back and raised). Returns the rows each one changed.
    std::vector<std::int64_t> ExecSQLs(const std::vector<std::pair<QString, kit::fb::Params>>& statements);
    // The first field of the first row of a query on Tr (NULL when no row).
    kit::fb::Value QueryValue(const QString& sql, const kit::fb::Params& params = {});

    // Every database error a helper meets passes through here: a lost connection asks whether
    // to reconnect (Yes reconnects, failing reconnect or No ends the program). The error is
    // raised to the caller in every case.
    [[noreturn]] void raiseDbError(const kit::fb::Error& e);

    // --- settings store -----------------------------------------------------------------
    QString getParam(const QString& section, const QString& key, const QString& def,
                     bool skipDatabase = false, bool perUser = false) override;
    void saveParam(const QString& section, const QString& key, const QString& value,
                   bool perUser = false) override;
    QString GetParam(const QString& s, const QString& k, const QString& d, bool skip = false, bool user = false)
    {
        return getParam(s, k, d, skip, user);
    }
    void SaveParam(const QString& s, const QString& k, const QString& v, bool user = false)
    {
        saveParam(s, k, v, user);
    }

    // --- shared statements --------------------------------------------------------------
    std::int64_t GetDBVersion();
    std::optional<std::int64_t> GetRegNomer(const QString& compName);
    std::int64_t GetChanged();
    std::int64_t GetIDInZakaz();
    void DeleteTovarLine(std::int64_t id);
    void UpdateNumZakaz(std::int64_t id, std::int64_t zakazId);
    // Sums the current order, sets OrderSum and reports it to the status line.
    kit::Decimal SumZakaz();
    void SetLastZakaz(std::int64_t numZakaz);
    std::optional<DistribInfo> GetDistribNameByID(std::int64_t id);
    // The distributor's connector library name, 'SendOrder.DLL' when none is set.
    QString GetDistribDLL(std::int64_t id);
    QString GetDistribParams(std::int64_t id);
    std::optional<PointDataByDistrib> GetPointDataByDistrib(std::int64_t distribId, std::int64_t pointId);
    kit::Decimal GetDistribMinZakaz(std::int64_t pointId, std::int64_t distribId);
    std::optional<PointInfo> GetPointByID(std::int64_t id);
    std::vector<FormScriptRow> FormList(const QString& namePrefix);
    void PrepareReestrNames();
    void AddUpdateTradeName(std::int64_t serverId, const QString& name);
    void AddUpdateFabrName(std::int64_t serverId, const QString& name);

    // --- values set during start-up -----------------------------------------------------
    int UserID = 0;
    QString UserName;
    int WorkplaceID = 0;
    int StartMode = 0;
    QStringList AssortmentGroups;
    int CurrentOrderID = 0;
    kit::Decimal OrderSum = kit::Decimal::fromScaled(0, 2);
    // A script object of the data module that is never loaded: calls into it find no
    // procedure and do nothing.
    kit::script::Script ScriptGlobal;

    QString ProgramVersion;
    QString ComputerName;
    std::int64_t InstallationKey = -1;
    std::int64_t ComputerID = 0;
    std::int64_t DefaultStorageID = 0;
    std::int64_t DefaultStorageServerID = 0;

    CommandLineList& commandLine() { return m_commandLine; }
    const QString& programDir() const { return m_programDir; }
    TDMUi& ui() { return m_ui; }

private:
    void beforeConnect(ConnectionValues& values);
    void afterConnect();
    void setActivity(DbActivity a);
    // A prepared statement on Tr kept for the whole connection.
    kit::fb::Statement& shared(const char* key, const QString& sql);

    CommandLineList& m_commandLine;
    QString m_programDir;
    TDMUi m_ui;
    std::map<std::string, std::unique_ptr<kit::fb::Statement>> m_shared;
    std::optional<ConnectionValues> m_lastValues;
    std::unique_ptr<core::ReportConnection> m_reports;
};

// The data module of the running program (set by start-up).
extern TDM* DM;
