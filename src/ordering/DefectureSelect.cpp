/*
 * Chooses price offers for shortage lines, by rule or by hand, and passes the chosen ones to the
 * current order. In the automatic path SelectAllLines collects the lines without an offer,
 * LoadOffers reads the candidates for each, SelectOffer decides in memory and StoreDecision writes
 * the result, with one commit after the last line. In the manual path the search-text helpers and
 * BuildLineOffersQuery prepare what the user sees, and StoreManualChoice or StorePanelChoice
 * writes the pick and commits at once. OrderSelectedLines then relies on the PRICE_ID that either
 * path left in the line.
 */
#include "ordering/DefectureSelect.h"

#include "core/SettingsStore.h"
#include "core/UnitDM.h"
#include "ordering/OrderLines.h"
#include "ordering/PriceSearch.h"

#include <QRegularExpression>

using kit::fb::Value;

namespace defecture {

namespace {

// Limits a stored setting to the three actions, 1 to 3. An absent or out-of-range value, such as 0
// or 7, becomes Stop, the action that refuses an offer rather than changing the quantity.
int ruleValue(ISettingsStore& store, const QString& key)
{
    const int v = store.getParamInt(RulesSection, key, Stop);
    return (v >= Adjust && v <= Stop) ? v : Stop;
}

} // namespace

// The key spellings, "IndulgenceCeck" included, are the names under which SaveRules stores the
// values; changing one on one side alone would bring back the default. The three actions are
// range-checked by ruleValue, while the group id is taken as it is.
Rules ReadRules(ISettingsStore& store)
{
    Rules r;
    r.source = store.getParamInt(RulesSection, QStringLiteral("DefSource"), 1);
    r.producerCheck = store.getParamBool(RulesSection, QStringLiteral("ProducerCheck"), true);
    r.indulgence = store.getParamBool(RulesSection, QStringLiteral("IndulgenceCeck"), false);
    r.minOrder = ruleValue(store, QStringLiteral("SelectParam_MinOrder"));
    r.multiplicity = ruleValue(store, QStringLiteral("SelectParam_Multiplicity"));
    r.balance = ruleValue(store, QStringLiteral("SelectParam_Balance"));
    return r;
}

void SaveRules(ISettingsStore& store, const Rules& r)
{
    store.saveParamStr(RulesSection, QStringLiteral("DefSource"), QString::number(r.source));
    store.saveParamStr(RulesSection, QStringLiteral("SelectParam_MinOrder"), QString::number(r.minOrder));
    store.saveParamStr(RulesSection, QStringLiteral("SelectParam_Multiplicity"), QString::number(r.multiplicity));
    store.saveParamStr(RulesSection, QStringLiteral("SelectParam_Balance"), QString::number(r.balance));
    store.saveParamStr(RulesSection, QStringLiteral("ProducerCheck"), r.producerCheck ? QStringLiteral("1") : QStringLiteral("0"));
    store.saveParamStr(RulesSection, QStringLiteral("IndulgenceCeck"), r.indulgence ? QStringLiteral("1") : QStringLiteral("0"));
}

// Walks the offers in the order given and takes the first that passes the minimum order,
// multiplicity and stock tests, in that order, each working on the quantity left by the one
// before. With Adjust throughout, quantity 3, minimum 10, ratio 4 and stock 20, it goes from 3 to
// 10 to 12, and 12 fits the stock. NextOffer moves on to the next offer, and Stop ends the search
// with the rule's text and priceId 0.
Decision SelectOffer(const LineKey& line, const std::vector<Offer>& offers, const Rules& rules)
{
    Decision d;
    int q = line.quantity;
    d.quantity = q;
    // An unmatched name is reported before an unmatched producer, so a line lacking both gets the
    // name text.
    if (line.tradeNameId == 0) {
        d.text = TxtNameNotMatched;
        return d;
    }
    if (line.producerId == 0 && rules.producerCheck) {
        d.text = TxtProducerNotMatched;
        return d;
    }
    if (offers.empty()) {
        d.text = TxtNotFound;
        return d;
    }
    // Relies on the offers being sorted by price, as LoadOffers returns them; with another order
    // the "not cheapest" text would be wrong. The check for an empty list has to come first, since
    // front() needs an element.
    const kit::Decimal cheapest = offers.front().price;
    for (const Offer& o : offers) {
        bool mismatch = false;
        // An empty text means no rule has stopped the search. mismatch alone rejects just this
        // offer; together with a text it ends the whole search.
        QString stop;
        // Minimum order.
        if (o.minOrder > q && o.minOrder > 0) {
            if (rules.minOrder == Adjust)
                q = o.minOrder;
            else
                mismatch = true;
            if (mismatch && rules.minOrder == Stop)
                stop = TxtMinOrder;
        }
        // Multiplicity: a ratio of 0 or 1 means any quantity.
        if (!mismatch && stop.isEmpty()) {
            const int r = o.ratio > 1 ? o.ratio : 1;
            if (q % r > 0) {
                if (rules.multiplicity == Adjust) {
                    // Rounds up to the next multiple, for example 10 with a ratio of 4 becomes 12.
                    // The loop ends after fewer than r steps.
                    while (q % r != 0)
                        ++q;
                } else {
                    mismatch = true;
                    if (rules.multiplicity == Stop)
                        stop = TxtMultiplicity;
                }
            }
        }
        // Stock, tested only when the offer states one.
        if (!mismatch && stop.isEmpty() && o.balance > 0 && o.balance < q) {
            if (rules.balance == Adjust) {
                q = o.balance;
            } else {
                mismatch = true;
                if (rules.balance == Stop)
                    stop = TxtBalance;
            }
        }
        d.quantity = q;
        // Tested before mismatch, because a stop sets both and must not go on to a dearer offer.
        if (!stop.isEmpty()) {
            d.text = stop;
            return d;
        }
        if (!mismatch) {
            d.priceId = o.id;
            d.price = o.price;
            // The comparison is strict, so a later offer at the same price as the first still
            // counts as the cheapest.
            d.text = o.price > cheapest ? TxtSelectedNotCheapest : TxtSelected;
            return d;
        }
    }
    // Reached when each offer was passed over under NextOffer; the line then gets the same text as
    // one with no offers at all.
    d.text = TxtNotFound;
    return d;
}

std::vector<Offer> LoadOffers(TDM& dm, const LineKey& line, const Rules& rules)
{
    // The producer is required if either the line or the general setting asks for it. With a flag
    // of 0 the condition ":PF = 0" is true for each row and the producer no longer limits the
    // result.
    const int producerFlag = (line.producerCheck || rules.producerCheck) ? 1 : 0;
    auto ds = dm.OpenQuery(
        QStringLiteral("SELECT P.ID, P.MIN_ZAKAZ, P.RATIO_QNT, CAST(P.PRICE AS TPRICE) AS PRICE, P.BALANCE "
                       "FROM TBL_PRICE_CROSS P WHERE (P.TRADE_NAME_ID = :TN) "
                       "AND ((P.FABR_NAME_ID = :FN) OR (:PF = 0)) "
                       "AND P.DISTRIB_ID IN (SELECT DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT "
                       "WHERE GROUP_ID = :GR AND INCLUDED = 1) ORDER BY P.PRICE, P.ID"),
        false,
        {{QStringLiteral("TN"), line.tradeNameId}, {QStringLiteral("FN"), line.producerId},
         {QStringLiteral("PF"), producerFlag}, {QStringLiteral("GR"), rules.source}});
    std::vector<Offer> offers;
    while (ds->next()) {
        Offer o;
        o.id = ds->field(u"ID").asInt64();
        o.minOrder = ds->field(u"MIN_ZAKAZ").asInt();
        o.ratio = ds->field(u"RATIO_QNT").asInt();
        o.price = ds->field(u"PRICE").asDecimal();
        o.balance = ds->field(u"BALANCE").asInt();
        offers.push_back(o);
    }
    return offers;
}

// Does not commit; SelectAllLines does that once for the whole run. A decision without an offer
// stores PRICE_ID 0 rather than NULL, and that 0 is what AddUnselectedToFeatured looks for.
void StoreDecision(TDM& dm, std::int64_t lineId, const Decision& d)
{
    kit::fb::Statement st(*dm.Tr,
                          QStringLiteral("UPDATE TBL_DEFECTURE D SET D.DESCRIPTION = :T, D.PRICE_ID = :P, D.PRICE = :PR, "
                                         "D.QUANTITY = :Q WHERE D.ID = :ID"));
    st.set(u"T", d.text);
    st.set(u"P", qlonglong(d.priceId));
    st.set(u"PR", d.price.withScaleRounded(2));
    st.set(u"Q", d.quantity);
    st.set(u"ID", qlonglong(lineId));
    st.execute();
}

// Commits at once, as a single user action, while the retaining commit keeps the transaction
// usable for the next statement.
void StoreManualChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& price)
{
    kit::fb::Statement st(*dm.Tr, QStringLiteral("UPDATE TBL_DEFECTURE D SET D.DESCRIPTION = :T, D.PRICE_ID = :P, "
                                                 "D.PRICE = :PR WHERE D.ID = :ID"));
    st.set(u"T", TxtSelectedByHand);
    st.set(u"P", qlonglong(priceId));
    st.set(u"PR", price.withScaleRounded(2));
    st.set(u"ID", qlonglong(lineId));
    st.execute();
    dm.Tr->commitRetaining();
}

