/*
 * Connects the incoming invoice window to the running program by filling a table of callbacks from
 * the main window, the data module and the exchange module. The factory registered as
 * "TFormInvoice" builds a new table for each window it makes. The callbacks test the global
 * mdConnect when they run, not when they are made, because the exchange module can be gone by
 * then: optional work is then skipped, while export, import and the mapping to standard names
 * raise an error. The table keeps references to the main window and the data module, so both must
 * outlive it.
 */
#include "shell/InvoiceWiring.h"

#include "core/DMServices.h"
#include "core/ProgramSettings.h"
#include "backoffice/InvoiceNameMapping.h"
#include "backoffice/UnitFormInvoice.h"
#include "exchange/ConnectionLog.h"
#include "exchange/InternetClient.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/prompt.h"
#include "ordering/frmSelTradeName.h"

#include <QDateTime>
#include <QCoreApplication>

namespace {

// The first opening's session: the internet client's session (action code 14) with its names
// look-ups, and the name mapping of each line in the invoice transaction.
class FirstOpeningSession : public backoffice::IFirstOpeningSession {
public:
    FirstOpeningSession(TfrmMain& main, kit::fb::Transaction& tr)
        : m_client(main.settings().userCode(), main.dm().ProgramVersion, main.dm().InstallationKey)
    {
        ProgramSettings& s = main.settings();
        m_client.Timeout = s.httpTimeout();
        // The addresses are copied once, so a later change to the settings does not reach a
        // session already open. Without the exchange module the client keeps what its constructor
        // gave it.
        if (mdConnect) {
            const ServerAddressSettings a = mdConnect->addressing();
            m_client.LookupServer = a.lookupServer;
            m_client.DefaultHost = a.defaultHost;
            m_client.Subject = a.userCode;
            m_client.KeyID = a.installationKey;
        }
        // Set before StartWork, so that anything the client logs while starting reaches the
        // connection log too.
        if (s.connectionLogShown())
            m_client.OnLog = [](const QString& text) { ConnectionLog::instance().addInetLog(text); };
        m_client.StartWork(14);
        m_started = true;
        NameMappingHooks hooks;
        if (mdConnect) {
            hooks.scriptUrl = [](const QString& key) { return mdConnect ? mdConnect->scriptUrl(key) : QString(); };
            hooks.loadTradeName = [](qint64 id) { if (mdConnect) mdConnect->LoadTradeName(id); };
            hooks.loadProducerName = [](qint64 id) { if (mdConnect) mdConnect->LoadProducerName(id); };
        }
        hooks.tradeNameById = [this](qint64 id) { return m_client.GetTradeNameByID(id); };
        hooks.producerById = [this](qint64 id) { return m_client.GetProducerByID(id); };
        // Although s is a local reference, the captured one stays bound to the main window's
        // settings object after the constructor returns, and the option is read at each call.
        hooks.autoMatch = [&s] { return s.autoMatchInvoiceLines(); };
        m_mapping = std::make_unique<InvoiceNameMapping>(tr, hooks);
    }
    // The session lasts as long as this object: whoever holds it ends the work by letting it go,
    // also when an exception cuts the pass short.
    ~FirstOpeningSession() override
    {
        if (m_started)
            m_client.EndWork();
    }
    void nameStep(qint64 lineId) override { m_mapping->FirstOpeningLine(lineId); }
    void namesDone() override { m_mapping->CommitNames(); }

private:
    // Must stay declared before m_mapping, whose look-up hooks call this client through the
    // captured this. Members are destroyed in reverse order, so the mapping goes first.
    TInternetClient m_client;
    bool m_started = false;
    std::unique_ptr<InvoiceNameMapping> m_mapping;
};

}  // namespace

