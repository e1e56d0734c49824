// The order archive's tree, line filter and order copy.
#include "ordering/OrderArchive.h"

#include "kit/fb/database.h"

namespace ordering {

namespace {

using kit::fb::Params;
using kit::fb::Statement;
using kit::fb::Transaction;

// The condition of a root's scope on the table alias `alias`.
ArchiveFilter scopeFilter(const ArchiveNode& node, const QString& alias)
{
    // The placeholders in the text are filled by the params of the same filter, so the two must
    // travel together. A Narrowed node has no kind of its own to go by: a valid day marks it as
    // lying under a send day, otherwise its state is the ZAKAZ_ID to match.
    ArchiveFilter f;
    if (node.kind == ArchiveNode::SendDay || (node.kind == ArchiveNode::Narrowed && node.day.isValid())) {
        // The orders of which a line was sent on the day (the current order excluded), whole.
        f.where = QStringLiteral("(%1.ZAKAZ_ID IN (SELECT SD.ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS SD "
                                 "WHERE SD.DATA_TIME_SEND >= :DAY_FROM AND SD.DATA_TIME_SEND < :DAY_TO "
                                 "AND SD.ZAKAZ_ID <> 0))")
                      .arg(alias);
        // The range is half-open: for 12 March it runs from 12 March 00:00 up to but not including
        // 13 March 00:00, so a line sent exactly at midnight belongs to one day only.
        f.params = {{QStringLiteral("DAY_FROM"), QDateTime(node.day, QTime(0, 0))},
                    {QStringLiteral("DAY_TO"), QDateTime(node.day.addDays(1), QTime(0, 0))}};
    } else {
        f.where = QStringLiteral("(%1.ZAKAZ_ID = :STATE)").arg(alias);
        f.params = {{QStringLiteral("STATE"), node.state}};
    }
    return f;
}

std::unique_ptr<kit::fb::Dataset> open(Transaction& tr, const QString& sql, const Params& params)
{
    Statement st(tr, sql);
    st.set(params);
    return st.open();
}

// Adds "По поставщикам" and "По точкам" with their children under a root.
void addChildren(Transaction& tr, ArchiveNode& root)
{
    // The alias has to be TZT, because both queries below give TBL_ZAKAZ_TOVARS that name and
    // append this condition to their WHERE.
    const ArchiveFilter scope = scopeFilter(root, QStringLiteral("TZT"));
    // Children inherit the root's state, day and orders, so each node can be filtered on its own
    // without looking up its parent. The order list stays that of the whole root, even on a node
    // for a single distributor or point.
    auto narrowed = [&root](const QString& caption) {
        ArchiveNode n;
        n.kind = ArchiveNode::Narrowed;
        n.state = root.state;
        n.day = root.day;
        n.orders = root.orders;
        n.caption = caption;
        return n;
    };

    // Read once and used twice: as the children of the distributor branch and, copied, under each
    // point. The name falls back to the code when TBL_DISTRIBS has no matching row.
    std::vector<ArchiveNode> distribs;
    auto ds = open(tr,
                   QStringLiteral("SELECT DISTINCT TZT.DISTRIB_CODE, COALESCE(TD.NAME_DISTRIB, TZT.DISTRIB_CODE) "
                                  "FROM TBL_ZAKAZ_TOVARS TZT LEFT JOIN TBL_DISTRIBS TD ON TD.DISTRIB_CODE = TZT.DISTRIB_CODE "
                                  "WHERE ") + scope.where + QStringLiteral(" ORDER BY 2, 1"),
                   scope.params);
    while (ds->next()) {
        ArchiveNode d = narrowed(ds->field(1).asString());
        d.distribCode = ds->field(0).asString();
        distribs.push_back(std::move(d));
    }

    ArchiveNode byDistrib = narrowed(ArchiveByDistribCaption);
    byDistrib.children = distribs;
    ArchiveNode byPoint = narrowed(ArchiveByPointCaption);
    ds = open(tr,
              QStringLiteral("SELECT DISTINCT TZT.POINT_ID, COALESCE(TP.NAME_POINT, TZT.NAME_POINT) "
                             "FROM TBL_ZAKAZ_TOVARS TZT LEFT JOIN TBL_TORG_POINTS TP ON TP.ID = TZT.POINT_ID "
                             "WHERE ") + scope.where + QStringLiteral(" ORDER BY 2, 1"),
              scope.params);
    while (ds->next()) {
        ArchiveNode p = narrowed(ds->field(1).asString());
        p.point = ds->field(0).isNull() ? -1 : ds->field(0).asInt();
        // The distributors of the root's orders, not narrowed to the point.
        p.children = distribs;
        // Each copy gets the point's id, so that ArchiveNodeFilter narrows such a node by
        // distributor and point together. With 3 points and 4 distributors this makes 12 leaves,
        // some of which may have no lines.
        for (ArchiveNode& d : p.children)
            d.point = p.point;
        byPoint.children.push_back(std::move(p));
    }
    root.children.push_back(std::move(byDistrib));
    root.children.push_back(std::move(byPoint));
}

} // namespace

std::vector<ArchiveNode> BuildArchiveTree(Transaction& tr, const QDate& from, const QDate& to)
{
    std::vector<ArchiveNode> roots;
    // The three fixed roots use their state as the ZAKAZ_ID of their lines and come first in the
    // tree, whether or not they have lines. The captions are held by reference, so they must
    // outlive the loop.
    const struct {
        int kind;
        int state;
        const QString& caption;
    } states[] = {{ArchiveNode::Current, 0, ArchiveDraftCaption},
                  {ArchiveNode::Held, -1, ArchiveHeldCaption},
                  {ArchiveNode::Cleared, -2, ArchiveClearedCaption}};
    for (const auto& s : states) {
        ArchiveNode n;
        n.kind = s.kind;
        n.state = s.state;
        n.orders = {s.state};
        n.caption = s.caption;
        addChildren(tr, n);
        roots.push_back(std::move(n));
    }

    // The send days of the period: from its first day to the end of its last one.
    std::vector<QDate> days;
    // Days come newest first. They are gathered into a vector before the loop below runs further
    // queries for each of them on the same transaction.
    auto ds = open(tr,
                   QStringLiteral("SELECT DISTINCT CAST(DATA_TIME_SEND AS DATE) FROM TBL_ZAKAZ_TOVARS "
                                  "WHERE DATA_TIME_SEND >= :D_FROM AND DATA_TIME_SEND <= :D_TO ORDER BY 1 DESC"),
                   {{QStringLiteral("D_FROM"), QDateTime(from, QTime(0, 0))},
                    {QStringLiteral("D_TO"), QDateTime(to.addDays(1), QTime(0, 0))}});
    while (ds->next())
        days.push_back(ds->field(0).asDate());

    for (const QDate& day : days) {
        ArchiveNode n;
        n.kind = ArchiveNode::SendDay;
        n.day = day;
        n.caption = day.toString(QStringLiteral("dd.MM.yyyy"));
        // An order with lines sent on two days is listed under both, since a day takes every order
        // that has at least one line sent on it.
        auto orders = open(tr,
                           QStringLiteral("SELECT DISTINCT ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS WHERE DATA_TIME_SEND >= :D_FROM "
                                          "AND DATA_TIME_SEND < :D_TO AND ZAKAZ_ID <> 0"),
                           {{QStringLiteral("D_FROM"), QDateTime(day, QTime(0, 0))},
                            {QStringLiteral("D_TO"), QDateTime(day.addDays(1), QTime(0, 0))}});
        while (orders->next())
            n.orders.push_back(orders->field(0).asInt());
        // A day can be left without orders: CopyOrdersToCurrent carries DATA_TIME_SEND over into
        // order 0, so the day query may find a date that only lines of the current order hold.
        // Such a day gets no root.
        if (n.orders.empty())
            continue;
        addChildren(tr, n);
        roots.push_back(std::move(n));
    }
    return roots;
}

ArchiveFilter ArchiveNodeFilter(const ArchiveNode& node)
{
    // Starts from the root's scope and adds conditions with AND. An empty distributor code or a
    // point of -1 means no restriction, so a root or a branch caption yields the whole scope,
    // while a distributor under a point gets both extra conditions. The TZT alias matches the one
    // in ArchiveLinesSql.
    ArchiveFilter f = scopeFilter(node, QStringLiteral("TZT"));
    if (!node.distribCode.isEmpty()) {
        f.where += QStringLiteral(" AND (TZT.DISTRIB_CODE = :DISTRIB_CODE)");
        f.params.push_back({QStringLiteral("DISTRIB_CODE"), node.distribCode});
    }
    if (node.point != -1) {
        f.where += QStringLiteral(" AND (TZT.POINT_ID = :POINT_ID)");
        f.params.push_back({QStringLiteral("POINT_ID"), node.point});
    }
    return f;
}

QString ArchiveLinesSql(const ArchiveFilter& filter)
{
    // All the joins are LEFT joins, so a line stays in the list when its distributor is missing
    // from TBL_DISTRIBS. The line's own distributor is found by DISTRIB_CODE, but those of the
    // lowest and highest price by SERVER_ID. The text still holds the filter's placeholders, so
    // the caller must bind filter.params before opening it.
    return QStringLiteral(
               "SELECT TZT.ID, TZT.ZAKAZ_ID, TZT.DATA_TIME_SEND, TZT.DISTRIB_CODE, TD.NAME_DISTRIB, TD.PHONE_DISTRIB, "
               "TD.ADDRESS_DISTRIB, TD.EMAIL_TO_SEND_ZAKAZ, TZT.POINT_ID, TZT.NAME_POINT, TZT.TRADE_NAME, TZT.FABR_NAME, "
               "TZT.PRICE_ZAKAZ, TZT.COUNT_ZAKAZ, CAST(TZT.COUNT_ZAKAZ * TZT.PRICE_ZAKAZ AS NUMERIC(15,2)) AS SUMZAKAZ, "
               "TZT.MIN_PRICE, TZT.COUNT_MIN_PRICE, COALESCE(TMIN.NAME_DISTRIB, '-') AS MIN_DISTRIB_NAME, "
               "TZT.AVG_PRICE, TZT.COUNT_IN_PRICE, TZT.MAX_PRICE, TZT.COUNT_MAX_PRICE, "
               "COALESCE(TMAX.NAME_DISTRIB, '-') AS MAX_DISTRIB_NAME, TZT.DISTRIB_ID, TZT.TOVAR_ID, TZT.FABR_ID, "
               "TZT.CODE_DISTRIB, TZT.ID_IN_PRICE_LIST, TZT.COMP_ID "
               "FROM TBL_ZAKAZ_TOVARS TZT "
               "LEFT JOIN TBL_DISTRIBS TD ON TD.DISTRIB_CODE = TZT.DISTRIB_CODE "
               "LEFT JOIN TBL_DISTRIBS TMIN ON TMIN.SERVER_ID = TZT.MIN_DISTRIB "
               "LEFT JOIN TBL_DISTRIBS TMAX ON TMAX.SERVER_ID = TZT.MAX_DISTRIB "
               "WHERE ")
        + filter.where + QStringLiteral(" ORDER BY TZT.ZAKAZ_ID DESC, TD.NAME_DISTRIB, TZT.TRADE_NAME, TZT.FABR_NAME");
}

int CopyOrdersToCurrent(kit::fb::Database& db, const std::vector<int>& orders, ArchiveCopyResult* result)
{
    // This one list gives the SELECT columns, the INSERT columns and the placeholders, and at()
    // turns a name into its position in a row. Adding a field here copies it too; a name looked up
    // through at() must stay in the list, or the index would be out of range.
    static const QStringList fields = {
        QStringLiteral("DISTRIB_ID"), QStringLiteral("TOVAR_ID"), QStringLiteral("FABR_ID"), QStringLiteral("POINT_ID"),
        QStringLiteral("COUNT_ZAKAZ"), QStringLiteral("PRICE_ZAKAZ"), QStringLiteral("CODE_DISTRIB"),
        QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("ID_IN_PRICE_LIST"),
        QStringLiteral("DISTRIB_CODE"), QStringLiteral("NAME_POINT"), QStringLiteral("COMP_ID"),
        QStringLiteral("DATA_TIME_SEND")};
    auto at = [](const char* name) { return size_t(fields.indexOf(QLatin1String(name))); };
    const size_t countAt = at("COUNT_ZAKAZ"), offerAt = at("ID_IN_PRICE_LIST"), pointAt = at("POINT_ID"),
                 distribAt = at("DISTRIB_ID"), tovarAt = at("TOVAR_ID"), fabrAt = at("FABR_ID"),
                 priceAt = at("PRICE_ZAKAZ"), codeAt = at("CODE_DISTRIB");
    ArchiveCopyResult done;
    // Everything runs in one transaction, so a failure on a later line also takes back the
    // quantities already added and the lines already inserted.
    Transaction tr(db);
    tr.start();
    try {
        // The current order (0) is never copied into itself: its lines are there already.
        std::vector<std::vector<kit::fb::Value>> rows;
        Statement read(tr, QStringLiteral("SELECT ") + fields.join(QStringLiteral(", "))
                               + QStringLiteral(" FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :ZAKAZ_ID ORDER BY ID"));
        // All source lines are read before the first write. An order id given twice is read twice,
        // so its quantities are copied twice; a list holding only 0 copies nothing and the
        // function returns 0.
        for (int order : orders) {
            if (order == 0)
                continue;
            read.set(QStringLiteral("ZAKAZ_ID"), order);
            auto ds = read.open();
            for (auto& row : ds->fetchAll())
                rows.push_back(std::move(row));
        }
        Statement live(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE ID = :OFFER"));
        // An archive line whose offer has gone since (price lists are replaced with every
        // download) is placed on the distributor's offer of the same goods and producer: at the
        // line's own price when the distributor still offers it so (the offer the line was
        // placed on, under a new row), else the one with the largest stock, at that offer's
        // price and code: the order is placed again today, at today's price.
        Statement replacement(tr, QStringLiteral(
                                      "SELECT FIRST 1 ID, CODE_DISTRIB, PRICE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :D "
                                      "AND TRADE_NAME_ID = :T AND FABR_NAME_ID = :F "
                                      "ORDER BY CASE WHEN PRICE = :P THEN 0 ELSE 1 END, BALANCE DESC NULLS LAST, ID"));
        // A line of a live offer and point the current order holds already gets the quantity
        // added: the order keeps one line per offer and point, as every window shows and sends it.
        Statement existing(tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 "
                                              "AND ID_IN_PRICE_LIST = :OFFER AND POINT_ID = :POINT ORDER BY ID"));
        Statement add(tr, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = COALESCE(COUNT_ZAKAZ, 0) + :C "
                                         "WHERE ID = :ID"));
        QStringList names;
        for (const QString& f : fields)
            names << QLatin1Char(':') + f;
        Statement write(tr, QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, ") + fields.join(QStringLiteral(", "))
                                + QStringLiteral(") VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), 0, ") + names.join(QStringLiteral(", ")) + QStringLiteral(")"));
        for (auto& row : rows) {
            const kit::fb::Value& offer = row[offerAt];
            bool hasOffer = false;
            // A null or non-positive offer id is not looked up at all and goes straight to the
            // search for a replacement.
            if (!offer.isNull() && offer.asInt64() > 0) {
                live.set(QStringLiteral("OFFER"), offer);
                live.execute();
                hasOffer = live.out(0).asInt64() > 0;
            }
            // The replacement is matched on all three ids, so a line lacking one of them cannot be
            // relinked. Example: a line at 100 with offers at 100 (stock 5) and 95 (stock 40)
            // takes the one at 100; if the offers are 98 (stock 5) and 95 (stock 40), it takes the
            // one at 95.
            if (!hasOffer && !row[distribAt].isNull() && !row[tovarAt].isNull() && !row[fabrAt].isNull()) {
                replacement.set(QStringLiteral("D"), row[distribAt]);
                replacement.set(QStringLiteral("T"), row[tovarAt]);
                replacement.set(QStringLiteral("F"), row[fabrAt]);
                replacement.set(QStringLiteral("P"), row[priceAt]);
                replacement.execute();
                if (replacement.hasOutput()) {
                    row[offerAt] = replacement.out(0);
                    // The line keeps its archived code when the offer has none, whereas the price
                    // is taken from the offer in either case.
                    if (!replacement.out(1).isNull())
                        row[codeAt] = replacement.out(1);
                    row[priceAt] = replacement.out(2);
                    hasOffer = true;
                    ++done.relinked;
                }
            }
            // A line with no offer at its distributor any more is copied as it was: the reload
            // that follows the copy lists it in the lost-lines window with its own quantity, where
            // the clerk picks another offer for it. It never joins another line.
            if (hasOffer) {
                // Uses the offer after relinking, so a moved line can also join an existing one.
                // The query runs anew for each row and sees lines inserted earlier in this loop:
                // two archive lines of 2 and 3 for the same offer and point end up as one line of
                // 5.
                existing.set(QStringLiteral("OFFER"), row[offerAt]);
                existing.set(QStringLiteral("POINT"), row[pointAt]);
                existing.execute();
            }
            if (hasOffer && existing.hasOutput()) {
                // Only the quantity changes; the line already in the current order keeps its own
                // price and names.
                add.set(QStringLiteral("C"), row[countAt]);
                add.set(QStringLiteral("ID"), existing.out(0));
                add.execute();
                ++done.addedToLines;
            } else {
                // Writes the row with any changes made by relinking. The new ID comes from the
                // generator and ZAKAZ_ID is the literal 0, which is why neither is in the field
                // list.
                for (int i = 0; i < fields.size(); ++i)
                    write.set(fields[i], row[size_t(i)]);
                write.execute();
            }
            if (!hasOffer)
                ++done.withoutOffer;
            // Counts source lines, not new rows: the two lines merged in the example above count
            // as 2 copied and 1 added.
            ++done.copied;
        }
        tr.commit();
    } catch (...) {
        // The exception is passed on after the rollback, and the caller's result is left untouched
        // because it is filled only after the commit.
        tr.rollback();
        throw;
    }
    if (result)
        *result = done;
    return done.copied;
}

