// One database created from the compiled-in creation script per test program; tests that
// write take their own copy of the file.
#pragma once

#include "test_paths.h"
#include "kit/fb/fb.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dbtest {

inline QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

inline QString readTestData(const QString& name)
{
    QFile file((testpaths::dataDir() + QStringLiteral("/")) + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A script of db/: from the source tree, else from the compiled-in resources.
inline QString readScript(const QString& name)
{
    for (const QString& path : {(testpaths::dataDir() + QStringLiteral("/../../db/")) + name,
                                QStringLiteral(":/db/") + name}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    ADD_FAILURE() << "script not found: " << name.toStdString();
    return {};
}

// A database made by running the named db/ scripts in order; a failing statement throws here
// and fails every test that needs the database. Creating it takes a while (every DDL statement
// is committed on its own), so the file is kept in the build folder under the hash of the
// scripts and reused by the next test programs; each program works on its own copy of it.
inline QString cachedDatabase(const QStringList& scriptNames)
{
    QStringList scripts;
    for (const QString& name : scriptNames)
        scripts << readScript(name);
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(scripts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QString cacheDir = (testpaths::binaryDir() + QStringLiteral("/test-databases"));
    QDir().mkpath(cacheDir);
    const QString cached = cacheDir + QStringLiteral("/db-") + hash + QStringLiteral(".fdb");
    if (!QFile::exists(cached)) {
        const QString fresh = tempDir().filePath(QStringLiteral("fresh-") + hash + QStringLiteral(".fdb"));
        {
            kit::fb::Database db;
            kit::fb::CreateParams create(4096, QStringLiteral("WIN1251"));
            create.forcedWrites = false;   // test databases need not survive a power cut
            db.create({fresh}, create);
            for (const QString& script : scripts)
                kit::fb::ScriptRunner(db).run(script);
            db.detach();
        }
        // Another test program may have finished the same file meanwhile: either one will do.
        const QString part = cached + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
        if (QFile::copy(fresh, part) && !QFile::rename(part, cached))
            QFile::remove(part);
        QFile::remove(fresh);
    }
    const QString p = tempDir().filePath(QStringLiteral("template-") + hash + QStringLiteral(".fdb"));
    if (!QFile::exists(p)) {
        if (!QFile::copy(cached, p))
            ADD_FAILURE() << "cannot copy the created database";
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    }
    return p;
}

// The schema alone (tables, keys, indexes, seed rows).
inline QString createdDatabase()
{
    static const QString path = cachedDatabase({QStringLiteral("create.sql")});
    return path;
}

// The whole database as the program creates it: the schema with its procedures and triggers.
inline QString fullDatabase()
{
    static const QString path = cachedDatabase({QStringLiteral("create.sql"), QStringLiteral("procedures.sql")});
    return path;
}

inline QString copyOfCreatedDatabase(const QString& name)
{
    const QString p = tempDir().filePath(name + QStringLiteral(".fdb"));
    QFile::remove(p);
    if (!QFile::copy(createdDatabase(), p))
        ADD_FAILURE() << "cannot copy the created database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

// A test attached to its own copy of the created database.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = copyOfCreatedDatabase(QString::fromLatin1(info->test_suite_name()) + u'_'
                                     + QString::fromLatin1(info->name()));
        db.attach({path});
    }

    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql, params);
    }

    void exec(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, sql, params);
        tr.commit();
    }

    QString path;
    kit::fb::Database db;
};

} // namespace dbtest
