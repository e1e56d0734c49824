/*
 * Turns command definitions into QAction objects that stay enabled only while they have a handler
 * and are not forbidden. A trigger from a menu, toolbar or shortcut runs execute() inside
 * guarded(); a direct call of execute() leaves exceptions to its caller. Both ways run the list's
 * hook before the handler.
 */
#include "kit/ui/actions.h"

#include "kit/ui/prompt.h"

#include <QMenu>
#include <QToolBar>

#include <stdexcept>

namespace kit::ui {

Action::Action(const ActionDef& def, ActionList* list)
    : QAction(def.caption, list), m_list(list), m_tag(def.tag), m_category(def.category),
      m_handler(def.handler)
{
    setObjectName(def.name);
    setShortcut(def.shortcut);
    setHint(def.hint);
    setVisible(def.visible);
    setCheckable(def.checkable);
    setEnabled(hasHandler());
    // An outside setEnabled(true) also emits changed, so the slot can undo it at once.
    connect(this, &QAction::changed, this, &Action::keepDisabledWithoutHandler);
    connect(this, &QAction::triggered, this, [this] { guarded([this] { execute(); }); });
}

void Action::setHint(const QString& hint)
{
    setToolTip(hint);  // empty: Qt shows the caption
    setStatusTip(hint);
}

void Action::setHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
    setEnabled(hasHandler() && !isForbidden());
}

void Action::setForbidden(const QString& reason)
{
    if (reason == m_forbidden)
        return;
    // Saved only on the way from allowed to forbidden; replacing one reason by another would
    // otherwise store the first reason as the former hint.
    if (m_forbidden.isEmpty())
        m_hintBeforeForbidden = hint();
    // Set before the calls below, because they emit changed and its slot reads m_forbidden: with
    // the old reason still there, setEnabled(true) would be undone.
    m_forbidden = reason;
    if (isForbidden()) {
        setHint(reason);
        setEnabled(false);
    } else {
        setHint(m_hintBeforeForbidden);
        setEnabled(hasHandler());
    }
}

bool Action::execute()
{
    if (!isEnabled() || !m_handler || isForbidden())
        return false;
    if (m_list)
        m_list->runBeforeHook(*this);
    m_handler();
    return true;
}

void Action::keepDisabledWithoutHandler()
{
    // setEnabled(false) emits changed again and re-enters this slot; the isEnabled() test ends
    // that second pass.
    if ((!m_handler || isForbidden()) && isEnabled())
        setEnabled(false);
}

ActionList::ActionList(QObject* parent) : QObject(parent)
{
}

Action* ActionList::add(const ActionDef& def)
{
    auto* action = new Action(def, this);
    m_actions << action;
    return action;
}

Action* ActionList::find(const QString& name) const
{
    for (Action* a : m_actions)
        if (a->name() == name)
            return a;
    return nullptr;
}

Action* ActionList::findByTag(int tag) const
{
    for (Action* a : m_actions)
        if (a->tag() == tag)
            return a;
    return nullptr;
}

QList<Action*> ActionList::inCategory(const QString& category) const
{
    QList<Action*> out;
    for (Action* a : m_actions)
        if (a->category() == category)
            out << a;
    return out;
}

QStringList ActionList::categories() const
{
    QStringList out;
    for (Action* a : m_actions)
        if (!out.contains(a->category()))
            out << a->category();
    return out;
}

void ActionList::runBeforeHook(Action& action) const
{
    if (m_before)
        m_before(action);
}

Action* ActionList::require(const QString& name) const
{
    // The fill methods call this name by name, so entries before an unknown one have already been
    // added when it throws.
    Action* a = find(name);
    if (!a)
        throw std::invalid_argument("no action named " + name.toStdString());
    return a;
}

void ActionList::fillMenu(QMenu& menu, const QStringList& names) const
{
    for (const QString& name : names) {
        if (name == QLatin1String("-"))
            menu.addSeparator();
        else
            menu.addAction(require(name));
    }
}

void ActionList::fillToolBar(QToolBar& toolBar, const QStringList& names) const
{
    for (const QString& name : names) {
        if (name == QLatin1String("-"))
            toolBar.addSeparator();
        else
            toolBar.addAction(require(name));
    }
}

}  // namespace kit::ui
