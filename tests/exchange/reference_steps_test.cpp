// The reference downloads end to end against the platform simulator serving the sample data:
// registry, rejected batches, refusals, catalogue and names fill their tables; a second run
// asks with the new mark and changes nothing; broken packages leave the old data; servers
// that repeat themselves end the loops.
#include "transport_fixture.h"
#include "core/data_module_fixture.h"

#include "exchange/ReferenceSteps.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/zip/zip_archive.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace {

using platform_sim::Reply;

const QString ReestrPath = QStringLiteral("/client_scripts/version12/get_reestr.php");
const QString BrakPath = QStringLiteral("/client_scripts/version12/get_defectura_brak.php");
const QString CataloguePath = QStringLiteral("/client_scripts/version12/get_data_new.php");
const QString TradeNamesPath = QStringLiteral("/client_scripts/version12/get_trade_name_list.php");
const QString FabrNamesPath = QStringLiteral("/client_scripts/version12/get_fabr_name_list.php");

class ReferenceTest : public dmtest::DataModuleTest {
protected:
    // The database as the program creates it (with its triggers and procedures) instead of
    // the schema alone.
    virtual bool programDatabase() const { return false; }

    void SetUp() override
    {
        DataModuleTest::SetUp();
        if (programDatabase()) {
            order.reset();
            dm.reset();
            const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            dm = std::make_unique<TDM>(cmd, dir.path());
            dm->connect();
        }
        ASSERT_TRUE(sim.start());
        UseQuietTransport(sim.hostPort(), 3000);

        options.distributors = 2;
        options.linesPerList = 200;
        options.tradeNames = 300;
        options.producers = 40;
        options.brakRecords = 300;
        options.brakWithdrawals = 20;
        options.brakAdditions = 50;
        options.refusals = 12;
        options.cataloguePacket = 100;
        simDir = QDir(dir.path()).filePath(QStringLiteral("sim"));
        QString error;
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, options, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        sim.route(QStringLiteral("/get_price.php"), Reply::text(QStringLiteral("TestConnect")));

        ConnectEnvironment env;
        const QString host = sim.hostPort();
        env.addressing = [host] {
            ServerAddressSettings a;
            a.lookupServer = a.defaultHost = a.webHost = a.testHost = host;
            a.userCode = QStringLiteral("7001");
            a.installationKey = 55;
            return a;
        };
        env.db = &dm->DBVelmora;
        env.progress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        env.actionNotice = [this](const QString& action, const QString& caption, const QString& title, const QString& text) {
            notices << QStringList{action, caption, title, text}.join(u'|');
        };
        // The program runs the data module's clean-up of catalogue duplicates.
        if (programDatabase())
            env.prepareReestrNames = [this] { dm->PrepareReestrNames(); };
        connect = std::make_unique<TmdConnect>(env);
    }
    void TearDown() override
    {
        connect.reset();
        SetTransportHooks({});
        sim.stop();
        DataModuleTest::TearDown();
    }

