/*
 * Keeps groups and items as plain data and draws them as tool buttons in a scrolling column. Added
 * or cleared items show only after refresh(), which discards the old buttons, builds new ones and
 * records in m_buttons the group and item each belongs to. A click returns through clickItem() by
 * group name and item index, so the model decides whether anything runs. Action items take their
 * caption, icon and state from the action, other items from their own fields and callbacks.
 * Collapsing hides the column and fixes the width to that of the arrow button.
 */
#include "shell/GroupBar.h"

#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

QString GroupBarItem::shownCaption() const
{
    // The action is held by a QPointer, which becomes null when the action is deleted; the item
    // then falls back to the caption copied when it was added.
    return action ? action->caption() : caption;
}

QString GroupBarItem::refusalText() const
{
    // The action's reason decides alone: the item's own refusal callback is not asked, even if it
    // is set.
    if (action)
        return action->forbiddenReason();
    return refusal ? refusal() : QString();
}

bool GroupBarItem::runnable() const
{
    if (isSeparator())
        return false;
    if (action)
        return action->isEnabled();
    // An item whose action was deleted ends here too, and without an onClick of its own it cannot
    // be run.
    return static_cast<bool>(onClick) && refusalText().isEmpty();
}

QIcon GroupBarItem::shownIcon() const
{
    return action ? action->icon() : icon;
}

TGroupBar::TGroupBar(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_collapseButton = new QToolButton(this);
    m_collapseButton->setArrowType(Qt::LeftArrow);
    m_collapseButton->setAutoRaise(true);
    m_collapseButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_collapseButton, &QToolButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
    outer->addWidget(m_collapseButton);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    // Instead of scrolling sideways, the bar takes its minimum width from the captions, see
    // fittingWidth().
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(m_scroll);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(1);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);
    setMinimumWidth(kMinWidth);
}

GroupBarGroup& TGroupBar::addGroup(const QString& name, const QString& caption)
{
    GroupBarGroup g;
    g.name = name;
    g.caption = caption;
    m_groups.append(g);
    // The reference points into m_groups and may become invalid when another group is added, so it
    // should be used at once and not stored.
    return m_groups.last();
}

GroupBarGroup* TGroupBar::group(const QString& nameOrCaption)
{
    // The first match wins, whether by name or by caption. A group whose caption equals the name
    // of a later group would hide that one, so both kinds of text should be distinct across
    // groups.
    for (GroupBarGroup& g : m_groups)
        if (g.name == nameOrCaption || g.caption == nameOrCaption)
            return &g;
    return nullptr;
}

void TGroupBar::clearGroup(const QString& nameOrCaption)
{
    if (GroupBarGroup* g = group(nameOrCaption))
        g->items.clear();
}

GroupBarItem& TGroupBar::addItem(const QString& nameOrCaption, GroupBarItem item)
{
    GroupBarGroup* g = group(nameOrCaption);
    // Precondition: the group has been added before. The returned reference holds until the
    // group's item list changes again.
    Q_ASSERT(g);
    g->items.append(std::move(item));
    return g->items.last();
}

GroupBarItem& TGroupBar::addActionItem(const QString& nameOrCaption, kit::ui::Action* action)
{
    GroupBarItem item;
    item.action = action;
    // A null action is accepted and gives an item with an empty caption that cannot be run.
    if (action) {
        item.caption = action->caption();
        item.tag = action->tag();
    }
    return addItem(nameOrCaption, std::move(item));
}

GroupBarItem& TGroupBar::addSeparator(const QString& nameOrCaption)
{
    GroupBarItem item;
    // The caption alone makes an item a separator, so an ordinary item must not be captioned "-".
    item.caption = QStringLiteral("-");
    return addItem(nameOrCaption, std::move(item));
}

void TGroupBar::openGroup(const QString& nameOrCaption)
{
    GroupBarGroup* g = group(nameOrCaption);
    if (!g)
        return;
    if (!g->expanded) {
        g->expanded = true;
        refresh();
    }
}

bool TGroupBar::clickItem(const QString& nameOrCaption, int index)
{
    GroupBarGroup* g = group(nameOrCaption);
    if (!g || index < 0 || index >= g->items.size())
        return false;
    // Copy: the click may rebuild the group.
    const GroupBarItem item = g->items[index];
    if (item.isSeparator())
        return false;
    if (item.action)
        return item.action->execute();
    // The refusal is asked again at the click, because the right may have changed since the button
    // was drawn. For an action the decision and the result are left to execute().
    if (!item.onClick || !item.refusalText().isEmpty())
        return false;
    item.onClick();
    return true;
}

