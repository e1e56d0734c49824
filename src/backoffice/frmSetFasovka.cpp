/*
 * A dialog that enters a balance as a number of units and shows it split into whole packs and a
 * remainder. The units field is the only input: setQuantity fills it from a packed quantity,
 * typing refreshes the two read-only fields, and quantity() converts the units back with the same
 * pack size. setQuantity must therefore come first, or the pack size stays at 1.
 */
#include "backoffice/frmSetFasovka.h"

#include "backoffice/InventoryCounting.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TfrmSetFasovka* frmSetFasovka = nullptr;

TfrmSetFasovka* MakeSharedSetFasovka()
{
    auto* w = new TfrmSetFasovka(kit::ui::mainWindow());
    frmSetFasovka = w;
    // The pointer is cleared when the dialog dies, but only if it still refers to this one: a
    // dialog made later by a second call is not forgotten when the first is destroyed. w is
    // compared, not dereferenced.
    QObject::connect(w, &QObject::destroyed, [w] {
        if (frmSetFasovka == w)
            frmSetFasovka = nullptr;
    });
    return w;
}

TfrmSetFasovka::TfrmSetFasovka(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Выбрать фасовку"));
    m_whole = new QLineEdit(this);
    m_whole->setReadOnly(true);
    m_part = new QLineEdit(this);
    m_part->setReadOnly(true);
    m_pack = new QLabel(this);
    m_units = new QLineEdit(this);
    // Digits only (Backspace edits as usual).
    m_units->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,9}")), m_units));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Упаковок:"), this), 0, 0);
    grid->addWidget(m_whole, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Частей:"), this), 0, 2);
    grid->addWidget(m_part, 0, 3);
    grid->addWidget(m_pack, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Штук:"), this), 1, 0);
    grid->addWidget(m_units, 1, 1, 1, 3);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSetFasovka::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmSetFasovka::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(m_units, &QLineEdit::textChanged, this, [this] { unitsChanged(); });
}

void TfrmSetFasovka::setQuantity(const kit::Decimal& counted, int fasovka)
{
    // At least 1, since unitsChanged divides by it.
    m_fasovka = fasovka < 1 ? 1 : fasovka;
    const auto split = backoffice::inventory::SplitPacked(counted, m_fasovka);
    m_pack->setText(QStringLiteral("/%1").arg(m_fasovka));
    // Signals are held back so that unitsChanged does not run; all the fields are filled from the
    // one split.
    m_units->blockSignals(true);
    m_units->setText(QString::number(split.units));
    m_units->blockSignals(false);
    m_whole->setText(split.whole == 0 ? QString() : QString::number(split.whole));
    m_part->setText(QString::number(split.parts));
    m_units->selectAll();
    m_units->setFocus();
}

// With a pack of 10, 25 units show as 2 packs and 5 parts; 7 units leave the packs empty and show
// 7. An empty field reads as 0.
void TfrmSetFasovka::unitsChanged()
{
    const qint64 units = m_units->text().toLongLong();
    m_whole->setText(units < m_fasovka ? QString() : QString::number(units / m_fasovka));
    m_part->setText(QString::number(units % m_fasovka));
}

kit::Decimal TfrmSetFasovka::quantity() const
{
    return backoffice::inventory::PackedFromUnits(m_units->text().toLongLong(), m_fasovka);
}
