// The desktop of shortcuts ("Рабочий стол"): large icons for actions of the main window, the
// price lists of a price-list group or a distributor, and scripts stored in the database.
#pragma once

#include "kit/ui/form.h"

#include <QListWidget>
#include <QPoint>
#include <functional>
#include <vector>

class QMenu;
class TDM;
class TfrmMain;

// One icon: its stored row in TBL_SHORTCUTS.
struct DesktopShortcut {
    int id = 0;
    int kind = 0;        // 0 action, 1 price-list group, 2 distributor's price list, 3 script
    int target = 0;      // the action's tag, the group id, the distributor id, TBL_SCRIPTS.ID
    QString caption;
    int imageIndex = -1;
    QPoint pos;
    bool operator==(const DesktopShortcut&) const = default;
};

// The rows in SORT_INDEX order.
std::vector<DesktopShortcut> LoadShortcutRows(TDM& dm);
// Writes the icons in one transaction (captions cut to 90 characters, every value bound) and
// removes the rows of the icons no longer there.
void SaveShortcutRows(TDM& dm, const std::vector<DesktopShortcut>& icons);
int NewShortcutId(TDM& dm);

class DesktopList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
    // Positions in the list's content (scrolling left out).
    void placeItem(QListWidgetItem* item, QPoint at) { setPositionForIndex(at, indexFromItem(item)); }
    QPoint toContent(QPoint viewportPoint) const { return viewportPoint + QPoint(horizontalOffset(), verticalOffset()); }
    QPoint itemPosition(QListWidgetItem* item) const
    {
        return visualItemRect(item).topLeft() + QPoint(horizontalOffset(), verticalOffset());
    }
    // A drop from the main window (toolbar button or group item) at a point of the list.
    std::function<bool(const QMimeData* data, QPoint at)> dropFromMain;
    // The end of a move of the list's own icon.
    std::function<void(QPoint at)> moveSelected;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TFormDesktop : public kit::ui::Form {
    Q_OBJECT
public:
    // `runScript` runs script text (the global scripter's RunScriptText); none: script icons
    // cannot run.
    TFormDesktop(TfrmMain& main, std::function<void(const QString&)> runScript, QWidget* parent = nullptr);

    DesktopList* LVShortcuts = nullptr;
    QMenu* PMListView = nullptr;

    void LoadShortcuts();
    void SaveShortcuts();

    std::vector<DesktopShortcut> shortcuts() const;
    QListWidgetItem* addShortcut(const DesktopShortcut& s);
    // A drop from a toolbar button or a group-bar item: adds an icon at the point (true), or
    // nothing for anything else.
    bool dropFromMain(const QMimeData* data, QPoint at);
    // The selected icon moves to the point when no icon is there.
    void moveSelectedTo(QPoint at);
    // Runs the selected icon; one the user has no right to says so instead.
    void runSelected();
    // The hint of an icon the user has no right to (its action's, or for a price list that of
    // "Основной прайс-лист"); empty when allowed.
    QString refusalOf(const DesktopShortcut& s) const;
    // Greys the icons the user has no right to and gives them the hint as their tip (the main
    // window calls it whenever the rights are applied).
    Q_INVOKABLE void markForbidden();
    // The popup's steps when it opens (visible items, "Выполнить" and "Изменить" for scripts).
    void preparePopup();
    void sortByName();
    void deleteSelected();
    void editSelectedScript();

    // The drag data of a toolbar button or group item ("application/x-velmora-shortcut").
    static QMimeData* dragData(int kind, int target, const QString& caption, int imageIndex);

private:
    TfrmMain& m_main;
    TDM& m_dm;
    std::function<void(const QString&)> m_runScript;
    QAction* m_open = nullptr;
    QAction* m_delete = nullptr;
};

// Starts Ctrl-drags from the main window's toolbar buttons and group-bar items.
void InstallDesktopDragSources(TfrmMain& main);
