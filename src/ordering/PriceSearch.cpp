#include "ordering/PriceSearch.h"

#include "kit/text/codepage.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Real columns of the consolidated price rows that a title click may sort by.
const QStringList& sortableColumns()
{
    static const QStringList cols = {
        QStringLiteral("REG_ID"),       QStringLiteral("ID"),           QStringLiteral("DISTRIB_ID"),
        QStringLiteral("CODE_DISTRIB"), QStringLiteral("PERIOD_OF_VALIDITY"), QStringLiteral("IS_GNVLS"),
        QStringLiteral("MNN"),          QStringLiteral("BALANCE"),      QStringLiteral("TRADE_NAME"),
        QStringLiteral("FABR_NAME"),    QStringLiteral("UPAK"),         QStringLiteral("NDS_VALUE"),
        QStringLiteral("MIN_ZAKAZ"),    QStringLiteral("RATIO_QNT"),    QStringLiteral("REESTR_PRICE"),
        QStringLiteral("DISTR_RPRICE"), QStringLiteral("DISTR_PPRICE"), QStringLiteral("DOP_INFO"),
        QStringLiteral("PACKING"),      QStringLiteral("PRICE"),        QStringLiteral("IS_ASS_MIN"),
    };
    return cols;
}

} // namespace

QStringList PriceSearchWords(const QString& text)
{
    QStringList out;
    for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString t = w.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

bool PriceSearchTextUsable(QStringView text)
{
    return kit::canEncode(kit::Codepage::Windows1251, text);
}

namespace {

// A condition no row meets: a search word with a character no name holds finds nothing (bound
// as it is, the engine would refuse to compare it with the names at all).
const QString kNoRow = QStringLiteral("(1 = 0)");

} // namespace

QString ContainingEveryWord(const QString& expr, const QString& text, kit::fb::Params& params, const QString& prefix)
{
    QString out;
    const QStringList words = PriceSearchWords(text);
    for (int i = 0; i < words.size(); ++i) {
        if (!PriceSearchTextUsable(words[i])) {
            out += QStringLiteral(" AND ") + kNoRow;
            continue;
        }
        const QString name = prefix + QString::number(i);
        out += QStringLiteral(" AND (") + expr + QStringLiteral(" CONTAINING :") + name + QLatin1Char(')');
        params.push_back({name, words[i]});
    }
    return out;
}

QString PriceSortField(const QString& field)
{
    const QString f = field.trimmed().toUpper();
    if (f == QLatin1String("ROZN_PRICE") || f == QLatin1String("NAME_DISTRIB") || f == QLatin1String("TEXT_PERIOD_OF_VALIDITY"))
        return f;
    if (sortableColumns().contains(f))
        return f;
    return QStringLiteral("TRADE_NAME");
}

QString PriceSortOrder(const QString& field, int direction)
{
    const QString f = PriceSortField(field);
    const bool desc = direction == 2;
    if (f == QLatin1String("TRADE_NAME"))
        return desc ? QStringLiteral("1 DESC, LOWER(TPL.TRADE_NAME) DESC, LOWER(TPL.FABR_NAME) DESC, TPL.PRICE DESC, TPL.ID DESC")
                    : QStringLiteral("1, LOWER(TPL.TRADE_NAME), LOWER(TPL.FABR_NAME), TPL.PRICE, TPL.ID");
    if (f == QLatin1String("FABR_NAME"))
        // The names of one producer as stored; the cheapest offer first in either direction.
        return desc ? QStringLiteral("LOWER(TPL.FABR_NAME) DESC, TPL.TRADE_NAME DESC, TPL.PRICE, TPL.ID")
                    : QStringLiteral("LOWER(TPL.FABR_NAME), TPL.TRADE_NAME, TPL.PRICE, TPL.ID");
    QString col;
    if (f == QLatin1String("PRICE") || f == QLatin1String("ROZN_PRICE"))
        col = QStringLiteral("TPL.PRICE");
    else if (f == QLatin1String("NAME_DISTRIB"))
        col = QStringLiteral("TPL.DISTRIB_NAME");
    else if (f == QLatin1String("TEXT_PERIOD_OF_VALIDITY"))
        col = QStringLiteral("TPL.PERIOD_OF_VALIDITY");
    else
        col = QStringLiteral("TPL.") + f;
    return desc ? col + QStringLiteral(" DESC, TPL.ID DESC") : col + QStringLiteral(", TPL.ID");
}

namespace {

// What every form of the row query shares: the rank column, the select list, the conditions and
// their parameters.
struct SearchParts {
    QString orderFirst;
    QString columns;
    QString where;
    kit::fb::Params params;
};

SearchParts searchParts(const PriceSearchRequest& r)
{
    SearchParts q;
    // The rank: 1 for a name whose upper case starts with the text. The database folds both
    // sides itself, in the names' own code page: folded as UTF-8 (the connection's, which a cast
    // without a character set keeps) or by Qt, "µ" would become a Greek capital that
    // Windows-1251 lacks and the statement would fail.
    const QString t = r.text.trimmed();
    if (t.isEmpty()) {
        q.orderFirst = QStringLiteral("1 AS ORDER_FIRST");
    } else if (t.size() > PriceSearchMaxText || !PriceSearchTextUsable(t)) {
        q.orderFirst = QStringLiteral("2 AS ORDER_FIRST");   // no name starts with it
    } else {
        q.orderFirst = QStringLiteral(
            "IIF(UPPER(TPL.TRADE_NAME) STARTING WITH UPPER(CAST(:FIRST_TEXT AS VARCHAR(300) CHARACTER SET WIN1251)), 1, 2) "
            "AS ORDER_FIRST");
        q.params.push_back({QStringLiteral("FIRST_TEXT"), t});
    }
    QString zakazCols;
    for (const QString& p : r.pointIds)
        zakazCols += QStringLiteral(", TPL.ZAKAZ AS ZAKAZ_") + QString::number(p.toInt());

    // The search conditions come first: the database tests the conditions in the order
    // written, and the words rule out most rows before the distributor list is looked at.
    QStringList conds;
    if (r.byTradeName) {
        const QStringList words = PriceSearchWords(r.text);
        for (int i = 0; i < words.size(); ++i) {
            if (!PriceSearchTextUsable(words[i])) {
                conds << kNoRow;
                continue;
            }
            const QString name = QStringLiteral("W%1").arg(i);
            conds << QStringLiteral("(TPL.TRADE_NAME CONTAINING :") + name + QLatin1Char(')');
            q.params.push_back({name, words[i]});
        }
    } else if (!t.isEmpty()) {
        if (PriceSearchTextUsable(t)) {
            conds << QStringLiteral("TPL.MNN CONTAINING :MNN");
            q.params.push_back({QStringLiteral("MNN"), t});
        } else {
            conds << kNoRow;
        }
    }
    // Producer words (any letter case: CONTAINING ignores it).
    const QStringList producerWords = PriceSearchWords(r.producerText.trimmed());
    for (int i = 0; i < producerWords.size(); ++i) {
        if (!PriceSearchTextUsable(producerWords[i])) {
            conds << kNoRow;
            continue;
        }
        const QString name = QStringLiteral("P%1").arg(i);
        conds << QStringLiteral("(TPL.FABR_NAME CONTAINING :") + name + QLatin1Char(')');
        q.params.push_back({name, producerWords[i]});
    }
    conds << QStringLiteral("CHAR_LENGTH(TPL.TRADE_NAME) > 1");
    // Distributors of the window.
    if (r.distribId > 0) {
        conds << QStringLiteral("TPL.DISTRIB_ID = :DISTRIB_ID");
        q.params.push_back({QStringLiteral("DISTRIB_ID"), r.distribId});
    } else {
        QString list = QStringLiteral("0");
        for (size_t i = 0; i < r.groupDistribs.size(); ++i) {
            const QString name = QStringLiteral("G%1").arg(i);
            list += QStringLiteral(", :") + name;
            q.params.push_back({name, r.groupDistribs[i]});
        }
        conds << QStringLiteral("TPL.DISTRIB_ID IN (") + list + QLatin1Char(')');
    }
    if (r.onlyMatched)
        conds << QStringLiteral("(TPL.REG_ID IS NOT NULL)");
    if (!r.assortmentGroup.isEmpty()) {
        conds << QStringLiteral("TPL.REG_ID IN (SELECT R.ID FROM TBL_REESTR_NAMES R WHERE R.ASS_GROUPS = :ASS_GROUP)");
        q.params.push_back({QStringLiteral("ASS_GROUP"), r.assortmentGroup});
    }
    q.where = conds.join(QStringLiteral("\n        AND "));
    q.columns = QStringLiteral(
        "TPL.REG_ID, TPL.ID, TPL.DISTRIB_ID, TPL.CODE_DISTRIB,\n"
        "  CASE WHEN TPL.PERIOD_OF_VALIDITY > CURRENT_DATE THEN\n"
        "    LPAD(EXTRACT(MONTH FROM TPL.PERIOD_OF_VALIDITY), 2, '0') || '-' || EXTRACT(YEAR FROM TPL.PERIOD_OF_VALIDITY)\n"
        "  ELSE '-' END AS TEXT_PERIOD_OF_VALIDITY,\n"
        "  TPL.PERIOD_OF_VALIDITY, TPL.IS_GNVLS, COALESCE(TPL.MNN, '') AS MNN,\n"
        "  CASE WHEN TPL.BALANCE > 0 THEN CAST(TPL.BALANCE AS VARCHAR(20)) ELSE '-' END AS BALANCE,\n"
        "  TPL.DISTRIB_NAME AS NAME_DISTRIB, TPL.TRADE_NAME,\n"
        "  COALESCE(TPL.TRADE_NAME_ID, 0) AS TRADE_NAME_ID, COALESCE(TPL.FABR_NAME_ID, 0) AS FABR_NAME_ID,\n"
        "  TPL.FABR_NAME, TPL.UPAK,\n"
        "  CASE WHEN TPL.NDS_VALUE > 0 THEN CAST(TPL.NDS_VALUE AS VARCHAR(10)) ELSE '-' END AS NDS_VALUE,\n"
        "  CASE WHEN TPL.MIN_ZAKAZ > 1 THEN CAST(TPL.MIN_ZAKAZ AS VARCHAR(20)) ELSE '' END AS MIN_ZAKAZ,\n"
        "  CASE WHEN TPL.RATIO_QNT > 0 THEN CAST(TPL.RATIO_QNT AS VARCHAR(20)) ELSE '-' END AS RATIO_QNT,\n"
        "  TPL.REESTR_PRICE, TPL.DISTR_RPRICE, TPL.DISTR_PPRICE, TPL.DOP_INFO, TPL.PACKING, TPL.PRICE,\n"
        "  TPL.IS_ASS_MIN,\n"
        // The catalogue names its parents by platform id (SERVER_ID), which the name
        // dictionaries do not keep unique: the first name of that id.
        "  (SELECT FIRST 1 PT.TRADE_NAME FROM TBL_TRADE_NAME PT WHERE PT.SERVER_ID = RN.PARENT_TRADE_NAME_ID) AS PARENT_NAME,\n"
        "  (SELECT FIRST 1 PF.FABR_NAME FROM TBL_FABR_NAME PF WHERE PF.SERVER_ID = RN.PARENT_FABR_NAME_ID) AS PARENT_PRODUCER")
        + zakazCols;
    return q;
}

} // namespace

BuiltQuery BuildPriceSearch(const PriceSearchRequest& r)
{
    const SearchParts p = searchParts(r);
    const QString order = PriceSortOrder(r.sortField, r.direction);
    BuiltQuery q;
    q.params = p.params;
    if (r.restrictRows) {
        // The stored rows (chosen by the name index) lead: one look-up by key each, with the
        // same columns and conditions, and the same order.
        q.sql = QStringLiteral("SELECT FIRST %1 %2, %3\n"
                               "FROM TBL_PRICE_SEARCH_ROWS L\n"
                               "JOIN TBL_PRICE_CROSS TPL ON TPL.ID = L.ID\n"
                               "LEFT JOIN TBL_REESTR_NAMES RN ON RN.ID = TPL.REG_ID\n"
                               "WHERE %4\n"
                               "ORDER BY %5")
                    .arg(QString::number(r.maxRows > 0 ? r.maxRows : PriceSearchMaxRows), p.orderFirst, p.columns,
                         p.where, order);
        return q;
    }
    // The ranking and the first rows are chosen over the narrow (rank, id) rows only; the
    // wide select list is computed for the chosen rows alone, in the same order.
    q.sql = QStringLiteral("SELECT S.ORDER_FIRST, %3\n"
                           "FROM (SELECT FIRST %1 %2, TPL.ID FROM TBL_PRICE_CROSS TPL\n"
                           "      WHERE %4\n"
                           "      ORDER BY %5) S\n"
                           "JOIN TBL_PRICE_CROSS TPL ON TPL.ID = S.ID\n"
                           "LEFT JOIN TBL_REESTR_NAMES RN ON RN.ID = TPL.REG_ID\n"
                           "ORDER BY %5")
                .arg(QString::number(r.maxRows > 0 ? r.maxRows : PriceSearchMaxRows), p.orderFirst, p.columns, p.where,
                     order);
    return q;
}

QString PriceFetchByIdsSql(const PriceSearchRequest& r, int batch)
{
    const SearchParts p = searchParts(r);
    // The ids lead: each a look-up by the primary key (the engine reads them in key order, so
    // rows on one page are read together); the other conditions are tested on those rows only.
    QString ids;
    for (int i = 0; i < batch; ++i) {
        if (i > 0)
            ids += QStringLiteral(", ");
        ids += QStringLiteral(":ID") + QString::number(i);
    }
    return QStringLiteral("SELECT %1, %2\n"
                          "FROM TBL_PRICE_CROSS TPL\n"
                          "LEFT JOIN TBL_REESTR_NAMES RN ON RN.ID = TPL.REG_ID\n"
                          "WHERE TPL.ID IN (%3)\n"
                          "        AND %4")
        .arg(p.orderFirst, p.columns, ids, p.where);
}

std::vector<BuiltQuery> BuildPriceFetchByIds(const PriceSearchRequest& r, const std::vector<std::int64_t>& ids)
{
    std::vector<BuiltQuery> out;
    if (ids.empty())
        return out;
    const size_t batch = ids.size() < size_t(PriceFetchBatch) ? PriceFetchSmallBatch : PriceFetchBatch;
    const QString sql = PriceFetchByIdsSql(r, int(batch));
    const kit::fb::Params common = searchParts(r).params;
    for (size_t from = 0; from < ids.size(); from += batch) {
        BuiltQuery q;
        q.sql = sql;
        q.params = common;
        q.params.reserve(common.size() + batch);
        // A short last batch repeats its last id: the text stays the same, and a row listed
        // twice in IN is still one row.
        const size_t last = std::min(ids.size(), from + batch) - 1;
        for (size_t i = 0; i < batch; ++i)
            q.params.push_back({QStringLiteral("ID") + QString::number(i), ids[std::min(from + i, last)]});
        out.push_back(std::move(q));
    }
    return out;
}

std::vector<BuiltQuery> StorePriceSearchRows(const std::vector<std::int64_t>& ids)
{
    constexpr size_t kPerStatement = 1500;   // 20 characters at most per id: within the text's 32000
    std::vector<BuiltQuery> out;
    for (size_t from = 0; from == 0 || from < ids.size(); from += kPerStatement) {
        QByteArray list;
        for (size_t i = from; i < std::min(ids.size(), from + kPerStatement); ++i) {
            list += QByteArray::number(qlonglong(ids[i]));
            list += ',';
        }
        BuiltQuery q;
        q.sql = QStringLiteral(R"SQL(EXECUTE BLOCK (IDS VARCHAR(32000) CHARACTER SET OCTETS = :IDS, CLEAR_FIRST SMALLINT = :CLEAR_FIRST)
RETURNS (N INTEGER)
AS
DECLARE VARIABLE P INTEGER = 1;
DECLARE VARIABLE Q INTEGER;
BEGIN
  IF (CLEAR_FIRST = 1) THEN
    DELETE FROM TBL_PRICE_SEARCH_ROWS;
  N = 0;
  Q = POSITION(',', IDS, P);
  WHILE (Q > 0) DO
  BEGIN
    INSERT INTO TBL_PRICE_SEARCH_ROWS (ID) VALUES (CAST(SUBSTRING(:IDS FROM :P FOR :Q - :P) AS BIGINT));
    N = N + 1;
    P = Q + 1;
    Q = POSITION(',', IDS, P);
  END
  SUSPEND;
END)SQL");
        q.params.push_back({QStringLiteral("IDS"), list});
        q.params.push_back({QStringLiteral("CLEAR_FIRST"), from == 0 ? 1 : 0});
        out.push_back(std::move(q));
        if (ids.empty())
            break;
    }
    return out;
}

BuiltQuery BuildBareContainingSearch(const QString& text, int maxRows)
{
    BuiltQuery q;
    QStringList conds;
    const QStringList words = PriceSearchWords(text);
    for (int i = 0; i < words.size(); ++i) {
        const QString name = QStringLiteral("W%1").arg(i);
        conds << QStringLiteral("(TPL.TRADE_NAME CONTAINING :") + name + QLatin1Char(')');
        q.params.push_back({name, words[i]});
    }
    q.sql = QStringLiteral("SELECT FIRST %1 TPL.* FROM TBL_PRICE_CROSS TPL").arg(maxRows);
    if (!conds.isEmpty())
        q.sql += QStringLiteral(" WHERE ") + conds.join(QStringLiteral(" AND "));
    return q;
}

std::optional<int> ParseOrderQuantity(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    return t.toInt();
}

bool QuantityCellAlarm(int q, const QString& minZakaz, const QString& balance, const QString& ratioQnt)
{
    bool ok = false;
    const int minZ = minZakaz.trimmed().toInt(&ok);
    if (ok && minZ > 1 && q < minZ)
        return true;
    const int bal = balance.trimmed().toInt(&ok);
    if (ok && bal > 0 && bal < q)
        return true;
    const int ratio = ratioQnt.trimmed().toInt(&ok);
    if (ok && ratio > 1 && q % ratio != 0)
        return true;
    return false;
}

QString WorkingConditionsText(int code)
{
    static const char* const texts[] = {"-", "П", "ПД", "ПС", "Ф", "ФД", "ФС", "О", "ОД", "ОС"};
    if (code < 0 || code > 9)
        return {};
    return QString::fromUtf8(texts[code]);
}

const QString WorkingConditionsHint = QStringLiteral(
    "Условия работы:\r\nП - предоплата\r\nФ - факт\r\nО - отсрочка\r\nД - доставка\r\nС - самовывоз");
