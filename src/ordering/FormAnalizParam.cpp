/*
 * Builds a modal dialog with two day counts, 30 and 7 at the start, and closes it with ModalOk or
 * ModalCancel; it stores nothing, so the caller reads the boxes while the dialog still exists.
 */
#include "ordering/FormAnalizParam.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TFormAnalizParam::TFormAnalizParam(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Параметры расчета"));
    setObjectName(QStringLiteral("FormAnalizParam"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto spin = [this](int value) {
        auto* s = new QSpinBox(this);
        // Both boxes share these bounds: setValue would turn 3 into 5 and 120 into 90, while the
        // starting values 30 and 7 fit unchanged.
        s->setRange(5, 90);
        s->setValue(value);
        return s;
    };
    m_days = spin(30);
    m_stock = spin(7);
    form->addRow(QStringLiteral("Анализируемы период (дней):"), m_days);
    form->addRow(QStringLiteral("Дней запаса:"), m_stock);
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
}
