// The mail window and the rules editor on a real database, with scripted prompts.
#include "db/db_fixture.h"

#include "exchange/frmEMailList.h"
#include "exchange/frmRuleList.h"
#include "core/GridLayout.h"
#include "kit/ui/data_grid.h"
#include "kit/mail/mime.h"
#include "kit/text/codepage.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QStringEncoder>
#include <QTimer>

namespace {

// Runs the mail window on the database of DbTest with hooks that record instead of act: opened
// files, sorted letters and the column layout land in members of the fixture, where the test
// checks them. A test first inserts its letters with addLetter, then calls window(), then drives
// the window through the methods a user action or a timer would reach. The timers are checked for
// being started, but their work is called directly, so no test waits.
class MailWindowTest : public dbtest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // temp folder.
        ASSERT_TRUE(temp.isValid());
    }

    // IDs count up from 1 in call order, so tests can hold on to them. The age goes in negated:
    // daysAgo 2 sets EML_SAVED two days back, while EML_CREATED is the current time for every
    // letter.
    int addLetter(int folder, const QString& from, const QString& subject, const QByteArray& data, int daysAgo,
                  int read = 0)
    {
        const int id = ++lastId;
        exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_FROM, "
                            "EML_SUBJECT, EML_TO, EML_SAVED, EML_CREATED, EML_READED, EML_DATA) VALUES (:ID, :F, 0, 0, "
                            ":FROM_, :S, 'apteka@example.ru', DATEADD(:D DAY TO CURRENT_TIMESTAMP), CURRENT_TIMESTAMP, "
                            ":R, :DATA)"),
             {{"ID", id}, {"F", folder}, {"FROM_", from}, {"S", subject}, {"D", -daysAgo}, {"R", read},
              {"DATA", kit::fromCp1251(data)}});
        return id;
    }
    // The hooks capture this, so the window must not outlive the fixture. They read its members at
    // the moment of the call, which lets a test change tempFolder or sorterResult while the window
    // is open.
    std::unique_ptr<TfrmEMailList> window()
    {
        MailWindowHooks hooks;
        hooks.mailboxUser = [] { return QStringLiteral("apteka@example.ru"); };
        hooks.tempFolder = [this] { return tempFolder; };
        hooks.openFile = [this](const QString& path) { opened << path; };
        hooks.applyRules = [this](int id) {
            sorted << id;
            return sorterResult;
        };
        // An empty storedLayout is passed as a null pointer, the case of a first opening with
        // nothing saved yet.
        hooks.loadLayout = [this](QMenu* menu, QWidget*, kit::ui::DataGrid* grid) {
            ApplyGridLayoutLines(menu, storedLayout.isEmpty() ? nullptr : &storedLayout, grid);
        };
        hooks.saveLayout = [this](QWidget*, kit::ui::DataGrid* grid) { storedLayout = GridLayoutXml(grid); };
        auto w = std::make_unique<TfrmEMailList>(db, hooks);
        // Loads the list before the window is handed over, so letters have to be inserted before
        // window() is called.
        w->reopen();
        return w;
    }
    int folderOf(int id) { return value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", id}}).asInt(); }

    QTemporaryDir temp;
    // Initialised from temp, so it has to stay declared after it: members are initialised in
    // declaration order.
    QString tempFolder = temp.path();
    QStringList opened;
    QList<int> sorted;
    int sorterResult = 1;
    int lastId = 0;
    QStringList storedLayout;   // the layout row of this computer
};

// The KOI8-R bytes stand raw after the blank line that ends the headers, with no base64 around
// them. The text is readable only if the charset of the Content-Type header is applied.
QByteArray koiLetter()
{
    return "From: sklad@example.ru\r\nSubject: x\r\nContent-Type: text/plain; charset=koi8-r\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           kit::toKoi8r(u"Добрый день, ваш заказ собран и будет доставлен завтра утром.");
}

} // namespace

