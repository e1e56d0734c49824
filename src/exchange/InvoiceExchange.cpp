/*
 * Moves invoices between the exchange server, XML files and the Firebird database. The two list
 * loads fill TBL_NAKLAD_FROM_SERVER; LoadInvoice fetches one invoice, parses it completely into
 * column/value rows and then writes header and lines in one transaction, while ImportInvoiceXml
 * writes a file's lines inside the caller's transaction. In the other direction BuildInvoiceXml
 * turns a stored document into XML, which ExportInvoiceXml posts or saves. New documents draw
 * their ids from a reserved block held in two sequences, so ReserveServerIds has to run before
 * TakeServerId. A distrib flag selects between the element names of distributor and internal
 * invoices.
 */
#include "exchange/InvoiceExchange.h"

#include "core/EngineErrorText.h"
#include "kit/xml/xml_parser.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

using kit::Decimal;
using kit::fb::Value;

namespace {

const QString Params = QStringLiteral("Params");
// Replaces a blank expiry or certificate date of a line (GDATE, SERTDATE, SERTIFDATA). Other blank
// dates are stored as NULL.
const QDate DefaultDate(2001, 1, 1);

// --- reading the elements ----------------------------------------------------------------------

// The text of the first child of that name (without regard to case), decoded; empty when absent.
QString child(const TXMLItem& item, const QString& name)
{
    QString value;
    TmdConnect::XmlChildValue(&item, name, value);
    return value;
}

// The child's text, or the default when the child is missing or empty.
QString childOr(const TXMLItem& item, const QString& name, const QString& def)
{
    // Whitespace alone counts as empty, so "  " gives the default. The result is trimmed, whereas
    // child() hands the text on as it was read.
    const QString v = child(item, name).trimmed();
    return v.isEmpty() ? def : v;
}

// A number with '.' or ',' as separator; unreadable text counts as 0.
Decimal number(const QString& text)
{
    return Decimal::parseOrZero(text.trimmed());
}

// Used for prices and sums: "12,347" becomes 12.35. Unreadable text becomes 0.00 without an error,
// so a damaged price does not stop an invoice, while a damaged id or date does.
Decimal money(const QString& text)
{
    return number(text).withScaleRounded(2);
}

// Quantities keep four decimal places, since a part of a pack can be received: "0,33333" becomes
// 0.3333.
Decimal quantity(const QString& text)
{
    return number(text).withScaleRounded(4);
}

// An integer the database would have converted from the text: a whole number, or a decimal
// rounded; anything else is an error of the reply, named by the element.
qint64 integerOf(const QString& text, const QString& what)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (ok)
        return v;
    // Reached for text that is no whole number: "2,6" is read as a decimal and rounded to 3. Text
    // that this parser refuses too goes on to the error below.
    if (const auto d = Decimal::tryParse(t))
        return d->scaledRounded(0);
    throw ExchangeError(QStringLiteral("Неверное число «%1» в элементе %2.").arg(t, what));
}

