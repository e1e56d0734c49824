// Invoices from the server against the platform simulator: the two lists of waiting invoices,
// the load of one invoice column by column, all-or-nothing loads, the chain's document XML
// (export, post, file, import) and the block of reserved chain-wide ids.
#include "core/EngineErrorText.h"
#include "core/data_module_fixture.h"

#include "exchange/InvoiceExchange.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/text/codepage.h"
#include "kit/ui/prompt.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>

#include <map>
#include <random>

namespace {

using platform_sim::Reply;

// The same script name stands under version10 for the internal list and under version12 for
// loading and posting a document, so a route set on one path does not answer the other.
const QString ListPath = QStringLiteral("/client_scripts/get_naklad_list.php");
const QString InternalListPath = QStringLiteral("/client_scripts/version10/internal_naklad.php");
const QString InternalPath = QStringLiteral("/client_scripts/version12/internal_naklad.php");
const QString DistribPath = QStringLiteral("/client_scripts/version12/get_naklad.php");
const QString IdsPath = QStringLiteral("/client_scripts/version12/get_data_new.php");

// Takes the place of the window that opens after a load and keeps its arguments as one text, the
// flag as 1 or 0: "5001|Приходная накладная №77|1|30". An empty list therefore proves that no
// window was opened.
struct RecordedWindow : ILoadedInvoiceWindow {
    QStringList calls;
    void OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave, const kit::Decimal& markup) override
    {
        calls << QStringLiteral("%1|%2|%3|%4").arg(id).arg(caption).arg(priceAndSave).arg(markup.toShortString());
    }
};

// Joins a fresh database copy, a simulator and a TmdConnect whose surroundings are lambdas over
// the fixture's fields. Those lambdas read the fields when called, so a test can change params or
// fromDistr between two loads without building the connection again.
class InvoiceTest : public dmtest::DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        // The order and data module made by the base set-up are dropped before the file at `path`
        // is removed and replaced, so that neither is still in use while the database changes
        // under it.
        order.reset();
        dm.reset();
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // QFile::copy carries the source's permissions over. A read-only source would leave a copy
        // that the database cannot write to.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();

        ASSERT_TRUE(sim.start());
        TransportSettings settings;
        settings.httpTimeoutMs = 3000;
        settings.serverAddress = sim.hostPort();
        TransportHooks hooks;
        // The settings are captured by value because the local variable ends with SetUp while the
        // hook lives until TearDown. The log hook below holds `this` instead, which is why
        // TearDown has to clear the hooks.
        hooks.settings = [settings] { return settings; };
        hooks.log = [this](const QString& line) { connectionLog << line; };
        // Pauses between attempts return at once, so tests that meet failing requests do not wait.
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        // This reply is what counts as being connected. The test of the reserved block answers
        // "no" here instead, and then no ids are asked for.
        sim.route(QStringLiteral("/get_price.php"), Reply::text(QStringLiteral("TestConnect")));
        // The start of the id block the server hands out. The sequence moves on before an id is
        // given, so the first document gets 5001 and not 5000.
        sim.route(IdsPath, QStringLiteral("get_client_id"), Reply::text(QStringLiteral("5000")));

        connect = std::make_unique<TmdConnect>(environment(dm->DBVelmora));
        // The local id 2 and the server's number 12 differ on purpose: a STORAGE_ID of 2 proves
        // that the server's point code was translated, and a PointID of 12 proves the way back.
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (2, 'Аптека 12', 12)"));
    }
    // The connection module's surroundings as a workplace on `db` has them.
    ConnectEnvironment environment(kit::fb::Database& db)
    {
        // Takes the database as a parameter so that a test can set up a second workplace on its
        // own attachment. What is built from one fixture still shares params, statuses and window
        // unless the caller replaces those entries.
        ConnectEnvironment env;
        const QString host = sim.hostPort();
        env.addressing = [host] {
            ServerAddressSettings a;
            a.lookupServer = a.defaultHost = a.webHost = a.testHost = host;
            a.userCode = QStringLiteral("7001");
            a.installationKey = 55;
            return a;
        };
        env.db = &db;
        env.progress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        env.invoiceFromDistr = [this] { return fromDistr; };
        env.mailPassword = [] { return QStringLiteral("p&ss word"); };
        // A fixed clock makes dates comparable: a document received in a test is dated 2026-12-12,
        // and the refusal of a second load quotes it as 12.12.2026.
        env.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(10, 30)); };
        // An unset key reads as an empty string. The count comes first because operator[] on a map
        // would insert the key.
        env.invoices.param = [this](const QString& key) { return params.count(key) ? params[key] : QString(); };
        env.invoices.defaultStorageId = [] { return qint64(1); };
        env.invoices.userId = [] { return 1; };
        // A constant number, so a distributor's invoice is stored as №77 whatever the supplier
        // calls it; the supplier's own number goes to other columns.
        env.invoices.nextInvoiceNumber = [] { return QStringLiteral("77"); };
        env.invoices.status = [this](const QString& text) { statuses << text; };
        env.invoices.runScriptHook = [this](const QString& name, int id) { hooks_ << QStringLiteral("%1(%2)").arg(name).arg(id); };
        env.invoices.window = &window;
        return env;
    }
    void TearDown() override
    {
        // The connection goes first, while its database, the hooks and the simulator still exist.
        // The hooks are emptied next because they capture this fixture, and the base then takes
        // down the data module.
        connect.reset();
        SetTransportHooks({});
        sim.stop();
        DataModuleTest::TearDown();
    }

    // SERVER_ID:STORAGE_ID:DATA_NAKLAD of every listed invoice, by SERVER_ID.
    QStringList listed()
    {
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT SERVER_ID, STORAGE_ID, DATA_NAKLAD, SUM_NAKLAD, DISTRIB_NAME "
                                               "FROM TBL_NAKLAD_FROM_SERVER ORDER BY SERVER_ID"));
        QStringList out;
        while (ds->next())
            out << QStringLiteral("%1:%2:%3:%4:%5").arg(ds->field(0).asString(), ds->field(1).asString(),
                                                       ds->field(2).asString(), ds->field(3).asString(), ds->field(4).asString());
        return out;
    }
    // Reads the first row into a map by column name. NULL becomes "<null>" so that it differs from
    // an empty text. Without a row the map is empty, and at() in the tests throws instead of
    // comparing against a made-up value.
    std::map<QString, QString> row(const QString& sql)
    {
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(sql);
        std::map<QString, QString> out;
        if (ds->next())
            for (int i = 0; i < ds->fieldCount(); ++i)
                out[ds->fieldInfo(i).name] = ds->field(i).isNull() ? QStringLiteral("<null>") : ds->field(i).asString();
        return out;
    }
    // Puts the block of reserved ids at a known place: cur is the last id handed out and max the
    // last one allowed. After setIds(5000, 5050) ids() reads 5000/5050, which leaves 50 ids.
    void setIds(qint64 cur, qint64 max)
    {
        exec(QStringLiteral("ALTER SEQUENCE GEN_CUR_ID_FROM_SERVER RESTART WITH %1").arg(cur));
        exec(QStringLiteral("ALTER SEQUENCE GEN_MAX_ID_FROM_SERVER RESTART WITH %1").arg(max));
    }
    // GEN_ID with a step of 0 reads a sequence without moving it, so looking at the block does not
    // use up an id.
    QString ids()
    {
        return QStringLiteral("%1/%2").arg(count(QStringLiteral("SELECT GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) FROM RDB$DATABASE")))
            .arg(count(QStringLiteral("SELECT GEN_ID(GEN_MAX_ID_FROM_SERVER, 0) FROM RDB$DATABASE")));
    }
    // Counts the journal's requests to a path. An empty operation matches any, while a given one
    // is needed where several operations share a script, as on IdsPath.
    int requests(const QString& path, const QString& operation = {})
    {
        int n = 0;
        for (const auto& r : sim.journal())
            if (r.path == path && (operation.isEmpty() || r.operation() == operation))
                ++n;
        return n;
    }

    platform_sim::Simulator sim;
    std::unique_ptr<TmdConnect> connect;
    RecordedWindow window;
    // Chooses the source for LoadInvoice: true asks the distributors' script on DistribPath, false
    // the chain's own script on InternalPath. The two replies differ in layout and in how VAT is
    // treated.
    bool fromDistr = true;
    std::map<QString, QString> params;
    QStringList statuses, hooks_, connectionLog;
};

