#include "kit/ui/busy_guards.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kit::ui;

namespace {

// The shape Qt applies now, or nothing when no override cursor is set.
std::optional<Qt::CursorShape> qtCursor()
{
    const QCursor* c = QGuiApplication::overrideCursor();
    if (!c)
        return std::nullopt;
    return c->shape();
}

TEST(BusyGuards, NestedCursorGuardsLeaveTheCursorFoundBeforeTheOuterOne)
{
    ASSERT_EQ(screenCursor(), Qt::ArrowCursor);
    {
        TAppStartCursor outer;
        EXPECT_EQ(qtCursor(), Qt::BusyCursor);
        {
            TAppStartCursor inner;
            TScreenCursor hourglass(Qt::WaitCursor);
            EXPECT_EQ(qtCursor(), Qt::WaitCursor);
        }
        EXPECT_EQ(screenCursor(), Qt::BusyCursor);
        EXPECT_EQ(qtCursor(), Qt::BusyCursor);
    }
    EXPECT_EQ(screenCursor(), Qt::ArrowCursor);
    EXPECT_EQ(qtCursor(), std::nullopt);
}

TEST(BusyGuards, GuardsReleasedOutOfOrderStillRestoreWhatEachFound)
{
    auto first = std::make_unique<ScreenCursor>(Qt::WaitCursor);
    auto second = std::make_unique<AppStartCursor>();
    first.reset();  // puts back the default it found
    EXPECT_EQ(screenCursor(), Qt::ArrowCursor);
    second.reset();  // puts back the hourglass it found
    EXPECT_EQ(screenCursor(), Qt::WaitCursor);
    EXPECT_EQ(qtCursor(), Qt::WaitCursor);
    setScreenCursor(Qt::ArrowCursor);
    EXPECT_EQ(qtCursor(), std::nullopt);  // no stray entry left on Qt's stack
}

TEST(BusyGuards, CursorComesBackWhenTheGuardedWorkThrows)
{
    try {
        AppStartCursor busy;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(screenCursor(), Qt::ArrowCursor);
    EXPECT_EQ(qtCursor(), std::nullopt);
}

TEST(BusyGuards, BlockModalDisablesVisibleEnabledWindowsAndEnablesOnlyThose)
{
    QWidget main, other, hidden, alreadyOff;
    main.show();
    other.show();
    alreadyOff.show();
    alreadyOff.setEnabled(false);
    {
        TBlockModal outer;
        EXPECT_FALSE(main.isEnabled());
        EXPECT_FALSE(other.isEnabled());
        EXPECT_TRUE(hidden.isEnabled());
        {
            QWidget dialog;  // opened under the block: the inner guard takes it
            dialog.show();
            TBlockModal inner;
            EXPECT_EQ(inner.disabledWindows(), QList<QWidget*>{&dialog});
            EXPECT_FALSE(dialog.isEnabled());
        }
        EXPECT_FALSE(main.isEnabled());  // still blocked by the outer guard
    }
    EXPECT_TRUE(main.isEnabled());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_FALSE(alreadyOff.isEnabled());
}

TEST(BusyGuards, BlockedMainWindowIgnoresClicksUntilTheGuardEnds)
{
    QWidget main;
    auto* button = new QPushButton(QStringLiteral("Обновить"), &main);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    main.show();
    {
        TBlockModal block;
        button->click();
        EXPECT_EQ(clicks, 0);
    }
    button->click();
    EXPECT_EQ(clicks, 1);
}

TEST(BusyGuards, BlockModalForADialogLeavesItsOwnersEnabled)
{
    // Qt greys a disabled window's child windows too: blocking the dialog's owner would leave
    // a dialog no click or key could close.
    QWidget main, other;
    main.show();
    other.show();
    QDialog dialog(&main);
    {
        TBlockModal block(&dialog);
        dialog.show();
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_TRUE(main.isEnabled());
        EXPECT_FALSE(other.isEnabled());
    }
    EXPECT_TRUE(other.isEnabled());
}

TEST(BusyGuards, BlockModalSurvivesAWindowClosedWhileBlocked)
{
    auto window = std::make_unique<QWidget>();
    window->show();
    TBlockModal block;
    window.reset();
    EXPECT_TRUE(block.disabledWindows().isEmpty());
}

}  // namespace
