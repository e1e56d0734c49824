// The price-list groups editor "Группы прайс-листов": distributors with price lines against the
// groups, one check box per (distributor, group), and the group commands of a column title.
#pragma once

#include "kit/fb/database.h"
#include "kit/ui/form.h"

#include <QString>
#include <map>
#include <vector>

class TDM;
class TDataPrices;
class QMenu;
class QStandardItemModel;
namespace kit::ui {
class DataGrid;
}

struct PriceGroup {
    int id = 0;
    QString name;
    bool main = false;
};

struct PriceGroupRow {
    int distribId = 0;
    QString name;
    std::map<int, bool> included;   // group id -> included
};

// The matrix and its changes. Cell changes go into a transaction of the editor's own; adding and
// deleting groups commit at once, after the editor's own changes are committed (retaining), so
// that they never wait on the editor's locks.
class TPriceGroupsEditor {
public:
    explicit TPriceGroupsEditor(TDM& dm);

    // Reads the groups and the distributors that have price lines (by name).
    void Load();
    const std::vector<PriceGroup>& groups() const { return m_groups; }
    const std::vector<PriceGroupRow>& rows() const { return m_rows; }
    const PriceGroup* group(int groupId) const;

    void SetIncluded(int row, int groupId, bool included);
    void IncludeAll(int groupId, bool included);
    void ToggleAll(int groupId);
    // The group becomes the one main group; the changes so far are made permanent.
    void MakeMain(int groupId);
    // Adds a group of that name (trimmed); false for a blank name or one that exists already
    // (ignoring case).
    bool AddGroup(const QString& name);
    // False for the main group, which stays.
    bool DeleteGroup(int groupId);

    void Commit();     // "ОК"
    void Rollback();   // "Отмена": cell changes since the last commit are dropped

    // The longest group name the table keeps.
    static constexpr int MaxNameLength = 30;

private:
    TDM& m_dm;
    kit::fb::Transaction m_tr;
    std::vector<PriceGroup> m_groups;
    std::vector<PriceGroupRow> m_rows;
};

class TfrmListPriceGroups : public kit::ui::Form {
    Q_OBJECT
public:
    // prices: its LastSourceID is reset on OK (may be null).
    TfrmListPriceGroups(TDM& dm, TDataPrices* prices, QWidget* parent = nullptr);

    TPriceGroupsEditor& editor() { return m_editor; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    QMenu* groupMenu() const { return m_menu; }
    // Opens the group menu for the grid column (what a title click does); returns the menu
    // without showing it when show is false (tests).
    QMenu* groupMenuFor(int column, bool show = true);
    int clickedGroup() const { return m_clicked; }

    // The menu commands on the clicked group.
    void MakeMainGroup();
    void IncludeAllLists();
    void ToggleLists();
    void ExcludeAllLists();
    void AddNewGroup();
    void DeleteCurrentGroup();

    void done(int result) override;

private:
    void rebuild();

    TDM& m_dm;
    TDataPrices* m_prices;
    TPriceGroupsEditor m_editor;
    kit::ui::DataGrid* m_grid = nullptr;
    QStandardItemModel* m_model = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_actMain = nullptr;
    QAction* m_actAll = nullptr;
    QAction* m_actToggle = nullptr;
    QAction* m_actNone = nullptr;
    QAction* m_actDelete = nullptr;
    int m_clicked = 0;
    bool m_filling = false;
};
