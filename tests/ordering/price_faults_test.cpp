// The price-list step against a bad network and a bad server: every fault is played by the
// simulator on a copy of a database that holds a good import of three distributors, and the
// stored price lists must come out whole. A distributor is either all old or all new, the
// consolidated rows match the price rows, the price index blob matches its distributor's rows,
// and the reason is on the protocol row or in the raised error. Also: a program killed before
// the rebuild, and two workplaces updating at once.
#include "dm_fixture.h"
#include "../kill_harness.h"

#include "exchange/PriceMarks.h"
#include "exchange/ServerAddress.h"
#include "exchange/Utils.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cstdlib>
#include <map>
#include <random>

namespace {

using platform_sim::Reply;

const QString ConfScript = QStringLiteral("/client_scripts/version12/get_conf_spr.php");
const QString PriceScript = QStringLiteral("/client_scripts/version12/get_price.php");

// What a distributor's price list looks like in the database.
struct ListState {
    QString lastPrice;
    std::int64_t rows = 0;
    std::int64_t idSum = 0;
    QByteArray blob;
    bool operator==(const ListState&) const = default;
};

// A price ZIP whose entry declares `declared` unpacked bytes (local and central headers).
QByteArray zipDeclaring(const QString& entryName, const QByteArray& data, quint32 declared)
{
    QByteArray zip = kit::zip::buildSingle(entryName, data);
    qToLittleEndian<quint32>(declared, zip.data() + 22);   // local header: uncompressed size
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (central >= 0)
        qToLittleEndian<quint32>(declared, zip.data() + central + 24);
    return zip;
}

// An archive without entries, carrying a comment so that the reply is longer than 100 bytes.
QByteArray emptyZipWithComment()
{
    const QByteArray comment(120, 'c');
    QByteArray eocd("PK\x05\x06", 4);
    eocd += QByteArray(16, '\0');
    char len[2];
    qToLittleEndian<quint16>(quint16(comment.size()), len);
    eocd += QByteArray(len, 2) + comment;
    return eocd;
}

class PriceFaults : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        ASSERT_TRUE(sim.start());
        setTimeout(3000);
        options.distributors = 3;
        options.linesPerList = 300;
        options.tradeNames = 200;
        options.producers = 40;
        simDir = QDir(dir.path()).filePath(QStringLiteral("sim"));
        QString error;
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, options, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
        sample_data::FillNameDictionaries(dm->DBVelmora, options);
        distribs = sample_data::MakeDistributors(options);

