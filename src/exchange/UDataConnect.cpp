/*
 * Links the program's live settings and database to the platform's server scripts and runs the
 * exchange steps over that link. The environment supplies values through callbacks. The full
 * update calls its steps through a replaceable step interface, while the single reference
 * downloads build a loader over the same database. Steps share three transactions, and whatever a
 * failing step leaves active in them is rolled back before the error is raised or reported. The
 * full update neither opens nor closes the line, the hand-over to distributors only closes it, and
 * the single-name downloads do both.
 */
#include "exchange/UDataConnect.h"

#include "core/EngineErrorText.h"
#include "kit/xml/xml_parser.h"
#include "core/ProgramSettings.h"
#include "core/SettingsStore.h"
#include "core/UnitDM.h"
#include "core/DMServices.h"
#include "exchange/ReferenceSteps.h"
#include "exchange/PriceMarks.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"
#include "kit/zip/zip_archive.h"

#include <exception>
#include <optional>

TmdConnect* mdConnect = nullptr;

// --- the program's environment ----------------------------------------------------------------

ConnectEnvironment ProgramConnectEnvironment(ProgramSettings& settings, TDM& dm, bool testMode)
{
    // The callbacks hold references to settings and dm and read them when called, so a changed
    // setting shows at the next request. Both objects must therefore outlive the environment and
    // each copy of it. Only testMode is fixed here.
    ConnectEnvironment env;
    env.store = &dm;
    env.addressing = [&settings, &dm, testMode] {
        return ReadServerAddressSettings(dm, settings.userCode(), dm.InstallationKey, testMode);
    };
    env.internetConnection = [&settings] { return settings.internetConnection(); };
    env.autoUpdateExe = [&settings] { return settings.autoupdateExe(); };
    env.invoiceFromDistr = [&settings] { return settings.invoiceFromDistr(); };
    env.mailPassword = [&settings] { return settings.eMailPassword(); };
    env.programVersion = [&dm] { return dm.ProgramVersion; };
    env.computerName = [&dm] { return dm.ComputerName; };
    // A borrowed pointer: TmdConnect builds its transactions on this connection, so the connection
    // has to outlive the module.
    env.db = &dm.DBVelmora;
    env.prepareReestrNames = [&dm] { dm.PrepareReestrNames(); };
    env.invoices.param = [&settings](const QString& key) { return settings.value(QStringLiteral("Params"), key); };
    env.invoices.defaultStorageId = [&dm] { return qint64(dm.DefaultStorageID); };
    env.invoices.userId = [&dm] { return dm.UserID; };
    env.invoices.nextInvoiceNumber = [&settings, &dm] { return NextInvoiceNumber(dm, settings.invoiceRenumbering()); };
    env.pointCode = [&settings] { return settings.pointCode(); };
    env.userName = [&dm] { return dm.UserName; };
    return env;
}

TransportSettings ProgramTransportSettings(const ProgramSettings& settings)
{
    // Plain copied values, unlike the callbacks above: a setting changed later is seen only by
    // calling this function again.
    TransportSettings t;
    t.httpTimeoutMs = settings.httpTimeout();
    t.useProxy = settings.useProxy();
    t.proxyAddress = settings.proxyAddress();
    t.proxyPort = settings.proxyPort();
    t.proxyUser = settings.proxyUser();
    t.proxyPassword = settings.proxyPassword();
    t.serverAddress = settings.serverAddress();
    return t;
}

// --- steps that are not available -------------------------------------------------------------

TUnavailableSteps::TUnavailableSteps(std::function<void(int, const QString&)> progress)
    : m_progress(std::move(progress))
{
}

QString TUnavailableSteps::rowText(const QString& step)
{
    return QStringLiteral("%1: недоступно в этой версии программы").arg(step);
}

void TUnavailableSteps::unavailable(const QString& step)
{
    if (!m_progress)
        return;
    // The failure mark carries neither text nor row number, so the row it applies to has to be
    // opened first.
    m_progress(ProgressNewRow, rowText(step));
    m_progress(ProgressRowFailed, QString());
}

