/*
 * Collects the settings for a new inventory sheet and hands them over through options(); it
 * creates no sheet itself. The constructor builds the widgets, fills the storage points in a short
 * read transaction and keeps OK disabled while no point is selected. options() reads the widgets
 * at the moment of the call, so it is meant to be used once the user has accepted.
 */
#include "backoffice/FormInventoryCreate.h"

#include "kit/fb/database.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TFormInventoryCreate::TFormInventoryCreate(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Создание инвентаризационной ведомости"));
    m_storage = new QComboBox(this);
    m_fromStock = new QRadioButton(QStringLiteral("Заполнить ведомость из остатков на складе"), this);
    // Radio buttons with the same parent exclude one another. As m_grouped is disabled below, the
    // user cannot move the choice away from this one.
    m_fromStock->setChecked(true);
    m_grouped = new QRadioButton(QStringLiteral("Заполнить ведомость из остатков, группировать по цене и сроку годности "
                                                "(по заводскому штрих-коду)"),
                                 this);
    m_grouped->setEnabled(false);
    m_addExhausted = new QCheckBox(QStringLiteral("Добавлять товар закончившийся на складе"), this);
    m_addExhausted->setChecked(true);
    m_equal = new QCheckBox(QStringLiteral("Реальный баланс равен балансу"), this);
    m_description = new QLineEdit(this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Склад:"), m_storage);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_fromStock);
    layout->addWidget(m_grouped);
    layout->addWidget(m_addExhausted);
    layout->addWidget(m_equal);
    layout->addWidget(new QLabel(QStringLiteral("Описание"), this));
    layout->addWidget(m_description);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormInventoryCreate::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormInventoryCreate::reject);
    layout->addWidget(buttons);

    // The default point first, then by name.
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // COALESCE makes a null flag count as 0, so points with null and with 0 are sorted together by
    // name instead of forming separate groups.
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, NAME_POINT, COALESCE(DEFAULT_STORAGE, 0) FROM TBL_TORG_POINTS "
                                                "ORDER BY COALESCE(DEFAULT_STORAGE, 0) DESC, NAME_POINT"));
    while (ds->next()) {
        const bool isDefault = ds->field(2).asInt() != 0;
        const QString name = ds->field(1).asString();
        // The ID travels as item data, so the suffix added to the default point affects only the
        // shown text.
        m_storage->addItem(isDefault ? QStringLiteral("%1 (Основной)").arg(name) : name, ds->field(0).asInt());
    }
    tr.commit();
    // The query puts the default point first, so index 0 preselects it; an empty table leaves
    // nothing selected.
    m_storage->setCurrentIndex(m_storage->count() > 0 ? 0 : -1);
    const auto updateOk = [this] { m_ok->setEnabled(m_storage->currentIndex() >= 0); };
    connect(m_storage, &QComboBox::currentIndexChanged, this, updateOk);
    // The signal is connected only after the list is filled, so the state of OK has to be set once
    // by hand; with no points it starts disabled.
    updateOk();
    resize(560, sizeHint().height());
}

backoffice::inventory::CreateSheetOptions TFormInventoryCreate::options() const
{
    backoffice::inventory::CreateSheetOptions o;
    // Without a selected point this gives 0, a case that the disabled OK button keeps from being
    // accepted.
    o.storageId = m_storage->currentData().toInt();
    o.description = m_description->text();
    o.countedEqualsBook = m_equal->isChecked();
    o.fromStock = m_fromStock->isChecked();
    o.addExhausted = m_addExhausted->isChecked();
    return o;
}
