#include "ordering/OrderLines.h"

#include "core/LockConflicts.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "kit/fb/fb.h"
#include "ordering/PriceSearch.h"
#include "ordering/UDataPrices.h"

using kit::fb::Value;

QString OrderLineBusyText()
{
    return QStringLiteral("Строки текущего заказа сейчас изменяются на другом рабочем месте: количество не сохранено. "
                          "Повторите ввод через несколько секунд.");
}

namespace {

// The current-order line of a price line and point, the first when there are several.
const QString ExistingLineSql = QStringLiteral("SELECT FIRST 1 ID FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 "
                                               "AND ID_IN_PRICE_LIST = :OFFER AND POINT_ID = :POINT ORDER BY ID");

// Writes a current-order line: the line `existingId` (when not null) gets the values, else a new
// line is inserted with them. With `addQuantity` the quantity is added to the line's own.
void writeOrderLine(kit::fb::Transaction& tr, const Value& existingId, const std::vector<std::pair<QString, Value>>& values,
                    bool addQuantity)
{
    QStringList names, marks, sets;
    kit::fb::Params params;
    for (const auto& [name, value] : values) {
        params.push_back({name, value});
        names << name;
        marks << QLatin1Char(':') + name;
        if (addQuantity && name == QLatin1String("COUNT_ZAKAZ"))
            sets << QStringLiteral("COUNT_ZAKAZ = COALESCE(COUNT_ZAKAZ, 0) + :COUNT_ZAKAZ");
        else
            sets << name + QStringLiteral(" = :") + name;
    }
    if (!existingId.isNull()) {
        params.push_back({QStringLiteral("OLD_ID"), existingId});
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET %1 WHERE ID = :OLD_ID").arg(sets.join(QStringLiteral(", "))),
                         params);
        return;
    }
    // The price statistics columns are NOT NULL with a default of 0.
    for (const char* c : {"MIN_PRICE", "MAX_PRICE", "AVG_PRICE"}) {
        if (!names.contains(QLatin1String(c))) {
            names << QLatin1String(c);
            marks << QStringLiteral("0");
        }
    }
    kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, %1) "
                                        "VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), 0, %2)")
                             .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                     params);
}

// Whether a current-order line has lost its price row (the lines reconciling relinks or
// reports; a line without a price line id counts, as its row cannot be found either).
bool OrderHasLineWithoutPriceRow(TDM& dm)
{
    kit::fb::Transaction tr(dm.DBVelmora, kit::fb::Transaction::Read);
    const bool any = !kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 Z.ID FROM TBL_ZAKAZ_TOVARS Z WHERE Z.ZAKAZ_ID = 0 "
                                                             "AND NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P "
                                                             "WHERE P.ID = Z.ID_IN_PRICE_LIST)"))
                          .isNull();
    tr.commit();
    return any;
}

// The price line a quantity typed on `offer` is stored on, in `tr`: the offer's own row while
// it exists; once a reload of the lists replaced it (a window opened before the reload still
// shows it), the row the reconciling of the order would relink a line of it to - the
// distributor's row of the same goods and producer at the same price, the one with the largest
// stock - with its goods code. Null when the list has no such row.
struct LiveRow {
    Value id;
    Value code;
};
LiveRow liveRowOf(kit::fb::Transaction& tr, const OrderOffer& offer)
{
    {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, CODE_DISTRIB FROM TBL_PRICE_LISTS WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), qlonglong(offer.id)}});
        if (ds->next())
            return {ds->field(0), ds->field(1)};
    }
    auto ds = kit::fb::query(tr, ReplacementOfferSql(),
                             {{QStringLiteral("DISTRIB_ID"), offer.distribId},
                              {QStringLiteral("TOVAR_ID"), offer.tradeNameId},
                              {QStringLiteral("FABR_ID"), offer.fabrNameId},
                              {QStringLiteral("PRICE_ZAKAZ"), offer.price.withScaleRounded(2)}});
    if (ds->next())
        return {ds->field(0), ds->field(1)};
    return {};
}

// The offer the clerk chose from rows read earlier (a chooser, a window opened before a reload)
// as the lists have it now: its own row, or the row a reload replaced it by (the reconciliation's
// choice). Refused (OfferGoneError) when the lists have no such row: a line put on it would be
// on a vanished offer and leave the order as lost. Read in a read-only transaction.
OrderOffer liveOfferOf(TDM& dm, const OrderOffer& offer)
{
    kit::fb::Transaction check(dm.DBVelmora, kit::fb::Transaction::Read);
    const LiveRow live = liveRowOf(check, offer);
    check.commit();
    if (live.id.isNull())
        throw OfferGoneError(OfferGoneText());
    OrderOffer o = offer;
    if (live.id.asInt64() != offer.id) {
        o.id = live.id.asInt64();
        if (!live.code.isNull())
            o.codeDistrib = live.code.asString();
    }
    return o;
}

} // namespace