// "as an integer, unreadable: the fallback".
qint64 integerOr(const QString& text, qint64 fallback)
{
    // Stricter about form than integerOf but milder in outcome: "2.5" is not rounded, it gives the
    // fallback, and so does blank text. No caller sees an error from here.
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

// Three outcomes: a readable date, the default (or NULL without one) for blank text, and the
// ExchangeError of ParseInvoiceDate for text that is no date. The default therefore never hides a
// malformed value.
Value dateValue(const QString& text, const QString& what, const std::optional<QDate>& def = std::nullopt)
{
    const std::optional<QDate> d = ParseInvoiceDate(text, what);
    if (d)
        return Value(*d);
    return def ? Value(*def) : Value();
}

QString cut(const QString& text, int length)
{
    // The tail is dropped without notice: an EAN13 text of 15 characters keeps its first 13.
    // Shorter text comes back unchanged.
    return text.left(length);
}

// Text columns: NULL for a missing element, as the database would store an unset field.
Value textOrNull(const TXMLItem& item, const QString& name)
{
    // Only a missing element gives NULL; an element that is present but empty passes its text on.
    // childOr, in contrast, treats the two cases alike.
    const int index = item.IndexOfName(QStringView(name));
    if (index < 0)
        return Value();
    return Value(DecodeCp1251(item.Items(index)->Text()));
}

// The element's lines of the document, in order.
struct Row {
    // A list and not a map, so the columns keep the order in which they were set. set() does not
    // look for an earlier entry: setting a column twice would name it twice in the INSERT, which
    // the database refuses.
    std::vector<std::pair<QString, Value>> values;
    void set(const QString& column, const Value& v) { values.emplace_back(column, v); }
};

// Columns ID and QNT of table T give "INSERT INTO T (ID, QNT) VALUES (:ID, :QNT)". Parameters bear
// the names of their columns, which lets callers bind by walking the same row. Table and column
// names go into the text as they stand, so they must be literals of the code and never come from a
// reply.
QString insertSql(const QString& table, const Row& row, const QString& returning = {})
{
    QStringList cols, params;
    for (const auto& [c, v] : row.values) {
        cols << c;
        params << QLatin1Char(':') + c;
    }
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
    if (!returning.isEmpty())
        sql += QStringLiteral(" RETURNING ") + returning;
    return sql;
}

// The line inserts of one invoice: a statement prepared once per set of columns (the lines of
// one invoice mostly share one), instead of once per line.
class LineInserts {
public:
    explicit LineInserts(kit::fb::Transaction& tr) : m_tr(tr) {}
    kit::fb::Statement& of(const Row& row)
    {
        // The SQL text is the key, so rows with the same columns in the same order share a
        // statement. A distributor invoice that mixes lines with and without ID_LINE ends up with
        // two, because the ID column is present in only some of them.
        const QString sql = insertSql(QStringLiteral("TBL_PRIHOD_DOC_LINES"), row);
        // An unseen text creates an empty pointer in the map; holding it by reference lets the new
        // statement be stored in place.
        std::unique_ptr<kit::fb::Statement>& st = m_statements[sql];
        if (!st)
            st = std::make_unique<kit::fb::Statement>(m_tr, sql);
        // Every parameter of the statement is a column of the row: all are set anew.
        for (const auto& [c, v] : row.values)
            st->set(c, v);
        // The statement stays owned by this object and carries the row's values only until the
        // next call with the same columns, so it has to be executed before that.
        return *st;
    }

private:
    // The statements are prepared in this transaction, so it has to outlive the object.
    kit::fb::Transaction& m_tr;
    std::map<QString, std::unique_ptr<kit::fb::Statement>> m_statements;
};

// The header columns a server invoice gives (the columns that need the database or the
// settings are added by the writer).
struct ParsedHeader {
    Row row;
    // Kept beside the row so that LoadInvoice can test it for zero without searching the columns.
    Decimal vatSum;   // SUM_NDS_DISTRIB as written
    QString numDoc;   // internal: the header's NUM_DOC
};

// Reads the header element into columns. The caller still has to add ID, OWNER_ID, NUM_DOC,
// DATA_DOC and the type before the insert. A malformed id or date throws ExchangeError, while an
// unreadable sum counts as 0.
ParsedHeader parseHeader(const TXMLItem& h, bool distrib)
{
    ParsedHeader out;
    Row& r = out.row;
    // A missing or blank ID is stored as 0, which LoadInvoice takes as "no server id" and then
    // skips its search for an already stored copy.
    r.set(QStringLiteral("SERVER_NAKLAD_ID"), integerOf(childOr(h, QStringLiteral("ID"), QStringLiteral("0")),
                                                        QStringLiteral("ID")));
    if (distrib) {
        r.set(QStringLiteral("STATUS_NAKLAD"), 1);
        r.set(QStringLiteral("STATUS"), 0);
        r.set(QStringLiteral("DISTRIB_CODE"), childOr(h, QStringLiteral("DISTRIB_CODE"), QStringLiteral("0")));
        // A distributor invoice has one number and one date; both are written twice, as the
        // distributor's document and as the contract.
        const QString num = child(h, QStringLiteral("NUM_NAKLAD"));
        const Value date = dateValue(child(h, QStringLiteral("DATA_NAKLAD")), QStringLiteral("DATA_NAKLAD"));
        r.set(QStringLiteral("DISTRIB_NUM_DOC"), num);
        r.set(QStringLiteral("DISTRIB_DATA_DOC"), date);
        r.set(QStringLiteral("NUMBER_CONTRACT"), num);
        r.set(QStringLiteral("DATA_CONTRACT"), date);
        r.set(QStringLiteral("SUM_BY_DISTRIB"), money(child(h, QStringLiteral("FULL_SUMM"))));
        out.vatSum = money(child(h, QStringLiteral("NDS_SUMM")));
        r.set(QStringLiteral("SUM_NDS_DISTRIB"), out.vatSum);
        r.set(QStringLiteral("SUM_ROZN"), Decimal::fromScaled(0, 2));
    } else {
        r.set(QStringLiteral("STATUS_NAKLAD"), 2);
        // Handed over separately instead of being set as NUM_DOC, because the caller decides on
        // the number: distributor invoices get the next local one, internal invoices keep this.
        out.numDoc = child(h, QStringLiteral("NUM_DOC"));
        const QString distribId = child(h, QStringLiteral("DISTRIB_ID")).trimmed();
        // A blank id becomes NULL and not 0, so the document refers to no distributor instead of
        // to one with the id 0.
        r.set(QStringLiteral("DISTRIB_ID"),
              distribId.isEmpty() ? Value() : Value(qlonglong(integerOf(distribId, QStringLiteral("DISTRIB_ID")))));
        r.set(QStringLiteral("DISTRIB_NUM_DOC"), child(h, QStringLiteral("DISTRIB_NUM")));
        r.set(QStringLiteral("DISTRIB_DATA_DOC"),
              dateValue(child(h, QStringLiteral("DISTRIB_DATA_DOC")), QStringLiteral("DISTRIB_DATA_DOC")));
        r.set(QStringLiteral("SUM_BY_DISTRIB"), money(childOr(h, QStringLiteral("NAKLAD_SUM_DISTRIB"), QStringLiteral("0"))));
        out.vatSum = money(childOr(h, QStringLiteral("NAKLAD_SUM_NDS"), QStringLiteral("0")));
        r.set(QStringLiteral("SUM_NDS_DISTRIB"), out.vatSum);
        r.set(QStringLiteral("SUM_ROZN"), money(childOr(h, QStringLiteral("NAKLAD_SUM_ROZN"), QStringLiteral("0"))));
    }
    return out;
}

// One invoice line ready to be written except for PRIHOD_DOC_ID, which insertLines adds once the
// document's id is known.
struct ParsedLine {
    Row row;
    Decimal vat;   // (PRICE_DISTR - PRICE_DISTR_NO_NDS) * QNT of the values written
};

// Writes the lines of document `docId` and gives the sum of their VAT. A value the database
// refuses is told with the number of the line that holds it; undoing what was written before
// it is the caller's (its transaction or savepoint).
Decimal insertLines(kit::fb::Transaction& tr, std::vector<ParsedLine>& parsed, int docId)
{
    Decimal vat;
    LineInserts inserts(tr);
    for (size_t n = 0; n < parsed.size(); ++n) {
        ParsedLine& line = parsed[n];
        // This extends the parsed row itself, so a vector of lines can be written only once: a
        // second pass would name PRIHOD_DOC_ID twice in the statement.
        line.row.set(QStringLiteral("PRIHOD_DOC_ID"), docId);
        try {
            inserts.of(line.row).execute();
        } catch (const kit::fb::Error& e) {
            // A lost connection says nothing about the line's values, so it goes on as the
            // database error it is, without a line number.
            if (e.isLostConnection())
                throw;
            throw ExchangeError(invoice_msg::BadLine.arg(n + 1).arg(core::EngineErrorReason(e)));
        }
        vat += line.vat;
    }
    return vat;
}

// Maps one line element to columns. The header is passed along because distributor lines repeat
// the invoice's number and date as their contract. Malformed ids and dates throw and so refuse the
// whole invoice; unreadable quantities and prices become 0. After the branches, qnt, priceDistr
// and priceNoNds must hold the rounded values, since the shared columns and the VAT are made from
// them.
ParsedLine parseLine(const TXMLItem& l, const TXMLItem& h, bool distrib)
{
    ParsedLine out;
    Row& r = out.row;
    const QString zero = QStringLiteral("0");
    // A missing or blank id is written as 0. The error for an unreadable one names the XML element
    // and not the column, because the two differ in distributor invoices, for example
    // TRADENM_SPR_ID and TRADE_NAME_ID.
    auto id = [&](const QString& column, const QString& element) {
        r.set(column, qlonglong(integerOf(childOr(l, element, zero), element)));
    };
    Decimal qnt, priceDistr, priceNoNds;
    if (distrib) {
        const QString lineId = child(l, QStringLiteral("ID_LINE")).trimmed();
        // ID is set only when the server sent one. Otherwise the INSERT leaves the column out and
        // its value is up to the database, as for all lines in the internal format.
        if (!lineId.isEmpty())
            r.set(QStringLiteral("ID"), qlonglong(integerOf(lineId, QStringLiteral("ID_LINE"))));
        id(QStringLiteral("TRADE_NAME_ID"), QStringLiteral("TRADENM_SPR_ID"));
        id(QStringLiteral("FABR_NAME_ID"), QStringLiteral("FABR_SPR_ID"));
        qnt = quantity(childOr(l, QStringLiteral("QUANTITY_TOVAR"), zero));
        r.set(QStringLiteral("QNT"), qnt);
        // Read through number(), so "10,0" gives 10 and unreadable text gives 0, where id() would
        // refuse the invoice.
        r.set(QStringLiteral("QNT_PACK"), qlonglong(number(childOr(l, QStringLiteral("QUANTITYINPACK"), zero)).scaledRounded(0)));
        r.set(QStringLiteral("SERIES_TOVAR"), textOrNull(l, QStringLiteral("SERIA")));
        id(QStringLiteral("NDS"), QStringLiteral("STAVKANDS"));
        r.set(QStringLiteral("PRICE_REESTR"), money(childOr(l, QStringLiteral("REGPRICE"), zero)));
        priceNoNds = money(childOr(l, QStringLiteral("PRICE_DISTRIB_NO_NDS"), zero));
        priceDistr = money(childOr(l, QStringLiteral("PRICE_DISTRIB"), zero));
        r.set(QStringLiteral("NUMGTD"), textOrNull(l, QStringLiteral("GTD")));
        r.set(QStringLiteral("SERTDATE"), dateValue(child(l, QStringLiteral("SERTIFDATA")), QStringLiteral("SERTIFDATA"), DefaultDate));
        r.set(QStringLiteral("SERTORG"), cut(child(l, QStringLiteral("SERTIFORGAN")), 150));
        r.set(QStringLiteral("CODE_TOVAR"), textOrNull(l, QStringLiteral("CODE_TOVAR")));
        r.set(QStringLiteral("DATA_CONTRACT"), dateValue(child(h, QStringLiteral("DATA_NAKLAD")), QStringLiteral("DATA_NAKLAD")));
        r.set(QStringLiteral("NUMBER_CONTRACT"), child(h, QStringLiteral("NUM_NAKLAD")));
        r.set(QStringLiteral("PRICE_CONTRACT"), priceDistr);
        // The texts are parsed again to multiply the unrounded values and round once. A price of
        // 1,256 and a quantity of 10 give 12.56; the price already rounded to 1.26 would give
        // 12.60.
        r.set(QStringLiteral("SUMMA_CONTRACT"),
              (number(child(l, QStringLiteral("PRICE_DISTRIB"))) * number(child(l, QStringLiteral("QUANTITY_TOVAR"))))
                  .withScaleRounded(2));
        r.set(QStringLiteral("PRICE_ROZN"), Decimal::fromScaled(0, 2));
        r.set(QStringLiteral("PRICE_MAX"), Decimal::fromScaled(0, 2));
        r.set(QStringLiteral("FASOVKA"), 1);
    } else {
        id(QStringLiteral("TRADE_NAME_ID"), QStringLiteral("TRADE_NAME_ID"));
        id(QStringLiteral("FABR_NAME_ID"), QStringLiteral("FABR_NAME_ID"));
        qnt = quantity(childOr(l, QStringLiteral("QNT"), zero));
        r.set(QStringLiteral("QNT"), qnt);
        r.set(QStringLiteral("SERIES_TOVAR"), textOrNull(l, QStringLiteral("SERIES")));
        id(QStringLiteral("NDS"), QStringLiteral("NDS"));
        r.set(QStringLiteral("PRICE_REESTR"), money(childOr(l, QStringLiteral("PRICE_REESTR"), zero)));
        priceNoNds = Decimal::fromScaled(0, 2);
        priceDistr = money(childOr(l, QStringLiteral("PRICE_DISTR"), zero));
        r.set(QStringLiteral("NUMGTD"), textOrNull(l, QStringLiteral("NUMGTD")));
        r.set(QStringLiteral("SERTDATE"), dateValue(child(l, QStringLiteral("SERTDATE")), QStringLiteral("SERTDATE"), DefaultDate));
        r.set(QStringLiteral("SERTORG"), cut(child(l, QStringLiteral("SERTORG")), 150));
        r.set(QStringLiteral("PRICE_ROZN"), money(childOr(l, QStringLiteral("PRICE_ROZN"), zero)));
        r.set(QStringLiteral("PRICE_MAX"), money(childOr(l, QStringLiteral("PRICE_MAX"), zero)));
        // A missing, blank or fractional value counts as 1, the same value that distributor lines
        // get as a constant.
        r.set(QStringLiteral("FASOVKA"), qlonglong(integerOr(child(l, QStringLiteral("FASOVKA")), 1)));
    }
    r.set(QStringLiteral("GDATE"), dateValue(child(l, QStringLiteral("GDATE")), QStringLiteral("GDATE"), DefaultDate));
    r.set(QStringLiteral("PRICE_IZG"), money(childOr(l, QStringLiteral("PRICE_IZG"), zero)));
    r.set(QStringLiteral("PRICE_DISTR_NO_NDS"), priceNoNds);
    r.set(QStringLiteral("PRICE_DISTR"), priceDistr);
    r.set(QStringLiteral("SERTIF"), cut(child(l, QStringLiteral("SERTIF")), 150));
    r.set(QStringLiteral("EAN13"), cut(child(l, QStringLiteral("EAN13")), 13));
    r.set(QStringLiteral("GNVLS"), qlonglong(integerOr(child(l, QStringLiteral("GNVLS")), 0)));
    // With 110.00 gross, 100.00 net and a quantity of 3 this is 30.00. In the internal format the
    // net price is 0, so the result is the gross amount, 330.00, and must not be used as VAT.
    out.vat = (priceDistr - priceNoNds) * qnt;
    return out;
}

// A parsed document of the server or of a file: its root has exactly two children.
struct Document {
    TECXMLParser parser;
    explicit Document(const QByteArray& xml)
    {
        // The size is checked first, so an oversized reply is neither decoded nor parsed. The
        // limit is turned into megabytes for the message.
        if (xml.size() > MaxInvoiceXmlBytes)
            throw ExchangeError(invoice_msg::TooLarge.arg(MaxInvoiceXmlBytes / (1024 * 1024)));
        CheckGatewayTimeout(xml);
        // A malformed text leaves here as an ExchangeError with the BadReply message. LoadInvoice
        // and ImportInvoiceXml compare against that very message to reword it, so changing it here
        // would disable their handling.
        RequireWellFormedXml(xml);
        parser.LoadFromBytes(xml);
    }
    // The reference, and the items reached from it, belong to the parser and are valid only while
    // this Document lives. That is why callers keep the object until the last line has been read.
    const TXMLItem& root() const { return *parser.RootItem(); }
};

// Separates "no answer at all" from "answered with an error": status 404 is told with its number,
// a status below 400 passes. An empty body is no error here, so callers have to test for it.
void requireReply(const HttpReplyInfo& info, const QString& step)
{
    if (!info.received)
        throw ExchangeError(step + QStringLiteral(": ") + MsgNoServerConnection);
    if (info.status >= 400)
        throw ExchangeError(step + QStringLiteral(": сервер ответил ошибкой %1").arg(info.status));
}

// The time of day is dropped: 5 March 2024, 23:59 gives 2024-03-05.
QString isoDate(const QDateTime& moment)
{
    return moment.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Moves a sequence to `value` without DDL: one GEN_ID step by the difference.
void setSequence(kit::fb::Transaction& tr, const QString& sequence, qint64 value)
{
    // GEN_ID adds its step to the sequence and returns the result, and a step of 0 only reads it.
    // Moving from 120 to 500 therefore takes a step of 380, and a smaller target gives a negative
    // step. Sequences stand outside transaction control, so a rollback does not bring the old
    // value back.
    kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK (V BIGINT = :V) AS DECLARE D BIGINT; BEGIN "
                                        "D = GEN_ID(%1, :V - GEN_ID(%1, 0)); END").arg(sequence),
                     {{QStringLiteral("V"), qlonglong(value)}});
}

