/*
 * Fills the main window's table of window makers with the registry, rejected-batch, codeine and
 * report windows, and sets the link that jumps to a rejected batch. Each maker fills a services
 * struct with values and callbacks, moves it into a new form and gives the form its owner. The
 * callbacks reach the server through the global mdConnect, looked up at the moment of the call, so
 * the exchange may be made after this wiring has run. They hold the main window by plain
 * reference, so it has to outlive the forms opened here.
 */
#include "shell/RegistryBrakWiring.h"

#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "backoffice/BrakList.h"
#include "backoffice/frmBrakCheck.h"
#include "backoffice/frmBrakInfo.h"
#include "backoffice/frmBrakView.h"
#include "backoffice/frmCheckGNVLS.h"
#include "backoffice/frmKodein.h"
#include "backoffice/frmOtchRoszdrav.h"
#include "exchange/ConnectionLog.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// Runs an exchange download between Connect and Disconnect; false when there is no
// connection (the exchange has said so).
template <typename Work>
bool withConnection(Work&& work)
{
    // A missing exchange throws, while a refused connection returns false: the refusal has already
    // been reported by the exchange, the missing object by nobody.
    if (!mdConnect)
        throw std::runtime_error(MsgNoServerConnection.toStdString());
    if (!mdConnect->Connect(true))
        return false;
    try {
        // The connection is closed on both ways out. Without the catch a failed download would
        // leave it open; the exception itself goes on to the caller unchanged.
        work();
    } catch (...) {
        mdConnect->Disconnect();
        throw;
    }
    mdConnect->Disconnect();
    return true;
}

// Throws when there is no exchange. uploadReport() turns that into a log line, while the checkUrl
// callbacks let it out to the form that asked.
QString operationUrl(const QString& key)
{
    if (!mdConnect)
        throw std::runtime_error(MsgNoServerConnection.toStdString());
    return mdConnect->scriptUrl(key);
}

