/*
 * Sends message boxes, file dialogs and modal runs to one installed PromptHandler: the Qt one by
 * default, or a ScriptedPrompt, which installs itself on construction and answers from a queue.
 * The free functions build requests and pass them to handler(); message() first rewrites error and
 * warning texts when a filter is set. guarded() and reportException() turn exceptions into error
 * boxes along the same path, except UnansweredPrompt, which marks a dialog that got no answer and
 * is thrown on. The handler, title and filters are process-wide state kept without locks.
 */
#include "kit/ui/prompt.h"

#include "kit/ui/file_dialog.h"
#include "kit/ui/form.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace kit::ui {

namespace {

// Declared ahead because the Qt handler below uses it, while its body stands after the globals.
QWidget* parentOr(QWidget* parent);

// The file dialog's list through the program's locale: QFileSystemModel writes dates and sizes
// by the machine's locale and names a folder's type by Qt's translations, which leave "Folder"
// in English.
class RussianFileModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Other roles, such as icons and edit text, keep the values of the file system model, and
        // so does the whole view if the source is of another type.
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        // QFileSystemModel accepts only its own indexes, so the proxy's index is mapped before the
        // model is asked about a file.
        const QModelIndex source = mapToSource(index);
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        switch (index.column()) {
        case 1:
            if (files->isDir(source))
                return QString();
            // One decimal and units of 1024: 1536 bytes shows as 1,5 of the next unit.
            return russian.formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
        case 2:
            if (files->isDir(source))
                return QStringLiteral("Папка");
            // Files keep the type text of the base model; only folders are renamed.
            break;
        case 3:
            return russian.toString(files->lastModified(source), QStringLiteral("dd.MM.yyyy HH:mm"));
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

    // The section numbers must match the columns handled in data(). Further columns and vertical
    // headers fall through to the base model.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
            case 0: return QStringLiteral("Имя");
            case 1: return QStringLiteral("Размер");
            case 2: return QStringLiteral("Тип");
            case 3: return QStringLiteral("Дата изменения");
            default: break;
            }
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// True where no one can answer a dialog: no application object or a platform without a
// screen to show it on (tests run under "offscreen").
bool headless()
{
    // A plain QCoreApplication or QGuiApplication fails this cast too, since widgets need a
    // QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Names a prompt for the error texts of ScriptedPrompt, so a failing script tells which dialog it
// met.
QString describe(const ShownPrompt& shown)
{
    switch (shown.kind) {
    case PromptKind::Message:
        return QStringLiteral("message box \"%1\": %2").arg(shown.caption, shown.text);
    case PromptKind::File:
        return QStringLiteral("file dialog \"%1\" (%2)").arg(shown.caption, shown.filter);
    case PromptKind::Modal:
        return QStringLiteral("modal dialog \"%1\"").arg(shown.caption);
    }
    return {};
}

// Marked noreturn so that callers with a return value may end in it.
[[noreturn]] void unanswered(const QString& what)
{
    throw UnansweredPrompt(what.toStdString());
}

QMessageBox::Icon toQt(Icon icon)
{
    switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// One row of kButtons. That table gives the order in which buttons are added, their captions, the
// way back from the pressed Qt button to Button, and the fallback order of effectiveDefault(). The
// caption is UTF-8 and is read with fromUtf8().
struct ButtonText {
    Button button;
    QMessageBox::StandardButton standard;
    const char* text;
};

// Order of the buttons in a box and their captions.
const ButtonText kButtons[] = {
    {Button::Yes, QMessageBox::Yes, "Да"},
    {Button::No, QMessageBox::No, "Нет"},
    {Button::Ok, QMessageBox::Ok, "ОК"},
    {Button::Cancel, QMessageBox::Cancel, "Отмена"},
};

// The requested default counts only when it is among the offered buttons; otherwise the first
// offered one in table order is taken. For No and Cancel with Yes requested, the result is No.
Button effectiveDefault(const MessageRequest& request)
{
    if (request.defaultButton != Button::None && request.buttons.testFlag(request.defaultButton))
        return request.defaultButton;
    for (const auto& b : kButtons)
        if (request.buttons.testFlag(b.button))
            return b.button;
    return Button::Ok;
}

QString captionOf(const QString& caption)
{
    return caption.isEmpty() ? applicationTitle() : caption;
}

// The Qt dialogs of the running program.
class QtPromptHandler final : public PromptHandler {
public:
    Button message(const MessageRequest& request) override
    {
        const QString caption = captionOf(request.caption);
        // Checked before a box is built: without a user exec() would wait for ever, so the call
        // throws instead.
        if (headless())
            unanswered(QStringLiteral("no scripted answer for message box \"%1\": %2")
                           .arg(caption, request.text));
        QMessageBox box(toQt(request.icon), caption, request.text, QMessageBox::NoButton,
                        parentOr(request.parent));
        // A request without buttons would leave a box with nothing to press, so it gets OK. The
        // default is worked out from this corrected set, not from the request's own.
        Buttons offered = request.buttons ? request.buttons : Buttons(Button::Ok);
        const Button def = effectiveDefault({caption, request.text, request.icon, offered,
                                             request.defaultButton, request.parent});
        for (const auto& b : kButtons) {
            if (!offered.testFlag(b.button))
                continue;
            QPushButton* pb = box.addButton(b.standard);
            // Replaces the caption Qt gives a standard button, which depends on the loaded
            // translations. The button keeps its standard role, and the lookup after exec() relies
            // on that.
            pb->setText(QString::fromUtf8(b.text));
            if (b.button == def)
                box.setDefaultButton(pb);
        }
        box.exec();
        const auto pressed = box.standardButton(box.clickedButton());
        for (const auto& b : kButtons)
            if (b.standard == pressed)
                return b.button;
        // Reached when the box ended without a button from the table. The caller gets Cancel where
        // it was offered and None otherwise.
        return offered.testFlag(Button::Cancel) ? Button::Cancel : Button::None;
    }

    FileAnswer file(const FileRequest& request) override
    {
        if (headless())
            unanswered(QStringLiteral("no scripted answer for file dialog \"%1\"")
                           .arg(request.caption));
        QFileDialog dialog(parentOr(request.parent), request.caption);
        russianFileDialog(dialog);
        QString start = request.directory;
        // A relative name is joined to the directory: "/data" and "a.txt" give "/data/a.txt".
        // QDir::filePath() returns an absolute name unchanged.
        if (!request.fileName.isEmpty())
            start = start.isEmpty() ? request.fileName
                                    : QDir(start).filePath(request.fileName);
        if (!start.isEmpty())
            dialog.selectFile(start);
        // Set after selectFile(), which may change the directory itself, so a requested directory
        // has the last word.
        if (!request.directory.isEmpty())
            dialog.setDirectory(request.directory);
        const QStringList filters = toQtFilters(request.filter);
        switch (request.kind) {
        case FileDialogKind::Open:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case FileDialogKind::Save:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // Qt adds this suffix to a typed name that has none.
            dialog.setDefaultSuffix(request.defaultSuffix);
            break;
        case FileDialogKind::Folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        }
        if (request.kind != FileDialogKind::Folder && !filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // Filter numbers count from 1. A number outside the list selects the first filter:
            // with 3 filters, both 0 and 4 become 1.
            const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size()
                                  ? request.filterIndex
                                  : 1;
            dialog.selectNameFilter(filters.at(index - 1));
        }
        // A cancelled dialog is reported as a default FileAnswer, not as an error.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        FileAnswer answer;
        answer.path = dialog.selectedFiles().constFirst();
        // Back to counting from 1: the second filter gives 2. A filter that is not in the list
        // gives 0, because indexOf() returns -1.
        answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
        return answer;
    }

    int modal(QDialog& dialog) override
    {
        if (headless())
            unanswered(QStringLiteral("no script drives modal dialog \"%1\"")
                           .arg(dialog.windowTitle()));
        return dialog.exec();
    }
};

// Created on first use and kept until the program ends, so the reference handler() returns stays
// valid.
QtPromptHandler& defaultHandler()
{
    static QtPromptHandler instance;
    return instance;
}

// Null stands for the default Qt handler. The pointer is not owned, so whoever installs a handler
// must take it out before destroying it.
PromptHandler* g_handler = nullptr;
QString g_title;

// Message boxes without a parent centre on the main window while it is visible.
QWidget* parentOr(QWidget* parent)
{
    if (parent)
        return parent;
    // A hidden main window is not used as a parent; the dialog then has none.
    QWidget* main = mainWindow();
    return main && main->isVisible() ? main : nullptr;
}

}  // namespace

// Returns the handler in force before the call, which is the default one if none was installed, so
// the result is never null and can be passed back to restore it. Passing null selects the default
// handler.
PromptHandler* installHandler(PromptHandler* h)
{
    PromptHandler* old = &handler();
    g_handler = h;
    return old;
}

PromptHandler& handler()
{
    return g_handler ? *g_handler : defaultHandler();
}

QString applicationTitle()
{
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

void setApplicationTitle(const QString& title)
{
    g_title = title;
}

namespace {
// Held in a function so that it exists from the first use, even when set during the start-up of
// other globals.
MessageTextFilter& messageTextFilter()
{
    static MessageTextFilter filter;
    return filter;
}
}  // namespace

// Swaps the new filter in and returns the old one, so a caller can restore it later. An empty
// filter turns rewriting off.
MessageTextFilter setMessageTextFilter(MessageTextFilter filter)
{
    std::swap(messageTextFilter(), filter);
    return filter;
}

// The rewriting happens before the handler is chosen, so a ScriptedPrompt logs the same text a
// user would see. Questions and information pass unchanged. The request is copied because the
// caller's one is const.
Button message(const MessageRequest& request)
{
    if (messageTextFilter() && (request.icon == Icon::Error || request.icon == Icon::Warning)) {
        MessageRequest told = request;
        told.text = messageTextFilter()(request.text);
        return handler().message(told);
    }
    return handler().message(request);
}

void showInfo(const QString& text, QWidget* parent)
{
    message({QString(), text, Icon::Information, Button::Ok, Button::Ok, parent});
}

void showWarning(const QString& text, QWidget* parent)
{
    message({QString(), text, Icon::Warning, Button::Ok, Button::Ok, parent});
}

void showError(const QString& text, QWidget* parent)
{
    message({QString(), text, Icon::Error, Button::Ok, Button::Ok, parent});
}

// Yes is the default button. Any other answer, such as None from a box closed without a choice,
// counts as no.
bool askYesNo(const QString& text, QWidget* parent)
{
    return message({QString(), text, Icon::Question, Button::Yes | Button::No, Button::Yes,
                    parent}) == Button::Yes;
}

Button ask(const QString& text, Buttons buttons, Button defaultButton, QWidget* parent)
{
    return message({QString(), text, Icon::Question, buttons, defaultButton, parent});
}

FileAnswer fileDialog(const FileRequest& request)
{
    return handler().file(request);
}

FileAnswer openFile(const QString& caption, const QString& filter, int filterIndex,
                    const QString& fileName, QWidget* parent)
{
    FileRequest r;
    r.kind = FileDialogKind::Open;
    r.caption = caption;
    r.filter = filter;
    r.filterIndex = filterIndex;
    r.fileName = fileName;
    r.parent = parent;
    return fileDialog(r);
}

FileAnswer saveFile(const QString& caption, const QString& filter, int filterIndex,
                    const QString& fileName, const QString& defaultSuffix, QWidget* parent)
{
    FileRequest r;
    r.kind = FileDialogKind::Save;
    r.caption = caption;
    r.filter = filter;
    r.filterIndex = filterIndex;
    r.fileName = fileName;
    r.defaultSuffix = defaultSuffix;
    r.parent = parent;
    return fileDialog(r);
}

// Returns just the path, so the caller must take an empty one as no choice made.
QString selectFolder(const QString& caption, const QString& directory, QWidget* parent)
{
    FileRequest r;
    r.kind = FileDialogKind::Folder;
    r.caption = caption;
    r.directory = directory;
    r.parent = parent;
    return fileDialog(r).path;
}

QStringList toQtFilters(const QString& filter)
{
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Takes two parts at a time. A last part without a partner is dropped, and an empty filter
    // gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        QStringList patterns;
        for (const QString& p : parts.at(i + 1).split(QLatin1Char(';')))
            if (!p.trimmed().isEmpty())
                patterns << p.trimmed();
        const QString joined = patterns.join(QLatin1Char(' '));
        // Qt reads the patterns from the brackets at the end of the entry, so those must be
        // exactly the patterns of the pair.
        bool hasOwn = false;
        if (description.endsWith(QLatin1Char(')'))) {
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) {
                // The length leaves out both brackets. In "Текст (*.txt)" the bracket is at 6 of
                // 13 characters, so 5 are taken from position 7: "*.txt".
                QString inside = description.mid(open + 1, description.size() - open - 2);
                inside.replace(QLatin1Char(';'), QLatin1Char(' '));
                hasOwn = inside.simplified() == joined;
            }
        }
        // Brackets that repeat the patterns are kept as they are; others count as part of the
        // description. "Текст (все)|*.txt" becomes "Текст (все) (*.txt)". Without patterns the
        // description stands alone.
        if (hasOwn || joined.isEmpty())
            out << description;
        else if (description.isEmpty())
            out << QStringLiteral("(%1)").arg(joined);
        else
            out << QStringLiteral("%1 (%2)").arg(description, joined);
    }
    return out;
}

// Two semicolons are the separator Qt expects between entries of a single filter string.
QString toQtFilter(const QString& filter)
{
    return toQtFilters(filter).join(QStringLiteral(";;"));
}

void russianFileDialog(QFileDialog& dialog)
{
    // Qt's own dialog (a platform one would ignore the model), its list through the program's
    // locale.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog is the model's parent and so deletes it; setProxyModel() takes no ownership. It
    // also makes the dialog's QFileSystemModel the source, which data() looks for.
    dialog.setProxyModel(new RussianFileModel(&dialog));
}

// Form::showModal() and inputText() come through here, which is what lets a script drive them.
int runModal(QDialog& dialog)
{
    return handler().modal(dialog);
}

// Returns true only when `work` ran to its end; a reported exception gives false. The
// UnansweredPrompt clause must stand before the general one, which would otherwise catch it.
// Exceptions not derived from std::exception pass through to the caller.
bool guarded(const std::function<void()>& work, QWidget* parent)
{
    try {
        work();
        return true;
    } catch (const UnansweredPrompt&) {
        throw;  // a test set-up fault, never a message for the user
    } catch (const std::exception& e) {
        reportException(e, parent);
    }
    return false;
}

namespace {
// When the stored filter returns true, the exception counts as dealt with and no box is shown.
ExceptionFilter& exceptionFilter()
{
    static ExceptionFilter filter;
    return filter;
}

// Turns an exception into the text of its box. While it is empty, what() is shown as UTF-8.
ExceptionText& exceptionText()
{
    static ExceptionText text;
    return text;
}
}  // namespace

// Like the other setters, returns the previous function so that it can be put back.
ExceptionText setExceptionText(ExceptionText text)
{
    std::swap(exceptionText(), text);
    return text;
}

ExceptionFilter setExceptionFilter(ExceptionFilter filter)
{
    std::swap(exceptionFilter(), filter);
    return filter;
}

void reportException(const std::exception& e, QWidget* parent)
{
    // Throws a new object built from the text, since a bare rethrow works only while an exception
    // is being handled and this function may be called elsewhere.
    if (dynamic_cast<const UnansweredPrompt*>(&e))
        throw UnansweredPrompt(e.what());
    if (exceptionFilter() && exceptionFilter()(e))
        return;
    // Shown as an error, so the text also passes through the message text filter when one is set.
    showError(exceptionText() ? exceptionText()(e) : QString::fromUtf8(e.what()), parent);
}

// --- ScriptedPrompt -------------------------------------------------------------------------

ScriptedPrompt::ScriptedPrompt(bool autoAcknowledge)
    : m_autoAcknowledge(autoAcknowledge), m_previous(installHandler(this))
{
}

// Puts back the handler found at construction. Nested scripts must therefore end in reverse order,
// or a destroyed one could be installed again.
ScriptedPrompt::~ScriptedPrompt()
{
    installHandler(m_previous);
}

// Replies are used in the order they were added, whatever their kind. Returning the object lets
// calls be chained.
ScriptedPrompt& ScriptedPrompt::answer(Button button)
{
    m_queue.emplace_back(button);
    return *this;
}

// An empty path plays a cancelled dialog; file() then reports filter 0 whatever number is given
// here.
ScriptedPrompt& ScriptedPrompt::answerFile(const QString& path, int filterIndex)
{
    m_queue.emplace_back(FileReply{path, filterIndex});
    return *this;
}

// The driver gets the dialog already shown and must close it before returning, for example through
// accept() or reject().
ScriptedPrompt& ScriptedPrompt::drive(std::function<void(QDialog&)> driver)
{
    m_queue.emplace_back(std::move(driver));
    return *this;
}

ScriptedPrompt::Reply ScriptedPrompt::take(const ShownPrompt& shown)
{
    if (m_queue.empty())
        unanswered(QStringLiteral("no scripted answer left for ") + describe(shown));
    Reply reply = std::move(m_queue.front());
    m_queue.pop_front();
    // Compared with the position of the held type in the Reply variant: 0 a button, 1 a file
    // reply, 2 a driver. Changing the order of the variant's types means changing these numbers. A
    // reply of the wrong kind has already left the queue when this throws.
    const std::size_t expected = shown.kind == PromptKind::Message ? 0
                                 : shown.kind == PromptKind::File  ? 1
                                                                   : 2;
    if (reply.index() != expected)
        unanswered(QStringLiteral("the next scripted answer is not for ") + describe(shown));
    return reply;
}

Button ScriptedPrompt::message(const MessageRequest& request)
{
    ShownPrompt shown;
    shown.kind = PromptKind::Message;
    shown.caption = captionOf(request.caption);
    shown.text = request.text;
    shown.icon = request.icon;
    shown.buttons = request.buttons ? request.buttons : Buttons(Button::Ok);
    // Logged before a reply is looked for, so a prompt that ends in an exception is in the log as
    // well.
    m_log << shown;
    // A box with OK alone is answered here without using up a queued reply. With more buttons the
    // script must answer.
    if (m_autoAcknowledge && shown.buttons == Buttons(Button::Ok))
        return Button::Ok;
    const Button b = std::get<Button>(take(shown));
    // A scripted button the box does not have is a mistake in the script, so it throws instead of
    // returning an answer no user could give.
    if (!shown.buttons.testFlag(b))
        unanswered(QStringLiteral("scripted button not offered by ") + describe(shown));
    return b;
}

FileAnswer ScriptedPrompt::file(const FileRequest& request)
{
    ShownPrompt shown;
    shown.kind = PromptKind::File;
    shown.caption = request.caption;
    // For a file dialog the log's text field holds the suggested file name.
    shown.text = request.fileName;
    shown.fileKind = request.kind;
    shown.filter = request.filter;
    m_log << shown;
    const auto reply = std::get<FileReply>(take(shown));
    FileAnswer answer;
    answer.path = reply.path;
    answer.filterIndex = reply.path.isEmpty() ? 0 : reply.filterIndex;
    return answer;
}

int ScriptedPrompt::modal(QDialog& dialog)
{
    ShownPrompt shown;
    shown.kind = PromptKind::Modal;
    shown.caption = dialog.windowTitle();
    shown.text = dialog.metaObject()->className();
    m_log << shown;
    auto driver = std::get<std::function<void(QDialog&)>>(take(shown));
    // Clears the result of an earlier run, so a driver that just hides the dialog gives 0.
    dialog.setResult(0);
    // show() instead of exec(): show handlers run, but no event loop waits, and the driver is
    // called straight away.
    dialog.show();
    driver(dialog);
    // Still visible means the driver did not close it, or a Form refused through canClose(). It is
    // hidden before the throw so that it does not stay on screen into the next step.
    if (dialog.isVisible()) {
        dialog.hide();
        unanswered(QStringLiteral("the script left open ") + describe(shown));
    }
    return dialog.result();
}

}  // namespace kit::ui
