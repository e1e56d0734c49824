/*
 * Stores an order copy as rows of TBL_ZAKAZ_TOVARS. The root's attributes are read and the order
 * number checked before a transaction opens, so a refused document touches no row. After that one
 * transaction covers the delete of the old rows and an insert per line. For each line the table
 * kFields drives the work: the child element of that name is looked up, fieldValue turns its text
 * into a typed value, and the value goes to the parameter of the same name in kInsertSql.
 */
#include "exchange/OrderDocument.h"

#include "kit/xml/xml_parser.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/text/dates.h"
#include "kit/text/decimal.h"

#include <array>

using kit::fb::Value;

namespace {

// A whole number of an element or attribute; unreadable text counts as 0.
long long intOrZero(const QByteArray& text)
{
    // Blanks around the number are accepted, but a fraction or an overflow is not: " 42 " gives
    // 42, "12.5" gives 0.
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// A stored date and time: "dd.mm.yyyy hh:mm:ss" as the order copy writes it, or a bare date;
// anything else is left empty.
Value dateTimeValue(const QString& text)
{
    const QString t = text.trimmed();
    if (const auto dt = kit::parseDateTime(t))
        return Value(*dt);
    // Tried second, so a time of day is kept when there is one; a bare date is stored as midnight.
    if (const auto d = kit::parseDate(t))
        return Value(QDateTime(*d, QTime(0, 0)));
    return Value();
}

// Number and Price parse alike and differ only when the element is missing: Number is then NULL,
// Price 0.00.
enum class Kind { Int, Number, Price, Text, DateTime };

// The name is both the XML element and the SQL parameter, so renaming one means changing
// kInsertSql too.
struct Field {
    const char* name;
    Kind kind;
};

// The elements of a line that are written, with how their text is read. Price statistics are
// NOT NULL columns: a missing one is 0.
constexpr std::array<Field, 17> kFields = {{
    {"TOVAR_ID", Kind::Int},       {"FABR_ID", Kind::Int},          {"COUNT_ZAKAZ", Kind::Int},
    {"COUNT_MIN_PRICE", Kind::Int}, {"COUNT_MAX_PRICE", Kind::Int}, {"COUNT_IN_PRICE", Kind::Int},
    {"MIN_DISTRIB", Kind::Int},    {"MAX_DISTRIB", Kind::Int},      {"COMP_ID", Kind::Int},
    {"PRICE_ZAKAZ", Kind::Number}, {"MIN_PRICE", Kind::Price},      {"MAX_PRICE", Kind::Price},
    {"AVG_PRICE", Kind::Price},    {"CODE_DISTRIB", Kind::Text},    {"TRADE_NAME", Kind::Text},
    {"FABR_NAME", Kind::Text},     {"DATA_TIME_SEND", Kind::DateTime},
}};

// DISTRIB_CODE is not taken from the document: the database fills it from the distributor row
// found by its server id.
const char* const kInsertSql =
    "INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
    "PRICE_ZAKAZ, CODE_DISTRIB, TRADE_NAME, FABR_NAME, MIN_PRICE, MAX_PRICE, NAME_POINT, "
    "DATA_TIME_SEND, AVG_PRICE, COUNT_IN_PRICE, MIN_DISTRIB, MAX_DISTRIB, COMP_ID, COUNT_MIN_PRICE, "
    "COUNT_MAX_PRICE) VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), :ZAKAZ_ID, "
    "COALESCE((SELECT FIRST 1 D.ID FROM TBL_DISTRIBS D WHERE D.SERVER_ID = :SERVER_DISTRIB_ID ORDER BY D.ID), 0), "
    ":TOVAR_ID, :FABR_ID, "
    "(SELECT FIRST 1 P.ID FROM TBL_TORG_POINTS P WHERE P.SERVER_POINT_ID = :SERVER_POINT_ID ORDER BY P.ID), "
    ":COUNT_ZAKAZ, :PRICE_ZAKAZ, :CODE_DISTRIB, :TRADE_NAME, :FABR_NAME, :MIN_PRICE, :MAX_PRICE, "
    "(SELECT FIRST 1 P.NAME_POINT FROM TBL_TORG_POINTS P WHERE P.SERVER_POINT_ID = :SERVER_POINT_ID ORDER BY P.ID), "
    ":DATA_TIME_SEND, :AVG_PRICE, :COUNT_IN_PRICE, :MIN_DISTRIB, :MAX_DISTRIB, :COMP_ID, :COUNT_MIN_PRICE, "
    ":COUNT_MAX_PRICE)";

// A null element means the line has no such child. That differs from an empty child: a missing
// COMP_ID is NULL, an empty one is 0.
Value fieldValue(Kind kind, const TXMLItem* element)
{
    if (!element)
        return kind == Kind::Price ? Value(kit::Decimal::fromScaled(0, 2)) : Value();
    const QByteArray& text = element->Text();
    switch (kind) {
    case Kind::Int:
        return Value(intOrZero(text));
    case Kind::Number:
    case Kind::Price:
        return Value(kit::Decimal::parseOrZero(QString::fromLatin1(text)));
    case Kind::Text:
        // Names may hold Cyrillic, so they need the document's code page; the numeric and date
        // kinds get by with Latin-1.
        return Value(DecodeCp1251(text));
    case Kind::DateTime:
        return dateTimeValue(QString::fromLatin1(text));
    }
    return Value();
}

} // namespace

OrderDocumentResult WriteOrderDocument(kit::fb::Database& db, const QByteArray& document,
                                       const std::function<void(int index, int count)>& progress)
{
    TECXMLParser doc;
    doc.LoadFromBytes(document);
    const TXMLItem* root = doc.RootItem();

    const QByteArray orderText = root->Params().Values("ZAKAZ_ID").trimmed();
    bool ok = false;
    const long long orderId = orderText.toLongLong(&ok);
    // The upper bound is the largest 32-bit int: 2147483648 parses as a long long but is refused,
    // which keeps the cast in the result exact.
    if (!ok || orderId <= 0 || orderId > 0x7fffffff)
        throw ExchangeError(QStringLiteral("В документе заказа нет номера заказа (ZAKAZ_ID = \"%1\"): заказ не записан.")
                                .arg(DecodeCp1251(orderText)));
    // Unlike the order number, unreadable server ids do not refuse the document; they become 0 and
    // go through the same lookups.
    const long long serverDistribId = intOrZero(root->Params().Values("DISTRIB_ID"));
    const long long serverPointId = intOrZero(root->Params().Values("POINT_ID"));

    kit::fb::Transaction tr(db);
    try {
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :ZAKAZ_ID AND ZAKAZ_ID > 0"),
                         {{QStringLiteral("ZAKAZ_ID"), Value(orderId)}});
        kit::fb::Statement insert(tr, QString::fromLatin1(kInsertSql));
        const int count = root->Count();
        for (int i = 0; i < count; ++i) {
            // Called inside the try, so an exception from the callback also undoes the whole
            // order.
            if (progress)
                progress(i, count);
            const TXMLItem* line = root->Items(i);
            insert.clearParams();
            insert.set(u"ZAKAZ_ID", Value(orderId));
            insert.set(u"SERVER_DISTRIB_ID", Value(serverDistribId));
            insert.set(u"SERVER_POINT_ID", Value(serverPointId));
            for (const Field& f : kFields) {
                const QByteArray name(f.name);
                // Element names are matched exactly, as the order copy writes them.
                const TXMLItem* element = nullptr;
                // The first child with the name wins; later duplicates are ignored.
                for (int c = 0; c < line->Count(); ++c) {
                    if (line->Items(c)->Name() == name) {
                        element = line->Items(c);
                        break;
                    }
                }
                // Set even when the element is missing, so no value carries over from the previous
                // line.
                insert.set(QLatin1String(f.name), fieldValue(f.kind, element));
            }
            insert.execute();
        }
        // A root without children also gets here: the old rows are gone and the result reports 0
        // lines.
        tr.commit();
        return {int(orderId), count};
    } catch (...) {
        tr.rollback();
        throw;
    }
}
