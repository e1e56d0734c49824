// TmdConnect: the exchanges of a pharmacy chain. The office fetches the orders its points sent;
// a point sends its current order to the office; the stock and the unmatched goods are
// uploaded as zipped lists, and the answers (stock lines of rejected batches, reference names)
// are written back onto the stock lines; the office downloads the points' closed checks.
#include "exchange/ChainExchange.h"
#include "exchange/OrderDocument.h"
#include "exchange/UDataConnect.h"

#include "core/EngineErrorText.h"
#include "kit/xml/xml_parser.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/text/dates.h"
#include "kit/text/decimal.h"
#include "kit/ui/prompt.h"

#include <map>
#include <optional>

using kit::fb::Value;

// --- list formats ------------------------------------------------------------------------------

namespace chain_list {

// Replaces the list's separators inside a value with spaces, one for one, so "A|B" becomes "A B".
// A stray bar would shift the later fields of the line, and a line break would split it in two.
QString textField(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c == u'|' || c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

// Gives a number as an integer multiplied by 10 to the power of places, cut off and not rounded:
// 12.349 with places 2 becomes 1234. NULL becomes an empty field, which keeps it distinct from a
// real zero.
QString scaledField(const Value& value, int places)
{
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Int:
        return QString::number(kit::Decimal::fromInt(value.asInt64()).scaledTruncated(places));
    case Value::Type::Decimal:
        return QString::number(value.asDecimal().scaledTruncated(places));
    default:
        // Only numeric columns are scaled; anything else is read as decimal text.
        return QString::number(kit::Decimal::parseOrZero(value.asString()).scaledTruncated(places));
    }
}

QString dateField(const Value& value)
{
    // A missing date still sends a full date, unlike the number fields, where NULL is sent as an
    // empty field.
    if (value.isNull())
        return QStringLiteral("1899-12-30");
    if (value.type() == Value::Type::DateTime)
        return kit::formatIsoDate(value.asDateTime().date());
    return kit::formatIsoDate(value.asDate());
}

namespace {

// NULL stays an empty field here; asInt64 is read only after the null check.
QString intField(const Value& value)
{
    return value.isNull() ? QString() : QString::number(value.asInt64());
}

}  // namespace

// Expects the eleven columns of the SELECT in UploadStock, in that order, and makes twelve fields
// of them, since a constant 0 stands between the point and the two dates. Prices go times 100 and
// the balance times 1000. A change in the SELECT's column order has to be made here as well.
QString stockLine(const std::vector<Value>& row)
{
    const QStringList fields = {
        intField(row[0]),          intField(row[1]),         scaledField(row[2], 2), scaledField(row[3], 2),
        scaledField(row[4], 3),    textField(row[5].asString()), intField(row[6]),   textField(row[7].asString()),
        QString::number(row[8].isNull() ? 0 : row[8].asInt64()), QStringLiteral("0"), dateField(row[9]),
        dateField(row[10]),
    };
    return fields.join(u'|');
}

QString goodsLine(qint64 tradeNameId, qint64 fabrNameId, qint64 lineId, const QDate& today)
{
    return QStringLiteral("%1|%2|100|100|1000|%3|%4|%5|")
        .arg(tradeNameId)
        .arg(fabrNameId)
        .arg(lineId)
        .arg(GoodsListDistributor, kit::formatIsoDate(today));
}

}  // namespace chain_list

// --- helpers -----------------------------------------------------------------------------------