QString OfferGoneText()
{
    return QStringLiteral("Количество не сохранено: этого предложения уже нет в обновленном прайс-листе поставщика "
                          "(строка заменена или цена изменилась). Найдите товар в прайс-листе заново.");
}

bool IsSameOffer(const OrderOffer& a, const OrderOffer& b)
{
    return a.distribId == b.distribId && a.tradeNameId == b.tradeNameId && a.fabrNameId == b.fabrNameId
        && a.price == b.price;
}

bool StatisticsBySamePackage(const ProgramSettings* settings)
{
    return settings && settings->priceCalcWithPackages();
}

TOrderLines::TOrderLines(TDM& dm, TCurrentOrder& order, TDataPrices* statistics)
    : m_dm(dm), m_order(order), m_stats(statistics)
{
}

int TOrderLines::FindLine(std::int64_t priceLineId, int pointId) const
{
    const TMemZakaz& m = m_order.MemZakaz;
    for (int r = 0; r < m.recordCount(); ++r) {
        if (m.value(r, u"ID_IN_PRICE_LIST").asInt64() == priceLineId && m.value(r, u"POINT_ID").asInt64() == pointId)
            return r;
    }
    return -1;
}

std::optional<int> TOrderLines::Quantity(std::int64_t priceLineId, int pointId) const
{
    const int r = FindLine(priceLineId, pointId);
    if (r < 0)
        return std::nullopt;
    try {
        return m_order.MemZakaz.value(r, u"COUNT_ZAKAZ").asInt();
    } catch (...) {
        return std::nullopt;
    }
}

void TOrderLines::BeginEdit(std::int64_t priceLineId, int pointId)
{
    m_editLine = priceLineId;
    m_editPoint = pointId;
    m_remembered = Quantity(priceLineId, pointId);
}

std::optional<int> TOrderLines::Remembered(std::int64_t priceLineId, int pointId) const
{
    if (priceLineId != m_editLine || pointId != m_editPoint)
        return std::nullopt;
    return m_remembered;
}

std::optional<int> TOrderLines::CancelEdit()
{
    const std::optional<int> q = m_remembered;
    m_remembered.reset();
    m_editLine = 0;
    m_editPoint = 0;
    return q;
}

void TOrderLines::ReloadAndRecord()
{
    if (m_dm.CurrentOrderID == 0)
        m_dm.CurrentOrderID = m_order.LoadOrder(m_dm.CurrentOrderID, true);
    m_dm.SetLastZakaz(m_dm.CurrentOrderID);
}

bool TOrderLines::StoreText(const OrderOffer& offer, int pointId, const QString& text, bool withStatistics)
{
    const std::optional<int> q = ParseOrderQuantity(text);
    if (!q)
        return false;
    Store(offer, pointId, *q, withStatistics);
    return true;
}

std::vector<std::pair<QString, Value>> TOrderLines::lineValues(const OrderOffer& o, int pointId, int quantity,
                                                              bool withStatistics)
{
    std::vector<std::pair<QString, Value>> v;
    const auto distrib = m_dm.GetDistribNameByID(o.distribId);
    const auto point = m_dm.GetPointByID(pointId);
    v.push_back({QStringLiteral("DISTRIB_ID"), o.distribId});
    v.push_back({QStringLiteral("TOVAR_ID"), o.tradeNameId});
    v.push_back({QStringLiteral("FABR_ID"), o.fabrNameId});
    v.push_back({QStringLiteral("POINT_ID"), pointId});
    v.push_back({QStringLiteral("COUNT_ZAKAZ"), quantity});
    v.push_back({QStringLiteral("PRICE_ZAKAZ"), o.price});
    v.push_back({QStringLiteral("CODE_DISTRIB"), o.codeDistrib});
    v.push_back({QStringLiteral("TRADE_NAME"), o.tradeName});
    v.push_back({QStringLiteral("FABR_NAME"), o.fabrName});
    v.push_back({QStringLiteral("ID_IN_PRICE_LIST"), qlonglong(o.id)});
    v.push_back({QStringLiteral("DISTRIB_CODE"), distrib ? distrib->code : QString()});
    v.push_back({QStringLiteral("NAME_POINT"), point ? point->name : QString()});
    v.push_back({QStringLiteral("COMP_ID"), qlonglong(m_dm.InstallationKey)});
    if (withStatistics && m_stats) {
        const OfferStatistics s = m_stats->SQLPriceIDList(o.tradeNameId, o.fabrNameId, StatisticsBySamePackage(settings));
        auto money = [](double d) { return kit::Decimal::fromScaled(qRound64(d * 100.0), 2); };
        v.push_back({QStringLiteral("MIN_PRICE"), money(s.MIN_PRICE)});
        v.push_back({QStringLiteral("MAX_PRICE"), money(s.MAX_PRICE)});
        v.push_back({QStringLiteral("COUNT_MIN_PRICE"), s.COUNT_MIN_PRICE});
        v.push_back({QStringLiteral("COUNT_MAX_PRICE"), s.COUNT_MAX_PRICE});
        v.push_back({QStringLiteral("MIN_DISTRIB"), s.MIN_DISTRIB});
        v.push_back({QStringLiteral("MAX_DISTRIB"), s.MAX_DISTRIB});
        v.push_back({QStringLiteral("COUNT_IN_PRICE"), s.COUNT_IN_PRICE});
        // AVG_PRICE() is 0 when no offer was counted: never a division by zero.
        v.push_back({QStringLiteral("AVG_PRICE"), money(s.AVG_PRICE())});
    }
    return v;
}