void TUnavailableSteps::LoadAds() { unavailable(QStringLiteral("Реклама")); }
void TUnavailableSteps::CheckVersion() { unavailable(QStringLiteral("Проверка новой версии программы")); }
void TUnavailableSteps::LoadPriceRegistry() { unavailable(QStringLiteral("Реестр цен")); }
void TUnavailableSteps::LoadRejectedBatches() { unavailable(QStringLiteral("Забракованные серии")); }
void TUnavailableSteps::LoadDistribInvoiceList(const QDateTime&) { unavailable(QStringLiteral("Накладные поставщиков")); }
void TUnavailableSteps::LoadInternalInvoiceList(const QDateTime&, const QDateTime&)
{
    unavailable(QStringLiteral("Внутренние накладные"));
}
void TUnavailableSteps::LoadSupplierRefusals() { unavailable(QStringLiteral("Отказы поставщиков")); }
void TUnavailableSteps::LoadReferenceCatalogue() { unavailable(QStringLiteral("Справочник")); }
void TUnavailableSteps::MailExchange(bool, bool) { unavailable(QStringLiteral("Электронная почта")); }
void TUnavailableSteps::CheckNewPrintForms() { unavailable(QStringLiteral("Печатные формы и скрипты")); }
void TUnavailableSteps::LoadPriceLists() { unavailable(QStringLiteral("Прайс-листы")); }
int TUnavailableSteps::SendDataToDistrib(qint64)
{
    unavailable(QStringLiteral("Отправка данных поставщику"));
    // Zero adds nothing to the total in SendDataToDistribs, which sums positive results only.
    return 0;
}

// --- the module --------------------------------------------------------------------------------

TmdConnect::TmdConnect(ConnectEnvironment env, IFullUpdateSteps* steps) : m_env(std::move(env))
{
    setSteps(steps);
    // Without a database the three transactions stay null, which rollBackOpenWork allows for.
    if (m_env.db) {
        TrSavePrice = std::make_unique<kit::fb::Transaction>(*m_env.db);
        TrWorkEMLRules = std::make_unique<kit::fb::Transaction>(*m_env.db);
        TransInvoice = std::make_unique<kit::fb::Transaction>(*m_env.db);
    }
}

TmdConnect::~TmdConnect()
{
    // Work a step left open is not committed by going away.
    try {
        // An exception leaving a destructor would terminate the program, so a failing rollback is
        // swallowed here.
        rollBackOpenWork();
    } catch (...) {
    }
}

void TmdConnect::setSteps(IFullUpdateSteps* steps)
{
    // The given step set is not owned: the caller keeps it alive for as long as the module may run
    // steps.
    if (steps) {
        m_steps = steps;
        return;
    }
    // The built-in set is made once and kept for later calls with null. It reports through
    // progress(), not through a copy of the callback, so a callback put into environment()
    // afterwards is used as well.
    if (!m_ownSteps)
        m_ownSteps = std::make_unique<TUnavailableSteps>([this](int kind, const QString& text) { progress(kind, text); });
    m_steps = m_ownSteps.get();
}

void TmdConnect::progress(int kind, const QString& text) const
{
    if (m_env.progress)
        m_env.progress(kind, text);
}

QDateTime TmdConnect::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTime();
}

ServerAddressSettings TmdConnect::addressing() const
{
    // Without a callback the built-in hosts apply, with an empty pharmacy code and -1 as the
    // installation key.
    return m_env.addressing ? m_env.addressing() : ServerAddressSettings{};
}

QString TmdConnect::scriptUrl(const QString& key) const
{
    // Each call costs a look-up request to find the host, so building a URL can wait on the
    // network.
    return GetScriptName(addressing(), key);
}

bool TmdConnect::moduleOn(const QString& group) const
{
    if (!m_env.store)
        return true;
    // The stored text is trimmed before the comparison, so " 1 " also switches the module off,
    // while "01" or "0" leaves it on.
    return m_env.store->getParam(visual_config::Section, group, QStringLiteral("2"), false, true).trimmed()
           != QLatin1String("1");
}

// --- connection --------------------------------------------------------------------------------

void TmdConnect::OpenLine()
{
    m_dialer.reset();
    const QString method = m_env.internetConnection ? m_env.internetConnection() : QString();
    // The first connection item stands for the permanent connection. It and an empty method both
    // leave m_dialer null, and Disconnect then has nothing to hang up.
    if (!method.isEmpty() && method != ProgramSettings::connectionItems().first()) {
        std::unique_ptr<TCustomConnect> dialer =
            m_env.makeDialer ? m_env.makeDialer() : std::make_unique<TInetDial>(m_env.parentWindow, true);
        // The dialer is stored only after it has connected. When dialling raises, the local
        // pointer destroys it and dialerOpen() stays false.
        dialer->Connect(method);
        m_dialer = std::move(dialer);
    }
}

