// The prompt service: every message box, question and file or folder dialog of the program
// goes through here.
//
// The program shows real Qt dialogs. Tests install a ScriptedPrompt, which answers from a
// queue and keeps a log of what was shown. Under the offscreen platform (where nobody could
// answer) a prompt without a script throws UnansweredPrompt instead of blocking, and so
// does a modal dialog run through runModal().
#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <stdexcept>
#include <variant>

class QDialog;
class QWidget;

namespace kit::ui {

enum class Icon { None, Information, Warning, Error, Question };

enum class Button {
    None = 0,
    Ok = 0x1,
    Cancel = 0x2,
    Yes = 0x4,
    No = 0x8,
};
Q_DECLARE_FLAGS(Buttons, Button)
Q_DECLARE_OPERATORS_FOR_FLAGS(Buttons)

// One message box. An empty caption means the application title.
struct MessageRequest {
    QString caption{};
    QString text{};
    Icon icon = Icon::Information;
    Buttons buttons = Button::Ok;
    Button defaultButton = Button::None;  // None: the first of Yes, Ok
    QWidget* parent = nullptr;
};

enum class FileDialogKind { Open, Save, Folder };

// One file or folder dialog. `filter` is written as "Description|*.a;*.b|Description|*.c";
// `filterIndex` counts its pairs from 1.
struct FileRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString caption;
    QString directory;
    QString fileName;       // preset name (open and save)
    QString filter;
    int filterIndex = 1;
    QString defaultSuffix;  // added by the save dialog when the name has none
    QWidget* parent = nullptr;
};

// The chosen path (empty when cancelled) and the pair of the filter in use (from 1).
struct FileAnswer {
    QString path;
    int filterIndex = 0;
    bool accepted() const { return !path.isEmpty(); }
};

// A prompt that nobody can answer: no script in a test, or a script that ran out or
// expected another kind of prompt.
class UnansweredPrompt : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Who answers prompts. The default one shows Qt dialogs.
class PromptHandler {
public:
    virtual ~PromptHandler() = default;
    virtual Button message(const MessageRequest& request) = 0;
    virtual FileAnswer file(const FileRequest& request) = 0;
    // Runs a modal dialog and returns its result code.
    virtual int modal(QDialog& dialog) = 0;
};

// The handler in use; installHandler(nullptr) puts the default one back. Returns the old one.
PromptHandler* installHandler(PromptHandler* handler);
PromptHandler& handler();

// The application title: the caption of message boxes. Until the program sets it, the
// application name (the program file's name). Kept apart from Qt's display name, which Qt
// would append to every window title.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// --- message boxes ------------------------------------------------------------------------
Button message(const MessageRequest& request);
// Information icon, OK.
void showInfo(const QString& text, QWidget* parent = nullptr);
// Warning (exclamation) icon, OK.
void showWarning(const QString& text, QWidget* parent = nullptr);
// Error icon, OK.
void showError(const QString& text, QWidget* parent = nullptr);
// Question icon, Yes and No; true only for Yes.
bool askYesNo(const QString& text, QWidget* parent = nullptr);
// Question icon with the given buttons; the answer pressed (Cancel when the box was closed).
Button ask(const QString& text, Buttons buttons, Button defaultButton = Button::None,
           QWidget* parent = nullptr);

// --- file and folder dialogs ----------------------------------------------------------------
FileAnswer fileDialog(const FileRequest& request);
FileAnswer openFile(const QString& caption, const QString& filter, int filterIndex = 1,
                    const QString& fileName = {}, QWidget* parent = nullptr);
FileAnswer saveFile(const QString& caption, const QString& filter, int filterIndex = 1,
                    const QString& fileName = {}, const QString& defaultSuffix = {},
                    QWidget* parent = nullptr);
// The chosen folder, or empty when cancelled.
QString selectFolder(const QString& caption, const QString& directory = {},
                     QWidget* parent = nullptr);

// "Text files|*.txt;*.csv|All|*.*" -> {"Text files (*.txt *.csv)", "All (*.*)"}: Qt's filter
// entries, one per pair. A description that already ends with its patterns in brackets is
// kept as it is. A trailing description without patterns is dropped.
QStringList toQtFilters(const QString& filter);
// The same joined with ";;", as QFileDialog takes it.
QString toQtFilter(const QString& filter);

