// Sending the current order to the distributors: the parts of the order (the lines of one
// distributor for one delivery point), the hand-over of a part to the distributor's connector
// library, the order copy registered with the platform server and mailed, and the pending data
// that each connector may send at the start of a full update.
#pragma once

#include "kit/fb/value.h"
#include "kit/text/decimal.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class TDM;
class ProgramSettings;

namespace ordering {

// Where copies of sent orders are mailed. The program wires it to its outgoing mail; the
// attachment file may be deleted as soon as queueMail returns, so an implementation reads it
// (or copies it) before returning. A failure is raised.
class IMailQueue {
public:
    virtual ~IMailQueue() = default;
    virtual void queueMail(const QString& subject, const QString& recipient, const QString& body,
                           const QString& attachmentPath) = 0;
};

// The columns of a current-order line, in the order the order copy writes them.
const QStringList& OrderLineFields();

// One line of the current order (TBL_ZAKAZ_TOVARS with ZAKAZ_ID 0) with the looked-up columns.
struct OrderLine {
    std::int64_t id = 0;
    std::int64_t distribId = 0;
    std::int64_t pointId = 0;
    int count = 0;
    kit::Decimal price;
    QString codeDistrib, tradeName, fabrName;
    kit::fb::Value serverPointId, serverDistribId;
    std::vector<kit::fb::Value> values;  // one per OrderLineFields() entry
};

enum class OrderLineSort { ById, ByTradeName };
// The current order read from the database (ById: by line id; ByTradeName: by trade name,
// then producer name, then id).
std::vector<OrderLine> LoadCurrentOrder(TDM& dm, OrderLineSort sort);

// A value of the order copy as text: whole numbers plainly, decimals with a decimal comma and
// without trailing zeros, dates "dd.mm.yyyy", date-times "dd.mm.yyyy hh:mm:ss", NULL empty.
// The format is fixed (never the process locale), so the server reads every copy alike.
QString OrderCopyValueText(const kit::fb::Value& value);

// The order copy document of one part.
class OrderCopy {
public:
    // Adds a line taken into the part at `taken` (its DATA_TIME_SEND in the copy).
    void addLine(const OrderLine& line, const QDateTime& taken);
    int lineCount() const { return int(m_lines.size()); }
    // The root's POINT_ID and DISTRIB_ID: the server ids of the last line taken.
    QString pointId() const;
    QString distribId() const;
    // The document "ZAKAZ_n" as written to the file (Windows-1251).
    QByteArray toBytes(int orderNumber) const;

private:
    struct Taken {
        OrderLine line;
        QDateTime taken;
    };
    std::vector<Taken> m_lines;
};

// What order sending needs besides the database.
struct OrderSendingContext {
    TDM* dm = nullptr;
    ProgramSettings* settings = nullptr;
    // The platform's current host ("host" or "host:port"); the program looks it up anew.
    std::function<QString()> currentHost;
    // Where copies are mailed; null: copies are not mailed (a warning when addresses are set).
    IMailQueue* mail = nullptr;
    // The local time; default: now.
    std::function<QDateTime()> clock;
};

// Texts of the sending log.
inline const QString MsgMaxSumExceeded = QStringLiteral("Заказ превысил максимальную сумму, отправьте оставшиеся позиции.");
inline const QString MsgNoConnection = QStringLiteral("Нет соединения с сервером");
inline const QString MsgNoLines = QStringLiteral("Нет строк заказа для отправки");
inline const QString MsgSendingElsewhere = QStringLiteral(
    "Этот заказ сейчас отправляется на другом рабочем месте. Дождитесь окончания отправки и откройте окно отправки снова.");
inline const QString MsgNumberReused = QStringLiteral(
    "Поставщик зарегистрировал заказ под номером %1, который уже есть в архиве заказов (отправлен %2). "
    "Строки этой отправки записаны под тем же номером, и в архиве они показаны вместе с прежним заказом. "
    "Уточните у поставщика, получен ли этот заказ.");
inline const QString MsgCopyMailed = QStringLiteral("Копия заказа отправлена по адресу ");
inline const QString MsgSendCompleted =
    QStringLiteral("Заказ %1 был принят поставщиком при прошлой отправке; его строки перенесены в архив заказов.");
inline const QString MsgSendUnknown = QStringLiteral(
    "Прошлая отправка была прервана до ответа поставщика. Уточните у поставщика, получен ли заказ, "
    "прежде чем отправлять эти позиции снова: ");

// Finishes parts whose sending was interrupted: lines the distributor registered (the number is
// in the sending journal) move under that number; lines whose answer never arrived stay in the
// current order and are named in a warning. Returns the texts for the sending log.
QStringList CompleteInterruptedSends(TDM& dm);

// The lines of the given parts whose quantity the distributor's offer does not take as it stands,
// by the rules that colour a quantity cell red: below the offer's minimum order, above its stock,
// not a multiple of its ratio. One text per line: "name (distributor, point): what is wrong".
QStringList OrderQuantityAlarms(TDM& dm, const std::vector<OrderLine>& lines,
                                const std::function<bool(std::int64_t distribId, std::int64_t pointId)>& inParts);

// The question before sending when some lines have such quantities.
QString OrderQuantityQuestion(const QStringList& alarms);

// Sends parts of the current order. One object serves one sending window: it reads the
// current order once, sorted by trade name and producer, and forgets the lines it has sent.
class OrderSender {
public:
    explicit OrderSender(OrderSendingContext ctx);

    // Log lines for the window (the limit message, mailed copies).
    std::function<void(const QString&)> onLog;
    // Called once the distributor's number is stored, before the lines move.
    std::function<void(int orderNumber)> onAnswerStored;

    // Finishes interrupted sendings (CompleteInterruptedSends, its texts to the log), then reads
    // the current order (the lines each part takes from).
    void loadOrder();
    const std::vector<OrderLine>& lines() const { return m_lines; }

    // Hands the part (distributor, point) to the distributor's connector library. Returns the
    // order number the distributor registered, or 0 when the part was not sent; lastError()
    // then says why. A part with no lines is not sent. Once the library returned a number it is
    // stored in the sending journal, then the part's lines are moved under it in one
    // transaction, whatever happens to the order copy afterwards; a failed move is finished by
    // the next loadOrder(). Trouble with the move or the copy is reported in lastWarnings().
    int SendOrders(std::int64_t distribId, std::int64_t pointId, const QString& comment);

    const QString& lastError() const { return m_error; }
    const QStringList& lastWarnings() const { return m_warnings; }
    // The ids of the lines that the last accepted part moved under its number.
    const std::vector<std::int64_t>& lastSentLineIds() const { return m_sentIds; }

private:
    int sendPart(std::int64_t distribId, std::int64_t pointId, const QString& comment);
    void moveLines(int orderNumber);
    void completeCopy(int orderNumber, const OrderCopy& copy);
    void log(const QString& line);
    QDateTime now() const;

    OrderSendingContext m_ctx;
    std::vector<OrderLine> m_lines;
    QString m_error;
    QStringList m_warnings;
    std::vector<std::int64_t> m_sentIds;
};

// Lets the connector library of the distributor send its pending data; the number it reports,
// or 0 when there is no library, a function is missing or anything fails.
int SendDataToDistrib(TDM& dm, ProgramSettings& settings, std::int64_t distribId);

// The name=value lines of a distributor's sending parameters (blank lines and lines without
// "=" skipped).
std::vector<std::pair<QString, QString>> ParameterLines(const QString& text);

}  // namespace ordering
