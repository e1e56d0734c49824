// The action registry: every command of a window as a named action with an integer tag,
// caption, category, shortcut, hint, state and handler. Menus and toolbars are built from
// it; a hook runs before every action (the main window counts uses there).
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QToolBar;

namespace kit::ui {

class ActionList;

struct ActionDef {
    QString name{};  // component name, e.g. "ActLoadPrice"
    int tag = 0;
    QString caption{};
    QString category{};
    QKeySequence shortcut{};
    QString hint{};
    std::function<void()> handler{};  // none: the action stays disabled
    bool visible = true;
    bool checkable = false;
};

class Action : public QAction {
    Q_OBJECT
public:
    Action(const ActionDef& def, ActionList* list);

    QString name() const { return objectName(); }
    int tag() const { return m_tag; }
    QString caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    QString category() const { return m_category; }
    QString hint() const { return statusTip(); }
    void setHint(const QString& hint);

    // Setting a handler enables the action (unless it is forbidden); clearing it disables it.
    // Without a handler the action cannot be enabled.
    void setHandler(std::function<void()> handler);
    bool hasHandler() const { return static_cast<bool>(m_handler); }

    // A forbidden action (the user has no right to it) stays disabled whatever else enables it
    // (menu, toolbar, shortcut, any button bound to it) and shows `reason` as its hint; an
    // empty reason allows it again (enabled when it has a handler, its former hint back).
    void setForbidden(const QString& reason);
    bool isForbidden() const { return !m_forbidden.isEmpty(); }
    QString forbiddenReason() const { return m_forbidden; }

    // Runs the registry's before-hook, then the handler. Nothing runs (false) while the
    // action is disabled or forbidden. Exceptions of the hook or the handler pass to the
    // caller; a menu, button or shortcut shows them in an error box instead.
    bool execute();

private:
    void keepDisabledWithoutHandler();

    ActionList* m_list;
    int m_tag;
    QString m_category;
    std::function<void()> m_handler;
    QString m_forbidden;
    QString m_hintBeforeForbidden;
};

class ActionList : public QObject {
    Q_OBJECT
public:
    explicit ActionList(QObject* parent = nullptr);

    // Registers an action; the list owns it. Names should be unique (find() returns the first).
    Action* add(const ActionDef& def);

    Action* find(const QString& name) const;
    Action* findByTag(int tag) const;  // the first action with that tag
    // All actions in registration order.
    const QList<Action*>& actions() const { return m_actions; }
    QList<Action*> inCategory(const QString& category) const;
    // The categories in order of first use.
    QStringList categories() const;

    // Runs before every action's handler, with the action about to run.
    void setBeforeExecute(std::function<void(Action&)> hook) { m_before = std::move(hook); }
    void runBeforeHook(Action& action) const;

    // Adds the named actions in order; "-" adds a separator. An unknown name throws
    // std::invalid_argument.
    void fillMenu(QMenu& menu, const QStringList& names) const;
    void fillToolBar(QToolBar& toolBar, const QStringList& names) const;

private:
    Action* require(const QString& name) const;

    QList<Action*> m_actions;
    std::function<void(Action&)> m_before;
};

}  // namespace kit::ui
