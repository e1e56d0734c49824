#include "kit/ui/form.h"

#include "kit/ui/prompt.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QPointer>

namespace kit::ui {

namespace {
QPointer<QWidget> g_mainWindow;
}

Form::Form(QWidget* parent) : QDialog(parent)
{
}

int Form::showModal()
{
    setResult(ModalNone);
    return runModal(*this);
}

void Form::runShowHandler()
{
    onShow();
}

void Form::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (!visible && m_shown) {
        m_shown = false;
        onHide();
    }
}

void Form::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        onShow();
    }
}

void Form::done(int result)
{
    if (isEmbedded()) {
        setResult(result);
        return;
    }
    if (!canClose())
        return;
    QDialog::done(result);
}

void Form::closeEvent(QCloseEvent* event)
{
    if (!canClose()) {
        event->ignore();
        return;
    }
    // Closing a window by its frame or close() answers Cancel, as a modal run expects.
    if (isWindow())
        setResult(ModalCancel);
    event->accept();
}

void setMainWindow(QWidget* window)
{
    g_mainWindow = window;
}

QWidget* mainWindow()
{
    return g_mainWindow.data();
}

}  // namespace kit::ui
