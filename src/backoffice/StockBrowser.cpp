/*
 * Builds and runs the SQL behind a browser of posted stock: a filter goes through the search
 * parser into one parameterised SELECT, while the totals and the rejected count are separate
 * queries with the same STATUS_NAKLAD = 3 condition. An edited cell takes two calls:
 * CheckStockEdit turns the typed value into a database value or an error text, then WriteStockEdit
 * stores that value and checks only the field name, so it has to be given a value the first call
 * accepted. No state is kept between calls. Functions that take a Transaction leave the commit to
 * their caller, while ToggleDrugAttribute opens and ends its own.
 */
#include "backoffice/StockBrowser.h"

#include "backoffice/LabelCode.h"
#include "exchange/Utils.h"
#include "kit/text/dates.h"
#include "kit/ui/data_grid_format.h"

#include <QRegularExpression>

using kit::fb::Value;

namespace backoffice {

namespace {

// The balance a line passes "Остатки" with: multiplied rather than divided, so that a pack of 10
// with 0.1 left passes and 0.08 does not (0.9 / 10 in the database's scaled arithmetic is 0.0).
const char* kBalancesCondition =
    "(L.QNT_BALANCE + L.QNT_RESERVED) * MAXVALUE(COALESCE(L.FASOVKA, 1), 1) >= 0.9";

// Returns a bare condition that the caller joins with AND. Each choice tests balance and reserve
// together, so a line with balance 0 and 2 reserved is not a zero line.
QString balanceCondition(BalanceChoice choice)
{
    switch (choice) {
    case BalanceChoice::Balances:
        return QString::fromLatin1(kBalancesCondition);
    // Differs from BelowOne only in the pack test, where an unset FASOVKA counts as 1. A line with
    // 0.5 left and no pack size falls under both choices, the same rest in a pack of 10 only under
    // BelowOne.
    case BalanceChoice::UnpackedBelowOne:
        return QStringLiteral("(L.QNT_BALANCE + L.QNT_RESERVED) > 0 AND (L.QNT_BALANCE + L.QNT_RESERVED) < 1 "
                              "AND COALESCE(L.FASOVKA, 1) = 1");
    case BalanceChoice::Zero:
        return QStringLiteral("(L.QNT_BALANCE + L.QNT_RESERVED) = 0");
    case BalanceChoice::BelowOne:
        return QStringLiteral("(L.QNT_BALANCE + L.QNT_RESERVED) > 0 AND (L.QNT_BALANCE + L.QNT_RESERVED) < 1");
    }
    // Reached only by a number outside the enumeration, for instance one cast from an integer; it
    // then acts as Balances.
    return QString::fromLatin1(kBalancesCondition);
}

QString trimmedOrNull(const QString& s) { return s.trimmed(); }

}  // namespace

// The captions follow the order of the BalanceChoice values, so a position in the list matches the
// enumeration's number. A new choice needs the same place in both.
QStringList BalanceChoiceCaptions()
{
    return {QStringLiteral("Остатки"), QStringLiteral("Не расфасованные позиции, остаток которых меньше единицы"),
            QStringLiteral("Нулевые остатки"), QStringLiteral("Меньше единицы")};
}

// At most one of the three results is filled: line id, barcode or words. Blank text fills none,
// which BuildStockStatement reads as no search condition.
StockSearch ParseStockSearch(const QString& text)
{
    StockSearch s;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return s;
    // The label test has to precede the barcode test: a label code can look like a maker's barcode
    // too and would then be searched in EAN13.
    if (const auto id = ParseLabelCode(t)) {
        s.lineId = *id;
        return s;
    }
    if (IsBarcode(t)) {
        s.ean13 = t;
        return s;
    }
    QString words = t.toLower();
    // Punctuation becomes blanks and empty pieces are dropped: «Аспирин, "Форте"» gives the words
    // «аспирин» and «форте». Text made of these signs alone gives no words and so no search
    // condition.
    for (QChar c : {QLatin1Char('\''), QLatin1Char('"'), QLatin1Char(','), QLatin1Char('.')})
        words.replace(c, QLatin1Char(' '));
    s.words = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return s;
}

// The SQL text and the parameter list grow together: a branch that adds a placeholder also pushes
// its value, so neither may be changed without the other.
StockStatement BuildStockStatement(const StockFilter& filter)
{
    StockStatement st;
    // A balance above 1000000 shows 0 in both sums; exactly 1000000 is still multiplied. The
    // attribute is taken from the row with the highest ID, the same choice ReadDrugAttribute
    // makes. The LEFT JOINs keep lines whose trade name, producer or supplier is not found.
    QString sql = QStringLiteral(
        "SELECT L.ID, L.TRADE_NAME_ID, T.TRADE_NAME, L.FABR_NAME_ID, F.FABR_NAME, L.PRICE_DISTR, L.PRICE_ROZN, "
        "L.QNT_BALANCE, L.QNT_RESERVED, L.FASOVKA, L.EAN13, L.SERIES_TOVAR, L.GDATE, "
        "CAST('' AS VARCHAR(10)) AS MNN_NAME, L.GNVLS AS IS_GNVLS, L.HISTORY_PRIHOD_ID, D.NAME_DISTRIB AS DISTRIB_NAME, "
        "P.DATA_DOC, P.NUM_DOC, P.ID AS DOC_ID, "
        "IIF(L.QNT_BALANCE > 1000000, 0, L.PRICE_DISTR * (L.QNT_BALANCE + L.QNT_RESERVED)) AS SUM_DISTR, "
        "IIF(L.QNT_BALANCE > 1000000, 0, L.PRICE_ROZN * (L.QNT_BALANCE + L.QNT_RESERVED)) AS SUM_ROZ, "
        "L.BRAK_ID, L.DISCOUNT_PROC, L.SHELF_NAME, "
        "(SELECT FIRST 1 A.ATTRIBUTE_ID FROM TBL_DRUG_ATTRIBUTES A WHERE A.TRADE_NAME_ID = L.TRADE_NAME_ID "
        "ORDER BY A.ID DESC) AS ATTRIBUTE_ID "
        "FROM TBL_PRIHOD_DOC_LINES L "
        "JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
        "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = L.FABR_NAME_ID "
        "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
        "WHERE P.STATUS_NAKLAD = 3");
    const StockSearch search = ParseStockSearch(filter.search);
    if (search.lineId) {
        // A scanned label reads one line by its key; a code beyond the key's range finds none.
        if (FitsStockLineKey(*search.lineId)) {
            sql += QStringLiteral(" AND L.ID = :LINE_ID");
            st.params.push_back({QStringLiteral("LINE_ID"), Value(*search.lineId)});
        } else {
            sql += QStringLiteral(" AND 1 = 0");
        }
    } else if (!search.ean13.isEmpty()) {
        sql += QStringLiteral(" AND L.EAN13 = :EAN13");
        st.params.push_back({QStringLiteral("EAN13"), Value(search.ean13)});
    }
    // The balance choice applies to a scanned label as well, so a label of a used-up line gives an
    // empty list under Balances. The conditions are joined by plain AND; a choice that used OR
    // would need its own brackets.
    sql += QStringLiteral(" AND ") + balanceCondition(filter.balance);
    if (filter.storageId != 0) {
        sql += QStringLiteral(" AND P.STORAGE_ID = :STORAGE_ID");
        st.params.push_back({QStringLiteral("STORAGE_ID"), Value(filter.storageId)});
    }
    if (filter.rejectedOnly)
        sql += QStringLiteral(" AND L.BRAK_ID IS NOT NULL");
    // Each word gets its own parameter (W0, W1 and so on) and all of them must occur in the name,
    // in any order.
    for (int i = 0; i < search.words.size(); ++i) {
        const QString name = QStringLiteral("W%1").arg(i);
        // CONTAINING compares without regard to case, Cyrillic included.
        sql += QStringLiteral(" AND T.TRADE_NAME CONTAINING :") + name;
        st.params.push_back({name, Value(search.words[i])});
    }
    // The ID settles the order among lines of the same trade name.
    sql += QStringLiteral(" ORDER BY LOWER(T.TRADE_NAME), L.ID");
    st.sql = sql;
    return st;
}

// The lines are chosen by balance plus reserve, but only the balance is valued: a line with
// balance 0 and 2 reserved passes the condition and adds 0.
StockTotals ReadStockTotals(kit::fb::Transaction& tr, int storageId)
{
    QString sql = QStringLiteral(
        "SELECT SUM(L.PRICE_ROZN * MAXVALUE(L.QNT_BALANCE, 0)), SUM(L.PRICE_DISTR * MAXVALUE(L.QNT_BALANCE, 0)) "
        "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
        "WHERE P.STATUS_NAKLAD = 3 AND ") + QString::fromLatin1(kBalancesCondition);
    kit::fb::Params params;
    if (storageId != 0) {
        sql += QStringLiteral(" AND P.STORAGE_ID = :STORAGE_ID");
        params.push_back({QStringLiteral("STORAGE_ID"), Value(storageId)});
    }
    auto ds = kit::fb::query(tr, sql, params);
    StockTotals t;
    // SUM over no lines still gives one row, holding NULLs; the totals then keep their defaults.
    if (ds->next()) {
        if (!ds->field(0).isNull())
            t.retail = ds->field(0).asDecimal();
        if (!ds->field(1).isNull())
            t.purchase = ds->field(1).asDecimal();
    }
    return t;
}

QString FormatRoubles(const kit::Decimal& value)
{
    // Sums in roubles read as the clerk writes them: groups of thousands and a decimal comma.
    kit::ui::NumberSymbols symbols;
    symbols.decimalPoint = QLatin1Char(',');
    return kit::ui::formatDecimal(value, u"#,##0.00", symbols);
}

// Has no balance condition, unlike the totals, so rejected lines that have run out are counted
// too.
int CountRejectedLines(kit::fb::Transaction& tr, int storageId)
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
                                 "WHERE P.STATUS_NAKLAD = 3 AND L.BRAK_ID IS NOT NULL");
    kit::fb::Params params;
    if (storageId != 0) {
        sql += QStringLiteral(" AND P.STORAGE_ID = :STORAGE_ID");
        params.push_back({QStringLiteral("STORAGE_ID"), Value(storageId)});
    }
    return int(kit::fb::queryValue(tr, sql, params).asInt64());
}