// COALESCE brings in both the lines never tried and those an earlier run left at 0, so a repeated
// run tries the latter again and leaves chosen offers alone.
int SelectAllLines(TDM& dm, std::int64_t headerId, const Rules& rules, const std::function<void(int, int)>& step)
{
    // The lines are copied into memory and the result set goes out of scope before the loop starts
    // updating the table it was read from.
    std::vector<LineKey> lines;
    {
        auto ds = dm.OpenQuery(QStringLiteral("SELECT D.ID, D.TRADE_NAME_ID, D.PRODUCER_ID, D.QUANTITY, D.PRODUCER_CHECK "
                                              "FROM TBL_DEFECTURE D WHERE D.HEADER_ID = :H AND COALESCE(D.PRICE_ID, 0) = 0 "
                                              "ORDER BY D.ID"),
                               false, {{QStringLiteral("H"), qlonglong(headerId)}});
        while (ds->next()) {
            LineKey k;
            k.id = ds->field(u"ID").asInt64();
            k.tradeNameId = ds->field(u"TRADE_NAME_ID").asInt();
            k.producerId = ds->field(u"PRODUCER_ID").asInt();
            k.quantity = int(ds->field(u"QUANTITY").asDecimal().scaledTruncated(0));
            k.producerCheck = ds->field(u"PRODUCER_CHECK").asInt() == 1;
            lines.push_back(k);
        }
    }
    int taken = 0;
    const int n = int(lines.size());
    for (int i = 0; i < n; ++i) {
        // The callback is optional, and calling an empty std::function would throw. It counts from
        // 1, so with 5 lines the last call is (5, 5), made before the fifth line is processed.
        if (step)
            step(i + 1, n);
        // The offers are read even for a line with an unmatched name, because SelectOffer makes
        // that check itself.
        const Decision d = SelectOffer(lines[size_t(i)], LoadOffers(dm, lines[size_t(i)], rules), rules);
        StoreDecision(dm, lines[size_t(i)].id, d);
        if (d.taken())
            ++taken;
    }
    // The only commit of the run: an exception on the way leaves before it, with none of the
    // decisions committed here.
    dm.Tr->commitRetaining();
    return taken;
}

