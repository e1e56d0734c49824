// "Список инвентаризаций": every inventory sheet, newest first; "ОК" chooses one,
// "Создать инвентаризационную ведомость" makes a new one from stock.
#pragma once

#include "kit/fb/memtable.h"
#include "kit/ui/form.h"

#include <functional>
#include <optional>

class QPushButton;

namespace kit::fb {
class Database;
class TableModel;
}
namespace kit::ui {
class DataGrid;
}
namespace backoffice::inventory {
struct CreateSheetOptions;
}

class TFormInventoryList : public kit::ui::Form {
    Q_OBJECT
public:
    // `userId` is the creator of new sheets. `askCreate` shows the creation dialog and gives
    // its choices (nothing when cancelled); the default shows TFormInventoryCreate.
    TFormInventoryList(kit::fb::Database& db, int userId, QWidget* parent = nullptr);

    using CreateDialog = std::function<std::optional<backoffice::inventory::CreateSheetOptions>()>;
    void setCreateDialog(CreateDialog dialog) { m_createDialog = std::move(dialog); }

    // Re-reads the list and positions it on the sheet (the first row when it is not listed).
    void Reload(int locateId = 0);
    // "Создать инвентаризационную ведомость": the dialog, the new sheet, the list on it.
    void CreateSheet();
    // The sheet of the current row; 0 when the list is empty.
    int currentSheetId() const;

    kit::ui::DataGrid* grid() const { return m_grid; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* createButton() const { return m_create; }

private:
    kit::fb::Database& m_db;
    int m_userId;
    CreateDialog m_createDialog;
    kit::fb::MemTable m_table;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_create = nullptr;
};

// The sheet chosen in the list shown modally; nothing when the user did not confirm one.
std::optional<int> ChooseInventorySheet(kit::fb::Database& db, int userId, QWidget* parent);
