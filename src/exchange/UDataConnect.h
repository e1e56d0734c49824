// The exchange data module TmdConnect: the connection to the platform (with an optional
// dial-up), the connection test, the session marks, the shared ZIP unpacking, the full update
// that runs every download step in a fixed order, and the hand-over of pending data to the
// distributors' connector libraries.
//
// The download steps themselves live behind IFullUpdateSteps, one method per step. The module
// decides which steps run and in what order, rolls back the open work of a step that fails and
// ends the update on an error that is not the step's own.
#pragma once

#include "exchange/InetDial.h"
#include "exchange/InvoiceExchange.h"
#include "exchange/ServerAddress.h"
#include "exchange/Utils.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ISettingsStore;
class ProgramSettings;
class TDM;
class TXMLItem;
class TECXMLParser;
class QWidget;
class TMailExchange;

namespace kit::fb {
class Database;
class Transaction;
}

inline const QString MsgNoServerConnection = QStringLiteral("Нет связи с сервером");
inline const QString MsgNoServerConnectionCaption = QStringLiteral("Ошибка");
inline const QString MsgUnpackFailed = QStringLiteral("Невозможно распаковать полученный пакет данных.");
inline const QString MsgLoadingInvoices = QStringLiteral("Загрузка накладных");

// The `action` of a session mark.
enum SessionAction : int {
    SessionFullUpdateBegins = 1,
    SessionExchangeEnds = 2,
    SessionInvoiceListWork = 11,
    SessionInvoiceExport = 12,
    SessionPartialExchange = 14,
};

// Per-user module switches: section "VisualConfig", key = the caption of a group of the main
// window's group bar; "1" switches the module off, anything else (or nothing stored) leaves it on.
namespace visual_config {
inline const QString Section = QStringLiteral("VisualConfig");
inline const QString Reference = QStringLiteral("Справочная информация");
inline const QString Goods = QStringLiteral("Товары");
inline const QString Mail = QStringLiteral("Электронная почта");
inline const QString PriceLists = QStringLiteral("Прайс-листы");
}  // namespace visual_config

// Protocol row kinds of the progress protocol.
enum ConnectProgressKind : int {
    ProgressNewRow = 0,
    ProgressRowDone = 1,
    ProgressRowFailed = 2,
    ProgressRowStatus = 3,  // the status text of the last row (" %d из %d")
    ProgressRowRename = 4,
};

// The steps of the full update that other modules provide, and the hand-over of one
// distributor's pending data. Each step writes its own protocol rows. A step may raise; the
// full update decides whether that ends the update (see TmdConnect::FullUpdate).
class IFullUpdateSteps {
public:
    virtual ~IFullUpdateSteps() = default;
    virtual void LoadAds() = 0;                 // advertising
    virtual void CheckVersion() = 0;            // version check and self-update
    virtual void LoadPriceRegistry() = 0;       // price registry, incremental
    virtual void LoadRejectedBatches() = 0;     // rejected batches, incremental
    virtual void LoadDistribInvoiceList(const QDateTime& day) = 0;  // distributors' invoices of a day
    virtual void LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to) = 0;  // chain's invoices
    virtual void LoadSupplierRefusals() = 0;    // suppliers' refusals
    virtual void LoadReferenceCatalogue() = 0;  // reference catalogue, incremental
    virtual void MailExchange(bool receive, bool send) = 0;
    virtual void CheckNewPrintForms() = 0;      // print templates and scripts
    virtual void LoadPriceLists() = 0;          // price lists
    // Lets the distributor's connector library send its pending data; its result.
    virtual int SendDataToDistrib(qint64 distribId) = 0;
};