qint64 sequenceValue(kit::fb::Transaction& tr, const QString& sequence)
{
    // A step of 0 returns the current value without using one up.
    return kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(sequence)).asInt64();
}

}  // namespace

// --- formats ------------------------------------------------------------------------------------

std::optional<QDate> ParseInvoiceDate(const QString& text, const QString& what)
{
    const QString t = text.trimmed();
    // Blank text is no error but "no date"; whether that becomes NULL, a default or an empty list
    // column is the caller's decision.
    if (t.isEmpty())
        return std::nullopt;
    // Two spellings are accepted: 2024-3-5, and 05.03.2024 with an optional time such as 10:30 or
    // 10:30:15, which is matched but not kept. Both patterns are anchored, so trailing text makes
    // the date invalid.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    static const QRegularExpression ru(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(\\s+\\d{1,2}:\\d{2}(:\\d{2})?)?$"));
    QDate d;
    if (const auto m = iso.match(t); m.hasMatch())
        d = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    else if (const auto m2 = ru.match(t); m2.hasMatch())
        d = QDate(m2.captured(3).toInt(), m2.captured(2).toInt(), m2.captured(1).toInt());
    // One test covers two cases: d is still the invalid default when neither pattern matched, and
    // QDate is also invalid for an impossible day such as 31.02.2024.
    if (!d.isValid())
        throw ExchangeError(QStringLiteral("Неверная дата «%1» в элементе %2.").arg(t, what));
    return d;
}

void RequireWellFormedXml(const QByteArray& xml)
{
    // The reader is given decoded text, so the declaration's encoding does not matter.
    QString text = DecodeCp1251(xml);
    static const QRegularExpression declaration(QStringLiteral("^\\s*<\\?xml[^>]*\\?>"));
    // The pattern takes leading white space along. Left in place, blanks before a declaration
    // would make the reader refuse the document.
    text.remove(declaration);
    QXmlStreamReader reader(text);
    int elements = 0;
    // atEnd() also becomes true after a parse error, so a broken document ends the loop and is
    // recognised below by hasError(). The whole text has to be read, because a reply that was cut
    // off fails only at its end.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++elements;
    }
    if (reader.hasError() || elements == 0)
        throw ExchangeError(invoice_msg::BadReply);
}

