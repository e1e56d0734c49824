/*
 * Offers the entries of the catalogue's refresh list for renewal and passes the chosen ones back
 * to the catalogue as indices into that list. RenewFormsAndScripts is the entry point: it either
 * runs the dialog or selects every index itself. The dialog only collects ticks; the catalogue's
 * UpdateChecked does the renewing.
 */
#include "exchange/frmSelFormScriptsToUpdate.h"

#include "exchange/PrintFormCatalogue.h"
#include "kit/ui/prompt.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSelFormScriptsToUpdate::TfrmSelFormScriptsToUpdate(PrintFormCatalogue& catalogue, QWidget* parent)
    : kit::ui::Form(parent), m_catalogue(catalogue)
{
    setCaption(QStringLiteral("Список скриптов и форм для обновления"));
    setObjectName(QStringLiteral("frmSelFormScriptsToUpdate"));
    m_list = new QListWidget(this);
    const PrintFormRefreshList& refresh = catalogue.refreshList();
    for (int i = 0; i < refresh.names.size(); ++i) {
        auto* item = new QListWidgetItem(refresh.names.at(i), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // Keeps the entry's place in the refresh list, because sorting moves the rows. With names
        // "b", "a" the first row shows "a" but carries index 1.
        item->setData(Qt::UserRole, i);
    }
    m_list->sortItems();
    m_update = new QPushButton(QStringLiteral("Обновить выделенные формы"), this);
    m_skip = new QPushButton(QStringLiteral("Не обновлять"), this);
    m_update->setAutoDefault(false);
    m_skip->setAutoDefault(false);
    setMainButton(m_update);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_update);
    buttons->addWidget(m_skip);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(460, 360);
    connect(m_update, &QPushButton::clicked, this, [this] {
        kit::ui::guarded(
            [this] {
                // The update runs before the dialog closes, so ModalOk is returned only after
                // UpdateChecked has come back.
                UpdateChecked();
                done(kit::ui::ModalOk);
            },
            this);
    });
    connect(m_skip, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
}

// Reads the stored indices, not the row numbers, so the refresh list must keep its order while the
// dialog is open. The ticks are read at the time of the call, and the catalogue's result is passed
// on.
int TfrmSelFormScriptsToUpdate::UpdateChecked()
{
    QList<int> checked;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->checkState() == Qt::Checked)
            checked.append(item->data(Qt::UserRole).toInt());
    }
    return m_catalogue.UpdateChecked(checked);
}

// An empty refresh list ends the call before the mode is looked at, so no empty dialog appears.
// Modes other than 1 and 2 do nothing.
void RenewFormsAndScripts(PrintFormCatalogue& catalogue, int mode, QWidget* parent)
{
    if (catalogue.refreshList().isEmpty())
        return;
    if (mode == 1) {
        TfrmSelFormScriptsToUpdate dialog(catalogue, parent);
        kit::ui::runModal(dialog);
    } else if (mode == 2) {
        // Selects everything by index: three entries give 0, 1, 2.
        QList<int> all;
        for (int i = 0; i < catalogue.refreshList().names.size(); ++i)
            all.append(i);
        catalogue.UpdateChecked(all);
    }
}