// What the module reads from and reports to the rest of the program. Empty members read as
// off / empty and report nothing.
struct ConnectEnvironment {
    ISettingsStore* store = nullptr;                      // per-user switches, Office/Phone and Office/Addr
    std::function<ServerAddressSettings()> addressing;    // hosts, pharmacy code, installation key, test mode
    std::function<QString()> internetConnection;          // Params/InternetConnection (shown text)
    std::function<bool()> autoUpdateExe;                  // Params/AutoupdateEXE
    std::function<bool()> invoiceFromDistr;               // Params/InvoiceFromDistr
    std::function<QString()> mailPassword;                // Params/EMailPassword
    std::function<QString()> programVersion;              // four numbers joined by dots
    std::function<QString()> computerName;                // this computer's name (registration)
    std::function<void(int kind, const QString& text)> progress;  // the progress protocol
    std::function<void(int value)> progressBar;           // the main progress bar
    std::function<QDateTime()> now;                       // default: the current local time
    // Makes the dial-up connector. Default: a TInetDial (which cannot dial on this system).
    std::function<std::unique_ptr<TCustomConnect>()> makeDialer;
    QWidget* parentWindow = nullptr;                      // parent of message boxes
    kit::fb::Database* db = nullptr;                      // the central database connection
    // The main progress bar with its maximum, and a turn of the event loop, for the long
    // reference downloads (registry, rejected batches, catalogue, names).
    std::function<void(int position, int maximum)> progressRange;
    std::function<void()> processEvents;
    // The main window's notice for one of its actions (TfrmMain::ShowActionNotice).
    std::function<void(const QString& action, const QString& buttonCaption, const QString& title,
                       const QString& text)> actionNotice;
    // Resets the main window's status line.
    std::function<void()> resetStatus;
    // The data module's clean-up of catalogue duplicates (TDM::PrepareReestrNames).
    std::function<void()> prepareReestrNames;
    // Invoices from the server: settings, the data module's numbers and the invoice window.
    InvoiceEnvironment invoices;
    // The chain exchanges: Params/PointCode, the logged-in user (TDM::UserName) and the main
    // window's status line.
    std::function<QString()> pointCode;
    std::function<QString()> userName;
    std::function<void(const QString& text)> status;
};

// The environment of the running program: the live settings, the data module's store,
// connection and identity values. The progress members stay for the main window to fill.
ConnectEnvironment ProgramConnectEnvironment(ProgramSettings& settings, TDM& dm, bool testMode);

// The transport's settings read from the live settings at every request.
TransportSettings ProgramTransportSettings(const ProgramSettings& settings);

// A step set for a program in which the download steps are not available yet: each step adds
// a protocol row that says so and marks it failed; nothing is downloaded, nothing is sent.
class TUnavailableSteps : public IFullUpdateSteps {
public:
    explicit TUnavailableSteps(std::function<void(int kind, const QString& text)> progress);
    void LoadAds() override;
    void CheckVersion() override;
    void LoadPriceRegistry() override;
    void LoadRejectedBatches() override;
    void LoadDistribInvoiceList(const QDateTime& day) override;
    void LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to) override;
    void LoadSupplierRefusals() override;
    void LoadReferenceCatalogue() override;
    void MailExchange(bool receive, bool send) override;
    void CheckNewPrintForms() override;
    void LoadPriceLists() override;
    int SendDataToDistrib(qint64 distribId) override;

    // The row text of an unavailable step.
    static QString rowText(const QString& step);

private:
    void unavailable(const QString& step);
    std::function<void(int, const QString&)> m_progress;
};

class TmdConnect {
public:
    // With no steps given, TUnavailableSteps reporting to env.progress.
    explicit TmdConnect(ConnectEnvironment env, IFullUpdateSteps* steps = nullptr);
    ~TmdConnect();
    TmdConnect(const TmdConnect&) = delete;
    TmdConnect& operator=(const TmdConnect&) = delete;

    void setSteps(IFullUpdateSteps* steps);
    IFullUpdateSteps& steps() { return *m_steps; }
    ConnectEnvironment& environment() { return m_env; }

    // Dials when the connection method is not "Постоянное подключение" (a failed dial raises
    // "Не удалось соединится с интернетом."), then tests the connection. A failed test hangs
    // up and, with ShowMessage, shows "Нет связи с сервером"; the result is then false.
    bool Connect(bool ShowMessage);
    // Opens the line only: dials as Connect does (a failed dial raises the same text) but does
    // not ask the platform. For the mail server, which is reached at its own address: the
    // mailbox is read while the platform is down, and a mail server out of reach is told by
    // the mail pass itself.
    void OpenLine();
    // Hangs up the dial-up connection, if any. Always true.
    bool Disconnect();
    bool dialerOpen() const { return m_dialer != nullptr; }
    // True when the server answers the test request with "TestConnect" (blanks around allowed).
    bool TestConnection();
    // Sends the session mark; the reply is ignored, a time-out raises.
    void MarkSession(int Action);

