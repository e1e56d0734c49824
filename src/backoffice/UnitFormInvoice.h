// "Накладная": the window of one incoming invoice in a tab of the main window. It shows and
// edits the header and the stock lines of an InvoiceDocument, runs the first opening of a
// loaded invoice, prices the lines with the markup dialog or the pricing script, saves,
// posts, takes the posting back, sends, imports, and prints labels and the print menu's
// templates.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BackOfficeLinks.h"
#include "backoffice/InvoiceDocument.h"
#include "kit/ui/form.h"
#include "ordering/frmSelTradeName.h"

#include <QPointer>

#include <functional>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;
class ProgramSettings;
class TDM;

namespace kit::fb {
class TableModel;
}
namespace kit::ui {
class DataGrid;
struct EditEvent;
}

namespace backoffice {

class PricingScript;
class TfrmSetRoznNac;

// The first opening's session with the server: started (action code 14) when made, ended when
// destroyed; its step maps and fetches the names of one line.
class IFirstOpeningSession {
public:
    virtual ~IFirstOpeningSession() = default;
    virtual void nameStep(qint64 lineId) = 0;
    // After the last line's step: the names stored by the steps are committed.
    virtual void namesDone() = 0;
};

struct InvoiceWindowServices {
    TDM* dm = nullptr;
    // The live settings (the values the settings window holds).
    std::function<ProgramSettings*()> settings;
    // Hooks to the other back-office windows (labels, sales journal).
    std::function<const BackOfficeLinks*()> links;
    InvoiceDocumentHooks document;
    // The first opening's server session in the invoice transaction; empty: names are not
    // fetched.
    std::function<std::unique_ptr<IFirstOpeningSession>(kit::fb::Transaction& tr)> firstOpeningSession;
    // "К стандарту" in the invoice transaction.
    std::function<void(kit::fb::Transaction& tr, int docId)> toStandard;
    // Marks the exchange session before a send (action code 12).
    std::function<void(int action)> markSession;
    // "Выбор торгового наименования": the chosen trade name's platform id (0 when cancelled)
    // and the name the user chose.
    std::function<PickedName(QWidget* parent)> pickTradeName;
    // Fetches a trade name from the server into the local dictionary.
    std::function<void(qint64 tradeNameId)> fetchTradeName;
    // The program folder (Scripts/, Forms/).
    QString programDir;
};

namespace invoice_window_msg {
inline const QString Caption = QStringLiteral("Накладная");
inline const QString PostQuestion = QStringLiteral(
    "Вы уверены, что хотите провести документ?\n\nПосле проведения, документ будет закрыт для редактирования.");
inline const QString Done = QStringLiteral("Операция выполнена успешно.");
inline const QString CloseQuestion = QStringLiteral("В накладной были сделаны изменения. Сохранить накладную?");
inline const QString SendDone = QStringLiteral("Отправка накладной успешно завершена.");
inline const QString Counting = QStringLiteral("Подсчет накладной...");
inline const QString DeleteSelected = QStringLiteral("Удалить выделенную позицию?");
inline const QString DeleteCurrent = QStringLiteral("Удалить текущую строку?");
inline const QString LabelsNotBuilt = QStringLiteral("Печать этикеток недоступна в этой версии программы.");
inline const QString SalesNotBuilt = QStringLiteral("Журнал продаж недоступен в этой версии программы.");
inline const QString ImportPosted = QStringLiteral(
    "Накладная проведена: строки в неё не импортируются. Чтобы добавить строки, снимите проведение.");
inline const QString ImportFilter = QStringLiteral("Внутренний формат (*.xml)|*.xml");
// An import that failed: the file's name and why; nothing of the file is kept.
inline const QString ImportRefused = QStringLiteral("Файл «%1» не загружен: %2");
}  // namespace invoice_window_msg

// The text of a document state in the window's state label ("" for states it does not show).
QString InvoiceStateText(int state);

class TFormInvoice : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
    // The document the window edits (0 until its header is stored): the main window finds the
    // window of a document by it, a new invoice's tab included.
    Q_PROPERTY(qlonglong documentId READ documentId)
public:
    TFormInvoice(InvoiceWindowServices services, QWidget* parent = nullptr);
    ~TFormInvoice() override;

    void SetInvoiceId(int id) { m_id = id; }
    int invoiceId() const { return m_id; }
    InvoiceDocument& document() { return *m_doc; }
    qlonglong documentId() const { return m_doc ? qlonglong(m_doc->id()) : 0; }
    PricingScript* pricingScript() { return m_script.get(); }

