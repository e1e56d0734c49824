// The parameter browser ("Реестр параметров программы"): every row of the settings store as
// a read-only tree, the shared settings under one root and each user's under another.
#pragma once

#include "kit/ui/form.h"

class QTreeWidget;
class QTreeWidgetItem;
class TDM;

class TFormParams : public kit::ui::Form {
    Q_OBJECT
public:
    // Builds the tree; a database error passes out (the cursor is reset first).
    explicit TFormParams(TDM& dm, QWidget* parent = nullptr);

    QTreeWidget* TVRegistry;
    // The two roots; the global one is null when there are no shared settings.
    QTreeWidgetItem* globalRoot() const { return m_global; }
    QTreeWidgetItem* usersRoot() const { return m_users; }

private:
    void build();
    // Adds the sections of one user (0: the shared settings) under `parent`.
    void addSections(QTreeWidgetItem* parent, int userId);

    TDM& m_dm;
    QTreeWidgetItem* m_global = nullptr;
    QTreeWidgetItem* m_users = nullptr;
};