bool TmdConnect::Connect(bool ShowMessage)
{
    // A failed dial leaves this method as an exception, not as false; false means that the line
    // was opened but the server did not give the expected answer.
    OpenLine();
    if (!TestConnection()) {
        // The line is given up before the message appears, so it is not held while the user reads
        // it.
        Disconnect();
        if (ShowMessage)
            kit::ui::message({MsgNoServerConnectionCaption, MsgNoServerConnection, kit::ui::Icon::Warning,
                              kit::ui::Button::Ok, kit::ui::Button::None, m_env.parentWindow});
        return false;
    }
    return true;
}

bool TmdConnect::Disconnect()
{
    if (m_dialer) {
        m_dialer->Disconnect();
        // Dropping the dialer makes a second call harmless, so callers may disconnect without
        // knowing whether the line was dialled.
        m_dialer.reset();
    }
    return true;
}

bool TmdConnect::TestConnection()
{
    if (IsInternetOffline())
        SetInternetOffline(false);
    QStringList lines;
    HttpGetList(QStringLiteral("http://") + LookupHostName(addressing())
                    + QStringLiteral("/get_price.php?subject=TestConnect&action=0"),
                lines);
    // The whole reply has to be the word, in this exact case. The lines "" and "TestConnect" join
    // to "\r\nTestConnect\r\n" and pass after trimming; a page that merely contains the word
    // fails, as does an empty reply.
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text.trimmed() == QLatin1String("TestConnect");
}

void TmdConnect::MarkSession(int Action)
{
    // Read once, so the pharmacy code (sent as subject) and the installation key (sent as key_id)
    // come from the same reading. With protocol version 12 the request goes to
    // /client_scripts/version12/start_connection.php.
    const ServerAddressSettings s = addressing();
    const QString version = m_env.programVersion ? m_env.programVersion() : QString();
    QStringList lines;
    HttpGetList(SessionMarkUrl(LookupHostName(s), ProtocolVersion, s.userCode, Action, s.installationKey, version),
                lines);
}

// --- helpers -----------------------------------------------------------------------------------

namespace {

// The entry, or nullopt when the archive lacks it; raises the unpack message for anything that
// is not a readable archive.
std::optional<QByteArray> extractEntry(const QByteArray& source, const QString& entryName)
{
    // Opening and extracting are both inside the try, so an entry that cannot be read gives the
    // same message as data that is no archive.
    try {
        const kit::zip::Archive archive = kit::zip::Archive::open(source);
        return archive.extract(entryName);
    } catch (const std::exception&) {
        throw ExchangeError(MsgUnpackFailed);
    }
}

}  // namespace

bool TmdConnect::UnzipEntry(const QByteArray& Source, QByteArray& Dest, const QString& EntryName)
{
    std::optional<QByteArray> data = extractEntry(Source, EntryName);
    // Dest is written only after extraction has finished, which is why it may be the same object
    // as Source, and why it keeps its content when extraction raises. The result tells a missing
    // entry from one that is present but empty, since Dest is empty in both cases.
    Dest = data ? *data : QByteArray();
    return data.has_value();
}

void TmdConnect::UnzipRequiredEntry(const QByteArray& Source, QByteArray& Dest, const QString& EntryName)
{
    std::optional<QByteArray> data = extractEntry(Source, EntryName);
    // Only a missing entry is refused: one that exists with no content passes and empties Dest.
    if (!data)
        throw ExchangeError(MsgUnpackFailed);
    Dest = *data;
}

void TmdConnect::XmlChildValue(const TXMLItem* Item, const QString& Name, QString& Value)
{
    // Cleared first, so a variable reused for several children never keeps the text of the
    // previous one.
    Value.clear();
    if (!Item)
        return;
    const int index = Item->IndexOfName(QStringView(Name));
    if (index >= 0)
        Value = DecodeCp1251(Item->Items(index)->Text());
}

// --- full update -------------------------------------------------------------------------------

void TmdConnect::rollBackOpenWork()
{
    // The steps reach these transactions as public members of the module. One left active would
    // carry half-done work into the next step, so both step runners call this after a failure.
    // Null and inactive ones are passed over.
    for (auto* tr : {TrSavePrice.get(), TransInvoice.get(), TrWorkEMLRules.get()})
        if (tr && tr->isActive())
            tr->rollback();
}

