/*
 * Connects the invoice list, outgoing documents, sales journal and label windows to the main
 * window, its settings and the exchange. The first function registers makers that build a form
 * with its callbacks, and sets three links that other windows call. The second registers makers
 * for windows that are created once and published through global pointers. The label and
 * print-list links use those shared windows when they exist and otherwise build a temporary one
 * for the single call.
 */
#include "shell/StockDocumentsWiring.h"

#include "core/DMServices.h"
#include "core/ProgramFile.h"
#include "core/ProgramSettings.h"
#include "core/Startup.h"
#include "core/UnitDM.h"
#include "backoffice/Expiry.h"
#include "backoffice/FormSalesFromInvoice.h"
#include "backoffice/frmNakladList.h"
#include "backoffice/frmRashodNaklad.h"
#include "backoffice/frmSelectQnt.h"
#include "backoffice/frmSelectToEtiketka.h"
#include "exchange/InternetClient.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Turns the UTF-8 literals of the source, Cyrillic ones included, into Qt strings.
QString u(const char* text) { return QString::fromUtf8(text); }

// Makes a window as a child of the main window and publishes it in the global pointer given by
// reference. When the window is destroyed the pointer goes back to null, so later users see that
// it is gone.
template <class W>
QObject* makeShared(W*& global)
{
    auto* w = new W(kit::ui::mainWindow());
    global = w;
    // The signal is sent while the object is being torn down, so w is only compared as an address
    // and not used. The comparison keeps a newer window that has meanwhile taken the pointer from
    // being wiped out.
    QObject::connect(w, &QObject::destroyed, [w, &global] {
        if (global == w)
            global = nullptr;
    });
    return w;
}

} // namespace

