/*
 * Edits which distributors' price lists belong to which price group, shown as a matrix of check
 * boxes. TPriceGroupsEditor keeps the matrix in memory and writes each change into its own open
 * transaction, while the window copies the matrix into a Qt item model with rebuild() after each
 * command that changes it. A click on a group's title stores its id in m_clicked, which the menu
 * commands then act on. done() commits on OK and rolls back otherwise, but making a main group,
 * adding and deleting commit along the way.
 */
#include "ordering/frmListPriceGroups.h"

#include "core/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/input_box.h"
#include "kit/ui/prompt.h"
#include "ordering/UDataPrices.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

// --- the matrix --------------------------------------------------------------------------------

TPriceGroupsEditor::TPriceGroupsEditor(TDM& dm) : m_dm(dm), m_tr(dm.DBVelmora, kit::fb::Transaction::Write) {}

// The pointer leads into m_groups and is valid only until the next Load(), which refills that
// vector. An unknown id gives null.
const PriceGroup* TPriceGroupsEditor::group(int groupId) const
{
    for (const PriceGroup& g : m_groups)
        if (g.id == groupId)
            return &g;
    return nullptr;
}

// Reads through the editor's own transaction, so its uncommitted cell changes are part of the
// result. Groups come first, then distributors, then the content rows that tie them together,
// because each step needs the one before it.
void TPriceGroupsEditor::Load()
{
    m_groups.clear();
    m_rows.clear();
    auto gs = kit::fb::query(m_tr, QStringLiteral("SELECT ID, NAME_GROUP, COALESCE(DEFAULT_GROUP, 0) FROM TBL_GROUP_PRICES ORDER BY ID"));
    while (gs->next())
        m_groups.push_back({gs->field(0).asInt(), gs->field(1).asString(), gs->field(2).asInt() == 1});
    // Ordering by name and then ID gives distributors of the same name a fixed order.
    auto ds = kit::fb::query(m_tr, QStringLiteral("SELECT D.NAME_DISTRIB, D.ID FROM TBL_DISTRIBS D "
                                                  "WHERE EXISTS (SELECT 1 FROM TBL_PRICE_LISTS L WHERE L.DISTRIB_ID = D.ID) "
                                                  "ORDER BY 1, 2"));
    std::map<int, size_t> rowOf;
    while (ds->next()) {
        PriceGroupRow row;
        row.name = ds->field(0).asString();
        row.distribId = ds->field(1).asInt();
        // Each row gets an entry for every group, even where no content row exists; rebuild()
        // reads them with at(), which throws on a missing key.
        for (const PriceGroup& g : m_groups)
            row.included[g.id] = false;
        // The size before push_back is the index the new row will get: 0 for the first, 1 for the
        // second.
        rowOf[row.distribId] = m_rows.size();
        m_rows.push_back(std::move(row));
    }
    auto cs = kit::fb::query(m_tr, QStringLiteral("SELECT DISTRIB_ID, GROUP_ID, INCLUDED FROM TBL_GROUP_PRICE_CONTENT"));
    while (cs->next()) {
        const auto it = rowOf.find(cs->field(0).isNull() ? 0 : cs->field(0).asInt());
        // Content of distributors without price lines has no row in the matrix and is skipped.
        if (it == rowOf.end() || cs->field(1).isNull())
            continue;
        auto& inc = m_rows[it->second].included;
        const int g = cs->field(1).asInt();
        // Only groups already entered above are set, so a content row with an unknown group adds
        // no key. NULL and values other than 1 mean not included.
        if (inc.count(g))
            inc[g] = !cs->field(2).isNull() && cs->field(2).asInt() == 1;
    }
}

void TPriceGroupsEditor::SetIncluded(int row, int groupId, bool included)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    PriceGroupRow& r = m_rows[size_t(row)];
    // The database is changed first: if the statement throws, the matrix in memory keeps its old
    // value. The content row of this pair has to exist already, since an UPDATE adds none.
    kit::fb::execute(m_tr,
                     QStringLiteral("UPDATE TBL_GROUP_PRICE_CONTENT SET INCLUDED = :INC WHERE DISTRIB_ID = :D AND GROUP_ID = :G"),
                     {{QStringLiteral("INC"), included ? 1 : 0}, {QStringLiteral("D"), r.distribId},
                      {QStringLiteral("G"), groupId}});
    r.included[groupId] = included;
}

