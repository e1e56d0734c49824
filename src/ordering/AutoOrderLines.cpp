/*
 * Turns the lines of a shortage list into order lines in two separate steps. SelectAZLines loads
 * the offers of each line, takes the first that passes the options and writes it to the line,
 * committing line by line. PlaceAZLines later reads that stored PRICE_ID back, hands the lines
 * with an offer to TOrderLines and moves the rest to a new list. Selection therefore has to run
 * first: a line with no stored offer is moved, not ordered. The two steps share no state in
 * memory, only the rows of TBL_DEFEC_LINES.
 */
#include "ordering/AutoOrderLines.h"

#include "kit/fb/fb.h"

#include "core/UnitDM.h"
#include "ordering/OrderLines.h"

using kit::fb::Value;

namespace defecture {

std::vector<AZOffer> LoadAZOffers(TDM& dm, std::int64_t lineId, int groupId)
{
    // The order by price is a rule the callers depend on: PickAZOffer takes the first offer that
    // passes as the cheapest one, and SelectAZLines reads the lowest price from the front. The ID
    // settles ties, so equal prices give the same choice on each run.
    auto ds = dm.OpenQuery(QStringLiteral("SELECT P.ID, P.PRICE, P.MIN_ZAKAZ, P.RATIO_QNT, P.BALANCE, P.PERIOD_OF_VALIDITY "
                                          "FROM TBL_PRICE_CROSS P WHERE P.DISTRIB_ID IN (SELECT G.DISTRIB_ID FROM "
                                          "TBL_GROUP_PRICE_CONTENT G WHERE G.GROUP_ID = :G AND G.INCLUDED = 1) "
                                          "AND P.TRADE_NAME_ID IN (SELECT C.TRADE_NAME_ID FROM TBL_DEFEC_CODES C "
                                          "WHERE C.DEFECTURE_ID = :L) ORDER BY P.PRICE, P.ID"),
                           false, {{QStringLiteral("G"), groupId}, {QStringLiteral("L"), qlonglong(lineId)}});
    std::vector<AZOffer> offers;
    while (ds->next()) {
        AZOffer o;
        o.id = ds->field(u"ID").asInt64();
        o.price = ds->field(u"PRICE").asDecimal();
        o.minOrder = ds->field(u"MIN_ZAKAZ").asInt();
        o.ratio = ds->field(u"RATIO_QNT").asInt();
        o.balance = ds->field(u"BALANCE").asInt();
        o.validity = ds->field(u"PERIOD_OF_VALIDITY").asDate();
        offers.push_back(o);
    }
    return offers;
}

std::int64_t PickAZOffer(const std::vector<AZOffer>& offers, int need, const AZOptions& o, const QDate& today,
                         int expireIndex)
{
    // Months are counted as 31 days each: index 0 gives today + 31 days, index 11 gives today +
    // 372. With today at 1 March 2024 and index 2 the limit is 93 days on, 2 June 2024.
    const QDate limit = today.addDays(qint64(expireIndex + 1) * 31);
    for (const AZOffer& a : offers) {
        // The comparison is strict, so goods valid exactly until the limit still pass. An offer
        // without a valid date is not held back by this test.
        if (o.skipExpiring && a.validity.isValid() && limit > a.validity)
            continue;
        // A need of 10 skips an offer with ratio 4 (remainder 2) and accepts one with ratio 5. The
        // check for ratio >= 1 must stay first, because it also keeps the remainder from dividing
        // by zero.
        if (a.ratio >= 1 && o.multiplicity == 1 && need % a.ratio != 0)
            continue;
        // A minimum of 5 skips the offer for a need of 3 and accepts it for a need of 5; a minimum
        // below 1 sets no condition.
        if (a.minOrder >= 1 && o.minOrder == 1 && need < a.minOrder)
            continue;
        // A balance of 10 cannot cover a need of 12, so the next price is tried. A balance below 1
        // does not take part in the test.
        if (a.balance >= 1 && o.balance == 1 && a.balance < need)
            continue;
        return a.id;
    }
    return 0;
}

void StoreAZChoice(TDM& dm, std::int64_t lineId, std::int64_t priceId, const kit::Decimal& minPrice, int count)
{
    // PRICE_ID and MIN_PRICE may come from different offers: the first is the chosen row, the
    // second the lowest price among all offers of the line, rounded to two decimals.
    kit::fb::Statement st(*dm.Tr, QStringLiteral("UPDATE TBL_DEFEC_LINES SET PRICE_ID = :P, MIN_PRICE = :M, COUNT_POS = :C "
                                                 "WHERE ID = :ID"));
    st.set(u"P", qlonglong(priceId));
    st.set(u"M", minPrice.withScaleRounded(2));
    st.set(u"C", count);
    st.set(u"ID", qlonglong(lineId));
    st.execute();
    // Committing here makes each choice final on its own, so a run stopped halfway keeps the lines
    // already done. The retaining form leaves the shared transaction open for the next query, but
    // it also commits whatever else is pending in it.
    dm.Tr->commitRetaining();
}

int SelectAZLines(TDM& dm, std::int64_t headerId, const AZOptions& options, const QDate& today, int expireIndex,
                  const std::function<bool(int, int)>& step)
{
    struct Line {
        std::int64_t id;
        int need;
        bool chosen;
    };
    // The lines are read into memory in full before the first one is processed, because
    // StoreAZChoice updates the same table and commits between lines.
    std::vector<Line> lines;
    {
        auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, QNT_NEED, PRICE_ID FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H "
                                              "ORDER BY SORT_ID, ID"),
                               false, {{QStringLiteral("H"), qlonglong(headerId)}});
        while (ds->next())
            lines.push_back({ds->field(u"ID").asInt64(), ds->field(u"QNT_NEED").asInt(), ds->field(u"PRICE_ID").asInt64() > 0});
    }
    int taken = 0;
    const int n = int(lines.size());
    for (int i = 0; i < n; ++i) {
        // The step is called for skipped lines too, so its count runs evenly from 1 to n.
        if (step && !step(i + 1, n))
            break;
        const Line& l = lines[size_t(i)];
        // Without skipSelected a line that already has an offer is chosen again; when nothing
        // passes this time, its earlier choice stays, since nothing is written for an id of 0.
        if (l.chosen && options.skipSelected)
            continue;
        const auto offers = LoadAZOffers(dm, l.id, options.groupId);
        const std::int64_t id = PickAZOffer(offers, l.need, options, today, expireIndex);
        if (id == 0)
            continue;
        // An id other than 0 proves the list is not empty, so front() is valid. With offers at
        // 10.00, 11.50 and 12.00 and the first one rejected, the line gets the id of the second,
        // MIN_PRICE 10.00 and COUNT_POS 3.
        StoreAZChoice(dm, l.id, id, offers.front().price, int(offers.size()));
        ++taken;
    }
    return taken;
}

