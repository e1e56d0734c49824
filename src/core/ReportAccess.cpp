#include "core/ReportAccess.h"

#include "core/DatabaseService.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"

#include <QRegularExpression>

namespace core {

namespace {

// The account's user name and password go into the text of CREATE USER, which takes no
// parameters: only the characters the schema draws them from are accepted.
bool plainName(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z][A-Z0-9_]{0,30}$"));
    return re.match(text).hasMatch();
}

bool plainPassword(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    return re.match(text).hasMatch();
}

// The role's grants for the tables made since the schema was created; a main user who may not
// grant (not the database's owner) leaves the grants the schema made.
void grantReportAccess(kit::fb::Database& main)
{
    try {
        kit::fb::Transaction tr(main);
        kit::fb::execute(tr, QStringLiteral("EXECUTE PROCEDURE GRANT_REPORT_ACCESS"));
        tr.commit();
    } catch (const kit::fb::Error&) {
    }
}

bool onServer(kit::fb::Database& main)
{
    kit::fb::Transaction tr(main, kit::fb::Transaction::Read);
    const kit::fb::Value protocol =
        kit::fb::queryValue(tr, QStringLiteral("SELECT RDB$GET_CONTEXT('SYSTEM', 'NETWORK_PROTOCOL') FROM RDB$DATABASE"));
    tr.commit();
    return !protocol.isNull();
}

// Makes the account a user of the server (or gives it the account's password again).
void createServerUser(kit::fb::Database& main, const ReportAccount& account)
{
    if (!plainName(account.user) || !plainPassword(account.password))
        throw ReportAccessError("Отчеты недоступны: учетная запись отчетов в базе данных повреждена.");
    try {
        kit::fb::Transaction tr(main);
        kit::fb::execute(tr, QStringLiteral("CREATE OR ALTER USER %1 PASSWORD '%2'").arg(account.user, account.password));
        tr.commit();
    } catch (const kit::fb::Error& e) {
        throw ReportAccessError(QStringLiteral("Отчеты недоступны: не удалось завести на сервере базы данных пользователя "
                                               "для отчетов (нужны права администратора сервера).\n%1")
                                    .arg(databaseErrorText(e))
                                    .toStdString());
    }
}

ReportAccessError connectionFailed(const std::exception& e)
{
    return ReportAccessError(
        QStringLiteral("Отчеты недоступны: не удалось подключиться к базе данных для чтения отчетов.\n%1")
            .arg(databaseErrorText(e))
            .toStdString());
}

} // namespace

std::optional<ReportAccount> ReadReportAccount(kit::fb::Database& main)
{
    try {
        kit::fb::Transaction tr(main, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT USER_NAME, PASSWD FROM TBL_REPORT_ACCOUNT WHERE ID = 1"));
        std::optional<ReportAccount> account;
        if (ds->next() && !ds->field(0).isNull() && !ds->field(1).isNull())
            account = ReportAccount{ds->field(0).asString().trimmed(), ds->field(1).asString().trimmed()};
        ds->close();
        tr.commit();
        return account;
    } catch (const kit::fb::Error&) {
        return std::nullopt;   // a database older than the account
    }
}

ReportConnection::ReportConnection(kit::fb::Database& main) : m_main(main) {}

ReportConnection::~ReportConnection()
{
    close();
}

bool ReportConnection::isOpen() const
{
    return m_db && m_db->isAttached();
}

void ReportConnection::close()
{
    if (!m_db)
        return;
    try {
        m_db->detach();
    } catch (const std::exception&) {
        // a connection already lost, or a report still reading: the object goes all the same
    }
    m_db.reset();
}

kit::fb::Database& ReportConnection::database()
{
    if (!isOpen())
        open();
    return *m_db;
}

void ReportConnection::open()
{
    close();
    if (!m_main.isAttached())
        throw ReportAccessError("Отчеты недоступны: нет подключения к базе данных.");
    grantReportAccess(m_main);
    const std::optional<ReportAccount> account = ReadReportAccount(m_main);
    if (!account || account->user.isEmpty())
        throw ReportAccessError("Отчеты недоступны: в базе данных нет учетной записи для отчетов. Перезапустите "
                                "программу, чтобы обновить базу данных.");

    kit::fb::ConnectParams params = m_main.params();
    params.user = account->user;
    params.password = account->password;
    params.role = QString::fromLatin1(ReportRole);
    params.pageBuffers = 0;
    auto db = std::make_unique<kit::fb::Database>();
    try {
        db->attach(params);
    } catch (const kit::fb::Error& e) {
        if (e.kind() != kit::fb::Error::Kind::LoginFailed || !onServer(m_main))
            throw connectionFailed(e);
        createServerUser(m_main, *account);
        try {
            db->attach(params);
        } catch (const kit::fb::Error& again) {
            throw connectionFailed(again);
        }
    }

    // Reports run only where the engine holds them to the role: as the account, with the role.
    QString user, role;
    try {
        kit::fb::Transaction tr(*db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT CURRENT_USER, CURRENT_ROLE FROM RDB$DATABASE"));
        if (ds->next()) {
            user = ds->field(0).asString().trimmed();
            role = ds->field(1).asString().trimmed();
        }
        ds->close();
        tr.commit();
    } catch (const kit::fb::Error& e) {
        throw connectionFailed(e);
    }
    if (user.compare(account->user, Qt::CaseInsensitive) != 0 || role != QLatin1String(ReportRole)) {
        try {
            db->detach();
        } catch (const std::exception&) {
        }
        throw ReportAccessError("Отчеты недоступны: подключение для отчетов не получило права только на чтение "
                                "(роль REPORT_READER). Перезапустите программу, чтобы обновить базу данных.");
    }
    m_db = std::move(db);
}

} // namespace core
