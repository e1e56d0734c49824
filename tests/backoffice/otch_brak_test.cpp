// The monthly report of rejected drugs: its periods, the rows from the letters, the quantities
// the invoice check adds, the filled-rows toggle and the letter.
#include "core/startup_fixture.h"
#include "answerer.h"

#include "backoffice/OtchBrak.h"
#include "backoffice/frmOtchRoszdrav.h"
#include "kit/fb/fb.h"
#include "kit/report/fr3_builder.h"
#include "kit/report/report.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using namespace backoffice;

namespace {

// Exercises the monthly report of rejected drugs against a test database, from choosing the period
// to storing the letter. Letters in TBL_BRAK become rows of OTCH_BRAK, invoice findings add
// quantities to those rows, and the window shows, filters and edits them before the report is
// formed and sent. The window takes its surroundings (region, date, network, recipient) from
// OtchServices, so each test replaces them with lambdas. Messages are collected by Answerer and
// compared with the expected texts. Letters have to be loaded before findings are added, because a
// finding without a row is dropped.
QString u(const char* s) { return QString::fromUtf8(s); }

using backofficetest::Answerer;

TEST(OtchPeriods, NinthMeansThePreviousMonthTenthTheCurrent)
{
    // The 9th and the 10th are the two sides of the switch. February checks that the month's real
    // length is used, and 1 January that stepping back also changes the year.
    EXPECT_EQ(OtchDefaultPeriod(QDate(2026, 3, 9)), u("01.02.2026-28.02.2026"));
    EXPECT_EQ(OtchDefaultPeriod(QDate(2026, 3, 10)), u("01.03.2026-31.03.2026"));
    EXPECT_EQ(OtchDefaultPeriod(QDate(2026, 1, 1)), u("01.12.2025-31.12.2025"));
}

TEST(OtchLetterTexts, RecipientAndFileName)
{
    // Spaces around the text and a missing name before the brackets are accepted.
    for (const char* good : {"a@b.ru", " Росздравнадзор <reg64@rzn.ru> ", "<x@y.org>"})
        EXPECT_TRUE(IsValidRecipient(u(good))) << good;
    // Refused are an empty text, a name alone, a domain without a dot, empty brackets, two
    // addresses in one text and a space inside the address.
    for (const char* bad : {"", "Росздравнадзор", "a@b", "Имя <>", "a@b.ru, c@d.ru", "Имя <a b@c.ru>"})
        EXPECT_FALSE(IsValidRecipient(u(bad))) << bad;
    // Quotes, the number sign and the slash are dropped, not replaced, so the spaces on both sides
    // of the slash remain as two. Latin letters, the hyphen and the underscore stay, and the outer
    // spaces are trimmed.
    EXPECT_EQ(OtchFileBaseName(u(" ООО \"Аптека №1\" / Saratov_2-й ")), u("Отчет о выявлении от ООО Аптека 1  Saratov_2-й"));
}

// Fixture with five letters chosen so that, for March and region 64, each of the last three is
// left out for a different reason. Codes 201 and 202 are the ones that become report rows, and the
// tests below count on exactly those two.
class OtchTest : public startuptest::DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // Prohibitions of March (federal, the region's and another region's), a permitted one
        // and one of April.
        add(201, "Аспирин", "01И-1/26", QDate(2026, 3, 5), {}, 0);
        add(202, "Бромгексин", "02И-2/26", QDate(2026, 3, 20), {}, 64);
        add(203, "Валидол", "03И-3/26", QDate(2026, 3, 21), {}, 30);
        add(204, "Гематоген", "04И-4/26", QDate(2026, 3, 22), QDate(2026, 3, 25), 0);
        add(205, "Димедрол", "05И-5/26", QDate(2026, 4, 2), {}, 0);
    }
    // Adds one letter. An invalid permit date means the prohibition still stands, and END_DOC_NAME
    // is then stored as NULL. Region 0 marks a federal letter.
    void add(int code, const char* name, const char* no, QDate date, QDate permit, int region)
    {
        exec(QStringLiteral("INSERT INTO TBL_BRAK (CODE, TRADE_NAME, SERIES, BEGIN_DOC_NAME, BEGIN_DOC_DATE, "
                            "END_DOC_NAME, END_DOC_DATE, REGION) VALUES (:C, :N, 'S1', :NO, :D, :EN, :ED, :R)"),
             {{"C", code}, {"N", u(name)}, {"NO", u(no)}, {"D", date},
              {"EN", permit.isValid() ? kit::fb::Value(u("99Р")) : kit::fb::Value()}, {"ED", permit}, {"R", region}});
    }
    // (BRAK_ID, DISTRIB_NAME, QNT_IN) of every report row in id order.
    QList<std::tuple<int, QString, int>> rows()
    {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        // Ordering by id makes the comparisons depend on position: a row added later for another
        // distributor is expected at the end. A NULL distributor is returned as an empty string.
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT BRAK_ID, DISTRIB_NAME, QNT_IN FROM OTCH_BRAK ORDER BY ID"));
        QList<std::tuple<int, QString, int>> out;
        while (ds->next())
            out << std::make_tuple(ds->field(0).asInt(), ds->field(1).isNull() ? QString() : ds->field(1).asString(),
                                   ds->field(2).asInt());
        return out;
    }
    // Builds a finding of the invoice check. The default type -1 counts as a prohibition, while 1
    // is passed for a permit. The quantity has to be a parsable number, since the result of
    // tryParse is dereferenced unchecked.
    static BrakCheckRow found(int code, const char* distrib, const char* qnt, int type = -1)
    {
        BrakCheckRow r;
        r.code = code;
        r.distribNameNaklad = u(distrib);
        r.qnt = *kit::Decimal::tryParse(QString::fromLatin1(qnt));
        r.typeLetter = type;
        return r;
    }
};

