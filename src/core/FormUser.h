// The user dialog: name, description, password, two flags, and per action of the main window
// a right stored in the settings store (section Access, key "<user id>_<action tag>").
#pragma once

#include "kit/ui/form.h"

#include <QList>
#include <QString>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class TDM;

namespace kit::ui {
class ActionList;
}

// One entry of the rights list: an action's caption and tag.
struct RightEntry {
    QString caption;
    int tag = 0;
};
// The actions of a registry, in its order.
QList<RightEntry> rightEntries(const kit::ui::ActionList& actions);

// The settings key of a right and its reading: a right never stored reads as allowed.
QString rightKey(int userId, int tag);
bool userHasRight(TDM& dm, int userId, int tag);

class TFormUser : public kit::ui::Form {
    Q_OBJECT
public:
    // userId 0: a new user.
    TFormUser(TDM& dm, int userId, const QList<RightEntry>& rights, QWidget* parent = nullptr);

    // "Применить": saves the user and the rights; false (nothing saved) when the passwords
    // differ. Database errors pass to the caller.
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
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};