    // Dest := the content of the named entry of the ZIP archive in Source; an archive without
    // that entry leaves Dest empty (result false). Raises "Невозможно распаковать полученный
    // пакет данных." when Source is no readable archive. Source may be Dest.
    static bool UnzipEntry(const QByteArray& Source, QByteArray& Dest, const QString& EntryName);
    // The same, but a missing entry raises the unpack message as well and Dest stays as it
    // was. Steps that replace data with the entry use this one, so that a packet without its
    // entry never empties a table.
    static void UnzipRequiredEntry(const QByteArray& Source, QByteArray& Dest, const QString& EntryName);
    // Value := the text of the child element Name of Item (name without regard to case);
    // empty when there is no such child.
    static void XmlChildValue(const TXMLItem* Item, const QString& Name, QString& Value);

    // The full update, in this order: mark 1, region information, byte counter to 0,
    // advertising (own errors), version check (when automatic update is on), registry and
    // rejected batches (unless switched off), invoice lists (unless switched off), refusals
    // (own), catalogue (own), mail (with a mail password, unless switched off), print templates
    // (own), price lists (unless switched off), mark 2. Any other error ends the update at once
    // and is raised; the closing mark is then not sent. The open work of a failed step
    // (TrSavePrice, TransInvoice, TrWorkEMLRules) is rolled back in either case.
    void FullUpdate(const QString& unused = {});
    // Region information: phone and address of the office into Office/Phone and Office/Addr.
    void LoadOfficeContacts();
    // For every distributor of the order lines, the connector library sends its pending data;
    // the sum of the positive results. Hangs up and resets the progress bar in the end.
    int SendDataToDistribs();

    // --- registration of this computer in the chain's exchange system ----------------------
    // Each connects first (showing "Нет связи с сервером" when that fails, then giving an
    // empty text or 0) and disconnects at the end, whatever happened.
    // The reply of "check_register": three lines when this computer is registered.
    QString GetRegistration();
    // The chain's points as lines id=name ("register_get_point_list").
    QString GetChainPoints();
    // The computers registered in the chain as lines name=registered name.
    QString GetChainComputers();
    // Registers or updates this computer under Name, linked to PointID (0: every point). The
    // server's verdict: negative = registered to another chain, positive = done, 0 = failure.
    int RegisterComputer(const QString& Name, int PointID);

    // --- reference downloads (ReferenceLoader over the module's database) -----------------
    // The registry of maximum prices; an error is shown on its row and raised again.
    void LoadPriceRegistry(bool Full);
    // Rejected batches; the number of items read. Errors are raised.
    int LoadRejectedBatches(bool Full);
    // New suppliers' refusals (their number); new ones hand the notice to the main window.
    // Catches its own errors.
    int LoadSupplierRefusals();
    // The reference catalogue; the number of entries read. Catches its own errors.
    int LoadReferenceCatalogue(bool Full);
    // Names of the trade-name and producer ids the local tables lack.
    // `replaceAll`: the full reload of the names (see ReferenceLoader::LoadMissingNames).
    void LoadMissingNames(bool replaceAll = false);
    // One name looked up by id and stored, between Connect (with its message) and Disconnect.
    void LoadTradeName(qint64 ID);
    void LoadProducerName(qint64 ID);

