/*
 * Checks how a form reports its shows, answers close requests and ends a modal run, and which
 * button Enter presses in it. The first tests count calls to overridden handlers while the form is
 * a window of its own, a child of a host or a modal dialog driven by a queued script. The last
 * test builds small dialogs from caption lists and sends keys to their entry.
 */
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kit::ui;

namespace {

// Counts the handler calls the form makes. The answer to a close query can be switched while the
// form is open, since allowClose is read anew at each query.
class CountingForm : public Form {
public:
    using Form::Form;
    int shows = 0;
    int hides = 0;
    bool allowClose = true;
    int closeQueries = 0;
    bool canClose() override
    {
        ++closeQueries;
        return allowClose;
    }

protected:
    void onShow() override { ++shows; }
    void onHide() override { ++hides; }
};

TEST(Form, ShowHandlerRunsOnEveryShowAndOnReactivation)
{
    CountingForm form;
    form.setCaption(QStringLiteral("Документы"));
    form.setTag(71);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Документы"));
    EXPECT_EQ(form.tag(), 71);

    form.show();
    EXPECT_EQ(form.shows, 1);
    form.show();  // already shown: nothing new
    EXPECT_EQ(form.shows, 1);
    form.hide();
    EXPECT_EQ(form.hides, 1);
    form.show();
    EXPECT_EQ(form.shows, 2);
    // Runs the handler with no change of visibility, so shows goes from 2 to 3 although the form
    // was already on screen.
    form.runShowHandler();  // the tab was activated again
    EXPECT_EQ(form.shows, 3);
}

TEST(Form, EmbeddedFormSeesOnlyItsOwnShowsNotItsHostsTabSwitches)
{
    QWidget host;
    auto* form = new CountingForm;
    // A dialog is a window even when it has a parent. The Qt::Widget flag turns it into a plain
    // child, and the host then deletes it.
    form->setParent(&host, Qt::Widget);
    (new QVBoxLayout(&host))->addWidget(form);
    EXPECT_TRUE(form->isEmbedded());
    form->show();
    host.show();
    EXPECT_EQ(form->shows, 1);
    // Hiding and showing a parent also sends hide and show events to its children. The count must
    // stay at 1 all the same.
    host.hide();
    host.show();
    EXPECT_EQ(form->shows, 1);

    // A modal result means nothing to an embedded form: it stays in its tab.
    form->done(ModalOk);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->modalResult(), ModalOk);
}

TEST(Form, ShowModalReturnsTheResultTheFormEndsWith)
{
    ScriptedPrompt script;
    CountingForm form;
    struct Case {
        std::function<void(QDialog&)> driver;
        int expected;
    } cases[] = {
        {[](QDialog& d) { d.accept(); }, ModalOk},
        {[](QDialog& d) { d.reject(); }, ModalCancel},
        {[](QDialog& d) { d.close(); }, ModalCancel},
        {[](QDialog& d) { d.done(8); }, 8},
    };
    for (const auto& c : cases) {
        // showModal blocks until the form ends, so what is to end it must be queued before the
        // call, once for each run.
        script.drive(c.driver);
        EXPECT_EQ(form.showModal(), c.expected);
        EXPECT_FALSE(form.isVisible());
    }
    // One form serves all four cases, and each modal run counts as a new show.
    EXPECT_EQ(form.shows, 4);
}

TEST(Form, CloseQueryCanKeepTheFormOpen)
{
    ScriptedPrompt script;
    CountingForm form;
    form.allowClose = false;
    bool stayedOpen = false;
    // The accept and the close are each refused, which makes two queries with the form still
    // visible. Once allowClose is true, the second accept is the third query and ends the run with
    // ModalOk. Without that last step showModal would not return.
    script.drive([&](QDialog& d) {
        d.accept();
        d.close();
        stayedOpen = d.isVisible();
        form.allowClose = true;
        d.accept();
    });
    EXPECT_EQ(form.showModal(), ModalOk);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(form.closeQueries, 3);
}

