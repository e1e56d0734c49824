// Finding, loading and binding connector libraries, and the time values they receive.
#include "test_paths.h"
#include "ordering/ConnectorLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ordering::ConnectorError;
using ordering::ConnectorLibrary;

TEST(ConnectorLibrary, StoredNamesBecomeBareBaseNamesOrAreRefused)
{
    // Blanks around the name and a .dll suffix in any letter case are dropped, and a name left
    // blank falls back to SendOrder. A separator, a colon or a leading dot is refused rather than
    // stripped, so "../Alfa" does not turn into "Alfa".
    const struct {
        const char* stored;
        const char* base;  // null: refused
    } cases[] = {
        {"Alfa", "Alfa"},
        {"Alfa.dll", "Alfa"},
        {"Alfa.DLL", "Alfa"},
        {" Alfa.Dll ", "Alfa"},
        {"", "SendOrder"},
        {"   ", "SendOrder"},
        {"SendOrder.DLL", "SendOrder"},
        {"../Alfa", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"/usr/lib/libc", nullptr},
        {"a\\b", nullptr},
        {"C:Alfa", nullptr},
        {".hidden", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.base) {
            EXPECT_EQ(ordering::ConnectorBaseName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.base));
        } else {
            EXPECT_THROW(ordering::ConnectorBaseName(QString::fromUtf8(c.stored)), ConnectorError);
        }
    }
}

TEST(ConnectorLibrary, OwnLibraryWhenPresentOtherwiseTheDefault)
{
    QTemporaryDir dir;
    // An empty file is enough, because the lookup goes by presence and does not load anything.
    QFile own(dir.filePath(QStringLiteral("Alfa.so")));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    EXPECT_EQ(ordering::ConnectorPath(dir.path(), QStringLiteral("Alfa.dll")), dir.filePath(QStringLiteral("Alfa.so")));
    // The folder has no SendOrder.so either: the default path is returned all the same, and its
    // absence comes out only when ConnectorLibrary opens it.
    EXPECT_EQ(ordering::ConnectorPath(dir.path(), QStringLiteral("Beta")), dir.filePath(QStringLiteral("SendOrder.so")));
    EXPECT_EQ(ordering::ConnectorPath(dir.path(), QString()), dir.filePath(QStringLiteral("SendOrder.so")));
}

TEST(ConnectorLibrary, MissingFilesAndExportsAreErrorsNotCrashes)
{
    QTemporaryDir dir;
    try {
        ConnectorLibrary lib(dir.filePath(QStringLiteral("SendOrder.so")));
        FAIL() << "a missing file loaded";
    } catch (const ConnectorError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не найдена библиотека отправки заказа"))) << e.what();
    }

    // This file exists but cannot be loaded, which must end in the same error type as a missing
    // one.
    QFile junk(dir.filePath(QStringLiteral("Junk.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a shared object");
    junk.close();
    EXPECT_THROW(ConnectorLibrary(dir.filePath(QStringLiteral("Junk.so"))), ConnectorError);

    ConnectorLibrary lib((testpaths::binaryDir() + QStringLiteral("/SendOrder.so")));
    // A failed bind leaves the library usable: the two binds after it work on the same object.
    EXPECT_THROW(lib.bind<VelmoraSendOrderToDistribFn>("NoSuchExport"), ConnectorError);
    const auto send = lib.bind<VelmoraSendOrderToDistribFn>("SendOrderToDistrib");
    const auto error = lib.bind<VelmoraGetLastErrorStrFn>("GetLastErrorStr");
    EXPECT_EQ(send(), 0);
    EXPECT_STRNE(error(), "");
}

TEST(ConnectorLibrary, LocalTimesBecomeUtcFileTimes)
{
    const auto value = [](const QDateTime& t) {
        const VelmoraFileTime f = ordering::DateTimeToFileTime(t);
        // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by
        // 32 is undefined.
        return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    EXPECT_EQ(value(QDateTime()), 0u);
    // 2026-01-01 00:00 UTC: 1767225600 s after 1970, 11644473600 s between 1601 and 1970.
    const QDateTime utc(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // File times count 100 ns steps, hence ten million per second. Passing the local form of the
    // instant makes the result independent of the machine's time zone.
    EXPECT_EQ(value(utc.toLocalTime()), (1767225600ULL + 11644473600ULL) * 10000000ULL);
    // One millisecond after the start of 1601 is 10000 steps, so milliseconds are kept.
    EXPECT_EQ(value(QDateTime(QDate(1601, 1, 1), QTime(0, 0, 0, 1), Qt::UTC)), 10000u);
}
