/*
 * Edits mail rules in two grids, one per rule type, and writes each finished edit to
 * TBL_MAIL_RULES at once, inside one transaction the form holds. A cell change, an action choice
 * or a picked folder ends in post, which inserts a row that has no id yet and updates one that
 * has. save commits that transaction and cancel rolls it back; both then rebuild the grids from
 * the table. m_filling tells changes made by code from those made by the user, so it must be true
 * whenever code sets cells that should not be written back. canClose asks about changes that are
 * still uncommitted.
 */
#include "exchange/frmRuleList.h"

#include "kit/fb/database.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Holds the rule's ID on the ColActive item of its row. A row without it reads as 0, which post
// and deleteRule take as not yet in the table.
constexpr int IdRole = Qt::UserRole + 1;

// Gives the folder native separators and exactly one at its end: on Windows "C:/Mail" becomes
// "C:\Mail\", while "C:\" stays as it is. An empty folder stays empty, because adding a separator
// would turn "no folder" into a root path.
QString withSeparator(const QString& folder)
{
    if (folder.isEmpty())
        return folder;
    const QString native = QDir::toNativeSeparators(folder);
    return native.endsWith(QDir::separator()) ? native : native + QDir::separator();
}

} // namespace

// The order is part of the stored data: RULE_ACTION is the caption's index plus 1, so a stored 3
// in the incoming grid selects index 2. Reordering the captions or inserting one in the middle
// would change the meaning of rules already saved; a new one belongs at the end.
QStringList TfrmRuleList::actionCaptions(int typeRule)
{
    if (typeRule == 2)
        return {QStringLiteral("Сканировать папку на наличие файла")};
    return {QStringLiteral("Сохранить вложение в папку"), QStringLiteral("Сохранить письмо в папку"),
            QStringLiteral("Записать заявку в базу данных"), QStringLiteral("Вывести уведомление")};
}

TfrmRuleList::TfrmRuleList(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent), m_db(db)
{
    setObjectName(QStringLiteral("frmRuleList"));
    setCaption(QStringLiteral("Правила сообщений"));
    setTag(-1);
    auto* layout = new QVBoxLayout(this);
    auto* in = new QGroupBox(QStringLiteral("Правила приема сообщений"), this);
    (new QVBoxLayout(in))->addWidget(m_in = makeGrid(1));
    auto* out = new QGroupBox(QStringLiteral("Правила отправки сообщений"), this);
    (new QVBoxLayout(out))->addWidget(m_out = makeGrid(2));
    layout->addWidget(in, 1);
    layout->addWidget(out, 1);
    auto* buttons = new QHBoxLayout;
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить параметры"), this);
    auto* cancelButton = new QPushButton(QStringLiteral("Отменить изменения"), this);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { save(); }, this); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { cancel(); }, this); });
    // The transaction must exist before reread, since fill queries through it. Reading and writing
    // through the same one lets the grids show edits that are not committed yet.
    m_tr = std::make_unique<kit::fb::Transaction>(m_db);
    reread();
    resize(900, 500);
}

TfrmRuleList::~TfrmRuleList() = default;

// Builds an empty grid for one rule type. Its signal handlers capture typeRule, so they work on
// the right rules without asking which grid sent the signal.
QTableWidget* TfrmRuleList::makeGrid(int typeRule)
{
    auto* grid = new QTableWidget(0, ColumnCount, this);
    grid->setHorizontalHeaderLabels(
        {QStringLiteral("Акт."), QStringLiteral("Наименование правила"), QStringLiteral("Посл."),
         typeRule == 1 ? QStringLiteral("Проверка поля\nОт кого") : QStringLiteral("Проверка поля\nКому"),
         QStringLiteral("Проверка поля\nТема"), QStringLiteral("Проверка поля\nРасширение файла"),
         QStringLiteral("Действие правила"), QStringLiteral("Путь назначения")});
    grid->horizontalHeader()->setSectionResizeMode(ColPath, QHeaderView::Stretch);
    grid->verticalHeader()->hide();
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* add = new QAction(QStringLiteral("Добавить правило"), grid);
    add->setShortcut(QKeySequence(Qt::Key_Insert));
    // Both grids use the same two shortcuts in one window. Widget scope lets only the focused grid
    // react; with window scope the keys would be ambiguous and neither action would fire.
    add->setShortcutContext(Qt::WidgetShortcut);
    connect(add, &QAction::triggered, this, [this, typeRule] { kit::ui::guarded([&] { addRule(typeRule); }, this); });
    auto* del = new QAction(QStringLiteral("Удалить правило"), grid);
    del->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    del->setShortcutContext(Qt::WidgetShortcut);
    connect(del, &QAction::triggered, this, [this, typeRule] { kit::ui::guarded([&] { deleteRule(typeRule); }, this); });
    grid->addAction(add);
    grid->addAction(del);
    // Fires for typed text and check boxes, but also for setText and setData called from code,
    // hence the m_filling test. The combo box is a cell widget and does not come through here;
    // addRule connects it separately.
    connect(grid, &QTableWidget::itemChanged, this, [this, grid, typeRule](QTableWidgetItem* item) {
        if (!m_filling)
            kit::ui::guarded([&] { post(grid, typeRule, item->row()); }, this);
    });
    return grid;
}

