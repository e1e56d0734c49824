#include "ordering/FormSearchDrugsTree.h"

#include "core/UnitDM.h"
#include "kit/ui/prompt.h"
#include "ordering/PriceSearch.h"

#include <QTreeWidget>
#include <QVBoxLayout>

std::vector<DrugsTreeName> LoadDrugsTree(TDM& dm, const QString& searchText)
{
    kit::fb::Params params;
    const QString where = QStringLiteral(" WHERE ( (1=1) ")
                          + ContainingEveryWord(QStringLiteral("RN.SHORT_NAME"), searchText, params) + QStringLiteral(") ");
    std::vector<DrugsTreeName> out;
    auto names = dm.OpenQuery(QStringLiteral("SELECT DISTINCT RN.TRADE_NAME FROM TBL_REESTR_NAMES RN") + where
                                  + QStringLiteral("ORDER BY 1"),
                              true, params);
    while (names->next())
        if (!names->field(0).isNull())
            out.push_back({names->field(0).asString(), {}});
    for (DrugsTreeName& n : out) {
        auto forms = dm.OpenQuery(QStringLiteral("SELECT DISTINCT RN.FULL_FORM_NAME, RN.TRADE_NAME_ID FROM TBL_REESTR_NAMES RN "
                                                 "WHERE RN.TRADE_NAME = :T ORDER BY 1"),
                                  true, {{QStringLiteral("T"), n.tradeName}});
        while (forms->next())
            n.forms.push_back({forms->field(0).isNull() ? QString() : forms->field(0).asString(),
                               forms->field(1).isNull() ? 0 : forms->field(1).asInt()});
    }
    return out;
}

QString DrugsTreeFormText(TDM& dm, int tradeNameId)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT DISTINCT RN.SHORT_NAME FROM TBL_REESTR_NAMES RN WHERE RN.TRADE_NAME_ID = :ID"),
                           false, {{QStringLiteral("ID"), tradeNameId}});
    return ds->next() && !ds->field(0).isNull() ? ds->field(0).asString() : QString();
}

TFormSearchDrugsTree::TFormSearchDrugsTree(TDM& dm, const QString& searchText, QWidget* owner)
    : kit::ui::Form(owner), m_dm(dm)
{
    setObjectName(QStringLiteral("FormSearchDrugsTree"));
    setCaption(QStringLiteral("Древовидный поиск ЛС"));
    resize(520, 460);
    auto* layout = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree);
    for (const DrugsTreeName& n : LoadDrugsTree(dm, searchText)) {
        auto* top = new QTreeWidgetItem(m_tree, {n.tradeName});
        for (const DrugsTreeForm& f : n.forms) {
            auto* child = new QTreeWidgetItem(top, {f.fullFormName});
            child->setData(0, Qt::UserRole, f.tradeNameId);
        }
    }
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { kit::ui::guarded([&] { Choose(item); }, this); });
}

bool TFormSearchDrugsTree::isEmpty() const
{
    return m_tree->topLevelItemCount() == 0;
}

void TFormSearchDrugsTree::Choose(QTreeWidgetItem* item)
{
    if (!item)
        return;
    m_chosen = item->parent() ? DrugsTreeFormText(m_dm, item->data(0, Qt::UserRole).toInt()) : item->text(0);
    accept();
}

std::optional<QString> ChooseFromDrugsTree(TDM& dm, const QString& searchText, QWidget* owner)
{
    TFormSearchDrugsTree dialog(dm, searchText, owner);
    // No match: Cancel at once, without showing the dialog.
    if (dialog.isEmpty())
        return std::nullopt;
    if (dialog.showModal() != kit::ui::ModalOk)
        return std::nullopt;
    return dialog.chosenText();
}
