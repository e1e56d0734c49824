// "Создание инвентаризационной ведомости": the storage point, how the sheet is filled and its
// description.
#pragma once

#include "backoffice/InventorySheet.h"
#include "kit/ui/form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kit::fb {
class Database;
}

class TFormInventoryCreate : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormInventoryCreate(kit::fb::Database& db, QWidget* parent = nullptr);

    // The choices as creation options (user id left 0).
    backoffice::inventory::CreateSheetOptions options() const;

    QComboBox* storage() const { return m_storage; }
    QCheckBox* addExhausted() const { return m_addExhausted; }
    QCheckBox* countedEqualsBook() const { return m_equal; }
    QLineEdit* description() const { return m_description; }
    QPushButton* okButton() const { return m_ok; }

private:
    QComboBox* m_storage = nullptr;
    QRadioButton* m_fromStock = nullptr;
    QRadioButton* m_grouped = nullptr;
    QCheckBox* m_addExhausted = nullptr;
    QCheckBox* m_equal = nullptr;
    QLineEdit* m_description = nullptr;
    QPushButton* m_ok = nullptr;
};