namespace {

// Reads either list format into the same row type. One unreadable id, date or sum throws and
// thereby refuses the whole list, so callers parse before they delete stored rows.
std::vector<InvoiceListRow> parseList(const QByteArray& xml, bool distrib)
{
    Document doc(xml);
    std::vector<InvoiceListRow> rows;
    const TXMLItem& root = doc.root();
    // The distributor list carries the server id in the element's name, as one character followed
    // by digits: "N512" gives 512. Elements with other names are skipped and not reported.
    static const QRegularExpression distribName(QStringLiteral("^.(\\d+)$"));
    for (int i = 0; i < root.Count(); ++i) {
        const TXMLItem& item = *root.Items(i);
        InvoiceListRow row;
        if (distrib) {
            const auto m = distribName.match(DecodeCp1251(item.Name()));
            if (!m.hasMatch())
                continue;
            row.serverId = integerOf(m.captured(1), QStringLiteral("имени накладной"));
            row.pointText = child(item, QStringLiteral("Point_Id"));
            row.numNaklad = child(item, QStringLiteral("NumNaklad"));
            row.dataNaklad = ParseInvoiceDate(child(item, QStringLiteral("DataNaklad")), QStringLiteral("DataNaklad"));
            row.distribName = child(item, QStringLiteral("NameDistrib"));
            const QString sum = child(item, QStringLiteral("SummNaklad")).trimmed();
            // A blank sum counts as 0, but an unreadable one is an error, unlike in money().
            const auto d = sum.isEmpty() ? std::optional<Decimal>(Decimal()) : Decimal::tryParse(sum);
            if (!d)
                throw ExchangeError(QStringLiteral("Неверная сумма «%1» в элементе SummNaklad.").arg(sum));
            row.sum = d->withScaleRounded(2);
        } else {
            row.pointText = child(item, QStringLiteral("POINT_ID"));
            row.serverId = integerOf(child(item, QStringLiteral("INTERNAL_NAKLAD_ID")), QStringLiteral("INTERNAL_NAKLAD_ID"));
            row.numNaklad = child(item, QStringLiteral("INTERNAL_NUM_NAKLAD"));
            row.dataNaklad = ParseInvoiceDate(child(item, QStringLiteral("DATA_NAKLAD")), QStringLiteral("DATA_NAKLAD"));
            // No supplier name is read from the internal list, so its rows share this fixed text.
            row.distribName = invoice_msg::CentralOffice;
            const QString sum = child(item, QStringLiteral("ROZN_SUMM")).trimmed();
            const auto d = sum.isEmpty() ? std::optional<Decimal>(Decimal()) : Decimal::tryParse(sum);
            if (!d)
                throw ExchangeError(QStringLiteral("Неверная сумма «%1» в элементе ROZN_SUMM.").arg(sum));
            row.sum = d->withScaleRounded(2);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

std::vector<InvoiceListRow> ParseInternalInvoiceList(const QByteArray& xml)
{
    return parseList(xml, false);
}

std::vector<InvoiceListRow> ParseDistribInvoiceList(const QByteArray& xml)
{
    return parseList(xml, true);
}

// --- the operations -------------------------------------------------------------------------------

InvoiceExchange::InvoiceExchange(TmdConnect& connect) : m_connect(connect) {}

QString InvoiceExchange::param(const QString& key) const
{
    const auto& env = m_connect.environment().invoices;
    // An unset callback looks like an empty setting, so each caller's own default applies in both
    // cases.
    return env.param ? env.param(key) : QString();
}

void InvoiceExchange::status(const QString& text) const
{
    // An empty text is passed to clear the message once the work has ended or failed.
    const auto& env = m_connect.environment().invoices;
    if (env.status)
        env.status(text);
}

QByteArray InvoiceExchange::get(const QString& url, const QString& step) const
{
    QByteArray reply;
    HttpReplyInfo info;
    // The filled info tells a failed request from an empty body, which the returned bytes alone
    // could not. requireReply turns the failure into an exception that begins with the step's
    // text.
    HttpGetStream(url, reply, 0, &info);
    requireReply(info, step);
    return reply;
}

// Translates the server's point id into the local id of TBL_TORG_POINTS. If several points share
// the server id, the lowest local id wins; if none has it, the default storage is used, or 0
// without that callback.
qint64 InvoiceExchange::storageForPoint(kit::fb::Transaction& tr, qint64 serverPointId) const
{
    const Value v = kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_TORG_POINTS WHERE SERVER_POINT_ID = :P ORDER BY ID"),
                                        {{QStringLiteral("P"), qlonglong(serverPointId)}});
    if (!v.isNull())
        return v.asInt64();
    const auto& env = m_connect.environment().invoices;
    return env.defaultStorageId ? env.defaultStorageId() : 0;
}

qint64 InvoiceExchange::receivingPoint(kit::fb::Transaction& tr, int storageId) const
{
    // An explicit storage beats everything else. After it come the point named in the settings,
    // then the first point of the table, and last the default storage.
    if (storageId != 0)
        return storageId;
    QString name = param(QStringLiteral("Точка_доставки_в_накладных"));
    if (name.isEmpty()) {
        // The setting's default: the first point the plain query returns.
        const Value first = kit::fb::queryValue(tr, QStringLiteral("SELECT NAME_POINT FROM TBL_TORG_POINTS"));
        // With no points at all the name stays empty, the search below finds nothing, and the
        // default storage decides.
        name = first.isNull() ? QString() : first.asString();
    }
    const Value v = kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_TORG_POINTS WHERE NAME_POINT = :N ORDER BY ID"),
                                        {{QStringLiteral("N"), name}});
    if (!v.isNull())
        return v.asInt64();
    const auto& env = m_connect.environment().invoices;
    return env.defaultStorageId ? env.defaultStorageId() : 0;
}

int InvoiceExchange::invoiceType(kit::fb::Transaction& tr) const
{
    // The configured type counts only if it exists and is marked for receipts. With the setting at
    // 7 and IN_PRIHOD = 0 in row 7, the invoice gets type 1, just as with a blank or unreadable
    // setting.
    const qint64 chosen = integerOr(param(QStringLiteral("InvoiceTypeForImport")), 1);
    const Value v = kit::fb::queryValue(tr, QStringLiteral("SELECT ID FROM TBL_NAKLAD_TYPES WHERE ID = :ID AND IN_PRIHOD = 1"),
                                        {{QStringLiteral("ID"), qlonglong(chosen)}});
    return v.isNull() ? 1 : v.asInt();
}

// Replaces the stored list completely by the server's invoices for the given period and this
// point. The progress row opened at the start is closed as done or failed, and a failure is also
// thrown on to the caller.
void InvoiceExchange::LoadInternalInvoiceList(const QDateTime& fromDate, const QDateTime& toDate)
{
    ConnectEnvironment& env = m_connect.environment();
    auto log = [&env](int kind, const QString& text) {
        if (env.progress)
            env.progress(kind, text);
    };
    if (!m_connect.TrSavePrice)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    log(ProgressNewRow, invoice_msg::Loading);
    try {
        const ServerAddressSettings a = m_connect.addressing();
        const QString url = QStringLiteral("http://") + LookupHostName(a)
                            + QStringLiteral("/client_scripts/version10/internal_naklad.php?operation=list_active_naklad")
                            + UrlParam(QStringLiteral("user_code"), a.userCode)
                            + QStringLiteral("&reg_code=") + QString::number(a.installationKey)
                            + QStringLiteral("&from=") + isoDate(fromDate) + QStringLiteral("&to=") + isoDate(toDate);
        const QByteArray reply = get(url, invoice_msg::Loading);
        // An empty reply leaves the stored list as it was and still counts as success. The reply
        // is parsed before the DELETE, so a malformed one removes nothing.
        if (!DecodeCp1251(reply).trimmed().isEmpty()) {
            const std::vector<InvoiceListRow> rows = ParseInternalInvoiceList(reply);
            const QString pointCode = param(QStringLiteral("PointCode"));
            kit::fb::Transaction& tr = *m_connect.TrSavePrice;
            // The DELETE and the inserts share one transaction: if a row is refused, the rollback
            // below restores the previous list.
            kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_NAKLAD_FROM_SERVER"));
            // MATCHING makes the server id the key, so an invoice that occurs twice in the reply
            // leaves one row with the later values instead of causing an error.
            kit::fb::Statement ins(tr, QStringLiteral(
                "UPDATE OR INSERT INTO TBL_NAKLAD_FROM_SERVER (SERVER_ID, NUM_NAKLAD, DATA_NAKLAD, DISTRIB_NAME, "
                "SUM_NAKLAD, STORAGE_ID) VALUES (:SERVER_ID, :NUM, :DATA, :DISTRIB, :SUM, :STORAGE) MATCHING (SERVER_ID)"));
            const qint64 storage = env.invoices.defaultStorageId ? env.invoices.defaultStorageId() : 0;
            for (const InvoiceListRow& row : rows) {
                // The point codes are compared as text, so "05" and "5" are different points here;
                // the distributor list compares them as numbers.
                if (row.pointText != pointCode)
                    continue;
                ins.set(u"SERVER_ID", qlonglong(row.serverId)).set(u"NUM", row.numNaklad)
                    .set(u"DATA", row.dataNaklad ? Value(*row.dataNaklad) : Value()).set(u"DISTRIB", row.distribName)
                    .set(u"SUM", row.sum).set(u"STORAGE", qlonglong(storage));
                ins.execute();
            }
            tr.commit();
        }
    } catch (const std::exception& e) {
        if (m_connect.TrSavePrice)
            m_connect.TrSavePrice->rollback();
        log(ProgressRowFailed, core::EngineErrorReason(e));
        throw;
    }
    log(ProgressRowDone, QString());
}

// Refreshes the distributor invoices of a single day and keeps the stored rows of other days,
// unlike the internal list, which is replaced as a whole.
void InvoiceExchange::LoadDistribInvoiceList(const QDateTime& day)
{
    ConnectEnvironment& env = m_connect.environment();
    if (!m_connect.TrSavePrice)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    const ServerAddressSettings a = m_connect.addressing();
    const QString mailUser = param(QStringLiteral("EMailUser"));
    const QString mailPassword = env.mailPassword ? env.mailPassword() : QString();
    const QString url = QStringLiteral("http://") + LookupHostName(a) + QStringLiteral("/client_scripts/get_naklad_list.php?")
                        + UrlParam(QStringLiteral("auth_name"), mailUser) + UrlParam(QStringLiteral("auth_pass"), mailPassword)
                        + QStringLiteral("&on_date=") + isoDate(day);
    const QByteArray reply = get(url, invoice_msg::Loading);
    if (DecodeCp1251(reply).trimmed().isEmpty())
        return;
    // Parsed before the transaction is touched: a malformed reply throws here while the day's
    // stored rows are still in place.
    const std::vector<InvoiceListRow> rows = ParseDistribInvoiceList(reply);
    const bool onlySelf = integerOr(param(QStringLiteral("InvoiceOnlySelf")), 0) != 0;
    const qint64 pointCode = integerOr(param(QStringLiteral("PointCode")), 0);
    kit::fb::Transaction& tr = *m_connect.TrSavePrice;
    try {
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_NAKLAD_FROM_SERVER WHERE DATA_NAKLAD = :DAY"),
                         {{QStringLiteral("DAY"), day.date()}});
        kit::fb::Statement ins(tr, QStringLiteral(
            "UPDATE OR INSERT INTO TBL_NAKLAD_FROM_SERVER (SERVER_ID, NUM_NAKLAD, DATA_NAKLAD, DISTRIB_NAME, "
            "SUM_NAKLAD, STORAGE_ID) VALUES (:SERVER_ID, :NUM, :DATA, :DISTRIB, :SUM, :STORAGE) MATCHING (SERVER_ID)"));
        for (const InvoiceListRow& row : rows) {
            // An unreadable point text becomes 0. With the own-point filter off, such a row is
            // still stored, under the storage that storageForPoint finds for 0.
            const qint64 point = integerOr(row.pointText, 0);
            if (onlySelf && point != pointCode)
                continue;
            // The storage is looked up for each row, because with the filter off a list can hold
            // invoices of several points.
            ins.set(u"SERVER_ID", qlonglong(row.serverId)).set(u"NUM", row.numNaklad)
                .set(u"DATA", row.dataNaklad ? Value(*row.dataNaklad) : Value()).set(u"DISTRIB", row.distribName)
                .set(u"SUM", row.sum).set(u"STORAGE", qlonglong(storageForPoint(tr, point)));
            ins.execute();
        }
        tr.commit();
    } catch (...) {
        tr.rollback();
        throw;
    }
    if (env.resetStatus)
        env.resetStatus();
}

// Fetches one server invoice and stores it as a new document, returning its id. The order matters:
// parse everything, look for a stored copy, top up the id block, then write header, lines and VAT
// sum in one transaction, and only after the commit run the hook and open the window. Failures
// throw, except for a reply of the wrong shape, which shows a message and returns 0.
int InvoiceExchange::LoadInvoice(int serverId, int storageId)
{
    ConnectEnvironment& env = m_connect.environment();
    // Closes the connection on every way out of the function, exceptions included. It is declared
    // before the first check that can throw.
    struct Disconnect {
        TmdConnect& c;
        ~Disconnect() { c.Disconnect(); }
    } disconnect{m_connect};

    if (!env.db)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    // Without the callback the invoice counts as internal. The flag selects the URL here, the
    // element names while parsing, and the source of the document number below.
    const bool distrib = env.invoiceFromDistr && env.invoiceFromDistr();
    const ServerAddressSettings a = m_connect.addressing();
    QString url;
    if (distrib) {
        const QString mailPassword = env.mailPassword ? env.mailPassword() : QString();
        url = m_connect.scriptUrl(QStringLiteral("get_naklad")) + UrlParam(QStringLiteral("auth_name"), param(QStringLiteral("EMailUser")))
              + UrlParam(QStringLiteral("auth_pass"), mailPassword) + QStringLiteral("&id=") + QString::number(serverId);
    } else {
        url = QStringLiteral("http://") + LookupHostName(a)
              + QStringLiteral("/client_scripts/version12/internal_naklad.php?operation=load_naklad")
              + UrlParam(QStringLiteral("user_code"), a.userCode) + QStringLiteral("&reg_code=")
              + QString::number(a.installationKey) + QStringLiteral("&internal_id=") + QString::number(serverId);
    }
    const QByteArray reply = get(url, invoice_msg::Loading);
    // An empty, cut or garbled reply is told as this invoice not loaded, like a bad line.
    std::optional<Document> parsedReply;
    try {
        parsedReply.emplace(reply);
    } catch (const ExchangeError& e) {
        // Only the malformed-reply error is given the "not loaded" prefix; others, such as the one
        // about size, already say what happened and pass unchanged.
        if (e.message() != invoice_msg::BadReply)
            throw;
        throw ExchangeError(QStringLiteral("%1 %2").arg(invoice_msg::NotLoaded, e.message()));
    }
    const Document& doc = *parsedReply;
    const TXMLItem& root = doc.root();
    // The two children are the header and the list of lines, read by position and not by name, so
    // their order is part of the format.
    if (root.Count() != 2) {
        kit::ui::message({QString(), invoice_msg::NotLoaded, kit::ui::Icon::Error, kit::ui::Button::Ok,
                          kit::ui::Button::None, env.parentWindow});
        return 0;
    }
    const TXMLItem& header = *root.Items(0);
    const TXMLItem& lines = *root.Items(1);

    // Everything is read and checked before the first write.
    ParsedHeader h;
    std::vector<ParsedLine> parsed;
    try {
        h = parseHeader(header, distrib);
        parsed.reserve(size_t(lines.Count()));
        for (int i = 0; i < lines.Count(); ++i)
            parsed.push_back(parseLine(*lines.Items(i), header, distrib));
    } catch (const ExchangeError& e) {
        throw ExchangeError(QStringLiteral("%1 %2").arg(invoice_msg::NotLoaded, e.message()));
    }

    kit::fb::Transaction& tr = *m_connect.TransInvoice;
    // A server invoice is received once: a second load would store a second document for the
    // same goods and, once posted, put them in stock twice.
    qint64 serverNakladId = 0;
    for (const auto& [c, v] : h.row.values)
        if (c == QLatin1String("SERVER_NAKLAD_ID"))
            serverNakladId = v.asInt64();
    // The transaction is a parameter because the search runs twice in the writing transaction and
    // once, after a refused insert, in a fresh read transaction.
    const auto refuseStoredIn = [&](kit::fb::Transaction& t) {
        if (serverNakladId == 0)
            return;
        std::unique_ptr<kit::fb::Dataset> q = kit::fb::query(
            t, QStringLiteral("SELECT FIRST 1 NUM_DOC, DATA_DOC FROM TBL_PRIHOD_DOC WHERE SERVER_NAKLAD_ID = :S ORDER BY ID"),
            {{QStringLiteral("S"), serverNakladId}});
        if (!q->next())
            return;
        throw ExchangeError(invoice_msg::AlreadyLoaded.arg(q->field(u"NUM_DOC").asString(),
                                                          q->field(u"DATA_DOC").asDate().toString(QStringLiteral("dd.MM.yyyy"))));
    };
    const auto refuseStored = [&] { refuseStoredIn(tr); };
    // This first look spares the user a network request and an id when the invoice is already
    // stored. The commit ends it, so no transaction stays open while ids are fetched, and the
    // second look starts anew and sees what others have committed since.
    try {
        refuseStored();
        tr.commit();
    } catch (const ExchangeError& e) {
        tr.rollback();
        throw ExchangeError(QStringLiteral("%1 %2").arg(invoice_msg::NotLoaded, e.message()));
    }

    // The document takes a chain-wide id: the block is topped up first.
    ReserveServerIds(ReservedBlock);

    int id = 0;
    QString numDoc;
    try {
        // Looked at again in the transaction that writes, in case another workplace has just
        // stored it.
        refuseStored();
        // The id is taken in a transaction of its own, so a load that fails further down leaves a
        // gap in the numbering.
        id = int(TakeServerId(*env.db));
        numDoc = distrib ? (env.invoices.nextInvoiceNumber ? env.invoices.nextInvoiceNumber() : QString()) : h.numDoc;
        Row& r = h.row;
        r.set(QStringLiteral("ID"), id);
        r.set(QStringLiteral("OWNER_ID"), env.invoices.userId ? env.invoices.userId() : 0);
        r.set(QStringLiteral("NUM_DOC"), numDoc);
        // The document's date is the day of loading; the supplier's own date is already in the row
        // as DISTRIB_DATA_DOC.
        r.set(QStringLiteral("DATA_DOC"), (env.now ? env.now() : QDateTime::currentDateTime()).date());
        r.set(QStringLiteral("STORAGE_ID"), qlonglong(receivingPoint(tr, storageId)));
        r.set(QStringLiteral("INVOICE_TYPE_ID"), invoiceType(tr));
        // The statement has to be built after the last set(), because its text names exactly the
        // columns the row holds at this moment.
        kit::fb::Statement insHeader(tr, insertSql(QStringLiteral("TBL_PRIHOD_DOC"), r));
        for (const auto& [c, v] : r.values)
            insHeader.set(c, v);
        try {
            insHeader.execute();
        } catch (const kit::fb::Error& e) {
            // The database keeps one document per server invoice: another workplace stored it
            // (or is storing it) since the look-up above.
            if (e.kind() != kit::fb::Error::Kind::UniqueViolation || !e.text().contains(QLatin1String("TBL_PRIHOD_DOC_SERVER_UNQ")))
                throw;
            // The failed transaction is ended first, and a new one looks for the document, since
            // it can see what the other workplace has committed by now. If it is found,
            // refuseStoredIn throws with its number and date.
            tr.rollback();
            kit::fb::Transaction rd(*env.db, kit::fb::Transaction::Read);
            refuseStoredIn(rd);
            // Reached when the other workplace's document is not visible yet, so there is no
            // number or date to show.
            throw ExchangeError(invoice_msg::BeingLoaded);
        }

        status(invoice_msg::WritingLines);
        // A value of the server's the database refuses names its line; nothing of the invoice is kept.
        const Decimal vat = insertLines(tr, parsed, id);
        // The VAT fallback: a distributor invoice without a VAT sum gets the one of its lines.
        // Internal invoices carry no net prices, so their VAT sum stays as the header gave it.
        if (distrib && h.vatSum.isZero())
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC SET SUM_NDS_DISTRIB = :S WHERE ID = :ID"),
                             {{QStringLiteral("S"), vat.withScaleRounded(2)}, {QStringLiteral("ID"), id}});
        // Header, lines and corrected VAT sum become visible to others together, never a document
        // with part of its lines.
        tr.commit();
    } catch (const std::exception& e) {
        tr.rollback();
        status(QString());
        QString why = core::EngineErrorReason(e);
        // The reason follows a complete sentence in the message, so it begins with a capital
        // letter.
        if (!why.isEmpty())
            why[0] = why[0].toUpper();
        throw ExchangeError(QStringLiteral("%1 %2").arg(invoice_msg::NotLoaded, why));
    }
    status(QString());