void TfrmRuleList::reread()
{
    fill(m_in, 1);
    fill(m_out, 2);
}

// Replaces the grid's rows with the stored rules of one type. Rows come in SORT_ORDER, and ID
// settles equal values so that the order stays stable between reads.
void TfrmRuleList::fill(QTableWidget* grid, int typeRule)
{
    m_filling = true;
    grid->setRowCount(0);
    auto ds = kit::fb::query(*m_tr,
                             QStringLiteral("SELECT ID, ACTIVE_RULE, NAME_RULE, IS_LAST_RULE, FROM_FLAG, SUBJECT_FLAG, "
                                            "EXT_ATTACH_FLAG, RULE_ACTION, DEST_PATH FROM TBL_MAIL_RULES "
                                            "WHERE TYPE_RULE = :T ORDER BY SORT_ORDER, ID"),
                             {{QStringLiteral("T"), typeRule}});
    std::vector<std::vector<kit::fb::Value>> rows;
    while (ds->next())
        rows.push_back(ds->row());
    m_filling = false;
    for (const auto& r : rows) {
        // Each stored rule goes through addRule, so loaded and new rows get the same items and
        // cell widgets.
        addRule(typeRule);
        // addRule puts back the flag value it found, which is false here, so the flag is raised
        // again before the cells are set. Without it the first setData would already call post and
        // write the half-filled row to the table.
        m_filling = true;
        const int row = grid->rowCount() - 1;
        grid->item(row, ColActive)->setData(IdRole, r[0].asInt());
        grid->item(row, ColActive)->setCheckState(r[1].asInt() == 1 ? Qt::Checked : Qt::Unchecked);
        grid->item(row, ColName)->setText(r[2].asString());
        grid->item(row, ColLast)->setCheckState(r[3].asInt() == 1 ? Qt::Checked : Qt::Unchecked);
        grid->item(row, ColFrom)->setText(r[4].asString());
        grid->item(row, ColSubject)->setText(r[5].asString());
        grid->item(row, ColExt)->setText(r[6].asString());
        if (auto* box = qobject_cast<QComboBox*>(grid->cellWidget(row, ColAction)))
            box->setCurrentIndex(r[7].asInt() - 1);
        grid->item(row, ColPath)->setText(r[8].asString());
        m_filling = false;
    }
}

