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

// DOS or Windows, as the dBase reader asks: real drug and people's names, alone and in capitals,
// in both code pages. Words whose letters both pages hold ("Иванов", "Валидол") and capitals
// (letters in Windows, line drawing in DOS) must not be taken for DOS.
TEST(DosOrWindows, RealNamesInBothCodePages)
{
    const char* const names[] = {
        "ПАРАЦЕТАМОЛ", "Парацетамол", "Валидол", "ВАЛИДОЛ", "Иванов", "ИВАНОВ", "Йод", "Но-шпа",
        "НО-ШПА ТАБ. 40МГ №20", "Аспирин", "АНАЛЬГИН", "Корвалол", "Цитрамон П", "Нурофен", "Зеленка",
        "Кагоцел", "Арбидол", "Мезим форте", "Фестал", "ЦЕФТРИАКСОН", "Амоксициллин", "Ибупрофен",
        "Називин", "Глицин", "Димедрол", "Омепразол", "Ренни", "Ацикловир", "Хлоргексидин",
        "Левомеколь", "Эссенциале", "Гептрал", "Ёршик", "Ли", "Ом", "Аптека №5", "Петров А.А.",
        "Бинт стер. 7м х 14см", "Валерианы экстракт таб. п/о 20мг №50", "Ессентуки №17 0,5л",
    };
    for (const char* n : names) {
        const QString name = QString::fromUtf8(n);
        SCOPED_TRACE(n);
        EXPECT_EQ(JudgeDosOrWindows(toCp1251(name)), CpWin);
        EXPECT_EQ(JudgeDosOrWindows(toIbm866(name)), CpDos);
    }
    // A file as a whole: many short Windows names, one of them looking like DOS on its own.
    QByteArray file;
    for (const char* n : {"Иванов", "Валидол", "ВАЛИДОЛ", "Ом"})
        file += toCp1251(QString::fromUtf8(n)) + ' ';
    EXPECT_EQ(JudgeDosOrWindows(file), CpWin);
    // No Cyrillic at all: DOS (converting it changes nothing).
    EXPECT_EQ(JudgeDosOrWindows("Aspirin 500mg N20"), CpDos);
    EXPECT_EQ(JudgeDosOrWindows(QByteArray()), CpDos);
}
