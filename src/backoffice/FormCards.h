// "Картотека": every article with stock lines on posted invoices, with its purchases, balance,
// sales and price ranges; opens the goods history of an article.
#pragma once

#include "core/ReportServices.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QTimer>
#include <functional>
#include <memory>

class TDM;
class QLineEdit;
class QMenu;

namespace kit::fb {
class Transaction;
}

struct CardsServices {
    TDM* dm = nullptr;
    std::function<void(int tradeNameId)> openGoodsHistory;
};

class TFormCards : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TFormCards(CardsServices services, QWidget* parent = nullptr);
    ~TFormCards() override;

    // Reopens the list with the search text (the search timer's handler).
    void search();
    // "Движение товара" of the current row.
    void openGoodsHistory();

    QLineEdit* searchBox() const { return m_search; }
    QTimer* searchTimer() { return &m_timer; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* rows() const { return m_model; }
    kit::ui::CellStyle rowStyle(int modelRow) const;

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Картотека"); }

protected:
    void onShow() override;
    void onHide() override;

private:
    CardsServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QLineEdit* m_search = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;
    QTimer m_timer;
    bool m_layoutLoaded = false;
};
