// "Инвентаризационная ведомость": one inventory sheet in its tab. Goods are counted by
// scanning barcodes or typing names into the search box, by typing into the sheet list, and
// through the found-goods dialog; "Закончить" closes the sheet into a surplus invoice and a
// loss check.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BackOfficeLinks.h"
#include "backoffice/InventoryCounting.h"
#include "backoffice/InventorySheet.h"
#include "kit/fb/memtable.h"
#include "kit/ui/form.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class TDM;
class TFormInventoryFoundGoods;

namespace kit::fb {
class TableModel;
}
namespace kit::ui {
class DataGrid;
struct EditEvent;
}

struct InventoryWindowServices {
    TDM* dm = nullptr;
    // The print list of labels (the box); none: "Закончить коробку" says it is not available.
    std::function<void(QWidget* parent, const QList<backoffice::PrintListRow>& rows)> showPrintList;
    // The id of a new surplus invoice from the reserved block of chain-wide ids.
    std::function<std::int64_t()> nextInvoiceId;
    // The settings' renumbering choice of incoming invoices (the surplus invoice's number).
    std::function<int()> invoiceRenumbering;
    // A GET of a platform script path ("/get_list_by_ean13.php?..."): the reply as text, empty
    // when the request failed.
    std::function<QString(const QString& path)> serverGet;
    // The name search dialog (trade names, or producers when `producers`): the chosen name and
    // its id; nothing when cancelled.
    struct FoundName {
        QString name;
        int id = 0;
    };
    std::function<std::optional<FoundName>(QWidget* parent, bool producers, const QString& text)> findName;
    // The add-name command: the server id of the name added (0 when the server refused it).
    std::function<int(const QString& name)> addTradeName;
    // The candidates picker "Варианты по ШК": the index of the chosen one, nothing on cancel.
    std::function<std::optional<int>(QWidget* parent, const QList<backoffice::inventory::Ean13Candidate>&)>
        chooseCandidate;
};

class TfrmInventarization : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmInventarization(InventoryWindowServices services, QWidget* parent = nullptr);
    ~TfrmInventarization() override;

    void OpenInventorySheet(int id);
    void LoadInventorySheet();
    void ApplySheetFilter();
    void UpdateInventoryTotals();
    // "Обновить": re-reads the list, keeps the current row, clears the scan buffer.
    void RefreshList();

    // Enter in the search box (a scan or a typed text).
    void SearchEnter();
    // "Закончить", "Начать новую коробку для печати", "Закончить коробку", "Параметры",
    // the equalising commands, "Добавить строку в текущую коробку", F9.
    void FinishSheet();
    void NewBox();
    void FinishBox();
    void Parameters();
    void EqualiseToBook();
    void EqualiseToZero();
    void AddCurrentRowToBox();
    void EnterPackedQuantity();

    int sheetId() const { return m_sheetId; }
    const std::optional<backoffice::inventory::SheetHeader>& header() const { return m_header; }
    const backoffice::inventory::ScanBuffer& scanBuffer() const { return m_buffer; }
    bool useInternet() const { return m_useInternet; }
    void setUseInternet(bool on) { m_useInternet = on; }

    QLineEdit* searchBox() const { return m_search; }
    QComboBox* filterBox() const { return m_filter; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_table; }
    QAction* finishAction() const { return m_finish; }
    QToolButton* actionsButton() const { return m_actionsButton; }
    QAction* refreshAction() const { return m_refresh; }
    QAction* addToBoxAction() const { return m_addToBox; }
    QLabel* startSumLabel() const { return m_startSum; }
    QLabel* actualSumLabel() const { return m_actualSum; }
    QLabel* differenceLabel() const { return m_difference; }
    QLabel* percentLabel() const { return m_percent; }
    TFormInventoryFoundGoods* foundGoods() const { return m_found; }
    QTimer* searchTimer() { return &m_searchTimer; }
    // The grid column of a field (-1 when none).
    int column(const QString& field) const;

    // Report data.
    void AddReportDataSets(kit::report::Report& report) override;
    std::optional<QVariant> ReportVariable(const QString& name) override;
    QString ReportMainDataSetName() const override;

protected:
    void onShow() override;
    void onHide() override;
    // Every time the tab shows again: the counts a sale moved meanwhile are read again.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload(std::optional<std::int64_t> locateRow);
    void refreshCounts();
    std::int64_t currentRowId() const;
    int currentRow() const;
    void locateRow(std::int64_t rowId);
    void focusGrid(const QString& field);
    void focusSearch();
    bool gridKey(QKeyEvent* key);
    void gridEnter(bool fromSearch);
    void applyTyped(const QString& field, const QString& text);
    void unlistedCode(const QString& code);
    void typedName(const QString& name);
    void showFoundGoods(bool offerBatches);
    void addFoundGoods();
    void addCopyOfRow();
    // Why a typed quantity or price of a row is refused (the bounds of StockLimits), as the
    // clerk's message naming the column, the text and the row; empty when it may be saved.
    QString guardProblem(int row, const QString& field, const QString& text, std::optional<kit::Decimal>* number) const;
    void refuseValue(const QString& message);
    bool postEdit(kit::ui::EditEvent& edit);
    backoffice::inventory::SheetRowValues rowValues(int row) const;
    void findNameForDialog(bool producers);
    void addNameFromDialog();

    InventoryWindowServices m_s;
    int m_sheetId = 0;
    std::optional<backoffice::inventory::SheetHeader> m_header;
    backoffice::inventory::SheetTotals m_totals;
    backoffice::inventory::ScanBuffer m_buffer;
    bool m_useInternet = false;
    bool m_captionReset = false;
    bool m_layoutLoaded = false;
    // The found-goods dialog's conditions on the sheet list (kept after the dialog).
    QString m_dialogEan;
    QString m_dialogName;

    QLineEdit* m_search = nullptr;
    QComboBox* m_filter = nullptr;
    QTimer m_searchTimer;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_table;
    QAction* m_finish = nullptr;
    QToolButton* m_actionsButton = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_print = nullptr;
    QAction* m_addToBox = nullptr;
    QMenu* m_actionsMenu = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QLabel* m_startSum = nullptr;
    QLabel* m_actualSum = nullptr;
    QLabel* m_difference = nullptr;
    QLabel* m_percent = nullptr;
    TFormInventoryFoundGoods* m_found = nullptr;
};
