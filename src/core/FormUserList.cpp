/*
 * Lists the users in a two-column table and opens the user dialog for a new or the current one.
 * Each row keeps its user id in the UserRole data of the name cell, and currentUserId() reads it
 * back; editing and restoring the selection both depend on it. refresh() rebuilds all rows, at
 * construction and after the dialog closes with OK, and also decides whether the Edit button is
 * enabled.
 */
#include "core/FormUserList.h"

#include "core/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

TFormUserList::TFormUserList(TDM& dm, const QList<RightEntry>& rights, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_rights(rights)
{
    setCaption(QStringLiteral("Пользователи"));
    setObjectName(QStringLiteral("FormUserList"));
    m_table = new QTableWidget(this);
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Имя пользователя"), QStringLiteral("Описание")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_add = new QPushButton(QStringLiteral("Добаить"), this);
    m_edit = new QPushButton(QStringLiteral("Изменить"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table);
    resize(480, 320);

    connect(m_add, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { addUser(); }, this); });
    connect(m_edit, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { editUser(); }, this); });
    // A double click does not pass through the button, so the button's state is checked here.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] {
        if (m_edit->isEnabled())
            kit::ui::guarded([this] { editUser(); }, this);
    });
    // Has to come after the widgets are made, because it fills the table and sets the state of the
    // Edit button.
    refresh();
}

void TFormUserList::refresh()
{
    // Read before the rows are cleared, since the id comes from the table itself. On the first
    // call there is no row and it is 0.
    const int keep = currentUserId();
    m_table->setRowCount(0);
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT * FROM TBL_USERS ORDER BY ENABLED DESC, USERNAME"));
    const QIcon enabledIcon = style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon disabledIcon = style()->standardIcon(QStyle::SP_DialogCancelButton);
    while (ds->next()) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const bool enabled = !ds->field(u"ENABLED").isNull() && ds->field(u"ENABLED").asInt() != 0;
        auto* name = new QTableWidgetItem(enabled ? enabledIcon : disabledIcon,
                                          ds->field(u"USERNAME").isNull() ? QString() : ds->field(u"USERNAME").asString());
        name->setData(Qt::UserRole, ds->field(u"ID").asInt());
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(ds->field(u"DESCRIPTION").isNull()
                                                          ? QString()
                                                          : ds->field(u"DESCRIPTION").asString()));
        // The selection is found again by id and not by row number, because a renamed or disabled
        // user may sort to another place.
        if (name->data(Qt::UserRole).toInt() == keep)
            m_table->setCurrentCell(row, 0);
    }
    ds->close();
    // The name column as wide as its title and its longest name; the description takes the rest.
    m_table->resizeColumnToContents(0);
    // Reached without a current row when the kept user is gone or there was none: the first row is
    // taken. An empty table stays without one, and Edit is switched off.
    if (m_table->currentRow() < 0 && m_table->rowCount() > 0)
        m_table->setCurrentCell(0, 0);
    m_edit->setEnabled(m_table->currentRow() >= 0);
}

int TFormUserList::currentUserId() const
{
    const int row = m_table->currentRow();
    if (row < 0 || !m_table->item(row, 0))
        return 0;
    return m_table->item(row, 0)->data(Qt::UserRole).toInt();
}

void TFormUserList::addUser()
{
    openUser(0);
}

void TFormUserList::editUser()
{
    const int id = currentUserId();
    // Without this stop, 0 would reach openUser(), where it means a new user, and Edit would open
    // an empty dialog.
    if (id == 0)
        return;
    // Whoever may edit users may not take the Administrator's account (its password, its name):
    // that one stays the Administrator's own.
    if (isAdministrator(id) && !isAdministrator(m_dm.UserID)) {
        kit::ui::showWarning(QStringLiteral("Учетную запись администратора может изменить только сам администратор."),
                             this);
        return;
    }
    openUser(id);
}

void TFormUserList::openUser(int id)
{
    TFormUser dialog(m_dm, id, m_rights, this);
    // After adding a user the previously current row stays current, since refresh() restores the
    // id it had before.
    if (dialog.showModal() == kit::ui::ModalOk)
        refresh();
}