namespace {

// Turns a missing connection into an ExchangeError before the pointer is used. Methods with their
// own catch report it as false or as a failed progress row; from the others it reaches the caller.
kit::fb::Database& database(const ConnectEnvironment& env)
{
    if (!env.db)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    return *env.db;
}

// A whole number of a reply element; unreadable text counts as 0.
qint64 intOrZero(const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// A value of the office order in the order copy's fixed forms: whole numbers plainly, decimals
// with a decimal comma and without trailing zeros, NULL empty.
QString officeValueText(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Int:
        return QString::number(value.asInt64());
    case Value::Type::Decimal:
        return value.asDecimal().toShortString(QLatin1Char(','));
    // A floating value is first brought to a Decimal with six places, so that binary noise does
    // not show in the text.
    case Value::Type::Double:
        return kit::Decimal::fromDouble(value.asDouble(), 6).toShortString(QLatin1Char(','));
    default:
        return value.asString();
    }
}

// The CR LF lines as Windows-1251 bytes, zipped as the one entry part + ".txt".
QByteArray zippedList(const QStringList& lines, const QString& part)
{
    // Each line is closed with CR LF, the last one too. The encoding comes before the zipping
    // because the archive has to hold the Windows-1251 bytes.
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    QByteArray data = EncodeCp1251(text);
    ZipStream(data, part + QStringLiteral(".txt"));
    return data;
}

}  // namespace

// --- orders of the chain's points ---------------------------------------------------------------

bool TmdConnect::LoadPointOrder(int OrderID, int ServerPointID, const QDate& Day)
{
    try {
        QByteArray reply;
        HttpGetStream(scriptUrl(QStringLiteral("zakaz_load")) + QStringLiteral("&data_zakazes=") + kit::formatIsoDate(Day)
                          + QStringLiteral("&zakaz_id=") + QString::number(OrderID) + QStringLiteral("&PointID=")
                          + QString::number(ServerPointID),
                      reply);
        // A reply under 100 bytes is taken to hold no order and is dropped before any status is
        // shown or the database is touched.
        if (reply.size() < 100)
            return false;
        if (m_env.status)
            m_env.status(MsgLoadingOrder + QString::number(OrderID));
        // The callback reports each step to progressRange if the environment has it, otherwise to
        // progressBar, which gets the index without the count. Every hook may be unset, so each is
        // tested before the call.
        WriteOrderDocument(database(m_env), reply, [this](int index, int count) {
            if (m_env.progressRange)
                m_env.progressRange(index, count);
            else if (m_env.progressBar)
                m_env.progressBar(index);
            if (m_env.processEvents)
                m_env.processEvents();
        });
        return true;
    } catch (const std::exception&) {
        // A failing order is left for the next time; the caller counts only stored ones.
        return false;
    }
}

// Gets the day's order numbers from the server, skips those already stored and loads the rest one
// by one. The result counts only the orders loaded in this call. A failing list request throws out
// of this method, while a failing single order just goes uncounted and is tried again on the next
// call, because it is still not stored.
int TmdConnect::LoadPointOrdersOfDay(int ServerPointID, const QDate& Day)
{
    if (m_env.status)
        m_env.status(MsgCheckingOrders + kit::formatDate(Day));
    QStringList lines;
    HttpGetList(scriptUrl(QStringLiteral("zakaz_list_on_date")) + QStringLiteral("&data_zakazes=")
                    + kit::formatIsoDate(Day) + QStringLiteral("&PointID=") + QString::number(ServerPointID),
                lines);
    kit::fb::Database& db = database(m_env);
    int count = 0;
    for (const QString& line : lines) {
        bool ok = false;
        const int orderId = line.trimmed().toInt(&ok);
        // A line that is no order number names no order.
        if (!ok || orderId <= 0)
            continue;
        bool stored = false;
        {
            // An order counts as stored as soon as one goods line carries its number. The block
            // ends this read transaction before LoadPointOrder starts its own work on the same
            // database.
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            stored = !kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 1 FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :ID"),
                                          {{QStringLiteral("ID"), Value(orderId)}})
                          .isNull();
            tr.commit();
        }
        if (!stored && LoadPointOrder(orderId, ServerPointID, Day))
            ++count;
    }
    return count;
}

// --- the order to the office --------------------------------------------------------------------

