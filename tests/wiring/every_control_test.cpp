// The whole program as a new user tries it: built through its root on the demonstration
// database, offscreen, logged in; then every command of the main window and every item of the
// group bar is run, and every enabled control of each window it opens is worked - buttons
// pressed, editors given good and bad text, grid cells edited, lists and dates changed, dialogs
// answered. A crash, an exception that reaches the top-level catch, a dialog that cannot be
// closed, a message with English words of the engine or of Qt, and an enabled button that is
// connected to nothing are each reported with the window and the control.
// Defined before the program's headers, which moc need not read.
#include <QList>
#include <QObject>
#include <QUrl>

namespace everycontrol {
// Opens the program's addresses nowhere (the default would start a browser).
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url; }

public:
    QList<QUrl> opened;
};
}  // namespace everycontrol

#include "../db/db_invariants.h"
#include "demo_database.h"
#include "demo_program.h"
#include "foreign_words.h"

#include "core/FormLogin.h"
#include "core/FormRegistryPlace.h"
#include "core/UnitDM.h"
#include "kit/ui/actions.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"
#include "platform-sim/simulator.h"
#include "shell/GroupBar.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QValidator>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// --- where the run is: printed when the program dies ------------------------------------------

char g_where[1024] = "start-up";

void setWhere(const QString& where)
{
    const QByteArray b = where.toUtf8();
    const size_t n = std::min<size_t>(size_t(b.size()), sizeof g_where - 1);
    std::memcpy(g_where, b.constData(), n);
    g_where[n] = 0;
}

extern "C" void reportCrash(int sig)
{
    static const char head[] = "\nEveryControl: the program died while working ";
    [[maybe_unused]] auto a = ::write(2, head, sizeof head - 1);
    [[maybe_unused]] auto b = ::write(2, g_where, std::strlen(g_where));
    [[maybe_unused]] auto c = ::write(2, "\n", 1);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// --- texts ---------------------------------------------------------------------------------

QString className(const QObject* o)
{
    QString c = QString::fromLatin1(o->metaObject()->className());
    const int colons = c.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? c : c.mid(colons + 2);
}

QString windowName(const QWidget* w)
{
    const QString title = w->windowTitle();
    return title.isEmpty() ? className(w) : QStringLiteral("%1 «%2»").arg(className(w), title);
}

QString controlName(const QWidget* c)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(c))
        text = b->text();
    if (text.isEmpty())
        text = c->toolTip();
    if (text.isEmpty())
        text = c->accessibleName();
    QString name = className(c);
    if (!c->objectName().isEmpty() && !c->objectName().startsWith(QLatin1String("qt_")))
        name += u' ' + c->objectName();
    if (!text.isEmpty())
        name += QStringLiteral(" «%1»").arg(text.left(60));
    return name;
}

// QObject::isSignalConnected is for an object's own class; a member pointer taken in a class
// derived from QObject reads it from outside.
struct SignalPeek : QObject {
    static bool connected(const QObject* o, const QMetaMethod& signal)
    {
        return (o->*&SignalPeek::isSignalConnected)(signal);
    }
};

// True when the signal of `o` has a receiver.
template <class Func>
bool connected(const QObject* o, Func signal)
{
    return SignalPeek::connected(o, QMetaMethod::fromSignal(signal));
}

bool actionDoesSomething(const QAction* a)
{
    if (auto* k = qobject_cast<const kit::ui::Action*>(a))
        if (k->hasHandler())
            return true;
    return a->menu() || connected(a, &QAction::triggered) || connected(a, &QAction::toggled);
}

// A push or tool button the user may press that nothing listens to.
bool deadButton(const QAbstractButton* b)
{
    if (b->isCheckable() || b->group())
        return false;
    if (auto* t = qobject_cast<const QToolButton*>(b)) {
        if (t->menu() || (t->defaultAction() && actionDoesSomething(t->defaultAction())))
            return false;
        if (connected(t, &QToolButton::triggered))
            return false;
    }
    if (auto* p = qobject_cast<const QPushButton*>(b))
        if (p->menu())
            return false;
    return !connected(b, &QAbstractButton::clicked) && !connected(b, &QAbstractButton::pressed)
           && !connected(b, &QAbstractButton::released);
}

