// Shared fixture of the Firebird tests: one embedded template database per test program,
// created on first use in a temporary folder; tests that write take a copy of it.
#pragma once

#include "fb_server.h"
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

// Where a test's database is reached: the file opened in-process, or the same file through the
// test server ("127.0.0.1/PORT:path").
enum class Mode { Embedded, Server };

inline std::string modeName(const ::testing::TestParamInfo<Mode>& info)
{
    // "OnFbServer" groups the server tests into one ctest run per program (see fb_server.h).
    return info.param == Mode::Server ? "OnFbServer" : "Embedded";
}

inline QString dsn(Mode mode, const QString& path)
{
    return mode == Mode::Server ? Server::instance().dsn(path) : path;
}

inline kit::fb::ConnectParams connection(Mode mode, const QString& path)
{
    return {dsn(mode, path), QStringLiteral("SYSDBA"), QString::fromLatin1(kServerPassword)};
}

// A folder for a test's database files: the test folder, or the server's data folder (the
// server may not see the test folder when it runs as another user).
inline QString workDir(Mode mode)
{
    return mode == Mode::Server ? Server::instance().dataDir() : tempDir().path();
}

// A copy of the template database in the mode's folder, owned by whoever opens it.
inline QString copyDatabase(Mode mode, const QString& name)
{
    if (mode == Mode::Embedded)
        return copyDatabase(name);
    const QString p = workDir(mode) + u'/' + name + QStringLiteral(".fdb");
    QFile::remove(p);
    if (!QFile::copy(templateDatabase(), p))
        ADD_FAILURE() << "cannot copy the template database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    Server::instance().handOver(p);
    return p;
}

// A test attached to its own copy of the template database, run once per mode.
class ModeDbTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QString::fromLatin1(info->test_suite_name()) + u'_' + QString::fromLatin1(info->name());
        name.replace(u'/', u'_');
        path = copyDatabase(GetParam(), name);
        db.attach(connection());
    }

    kit::fb::ConnectParams connection() const { return fbtest::connection(GetParam(), path); }
    kit::fb::ConnectParams connection(const QString& file) const { return fbtest::connection(GetParam(), file); }

    void run(const QString& script)
    {
        kit::fb::ScriptRunner runner(db);
        runner.run(script);
    }

    QString path;
    kit::fb::Database db;
};

#define VELMORA_BOTH_MODES(Suite)                                                                                     \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(fbtest::Mode::Embedded, fbtest::Mode::Server),              \
                             fbtest::modeName)

} // namespace fbtest