// --- modal dialogs ----------------------------------------------------------------------------
// Shows the dialog modally through the handler and returns its result code.
int runModal(QDialog& dialog);

// Runs `work`; an exception that escapes it is shown as an error box (application title,
// the exception's text) instead of ending the program. Returns false when it failed.
bool guarded(const std::function<void()>& work, QWidget* parent = nullptr);

// Decides about an exception that escaped a handler before it is shown: true when it took
// care of it (the program's lost-connection question, for one), false to show the error box.
using ExceptionFilter = std::function<bool(const std::exception&)>;
// Installs the filter (empty: none); returns the previous one.
ExceptionFilter setExceptionFilter(ExceptionFilter filter);
// Turns an exception into the text of its error box (the program installs its translator of
// database errors); empty: the exception's own text. Returns the previous one.
using ExceptionText = std::function<QString(const std::exception&)>;
ExceptionText setExceptionText(ExceptionText text);
// Rewrites the text of every error and warning box before it is shown (the program installs
// its translator of engine and system texts, so that a message built from one reads in
// Russian); empty: texts as given. Returns the previous one.
using MessageTextFilter = std::function<QString(const QString&)>;
MessageTextFilter setMessageTextFilter(MessageTextFilter filter);
// What guarded() and the application's top-level catch do with an exception: the filter
// first, else an error box (application title, the exception's text as ExceptionText gives it). UnansweredPrompt passes
// through: it is a test set-up fault.
void reportException(const std::exception& e, QWidget* parent = nullptr);

// --- tests ---------------------------------------------------------------------------------
enum class PromptKind { Message, File, Modal };

// One prompt as it was shown.
struct ShownPrompt {
    PromptKind kind = PromptKind::Message;
    QString caption;  // messages: after the application title was filled in; dialogs: title
    QString text;     // messages: the text; file dialogs: the preset name; modal: class name
    Icon icon = Icon::None;
    Buttons buttons;
    FileDialogKind fileKind = FileDialogKind::Open;
    QString filter;   // file dialogs: the filter as the caller wrote it
};

// Scripted answers for tests. Constructing it installs it; destroying it puts the previous
// handler back. Every prompt takes the next queued answer, which must be of its kind;
// otherwise (or when the queue is empty) the prompt throws UnansweredPrompt.
class ScriptedPrompt : public PromptHandler {
public:
    // With autoAcknowledge, boxes whose only button is OK are answered OK without taking
    // an answer from the queue (they are still logged).
    explicit ScriptedPrompt(bool autoAcknowledge = false);
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    // The next message box is answered with `button`, which must be one it offers.
    ScriptedPrompt& answer(Button button);
    // The next file or folder dialog returns `path` (empty: cancelled) and filter pair.
    ScriptedPrompt& answerFile(const QString& path, int filterIndex = 1);
    ScriptedPrompt& cancelFile() { return answerFile(QString(), 0); }
    // The next modal dialog is shown (not modally) and handed to `driver`, which must close
    // it (done(), accept(), reject()); its result code is the dialog's answer. A dialog the
    // driver leaves open is rejected and the prompt throws.
    ScriptedPrompt& drive(std::function<void(QDialog&)> driver);

    const QList<ShownPrompt>& log() const { return m_log; }
    void clearLog() { m_log.clear(); }
    // Answers queued but not used yet.
    int pending() const { return static_cast<int>(m_queue.size()); }

    Button message(const MessageRequest& request) override;
    FileAnswer file(const FileRequest& request) override;
    int modal(QDialog& dialog) override;

private:
    struct FileReply {
        QString path;
        int filterIndex;
    };
    using Reply = std::variant<Button, FileReply, std::function<void(QDialog&)>>;

    Reply take(const ShownPrompt& shown);

    bool m_autoAcknowledge;
    PromptHandler* m_previous;
    std::deque<Reply> m_queue;
    QList<ShownPrompt> m_log;
};

}  // namespace kit::ui
