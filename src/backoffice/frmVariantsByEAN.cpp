/*
 * Fills a read-only, two-column table with one row per candidate, in list order, and lets the user
 * confirm a single row. Rows are not sorted or removed afterwards, so the table's row number
 * serves directly as the index into the caller's candidate list. ChooseEan13Variant creates the
 * form, shows it modally and reads that row before the form is destroyed.
 */
#include "backoffice/frmVariantsByEAN.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TfrmVariantsByEAN::TfrmVariantsByEAN(const QList<backoffice::inventory::Ean13Candidate>& candidates, QWidget* parent)
    : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Варианты по ШК"));
    m_grid = new QTableWidget(int(candidates.size()), 2, this);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Производитель")});
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 0; i < candidates.size(); ++i) {
        m_grid->setItem(i, 0, new QTableWidgetItem(candidates[i].tradeName));
        m_grid->setItem(i, 1, new QTableWidgetItem(candidates[i].fabrName));
    }
    // With no candidates, no cell becomes current, so currentIndex() stays -1.
    if (!candidates.isEmpty())
        m_grid->setCurrentCell(0, 0);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmVariantsByEAN::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmVariantsByEAN::reject);
    // A double click confirms the row clicked.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addWidget(buttons);
    resize(560, 320);
}

int TfrmVariantsByEAN::currentIndex() const { return m_grid->currentRow(); }

std::optional<int> ChooseEan13Variant(const QList<backoffice::inventory::Ean13Candidate>& candidates, QWidget* parent)
{
    TfrmVariantsByEAN dialog(candidates, parent);
    // OK on an empty table still closes with ModalOk; the check for a negative row turns that into
    // "nothing chosen" instead of handing the caller -1 as an index.
    if (dialog.showModal() != kit::ui::ModalOk || dialog.currentIndex() < 0)
        return std::nullopt;
    return dialog.currentIndex();
}