void TPriceGroupsEditor::IncludeAll(int groupId, bool included)
{
    for (int i = 0; i < int(m_rows.size()); ++i)
        SetIncluded(i, groupId, included);
}

// Each distributor is flipped on its own, so included, excluded, included becomes excluded,
// included, excluded.
void TPriceGroupsEditor::ToggleAll(int groupId)
{
    for (int i = 0; i < int(m_rows.size()); ++i)
        SetIncluded(i, groupId, !m_rows[size_t(i)].included[groupId]);
}

void TPriceGroupsEditor::MakeMain(int groupId)
{
    // Both updates travel in one statement, so a failure cannot leave the groups with the old main
    // mark removed and the new one not set.
    kit::fb::execute(m_tr,
                     QStringLiteral("EXECUTE BLOCK (G INTEGER = :G) AS BEGIN "
                                    "UPDATE TBL_GROUP_PRICES SET DEFAULT_GROUP = 0; "
                                    "UPDATE TBL_GROUP_PRICES SET DEFAULT_GROUP = 1 WHERE ID = :G; END"),
                     {{QStringLiteral("G"), groupId}});
    // This also makes earlier cell changes permanent, so a later Rollback() no longer undoes them.
    // The reload afterwards brings the new main mark into m_groups.
    m_tr.commitRetaining();
    Load();
}

bool TPriceGroupsEditor::AddGroup(const QString& name)
{
    // Trimmed before cutting, so leading blanks do not use up the 30 characters.
    const QString n = name.trimmed().left(MaxNameLength);
    if (n.isEmpty())
        return false;
    // The editor's own changes first: the new group's content rows are written elsewhere.
    m_tr.commitRetaining();
    // The shortened name is compared, so two long names that agree in their first 30 characters
    // count as the same group.
    const auto same = kit::fb::queryValue(m_tr, QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICES WHERE LOWER(NAME_GROUP) = LOWER(:N)"),
                                          {{QStringLiteral("N"), n}});
    if (same.asInt64() != 0)
        return false;
    // Goes through the data module and not through m_tr. The new group starts with DEFAULT_GROUP
    // 0, so adding one never changes which group is main.
    m_dm.ExecSQL(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (NAME_GROUP, DEFAULT_GROUP) VALUES (:N, 0)"),
                 {{QStringLiteral("N"), n}});
    Load();
    return true;
}

bool TPriceGroupsEditor::DeleteGroup(int groupId)
{
    // Must not be used after the Load() below, which invalidates it.
    const PriceGroup* g = group(groupId);
    if (!g || g->main)
        return false;
    // The delete removes the group's content rows: the editor's changes of them are committed
    // first, or the delete would meet the editor's own locks.
    m_tr.commitRetaining();
    m_dm.ExecSQL(QStringLiteral("DELETE FROM TBL_GROUP_PRICES WHERE ID = :ID"), {{QStringLiteral("ID"), groupId}});
    Load();
    return true;
}

void TPriceGroupsEditor::Commit()
{
    m_tr.commit();
}

void TPriceGroupsEditor::Rollback()
{
    m_tr.rollback();
}

// --- the window ----------------------------------------------------------------------------------

namespace {
constexpr int kGroupRole = Qt::UserRole + 1;
}