        // The good import every row starts from.
        run();
        ASSERT_TRUE(boxes.isEmpty());
        ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), storedRows(0) + storedRows(1) + storedRows(2));
        expectConsistent("good import");
        for (const auto& d : distribs)
            oldState[d.code] = state(d.code);
        dbPath = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        goodPath = QDir(dir.path()).filePath(QStringLiteral("good.fdb"));
        reopen([&] { ASSERT_TRUE(QFile::copy(dbPath, goodPath)); });

        // From now on the server offers a new file of every distributor.
        QStringList conf = sample_data::ConfigLines(distribs);
        for (const auto& d : distribs) {
            conf.replaceInStrings(QStringLiteral("p%1=%2").arg(d.code, d.priceName),
                                  QStringLiteral("p%1=%2").arg(d.code, newName(d.code)));
            serve(d.code, newName(d.code) + QStringLiteral(".txt"), sample_data::PriceFileBytes(options, d, options.linesPerList, 1));
        }
        QFile f(QDir(simDir).filePath(QStringLiteral("conf.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(EncodeCp1251(conf.join(QStringLiteral("\r\n"))));
        f.close();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }

    void setTimeout(int ms)
    {
        TransportSettings settings;
        settings.httpTimeoutMs = ms;
        settings.serverAddress = sim.hostPort();
        TransportHooks hooks;
        hooks.settings = [settings] { return settings; };
        hooks.log = [](const QString&) {};
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);
    }

    // Closes the database, runs `between` and opens it again with fresh modules.
    void reopen(const std::function<void()>& between)
    {
        prices.reset();
        order.reset();
        dm->disconnect();
        between();
        dm->connect();
        order = std::make_unique<TCurrentOrder>(*dm);
        order->setLostLinesView(&lost);
        prices = std::make_unique<TDataPrices>(*dm, *order, ProgressSink{});
    }
    void restoreGood()
    {
        reopen([&] {
            QFile::remove(dbPath);
            ASSERT_TRUE(QFile::copy(goodPath, dbPath));
            QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        });
    }

    PriceStepHooks hooks()
    {
        PriceStepHooks h;
        ServerAddressSettings addr;
        addr.userCode = QStringLiteral("7001");
        const QString host = sim.hostPort();
        const QString refusedHost = QStringLiteral("127.0.0.1:%1").arg(platform_sim::Simulator::closedPort());
        h.scriptUrl = [this, addr, host, refusedHost](const QString& key) {
            return BuildScriptUrl(addr, key == refusedKey ? refusedHost : host, key);
        };
        h.rebuildPriceCross = [this] { prices->MakePriceCross(); };
        h.rebuildTransaction = [this] { return dm->Tr.get(); };
        h.maxEntryBytes = 16 * 1024 * 1024;
        h.maxPacketBytes = 16 * 1024 * 1024;
        return h;
    }
    // One run of the step; the error it raises, if any. `adjust` may add to the progress sink.
    QString run(const std::function<void(ProgressSink&)>& adjust = {})
    {
        protocol.clear();
        ProgressSink sink;
        sink.logProgress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        sink.errorBox = [this](const QString& text) { boxes << text; };
        if (adjust)
            adjust(sink);
        PriceListLoader loader(dm->DBVelmora, hooks(), sink);
        try {
            loader.LoadPriceLists();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    void serve(const QString& code, const QString& fileName, const QByteArray& bytes)
    {
        QDir folder(QDir(simDir).filePath(QStringLiteral("prices/") + code));
        folder.removeRecursively();
        QDir().mkpath(folder.path());
        QFile f(folder.filePath(fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QString newName(const QString& code) { return code + QStringLiteral("-next"); }
    int storedRows(int i, int version = 0)
    {
        return int(ParsePriceFile(DecodeCp1251(sample_data::PriceFileBytes(options, distribs[size_t(i)], options.linesPerList, version)),
                                  QDate::currentDate())
                       .rows.size());
    }

    ListState state(const QString& code)
    {
        ListState s;
        const kit::fb::Params p{{QStringLiteral("C"), code}};
        s.lastPrice = value(QStringLiteral("SELECT LAST_PRICE_LIST FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"), p).asString();
        s.rows = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                      "WHERE D.DISTRIB_CODE = :C"), p);
        s.idSum = count(QStringLiteral("SELECT COALESCE(SUM(P.ID), 0) FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D "
                                       "ON D.ID = P.DISTRIB_ID WHERE D.DISTRIB_CODE = :C"), p);
        s.blob = value(QStringLiteral("SELECT PRICE_DATA FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"), p).asBytes();
        return s;
    }
    bool isNew(int i)
    {
        const ListState s = state(distribs[size_t(i)].code);
        return s.lastPrice == newName(distribs[size_t(i)].code) && s.rows == storedRows(i, 1);
    }

    // The consolidated rows are exactly the price rows, each index blob is exactly its
    // distributor's rows, and no rebuild is pending.
    void expectConsistent(const std::string& where)
    {
        SCOPED_TRACE(where);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P WHERE NOT EXISTS "
                                       "(SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID AND C.PRICE = P.PRICE)")),
                  0);
        EXPECT_FALSE(price_cross_mark::isSet(dm->DBVelmora));
        for (const auto& d : distribs) {
            const QByteArray blob =
                value(QStringLiteral("SELECT PRICE_DATA FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"), {{QStringLiteral("C"), d.code}}).asBytes();
            const auto entry = kit::zip::Archive::open(blob).extract(PriceIndexEntryName);
            ASSERT_TRUE(entry.has_value()) << d.code.toStdString();
            std::vector<PriceIndexRecord> rows;
            auto ds = dm->OpenQuery(QStringLiteral("SELECT P.ID, P.PRICE FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                                   "WHERE D.DISTRIB_CODE = '%1' ORDER BY P.ID").arg(d.code));
            while (ds->next())
                rows.push_back(PriceIndexRecord{std::int32_t(ds->field(0).asInt64()), std::int32_t(ds->field(1).asDecimal().scaledTruncated(2))});
            EXPECT_EQ(*entry, EncodePriceIndex(rows)) << d.code.toStdString();
        }
    }

    platform_sim::Simulator sim;
    sample_data::Options options;
    std::vector<sample_data::Distributor> distribs;
    std::map<QString, ListState> oldState;
    QString simDir, dbPath, goodPath;
    QString refusedKey;
    QStringList boxes;
};

struct FaultRow {
    const char* name;
    const char* operation;   // "conf", "distrib_data" or "price"
    const char* distrib;     // the price fault's distributor (index into the sample list), or null
    std::function<Reply(const QByteArray& goodPrice)> reply;   // null: the connection is refused
    bool raises;             // the step ends with an error
    const char* message;     // the error, or the faulted distributor's row status, contains this
};

TEST_F(PriceFaults, EveryFaultKeepsTheStoredListsWhole)
{
    const QByteArray goodD002 = kit::zip::buildSingle(newName(QStringLiteral("D002")) + QStringLiteral(".txt"),
                                                      sample_data::PriceFileBytes(options, distribs[1], options.linesPerList, 1));
    const auto page = [](int status) { return [status](const QByteArray&) { return Reply::httpError(status); }; };
    const auto timeOut = [](const QByteArray&) { return Reply::noAnswer(); };
    const auto hangUp = [](const QByteArray&) { return Reply::closeWithoutReply(); };
    const auto bytes = [](QByteArray b) { return [b](const QByteArray&) { return Reply::bytes(b, "application/zip"); }; };
    QByteArray badLines = EncodeCp1251(QStringLiteral("#59\r\nNAME;PRICE1\r\n"));
    for (int i = 0; i < 400; ++i)
        badLines += "x" + QByteArray::number(i) + ";1,5\r\n";

    // Random bytes as a price file: 4 MB, past the longest line the reader takes.
    std::mt19937_64 random(57);
    QByteArray noise(4 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i + 8 <= noise.size(); i += 8)
        qToLittleEndian<quint64>(random(), noise.data() + i);

    const FaultRow rows[] = {
        {"time-out: configuration", "conf", nullptr, timeOut, true, "Время ожидания ответа сервера истекло."},
        {"time-out: directory", "distrib_data", nullptr, timeOut, true, "Время ожидания ответа сервера истекло."},
        {"time-out: first price", "price", "D001", timeOut, true, "Время ожидания ответа сервера истекло."},
        {"time-out: second price", "price", "D002", timeOut, true, "Время ожидания ответа сервера истекло."},
        {"refused: configuration", "conf", nullptr, nullptr, true, "Загрузка конфигурации клиента: Нет связи с сервером"},
        {"refused: directory", "distrib_data", nullptr, nullptr, true, "Загрузка данных поставщиков: Нет связи с сервером"},
        {"refused: every price", "price", nullptr, nullptr, false, "Нет связи с сервером"},
        {"hang-up: configuration", "conf", nullptr, hangUp, true, "Нет связи с сервером"},
        {"hang-up: directory", "distrib_data", nullptr, hangUp, true, "Нет связи с сервером"},
        {"hang-up: first price", "price", "D001", hangUp, false, "Нет связи с сервером"},
        {"hang-up: second price", "price", "D002", hangUp, false, "Нет связи с сервером"},
        {"404: configuration", "conf", nullptr, page(404), true, "сервер ответил ошибкой 404"},
        {"500: configuration", "conf", nullptr, page(500), true, "сервер ответил ошибкой 500"},
        {"504: configuration", "conf", nullptr, page(504), true, "Время ожидания от сервера истекло."},
        {"404: directory", "distrib_data", nullptr, page(404), true, "сервер ответил ошибкой 404"},
        {"500: directory", "distrib_data", nullptr, page(500), true, "сервер ответил ошибкой 500"},
        {"504: directory", "distrib_data", nullptr, page(504), true, "Время ожидания от сервера истекло."},
        {"404: first price", "price", "D001", page(404), false, "сервер ответил ошибкой 404"},
        {"500: first price", "price", "D001", page(500), false, "сервер ответил ошибкой 500"},
        {"504: first price", "price", "D001", page(504), false, "Время ожидания от сервера истекло."},
        {"404: second price", "price", "D002", page(404), false, "сервер ответил ошибкой 404"},
        {"500: second price", "price", "D002", page(500), false, "сервер ответил ошибкой 500"},
        {"504: second price", "price", "D002", page(504), false, "Время ожидания от сервера истекло."},
        {"HTML page with status 200: configuration", "conf", nullptr,
         [](const QByteArray&) { return Reply::text(QStringLiteral("<html><body>Сайт на обслуживании</body></html>")); }, true,
         "сервер прислал страницу вместо данных"},
        {"configuration without price lines", "conf", nullptr,
         [](const QByteArray&) { return Reply::text(QStringLiteral("phone=1\r\nversion=3")); }, true,
         "в ответе сервера нет списка прайс-листов"},
        {"truncated ZIP", "price", "D002", [](const QByteArray& good) { return Reply::bytes(good.left(good.size() / 2)); }, false,
         "Невозможно распаковать полученный пакет данных."},
        {"ZIP without the entry", "price", "D002",
         [](const QByteArray&) { return Reply::zip({{QStringLiteral("other.dat"), QByteArray(500, 'o'), {}}}); }, false,
         "Невозможно распаковать полученный пакет данных."},
        {"empty ZIP", "price", "D002", bytes(emptyZipWithComment()), false, "Пакет прайс-листа пуст."},
        {"huge declared size", "price", "D002",
         [&](const QByteArray&) {
             return Reply::bytes(zipDeclaring(QStringLiteral("D002-next.txt"),
                                              sample_data::PriceFileBytes(options, distribs[1], options.linesPerList, 1),
                                              0xF0000000u));
         },
         false, "больше допустимых 16 МБ"},
        {"entry name with ../", "price", "D002",
         [&](const QByteArray&) {
             return Reply::zip({{QStringLiteral("../../../x.txt"), sample_data::PriceFileBytes(options, distribs[1], 300, 1), {}}});
         },
         false, "Недопустимое имя файла в пакете прайс-листа: «../../../x.txt»"},
        {"all lines unreadable", "price", "D002",
         [&](const QByteArray&) { return Reply::zip({{QStringLiteral("D002-next.txt"), badLines, {}}}); }, false,
         "нет ни одной годной строки (пропущено строк: 400)"},
        {"empty price file", "price", "D002",
         [](const QByteArray&) { return Reply::zip({{QStringLiteral("D002-next.txt"), QByteArray(), {}}}); }, false,
         "Файл прайс-листа неполон: нет строк с данными."},
        {"entry name longer than its column", "price", "D002",
         [&](const QByteArray&) {
             return Reply::zip({{QString(60, u'Я') + QStringLiteral(".txt"), sample_data::PriceFileBytes(options, distribs[1], 300, 1), {}}});
         },
         false, "Недопустимое имя файла в пакете прайс-листа: «ЯЯЯ"},
        {"packet larger than its limit", "price", "D002",
         [&](const QByteArray&) { return Reply::bytes(QByteArray("PK") + noise.repeated(5), "application/zip"); }, false,
         "Пакет прайс-листа больше допустимых 16 МБ."},
        {"random bytes", "price", "D002",
         [&](const QByteArray&) { return Reply::zip({{QStringLiteral("D002-next.txt"), noise, {}}}); }, false,
         "В заголовке файла прайс-листа нет колонки NAME."},
    };

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        restoreGood();
        sim.clearFaults();
        refusedKey.clear();
        boxes.clear();
        if (!row.reply)
            refusedKey = QString::fromLatin1(row.operation);
        else
            sim.injectFault(QString::fromLatin1(row.operation) == QLatin1String("price") ? PriceScript : ConfScript,
                            QString::fromLatin1(row.operation), row.distrib ? QStringLiteral("distrib_code") : QString(),
                            row.distrib ? QString::fromLatin1(row.distrib) : QString(), row.reply(goodD002));
        setTimeout(row.reply && row.reply(goodD002).fault == Reply::Fault::NoAnswer ? 300 : 3000);

        const QString error = run();
        const QString expected = QString::fromUtf8(row.message);
        if (row.raises) {
            EXPECT_TRUE(error.contains(expected)) << error.toStdString();
        } else {
            EXPECT_EQ(error, QString()) << error.toStdString();
            EXPECT_TRUE(protocol.filter(QStringLiteral("2:")).join(u'\n').contains(expected)) << protocol.join(u'\n').toStdString();
        }
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
        // The faulted lists are as they were; the others are all old or all new.
        for (size_t i = 0; i < distribs.size(); ++i) {
            const QString& code = distribs[i].code;
            const bool faulted = QString::fromLatin1(row.operation) != QLatin1String("price") || !row.distrib
                                 || code == QLatin1String(row.distrib);
            if (faulted)
                EXPECT_EQ(state(code), oldState[code]) << code.toStdString();
            else if (!row.raises)
                EXPECT_TRUE(isNew(int(i))) << code.toStdString();
            else
                EXPECT_TRUE(state(code) == oldState[code] || isNew(int(i))) << code.toStdString();
        }
        expectConsistent(row.name);
        // No entry name reached the database as a path.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE LAST_PRICE_LIST CONTAINING '/'")), 0);
    }
}

// A file in UTF-8 is read as UTF-8: the rows whose texts hold Cyrillic letters are not lost.
TEST_F(PriceFaults, Utf8FileKeepsEveryRow)
{
    const QByteArray cp1251 = sample_data::PriceFileBytes(options, distribs[1], options.linesPerList, 1);
    const QByteArray utf8 = DecodeCp1251(cp1251).toUtf8();
    ASSERT_NE(utf8, cp1251);   // the file has Cyrillic texts ("акц")
    serve(QStringLiteral("D002"), newName(QStringLiteral("D002")) + QStringLiteral(".txt"), utf8);
    EXPECT_EQ(run(), QString());
    EXPECT_TRUE(isNew(1));
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                   "WHERE D.DISTRIB_CODE = 'D002' AND P.DOP_INFO = 'акц'")),
              0);
    // The kept and dropped lines are on the row.
    EXPECT_TRUE(protocol.contains(QStringLiteral("1:") + MsgPriceImported.arg(storedRows(1, 1)).arg(0)))
        << protocol.join(u'\n').toStdString();
    expectConsistent("utf-8");
}