int HeaderStatus(TDM& dm, std::int64_t headerId)
{
    return dm.QueryValue(QStringLiteral("SELECT STATUS FROM TBL_DEFEC_HEADER WHERE ID = :H"),
                         {{QStringLiteral("H"), qlonglong(headerId)}})
        .asInt();
}

PlaceResult PlaceAZLines(TDM& dm, TOrderLines& orderLines, std::int64_t headerId)
{
    const kit::fb::Params h{{QStringLiteral("H"), qlonglong(headerId)}};
    // The point the list was made for; a list of no point (0) goes to the default storage. A
    // point code that no local point carries is refused: lines on no point would be sent
    // without any window showing them.
    const kit::fb::Value code = dm.QueryValue(QStringLiteral("SELECT POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :H"), h);
    const int serverPoint = code.isNull() ? 0 : code.asInt();
    const kit::fb::Value local =
        serverPoint != 0
            ? dm.QueryValue(QStringLiteral("SELECT FIRST 1 ID FROM TBL_TORG_POINTS WHERE SERVER_POINT_ID = :S ORDER BY ID"),
                            {{QStringLiteral("S"), serverPoint}})
            : dm.QueryValue(QStringLiteral("SELECT FIRST 1 ID FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1 ORDER BY ID"));
    // Both refusals come before any line is read or written, so the list and the order are
    // untouched.
    if (local.isNull() || local.asInt() == 0) {
        if (serverPoint != 0)
            throw std::runtime_error(
                QStringLiteral("Точка заказа дефектуры (код %1) не найдена среди торговых точек. Дефектура не размещена: "
                               "укажите этот код точке в настройках программы (страница «Склады»).")
                    .arg(serverPoint)
                    .toStdString());
        throw std::runtime_error("Не выбран основной склад: дефектура не размещена. Укажите основной склад в настройках программы.");
    }
    const int point = local.asInt();
    struct Line {
        std::int64_t id;
        int need;
        std::optional<OrderOffer> offer;
    };
    std::vector<Line> lines;
    {
        // The left join keeps lines whose price row has since disappeared; their PRICE_ROW is NULL
        // and they end up without an offer. The alias is needed because both tables have an ID
        // column.
        auto ds = dm.OpenQuery(QStringLiteral("SELECT L.ID, L.QNT_NEED, P.ID AS PRICE_ROW, P.DISTRIB_ID, P.TRADE_NAME_ID, "
                                              "P.FABR_NAME_ID, P.PRICE, P.CODE_DISTRIB, P.TRADE_NAME, P.FABR_NAME "
                                              "FROM TBL_DEFEC_LINES L LEFT JOIN TBL_PRICE_CROSS P ON (P.ID = L.PRICE_ID) "
                                              "WHERE L.DEFECTURA_ID = :H ORDER BY L.SORT_ID, L.ID"),
                               false, h);
        while (ds->next()) {
            Line l{ds->field(u"ID").asInt64(), ds->isNull(u"QNT_NEED") ? 0 : ds->field(u"QNT_NEED").asInt(), std::nullopt};
            if (!ds->isNull(u"PRICE_ROW")) {
                OrderOffer o;
                o.id = ds->field(u"PRICE_ROW").asInt64();
                o.distribId = ds->field(u"DISTRIB_ID").asInt();
                o.tradeNameId = ds->field(u"TRADE_NAME_ID").asInt();
                o.fabrNameId = ds->field(u"FABR_NAME_ID").asInt();
                o.price = ds->field(u"PRICE").asDecimal();
                o.codeDistrib = ds->field(u"CODE_DISTRIB").asString();
                o.tradeName = ds->field(u"TRADE_NAME").asString();
                o.fabrName = ds->field(u"FABR_NAME").asString();
                l.offer = o;
            }
            lines.push_back(l);
        }
    }
    PlaceResult r;
    std::vector<TOrderLines::AddedLine> placed;
    std::vector<std::int64_t> moved;
    // A line of no quantity is not ordered (an order line of 0 would go to the distributor); it
    // joins the lines without an offer in the new list, so no line stays behind in a finished one.
    for (const Line& l : lines) {
        // Of five lines, where one has no offer and one has an offer but a need of 0, three are
        // placed and two moved, with zeroNeed at 1.
        if (l.offer && l.need > 0) {
            placed.push_back({*l.offer, l.need});
        } else {
            moved.push_back(l.id);
            if (l.offer)
                ++r.zeroNeed;
        }
    }
    // The lines, the new list of the lines without an offer and the finished mark are one
    // change: an error or a kill leaves the list unplaced and the order as it was.
    orderLines.AddLines(placed, point, true, [&](kit::fb::Transaction& tr) {
        if (!moved.empty()) {
            r.newHeaderId = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_DEFEC_HEADER_ID"));
            // The header is copied before the update to STATUS 3 below, so the new list takes over
            // the status the old one had until now. Swapping the two statements would create the
            // new list already finished.
            kit::fb::execute(tr,
                             QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT, PUBLIC_ID, "
                                            "STATUS) SELECT :N, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT, PUBLIC_ID, STATUS "
                                            "FROM TBL_DEFEC_HEADER WHERE ID = :H"),
                             {{QStringLiteral("N"), qlonglong(r.newHeaderId)}, {QStringLiteral("H"), qlonglong(headerId)}});
            // Only the list id of a line changes. It keeps its own ID, and so its acceptable goods
            // in TBL_DEFEC_CODES, which refer to that ID, stay attached.
            kit::fb::Statement move(tr, QStringLiteral("UPDATE TBL_DEFEC_LINES SET DEFECTURA_ID = :N WHERE ID = :ID"));
            for (std::int64_t id : moved) {
                move.set(QStringLiteral("N"), qlonglong(r.newHeaderId));
                move.set(QStringLiteral("ID"), qlonglong(id));
                move.execute();
            }
        }
        if (!placed.empty())
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_DEFEC_HEADER SET STATUS = 3 WHERE ID = :H"), h);
    });
    r.placed = int(placed.size());
    r.moved = int(moved.size());
    dm.Tr->commitRetaining();
    return r;
}

} // namespace defecture
