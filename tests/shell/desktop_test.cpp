// The desktop of shortcuts on a real database: loading and saving the icons, the popup,
// running a script icon, the script editor.
#include "shell/FormDesktop.h"
#include "shell/FormScriptEditor.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "kit/ui/prompt.h"
#include "../db/db_fixture.h"

#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QAction>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Decodes a literal as UTF-8. Cyrillic letters take two bytes each there, so reading the same
// bytes as Latin-1 would give two wrong characters for one letter.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// Each test gets its own database file, a data module connected to it and, on first use, a main
// window holding a real TFormDesktop. The window reaches its desktop through a global table of
// services, so SetUp replaces three entries of that table and TearDown puts the old table back.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString copy = dbtest::copyOfCreatedDatabase(QStringLiteral("desktop_") + QString::fromLatin1(info->name()));
        QFile::copy(copy, dir.filePath(QStringLiteral("velmora.fdb")));
        // QFile::copy carries the source's permissions over, so a read-only source would leave a
        // database that cannot be written. Owner rights are therefore set explicitly before
        // anything opens the copy.
        QFile::setPermissions(dir.filePath(QStringLiteral("velmora.fdb")), QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        // These callbacks are replaced before connect(), so a question or error raised while
        // connecting does not wait for a user: questions get "no", errors and termination do
        // nothing.
        dm->ui().askYesNo = [](const QString&) { return false; };
        dm->ui().showError = [](const QString&) {};
        dm->ui().terminate = [] {};
        dm->connect();
        dm->UserID = 1;
        dm->ExecSQL(u("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, DEFAULT_STORAGE) VALUES (1000, 'Склад', 1)"));
        // The copy must be taken before the next lines, since s refers to the same global table
        // and its edits would otherwise end up in the saved state.
        saved = mainWindowServices();
        MainWindowServices& s = mainWindowServices();
        // The second constructor argument receives the text of a script to run. Here it is only
        // collected in ran, so a test can compare the text without executing it.
        s.createDesktop = [this](TfrmMain& main) -> QWidget* {
            return new TFormDesktop(main, [this](const QString& text) { ran << text; });
        };
        s.loadShortcuts = [](TfrmMain& main) { qobject_cast<TFormDesktop*>(main.desktop())->LoadShortcuts(); };
        s.saveShortcuts = [](TfrmMain& main) { qobject_cast<TFormDesktop*>(main.desktop())->SaveShortcuts(); };
    }
    void TearDown() override
    {
        // The window is destroyed while the services it uses are still installed. Restoring the
        // table afterwards drops the lambda that captured this fixture, so a later test cannot
        // call into a destroyed object.
        main.reset();
        mainWindowServices() = saved;
    }
    // The window is built on the first call, which lets a test change the database before the
    // desktop exists. After main.reset() another call would build a new window.
    TfrmMain& window()
    {
        if (!main) {
            main = std::make_unique<TfrmMain>(*dm);
            main->resize(1024, 700);
        }
        return *main;
    }
    TFormDesktop& desktop() { return *qobject_cast<TFormDesktop*>(window().desktop()); }
    // Lists the popup as a user would see it: hidden actions are skipped and a separator becomes
    // "-". The result reflects the state left by the latest preparePopup().
    QStringList popupTexts()
    {
        QStringList out;
        for (QAction* a : desktop().PMListView->actions())
            if (a->isVisible())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // The source travels as a parameter in UTF-8 bytes, so its apostrophes reach the table exactly
    // as given and need no SQL escaping.
    void addScript(int id, const QString& src)
    {
        dm->ExecSQL(QStringLiteral("INSERT INTO TBL_SCRIPTS (ID, NAME, SRC) VALUES (:ID, 'S', :SRC)"),
                    {{QStringLiteral("ID"), kit::fb::Value(id)}, {QStringLiteral("SRC"), kit::fb::Value(src.toUtf8())}});
    }

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the data module that has a database open inside it.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{QStringLiteral("test")}};
    std::unique_ptr<TDM> dm;
    MainWindowServices saved;
    kit::ui::ScriptedPrompt prompt{true};
    std::unique_ptr<TfrmMain> main;
    QStringList ran;
};