std::unique_ptr<TECXMLParser> TmdConnect::BuildOrderXml(const QString& Subject, int OrderID)
{
    auto doc = std::make_unique<TECXMLParser>();
    TXMLItem* root = doc->RootItem();
    root->SetName("Order");
    TXMLItem* header = root->New();
    header->SetName("Header");
    // The parser's text is set as Windows-1251 bytes, so every value goes through this helper and
    // none is passed to SetText directly.
    const auto child = [](TXMLItem* parent, const char* name, const QString& text) {
        TXMLItem* item = parent->New();
        item->SetName(name);
        item->SetText(EncodeCp1251(text));
    };
    child(header, "DateExport", kit::formatDateTime(now()));
    child(header, "Owner", m_env.userName ? m_env.userName() : QString());
    child(header, "OwnerClientID", m_env.pointCode ? m_env.pointCode() : QString());
    child(header, "Subject", Subject);
    TXMLItem* body = root->New();
    body->SetName("Body");

    kit::fb::Transaction tr(database(m_env), kit::fb::Transaction::Read);
    // The field numbers used below follow this column order, so a column added in the middle would
    // shift them. Field 2, POINT_ID, is read but not written to the document. The inner join
    // leaves out goods whose distributor is not in TBL_DISTRIBS.
    kit::fb::Statement st(tr, QStringLiteral(
        "SELECT DISTINCT TOVAR_ID, FABR_ID, POINT_ID, DISTRIB_ID, COUNT_ZAKAZ, CODE_DISTRIB, TRADE_NAME, FABR_NAME, "
        "PRICE_ZAKAZ, D.DISTRIB_CODE FROM TBL_ZAKAZ_TOVARS T JOIN TBL_DISTRIBS D ON (D.ID = T.DISTRIB_ID) "
        "WHERE ZAKAZ_ID = :ZAKAZ_ID"));
    st.set(u"ZAKAZ_ID", Value(OrderID));
    auto rows = st.open();
    while (rows->next()) {
        TXMLItem* item = body->New();
        item->SetName("Item");
        child(item, "TradeNameID", officeValueText(rows->field(0)));
        child(item, "ProducerID", officeValueText(rows->field(1)));
        child(item, "DistribID", officeValueText(rows->field(3)));
        child(item, "DistribCode", officeValueText(rows->field(9)));
        child(item, "Quantity", officeValueText(rows->field(4)));
        child(item, "TradeName", officeValueText(rows->field(6)));
        child(item, "Producer", officeValueText(rows->field(7)));
        child(item, "Price", officeValueText(rows->field(8)));
    }
    rows->close();
    tr.commit();
    return doc;
}

// Posts the given document under the point's code and judges the outcome by the reply text. The
// confirmation box appears only after the office has accepted it; a refusal leaves through the
// exception.
void TmdConnect::SendOrderToOffice(const QByteArray& Stream)
{
    const QString url = scriptUrl(QStringLiteral("set_doc")) + QStringLiteral("&point=")
                        + UrlEncodeValue(m_env.pointCode ? m_env.pointCode() : QString()) + QStringLiteral("&doc_type=1");
    QByteArray reply;
    HttpPostMultipart(url, QStringLiteral("XMLData"), QStringLiteral("XMLData"), false, reply, nullptr, Stream);
    // Only the exact bytes "ok+" mean success. An empty reply, an error page, or even "ok+"
    // followed by a line break is treated as a failed sending.
    if (reply != "ok+")
        throw ExchangeError(MsgOfficeSendFailed);
    kit::ui::message({QString(), MsgOperationDone, kit::ui::Icon::Information, kit::ui::Button::Ok,
                      kit::ui::Button::None, m_env.parentWindow});
}

// --- uploads of lists ---------------------------------------------------------------------------

