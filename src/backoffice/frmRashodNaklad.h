// "Расходная накладная": an outgoing document (a check of the recipient, pay type and lines),
// saved, posted and taken back; its lines come from the stock picker.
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
class QDateTimeEdit;
class QLabel;
class QMenu;
class QToolButton;
class TfrmSelectFromSklad;

struct RashodNakladServices {
    TDM* dm = nullptr;
    // Opens the invoice made for the receiving point in the invoice editor (false: not available).
    std::function<bool(int invoiceId, const QString& caption)> openInvoice;
    // Closes that invoice's window when one is open (false: the clerk kept it open).
    std::function<bool(int invoiceId)> closeInvoice;
    // The number a new incoming invoice takes.
    std::function<QString()> nextInvoiceNumber;
    // Exports the document to the internal XML file.
    std::function<bool(int docId, const QString& fileName)> exportDocument;
    // Params/OrgName.
    std::function<QString()> orgName;
};

class TfrmRashodNaklad : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
    // The document the window edits: the main window finds the window of a document by it, a
    // new document's tab included.
    Q_PROPERTY(qlonglong documentId READ documentId)
public:
    TfrmRashodNaklad(RashodNakladServices services, int docId, QWidget* parent = nullptr);
    ~TfrmRashodNaklad() override;

    void Save();
    void Post();
    void TakeBack();
    void Export();
    void AddFromPicker();
    void DeleteLine();
    void PickOne();

    backoffice::OutgoingDocument& document() { return m_doc; }
    qlonglong documentId() const { return m_doc.header.id; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    QComboBox* recipientBox() const { return m_agent; }
    QComboBox* payTypeBox() const { return m_payType; }
    QAction* saveAction() const { return m_save; }
    QAction* postAction() const { return m_postAct; }
    QAction* takeBackAction() const { return m_takeBack; }
    QLabel* stateLabel() const { return m_state; }
    // The picker the commands use (made on first use).
    TfrmSelectFromSklad* picker();

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Расходная накладная"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

protected:
    void onShow() override;
    void onHide() override;

private:
    void reload();
    void showDocument();
    void takeHeader();

    RashodNakladServices m_s;
    backoffice::OutgoingDocument m_doc;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QComboBox* m_agent = nullptr;
    QComboBox* m_payType = nullptr;
    QDateTimeEdit* m_date = nullptr;
    QLabel* m_state = nullptr;
    QAction* m_save = nullptr;
    QAction* m_add = nullptr;
    QAction* m_del = nullptr;
    QAction* m_postAct = nullptr;
    QAction* m_takeBack = nullptr;
    QMenu* m_actions = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    std::unique_ptr<TfrmSelectFromSklad> m_picker;
    bool m_layoutLoaded = false;
};