TEST(MailDates, TodayYesterdayAndOlder)
{
    // A fixed day is passed in, so the result does not depend on the clock.
    const QDate today(2026, 12, 12);
    const QTime t(9, 5);
    const QString time = QStringLiteral("09:05:00");
    EXPECT_EQ(MailDateText(QDateTime(today, t), today), time);
    EXPECT_EQ(MailDateText(QDateTime(today.addDays(-1), t), today), QStringLiteral("Вчера в ") + time);
    EXPECT_EQ(MailDateText(QDateTime(today.addDays(-2), t), today), QStringLiteral("Позавчера в ") + time);
    // From three days back the words give way to the full date: 12.12.2026 less 3 days is
    // 09.12.2026.
    EXPECT_EQ(MailDateText(QDateTime(today.addDays(-3), t), today), QStringLiteral("09.12.2026 09:05:00"));
    // A null date gives empty text, not a formatted invalid date.
    EXPECT_EQ(MailDateText(QDateTime(), today), QString());
}

TEST_F(MailWindowTest, ListsTheFolderNewestFirstWithUnreadBoldAndSearchBound)
{
    // The older letter is inserted first, so a list in insertion order would fail the checks
    // below. It is also the read one, which makes the newer row the only bold one.
    const int older = addLetter(1, QStringLiteral("sklad@example.ru"), QStringLiteral("Прайс"), koiLetter(), 2, 1);
    const int newer = addLetter(1, QStringLiteral("O'Brien <ob@example.ru>"), QStringLiteral("Заказ"), koiLetter(), 0);
    // Lies in folder 3, so it must stay out of the two rows until setFolder(3).
    addLetter(3, QStringLiteral("apteka@example.ru"), QStringLiteral("Отправленное"), koiLetter(), 0);
    auto w = window();
    ASSERT_EQ(w->rowCount(), 2);
    EXPECT_EQ(w->letterId(0), newer);
    EXPECT_EQ(w->letterId(1), older);
    EXPECT_TRUE(w->rowIsBold(0));
    EXPECT_FALSE(w->rowIsBold(1));
    EXPECT_TRUE(w->cellText(1, 5).startsWith(QStringLiteral("Позавчера в ")));

    // The filter reloads the list by itself, unlike the search text, which needs reopen() here.
    w->setUnreadOnly(true);
    ASSERT_EQ(w->rowCount(), 1);
    EXPECT_EQ(w->letterId(0), newer);
    w->setUnreadOnly(false);

    // The search text is bound: a quote finds its letter instead of breaking the statement.
    w->setSearchText(QStringLiteral("O'Brien"));
    // Typing only starts the timer; the test calls reopen() itself instead of waiting for it.
    EXPECT_TRUE(w->searchTimer()->isActive());
    w->reopen();
    ASSERT_EQ(w->rowCount(), 1);
    EXPECT_EQ(w->letterId(0), newer);
    w->setSearchText(QString());
    w->reopen();
    EXPECT_EQ(w->rowCount(), 2);
    EXPECT_EQ(w->letterId(0), newer);

    w->setFolder(3);
    EXPECT_EQ(w->rowCount(), 1);
}

TEST_F(MailWindowTest, DisplayConvertsTheBodyAndMarksReadOnlyWhenTheLetterStaysShown)
{
    const int a = addLetter(1, QStringLiteral("a@example.ru"), QStringLiteral("a"), koiLetter(), 0);
    const int b = addLetter(1, QStringLiteral("b@example.ru"), QStringLiteral("b"), koiLetter(), 1);
    auto w = window();
    // Letter a is the newest, so it is row 0 and current as soon as the list is loaded.
    ASSERT_EQ(w->currentId(), a);
    // Choosing a letter starts a 200 ms timer and does not show the body at once. The direct
    // display() call stands in for that timer.
    EXPECT_TRUE(w->displayTimer()->isActive());
    EXPECT_EQ(w->displayTimer()->interval(), 200);
    w->display();
    EXPECT_TRUE(w->shownText().startsWith(QStringLiteral("Добрый день, ваш заказ собран")));
    EXPECT_TRUE(w->readTimer()->isActive());
    EXPECT_EQ(w->readTimer()->interval(), 3000);

    // Another letter chosen before the 3 s: the first stays unread.
    w->selectRow(1);
    // Changing the row has to stop the read timer of the letter left behind, or a would be marked
    // without having stayed on screen.
    EXPECT_FALSE(w->readTimer()->isActive());
    EXPECT_EQ(value(QStringLiteral("SELECT EML_READED FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", a}}).asInt(), 0);
    w->display();
    // Called in place of the 3 s wait. It has to reach both the database row of b and the bold
    // state of its row in the open list.
    w->markRead();
    EXPECT_EQ(value(QStringLiteral("SELECT EML_READED FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", b}}).asInt(), 1);
    EXPECT_FALSE(w->rowIsBold(1));
}

