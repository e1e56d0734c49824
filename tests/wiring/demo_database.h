// The demonstration database as the sample-data tool makes it for `scripts/run demo`, and the
// simulator's folder beside it: made once per test program, tests work on copies.
#pragma once

#include "../db/proc_fixture.h"
#include "sample-data/sample_data.h"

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

