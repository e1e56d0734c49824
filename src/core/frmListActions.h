// "Доступные действия": a check list of the actions of a window, used by the grid layout
// editor to choose the actions behind a column's extra cell buttons.
#pragma once

#include "kit/ui/form.h"

#include <QPointer>
#include <QStringList>

class QListWidget;
class QPushButton;

class TfrmListActions : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmListActions(QWidget* parent = nullptr);

    // The window whose actions are listed.
    void setActionOwner(QWidget* owner) { m_owner = owner; }
    QWidget* actionOwner() const { return m_owner; }
    // Ticks every action whose name stands between commas in the text (",ActA,ActB,").
    void setChosen(const QString& names) { m_chosen = names; }

    // Fills the list: the caption of every action of the owner, in component order.
    void fillList();
    // Component names of the ticked actions, in list order.
    QStringList checkedNames() const;
    // "," followed by each ticked name and ",": what the editor keeps.
    QString checkedText() const;

    QListWidget* list() const { return m_list; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void onShow() override { fillList(); }

private:
    QPointer<QWidget> m_owner;
    QString m_chosen;
    QListWidget* m_list;
    QPushButton* m_apply;
    QPushButton* m_cancel;
};

// The one action list of the run.
TfrmListActions& frmListActions();
