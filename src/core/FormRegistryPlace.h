// The workplace registration window ("Регистрация рабочего места"): records this computer,
// by its installation key, as a workplace of the pharmacy.
#pragma once

#include "kit/ui/form.h"

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;
class TDM;

class TFormRegistryPlace : public kit::ui::Form {
    Q_OBJECT
public:
    TFormRegistryPlace(TDM& dm, std::int64_t installationKey, QWidget* parent = nullptr);

    // "Зарегистрировать": refuses a description that exists already (letter case ignored),
    // otherwise inserts the workplace and closes with OK. Returns true when it registered.
    bool registerPlace();

    QComboBox* kindList() const { return m_kind; }
    QLineEdit* descriptionEdit() const { return m_description; }
    QLineEdit* addressEdit() const { return m_address; }
    QPushButton* registerButton() const { return m_register; }

private:
    void updateButton();

    TDM& m_dm;
    std::int64_t m_key;
    QComboBox* m_kind;
    QLineEdit* m_description;
    QLineEdit* m_address;
    class QLabel* m_required = nullptr;
    QPushButton* m_register;
    QPushButton* m_cancel;
};