TEST_F(Desktop, NewDatabaseShowsTheFiveIconsInSortOrderAtTheirPlaces)
{
    const std::vector<DesktopShortcut> rows = LoadShortcutRows(*dm);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].caption, u("Все прайс-листы"));
    EXPECT_EQ(rows[0].pos, QPoint(21, 2));
    EXPECT_EQ(rows[1].caption, u("Удаленная помощь"));
    EXPECT_EQ(rows[3].target, -24);
    EXPECT_EQ(desktop().LVShortcuts->count(), 5);
    EXPECT_EQ(desktop().LVShortcuts->item(0)->text(), u("Все прайс-листы"));
}

TEST_F(Desktop, SavingKeepsApostrophesCutsCaptionsAndRemovesDeletedIcons)
{
    std::vector<DesktopShortcut> icons = LoadShortcutRows(*dm);
    DesktopShortcut odd;
    odd.id = NewShortcutId(*dm);
    odd.kind = 3;
    odd.target = 9;
    // The prefix has 18 characters, so the caption is 118 long. Saving keeps the first 90: the
    // whole prefix with its apostrophe and 72 of the 100 letters.
    odd.caption = u("Отчёт д'Артаньяна ") + QString(100, QLatin1Char('x'));
    odd.imageIndex = 31;
    odd.pos = QPoint(40, 50);
    // One icon goes and one comes, so the count stays at 5 and proves nothing about the deletion.
    // The later check of back[1] does: it must be the icon that used to be third.
    icons.erase(icons.begin() + 1);
    icons.push_back(odd);
    SaveShortcutRows(*dm, icons);
    const std::vector<DesktopShortcut> back = LoadShortcutRows(*dm);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[4].caption, odd.caption.left(90));
    EXPECT_EQ(back[4].kind, 3);
    EXPECT_EQ(back[4].pos, QPoint(40, 50));
    EXPECT_EQ(back[1].caption, icons[1].caption);

    // An empty list is a valid desktop: saving it removes the stored rows instead of being taken
    // as nothing to save.
    SaveShortcutRows(*dm, {});
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_SHORTCUTS")).asInt64(), 0);
}

TEST_F(Desktop, ClosingTheMainWindowSavesTheDesktop)
{
    TFormDesktop& d = desktop();
    prompt.answer(kit::ui::Button::Yes);
    d.LVShortcuts->setCurrentRow(0);
    d.deleteSelected();
    EXPECT_EQ(d.LVShortcuts->count(), 4);
    // The test itself never calls a save function, so the 4 rows counted below can only come from
    // closing and destroying the window.
    window().close();
    main.reset();
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_SHORTCUTS")).asInt64(), 4);
}

TEST_F(Desktop, ScriptIconPopupOffersOneEditAfterTwoOpeningsAndRunsTheStoredText)
{
    addScript(9, QStringLiteral("begin ShowMessage('it''s'); end."));
    TFormDesktop& d = desktop();
    DesktopShortcut s;
    s.id = 100;
    s.kind = 3;
    s.target = 9;
    s.caption = u("Выгрузка");
    d.LVShortcuts->setCurrentItem(d.addShortcut(s));
    d.preparePopup();
    // The second call checks that preparing the popup again does not add its entries twice; the
    // full list below has room for just one "Изменить".
    d.preparePopup();
    EXPECT_EQ(popupTexts(), (QStringList{u("Выполнить"), u("Изменить"), u("Упорядочить по алфавиту"),
                                         u("Отображать информацию"), u("Отображатьнакладные на сервере"),
                                         QStringLiteral("-"), u("Создать"), u("Удалить")}));
    d.runSelected();
    // The doubled apostrophes arrive unchanged, so the text handed over is the stored source and
    // not a parsed or unescaped form of it.
    EXPECT_EQ(ran, QStringList{QStringLiteral("begin ShowMessage('it''s'); end.")});

    // An action icon: "Открыть" and no "Изменить".
    d.LVShortcuts->setCurrentRow(0);
    d.preparePopup();
    EXPECT_EQ(popupTexts().value(0), u("Открыть"));
    EXPECT_FALSE(popupTexts().contains(u("Изменить")));
    // Nothing selected: neither "Открыть" nor "Удалить".
    d.LVShortcuts->clearSelection();
    d.preparePopup();
    EXPECT_FALSE(popupTexts().contains(u("Открыть")));
    EXPECT_FALSE(popupTexts().contains(u("Удалить")));
}