    std::int64_t rows(const char* table) { return count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))); }
    std::int64_t mark(const char* sequence)
    {
        return count(QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(QLatin1String(sequence)));
    }
    // The query values of `key` of the requests to a path with an operation, in order.
    QStringList asked(const QString& path, const QString& operation, const QString& key) const
    {
        QStringList out;
        for (const auto& r : sim.journal())
            if (r.path == path && r.operation() == operation)
                out << r.queryValue(key);
        return out;
    }
    void writeSim(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(simDir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    platform_sim::Simulator sim;
    sample_data::Options options;
    QString simDir;
    std::unique_ptr<TmdConnect> connect;
    QStringList notices;
};

// --- registry --------------------------------------------------------------------------------------

TEST_F(ReferenceTest, RegistryIsReplacedWholeAndASecondRunAsksWithTheNewMark)
{
    connect->LoadPriceRegistry(false);
    const std::int64_t stored = rows("TBL_REESTR");
    EXPECT_EQ(stored, options.tradeNames / options.registryEvery);
    EXPECT_EQ(mark("LAST_REESTR"), sample_data::RegistryMark);
    // Money stays exact: the sample writes "kopecks" with a comma.
    const int tradeId = 3 * 31;
    EXPECT_EQ(value(QStringLiteral("SELECT REG_PRICE FROM TBL_REESTR WHERE TRADE_NAME_ID = :T"), {{QStringLiteral("T"), tradeId}})
                  .asDecimal(),
              kit::Decimal::fromScaled(2000 + std::int64_t(tradeId % 97) * 1731, 2));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR WHERE REG_DATA IS NULL OR PRODUCER_ID = 0")), 0);
    EXPECT_TRUE(protocol.contains(QStringLiteral("0:") + reference_msg::RegistryUpdate));
    EXPECT_EQ(protocol.last(), QStringLiteral("1:"));

    // Second run: the server has nothing newer; a short reply ends the step, no row changes.
    const std::int64_t maxId = count(QStringLiteral("SELECT MAX(ID) FROM TBL_REESTR"));
    protocol.clear();
    connect->LoadPriceRegistry(false);
    EXPECT_EQ(asked(ReestrPath, QStringLiteral("get_reestr"), QStringLiteral("last_reestr")),
              (QStringList{QStringLiteral("0"), QString::number(sample_data::RegistryMark)}));
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_REESTR")), maxId);
    EXPECT_EQ(protocol, (QStringList{QStringLiteral("0:") + reference_msg::RegistryCheck, QStringLiteral("1:")}));

    // A full reload asks from 0 and replaces the rows.
    connect->LoadPriceRegistry(true);
    EXPECT_EQ(asked(ReestrPath, QStringLiteral("get_reestr"), QStringLiteral("last_reestr")).last(), QStringLiteral("0"));
    EXPECT_EQ(rows("TBL_REESTR"), stored);
    EXPECT_GT(count(QStringLiteral("SELECT MIN(ID) FROM TBL_REESTR")), maxId);

    // A reply of exactly 100 bytes means nothing new, also on a full reload.
    const std::int64_t fullMaxId = count(QStringLiteral("SELECT MAX(ID) FROM TBL_REESTR"));
    sim.route(ReestrPath, QStringLiteral("get_reestr"), Reply::ofSize(100));
    protocol.clear();
    connect->LoadPriceRegistry(true);
    EXPECT_EQ(protocol, (QStringList{QStringLiteral("0:") + reference_msg::RegistryCheck, QStringLiteral("1:")}));
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_REESTR")), fullMaxId);
    EXPECT_EQ(rows("TBL_REESTR"), stored);
}

TEST_F(ReferenceTest, ABrokenRegistryPackageLeavesTheOldRegistryAndItsMark)
{
    connect->LoadPriceRegistry(false);
    const std::int64_t stored = rows("TBL_REESTR");
    const auto zipOf = [](std::vector<kit::zip::NewEntry> e) { return Reply::zip(e); };
    struct Case {
        const char* what;
        Reply reply;
        QString message;
    };
    const QByteArray goodText = "1^1,00^^^^01.01.21^^^1^1\r\n" + QByteArray(200, ' ');
    const Case cases[] = {
        {"no archive", Reply::bytes(QByteArray(300, 'x')), MsgUnpackFailed},
        {"no lastreestr.txt", zipOf({{QStringLiteral("reestr.txt"), goodText, {}}}), MsgUnpackFailed},
        {"no reestr.txt", zipOf({{QStringLiteral("lastreestr.txt"), "99\r\n" + QByteArray(200, ' '), {}}}), MsgUnpackFailed},
        {"bad date", zipOf({{QStringLiteral("reestr.txt"), "1^1^^^^31.02.21\r\n" + QByteArray(200, ' '), {}},
                            {QStringLiteral("lastreestr.txt"), "99", {}}}),
         QString()},
        // A value of the server's that breaks a rule of the registry: the line and the value.
        {"negative price", zipOf({{QStringLiteral("reestr.txt"), "1^1,00^^^^01.01.21^^^1^1\r\n2^-5,50^^^^01.01.21^^^1^1\r\n" + QByteArray(200, ' '), {}},
                                  {QStringLiteral("lastreestr.txt"), "99", {}}}),
         QStringLiteral("Строка 2 реестра: Отрицательная цена реестра: «-5,50»")},
        {"order number longer than its column",
         zipOf({{QStringLiteral("reestr.txt"), "1^1,00^^^^01.01.21^^" + QByteArray(40, '7') + "^1^1\r\n" + QByteArray(200, ' '), {}},
                {QStringLiteral("lastreestr.txt"), "99", {}}}),
         QStringLiteral("Строка 1 реестра: Значение поля NUM_PRIKAZ длиннее, чем позволяет база данных: 40 символов, "
                        "допустимо не более 30 («7777777777777777777777777777777777777777»).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.route(ReestrPath, QStringLiteral("get_reestr"), c.reply);
        protocol.clear();
        try {
            connect->LoadPriceRegistry(true);
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError& e) {
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
            // The error stands on the row, and the same text is raised.
            EXPECT_EQ(protocol.last(), QStringLiteral("2:") + e.message());
        }
        EXPECT_EQ(rows("TBL_REESTR"), stored);
        EXPECT_EQ(mark("LAST_REESTR"), sample_data::RegistryMark);
    }
}

// --- rejected batches ------------------------------------------------------------------------------

TEST_F(ReferenceTest, RejectedBatchesMergeIncrementallyAndMoveTheMarkOnce)
{
    const int items = options.brakRecords + options.brakWithdrawals + options.brakAdditions;
    EXPECT_EQ(connect->LoadRejectedBatches(false), items);
    // Withdrawals removed records of the first part; the additions came after them.
    EXPECT_EQ(rows("TBL_BRAK"), options.brakRecords - options.brakWithdrawals + options.brakAdditions);
    EXPECT_EQ(mark("LAST_BRAK"), items);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE IS_NEW = 1")), rows("TBL_BRAK"));
    // Dates before 2000 never reach the table; 2019 ones do.
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE BEGIN_DOC_DATE >= '2019-01-01'")), 0);

    // Second run: asked with the new mark, nothing comes, nothing changes.
    const std::int64_t maxId = count(QStringLiteral("SELECT MAX(ID) FROM TBL_BRAK"));
    EXPECT_EQ(connect->LoadRejectedBatches(false), 0);
    EXPECT_EQ(asked(BrakPath, QStringLiteral("get_brak"), QStringLiteral("last_brak")),
              (QStringList{QStringLiteral("0"), QString::number(items)}));
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_BRAK")), maxId);
    EXPECT_EQ(mark("LAST_BRAK"), items);

    // A later record of a known code updates its row in place.
    QFile f(QDir(simDir).filePath(QStringLiteral("brak/brak.xml")));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("<item><code>300</code><trade_name>X</trade_name><series>S</series><region>1</region><is_lec>1</is_lec>"
            "<history_id>900</history_id></item>\r\n");
    f.close();
    EXPECT_EQ(connect->LoadRejectedBatches(false), 1);
    EXPECT_EQ(rows("TBL_BRAK"), options.brakRecords - options.brakWithdrawals + options.brakAdditions);
    EXPECT_EQ(value(QStringLiteral("SELECT SERIES FROM TBL_BRAK WHERE CODE = 300")).asString(), QStringLiteral("S"));
    // What that record lacks is NULL, not the value of the record before it.
    EXPECT_TRUE(value(QStringLiteral("SELECT FABR_NAME FROM TBL_BRAK WHERE CODE = 300")).isNull());
    EXPECT_EQ(mark("LAST_BRAK"), 900);

    // A full reload: nothing is new afterwards.
    EXPECT_EQ(connect->LoadRejectedBatches(true), items + 1);
    EXPECT_EQ(asked(BrakPath, QStringLiteral("get_brak"), QStringLiteral("last_brak")).last(), QStringLiteral("0"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE IS_NEW = 1")), 0);
    EXPECT_EQ(mark("LAST_BRAK"), 900);
}

TEST_F(ReferenceTest, BrokenRejectedBatchPackagesLeaveTheOldListAndDelAllEmptiesIt)
{
    connect->LoadRejectedBatches(false);
    const std::int64_t stored = rows("TBL_BRAK");
    const std::int64_t lastBrak = mark("LAST_BRAK");
    // A broken archive, also on a full reload: the old list stays (it is not deleted first).
    sim.route(BrakPath, QStringLiteral("get_brak"), Reply::bytes(QByteArray(500, 'x')));
    for (bool full : {false, true}) {
        try {
            connect->LoadRejectedBatches(full);
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError& e) {
            EXPECT_EQ(e.message(), MsgUnpackFailed);
        }
        EXPECT_EQ(rows("TBL_BRAK"), stored);
        EXPECT_EQ(mark("LAST_BRAK"), lastBrak);
    }
    // A bad date in the middle: nothing of the package is stored.
    sim.route(BrakPath, QStringLiteral("get_brak"),
              Reply::zip({{QStringLiteral("brak.txt"),
                           "<brak><item><code>5000</code><a/><b/><c/><d/><e/><history_id>2000</history_id></item>"
                           "<item><code>5001</code><a/><b/><c/><d/><begin_doc_date>1.1.2020</begin_doc_date></item></brak>",
                           {}}}));
    EXPECT_THROW(connect->LoadRejectedBatches(false), ReferenceFormatError);
    EXPECT_EQ(rows("TBL_BRAK"), stored);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE CODE = 5000")), 0);
    EXPECT_EQ(mark("LAST_BRAK"), lastBrak);

    // DelAll on an incremental run: the list is emptied, the items that follow are not stored,
    // the mark stays.
    sim.clearRoutes();
    QString error;
    ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
    writeSim(QStringLiteral("brak/delall"), "1");
    protocol.clear();
    EXPECT_EQ(connect->LoadRejectedBatches(false), 0);
    EXPECT_EQ(rows("TBL_BRAK"), 0);
    EXPECT_EQ(mark("LAST_BRAK"), lastBrak);
    EXPECT_EQ(protocol.last(), QStringLiteral("4:") + reference_msg::BrakClear);
}

// --- refusals ----------------------------------------------------------------------------------------

TEST_F(ReferenceTest, RefusalsArriveOnceWithANoticeAndABadReplyStoresNothing)
{
    EXPECT_EQ(connect->LoadSupplierRefusals(), options.refusals);
    EXPECT_EQ(rows("TBL_DEFECTURA"), options.refusals);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURA WHERE READED_LINE = 0 AND DT_SAVED IS NOT NULL")),
              options.refusals);
    EXPECT_EQ(notices, QStringList{QStringLiteral("ActDistribDefectura|Смотреть отказы| Есть новые отказы поставщиков|"
                                                  "Есть новые отказы проставщиков. Нажмите на кнопку для просмотра.")});
    EXPECT_EQ(protocol, (QStringList{QStringLiteral("0:") + reference_msg::RefusalsLoad, QStringLiteral("1:")}));

    // Nothing new: the mark is the largest SERVER_ID, no notice.
    notices.clear();
    EXPECT_EQ(connect->LoadSupplierRefusals(), 0);
    EXPECT_EQ(asked(BrakPath, QStringLiteral("get_defectura"), QStringLiteral("last_def")),
              (QStringList{QStringLiteral("0"), QString::number(options.refusals)}));
    EXPECT_TRUE(notices.isEmpty());

    // A reply whose last refusal does not convert: none of its rows are stored, the error stays
    // on the row and nothing is raised.
    sim.route(BrakPath, QStringLiteral("get_defectura"),
              Reply::xml(QStringLiteral("<D><R><SERVER_ID>100</SERVER_ID></R><R><SERVER_ID>101</SERVER_ID>"
                                        "<ZAKAZ_COUNT>много</ZAKAZ_COUNT></R></D>")));
    protocol.clear();
    EXPECT_EQ(connect->LoadSupplierRefusals(), 0);
    EXPECT_EQ(rows("TBL_DEFECTURA"), options.refusals);
    EXPECT_EQ(protocol, (QStringList{QStringLiteral("0:") + reference_msg::RefusalsLoad,
                                     QStringLiteral("2:") + reference_msg::RefusalsFailed}));
    EXPECT_TRUE(notices.isEmpty());
}

// --- catalogue --------------------------------------------------------------------------------------

TEST_F(ReferenceTest, CatalogueComesInPacketsAndASecondRunAsksOnce)
{
    EXPECT_EQ(connect->LoadReferenceCatalogue(false), options.tradeNames);
    EXPECT_EQ(rows("TBL_REESTR_NAMES"), options.tradeNames);
    EXPECT_EQ(asked(CataloguePath, QStringLiteral("get_reestr_names_new"), QStringLiteral("last_history_id")),
              (QStringList{QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")}));
    EXPECT_TRUE(protocol.contains(QStringLiteral("3:Загрузка пакета №3")));
    EXPECT_EQ(protocol.last(), QStringLiteral("1:"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR_NAMES WHERE REESTR_PRICE > 0")), options.tradeNames / 3);

    sim.clearJournal();
    EXPECT_EQ(connect->LoadReferenceCatalogue(false), 0);
    EXPECT_EQ(asked(CataloguePath, QStringLiteral("get_reestr_names_new"), QStringLiteral("last_history_id")),
              QStringList{QStringLiteral("300")});
    EXPECT_EQ(rows("TBL_REESTR_NAMES"), options.tradeNames);
}

TEST_F(ReferenceTest, CatalogueServersThatRepeatOrFailEndTheStepAndKeepTheOldCatalogue)
{
    connect->LoadReferenceCatalogue(false);
    const std::int64_t stored = rows("TBL_REESTR_NAMES");
    // Duplicates of one trade-name and producer pair: the clean-up keeps the lowest id, also
    // when the server has nothing new (a reply of exactly 100 bytes).
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, CODE, TRADE_NAME_ID, FABR_NAME_ID, HISTORY_ID) "
                        "SELECT 100000 + ID, 900000 + CODE, TRADE_NAME_ID, FABR_NAME_ID, 1 FROM TBL_REESTR_NAMES WHERE ID <= 5"));
    sim.route(CataloguePath, QStringLiteral("get_reestr_names_new"), Reply::ofSize(100));
    connect->LoadReferenceCatalogue(false);
    EXPECT_EQ(rows("TBL_REESTR_NAMES"), stored);

    // A server that answers every request with the same packet: two requests, then the end.
    const QByteArray packet = "<R><E><CODE>700001</CODE><HISTORY_ID>1</HISTORY_ID><TRADE_NAME>Новое</TRADE_NAME></E>"
                              + QByteArray(200, ' ') + "</R>";
    sim.route(CataloguePath, QStringLiteral("get_reestr_names_new"),
              Reply::zip({{QStringLiteral("reestr_names.xml"), packet, {}}}));
    sim.clearJournal();
    connect->LoadReferenceCatalogue(true);
    EXPECT_EQ(asked(CataloguePath, QStringLiteral("get_reestr_names_new"), QStringLiteral("last_history_id")),
              (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(rows("TBL_REESTR_NAMES"), 1);

    // Unpacking fails: the row says so, the catalogue is untouched, nothing is raised.
    sim.route(CataloguePath, QStringLiteral("get_reestr_names_new"), Reply::bytes(QByteArray(300, 'z')));
    protocol.clear();
    EXPECT_EQ(connect->LoadReferenceCatalogue(true), 0);
    EXPECT_EQ(rows("TBL_REESTR_NAMES"), 1);
    EXPECT_EQ(protocol.last(), QStringLiteral("2:") + reference_msg::CatalogueUnpackFailed + MsgUnpackFailed);
}

// --- names -------------------------------------------------------------------------------------------

TEST_F(ReferenceTest, MissingNamesAreCompletedAndTheLoopEndsWhenAPacketRepeats)
{
    options.namesLeftOutEvery = 7;
    sample_data::FillNameDictionaries(dm->DBVelmora, options);
    addDistrib(1, QStringLiteral("D001"), QStringLiteral("Поставщик"));
    // Price lines refer to every trade name and producer, and to one id the server does not know.
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::Statement ins(tr, QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, "
                                                  "PRICE) VALUES (:ID, 1, :ID, :F, 10)"));
        for (int i = 1; i <= 300; ++i) {
            ins.set(u"ID", i).set(u"F", i % 40 + 1);
            ins.execute();
        }
        tr.commit();
    }
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) "
                        "VALUES (1000, 1, 99999, 1, 10)"));
    // A stored name of two characters is asked for again; the server's name of 300 characters is cut.
    exec(QStringLiteral("UPDATE TBL_TRADE_NAME SET TRADE_NAME = 'Аб' WHERE SERVER_ID = 1"));
    QByteArray names = "1\t" + QString(300, QChar(u'Ж')).toUtf8() + '\n';
    for (const auto& n : sample_data::MakeTradeNames(options))
        if (n.id != 1)
            names += QByteArray::number(n.id) + '\t' + n.name.toUtf8() + '\n';
    writeSim(QStringLiteral("trade_names.tsv"), names);
    const std::int64_t missingTrade = int(ReferenceLoader(dm->DBVelmora, {}).MissingIds(NameKind::Trade).size());
    EXPECT_EQ(missingTrade, 300 / 7 + 1);   // the left-out ones and 99999 (the short name is still a name)

    connect->LoadMissingNames();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE TRADE_NAME > ''")), 300);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_FABR_NAME WHERE FABR_NAME > ''")), 40);
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 1")).asString(),
              QString(NameMaxChars, QChar(u'Ж')));
    // Trade names: the packet of every missing id, then ";99999;" alone, which repeats: the end.
    QStringList packets;
    for (const auto& r : sim.journal())
        if (r.path == TradeNamesPath)
            packets << QString::fromLatin1(r.part(QStringLiteral("ZakazData"))->bytes);
    ASSERT_EQ(packets.size(), 2);
    EXPECT_TRUE(packets[0].startsWith(QStringLiteral(";1;")));   // the price lines come first
    EXPECT_TRUE(packets[0].endsWith(QStringLiteral(";\r\n")));
    EXPECT_EQ(packets[1], QStringLiteral(";99999;\r\n"));
    int fabrPosts = 0;
    for (const auto& r : sim.journal()) {
        if (r.path == FabrNamesPath) {
            ++fabrPosts;
            EXPECT_EQ(r.part(QStringLiteral("ZakazData"))->fileName, QStringLiteral("FileName"));
        }
    }
    EXPECT_EQ(fabrPosts, 1);
    EXPECT_TRUE(protocol.contains(QStringLiteral("3:Запись пакета №2")));
}