TEST_F(OtchTest, LettersOfThePeriodBecomeRowsReplacingTheOldOnes)
{
    // A row left from an earlier report; it must be gone after the fill, since old rows are
    // replaced and not added to.
    exec(QStringLiteral("INSERT INTO OTCH_BRAK (BRAK_ID, QNT_IN, QNT_OUT, TYPE_OTCH) VALUES (999, 1, 1, 0)"));
    // Two of the five letters remain: 203 belongs to region 30, 204 was permitted again on 25
    // March and 205 is dated April.
    EXPECT_EQ(FillOtchFromLetters(dm->DBVelmora, u("01.03.2026-31.03.2026"), 64, u("Аптека"), QDate(2026, 4, 1)), 2);
    EXPECT_EQ(rows(), (QList<std::tuple<int, QString, int>>{{201, QString(), 0}, {202, QString(), 0}}));
    EXPECT_EQ(value(QStringLiteral("SELECT MIN(NAME_POINT) FROM OTCH_BRAK")).asString(), u("Аптека"));
}

TEST_F(OtchTest, FoundQuantitiesJoinTheRowOfTheirDistributor)
{
    FillOtchFromLetters(dm->DBVelmora, u("01.03.2026-31.03.2026"), 64, u("Аптека"), QDate(2026, 4, 1));
    // Twice the same check adds twice; a permit and a batch without a row are passed over.
    const std::vector<BrakCheckRow> first = {found(201, "Здравторг", "3.9"), found(202, "Протек", "1"),
                                             found(202, "Протек", "1", 1), found(777, "Протек", "5")};
    AddFoundQuantities(dm->DBVelmora, first);
    AddFoundQuantities(dm->DBVelmora, first);
    EXPECT_EQ(rows(), (QList<std::tuple<int, QString, int>>{{201, u("Здравторг"), 6}, {202, u("Протек"), 2}}));
    // A second distributor makes a second row; its next invoice joins that row.
    AddFoundQuantities(dm->DBVelmora, {found(201, "Катрен", "4")});
    // "Катрен" goes from 4 to 5 in its own row and "Здравторг" from 6 to 7 in the first one, so a
    // finding is matched by batch and distributor together.
    AddFoundQuantities(dm->DBVelmora, {found(201, "Катрен", "1"), found(201, "Здравторг", "1")});
    EXPECT_EQ(rows(), (QList<std::tuple<int, QString, int>>{
                          {201, u("Здравторг"), 7}, {202, u("Протек"), 2}, {201, u("Катрен"), 5}}));
}