// --- the lists ------------------------------------------------------------------------------------

struct ListCase {
    // One list reply and the state it must leave. `raises` and `expected` are checked together: a
    // reply that raises must also leave the old row in place.
    const char* name;
    bool distrib;
    const char* reply;
    bool onlySelf;
    const char* pointCode;
    bool raises;
    QStringList expected;   // SERVER_ID:STORAGE_ID (the old row is 1:1)
};

// The old row in each case carries this date too, so a distributor list for this day is entitled
// to replace it.
const QString Day = QStringLiteral("2026-12-11");

QString distribItem(const QString& name, const QString& point)
{
    // The server's id is part of the element name: N4711 becomes SERVER_ID 4711. The name fills %1
    // in both the opening and the closing tag. The sum has a decimal comma, unlike that of the
    // internal item.
    return QStringLiteral("<%1><Point_Id>%2</Point_Id><NumNaklad>Н-1</NumNaklad><DataNaklad>2026-12-11</DataNaklad>"
                          "<NameDistrib>Фарм-Опт</NameDistrib><SummNaklad>1234,56</SummNaklad></%1>")
        .arg(name, point);
}

QString internalItem(const QString& id, const QString& point)
{
    // Here the id has an element of its own. The arguments go in as point, then id, the reverse of
    // the function's parameters, because the point comes first in the text.
    return QStringLiteral("<Item><POINT_ID>%1</POINT_ID><INTERNAL_NAKLAD_ID>%2</INTERNAL_NAKLAD_ID>"
                          "<INTERNAL_NUM_NAKLAD>12</INTERNAL_NUM_NAKLAD><DATA_NAKLAD>2026-12-10</DATA_NAKLAD>"
                          "<ROZN_SUMM>99.5</ROZN_SUMM></Item>")
        .arg(point, id);
}

TEST_F(InvoiceTest, ListRepliesReplaceTheListOnlyWhenReadWhole)
{
    // Four items, of which at most two can become rows: AB12 and X are not a single letter
    // followed by digits and yield no row in either case. N4711 belongs to point 0012, which is
    // storage 2; N4712 belongs to point 13 and ends under storage 1, the fixture's default.
    const QString twoPoints = QStringLiteral("<L>") + distribItem(QStringLiteral("N4711"), QStringLiteral("0012"))
                              + distribItem(QStringLiteral("N4712"), QStringLiteral("13"))
                              + distribItem(QStringLiteral("AB12"), QStringLiteral("12"))
                              + distribItem(QStringLiteral("X"), QStringLiteral("12")) + QStringLiteral("</L>");
    // Three spellings against the point code 12: invoice 5 is for 13, 6 for 12 and 7 for 012. Only
    // 6 is listed, since the internal list compares codes as text, while the distributor list
    // takes 0012 for 12.
    const QString internal = QStringLiteral("<L>") + internalItem(QStringLiteral("5"), QStringLiteral("13"))
                             + internalItem(QStringLiteral("6"), QStringLiteral("12"))
                             + internalItem(QStringLiteral("7"), QStringLiteral("012")) + QStringLiteral("</L>");
    const QString oldRow = QStringLiteral("1:1");
    // The cases keep bare pointers into these arrays, so the arrays must live as long as the loop.
    // A temporary from toUtf8() would leave the pointers dangling.
    const QByteArray twoPointsBytes = twoPoints.toUtf8(), internalBytes = internal.toUtf8();
    // The dividing line is whether a whole document was read. An empty or blank reply leaves the
    // list alone, a root without children is a real answer of "no invoices" and clears it, and a
    // reply that breaks off or holds an unreadable sum raises with the old row kept.
    const ListCase cases[] = {
        {"empty", true, "", false, "12", false, {oldRow}},
        {"blank", true, "  \r\n ", false, "12", false, {oldRow}},
        {"no children empties the day", true, "<L/>", false, "12", false, {}},
        {"only this point, 0012 matches 12", true, twoPointsBytes.constData(), true, "12", false, {QStringLiteral("4711:2")}},
        {"every point, each under its own", true, twoPointsBytes.constData(), false, "12", false,
         {QStringLiteral("4711:2"), QStringLiteral("4712:1")}},
        {"malformed", true, "<L><N5><Point_Id>12</Point_Id></L>", false, "12", true, {oldRow}},
        {"unreadable sum", true, "<L><N5><SummNaklad>много</SummNaklad></N5></L>", false, "12", true, {oldRow}},
        {"internal empty", false, "", false, "12", false, {oldRow}},
        {"internal no children empties the table", false, "<L></L>", false, "12", false, {}},
        {"internal: exact point code only", false, internalBytes.constData(), false, "12", false, {QStringLiteral("6:1")}},
        {"internal malformed", false, "<L><Item>", false, "12", true, {oldRow}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        exec(QStringLiteral("DELETE FROM TBL_NAKLAD_FROM_SERVER"));
        // Puts the same single row back before each case, so "1:1" in the result means untouched,
        // and an empty result means that the row was really removed.
        exec(QStringLiteral("INSERT INTO TBL_NAKLAD_FROM_SERVER (SERVER_ID, DATA_NAKLAD, STORAGE_ID) VALUES (1, '2026-12-11', 1)"));
        params[QStringLiteral("InvoiceOnlySelf")] = c.onlySelf ? QStringLiteral("1") : QStringLiteral("0");
        params[QStringLiteral("PointCode")] = QString::fromLatin1(c.pointCode);
        sim.route(c.distrib ? ListPath : InternalListPath, Reply::text(QString::fromUtf8(c.reply)));
        const QDateTime day(QDate::fromString(Day, Qt::ISODate), QTime(10, 0));
        // Wrapped in a lambda so that the same call can stand in both the throwing and the
        // non-throwing expectation. The internal list is asked for a range of days, from four days
        // before up to the day.
        auto run = [&] {
            if (c.distrib)
                connect->LoadDistribInvoiceList(day);
            else
                connect->LoadInternalInvoiceList(day.addDays(-4), day);
        };
        if (c.raises)
            EXPECT_THROW(run(), ExchangeError);
        else
            EXPECT_NO_THROW(run());
        QStringList got;
        // Keeps the first two of the five parts: "4711:2:2026-12-11:1234.56:Фарм-Опт" is compared
        // as "4711:2". The remaining columns have their own test.
        for (const QString& l : listed())
            got << l.section(QLatin1Char(':'), 0, 1);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(InvoiceTest, ListRowsCarryTheirColumnsAndTheRequestItsEncodedValues)
{
    // The name holds Cyrillic letters and a blank, and the password holds & and a blank. An
    // unencoded & would end the parameter early, and the simulator would read the password as "p".
    params[QStringLiteral("EMailUser")] = QStringLiteral("аптека 1");
    sim.route(ListPath, Reply::text(QStringLiteral("<L>") + distribItem(QStringLiteral("N4711"), QStringLiteral("12"))
                                    + QStringLiteral("</L>")));
    connect->LoadDistribInvoiceList(QDateTime(QDate(2026, 12, 11), QTime(9, 0)));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("4711:2:2026-12-11:1234.56:Фарм-Опт")});
    const auto journal = sim.journal();
    const auto it = std::find_if(journal.begin(), journal.end(), [](const auto& r) { return r.path == ListPath; });
    ASSERT_NE(it, journal.end());
    EXPECT_EQ(it->queryValue(QStringLiteral("auth_name")), QStringLiteral("аптека 1"));
    EXPECT_EQ(it->queryValue(QStringLiteral("auth_pass")), QStringLiteral("p&ss word"));
    EXPECT_EQ(it->queryValue(QStringLiteral("on_date")), QStringLiteral("2026-12-11"));
    // The password never reaches the connection log.
    EXPECT_FALSE(connectionLog.filter(QStringLiteral("auth_pass=***")).isEmpty()) << connectionLog.join(u'\n').toStdString();
    // In an address the password would stand encoded, its & as %26, so that spelling is searched
    // for in the log lines.
    for (const QString& line : connectionLog)
        EXPECT_FALSE(line.contains(QStringLiteral("p%26ss"))) << line.toStdString();

    params[QStringLiteral("PointCode")] = QStringLiteral("12");
    sim.route(InternalListPath, Reply::text(QStringLiteral("<L>") + internalItem(QStringLiteral("6"), QStringLiteral("12"))
                                            + QStringLiteral("</L>")));
    connect->LoadInternalInvoiceList(QDateTime(QDate(2026, 12, 8), QTime()), QDateTime(QDate(2026, 12, 12), QTime()));
    // The sum 99.5 comes back as 99.50 because the column keeps two decimals. The supplier's name
    // is not in the reply: the load itself puts in "Центральный офис".
    EXPECT_EQ(listed(), QStringList{QStringLiteral("6:1:2026-12-10:99.50:Центральный офис")});
    // The last two progress messages are the start with its text and a closing one with an empty
    // text.
    EXPECT_EQ(protocol.mid(protocol.size() - 2), (QStringList{QStringLiteral("0:Загрузка накладных"), QStringLiteral("1:")}));
}

// --- loading one invoice --------------------------------------------------------------------------

QString distribInvoice(const QString& ndsSumm, const QString& lines)
{
    // ndsSumm decides where the VAT comes from: with "0" the load adds it up from the lines, while
    // another value such as "5,5" is kept. The full sum 2469,12 fits one line of 2 × 1234,56.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><Naklad><Header><ID>4711</ID>"
                          "<DISTRIB_CODE>D001</DISTRIB_CODE><NUM_NAKLAD>РН-15</NUM_NAKLAD><DATA_NAKLAD>2026-12-10</DATA_NAKLAD>"
                          "<FULL_SUMM>2469,12</FULL_SUMM><NDS_SUMM>%1</NDS_SUMM></Header><Lines>%2</Lines></Naklad>")
        .arg(ndsSumm, lines);
}

