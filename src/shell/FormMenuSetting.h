// The dialog "Настройка меню": the main menu's commands per menu, their order and separators.
// OK gives the new layout; the main window applies it and writes it to "toolbars.bin".
#pragma once

#include "shell/MainFormLogic.h"
#include "kit/ui/form.h"

class QListWidget;

namespace kit::ui {
class ActionList;
}

class TFormMenuSetting : public kit::ui::Form {
    Q_OBJECT
public:
    TFormMenuSetting(kit::ui::ActionList& actions, const MenuLayout& layout, QWidget* parent = nullptr);

    MenuLayout layout() const { return m_layout; }
    QListWidget* menus() const { return m_menus; }
    QListWidget* items() const { return m_items; }
    QListWidget* available() const { return m_available; }

    // Adds the selected command (or a separator) after the selected item of the chosen menu.
    void addSelected();
    void addSeparator();
    void removeSelected();
    void moveSelected(int delta);

private:
    void showMenu(int index);
    QString itemCaption(const QString& name) const;

    kit::ui::ActionList& m_actions;
    MenuLayout m_layout;
    QListWidget* m_menus = nullptr;
    QListWidget* m_items = nullptr;
    QListWidget* m_available = nullptr;
};
