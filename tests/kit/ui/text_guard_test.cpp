// The editors' guard against characters the database cannot keep: typed or pasted, they are
// dropped and named in a tool tip; the rest of the text stays where the clerk typed it.
#include "kit/ui/text_guard.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Types the text as key presses, one character (a surrogate pair as one) a key.
void type(QWidget* w, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, n));
        QCoreApplication::sendEvent(w, &press);
        i += n - 1;
    }
}

TEST(TextGuard, DropsWhatTheDatabaseCannotKeepAndNamesIt)
{
    const struct {
        const char* typed;
        const char* kept;
        const char* named;   // empty: nothing dropped
    } cases[] = {
        {"Аптека O'Brien 😀", "Аптека O'Brien ", "😀"},
        {"Ωmega № 5 €", "mega № 5 €", "Ω"},
        {"Ёлка «Ё» — 10%", "Ёлка «Ё» — 10%", ""},
        {"😀😀x", "x", "😀"},
    };
    for (const auto& c : cases) {
        const kit::ui::GuardedText g = kit::ui::guardText(QString::fromUtf8(c.typed));
        EXPECT_EQ(g.text, QString::fromUtf8(c.kept)) << c.typed;
        if (*c.named)
            EXPECT_TRUE(g.notice.contains(QStringLiteral("«%1»").arg(QString::fromUtf8(c.named)))) << g.notice.toStdString();
        else
            EXPECT_TRUE(g.notice.isEmpty()) << g.notice.toStdString();
    }
}

TEST(TextGuard, EveryEditorOfTheApplicationIsGuardedOncePolished)
{
    kit::ui::installTextGuard();
    ASSERT_TRUE(kit::ui::textGuardInstalled());
    QWidget form;
    auto* edit = new QLineEdit(&form);
    auto* combo = new QComboBox(&form);
    combo->setEditable(true);
    form.show();
    QApplication::processEvents();

    for (QLineEdit* e : {edit, combo->lineEdit()}) {
        e->setFocus();
        type(e, QStringLiteral("Апт😀ека"));
        EXPECT_EQ(e->text(), QStringLiteral("Аптека"));
        // A paste comes as one edit.
        QApplication::clipboard()->setText(QStringLiteral(" O'Brien 😀 №1"));
        e->paste();
        EXPECT_EQ(e->text(), QStringLiteral("Аптека O'Brien  №1"));
        EXPECT_EQ(e->cursorPosition(), e->text().size());
    }
    // Text the program sets is its own business (it came from the database).
    edit->setText(QStringLiteral("x😀"));
    EXPECT_EQ(edit->text(), QStringLiteral("x😀"));
}

} // namespace
