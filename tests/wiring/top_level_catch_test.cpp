// The top-level catch of the application object: an exception thrown by an event handler is
// shown once, captioned with the application title, and the program goes on; a lost database
// connection goes to the lost-connection handler instead of an error box.
#include "shell/ProgramRoot.h"
#include "kit/fb/error.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An object whose handler of user events runs the given work.
class Handler : public QObject {
public:
    std::function<void()> work;
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++handled;
        if (work)
            work();
        return true;
    }
};

kit::fb::Error lostConnection()
{
    return kit::fb::Error(QStringLiteral("connection shutdown"), kit::fb::Error::Kind::LostConnection);
}

TEST(TopLevelCatch, ThrowingHandlerShowsTheMessageAndTheLoopGoesOn)
{
    kit::ui::setApplicationTitle(QStringLiteral("Система автоматизации Вельмора"));
    kit::ui::ScriptedPrompt prompts(true);
    Handler h;
    h.work = [] { throw std::runtime_error("Ошибка в обработчике"); };
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&h);

    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log()[0].caption, QStringLiteral("Система автоматизации Вельмора"));
    EXPECT_EQ(prompts.log()[0].text, QStringLiteral("Ошибка в обработчике"));
    EXPECT_EQ(prompts.log()[0].icon, kit::ui::Icon::Error);

    // The next event is delivered as usual.
    h.work = nullptr;
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&h);
    EXPECT_EQ(h.handled, 2);
    EXPECT_EQ(prompts.log().size(), 1);
}

TEST(TopLevelCatch, LostConnectionGoesToTheOneHandlerOnce)
{
    kit::ui::ScriptedPrompt prompts(true);
    int asked = 0;
    shell::SetLostConnectionHandler([&](const std::exception&) { ++asked; });
    Handler h;

    struct Case {
        const char* what;
        std::function<void()> work;
        int askedAfter;
    };
    const Case cases[] = {
        // A statement outside the data module's helpers lost the connection: the question.
        {"raw statement", [] { throw lostConnection(); }, 1},
        // The data module already asked: neither a second question nor an error box.
        {"asked already", [] { kit::fb::Error e = lostConnection(); e.setHandled(); throw e; }, 1},
    };
    for (const Case& c : cases) {
        h.work = c.work;
        QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&h);
        EXPECT_EQ(asked, c.askedAfter) << c.what;
        EXPECT_TRUE(prompts.log().isEmpty()) << c.what;
    }
    // Any other database error is an ordinary error box.
    h.work = [] { throw kit::fb::Error(QStringLiteral("lock conflict"), kit::fb::Error::Kind::LockConflict); };
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&h);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log()[0].text, QStringLiteral("lock conflict"));
    shell::SetLostConnectionHandler({});
}

} // namespace