QString RejectedSwitchCaption(int count) { return QStringLiteral("Забракованные позиции (%1)").arg(count); }

// The case of the name does not matter. The same five names have their branches in CheckStockEdit,
// so a new editable field needs an entry in both.
bool IsEditableStockField(const QString& field)
{
    static const QStringList fields = {QStringLiteral("FASOVKA"), QStringLiteral("EAN13"), QStringLiteral("GDATE"),
                                       QStringLiteral("DISCOUNT_PROC"), QStringLiteral("SHELF_NAME")};
    return fields.contains(field.toUpper());
}

// Returns nothing when the value is accepted. `stored` is assigned only in that case, so after a
// refusal it still holds what the caller put there.
std::optional<QString> CheckStockEdit(const QString& fieldName, const QVariant& value, Value& stored)
{
    const QString field = fieldName.toUpper();
    // A QDate gets no text here because the GDATE branch recognises it by its type before it looks
    // at the text.
    const QString text = value.typeId() == QMetaType::QDate ? QString() : value.toString().trimmed();
    if (field == QLatin1String("FASOVKA")) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        // Empty text fails the conversion, so a pack size cannot be cleared the way a barcode or a
        // date can. Both 1 and 1000000 are accepted.
        if (!ok || n < 1 || n > 1000000)
            return QStringLiteral("Фасовка должна быть целым числом не меньше 1.");
        stored = Value(std::int64_t(n));
        return std::nullopt;
    }
    if (field == QLatin1String("EAN13")) {
        if (text.isEmpty()) {
            stored = Value();
            return std::nullopt;
        }
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,13}$"));
        if (!digits.match(text).hasMatch())
            return QStringLiteral("Штрих-код может содержать только цифры (не более 13).");
        // Stored as text, which keeps leading zeros; only the length and the digits are tested,
        // not a check digit.
        stored = Value(text);
        return std::nullopt;
    }
    if (field == QLatin1String("GDATE")) {
        // A date-typed value that is invalid is refused, whereas emptied text clears the date.
        if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime) {
            const QDate d = value.toDate();
            if (!d.isValid())
                return QStringLiteral("Неверная дата срока годности.");
            stored = Value(d);
            return std::nullopt;
        }
        if (text.isEmpty()) {
            stored = Value();
            return std::nullopt;
        }
        const auto d = kit::parseDate(text);
        if (!d)
            return QStringLiteral("Неверная дата срока годности: \"%1\".").arg(text);
        stored = Value(*d);
        return std::nullopt;
    }
    if (field == QLatin1String("DISCOUNT_PROC")) {
        // Empty text means a discount of 0, not NULL; both 0 and 100 are allowed.
        std::optional<kit::Decimal> d = text.isEmpty() ? kit::Decimal() : kit::Decimal::tryParse(text);
        if (!d || *d < kit::Decimal() || *d > kit::Decimal::fromInt(100))
            return QStringLiteral("Скидка должна быть числом от 0 до 100.");
        stored = Value(*d);
        return std::nullopt;
    }
    if (field == QLatin1String("SHELF_NAME")) {
        if (text.size() > 25)
            return QStringLiteral("Название полки не длиннее 25 символов.");
        stored = text.isEmpty() ? Value() : Value(text);
        return std::nullopt;
    }
    return QStringLiteral("Поле \"%1\" не редактируется.").arg(fieldName);
}

