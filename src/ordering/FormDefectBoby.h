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
class QSplitter;
class QTimer;
class TPriceRowsModel;
namespace kit::ui {
class DataGrid;
}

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
    // Shown for the user's information; neither is stored.
    QCheckBox* m_expiring = nullptr;
    QCheckBox* m_imported = nullptr;
    QCheckBox* m_domestic = nullptr;
    QRadioButton* m_rules[3][3] = {};
};

class TFormDefectBoby : public kit::ui::Form {
    Q_OBJECT
public:
    TFormDefectBoby(DefectureServices services, std::int64_t headerId, QWidget* parent = nullptr);
    ~TFormDefectBoby() override;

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

    // Re-reads the offers of the current line (the search box, "Во всех прайс листах").
    void RefreshOffers();
    // Takes the offer of the panel's model row for the current line (double click or Enter).
    void PickOffer(int modelRow);
    // Double click or Enter on a line: to the offers when there are some, else a search by the
    // line's name.
    void LineActivated();
    // The quantity typed into a line's cell: a whole number of 0 or more is stored, anything
    // else is refused (false).
    bool SetLineQuantity(int modelRow, const QVariant& value);

    std::int64_t headerId() const { return m_header; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    const std::vector<defecture::LineRow>& lines() const { return m_rows; }
    kit::ui::DataGrid* offersGrid() const { return m_offers; }
    TPriceRowsModel* offersModel() const { return m_offersModel; }
    QLineEdit* searchBox() const { return m_search; }
    QCheckBox* allListsBox() const { return m_allLists; }
    QTimer* searchTimer() const { return m_searchTimer; }
    QSplitter* splitter() const { return m_splitter; }
    QComboBox* lineFilter() const { return m_filter; }
    QComboBox* storage() const { return m_storage; }
    QLabel* countLabel() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillStorage();
    void updateCount();
    void postpone(bool all);
    void lineChanged();
    const defecture::LineRow* currentLine() const;
    void saveLayouts();

    DefectureServices m_s;
    std::int64_t m_header = 0;
    std::vector<defecture::LineRow> m_rows;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_linesModel = nullptr;
    QMenu* m_gridMenu = nullptr;
    kit::ui::DataGrid* m_offers = nullptr;
    TPriceRowsModel* m_offersModel = nullptr;
    QMenu* m_offersMenu = nullptr;
    QLineEdit* m_search = nullptr;
    QCheckBox* m_allLists = nullptr;
    QTimer* m_searchTimer = nullptr;
    QSplitter* m_splitter = nullptr;
    std::int64_t m_offersLine = 0;   // the line whose offers are listed
    QComboBox* m_filter = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_storage = nullptr;
    QLabel* m_count = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_linesMenu = nullptr;
    QAction* m_postponeOne = nullptr;
    bool m_layoutsLoaded = false;
};
