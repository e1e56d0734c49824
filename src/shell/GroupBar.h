// The group bar of the main window ("Панель быстрого доступа"): collapsible groups of items
// on the left of the working area. An item either runs an action of the main window or has
// a click of its own (a price-list group, a distributor's price list, a report); an item
// captioned "-" is a separator.
//
// The bar keeps its content as plain data (groups and items) and rebuilds its buttons from it
// on refresh(), so the main window and its settings dialog read and change the same model.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;
class QToolButton;

namespace kit::ui {
class Action;
}

struct GroupBarItem {
    QString caption;          // for an action item the action's caption at the time it was added
    int tag = 0;
    int kind = 0;             // 1 a price-list group, 2 a distributor's price list (travels on drag)
    QPointer<kit::ui::Action> action{};
    std::function<void()> onClick{};
    QIcon icon{};             // the picture of an item that is not an action (an action shows its own)
    // Why the user may not click it (no right); empty or none: allowed. An action item follows
    // its action's own state instead.
    std::function<QString()> refusal{};
    bool visible = true;
    bool selected = false;

    bool isSeparator() const { return caption == QLatin1String("-"); }
    // The caption as shown now (an action's caption may change after the item was added).
    QString shownCaption() const;
    // The hint of an item the user has no right to; empty when allowed.
    QString refusalText() const;
    // True when clicking it would do something.
    bool runnable() const;
    // The picture as shown now: the action's, or the item's own.
    QIcon shownIcon() const;
};

struct GroupBarGroup {
    QString name;      // component name, e.g. "grpPrices"
    QString caption;   // e.g. "Прайс-листы"
    QVector<GroupBarItem> items;
    bool visible = true;
    bool expanded = false;
};

class TGroupBar : public QWidget {
    Q_OBJECT
public:
    explicit TGroupBar(QWidget* parent = nullptr);

    GroupBarGroup& addGroup(const QString& name, const QString& caption);
    GroupBarGroup* group(const QString& nameOrCaption);
    const QVector<GroupBarGroup>& groups() const { return m_groups; }
    QVector<GroupBarGroup>& groups() { return m_groups; }

    void clearGroup(const QString& nameOrCaption);
    GroupBarItem& addItem(const QString& nameOrCaption, GroupBarItem item);
    GroupBarItem& addActionItem(const QString& nameOrCaption, kit::ui::Action* action);
    GroupBarItem& addSeparator(const QString& nameOrCaption);

    // Expands the group (the other groups keep their state) and scrolls it into view.
    void openGroup(const QString& nameOrCaption);

    // Runs the item's click (its action, or its own click). False when it has none, or the user
    // has no right to it.
    bool clickItem(const QString& nameOrCaption, int index);

    // The bar collapsed to its narrow size bar, or open.
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }

    // Rebuilds the buttons from the model.
    void refresh();

    // The width the open bar takes at least: every caption of every group shown whole (long
    // captions of the user's own price-list groups beyond kMaxFittingWidth show in full in
    // their tool tips).
    int fittingWidth() const;
    static constexpr int kMinWidth = 200;
    static constexpr int kMaxFittingWidth = 420;
    // The pictures of the items are small ones.
    static constexpr int kIconSize = 16;

    // The button of a visible item (for tests and drag sources); null when not shown.
    QToolButton* itemButton(const QString& nameOrCaption, int index) const;
    // Index of the item under the last mouse press, -1 for none.
    int pressedItemIndex() const { return m_pressedIndex; }

signals:
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVector<GroupBarGroup> m_groups;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QToolButton* m_collapseButton = nullptr;
    bool m_collapsed = false;
    int m_pressedIndex = -1;
    struct ButtonRef {
        QPointer<QToolButton> button;
        int group = -1;
        int item = -1;
    };
    QVector<ButtonRef> m_buttons;
};
