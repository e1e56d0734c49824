/*
 * Asks for the storage and the day counts of an automatic need calculation. The constructor builds
 * the boxes, fills the storage list from the database and then applies the saved choices; the
 * destructor saves them again. The storage itself is not saved: it starts at the default point on
 * every opening. The form keeps a reference to the TDM, which must outlive it.
 */
#include "ordering/FormAutoCalcParam.h"

#include "core/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const QString Section = QStringLiteral("AutoOrder");
}

TFormAutoCalcParam::TFormAutoCalcParam(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(QStringLiteral("Автоматический расчет потребности"));
    setObjectName(QStringLiteral("FormAutoCalcParam"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_storage = new QComboBox(this);
    m_producer = new QComboBox(this);
    m_producer->addItems({QStringLiteral("Не учитывать "), QStringLiteral("Учитывать")});
    form->addRow(QStringLiteral("Склад:"), m_storage);
    form->addRow(QStringLiteral("Производитель:"), m_producer);
    auto spinRow = [this, form](const QString& before, QSpinBox*& box) {
        auto* row = new QHBoxLayout;
        box = new QSpinBox(this);
        // Set before the saved values are applied, so that setValue clamps them: a stored text
        // that is no number reads as 0 and shows as 1.
        box->setRange(1, 3650);
        row->addWidget(box);
        row->addWidget(new QLabel(QStringLiteral("дней"), this));
        row->addStretch(1);
        form->addRow(before, row);
    };
    spinRow(QStringLiteral("Анализировать продажи за"), m_history);
    spinRow(QStringLiteral("Расчитать потребность на"), m_need);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });

    // The sort goes by column position: DEFAULT_STORAGE descending, then the name.
    auto ds = m_dm.OpenQuery(QStringLiteral(
        "SELECT ID, NAME_POINT AS NAME, DEFAULT_STORAGE, SERVER_POINT_ID FROM TBL_TORG_POINTS ORDER BY 3 DESC, 2"));
    int preselect = -1;
    while (ds->next()) {
        const bool def = ds->field(2).asInt() == 1;
        const QString name = ds->field(1).asString();
        m_storage->addItem(def ? QStringLiteral("%1 (Основной)").arg(name) : name, ds->field(0).asInt());
        if (def)
            preselect = m_storage->count() - 1;
    }
    // With no default point the box keeps its first entry, which Qt selects when an item is added
    // to an empty box.
    if (preselect >= 0)
        m_storage->setCurrentIndex(preselect);
    // Keeps the index within the two entries: a stored 5 selects 1, and text that is no number
    // selects 0.
    m_producer->setCurrentIndex(std::clamp(m_dm.GetParam(Section, QStringLiteral("DistribFind"), QStringLiteral("0")).toInt(), 0, 1));
    m_history->setValue(m_dm.GetParam(Section, QStringLiteral("HistoryDays"), QStringLiteral("30")).toInt());
    m_need->setValue(m_dm.GetParam(Section, QStringLiteral("NeedDays"), QStringLiteral("7")).toInt());
}

TFormAutoCalcParam::~TFormAutoCalcParam()
{
    // An exception leaving a destructor ends the program, hence the guard. The boxes can still be
    // read here, because Qt deletes child widgets later, in the base class destructor.
    kit::ui::guarded([this] {
        m_dm.SaveParam(Section, QStringLiteral("DistribFind"), QString::number(m_producer->currentIndex()));
        m_dm.SaveParam(Section, QStringLiteral("HistoryDays"), QString::number(m_history->value()));
        m_dm.SaveParam(Section, QStringLiteral("NeedDays"), QString::number(m_need->value()));
    });
}

int TFormAutoCalcParam::storageId() const
{
    return m_storage->currentIndex() < 0 ? 0 : m_storage->currentData().toInt();
}