// Buttons that end a dialog are pressed after the others.
bool closesTheWindow(const QAbstractButton* b)
{
    if (qobject_cast<QDialogButtonBox*>(b->parentWidget()))
        return true;
    static const QRegularExpression closing(
        QStringLiteral("^&?(ОК|OK|Ок|Отмена|Закрыть|Выход|Готово|Выбрать|Применить|Войти|Отказаться)"),
        QRegularExpression::CaseInsensitiveOption);
    return closing.match(b->text().trimmed()).hasMatch();
}

// The texts every line editor gets: first a good one, then the bad ones.
const QStringList kBadTexts = {QString(), QStringLiteral("   "), QStringLiteral("абв"), QStringLiteral("-5"),
                               QStringLiteral("0"), QStringLiteral("99999999999999999999")};

QString goodText(const QLineEdit* e)
{
    return e->validator() ? QStringLiteral("1") : QStringLiteral("Парацетамол");
}

// Types `text` into the editor as the keyboard would (the validator has its say).
void typeText(QLineEdit* e, const QString& text)
{
    e->selectAll();
    if (text.isEmpty())
        e->del();
    else
        e->insert(text);
}

// Types the text and ends the editing: the editor's own Enter handler when it has one, and
// the end of editing (leaving the field). Enter is not pressed as a key: in a dialog it would
// press the default button and end the dialog before its other controls are worked.
void enterText(QLineEdit* e, const QString& text)
{
    QPointer<QLineEdit> p(e);
    typeText(e, text);
    if (p && connected(p, &QLineEdit::returnPressed))
        emit p->returnPressed();
    if (p && connected(p, &QLineEdit::editingFinished))
        emit p->editingFinished();
}

// --- what is left out -----------------------------------------------------------------------

// Main-window commands not run, with the reason.
const std::map<QString, const char*> kSkippedCommands = {
    {QStringLiteral("ActExit"), "ends the program"},
    {QStringLiteral("ActUpdateExe"), "replaces the program file and starts it again"},
    {QStringLiteral("ActUpdateBack"), "puts the previous program file back and starts it again"},
};

// Controls not pressed (window class, the start of the control's text), with the reason.
struct SkippedControl {
    const char* window;
    const char* text;
    const char* reason;
};
const std::vector<SkippedControl> kSkippedControls = {
    // none yet: the mail commands reach a closed port and fail at once, the exchange commands
    // the simulator
};

bool skippedControl(const QWidget* window, const QWidget* control)
{
    const QString w = className(window);
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(control))
        text = b->text().remove(u'&');
    for (const SkippedControl& s : kSkippedControls)
        if (w == QLatin1String(s.window) && text.startsWith(QString::fromUtf8(s.text)))
            return true;
    return false;
}

// --- the user who works everything ----------------------------------------------------------

class EveryControlUser : public kit::ui::PromptHandler {
public:
    static constexpr int kMaxDepth = 3;

    EveryControlUser() : m_previous(kit::ui::installHandler(this))
    {
        // Modal widgets shown outside the prompt service (menus, Qt's own boxes) are closed by
        // this timer: it runs in their event loop.
        QObject::connect(&m_closer, &QTimer::timeout, [this] { closeStrayModals(); });
        m_closer.start(50);
    }
    ~EveryControlUser() override
    {
        m_closer.stop();
        kit::ui::installHandler(m_previous);
    }

    // Log-in and workplace registration at start-up.
    std::function<bool(QDialog&)> startDriver;

    QStringList findings;
    QStringList dialogsSeen;
    QString where;