QString ArchiveCopyText(const ArchiveCopyResult& r)
{
    // The first sentence is always there; each further one appears only when its counter is above
    // zero. The counters can overlap: a line moved to another offer and then joined to an existing
    // line is counted in both of the first two.
    QString text = QStringLiteral("Заказ загружен повторно. Откройте прайс-лист.");
    if (r.relinked > 0)
        text += QStringLiteral("\nСтрок, перенесенных на сегодняшнее предложение того же поставщика (по его цене): %1.")
                    .arg(r.relinked);
    if (r.addedToLines > 0)
        text += QStringLiteral("\nСтрок, количество которых добавлено к той же позиции текущего заказа: %1.").arg(r.addedToLines);
    if (r.withoutOffer > 0)
        text += QStringLiteral("\nСтрок, которых больше нет в прайс-листах поставщиков: %1. Они будут показаны в окне "
                               "«Подбор потерянных позиций», где для них можно выбрать другое предложение.")
                    .arg(r.withoutOffer);
    return text;
}

QString ArchivePathText(const QStringList& captions)
{
    // Each caption is followed by a backslash, so {"A", "B"} gives "\A\B\" and an empty list gives
    // a single "\".
    QString path = QStringLiteral("\\");
    for (const QString& c : captions)
        path += c + QLatin1Char('\\');
    return path;
}

} // namespace ordering