TEST_F(MailWindowTest, DeleteMovesToRecycleBinAndThereAsks)
{
    const int id = addLetter(1, QStringLiteral("a@example.ru"), QStringLiteral("a"), koiLetter(), 0);
    auto w = window();
    kit::ui::ScriptedPrompt prompt;
    // Outside folder 4 a delete is a move: the letter goes from folder 1 to 4, no question is
    // logged, and the row leaves the shown list.
    w->deleteLetter();
    EXPECT_EQ(folderOf(id), 4);
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_EQ(w->rowCount(), 0);

    w->setFolder(4);
    ASSERT_EQ(w->rowCount(), 1);
    // The answer is given before the call, because the question is asked inside deleteLetter(). No
    // leaves the letter in folder 4.
    prompt.answer(kit::ui::Button::No);
    w->deleteLetter();
    EXPECT_EQ(folderOf(id), 4);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().at(0).text, MsgDeleteLetter);
    prompt.answer(kit::ui::Button::Yes);
    w->deleteLetter();
    // The letter was the only row of the table, so a count of 0 proves that this time the row
    // itself is gone.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")).asInt(), 0);
}

TEST_F(MailWindowTest, AttachmentsRunFromTheTempFolderUnderASafeNameAndTheSorterReports)
{
    kit::mail::NewLetter n;
    n.from = QStringLiteral("sklad@example.ru");
    n.to = {QStringLiteral("apteka@example.ru")};
    // The name carries a path that climbs two folders up. The window lists it unchanged, but the
    // file must be written as x.xml directly in the temp folder.
    n.attachments << kit::mail::Attachment{QStringLiteral("../../x.xml"), "<x/>"};
    addLetter(1, QStringLiteral("sklad@example.ru"), QStringLiteral("a"), kit::mail::composeLetter(n).data, 0);
    addLetter(1, QStringLiteral("sklad@example.ru"), QStringLiteral("b"), koiLetter(), 1);
    auto w = window();
    w->display();
    ASSERT_EQ(w->attachmentNames(), QStringList{QStringLiteral("../../x.xml")});
    w->runAttachment(0);
    ASSERT_EQ(opened, QStringList{QDir(tempFolder).filePath(QStringLiteral("x.xml"))});
    QFile f(opened.at(0));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("<x/>"));

    kit::ui::ScriptedPrompt prompt(true);
    // The hook returns the member's current value, so the next run gets a folder that does not
    // exist. It has to end in one error message.
    tempFolder = temp.path() + QStringLiteral("/missing");
    w->runAttachment(0);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().at(0).text, MsgBadTempFolder);
    EXPECT_EQ(prompt.log().at(0).caption, QStringLiteral("Ошибка"));

    // Drops the folder error, so the size check below counts the sorter's message alone.
    prompt.clearLog();
    const int first = w->currentId();
    w->sortLetter();
    EXPECT_EQ(sorted, QList<int>{first});
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().at(0).caption, MsgSorterCaption);
    EXPECT_EQ(prompt.log().at(0).text, MsgSorterDone);
    EXPECT_NE(w->currentId(), first) << "moves on to the next letter";
    // The hook's result picks the message: 1 gave the done text above, 0 gives MsgSorterNone with
    // a warning icon.
    sorterResult = 0;
    w->sortLetter();
    EXPECT_EQ(prompt.log().last().text, MsgSorterNone);
    EXPECT_EQ(prompt.log().last().icon, kit::ui::Icon::Warning);
}

