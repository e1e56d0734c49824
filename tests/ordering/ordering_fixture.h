// A program folder in a temporary directory with its own copy of the whole schema (tables,
// procedures and triggers), the data module on it, the live settings, the connector libraries
// of the build copied beside it and the loopback platform server taking order copies.
#pragma once

#include "test_paths.h"
#include "core/InMemorySettingsStore.h"
#include "../db/proc_fixture.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "exchange/Utils.h"
#include "ordering/OrderSending.h"
#include "platform-sim/simulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace ordertest {

// The mail queue as tests see it: every queued message, with the attachment read at once.
struct RecordingMail : ordering::IMailQueue {
    // queueMail fills these fields by position, and the first four are all strings, so a change of
    // order here compiles without complaint but puts texts in the wrong fields.
    struct Message {
        QString subject, recipient, body, attachmentName;
        QByteArray attachment;
    };
    QList<Message> messages;
    // The attachment is read during the call, so a test can still compare its bytes if the sender
    // deletes or rewrites the file afterwards. A file that can't be opened throws into the code
    // that queued the mail, and no message is recorded.
    void queueMail(const QString& subject, const QString& recipient, const QString& body,
                   const QString& attachmentPath) override
    {
        QFile f(attachmentPath);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("attachment missing");
        messages.append({subject, recipient, body, QFileInfo(attachmentPath).fileName(), f.readAll()});
    }
};

class OrderingTest : public ::testing::Test {
protected:
    // The steps depend on each other: the files are in place before the data module connects, the
    // simulator runs before its address is read, and seed() needs the open connection. A failed
    // ASSERT leaves SetUp at that point, so later members may still be null when TearDown runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        programDir = dir.path();
        ASSERT_TRUE(QFile::copy(proctest::templateDatabase(), QDir(programDir).filePath(QStringLiteral("velmora.fdb"))));
        // QFile::copy carries over the permissions of the source, so a read-only template would
        // give a database that can't be written; owner read and write are set explicitly.
        QFile::setPermissions(QDir(programDir).filePath(QStringLiteral("velmora.fdb")),
                              QFile::ReadOwner | QFile::WriteOwner);
        for (const char* lib : {"SendOrder.so", "RecordingConnector.so"})
            ASSERT_TRUE(QFile::copy((testpaths::binaryDir() + QStringLiteral("/")) + QLatin1String(lib),
                                    QDir(programDir).filePath(QLatin1String(lib))))
                << lib;
        logPath = QDir(programDir).filePath(QStringLiteral("calls.log"));
        scriptPath = QDir(programDir).filePath(QStringLiteral("script.txt"));
        // Environment variables hold for the whole process, which is why TearDown unsets them. The
        // log path is the file calls() reads, and the script path is the one script() writes.
        qputenv("VELMORA_RECORDER_LOG", QFile::encodeName(logPath));
        qputenv("VELMORA_RECORDER_SCRIPT", QFile::encodeName(scriptPath));

        dm = std::make_unique<TDM>(cmd, programDir);
        dm->InstallationKey = 4242;
        dm->connect();

        SettingsEnvironment env;
        env.programDir = programDir;
        env.computerName = QStringLiteral("KASSA");
        env.serverHosts = {QStringLiteral("web.host")};
        env.mailHost = QStringLiteral("mail.host");
        env.decimalSeparator = QStringLiteral(",");
        settings = std::make_unique<ProgramSettings>(env);
        // Loading comes first, so the parameters below are set on top of whatever the store
        // supplied.
        settings->load(store);
        setParam("UserCode", "APT-01");
        setParam("NameApt", "Аптека «Здоровье»");
        setParam("EMailUser", "apt@mail.example");
        setParam("OrgINN", "7701234567");
        setParam("OrgKPP", "770101001");
        setParam("OrgAddress", "Москва, ул. Тверская, 1");
        setParam("OrgBankRS", "40702810000000000001");
        setParam("OrgBankName", "Банк");
        setParam("OrgBankBIK", "044525000");
        setParam("OrgBankKS", "30101810400000000225");