// A column name cannot be a bound parameter, so it is put into the SQL text, and the name check is
// what limits it to known columns. The value is written as given.
void WriteStockEdit(kit::fb::Transaction& tr, std::int64_t lineId, const QString& fieldName, const Value& value)
{
    const QString field = fieldName.toUpper();
    if (!IsEditableStockField(field))
        throw std::runtime_error(QStringLiteral("Поле \"%1\" не редактируется.").arg(fieldName).toStdString());
    // The field is one of the five fixed names checked above.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET %1 = :V WHERE ID = :ID").arg(field),
                     {{QStringLiteral("V"), value}, {QStringLiteral("ID"), Value(lineId)}});
}

int ReadDrugAttribute(kit::fb::Transaction& tr, int tradeNameId)
{
    const Value v = kit::fb::queryValue(tr,
                                        QStringLiteral("SELECT FIRST 1 ATTRIBUTE_ID FROM TBL_DRUG_ATTRIBUTES "
                                                       "WHERE TRADE_NAME_ID = :T ORDER BY ID DESC"),
                                        {{QStringLiteral("T"), Value(tradeNameId)}});
    return v.isNull() ? 0 : int(v.asInt64());
}

// The current attribute is read before the delete, which would lose it. With 10 set, clicking 10
// removes it and returns 0; clicking 11 replaces it and returns 11.
int ToggleDrugAttribute(kit::fb::Database& db, int tradeNameId, int attribute)
{
    kit::fb::Transaction tr(db);
    try {
        const int current = ReadDrugAttribute(tr, tradeNameId);
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_DRUG_ATTRIBUTES WHERE TRADE_NAME_ID = :T"),
                         {{QStringLiteral("T"), Value(tradeNameId)}});
        int now = 0;
        if (current != attribute) {
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_DRUG_ATTRIBUTES (ID, TRADE_NAME_ID, ATTRIBUTE_ID) "
                                                "VALUES (NEXT VALUE FOR GEN_TBL_DRUG_ATTRIBUTES_ID, :T, :A)"),
                             {{QStringLiteral("T"), Value(tradeNameId)}, {QStringLiteral("A"), Value(attribute)}});
            now = attribute;
        }
        tr.commit();
        return now;
    } catch (...) {
        tr.rollback();
        throw;
    }
}

