/*
 * Registers factories for the analysis, report and trading-terminal windows under their class
 * names, so the main window can open them by name. The three analysis forms each receive a fresh
 * set of callbacks from analysisServices, through which they reach price lists, orders, stock and
 * invoices without knowing the main window. Those callbacks watch the window through a QPointer
 * and do nothing, or return false, once it is gone. The trading terminal is a separate process, so
 * its factory returns no form.
 */
#include "shell/AnalysisWiring.h"

#include "core/DMServices.h"
#include "core/UnitDM.h"
#include "backoffice/FormManagerReport.h"
#include "backoffice/FormReport.h"
#include "backoffice/SalesAnalysis.h"
#include "backoffice/frmAnalizOstatki.h"
#include "backoffice/frmAnalizSales.h"
#include "backoffice/frmTovarList.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefectBoby.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UDataPrices.h"
#include "ordering/UnitFormSelectionFromPrice.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>

namespace {

// The callbacks copy ordering by value, because the form can call them long after this function
// has returned. The data module is passed as a plain pointer and must outlive the form. Folder and
// database name are copies taken when the form is opened.
backoffice::AnalysisServices analysisServices(TfrmMain& main, const std::function<OrderingServices()>& ordering,
                                              const std::function<bool()>& orderEmpty)
{
    QPointer<TfrmMain> window(&main);
    backoffice::AnalysisServices s;
    s.dm = &main.dm();
    s.programDir = main.dm().programDir();
    s.databaseName = main.dm().DBVelmora.params().database;
    // The search box and labels are filled before the search step is run by hand, so the dialog
    // opens with the name already applied. The modal result is dropped: true means that the dialog
    // was shown, not that something was picked.
    s.pickFromPrice = [ordering](QWidget* parent, const QString& name, const QString& fabr) {
        TFormSelectionFromPrice dialog(ordering(), parent);
        dialog.searchBox()->setText(TradeNameToSearchText(name));
        dialog.SetNameLabels(name);
        dialog.SetProducerLabels(fabr);
        dialog.TimerSearchTimer();
        dialog.showModal();
        return true;
    };
    s.currentOrderEmpty = orderEmpty;
    // The services are fetched anew at each call, and their prices pointer may be null.
    s.resetPriceSource = [ordering] {
        if (TDataPrices* prices = ordering().prices)
            prices->LastSourceID = 0;
    };
    // Triggers the window's own action, so this route behaves like the menu command; without such
    // an action nothing happens.
    s.showCurrentOrder = [window] {
        if (window)
            if (kit::ui::Action* a = window->action(QStringLiteral("ActCurrentZakaz")))
                a->trigger();
    };
    // Returns false when the window, the factory or the expected form type is missing. True means
    // the placement step was reached, even if the user then picked nothing.
    s.placeShortageList = [window](std::int64_t headerId) {
        if (!window)
            return false;
        const FormFactory factory = window->services().forms.value(QStringLiteral("TFormDefectBoby"));
        if (!factory)
            return false;
        FormArgs args;
        args.id = int(headerId);
        // The form is used only for its logic and is not shown here; the unique_ptr deletes it
        // when the call ends.
        std::unique_ptr<kit::ui::Form> form(factory(*window, args));
        auto* lines = qobject_cast<TFormDefectBoby*>(form.get());
        if (!lines)
            return false;
        window->ShowProgressPanel();
        // The destructor hides the progress panel on every way out, including an exception. It
        // checks the window again, because that may have been closed during the manual picking.
        struct Hide {
            QPointer<TfrmMain> w;
            ~Hide()
            {
                if (w)
                    w->HideProgressPanel();
            }
        } hide{window};
        // All lines are selected first, since the ordering step below works on the selection; it
        // runs only if the manual picking reports success.
        lines->SelectAllLines();
        if (lines->PickLinesManually()) {
            window->LogProgress(QStringLiteral("Размещение в прайс-листе"), 0);
            lines->OrderSelectedLines();
            window->LogProgress(QString(), 1);
        }
        return true;
    };
    // The link is an optional callback filled in elsewhere. False tells the form that stock cannot
    // be opened, and the second argument is ignored.
    s.openStock = [window](int tradeNameId, const QString&) {
        if (!window || !window->services().links.openStockForAnalysis)
            return false;
        window->services().links.openStockForAnalysis(*window, tradeNameId, 0);
        return true;
    };
    s.openGoodsHistory = [window](int tradeNameId) {
        if (!window || !window->services().links.openGoodsHistory)
            return false;
        window->services().links.openGoodsHistory(*window, tradeNameId);
        return true;
    };
    s.openInvoiceAtLine = [window](int docId, const QString&, int lineId) {
        if (!window || !window->services().links.openInvoiceAtLine)
            return false;
        window->services().links.openInvoiceAtLine(*window, docId, true, lineId);
        return true;
    };
    // The program runs detached, so it survives ours; true only says that it was started.
    s.startProgram = [](const QString& program, const QStringList& arguments, const QString& folder) {
        return QProcess::startDetached(program, arguments, folder);
    };
    return s;
}

} // namespace

// Factories run after this function has returned, so they keep their own copies of both callbacks.
// QHash::insert replaces an existing entry, so the last registration of a name wins.
void WireAnalysisForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering,
                       std::function<bool()> orderEmpty)
{
    forms.insert(QStringLiteral("TfrmAnalizSales"), [ordering, orderEmpty](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmAnalizSales(analysisServices(main, ordering, orderEmpty), args.owner);
    });
    forms.insert(QStringLiteral("TfrmAnalizOstatki"), [ordering, orderEmpty](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmAnalizOstatki(analysisServices(main, ordering, orderEmpty), args.owner);
    });
    forms.insert(QStringLiteral("TfrmTovarList"), [ordering, orderEmpty](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmTovarList(analysisServices(main, ordering, orderEmpty), args.owner);
    });
    // The report manager gets a callback that rebuilds the window's report group, guarded in case
    // the window closes first.
    forms.insert(QStringLiteral("TFormManagerReport"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        QPointer<TfrmMain> window(&main);
        return new TFormManagerReport(
            main.dm(),
            [window] {
                if (window)
                    window->BuildReportGroup();
            },
            args.owner);
    });
    forms.insert(QStringLiteral("TFormReport"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormReport(main.dm(), args.id, args.owner);
    });
    // "Торговый терминал": the outside program "cash" of the program folder with the database
    // name; it has no window of ours.
    forms.insert(QStringLiteral("TFormTrading"), [](TfrmMain& main, const FormArgs&) -> kit::ui::Form* {
        const QString path = backoffice::TradingTerminalPath(main.dm().programDir());
        // The existence test comes first, so no start is attempted on a missing file; a failed
        // start shows the same warning.
        if (!QFileInfo::exists(path)
            || !QProcess::startDetached(path, {backoffice::TradingTerminalArgument(main.dm().DBVelmora.params().database)},
                                        main.dm().programDir()))
            kit::ui::showWarning(QStringLiteral("Модуль \"Торговый терминал\" не найден, для установки модуля, "
                                                "необходимо связаться со специалистом технической поддержки."),
                                 &main);
        // Null is returned on success as well, so the caller must not treat it as an error or try
        // to show a form.
        return nullptr;
    });
}
