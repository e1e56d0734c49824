/*
 * Checks message boxes, file dialogs and modal windows through ScriptedPrompt, which plays the
 * user while it is in scope: answers are queued first, prompts take them in order, and a log keeps
 * what was shown. A prompt without a fitting answer throws UnansweredPrompt, so a test fails
 * instead of waiting for a click. Other tests cover the conversion of "description|mask" pairs to
 * Qt filters and guarded, which turns an exception into an error box. The last one fills a real
 * QFileDialog, without showing it, to read its texts.
 */
#include "kit/ui/file_dialog.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QAbstractProxyModel>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kit::ui;

namespace {

class PromptTest : public ::testing::Test {
protected:
    // The title outlives a single test, and one test below empties it; setting it before each test
    // keeps the caption checks independent of the order they run in.
    void SetUp() override { kit::ui::setApplicationTitle(QStringLiteral("Заголовок")); }
};

TEST_F(PromptTest, ScriptedAnswersComeInOrderAndEveryBoxIsLogged)
{
    ScriptedPrompt script;
    // A plain notice uses up an answer too: the fourth one, Ok, goes to showWarning, which brings
    // pending() down to 0.
    script.answer(Button::Yes).answer(Button::No).answer(Button::Cancel).answer(Button::Ok);

    EXPECT_TRUE(askYesNo(QStringLiteral("Удалить?")));
    EXPECT_FALSE(askYesNo(QStringLiteral("Точно?")));
    EXPECT_EQ(ask(QStringLiteral("Сохранить?"), Button::Yes | Button::No | Button::Cancel),
              Button::Cancel);
    showWarning(QStringLiteral("Внимание"));
    EXPECT_EQ(script.pending(), 0);

    ASSERT_EQ(script.log().size(), 4);
    const ShownPrompt& first = script.log().at(0);
    EXPECT_EQ(first.kind, PromptKind::Message);
    EXPECT_EQ(first.caption, QStringLiteral("Заголовок"));
    EXPECT_EQ(first.text, QStringLiteral("Удалить?"));
    EXPECT_EQ(first.icon, Icon::Question);
    EXPECT_EQ(first.buttons, Button::Yes | Button::No);
    EXPECT_EQ(script.log().at(3).icon, Icon::Warning);
    EXPECT_EQ(script.log().at(3).buttons, Buttons(Button::Ok));
}

TEST_F(PromptTest, ExplicitCaptionIsKept)
{
    ScriptedPrompt script;
    script.answer(Button::Ok);
    message({QStringLiteral("velmora"), QStringLiteral("Программа уже запущена."), Icon::Warning,
             Button::Ok, Button::Ok, nullptr});
    EXPECT_EQ(script.log().at(0).caption, QStringLiteral("velmora"));
}

TEST_F(PromptTest, BeforeTheTitleIsSetTheCaptionIsTheProgramFileName)
{
    // An empty title counts as none, and the caption falls back to the name of the running
    // program. The expected text is therefore the test binary's own name and has to change with
    // it.
    setApplicationTitle(QString());
    ScriptedPrompt script(true);
    showWarning(QStringLiteral("Программа уже запущена."));
    EXPECT_EQ(script.log().at(0).caption, QStringLiteral("test_kit_ui"));
}

TEST_F(PromptTest, AutoAcknowledgeAnswersOnlyPlainNotices)
{
    // With true the script acknowledges notices that have nothing to decide, so no answer is
    // queued for them; they are logged all the same.
    ScriptedPrompt script(true);
    showInfo(QStringLiteral("Готово"));
    showError(QStringLiteral("Ошибка"));
    EXPECT_EQ(script.log().size(), 2);
    // A question still needs an answer of its own.
    EXPECT_THROW(askYesNo(QStringLiteral("Продолжить?")), UnansweredPrompt);
}

TEST_F(PromptTest, WithoutScriptEveryPromptFailsInsteadOfBlocking)
{
    // Stops the test at once on any other platform, where a prompt that did open could put up a
    // real window and wait for a click.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Окно"));
    EXPECT_THROW(showInfo(QStringLiteral("x")), UnansweredPrompt);
    EXPECT_THROW(askYesNo(QStringLiteral("x")), UnansweredPrompt);
    EXPECT_THROW(openFile(QStringLiteral("Открыть"), QStringLiteral("Все|*.*")), UnansweredPrompt);
    EXPECT_THROW(selectFolder(QStringLiteral("Папка")), UnansweredPrompt);
    EXPECT_THROW(runModal(dialog), UnansweredPrompt);
    EXPECT_FALSE(dialog.isVisible());
}

// Three mistakes end in the same exception: no answer left, an answer of the wrong kind, and a
// button the box does not have. Each script has a scope of its own, so an answer left over in one
// cannot reach the next case.
TEST_F(PromptTest, ScriptMisuseFailsLoudly)
{
    {
        ScriptedPrompt script;  // ran out
        EXPECT_THROW(showInfo(QStringLiteral("x")), UnansweredPrompt);
    }
    {
        ScriptedPrompt script;  // a file answer where a box appears
        script.answerFile(QStringLiteral("/tmp/a.csv"));
        EXPECT_THROW(askYesNo(QStringLiteral("x")), UnansweredPrompt);
    }
    {
        ScriptedPrompt script;  // a button the box does not offer
        script.answer(Button::Cancel);
        EXPECT_THROW(askYesNo(QStringLiteral("x")), UnansweredPrompt);
    }
}

TEST_F(PromptTest, NestedScriptPutsThePreviousOneBack)
{
    ScriptedPrompt outer;
    outer.answer(Button::Yes);
    {
        // While inner lives it takes the prompts; when its scope ends, outer answers again, with
        // its Yes still in the queue. Each script logs only the prompts it was asked, hence one
        // entry in outer.
        ScriptedPrompt inner;
        inner.answer(Button::No);
        EXPECT_FALSE(askYesNo(QStringLiteral("inner")));
    }
    EXPECT_TRUE(askYesNo(QStringLiteral("outer")));
    EXPECT_EQ(outer.log().size(), 1);
}

TEST_F(PromptTest, FileDialogsReturnScriptedPathAndFilterPair)
{
    ScriptedPrompt script;
    const QString filter = QStringLiteral("Файл CSV (*.csv)|*.csv|Файл DBF (*.dbf)|*.dbf");
    // Filter pairs are counted from 1, so 2 is the DBF pair. The result carries this scripted
    // index, not the 1 passed to openFile.
    script.answerFile(QStringLiteral("/tmp/list.dbf"), 2).cancelFile();

    const FileAnswer chosen = openFile(QStringLiteral("Выбор для открытия"), filter, 1);
    EXPECT_TRUE(chosen.accepted());
    EXPECT_EQ(chosen.path, QStringLiteral("/tmp/list.dbf"));
    EXPECT_EQ(chosen.filterIndex, 2);

    const FileAnswer cancelled = saveFile(QStringLiteral("Выбор для сохранения"), filter, 1,
                                          QStringLiteral("price.csv"));
    EXPECT_FALSE(cancelled.accepted());

    ASSERT_EQ(script.log().size(), 2);
    EXPECT_EQ(script.log().at(0).kind, PromptKind::File);
    EXPECT_EQ(script.log().at(0).fileKind, FileDialogKind::Open);
    EXPECT_EQ(script.log().at(0).filter, filter);
    EXPECT_EQ(script.log().at(1).fileKind, FileDialogKind::Save);
    // For a save dialog the log's text holds the suggested file name.
    EXPECT_EQ(script.log().at(1).text, QStringLiteral("price.csv"));
}

TEST(PromptFilter, PairsBecomeQtFilterEntries)
{
    // A pair becomes "description (masks)", with the ';' between masks turned into a blank. A
    // description that already ends in its own masks in brackets is kept as it stands, blanks
    // around it are trimmed, and a description without a mask part gives no entry.
    struct Case {
        const char* in;
        QStringList out;
    } cases[] = {
        {"All files (*.*)|*.*|Базы данных FireBird (*.fdb)|*.fdb",
         {"All files (*.*)", "Базы данных FireBird (*.fdb)"}},
        {"Файл CSV (*.csv)|*.csv|Файл DBF (*.dbf)|*.dbf| Файл XML (*.xml)|*.xml",
         {"Файл CSV (*.csv)", "Файл DBF (*.dbf)", "Файл XML (*.xml)"}},
        {"Тексты|*.txt;*.csv", {"Тексты (*.txt *.csv)"}},
        {"Таблицы (*.xls;*.xlsx)|*.xls;*.xlsx", {"Таблицы (*.xls;*.xlsx)"}},
        // Brackets that are not the patterns must not be taken for them.
        {"Документы (Word)|*.doc", {"Документы (Word) (*.doc)"}},
        {"|*.xml", {"(*.xml)"}},
        {"Одно описание без масок", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toQtFilters(QString::fromUtf8(c.in)), c.out) << c.in;
    // Qt separates the filters of one dialog with ";;".
    EXPECT_EQ(toQtFilter(QStringLiteral("A|*.a|B|*.b")), QStringLiteral("A (*.a);;B (*.b)"));
}

TEST_F(PromptTest, ModalDialogIsDrivenByTheScript)
{
    ScriptedPrompt script;
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Вход"));
    bool wasVisible = false;
    // The callback runs once the dialog is visible and has to end it. The code 8 is neither
    // QDialog::Rejected (0) nor Accepted (1), so it can only have come from this done() call.
    script.drive([&](QDialog& d) {
        wasVisible = d.isVisible();
        d.done(8);
    });
    EXPECT_EQ(runModal(dialog), 8);
    EXPECT_TRUE(wasVisible);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(script.log().at(0).kind, PromptKind::Modal);
    EXPECT_EQ(script.log().at(0).caption, QStringLiteral("Вход"));

    // A callback that returns with the dialog still open counts as no answer; runModal hides the
    // dialog before the exception leaves it.
    script.drive([](QDialog&) {});  // forgets to close it
    EXPECT_THROW(runModal(dialog), UnansweredPrompt);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PromptTest, GuardedShowsTheErrorAndReportsFailure)
{
    ScriptedPrompt script;
    script.answer(Button::Ok);
    // The box shows what() read as UTF-8 and takes the queued Ok; only then does guarded return
    // false.
    EXPECT_FALSE(guarded([] { throw std::runtime_error("Время ожидания ответа сервера истекло."); }));
    ASSERT_EQ(script.log().size(), 1);
    EXPECT_EQ(script.log().at(0).icon, Icon::Error);
    EXPECT_EQ(script.log().at(0).text, QStringLiteral("Время ожидания ответа сервера истекло."));
    EXPECT_TRUE(guarded([] {}));
    EXPECT_EQ(script.log().size(), 1);
}

TEST_F(PromptTest, GuardedNeverSwallowsAnUnansweredPrompt)
{
    ScriptedPrompt script(true);
    // Auto-acknowledge makes this case telling: if guarded caught the exception, its error box
    // would be acknowledged by itself and the missing answer would go unnoticed.
    EXPECT_THROW(guarded([] { askYesNo(QStringLiteral("?")); }), UnansweredPrompt);
    EXPECT_EQ(script.log().size(), 1);  // the question only, no error box
}

}  // namespace

// Qt's file dialog lists folders, sizes and dates in Russian whatever the machine's locale.
TEST(FileDialogTexts, TheListSpeaksRussian)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Накладные")));
    QFile file(QDir(dir.path()).filePath(QStringLiteral("прайс.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3000 / 1024 is about 2.93, which gives the size column its "2,9", with a decimal comma.
    file.write(QByteArray(3000, 'x'));
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("Открыть"));
    kit::ui::russianFileDialog(dialog);
    dialog.setDirectory(dir.path());
    QAbstractProxyModel* list = dialog.proxyModel();
    ASSERT_NE(list, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(list->sourceModel());
    ASSERT_NE(files, nullptr);
    // A model index belongs to one model, so the folder's index from the file system model has to
    // be mapped before the proxy can use it.
    const QModelIndex root = list->mapFromSource(files->index(dir.path()));
    QElapsedTimer waited;
    waited.start();
    // QFileSystemModel reads a folder in the background and delivers the rows through the event
    // loop. The loop keeps events running until both entries are there, for ten seconds at most.
    while (list->rowCount(root) < 2 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(list->rowCount(root), 2);

    for (int c = 0; c < 4; ++c) {
        const QString title = list->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_FALSE(title.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << title.toStdString();
    }
    const QRegularExpression russianDate(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
    // Rows are told apart by name, so the test does not depend on how the list is sorted. The size
    // is checked for the file only.
    for (int r = 0; r < 2; ++r) {
        const QString name = list->index(r, 0, root).data().toString();
        const QString size = list->index(r, 1, root).data().toString();
        const QString type = list->index(r, 2, root).data().toString();
        const QString date = list->index(r, 3, root).data().toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(russianDate.match(date).hasMatch()) << date.toStdString();
        if (name == QStringLiteral("Накладные")) {
            EXPECT_EQ(type, QStringLiteral("Папка"));
        } else {
            EXPECT_FALSE(size.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << size.toStdString();
            EXPECT_TRUE(size.startsWith(QStringLiteral("2,9"))) << size.toStdString();
        }
    }
}