// Appends a row with its items, action combo and, for incoming rules, a path editor. Nothing is
// written and m_changed stays as it was: the row has no id until its first edit reaches post. A
// new rule starts active, not last, and without an action.
void TfrmRuleList::addRule(int typeRule)
{
    QTableWidget* grid = this->grid(typeRule);
    // The previous value is kept and restored rather than set to false, so a caller that already
    // raised the flag does not lose it.
    const bool filling = m_filling;
    m_filling = true;
    const int row = grid->rowCount();
    grid->insertRow(row);
    for (int c = 0; c < ColumnCount; ++c) {
        auto* item = new QTableWidgetItem;
        if (c == ColActive || c == ColLast) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(c == ColActive ? Qt::Checked : Qt::Unchecked);
        }
        grid->setItem(row, c, item);
    }
    auto* box = new QComboBox(grid);
    box->addItems(actionCaptions(typeRule));
    box->setCurrentIndex(-1);
    grid->setCellWidget(row, ColAction, box);
    // The row is looked up by the combo's pointer at the time of the change. A captured row number
    // would go stale once a row above is deleted: the combo of row 3 sits in row 2 after row 1 is
    // removed.
    connect(box, &QComboBox::currentIndexChanged, this, [this, grid, typeRule, box] {
        if (m_filling)
            return;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->cellWidget(r, ColAction) == box)
                kit::ui::guarded([&] { post(grid, typeRule, r); }, this);
    });
    if (typeRule == 1) {
        // The incoming grid's path: typed in place or picked with the button.
        auto* holder = new QWidget(grid);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto* edit = new QLineEdit(holder);
        edit->setObjectName(QStringLiteral("path"));
        edit->setFrame(false);
        auto* pick = new QToolButton(holder);
        pick->setText(QStringLiteral("..."));
        h->addWidget(edit, 1);
        h->addWidget(pick);
        grid->setCellWidget(row, ColPath, holder);
        // Finds the holder's present row for the same reason as the combo's lookup; -1 means it is
        // no longer in the grid.
        auto rowOf = [grid, holder] {
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->cellWidget(r, ColPath) == holder)
                    return r;
            return -1;
        };
        connect(pick, &QToolButton::clicked, this, [this, rowOf] {
            if (const int r = rowOf(); r >= 0)
                kit::ui::guarded([&] { chooseFolder(r); }, this);
        });
        // editingFinished also comes when the field merely loses focus, so the texts are compared
        // first and an unchanged path causes no write.
        connect(edit, &QLineEdit::editingFinished, this, [grid, edit, rowOf] {
            if (const int r = rowOf(); r >= 0 && grid->item(r, ColPath)->text() != edit->text())
                grid->item(r, ColPath)->setText(edit->text());   // posts through itemChanged
        });
        // Carries the other direction, from item to editor, for a picked folder or a loaded path.
        // It does not test m_filling, because fill relies on it to show stored paths.
        // QLineEdit::setText does not emit editingFinished, so the two handlers cannot chase each
        // other. With edit as the context object, the connection ends when the row's editor is
        // destroyed.
        connect(grid, &QTableWidget::itemChanged, edit, [edit, rowOf](QTableWidgetItem* item) {
            if (item->column() == ColPath && item->row() == rowOf() && edit->text() != item->text())
                edit->setText(item->text());
        });
    }
    m_filling = filling;
    grid->setCurrentCell(row, ColName);
}

// Works on the incoming grid only, the one whose path cells have the pick button. An empty result
// leaves the path as it was.
void TfrmRuleList::chooseFolder(int row)
{
    const QString current = m_in->item(row, ColPath)->text();
    const QString folder = kit::ui::selectFolder(QStringLiteral("Выберите каталог"), current, this);
    if (folder.isEmpty())
        return;
    m_in->item(row, ColPath)->setText(withSeparator(folder));   // posts through itemChanged
}

