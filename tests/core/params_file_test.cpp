// The single-instance switch of the parameter file.
#include "core/ParamsFile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds small parameter files in temporary folders, then checks which text
// readSingleInstanceSwitch returns for the folder and how singleInstanceRequired judges that text.
// paramsXml makes the bytes and writeFile stores them before each read that needs a file. A
// setting that is absent, empty or unreadable is expected to read as "1", and in the table only an
// exact "0" demands a single instance.
const char* const kSwitch = "Разрешить_запускать_больше_одной_копии_программы";

// The XML header declares Windows-1251, so Cyrillic names must be stored in that encoding to match
// it.
QByteArray cp1251(const QString& s)
{
    QStringEncoder enc("windows-1251");
    return enc.encode(s);
}

// A parameter file with the given section and element names and the element's raw content.
QByteArray paramsXml(const QString& section, const QString& element, const QByteArray& content)
{
    // The content goes in unescaped, so an entity such as &#32; reaches the reader still as an
    // entity.
    return "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<Root>\r\n  <" + cp1251(section) + ">\r\n    <" +
           cp1251(element) + ">" + content + "</" + cp1251(element) + ">\r\n  </" + cp1251(section) +
           ">\r\n</Root>\r\n";
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

struct SwitchCase {
    const char* what;
    QByteArray file; // written as params.xml unless empty
    QString expected;
};

TEST(ParamsFile, SingleInstanceSwitchTable)
{
    const QString sw = QString::fromUtf8(kSwitch);
    const SwitchCase cases[] = {
        {"exact 0", paramsXml("Params", sw, "0"), "0"},
        {"0 with blanks kept by entities", paramsXml("Params", sw, "&#32;0&#32;"), " 0 "},
        {"blanks outside entities are layout, not text", paramsXml("Params", sw, "  0  "), "0"},
        {"1", paramsXml("Params", sw, "1"), "1"},
        {"other text", paramsXml("Params", sw, "00"), "00"},
        {"empty element", paramsXml("Params", sw, ""), "1"},
        {"text empty after trimming", paramsXml("Params", sw, "&#32;&#9;"), "1"},
        {"names found without regard to case", paramsXml("PARAMS", sw.toUpper(), "0"), "0"},
        {"missing element", paramsXml("Params", "Other", "0"), "1"},
        {"missing section", paramsXml("Settings", sw, "0"), "1"},
        {"not a parameter file", "\x01\x02 garbage <<<", "1"},
    };
    for (const SwitchCase& c : cases) {
        // A new folder for each row keeps one case's file from serving the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        writeFile(dir.filePath("params.xml"), c.file);
        const QString value = readSingleInstanceSwitch(dir.path());
        EXPECT_EQ(value, c.expected) << c.what;
        // The comparison is exact: " 0 " and "00" are returned as they stand, yet neither requires
        // a single instance.
        EXPECT_EQ(singleInstanceRequired(value), c.expected == "0") << c.what;
    }
}

TEST(ParamsFile, MissingOrUnreadableFileAllowsSeveralCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(readSingleInstanceSwitch(dir.path()), "1");

    // A folder in place of the file cannot be read as one.
    ASSERT_TRUE(QDir(dir.path()).mkdir("params.xml"));
    EXPECT_EQ(readSingleInstanceSwitch(dir.path()), "1");
    EXPECT_FALSE(singleInstanceRequired(readSingleInstanceSwitch(dir.path())));
}

TEST(ParamsFile, ParamsNameChoosesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sw = QString::fromUtf8(kSwitch);
    writeFile(dir.filePath("params.xml"), paramsXml("Params", sw, "1"));
    writeFile(dir.filePath("shop2.xml"), paramsXml("Params", sw, "0"));

    // The two files hold opposite values, so reading the wrong one would show. Without a name,
    // params.xml is read.
    EXPECT_EQ(readSingleInstanceSwitch(dir.path()), "1");
    EXPECT_EQ(readSingleInstanceSwitch(dir.path(), "shop2"), "0");
    EXPECT_EQ(readSingleInstanceSwitch(dir.path(), "none"), "1");
}

} // namespace