namespace {

// The address of a list upload script on the platform's fixed web host.
QString uploadUrl(const ServerAddressSettings& s, const QString& pointCode, const QString& script,
                  const QString& pairs)
{
    return QStringLiteral("http://") + s.webHost + QStringLiteral("/client_scripts/version10/") + script
           + QStringLiteral("?CompID=") + QString::number(s.installationKey) + QStringLiteral("&zipped=1&") + pairs
           + QStringLiteral("PointID=") + UrlEncodeValue(pointCode);
}

}  // namespace

// Reads the stock lines into memory, ends the transaction, and only then posts them, so no
// transaction stays open during a slow upload. Nothing is caught here: a database or network error
// reaches the caller, and the progress row is then not marked as done.
void TmdConnect::UploadStock()
{
    progress(ProgressNewRow, MsgStockCheckRow);
    progress(ProgressRowStatus, MsgPreparingData);
    QStringList lines;
    {
        kit::fb::Transaction tr(database(m_env), kit::fb::Transaction::Read);
        // A line is listed when balance and reserve together are above zero, but the quantity sent
        // is the balance alone: balance 0 with reserve 2 goes out with quantity 0. The LEFT JOIN
        // keeps lines whose point is not found, and COALESCE sends them with server point 0.
        kit::fb::Statement st(tr, QStringLiteral(
            "SELECT L.TRADE_NAME_ID, L.FABR_NAME_ID, L.PRICE_DISTR, L.PRICE_ROZN, L.QNT_BALANCE, L.SERIES_TOVAR, "
            "L.ID, L.EAN13, COALESCE(P.SERVER_POINT_ID, 0), L.GDATE, D.DATA_DOC "
            "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
            // The document's point is its receiving point (STORAGE_ID), which every document
            // the program makes carries; POINT_ID is read only for a document without one.
            "LEFT JOIN TBL_TORG_POINTS P ON P.ID = COALESCE(NULLIF(D.STORAGE_ID, 0), D.POINT_ID) "
            "WHERE D.STATUS_NAKLAD = 3 AND L.QNT_BALANCE + L.QNT_RESERVED > 0 ORDER BY L.ID"));
        auto rows = st.open();
        while (rows->next())
            lines << chain_list::stockLine(rows->row());
        rows->close();
        tr.commit();
    }
    progress(ProgressRowStatus, MsgSendingListData);
    // With no stock nothing is posted, and the row is still marked as done.
    if (!lines.isEmpty()) {
        const QString part = QStringLiteral("OstatokData");
        QByteArray reply;
        HttpPostMultipart(uploadUrl(addressing(), m_env.pointCode ? m_env.pointCode() : QString(),
                                    QStringLiteral("vla_save_ostatki_list.php"), QString()),
                          part, part, false, reply, nullptr, zippedList(lines, part));
    }
    progress(ProgressRowDone, QString());
}

