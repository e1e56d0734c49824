// "Параметры расчета": the analysed days and the days of stock of the turnover analysis.
#pragma once

#include "kit/ui/form.h"

class QSpinBox;

class TFormAnalizParam : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormAnalizParam(QWidget* parent = nullptr);
    QSpinBox* days() const { return m_days; }
    QSpinBox* stockDays() const { return m_stock; }

private:
    QSpinBox* m_days;
    QSpinBox* m_stock;
};