// A ZIP whose entry name is flagged as UTF-8 (general purpose bit 11 in both headers).
QByteArray utf8FlaggedZip(const QString& entryName, const QByteArray& data)
{
    // Written under an ASCII name of the same length, whose bytes are then swapped in place.
    const QByteArray utf8 = entryName.toUtf8();
    const QByteArray stand(utf8.size(), 'Q');
    QByteArray zip = kit::zip::build({kit::zip::NewEntry{QString(), data, stand}});
    zip.replace(stand, utf8);
    const auto flag = [&zip](qsizetype at) { qToLittleEndian<quint16>(qFromLittleEndian<quint16>(zip.constData() + at) | 0x0800, zip.data() + at); };
    flag(6);
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (central >= 0)
        flag(central + 8);
    return zip;
}

// The name of a price file is stored as the distributor's last list: a name the column holds is
// stored as it is; any other is told on the distributor's row, its list stays, and the other
// distributors are updated all the same.
TEST_F(PriceFaults, EntryNamesAreStoredAsTheyAreOrRefusedOnTheRow)
{
    const QByteArray file = sample_data::PriceFileBytes(options, distribs[1], options.linesPerList, 1);
    struct NameCase {
        const char* name;
        QByteArray zip;
        QString stored;   // the stored name; empty: refused
    };
    const auto plain = [&](const QByteArray& raw) { return kit::zip::build({kit::zip::NewEntry{QString(), file, raw}}); };
    const NameCase cases[] = {
        {"emoji (UTF-8 flag)", utf8FlaggedZip(QStringLiteral("Прайс 😀.txt"), file), {}},
        {"Cyrillic (UTF-8 flag)", utf8FlaggedZip(QStringLiteral("Прайс ёЁ.txt"), file), QStringLiteral("Прайс ёЁ")},
        {"Cyrillic (Windows-1251)", plain(EncodeCp1251(QStringLiteral("Прайс №5.txt"))), QStringLiteral("Прайс №5")},
        {"unassigned Windows-1251 byte", plain(QByteArray("price\x98.txt")), {}},
        {"tab", plain(QByteArray("price\t1.txt")), {}},
        {"blanks", plain(QByteArray("   .txt")), {}},
        {"55 letters", plain(EncodeCp1251(QString(55, u'Я') + QStringLiteral(".txt"))), QString(55, u'Я')},
        {"56 letters", plain(EncodeCp1251(QString(56, u'Я') + QStringLiteral(".txt"))), {}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        restoreGood();
        sim.clearFaults();
        sim.injectFault(PriceScript, QStringLiteral("price"), QStringLiteral("distrib_code"), QStringLiteral("D002"),
                        Reply::bytes(c.zip, "application/zip"));
        EXPECT_EQ(run(), QString());
        const ListState d002 = state(QStringLiteral("D002"));
        if (c.stored.isEmpty()) {
            EXPECT_EQ(d002, oldState[QStringLiteral("D002")]);
            EXPECT_TRUE(protocol.filter(QStringLiteral("2:")).join(u'\n').contains(QStringLiteral("Недопустимое имя файла в пакете прайс-листа")))
                << protocol.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(d002.lastPrice, c.stored);
            EXPECT_EQ(d002.rows, storedRows(1, 1));
        }
        EXPECT_TRUE(isNew(0));
        EXPECT_TRUE(isNew(2));
        expectConsistent(c.name);
    }
}

// "Отмена" while the second distributor's list downloads or is being written: the step ends
// with the cancel's message, the first list is the new one, the second and third are the old
// ones whole, and the consolidated rows match; the cancel is offered only while the lists load.
TEST_F(PriceFaults, CancelInTheMiddleKeepsTheStoredLists)
{
    // A longer second list, so that the cancel comes with rows of it written.
    serve(QStringLiteral("D002"), newName(QStringLiteral("D002")) + QStringLiteral(".txt"),
          sample_data::PriceFileBytes(options, distribs[1], 1000, 1));
    const QString secondRow = QStringLiteral("0:") + MsgUpdatePriceOf + distribs[1].name;
    for (const char* moment : {"download", "writing"}) {
        SCOPED_TRACE(moment);
        restoreGood();
        const int requestsBefore = sim.requestCount(PriceScript);
        bool cancel = false, inSecond = false;
        int barsInSecond = 0;
        std::vector<bool> offers;
        const QString error = run([&](ProgressSink& sink) {
            const auto log = sink.logProgress;
            sink.logProgress = [&, log](int kind, const QString& text) {
                log(kind, text);
                if (protocol.back() == secondRow)
                    inSecond = true;
                if (inSecond && kind == ProgressSink::RowStatus && text == MsgStatusLoading && QLatin1String(moment) == "download")
                    cancel = true;
            };
            sink.progressBar = [&](int position, int) {
                // The first mark past the start: 100 of the 1000 rows, two blocks of them written.
                if (inSecond && position > 0 && ++barsInSecond == 1 && QLatin1String(moment) == "writing")
                    cancel = true;
            };
            sink.cancelRequested = [&] { return cancel; };
            sink.offerCancel = [&](bool on) { offers.push_back(on); };
        });
        EXPECT_EQ(error, MsgPriceCancelled);
        EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + MsgPriceCancelled)) << protocol.join(u'\n').toStdString();
        EXPECT_TRUE(isNew(0));
        EXPECT_EQ(state(QStringLiteral("D002")), oldState[QStringLiteral("D002")]);
        EXPECT_EQ(state(QStringLiteral("D003")), oldState[QStringLiteral("D003")]);
        EXPECT_LE(sim.requestCount(PriceScript) - requestsBefore, 2);   // nothing asked for the third
        ASSERT_FALSE(offers.empty());
        EXPECT_TRUE(offers.front());
        EXPECT_FALSE(offers.back());
        expectConsistent(moment);
    }
}