// Goes by the stored PRICE_ID alone. A line whose price row has since gone from TBL_PRICE_CROSS
// still counts as selected here, whereas LoadLines shows it without an offer.
SelectedCount CountSelected(TDM& dm, std::int64_t headerId)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT COUNT(*) AS ALL_LINES, "
                                          "SUM(CASE WHEN COALESCE(D.PRICE_ID, 0) > 0 THEN 1 ELSE 0 END) AS SELECTED "
                                          "FROM TBL_DEFECTURE D WHERE D.HEADER_ID = :H"),
                           false, {{QStringLiteral("H"), qlonglong(headerId)}});
    SelectedCount c;
    if (ds->next()) {
        c.total = ds->field(u"ALL_LINES").asInt();
        c.selected = ds->field(u"SELECTED").asInt();
    }
    return c;
}

QString SelectedCountText(const SelectedCount& c)
{
    return QStringLiteral("Подобрано %1 из %2").arg(c.selected).arg(c.total);
}

// The inner joins drop lines with PRICE_ID NULL or 0, and also those whose price row or
// distributor no longer exists. The price passed on is the current one of the price row, not the
// one stored in the line at selection.
int OrderSelectedLines(TDM& dm, TOrderLines& lines, std::int64_t headerId, int pointId)
{
    struct Row {
        OrderOffer offer;
        int quantity = 0;
    };
    std::vector<Row> rows;
    {
        auto ds = dm.OpenQuery(QStringLiteral("SELECT P.ID, P.DISTRIB_ID, P.TRADE_NAME_ID, P.FABR_NAME_ID, P.PRICE, "
                                              "P.CODE_DISTRIB, P.TRADE_NAME, P.FABR_NAME, D.QUANTITY "
                                              "FROM TBL_PRICE_CROSS P JOIN TBL_DEFECTURE D ON (D.PRICE_ID = P.ID) "
                                              "JOIN TBL_DISTRIBS DI ON (DI.ID = P.DISTRIB_ID) "
                                              "WHERE D.HEADER_ID = :H ORDER BY D.ID"),
                               false, {{QStringLiteral("H"), qlonglong(headerId)}});
        while (ds->next()) {
            Row r;
            r.offer.id = ds->field(u"ID").asInt64();
            r.offer.distribId = ds->field(u"DISTRIB_ID").asInt();
            r.offer.tradeNameId = ds->field(u"TRADE_NAME_ID").asInt();
            r.offer.fabrNameId = ds->field(u"FABR_NAME_ID").asInt();
            r.offer.price = ds->field(u"PRICE").asDecimal();
            r.offer.codeDistrib = ds->field(u"CODE_DISTRIB").asString();
            r.offer.tradeName = ds->field(u"TRADE_NAME").asString();
            r.offer.fabrName = ds->field(u"FABR_NAME").asString();
            r.quantity = int(ds->field(u"QUANTITY").asDecimal().scaledTruncated(0));
            // Tested after the conversion to a whole number, so a quantity that comes to 0 as an
            // integer is left out.
            if (r.quantity > 0)
                rows.push_back(r);
        }
    }
    // One change of the current order: an error or a kill leaves it as it was.
    std::vector<TOrderLines::AddedLine> added;
    for (const Row& r : rows)
        added.push_back({r.offer, r.quantity});
    return lines.AddLines(added, pointId, true);
}

