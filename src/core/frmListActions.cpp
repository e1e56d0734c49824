/*
 * Offers an owner widget's actions as a check list and turns the ticks back into text. The owner
 * and the chosen names have to be set before the window is shown, because showing it refills the
 * list from them. The ticks stay in the list after closing, so the caller reads them once the
 * dialog has returned.
 */
#include "core/frmListActions.h"

#include <QAction>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

TfrmListActions::TfrmListActions(QWidget* parent) : kit::ui::Form(parent)
{
    setObjectName(QStringLiteral("frmListActions"));
    setCaption(QStringLiteral("Доступные действия"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_apply = new QPushButton(QStringLiteral("Применить"), this);
    m_cancel = new QPushButton(QStringLiteral("Отменить"), this);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    resize(360, 420);
}

void TfrmListActions::fillList()
{
    m_list->clear();
    if (!m_owner) return;
    for (QAction* a : m_owner->findChildren<QAction*>()) {
        // The object name is the stored key, so an action without one could not be found again.
        if (a->objectName().isEmpty() || a->isSeparator() || a->menu()) continue;
        auto* item = new QListWidgetItem(a->text(), m_list);
        item->setData(Qt::UserRole, a->objectName());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The enclosing commas make the match whole: with ",ActAB," chosen, ActA stays unticked
        // because ",ActA," does not occur.
        const bool on = m_chosen.contains(QLatin1Char(',') + a->objectName() + QLatin1Char(','));
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

QStringList TfrmListActions::checkedNames() const
{
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) names << m_list->item(i)->data(Qt::UserRole).toString();
    return names;
}

QString TfrmListActions::checkedText() const
{
    // No ticks give ","; ActA and ActB give ",ActA,ActB,", the form fillList searches.
    QString t = QStringLiteral(",");
    for (const QString& n : checkedNames()) t += n + QLatin1Char(',');
    return t;
}

TfrmListActions& frmListActions()
{
    static TfrmListActions* form = new TfrmListActions;
    return *form;
}