TfrmListPriceGroups::TfrmListPriceGroups(TDM& dm, TDataPrices* prices, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_prices(prices), m_editor(dm)
{
    setObjectName(QStringLiteral("frmListPriceGroups"));
    setCaption(QStringLiteral("Группы прайс-листов"));
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    m_grid = new kit::ui::DataGrid(this);
    m_model = new QStandardItemModel(this);
    m_grid->setModel(m_model);
    layout->addWidget(m_grid, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    // Both signals end in done() by way of QDialog, which is where the changes are committed or
    // rolled back.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    m_menu = new QMenu(this);
    // Builds a menu entry that runs one of the window's methods under guarded(), so every command
    // handles errors in the same way.
    auto guardedAction = [this](const QString& text, void (TfrmListPriceGroups::*fn)()) {
        QAction* a = m_menu->addAction(text);
        connect(a, &QAction::triggered, this, [this, fn] { kit::ui::guarded([&] { (this->*fn)(); }, this); });
        return a;
    };
    m_actMain = guardedAction(QStringLiteral("Сделать основной группой"), &TfrmListPriceGroups::MakeMainGroup);
    m_actAll = guardedAction(QStringLiteral("Включить все прайс-листы в группу"), &TfrmListPriceGroups::IncludeAllLists);
    m_actToggle = guardedAction(QStringLiteral("Переключить прайс-листы в группе"), &TfrmListPriceGroups::ToggleLists);
    m_actNone = guardedAction(QStringLiteral("Исключить все прайс-листы из группы"), &TfrmListPriceGroups::ExcludeAllLists);
    m_menu->addSeparator();
    // Not kept in a member, because it needs no clicked group and so is never disabled by
    // groupMenuFor().
    guardedAction(QStringLiteral("Добавить новую группу"), &TfrmListPriceGroups::AddNewGroup);
    m_actDelete = guardedAction(QStringLiteral("Удалить текущую группу"), &TfrmListPriceGroups::DeleteCurrentGroup);

    m_grid->setTitleClickHandler([this](int column, Qt::KeyboardModifiers) {
        groupMenuFor(column, true);
        return true;
    });
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) {
        // While rebuild() fills the model, the hook accepts at once and leaves the database alone.
        if (m_filling)
            return true;
        // The group comes from the column's tag, not its position. The distributor column has no
        // tag, which reads as 0 and is refused.
        const int groupId = m_grid->column(e.column).tag.toInt();
        if (groupId <= 0)
            return false;
        // The outcome of the database write is the hook's answer.
        return kit::ui::guarded([&] { m_editor.SetIncluded(e.modelRow, groupId, e.value.toBool()); }, this);
    });

    kit::ui::ScreenCursor wait(Qt::WaitCursor);
    m_editor.Load();
    rebuild();
}

// Copies the editor's matrix into the item model and builds the grid columns anew. Model columns
// are name, ID, then one per group: three groups make 5 columns, and the second group is column 3.
// Call it after anything that changes the editor's data, since the grid does not read the editor
// itself.
void TfrmListPriceGroups::rebuild()
{
    m_filling = true;
    const int current = m_grid->currentModelRow();
    m_grid->clearColumns();
    m_model->clear();
    const auto& groups = m_editor.groups();
    const auto& rows = m_editor.rows();
    m_model->setColumnCount(2 + int(groups.size()));
    m_model->setHeaderData(0, Qt::Horizontal, QStringLiteral("NAME_DISTRIB"), Qt::UserRole);
    m_model->setHeaderData(1, Qt::Horizontal, QStringLiteral("ID"), Qt::UserRole);
    // The name Group_ plus id must match the fieldName given to the grid column below.
    for (int g = 0; g < int(groups.size()); ++g)
        m_model->setHeaderData(2 + g, Qt::Horizontal, QStringLiteral("Group_%1").arg(groups[size_t(g)].id), Qt::UserRole);
    m_model->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        m_model->setData(m_model->index(r, 0), rows[size_t(r)].name.left(50));
        m_model->setData(m_model->index(r, 1), rows[size_t(r)].distribId);
        for (int g = 0; g < int(groups.size()); ++g)
            m_model->setData(m_model->index(r, 2 + g), rows[size_t(r)].included.at(groups[size_t(g)].id));
    }
    // The ID column of the model gets no grid column, so the two numberings differ: the first
    // group is model column 2 but the second column added to the grid.
    kit::ui::GridColumn name;
    name.fieldName = QStringLiteral("NAME_DISTRIB");
    name.title = QStringLiteral("Поставщик");
    name.width = 240;
    name.readOnly = true;
    m_grid->addColumn(name);
    for (const PriceGroup& g : groups) {
        kit::ui::GridColumn c;
        c.fieldName = QStringLiteral("Group_%1").arg(g.id);
        c.title = g.name;
        c.verticalTitle = true;
        // The bold title is what shows the user which group is the main one.
        c.titleBold = g.main;
        c.checkBoxes = true;
        c.width = 40;
        c.tag = g.id;
        m_grid->addColumn(c);
    }
    // The selection is restored by position, and only if the row still exists.
    if (current >= 0 && current < int(rows.size()))
        m_grid->selectRow(m_grid->viewRow(current));
    m_filling = false;
}

