// Price rows, trading points and a price-list group on the data module fixture, with the
// order-line service and the services the ordering windows take.
#pragma once

#include "test_paths.h"
#include "dm_fixture.h"

#include "core/DMServices.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace ordtest {

// Describes one price row for offer(). A test names the fields it cares about; id and tradeId have
// no useful default, as id must be new for every offer. A regId of 0 and an empty mnn are stored
// as NULL.
struct OfferSpec {
    std::int64_t id = 0;
    int distrib = 1;
    int tradeId = 0;
    QString tradeName = QString();
    int fabrId = 1;
    QString fabrName = QStringLiteral("Северная фабрика");
    // Kept as text and parsed into a decimal in offer(), so the price never passes through binary
    // floating point.
    const char* price = "10.00";
    int balance = 100;
    int minZakaz = 0;
    int ratio = 0;
    int regId = 0;
    QString mnn = QString();
    bool inCross = true;
};

class OrderingTest : public dmtest::DmTest {
protected:
    // The base class goes first because the statements below need its database connection.
    // Distributors come before the price group, whose content rows refer to their ids.
    void SetUp() override
    {
        DmTest::SetUp();
        // As the main window does: the pictures of the shared grid painter.
        SetGridImages({VitalDrugIcon(), ExtraInfoIcon()});
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Фармкомплект"), 101);
        addDistrib(2, QStringLiteral("D2"), QStringLiteral("Здравторг"), 102);
        addDistrib(3, QStringLiteral("D3"), QStringLiteral("Медснаб"), 103);
        // All distributors share one city, while the working conditions repeat the id, so each of
        // the three has a different value there.
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET CITY_DISTRIB = 'Тверь', WORKING_CONDITIONS = ID"));
        // Clears the points the database came with, leaving exactly the three inserted below.
        // Point 1 is the default storage, and point 3 is active but not visible.
        exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (1, 'Центральная', 1, 1, 1)"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (2, 'Северная', 1, 1, 0)"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                            "VALUES (3, 'Склад', 0, 1, 0)"));
        exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (50, 'Все поставщики', 1)"));
        // On the whole database the group's trigger has made its content rows already.
        for (int d = 1; d <= 3; ++d)
            exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICE_CONTENT (ID, DISTRIB_ID, GROUP_ID, INCLUDED) SELECT :ID, :ID, 50, 1 "
                                "FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM TBL_GROUP_PRICE_CONTENT C "
                                "WHERE C.DISTRIB_ID = :ID AND C.GROUP_ID = 50)"),
                 {{QStringLiteral("ID"), d}});
        // Rows that already existed were skipped by the insert above, so the inclusion flag is set
        // here for all of them.
        exec(QStringLiteral("UPDATE TBL_GROUP_PRICE_CONTENT SET INCLUDED = 1 WHERE GROUP_ID = 50"));
        dm->ComputerName = QStringLiteral("PC-1");
        dm->InstallationKey = 77;
        lines = std::make_unique<TOrderLines>(*dm, *order, prices.get());
        // The services receive plain pointers; ownership stays with the fixture, and the pointers
        // are valid only until TearDown.
        services.dm = dm.get();
        services.prices = prices.get();
        services.lines = lines.get();
    }
    void TearDown() override
    {
        // The order-line service was built on the base fixture's data module, so it has to go
        // before the base class tears that down.
        lines.reset();
        DmTest::TearDown();
    }

    void offer(const OfferSpec& o)
    {
        // Several offers may share a trade or maker id. A repeated id updates the name instead of
        // failing, so the name given last is the one that stays in the table.
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), o.tradeId}, {QStringLiteral("N"), o.tradeName}});
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), o.fabrId}, {QStringLiteral("N"), o.fabrName}});
        const kit::Decimal price = *kit::Decimal::tryParse(QString::fromLatin1(o.price));
        // A plain insert, unlike the two above. The distributor's code is derived from the id, so
        // offer 7 gets code K7 here and in the cross table.
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE, "
                            "MIN_ZAKAZ, RATIO_QNT) VALUES (:ID, :D, :C, :T, :F, :P, :B, :M, :R)"),
             {{QStringLiteral("ID"), qlonglong(o.id)}, {QStringLiteral("D"), o.distrib},
              {QStringLiteral("C"), QStringLiteral("K%1").arg(o.id)}, {QStringLiteral("T"), o.tradeId},
              {QStringLiteral("F"), o.fabrId}, {QStringLiteral("P"), price}, {QStringLiteral("B"), o.balance},
              {QStringLiteral("M"), o.minZakaz}, {QStringLiteral("R"), o.ratio}});
        // With inCross off the offer exists in the price list only, and the cross table has no row
        // for it.
        if (!o.inCross)
            return;
        // Selecting from the distributors copies the name from there. For a distributor id that
        // doesn't exist the select is empty, so no cross row is added and no error is raised.
        exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, DISTRIB_ID, CODE_DISTRIB, DISTRIB_NAME, TRADE_NAME_ID, "
                            "FABR_NAME_ID, PRICE, BALANCE, MIN_ZAKAZ, RATIO_QNT, TRADE_NAME, FABR_NAME, MNN, NDS_VALUE) "
                            "SELECT :ID, :REG, D.ID, :C, D.NAME_DISTRIB, :T, :F, :P, :B, :M, :R, :TN, :FN, :MNN, 10 "
                            "FROM TBL_DISTRIBS D WHERE D.ID = :D"),
             {{QStringLiteral("ID"), qlonglong(o.id)}, {QStringLiteral("REG"), o.regId ? kit::fb::Value(o.regId) : kit::fb::Value()},
              {QStringLiteral("D"), o.distrib}, {QStringLiteral("C"), QStringLiteral("K%1").arg(o.id)},
              {QStringLiteral("T"), o.tradeId}, {QStringLiteral("F"), o.fabrId}, {QStringLiteral("P"), price},
              {QStringLiteral("B"), o.balance}, {QStringLiteral("M"), o.minZakaz}, {QStringLiteral("R"), o.ratio},
              {QStringLiteral("TN"), o.tradeName}, {QStringLiteral("FN"), o.fabrName},
              {QStringLiteral("MNN"), o.mnn.isEmpty() ? kit::fb::Value() : kit::fb::Value(o.mnn)}});
    }

    // Order lines of the current order as (price line, point) -> quantity, and their ids.
    std::map<std::pair<std::int64_t, int>, int> orderLines()
    {
        // Commits the pending work of this transaction before reading, so calling this helper also
        // makes earlier changes permanent.
        dm->Tr->commitRetaining();
        std::map<std::pair<std::int64_t, int>, int> out;
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ID_IN_PRICE_LIST, POINT_ID, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
        // Two lines with the same price row and point share a key, so just the one read last is
        // kept; quantities aren't summed.
        while (ds->next())
            out[{ds->field(0).asInt64(), ds->field(1).asInt()}] = ds->field(2).asInt();
        return out;
    }

    // Runs an event loop instead of sleeping, so timers, repaints and queued signals of the
    // windows are handled during the wait.
    static void wait(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    static void saveShot(QWidget& w, const QString& name)
    {
        const QString dirPath = testpaths::binaryDir() + QStringLiteral("/artifacts");
        // Creates missing parent folders and also succeeds if the folder is already there. A
        // failed save is reported by the next line without ending the test.
        QDir().mkpath(dirPath);
        EXPECT_TRUE(w.grab().save(dirPath + QLatin1Char('/') + name, "PNG"));
    }

    std::unique_ptr<TOrderLines> lines;
    OrderingServices services;
};

} // namespace ordtest
