// "Дефектура": the lines of one shortage list kept in TBL_DEFECTURE. Selects an offer for every
// line by the rules of the section AutoOrder and puts the chosen offers into the current order.
#pragma once

#include "kit/ui/form.h"
#include "ordering/DefectureLists.h"
#include "ordering/DefectureSelect.h"
#include "ordering/FormDefecture.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTableWidget;

// "Параметры подбора препаратов": the rules of the offer selection.
class TFormParamSearchInPrice : public QDialog {
    Q_OBJECT
public:
    TFormParamSearchInPrice(TDM& dm, QWidget* parent = nullptr);
    // Stores the rules (OK).
    void Save();
    QComboBox* source() const { return m_source; }
    QRadioButton* rule(int group, int value) const { return m_rules[group][value - 1]; }

private:
    TDM& m_dm;
    QComboBox* m_source = nullptr;
    QCheckBox* m_producer = nullptr;
    QCheckBox* m_indulgence = nullptr;
    QRadioButton* m_rules[3][3] = {};
};

class TFormDefectBoby : public kit::ui::Form {
    Q_OBJECT
public:
    TFormDefectBoby(DefectureServices services, std::int64_t headerId, QWidget* parent = nullptr);

    // Selects an offer for every line without one ("Подбор позиций").
    void SelectAllLines();
    // Picks offers for the lines without one in the price-list selection dialog, line by line;
    // false when the user cancelled.
    bool PickLinesManually();
    // "Заказать".
    void OrderSelectedLines();
    // "Параметры": the rules dialog; on OK the selection is cleared and run again.
    void EditParams();
    // "Обновить": re-reads the lines, staying on the same one.
    void Refresh();

    std::int64_t headerId() const { return m_header; }
    QTableWidget* grid() const { return m_grid; }
    QComboBox* lineFilter() const { return m_filter; }
    QComboBox* storage() const { return m_storage; }
    QLabel* countLabel() const { return m_count; }

private:
    void fillStorage();
    void updateCount();
    void postpone(bool all);

    DefectureServices m_s;
    std::int64_t m_header = 0;
    std::vector<defecture::LineRow> m_rows;
    QTableWidget* m_grid = nullptr;
    QComboBox* m_filter = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_storage = nullptr;
    QLabel* m_count = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_linesMenu = nullptr;
    QAction* m_postponeOne = nullptr;
    // "Во всех прайс листах", shared with the selection dialog.
    bool m_allLists = false;
};