// Decides which commands fit the clicked title. On the distributor column or an index out of range
// the tag is 0: the group commands are disabled and m_clicked keeps its earlier value.
QMenu* TfrmListPriceGroups::groupMenuFor(int column, bool show)
{
    const int tag = column >= 0 && column < m_grid->columnCount() ? m_grid->column(column).tag.toInt() : 0;
    const bool isGroup = tag > 0;
    if (isGroup)
        m_clicked = tag;
    const PriceGroup* g = isGroup ? m_editor.group(tag) : nullptr;
    for (QAction* a : {m_actMain, m_actAll, m_actToggle, m_actNone, m_actDelete})
        a->setEnabled(isGroup);
    // Runs after the loop, which has just enabled the delete command for every group.
    if (g && g->main)
        m_actDelete->setEnabled(false);
    if (show)
        m_menu->popup(QCursor::pos());
    return m_menu;
}

void TfrmListPriceGroups::MakeMainGroup()
{
    if (m_clicked <= 0)
        return;
    m_editor.MakeMain(m_clicked);
    rebuild();
}

void TfrmListPriceGroups::IncludeAllLists()
{
    if (m_clicked <= 0)
        return;
    m_editor.IncludeAll(m_clicked, true);
    // IncludeAll() changes only the editor and its transaction; the check boxes follow with this
    // call.
    rebuild();
}

void TfrmListPriceGroups::ToggleLists()
{
    if (m_clicked <= 0)
        return;
    m_editor.ToggleAll(m_clicked);
    rebuild();
}

void TfrmListPriceGroups::ExcludeAllLists()
{
    if (m_clicked <= 0)
        return;
    m_editor.IncludeAll(m_clicked, false);
    rebuild();
}

void TfrmListPriceGroups::AddNewGroup()
{
    const auto name = kit::ui::inputText(QStringLiteral("Введите имя новой группы"), QStringLiteral("Имя группы"), QString(),
                                         this, TPriceGroupsEditor::MaxNameLength);
    // No value means the input was cancelled, which is different from a blank name; AddGroup()
    // refuses that one itself.
    if (!name)
        return;
    if (m_editor.AddGroup(*name))
        rebuild();
}

void TfrmListPriceGroups::DeleteCurrentGroup()
{
    const PriceGroup* g = m_editor.group(m_clicked);
    // Checked again although the menu disables the command, because this method is public and can
    // be called without the menu.
    if (!g || g->main)
        return;
    kit::ui::MessageRequest q;
    q.caption = QStringLiteral("Подтверждение");
    q.text = QStringLiteral("Удалить группу прайс-листов?");
    q.icon = kit::ui::Icon::Question;
    q.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    // Pressing Enter without reading must not delete the group.
    q.defaultButton = kit::ui::Button::No;
    q.parent = this;
    if (kit::ui::message(q) != kit::ui::Button::Yes)
        return;
    if (m_editor.DeleteGroup(m_clicked)) {
        // The stored id no longer names a group; with 0 the other commands return at once until
        // another title is clicked.
        m_clicked = 0;
        rebuild();
    }
}

void TfrmListPriceGroups::done(int result)
{
    if (result == kit::ui::ModalOk) {
        // A failed commit returns without closing, so the window and its changes stay and the user
        // can try again or cancel.
        if (!kit::ui::guarded([this] { m_editor.Commit(); }, this))
            return;
        // Reset only after the commit has succeeded.
        if (m_prices)
            m_prices->LastSourceID = 0;
    } else {
        // The result is ignored here: the window closes even if the rollback fails.
        kit::ui::guarded([this] { m_editor.Rollback(); }, this);
    }
    kit::ui::Form::done(result);
}