// Exact for balances of up to four decimals: the smallest such rest still reaches the next whole
// number, as 2.0001 + 0.9999 = 3.
int RoundUpCopies(const kit::Decimal& balance)
{
    const kit::Decimal up = balance + kit::Decimal::fromScaled(9999, 4);
    return int(up.scaledTruncated(0));
}

PrintListRow MakePrintListRow(const StockLineValues& line)
{
    PrintListRow r;
    r.stockLineId = line.id;
    r.tradeName = line.tradeName;
    r.fabrName = line.fabrName;
    r.priceRozn = line.priceRozn;
    r.eanExternal = line.ean13;
    r.series = line.series;
    r.gdate = line.gdate;
    r.distribName = line.distribName;
    r.distribDoc = line.numDoc;
    r.distribDate = line.dataDoc;
    const int copies = RoundUpCopies(line.balance);
    // The row carries the rounded-up count as its balance as well: 2.3 in stock gives balance 3
    // and 3 copies.
    r.balance = kit::Decimal::fromInt(copies);
    r.copies = copies;
    return r;
}

std::vector<PointChoice> ReadPointChoices(kit::fb::Transaction& tr, std::int64_t defaultStorageId,
                                          const QString& allCaption)
{
    std::vector<PointChoice> all{{0, allCaption}};
    std::vector<PointChoice> rest;
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, NAME_POINT, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY ID"));
    std::optional<PointChoice> def;
    while (ds->next()) {
        PointChoice p{int(ds->field(0).asInt64()), trimmedOrNull(ds->field(1).isNull() ? QString() : ds->field(1).asString())};
        // A configured default storage decides alone, and the DEFAULT_STORAGE flags are then not
        // consulted. Without one the first flagged point by ID becomes the default, and later
        // flagged points stay in the ordinary list.
        const bool isDefault = defaultStorageId > 0 ? p.id == defaultStorageId
                                                    : (!def && !ds->field(2).isNull() && ds->field(2).asInt64() == 1);
        if (isDefault && !def) {
            p.caption = QStringLiteral("%1 (Основной)").arg(p.caption);
            def = p;
        } else {
            rest.push_back(p);
        }
    }
    if (def)
        all.push_back(*def);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

}  // namespace backoffice
