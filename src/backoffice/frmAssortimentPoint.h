// "Остатки на складе": the stock lines of posted invoices with their balances, searched by name
// words, a maker's barcode or the pharmacy's own label code; from a line the user opens its goods
// history, orders it from the price list, opens its invoice or rejected batch, marks the drug's
// attribute and collects lines for the print list.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BackOfficeLinks.h"
#include "backoffice/StockBrowser.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <memory>

class TDM;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;

namespace kit::fb {
class Transaction;
}

// What the stock browser calls in other windows; an empty hook makes its command say it is not
// available.
struct StockBrowserServices {
    TDM* dm = nullptr;
    std::function<void(int tradeNameId)> openGoodsHistory;
    // "Подбор из прайс листа" for the trade name and producer.
    std::function<void(QWidget* parent, const QString& tradeName, const QString& fabrName)> orderFromPrice;
    std::function<void(int invoiceId, const QString& numDoc, int lineId)> openInvoiceAtLine;
    std::function<void(const QString& brakCode)> showRejectedBatch;
    std::function<void(QWidget* parent, const QList<backoffice::PrintListRow>& rows)> showPrintList;
    // Set in the mode opened from the sales analysis: Esc goes back to it.
    std::function<void()> backToAnalysis;
    // Months of the expiry colour (Params/ExpireDate).
    std::function<int()> expiryMonths;
    std::function<QDate()> today;
};

class TfrmAssortimentPoint : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmAssortimentPoint(StockBrowserServices services, QWidget* parent = nullptr);
    ~TfrmAssortimentPoint() override;

    // "Обновить": the list again with the slots rewritten, on the same line when it is still
    // listed; the totals and the rejected-batch count are read again.
    void reload();
    // The search (its timer, Enter, Esc): the list again; the totals only when the point changed.
    void search();
    // The mode opened from the sales analysis: the stock of one trade name at a point.
    void showForAnalysis(const QString& tradeName, int storageId);
    void setAnalysisMode(std::function<void()> back);

    // Row commands on the current line.
    void openGoodsHistory();
    void orderFromPrice();
    void openInvoice();
    void showRejectedBatch();
    // Attribute 10, 11 or 12 clicked in "Признаки".
    void toggleAttribute(int attribute);
    // The name column's button: the line into the print list.
    void addToPrintList(int modelRow);
    // "Печать ценников/этикеток/стелажек".
    void showPrintList();

    void setBalanceChoice(backoffice::BalanceChoice choice);
    backoffice::BalanceChoice balanceChoice() const;
    void setStorage(int storageId);
    int storageId() const;
    void setRejectedOnly(bool on);

    QLineEdit* searchBox() const { return m_search; }
    QComboBox* pointBox() const { return m_points; }
    QCheckBox* rejectedSwitch() const { return m_rejected; }
    QLabel* totalsLabel() const { return m_totals; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* lines() const { return m_model; }
    QMenu* printMenu() const { return m_printMenu; }
    QMenu* rowMenu() const { return m_rowMenu; }
    QTimer* searchTimer() { return &m_timer; }
    QAction* attributeAction(int attribute) const;
    QAction* brakAction() const { return m_actBrak; }
    // The print list the name column's button collected (when the hook shows it, it gets them).
    const QList<backoffice::PrintListRow>& collected() const { return m_collected; }
    // The value of a field in a model row.
    kit::fb::Value lineValue(int modelRow, const QString& field) const;
    int currentRow() const { return m_grid->currentModelRow(); }
    bool selectLine(std::int64_t id);
    // The background of a row's cell (grid column), for what the colours say.
    kit::ui::CellStyle styleOf(int modelRow, int column) const;

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Остатки"); }

protected:
    void onShow() override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureTransaction();
    void fillPoints();
    void openList();
    void updateTotals();
    void escape();
    void prepareRowMenu();
    bool postEdit(kit::ui::EditEvent& edit);
    void notAvailable(const QString& what);
    int fieldColumn(const QString& field) const;

    StockBrowserServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_points = nullptr;
    QButtonGroup* m_balance = nullptr;
    QCheckBox* m_rejected = nullptr;
    QLabel* m_totals = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;
    QAction* m_actHistory = nullptr;
    QAction* m_actOrder = nullptr;
    QAction* m_actInvoice = nullptr;
    QAction* m_actBrak = nullptr;
    QAction* m_actAttr[3] = {nullptr, nullptr, nullptr};
    QTimer m_timer;
    QList<backoffice::PrintListRow> m_collected;
    bool m_layoutLoaded = false;
    bool m_reloading = false;
    std::optional<int> m_totalsStorage;   // the point the totals were read for
};
