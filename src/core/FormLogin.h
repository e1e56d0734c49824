// The log-in window ("Вход в программу"): the users of TBL_USERS in a list, the password of
// the chosen one checked against the database. A hidden gesture on the picture (middle
// button with Shift, Alt and Ctrl held) asks for the kernel-editor mode instead of normal work.
#pragma once

#include "kit/ui/form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDM;

class TFormLogin : public kit::ui::Form {
    Q_OBJECT
public:
    // The modal result of a log-in with the kernel-editor gesture.
    static constexpr int ModalKernelEditor = 8;
    // Failed attempts after which the window closes with Cancel.
    static constexpr int MaxAttempts = 3;

    explicit TFormLogin(TDM& dm, QWidget* parent = nullptr);

    // "Войти": checks the password; closes with OK (or 8 after the gesture) when it matches, the
    // account is enabled and, when the administrator asked for it, a new password was chosen.
    void login();
    // A mouse press on the picture: the gesture flag is set only by the middle button with
    // Shift, Alt and Ctrl all held; any other press clears it.
    void pictureMousePress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    bool gesture() const { return m_gesture; }
    int failedAttempts() const { return m_failed; }
    // The chosen user's id (0 when none) and name as listed.
    int selectedUserId() const;
    QString selectedUserName() const;

    QComboBox* userList() const { return m_users; }
    QLineEdit* passwordEdit() const { return m_password; }
    QPushButton* loginButton() const { return m_login; }
    QLabel* userLabel() const { return m_userLabel; }
    QLabel* picture() const { return m_picture; }

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateLoginButton();

    TDM& m_dm;
    QComboBox* m_users;
    QLineEdit* m_password;
    QPushButton* m_login;
    QPushButton* m_cancel;
    QPushButton* m_params;
    QLabel* m_userLabel;
    QLabel* m_picture;
    bool m_gesture = false;
    int m_failed = 0;
};
