// "Основания документов": the reasons incoming documents carry (TBL_NAKLAD_TYPES), edited in a
// transaction of the window's own: "ОК" commits what was done, "Отмена" discards it.
#pragma once

#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

class QTabWidget;

namespace kit::fb {
class Database;
class Transaction;
}

class TFormReason : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormReason(kit::fb::Database& db, QWidget* parent = nullptr);
    ~TFormReason() override;

    // A new reason (IN_PRIHOD 1, the other flags 0) at the end of the list, its name to type.
    void addReason();
    // Deletes the current reason after the question; a reason in use stays with the error shown.
    void deleteReason();

    kit::ui::DataGrid* incomingGrid() const { return m_in; }
    kit::ui::DataGrid* outgoingGrid() const { return m_out; }
    kit::ui::DataGrid* currentGrid() const;
    QTabWidget* pages() const { return m_pages; }
    kit::fb::MemTable& rows() { return m_rows; }
    kit::fb::TableModel* model() const { return m_model; }

    void done(int result) override;

private:
    void ensureTransaction();
    void readList();
    bool postEdit(kit::ui::EditEvent& edit);
    void postPending();

    kit::fb::Database& m_db;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    kit::fb::MemTable m_rows;
    kit::fb::TableModel* m_model = nullptr;
    QTabWidget* m_pages = nullptr;
    kit::ui::DataGrid* m_in = nullptr;
    kit::ui::DataGrid* m_out = nullptr;
};
