/*
 * Registers the makers of the stock, goods history, card, production, reason, customer and
 * closed-check windows, and sets two links that open the history and the stock browser for a trade
 * name. A maker builds the form's callbacks around the main window and the exchange, and the links
 * come back to the same makers through OpenFormInTab(). Callbacks that need the main window later
 * hold it through a QPointer, so a call after its end does nothing or gives a default. Optional
 * links are examined when a window is opened, not when this wiring runs.
 */
#include "shell/StockWiring.h"

#include "core/DMServices.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "backoffice/FormCards.h"
#include "backoffice/FormCustomers.h"
#include "backoffice/FormGoodsHistory.h"
#include "backoffice/FormMakingProduct.h"
#include "backoffice/FormReason.h"
#include "backoffice/GoodsHistory.h"
#include "backoffice/frmAssortimentPoint.h"
#include "backoffice/frmCheckClosed.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/database.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UnitFormSelectionFromPrice.h"

#include <QLineEdit>
#include <QPointer>

namespace {

// The same constants serve the registration and the links below; if the two names differed, the
// links would ask for a window that is not registered.
const QString kStockBrowser = QStringLiteral("TfrmAssortimentPoint");
const QString kGoodsHistory = QStringLiteral("TFormGoodsHistory");

// The services of the stock browser in the main window `main`.
StockBrowserServices stockServices(TfrmMain& main, const std::function<OrderingServices()>& ordering)
{
    QPointer<TfrmMain> window(&main);
    StockBrowserServices s;
    s.dm = &main.dm();
    // The link is looked up when the user asks for the history, so it may be set or replaced after
    // the browser was made.
    s.openGoodsHistory = [window](int tradeNameId) {
        if (window && window->services().links.openGoodsHistory)
            window->services().links.openGoodsHistory(*window, tradeNameId);
    };
    s.orderFromPrice = [ordering](QWidget* parent, const QString& tradeName, const QString& fabrName) {
        // ordering() is called for each picker, so the dialog gets the services as they are now.
        // The search text and the labels are set before TimerSearchTimer() is called, and all of
        // that before showModal(), which blocks until the picker is closed.
        TFormSelectionFromPrice dialog(ordering(), parent);
        dialog.searchBox()->setText(TradeNameToSearchText(tradeName));
        dialog.SetNameLabels(tradeName);
        dialog.SetProducerLabels(fabrName);
        dialog.TimerSearchTimer();
        dialog.showModal();
    };
    // The callback is set only if the main window has the link when the browser is made; otherwise
    // it stays empty, which the browser can test. The same holds for the two links below.
    if (main.services().links.openInvoiceAtLine)
        s.openInvoiceAtLine = [window](int invoiceId, const QString&, int lineId) {
            if (window)
                window->services().links.openInvoiceAtLine(*window, invoiceId, true, lineId);
        };
    if (main.services().links.showRejectedBatch)
        s.showRejectedBatch = [window](const QString& code) {
            if (window)
                window->services().links.showRejectedBatch(*window, code);
        };
    if (main.services().links.showPrintList)
        s.showPrintList = [window](QWidget* parent, const QList<backoffice::PrintListRow>& rows) {
            if (window)
                window->services().links.showPrintList(parent, rows);
        };
    // Kept within 1 to 12 months: a setting of 0 gives 1, 9 stays 9 and 24 gives 12. Once the main
    // window is gone the answer is 6.
    s.expiryMonths = [window] { return window ? std::clamp(window->settings().expireDateMonths(), 1, 12) : 6; };
    s.today = [] { return QDate::currentDate(); };
    return s;
}

} // namespace

