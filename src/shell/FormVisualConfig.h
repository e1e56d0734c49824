// The dialog "Настройка панели быстрого доступа": a check tree of the group bar's groups and
// items. OK stores every node's state per user under VisualConfig (1 unchecked, 2 checked,
// 3 partly checked); the main window then rebuilds the group bar.
#pragma once

#include "kit/ui/form.h"

class ISettingsStore;
class QTreeWidget;
class QTreeWidgetItem;
class TGroupBar;

class TFormVisualConfig : public kit::ui::Form {
    Q_OBJECT
public:
    TFormVisualConfig(TGroupBar& bar, ISettingsStore& store, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return m_tree; }
    // The node of a group ("Склад") or of an item ("Склад\\Документы"); null when none.
    QTreeWidgetItem* node(const QString& path) const;
    // The stored number of a check state.
    static int stateNumber(Qt::CheckState state);

    // OK: stores the states and closes with OK.
    void saveAndClose();

private:
    void onItemChanged(QTreeWidgetItem* item, int column);

    ISettingsStore& m_store;
    QTreeWidget* m_tree = nullptr;
    bool m_fixing = false;
};
