// The user dialog: name, description, password, two flags, and per action of the main window
// a right stored in the settings store (section Access, key "<user id>_<action tag>"), and what
// the program makes of them: the rights the main window enforces, the disabled account that
// cannot log in, the password change asked for at the next log-in.
#pragma once

#include "kit/ui/form.h"

#include <QList>
#include <QString>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QLabel;
class QTabWidget;
class ISettingsStore;
class TDM;

namespace kit::ui {
class ActionList;
}

// One entry of the rights list: an action's caption, tag and component name.
struct RightEntry {
    QString caption;
    int tag = 0;
    QString name;
};
// The actions of a registry, in its order.
QList<RightEntry> rightEntries(const kit::ui::ActionList& actions);

// The Administrator (the user the database is created with) has every right and can never be
// disabled, so that the program can never be locked.
inline constexpr int AdministratorId = 1;
inline bool isAdministrator(int userId) { return userId == AdministratorId; }

// The settings key of a right: "<user id>_<tag>". Actions that share the tag 0 have one key
// each, "<user id>_<action name>" (a right stored before under "<user id>_0" is read for them
// while they have none of their own).
QString rightKey(int userId, int tag);
QString rightKey(int userId, const RightEntry& right);
// A right never stored reads as allowed; the Administrator has every right.
bool userHasRight(ISettingsStore& settings, int userId, int tag);
bool userHasRight(ISettingsStore& settings, int userId, const RightEntry& right);
// The hint of a command the user has no right to.
QString noRightHint(const QString& caption);

// The checks of "Войти" after the password matched: a disabled account does not log in (the
// Administrator's is never disabled), and a password change asked for by the administrator comes
// first. Texts of the refusals and of the password change.
QString disabledAccountText(const QString& userName);
// A new password as typed twice: the text that refuses it, or empty when it will do.
QString newPasswordProblem(const QString& oldPassword, const QString& password, const QString& confirmation);
// Stores the new password and clears the request in one statement (nothing changes when the old
// password is no longer the stored one). True when the row was changed.
bool storeNewPassword(TDM& dm, int userId, const QString& oldPassword, const QString& newPassword);

class TFormUser : public kit::ui::Form {
    Q_OBJECT
public:
    // userId 0: a new user.
    TFormUser(TDM& dm, int userId, const QList<RightEntry>& rights, QWidget* parent = nullptr);

    // "Применить": saves the user and the rights; false (nothing saved, a warning shown) when
    // the name or the password is empty or the passwords differ. The Administrator stays
    // enabled and keeps every right. Database errors pass to the caller.
    bool apply();
    // "ОК": saves when there is something to save, then closes with OK.
    void ok();

    int userId() const { return m_userId; }

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* descriptionEdit() const { return m_description; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmEdit() const { return m_confirm; }
    QCheckBox* changePasswordBox() const { return m_changePassword; }
    QCheckBox* disabledBox() const { return m_disabled; }
    QListWidget* rightsList() const { return m_rights; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* okButton() const { return m_ok; }

    // The three rights buttons.
    void setAllRights(bool ticked);
    void invertRights();

private:
    void changed();

    TDM& m_dm;
    int m_userId;
    qint64 m_accessFlag = 0;
    QTabWidget* m_tabs;
    QLineEdit* m_name;
    QLineEdit* m_description;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QCheckBox* m_changePassword;
    QCheckBox* m_disabled;
    QListWidget* m_rights;
    QLabel* m_adminNote = nullptr;
    QList<QPushButton*> m_rightsButtons;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};
