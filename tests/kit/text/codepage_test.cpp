/*
 * Checks the conversion between QString and three single-byte Cyrillic code pages in both
 * directions. Literal byte values and Qt's own encoder pin the tables from outside, since a round
 * trip alone would also pass with two tables that are wrong in the same way. Text that a page
 * cannot hold is then put through the different ways of asking: a plain yes or no, an empty result
 * with details, an exception, and a lenient form that writes '?' and counts. The tests share only
 * constants and a UTF-8 helper, so their order does not matter.
 */
#include "kit/text/codepage.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using kit::Codepage;

namespace {

const Codepage AllPages[] = {Codepage::Windows1251, Codepage::Ibm866, Codepage::Koi8R};

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST(Codepage, CyrillicRoundTripsWithKnownBytes)
{
    // The same letters sit at different bytes in each code page.
    struct Case { Codepage page; const char* text; QByteArray bytes; };
    // А is C0 in Windows-1251, 80 in IBM866 and E1 in KOI8-R, so a mix-up of pages shows at the
    // first byte. Ё and ё are included because they lie outside the main alphabet ranges. The
    // price row is for Windows-1251 alone, as neither of the other pages has the euro sign.
    const Case cases[] = {
        {Codepage::Windows1251, "АяЁё", QByteArray::fromHex("c0ffa8b8")},
        {Codepage::Ibm866, "АяЁё", QByteArray::fromHex("80eff0f1")},
        {Codepage::Koi8R, "АяЁё", QByteArray::fromHex("e1d1b3a3")},
        {Codepage::Windows1251, "Цена 5€ №7", QByteArray::fromHex("d6e5ede020358820b937")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kit::codepageName(c.page));
        EXPECT_EQ(kit::encode(c.page, u(c.text)), c.bytes);
        EXPECT_EQ(kit::decode(c.page, c.bytes), u(c.text));
    }

    // The text avoids € and № so that all three pages can hold it, and adds Latin, markup
    // characters and line ends, which must pass through unchanged.
    const QString pangram = u("Съешь же ещё этих мягких французских булок, да выпей чаю! "
                              "ЁЖИК Ёжик 0123 abc XYZ <a href=\"x&y\">\t\r\n");
    for (Codepage page : AllPages) {
        SCOPED_TRACE(kit::codepageName(page));
        const QByteArray bytes = kit::encode(page, pangram);
        // These characters each take one UTF-16 unit and one byte, so equal sizes rule out a
        // dropped or doubled character.
        EXPECT_EQ(bytes.size(), pangram.size());
        EXPECT_EQ(kit::decode(page, bytes), pangram);
        // Same bytes as Qt's own encoder gives for text the code page can hold.
        QStringEncoder qt(kit::codepageName(page));
        // The page's name is also the name given to Qt's encoder, so codepageName has to return
        // one that Qt recognizes.
        EXPECT_EQ(bytes, QByteArray(qt.encode(pangram)));
    }
}

TEST(Codepage, EveryByteDecodesAndEncodesBack)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    for (Codepage page : AllPages) {
        SCOPED_TRACE(kit::codepageName(page));
        const QString text = kit::decode(page, all);
        // Stops the test on a wrong length, because the loop below indexes the text up to 127.
        ASSERT_EQ(text.size(), 256);
        EXPECT_EQ(kit::encode(page, text), all);
        // ASCII stays ASCII; in particular IBM866's 0x1A (end of a DOS text), 0x1C and 0x7F.
        for (int b = 0; b < 128; ++b)
            EXPECT_EQ(text.at(b).unicode(), b) << b;
    }
    // The byte maps to the control character of the same number, which lets the full 256-byte
    // round trip above work for this page too.
    EXPECT_EQ(kit::fromCp1251("\x98").at(0).unicode(), 0x98);  // unassigned in Windows-1251
}

