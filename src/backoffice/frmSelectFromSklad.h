// "Подбор позиции": the stock lines of posted invoices still offered, searched by name, maker's
// barcode or the internal label code; a pick asks its quantity.
#pragma once

#include "backoffice/StockDocuments.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

class TDM;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimer;

class TfrmSelectFromSklad : public kit::ui::Form {
    Q_OBJECT
public:
    // Result codes: 1 "Закончить", 2 "Отменить ввод", 4 a pick (or the whole list).
    enum { ResultFinish = 1, ResultCancel = 2, ResultPicked = 4 };

    explicit TfrmSelectFromSklad(TDM& dm, QWidget* parent = nullptr);
    ~TfrmSelectFromSklad() override;

    void Reload();
    // Picks the current row (asks the quantity); true when something was picked.
    bool PickCurrent();
    void AddWholeList();
    // Enter in the search field.
    void SearchEnter();

    std::int64_t pickedId() const { return m_pickedId; }
    kit::Decimal pickedQnt() const { return m_pickedQnt; }
    kit::Decimal pickedPrice() const { return m_pickedPrice; }
    bool wholeList() const { return m_wholeList; }
    // The rows of the current list (for the whole list).
    std::vector<backoffice::OutgoingDocument::WholeListRow> listedRows() const;

    QLineEdit* searchEdit() const { return m_search; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }
    QCheckBox* askQuantity() const { return m_askQnt; }

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillInvoices();

    TDM& m_dm;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    kit::fb::MemTable m_rows;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QComboBox* m_storage = nullptr;
    QLineEdit* m_search = nullptr;
    QCheckBox* m_fromInvoice = nullptr;
    QComboBox* m_invoice = nullptr;
    QCheckBox* m_askQnt = nullptr;
    QTimer* m_searchTimer = nullptr;
    std::int64_t m_pickedId = 0;
    kit::Decimal m_pickedQnt;
    kit::Decimal m_pickedPrice;
    bool m_wholeList = false;
};