// The ids as the plain statement finds them: every source's distinct ids without a non-blank
// name, in the order of the sources, each once.
std::vector<qint64> plainMissingIds(TDM& dm, const QString& dict, const QString& name,
                                    const std::vector<std::pair<QString, QString>>& sources, kit::fb::Transaction* within = nullptr)
{
    std::optional<kit::fb::Transaction> own;
    if (!within)
        own.emplace(dm.DBVelmora, kit::fb::Transaction::Read);
    kit::fb::Transaction& tr = within ? *within : *own;
    std::vector<qint64> ids;
    for (const auto& [table, column] : sources) {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT DISTINCT S.%2 FROM %1 S WHERE S.%2 > 0 AND NOT EXISTS "
                                                    "(SELECT 1 FROM %3 N WHERE N.SERVER_ID = S.%2 AND N.%4 > '')")
                                         .arg(table, column, dict, name));
        while (ds->next())
            if (std::find(ids.begin(), ids.end(), ds->field(0).asInt64()) == ids.end())
                ids.push_back(ds->field(0).asInt64());
    }
    return ids;
}

TEST_F(ReferenceTest, MissingIdsAreThoseThePlainStatementFinds)
{
    // Names: present, empty, blank, NULL, a name without a server id, a server id held twice
    // (once blank), a negative server id.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (2, 2, '')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (3, 3, '   ')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (4, 4, NULL)"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (5, NULL, 'Без кода')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (6, 5, ' ')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (7, 5, 'Но-шпа')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (8, -9, 'Минус')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (1, 10, 'Завод')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (2, 11, '')"));
    // Lines referring to them, repeated, with NULL, 0 and negative ids, out of order.
    const int lines[][2] = {{7, 10}, {1, 12}, {1, 12}, {2, 11}, {3, 0}, {4, -1}, {5, 10}, {6, 13}, {6, 13}, {0, 10}, {-9, 11}};
    int id = 0;
    for (const auto& l : lines)
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (%1, 1, %2, %3, 10)")
                 .arg(++id).arg(l[0]).arg(l[1]));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (%1, 1, NULL, NULL, 10)").arg(++id));
    // Later sources: an id only they hold, one the lines hold too, a name present.
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (ID, TRADE_NAME_ID, FABR_NAME_ID) VALUES (1, 8, 14)"));
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (ID, TRADE_NAME_ID, FABR_NAME_ID) VALUES (2, 6, 10)"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, PARENT_TRADE_NAME_ID, PARENT_FABR_NAME_ID) "
                        "VALUES (1, 1, 10, 9, NULL)"));

    const std::vector<std::pair<QString, QString>> tradeSources = {
        {QStringLiteral("TBL_PRICE_LISTS"), QStringLiteral("TRADE_NAME_ID")},
        {QStringLiteral("TBL_DEFECTURA"), QStringLiteral("TRADE_NAME_ID")},
        {QStringLiteral("TBL_REESTR_NAMES"), QStringLiteral("TRADE_NAME_ID")},
        {QStringLiteral("TBL_REESTR_NAMES"), QStringLiteral("PARENT_TRADE_NAME_ID")}};
    const std::vector<std::pair<QString, QString>> fabrSources = {
        {QStringLiteral("TBL_PRICE_LISTS"), QStringLiteral("FABR_NAME_ID")},
        {QStringLiteral("TBL_DEFECTURA"), QStringLiteral("FABR_NAME_ID")},
        {QStringLiteral("TBL_REESTR_NAMES"), QStringLiteral("FABR_NAME_ID")}};
    ReferenceLoader loader(dm->DBVelmora, {});
    const std::vector<qint64> trade = loader.MissingIds(NameKind::Trade);
    EXPECT_EQ(trade, (std::vector<qint64>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(trade, plainMissingIds(*dm, QStringLiteral("TBL_TRADE_NAME"), QStringLiteral("TRADE_NAME"), tradeSources));
    const std::vector<qint64> fabr = loader.MissingIds(NameKind::Producer);
    EXPECT_EQ(fabr, (std::vector<qint64>{11, 12, 13, 14}));
    EXPECT_EQ(fabr, plainMissingIds(*dm, QStringLiteral("TBL_FABR_NAME"), QStringLiteral("FABR_NAME"), fabrSources));

    // In a transaction that deleted names, their ids are missing there and only there.
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_TRADE_NAME WHERE SERVER_ID IN (1, 5)"));
        const std::vector<qint64> within = loader.MissingIds(NameKind::Trade, &tr);
        EXPECT_EQ(within, (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(within, plainMissingIds(*dm, QStringLiteral("TBL_TRADE_NAME"), QStringLiteral("TRADE_NAME"), tradeSources, &tr));
        tr.rollback();
    }
    EXPECT_EQ(loader.MissingIds(NameKind::Trade), trade);
}

TEST_F(ReferenceTest, MissingIdsStopAtAPacketInTheOrderOfThePlainStatement)
{
    // More missing line ids than a packet holds, written in descending order; a lower id in a
    // later source never gets in.
    const int n = ReferenceLoader::MaxIdsPerPacket + 700;
    exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = %1; BEGIN WHILE (I > 0) DO BEGIN "
                        "INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) "
                        "VALUES (:I, 1, 1000 + :I, 1, 10); I = I - 1; END END").arg(n));
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (ID, TRADE_NAME_ID, FABR_NAME_ID) VALUES (1, 3, 1)"));
    const std::vector<qint64> ids = ReferenceLoader(dm->DBVelmora, {}).MissingIds(NameKind::Trade);
    std::vector<qint64> plain = plainMissingIds(*dm, QStringLiteral("TBL_TRADE_NAME"), QStringLiteral("TRADE_NAME"),
                                                {{QStringLiteral("TBL_PRICE_LISTS"), QStringLiteral("TRADE_NAME_ID")}});
    plain.resize(ReferenceLoader::MaxIdsPerPacket);
    EXPECT_EQ(ids, plain);
    EXPECT_EQ(ids.front(), 1001);
}