// Posts a report's XML to "SaveOtch"; the upload never stops the report: its failure goes to
// the connection log.
void uploadReport(const QString& query, const QByteArray& xml)
{
    // The address is built inside the try as well, so a missing exchange also ends as a log line
    // and not as an error in the report.
    try {
        QByteArray reply;
        // The query is joined to the address as it stands, so the caller has to supply its
        // separator and any encoding.
        HttpPostStream(operationUrl(QStringLiteral("SaveOtch")) + query, QStringLiteral("OtchData"), xml,
                       QStringLiteral("OtchData"), reply);
    } catch (const std::exception& e) {
        ConnectionLog::instance().append(QStringLiteral("Отчет не передан на сервер: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

void WireRegistryAndBrakForms(MainWindowServices& services, std::function<kit::report::Report*()> currentReport)
{
    auto& forms = services.forms;
    forms.insert(QStringLiteral("TfrmCheckGNVLS"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        RegistryWindowServices svc;
        svc.dm = &main.dm();
        // The settings are read at each call, so markups changed while the registry window is open
        // count from its next request on.
        svc.markups = [&main] {
            const ProgramSettings& s = main.settings();
            return backoffice::RegistryMarkups{s.drugMarkups(), s.narcoticMarkups(),
                                               s.markupFromManufacturerPriceWithVat()};
        };
        svc.downloadRegistry = [] { withConnection([] { mdConnect->LoadPriceRegistry(true); }); };
        svc.showProgress = [&main] { main.ShowProgressPanel(); };
        svc.hideProgress = [&main] { main.HideProgressPanel(); };
        return new TfrmCheckGNVLS(std::move(svc), args.owner);
    });
    forms.insert(QStringLiteral("TfrmBrakView"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        BrakWindowServices svc;
        svc.dm = &main.dm();
        svc.regionId = [&main] { return main.settings().regionID(); };
        svc.download = [](bool full) {
            // Stays 0 unless the download ran, so a refused connection gives the form a count of 0
            // and no exception.
            int count = 0;
            withConnection([&] { count = mdConnect->LoadRejectedBatches(full); });
            return count;
        };
        svc.showProgress = [&main] { main.ShowProgressPanel(); };
        svc.hideProgress = [&main] { main.HideProgressPanel(); };
        svc.status = [&main](const QString& text, const QString& line) { main.SetStatus(text, line); };
        svc.operationUrl = operationUrl;
        svc.fetch = backoffice::ProgramHttpFetch();
        svc.letterFolder = QDir(main.dm().programDir()).filePath(QStringLiteral("Brak"));
        // The path is made absolute first, because a file URL built from a relative path would not
        // point to a definite place on the disk.
        svc.openFile = [](const QString& file) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
        };
        return new TfrmBrakView(std::move(svc), args.owner);
    });
    forms.insert(QStringLiteral("TfrmBrakCheck"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        BrakCheckServices svc;
        svc.dm = &main.dm();
        svc.checkUrl = [] { return operationUrl(QStringLiteral("check_brak")); };
        svc.fetch = backoffice::ProgramHttpFetch();
        // A callback and not a date, so a window left open past midnight works with the new day.
        svc.today = [] { return QDate::currentDate(); };
        svc.showLetterInfo = [&main](QWidget* parent, qint64 code) {
            // The window can live on the stack because showModal() returns only after it is
            // closed.
            TfrmBrakInfo info(main.dm(), code, parent);
            info.showModal();
        };
        return new TfrmBrakCheck(std::move(svc), args.owner);
    });
    forms.insert(QStringLiteral("TfrmKodein"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        KodeinServices svc;
        svc.dm = &main.dm();
        // Read once, while the window is being made. A later change of these settings reaches only
        // a window opened afterwards, unlike the values given as callbacks.
        svc.orgName = main.settings().orgName();
        svc.orgAddress = main.settings().value(QStringLiteral("Params"), QStringLiteral("OrgAddress"));
        svc.defaultPoint = main.settings().pointCode();
        svc.upload = uploadReport;
        return new TfrmKodein(std::move(svc), args.owner);
    });
    forms.insert(QStringLiteral("TfrmOtchRoszdrav"),
                 [currentReport](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
                     OtchServices svc;
                     svc.dm = &main.dm();
                     svc.regionId = [&main] { return main.settings().regionID(); };
                     svc.orgName = main.settings().orgName();
                     svc.mailboxUser = main.settings().eMailUser();
                     svc.defaultPoint = main.settings().pointCode();
                     svc.programDir = main.dm().programDir();
                     svc.today = [] { return QDate::currentDate(); };
                     svc.checkUrl = [] { return operationUrl(QStringLiteral("check_brak")); };
                     svc.fetch = backoffice::ProgramHttpFetch();
                     svc.upload = uploadReport;
                     // Passes the function on, not a report, so the form gets the report that is
                     // current when it asks.
                     svc.currentReport = currentReport;
                     // Gives null when there is no exchange, where operationUrl() would throw; the
                     // form has to be ready for null.
                     svc.mail = []() -> TMailExchange* { return mdConnect ? mdConnect->mail() : nullptr; };
                     svc.status = [&main](const QString& text, const QString& line) { main.SetStatus(text, line); };
                     svc.showLetterInfo = [&main](QWidget* parent, qint64 code) {
                         TfrmBrakInfo info(main.dm(), code, parent);
                         info.showModal();
                     };
                     svc.askRecipient = AskOtchRecipient;
                     return new TfrmOtchRoszdrav(std::move(svc), args.owner);
                 });

    // The stock browser's F6: the rejected batches list on the batch.
    services.links.showRejectedBatch = [](TfrmMain& main, const QString& brakCode) {
        // The cast gives null both when no window was opened and when the tab holds another type;
        // either way nothing more is done. If the code is not in the list, the window stays open
        // and the message appears over it.
        auto* view = qobject_cast<TfrmBrakView*>(main.OpenFormInTab(QStringLiteral("TfrmBrakView"), 0));
        if (view && !view->locateCode(brakCode))
            kit::ui::showInfo(QStringLiteral("Забракованная серия не найдена в списке."), view);
    };
}
