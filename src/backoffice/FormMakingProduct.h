// "Производство": the production orders with their responsible users, read only; a double click
// shows an order's card.
#pragma once

#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

namespace kit::fb {
class Database;
class Transaction;
}

class TFormMakingProduct : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormMakingProduct(kit::fb::Database& db, QWidget* parent = nullptr);
    ~TFormMakingProduct() override;

    // The card of the current order, modal.
    void showCard();
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* rows() const { return m_model; }

private:
    kit::fb::Database& m_db;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
};