    // Prices every line with the markup dialog's values; `argument` goes to "CalcRoznPrice".
    void RecalcRetailPrices(double argument);
    // The save command; `fromControl` is false when the window's own code saves (no automatic
    // sending). Returns false when the save failed (the error was shown).
    bool ToolButtonSaveClick(bool fromControl = true);
    // "Расценка": the script loaded again, the markup dialog, pricing on "Запустить пересчет".
    void Recalc();
    void PostInvoice();       // "Провести накладную"
    void TakeBackPosting();   // "Снять проведение"
    void SendInvoice(bool toServer, bool toFile);
    void ImportInvoice();
    void AddLine();
    void DeleteLine(bool askCurrent = false);
    void RecalcSums();        // "Пересчитать"
    void ToStandard();        // "К стандарту"
    void ShowSalesJournal();
    void PrintLabels(const QString& templatePath);
    void LoadPricingScript();
    // Puts the cursor on the stock line (0 or an unknown id: the first line).
    void GoToLine(int lineId);

    bool canClose() override;

    // IReportDataOwner: "Заголовок накладной" and "Строки накладной".
    void AddReportDataSets(kit::report::Report& report) override;
    std::optional<QVariant> ReportVariable(const QString& name) override;
    QStringList ReportVariableNames() const override
    {
        return {QStringLiteral("NameDistrib"),  QStringLiteral("Поставщик"),       QStringLiteral("DistribNumDoc"),
                QStringLiteral("Номер поставщика"), QStringLiteral("DistribDataDoc"), QStringLiteral("Дата поставщика"),
                QStringLiteral("NumDoc"),       QStringLiteral("Номер документа"), QStringLiteral("DataDoc"),
                QStringLiteral("Дата документа"), QStringLiteral("Основание")};
    }
    QString ReportMainDataSetName() const override { return QStringLiteral("Строки накладной"); }

    // The controls.
    kit::ui::DataGrid* grid() const { return m_grid; }
    QToolButton* ToolButtonSave = nullptr;
    QToolButton* ToolButtonAct = nullptr;
    QToolButton* ToolButtonRecalc = nullptr;
    QToolButton* btnEtiketkaSelect = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButtonAdd = nullptr;
    QToolButton* ToolButtonDel = nullptr;
    QToolButton* ToolButtonStandart = nullptr;
    QPushButton* ButtonCalcOptSum = nullptr;
    QAction* MenuItemHold = nullptr;
    QAction* MenuItemResetHold = nullptr;
    QAction* MenuItemExport = nullptr;
    QAction* MenuItemImport = nullptr;
    QAction* MenuItemSales = nullptr;
    QAction* MenuItemCreateSaleInvoice = nullptr;
    QLabel* LabelState = nullptr;
    QLabel* LabelOwner = nullptr;
    QLineEdit* EditNumDoc = nullptr;
    QDateEdit* EditDataDoc = nullptr;
    QComboBox* ComboDistrib = nullptr;
    QComboBox* ComboStorage = nullptr;
    QComboBox* ComboType = nullptr;
    QLineEdit* EditDistribNumDoc = nullptr;
    QDateEdit* EditDistribDataDoc = nullptr;
    QLineEdit* EditSumDistrib = nullptr;
    QLineEdit* EditSumNds = nullptr;

protected:
    void onShow() override;
    // Coming back to the tab: label templates downloaded meanwhile are offered at once.
    void showEvent(QShowEvent* event) override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildColumns();
    void fillPickLists();
    void showHeader();
    void applyState();
    void rebuildLabelsMenu();
    void reloadGrid(int keepRow = -1);
    void firstOpening();
    void copySettingsToDialog();
    void headerEdited(const QString& field, const kit::fb::Value& value);
    void cellEdited(int row, int column);
    // Runs `work`; an error is shown once the current event is over (for work that runs inside
    // a cell editor's commit, where a message box would run under the closing editor).
    void deferredGuarded(const std::function<void()>& work);
    // The user's message for an edited quantity or price the line may not hold; empty: fine.
    QString EditedValueProblem(const kit::ui::EditEvent& edit) const;
    void pickLocalName(int row, bool producer);
    void retailFromMax(int row);
    ProgramSettings* settings() const;
    const BackOfficeLinks* links() const;
    int currentRow() const;

    InvoiceWindowServices m_s;
    int m_id = 0;
    bool m_titleBySave = false;   // opened as a new invoice: its saves title it by its number
    std::unique_ptr<InvoiceDocument> m_doc;
    std::unique_ptr<PricingScript> m_script;
    kit::fb::TableModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QMenu* m_actMenu = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;   // the lines grid's settings menu
    QMenu* m_labelsMenu = nullptr;
    QString m_singleLabel;
    bool m_filling = false;      // the header controls are being filled from the document
    bool m_inChangeHook = false; // the column-change processing is posting the line
    QString m_editedField;       // the field of the grid edit being posted
    int m_expireMonths = 6;
};

}  // namespace backoffice