// For example, "Кофеин таб. 100мг №20" gives "Кофеин 100 20": the dot and "№" become spaces,
// "100мг" becomes "100 г", and of the words after the first only the integers are kept. A name
// with nothing but blanked characters gives an empty text.
QString ManualSearchText(const QString& name)
{
    QString s = name;
    static const QString blanked = QStringLiteral("\".()-+_='!@?#&/\\№");
    for (QChar& ch : s) {
        if (blanked.contains(ch))
            ch = QLatin1Char(' ');
    }
    // Blanking the first letter of a unit separates it from the digits before it; "100мг" left
    // whole would not parse as an integer below. The search is case-sensitive and also finds these
    // letters inside longer words.
    for (const QString& unit : {QStringLiteral("шт"), QStringLiteral("мг")}) {
        qsizetype at = 0;
        while ((at = s.indexOf(unit, at)) >= 0) {
            s[at] = QLatin1Char(' ');
            ++at;
        }
    }
    const QStringList words = s.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    QString result = words.front();
    int numbers = 0;
    // Looks no further than the twentieth word and stops after two numbers. The first word is kept
    // whatever it is and does not count as one of them.
    for (int i = 1; i < words.size() && i < 20 && numbers < 2; ++i) {
        bool ok = false;
        words[i].toLongLong(&ok);
        if (ok) {
            result += QLatin1Char(' ') + words[i];
            ++numbers;
        }
    }
    return result;
}

} // namespace defecture