QString distribLine(const QString& extra)
{
    // Holds values that the load has to change: a certificate of 200 letters, an EAN of 14 digits,
    // and both comma and point as decimal sign. It has no GDATE, so that the default date shows.
    // `extra` goes in just before the closing tag and can add such an element.
    return QStringLiteral("<Line><ID_LINE>900001</ID_LINE><TRADENM_SPR_ID>15</TRADENM_SPR_ID><FABR_SPR_ID>3</FABR_SPR_ID>"
                          "<QUANTITY_TOVAR>2</QUANTITY_TOVAR><QUANTITYINPACK>10</QUANTITYINPACK><SERIA>С-1</SERIA>"
                          "<STAVKANDS>10</STAVKANDS><PRICE_IZG>1000.10</PRICE_IZG><REGPRICE>1100,50</REGPRICE>"
                          "<PRICE_DISTRIB_NO_NDS>1122,33</PRICE_DISTRIB_NO_NDS><PRICE_DISTRIB>1234,56</PRICE_DISTRIB>"
                          "<GTD>10130000</GTD><SERTIF>%1</SERTIF><SERTIFDATA>2026-01-02</SERTIFDATA>"
                          "<SERTIFORGAN>ОС</SERTIFORGAN><CODE_TOVAR>A-7</CODE_TOVAR><EAN13>46012345678901</EAN13>"
                          "<GNVLS>1</GNVLS>%2</Line>")
        .arg(QString(200, QChar(u'С')), extra);
}

