// "Древовидный поиск ЛС": the catalogue's trade names holding every word of a search text, each
// with its dosage forms; a double click chooses the text to search the price list for.
#pragma once

#include "kit/ui/form.h"

#include <QString>
#include <optional>
#include <vector>

class TDM;
class QTreeWidget;
class QTreeWidgetItem;

struct DrugsTreeForm {
    QString fullFormName;
    int tradeNameId = 0;
};
struct DrugsTreeName {
    QString tradeName;
    std::vector<DrugsTreeForm> forms;
};

// The tree of a search text: catalogue trade names whose short name holds every word.
std::vector<DrugsTreeName> LoadDrugsTree(TDM& dm, const QString& searchText);
// The text a second-level node stands for: the short name of its trade-name id.
QString DrugsTreeFormText(TDM& dm, int tradeNameId);

class TFormSearchDrugsTree : public kit::ui::Form {
    Q_OBJECT
public:
    TFormSearchDrugsTree(TDM& dm, const QString& searchText, QWidget* owner = nullptr);

    bool isEmpty() const;
    QString chosenText() const { return m_chosen; }
    QTreeWidget* tree() const { return m_tree; }
    // A double click on a node.
    void Choose(QTreeWidgetItem* item);

private:
    TDM& m_dm;
    QTreeWidget* m_tree;
    QString m_chosen;
};

// Opens the tree modally; the chosen text, or nothing (also when no name matches).
std::optional<QString> ChooseFromDrugsTree(TDM& dm, const QString& searchText, QWidget* owner = nullptr);
