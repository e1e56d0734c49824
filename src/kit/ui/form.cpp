/*
 * Runs a form's life from show to close. Showing picks the button Enter presses and calls onShow()
 * once, until an explicit hide calls onHide() and re-arms it. Closing goes through done() or
 * closeEvent(), and both ask canClose() first. showModal() hands the run to the prompt service,
 * which returns the stored result.
 */
#include "kit/ui/form.h"

#include "kit/ui/prompt.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QPointer>

namespace kit::ui {

namespace {
// A QPointer, so mainWindow() returns null once the window is destroyed.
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
        // Cleared before onHide(), so a handler that hides the form again does not run twice.
        m_shown = false;
        onHide();
    }
}

void Form::setMainButton(QPushButton* button)
{
    m_mainButton = button;
    if (button)
        button->setDefault(true);
}

QPushButton* Form::mainButton() const
{
    if (m_mainButton)
        return m_mainButton;
    // Also reached when the chosen button was deleted, since the QPointer is then null.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->isDefault())
            return b;
    return nullptr;
}

void Form::chooseMainButton()
{
    if (!isWindow())
        return;
    QList<QPushButton*> shown;
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // A flat button is a link ("Email:", "Сайт:"): it never takes Enter unless chosen.
        if (b->isFlat() && b != m_mainButton)
            b->setAutoDefault(false);
        // isVisibleTo() leaves out buttons that would stay hidden when the form shows.
        if (b->isVisibleTo(this) && !b->isFlat())
            shown << b;
    }
    if (m_mainButton) {
        m_mainButton->setDefault(true);
        return;
    }
    for (QPushButton* b : shown)
        if (b->isDefault())
            return;
    static const QStringList mainCaptions = {QStringLiteral("OK"),        QStringLiteral("ОК"),
                                             QStringLiteral("Ок"),        QStringLiteral("Да"),
                                             QStringLiteral("Сохранить"), QStringLiteral("Применить"),
                                             QStringLiteral("Выбрать"),   QStringLiteral("Готово")};
    // Button order decides, not caption order. Mnemonics are dropped, so "&Сохранить" matches
    // "Сохранить".
    for (QPushButton* b : shown) {
        if (mainCaptions.contains(b->text().remove(QLatin1Char('&')).trimmed(), Qt::CaseInsensitive)) {
            b->setDefault(true);
            return;
        }
    }
    if (shown.size() == 1)
        shown.front()->setDefault(true);
}

void Form::showEvent(QShowEvent* event)
{
    chooseMainButton();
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
    // QDialog::closeEvent() is not called: it would go through reject() and ask canClose() a
    // second time.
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
