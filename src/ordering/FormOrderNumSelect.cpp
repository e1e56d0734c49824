#include "ordering/FormOrderNumSelect.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFormOrderNumSelect::TFormOrderNumSelect(const std::vector<int>& orders, QWidget* parent)
    : kit::ui::Form(parent), m_orders(orders)
{
    setCaption(QStringLiteral("Копирование в текущий заказ"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Отметьте галочками заказы для копирования"), this));
    m_list = new QListWidget(this);
    for (int order : m_orders) {
        auto* item = new QListWidgetItem(QString::asprintf("Заказ №%d", order), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    connect(m_list, &QListWidget::itemChanged, this, [this] { updateOk(); });
    updateOk();
    resize(320, 300);
}

std::vector<int> TFormOrderNumSelect::checkedOrders() const
{
    std::vector<int> out;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.push_back(m_orders[size_t(i)]);
    return out;
}

void TFormOrderNumSelect::updateOk()
{
    m_ok->setEnabled(!checkedOrders().empty());
}