void TOrderLines::Store(const OrderOffer& offer, int pointId, int quantity, bool withStatistics)
{
    // The order is reconciled with the price lists first. Reconciling acts only on lines whose
    // price row has gone, so one look-up tells whether there is anything to do: typing a
    // quantity then costs the same however many lines the other workplaces have ordered. The
    // line itself (price line, point) is read and written in one transaction; another workplace
    // may hold it for a moment: the write waits and runs again on the line as it is then.
    // A quantity for an offer the lists no longer have is refused before anything is written:
    // the check reads in a read-only transaction, which the server ends at once, where a write
    // undone at the end waits with every other writing transaction of the office while the server
    // writes out a rebuild of the lists just committed (seconds, and that is the very moment the
    // windows' rows go out of date and such quantities come).
    if (quantity != 0)
        (void)liveOfferOf(m_dm, offer);
    std::vector<std::pair<QString, Value>> values =
        quantity != 0 ? lineValues(offer, pointId, quantity, withStatistics) : std::vector<std::pair<QString, Value>>{};
    // What this workplace's own transaction holds (the order recorded for this computer) is
    // committed first: the write below must not wait for it.
    m_dm.Tr->commitRetaining();
    core::RetryOnLockConflict(
        [&] {
            if (m_dm.CurrentOrderID == 0 && OrderHasLineWithoutPriceRow(m_dm))
                m_dm.CurrentOrderID = m_order.LoadOrder(m_dm.CurrentOrderID, true);
            kit::fb::Transaction tr(m_dm.DBVelmora, core::WaitingWrite());
            try {
                kit::fb::execute(tr, QStringLiteral("UPDATE OR INSERT INTO TBL_LAST_ZAKAZES (COMP_NAME, NUM_ZAKAZ) "
                                                    "VALUES (:COMP_NAME, :NUM_ZAKAZ)"),
                                 {{QStringLiteral("COMP_NAME"), m_dm.ComputerName},
                                  {QStringLiteral("NUM_ZAKAZ"), qlonglong(m_dm.CurrentOrderID)}});
                // The line goes on a price row that exists in this transaction: a window that has
                // not taken in a reload of the lists yet shows rows the reload removed, and a line
                // of such a row would be left out of the order's offer and then doubled by the
                // next quantity typed on it.
                const LiveRow live = liveRowOf(tr, offer);
                Value existing;
                if (!live.id.isNull())
                    existing = kit::fb::queryValue(tr, ExistingLineSql,
                                                   {{QStringLiteral("OFFER"), live.id}, {QStringLiteral("POINT"), pointId}});
                // A line of the removed row that no reconciling has relinked yet is the same line.
                if (existing.isNull() && (live.id.isNull() || live.id.asInt64() != offer.id))
                    existing = kit::fb::queryValue(
                        tr, ExistingLineSql, {{QStringLiteral("OFFER"), qlonglong(offer.id)}, {QStringLiteral("POINT"), pointId}});
                if (quantity == 0) {
                    if (!existing.isNull())
                        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                                         {{QStringLiteral("ID"), existing}});
                } else {
                    if (live.id.isNull())
                        throw OfferGoneError(OfferGoneText());
                    if (live.id.asInt64() != offer.id) {
                        for (auto& [name, value] : values) {
                            if (name == QLatin1String("ID_IN_PRICE_LIST"))
                                value = live.id;
                            else if (name == QLatin1String("CODE_DISTRIB") && !live.code.isNull())
                                value = live.code;
                        }
                    }
                    writeOrderLine(tr, existing, values, false);
                }
                tr.commit();
            } catch (...) {
                tr.rollback();
                throw;
            }
        },
        OrderLineBusyText());
    // The order as it is now, other workplaces' lines included.
    m_order.LoadOrder(0, false);
    m_remembered.reset();
    m_editLine = 0;
    m_editPoint = 0;
    finish();
}