    void finding(const QString& what) { findings << QStringLiteral("%1: %2").arg(where, what); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        checkText(r.text, QStringLiteral("message"));
        checkText(r.caption, QStringLiteral("message caption"));
        // A user who agrees: Yes, then OK; a box without either is cancelled.
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok, kit::ui::Button::Cancel, kit::ui::Button::No})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Ok;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest& r) override
    {
        checkText(r.caption, QStringLiteral("file dialog caption"));
        return {};
    }
    int modal(QDialog& dialog) override
    {
        QPointer<QDialog> d(&dialog);
        const QString cls = className(d);
        dialogsSeen << cls;
        m_driven.push_back(d);
        d->show();
        QCoreApplication::processEvents();
        if (startDriver && startDriver(*d)) {
            // closed by the start-up driver
        } else if (m_depth < kMaxDepth && !m_worked.count(cls)) {
            m_worked.insert(cls);
            work(d, windowName(d));
        }
        const int result = close(d);
        m_driven.pop_back();
        return result;
    }

    // The main window once made: what a step opens in its tabs is worked too.
    TfrmMain* main = nullptr;

    // The windows in the main window's tabs now.
    std::set<QWidget*> tabForms() const
    {
        std::set<QWidget*> out;
        for (int i = 0; i < main->PageControlForms->count(); ++i)
            if (kit::ui::Form* f = main->tabForm(i))
                out.insert(f);
        return out;
    }
    std::set<QWidget*> shownWindows() const
    {
        std::set<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                out.insert(w);
        return out;
    }

    // Runs one step of the main window, works what it opened (tabs and windows of their own),
    // and closes those again.
    void stepAndWork(const QString& what, const std::function<void()>& run)
    {
        if (!main) {
            step(what, run);
            return;
        }
        const std::set<QWidget*> tabsBefore = tabForms();
        const std::set<QWidget*> windowsBefore = shownWindows();
        step(what, run);
        std::vector<QPointer<QWidget>> opened;
        for (QWidget* f : tabForms())
            if (!tabsBefore.count(f))
                opened.emplace_back(f);
        for (QWidget* w : shownWindows())
            if (!windowsBefore.count(w))
                opened.emplace_back(w);
        for (const QPointer<QWidget>& w : opened)
            if (w)
                step(what, [&] { workOnce(w); });
        // Close the new tabs from the last; a window that refuses stays.
        for (int i = main->PageControlForms->count() - 1; i >= 0; --i) {
            kit::ui::Form* f = main->tabForm(i);
            if (f && !tabsBefore.count(f))
                step(what + QStringLiteral(" / closing its tab"), [&] { main->CloseTab(i); });
        }
        for (const QPointer<QWidget>& w : opened)
            if (w && w->isWindow() && w->isVisible())
                step(what + QStringLiteral(" / closing its window"), [&] { w->close(); });
    }

    // Works every enabled control of the window (once per window class).
    void workOnce(QWidget* window)
    {
        if (!window || m_depth >= kMaxDepth)
            return;
        const QString cls = className(window);
        if (m_worked.count(cls))
            return;
        m_worked.insert(cls);
        work(window, windowName(window));
    }

    // Closes the window as a user would: Esc, then its reject; a window that stays is reported.
    int close(QPointer<QDialog> d)
    {
        if (d && d->isVisible()) {
            pressKey(d, Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        if (d && d->isVisible()) {
            d->reject();
            QCoreApplication::processEvents();
        }
        if (d && d->isVisible()) {
            finding(QStringLiteral("the dialog %1 cannot be closed (Esc, Отмена)").arg(windowName(d)));
            d->hide();
        }
        return d ? d->result() : QDialog::Rejected;
    }

    void checkText(const QString& text, const QString& kind)
    {
        const QStringList foreign = foreignWords(text);
        if (!foreign.isEmpty())
            finding(QStringLiteral("%1 in English (%2): %3").arg(kind, foreign.join(u' '), text));
    }

    // Runs one user step; an exception it lets out is reported (the program would show it from
    // the top-level catch).
    void step(const QString& what, const std::function<void()>& work)
    {
        const QString before = where;
        where = what;
        setWhere(where);
        static const bool trace = qEnvironmentVariableIsSet("VELMORA_TRACE_CONTROLS");
        if (trace)
            fprintf(stderr, "%s\n", g_where);
        const int escaped = shell::ProgramApplication::escapedExceptions();
        try {
            work();
            QCoreApplication::processEvents();
        } catch (const std::exception& e) {
            finding(QStringLiteral("an exception left the handler: %1").arg(QString::fromUtf8(e.what())));
        }
        if (shell::ProgramApplication::escapedExceptions() != escaped)
            finding(QStringLiteral("an exception reached the top-level catch"));
        where = before;
    }

private:
    void closeStrayModals()
    {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        QWidget* m = QApplication::activeModalWidget();
        if (!m || std::find(m_driven.begin(), m_driven.end(), m) != m_driven.end())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(m))
            checkText(box->text(), QStringLiteral("Qt message box"));
        const int tries = ++m_strayTries[m];
        if (tries == 1)
            dialogsSeen << className(m);
        if (tries > 40) {
            finding(QStringLiteral("the modal window %1 cannot be closed").arg(windowName(m)));
            m->hide();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(m))
            dialog->reject();
        else
            m->close();
    }

    // The enabled, shown controls of the window that belong to it (not to a window of their
    // own inside it, nor the inner parts of Qt's compound widgets).
    static QList<QWidget*> controlsOf(QWidget* window)
    {
        QList<QWidget*> out;
        for (QWidget* c : window->findChildren<QWidget*>()) {
            if (!c->isVisible() || !c->isEnabled())
                continue;
            bool own = true;
            for (QWidget* p = c->parentWidget(); p && p != window; p = p->parentWidget())
                if (p->isWindow() || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p)
                    || qobject_cast<QTabBar*>(p) || qobject_cast<QCalendarWidget*>(p)
                    || qobject_cast<QAbstractItemView*>(p))
                    own = false;
            if (!own || qobject_cast<QHeaderView*>(c))
                continue;
            if (qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c)
                || qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QAbstractItemView*>(c))
                out << c;
        }
        return out;
    }

    void work(QWidget* window, const QString& name)
    {
        ++m_depth;
        QPointer<QWidget> w(window);
        std::set<QWidget*> done;
        auto pass = [&] {
            if (!w || !w->isVisible())
                return;
            QList<QPointer<QWidget>> controls;
            for (QWidget* c : controlsOf(w))
                if (done.insert(c).second)
                    controls << c;
            // Editors first, then grids, then buttons; those that end the window last.
            auto rank = [](QWidget* c) {
                if (auto* b = qobject_cast<QAbstractButton*>(c))
                    return closesTheWindow(b) ? 4 : 3;
                return qobject_cast<QAbstractItemView*>(c) ? 2 : 1;
            };
            std::stable_sort(controls.begin(), controls.end(),
                             [&](const QPointer<QWidget>& a, const QPointer<QWidget>& b) { return rank(a) < rank(b); });
            for (const QPointer<QWidget>& c : controls) {
                if (!w || !w->isVisible())
                    return;
                if (!c || !c->isVisible() || !c->isEnabled() || skippedControl(w, c))
                    continue;
                workControl(w, name, c);
            }
            // The dates in reverse, then every button again with bad text in the editors.
            workBadInput(w, name);
        };
        pass();
        if (w)
            for (QPointer<QTabWidget> tabs : w->findChildren<QTabWidget*>())
                for (int i = 0; tabs && i < tabs->count(); ++i) {
                    if (!tabs->isVisible() || !tabs->isTabEnabled(i))
                        continue;
                    step(QStringLiteral("%1 / tab «%2»").arg(name, tabs->tabText(i)), [&] { tabs->setCurrentIndex(i); });
                    pass();
                }
        --m_depth;
    }

    void workControl(QWidget* window, const QString& name, QWidget* control)
    {
        const QString at = QStringLiteral("%1 / %2").arg(name, controlName(control));
        QPointer<QWidget> c(control);
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            if (deadButton(b)) {
                where = at;
                finding(QStringLiteral("an enabled button that does nothing"));
                return;
            }
            stepAndWork(at, [&] { b->click(); });
            if (qobject_cast<QCheckBox*>(control) && c && c->isVisible() && c->isEnabled())
                step(at, [&] { qobject_cast<QAbstractButton*>(c.data())->click(); });
        } else if (auto* e = qobject_cast<QLineEdit*>(control)) {
            if (e->isReadOnly())
                return;
            for (const QString& text : kBadTexts + QStringList{goodText(e)}) {
                step(QStringLiteral("%1 ← «%2»").arg(at, text), [&] { enterText(e, text); });
                if (!c || !c->isVisible() || !window->isVisible())
                    return;
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            const int n = std::min(combo->count(), 4);
            const int was = combo->currentIndex();
            for (int i = n - 1; i >= 0; --i) {
                step(QStringLiteral("%1 → %2").arg(at, combo->itemText(i)), [&] {
                    combo->setCurrentIndex(i);
                    emit combo->activated(i);
                });
                if (!c)
                    return;
            }
            if (combo->isEditable() && combo->lineEdit())
                for (const QString& text : kBadTexts)
                    step(QStringLiteral("%1 ← «%2»").arg(at, text), [&] { enterText(combo->lineEdit(), text); });
            if (c && was >= 0 && was < combo->count())
                step(at, [&] { combo->setCurrentIndex(was); });
        } else if (auto* date = qobject_cast<QDateTimeEdit*>(control)) {
            const QDateTime was = date->dateTime();
            const QDateTime now = QDateTime::currentDateTime();
            for (const QDateTime& t : {now.addDays(-10), now.addDays(10), was})
                step(QStringLiteral("%1 ← %2").arg(at, t.toString(QStringLiteral("dd.MM.yyyy"))), [&] {
                    date->setDateTime(t);
                    emit date->editingFinished();
                });
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            const int was = spin->value();
            for (int v : {spin->minimum(), spin->maximum(), was})
                step(QStringLiteral("%1 ← %2").arg(at).arg(v), [&] {
                    spin->setValue(v);
                    emit spin->editingFinished();
                });
        } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control)) {
            const double was = dspin->value();
            for (double v : {dspin->minimum(), dspin->maximum(), was})
                step(QStringLiteral("%1 ← %2").arg(at).arg(v), [&] {
                    dspin->setValue(v);
                    emit dspin->editingFinished();
                });
        } else if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
            workGrid(window, at, view);
        }
    }

    // Edits the cells of the first rows through the view's own editors, then opens a row as a
    // double click and Enter would.
    void workGrid(QWidget* window, const QString& at, QAbstractItemView* view)
    {
        QPointer<QAbstractItemView> v(view);
        QAbstractItemModel* model = view->model();
        if (!model)
            return;
        const int rows = std::min(model->rowCount(), 2);
        const int columns = model->columnCount();
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < columns; ++col) {
                if (!v || !v->isVisible() || !window->isVisible() || !v->model() || r >= v->model()->rowCount()
                    || col >= v->model()->columnCount())
                    return;
                const QModelIndex index = v->model()->index(r, col);
                if (!(v->model()->flags(index) & Qt::ItemIsEditable))
                    continue;
                const QString header = v->model()->headerData(col, Qt::Horizontal).toString();
                for (const QString& text : kBadTexts + QStringList{QStringLiteral("1")}) {
                    step(QStringLiteral("%1 / row %2 «%3» ← «%4»").arg(at).arg(r + 1).arg(header, text), [&] {
                        v->setCurrentIndex(index);
                        v->edit(index);
                        QCoreApplication::processEvents();
                        // The delegate's editor: the newest shown child of the viewport.
                        QWidget* editor = nullptr;
                        for (QWidget* child : v->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                            if (child->isVisible() && child != v->indexWidget(index))
                                editor = child;
                        if (!editor)
                            return;
                        if (auto* e = qobject_cast<QLineEdit*>(editor))
                            typeText(e, text);
                        else if (auto* s = qobject_cast<QAbstractSpinBox*>(editor))
                            typeText(s->findChild<QLineEdit*>(), text);
                        else if (auto* cb = qobject_cast<QComboBox*>(editor); cb && cb->count() > 0)
                            cb->setCurrentIndex(cb->count() - 1);
                        pressKey(editor, Qt::Key_Return);
                    });
                    if (!v)
                        return;
                }
            }
        if (v && v->model() && v->model()->rowCount() > 0 && v->isVisible() && window->isVisible()) {
            const QModelIndex first = v->model()->index(0, 0);
            stepAndWork(QStringLiteral("%1 / row 1 opened").arg(at), [&] {
                v->setCurrentIndex(first);
                emit v->doubleClicked(first);
            });
        }
    }

    // Bad text in every editor at once and the dates of a period reversed, then every button
    // that does not end the window pressed again: each should refuse with a message, not fail.
    void workBadInput(QPointer<QWidget> w, const QString& name)
    {
        QList<QPointer<QLineEdit>> editors;
        QList<QPointer<QDateTimeEdit>> dates;
        QList<QPointer<QAbstractButton>> buttons;
        for (QWidget* c : controlsOf(w)) {
            if (auto* e = qobject_cast<QLineEdit*>(c); e && !e->isReadOnly())
                editors << e;
            else if (auto* d = qobject_cast<QDateTimeEdit*>(c))
                dates << d;
            else if (auto* b = qobject_cast<QAbstractButton*>(c);
                     b && !b->isCheckable() && !closesTheWindow(b) && !skippedControl(w, b) && !deadButton(b))
                buttons << b;
        }
        if ((editors.isEmpty() && dates.size() < 2) || buttons.isEmpty())
            return;
        for (const QString& bad : {QStringLiteral("   "), QStringLiteral("-5"), QStringLiteral("99999999999999999999")}) {
            step(QStringLiteral("%1 / every editor ← «%2», the period reversed").arg(name, bad), [&] {
                for (const QPointer<QLineEdit>& e : editors)
                    if (e)
                        typeText(e, bad);
                // A period's start after its end.
                for (int i = 0; i < dates.size(); ++i)
                    if (dates[i])
                        dates[i]->setDate(QDate::currentDate().addDays(i == 0 ? 30 : -30));
            });
            for (const QPointer<QAbstractButton>& b : buttons) {
                if (!w || !w->isVisible())
                    return;
                if (b && b->isVisible() && b->isEnabled())
                    step(QStringLiteral("%1 / %2 with «%3» in the editors").arg(name, controlName(b), bad), [&] { b->click(); });
            }
        }
    }

    PromptHandler* m_previous;
    QTimer m_closer;
    std::set<QString> m_worked;
    std::vector<QPointer<QDialog>> m_driven;
    std::map<QWidget*, int> m_strayTries;
    int m_depth = 0;
};

class EveryControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        startDemoSimulator(sim);
        ASSERT_FALSE(HasFatalFailure());
        layOutDemoProgramFolder(programDir.path());
        ASSERT_FALSE(HasFatalFailure());

        const QString host = sim.hostPort();
        commandLine.setValue(u"dbname", copyOfDemoDatabase(QStringLiteral("every-control")));
        for (const char16_t* key : {u"lookupserver", u"defaultserverhost", u"webhost", u"testhost"})
            commandLine.setValue(QStringView(key), host);
        // A mail server nobody listens on: receiving and sending fail at once, and say so.
        commandLine.setValue(u"emailserveraddress", QStringLiteral("127.0.0.1"));
        commandLine.setValue(u"emailpop3port", QStringLiteral("1"));
        commandLine.setValue(u"emailsmtpport", QStringLiteral("1"));
        for (const char* scheme : {"http", "https", "file", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls, "open");
        shell::ProgramRootOptions options;
        options.splashPauses = false;
        root = std::make_unique<shell::ProgramRoot>(commandLine, programDir.path(), options);
        for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS})
            std::signal(sig, reportCrash);
    }
    void TearDown() override
    {
        if (root)
            root->finish();
        root.reset();
        for (const char* scheme : {"http", "https", "file", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        sim.stop();
        for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS})
            std::signal(sig, SIG_DFL);
    }

    QTemporaryDir programDir;
    platform_sim::Simulator sim;
    CommandLineList commandLine;
    everycontrol::UrlSink urls;
    EveryControlUser user;
    std::unique_ptr<shell::ProgramRoot> root;
    TfrmMain* main = nullptr;
};

