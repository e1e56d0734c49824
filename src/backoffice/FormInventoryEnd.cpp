/*
 * Asks which documents should accompany the closing of an inventory sheet and on what grounds. The
 * surplus and loss flags decide which of the two halves can be used, and each half pairs a check
 * box with a list that follows it. The last choices are read from the settings in the constructor
 * and written back in accept(); the caller reads the answers through the getters and creates the
 * documents.
 */
#include "backoffice/FormInventoryEnd.h"

#include "core/SettingsStore.h"
#include "kit/fb/database.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("Inventory");
// The constructor reads and accept() writes under these same keys, so changing one makes the
// choice stored earlier unreachable.
const QString kReason = QStringLiteral("ReasonInvoice");
const QString kPayType = QStringLiteral("ReasonSaleInvoice");

void fill(QComboBox* box, kit::fb::Database& db, const QString& sql, int saved)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, sql);
    while (ds->next())
        box->addItem(ds->field(1).asString(), ds->field(0).asInt());
    tr.commit();
    // A saved ID that is no longer in the table is not found, and the first entry is taken
    // instead. The same happens on first use, when the default of -1 matches no ordinary ID; an
    // empty table leaves the index at -1.
    const int at = box->findData(saved);
    box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
}

}  // namespace

TFormInventoryEnd::TFormInventoryEnd(kit::fb::Database& db, ISettingsStore& settings, bool surplus, bool loss,
                                     QWidget* parent)
    : kit::ui::Form(parent), m_settings(settings)
{
    setCaption(QStringLiteral("Закрытие инвентаризационной ведомости"));
    m_invoice = new QCheckBox(QStringLiteral("Создать приходную накладную"), this);
    m_check = new QCheckBox(QStringLiteral("Создать расходную накладную"), this);
    m_reasons = new QComboBox(this);
    m_payTypes = new QComboBox(this);
    fill(m_reasons, db,
         QStringLiteral("SELECT ID, NAME_TYPE FROM TBL_NAKLAD_TYPES WHERE IN_PRIHOD = 1 ORDER BY NAME_TYPE"),
         settings.getParam(kSection, kReason, QStringLiteral("-1")).toInt());
    fill(m_payTypes, db, QStringLiteral("SELECT ID, NAME_PAY FROM TBL_TYPES_PAY ORDER BY NAME_PAY"),
         settings.getParam(kSection, kPayType, QStringLiteral("-1")).toInt());
    // Without a surplus the box is both cleared and disabled, so the user cannot ask for an
    // invoice; the loss half works the same way.
    m_invoice->setChecked(surplus);
    m_invoice->setEnabled(surplus);
    m_check->setChecked(loss);
    m_check->setEnabled(loss);
    m_reasons->setEnabled(surplus);
    m_payTypes->setEnabled(loss);
    // toggled reports only later changes, which is why the starting state of both lists is set by
    // hand above.
    connect(m_invoice, &QCheckBox::toggled, m_reasons, &QWidget::setEnabled);
    connect(m_check, &QCheckBox::toggled, m_payTypes, &QWidget::setEnabled);

    auto* grid = new QGridLayout;
    grid->addWidget(m_invoice, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Основание:"), this), 1, 0);
    grid->addWidget(m_reasons, 1, 1);
    grid->addWidget(m_check, 2, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Основание:"), this), 3, 0);
    grid->addWidget(m_payTypes, 3, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormInventoryEnd::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormInventoryEnd::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    resize(460, sizeHint().height());
}

// Both conditions count: a box that is ticked but disabled does not ask for a document.
bool TFormInventoryEnd::makeInvoice() const { return m_invoice->isEnabled() && m_invoice->isChecked(); }
bool TFormInventoryEnd::makeCheck() const { return m_check->isEnabled() && m_check->isChecked(); }
// With an empty list there is no current data, and the result is 0.
int TFormInventoryEnd::reasonId() const { return m_reasons->currentData().toInt(); }
int TFormInventoryEnd::payTypeId() const { return m_payTypes->currentData().toInt(); }

void TFormInventoryEnd::accept()
{
    // Only the grounds of a document that is really requested are saved, so leaving a box unticked
    // keeps the earlier stored choice. Cancel goes through reject() and saves nothing.
    if (makeInvoice())
        m_settings.saveParam(kSection, kReason, QString::number(reasonId()));
    if (makeCheck())
        m_settings.saveParam(kSection, kPayType, QString::number(payTypeId()));
    kit::ui::Form::accept();
}
