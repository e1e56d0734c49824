// The rejected-batch check and the letter download against the loopback platform server.
#include "exchange/transport_fixture.h"

#include "backoffice/BrakList.h"
#include "kit/zip/zip_archive.h"

#include <QFile>
#include <QTemporaryDir>

using namespace backoffice;

namespace {

// Decodes a literal as UTF-8, which the Cyrillic texts need to compare equal.
QString u(const char* s) { return QString::fromUtf8(s); }

class BrakCheckTest : public TransportTest {
protected:
    QString base() const { return url(QStringLiteral("/check_brak.php?operation=check_brak")); }
    // The first period is for the letters, the second for the invoices. An empty optional means
    // the server sent no rows; a failure comes out as BrakCheckError.
    std::optional<std::vector<BrakCheckRow>> check()
    {
        return RunBrakCheck(ProgramHttpFetch(), base(), u("01.03.2026-31.03.2026"), u("01.04.2026-30.04.2026"),
                            QDate(2026, 4, 20));
    }
};

TEST_F(BrakCheckTest, ZipReplyFillsTheRowsAndTheQueryCarriesThePeriods)
{
    // The padding after the root element is whitespace, so the XML stays well-formed.
    const QByteArray xml = EncodeCp1251(u("<ROWS><ROW><CODE>7</CODE><TRADE_NAME_NAKLAD>Аспирин</TRADE_NAME_NAKLAD>"
                                          "<QNT>12.5</QNT><TYPE_LETTER>-1</TYPE_LETTER></ROW></ROWS>"));
    sim.route(QStringLiteral("/check_brak.php"),
              platform_sim::Reply::zip({{QStringLiteral("check_brak.txt"), xml + QByteArray(200, ' '), {}}}));
    const auto rows = check();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().tradeNameNaklad, u("Аспирин"));
    // 125 with one decimal digit is 12.5, compared exactly rather than as a floating-point number.
    EXPECT_EQ(rows->front().qnt, kit::Decimal::fromScaled(125, 1));
    const auto requests = sim.journal();
    ASSERT_FALSE(requests.isEmpty());
    // Each period is split at its dash and sent as ISO dates: "01.03.2026-31.03.2026" starts at
    // 2026-03-01.
    EXPECT_EQ(requests.last().queryValue(u("letter_from_date")), u("2026-03-01"));
    EXPECT_EQ(requests.last().queryValue(u("naklad_to_date")), u("2026-04-30"));
}

TEST_F(BrakCheckTest, ShortReplyHasNoRowsAndFailuresAreErrors)
{
    // 150 bytes is the longest reply that still counts as "no rows", so this sits exactly on the
    // limit.
    sim.route(QStringLiteral("/check_brak.php"), platform_sim::Reply::ofSize(150));
    EXPECT_FALSE(check().has_value());
    // An unknown element ends the check with an error.
    sim.route(QStringLiteral("/check_brak.php"),
              platform_sim::Reply::zip({{QStringLiteral("check_brak.txt"),
                                         "<ROWS><ROW><WHAT>1</WHAT></ROW></ROWS>" + QByteArray(200, ' '), {}}}));
    EXPECT_THROW(check(), BrakCheckError);
    // A failed request is an error, not "no rows".
    const auto error = [&]() -> QString {
        try {
            check();
        } catch (const BrakCheckError& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    sim.route(QStringLiteral("/check_brak.php"), platform_sim::Reply::httpError(500));
    EXPECT_EQ(error(), u("Ошибка при обращении к серверу (500)."));
    // With the server stopped there is no HTTP status to expect, so only the start of the message
    // is compared. This has to stay the last step, as no route answers after it.
    sim.stop();
    EXPECT_TRUE(error().startsWith(u("Ошибка при обращении к серверу ("))) << error().toStdString();
}

TEST_F(BrakCheckTest, LetterIsAskedForUnderItsLatinNameAndStored)
{
    // Both routes share one path and differ by the operation: the first says whether the letter
    // exists, the second delivers it.
    sim.route(QStringLiteral("/get_brak_letter.php"), QStringLiteral("check_brak_letter"), platform_sim::Reply::text(u("1")));
    sim.route(QStringLiteral("/get_brak_letter.php"), QStringLiteral("get_brak_letter"),
              platform_sim::Reply::bytes("%PDF-1.4 letter", "application/pdf"));
    QTemporaryDir folder;
    // The test does not create the "Brak" subfolder; the download has to make it before it can
    // store the file.
    const auto file = FetchBrakLetter(ProgramHttpFetch(), url(u("/get_brak_letter.php?operation=check_brak_letter")),
                                      url(u("/get_brak_letter.php?operation=get_brak_letter")), u("12И-345/10"),
                                      folder.filePath(u("Brak")));
    ASSERT_TRUE(file.has_value());
    // "И" becomes "I" and the slash becomes "_", so the number cannot add a folder level to the
    // path.
    EXPECT_EQ(*file, folder.filePath(u("Brak/12I-345_10.pdf")));
    QFile f(*file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("%PDF-1.4 letter"));
    EXPECT_EQ(sim.journal().first().queryValue(u("letter_name")), u("12I-345_10.pdf"));
    // "0": the server has no such letter.
    sim.route(QStringLiteral("/get_brak_letter.php"), QStringLiteral("check_brak_letter"), platform_sim::Reply::text(u("0")));
    // The route that delivers the PDF is still in place, so it is the "0" alone that leads to the
    // empty result.
    EXPECT_FALSE(FetchBrakLetter(ProgramHttpFetch(), url(u("/get_brak_letter.php?operation=check_brak_letter")),
                                 url(u("/get_brak_letter.php?operation=get_brak_letter")), u("1"), folder.path())
                     .has_value());
}

} // namespace