TEST_F(InvoiceTest, ADistributorInvoiceIsStoredColumnByColumnWithItsVatFromTheLines)
{
    sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::xml(distribInvoice(QStringLiteral("0"), distribLine({}))));
    params[QStringLiteral("RoznNac")] = QStringLiteral("30");
    // A point of 0 leaves the choice to the load, which stores the document under the default
    // storage 1. The second invoice below passes 2 and is stored there.
    const int id = connect->LoadInvoice(4711, 0);
    EXPECT_EQ(id, 5001);   // the block starts at the server's 5000
    const auto h = row(QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC"));
    EXPECT_EQ(h.at(QStringLiteral("ID")), QStringLiteral("5001"));
    EXPECT_EQ(h.at(QStringLiteral("STATUS_NAKLAD")), QStringLiteral("1"));
    EXPECT_EQ(h.at(QStringLiteral("STATUS")), QStringLiteral("0"));
    EXPECT_EQ(h.at(QStringLiteral("SERVER_NAKLAD_ID")), QStringLiteral("4711"));
    // The document gets the pharmacy's own next number. The supplier's РН-15 is kept as the
    // distributor's number and, for want of a separate contract in the reply, also as the contract
    // number in the header and the line.
    EXPECT_EQ(h.at(QStringLiteral("NUM_DOC")), QStringLiteral("77"));
    EXPECT_EQ(h.at(QStringLiteral("DATA_DOC")), QStringLiteral("2026-12-12"));
    EXPECT_EQ(h.at(QStringLiteral("DISTRIB_CODE")), QStringLiteral("D001"));
    EXPECT_EQ(h.at(QStringLiteral("DISTRIB_NUM_DOC")), QStringLiteral("РН-15"));
    EXPECT_EQ(h.at(QStringLiteral("NUMBER_CONTRACT")), QStringLiteral("РН-15"));
    EXPECT_EQ(h.at(QStringLiteral("DATA_CONTRACT")), QStringLiteral("2026-12-10"));
    EXPECT_EQ(h.at(QStringLiteral("SUM_BY_DISTRIB")), QStringLiteral("2469.12"));
    // (1234.56 - 1122.33) * 2
    EXPECT_EQ(h.at(QStringLiteral("SUM_NDS_DISTRIB")), QStringLiteral("224.46"));
    EXPECT_EQ(h.at(QStringLiteral("STORAGE_ID")), QStringLiteral("1"));
    EXPECT_EQ(h.at(QStringLiteral("INVOICE_TYPE_ID")), QStringLiteral("1"));

    const auto l = row(QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC_LINES"));
    // The line keeps the id the server gave it and takes none from the reserved block. Replies
    // that repeat a line id therefore clash, which is why the tests replace 900001 wherever a
    // further line is to be stored.
    EXPECT_EQ(l.at(QStringLiteral("ID")), QStringLiteral("900001"));
    EXPECT_EQ(l.at(QStringLiteral("PRIHOD_DOC_ID")), QStringLiteral("5001"));
    EXPECT_EQ(l.at(QStringLiteral("TRADE_NAME_ID")), QStringLiteral("15"));
    EXPECT_EQ(l.at(QStringLiteral("QNT")), QStringLiteral("2.0000"));
    EXPECT_EQ(l.at(QStringLiteral("QNT_PACK")), QStringLiteral("10"));
    // The reply has no expiry date, and the column is filled with this fixed date instead of NULL.
    EXPECT_EQ(l.at(QStringLiteral("GDATE")), QStringLiteral("2001-01-01"));
    EXPECT_EQ(l.at(QStringLiteral("PRICE_REESTR")), QStringLiteral("1100.50"));
    EXPECT_EQ(l.at(QStringLiteral("PRICE_DISTR")), QStringLiteral("1234.56"));
    EXPECT_EQ(l.at(QStringLiteral("PRICE_DISTR_NO_NDS")), QStringLiteral("1122.33"));
    // Certificate and EAN are cut to the width of their columns, from 200 to 150 letters and from
    // 14 to 13 digits. The customs number is treated differently: one that is too long refuses the
    // whole invoice.
    EXPECT_EQ(l.at(QStringLiteral("SERTIF")).size(), 150);
    EXPECT_EQ(l.at(QStringLiteral("EAN13")).size(), 13);
    // Worked out from the line, not read from the reply: 2 × 1234.56 = 2469.12.
    EXPECT_EQ(l.at(QStringLiteral("SUMMA_CONTRACT")), QStringLiteral("2469.12"));
    EXPECT_EQ(l.at(QStringLiteral("PRICE_CONTRACT")), QStringLiteral("1234.56"));
    EXPECT_EQ(l.at(QStringLiteral("NUMBER_CONTRACT")), QStringLiteral("РН-15"));
    EXPECT_EQ(l.at(QStringLiteral("FASOVKA")), QStringLiteral("1"));
    EXPECT_EQ(l.at(QStringLiteral("GNVLS")), QStringLiteral("1"));
    EXPECT_EQ(l.at(QStringLiteral("CODE_TOVAR")), QStringLiteral("A-7"));

    EXPECT_EQ(hooks_, QStringList{QStringLiteral("OnAfterLoadInvoice(5001)")});
    // The flag is 1 for a distributor's invoice and 0 for an internal one, and the markup is the
    // RoznNac parameter.
    EXPECT_EQ(window.calls, QStringList{QStringLiteral("5001|Приходная накладная №77|1|30")});
    // The status text is set before the lines are written and cleared with an empty one at the
    // end.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Идет запись товаров накладной в базу"), QString()}));
    const auto journal = sim.journal();
    const auto it = std::find_if(journal.begin(), journal.end(), [](const auto& r) { return r.path == DistribPath; });
    ASSERT_NE(it, journal.end());
    EXPECT_EQ(it->queryValue(QStringLiteral("id")), QStringLiteral("4711"));
    EXPECT_EQ(it->queryValue(QStringLiteral("auth_pass")), QStringLiteral("p&ss word"));

    // The same server invoice again (its reply as the server sends it, line ids and all) is
    // refused with the stored document named, and nothing more is written.
    try {
        connect->LoadInvoice(4711, 0);
        ADD_FAILURE() << "the same server invoice was received twice";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Накладная не загружена. Эта накладная уже получена: приходный документ №77 от 12.12.2026."));
    }
    // One document and one line in all: the refused load left neither a second header nor a stray
    // line.
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) AS N FROM TBL_PRIHOD_DOC")).at(QStringLiteral("N")), QStringLiteral("1"));
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) AS N FROM TBL_PRIHOD_DOC_LINES")).at(QStringLiteral("N")), QStringLiteral("1"));
    EXPECT_EQ(window.calls.size(), 1);

    // Another invoice whose header has its own VAT sum keeps it; the point comes from the argument.
    sim.route(DistribPath, QStringLiteral("get_naklad"),
              Reply::xml(distribInvoice(QStringLiteral("5,5"), distribLine({}))
                             .replace(QStringLiteral("<ID>4711</ID>"), QStringLiteral("<ID>4712</ID>"))
                             .replace(QStringLiteral("900001"), QStringLiteral("900002"))));
    const int second = connect->LoadInvoice(4712, 2);
    EXPECT_EQ(row(QStringLiteral("SELECT SUM_NDS_DISTRIB, STORAGE_ID FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(second)),
              (std::map<QString, QString>{{QStringLiteral("SUM_NDS_DISTRIB"), QStringLiteral("5.50")},
                                          {QStringLiteral("STORAGE_ID"), QStringLiteral("2")}}));
}

// Two workplaces load the same new server invoice at the same instant: both looked and found
// nothing stored. The database keeps one document per server invoice, so the second is told in
// Russian and writes nothing; once the first has stored it, a load names the stored document.
TEST_F(InvoiceTest, TwoWorkplacesLoadingOneServerInvoiceAtOnceStoreItOnce)
{
    sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::xml(distribInvoice(QStringLiteral("0"), distribLine({}))));
    // A second attachment to the same file. Its transactions are separate from the first one's, so
    // it cannot see the header that the first has written but not yet committed.
    kit::fb::Database otherDb;
    otherDb.attach({dm->DBVelmora.params().database});
    ConnectEnvironment otherEnv = environment(otherDb);
    // Without its own status, script hook and window the second workplace leaves no trace in the
    // shared records, so the single window call checked below belongs to the first.
    otherEnv.invoices.status = {};
    otherEnv.invoices.runScriptHook = {};
    otherEnv.invoices.window = nullptr;
    TmdConnect other(otherEnv);

    // The second workplace loads while the first has written its header but not committed.
    QString secondMessage = QStringLiteral("<no error>");
    ConnectEnvironment firstEnv = environment(dm->DBVelmora);
    // The status callback is what fixes the timing: it is called in the middle of the first load,
    // and the second load runs to its end inside it. No threads are needed and the order is the
    // same on each run. Other texts, such as the empty one that clears the status, are passed
    // over.
    firstEnv.invoices.status = [&](const QString& text) {
        if (text != invoice_msg::WritingLines)
            return;
        try {
            other.LoadInvoice(4711, 0);
        } catch (const ExchangeError& e) {
            secondMessage = e.message();
        }
    };
    // Replaces the fixture's connection with one that has the status callback above.
    connect = std::make_unique<TmdConnect>(firstEnv);
    const int id = connect->LoadInvoice(4711, 0);
    EXPECT_GT(id, 0);
    // The second workplace cannot be given a document number yet, because the first one's row is
    // not committed. It is told that the invoice is being loaded; after the commit the same call
    // names the document.
    EXPECT_EQ(secondMessage, QStringLiteral("Накладная не загружена. ") + invoice_msg::BeingLoaded);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE SERVER_NAKLAD_ID = 4711")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")), 1);
    EXPECT_EQ(window.calls.size(), 1);

    // Afterwards the second workplace is told which document holds it.
    try {
        other.LoadInvoice(4711, 0);
        ADD_FAILURE() << "the same server invoice was received twice";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Накладная не загружена. Эта накладная уже получена: приходный документ №77 от 12.12.2026."));
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")), 1);
}

