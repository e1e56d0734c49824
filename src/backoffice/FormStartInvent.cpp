/*
 * Shows the counting parameters of an inventory sheet as five check boxes and gives them back
 * after the user's choice. A caller fills the boxes with setFlags, runs the form and, when it was
 * accepted, reads flags() and useInternet(). The form stores nothing itself, so a cancelled dialog
 * leaves the caller's flags as they were.
 */
#include "backoffice/FormStartInvent.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

TFormStartInvent::TFormStartInvent(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Параметры инвентаризации"));
    m_addIfFind = new QCheckBox(QStringLiteral("Увеличивать количество если товар найден в списке"), this);
    m_qntZapros = new QCheckBox(QStringLiteral("Запрашивать количество при вводе данных"), this);
    m_findPrihod = new QCheckBox(QStringLiteral("Искать приход при вводе данных"), this);
    m_addFromPrihod = new QCheckBox(QStringLiteral("Автоматически добавлять товары из приходов"), this);
    m_internet = new QCheckBox(QStringLiteral("Использовать Интернет"), this);
    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* b : {m_addIfFind, m_qntZapros, m_findPrihod, m_addFromPrihod, m_internet})
        layout->addWidget(b);
    auto* buttons = new QDialogButtonBox(this);
    // The default button lets Enter confirm the parameters.
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormStartInvent::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormStartInvent::reject);
    layout->addWidget(buttons);
}

// The Internet switch travels beside CountingFlags, not inside it. A new flag needs its line both
// here and in flags(), or the user's choice is lost.
void TFormStartInvent::setFlags(const backoffice::inventory::CountingFlags& f, bool useInternet)
{
    m_addIfFind->setChecked(f.addIfFind);
    m_qntZapros->setChecked(f.qntTovarsZapros);
    m_findPrihod->setChecked(f.findPrihod);
    m_addFromPrihod->setChecked(f.addFromPrihod);
    m_internet->setChecked(useInternet);
}

backoffice::inventory::CountingFlags TFormStartInvent::flags() const
{
    backoffice::inventory::CountingFlags f;
    f.addIfFind = m_addIfFind->isChecked();
    f.qntTovarsZapros = m_qntZapros->isChecked();
    f.findPrihod = m_findPrihod->isChecked();
    f.addFromPrihod = m_addFromPrihod->isChecked();
    return f;
}

bool TFormStartInvent::useInternet() const { return m_internet->isChecked(); }
