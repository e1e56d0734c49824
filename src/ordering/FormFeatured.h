// Expected goods: names the pharmacy waits for. "Добавление в ожидаемы товар" takes a name with
// suggestions from the name dictionary; "Ожидаемый товар" lists and deletes the entries.
#pragma once

#include "kit/ui/form.h"

#include <QString>
#include <QTimer>
#include <vector>

class TDM;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStandardItemModel;
namespace kit::ui {
class DataGrid;
}

struct NameSuggestion {
    int id = 0;   // platform trade-name id
    QString name;
};

// The first 100 names of the dictionary holding every word of the text; none for a text of 2
// characters or fewer.
std::vector<NameSuggestion> FeaturedSuggestions(TDM& dm, const QString& text);
// Adds an expected good (id 0 when no dictionary name was chosen).
void AddFeaturedItem(TDM& dm, int tradeNameId, const QString& name);

struct FeaturedItem {
    int id = 0;
    QString name, producer;
    int status = 0;
};
// The entries with their dictionary names (or the stored ones), by name and producer.
std::vector<FeaturedItem> LoadFeaturedItems(TDM& dm);

class TFormFeaturedAdd : public kit::ui::Form {
    Q_OBJECT
public:
    TFormFeaturedAdd(TDM& dm, const QString& preset, QWidget* parent = nullptr);

    int chosenId() const { return m_chosenId; }
    QString nameText() const;

    QLineEdit* nameEdit() const { return m_name; }
    QListWidget* suggestions() const { return m_list; }
    QTimer* timer() { return &m_timer; }
    // The suggestion search (what the timer does).
    void SearchSuggestions();
    // Enter or double click on a suggestion.
    void AcceptSuggestion();
    // Esc in the list.
    void DropSuggestion();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideList();

    TDM& m_dm;
    QLineEdit* m_name;
    QListWidget* m_list;
    QTimer m_timer;
    QString m_typed;
    QString m_lastSearched;
    bool m_searchedOnce = false;
    bool m_copying = false;
    int m_chosenId = 0;
};

// The entry dialog, then the insert and "Операция выполнена успешно." on OK.
void RunExpectedGoodsEntry(TDM& dm, const QString& preset, QWidget* parent = nullptr);

class TFormFeatured : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormFeatured(TDM& dm, QWidget* parent = nullptr);

    kit::ui::DataGrid* grid() const { return m_grid; }
    void Reload();
    // Deletes the current entry after the question; false when nothing was deleted.
    bool DeleteCurrent();

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDM& m_dm;
    kit::ui::DataGrid* m_grid;
    QStandardItemModel* m_model;
};