TEST_F(InvoiceTest, AnInternalInvoiceKeepsItsVatAndTakesTheDefaultPointForAnUnknownDeliveryPoint)
{
    fromDistr = false;
    // No point has this name, so the load falls back on the default storage 1 instead of failing.
    params[QStringLiteral("Точка_доставки_в_накладных")] = QStringLiteral("Нет такой точки");
    params[QStringLiteral("RoznNac")] = QStringLiteral("abc");
    // The chain's own format: Russian element names, dates as day.month.year, and both comma and
    // point in sums. Several line elements are left out, and GNVLS is no number, to bring out the
    // defaults checked below.
    const QString doc = QStringLiteral(
        "<Накладная_9><Заголовок><ID>9</ID><NUM_DOC>105</NUM_DOC><DISTRIB_NUM>ЦО-9</DISTRIB_NUM>"
        "<DISTRIB_DATA_DOC>10.12.2026</DISTRIB_DATA_DOC><NAKLAD_SUM_ROZN>1500,5</NAKLAD_SUM_ROZN>"
        "<NAKLAD_SUM_NDS>0</NAKLAD_SUM_NDS></Заголовок><Строки><Строка_1><TRADE_NAME_ID>15</TRADE_NAME_ID>"
        "<QNT>3</QNT><SERIES>S1</SERIES><GDATE>01.02.2028</GDATE><PRICE_DISTR>100,25</PRICE_DISTR>"
        "<PRICE_ROZN>125.5</PRICE_ROZN><GNVLS>abc</GNVLS><NDS>10</NDS></Строка_1></Строки></Накладная_9>");
    sim.route(InternalPath, QStringLiteral("load_naklad"), Reply::xml(doc));
    const int id = connect->LoadInvoice(9, 0);
    ASSERT_GT(id, 0);
    const auto h = row(QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC"));
    EXPECT_EQ(h.at(QStringLiteral("STATUS_NAKLAD")), QStringLiteral("2"));
    EXPECT_EQ(h.at(QStringLiteral("STATUS")), QStringLiteral("1"));   // not set: the column's default
    EXPECT_EQ(h.at(QStringLiteral("NUM_DOC")), QStringLiteral("105"));
    EXPECT_EQ(h.at(QStringLiteral("DISTRIB_NUM_DOC")), QStringLiteral("ЦО-9"));
    EXPECT_EQ(h.at(QStringLiteral("DISTRIB_DATA_DOC")), QStringLiteral("2026-12-10"));
    EXPECT_EQ(h.at(QStringLiteral("SUM_ROZN")), QStringLiteral("1500.50"));
    // The VAT stays 0 although the line has a rate of 10. For a distributor's invoice a 0 in the
    // header would be replaced by the sum over the lines.
    EXPECT_EQ(h.at(QStringLiteral("SUM_NDS_DISTRIB")), QStringLiteral("0.00"));
    EXPECT_EQ(h.at(QStringLiteral("STORAGE_ID")), QStringLiteral("1"));
    EXPECT_EQ(h.at(QStringLiteral("DISTRIB_CODE")), QStringLiteral("<null>"));
    const auto l = row(QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC_LINES"));
    EXPECT_EQ(l.at(QStringLiteral("FASOVKA")), QStringLiteral("1"));
    // An unreadable flag becomes 0 and does not stop the load, unlike an unreadable date or trade
    // name id in a distributor's invoice.
    EXPECT_EQ(l.at(QStringLiteral("GNVLS")), QStringLiteral("0"));
    EXPECT_EQ(l.at(QStringLiteral("GDATE")), QStringLiteral("2028-02-01"));
    EXPECT_EQ(l.at(QStringLiteral("PRICE_ROZN")), QStringLiteral("125.50"));
    // Elements absent from the reply end up differently by kind: the price as 0.00, the
    // certificate date as 2001-01-01 and the goods code as NULL.
    EXPECT_EQ(l.at(QStringLiteral("PRICE_DISTR_NO_NDS")), QStringLiteral("0.00"));
    EXPECT_EQ(l.at(QStringLiteral("SERTDATE")), QStringLiteral("2001-01-01"));
    EXPECT_EQ(l.at(QStringLiteral("CODE_TOVAR")), QStringLiteral("<null>"));
    // The document keeps the number 105 from the reply and does not take the pharmacy's next one.
    // RoznNac is "abc", which is no number, and the window is given a markup of 25.
    EXPECT_EQ(window.calls, QStringList{QStringLiteral("%1|Приходная накладная №105|0|25").arg(id)});
    const auto journal = sim.journal();
    const auto it = std::find_if(journal.begin(), journal.end(), [](const auto& r) { return r.path == InternalPath; });
    ASSERT_NE(it, journal.end());
    EXPECT_EQ(it->queryValue(QStringLiteral("internal_id")), QStringLiteral("9"));
    EXPECT_EQ(it->queryValue(QStringLiteral("user_code")), QStringLiteral("7001"));
}

TEST_F(InvoiceTest, AReplyWithoutOneInvoiceOrWithABadLineWritesNothing)
{
    // There are two ways to fail. A root that does not have exactly two children is shown in a
    // message and LoadInvoice returns 0; a fault found in the contents raises ExchangeError.
    struct Case {
        const char* name;
        QString reply;
        bool message;   // "Накладная не загружена." shown, 0 returned; else an error
        QString told;   // what the error says after "Накладная не загружена. " (empty: not looked at)
        bool refusedUnread = false;   // refused before it is read: the error is `told` alone
    };
    const QString secondLine = distribLine({}).replace(QStringLiteral("900001"), QStringLiteral("900002"));
    const Case cases[] = {
        {"one root child", QStringLiteral("<N><Header><ID>1</ID></Header></N>"), true, {}},
        {"three root children", QStringLiteral("<N><H/><L/><X/></N>"), true, {}},
        {"unreadable date", distribInvoice(QStringLiteral("0"), distribLine(QStringLiteral("<GDATE>31-31-2020</GDATE>"))), false, {}},
        {"line refused by the database",
         distribInvoice(QStringLiteral("0"), distribLine({}) + QString(secondLine).replace(QStringLiteral("1234,56"), QStringLiteral("-5"))),
         false, QStringLiteral("Строка 2 накладной: значение вне допустимых границ")},
        {"unreadable trade name id", distribInvoice(QStringLiteral("0"), distribLine({}).replace(QStringLiteral(">15<"), QStringLiteral(">x<"))), false, {}},
        // A customs number longer than the column: the line, the field and the lengths.
        {"customs number of 80 characters",
         distribInvoice(QStringLiteral("0"), distribLine({}) + QString(secondLine).replace(QStringLiteral("10130000"), QString(80, u'7'))),
         false,
         QStringLiteral("Строка 2 накладной: Значение поля NUMGTD длиннее, чем позволяет база данных: 80 символов, допустимо не "
                        "более 50")},
        // A well-formed invoice padded past the size the program reads: refused before it is parsed.
        {"a reply over 16 MB",
         distribInvoice(QStringLiteral("0"), distribLine({}) + QStringLiteral("<!--") + QString(17 * 1024 * 1024, u' ')
                                                  + QStringLiteral("-->")),
         false, QStringLiteral("Документ накладной больше 16 МБ: накладная такого размера не загружается."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new prompt for each case starts with an empty log, so the count of 1 below covers this
        // load alone.
        kit::ui::ScriptedPrompt prompt(true);
        sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::xml(c.reply));
        if (c.message) {
            EXPECT_EQ(connect->LoadInvoice(1, 0), 0);
            ASSERT_EQ(prompt.log().size(), 1);
            EXPECT_EQ(prompt.log().first().text, QStringLiteral("Накладная не загружена."));
            EXPECT_EQ(prompt.log().first().icon, kit::ui::Icon::Error);
        } else {
            try {
                connect->LoadInvoice(1, 0);
                ADD_FAILURE() << "no error";
            } catch (const ExchangeError& e) {
                if (c.refusedUnread)
                    EXPECT_EQ(e.message(), c.told);
                else
                    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Накладная не загружена. ") + c.told)) << e.what();
                // The message must be free of the database engine's own wording, even where the
                // database was what refused the line.
                EXPECT_FALSE(core::HasForeignWords(e.message())) << e.what();
            }
        }
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")), 0);
        EXPECT_TRUE(window.calls.isEmpty());
    }
}

// Replies that are no invoice at all: nothing, a cut transfer, noise, a text the database
// cannot hold. Each is told in Russian as an invoice not loaded and leaves no row behind.
TEST_F(InvoiceTest, AnEmptyCutOrGarbledReplyIsToldAndStoresNothing)
{
    // The intact document from which the cut replies are made. It has two lines, so a cut inside
    // the second leaves a complete first line, and that one must not be stored either.
    const QByteArray good = kit::toCp1251(distribInvoice(QStringLiteral("0"), distribLine({}) + distribLine({})));
    QByteArray noise(40000, '\0');
    // The fixed seed makes the generator give the same bytes on each run, so a failure can be
    // repeated.
    std::mt19937 random(57);
    for (char& c : noise)
        c = char(random() & 0xFF);
    // Nothing, a cut transfer and noise share one message: the user learns that the reply was bad,
    // not where the reading stopped.
    const QString garbled = invoice_msg::NotLoaded + u' ' + invoice_msg::BadReply;
    struct Case {
        const char* name;
        QByteArray reply;
        // The emoji case is sent as UTF-8 with its declaration changed to match, since
        // Windows-1251 has no such character. The document then parses, and the refusal comes from
        // storing it and names the line.
        QString told;
    } cases[] = {
        {"zero bytes", QByteArray(), garbled},
        {"cut in the header", good.left(good.indexOf("<NUM_NAKLAD>") + 5), garbled},
        {"cut in a line", good.left(good.lastIndexOf("<PRICE_DISTRIB>") + 3), garbled},
        {"cut after the last line", good.left(good.lastIndexOf("</Lines>")), garbled},
        {"random bytes", noise, garbled},
        {"random bytes after the declaration", "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>" + noise, garbled},
        {"an emoji in a line's series",
         distribInvoice(QStringLiteral("0"), distribLine({}).replace(QStringLiteral("С-1"), QStringLiteral("С-😀"))).toUtf8()
             .replace("Windows-1251", "UTF-8"),
         invoice_msg::NotLoaded + QStringLiteral(" Строка 1 накладной: текст содержит символы, которые база данных не может "
                                                 "сохранить (например, эмодзи)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::ui::ScriptedPrompt prompt(true);
        // Sent as raw bytes, so that cuts and noise reach the client unchanged.
        sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::bytes(c.reply, "text/xml"));
        QString told;
        // Collects the text from either way of telling, a prompt or an ExchangeError, so each case
        // can be compared with one string. Another kind of exception counts as a failure, because
        // its text would not be meant for the user.
        try {
            EXPECT_EQ(connect->LoadInvoice(1, 0), 0);
            for (const auto& m : prompt.log())
                told += m.text;
        } catch (const ExchangeError& e) {
            told = e.message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the exchange's error: " << e.what();
        }
        EXPECT_EQ(told, c.told);
        EXPECT_FALSE(core::HasForeignWords(told)) << told.toStdString();
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")), 0);
        EXPECT_TRUE(window.calls.isEmpty());
    }
}

// --- the chain's document XML ---------------------------------------------------------------------

TEST_F(InvoiceTest, ExportThenImportGivesEqualLines)
{
    fromDistr = false;
    // The local id is 1 and the server's is 15. The invoice lines hold 15, so the name appears in
    // the export only if it is looked up by SERVER_ID.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 15, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, SUM_ROZN, SERVER_NAKLAD_ID, DISTRIB_NUM_DOC) "
                        "VALUES (77, '12', '2026-12-01', 2, 1234.56, 40, 'Н/1')"));
    // %1 stands twice, as the line id and inside the series, and one arg() call fills both. The
    // lines are thus told apart by S-701 and S-702, which the comparison below sorts by.
    const char* lineSql = "INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, FASOVKA, "
                          "SERIES_TOVAR, GDATE, PRICE_DISTR, PRICE_ROZN, PRICE_IZG, PRICE_REESTR, PRICE_MAX, SERTIF, SERTDATE, "
                          "SERTORG, EAN13, GNVLS, NDS, NUMGTD) VALUES (%1, 77, 15, 3, %2, 2, 'S-%1', '2027-05-31', 10.5, 13.13, "
                          "9.99, 11, 14, 'Серт', '2026-01-15', 'Орган', '4601234567893', 1, 10, 'ГТД')";
    exec(QString::fromUtf8(lineSql).arg(701).arg(QStringLiteral("2.5")));
    exec(QString::fromUtf8(lineSql).arg(702).arg(QStringLiteral("1")));

    const QString folder = QDir(dir.path()).filePath(QStringLiteral("export"));
    QDir().mkpath(folder);
    // With the first flag off and the second on, the document is written to disk. Given a folder,
    // the export makes up the file name from the id, Invoice_77.xml; given a file name, it uses
    // that.
    ASSERT_TRUE(connect->ExportInvoice(false, true, 77, folder, false));
    QFile file(QDir(folder).filePath(QStringLiteral("Invoice_77.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    const QString text = DecodeCp1251(xml);
    // PointID is the server's number of the point, 12, and not the local storage id 2. For a
    // storage that is no point, such as 99 below, the attribute is left out.
    EXPECT_TRUE(text.contains(QStringLiteral("<Накладная_77 PointID=\"12\">"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<Строка_701>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<DATA_DOC>01.12.2026</DATA_DOC>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<NAKLAD_SUM_ROZN>1234,56</NAKLAD_SUM_ROZN>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<TRADE_NAME>Аспирин</TRADE_NAME>")));
    // Numbers are written with a decimal comma and without trailing zeros, 2.5000 as 2,5, and
    // dates as day.month.year. The import has to read the same forms back.
    EXPECT_TRUE(text.contains(QStringLiteral("<QNT>2,5</QNT>")));
    // The header's children in their order.
    EXPECT_LT(text.indexOf(QStringLiteral("<INN_DISTRIB")), text.indexOf(QStringLiteral("<STATUS_NAKLAD")));

    // A named file is written as named.
    const QString named = QDir(folder).filePath(QStringLiteral("doc.xml"));
    ASSERT_TRUE(connect->ExportInvoice(false, true, 77, named, false));
    EXPECT_TRUE(QFile::exists(named));

    // The import fills an existing document, so the header must be there first. Its VAT sum of 7
    // is a marker: the imported file says nothing of it that may overwrite it.
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, STORAGE_ID, SUM_NDS_DISTRIB) VALUES (78, '13', 1, 7)"));
    // The import works inside the caller's transaction and leaves the commit to the caller.
    // Without the commit, the other transaction used by lines() would not see the new rows.
    kit::fb::Transaction tr(dm->DBVelmora);
    EXPECT_EQ(connect->ImportInvoiceXml(xml, tr, 78), 78);
    tr.commit();
    // The line's id and its document are left out of the comparison, since those two must differ
    // between the original and the copy.
    const QString columns = QStringLiteral("TRADE_NAME_ID, FABR_NAME_ID, QNT, FASOVKA, SERIES_TOVAR, GDATE, PRICE_DISTR, PRICE_ROZN, "
                                           "PRICE_IZG, PRICE_REESTR, PRICE_MAX, SERTIF, SERTDATE, SERTORG, EAN13, GNVLS, NDS, NUMGTD");
    auto lines = [&](int doc) {
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = %2 ORDER BY SERIES_TOVAR")
                                    .arg(columns).arg(doc));
        QStringList out;
        while (ds->next()) {
            QStringList v;
            for (int i = 0; i < ds->fieldCount(); ++i)
                v << ds->field(i).asString();
            out << v.join(QLatin1Char('|'));
        }
        return out;
    };
    // Checked before the comparison, because two empty lists would be equal as well.
    EXPECT_EQ(lines(78).size(), 2);
    EXPECT_EQ(lines(78), lines(77));
    // The import leaves the document's VAT sum alone.
    EXPECT_EQ(count(QStringLiteral("SELECT SUM_NDS_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = 78")), 7);

    // A document without lines exports no line element.
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, STORAGE_ID) VALUES (79, '14', 99)"));
    ASSERT_TRUE(connect->ExportInvoice(false, true, 79, folder, false));
    QFile empty(QDir(folder).filePath(QStringLiteral("Invoice_79.xml")));
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    const QString emptyText = DecodeCp1251(empty.readAll());
    EXPECT_FALSE(emptyText.contains(QStringLiteral("Строка_")));
    EXPECT_FALSE(emptyText.contains(QStringLiteral("PointID")));   // point 99 is not a point
    // An id without a document gives false and no error. The next call asks neither for sending
    // nor for a file, which is false too.
    EXPECT_FALSE(connect->ExportInvoice(false, true, 12345, folder, false));
    EXPECT_FALSE(connect->ExportInvoice(false, false, 77, folder, false));
}

TEST_F(InvoiceTest, ThePostCarriesEveryValueAndOnlyOkPlusIsAccepted)
{
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, STORAGE_ID, SUM_ROZN, SERVER_NAKLAD_ID, DISTRIB_ID) "
                        "VALUES (77, 'А-12', 2, 1234.56, 40, 3)"));
    struct Case {
        const char* reply;
        bool accepted;
    };
    // The reply is compared as a whole: "ok+" followed by a line break is already a refusal, and
    // the user is then shown one message.
    for (const Case c : {Case{"ok+", true}, Case{"ok+\r\n", false}, Case{"error", false}}) {
        SCOPED_TRACE(c.reply);
        kit::ui::ScriptedPrompt prompt(true);
        sim.clearJournal();
        sim.route(InternalPath, QStringLiteral("save_naklad"), Reply::bytes(QByteArray(c.reply)));
        EXPECT_EQ(connect->ExportInvoice(true, true, 77, dir.path(), false), c.accepted);
        EXPECT_EQ(prompt.log().size(), c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(prompt.log().first().text, invoice_msg::SendFailed);
        }
        // The file flag is on and a folder is given, yet posting writes no file, whether or not
        // the server accepts the document.
        EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("Invoice_77.xml"))));
        const auto journal = sim.journal();
        const auto it = std::find_if(journal.begin(), journal.end(),
                                     [](const auto& r) { return r.path == InternalPath && r.method == "POST"; });
        ASSERT_NE(it, journal.end());
        // The sum travels without a decimal sign: 1234.56 is sent as 123456.
        EXPECT_EQ(it->queryValue(QStringLiteral("rozn_summ")), QStringLiteral("123456"));
        EXPECT_EQ(it->queryValue(QStringLiteral("num_naklad")), QStringLiteral("А-12"));
        EXPECT_EQ(it->queryValue(QStringLiteral("naklad_id")), QStringLiteral("40"));
        // The server's number of the point again, translated from storage 2. The document's own id
        // travels separately as internal_id.
        EXPECT_EQ(it->queryValue(QStringLiteral("point_id")), QStringLiteral("12"));
        EXPECT_EQ(it->queryValue(QStringLiteral("distrib_id")), QStringLiteral("3"));
        EXPECT_EQ(it->queryValue(QStringLiteral("internal_id")), QStringLiteral("77"));
        // The row was inserted without a date, and the request carries the day of the fixture's
        // clock.
        EXPECT_EQ(it->queryValue(QStringLiteral("data_naklad")), QStringLiteral("2026-12-12"));
        // The document itself is sent as a file part in Windows-1251, next to the plain values
        // checked above.
        const platform_sim::Part* part = it->part(QStringLiteral("NakladData"));
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->fileName, QStringLiteral("NakladData"));
        EXPECT_TRUE(DecodeCp1251(part->bytes).contains(QStringLiteral("<Накладная_77")));
    }
}