void WireStockDocumentForms(MainWindowServices& services, std::function<void()> resetLastSource)
{
    auto& forms = services.forms;
    forms.insert(u("TfrmNakladList"), [resetLastSource](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        DocListServices s;
        s.dm = &main.dm();
        TfrmMain* mainPtr = &main;
        s.invoiceFromDistr = [mainPtr] { return mainPtr->settings().invoiceFromDistr(); };
        // One slot for the session's client, shared by startSession and endSession and by any
        // copies of them. The outer shared pointer keeps the slot alive; the inner one owns the
        // client of the current session.
        auto client = std::make_shared<std::unique_ptr<TInternetClient>>();
        s.startSession = [mainPtr, client] {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            // The session mark goes to the hosts of the run's addressing (the platform's, or the
            // simulator's in the demonstration).
            const ServerAddressSettings a = mdConnect->addressing();
            *client = std::make_unique<TInternetClient>(a.userCode, ProgramFileVersion(), a.installationKey);
            (*client)->LookupServer = a.lookupServer;
            (*client)->DefaultHost = a.defaultHost;
            (*client)->Timeout = mainPtr->settings().httpTimeout();
            (*client)->StartWork(11);
        };
        s.endSession = [client] {
            // Ending a session that was not started does nothing. The reset empties the inner
            // pointer, not the shared slot, so a later startSession can fill it again.
            if (*client)
                (*client)->EndWork();
            client->reset();
        };
        s.loadDistribInvoiceList = [](const QDate& day) { mdConnect->LoadDistribInvoiceList(QDateTime(day, QTime(0, 0))); };
        s.loadInternalInvoiceList = [](const QDate& from, const QDate& to) {
            // Both days count in full: 1 to 3 March becomes 1 March 00:00:00 to 3 March 23:59:59,
            // and the same day given twice covers that one day.
            mdConnect->LoadInternalInvoiceList(QDateTime(from, QTime(0, 0)), QDateTime(to, QTime(23, 59, 59)));
        };
        s.loadInvoice = [](int serverId, int storageId) {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            // A refused connection gives 0, while a missing exchange throws above, so the list can
            // tell the two apart.
            if (!mdConnect->Connect(true))
                return 0;
            return mdConnect->LoadInvoice(serverId, storageId);
        };
        s.openDocument = [mainPtr](int id, const QString& caption, bool incoming) {
            return mainPtr->OpenInvoice(id, caption, incoming);
        };
        s.hidden = resetLastSource;
        return new TfrmNakladList(std::move(s), args.owner);
    });
    forms.insert(u("TfrmRashodNaklad"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        RashodNakladServices s;
        s.dm = &main.dm();
        TfrmMain* mainPtr = &main;
        // The form needs only to know whether the document opened, so the returned window is
        // reduced to true or false. The last argument marks the document as incoming.
        s.openInvoice = [mainPtr](int id, const QString& caption) { return mainPtr->OpenInvoice(id, caption, true) != nullptr; };
        s.closeInvoice = [mainPtr](int id) { return mainPtr->CloseInvoice(id, true); };
        s.nextInvoiceNumber = [mainPtr] {
            // The renumbering setting is read for each new number, so a change applies to the next
            // document without reopening the window.
            return NextInvoiceNumber(mainPtr->dm(), mainPtr->settings().invoiceRenumbering());
        };
        s.exportDocument = [](int docId, const QString& file) {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            return mdConnect->ExportInvoice(false, true, docId, file, true);
        };
        s.orgName = [mainPtr] { return mainPtr->settings().orgName(); };
        return new TfrmRashodNaklad(std::move(s), args.id, args.owner);
    });
    forms.insert(u("TFormSalesFromInvoice"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        TfrmMain* mainPtr = &main;
        return new TFormSalesFromInvoice(
            main.dm(), args.id,
            [mainPtr](const QDate& date) {
                // Today's date and the number of months are taken at each check, so neither goes
                // stale while the journal is open.
                return backoffice::IsExpiring(date, QDate::currentDate(), mainPtr->settings().expireDateMonths());
            },
            args.owner);
    });

    // This link gets no main window as an argument, so it uses the global one and does nothing
    // while there is none.
    services.links.showSalesJournal = [](QWidget*, int invoiceId, const QString& numDoc, const QDate& dataDoc) {
        if (!frmMain)
            return;
        FormArgs args;
        // The invoice id is passed twice: here for the maker, which hands it to the form, and
        // below as the key of the tab.
        args.id = invoiceId;
        kit::ui::Form* form = frmMain->OpenFormInTab(u("TFormSalesFromInvoice"), invoiceId, args);
        // Number 15 of 7 March 2024 gives "Журнал продаж: Накладная №15 от 07.03.2024". Both
        // values go in with one arg() call, so a percent sign in the number is not taken for a
        // placeholder.
        if (form)
            form->setCaption(u("Журнал продаж: Накладная №%1 от %2").arg(numDoc, dataDoc.toString(u("dd.MM.yyyy"))));
    };
    services.links.printInvoiceLabels = [](QWidget* parent, const backoffice::InvoiceLabels& labels) {
        // Holds the temporary dialog when there is no shared one. It is destroyed when the link
        // returns, so run() must have finished with the window by then.
        std::unique_ptr<TfrmSelectToEtiketka> own;
        TfrmSelectToEtiketka* dialog = frmSelectToEtiketka;
        if (!dialog) {
            own = std::make_unique<TfrmSelectToEtiketka>(parent);
            dialog = own.get();
        }
        if (frmMain) {
            TfrmMain* mainPtr = frmMain;
            dialog->aptName = [mainPtr] { return mainPtr->settings().nameApt(); };
        }
        dialog->run(parent, labels);
    };
    services.links.showPrintList = [](QWidget* parent, const QList<backoffice::PrintListRow>& rows) {
        std::unique_ptr<TfrmListToPrint> own;
        TfrmListToPrint* list = frmListToPrint;
        if (!list) {
            own = std::make_unique<TfrmListToPrint>(parent);
            list = own.get();
        }
        if (frmMain) {
            TfrmMain* mainPtr = frmMain;
            list->aptName = [mainPtr] { return mainPtr->settings().nameApt(); };
            // The raw list pointer is captured by a callback that the same list stores, so it is
            // not meant to be used beyond the list's life.
            list->buildPrintMenu = [mainPtr, list](QMenu* menu) { BuildPrintMenu(mainPtr->dm(), list, menu); };
            list->previewLabels = [mainPtr] { return mainPtr->settings().labelPreview(); };
            list->printerName = [mainPtr] { return mainPtr->settings().printer(); };
            list->templateFile = [mainPtr](TfrmListToPrint::Kind kind) {
                const ProgramSettings& s = mainPtr->settings();
                // Labels and price tags have their own form names; any other kind falls to the
                // shelf tag form.
                const QString name = kind == TfrmListToPrint::Kind::Labels      ? s.labelForm()
                                     : kind == TfrmListToPrint::Kind::PriceTags ? s.priceTagForm()
                                                                                : s.shelfTagForm();
                if (name.isEmpty())
                    return QString();
                // A name with a slash of either kind is already a path and is returned as it is;
                // only a bare file name is looked up in the forms folder.
                if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
                    return name;
                QString folder = s.formsFolder();
                // With no folder set, program directory /opt/app and name tag.x, the result is
                // /opt/app/Forms/tag.x. The separator is added only when the folder does not
                // already end with one.
                if (folder.isEmpty())
                    folder = QDir(mainPtr->dm().programDir()).filePath(u("Forms"));
                if (!folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                return folder + name;
            };
        }
        // The rows go in before showModal(), which holds the call until the window is closed; a
        // temporary window is destroyed after that.
        list->appendRows(rows);
        list->showModal();
    };
}

// Only registers the makers; a window appears when the start-up object runs its maker. The first
// two fill the global pointers that printInvoiceLabels and showPrintList look at first.
void WireStockDocumentSharedWindows(core::Startup& startup)
{
    startup.setSharedWindowMaker(u("TfrmSelectToEtiketka"), [](TDM&) { return makeShared(frmSelectToEtiketka); });
    startup.setSharedWindowMaker(u("TfrmListToPrint"), [](TDM&) { return makeShared(frmListToPrint); });
    startup.setSharedWindowMaker(u("TfrmSelectQnt"), [](TDM&) { return makeShared(frmSelectQnt); });
}