TEST_F(ReferenceTest, AnEmptyNamesReplyFailsOnlyItsHalf)
{
    addDistrib(1, QStringLiteral("D001"), QStringLiteral("Поставщик"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (1, 1, 5, 6, 10)"));
    sim.route(TradeNamesPath, QStringLiteral("get_lost_id_trade_names"), Reply::text(QString()));
    connect->LoadMissingNames();
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + reference_msg::BadServerReply));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_FABR_NAME WHERE SERVER_ID = 6")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME")), 0);
}

// The full reload of the names deletes the server's names only together with the first packet
// that replaces them: a reply that fails leaves both dictionaries as they were.
TEST_F(ReferenceTest, AReloadOfTheNamesThatFailsKeepsTheOldNames)
{
    addDistrib(1, QStringLiteral("D001"), QStringLiteral("Поставщик"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (1, 1, 5, 6, 10)"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (-1, 5, 'Старое имя')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (-2, 77, 'Ненужное имя')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (-1, 6, 'Старый производитель')"));
    bool namesFail = true;
    sim.route(TradeNamesPath, QStringLiteral("get_lost_id_trade_names"), [&namesFail](const platform_sim::RecordedRequest&) {
        return namesFail ? Reply::text(QString())
                         : Reply::zip({{QStringLiteral("tnlist.txt"), EncodeCp1251(QStringLiteral("5=Новое имя\r\n")), {}}});
    });
    connect->LoadMissingNames(true);
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + reference_msg::BadServerReply));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID IN (5, 77)")), 2);
    // The producers' half had its reply: its dictionary holds only what the server sent for id 6.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_FABR_NAME WHERE SERVER_ID = 6")), 1);
    EXPECT_NE(value(QStringLiteral("SELECT FABR_NAME FROM TBL_FABR_NAME WHERE SERVER_ID = 6")).asString(),
              QStringLiteral("Старый производитель"));

    // With the reply, the names the tables refer to come back and the unused one is gone.
    namesFail = false;
    connect->LoadMissingNames(true);
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 5")).asString(),
              QStringLiteral("Новое имя"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID = 77")), 0);
}

