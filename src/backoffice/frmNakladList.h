// "Список документов": the incoming invoices with those waiting on the server, and the outgoing
// documents, of a period; opening, creating, posting and deleting them, and fetching the lists
// of waiting invoices.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/StockDocuments.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>
#include <memory>

class TDM;
class QComboBox;
class QDateEdit;
class QMenu;
class QTabBar;
class QTimer;
class QToolButton;

namespace kit::fb {
class EventListener;
class Transaction;
}
namespace kit::ui {
class Form;
}

struct DocListServices {
    TDM* dm = nullptr;
    // Params/InvoiceFromDistr: the waiting invoices come from the distributors day by day.
    std::function<bool()> invoiceFromDistr;
    // The internet-client session of the fetch (action code 11) around the list loads.
    std::function<void()> startSession;
    std::function<void()> endSession;
    std::function<void(const QDate& day)> loadDistribInvoiceList;
    std::function<void(const QDate& from, const QDate& to)> loadInternalInvoiceList;
    // Loads a waiting invoice (it opens); the stored document's id.
    std::function<int(int serverId, int storageId)> loadInvoice;
    // The document opening of the main window (incoming: the invoice editor).
    std::function<kit::ui::Form*(int id, const QString& caption, bool incoming)> openDocument;
    // Hide: the price data module's last source id goes back to 0.
    std::function<void()> hidden;
};

class TfrmNakladList : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmNakladList(DocListServices services, QWidget* parent = nullptr);
    ~TfrmNakladList() override;

    void Refresh();
    void OpenCurrent();
    void DeleteCurrent();
    void PostCurrent();
    void LoadFromServer();
    // "Создать": a new outgoing document of the pay type (its id).
    int CreateOutgoing(int typePay);
    void CreateIncoming();

    void setIncomingTab(bool incoming);
    void setPeriod(const QDate& from, const QDate& to);
    // The row with the id (and kind) becomes current; false when none.
    bool locate(int id, int typeNaklad);

    // The list hears the state changes of other workplaces (its event registration is confirmed).
    bool followsStateChanges() const;
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }
    QComboBox* reasonBox() const { return m_reason; }
    QComboBox* supplierBox() const { return m_supplier; }
    QAction* postAction() const { return m_post; }
    QAction* deleteAction() const { return m_delete; }
    QMenu* createMenu() const { return m_createMenu; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Список документов"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

protected:
    void onShow() override;
    void onHide() override;

private:
    void loadLayoutOnce();
    void fillFilters();
    void fillReasons();
    void fillSupplierList();
    void rebuildCreateMenu();
    void updateCommands();
    int currentValue(const char* field) const;
    bool currentIsNull(const char* field) const;
    void ensureTransaction();

    DocListServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    std::unique_ptr<kit::fb::EventListener> m_events;
    kit::fb::MemTable m_rows;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QComboBox* m_storage = nullptr;
    QComboBox* m_supplier = nullptr;
    QComboBox* m_reason = nullptr;
    QComboBox* m_dateKind = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QTabBar* m_tabs = nullptr;
    QTimer* m_dateTimer = nullptr;
    QMenu* m_createMenu = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QAction* m_delete = nullptr;
    QAction* m_post = nullptr;
    bool m_settingUp = true;
    bool m_layoutLoaded = false;
};