int TOrderLines::AddLines(const std::vector<AddedLine>& lines, int pointId, bool withStatistics,
                          const std::function<void(kit::fb::Transaction&)>& more)
{
    int added = 0;
    core::RetryOnLockConflict([&] {
    ReloadAndRecord();
    // Everything read before the first write: the rows to write are known in full.
    std::vector<std::pair<const AddedLine*, std::vector<std::pair<QString, Value>>>> rows;
    for (const AddedLine& l : lines)
        if (l.quantity > 0)
            rows.push_back({&l, lineValues(l.offer, pointId, l.quantity, withStatistics)});
    added = 0;
    {
        kit::fb::Transaction tr(m_dm.DBVelmora, core::WaitingWrite());
        try {
            kit::fb::Statement existing(tr, ExistingLineSql);
            for (const auto& [line, values] : rows) {
                existing.set(QStringLiteral("OFFER"), qlonglong(line->offer.id));
                existing.set(QStringLiteral("POINT"), pointId);
                existing.execute();
                writeOrderLine(tr, existing.hasOutput() ? existing.out(0) : Value(), values, true);
                ++added;
            }
            if (more)
                more(tr);
            tr.commit();
        } catch (...) {
            tr.rollback();
            throw;
        }
    }
    }, OrderLineBusyText());
    m_order.LoadOrder(0, false);
    m_remembered.reset();
    m_editLine = 0;
    m_editPoint = 0;
    finish();
    return added;
}

void TOrderLines::finish()
{
    m_dm.Tr->commitRetaining();
    m_dm.SumZakaz();
    if (changed)
        changed();
}

bool TOrderLines::MoveLine(std::int64_t fromPriceLineId, int pointId, const OrderOffer& to)
{
    ReloadAndRecord();
    TMemZakaz& m = m_order.MemZakaz;
    const int r = FindLine(fromPriceLineId, pointId);
    if (r < 0) {
        finish();
        return false;
    }
    if (fromPriceLineId == to.id) {
        finish();
        return true;
    }
    // The offers listed were read before: one a reload removed meanwhile is its replacement, or
    // the move is refused and the line stays where it is.
    const OrderOffer live = liveOfferOf(m_dm, to);
    if (live.id == fromPriceLineId) {
        finish();
        return true;
    }
    const int target = FindLine(live.id, pointId);
    if (target >= 0) {
        // The (offer, point) line exists already: one line with both quantities. The sum and
        // the removal of the moved line are one transaction, so a failure or a stop between them
        // never leaves the quantity counted twice.
        const int q = m.value(target, u"COUNT_ZAKAZ").asInt() + m.value(r, u"COUNT_ZAKAZ").asInt();
        const qint64 targetId = m.value(target, u"ID").asInt64();
        const qint64 movedId = m.value(r, u"ID").asInt64();
        kit::fb::Transaction tr(m_dm.DBVelmora);
        try {
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = :Q WHERE ID = :ID AND ZAKAZ_ID = 0"),
                             {{QStringLiteral("Q"), q}, {QStringLiteral("ID"), targetId}});
            kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID AND ZAKAZ_ID = 0"),
                             {{QStringLiteral("ID"), movedId}});
            tr.commit();
        } catch (...) {
            tr.rollback();
            throw;
        }
        m.setValue(target, u"COUNT_ZAKAZ", q);
        m.removeRow(r);
    } else {
        // The line becomes the chosen offer's, goods and producer included: the offers listed
        // share the trade name but may come from another producer, and the distributor and the
        // order copy must name what is ordered. Only the quantity and the point stay.
        OrderOffer o = live;
        if (o.tradeName.isEmpty())
            o.tradeName = m.value(r, u"TRADE_NAME").asString();
        if (o.fabrName.isEmpty())
            o.fabrName = m.value(r, u"FABR_NAME").asString();
        const int quantity = m.value(r, u"COUNT_ZAKAZ").asInt();
        for (const auto& [name, value] : lineValues(o, pointId, quantity, m_stats != nullptr))
            m.setValue(r, name, value);
        m_order.Post(r);
    }
    finish();
    return true;
}

void TOrderLines::RecreateLostLine(const LostLine& line, const OrderOffer& to)
{
    // No reload here: the lost-lines window is shown from inside a reload. The lost line is
    // still stored until the window closes; it goes over to the chosen offer in one write.
    // The chooser's rows may be older than the lists (an update cut short, another workplace's
    // reload): a line moved onto a vanished offer would be removed with the lines left lost.
    const OrderOffer live = liveOfferOf(m_dm, to);
    const int pointId = int(line.POINT_ID);
    const int r = FindLine(live.id, pointId);
    if (r >= 0) {
        m_order.MergeLostLine(r, line);
    } else {
        m_order.Insert(lineValues(live, pointId, line.COUNT_ZAKAZ, true), line.ID);
    }
    finish();
}
