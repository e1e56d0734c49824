// Incoming invoices through the platform server: the lists of invoices waiting on the server
// (the distributors' electronic invoices of one day, the chain's internal invoices of a
// period), the loading of one invoice into the stock documents, the chain's own document XML
// (export to the server or a file, import of its lines) and the block of chain-wide ids the
// server reserves for this installation.
//
// Every reply is read and checked whole before the database is touched; a list is then
// replaced, and an invoice written, in one transaction, so a bad reply or a refused line
// leaves the database as it was.
#pragma once

#include "kit/text/decimal.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class TmdConnect;

namespace kit::fb {
class Database;
class Transaction;
}

// The largest invoice document read from the server or a file: a real invoice of thousands of
// lines is a few megabytes.
inline constexpr qint64 MaxInvoiceXmlBytes = qint64(16) * 1024 * 1024;

namespace invoice_msg {
inline const QString Loading = QStringLiteral("Загрузка накладных");
inline const QString WritingLines = QStringLiteral("Идет запись товаров накладной в базу");
inline const QString NotLoaded = QStringLiteral("Накладная не загружена.");
// A line whose value the database refuses: %1 the line's number in the invoice, %2 why.
inline const QString BadLine = QStringLiteral("Строка %1 накладной: %2");
// A file given for import that holds no invoice document (empty, cut, garbled or another kind).
inline const QString NotAnInvoiceFile =
    QStringLiteral("в файле нет документа накладной: он пуст, обрезан, поврежден или это документ другого вида.");
inline const QString AlreadyLoaded = QStringLiteral("Эта накладная уже получена: приходный документ №%1 от %2.");
inline const QString BeingLoaded = QStringLiteral(
    "Эту накладную сейчас получает другое рабочее место: дождитесь окончания и откройте приходный документ.");
inline const QString SendFailed =
    QStringLiteral("При отправке произошла ошибка! Обратитесь в службу технической поддержки.");
inline const QString CaptionFormat = QStringLiteral("Приходная накладная №%1");
inline const QString CentralOffice = QStringLiteral("Центральный офис");
inline const QString BadReply = QStringLiteral("Получен неверный ответ от сервера.");
// An invoice document (or list) larger than MaxInvoiceXmlBytes: %1 the limit in megabytes.
inline const QString TooLarge = QStringLiteral("Документ накладной больше %1 МБ: накладная такого размера не загружается.");
inline const QString IdsUsedUp = QStringLiteral(
    "Закончились идентификаторы документов, выделенные сервером, и получить новые не удалось. "
    "Проверьте связь с сервером и повторите операцию.");
inline const QString AfterLoadHook = QStringLiteral("OnAfterLoadInvoice");
}  // namespace invoice_msg

// The invoice window's part of a load: opens the stored document in its tab with the caption
// and, for a distributor invoice, prices it with the retail markup and saves it.
class ILoadedInvoiceWindow {
public:
    virtual ~ILoadedInvoiceWindow() = default;
    virtual void OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave, const kit::Decimal& markup) = 0;
};

// What the invoice operations need from the rest of the program. Empty members read as empty
// and report nothing.
struct InvoiceEnvironment {
    // A setting of the section Params in its stored form (empty when not set).
    std::function<QString(const QString& key)> param;
    std::function<qint64()> defaultStorageId;       // TDM.DefaultStorageID
    std::function<int()> userId;                    // TDM.UserID
    std::function<QString()> nextInvoiceNumber;     // TDM.NextInvoiceNumber
    std::function<void(const QString& text)> status;   // the main window's status line
    // Runs a procedure of the global script with one integer argument.
    std::function<void(const QString& procedure, int argument)> runScriptHook;
    ILoadedInvoiceWindow* window = nullptr;
};

// --- formats ---------------------------------------------------------------------------------

// One row of TBL_NAKLAD_FROM_SERVER as a list reply gives it (STORAGE_ID is decided later).
struct InvoiceListRow {
    qint64 serverId = 0;
    QString numNaklad;
    std::optional<QDate> dataNaklad;
    QString distribName;
    kit::Decimal sum;
    QString pointText;   // internal: POINT_ID as written; distributor: Point_Id
};

// The internal list (children with POINT_ID, INTERNAL_NAKLAD_ID, ...), every element read.
// Raises ExchangeError for a reply that is no well-formed XML or holds an unreadable id, date
// or sum.
std::vector<InvoiceListRow> ParseInternalInvoiceList(const QByteArray& xml);
// The distributor list: children named one character and the server id; other elements are
// skipped. Raises as above.
std::vector<InvoiceListRow> ParseDistribInvoiceList(const QByteArray& xml);

// A date of the server or of a document file: "yyyy-MM-dd", "dd.MM.yyyy" or "dd.MM.yyyy
// hh:mm:ss" (only the date is kept). nullopt for empty text; raises for anything else.
std::optional<QDate> ParseInvoiceDate(const QString& text, const QString& what);

// Raises ExchangeError(BadReply) unless the Windows-1251 bytes are one well-formed document.
void RequireWellFormedXml(const QByteArray& xml);

// Which query ExportInvoiceXml reads a document with.
enum class InvoiceQuery { Incoming, Outgoing };

// --- the operations ----------------------------------------------------------------------------

class InvoiceExchange {
public:
    explicit InvoiceExchange(TmdConnect& connect);

    // Replaces TBL_NAKLAD_FROM_SERVER by the internal invoices of the period for this point.
    void LoadInternalInvoiceList(const QDateTime& fromDate, const QDateTime& toDate);
    // Replaces the rows of that day by the distributor invoices of the day.
    void LoadDistribInvoiceList(const QDateTime& day);
    // Loads one invoice; the new document's ID, 0 when the reply held no invoice.
    int LoadInvoice(int serverId, int storageId);

    bool ExportInvoice(bool sendToServer, bool saveToFile, int docId, const QString& fileName, bool isSaleDocument);
    bool ExportInvoiceXml(InvoiceQuery query, bool sendToServer, bool saveToFile, int docId, const QString& fileName);
    // The document XML of DocID; empty when the query finds no document. `pointId` receives
    // the SERVER_POINT_ID of its storage point (null when there is none), `values` the
    // header's query values used by the post.
    struct ExportedDocument {
        QByteArray xml;
        std::optional<qint64> pointId;
        QString serverNakladId, distribId, numDoc;
        kit::Decimal sumRozn;
    };
    std::optional<ExportedDocument> BuildInvoiceXml(InvoiceQuery query, int docId);
    // Appends the lines of an internal document XML to the incoming invoice DocID (a new
    // header when DocID is 0) in the caller's transaction; the document's id.
    int ImportInvoiceXml(const QByteArray& stream, kit::fb::Transaction& tr, int docId);

    // Tops the block of reserved chain-wide ids up when fewer than 50 are left.
    void ReserveServerIds(int packetSize);
    // The next reserved id; raises when the block is used up (ids beyond it collide across
    // the chain).
    static qint64 TakeServerId(kit::fb::Database& db);

    static constexpr int MinReservedIds = 50;
    static constexpr int ReservedBlock = 1000;

private:
    QString param(const QString& key) const;
    void status(const QString& text) const;
    QByteArray get(const QString& url, const QString& step) const;
    qint64 storageForPoint(kit::fb::Transaction& tr, qint64 serverPointId) const;
    qint64 receivingPoint(kit::fb::Transaction& tr, int storageId) const;
    int invoiceType(kit::fb::Transaction& tr) const;

    TmdConnect& m_connect;
};
