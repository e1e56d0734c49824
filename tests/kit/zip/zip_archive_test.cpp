/*
 * Builds ZIP archives in memory, opens them through Archive and compares the names, sizes and
 * bytes that come back with what went in. The archives come from build and buildSingle, except one
 * that a helper writes with libzip directly so that its entry name carries the UTF-8 flag. Damaged
 * input is made by cutting or altering the bytes of a good archive. The last test sends the same
 * bytes through a temporary file and compares both ways of opening. The tests share no state, so
 * they can run in any order.
 */
#include "kit/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

using namespace kit::zip;

namespace {

// encode() returns a lazy result that is turned into bytes by the conversion to QByteArray, which
// happens here while the encoder still exists.
QByteArray cp1251(const QString& s)
{
    QStringEncoder e("windows-1251");
    return e.encode(s);
}

// An archive written directly with libzip, one entry flagged as UTF-8.
QByteArray utf8FlaggedArchive(const QString& name, const QByteArray& data)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The opened archive takes over one reference and zip_close drops it; this extra one keeps the
    // buffer alive for reading back.
    zip_source_keep(target);
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    // The last argument 0 leaves ownership of the bytes with the caller. libzip reads them only in
    // zip_close, so data must live until then.
    zip_source_t* src = zip_source_buffer(za, data.constData(), data.size(), 0);
    zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    // The archive bytes reach target only here; reading it earlier would find nothing.
    zip_close(za);
    zip_source_open(target);
    QByteArray out;
    char buf[4096];
    zip_int64_t n;
    // Zero means the end and a negative value an error; both end the loop.
    while ((n = zip_source_read(target, buf, sizeof buf)) > 0)
        out.append(buf, n);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

}  // namespace

TEST(ZipArchive, EntriesKeepArchiveOrderAndCp1251Names)
{
    const QString cyr = QStringLiteral("Прайс_Аптека.dbf");
    const QByteArray big(200000, 'x');
    // The names are deliberately not in alphabetical order, so a reader that sorted its entries
    // would fail the index checks below.
    const QByteArray archive = build({
        {QStringLiteral("zeta.txt"), QByteArray("last letter first"), {}},
        {cyr, big, {}},
        {QStringLiteral("empty.bin"), QByteArray(), {}},
    });

    const Archive a = Archive::open(archive);
    ASSERT_EQ(a.entries().size(), 3u);
    EXPECT_EQ(a.entries()[0].name, QStringLiteral("zeta.txt"));
    EXPECT_EQ(a.entries()[1].name, cyr);
    EXPECT_EQ(a.entries()[1].rawName, cp1251(cyr));  // stored as Windows-1251 bytes
    EXPECT_FALSE(a.entries()[1].utf8Flagged);
    EXPECT_EQ(a.entries()[1].size, big.size());
    EXPECT_LT(a.entries()[1].compressedSize, big.size());  // deflated
    EXPECT_EQ(a.entries()[2].size, 0);

    EXPECT_EQ(a.extract(cyr).value(), big);
    EXPECT_EQ(a.extract(QStringLiteral("zeta.txt")).value(), QByteArray("last letter first"));
    EXPECT_EQ(a.extract(QStringLiteral("empty.bin")).value(), QByteArray());
    EXPECT_EQ(a.read(*a.findRaw(cp1251(cyr))), big);
}

TEST(ZipArchive, ExtractMatchesExactName)
{
    // The three misses differ from the stored name by case, by a lost last letter and by being
    // empty.
    const Archive a = Archive::open(buildSingle(QStringLiteral("Price.xml"), "<a/>"));
    EXPECT_FALSE(a.extract(QStringLiteral("price.xml")).has_value());
    EXPECT_FALSE(a.extract(QStringLiteral("Price.xm")).has_value());
    EXPECT_FALSE(a.extract(QString()).has_value());
    EXPECT_EQ(a.extract(QStringLiteral("Price.xml")).value(), QByteArray("<a/>"));
}

