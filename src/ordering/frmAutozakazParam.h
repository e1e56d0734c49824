// "Параметры автозаказа": the delivery point and the depth of the server's auto-order.
#pragma once

#include "ordering/AutoOrderTask.h"

#include <QDialog>

class QComboBox;
class QSpinBox;
class TDM;

class TfrmAutozakazParam : public QDialog {
    Q_OBJECT
public:
    TfrmAutozakazParam(TDM& dm, QWidget* parent = nullptr);
    // The request of the chosen values; remembers the point for the rest of the run.
    defecture::AutoOrderRequest request() const;
    QComboBox* point() const { return m_point; }
    QSpinBox* salesDays() const { return m_sales; }
    QSpinBox* needDays() const { return m_need; }

private:
    QComboBox* m_point = nullptr;
    QSpinBox* m_sales = nullptr;
    QSpinBox* m_need = nullptr;
    QComboBox* m_supplier = nullptr;
};
