#include "ordering/FormSetPeriod.h"

#include "kit/ui/prompt.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormSetPeriod::TFormSetPeriod(const QDate& today, QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Задайте период"));
    setObjectName(QStringLiteral("FormSetPeriod"));
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(QStringLiteral("Укажите интересующий Вас период"), this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    auto* dates = new QHBoxLayout;
    auto makeDate = [this](const QDate& d) {
        auto* e = new QDateEdit(d, this);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setCalendarPopup(true);
        return e;
    };
    m_from = makeDate(QDate(today.year(), today.month(), 1));
    m_to = makeDate(today);
    dates->addWidget(new QLabel(QStringLiteral("С:"), this));
    dates->addWidget(m_from);
    dates->addWidget(new QLabel(QStringLiteral("по:"), this));
    dates->addWidget(m_to);
    dates->addStretch(1);
    layout->addLayout(dates);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // A period that ends before it begins holds nothing: it is not taken, the dates stay to be mended.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (from() > to()) {
            kit::ui::showWarning(MsgReversedPeriod, this);
            return;
        }
        done(kit::ui::ModalOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    setMinimumWidth(380);
}

void TFormSetPeriod::setLabel(const QString& text)
{
    m_label->setText(text);
}

QDate TFormSetPeriod::from() const
{
    return m_from->date();
}

QDate TFormSetPeriod::to() const
{
    return m_to->date();
}