TEST_F(OtchTest, WindowFiltersFilledRowsAndRefusesToSendUnformedReport)
{
    Answerer answers;
    OtchServices svc;
    svc.dm = dm.get();
    svc.regionId = [] { return 64; };
    svc.orgName = u("Аптека");
    svc.programDir = programDir.path();
    svc.today = [] { return QDate(2026, 4, 5); };   // the 5th: the report is on March
    // The services are moved into the window, so every callback has to be set before this line.
    TfrmOtchRoszdrav w(std::move(svc));
    w.show();
    EXPECT_EQ(w.lettersPeriod(), u("01.03.2026-31.03.2026"));
    w.loadLetters();
    EXPECT_EQ(w.rows().rowCount(), 2);
    EXPECT_EQ(w.rows().value(0, "DOCNUM").asString(), u("№01И-1/26 от 05.03.2026"));
    // Gives 202 a quantity and leaves 201 at zero, so the filter for filled rows has one row to
    // keep and one to hide.
    w.addFound({found(202, "Протек", "2")});
    w.setOnlyFilled(true);
    EXPECT_EQ(w.rows().rowCount(), 1);
    w.setOnlyFilled(false);
    EXPECT_EQ(w.rows().rowCount(), 2);
    // Drops whatever was collected so far, so that the count below covers only the messages of
    // sendReport.
    answers.texts.clear();
    answers.captions.clear();
    w.sendReport();
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_EQ(answers.texts[0], MsgReportNotFormed);
    EXPECT_EQ(answers.captions[0], u("Ошибка"));
    // The refusal comes before anything is stored: the outbox table is still empty.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")).asInt(), 0);
    // Printing forms the report (the upload's failure does not stop it) and sorts the rows.
    w.PrepareReportRun();
    EXPECT_TRUE(w.formed());
    // Edits are saved row by row; a saved distributor joins its pick list, kept on hiding.
    const int distrib = w.grid()->findColumn(u("DISTRIB_NAME"));
    EXPECT_TRUE(w.grid()->setValue(0, distrib, u("Катрен")));
    EXPECT_TRUE(w.distribPickList().contains(u("Катрен")));
    const int qnt = w.grid()->findColumn(u("QNT_OUT"));
    // A text that is not a number is rejected by setValue and must leave the stored value alone;
    // the sum of 3 below comes from the accepted edit only.
    EXPECT_FALSE(w.grid()->setValue(0, qnt, u("много")));
    EXPECT_TRUE(w.grid()->setValue(0, qnt, u("3")));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT_OUT) FROM OTCH_BRAK")).asInt(), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM OTCH_BRAK WHERE DISTRIB_NAME = 'Катрен'")).asInt(), 1);
    w.hide();
    // The pick list is kept as numbered parameters, and the first entry is the distributor saved
    // above.
    EXPECT_EQ(dm->getParam(u("NameDistribInBrakOtch"), u("NameDistrib_1"), {}), u("Катрен"));
}

// "Проверка списка по накладным" without an answer from the server says so in the program's
// words, not the transport's, and changes nothing; a reply that cannot be read keeps its own
// message.
TEST_F(OtchTest, CheckWithoutAServerSaysSoAndChangesNothing)
{
    Answerer answers;
    OtchServices svc;
    svc.dm = dm.get();
    svc.regionId = [] { return 64; };
    svc.orgName = u("Аптека");
    svc.programDir = programDir.path();
    svc.today = [] { return QDate(2026, 4, 5); };
    svc.checkUrl = [] { return QStringLiteral("http://127.0.0.1:9/check_brak.php?x=1"); };
    QByteArray reply;
    bool reachable = false;
    // The lambda holds reachable and reply by reference, so the same window can be taken through
    // both failures by changing the local variables.
    svc.fetch = [&](const QString&) -> QByteArray {
        if (!reachable)
            throw std::runtime_error("Connection refused");
        return reply;
    };
    TfrmOtchRoszdrav w(std::move(svc));
    w.show();
    w.loadLetters();
    // Snapshot of the rows, compared after each failed check to show that neither failure touched
    // the report.
    const auto before = rows();
    answers.texts.clear();
    answers.captions.clear();
    w.checkInvoices();
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_EQ(answers.texts[0], MsgBrakCheckNoConnection);
    EXPECT_EQ(answers.captions[0], u("Ошибка"));
    EXPECT_EQ(rows(), before);

    reachable = true;
    reply = QByteArray(200, 'x');   // more than an empty answer, and no archive
    answers.texts.clear();
    // An unreadable reply leaves checkInvoices as an exception and no message box appears, unlike
    // the lost connection, which is handled inside and shown to the user.
    EXPECT_THROW(w.checkInvoices(), BrakCheckError);
    EXPECT_TRUE(answers.texts.isEmpty());
    EXPECT_EQ(rows(), before);
}