void WireStockForms(QHash<QString, FormFactory>& forms, backoffice::BackOfficeLinks& links,
                    std::function<OrderingServices()> ordering)
{
    forms.insert(kStockBrowser, [ordering](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmAssortimentPoint(stockServices(main, ordering), args.owner);
    });
    forms.insert(kGoodsHistory, [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        QPointer<TfrmMain> window(&main);
        GoodsHistoryServices s;
        s.dm = &main.dm();
        // As in the stock browser, the callback stays empty when the main window has no such link.
        // The caption argument is not needed, because the link opens the document by id and line.
        if (main.services().links.openInvoiceAtLine)
            s.openIncoming = [window](int invoiceId, const QString&, int lineId) {
                if (window)
                    window->services().links.openInvoiceAtLine(*window, invoiceId, true, lineId);
            };
        s.openOutgoing = [window](int checkId, const QString& caption) {
            // Opens the document as outgoing and reports whether a window came up; a main window
            // that is gone counts as not opened.
            return window && window->OpenInvoice(checkId, caption, false) != nullptr;
        };
        s.today = [] { return QDate::currentDate(); };
        auto* form = new TFormGoodsHistory(std::move(s), args.owner);
        // args.id carries the trade name set by openGoodsHistory, so the form is filled before the
        // tab gets it.
        form->SetGoods(args.id);
        return form;
    });
    forms.insert(QStringLiteral("TFormCards"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        QPointer<TfrmMain> window(&main);
        CardsServices s;
        s.dm = &main.dm();
        s.openGoodsHistory = [window](int tradeNameId) {
            if (window && window->services().links.openGoodsHistory)
                window->services().links.openGoodsHistory(*window, tradeNameId);
        };
        return new TFormCards(std::move(s), args.owner);
    });
    forms.insert(QStringLiteral("TFormMakingProduct"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        // This window and the next two need nothing but the database, so they take it directly and
        // have no services struct.
        return new TFormMakingProduct(main.dm().DBVelmora, args.owner);
    });
    forms.insert(QStringLiteral("TFormReason"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormReason(main.dm().DBVelmora, args.owner);
    });
    forms.insert(QStringLiteral("TFormCustomers"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormCustomers(main.dm().DBVelmora, args.owner);
    });
    forms.insert(QStringLiteral("TfrmCheckClosed"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        CheckClosedServices s;
        s.dm = &main.dm();
        s.loadClosedChecks = [](int serverPointId, const QString& day) {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            // Here a refused connection throws the same message as a missing exchange, so the form
            // cannot take it for a finished load.
            if (!mdConnect->Connect(false))
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            // The connection is closed after a failure too, and the error then goes on to the
            // form.
            try {
                mdConnect->LoadClosedChecks(serverPointId, day);
            } catch (...) {
                mdConnect->Disconnect();
                throw;
            }
            mdConnect->Disconnect();
        };
        s.today = [] { return QDate::currentDate(); };
        return new TfrmCheckClosed(std::move(s), args.owner);
    });

    // The goods history of a trade name: its own tab per trade name.
    links.openGoodsHistory = [](TfrmMain& main, int tradeNameId) {
        FormArgs args;
        // The trade name is both the form's argument and the key of its tab, which gives each
        // trade name a tab of its own.
        args.id = tradeNameId;
        main.OpenFormInTab(kGoodsHistory, tradeNameId, args);
    };
    // The stock browser (tab 0) showing the stock of a trade name; Esc goes back to the sales
    // analysis.
    links.openStockForAnalysis = [](TfrmMain& main, int tradeNameId, int storageId) {
        auto* browser = qobject_cast<TfrmAssortimentPoint*>(main.OpenFormInTab(kStockBrowser, 0));
        // Null when the browser could not be opened or the tab holds another window; the analysis
        // mode is then not touched.
        if (!browser)
            return;
        QPointer<TfrmMain> window(&main);
        // The way back to the analysis is set before the stock is shown. The callback checks the
        // window again, because it runs only when the user leaves the browser.
        browser->setAnalysisMode([window] {
            if (window)
                window->FindFormTab(QStringLiteral("TfrmAnalizSales"), true, 1);
        });
        // The name is read in a short read transaction that is committed before the browser starts
        // its own work, so it is not held open while the window fills.
        kit::fb::Transaction tr(main.dm().DBVelmora, kit::fb::Transaction::Read);
        const QString name = backoffice::ReadTradeName(tr, tradeNameId);
        tr.commit();
        browser->showForAnalysis(TradeNameToSearchText(name), storageId);
    };
}
