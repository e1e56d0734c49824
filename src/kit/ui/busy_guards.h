// Busy guards: scope objects that a command creates on entry and that undo their effect
// when they go out of scope, also when the guarded work throws.
//
// ScreenCursor sets the program-wide cursor and puts back the one it found; AppStartCursor
// is that guard with the application-start (arrow with hourglass) cursor. BlockModal
// disables every visible, enabled top-level window of the program and enables exactly those
// again. Guards nest: each restores what it found. A guard made for a dialog leaves the
// windows that own the dialog enabled: Qt disables a disabled window's child windows too, so
// disabling the dialog's owner would grey out the dialog itself and nothing could close it.
// The dialog's own modality keeps those owners from input.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace kit::ui {

// The program-wide cursor: Qt::ArrowCursor means the default (no override in force).
Qt::CursorShape screenCursor();
void setScreenCursor(Qt::CursorShape shape);

class ScreenCursor {
public:
    explicit ScreenCursor(Qt::CursorShape shape);
    ~ScreenCursor();
    ScreenCursor(const ScreenCursor&) = delete;
    ScreenCursor& operator=(const ScreenCursor&) = delete;

    Qt::CursorShape previous() const { return m_previous; }

private:
    Qt::CursorShape m_previous;
};

class AppStartCursor : public ScreenCursor {
public:
    AppStartCursor() : ScreenCursor(Qt::BusyCursor) {}
};

class BlockModal {
public:
    // `dialog`: the dialog about to be shown under this guard (may be null).
    explicit BlockModal(const QWidget* dialog = nullptr);
    ~BlockModal();
    BlockModal(const BlockModal&) = delete;
    BlockModal& operator=(const BlockModal&) = delete;

    // The windows this guard disabled (those still alive).
    QList<QWidget*> disabledWindows() const;

private:
    QList<QPointer<QWidget>> m_disabled;
};

// The names the program's windows use.
using TScreenCursor = ScreenCursor;
using TAppStartCursor = AppStartCursor;
using TBlockModal = BlockModal;

}  // namespace kit::ui
