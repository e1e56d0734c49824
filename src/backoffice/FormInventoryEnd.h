// "Закрытие инвентаризационной ведомости": which documents the closing makes and their
// reasons. Each list preselects the reason chosen last time (settings "Inventory").
#pragma once

#include "kit/ui/form.h"

class ISettingsStore;
class QCheckBox;
class QComboBox;

namespace kit::fb {
class Database;
}

class TFormInventoryEnd : public kit::ui::Form {
    Q_OBJECT
public:
    TFormInventoryEnd(kit::fb::Database& db, ISettingsStore& settings, bool surplus, bool loss,
                      QWidget* parent = nullptr);

    bool makeInvoice() const;
    bool makeCheck() const;
    int reasonId() const;
    int payTypeId() const;

    QCheckBox* invoiceBox() const { return m_invoice; }
    QCheckBox* checkBox() const { return m_check; }
    QComboBox* reasons() const { return m_reasons; }
    QComboBox* payTypes() const { return m_payTypes; }

    void accept() override;

private:
    ISettingsStore& m_settings;
    QCheckBox* m_invoice = nullptr;
    QCheckBox* m_check = nullptr;
    QComboBox* m_reasons = nullptr;
    QComboBox* m_payTypes = nullptr;
};