void TmdConnect::runStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        try {
            rollBackOpenWork();
        } catch (...) {
            // The step's own error is the one to report.
        }
        // The inner handler has ended by now, so this raises the step's error again and not one
        // from the rollback.
        throw;
    }
}

void TmdConnect::runOwnStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        try {
            rollBackOpenWork();
        } catch (...) {
        }
        // The reason gets a row of its own, because the failure mark that follows has no text to
        // show.
        progress(ProgressNewRow, core::EngineErrorReason(e));
        progress(ProgressRowFailed, QString());
    }
}

void TmdConnect::LoadOfficeContacts()
{
    QStringList lines;
    HttpGetList(scriptUrl(QStringLiteral("region_info")), lines);
    // An empty reply leaves the stored phone and address as they were.
    if (lines.isEmpty() || !m_env.store)
        return;
    // Gives the text after the first "=" of the first line whose name matches in any case:
    // "Phone=12=3" gives "12=3". Names are not trimmed, so "phone =1" does not match, and lines
    // without "=" are skipped.
    auto valueOf = [&lines](const QString& name) {
        for (const QString& line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return QString();
    };
    // In a reply that has lines but lacks one of the names, that value is saved as empty text,
    // replacing the stored one.
    m_env.store->saveParam(QStringLiteral("Office"), QStringLiteral("Phone"), valueOf(QStringLiteral("phone")));
    m_env.store->saveParam(QStringLiteral("Office"), QStringLiteral("Addr"), valueOf(QStringLiteral("addr")));
}

void TmdConnect::loadInvoiceLists()
{
    // Taken once, so all requested days count from the same moment even when the download runs
    // past midnight.
    const QDateTime moment = now();
    if (m_env.invoiceFromDistr && m_env.invoiceFromDistr()) {
        progress(ProgressNewRow, MsgLoadingInvoices);
        for (int i = 1; i <= 3; ++i) {
            progress(ProgressRowStatus, QStringLiteral(" %1 из %2").arg(i).arg(3));
            // The offset runs -2, -1, 0, so the oldest day comes first: on the 10th the days are
            // the 8th, 9th and 10th.
            m_steps->LoadDistribInvoiceList(moment.addDays(i - 3));
        }
    } else {
        m_steps->LoadInternalInvoiceList(moment.addDays(-4), moment);
    }
    // Reached only when no list raised; an error goes straight to runStep and the row is not
    // marked done.
    progress(ProgressRowDone, QString());
}

void TmdConnect::FullUpdate(const QString& unused)
{
    // Neither Connect nor Disconnect is called in here, so with a dial-up method the caller opens
    // the line beforehand and hangs up afterwards.
    Q_UNUSED(unused);
    // One workplace at a time updates the shared database; the mark is given back at the end
    // whatever happens, and a killed program's mark is taken over by the next one.
    std::optional<UpdateMark> mark;
    if (m_env.db)
        mark.emplace(*m_env.db);
    runStep([this] { MarkSession(SessionFullUpdateBegins); });
    runStep([this] { LoadOfficeContacts(); });
    // Set back after the region request and before the advertising step, so the count starts with
    // the downloads that follow.
    DownloadedBytes = 0;
    runOwnStep([this] { m_steps->LoadAds(); });
    if (m_env.autoUpdateExe && m_env.autoUpdateExe())
        runStep([this] { m_steps->CheckVersion(); });
    if (moduleOn(visual_config::Reference)) {
        // This is the step interface's method without parameters, not
        // TmdConnect::LoadPriceRegistry(bool); which code runs depends on the set given to
        // setSteps.
        runStep([this] { m_steps->LoadPriceRegistry(); });
        runStep([this] { m_steps->LoadRejectedBatches(); });
    }
    if (moduleOn(visual_config::Goods))
        runStep([this] { loadInvoiceLists(); });
    runOwnStep([this] { m_steps->LoadSupplierRefusals(); });
    runOwnStep([this] { m_steps->LoadReferenceCatalogue(); });
    const QString mailPassword = m_env.mailPassword ? m_env.mailPassword() : QString();
    // A password of blanks only counts as none, and the mail step is then skipped even when its
    // module is on.
    if (!mailPassword.trimmed().isEmpty() && moduleOn(visual_config::Mail))
        runStep([this] { m_steps->MailExchange(true, true); });
    runOwnStep([this] { m_steps->CheckNewPrintForms(); });
    if (moduleOn(visual_config::PriceLists))
        runStep([this] { m_steps->LoadPriceLists(); });
    runStep([this] { MarkSession(SessionExchangeEnds); });
}

int TmdConnect::SendDataToDistribs()
{
    int sum = 0;
    // Runs on success and on failure alike, so the caller finds the line closed and the bar at
    // zero in both cases.
    auto finish = [this] {
        Disconnect();
        if (m_env.progressBar)
            m_env.progressBar(0);
    };
    try {
        // All ids are collected and the read transaction is ended before the first send, so no
        // cursor or transaction of this method stays open while a connector library works.
        std::vector<qint64> ids;
        if (m_env.db) {
            kit::fb::Transaction tr(*m_env.db, kit::fb::Transaction::Read);
            kit::fb::Statement st(tr, QStringLiteral("SELECT DISTINCT DISTRIB_ID FROM TBL_ZAKAZ_TOVARS "
                                                     "WHERE DISTRIB_ID IS NOT NULL ORDER BY DISTRIB_ID"));
            auto rows = st.open();
            while (rows->next())
                ids.push_back(rows->field(0).asInt64());
            rows->close();
            tr.commit();
        }
        const int count = static_cast<int>(ids.size());
        for (int i = 0; i < count; ++i) {
            // Only the status of the last protocol row is changed, such as " 2 из 5"; the row
            // itself has to be opened by the caller.
            progress(ProgressRowStatus, QStringLiteral(" %1 из %2").arg(i + 1).arg(count));
            const int result = m_steps->SendDataToDistrib(ids[static_cast<size_t>(i)]);
            // Zero and negative results are left out, not subtracted: 3, -1 and 2 give 5.
            if (result > 0)
                sum += result;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return sum;
}

// --- reference downloads -------------------------------------------------------------------------

namespace {

// Builds a loader for a single call, so callbacks changed in the environment take effect at the
// next download. The URL hook refers to the module, which must outlive the loader; the callers
// here use it as a temporary.
ReferenceLoader referenceLoader(TmdConnect& connect, const ConnectEnvironment& env)
{
    if (!env.db)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    ReferenceHooks hooks;
    hooks.scriptUrl = [&connect](const QString& key) { return connect.scriptUrl(key); };
    hooks.prepareReestrNames = env.prepareReestrNames;
    hooks.actionNotice = env.actionNotice;
    hooks.resetStatus = env.resetStatus;
    ProgressSink sink;
    sink.logProgress = env.progress;
    if (env.progressRange) {
        sink.progressBar = env.progressRange;
    } else if (env.progressBar) {
        // The plain bar takes no maximum, so it is handed the raw position and the maximum is
        // dropped. The callback is copied, so the lambda does not depend on the environment.
        auto bar = env.progressBar;
        sink.progressBar = [bar](int position, int) { bar(position); };
    }
    sink.processEvents = env.processEvents;
    return ReferenceLoader(*env.db, std::move(hooks), std::move(sink));
}

}  // namespace

void TmdConnect::LoadPriceRegistry(bool Full)
{
    referenceLoader(*this, m_env).LoadPriceRegistry(Full);
}

int TmdConnect::LoadRejectedBatches(bool Full)
{
    return referenceLoader(*this, m_env).LoadRejectedBatches(Full);
}

int TmdConnect::LoadSupplierRefusals()
{
    return referenceLoader(*this, m_env).LoadSupplierRefusals();
}

int TmdConnect::LoadReferenceCatalogue(bool Full)
{
    return referenceLoader(*this, m_env).LoadReferenceCatalogue(Full);
}

void TmdConnect::LoadMissingNames(bool replaceAll)
{
    referenceLoader(*this, m_env).LoadMissingNames(replaceAll);
}

void TmdConnect::LoadTradeName(qint64 ID)
{
    // Connect has already shown its message when the test fails, so this returns quietly and
    // nothing is stored. A failed dial raises instead.
    if (!Connect(true))
        return;
    try {
        referenceLoader(*this, m_env).LoadName(NameKind::Trade, ID);
    } catch (...) {
        // Hangs up before the error goes on, so a failed look-up does not leave a dialled line
        // open.
        Disconnect();
        throw;
    }
    Disconnect();
}

void TmdConnect::LoadProducerName(qint64 ID)
{
    // Follows the same connect, load and hang-up sequence as LoadTradeName; only the kind of name
    // differs, so a change to the error handling belongs in both.
    if (!Connect(true))
        return;
    try {
        referenceLoader(*this, m_env).LoadName(NameKind::Producer, ID);
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
}