backoffice::InvoiceWindowServices ProgramInvoiceWindowServices(TfrmMain& main)
{
    backoffice::InvoiceWindowServices s;
    TDM& dm = main.dm();
    s.dm = &dm;
    s.programDir = dm.programDir();
    s.settings = [&main] { return &main.settings(); };
    s.links = [&main] { return &main.services().links; };
    s.document.nextInvoiceNumber = [&main, &dm] { return NextInvoiceNumber(dm, main.settings().invoiceRenumbering()); };
    s.document.userId = [&dm] { return dm.UserID; };
    // Without the exchange module nothing is reserved and the caller gets no sign of it.
    s.document.reserveServerIds = [] {
        if (mdConnect)
            mdConnect->ReserveServerIds(InvoiceExchange::ReservedBlock);
    };
    // Unlike the reservation, a missing module raises here, so that an export that never ran
    // cannot pass for a finished one.
    s.document.exportDocument = [&main](int docId, bool toServer, bool toFile) {
        if (!mdConnect)
            throw std::runtime_error("Нет связи с модулем обмена.");
        return mdConnect->ExportInvoiceXml(InvoiceQuery::Incoming, toServer, toFile, docId,
                                           main.settings().invoiceExportFolder());
    };
    s.document.importDocument = [](const QByteArray& xml, kit::fb::Transaction& tr, int docId) {
        if (!mdConnect)
            throw std::runtime_error("Нет связи с модулем обмена.");
        mdConnect->ImportInvoiceXml(xml, tr, docId);
    };
    s.firstOpeningSession = [&main](kit::fb::Transaction& tr) -> std::unique_ptr<backoffice::IFirstOpeningSession> {
        return std::make_unique<FirstOpeningSession>(main, tr);
    };
    // Maps a whole stored document outside a first-opening session. The hooks tradeNameById and
    // producerById stay unset, as they need that session's internet client; progress and finished
    // are set instead, to drive the status line.
    s.toStandard = [&main](kit::fb::Transaction& tr, int docId) {
        if (!mdConnect)
            throw std::runtime_error("Нет связи с модулем обмена.");
        NameMappingHooks hooks;
        hooks.scriptUrl = [](const QString& key) { return mdConnect ? mdConnect->scriptUrl(key) : QString(); };
        hooks.loadTradeName = [](qint64 id) { if (mdConnect) mdConnect->LoadTradeName(id); };
        hooks.loadProducerName = [](qint64 id) { if (mdConnect) mdConnect->LoadProducerName(id); };
        hooks.autoMatch = [&main] { return main.settings().autoMatchInvoiceLines(); };
        // With position 3 and maximum 20 the status line ends in "3/20". processEvents lets it
        // repaint during the pass, but also delivers clicks and timers, so other handlers can run
        // between two steps.
        hooks.progress = [&main](const QString& text, int position, int maximum) {
            main.SetStatus(QStringLiteral("%1 %2/%3").arg(text).arg(position).arg(maximum));
            QCoreApplication::processEvents();
        };
        hooks.finished = [&main] { main.SetStatus(QString()); };
        InvoiceNameMapping(tr, hooks).ToStandard(docId);
    };
    s.markSession = [](int action) {
        if (mdConnect)
            mdConnect->MarkSession(action);
    };
    s.fetchTradeName = [](qint64 id) {
        if (mdConnect)
            mdConnect->LoadTradeName(id);
    };
    // A cancelled dialog returns a default PickedName, which the caller must take as no choice.
    // Without the exchange module the dialog still opens, with an empty TradeNameServer.
    s.pickTradeName = [&dm](QWidget* parent) {
        TradeNameServer server = mdConnect ? TradeNameServerOf(*mdConnect) : TradeNameServer{};
        TfrmSelTradeName picker(dm, server, parent);
        if (picker.showModal() != kit::ui::ModalOk)
            return PickedName{};
        return PickedName{picker.chosenId(), picker.currentRow().name};
    };
    return s;
}

void WireInvoiceForms(QHash<QString, FormFactory>& forms, backoffice::BackOfficeLinks& links)
{
    forms.insert(QStringLiteral("TFormInvoice"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        auto* form = new backoffice::TFormInvoice(ProgramInvoiceWindowServices(main), args.owner);
        form->SetInvoiceId(args.id);
        return form;
    });
    links.openInvoiceAtLine = [](TfrmMain& main, int invoiceId, bool incoming, int lineId) {
        kit::ui::Form* form = main.OpenInvoice(invoiceId, QStringLiteral("Накладная"), incoming);
        if (!form) {
            kit::ui::showInfo(incoming ? QStringLiteral("Окно приходной накладной недоступно в этой версии программы.")
                                       : QStringLiteral("Окно расходной накладной недоступно в этой версии программы."),
                              &main);
            return;
        }
        // A window of another class fails the cast and simply stays open, without moving to the
        // line.
        if (auto* invoice = qobject_cast<backoffice::TFormInvoice*>(form))
            invoice->GoToLine(lineId);
    };
}

void ProgramLoadedInvoiceWindow::OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave,
                                                   const kit::Decimal& markup)
{
    kit::ui::Form* form = m_main.OpenInvoice(id, caption, true);
    auto* invoice = qobject_cast<backoffice::TFormInvoice*>(form);
    // qobject_cast accepts null, so this one test covers both a window that did not open and one
    // of another class. The user learns that the document is stored, and pricing is skipped even
    // if priceAndSave was asked for.
    if (!invoice) {
        kit::ui::showInfo(QStringLiteral("%1 загружена и сохранена в базе (код документа %2).").arg(caption).arg(id), &m_main);
        return;
    }
    // The first-opening pass (names, mapping, previous prices) runs in the window's show
    // handler; a window opened while the main window is hidden or minimised is not shown yet,
    // and pricing and saving first would raise its state past the pass.
    if (!invoice->isVisible())
        invoice->runShowHandler();
    if (!priceAndSave)
        return;
    // The prices are recalculated before the save, so that the save works on the marked-up values.
    invoice->RecalcRetailPrices(markup.toDouble());
    invoice->ToolButtonSaveClick(false);
}
