// "Анализ остатков на складах": the stock as it stood at a chosen date, per storage or for all,
// every line coloured by its age, with the sums at purchase and retail prices.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/AnalysisServices.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

class QComboBox;
class QDateTimeEdit;
class QMenu;

class TfrmAnalizOstatki : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmAnalizOstatki(backoffice::AnalysisServices services, QWidget* parent = nullptr);
    ~TfrmAnalizOstatki() override;

    void Reopen();
    // "Движение товара" and "Посмотреть в накладной" for the current row.
    void ShowGoodsHistory();
    void ShowInInvoice();

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Анализ остатков"); }

    QComboBox* storage() const { return m_storage; }
    QDateTimeEdit* date() const { return m_date; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void fillStorage();
    QVariant current(const char* field) const;

    backoffice::AnalysisServices m_s;
    QComboBox* m_storage = nullptr;
    QDateTimeEdit* m_date = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    bool m_opened = false;
};