void TGroupBar::setCollapsed(bool collapsed)
{
    // Without a change no signal is sent, so a listener that sets the same state again does not
    // cause a loop.
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    m_scroll->setVisible(!collapsed);
    m_collapseButton->setArrowType(collapsed ? Qt::RightArrow : Qt::LeftArrow);
    if (collapsed) {
        setMinimumWidth(0);
        setFixedWidth(m_collapseButton->sizeHint().width());
    } else {
        // setFixedWidth() in the other branch limits the maximum as well as the minimum, so both
        // must be set again; otherwise the bar would stay narrow.
        setMinimumWidth(fittingWidth());
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    emit collapsedChanged(collapsed);
}

int TGroupBar::fittingWidth() const
{
    // Buttons made as refresh() makes them, never shown, measure each caption.
    QToolButton header;
    header.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header.setArrowType(Qt::DownArrow);
    QFont bold = header.font();
    bold.setBold(true);
    header.setFont(bold);
    QToolButton item;
    item.setAutoRaise(true);
    item.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    item.setIconSize(QSize(kIconSize, kIconSize));
    QFont underlined = item.font();
    underlined.setUnderline(true);
    int widest = 0;
    // Items of closed groups are measured too, so that opening a group does not widen the bar.
    // Hidden groups, hidden items and separators do not count.
    for (const GroupBarGroup& g : m_groups) {
        if (!g.visible)
            continue;
        header.setText(g.caption);
        widest = std::max(widest, header.sizeHint().width());
        for (const GroupBarItem& i : g.items) {
            if (!i.visible || i.isSeparator())
                continue;
            // One button measures all items, so the font is set each time; otherwise the underline
            // of a selected item would carry over to the next.
            item.setFont(i.selected ? underlined : font());
            item.setText(i.shownCaption());
            item.setIcon(i.shownIcon());
            widest = std::max(widest, item.sizeHint().width());
        }
    }
    // The content's margins, the scroll area's frame and its vertical scroll bar.
    const QMargins content = m_layout->contentsMargins();
    const int frame = 2 * m_scroll->frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    // Room for the scroll bar is always included, so that its appearance covers no caption. With a
    // widest caption button of 250, margins of 2 per side, a frame of 1 per side and a bar of 16,
    // the sum is 274. A widest of 100 gives 124, which is raised to 200.
    const int needed = widest + content.left() + content.right() + frame + scrollBar + 2;
    return std::clamp(needed, int(kMinWidth), int(kMaxFittingWidth));
}

void TGroupBar::refresh()
{
    // The widgets are deleted later, not at once, because refresh() may run inside a signal of one
    // of them: a header's toggled handler calls it. takeAt() hands over the layout item, which is
    // deleted here; the closing stretch has no widget.
    while (QLayoutItem* li = m_layout->takeAt(0)) {
        if (QWidget* w = li->widget())
            w->deleteLater();
        delete li;
    }
    m_buttons.clear();

    for (int gi = 0; gi < m_groups.size(); ++gi) {
        const GroupBarGroup& g = m_groups[gi];
        if (!g.visible)
            continue;
        auto* header = new QToolButton(m_content);
        header->setText(g.caption);
        header->setCheckable(true);
        // Must precede the connection below: checking the header of an expanded group emits
        // toggled, which would start another refresh() inside this one.
        header->setChecked(g.expanded);
        header->setArrowType(g.expanded ? Qt::DownArrow : Qt::RightArrow);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont f = header->font();
        f.setBold(true);
        header->setFont(f);
        const QString name = g.name;
        // The handlers capture the group name and not a reference, since the model may change
        // before the click; the group is looked up when it is needed.
        connect(header, &QToolButton::toggled, this, [this, name](bool on) {
            if (GroupBarGroup* grp = group(name)) {
                grp->expanded = on;
                refresh();
            }
        });
        m_layout->addWidget(header);
        if (!g.expanded)
            continue;
        // Hidden items and separators keep their index. With "Documents", "-" and "Stock", the
        // last button carries index 2, which is what clickItem() expects.
        for (int ii = 0; ii < g.items.size(); ++ii) {
            const GroupBarItem& item = g.items[ii];
            if (!item.visible)
                continue;
            if (item.isSeparator()) {
                auto* line = new QFrame(m_content);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                m_layout->addWidget(line);
                continue;
            }
            auto* button = new QToolButton(m_content);
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setIconSize(QSize(kIconSize, kIconSize));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setText(item.shownCaption());
            button->setIcon(item.shownIcon());
            button->setEnabled(item.runnable());
            // The whole caption in the tool tip, for a caption wider than the bar; a forbidden
            // item tells why instead.
            button->setToolTip(item.refusalText().isEmpty() ? item.shownCaption() : item.refusalText());
            if (item.selected) {
                QFont bf = button->font();
                bf.setUnderline(true);
                button->setFont(bf);
            }
            if (item.action) {
                QPointer<kit::ui::Action> action = item.action;
                QPointer<QToolButton> b = button;
                // The button is the context object, so the connection ends when a refresh deletes
                // it. Until then, a change of the action updates the caption, state and tool tip
                // without a rebuild.
                connect(action, &QAction::changed, button, [action, b] {
                    if (action && b) {
                        b->setText(action->caption());
                        b->setEnabled(action->isEnabled());
                        b->setToolTip(action->forbiddenReason().isEmpty() ? action->caption()
                                                                           : action->forbiddenReason());
                    }
                });
            }
            connect(button, &QToolButton::clicked, this,
                    [this, name, ii] { kit::ui::guarded([&] { clickItem(name, ii); }, window()); });
            // The filter lets eventFilter() read the index property set on the next line. Headers
            // and separator lines get neither.
            button->installEventFilter(this);
            button->setProperty("groupBarIndex", ii);
            m_buttons.append({button, gi, ii});
            m_layout->addWidget(button);
        }
    }
    m_layout->addStretch(1);
    // A collapsed bar keeps its fixed width; setCollapsed() measures again when it opens.
    if (!m_collapsed)
        setMinimumWidth(fittingWidth());
}

QToolButton* TGroupBar::itemButton(const QString& nameOrCaption, int index) const
{
    // The stored indexes describe the model as of the last refresh(), so after groups or items are
    // moved or removed a refresh must come first. Items of closed groups have no entry.
    for (const ButtonRef& ref : m_buttons) {
        const GroupBarGroup& g = m_groups[ref.group];
        if ((g.name == nameOrCaption || g.caption == nameOrCaption) && ref.item == index)
            return ref.button;
    }
    return nullptr;
}

bool TGroupBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        // A press of any mouse button is noted. A watched object without the property gives -1,
        // and the event still goes on to the button.
        bool ok = false;
        const int index = watched->property("groupBarIndex").toInt(&ok);
        m_pressedIndex = ok ? index : -1;
    }
    return QWidget::eventFilter(watched, event);
}