// Another workplace holds the update mark: the step says so and changes nothing. A mark whose
// holder is gone (a killed program) is taken over.
TEST_F(PriceFaults, SecondWorkplaceWaitsForTheFirst)
{
    kit::fb::Database other;
    other.attach({dbPath});
    ASSERT_EQ(UpdateMark::tryTake(other), UpdateMark::Take::Taken);
    EXPECT_EQ(run(), MsgUpdateRunsElsewhere);
    for (const auto& d : distribs)
        EXPECT_EQ(state(d.code), oldState[d.code]) << d.code.toStdString();
    EXPECT_EQ(sim.requestCount(PriceScript), 3);   // only the good import's requests

    other.detach();   // the holder's attachment ends without giving the mark back
    EXPECT_EQ(run(), QString());
    for (size_t i = 0; i < distribs.size(); ++i)
        EXPECT_TRUE(isNew(int(i)));
    expectConsistent("after the holder is gone");
    EXPECT_EQ(UpdateMark::holder(dm->DBVelmora), 0);
}

// Killed between the import and the rebuild (a child process that ends itself there): the
// imported lists are there, the rebuild mark says the consolidated rows are stale, and the
// start-up rebuild brings them in line.
TEST_F(PriceFaults, KillBeforeTheRebuildIsRepairedAtTheNextStart)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_PRICE_CHILD_DB"), dbPath);
    env.insert(QStringLiteral("VELMORA_PRICE_CHILD_HOST"), sim.hostPort());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PriceKillChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardOutput().toStdString();

    for (size_t i = 0; i < distribs.size(); ++i)
        EXPECT_TRUE(isNew(int(i)));
    EXPECT_TRUE(price_cross_mark::isSet(dm->DBVelmora));
    EXPECT_NE(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P WHERE NOT EXISTS "
                                   "(SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID)")),
              0);

    PriceListLoader loader(dm->DBVelmora, hooks(), ProgressSink{});
    EXPECT_TRUE(loader.RebuildIfMarked());
    expectConsistent("after the start-up rebuild");
    EXPECT_FALSE(loader.RebuildIfMarked());
}

