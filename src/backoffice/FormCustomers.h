// "Справочник контрагентов": the suppliers and recipients (TBL_DISTRIBS) with a quick search;
// each edited row is committed at once, and only the columns the window shows are written.
#pragma once

#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

class QLineEdit;

namespace kit::fb {
class Database;
class Transaction;
}

class TFormCustomers : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormCustomers(kit::fb::Database& db, QWidget* parent = nullptr);
    ~TFormCustomers() override;

    // Reopens the list with the search text.
    void openList();
    // "Добавить контрагента": an empty row at the end, its name cell current.
    void addCustomer();

    QLineEdit* searchBox() const { return m_search; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::MemTable& rows() { return m_rows; }

    void done(int result) override;

private:
    bool postEdit(kit::ui::EditEvent& edit);
    void postPending();

    kit::fb::Database& m_db;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    kit::fb::MemTable m_rows;
    kit::fb::TableModel* m_model = nullptr;
    QLineEdit* m_search = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
};