TEST_F(OtchTest, FormedReportGoesToTmpAsRtfAndItsLetterIsStored)
{
    Answerer answers;
    kit::report::Report report;
    report.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                             fr3::memo(QStringLiteral("M"), 0, 0, 190, 10, QStringLiteral("Отчет"))),
                                   {}));
    report.prepare();
    QStringList presets;
    OtchServices svc;
    svc.dm = dm.get();
    svc.orgName = u("Аптека \"Здоровье\"");
    svc.mailboxUser = u("apteka@example.org");
    svc.programDir = programDir.path();
    // The window gets a pointer to the local report. The report is declared before the window and
    // therefore outlives it.
    svc.currentReport = [&report] { return &report; };
    // Plays a user who accepts the suggested recipient unchanged, and records the suggestion for
    // the checks below.
    svc.askRecipient = [&presets](QWidget*, const QString& preset) {
        presets << preset;
        return preset;
    };
    TfrmOtchRoszdrav w(std::move(svc));
    // Tells the window that a report has started, which lets sendReport go past the refusal seen
    // in the window test.
    w.ReportStarting(report);
    // The Tmp folder does not exist yet, so sendReport has to create it.
    ASSERT_FALSE(QDir(programDir.filePath(u("Tmp"))).exists());
    w.sendReport();
    // The letter carries the report as an RTF document.
    QFile rtf(programDir.filePath(u("Tmp/Отчет о выявлении от Аптека Здоровье.rtf")));
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtf.readAll().startsWith("{\\rtf1"));
    EXPECT_FALSE(QFile::exists(programDir.filePath(u("Tmp/Отчет о выявлении от Аптека Здоровье.pdf"))));
    ASSERT_EQ(presets.size(), 1);
    // The suggested recipient must itself pass the address check, otherwise accepting it would
    // store no letter.
    EXPECT_TRUE(IsValidRecipient(presets[0]));
    // No mail module: the letter waits in the outbox and the user is told.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER = 2")).asInt(), 1);
    ASSERT_FALSE(answers.texts.isEmpty());
    EXPECT_EQ(answers.texts.last(), MsgReportNotSent);
    // The recipient is remembered for the next report even though this letter was not sent.
    EXPECT_EQ(dm->getParam(u("Отчет_по_забракованным_препаратам"), u("Отправить_отчет_для"), {}), presets[0]);
}

// The found-batches dialog shows the letter details of the current row, the reason and the
// action of the batch among them, and the letter with its number sign.
TEST_F(OtchTest, FoundBatchesDialogShowsReasonActionAndLetter)
{
    exec(QStringLiteral("UPDATE TBL_BRAK SET FOUNDATION = :F, DRUG_ACTION = :A WHERE CODE = 201"),
         {{"F", u("Несоответствие по разделу Описание")}, {"A", u("Изъять из обращения")}});
    // This local list hides the fixture's rows() for the rest of the test.
    std::vector<BrakCheckRow> rows = {found(201, "Протек", "2")};
    rows[0].tradeNameBrak = u(" Аспирин ");
    rows[0].seriesBrak = u("S1");
    {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        // Looks up the letter details in TBL_BRAK by the batch code. It has to run before the
        // dialog is built from the rows.
        FillBrakLetters(tr, rows);
    }
    TfrmCheckBrakInNaklad dialog(rows);
    // Each detail keeps its line and label even when the value is empty. The supplier line is
    // empty although distribNameNaklad is set, so it is not taken from that field. The spaces
    // around the trade name are trimmed.
    EXPECT_EQ(dialog.detail()->text().split(u'\n'),
              (QStringList{u("Торговое наименование Аспирин"), u("Причина Несоответствие по разделу Описание"), u("Серия S1"),
                           u("Письмо №01И-1/26 от 05.03.2026"), u("Производитель "), u("Поставщик "),
                           u("Действие Изъять из обращения")}));
}

TEST_F(OtchTest, LetterIsStoredInTheOutboxWhenItCannotBeSent)
{
    QFile file(programDir.filePath(u("report.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();
    OtchLetter l;
    l.orgName = u("Аптека");
    l.mailboxUser = u("apteka@example.org");
    l.recipient = u("Росздравнадзор <reg64@example.org>");
    l.period = u("01.03.2026-31.03.2026");
    l.attachment = file.fileName();
    QStringList status;
    // With a null mail module nothing can be sent, yet the letter is stored in folder 2 and its id
    // returned, so that it can go out later.
    const OtchSendResult r = StoreAndSendOtchLetter(dm->DBVelmora, nullptr, l, [&](const QString& s) { status << s; });
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", r.id}}).asInt(), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_SUBJECT FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", r.id}}).asString(),
              u("Отчет о выявлении от Аптека"));
    ASSERT_EQ(status.size(), 1);
    // Only the beginning is compared, because the letter's size follows it.
    EXPECT_TRUE(status[0].startsWith(u("Записано письмо \"Отчет о выявлении от Аптека\" для Росздравнадзор <reg64@example.org> размером ")));
    // A recipient that is no address stores nothing.
    l.recipient = u("Росздравнадзор");
    // Caught by hand and not with EXPECT_THROW, because the text of the message is checked too.
    try {
        StoreAndSendOtchLetter(dm->DBVelmora, nullptr, l);
        ADD_FAILURE() << "a letter without an address was stored";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u("Укажите адрес получателя: адрес или имя и <адрес>."));
    }
    // Still the one letter from the first call: the address is checked before anything is
    // inserted.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")).asInt(), 1);
}

} // namespace