// Writes the whole row, not just the changed cell, so every item of the row must exist before it
// is called. Texts are cut to fixed lengths on the way: a name of 60 characters is stored as its
// first 50, while the cell keeps the full text until the next reread.
void TfrmRuleList::post(QTableWidget* grid, int typeRule, int row)
{
    QTableWidgetItem* key = grid->item(row, ColActive);
    int id = key->data(IdRole).toInt();
    const auto* box = qobject_cast<QComboBox*>(grid->cellWidget(row, ColAction));
    // No choice has index -1 and is stored as 0; fill turns 0 back into -1 by subtracting 1.
    const int action = box && box->currentIndex() >= 0 ? box->currentIndex() + 1 : 0;
    kit::fb::Params p{{QStringLiteral("ACTIVE"), grid->item(row, ColActive)->checkState() == Qt::Checked ? 1 : 0},
                      {QStringLiteral("NAME"), grid->item(row, ColName)->text().left(50)},
                      {QStringLiteral("LAST"), grid->item(row, ColLast)->checkState() == Qt::Checked ? 1 : 0},
                      {QStringLiteral("FROM_FLAG"), grid->item(row, ColFrom)->text().left(150)},
                      {QStringLiteral("SUBJECT_FLAG"), grid->item(row, ColSubject)->text().left(150)},
                      {QStringLiteral("EXT"), grid->item(row, ColExt)->text().left(10)},
                      {QStringLiteral("ACTION"), action},
                      {QStringLiteral("DEST"), grid->item(row, ColPath)->text().left(250)}};
    // First write of a new row. The INSERT takes its sort order from the table itself, across both
    // rule types: with a highest value of 7 the new rule gets 8. In an empty table MAX is NULL and
    // still yields one row, so COALESCE makes the first value 1.
    if (id <= 0) {
        id = int(kit::fb::nextValue(*m_tr, QStringLiteral("GEN_TBL_MAIL_RULES_ID")));
        p.push_back({QStringLiteral("ID"), id});
        p.push_back({QStringLiteral("T"), typeRule});
        kit::fb::execute(*m_tr,
                         QStringLiteral("INSERT INTO TBL_MAIL_RULES (ID, ACTIVE_RULE, SORT_ORDER, NAME_RULE, IS_LAST_RULE, "
                                        "FROM_FLAG, SUBJECT_FLAG, EXT_ATTACH_FLAG, RULE_ACTION, DEST_PATH, TYPE_RULE) "
                                        "SELECT :ID, :ACTIVE, COALESCE(MAX(SORT_ORDER), 0) + 1, :NAME, :LAST, :FROM_FLAG, "
                                        ":SUBJECT_FLAG, :EXT, :ACTION, :DEST, :T FROM TBL_MAIL_RULES"),
                         p);
        const bool filling = m_filling;
        // setData emits itemChanged, which would call post again from inside itself, so the flag
        // covers it. Keeping the id on the item makes the next edit an UPDATE instead of a second
        // INSERT.
        m_filling = true;
        key->setData(IdRole, id);
        m_filling = filling;
    } else {
        p.push_back({QStringLiteral("ID"), id});
        kit::fb::execute(*m_tr,
                         QStringLiteral("UPDATE TBL_MAIL_RULES SET ACTIVE_RULE = :ACTIVE, NAME_RULE = :NAME, "
                                        "IS_LAST_RULE = :LAST, FROM_FLAG = :FROM_FLAG, SUBJECT_FLAG = :SUBJECT_FLAG, "
                                        "EXT_ATTACH_FLAG = :EXT, RULE_ACTION = :ACTION, DEST_PATH = :DEST WHERE ID = :ID"),
                         p);
    }
    m_changed = true;
}

// Deletes the current row of the grid; without a current row it does nothing. A row that was never
// written has no id, so it just leaves the grid and does not count as a change.
void TfrmRuleList::deleteRule(int typeRule)
{
    QTableWidget* grid = this->grid(typeRule);
    const int row = grid->currentRow();
    if (row < 0)
        return;
    const int id = grid->item(row, ColActive)->data(IdRole).toInt();
    if (id > 0) {
        kit::fb::execute(*m_tr, QStringLiteral("DELETE FROM TBL_MAIL_RULES WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
        m_changed = true;
    }
    grid->removeRow(row);
}

// Rereading after the commit replaces what was typed with what was stored, including shortened
// texts, and drops added rows that were never edited.
void TfrmRuleList::save()
{
    m_tr->commit();
    m_changed = false;
    reread();
}

// The rollback undoes inserts, updates and deletes since the last save together; reread then
// brings the grids back in line with the table.
void TfrmRuleList::cancel()
{
    m_tr->rollback();
    m_changed = false;
    reread();
}

// Lets the form close at once when nothing was written since the last save or cancel. Otherwise
// Yes commits, No rolls back, and any other answer keeps the form open with the edits still
// pending.
bool TfrmRuleList::canClose()
{
    if (!m_changed)
        return true;
    kit::ui::MessageRequest q;
    q.caption = QStringLiteral("Вопрос");
    q.text = MsgRulesChanged;
    q.icon = kit::ui::Icon::Question;
    q.buttons = kit::ui::Button::Yes | kit::ui::Button::No | kit::ui::Button::Cancel;
    q.parent = this;
    switch (kit::ui::message(q)) {
    case kit::ui::Button::Yes:
        save();
        return true;
    case kit::ui::Button::No:
        cancel();
        return true;
    default:
        return false;
    }
}