    // Called after the commit, so the hook finds the document stored, and an error in it can no
    // longer undo the load.
    if (env.invoices.runScriptHook)
        env.invoices.runScriptHook(invoice_msg::AfterLoadHook, id);
    if (env.invoices.window) {
        // The retail markup comes from the settings; when the text is not a number, 25 is used.
        const auto markup = Decimal::tryParse(param(QStringLiteral("RoznNac")).trimmed());
        env.invoices.window->OpenLoadedInvoice(id, invoice_msg::CaptionFormat.arg(numDoc), distrib,
                                               markup ? *markup : Decimal::fromInt(25));
    }
    return id;
}

// --- reserved ids ---------------------------------------------------------------------------------

void InvoiceExchange::ReserveServerIds(int packetSize)
{
    // Keeps enough ids in store for new documents. GEN_CUR_ID_FROM_SERVER stands at the last id
    // given out and GEN_MAX_ID_FROM_SERVER at the end of the block, so their difference is what is
    // left: 1500 and 1480 leave 20. A failed refill is not reported here; it shows when
    // TakeServerId finds the block used up.
    ConnectEnvironment& env = m_connect.environment();
    if (!env.db)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    {
        kit::fb::Transaction rd(*env.db, kit::fb::Transaction::Read);
        const qint64 left = sequenceValue(rd, QStringLiteral("GEN_MAX_ID_FROM_SERVER"))
                            - sequenceValue(rd, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
        // The read transaction is finished before the server is asked, so it does not stay open
        // during the request.
        rd.commit();
        if (left >= MinReservedIds)
            return;
    }
    // Without a connection the remaining ids go on being used, so work can continue until the
    // block is empty.
    if (!m_connect.Connect(true))
        return;
    struct Disconnect {
        TmdConnect& c;
        ~Disconnect() { c.Disconnect(); }
    } disconnect{m_connect};
    QStringList lines;
    HttpGetList(m_connect.scriptUrl(QStringLiteral("get_client_id")) + QStringLiteral("&size_packet=")
                    + QString::number(packetSize),
                lines);
    if (lines.isEmpty())
        return;
    bool ok = false;
    const qint64 first = lines.first().trimmed().toLongLong(&ok);
    // Anything but a non-negative whole number in the first line, such as an error page, leaves
    // both sequences as they are.
    if (!ok || first < 0)
        return;
    kit::fb::Transaction tr(*env.db);
    const qint64 next = kit::fb::nextValue(tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
    // The larger value wins, so the local sequence never moves back onto ids already given out:
    // with 1501 as the next local value, a reply of 1400 starts the block at 1501, while a reply
    // of 9000 starts it at 9000.
    const qint64 start = std::max(next, first);
    setSequence(tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"), start);
    setSequence(tr, QStringLiteral("GEN_MAX_ID_FROM_SERVER"), start + ReservedBlock);
    tr.commit();
}

// Takes one id out of the reserved block. With the current sequence at 99 and the maximum at 100
// it returns 100, and the call after that throws, because the two are then equal.
qint64 InvoiceExchange::TakeServerId(kit::fb::Database& db)
{
    // The caller's own transaction is not involved, so its rollback has no effect on the id.
    kit::fb::Transaction tr(db);
    // GEN_ID is outside transaction control: the id is checked against the block before it is
    // taken, so a used-up block hands out nothing.
    const Value v = kit::fb::queryValue(tr, QStringLiteral(
        "EXECUTE BLOCK RETURNS (ID BIGINT) AS BEGIN "
        "  IF (GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) >= GEN_ID(GEN_MAX_ID_FROM_SERVER, 0)) THEN ID = NULL; "
        "  ELSE ID = GEN_ID(GEN_CUR_ID_FROM_SERVER, 1); "
        "  SUSPEND; END"));
    tr.commit();
    if (v.isNull())
        throw ExchangeError(invoice_msg::IdsUsedUp);
    return v.asInt64();
}

// --- the chain's document XML -----------------------------------------------------------------------

namespace {

// One query per kind of document; the header's values repeat on every row, one row per line
// ordered by the stock line's id. An incoming invoice without lines gives one row whose line
// columns are NULL.
QString exportSql(InvoiceQuery query)
{
    // The names come from subqueries with FIRST 1 and not from joins, so a name stored twice under
    // one server id cannot duplicate an invoice line.
    if (query == InvoiceQuery::Incoming)
        return QStringLiteral(
            "SELECT D.ID, D.NUM_DOC, D.DATA_DOC, D.DISTRIB_ID, DS.NAME_DISTRIB AS DISTRIB_NAME, "
            "D.DISTRIB_NUM_DOC AS DISTRIB_NUM, D.DISTRIB_DATA_DOC, D.SUM_ROZN AS NAKLAD_SUM_ROZN, "
            "D.SUM_BY_DISTRIB AS NAKLAD_SUM_DISTRIB, D.SUM_NDS_DISTRIB AS NAKLAD_SUM_NDS, DS.INN_DISTRIB, "
            "D.STATUS_NAKLAD, D.STORAGE_ID, D.SERVER_NAKLAD_ID, "
            "L.ID AS LINE_ID, (SELECT FIRST 1 T.TRADE_NAME FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = L.TRADE_NAME_ID) AS TRADE_NAME, "
            "L.TRADE_NAME_ID, (SELECT FIRST 1 F.FABR_NAME FROM TBL_FABR_NAME F WHERE F.SERVER_ID = L.FABR_NAME_ID) AS FABR_NAME, "
            "L.FABR_NAME_ID, L.QNT, L.FASOVKA, L.SERIES_TOVAR AS SERIES, L.GDATE, L.PRICE_DISTR, L.PRICE_ROZN, L.PRICE_IZG, "
            "L.PRICE_REESTR, L.PRICE_MAX, L.SERTIF, L.SERTDATE, L.SERTORG, L.EAN13, L.GNVLS, L.NDS, L.NUMGTD "
            "FROM TBL_PRIHOD_DOC D "
            "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
            "LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.PRIHOD_DOC_ID = D.ID "
            "WHERE D.ID = :ID ORDER BY L.ID");
    // A sale is stored as a check: its id also serves as the document number, and the quantity is
    // the one sold, while the goods' other data come from the incoming line it was sold from. The
    // CASTs supply what a check has no value for, so that both queries return the same column
    // names.
    return QStringLiteral(
        "SELECT C.ID, C.ID AS NUM_DOC, C.DT_CHECK AS DATA_DOC, C.AGENT_ID AS DISTRIB_ID, DS.NAME_DISTRIB AS DISTRIB_NAME, "
        "CAST(NULL AS VARCHAR(30)) AS DISTRIB_NUM, CAST(NULL AS DATE) AS DISTRIB_DATA_DOC, C.SUM_CHECK AS NAKLAD_SUM_ROZN, "
        "CAST(0 AS INTEGER) AS NAKLAD_SUM_DISTRIB, CAST(0 AS INTEGER) AS NAKLAD_SUM_NDS, DS.INN_DISTRIB, "
        "C.STATE_CHECK AS STATUS_NAKLAD, C.STORAGE_ID, CAST(0 AS INTEGER) AS SERVER_NAKLAD_ID, "
        "L.ID AS LINE_ID, (SELECT FIRST 1 T.TRADE_NAME FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = L.TRADE_NAME_ID) AS TRADE_NAME, "
        "L.TRADE_NAME_ID, (SELECT FIRST 1 F.FABR_NAME FROM TBL_FABR_NAME F WHERE F.SERVER_ID = L.FABR_NAME_ID) AS FABR_NAME, "
        "L.FABR_NAME_ID, CL.QNT_SALE AS QNT, L.FASOVKA, L.SERIES_TOVAR AS SERIES, L.GDATE, L.PRICE_DISTR, L.PRICE_ROZN, "
        "L.PRICE_IZG, L.PRICE_REESTR, L.PRICE_MAX, L.SERTIF, L.SERTDATE, L.SERTORG, L.EAN13, L.GNVLS, L.NDS, L.NUMGTD "
        "FROM TBL_CHECK C "
        "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = C.AGENT_ID "
        "LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
        "LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = CL.PRIHOD_DOC_TOVAR "
        "WHERE C.ID = :ID ORDER BY L.ID");
}

// Each name is both the XML element and the column alias it is read from, and the array's order is
// the order in the document. A new entry therefore needs its column in both export queries.
const char* const HeaderElements[] = {"ID", "NUM_DOC", "DATA_DOC", "DISTRIB_ID", "DISTRIB_NAME", "DISTRIB_NUM",
                                      "DISTRIB_DATA_DOC", "NAKLAD_SUM_ROZN", "NAKLAD_SUM_DISTRIB", "NAKLAD_SUM_NDS",
                                      "INN_DISTRIB", "STATUS_NAKLAD"};
// These names are column aliases as well, except for ID: that alias belongs to the document, so
// the line's own id is read from LINE_ID.
const char* const LineElements[] = {"ID", "TRADE_NAME", "TRADE_NAME_ID", "FABR_NAME", "FABR_NAME_ID", "QNT", "FASOVKA",
                                    "SERIES", "GDATE", "PRICE_DISTR", "PRICE_ROZN", "PRICE_IZG", "PRICE_REESTR",
                                    "PRICE_MAX", "SERTIF", "SERTDATE", "SERTORG", "EAN13", "GNVLS", "NDS", "NUMGTD"};

// A value as the document carries it, never in the process locale: dates dd.mm.yyyy,
// date-times dd.mm.yyyy hh:mm:ss, decimals in their shortest form with ','; empty for NULL.
QString xmlText(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null:
        return QString();
    case Value::Type::Date:
        return v.asDate().toString(QStringLiteral("dd.MM.yyyy"));
    case Value::Type::DateTime:
        return v.asDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case Value::Type::Decimal:
        return v.asDecimal().toShortString(QLatin1Char(','));
    case Value::Type::Double:
        // Rounding to four places removes the binary tail of a double: 2.3000000001 is written as
        // 2,3.
        return Decimal::fromDouble(v.asDouble(), 4).toShortString(QLatin1Char(','));
    default:
        return v.asString();
    }
}

void addElement(TXMLItem& parent, const char* name, const QString& text)
{
    TXMLItem* item = parent.New();
    item->SetName(QByteArray(name));
    // The XML tree holds cp1251 bytes, so texts are encoded on the way in, the counterpart of
    // DecodeCp1251 when reading. The element names passed here are plain ASCII and need no
    // conversion.
    item->SetText(EncodeCp1251(text));
}

}  // namespace

// Reads the document with one joined query and builds the tree "root, header, lines" that the
// readers above expect. Besides the XML it returns the few values that ExportInvoiceXml needs for
// its URL. No such document gives an empty result, not an exception.
std::optional<InvoiceExchange::ExportedDocument> InvoiceExchange::BuildInvoiceXml(InvoiceQuery query, int docId)
{
    ConnectEnvironment& env = m_connect.environment();
    if (!env.db)
        throw ExchangeError(QStringLiteral("Нет подключения к базе данных."));
    kit::fb::Transaction rd(*env.db, kit::fb::Transaction::Read);
    kit::fb::Statement st(rd, exportSql(query));
    st.set(u"ID", docId);
    auto rows = st.open();
    if (!rows->next())
        return std::nullopt;

    ExportedDocument out;
    TECXMLParser parser;
    TXMLItem& root = *parser.RootItem();
    root.SetName(EncodeCp1251(QStringLiteral("Накладная_%1").arg(docId)));
    const Value storage = rows->field(u"STORAGE_ID");
    if (!storage.isNull()) {
        const Value point = kit::fb::queryValue(rd, QStringLiteral("SELECT SERVER_POINT_ID FROM TBL_TORG_POINTS WHERE ID = :ID"),
                                                {{QStringLiteral("ID"), storage}});
        // The first query gives NULL both for a missing point and for a point without a server id.
        // The count tells them apart: an existing point gets a PointID attribute, possibly empty,
        // and a missing one gets none.
        const Value exists = kit::fb::queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE ID = :ID"),
                                                 {{QStringLiteral("ID"), storage}});
        if (exists.asInt64() > 0) {
            root.Params().SetValue("PointID", EncodeCp1251(xmlText(point)));
            if (!point.isNull())
                out.pointId = point.asInt64();
        }
    }
    TXMLItem* header = root.New();
    header->SetName(EncodeCp1251(QStringLiteral("Заголовок")));
    // The header is taken from the first row, which is already fetched, before the loop below
    // moves the cursor on.
    for (const char* name : HeaderElements)
        addElement(*header, name, xmlText(rows->field(QLatin1String(name))));
    out.serverNakladId = xmlText(rows->field(u"SERVER_NAKLAD_ID"));
    out.distribId = xmlText(rows->field(u"DISTRIB_ID"));
    out.numDoc = xmlText(rows->field(u"NUM_DOC"));
    out.sumRozn = rows->field(u"NAKLAD_SUM_ROZN").asDecimal();
    // Created even when there are no lines, because LoadInvoice and ImportInvoiceXml accept only a
    // root with exactly two children.
    TXMLItem* lines = root.New();
    lines->SetName(EncodeCp1251(QStringLiteral("Строки")));
    // The loop tests at its end, since next() has already delivered the first row. A continue
    // jumps to that test too, so a skipped row still advances the cursor.
    do {
        // A document without lines has none here (the outer join's empty row is no line).
        const Value lineId = rows->field(u"LINE_ID");
        if (lineId.isNull())
            continue;
        TXMLItem* line = lines->New();
        line->SetName(EncodeCp1251(QStringLiteral("Строка_%1").arg(xmlText(lineId))));
        // For the "ID" element the column is LINE_ID; reading ID would put the document's number
        // into each line.
        for (const char* name : LineElements)
            addElement(*line, name, xmlText(rows->field(qstrcmp(name, "ID") == 0 ? QLatin1String("LINE_ID") : QLatin1String(name))));
    } while (rows->next());
    rows->close();
    rd.commit();
    out.xml = parser.SaveToBytes(true);
    return out;
}

// Translates the sale flag into the query kind: a sale is read from the check tables, anything
// else from the incoming invoices.
bool InvoiceExchange::ExportInvoice(bool sendToServer, bool saveToFile, int docId, const QString& fileName,
                                    bool isSaleDocument)
{
    return ExportInvoiceXml(isSaleDocument ? InvoiceQuery::Outgoing : InvoiceQuery::Incoming, sendToServer, saveToFile,
                            docId, fileName);
}

// Returns false when no target is chosen, the document does not exist or the server does not
// confirm; a file that cannot be written throws instead.
bool InvoiceExchange::ExportInvoiceXml(InvoiceQuery query, bool sendToServer, bool saveToFile, int docId,
                                       const QString& fileName)
{
    if (!sendToServer && !saveToFile)
        return false;
    const std::optional<ExportedDocument> doc = BuildInvoiceXml(query, docId);
    if (!doc)
        return false;
    ConnectEnvironment& env = m_connect.environment();
    if (sendToServer) {
        const ServerAddressSettings a = m_connect.addressing();
        // data_naklad carries the day of sending; the document's own date travels inside the XML
        // as DATA_DOC.
        const QDateTime today = env.now ? env.now() : QDateTime::currentDateTime();
        // rozn_summ is sent in hundredths as a whole number: 123.45 becomes 12345. An unknown
        // point is passed as an empty point_id.
        const QString url =
            QStringLiteral("http://") + LookupHostName(a) + QStringLiteral("/client_scripts/version12/internal_naklad.php?operation=save_naklad")
            + UrlParam(QStringLiteral("user_code"), a.userCode) + QStringLiteral("&reg_code=") + QString::number(a.installationKey)
            + QStringLiteral("&internal_id=") + QString::number(docId) + QStringLiteral("&save_from=http")
            + UrlParam(QStringLiteral("naklad_id"), doc->serverNakladId)
            + UrlParam(QStringLiteral("point_id"), doc->pointId ? QString::number(*doc->pointId) : QString())
            + UrlParam(QStringLiteral("distrib_id"), doc->distribId) + UrlParam(QStringLiteral("num_naklad"), doc->numDoc)
            + QStringLiteral("&data_naklad=") + isoDate(today) + QStringLiteral("&distrib_summ=0")
            + QStringLiteral("&rozn_summ=") + (doc->sumRozn * Decimal::fromInt(100)).withScaleRounded(0).toShortString();
        QByteArray reply;
        HttpPostStream(url, QStringLiteral("NakladData"), doc->xml, QStringLiteral("NakladData"), reply);
        // Only the exact bytes "ok+" confirm the transfer. An empty reply, or one with extra text
        // such as a line break, is shown as a failure.
        if (reply != "ok+") {
            kit::ui::message({QString(), invoice_msg::SendFailed, kit::ui::Icon::Error, kit::ui::Button::Ok,
                              kit::ui::Button::None, env.parentWindow});
            return false;
        }
        return true;
    }
    // A name without extension names a folder.
    QString target = fileName;
    // Only the name's suffix decides, not what is on the disk: "out" becomes "out/Invoice_15.xml"
    // for document 15, while "out.xml" is taken as the file itself.
    if (QFileInfo(fileName).suffix().isEmpty())
        target = QDir(fileName).filePath(QStringLiteral("Invoice_%1.xml").arg(docId));
    QFile file(target);
    // An existing file of that name is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ExchangeError(QStringLiteral("Не удалось записать файл %1: %2").arg(target, file.errorString()));
    if (file.write(doc->xml) != doc->xml.size())
        throw ExchangeError(QStringLiteral("Не удалось записать файл %1: %2").arg(target, file.errorString()));
    file.close();
    return true;
}

// Writes a file's lines into document docId, or into a new document when docId is 0, and returns
// the id used. It neither commits nor rolls back the caller's transaction as a whole, so the rows
// last only if the caller commits. Errors in the file's form or in its lines are raised before
// anything is written.
int InvoiceExchange::ImportInvoiceXml(const QByteArray& stream, kit::fb::Transaction& tr, int docId)
{
    // An empty, cut or garbled file, or a document of another kind, is refused as such: taken
    // silently it looked like an import that had found no lines.
    std::optional<Document> parsedFile;
    try {
        parsedFile.emplace(stream);
    } catch (const ExchangeError& e) {
        if (e.message() != invoice_msg::BadReply)
            throw;
        throw ExchangeError(invoice_msg::NotAnInvoiceFile);
    }
    const TXMLItem& root = parsedFile->root();
    // A wrong shape throws here, whereas LoadInvoice shows a message and returns 0, so callers of
    // this function have to expect an exception.
    if (root.Count() != 2)
        throw ExchangeError(invoice_msg::NotAnInvoiceFile);
    const TXMLItem& header = *root.Items(0);
    const TXMLItem& lines = *root.Items(1);
    std::vector<ParsedLine> parsed;
    parsed.reserve(size_t(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i)
        parsed.push_back(parseLine(*lines.Items(i), header, false));

    // The file's rows are written whole or not at all: the caller's transaction holds the
    // invoice's other unsaved work, so a refused line undoes only what this import wrote.
    const QString savepoint = QStringLiteral("INVOICE_FILE_IMPORT");
    tr.savepoint(savepoint);
    ConnectEnvironment& env = m_connect.environment();
    try {
        // Any other docId names an existing document: its header is left as it is and the lines
        // are added to it.
        if (docId == 0) {
            // A new document from the file's header, mapped as a loaded server invoice's header,
            // without a receiving point.
            const bool distrib = env.invoiceFromDistr && env.invoiceFromDistr();
            ParsedHeader h = parseHeader(header, distrib);
            ReserveServerIds(ReservedBlock);
            // Drawn outside the caller's transaction, so going back to the savepoint removes the
            // header row but does not return the id.
            docId = int(TakeServerId(tr.database()));
            const QString numDoc =
                distrib ? (env.invoices.nextInvoiceNumber ? env.invoices.nextInvoiceNumber() : QString()) : h.numDoc;
            h.row.set(QStringLiteral("ID"), docId);
            h.row.set(QStringLiteral("OWNER_ID"), env.invoices.userId ? env.invoices.userId() : 0);
            h.row.set(QStringLiteral("NUM_DOC"), numDoc);
            h.row.set(QStringLiteral("DATA_DOC"), (env.now ? env.now() : QDateTime::currentDateTime()).date());
            h.row.set(QStringLiteral("INVOICE_TYPE_ID"), invoiceType(tr));
            kit::fb::Statement ins(tr, insertSql(QStringLiteral("TBL_PRIHOD_DOC"), h.row));
            for (const auto& [c, v] : h.row.values)
                ins.set(c, v);
            ins.execute();
        }
        status(invoice_msg::WritingLines);
        insertLines(tr, parsed, docId);
    } catch (...) {
        try {
            // Undoes a header written above as well as the lines. The inner try matters: an
            // exception from here would otherwise replace the one being handled.
            tr.rollbackToSavepoint(savepoint);
        } catch (const std::exception&) {
            // a lost connection took the whole transaction: the first error is the one to tell
        }
        status(QString());
        // The inner handler has ended by now, so this rethrows the original error.
        throw;
    }
    // Releasing keeps the written rows and only drops the marker; from here on they share the fate
    // of the caller's transaction.
    tr.releaseSavepoint(savepoint);
    // The document's VAT sum is left alone: the internal format carries no net prices, so the
    // lines' running sum would be their gross sum.
    status(QString());
    return docId;
}