TEST_F(ReferenceTest, SingleNameLookUps)
{
    struct Case {
        const char* reply;
        std::int64_t stored;
    };
    const Case cases[] = {{"17;Аспирин", 1}, {"0;x", 0}, {"18;", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        exec(QStringLiteral("DELETE FROM TBL_TRADE_NAME"));
        sim.route(QStringLiteral("/client_scripts/version12/get_tn_by_id.php"), QStringLiteral("get_tn_by_id"),
                  Reply::text(QString::fromUtf8(c.reply)));
        connect->LoadTradeName(17);
        EXPECT_EQ(rows("TBL_TRADE_NAME"), c.stored);
    }
    EXPECT_EQ(asked(QStringLiteral("/client_scripts/version12/get_tn_by_id.php"), QStringLiteral("get_tn_by_id"),
                    QStringLiteral("trade_name_id"))
                  .value(0),
              QStringLiteral("17"));

    // The producer look-up of the sample server, and a second look-up updating in place.
    connect->LoadProducerName(3);
    connect->LoadProducerName(3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_FABR_NAME WHERE SERVER_ID = 3")), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT FABR_NAME FROM TBL_FABR_NAME WHERE SERVER_ID = 3")).asString(),
              sample_data::MakeProducers(options)[2].name);
}

// The same downloads on the program's own database, whose triggers fill ids and short names.
class ReferenceOnProgramDatabase : public ReferenceTest {
protected:
    bool programDatabase() const override { return true; }
};

