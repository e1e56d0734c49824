#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kit::ui;

namespace {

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
    form.runShowHandler();  // the tab was activated again
    EXPECT_EQ(form.shows, 3);
}

TEST(Form, EmbeddedFormSeesOnlyItsOwnShowsNotItsHostsTabSwitches)
{
    QWidget host;
    auto* form = new CountingForm;
    form->setParent(&host, Qt::Widget);
    (new QVBoxLayout(&host))->addWidget(form);
    EXPECT_TRUE(form->isEmbedded());
    form->show();
    host.show();
    EXPECT_EQ(form->shows, 1);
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
        script.drive(c.driver);
        EXPECT_EQ(form.showModal(), c.expected);
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_EQ(form.shows, 4);
}

TEST(Form, CloseQueryCanKeepTheFormOpen)
{
    ScriptedPrompt script;
    CountingForm form;
    form.allowClose = false;
    bool stayedOpen = false;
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
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    form->allowClose = true;
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