TEST(Form, CloseOfAnEmbeddedFormAsksTheForm)
{
    QWidget host;
    auto* form = new CountingForm(&host);
    form->setParent(&host, Qt::Widget);
    host.show();
    form->show();
    form->allowClose = false;
    // close() returns false when the form refuses, so the caller can tell that it is still open.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    form->allowClose = true;
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace

namespace {

// Sends the press and the release straight to the widget, so the test needs no real keyboard
// input. A key the entry does not use goes on to its parent, which is how Enter and Esc reach the
// form.
void pressKey(QWidget* w, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
    QCoreApplication::processEvents();
}

// A dialog as the program builds them: an entry, then its buttons in the order given.
struct KeyDialog {
    // The click handlers keep a pointer to this struct, so it must stay at one address. The form
    // is a QObject and cannot be copied, which rules out copying the struct too.
    Form form;
    QLineEdit* entry = nullptr;
    QList<QPushButton*> buttons;
    QStringList clicked;
    explicit KeyDialog(const QStringList& captions, bool noAutoDefault = false)
    {
        auto* layout = new QVBoxLayout(&form);
        for (const QString& c : captions) {
            auto* b = new QPushButton(c.startsWith(u'~') ? c.mid(1) : c, &form);
            b->setFlat(c.startsWith(u'~'));   // "~": a link-like flat button
            // Push buttons in a dialog are auto-default from the start, and Qt may then pick one
            // for Enter by itself. Switching this off for all of them leaves the choice to the
            // form.
            if (noAutoDefault)
                b->setAutoDefault(false);
            QObject::connect(b, &QPushButton::clicked, &form, [this, b] { clicked << b->text(); });
            layout->addWidget(b);
            buttons << b;
        }
        entry = new QLineEdit(&form);
        layout->addWidget(entry);
    }
    void showAndFocus()
    {
        form.show();
        QCoreApplication::processEvents();
        // An auto-default button becomes the default one while it has the focus. With the focus in
        // the entry, Enter tests the form's choice and not the focused button.
        entry->setFocus();
    }
};

}  // namespace

// Enter presses a dialog's main button, from an entry too, and Esc cancels: a declared main
// button, the program's "OK"-like captions, never a flat link that comes first. Before, dialogs
// whose buttons were all kept from being the default (workplace registration) ignored Enter and
// "Данные поставщика" opened its mail link.
TEST(FormKeys, EnterPressesTheMainButtonAndEscCancels)
{
    struct Case {
        const char* what;
        QStringList captions;
        bool noAutoDefault;
        int declared;          // index of the button made main, -1: none
        const char* expected;  // what Enter presses ("" nothing)
    } cases[] = {
        {"declared main button without auto-default", {QStringLiteral("Зарегистрировать"), QStringLiteral("Отмена")}, true, 0,
         "Зарегистрировать"},
        {"flat links before ОК", {QStringLiteral("~zakaz@farm.ru"), QStringLiteral("~www.farm.ru"), QStringLiteral("ОК")}, false,
         -1, "ОК"},
        {"OK after other buttons, none auto-default", {QStringLiteral("Применить выборочно"), QStringLiteral("Отмена"),
                                                        QStringLiteral("OK")},
         true, -1, "OK"},
        {"the only button", {QStringLiteral("Закрыть")}, true, -1, "Закрыть"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDialog d(c.captions, c.noAutoDefault);
        if (c.declared >= 0)
            d.form.setMainButton(d.buttons[c.declared]);
        d.showAndFocus();
        pressKey(d.entry, Qt::Key_Return);
        // Comparing the whole list also fails if Enter clicks twice or presses a second button.
        EXPECT_EQ(d.clicked, QStringList{QString::fromUtf8(c.expected)});
        d.form.show();
        QCoreApplication::processEvents();
        d.entry->setFocus();
        // Clears the result left by the Enter step, so the ModalCancel checked below comes from
        // Esc.
        d.form.setResult(ModalNone);
        pressKey(d.entry, Qt::Key_Escape);
        EXPECT_FALSE(d.form.isVisible());
        EXPECT_EQ(d.form.result(), ModalCancel);
    }
    // A main button that is disabled takes no Enter.
    KeyDialog d({QStringLiteral("Зарегистрировать"), QStringLiteral("Отмена")}, true);
    d.form.setMainButton(d.buttons[0]);
    d.buttons[0]->setEnabled(false);
    d.showAndFocus();
    pressKey(d.entry, Qt::Key_Return);
    // The list must be empty, so Enter is not passed on to the enabled second button either.
    EXPECT_TRUE(d.clicked.isEmpty());
    EXPECT_TRUE(d.form.isVisible());
}
