// "Автоматический расчет потребности": the storage, whether producers count and the days of
// sales and of need. The choices of the section AutoOrder are read when the dialog is made and
// written back when it goes, whatever button closed it.
#pragma once

#include "kit/ui/form.h"

class QComboBox;
class QSpinBox;
class TDM;

class TFormAutoCalcParam : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormAutoCalcParam(TDM& dm, QWidget* parent = nullptr);
    ~TFormAutoCalcParam() override;

    QComboBox* storage() const { return m_storage; }
    QComboBox* producer() const { return m_producer; }
    QSpinBox* historyDays() const { return m_history; }
    QSpinBox* needDays() const { return m_need; }
    // The chosen point's ID (0 when none).
    int storageId() const;

private:
    TDM& m_dm;
    QComboBox* m_storage;
    QComboBox* m_producer;
    QSpinBox* m_history;
    QSpinBox* m_need;
};
