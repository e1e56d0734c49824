/*
 * Checks the text helpers of the exchange code, mostly by tables: a row holds an input and the
 * exact result expected, and a loop passes it to the helper and compares. The URL helpers turn
 * text into percent escapes of its Windows-1251 bytes. The offline flag keeps its value between
 * calls, so its test switches it off again. The archive test writes with ZipStream and reads back
 * through the ZIP reader.
 */
#include "exchange/Utils.h"

#include "kit/zip/zip_archive.h"

#include <gtest/gtest.h>

TEST(UrlEncoding, Table)
{
    struct Case {
        QString text;
        QString all;    // UrlEncodeAll
        QString value;  // UrlEncodeValue
    };
    // UrlEncodeAll escapes even letters and digits, while UrlEncodeValue leaves ASCII letters,
    // digits and - . _ ~ as they are. Cyrillic takes one byte a letter, so "Яд" gives DF E4 from
    // both.
    const Case cases[] = {
        {QStringLiteral("A1"), QStringLiteral("%41%31"), QStringLiteral("A1")},
        {QStringLiteral("\r\n"), QStringLiteral("%0D%0A"), QStringLiteral("%0D%0A")},
        {QStringLiteral("a b"), QStringLiteral("%61%20%62"), QStringLiteral("a%20b")},
        {QStringLiteral("a&b=c"), QStringLiteral("%61%26%62%3D%63"), QStringLiteral("a%26b%3Dc")},
        {QStringLiteral("Яд"), QStringLiteral("%DF%E4"), QStringLiteral("%DF%E4")},
        {QStringLiteral("ё№"), QStringLiteral("%B8%B9"), QStringLiteral("%B8%B9")},
        {QStringLiteral("5%+?#"), QStringLiteral("%35%25%2B%3F%23"), QStringLiteral("5%25%2B%3F%23")},
        {QStringLiteral("x-y.z_~"), QStringLiteral("%78%2D%79%2E%7A%5F%7E"), QStringLiteral("x-y.z_~")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(UrlEncodeAll(c.text), c.all);
        EXPECT_EQ(UrlEncodeValue(c.text), c.value);
    }
    // The explicit length keeps the leading zero byte; without it the array would end there and be
    // empty.
    EXPECT_EQ(UrlEncodeAll(QByteArray("\x00\x0f\xff", 3)), QStringLiteral("%00%0F%FF"));
    EXPECT_EQ(UrlParam(QStringLiteral("name"), QStringLiteral("Но-шпа & Ко")),
              QStringLiteral("&name=%CD%EE-%F8%EF%E0%20%26%20%CA%EE"));
}

TEST(UrlEncoding, RequestBytes)
{
    struct Case {
        QString url;
        QByteArray bytes;
    };
    // A whole URL goes in, so its ? & = stay and a finished escape such as %41 is not escaped
    // again. A percent sign without two hex digits after it is plain text: %zz becomes %25zz and a
    // final %4 becomes %254.
    const Case cases[] = {
        {QStringLiteral("http://h/a.php?x=1&y=%41"), "http://h/a.php?x=1&y=%41"},
        {QStringLiteral("http://h/a.php?n=Аптека 1"), "http://h/a.php?n=%C0%EF%F2%E5%EA%E0%201"},
        {QStringLiteral("http://h/a.php?p=100%&q=%zz&r=%4"), "http://h/a.php?p=100%25&q=%25zz&r=%254"},
        {QStringLiteral("http://h/a.php?t=a\tb"), "http://h/a.php?t=a%09b"},
        {QStringLiteral("http://h/a.php?n=№1#2&tel=+7"), "http://h/a.php?n=%B91%232&tel=%2B7"},
        {QStringLiteral("http://h/a.php?e=€"), "http://h/a.php?e=%88"},
        {QStringLiteral("http://h/a.php?c=中"), "http://h/a.php?c=%E4%B8%AD"},  // no Windows-1251 byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlToRequestBytes(c.url), c.bytes) << c.url.toStdString();
}

TEST(UrlEncoding, PasswordMasking)
{
    struct Case {
        QString url;
        QString masked;
    };
    // Masking goes by the parameter's name, not by the word anywhere in the URL: pass.php and
    // user=pass stay. A name with no value, or an empty one, is left unchanged.
    const Case cases[] = {
        {QStringLiteral("http://h/a.php?auth_pass=x&b=1"), QStringLiteral("http://h/a.php?auth_pass=***&b=1")},
        {QStringLiteral("http://h/a.php?b=1&MailPassword=p%20q"), QStringLiteral("http://h/a.php?b=1&MailPassword=***")},
        {QStringLiteral("http://h/a.php?passport&pass="), QStringLiteral("http://h/a.php?passport&pass=")},
        {QStringLiteral("http://h/pass.php?user=pass"), QStringLiteral("http://h/pass.php?user=pass")},
        {QStringLiteral("http://h/a.php"), QStringLiteral("http://h/a.php")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskUrlPasswords(c.url), c.masked);
}

TEST(TextHelpers, GetToken)
{
    struct Case {
        int n;
        QString text;
        QString delim;
        QString token;
    };
    // Tokens count from 1; a number below 1 gives the first token and one past the end gives empty
    // text. Neighbouring delimiters are not merged: in "a;;c" token 2 is empty and token 3 is c.
    const Case cases[] = {
        {2, "a;b;c", ";", "b"},   {3, "a;b;c", ";", "c"}, {4, "a;b;c", ";", ""},  {0, "a;b", ";", "a"},
        {1, ";a", ";", ""},       {2, ";a", ";", "a"},    {1, "abc", ";", "abc"}, {2, "abc", ";", ""},
        {2, "a::b::c", "::", "b"}, {3, "a;;c", ";", "c"}, {2, "a;;c", ";", ""},   {-5, "x;y", ";", "x"},
        {2, "a;", ";", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetToken(c.n, c.text, c.delim), c.token) << c.n << " " << c.text.toStdString();
}

TEST(TextHelpers, SmallRoutines)
{
    EXPECT_EQ(CountChar(QStringLiteral("a;b;;c"), QLatin1Char(';')), 3);
    EXPECT_EQ(CountChar(QString(), QLatin1Char(';')), 0);

    // Ё is dropped though other Cyrillic letters stay, and dots go while blanks, hyphens and
    // underscores are kept.
    EXPECT_EQ(FilterChars(QStringLiteral("Прайс: \"ООО Ёлка\"/2026-01_v.2*")), QStringLiteral("Прайс ООО лка2026-01_v2"));

    struct Num {
        QString text;
        double value;
    };
    const Num nums[] = {{"1,5", 1.5}, {"1.5", 1.5}, {" -2,25 ", -2.25}, {"abc", 0.0}, {"", 0.0}, {"1,5,0", 0.0}, {"12", 12.0}};
    for (const Num& n : nums)
        EXPECT_DOUBLE_EQ(StrToFloatAnySep(n.text), n.value) << n.text.toStdString();

    const QString barcodes[] = {"4601234567893", "460123456789", "46012345"};
    for (const QString& b : barcodes)
        EXPECT_TRUE(IsBarcode(b)) << b.toStdString();
    // The last entry has an accepted length, eight, but full-width digits, so a test for any
    // Unicode digit would let it through.
    const QString notBarcodes[] = {"460123-567893", "46012", "", "4601234567 93", "46012345678901", "４６０１２３４５"};
    for (const QString& b : notBarcodes)
        EXPECT_FALSE(IsBarcode(b)) << b.toStdString();

    EXPECT_FALSE(IsInternetOffline());
    SetInternetOffline(true);
    EXPECT_TRUE(IsInternetOffline());
    SetInternetOffline(false);
    EXPECT_FALSE(IsInternetOffline());
}

TEST(TextHelpers, ReplyLines)
{
    struct Case {
        QString text;
        QStringList lines;
    };
    // A line end closes a line and does not open another, so "a\r\n" is one line and empty text
    // has none. CR LF counts as one end.
    const Case cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"host\r\nsecond\r\n", {"host", "second"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitReplyLines(c.text), c.lines) << c.text.toStdString();
    EXPECT_EQ(DecodeCp1251(EncodeCp1251(QStringLiteral("Цитрамон №10"))), QStringLiteral("Цитрамон №10"));
}

TEST(ZipStreamTest, ReplacesTheContentByAOneEntryArchive)
{
    QByteArray stream("<Ostatki>Анальгин</Ostatki>");
    // ZipStream overwrites its argument, so the content is copied first.
    const QByteArray original = stream;
    ZipStream(stream, QStringLiteral("остатки.xml"));
    const kit::zip::Archive archive = kit::zip::Archive::open(stream);
    ASSERT_EQ(archive.entries().size(), 1u);
    EXPECT_EQ(archive.entries()[0].name, QStringLiteral("остатки.xml"));
    EXPECT_EQ(archive.entries()[0].rawName, EncodeCp1251(QStringLiteral("остатки.xml")));
    EXPECT_EQ(archive.extract(QStringLiteral("остатки.xml")).value(), original);

    QByteArray empty;
    ZipStream(empty, QStringLiteral("e.txt"));
    EXPECT_EQ(kit::zip::Archive::open(empty).extract(QStringLiteral("e.txt")).value(), QByteArray());
}
