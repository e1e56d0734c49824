/*
 * Builds three small windows directly and compares their texts, button states and modal results
 * with what a user should see, then looks up two of Qt's own texts after its Russian translations
 * are installed. Where a window has to run modally, a scripted prompt is given its steps first and
 * plays them against the open dialog. The last test changes the application object that the other
 * tests also use, so it puts it back itself.
 */
#include "shell/FormAbout.h"
#include "shell/ProgramRoot.h"
#include "core/FormDesignerCode.h"
#include "core/frmSelPointCode.h"
#include "kit/ui/pascal_highlighter.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

TEST(DesignerCode, EditorHighlightsThePlaceholderProgram)
{
    TFormDesignerCode form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Редактор ядра"));
    EXPECT_EQ(form.editor()->toPlainText(), TFormDesignerCode::placeholderText());
    const QTextBlock first = form.editor()->document()->firstBlock();  // "program Kernel;"
    // The highlighter's colours live in the block's layout, not in the document's character
    // formats, so they are read from there.
    const auto formats = first.layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.at(0).start, 0);
    // "program" is seven letters: the range must cover the keyword and stop before the space.
    EXPECT_EQ(formats.at(0).length, 7);
    EXPECT_EQ(formats.at(0).format, form.highlighter()->format(kit::ui::PascalHighlighter::Token::Keyword));
}

TEST(About, ShowsVersionsAndLastUpdate)
{
    kit::ui::setApplicationTitle(QStringLiteral("Система автоматизации Вельмора"));
    TFormAbout about({QStringLiteral("3.0.2"), QStringLiteral("302"), QStringLiteral("12.05.2024 10:15:00")});
    EXPECT_EQ(about.windowTitle(), QStringLiteral("О программе Вельмора"));
    EXPECT_EQ(about.titleLabel()->text(), QStringLiteral("Система автоматизации Вельмора"));
    EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("Версия программы 3.0.2, версия базы 302"));
    EXPECT_EQ(about.updateLabel()->text(), QStringLiteral("Последнее обновление данных 12.05.2024 10:15:00"));
    EXPECT_TRUE(about.linkLabel()->text().contains(TFormAbout::SiteAddress));
    EXPECT_TRUE(about.linkLabel()->openExternalLinks());

    // With the third field left out, the caption stays and a dash stands in for the date.
    TFormAbout never({QStringLiteral("3.0.2"), QStringLiteral("302")});  // no update ever made
    EXPECT_EQ(never.updateLabel()->text(), QStringLiteral("Последнее обновление данных -"));

    kit::ui::ScriptedPrompt script;
    script.drive([](QDialog& d) { d.reject(); });  // Esc
    EXPECT_EQ(about.showModal(), kit::ui::ModalCancel);
}

TEST(SelPointCode, OkIsEnabledExactlyWhileARowIsSelected)
{
    TfrmSelPointCode picker;
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Выбор кода точки"));
    picker.setHeading(QStringLiteral("Выберите точку"));
    EXPECT_FALSE(picker.okButton()->isEnabled());  // no rows
    EXPECT_TRUE(picker.selectedCode().isEmpty());

    picker.AddPoint(QStringLiteral("Аптека на Ленина"), QStringLiteral("A-17"));
    picker.AddPoint(QStringLiteral("Аптека на Мира"), QStringLiteral("B-02"));
    // Adding rows must not select one by itself.
    EXPECT_FALSE(picker.okButton()->isEnabled());
    ASSERT_EQ(picker.LVPoints->topLevelItemCount(), 2);
    EXPECT_EQ(picker.LVPoints->topLevelItem(1)->text(0), QStringLiteral("Аптека на Мира"));

    kit::ui::ScriptedPrompt script;
    script.drive([&](QDialog&) {
        // The second row is taken on purpose: a picker that returned the first row would give
        // A-17, not B-02.
        picker.LVPoints->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(picker.okButton()->isEnabled());
        picker.okButton()->click();
    });
    EXPECT_EQ(picker.showModal(), kit::ui::ModalOk);
    EXPECT_EQ(picker.selectedCode(), QStringLiteral("B-02"));

    // The button must follow the selection down as well as up, also after the dialog has closed.
    picker.LVPoints->clearSelection();
    EXPECT_FALSE(picker.okButton()->isEnabled());
}

}  // namespace

// Qt's standard dialogs speak Russian once the program installs Qt's own translations.
TEST(ProgramTexts, StandardDialogsAreRussian)
{
    QTranslator* ru = shell::InstallRussianQtTexts(*QCoreApplication::instance());
    ASSERT_NE(ru, nullptr) << "qt6-translations-l10n is not installed";
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // Both texts are already held as QString values, so the translator can go before the checks,
    // and a failed check cannot leave it installed for later tests.
    QCoreApplication::removeTranslator(ru);
    delete ru;
    for (const QString& text : {lookIn, cancel}) {
        // One Cyrillic letter is enough, which leaves the exact wording free; an untranslated
        // lookup returns its Latin source, such as "Cancel", and fails.
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; }))
            << text.toStdString();
    }
}
