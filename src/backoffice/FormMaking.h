// "Производственная карта": one production order with the stock lines it consumes, read only.
#pragma once

#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

class QLineEdit;

namespace kit::fb {
class Database;
class Transaction;
}

class TFormMaking : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormMaking(kit::fb::Database& db, QWidget* parent = nullptr);
    ~TFormMaking() override;

    // Shows the order's name, price of the work and quantity, and its components.
    void SetMakingId(int id);

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* priceEdit() const { return m_price; }
    QLineEdit* qntEdit() const { return m_qnt; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* components() const { return m_model; }

private:
    kit::fb::Database& m_db;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_price = nullptr;
    QLineEdit* m_qnt = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
};
