// Failures a user can act on are told apart: the kind of a connection error decides the
// message the program shows.
#include "fb_fixture.h"

using namespace kit::fb;

namespace {

Error::Kind attachFailure(const ConnectParams& params)
{
    Database db;
    try {
        db.attach(params);
    } catch (const Error& e) {
        EXPECT_FALSE(db.isAttached());
        return e.kind();
    }
    ADD_FAILURE() << "attached to " << params.database.toStdString();
    return Error::Kind::Other;
}

int closedPort()
{
    return fbtest::freeLoopbackPort();
}

TEST(ConnectionErrorsOnFbServer, Table)
{
    auto& server = fbtest::Server::instance();
    const QString good = fbtest::copyDatabase(fbtest::Mode::Server, QStringLiteral("errors_good"));
    // The server runs as its own user (as the system service does) and may not open it.
    const QString lockedOnServer = fbtest::copyDatabase(fbtest::Mode::Server, QStringLiteral("errors_locked"));
    QFile::setPermissions(lockedOnServer, {});
    const QString password = QString::fromLatin1(fbtest::kServerPassword);

    struct Row {
        const char* what;
        ConnectParams params;
        Error::Kind kind;
    } rows[] = {
        {"wrong password", {server.dsn(good), QStringLiteral("SYSDBA"), QStringLiteral("wrong")},
         Error::Kind::LoginFailed},
        {"empty password", {server.dsn(good), QStringLiteral("SYSDBA"), QString()}, Error::Kind::LoginFailed},
        {"unknown user", {server.dsn(good), QStringLiteral("NOBODY"), password}, Error::Kind::LoginFailed},
        {"no server at the port",
         {QStringLiteral("127.0.0.1/%1:%2").arg(closedPort()).arg(good), QStringLiteral("SYSDBA"), password},
         Error::Kind::ConnectionRefused},
        {"unknown host", {QStringLiteral("no-such-host.invalid:%1").arg(good), QStringLiteral("SYSDBA"), password},
         Error::Kind::ServerUnreachable},
        {"file the server may not open", {server.dsn(lockedOnServer), QStringLiteral("SYSDBA"), password},
         Error::Kind::PermissionDenied},
        {"missing file", {server.dsn(good + QStringLiteral(".missing")), QStringLiteral("SYSDBA"), password},
         Error::Kind::Other},
    };
    for (const Row& row : rows)
        EXPECT_EQ(attachFailure(row.params), row.kind) << row.what;

    // The good file opens with the right password.
    Database db;
    EXPECT_NO_THROW(db.attach({server.dsn(good), QStringLiteral("SYSDBA"), password}));
}

// A connection that was working and broke is a lost connection, in both modes.
class LostConnection : public fbtest::ModeDbTest {};
VELMORA_BOTH_MODES(LostConnection);

TEST_P(LostConnection, WhenTheAttachmentIsDeleted)
{
    const std::int64_t id = db.connectionId();
    {
        Database other;
        other.attach(connection());
        Transaction tr(other);
        execute(tr, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"), {{"ID", id}});
        tr.commit();
    }
    try {
        Transaction tr(db, Transaction::Read);
        queryValue(tr, QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        FAIL() << "the deleted attachment still works";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::LostConnection) << e.text().toStdString();
    }
}

} // namespace