TEST_F(Desktop, DropsFromTheMainWindowCreateIcons)
{
    TFormDesktop& d = desktop();
    // The image index is passed as -1, yet the icon created by the drop has index 28: the desktop
    // picks the picture itself when none is given.
    std::unique_ptr<QMimeData> distrib(TFormDesktop::dragData(2, 77, u("Фармопт"), -1));
    ASSERT_TRUE(d.dropFromMain(distrib.get(), QPoint(200, 100)));
    QMimeData other;
    other.setText(QStringLiteral("x"));
    // Data that did not come from dragData() is refused and leaves no icon behind, which is why
    // the total is 5 + 1 = 6.
    EXPECT_FALSE(d.dropFromMain(&other, QPoint(10, 10)));
    const std::vector<DesktopShortcut> icons = d.shortcuts();
    ASSERT_EQ(icons.size(), 6u);
    EXPECT_EQ(icons.back().kind, 2);
    EXPECT_EQ(icons.back().target, 77);
    EXPECT_EQ(icons.back().imageIndex, 28);
    EXPECT_GT(icons.back().id, 0);
}

TEST_F(Desktop, ScriptEditorAsksBeforeClosingModifiedTextAndSavesIt)
{
    addScript(9, QStringLiteral("begin end."));
    TFormScriptEditor editor(*dm);
    EXPECT_EQ(editor.editor()->toPlainText(), u("// Редактор скриптов\n\nbegin\n\nend."));
    editor.LoadScript(9);
    EXPECT_TRUE(editor.canClose());
    // Typing marks the text modified.
    editor.editor()->selectAll();
    // insertPlainText edits the document the way typing does. setPlainText would not serve here,
    // because Qt clears the document's modified flag when it replaces the whole text.
    editor.editor()->insertPlainText(u("begin ShowMessage('д''Артаньян'); end."));
    prompt.answer(kit::ui::Button::Cancel);
    // Cancel keeps the window open and the text modified, so the next canClose() asks again and
    // the Yes given then saves.
    EXPECT_FALSE(editor.canClose());
    prompt.answer(kit::ui::Button::Yes);
    EXPECT_TRUE(editor.canClose());
    EXPECT_EQ(ReadScriptSource(*dm, 9), u("begin ShowMessage('д''Артаньян'); end."));
}

TEST_F(Desktop, ScriptEditorSavesWithCtrlSAndChecksTheText)
{
    addScript(9, QStringLiteral("begin end."));
    TFormScriptEditor editor(*dm);
    editor.LoadScript(9);
    editor.show();
    editor.editor()->setFocus();
    editor.editor()->selectAll();
    editor.editor()->insertPlainText(u("begin ShowMessage('сохранено'); end."));
    ASSERT_TRUE(editor.modified());
    // The window's own action answers Ctrl+S.
    bool found = false;
    // The action is looked up by its shortcut and triggered directly, so the result does not
    // depend on the test window receiving keyboard events.
    for (QAction* a : editor.actions())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S)) {
            found = true;
            a->trigger();
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(editor.modified());
    EXPECT_EQ(ReadScriptSource(*dm, 9), u("begin ShowMessage('сохранено'); end."));
    EXPECT_TRUE(editor.canClose());   // nothing left to ask about

    // Clearing the log makes entries 0 and 1 below belong to the two checks: first a text without
    // its closing bracket and end, then a complete one.
    prompt.clearLog();
    editor.editor()->setPlainText(u("begin ShowMessage('нет конца'"));
    editor.checkButton()->click();
    editor.editor()->setPlainText(u("begin end."));
    editor.checkButton()->click();
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Error);
    EXPECT_TRUE(prompt.log()[0].text.startsWith(u("Ошибка в сценарии: "))) << prompt.log()[0].text.toStdString();
    EXPECT_EQ(prompt.log()[1].text, u("Ошибок в сценарии нет."));
    editor.hide();
}

} // namespace
