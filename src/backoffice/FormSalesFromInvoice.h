// "Журнал продаж": every check line taken from the stock lines of one incoming invoice (retail
// checks and outgoing documents alike), with what is left of each stock line.
#pragma once

#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QDate>
#include <functional>

class TDM;

class TFormSalesFromInvoice : public kit::ui::Form {
    Q_OBJECT
public:
    // `expiring`: whether an expiry date lies within the configured months or has passed.
    TFormSalesFromInvoice(TDM& dm, int invoiceId, std::function<bool(const QDate&)> expiring, QWidget* parent = nullptr);
    ~TFormSalesFromInvoice() override;

    void Reload();
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }

protected:
    void onShow() override;

private:
    TDM& m_dm;
    int m_invoiceId;
    std::function<bool(const QDate&)> m_expiring;
    kit::fb::MemTable m_rows;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
};
