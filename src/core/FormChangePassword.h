// "Смена пароля": the new password a user must choose at log-in when the administrator asked
// for it ("Потребовать смену пароля при следующем входе в систему"), typed twice.
#pragma once

#include "kit/ui/form.h"

class QLineEdit;
class QPushButton;

class TFormChangePassword : public kit::ui::Form {
    Q_OBJECT
public:
    // `oldPassword`: the password the user just logged in with (the new one must differ).
    TFormChangePassword(const QString& userName, const QString& oldPassword, QWidget* parent = nullptr);

    // "ОК": closes with OK when the new password will do; otherwise says why and stays open.
    void ok();
    QString newPassword() const;

    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmEdit() const { return m_confirm; }
    QPushButton* okButton() const { return m_ok; }

private:
    QString m_oldPassword;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QPushButton* m_ok;
};
