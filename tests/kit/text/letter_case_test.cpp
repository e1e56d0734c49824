/*
 * Checks changing and ignoring letter case, both on QString and directly on Windows-1251 bytes.
 * One table of pairs drives the equality and comparison functions in both forms, so the two must
 * give the same answers for the same texts. The byte mappings are also checked against the layout
 * of the code page, including letters outside the main alphabet block. A last test switches the
 * default locale to Turkish and restores it afterwards.
 */
#include "kit/text/letter_case.h"

#include "kit/text/codepage.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The texts must fit in Windows-1251, because each pair is also encoded to it with the strict
// toCp1251, which throws on a missing character.
struct Pair { const char* a; const char* b; bool equal; };
const Pair Pairs[] = {
    {"ёлка", "ЁЛКА", true},
    {"ёлка", "ЕЛКА", false},   // Е and Ё are different letters
    {"Ёж", "ёЖ", true},
    {"Москва", "мОСКВА", true},
    {"Москва", "Москвы", false},
    {"Їжак Ґава Є", "їЖАК ґАВА є", true},
    {"Abc-123", "aBC-123", true},
    {"ABC", "ABCD", false},
    {"", "", true},
};

} // namespace

TEST(LetterCase, UpperAndLowerIncludingYo)
{
    EXPECT_EQ(kit::toUpper(u("ёлка, ежик; Їжак abc")), u("ЁЛКА, ЕЖИК; ЇЖАК ABC"));
    EXPECT_EQ(kit::toLower(u("ЁЛКА, ЕЖИК; ЇЖАК ABC")), u("ёлка, ежик; їжак abc"));
}

TEST(LetterCase, ComparesTextsIgnoringCase)
{
    for (const auto& p : Pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_EQ(kit::equalsNoCase(u(p.a), u(p.b)), p.equal);
        // Equality and a comparison result of 0 have to agree, or sorting and lookup would treat
        // the same pair differently.
        EXPECT_EQ(kit::compareNoCase(u(p.a), u(p.b)) == 0, p.equal);
        // The same answers on the Windows-1251 bytes of the same texts.
        const QByteArray a = kit::toCp1251(u(p.a));
        const QByteArray b = kit::toCp1251(u(p.b));
        EXPECT_EQ(kit::cp1251EqualsNoCase(a, b), p.equal);
        EXPECT_EQ(kit::cp1251CompareNoCase(a, b) == 0, p.equal);
    }
    // The order is consistent both ways, and a prefix comes first.
    for (const auto& [a, b] : {std::pair{"абв", "АБГ"}, std::pair{"ABC", "abcd"}, std::pair{"Ж", "з"}}) {
        // In the first pair в comes before г once case is ignored. Comparing raw values would give
        // the opposite order, since small а has a higher code than capital А. Swapping the
        // arguments must turn the sign, which sorting depends on.
        EXPECT_LT(kit::compareNoCase(u(a), u(b)), 0) << a << " " << b;
        EXPECT_GT(kit::compareNoCase(u(b), u(a)), 0) << a << " " << b;
        EXPECT_LT(kit::cp1251CompareNoCase(kit::toCp1251(u(a)), kit::toCp1251(u(b))), 0) << a << " " << b;
        EXPECT_GT(kit::cp1251CompareNoCase(kit::toCp1251(u(b)), kit::toCp1251(u(a))), 0) << a << " " << b;
    }
}

TEST(LetterCase, Cp1251BytesMapByCodePageLayout)
{
    // А..Я are 0xC0..0xDF, а..я 0xE0..0xFF; Ё 0xA8, ё 0xB8; Latin as ASCII.
    for (int i = 0; i < 32; ++i) {
        // In this block the cases lie 0x20 apart, so 0xC0 pairs with 0xE0. The last two checks of
        // the loop show that a letter already in the wanted case stays put.
        EXPECT_EQ(kit::cp1251ToLower(0xC0 + i), 0xE0 + i) << i;
        EXPECT_EQ(kit::cp1251ToUpper(0xE0 + i), 0xC0 + i) << i;
        EXPECT_EQ(kit::cp1251ToUpper(0xC0 + i), 0xC0 + i) << i;
        EXPECT_EQ(kit::cp1251ToLower(0xE0 + i), 0xE0 + i) << i;
    }
    struct Case { unsigned char upper; unsigned char lower; };
    // No single offset covers these pairs: Ё and ё are 0x10 apart, Ґ and ґ 0x0F, І and і just 1.
    const Case letters[] = {{0xA8, 0xB8}, {'A', 'a'}, {'Z', 'z'}, {0xAF, 0xBF} /* Ї ї */,
                            {0xA5, 0xB4} /* Ґ ґ */, {0xB2, 0xB3} /* І і */, {0x80, 0x90} /* Ђ ђ */};
    for (const auto& c : letters) {
        EXPECT_EQ(kit::cp1251ToLower(c.upper), c.lower) << int(c.upper);
        EXPECT_EQ(kit::cp1251ToUpper(c.lower), c.upper) << int(c.lower);
    }
    // Not letters, or letters whose other case Windows-1251 lacks (µ): unchanged.
    const unsigned char others[] = {'0', '?', ' ', 0xB9 /* № */, 0xB5 /* µ */, 0x88 /* € */, 0x98};
    for (unsigned char b : others) {
        EXPECT_EQ(kit::cp1251ToUpper(b), b) << int(b);
        EXPECT_EQ(kit::cp1251ToLower(b), b) << int(b);
    }
    // The whole-text forms must apply the same mapping byte by byte, leaving №, the digit and µ as
    // they are.
    EXPECT_EQ(kit::cp1251ToUpper(kit::toCp1251(u("ёлка №5 µ"))), kit::toCp1251(u("ЁЛКА №5 µ")));
    EXPECT_EQ(kit::cp1251ToLower(kit::toCp1251(u("ЁЛКА №5 Ї"))), kit::toCp1251(u("ёлка №5 ї")));
}

TEST(LetterCase, DoesNotFollowTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(kit::toUpper(u("i")), u("I"));
    EXPECT_EQ(kit::toLower(u("I")), u("i"));
    EXPECT_TRUE(kit::equalsNoCase(u("file"), u("FILE")));
    EXPECT_EQ(kit::toUpper(u("ёлка")), u("ЁЛКА"));
    // The default locale is shared by the whole process, so it is restored for later tests.
    QLocale::setDefault(saved);
}