TEST_F(EveryControl, EveryCommandAndEveryWindowOfTheGroupBarWorksEveryControl)
{
    user.startDriver = [](QDialog& d) {
        if (auto* login = qobject_cast<TFormLogin*>(&d)) {
            login->userList()->setCurrentIndex(login->userList()->findText(QStringLiteral("Администратор")));
            login->passwordEdit()->setText(QStringLiteral("1"));
            login->loginButton()->click();
            return true;
        }
        if (auto* place = qobject_cast<TFormRegistryPlace*>(&d)) {
            place->descriptionEdit()->setText(QStringLiteral("Касса 1"));
            place->addressEdit()->setText(QStringLiteral("Тверь, Советская, 5"));
            place->registerButton()->click();
            return true;
        }
        return false;
    };
    QWidget* window = nullptr;
    user.step(QStringLiteral("start-up"), [&] { window = root->start(); });
    ASSERT_NE(window, nullptr);
    main = root->mainWindow();
    ASSERT_NE(main, nullptr);
    user.main = main;
    window->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(root->dm().UserName, QStringLiteral("Администратор"));
    user.startDriver = nullptr;

    // The desktop, the first tab.
    if (QWidget* desktop = main->desktop())
        user.step(QStringLiteral("desktop"), [&] { user.workOnce(desktop); });

    // Every command of the main window (menu, toolbar and keys share them).
    QStringList ran;
    for (kit::ui::Action* a : main->actions().actions()) {
        const QString name = a->objectName();
        if (kSkippedCommands.count(name) || !a->isEnabled() || !a->isVisible())
            continue;
        ran << name;
        user.stepAndWork(QStringLiteral("command %1 «%2»").arg(name, a->text().remove(u'&')), [a] { a->trigger(); });
    }
    // The menu's own commands that are not actions of the list ("Обновить" and its parts).
    std::function<void(QMenu*)> menuItems = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                menuItems(a->menu());
                continue;
            }
            if (a->isSeparator() || !a->isEnabled() || !a->isVisible() || qobject_cast<kit::ui::Action*>(a))
                continue;
            const QString at = QStringLiteral("menu «%1» / «%2»").arg(menu->title(), a->text()).remove(u'&');
            if (!actionDoesSomething(a)) {
                user.where = at;
                user.finding(QStringLiteral("an enabled menu command that does nothing"));
                continue;
            }
            user.stepAndWork(at, [a] { a->trigger(); });
        }
    };
    for (QAction* top : main->menuBar()->actions())
        if (top->menu())
            menuItems(top->menu());

    // Every item of the group bar.
    const QVector<GroupBarGroup> groups = main->groupBar()->groups();
    for (const GroupBarGroup& g : groups)
        for (int i = 0; i < g.items.size(); ++i) {
            const GroupBarItem& item = g.items[i];
            if (item.isSeparator() || !item.runnable() || !item.visible)
                continue;
            if (item.action && kSkippedCommands.count(item.action->objectName()))
                continue;
            // Clicked on its button, as a user does (the bar guards the click).
            user.stepAndWork(QStringLiteral("group bar «%1» / «%2»").arg(g.caption, item.shownCaption()), [&] {
                main->groupBar()->openGroup(g.name);
                QCoreApplication::processEvents();
                if (QToolButton* button = main->groupBar()->itemButton(g.name, i))
                    button->click();
                else
                    main->groupBar()->clickItem(g.name, i);
            });
        }

    EXPECT_TRUE(ran.contains(QStringLiteral("ActSetting")));
    EXPECT_TRUE(user.findings.isEmpty()) << user.findings.size() << " findings:\n"
                                         << user.findings.join(u'\n').toStdString();
    // The program's data stayed sound through it all.
    root->dm().Tr->commitRetaining();
    kit::fb::Transaction tr(root->dm().DBVelmora, kit::fb::Transaction::Read);
    const QStringList broken = dbtest::generatorsBehindIds(tr) + dbtest::stockViolations(tr);
    tr.commit();
    EXPECT_TRUE(broken.isEmpty()) << broken.join(u'\n').toStdString();
}

}  // namespace

#include "every_control_test.moc"