        ASSERT_TRUE(sim.start());
        platform_sim::addOrderCopyRoute(sim);
        TransportSettings ts;
        ts.httpTimeoutMs = 3000;
        ts.serverAddress = sim.hostPort();
        TransportHooks hooks;
        // The lambda holds its own copy of ts, since the hook is called after SetUp has returned
        // and the local variable is gone.
        hooks.settings = [ts] { return ts; };
        hooks.log = [](const QString&) {};
        // A wait requested through this hook returns at once, so pauses in the transport cost a
        // test no real time.
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);

        seed();
    }

    // The hooks are replaced before the simulator stops, so the transport no longer has its
    // address. The data module is released here, while its folder still exists.
    void TearDown() override
    {
        SetTransportHooks({});
        sim.stop();
        dm.reset();
        qunsetenv("VELMORA_RECORDER_LOG");
        qunsetenv("VELMORA_RECORDER_SCRIPT");
    }

    void setParam(const char* key, const QString& value)
    {
        settings->setValue(settings::Params, QString::fromUtf8(key), value);
    }

    void exec(const QString& sql, const kit::fb::Params& params = {}) { dm->ExecSQL(sql, params); }
    // Reading through this helper also commits: whatever is pending in dm->Tr becomes permanent
    // before the query runs and can't be rolled back by the test afterwards.
    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        dm->Tr->commitRetaining();
        return dm->QueryValue(sql, params);
    }

    // Two points; distributor 10 "Альфа" (recording library, code K-1 and a minimum of 500 at
    // point 1), distributor 20 "Бета" (recording library named with ".dll", no point codes,
    // no price date), distributor 30 "Гамма" (no library of its own).
    void seed()
    {
        // Point 1 is updated, not inserted, so its row has to come with the template database;
        // without it this statement would change nothing.
        exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET NAME_POINT = 'Аптека 1', ADDRESS_POINT = 'ул. Ленина, 1', "
                            "SERVER_POINT_ID = 501 WHERE ID = 1"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, ADDRESS_POINT, SERVER_POINT_ID) "
                            "VALUES (2, 'Аптека 2', 'пр. Мира, 2', 502)"));
        // The parameter text mixes the awkward cases for a parser: an ordinary pair, a blank line,
        // a value that itself contains an equals sign, and a line with no equals sign at all.
        exec(QStringLiteral(
                 "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SEND_ORDER_DLL, ID_CLIENT, ID_PRICE, "
                 "NAME_PRICE_LIST, LAST_PRICE_DATATIME, EMAIL_TO_SEND_ZAKAZ, SERVER_ID, SEND_ZAKAZ_PARAMS, "
                 "LAST_PRICE_LIST) VALUES (10, 'D10', 'Альфа', 'RecordingConnector', 'C-7', 'P-1', 'Основной', "
                 ":T, 'orders@alfa.example', 900, :PARAMS, 'price_10.zip')"),
             {{QStringLiteral("T"), kit::fb::Value(priceTime())},
              {QStringLiteral("PARAMS"), kit::fb::Value(QStringLiteral("LOGIN=apt\r\n\r\nPASS=x=y\r\nnoequals\r\n"))}});
        exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SEND_ORDER_DLL, SERVER_ID) "
                            "VALUES (20, 'D20', 'Бета', 'RecordingConnector.dll', 901)"));
        exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) "
                            "VALUES (30, 'D30', 'Гамма', 902)"));
        // New distributors get an empty point code at every point; Бета has none at all.
        exec(QStringLiteral("UPDATE ID_POINTS_BY_DISTRIB SET CODE_POINT = 'K-1', MIN_ZAKAZ = 500 "
                            "WHERE ID_POINT = 1 AND ID_DISTRIB = 10"));
        // This must follow the insert of distributor 20, because the rows it removes appear with
        // that insert. Distributor 30 keeps its rows with the empty code, so both situations are
        // covered.
        exec(QStringLiteral("DELETE FROM ID_POINTS_BY_DISTRIB WHERE ID_DISTRIB = 20"));
    }

    // Fixed, and together with the clock in context() it gives a constant price age of 2 days, 45
    // minutes and 30 seconds.
    static QDateTime priceTime() { return QDateTime(QDate(2026, 12, 10), QTime(8, 30, 0)); }

    // A current-order line; returns its id.
    std::int64_t addLine(int distrib, int point, const QString& trade, const QString& fabr, int count,
                         const QString& price, std::int64_t priceRow = 0)
    {
        // Ids count up from 1 within a test, and other columns derive from them: the first line
        // gets ID 1, TOVAR_ID 101, code K1 and, with priceRow left at 0, price row 1. FABR_ID
        // stays 200 whatever maker name is passed. The price text must parse as a decimal, since
        // the result is dereferenced unchecked.
        const std::int64_t id = ++lastId;
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, CODE_DISTRIB, TRADE_NAME, FABR_NAME, ID_IN_PRICE_LIST, "
                            "NAME_POINT) VALUES (:ID, 0, :D, :TOVAR, 200, :P, :C, :PRICE, :CODE, :T, :F, :ROW, "
                            "'Аптека')"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(id))},
              {QStringLiteral("TOVAR"), kit::fb::Value(static_cast<long long>(100 + id))},
              {QStringLiteral("D"), kit::fb::Value(distrib)},
              {QStringLiteral("P"), kit::fb::Value(point)},
              {QStringLiteral("C"), kit::fb::Value(count)},
              {QStringLiteral("PRICE"), kit::fb::Value(*kit::Decimal::tryParse(price))},
              {QStringLiteral("CODE"), kit::fb::Value(QStringLiteral("K") + QString::number(id))},
              {QStringLiteral("T"), kit::fb::Value(trade)},
              {QStringLiteral("F"), kit::fb::Value(fabr)},
              {QStringLiteral("ROW"), kit::fb::Value(static_cast<long long>(priceRow ? priceRow : id))}});
        return id;
    }

    // Gives 0 for a line as addLine inserted it, and another number once the line has been moved
    // to an order. It reads through value(), so it commits too.
    std::int64_t zakazId(std::int64_t lineId)
    {
        return value(QStringLiteral("SELECT ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                     {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(lineId))}})
            .asInt64();
    }

    void script(const QByteArray& text)
    {
        // Opening for writing truncates the file, so each call replaces the earlier script instead
        // of adding to it.
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // The recorded calls, each split into its fields, texts decoded from Windows-1251.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QFile f(logPath);
        // No log file means an empty list, so a test can check that no connector call was recorded
        // without treating it as an error.
        if (!f.open(QIODevice::ReadOnly))
            return result;
        // The newline that ends the log yields an empty last piece, which is skipped. Empty fields
        // inside a line are kept, so positions stay stable: "A", tab, tab, "B" gives three fields
        // with an empty middle one.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                result << DecodeCp1251(line).split(QLatin1Char('\t'));
        return result;
    }

    QStringList callNames() const
    {
        QStringList names;
        // Taking the first field is safe because splitting a non-empty line gives at least one
        // element.
        for (const QStringList& c : calls())
            names << c.first();
        return names;
    }

    // The context holds plain pointers into the fixture and owns nothing, so it must not be used
    // after TearDown has released dm. The host is asked for at each call, while the clock stands
    // still.
    ordering::OrderSendingContext context()
    {
        ordering::OrderSendingContext ctx;
        ctx.dm = dm.get();
        ctx.settings = settings.get();
        ctx.currentHost = [this] { return sim.hostPort(); };
        ctx.mail = &mail;
        ctx.clock = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 15, 30)); };
        return ctx;
    }

    // Declared first and therefore destroyed last, so the folder is removed only after the members
    // that may work with files in it.
    QTemporaryDir dir;
    QString programDir, logPath, scriptPath;
    // Passed to the TDM constructor and declared before dm, so it outlives the data module.
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    InMemorySettingsStore store;
    std::unique_ptr<ProgramSettings> settings;
    platform_sim::Simulator sim;
    RecordingMail mail;
    std::int64_t lastId = 0;
};

}  // namespace ordertest