namespace defecture {

// Builds the SQL and its values side by side: each branch that adds a named parameter to the text
// also pushes its value, and the two must stay in step. The group limit applies to both kinds of
// search, so without allLists even the chosen row is left out if its distributor is not included
// in the group.
LineOffersQuery BuildLineOffersQuery(const LineOffersRequest& r)
{
    LineOffersQuery q;
    QString where;
    QString first;
    const QString text = r.search.trimmed();
    if (text.isEmpty()) {
        where = QStringLiteral("((P.TRADE_NAME_ID = :TN AND :TN > 0) OR P.ID = :PID)");
        // TN is bound once though the condition names it twice. The test ":TN > 0" keeps an
        // unmatched line from listing the price rows whose own trade name id is 0; such a line
        // shows at most its chosen row.
        q.params.push_back({QStringLiteral("TN"), r.tradeNameId});
        q.params.push_back({QStringLiteral("PID"), qlonglong(r.chosenPriceId)});
    } else {
        where = QStringLiteral("(1 = 1)") + ContainingEveryWord(QStringLiteral("P.TRADE_NAME"), text, q.params);
        // Sorts names that begin with the whole search text (1) before those that merely contain
        // its words (2). Both sides are upper-cased, so case does not matter, and the trailing
        // comma joins this to the fixed sort columns.
        first = QStringLiteral("IIF(UPPER(P.TRADE_NAME) STARTING WITH CAST(:FIRST_TEXT AS VARCHAR(300)), 1, 2), ");
        q.params.push_back({QStringLiteral("FIRST_TEXT"), text.toUpper()});
    }
    if (!r.allLists) {
        where += QStringLiteral(" AND P.DISTRIB_ID IN (SELECT G.DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT G "
                                "WHERE G.GROUP_ID = :GR AND G.INCLUDED = 1)");
        q.params.push_back({QStringLiteral("GR"), r.groupId});
    }
    // FIRST 1500 cuts after sorting, so a very broad search loses the end of the list. Several
    // columns are turned into display text, with "-" or an empty string for no value;
    // MIN_ORDER_QNT and BALANCE_QNT carry the same data as numbers for calculations. A validity
    // date in March 2030 shows as "03-2030", and one not after today as "-".
    q.sql = QStringLiteral(
                "SELECT FIRST 1500 P.ID, P.DISTRIB_ID, P.DISTRIB_NAME AS NAME_DISTRIB, P.TRADE_NAME, P.FABR_NAME, "
                "COALESCE(P.TRADE_NAME_ID, 0) AS TRADE_NAME_ID, COALESCE(P.FABR_NAME_ID, 0) AS FABR_NAME_ID, "
                "P.CODE_DISTRIB, CAST(P.PRICE AS TPRICE) AS PRICE, P.REESTR_PRICE, P.UPAK, P.PACKING, "
                "CASE WHEN P.PERIOD_OF_VALIDITY > CURRENT_DATE THEN "
                "LPAD(EXTRACT(MONTH FROM P.PERIOD_OF_VALIDITY), 2, '0') || '-' || EXTRACT(YEAR FROM P.PERIOD_OF_VALIDITY) "
                "ELSE '-' END AS TEXT_PERIOD_OF_VALIDITY, "
                "CASE WHEN P.BALANCE > 0 THEN CAST(P.BALANCE AS VARCHAR(20)) ELSE '-' END AS BALANCE, "
                "CASE WHEN P.MIN_ZAKAZ > 1 THEN CAST(P.MIN_ZAKAZ AS VARCHAR(20)) ELSE '' END AS MIN_ZAKAZ, "
                "CASE WHEN P.RATIO_QNT > 0 THEN CAST(P.RATIO_QNT AS VARCHAR(20)) ELSE '-' END AS RATIO_QNT, "
                "CASE WHEN P.NDS_VALUE > 0 THEN CAST(P.NDS_VALUE AS VARCHAR(10)) ELSE '-' END AS NDS_VALUE, "
                "COALESCE(P.MIN_ZAKAZ, 0) AS MIN_ORDER_QNT, COALESCE(P.BALANCE, 0) AS BALANCE_QNT "
                "FROM TBL_PRICE_CROSS P WHERE ")
            + where + QStringLiteral(" ORDER BY ") + first + QStringLiteral("P.TRADE_NAME, P.PRICE, P.ID");
    return q;
}

// For example, "АБ-12 таб." becomes the words "АБ", "12" and "таб"; the first has 2 characters, so
// the result is "АБ 12". A short word standing alone is returned by itself.
QString LineOffersSearchText(const QString& name)
{
    QString s = name;
    static const QString blanked = QStringLiteral("\".()-+_='!@?#&/\\");
    for (QChar& ch : s) {
        if (blanked.contains(ch))
            ch = QLatin1Char(' ');
    }
    const QStringList words = s.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    if (words.front().size() < 4 && words.size() > 1)
        return words[0] + QLatin1Char(' ') + words[1];
    return words.front();
}

// Each question is asked only when its limit is known (above 0) and broken, and a refusal leaves
// the quantity unchanged. The stock test sees the raised quantity: with 2 wanted, a minimum of 10
// and a stock of 5, two agreements give 10 and then 5, while refusing the first leaves 2 and the
// second is not asked.
int PanelPickQuantity(int quantity, int minOrder, int balance, const std::function<bool(const QString&)>& ask)
{
    int q = quantity;
    if (minOrder > 0 && q < minOrder && ask(AskRaiseToMinOrder))
        q = minOrder;
    if (balance > 0 && balance < q && ask(AskLowerToBalance))
        q = balance;
    return q;
}

// Unlike StoreManualChoice, this also replaces the quantity, normally with the one settled by
// PanelPickQuantity. One UPDATE writes all four columns, so price row and quantity cannot get out
// of step.
void StorePanelChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& price, int quantity)
{
    kit::fb::Statement st(*dm.Tr, QStringLiteral("UPDATE TBL_DEFECTURE D SET D.DESCRIPTION = :T, D.PRICE_ID = :P, "
                                                 "D.PRICE = :PR, D.QUANTITY = :Q WHERE D.ID = :ID"));
    st.set(u"T", TxtSelectedByHand);
    st.set(u"P", qlonglong(priceId));
    st.set(u"PR", price.withScaleRounded(2));
    st.set(u"Q", quantity);
    st.set(u"ID", qlonglong(lineId));
    st.execute();
    dm.Tr->commitRetaining();
}

// Changes the quantity alone: a chosen offer, its price and the result text stay, and the
// selection rules are not run again. The change is committed at once.
void StoreLineQuantity(TDM& dm, std::int64_t lineId, int quantity)
{
    dm.ExecSQL(QStringLiteral("UPDATE TBL_DEFECTURE SET QUANTITY = :Q WHERE ID = :ID"),
               {{QStringLiteral("Q"), quantity}, {QStringLiteral("ID"), qlonglong(lineId)}});
    dm.Tr->commitRetaining();
}

int LineQuantity(TDM& dm, std::int64_t lineId)
{
    const kit::fb::Value v = dm.QueryValue(QStringLiteral("SELECT QUANTITY FROM TBL_DEFECTURE WHERE ID = :ID"),
                                           {{QStringLiteral("ID"), qlonglong(lineId)}});
    // The value is null both when no such line exists and when its quantity is NULL, so a caller
    // cannot tell these from a stored 0.
    return v.isNull() ? 0 : int(v.asDecimal().scaledTruncated(0));
}

} // namespace defecture
