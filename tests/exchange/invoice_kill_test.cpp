// Loading a distributor's invoice under SIGKILL: a child process (this program re-run for one
// test) loads a large invoice from the simulator this process serves and is killed at seeded
// random moments; the database then holds either no document of that invoice or the whole
// document with every line, never part of it.
#include "../db/db_fixture.h"
#include "../kill_harness.h"

#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "platform-sim/simulator.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using platform_sim::Reply;

// Sets both the number of lines generated and the number the check expects. The header total in
// largeInvoice() is a literal that depends on it: 1500 lines of quantity 2 at 11,00 make 33000,00,
// so a new count needs a new FULL_SUMM.
constexpr int kLines = 1500;
const QString DistribPath = QStringLiteral("/client_scripts/version12/get_naklad.php");
const QString IdsPath = QStringLiteral("/client_scripts/version12/get_data_new.php");

QString largeInvoice()
{
    QString lines;
    // One arg() call fills both %1 places, so the line ID and the series share a number that is
    // unique per line, from 900001 to 901500.
    for (int i = 0; i < kLines; ++i)
        lines += QStringLiteral("<Line><ID_LINE>%1</ID_LINE><TRADENM_SPR_ID>15</TRADENM_SPR_ID><FABR_SPR_ID>3</FABR_SPR_ID>"
                                "<QUANTITY_TOVAR>2</QUANTITY_TOVAR><STAVKANDS>10</STAVKANDS>"
                                "<PRICE_DISTRIB_NO_NDS>10,00</PRICE_DISTRIB_NO_NDS><PRICE_DISTRIB>11,00</PRICE_DISTRIB>"
                                "<SERIA>С-%1</SERIA></Line>")
                     .arg(900001 + i);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><Naklad><Header><ID>4711</ID>"
                          "<DISTRIB_CODE>D001</DISTRIB_CODE><NUM_NAKLAD>РН-15</NUM_NAKLAD><DATA_NAKLAD>2026-12-10</DATA_NAKLAD>"
                          "<FULL_SUMM>33000,00</FULL_SUMM><NDS_SUMM>0</NDS_SUMM></Header><Lines>%1</Lines></Naklad>")
        .arg(lines);
}

// The exchange module as the program makes it for an invoice load, against the simulator at `host`.
ConnectEnvironment environment(kit::fb::Database& db, const QString& host)
{
    ConnectEnvironment env;
    // The host is captured by value because the callback outlives this function's reference
    // parameter.
    env.addressing = [host] {
        ServerAddressSettings a;
        a.lookupServer = a.defaultHost = a.webHost = a.testHost = host;
        a.userCode = QStringLiteral("7001");
        a.installationKey = 55;
        return a;
    };
    // Only a pointer is kept, so the caller's database must outlive whatever uses this
    // environment; the child declares its database before the connection for that reason.
    env.db = &db;
    env.invoiceFromDistr = [] { return true; };
    env.mailPassword = [] { return QStringLiteral("secret"); };
    env.invoices.param = [](const QString&) { return QString(); };
    env.invoices.defaultStorageId = [] { return qint64(1); };
    env.invoices.userId = [] { return 1; };
    env.invoices.nextInvoiceNumber = [] { return QStringLiteral("77"); };
    return env;
}

void useTransport(const QString& host)
{
    TransportSettings settings;
    settings.httpTimeoutMs = 30000;
    settings.serverAddress = host;
    TransportHooks hooks;
    hooks.settings = [settings] { return settings; };
    // Waits requested through this hook return at once, so they add no time to a run.
    hooks.sleep = [](int) {};
    SetTransportHooks(hooks);
}

TEST(KillInvoiceLoad, AnInvoiceIsLoadedWholeOrNotAtAll)
{
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    // The host lookup is answered with the simulator's own address, which keeps a client that
    // follows the answer on this same server.
    sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
    sim.route(QStringLiteral("/get_price.php"), Reply::text(QStringLiteral("TestConnect")));
    sim.route(IdsPath, QStringLiteral("get_client_id"), Reply::text(QStringLiteral("5000")));
    sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::xml(largeInvoice()));

    const QString templatePath = dbtest::tempDir().filePath(QStringLiteral("kill_load_template.fdb"));
    // QFile::copy does not overwrite, so a template left by an earlier run has to go first.
    QFile::remove(templatePath);
    ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), templatePath));
    // The copy takes over the source file's permissions, and the updates below need it writable.
    QFile::setPermissions(templatePath, QFile::ReadOwner | QFile::WriteOwner);
    {
        // The template is prepared once, then committed and detached before any run copies the
        // file.
        kit::fb::Database db;
        db.attach({templatePath});
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 1"));
        // D001 is the DISTRIB_CODE in the invoice header, so the loaded document has a matching
        // distributor.
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB) VALUES (5, 'D001', 'Поставщик')"));
        tr.commit();
        db.detach();
    }
    const QString work = dbtest::tempDir().filePath(QStringLiteral("kill_load.fdb"));
    // The simulator's address goes to the child in a file beside its database.
    killtest::killAtRandomMoments(
        QStringLiteral("KillInvoiceLoadChild.LoadsTheInvoice"),
        [&](const QString& p) {
            // Each preparation starts again from the template, so rows loaded by an earlier child
            // cannot count in the next check.
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(templatePath, p));
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(p + QStringLiteral(".host"));
            // The file is flushed and closed when f leaves scope at the end of this callback.
            QFile f(p + QStringLiteral(".host"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(sim.hostPort().toUtf8());
        },
        [&](const QString& p, bool finished, const std::string& what) {
            kit::fb::Database db;
            db.attach({p});
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            const int documents = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC "
                                                                         "WHERE SERVER_NAKLAD_ID = 4711")).asInt();
            // There is no filter by document, so lines stored without their document are counted
            // too. This relies on the template holding no invoice lines.
            const int lines = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")).asInt();
            // A killed child may have stopped before or after its commit, so zero or one document
            // is acceptable; a finished one must have left exactly one.
            if (finished) {
                EXPECT_EQ(documents, 1) << what;
            }
            // For example, 1 document with 700 lines fails, and so do 0 documents with 700 lines.
            EXPECT_TRUE((documents == 0 && lines == 0) || (documents == 1 && lines == kLines))
                << what << ": " << documents << " documents, " << lines << " lines";
            tr.commit();
            db.detach();
        },
        work);
    // The children fetch the invoice from this process, so the simulator stops only after the kill
    // runs return.
    sim.stop();
}

TEST(KillInvoiceLoadChild, LoadsTheInvoice)
{
    // The path is empty in an ordinary run of the test program, where this test is skipped.
    const QString p = killtest::childDatabase();
    if (p.isEmpty())
        GTEST_SKIP() << "run by KillInvoiceLoad.AnInvoiceIsLoadedWholeOrNotAtAll";
    QFile f(p + QStringLiteral(".host"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString host = QString::fromUtf8(f.readAll());
    useTransport(host);
    kit::fb::Database db;
    db.attach({p});
    TmdConnect connect(environment(db, host));
    // Attaching and setup come before this call, so only the load itself lies between ready() and
    // done().
    killtest::ready();
    connect.LoadInvoice(4711, 0);
    killtest::done();
}

}  // namespace
