// The base of the program's windows.
//
// A Form is a dialog that either runs modally (showModal() returns its result code) or lives
// embedded in a tab of the main window. It has a caption, an integer tag (the main window
// uses it as the tab's picture number), a show handler that runs every time the form is
// shown and again when its tab is re-activated, and a close query.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QPushButton;

namespace kit::ui {

// Result codes of modal windows. Windows may use other numbers of their own (8 is the
// hidden kernel-editor gesture of the log-in window).
enum ModalResult : int {
    ModalNone = 0,
    ModalOk = 1,
    ModalCancel = 2,
    ModalYes = 6,
    ModalNo = 7,
};

class Form : public QDialog {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    QString caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // Shows the form modally (through the prompt service, so tests can drive it) and
    // returns its result code: ModalOk, ModalCancel or a number given to done().
    int showModal();
    int modalResult() const { return result(); }

    // The button Enter presses (Esc is Cancel, as in every dialog). Without one, a window of its
    // own takes its first shown button captioned "OK", "ОК", "Да", "Сохранить", "Применить",
    // "Выбрать" or "Готово", or its only button, when none is made the default otherwise.
    void setMainButton(QPushButton* button);
    QPushButton* mainButton() const;

    // Asked before the form closes, also when a modal result is set; false keeps it open.
    virtual bool canClose() { return true; }

    // Runs the show handler; the main window calls it when it re-activates the form's tab.
    void runShowHandler();

    // True while the form is a child widget (in a tab) rather than a window of its own.
    bool isEmbedded() const { return !isWindow(); }

    void setVisible(bool visible) override;
    // Ends a modal run with `result` when canClose() agrees. An embedded form only keeps the
    // result: there is no modal run to end.
    void done(int result) override;
    void accept() override { done(ModalOk); }
    void reject() override { done(ModalCancel); }

protected:
    // Runs on every show of the form and on runShowHandler().
    virtual void onShow() {}
    // Runs when the form is hidden (also when a modal run ends).
    virtual void onHide() {}

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void chooseMainButton();

    int m_tag = 0;
    QPointer<QPushButton> m_mainButton;
    // Shown by show() and not hidden by hide() since: a host (tab page) that hides and shows
    // again does not count as a new show.
    bool m_shown = false;
};

// The program's main window (the parent of application-wide dialogs; the start-up splash
// watches it). None until the program sets it.
void setMainWindow(QWidget* window);
QWidget* mainWindow();

}  // namespace kit::ui
