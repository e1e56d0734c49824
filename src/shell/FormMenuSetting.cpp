/*
 * Lets the user rearrange the commands of each menu while working on m_layout, the dialog's own
 * copy of the layout it was given. The left list picks a menu, the middle one shows that menu's
 * entries, and the right one offers the actions to add. Each edit changes m_layout first, then
 * showMenu() rebuilds the middle list and the new position is selected again. Row numbers serve
 * directly as indexes into m_layout, so lists and layout must keep the same order.
 */
#include "shell/FormMenuSetting.h"

#include "kit/ui/actions.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Keeps the action's name behind the visible caption, because the layout stores names.
constexpr int NameRole = Qt::UserRole;
// Takes the place of an action name in the layout where a separator stands.
const QString SeparatorName = QStringLiteral("-");
} // namespace

TFormMenuSetting::TFormMenuSetting(kit::ui::ActionList& actions, const MenuLayout& layout, QWidget* parent)
    : kit::ui::Form(parent), m_actions(actions), m_layout(layout)
{
    setCaption(QStringLiteral("Настройка меню"));
    resize(760, 480);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Меню"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Команды меню"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Все команды"), this), 0, 3);
    m_menus = new QListWidget(this);
    m_items = new QListWidget(this);
    m_available = new QListWidget(this);
    grid->addWidget(m_menus, 1, 0);
    grid->addWidget(m_items, 1, 1);
    grid->addWidget(m_available, 1, 3);
    auto* middle = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("<- Добавить"), this);
    auto* separator = new QPushButton(QStringLiteral("Разделитель"), this);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    auto* up = new QPushButton(QStringLiteral("Выше"), this);
    auto* down = new QPushButton(QStringLiteral("Ниже"), this);
    middle->addStretch(1);
    for (QPushButton* b : {add, separator, remove, up, down})
        middle->addWidget(b);
    middle->addStretch(1);
    grid->addLayout(middle, 1, 2);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    outer->addWidget(buttons);

    for (const MenuLayout::Menu& m : m_layout.menus)
        m_menus->addItem(m.caption);
    for (kit::ui::Action* a : m_actions.actions()) {
        auto* item = new QListWidgetItem(a->caption(), m_available);
        item->setData(NameRole, a->name());
    }
    connect(m_menus, &QListWidget::currentRowChanged, this, [this](int row) { showMenu(row); });
    connect(add, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(m_available, &QListWidget::itemDoubleClicked, this, [this] { addSelected(); });
    connect(separator, &QPushButton::clicked, this, [this] { addSeparator(); });
    connect(remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Comes after the connections, because it is the currentRowChanged signal that calls
    // showMenu(0) and fills the middle list.
    if (m_menus->count() > 0)
        m_menus->setCurrentRow(0);
}

// A name that matches no action is shown as it is, so the entry still has a visible row that can
// be moved or removed.
QString TFormMenuSetting::itemCaption(const QString& name) const
{
    if (name == SeparatorName)
        return QStringLiteral("---------");
    kit::ui::Action* a = m_actions.find(name);
    return a ? a->caption() : name;
}

void TFormMenuSetting::showMenu(int index)
{
    m_items->clear();
    // The index is -1 when no menu is current; the middle list then stays empty.
    if (index < 0 || index >= m_layout.menus.size())
        return;
    for (const QString& name : m_layout.menus[index].items) {
        auto* item = new QListWidgetItem(itemCaption(name), m_items);
        item->setData(NameRole, name);
    }
}

void TFormMenuSetting::addSelected()
{
    const int menu = m_menus->currentRow();
    QListWidgetItem* chosen = m_available->currentItem();
    if (menu < 0 || !chosen)
        return;
    QStringList& items = m_layout.menus[menu].items;
    // With three entries and row 1 current, the new one goes to index 2; with no current row it
    // goes to index 3, the end.
    const int at = m_items->currentRow() < 0 ? static_cast<int>(items.size()) : m_items->currentRow() + 1;
    items.insert(at, chosen->data(NameRole).toString());
    showMenu(menu);
    // Rebuilding the list has dropped its current row. Selecting the new entry makes the next
    // addition follow it.
    m_items->setCurrentRow(at);
}

void TFormMenuSetting::addSeparator()
{
    const int menu = m_menus->currentRow();
    if (menu < 0)
        return;
    QStringList& items = m_layout.menus[menu].items;
    const int at = m_items->currentRow() < 0 ? static_cast<int>(items.size()) : m_items->currentRow() + 1;
    // No check for neighbours or duplicates is made, so separators may stand side by side.
    items.insert(at, SeparatorName);
    showMenu(menu);
    m_items->setCurrentRow(at);
}

void TFormMenuSetting::removeSelected()
{
    const int menu = m_menus->currentRow();
    const int row = m_items->currentRow();
    if (menu < 0 || row < 0)
        return;
    m_layout.menus[menu].items.removeAt(row);
    showMenu(menu);
    // Removing row 2 of three leaves two entries and selects row 1. When the last entry goes, the
    // result is -1, which means no current row.
    m_items->setCurrentRow(std::min(row, m_items->count() - 1));
}

void TFormMenuSetting::moveSelected(int delta)
{
    const int menu = m_menus->currentRow();
    const int row = m_items->currentRow();
    if (menu < 0 || row < 0)
        return;
    QStringList& items = m_layout.menus[menu].items;
    const int to = row + delta;
    // An entry at the edge stays put: row 0 with delta -1 gives -1, and the last row with delta 1
    // gives items.size().
    if (to < 0 || to >= items.size())
        return;
    items.move(row, to);
    showMenu(menu);
    m_items->setCurrentRow(to);
}