// --- reserved ids ---------------------------------------------------------------------------------

TEST_F(InvoiceTest, TheReservedBlockIsToppedUpBelowFiftyIds)
{
    // cur and max are the block before the call, and `after` is the block as ids() prints it. What
    // is left is max - cur: 5050 - 5000 = 50 is enough, while 5049 - 5000 = 49 sends a request.
    struct Case {
        const char* name;
        qint64 cur, max;
        const char* reply;
        bool connected;
        int requests;
        const char* after;
    };
    // A new block must not go back over used ids. The reply 3000 lies behind 5000, so the block
    // starts at 5000 + 1 and ends at 5001 + 1000 = 6001. The reply 9000 lies ahead and is taken as
    // it is, giving 9000/10000.
    const Case cases[] = {
        {"50 left: nothing asked", 5000, 5050, "9000", true, 0, "5000/5050"},
        {"49 left: a new block", 5000, 5049, "3000", true, 1, "5001/6001"},
        {"the server's block lies ahead", 5000, 5000, "9000", true, 1, "9000/10000"},
        {"an error reply changes nothing", 5000, 5010, "error", true, 1, "5000/5010"},
        {"no connection changes nothing", 5000, 5010, "9000", false, 0, "5000/5010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::ui::ScriptedPrompt prompt(true);
        setIds(c.cur, c.max);
        sim.clearJournal();
        sim.route(IdsPath, QStringLiteral("get_client_id"), Reply::text(QString::fromLatin1(c.reply)));
        sim.route(QStringLiteral("/get_price.php"), Reply::text(c.connected ? QStringLiteral("TestConnect") : QStringLiteral("no")));
        // The argument is the size of the block asked for, and so the distance from the new start
        // to the new end.
        connect->ReserveServerIds(1000);
        EXPECT_EQ(requests(IdsPath, QStringLiteral("get_client_id")), c.requests);
        EXPECT_EQ(ids(), QString::fromLatin1(c.after));
    }
    // Within the block ids are handed out; a used-up block is an error, never an id beyond it.
    setIds(5998, 6000);
    EXPECT_EQ(InvoiceExchange::TakeServerId(dm->DBVelmora), 5999);
    EXPECT_EQ(InvoiceExchange::TakeServerId(dm->DBVelmora), 6000);
    EXPECT_THROW(InvoiceExchange::TakeServerId(dm->DBVelmora), ExchangeError);
    EXPECT_EQ(ids(), QStringLiteral("6000/6000"));
}

TEST_F(InvoiceTest, ALoadWithAUsedUpBlockThatCannotBeToppedUpStoresNothing)
{
    kit::ui::ScriptedPrompt prompt(true);
    // The block is used up, so the load depends on a new one, and the server answers with an
    // error. The invoice reply itself is good, which leaves the id as the sole reason to fail.
    setIds(6000, 6000);
    sim.route(IdsPath, QStringLiteral("get_client_id"), Reply::text(QStringLiteral("error")));
    sim.route(DistribPath, QStringLiteral("get_naklad"), Reply::xml(distribInvoice(QStringLiteral("0"), distribLine({}))));
    EXPECT_THROW(connect->LoadInvoice(4711, 0), ExchangeError);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")), 0);
    // The failed load left the block where it was, so a later top-up starts from a true position.
    EXPECT_EQ(ids(), QStringLiteral("6000/6000"));
}

}  // namespace