// SIGKILL at random moments of the price step (a child process importing the three new lists):
// afterwards every distributor's list is wholly the old one or wholly the new one, with its name
// and index, and the start-up rebuild makes the consolidated rows match.
TEST_F(PriceFaults, KilledImportLeavesEachListOldOrNew)
{
    // The children inherit the simulator's address.
    qputenv("VELMORA_PRICE_CHILD_HOST", sim.hostPort().toUtf8());
    struct Unset {
        ~Unset() { qunsetenv("VELMORA_PRICE_CHILD_HOST"); }
    } unset;
    // The test's own attachment is closed while a child works: an embedded engine that shares
    // the file with a process killed inside the engine's lock table could wait on it for ever.
    killtest::killAtRandomMoments(
        QStringLiteral("PriceKillChild.ImportsUntilKilled"),
        [&](const QString&) {
            restoreGood();
            prices.reset();
            order.reset();
            dm->disconnect();
        },
        [&](const QString&, bool finished, const std::string& what) {
            SCOPED_TRACE(what);
            reopen([] {});
            for (size_t i = 0; i < distribs.size(); ++i) {
                const QString& code = distribs[i].code;
                const bool isOld = state(code) == oldState[code];
                EXPECT_TRUE(isOld || isNew(int(i))) << code.toStdString();
                if (finished)
                    EXPECT_TRUE(isNew(int(i))) << code.toStdString();
            }
            PriceListLoader loader(dm->DBVelmora, hooks(), ProgressSink{});
            loader.RebuildIfMarked();
            expectConsistent(what);
        },
        dbPath);
}

