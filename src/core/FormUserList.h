// The users window: every user of TBL_USERS (enabled ones first) with "Добаить" and
// "Изменить", which open the user dialog.
#pragma once

#include "core/FormUser.h"
#include "kit/ui/form.h"

#include <functional>

class QPushButton;
class QTableWidget;

class TFormUserList : public kit::ui::Form {
    Q_OBJECT
public:
    TFormUserList(TDM& dm, const QList<RightEntry>& rights, QWidget* parent = nullptr);

    // Re-reads the list.
    void refresh();
    // Opens the user dialog for a new user (0) or the current row; re-reads after OK.
    void addUser();
    void editUser();
    // The id of the current row, 0 when none.
    int currentUserId() const;

    QTableWidget* table() const { return m_table; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* editButton() const { return m_edit; }

private:
    void openUser(int id);

    TDM& m_dm;
    QList<RightEntry> m_rights;
    QTableWidget* m_table;
    QPushButton* m_add;
    QPushButton* m_edit;
};
