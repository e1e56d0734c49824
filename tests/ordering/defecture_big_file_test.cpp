// Shortage-list files of many megabytes (the demo's list written over and over), imported
// through the list window: cancelled part-way nothing stays, run to its end every line is
// stored, and the database grows with the file, not with its square.
//
// The size is VELMORA_BIG_IMPORT_MB (default 4). VELMORA_IMPORT_MEASURE_MB runs only the
// measured import of that size and prints its time, the bytes it wrote and the peak memory.
#include "dm_fixture.h"

#include "exchange/Utils.h"
#include "ordering/FormDefecture.h"
#include "ordering/OrderLines.h"
#include "sample-data/sample_data.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <cstdio>

using namespace defecture;

namespace {

// The demo's text list and the server's reply to its names.
struct DemoList {
    QByteArray csv;
    QByteArray reply;
};

DemoList demoList()
{
    QTemporaryDir dir;
    QString why;
    EXPECT_TRUE(sample_data::WriteDefectureSamples(dir.path(), sample_data::Options{}, &why)) << why.toStdString();
    auto read = [&dir](const char* name) {
        QFile f(QDir(dir.path()).filePath(QStringLiteral("defecture/") + QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    };
    return {read("defect.csv"), read("def_names.xml")};
}

// Writes `list` over and over until the file holds at least `bytes`; its lines.
qint64 writeRepeated(const QString& path, const QByteArray& list, qint64 bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const qint64 perList = list.count('\n');
    QByteArray block;
    for (int i = 0; i < 256; ++i)
        block += list;
    qint64 lines = 0;
    while (f.size() < bytes) {
        f.write(block);
        lines += perList * 256;
    }
    return lines;
}

qint64 procValue(const char* file, const char* key)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').front().toLongLong();
    return -1;
}

int megabytes(const char* variable, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return ok && n > 0 ? n : fallback;
}

class DefectureBigFile : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        list = demoList();
        s.dm = dm.get();
        s.matchNames = [this](const QByteArray&) {
            ++pages;
            return list.reply;
        };
        s.progress.logProgress = [this](int kind, const QString& text) {
            if (kind == ProgressSink::NewRow)
                row = text;
            if (onStatus && kind == ProgressSink::RowStatus)
                onStatus(row, text);
        };
    }
    qint64 databaseBytes() { return QFileInfo(QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"))).size(); }

    DemoList list;
    DefectureServices s;
    int pages = 0;
    QString row;
    std::function<void(const QString& row, const QString& status)> onStatus;
};

} // namespace

TEST_F(DefectureBigFile, CancelledPartWayLeavesNothingAndCompletedStoresEveryLine)
{
    if (qEnvironmentVariableIsSet("VELMORA_IMPORT_MEASURE_MB"))
        GTEST_SKIP() << "the measured import runs alone";
    const qint64 size = qint64(megabytes("VELMORA_BIG_IMPORT_MB", 4)) * 1024 * 1024;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("big.csv"));
    const qint64 lines = writeRepeated(path, list.csv, size);
    TFormDefecture w(s);
    const qint64 before = databaseBytes();

    // "Отмена" in the progress window, while the lines are being read and while they are stored.
    for (const QString stage : {QStringLiteral("Подготовка данных"), QStringLiteral("Сохранение дефектуры")}) {
        SCOPED_TRACE(stage.toStdString());
        bool cancelled = false;
        onStatus = [&](const QString& r, const QString&) {
            if (r == stage && !cancelled && w.importProgress()) {
                cancelled = true;
                w.importProgress()->cancel();
            }
        };
        EXPECT_EQ(w.ImportFile(path, FileFormat::Text), 0);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), 0);
    }

    onStatus = {};
    pages = 0;
    const std::int64_t id = w.ImportFile(path, FileFormat::Text);
    ASSERT_GT(id, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H"), {{QStringLiteral("H"), qlonglong(id)}}),
              lines);
    // The demo's eight names are matched once, on one page, and every line has its ids.
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE TRADE_NAME_ID > 0 AND PRODUCER_ID > 0")), lines);
    // Rows, record versions and index: a few times the file, never its square.
    EXPECT_LT(databaseBytes() - before, 8 * size + 16 * 1024 * 1024);
}

// By hand: VELMORA_IMPORT_MEASURE_MB=50 test_ordering --gtest_filter=DefectureBigFile.Measured*
TEST_F(DefectureBigFile, MeasuredImport)
{
    const int mb = megabytes("VELMORA_IMPORT_MEASURE_MB", 0);
    if (mb == 0)
        GTEST_SKIP() << "set VELMORA_IMPORT_MEASURE_MB";
    const QString path = QDir(dir.path()).filePath(QStringLiteral("big.csv"));
    const qint64 lines = writeRepeated(path, list.csv, qint64(mb) * 1024 * 1024);
    TFormDefecture w(s);
    const qint64 written = procValue("/proc/self/io", "write_bytes:");
    const qint64 databaseBefore = databaseBytes();
    QElapsedTimer clock;
    clock.start();
    const std::int64_t id = w.ImportFile(path, FileFormat::Text);
    const qint64 ms = clock.elapsed();
    std::printf("import of %d MB, %lld lines: list %lld, %lld ms, written %lld MB, database +%lld MB, peak RSS %lld MB, "
                "%d pages matched\n",
                mb, lines, qlonglong(id), ms, (procValue("/proc/self/io", "write_bytes:") - written) / (1024 * 1024),
                (databaseBytes() - databaseBefore) / (1024 * 1024), procValue("/proc/self/status", "VmHWM:") / 1024, pages);
    EXPECT_GT(id, 0);
}