TEST_F(MailWindowTest, RuleEditorSavesCancelsAndAsksOnClose)
{
    kit::ui::ScriptedPrompt prompt;
    {
        // The inner block destroys this editor before the second one is created, so what the
        // second shows can only come from the database.
        TfrmRuleList editor(db);
        // The argument is the rule type. It picks the grid the row is added to and is stored as
        // TYPE_RULE.
        editor.addRule(1);
        QTableWidget* in = editor.grid(1);
        in->item(0, TfrmRuleList::ColName)->setText(QStringLiteral("Заявки"));
        qobject_cast<QComboBox*>(in->cellWidget(0, TfrmRuleList::ColAction))->setCurrentIndex(2);
        // Sets the folder the scripted prompt hands back, so it has to come before chooseFolder().
        prompt.answerFile(temp.path());
        editor.chooseFolder(0);
        editor.addRule(2);
        editor.grid(2)->item(0, TfrmRuleList::ColName)->setText(QStringLiteral("Остатки"));
        EXPECT_TRUE(editor.changed());
        editor.save();
        EXPECT_FALSE(editor.changed());
        EXPECT_TRUE(editor.canClose());
    }
    // Joins the columns into one string: name, action 3 (combo index 2), type 1, sort order 1,
    // then the chosen folder with native separators and one added at the end.
    EXPECT_EQ(value(QStringLiteral("SELECT NAME_RULE || ':' || RULE_ACTION || ':' || TYPE_RULE || ':' || SORT_ORDER || ':' || "
                                   "DEST_PATH FROM TBL_MAIL_RULES WHERE TYPE_RULE = 1"))
                  .asString(),
              QStringLiteral("Заявки:3:1:1:") + QDir::toNativeSeparators(temp.path()) + QDir::separator());
    // The order runs on across both grids: this rule is the first of type 2 but gets 2, after the
    // rule of type 1.
    EXPECT_EQ(value(QStringLiteral("SELECT SORT_ORDER FROM TBL_MAIL_RULES WHERE TYPE_RULE = 2")).asInt(), 2);

    TfrmRuleList editor(db);
    ASSERT_EQ(editor.grid(1)->rowCount(), 1);
    EXPECT_EQ(editor.grid(1)->item(0, TfrmRuleList::ColName)->text(), QStringLiteral("Заявки"));
    editor.grid(1)->item(0, TfrmRuleList::ColName)->setText(QStringLiteral("Другое"));
    prompt.answer(kit::ui::Button::Cancel);
    // Cancel keeps the editor open with the edit still in it, so the next canClose() asks again.
    // No then lets it close without saving.
    EXPECT_FALSE(editor.canClose());
    prompt.answer(kit::ui::Button::No);
    EXPECT_TRUE(editor.canClose());
    // One prompt serves both editors and its log runs on, so the first close question is entry 1,
    // not 0.
    ASSERT_EQ(prompt.log().size(), 3);
    EXPECT_EQ(prompt.log().at(1).text, MsgRulesChanged);
    EXPECT_EQ(prompt.log().at(1).caption, QStringLiteral("Вопрос"));
    EXPECT_EQ(value(QStringLiteral("SELECT NAME_RULE FROM TBL_MAIL_RULES WHERE TYPE_RULE = 1")).asString(),
              QStringLiteral("Заявки"));
}