// --- the sample invoices the demonstration serves ----------------------------------------------

namespace {

TEST_F(InvoiceTest, TheSampleInvoicesAreListedAndLoadedFromTheSimulatorsFolder)
{
    sample_data::Options o;
    o.distributors = 2;
    o.linesPerList = 10;
    o.tradeNames = 300;
    o.producers = 40;
    const QString simDir = QDir(dir.path()).filePath(QStringLiteral("sim"));
    QString error;
    ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, o, &error)) << error.toStdString();
    // From here the replies come from the written folder, which also serves the ids and accepts
    // posted documents.
    ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
    // An empty block forces the first load to ask the simulator for ids. Its block lies above
    // 1000000, so the check on the id below proves that it was used.
    setIds(0, 0);

    // Three days in a row list every distributor invoice once, each dated on its day.
    const QDateTime now(QDate(2026, 12, 12), QTime(10, 0));
    // i - 3 runs from -2 to 0, so the days are 10, 11 and 12 December. Each list replaces the rows
    // of its own day and leaves the others, which is how nine rows with three dates add up.
    for (int i = 1; i <= 3; ++i)
        connect->LoadDistribInvoiceList(now.addDays(i - 3));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_NAKLAD_FROM_SERVER")), 9);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT DATA_NAKLAD) FROM TBL_NAKLAD_FROM_SERVER")), 3);

    for (int serverId : {7003, 7004}) {
        const int id = connect->LoadInvoice(serverId, 0);
        ASSERT_GT(id, 1000000);   // from the simulator's block
        const int lines = int(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = %1").arg(id)));
        EXPECT_GE(lines, 20);
        EXPECT_LE(lines, 200);
        // A sum above zero shows that the VAT reached the header from the sample document or its
        // lines.
        EXPECT_GT(count(QStringLiteral("SELECT SUM_NDS_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(id)), 0);
    }

    fromDistr = false;
    params[QStringLiteral("PointCode")] = QStringLiteral("501");
    connect->LoadInternalInvoiceList(now.addDays(-4), now);
    // The internal list replaces the whole table and not one day, so the nine distributor rows are
    // gone and three remain.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_NAKLAD_FROM_SERVER")), 3);
    const int id = connect->LoadInvoice(8001, 0);
    ASSERT_GT(id, 0);
    // The sample document brings its own number, so the fixture's constant 77 is not used.
    EXPECT_EQ(value(QStringLiteral("SELECT NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(id)).asString(), QStringLiteral("101"));

    // The posted document is accepted by the simulator.
    EXPECT_TRUE(connect->ExportInvoice(true, false, id, QString(), false));
}

}  // namespace

namespace {

TEST_F(InvoiceTest, AnOutgoingDocumentExportsItsOwnIdAsNumberAndNoDistributorSums)
{
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, STORAGE_ID, STATUS_NAKLAD) VALUES (70, '1', 1, 1)"));
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, PRICE_DISTR, "
                        "SERIES_TOVAR) VALUES (701, 70, 15, 3, 10, 5.5, 'S-701')"));
    exec(QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, SUM_CHECK, STATE_CHECK, CONNECTION_ID) "
                        "VALUES (500, 2, '2026-12-05 14:03:09', 250.4, 1, 0)"));
    exec(QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE) "
                        "VALUES (1, 500, 701, 6, 2)"));
    const QString file = QDir(dir.path()).filePath(QStringLiteral("out.xml"));
    // With the last flag on, the id is looked up in TBL_CHECK and not among the receipts: 500
    // exists in the first alone.
    ASSERT_TRUE(connect->ExportInvoice(false, true, 500, file, true));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The writer keeps blanks inside texts as character references.
    const QString text = DecodeCp1251(f.readAll()).replace(QStringLiteral("&#32;"), QStringLiteral(" "));
    for (const char* expected : {"<Накладная_500 PointID=\"12\">", "<NUM_DOC>500</NUM_DOC>",
                                 "<DATA_DOC>05.12.2026 14:03:09</DATA_DOC>", "<DISTRIB_NUM/>", "<DISTRIB_DATA_DOC/>",
                                 "<NAKLAD_SUM_ROZN>250,4</NAKLAD_SUM_ROZN>", "<NAKLAD_SUM_DISTRIB>0</NAKLAD_SUM_DISTRIB>",
                                 "<NAKLAD_SUM_NDS>0</NAKLAD_SUM_NDS>", "<Строка_701>", "<QNT>2</QNT>",
                                 "<SERIES>S-701</SERIES>", "<PRICE_DISTR>5,5</PRICE_DISTR>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
}

}  // namespace
