/*
 * Connects the inventory windows to the main window's service table: a sheet chooser and a factory
 * for the inventory form. The factory fills a set of callbacks for ids, settings, server requests
 * and dialogs, gives them to the form and opens the sheet before returning it. The server requests
 * build their address in one helper; without the exchange module it is empty, and they return an
 * empty result without sending anything.
 */
#include "shell/InventoryWiring.h"

#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "backoffice/FormInventoryList.h"
#include "backoffice/frmFind.h"
#include "backoffice/frmInventarization.h"
#include "backoffice/frmVariantsByEAN.h"
#include "exchange/InvoiceExchange.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"

namespace {

// "http://" + the current host + "/client_scripts/version12" + path; empty without the
// exchange module.
QString platformUrl(const QString& path)
{
    if (!mdConnect)
        return QString();
    return QStringLiteral("http://") + LookupHostName(mdConnect->addressing())
           + QStringLiteral("/client_scripts/version%1").arg(ProtocolVersion) + path;
}

} // namespace

void WireInventory(MainWindowServices& services)
{
    services.chooseInventorySheet = [](TfrmMain& main) -> std::optional<int> {
        return ChooseInventorySheet(main.dm().DBVelmora, main.dm().UserID, &main);
    };
    // The factory runs later and keeps this pointer, so the services object must outlive its own
    // forms table entry. The links are read when a window is opened, so they may be filled in
    // after this call.
    MainWindowServices* all = &services;
    services.forms.insert(QStringLiteral("TfrmInventarization"), [all](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        InventoryWindowServices svc;
        svc.dm = &main.dm();
        if (all->links.showPrintList)
            svc.showPrintList = all->links.showPrintList;
        TDM* dm = &main.dm();
        // The surplus invoice takes a chain-wide id: the reserved block is topped up first.
        svc.nextInvoiceId = [dm]() -> std::int64_t {
            // Without the exchange module the top-up is skipped and the id is taken from the local
            // database as it stands.
            if (mdConnect)
                mdConnect->ReserveServerIds(InvoiceExchange::ReservedBlock);
            return InvoiceExchange::TakeServerId(dm->DBVelmora);
        };
        svc.invoiceRenumbering = [&main] { return main.settings().invoiceRenumbering(); };
        svc.serverGet = [](const QString& path) -> QString {
            const QString url = platformUrl(path);
            if (url.isEmpty())
                return QString();
            QByteArray reply;
            HttpGetStream(url, reply);
            return DecodeCp1251(reply);
        };
        svc.addTradeName = [&main](const QString& name) -> int {
            const QString url = platformUrl(backoffice::inventory::AddTradeNamePath(main.settings().userCode()));
            if (url.isEmpty())
                return 0;
            QByteArray reply;
            const QStringList fields = {QStringLiteral("trade_name=") + name};
            HttpPostMultipart(url, QStringLiteral("TN"), QStringLiteral("TN"), false, reply, &fields, QByteArray());
            const QStringList lines = SplitReplyLines(DecodeCp1251(reply));
            // The first line of the reply is read as a number: " 57 " gives 57. An empty reply or
            // other text gives 0, the same as without the exchange module.
            return lines.isEmpty() ? 0 : lines.first().trimmed().toInt();
        };
        // Copied now because svc is moved into the form below; the find callback thus holds its
        // own copy.
        const auto serverGet = svc.serverGet;
        svc.findName = [dm, serverGet](QWidget* parent, bool producers,
                                       const QString& text) -> std::optional<InventoryWindowServices::FoundName> {
            TfrmFind dialog(dm->DBVelmora, serverGet, parent);
            dialog.setMode(producers, text);
            if (dialog.showModal() != kit::ui::ModalOk)
                return std::nullopt;
            return InventoryWindowServices::FoundName{dialog.chosenName(), dialog.chosenId()};
        };
        svc.chooseCandidate = [](QWidget* parent, const QList<backoffice::inventory::Ean13Candidate>& list) {
            return ChooseEan13Variant(list, parent);
        };
        auto* form = new TfrmInventarization(std::move(svc), args.owner);
        // If the sheet cannot be opened, the caller never receives the form, so it is deleted here
        // and the error is passed on.
        try {
            form->OpenInventorySheet(args.id);
        } catch (...) {
            delete form;
            throw;
        }
        return form;
    });
}
