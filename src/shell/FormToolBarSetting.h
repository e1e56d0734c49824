// The dialog "Настройка панели инструментов": which actions the toolbar shows and in what
// order, the text style of its buttons and the icon size. OK stores the common settings
// Params/ToolBarBootons, Params/ToolBarStyle and Params/ToolBarIconSize; "Отмена" stores
// nothing.
#pragma once

#include "kit/ui/form.h"

#include <QList>

class ISettingsStore;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace kit::ui {
class ActionList;
}

class TFormToolBarSetting : public kit::ui::Form {
    Q_OBJECT
public:
    // The caption of the separator item of both lists.
    static const QString SeparatorCaption;

    TFormToolBarSetting(kit::ui::ActionList& actions, ISettingsStore& store, QWidget* parent = nullptr);

    QListWidget* leftList() const { return m_left; }
    QListWidget* rightList() const { return m_right; }
    QComboBox* styleBox() const { return m_style; }
    QRadioButton* smallIcons() const { return m_small; }
    QRadioButton* largeIcons() const { return m_large; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }

    // The values of the right list from the top: action tags, -1 for separators, 0 for an
    // item whose tag matched no action.
    QList<int> rightValues() const;

    // "Добавить ->": a copy of the selected left item at the end of the right list.
    void addSelected();
    // "<- Удалить": the selected right item is deleted.
    void removeSelected();
    // Dropping: a right item on the left list is deleted; a right item on another right item
    // takes its place; a left item on a right item is inserted as a copy before it. A drop on
    // no item (-1) does nothing.
    void dropRightOnLeft(int rightRow);
    void dropRightOnRight(int fromRow, int toRow);
    void dropLeftOnRight(int leftRow, int toRow);
    // "Сбросить настройки": after the question, the defaults (nothing stored until OK).
    void resetSettings();
    // OK.
    void saveAndClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(const QString& buttons, int style, bool small);
    QListWidgetItem* makeRightItem(int value) const;
    QListWidgetItem* copyOfLeft(int leftRow) const;
    void updateButtons();

    kit::ui::ActionList& m_actions;
    ISettingsStore& m_store;
    QListWidget* m_left = nullptr;
    QListWidget* m_right = nullptr;
    QComboBox* m_style = nullptr;
    QRadioButton* m_small = nullptr;
    QRadioButton* m_large = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
};