// The child of the test above: the price step up to the rebuild, killed somewhere on the way.
TEST(PriceKillChild, ImportsUntilKilled)
{
    const QString path = killtest::childDatabase();
    if (path.isEmpty())
        GTEST_SKIP() << "run by PriceFaults.KilledImportLeavesEachListOldOrNew";
    kit::fb::Database db;
    db.attach({path});
    PriceStepHooks h;
    const QString host = qEnvironmentVariable("VELMORA_PRICE_CHILD_HOST");
    h.scriptUrl = [host](const QString& key) { return BuildScriptUrl(ServerAddressSettings{}, host, key); };
    h.rebuildPriceCross = [] { killtest::done(); };
    h.maxEntryBytes = 16 * 1024 * 1024;
    PriceListLoader loader(db, h, ProgressSink{});
    killtest::ready();
    loader.LoadPriceLists();
    killtest::done();
}

// The child of the test above: imports every new list and ends the process where the rebuild
// would start.
TEST(PriceKillChild, ImportsAndDiesBeforeTheRebuild)
{
    const QString path = qEnvironmentVariable("VELMORA_PRICE_CHILD_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "run by PriceFaults.KillBeforeTheRebuildIsRepairedAtTheNextStart";
    kit::fb::Database db;
    db.attach({path});
    PriceStepHooks h;
    const QString host = qEnvironmentVariable("VELMORA_PRICE_CHILD_HOST");
    h.scriptUrl = [host](const QString& key) { return BuildScriptUrl(ServerAddressSettings{}, host, key); };
    h.rebuildPriceCross = [] { std::_Exit(77); };
    PriceListLoader loader(db, h, ProgressSink{});
    loader.LoadPriceLists();
    std::_Exit(1);   // never here: the rebuild ends the process
}

} // namespace
