/*
 * Shows the groups of the quick access bar as a tree of check boxes and stores their states as
 * numbers under one settings section. The constructor takes some states from the store and others
 * from the bar's items, and saveAndClose() writes one value for each node. A setting's key is the
 * node's caption, or the parent's and child's captions joined by a backslash, so captions are part
 * of the stored format. The bar itself is only read here.
 */
#include "shell/FormVisualConfig.h"

#include "shell/GroupBar.h"
#include "core/SettingsStore.h"
#include "kit/ui/prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString Section = QStringLiteral("VisualConfig");
const QString PricesCaption = QStringLiteral("Прайс-листы");
const QString UsedCaption = QStringLiteral("Часто используемые");
const QString FixedNode = QStringLiteral("Настройка панели быстрого доступа");

// Turns a stored number into a box state. Only 1 and 3 are special; 2 and any unexpected value
// such as 0 or 7 give a checked box.
Qt::CheckState stateOf(int number)
{
    switch (number) {
    case 1:
        return Qt::Unchecked;
    case 3:
        return Qt::PartiallyChecked;
    default:
        return Qt::Checked;
    }
}

} // namespace

// The inverse of stateOf() for 1, 2 and 3. The numbers differ from Qt's own enum, where
// PartiallyChecked is 1 but is stored as 3, so a plain cast would not do.
int TFormVisualConfig::stateNumber(Qt::CheckState state)
{
    switch (state) {
    case Qt::Unchecked:
        return 1;
    case Qt::PartiallyChecked:
        return 3;
    default:
        return 2;
    }
}

TFormVisualConfig::TFormVisualConfig(TGroupBar& bar, ISettingsStore& store, QWidget* parent)
    : kit::ui::Form(parent), m_store(store)
{
    setCaption(QStringLiteral("Настройка панели быстрого доступа"));
    resize(420, 560);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Отмети галочками те позиции, которые Вы будете использовать "), this));
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { saveAndClose(); }, this); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    // These paths must equal the keys that saveAndClose() builds from the node captions, or the
    // saved states would not be found again.
    const QString pricesGroups = PricesCaption + QStringLiteral("\\Группы прайс-листов");
    const QString pricesDistribs = PricesCaption + QLatin1Char('\\') + QStringLiteral("Список поставщиков");
    for (const GroupBarGroup& g : bar.groups()) {
        auto* top = new QTreeWidgetItem(m_tree, QStringList{g.caption});
        top->setFlags(top->flags() | Qt::ItemIsUserCheckable);
        if (g.caption == UsedCaption) {
            // This group is unchecked until a setting says otherwise, unlike the others, whose
            // default is 2. Its items are not listed.
            top->setCheckState(0, stateOf(m_store.getParamInt(Section, g.caption, 1, false, true)));
            continue;
        }
        QVector<QPair<QString, Qt::CheckState>> children;
        if (g.caption == PricesCaption) {
            children.append({QStringLiteral("Группы прайс-листов"),
                             stateOf(m_store.getParamInt(Section, pricesGroups, 2, false, true))});
            children.append({QStringLiteral("Список поставщиков"),
                             stateOf(m_store.getParamInt(Section, pricesDistribs, 2, false, true))});
        } else {
            // For the remaining groups the boxes start from each item's current visibility, not
            // from the store. Separators get no box.
            for (const GroupBarItem& item : g.items)
                if (!item.isSeparator())
                    children.append({item.shownCaption(), item.visible ? Qt::Checked : Qt::Unchecked});
        }
        // A group with nothing to list keeps a state of its own.
        if (children.isEmpty()) {
            top->setCheckState(0, stateOf(m_store.getParamInt(Section, g.caption, 2, false, true)));
            continue;
        }
        // A top node with children shows their combined state.
        top->setCheckState(0, Qt::Unchecked);
        // From here on Qt derives the parent's state: one checked and one unchecked child give
        // PartiallyChecked, which is saved as 3. Clicking the parent sets all its children.
        top->setFlags(top->flags() | Qt::ItemIsAutoTristate);
        for (const auto& [caption, state] : children) {
            auto* c = new QTreeWidgetItem(top, QStringList{caption});
            c->setFlags(c->flags() | Qt::ItemIsUserCheckable);
            c->setCheckState(0, state);
        }
    }
    m_tree->expandAll();
    // Connected only after the tree is filled, so the handler does not run for each box set above.
    connect(m_tree, &QTreeWidget::itemChanged, this, &TFormVisualConfig::onItemChanged);
    // No signal has reported the initial state, so the fixed command is checked once by hand. If
    // the node is absent, node() gives null and the handler returns.
    onItemChanged(node(QStringLiteral("Параметры\\") + FixedNode), 0);
}

// Finds a node by "group" or "group\item"; further parts are ignored. If the item is not under the
// first matching group, the search goes on to later groups of the same caption.
QTreeWidgetItem* TFormVisualConfig::node(const QString& path) const
{
    const QStringList parts = path.split(QLatin1Char('\\'));
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        if (top->text(0) != parts[0])
            continue;
        if (parts.size() == 1)
            return top;
        for (int j = 0; j < top->childCount(); ++j)
            if (top->child(j)->text(0) == parts[1])
                return top->child(j);
    }
    return nullptr;
}

void TFormVisualConfig::onItemChanged(QTreeWidgetItem* item, int)
{
    // The command that opens this dialog can never be hidden.
    if (m_fixing || !item || item->text(0) != FixedNode || item->checkState(0) == Qt::Checked)
        return;
    // Setting the box emits itemChanged again from inside this handler; the flag makes that nested
    // call return at once. Clearing the parent box also arrives here, since Qt passes the change
    // on to the child.
    m_fixing = true;
    item->setCheckState(0, Qt::Checked);
    m_fixing = false;
}

void TFormVisualConfig::saveAndClose()
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        // The parent's combined state is stored besides those of its children, so the group can be
        // read by its own key.
        m_store.saveParam(Section, top->text(0), QString::number(stateNumber(top->checkState(0))), true);
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* c = top->child(j);
            m_store.saveParam(Section, top->text(0) + QLatin1Char('\\') + c->text(0),
                              QString::number(stateNumber(c->checkState(0))), true);
        }
    }
    // Reached only when every write has returned, so an exception does not close the dialog with
    // ModalOk.
    done(kit::ui::ModalOk);
}