TEST(ZipArchive, RawNameBytesOfAnotherCodePage)
{
    // A name written by a DOS program (CP866 "ПРАЙС"): the raw bytes survive, and the
    // caller can choose the code page that decodes them.
    QStringEncoder e866("IBM866");
    const QByteArray raw = e866.encode(QStringLiteral("ПРАЙС.TXT"));
    // The entry has no text name, only raw bytes, so the name can't pass through a default
    // encoding on its way in.
    const QByteArray archive = build({NewEntry{QString(), QByteArray("data"), raw}});
    EXPECT_EQ(Archive::open(archive).entries()[0].rawName, raw);
    const Archive dos = Archive::open(archive, "IBM866");
    EXPECT_EQ(dos.entries()[0].name, QStringLiteral("ПРАЙС.TXT"));
    EXPECT_EQ(dos.extract(QStringLiteral("ПРАЙС.TXT")).value(), QByteArray("data"));
}

TEST(ZipArchive, Utf8FlaggedNamesAreDecodedAsUtf8)
{
    const QString name = QStringLiteral("Накладная №5.xml");
    // No code page is given, so the flag in the entry alone has to select UTF-8.
    const Archive a = Archive::open(utf8FlaggedArchive(name, "abc"));
    ASSERT_EQ(a.entries().size(), 1u);
    EXPECT_TRUE(a.entries()[0].utf8Flagged);
    EXPECT_EQ(a.entries()[0].name, name);
    EXPECT_EQ(a.extract(name).value(), QByteArray("abc"));
}

TEST(ZipArchive, CorruptArchivesRaiseClearErrors)
{
    const QByteArray good = buildSingle(QStringLiteral("a.txt"), QByteArray(5000, 'q') + "tail");
    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case notArchives[] = {
        {"empty", QByteArray()},
        {"html error page", QByteArray("<html><head><title>404 Not Found</title></head></html>")},
        {"truncated", good.left(good.size() / 2)},
    };
    for (const Case& c : notArchives) {
        SCOPED_TRACE(c.what);
        // A plain try is used instead of EXPECT_THROW because the message is checked too.
        try {
            Archive::open(c.data);
            ADD_FAILURE() << "no error";
        } catch (const ZipError& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
        }
    }

    // Damaged compressed data: the directory reads, the entry does not.
    QByteArray damaged = good;
    const int dataStart = 30 + 5;  // local header + name "a.txt"
    // XOR with a non-zero value changes every byte it touches, here offsets 35 to 42. The central
    // directory lies further on and stays intact, so open still succeeds.
    for (int i = dataStart; i < dataStart + 8; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    const Archive a = Archive::open(damaged);
    EXPECT_THROW(a.extract(QStringLiteral("a.txt")), ZipError);
}

// An archive in a file reads as the same archive in memory, piece by piece as well as whole;
// the limit of an entry holds for what really unpacks, and a file that is no archive is refused.
TEST(ZipArchive, AnArchiveInAFileReadsInPiecesAsInMemory)
{
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which doesn't divide 65536, so swapped or lost 64 KiB
    // pieces would show in the comparison. The odd 17 bytes leave a short remainder after 48 such
    // pieces.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);
    const QByteArray zipped = kit::zip::build({{QStringLiteral("small.txt"), "abc", {}}, {QStringLiteral("big.bin"), big, {}}});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(zipped);
    // Closing flushes the buffered bytes to disk before openFile reads them.
    f.close();

    const kit::zip::Archive fromFile = kit::zip::Archive::openFile(path);
    const kit::zip::Archive inMemory = kit::zip::Archive::open(zipped);
    ASSERT_EQ(fromFile.entries().size(), 2u);
    const kit::zip::Entry entry = *fromFile.find(QStringLiteral("big.bin"));
    EXPECT_EQ(fromFile.read(entry), big);
    QByteArray joined;
    qsizetype largestPiece = 0;
    // A limit equal to the unpacked size must pass; one byte less, below, must throw.
    fromFile.read(entry, big.size(), [&](const char* data, qsizetype n) {
        joined.append(data, n);
        largestPiece = std::max(largestPiece, n);
    });
    EXPECT_EQ(joined, inMemory.read(*inMemory.find(QStringLiteral("big.bin"))));
    EXPECT_LE(largestPiece, 64 * 1024);
    EXPECT_THROW(fromFile.read(entry, big.size() - 1, [](const char*, qsizetype) {}), kit::zip::ZipTooLarge);

    const QString notZip = dir.filePath(QStringLiteral("b.zip"));
    QFile g(notZip);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray(500, 'x'));
    g.close();
    EXPECT_THROW(kit::zip::Archive::openFile(notZip), kit::zip::ZipError);
    EXPECT_THROW(kit::zip::Archive::openFile(dir.filePath(QStringLiteral("missing.zip"))), kit::zip::ZipError);
}
