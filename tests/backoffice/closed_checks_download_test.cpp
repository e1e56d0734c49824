// "Загрузить" of the chain's sales against the platform simulator: every point with a platform
// id, every day of the period, and the first failed day ends the download.
#include "exchange/transport_fixture.h"

#include "../db/db_fixture.h"

#include "backoffice/Directories.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/fb.h"

#include <QFile>

using platform_sim::Reply;

namespace {

// Both the route in serve() and the filter in asked() use this path, so other requests in the
// simulator's journal are not counted as sales requests.
const QString Sales = QStringLiteral("/client_scripts/version12/get_sales_by_point.php");

class ClosedChecksDownload : public TransportTest {
protected:
    // Each test works on its own copy of the full database, named after the test. Points 7 and 8
    // carry platform ids 707 and 708; point 9 has none and must never show up in asked().
    void SetUp() override
    {
        TransportTest::SetUp();
        settings.httpTimeoutMs = 3000;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = dbtest::tempDir().filePath(QStringLiteral("sales_") + QString::fromLatin1(info->name()) + QStringLiteral(".fdb"));
        // QFile::copy does not overwrite, so a file left by an earlier run would make the copy
        // below fail.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // The copy takes over the permissions of its source, and the inserts below need a writable
        // file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db.attach({path});
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (7, 'Садовая', 707)");
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (8, 'Вокзальная', 708)");
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (9, 'Без кода', NULL)");
        addr.lookupServer = sim.hostPort();
        addr.defaultHost = sim.hostPort();
        addr.webHost = sim.hostPort();
        addr.userCode = QStringLiteral("7001");
        addr.installationKey = 42;
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        ConnectEnvironment env;
        // The lambda reads addr through the fixture at each call, so the fixture has to outlive
        // connect.
        env.addressing = [this] { return addr; };
        env.db = &db;
        connect = std::make_unique<TmdConnect>(env);
    }
    // connect holds a pointer to db, so it goes first, then the database is detached, and the base
    // fixture is torn down last.
    void TearDown() override
    {
        connect.reset();
        db.detach();
        TransportTest::TearDown();
    }
    void exec(const char* sql)
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QString::fromUtf8(sql));
        tr.commit();
    }
    qint64 count(const char* sql)
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, QString::fromUtf8(sql)).asInt64();
    }
    // The sales of a day of a point as the server sends them: one line.
    void serve(int failOnRequest = 0)
    {
        // Requests are numbered from 1 and served is raised before the comparison, so the default
        // 0 never fails. The count runs on across downloads within a test.
        sim.route(Sales, QString(), [this, failOnRequest](const platform_sim::RecordedRequest& r) {
            if (++served == failOnRequest)
                return Reply::httpError(500);
            const QString point = r.queryValue(QStringLiteral("point_id"));
            const QString day = r.queryValue(QStringLiteral("data_sales"));
            // The line echoes the point and day asked for, so the stored rows show which request
            // brought them.
            return Reply::text(QStringLiteral("POINT_ID\tPRICE_SALE\tQNT_SALE\tDATA_SALE\r\n%1\t1999\t1000\t%2\r\n").arg(point, day));
        });
    }
    QStringList asked() const
    {
        QStringList out;
        for (const auto& r : sim.journal())
            if (r.path == Sales)
                out << r.queryValue(QStringLiteral("point_id")) + u' ' + r.queryValue(QStringLiteral("data_sales"));
        return out;
    }
    // The loader gets a point and a day but not tr. When it throws, the commit here is skipped.
    int download(QDate from, QDate to)
    {
        kit::fb::Transaction tr(db);
        const int n = backoffice::DownloadClosedChecks(tr, from, to, [this](int point, const QString& day) {
            connect->LoadClosedChecks(point, day);
        });
        tr.commit();
        return n;
    }

    QString path;
    kit::fb::Database db;
    ServerAddressSettings addr;
    std::unique_ptr<TmdConnect> connect;
    int served = 0;
};

TEST_F(ClosedChecksDownload, EveryPointEveryDayBothEndsIncluded)
{
    serve();
    EXPECT_EQ(download(QDate(2026, 3, 9), QDate(2026, 3, 9)), 2);
    EXPECT_EQ(asked(), (QStringList{"707 09.03.2026", "708 09.03.2026"}));
    // Three days for two points make six requests, with both end days included.
    EXPECT_EQ(download(QDate(2026, 3, 8), QDate(2026, 3, 10)), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TBL_CHECK_CLOSED"), 6);   // the day asked twice is stored once
    EXPECT_EQ(count("SELECT COUNT(*) FROM TBL_CHECK_CLOSED WHERE DATA_SALE = '2026-03-10' AND POINT_ID = 708"), 1);
}

TEST_F(ClosedChecksDownload, AFailedDayStopsTheRequestsAndKeepsTheDaysBefore)
{
    // The second request answers 500. Of the six requests this period would need, two are sent,
    // and the row of the first one stays stored.
    serve(2);
    EXPECT_THROW(download(QDate(2026, 3, 8), QDate(2026, 3, 10)), std::exception);
    EXPECT_EQ(asked().size(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TBL_CHECK_CLOSED"), 1);
}

} // namespace
