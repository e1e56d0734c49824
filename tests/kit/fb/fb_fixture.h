// Shared fixture of the Firebird tests: one embedded template database per test program,
// created on first use in a temporary folder; tests that write take a copy of it.
#pragma once

#include "kit/fb/fb.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fbtest {

// The folder that lives as long as the test program.
inline QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A fresh empty database made once; returns its path.
inline QString templateDatabase()
{
    static const QString path = [] {
        const QString p = tempDir().filePath(QStringLiteral("template.fdb"));
        kit::fb::Database db;
        db.create({p});
        db.detach();
        return p;
    }();
    return path;
}

// A private copy of the template database for a test that writes.
inline QString copyDatabase(const QString& name)
{
    const QString p = tempDir().filePath(name + QStringLiteral(".fdb"));
    QFile::remove(p);
    if (!QFile::copy(templateDatabase(), p))
        ADD_FAILURE() << "cannot copy the template database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

// A test attached to its own copy of the template database.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = copyDatabase(QString::fromLatin1(info->test_suite_name()) + u'_' + QString::fromLatin1(info->name()));
        db.attach({path});
    }

    void run(const QString& script)
    {
        kit::fb::ScriptRunner runner(db);
        runner.run(script);
    }

    QString path;
    kit::fb::Database db;
};

} // namespace fbtest
