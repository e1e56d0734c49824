#include "kit/ui/busy_guards.h"

#include <QApplication>
#include <QCursor>

namespace kit::ui {

namespace {
// The cursor last set through setScreenCursor and whether it put an entry on Qt's override
// stack (it keeps at most one, so guards released out of order still leave the right one).
Qt::CursorShape g_cursor = Qt::ArrowCursor;
bool g_overridden = false;
}  // namespace

Qt::CursorShape screenCursor()
{
    return g_cursor;
}

void setScreenCursor(Qt::CursorShape shape)
{
    g_cursor = shape;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (shape == Qt::ArrowCursor) {
        if (g_overridden)
            QGuiApplication::restoreOverrideCursor();
        g_overridden = false;
    } else if (g_overridden) {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        g_overridden = true;
    }
}

ScreenCursor::ScreenCursor(Qt::CursorShape shape) : m_previous(screenCursor())
{
    setScreenCursor(shape);
}

ScreenCursor::~ScreenCursor()
{
    setScreenCursor(m_previous);
}

namespace {
// True when `w` is `dialog` or owns it through the chain of parent widgets, across windows.
bool ownsDialog(const QWidget* w, const QWidget* dialog)
{
    for (const QWidget* p = dialog; p; p = p->parentWidget())
        if (p == w)
            return true;
    return false;
}
}  // namespace

BlockModal::BlockModal(const QWidget* dialog)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isVisible() && w->isEnabled() && !ownsDialog(w, dialog)) {
            w->setEnabled(false);
            m_disabled << QPointer<QWidget>(w);
        }
    }
}

BlockModal::~BlockModal()
{
    for (const auto& w : m_disabled)
        if (w)
            w->setEnabled(true);
}

QList<QWidget*> BlockModal::disabledWindows() const
{
    QList<QWidget*> out;
    for (const auto& w : m_disabled)
        if (w)
            out << w.data();
    return out;
}

}  // namespace kit::ui