TEST(MailBody, ShortLettersOfEveryCodePageAreShownReadable)
{
    const QString texts[] = {
        QStringLiteral("Уведомление склада: заказ собран и передан в доставку.\nОжидайте машину во второй половине дня."),
        QStringLiteral("Коллеги, напоминаем о проверке остатков до конца недели. Спасибо!"),
        QStringLiteral("Письмо без Message-ID, текст в ISO-8859-5."),
    };
    // Each text is encoded five ways and passed without a charset, so the code page has to be told
    // from the bytes alone. Short texts give little to judge by.
    for (const QString& t : texts) {
        QStringEncoder iso("ISO-8859-5");
        const QByteArray isoBytes = iso.encode(t);
        for (const QByteArray& bytes : {kit::toCp1251(t), kit::toKoi8r(t), kit::toIbm866(t), t.toUtf8(), isoBytes})
            EXPECT_EQ(MailBodyText(bytes), t) << bytes.toHex().toStdString();
    }
    // A name that is already right must come through unchanged.
    EXPECT_EQ(MailAttachmentName(QStringLiteral("Накладная №1502.csv")), QStringLiteral("Накладная №1502.csv"));
    // A name written in raw KOI8-R bytes reaches us as Windows-1251 characters.
    EXPECT_EQ(MailAttachmentName(kit::fromCp1251(kit::toKoi8r(u"заказ аптеки.xml"))), QStringLiteral("заказ аптеки.xml"));
}

// The list keeps the user's column layout from one opening to the next; under it the unread
// letters stay bold, the flags stay check boxes that store themselves, and a title click
// orders the list by that column.
TEST_F(MailWindowTest, TheListKeepsItsLayoutBetweenOpenings)
{
    // Age and sender are set in opposite orders: a is newer but sent by b@, b is older but sent by
    // a@. Each sort therefore puts a different letter on top.
    const int a = addLetter(1, QStringLiteral("b@example.ru"), QStringLiteral("Счет"), koiLetter(), 0);
    const int b = addLetter(1, QStringLiteral("a@example.ru"), QStringLiteral("Прайс"), koiLetter(), 1, 1);
    {
        auto w = window();
        w->show();
        kit::ui::DataGrid* g = w->grid();
        const int subject = g->findColumn(QStringLiteral("EML_SUBJECT"));
        const int from = g->findColumn(QStringLiteral("EML_FROM"));
        ASSERT_GE(subject, 0);
        g->setColumnVisible(subject, false);
        // This is a copy of the column; the new width takes effect only through updateColumn().
        kit::ui::GridColumn c = g->column(from);
        c.width = 321;
        g->updateColumn(from, c);
        g->moveColumn(from, 0);
        w->hide();
    }
    ASSERT_FALSE(storedLayout.isEmpty());
    auto w = window();
    w->show();
    kit::ui::DataGrid* g = w->grid();
    const int subject = g->findColumn(QStringLiteral("EML_SUBJECT"));
    const int from = g->findColumn(QStringLiteral("EML_FROM"));
    EXPECT_FALSE(g->isColumnVisible(subject));
    EXPECT_EQ(g->column(from).width, 321);
    EXPECT_EQ(g->columnPosition(from), 0);
    EXPECT_TRUE(g->column(g->findColumn(QStringLiteral("EML_PARK_FLAG"))).checkBoxes);

    // Newest first; the unread one bold.
    ASSERT_EQ(w->rowCount(), 2);
    EXPECT_EQ(w->letterId(0), a);
    EXPECT_TRUE(w->rowIsBold(0));
    EXPECT_FALSE(w->rowIsBold(1));
    // Column 2 still gives the sender although that column now stands first on screen, so
    // cellText() does not count by screen position.
    EXPECT_EQ(w->cellText(0, 2), QStringLiteral("b@example.ru"));
    // A flag ticked in the grid is stored at once.
    ASSERT_TRUE(g->toggleCheck(1, g->findColumn(QStringLiteral("EML_IMPORTANT_FLAG"))));
    EXPECT_EQ(value(QStringLiteral("SELECT EML_IMPORTANT_FLAG FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", b}}).asInt(), 1);
    // "От кого" ascending, then descending.
    g->clickTitle(from);
    EXPECT_EQ(w->letterId(0), b);
    g->clickTitle(from);
    EXPECT_EQ(w->letterId(0), a);
    w->hide();
}
