// "Копирование в текущий заказ": the orders of the shown lines, all ticked; OK copies the
// ticked ones and is enabled only while at least one is ticked.
#pragma once

#include "kit/ui/form.h"

#include <vector>

class QListWidget;
class QPushButton;

class TFormOrderNumSelect : public kit::ui::Form {
    Q_OBJECT
public:
    TFormOrderNumSelect(const std::vector<int>& orders, QWidget* parent = nullptr);

    // The ticked order numbers, in the list's order.
    std::vector<int> checkedOrders() const;
    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

private:
    void updateOk();

    std::vector<int> m_orders;
    QListWidget* m_list;
    QPushButton* m_ok;
};
