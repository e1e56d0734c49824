#include "kit/text/charset_detect.h"
#include "kit/text/codepage.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace kit;

namespace {

const QString Russian = QStringLiteral(
    "Уважаемые коллеги! Направляем вам заявку на поставку лекарственных средств. Просим подтвердить "
    "наличие товара и сроки доставки в аптеку до конца недели. Ёлка, ящик, съезд.");

QByteArray iso(const QString& s)
{
    QStringEncoder e("ISO-8859-5");
    return e.encode(s);
}

} // namespace

TEST(CodePageDetection, FindsEachCodePageAndConvertsToWindows1251)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        int page;
    };
    const Case cases[] = {
        {"Windows-1251", toCp1251(Russian), CpWin},
        {"KOI8-R", toKoi8r(Russian), CpKoi},
        {"ISO-8859-5", iso(Russian), CpIso},
        {"CP866", toIbm866(Russian), CpDos},
        {"UTF-8", Russian.toUtf8(), CpUtf8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectCodePage(c.bytes), c.page) << c.what;
        EXPECT_EQ(ConvertCodePage(c.bytes, c.page, CpWin), toCp1251(Russian)) << c.what;
    }
}

TEST(CodePageDetection, TextsWithoutCyrillicAndEmptyStayWindows)
{
    EXPECT_EQ(DetectCodePage(QByteArray()), CpWin);
    EXPECT_EQ(DetectCodePage("Order 17 is ready, see the attachment."), CpWin);
    EXPECT_EQ(DetectCodePage("\r\n\t12345"), CpWin);
}

TEST(CodePageConversion, EdgesOfTheConversion)
{
    EXPECT_EQ(ConvertCodePage("abc\xff", CpKoi, CpKoi), QByteArray("abc\xff"));
    EXPECT_TRUE(ConvertCodePage("\xd0\x9f\xff", CpUtf8, CpWin).isEmpty()) << "invalid UTF-8 gives empty";
    EXPECT_EQ(ConvertCodePage(QStringLiteral("Ωя").toUtf8(), CpUtf8, CpWin), QByteArray("?\xff"));
    // Box drawing of CP866 has no Windows-1251 letter: it stays as it is.
    EXPECT_EQ(ConvertCodePage("\xb3", CpDos, CpWin), QByteArray("\xb3"));
    // Windows-1251 to the others and back.
    for (int cp : {CpKoi, CpIso, CpDos, CpUtf8})
        EXPECT_EQ(ConvertCodePage(ConvertCodePage(toCp1251(Russian), CpWin, cp), cp, CpWin), toCp1251(Russian)) << cp;
}