    // --- mail (TMailExchange, UDataConnectMail.cpp) -------------------------------------------
    // Without an attached mail module the mail operations raise "недоступно в этой версии программы".
    void attachMail(TMailExchange* mail) { m_mail = mail; }
    TMailExchange* mail() const { return m_mail; }
    void MailExchange(bool Receive, bool Send);
    bool SendMail(int MailID);
    bool ShouldDeleteOnServer(const QDateTime& MessageDate) const;
    static QString ExtractEmails(const QString& Text);
    int ApplyMailRules(int MailID);
    // --- invoices from the server and the chain's document XML (InvoiceExchange) ----------
    void LoadInternalInvoiceList(const QDateTime& FromDate, const QDateTime& ToDate);
    void LoadDistribInvoiceList(const QDateTime& Day);
    // The new document's ID, 0 when the reply held no invoice. Disconnects in the end.
    int LoadInvoice(int ServerID, int StorageID);
    bool ExportInvoice(bool SendToServer, bool SaveToFile, int DocID, const QString& FileName, bool IsSaleDocument);
    bool ExportInvoiceXml(InvoiceQuery Query, bool SendToServer, bool SaveToFile, int DocID, const QString& FileName);
    int ImportInvoiceXml(const QByteArray& Stream, kit::fb::Transaction& Transaction, int DocID);
    void ReserveServerIds(int PacketSize);

    // A per-user module switch (visual_config keys) is on.
    bool moduleOn(const QString& group) const;
    // The URL of an operation key on a freshly looked-up host.
    QString scriptUrl(const QString& key) const;
    ServerAddressSettings addressing() const;

    // --- the chain's exchanges (UDataConnectChain.cpp) ---------------------------------------
    // The orders a point sent on a day that are not stored yet; how many were stored. A
    // transport time-out of the list raises; a failing order is not counted.
    int LoadPointOrdersOfDay(int ServerPointID, const QDate& Day);
    // Fetches and stores one order document; false when it was not stored.
    bool LoadPointOrder(int OrderID, int ServerPointID, const QDate& Day);
    // The office order XML of one order (0: the current order).
    std::unique_ptr<TECXMLParser> BuildOrderXml(const QString& Subject, int OrderID);
    // Posts an office order XML; raises MsgOfficeSendFailed unless the server accepts it, shows
    // MsgOperationDone when it does.
    void SendOrderToOffice(const QByteArray& Stream);
    // The stock list upload (its errors are raised).
    void UploadStock();
    // Marks the stock lines that belong to rejected batches; never raises.
    void CheckStockAgainstRejected();
    // Sends the goods not yet matched to the reference catalogue, shows the server's reply and
    // asks for the reference names of the day.
    void UploadGoodsForMapping(const QDate& Day);
    // Writes the reference ids the server matched for the day ("YYYY-MM-DD"); false on failure.
    bool LoadSalesMapping(int Point, const QString& Day);
    // Replaces the closed checks of a point and day ("dd.mm.yyyy"); errors are raised and
    // leave the stored day as it was.
    void LoadClosedChecks(int ServerPointID, const QString& Day);

    // --- module state read by the steps ----------------------------------------------------
    bool PriceDataChanged = false;
    qint64 DownloadedBytes = 0;
    QByteArray PriceIndexStream;
    QStringList WorkList1;
    QStringList WorkList2;
    // Transactions of the steps on the central connection (null without a database).
    std::unique_ptr<kit::fb::Transaction> TrSavePrice;
    std::unique_ptr<kit::fb::Transaction> TrWorkEMLRules;
    std::unique_ptr<kit::fb::Transaction> TransInvoice;

private:
    void progress(int kind, const QString& text) const;
    QDateTime now() const;
    // Runs a step whose errors end the update: open work is rolled back, the error raised.
    void runStep(const std::function<void()>& step);
    // Runs a step that handles its own errors: open work is rolled back and the error goes to
    // the protocol; the update goes on.
    void runOwnStep(const std::function<void()>& step);
    void rollBackOpenWork();
    void loadInvoiceLists();
    // GET of the registration key's URL with the extra query and this computer's name, on a
    // connection opened and closed around it; the reply text, empty without a connection.
    QString registrationRequest(const QString& key, const QString& extraQuery);

    ConnectEnvironment m_env;
    std::unique_ptr<IFullUpdateSteps> m_ownSteps;
    IFullUpdateSteps* m_steps = nullptr;
    std::unique_ptr<TCustomConnect> m_dialer;
    TMailExchange* m_mail = nullptr;
};

// The program's exchange module (set by start-up).
extern TmdConnect* mdConnect;
