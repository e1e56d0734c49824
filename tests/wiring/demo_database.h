// The demonstration database as the sample-data tool makes it for `scripts/run demo`, and the
// simulator's folder beside it: made once per test program, tests work on copies.
#pragma once

#include "test_paths.h"
#include "../db/proc_fixture.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline sample_data::Options demoOptions()
{
    // As scripts/run calls the tool: the defaults and every tenth name left out.
    sample_data::Options o;
    o.namesLeftOutEvery = 10;
    return o;
}

// The demonstration database and the simulator's folder, made once per test program as
// scripts/run makes them; tests work on copies of the database.
struct DemoData {
    QTemporaryDir dir;
    QString database;
    QString simulatorFolder;
};

inline const DemoData& demoData()
{
    static DemoData* data = [] {
        auto* d = new DemoData;
        d->simulatorFolder = d->dir.filePath(QStringLiteral("platform"));
        const sample_data::Options o = demoOptions();
        QString error;
        const bool written = sample_data::WriteSimulatorFolder(d->simulatorFolder, o, &error)
                             && sample_data::WriteChainSamples(d->simulatorFolder, o, &error)
                             && sample_data::WriteRegistryBrakSamples(d->simulatorFolder, &error);
        EXPECT_TRUE(written) << error.toStdString();
        d->database = proctest::copyDatabase(QStringLiteral("demo-made"));
        kit::fb::Database db;
        db.attach({d->database});
        sample_data::FillDemoDatabase(db, o);
        db.detach();
        return d;
    }();
    return *data;
}

inline QString copyOfDemoDatabase(const QString& name)
{
    const QString p = dbtest::tempDir().filePath(name + QStringLiteral(".fdb"));
    QFile::remove(p);
    if (!QFile::copy(demoData().database, p))
        ADD_FAILURE() << "cannot copy the demonstration database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

// The simulator as scripts/run starts it for the demonstration: the order copies, the
// distributors' order script the demonstration connector posts to and the connection test,
// the tool's routes, and what scripts/run appends to them (the session marks and the region
// information).
inline void startDemoSimulator(platform_sim::Simulator& sim)
{
    platform_sim::addOrderCopyRoute(sim);
    platform_sim::addDistributorOrderRoute(sim);
    platform_sim::addConnectionTestRoute(sim);
    ASSERT_TRUE(sim.start());
    QString error;
    ASSERT_TRUE(sim.loadRoutes(demoData().simulatorFolder, &error)) << error.toStdString();
    sim.route(QStringLiteral("/client_scripts/version12/start_connection.php"), platform_sim::Reply::text(QStringLiteral("OK")));
    sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("region_info"),
              platform_sim::Reply::text(QStringLiteral("phone=+7 000 000-00-00")));
}

// The program's folder as scripts/run lays it out: the connector libraries beside the program,
// the sample global script and the pricing script of incoming invoices.
inline void layOutDemoProgramFolder(const QString& path)
{
    QDir program(path);
    program.mkpath(QStringLiteral("Scripts"));
    program.mkpath(QStringLiteral("Tmp"));
    for (const char* name : {"SendOrder.so", "DemoConnector.so"})
        ASSERT_TRUE(QFile::copy((testpaths::binaryDir() + QStringLiteral("/")) + QLatin1String(name), program.filePath(QLatin1String(name))))
            << name;
    for (const char* name : {"Global.pas", "CalcNaklad.pas"})
        ASSERT_TRUE(QFile::copy((testpaths::dataDir() + QStringLiteral("/../../tools/sample-data/demo/")) + QLatin1String(name),
                                program.filePath(QStringLiteral("Scripts/") + QLatin1String(name))));
}