TEST_F(ReferenceOnProgramDatabase, EveryDownloadFillsItsTableOnce)
{
    options.namesLeftOutEvery = 10;
    sample_data::FillNameDictionaries(dm->DBVelmora, options);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            // A duplicate of a trade-name and producer pair goes at the next catalogue step.
            exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (CODE, TRADE_NAME_ID, FABR_NAME_ID, HISTORY_ID) "
                                "SELECT FIRST 1 1, TRADE_NAME_ID, FABR_NAME_ID, 0 FROM TBL_REESTR_NAMES"));
            EXPECT_EQ(rows("TBL_REESTR_NAMES"), options.tradeNames + 1);
        }
        connect->LoadPriceRegistry(false);
        connect->LoadRejectedBatches(false);
        EXPECT_EQ(connect->LoadSupplierRefusals(), run == 0 ? options.refusals : 0);
        EXPECT_EQ(connect->LoadReferenceCatalogue(false), run == 0 ? options.tradeNames : 0);
        connect->LoadMissingNames();
        EXPECT_EQ(rows("TBL_REESTR"), options.tradeNames / options.registryEvery);
        EXPECT_EQ(rows("TBL_BRAK"), options.brakRecords - options.brakWithdrawals + options.brakAdditions);
        EXPECT_EQ(rows("TBL_DEFECTURA"), options.refusals);
        EXPECT_EQ(rows("TBL_REESTR_NAMES"), options.tradeNames);
        EXPECT_EQ(rows("TBL_TRADE_NAME"), options.tradeNames);
        EXPECT_EQ(rows("TBL_FABR_NAME"), options.producers);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR_NAMES WHERE SHORT_NAME > ''")), options.tradeNames);
    EXPECT_EQ(protocol.filter(QStringLiteral("2:")), QStringList{});
}

} // namespace