TEST(Codepage, MissingCharactersAreRefusedOrMarked)
{
    struct Case {
        Codepage page;
        QString text;
        // Counted from 0 in UTF-16 units, as QString indexes.
        qsizetype position;
        // The full code point, so a surrogate pair is reported as one character: in "a😀b" it is
        // 0x1F600 at position 1, and one '?' replaces both units. A lone surrogate is reported as
        // its own value.
        char32_t codePoint;
        const char* lenient;
    };
    // Each text has exactly one character its page lacks, which the check for a single replacement
    // below relies on.
    const Case cases[] = {
        {Codepage::Windows1251, u("abcΩ"), 3, 0x03A9, "abc?"},
        {Codepage::Windows1251, u("a😀b"), 1, 0x1F600, "a?b"},
        {Codepage::Windows1251, QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"), 1, 0xD800, "x?y"},
        {Codepage::Ibm866, u("цена 5€"), 6, 0x20AC, "\xe6\xa5\xad\xa0 5?"},
        {Codepage::Koi8R, u("Київ"), 2, 0x0457, "\xeb\xc9?\xd7"},
        {Codepage::Koi8R, u("№1"), 0, 0x2116, "?1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_FALSE(kit::canEncode(c.page, c.text));

        kit::UnmappableCharacter missing;
        EXPECT_FALSE(kit::tryEncode(c.page, c.text, &missing).has_value());
        EXPECT_EQ(missing.position, c.position);
        EXPECT_EQ(missing.codePoint, c.codePoint);

        // A try block is used instead of EXPECT_THROW because the exception's contents are checked
        // as well.
        try {
            kit::encode(c.page, c.text);
            ADD_FAILURE() << "no error";
        } catch (const kit::CodepageError& e) {
            EXPECT_EQ(e.position(), c.position);
            EXPECT_EQ(e.codePoint(), c.codePoint);
            EXPECT_EQ(e.codepage(), c.page);
            const QString message = QString::fromUtf8(e.what());
            // The message counts positions from 1 for the reader, while position() counts from 0:
            // position 3 must appear as 4.
            EXPECT_TRUE(message.contains(QString::number(c.position + 1))) << e.what();
            EXPECT_TRUE(message.contains(QLatin1String(kit::codepageName(c.page)))) << e.what();
        }

        const auto lenient = kit::encodeLenient(c.page, c.text);
        EXPECT_EQ(lenient.bytes, QByteArray(c.lenient));
        EXPECT_EQ(lenient.replaced, 1);
        EXPECT_EQ(lenient.firstReplaced, c.position);
        EXPECT_FALSE(lenient.isExact());
    }
}

TEST(Codepage, LenientCountsEveryReplacementAndReportsExactText)
{
    // Ω, the emoji and € are each replaced once, which makes three, and ё stays as byte F1.
    const auto marked = kit::encodeLenient(Codepage::Ibm866, u("Ω😀x€ё"));
    EXPECT_EQ(marked.bytes, QByteArray("??x?\xf1"));
    EXPECT_EQ(marked.replaced, 3);
    EXPECT_EQ(marked.firstReplaced, 0);

    const auto exact = kit::encodeLenient(Codepage::Windows1251, u("ёлка €"));
    EXPECT_TRUE(exact.isExact());
    // -1 means that nothing was replaced, since 0 is a real position.
    EXPECT_EQ(exact.firstReplaced, -1);
    EXPECT_EQ(exact.bytes, kit::toCp1251(u("ёлка €")));

    // A question mark that was in the text is not a replacement.
    EXPECT_TRUE(kit::encodeLenient(Codepage::Koi8R, u("как?")).isExact());
}

TEST(Codepage, ShorthandsMatchTheGeneralForms)
{
    const QString text = u("Привет, Ёж");
    EXPECT_EQ(kit::toCp1251(text), kit::encode(Codepage::Windows1251, text));
    EXPECT_EQ(kit::toIbm866(text), kit::encode(Codepage::Ibm866, text));
    EXPECT_EQ(kit::toKoi8r(text), kit::encode(Codepage::Koi8R, text));
    EXPECT_EQ(kit::fromCp1251(kit::toCp1251(text)), text);
    EXPECT_EQ(kit::fromIbm866(kit::toIbm866(text)), text);
    EXPECT_EQ(kit::fromKoi8r(kit::toKoi8r(text)), text);
    // The shorthand is as strict as encode: it throws and does not write '?'.
    EXPECT_THROW(kit::toKoi8r(u("€")), kit::CodepageError);
    EXPECT_TRUE(kit::toCp1251(QString()).isEmpty());
    EXPECT_TRUE(kit::fromCp1251(QByteArray()).isEmpty());
}