// Replaces the local marks of rejected batches with the server's current list. The reply is
// checked, parsed and collected first, and the tables change only after that. Errors do not leave
// this method: their reason is shown in the progress row.
void TmdConnect::CheckStockAgainstRejected()
{
    progress(ProgressNewRow, MsgStockCheckRow);
    progress(ProgressRowStatus, MsgLoadingStatus);
    try {
        const ServerAddressSettings s = addressing();
        QByteArray reply;
        HttpReplyInfo info;
        HttpGetStream(QStringLiteral("http://") + s.webHost
                          + QStringLiteral("/client_scripts/version10/get_brak_in_point.php?point_id=")
                          + UrlEncodeValue(m_env.pointCode ? m_env.pointCode() : QString()),
                      reply, 0, &info);
        if (info.received && info.status != 200)
            throw ExchangeError(QStringLiteral("Сервер ответил ошибкой %1.").arg(info.status));
        // A reply of ten bytes or fewer carries no list, so the old marks stay. A longer one that
        // parses but has no items does go on, and it clears all the marks.
        if (reply.size() > 10) {
            // The whole answer is read before anything changes, so an unreadable one keeps the
            // old marks.
            CheckGatewayTimeout(reply);
            TECXMLParser doc;
            doc.LoadFromBytes(reply);
            struct Mark {
                // Here code is the ID of a local stock line: it is written as INVOICE_LINE_ID and
                // also selects the line to mark. The server's Luc_Code ends up in regId, and
                // Brak_Code in brakId.
                qint64 code, tradeNameId, fabrNameId, regId, brakId;
            };
            std::vector<Mark> marks;
            const TXMLItem* root = doc.RootItem();
            for (int i = 0; i < root->Count(); ++i) {
                const TXMLItem* item = root->Items(i);
                // The strings are declared inside the loop so that each item starts with empty
                // ones; a value cannot carry over from the item before. Empty text then becomes 0
                // through intOrZero.
                QString code, trade, fabr, reg, brak;
                XmlChildValue(item, QStringLiteral("Code"), code);
                XmlChildValue(item, QStringLiteral("Trade_Name_Id"), trade);
                XmlChildValue(item, QStringLiteral("Fabr_Name_Id"), fabr);
                XmlChildValue(item, QStringLiteral("Luc_Code"), reg);
                XmlChildValue(item, QStringLiteral("Brak_Code"), brak);
                marks.push_back({intOrZero(code), intOrZero(trade), intOrZero(fabr), intOrZero(reg), intOrZero(brak)});
            }
            if (!marks.empty())
                progress(ProgressRowStatus, MsgWritingStatus);
            // The old marks go and the new ones come in one transaction.
            kit::fb::Transaction tr(database(m_env));
            kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_BRAK_INVOICE"));
            // The condition limits the update to lines that carry a mark, so the rest of the stock
            // table is not rewritten.
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET BRAK_ID = NULL WHERE BRAK_ID IS NOT NULL"));
            kit::fb::Statement insert(tr, QStringLiteral(
                "INSERT INTO TBL_BRAK_INVOICE (INVOICE_LINE_ID, TRADE_NAME_ID, PRODUCER_ID, REG_ID, BRAK_ID) "
                "VALUES (:CODE, :TRADE, :FABR, :REG, :BRAK)"));
            kit::fb::Statement mark(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET BRAK_ID = :BRAK WHERE ID = :CODE"));
            // Each mark is written twice: as a row of TBL_BRAK_INVOICE and as BRAK_ID on the stock
            // line itself. Both statements are prepared once and reused with new parameters.
            for (const Mark& m : marks) {
                insert.set(u"CODE", Value(m.code)).set(u"TRADE", Value(m.tradeNameId)).set(u"FABR", Value(m.fabrNameId));
                insert.set(u"REG", Value(m.regId)).set(u"BRAK", Value(m.brakId));
                insert.execute();
                mark.set(u"BRAK", Value(m.brakId)).set(u"CODE", Value(m.code));
                mark.execute();
            }
            tr.commit();
        }
    } catch (const std::exception& e) {
        progress(ProgressRowFailed, core::EngineErrorReason(e));
    }
    progress(ProgressRowDone, QString());
}

// Sends the goods that still lack a reference name, shows the server's answer to the user, and
// then fetches the resulting names through LoadSalesMapping for the same point and day. With
// nothing to match it ends silently, without a request or a message.
void TmdConnect::UploadGoodsForMapping(const QDate& Day)
{
    QStringList lines;
    {
        kit::fb::Transaction tr(database(m_env), kit::fb::Transaction::Read);
        kit::fb::Statement st(tr, QStringLiteral(
            "SELECT L.TRADE_NAME_ID, L.FABR_NAME_ID, MIN(L.ID) FROM TBL_PRIHOD_DOC_LINES L "
            "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
            "WHERE EXISTS (SELECT 1 FROM TBL_DISTRIBS DS WHERE DS.ID = D.DISTRIB_ID) "
            "AND (L.SDT_TRANDE_NAME_ID IS NULL OR L.SDT_TRANDE_NAME_ID = L.TRADE_NAME_ID OR L.SDT_PRODUCER_ID IS NULL) "
            "GROUP BY L.TRADE_NAME_ID, L.FABR_NAME_ID ORDER BY 3"));
        auto rows = st.open();
        // The date is taken once before the loop, so all lines carry the same day even if midnight
        // passes meanwhile.
        const QDate today = now().date();
        while (rows->next())
            lines << chain_list::goodsLine(rows->field(0).asInt64(), rows->field(1).asInt64(), rows->field(2).asInt64(),
                                           today);
        rows->close();
        tr.commit();
    }
    if (lines.isEmpty())
        return;
    const QString part = QStringLiteral("SalesData");
    const QString pointCode = m_env.pointCode ? m_env.pointCode() : QString();
    // The count comes from the same list that is zipped, so both always agree. The value ends with
    // "&", as uploadUrl needs.
    const QString pairs = QStringLiteral("count_sales=%1&data_sale=%2&").arg(lines.size()).arg(kit::formatIsoDate(Day));
    QByteArray reply;
    HttpPostMultipart(uploadUrl(addressing(), pointCode, QStringLiteral("vla_save_sales_list.php"), pairs), part, part,
                      false, reply, nullptr, zippedList(lines, part));
    kit::ui::message({QString(), DecodeCp1251(reply), kit::ui::Icon::None, kit::ui::Button::Ok, kit::ui::Button::None,
                      m_env.parentWindow});
    // The point code is text in the environment but a number in this request; a code that is not a
    // whole number goes out as 0. The mapping's result is not used, so a failure there shows no
    // message.
    LoadSalesMapping(int(intOrZero(pointCode)), kit::formatIsoDate(Day));
}

// Writes the server's reference names onto the stock lines, all in one transaction. False means
// that an exception occurred; true also covers the case that there was nothing to write.
bool TmdConnect::LoadSalesMapping(int Point, const QString& Day)
{
    try {
        QByteArray reply;
        HttpGetStream(scriptUrl(QStringLiteral("load_sales_by_point")) + QStringLiteral("&point_id=")
                          + QString::number(Point) + QStringLiteral("&data_sale=") + UrlEncodeValue(Day),
                      reply);
        // A reply of up to 100 bytes is taken as an empty mapping and counts as success, without
        // being parsed.
        if (reply.size() <= 100)
            return true;
        CheckGatewayTimeout(reply);
        TECXMLParser doc;
        doc.LoadFromBytes(reply);
        const TXMLItem* root = doc.RootItem();
        kit::fb::Transaction tr(database(m_env));
        // The update goes by the original pair, not by line ID, so one reply item reaches all
        // stock lines with that pair. That is why UploadGoodsForMapping can send a single line for
        // each. Lines that already have reference names are overwritten too.
        kit::fb::Statement update(tr, QStringLiteral(
            "UPDATE TBL_PRIHOD_DOC_LINES SET SDT_TRANDE_NAME_ID = :TRADE, SDT_PRODUCER_ID = :FABR "
            "WHERE TRADE_NAME_ID = :ORIGINAL_TRADE AND FABR_NAME_ID = :ORIGINAL_FABR"));
        for (int i = 0; i < root->Count(); ++i) {
            const TXMLItem* item = root->Items(i);
            QString trade, fabr, originalTrade, originalFabr;
            XmlChildValue(item, QStringLiteral("TRADE_NAME_ID"), trade);
            XmlChildValue(item, QStringLiteral("FABR_NAME_ID"), fabr);
            XmlChildValue(item, QStringLiteral("ORIGINAL_TRADE_NAME_ID"), originalTrade);
            XmlChildValue(item, QStringLiteral("ORIGINAL_FABR_NAME_ID"), originalFabr);
            update.set(u"TRADE", Value(intOrZero(trade))).set(u"FABR", Value(intOrZero(fabr)));
            update.set(u"ORIGINAL_TRADE", Value(intOrZero(originalTrade)));
            update.set(u"ORIGINAL_FABR", Value(intOrZero(originalFabr)));
            update.execute();
        }
        tr.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- closed checks ------------------------------------------------------------------------------

namespace {

// The kind decides how checkValue reads a field: Money is divided by 100 and Quantity by 1000,
// Text is kept as it came, and Int and Date must parse or the whole load stops.
enum class CheckColumn { Int, Money, Quantity, Text, Date };

struct CheckParam {
    const char* name;
    CheckColumn kind;
};

// Each name serves twice, as the heading looked for in the reply and as the column of
// TBL_CHECK_CLOSED. A new entry therefore extends both the reading and the INSERT, and the table
// must have that column. The order here need not match the reply's, since columns are found by
// name.
constexpr CheckParam kCheckParams[] = {
    {"POINT_ID", CheckColumn::Int},        {"TRADE_NAME_ID", CheckColumn::Int},  {"FABR_NAME_ID", CheckColumn::Int},
    {"PRICE_DISTRIB", CheckColumn::Money}, {"PRICE_ROZN", CheckColumn::Money},   {"PRICE_SALE", CheckColumn::Money},
    {"QNT_SALE", CheckColumn::Quantity},   {"NUM_CHECK", CheckColumn::Text},     {"DATA_PRIHOD", CheckColumn::Date},
    {"DISTRIB_ID", CheckColumn::Int},      {"DATA_SALE", CheckColumn::Date},     {"UNQ", CheckColumn::Text},
    {"ARTIKUL", CheckColumn::Text},        {"SERIES", CheckColumn::Text},        {"EAN13", CheckColumn::Text},
    {"GDATE", CheckColumn::Date},          {"USER_SALED", CheckColumn::Text},
};

// Being marked noreturn, it can end a switch branch of checkValue without a return after it. Both
// texts go into one arg call, so a "%2" inside the faulty value is not replaced as a placeholder.
[[noreturn]] void badValue(const QString& column, const QString& text)
{
    throw ExchangeError(QStringLiteral("Неверное значение \"%1\" в столбце %2 закрытых чеков.").arg(text, column));
}

// A field of a closed-checks line as the value of its parameter; an empty field is NULL.
Value checkValue(const CheckParam& p, const QString& text)
{
    const QString t = text.trimmed();
    // Only the other kinds turn a blank field into NULL. A text field is stored as text even when
    // blank, and with its outer spaces, since the untrimmed string is used.
    if (t.isEmpty())
        return p.kind == CheckColumn::Text ? Value(text) : Value();
    const QString column = QString::fromLatin1(p.name);
    switch (p.kind) {
    case CheckColumn::Int: {
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        if (!ok)
            badValue(column, t);
        return Value(v);
    }
    case CheckColumn::Money:
    case CheckColumn::Quantity: {
        // Money travels times 100 and quantities times 1000: moving the decimal point keeps
        // the value exact (12345 is 123.45).
        const std::optional<kit::Decimal> d = kit::Decimal::tryParse(t);
        const int shift = p.kind == CheckColumn::Money ? 2 : 3;
        // The shift is added to the scale the text already has, so the sum must stay within what
        // Decimal can hold; otherwise the value is refused and not rounded.
        if (!d || d->scale() + shift > kit::Decimal::MaxScale)
            badValue(column, t);
        // The units stay the same and only the scale grows. A quantity of "1500" has scale 0 and
        // becomes 1.500; a money value of "1234.5" has units 12345 and scale 1, and becomes
        // 12.345.
        return Value(kit::Decimal::fromScaled(d->units(), d->scale() + shift));
    }
    case CheckColumn::Date: {
        // Three forms are tried in turn: the plain date, an ISO date, and a date with time. The
        // ISO form may be followed by a time, which is dropped: "2024-03-05T10:20" gives 5 March
        // 2024. After ten characters only a space or "T" is accepted, so "2024-03-05x" does not
        // pass as ISO.
        if (auto d = kit::parseDate(t))
            return Value(*d);
        if (auto d = kit::parseIsoDate(t.left(10)); d && (t.size() == 10 || t.at(10) == u' ' || t.at(10) == u'T'))
            return Value(*d);
        if (auto dt = kit::parseDateTime(t))
            return Value(dt->date());
        badValue(column, t);
    }
    case CheckColumn::Text:
        return Value(text);
    }
    return Value();
}

}  // namespace

// Replaces one point's stored checks for one day with the server's tab-separated table. All fields
// are converted before the first database change, so one unreadable value stops the load with the
// stored day intact. Errors are thrown to the caller.
void TmdConnect::LoadClosedChecks(int ServerPointID, const QString& Day)
{
    const std::optional<QDate> day = kit::parseDate(Day.trimmed());
    if (!day)
        throw ExchangeError(QStringLiteral("Неверная дата закрытых чеков: \"%1\".").arg(Day));
    QByteArray reply;
    HttpReplyInfo info;
    HttpGetStream(scriptUrl(QStringLiteral("get_sales_by_point")) + QStringLiteral("&point_id=")
                      + QString::number(ServerPointID) + QStringLiteral("&data_sales=") + kit::formatDate(*day),
                  reply, 0, &info);
    // Stricter than the check for rejected batches: without a received answer of status 200 the
    // load stops here, because what follows deletes the stored day.
    if (!info.received || info.status != 200)
        throw ExchangeError(MsgClosedChecksFailed);
    CheckGatewayTimeout(reply);

    // Read everything before the stored day is touched.
    const QStringList lines = SplitReplyLines(DecodeCp1251(reply));
    QStringList header;
    if (!lines.isEmpty()) {
        // Reading stops at the first blank heading instead of skipping it, so the position in
        // header always equals the column's position in the line.
        for (const QString& name : lines.first().split(u'\t')) {
            if (name.trimmed().isEmpty())
                break;
            header << name.trimmed();
        }
    }
    // Parameter index -> column index of the reply.
    std::vector<std::pair<const CheckParam*, int>> columns;
    for (const CheckParam& p : kCheckParams) {
        // A heading missing from the reply is no error; its parameter just gets no value in any
        // row. Headings unknown to kCheckParams are ignored.
        const int c = int(header.indexOf(QString::fromLatin1(p.name)));
        if (c >= 0)
            columns.emplace_back(&p, c);
    }
    std::vector<std::vector<std::pair<QString, Value>>> rows;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QStringList fields = lines[i].split(u'\t');
        std::vector<std::pair<QString, Value>> row;
        // QStringList::value gives an empty string past the end, so a line with fewer fields than
        // the heading is read as if the rest were blank.
        for (const auto& [p, c] : columns)
            row.emplace_back(QString::fromLatin1(p->name), checkValue(*p, fields.value(c)));
        rows.push_back(std::move(row));
    }

    kit::fb::Transaction tr(database(m_env));
    // Deleting first makes a repeated load replace the day and not double it. The delete and the
    // inserts share one transaction, and a reply without rows leaves the day empty.
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_CHECK_CLOSED WHERE DATA_SALE = :DAY AND POINT_ID = :POINT"),
                     {{QStringLiteral("DAY"), Value(*day)}, {QStringLiteral("POINT"), Value(ServerPointID)}});
    QStringList names, params;
    for (const CheckParam& p : kCheckParams) {
        names << QString::fromLatin1(p.name);
        params << QStringLiteral(":") + QString::fromLatin1(p.name);
    }
    kit::fb::Statement insert(tr, QStringLiteral("INSERT INTO TBL_CHECK_CLOSED (%1) VALUES (%2)")
                                      .arg(names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
    for (const auto& row : rows) {
        // Clears the values of the previous row, so that each insert holds only what its own row
        // sets.
        insert.clearParams();
        for (const auto& [name, value] : row)
            insert.set(name, value);
        insert.execute();
    }
    tr.commit();
}
