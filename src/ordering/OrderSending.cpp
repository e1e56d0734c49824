#include "ordering/OrderSending.h"

#include "kit/xml/xml_parser.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/text/dates.h"
#include "kit/text/letter_case.h"
#include "ordering/ConnectorLibrary.h"
#include "ordering/OrderingWindows.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>

namespace ordering {

using kit::fb::Value;

namespace {

QString param(ProgramSettings& s, const char* key)
{
    return s.value(settings::Params, QString::fromLatin1(key));
}

// Keeps the Windows-1251 bytes of every text handed to a library alive for the call.
struct Cp1251 {
    explicit Cp1251(const QString& text) : bytes(EncodeCp1251(text)) {}
    const char* c() const { return bytes.constData(); }
    QByteArray bytes;
};

// The sending journal: one row of TBL_PROG_PARAMS per line handed to a connector (the line id
// as PARAM_NAME; VALUE_PARAM the number the distributor registered, "0" until it answered,
// followed by a space and the key of the sending that wrote it).
// It is written before the connector is called and the answer goes into it at once, so a part
// whose lines did not reach the archive (a failed move, a program killed in between) is found
// and finished by the next sending instead of being sent a second time.
//
// Several workplaces send from one current order. While a sending runs, its connection holds an
// uncommitted row of the owners' section under its key: nobody else can write that row until the
// sending ends or its program dies. So a journal row whose key cannot be claimed belongs to a
// part in flight on another workplace and is left alone; one whose key can be claimed was left
// by a sending that is gone. A line already in the journal cannot be taken by a second sending:
// the section's unique key refuses its row.
const QString JournalSection = QStringLiteral("Отправляемые_строки_заказа");
const QString OwnerSection = QStringLiteral("Отправка_заказа_идет");

struct JournalValue {
    int number = 0;
    QString owner;
};

JournalValue parseJournalValue(const QString& text)
{
    JournalValue v;
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int n = trimmed.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    v.number = ok && n > 0 ? n : 0;
    v.owner = trimmed.section(QLatin1Char(' '), 1);
    return v;
}

// Writes the journal rows of `ids`: orderNumber < 0 removes them; otherwise each row says the
// number and the sending's key. With `claim` the rows must not exist yet (a line another sending
// holds makes the insert fail on the section's unique key); otherwise existing rows are replaced.
void writeJournal(kit::fb::Transaction& tr, const std::vector<std::int64_t>& ids, int orderNumber,
                  const QString& owner = {}, bool claim = false)
{
    kit::fb::Statement del(tr, QStringLiteral("DELETE FROM TBL_PROG_PARAMS WHERE ITEM_NAME = :S AND PARAM_NAME = :L"));
    kit::fb::Statement ins(tr, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                              "VALUES (:S, :L, :N)"));
    const QString value = owner.isEmpty() ? QString::number(orderNumber)
                                          : QString::number(orderNumber) + QLatin1Char(' ') + owner;
    for (std::int64_t id : ids) {
        if (!claim) {
            del.set(u"S", Value(JournalSection)).set(u"L", Value(QString::number(id)));
            del.execute();
        }
        if (orderNumber < 0)
            continue;
        ins.set(u"S", Value(JournalSection)).set(u"L", Value(QString::number(id))).set(u"N", Value(value));
        ins.execute();
    }
}

// Moves the lines still in the current order under the number and drops their journal rows,
// in the caller's transaction.
void moveUnder(kit::fb::Transaction& tr, const std::vector<std::int64_t>& ids, int orderNumber)
{
    kit::fb::Statement st(tr, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = :ZAKAZ_ID WHERE ID = :ID AND ZAKAZ_ID = 0"));
    for (std::int64_t id : ids) {
        st.set(u"ZAKAZ_ID", Value(orderNumber)).set(u"ID", Value(static_cast<long long>(id)));
        st.execute();
    }
    writeJournal(tr, ids, -1);
}

// True while the sending with this key is running on some workplace (its connection holds the
// owner row).
bool sendingRuns(kit::fb::Database& db, const QString& owner)
{
    if (owner.isEmpty())
        return false;   // written before sendings had keys: nobody holds it
    kit::fb::Transaction probe(db);
    try {
        kit::fb::execute(probe, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME) VALUES (:S, :K)"),
                         {{QStringLiteral("S"), OwnerSection}, {QStringLiteral("K"), owner}});
    } catch (const kit::fb::Error& e) {
        if (e.kind() == kit::fb::Error::Kind::UniqueViolation || e.kind() == kit::fb::Error::Kind::LockConflict)
            return true;
        throw;
    }
    probe.rollback();
    return false;
}

}  // namespace

QStringList CompleteInterruptedSends(TDM& dm)
{
    std::map<QString, std::map<int, std::vector<std::int64_t>>> byOwner;
    {
        kit::fb::Transaction rd(dm.DBVelmora, kit::fb::Transaction::Read);
        auto q = kit::fb::query(rd, QStringLiteral("SELECT PARAM_NAME, VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = :S"),
                                {{QStringLiteral("S"), JournalSection}});
        while (q->next()) {
            bool okId = false;
            const qint64 id = q->field(0).asString().toLongLong(&okId);
            const JournalValue v = parseJournalValue(q->field(1).asString());
            if (okId)
                byOwner[v.owner][v.number].push_back(id);
        }
    }
    // Parts another workplace is sending right now are its own business.
    std::map<int, std::vector<std::int64_t>> parts;
    for (const auto& [owner, ownParts] : byOwner) {
        if (sendingRuns(dm.DBVelmora, owner))
            continue;
        for (const auto& [number, ids] : ownParts)
            parts[number].insert(parts[number].end(), ids.begin(), ids.end());
    }
    QStringList messages;
    for (const auto& [number, ids] : parts) {
        QString message;
        try {
            kit::fb::Transaction tr(dm.DBVelmora);
            if (number > 0) {
                moveUnder(tr, ids, number);
                message = MsgSendCompleted.arg(number);
            } else {
                // The connector was called but its answer never reached the database: whether the
                // distributor registered the part is unknown, so the user checks before sending it.
                QStringList names;
                kit::fb::Statement st(tr, QStringLiteral("SELECT TRADE_NAME FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID AND ZAKAZ_ID = 0"));
                for (std::int64_t id : ids) {
                    st.set(u"ID", Value(static_cast<long long>(id)));
                    st.execute();
                    if (st.hasOutput())
                        names << st.out(0).asString();
                }
                writeJournal(tr, ids, -1);
                if (!names.isEmpty())
                    message = MsgSendUnknown + names.join(QStringLiteral(", "));
            }
            tr.commit();
        } catch (const kit::fb::Error& e) {
            // Another workplace holds the lines (it is finishing the same part at this moment):
            // the rows stay in the journal, so no sending can take these lines meanwhile.
            if (e.kind() != kit::fb::Error::Kind::LockConflict)
                throw;
            continue;
        }
        if (!message.isEmpty())
            messages << message;
    }
    return messages;
}

const QStringList& OrderLineFields()
{
    static const QStringList fields = {
        QStringLiteral("ID"), QStringLiteral("ZAKAZ_ID"), QStringLiteral("DISTRIB_ID"), QStringLiteral("TOVAR_ID"),
        QStringLiteral("FABR_ID"), QStringLiteral("POINT_ID"), QStringLiteral("COUNT_ZAKAZ"),
        QStringLiteral("PRICE_ZAKAZ"), QStringLiteral("CODE_DISTRIB"), QStringLiteral("TRADE_NAME"),
        QStringLiteral("FABR_NAME"), QStringLiteral("ID_IN_PRICE_LIST"), QStringLiteral("DISTRIB_CODE"),
        QStringLiteral("NAME_POINT"), QStringLiteral("DATA_TIME_SEND"), QStringLiteral("MIN_PRICE"),
        QStringLiteral("COUNT_MIN_PRICE"), QStringLiteral("MAX_PRICE"), QStringLiteral("COUNT_MAX_PRICE"),
        QStringLiteral("AVG_PRICE"), QStringLiteral("COUNT_IN_PRICE"), QStringLiteral("DATA_TIME_SAVE"),
        QStringLiteral("MIN_DISTRIB"), QStringLiteral("MAX_DISTRIB"), QStringLiteral("COMP_ID"),
        QStringLiteral("MNN_NAME_SPR"), QStringLiteral("TRADE_NAME_SPR"), QStringLiteral("FORM_NAME_SPR"),
        QStringLiteral("NAME_MIN_DISTRIB"), QStringLiteral("NAME_MAX_DISTRIB"), QStringLiteral("SERVER_DISTRIB_ID"),
        QStringLiteral("SERVER_POINT_ID"), QStringLiteral("DistribName"), QStringLiteral("Ostatok"),
        QStringLiteral("Srok_Godnosty"),
    };
    return fields;
}

std::vector<OrderLine> LoadCurrentOrder(TDM& dm, OrderLineSort sort)
{
    const QString sql = QStringLiteral(
        "SELECT Z.ID, Z.ZAKAZ_ID, Z.DISTRIB_ID, Z.TOVAR_ID, Z.FABR_ID, Z.POINT_ID, Z.COUNT_ZAKAZ, Z.PRICE_ZAKAZ, "
        "Z.CODE_DISTRIB, Z.TRADE_NAME, Z.FABR_NAME, Z.ID_IN_PRICE_LIST, Z.DISTRIB_CODE, Z.NAME_POINT, "
        "Z.DATA_TIME_SEND, Z.MIN_PRICE, Z.COUNT_MIN_PRICE, Z.MAX_PRICE, Z.COUNT_MAX_PRICE, Z.AVG_PRICE, "
        "Z.COUNT_IN_PRICE, Z.DATA_TIME_SAVE, Z.MIN_DISTRIB, Z.MAX_DISTRIB, Z.COMP_ID, Z.MNN_NAME_SPR, "
        "Z.TRADE_NAME_SPR, Z.FORM_NAME_SPR, "
        "COALESCE((SELECT FIRST 1 D1.NAME_DISTRIB FROM TBL_DISTRIBS D1 WHERE D1.SERVER_ID = Z.MIN_DISTRIB), '?'), "
        "COALESCE((SELECT FIRST 1 D2.NAME_DISTRIB FROM TBL_DISTRIBS D2 WHERE D2.SERVER_ID = Z.MAX_DISTRIB), '?'), "
        "D.SERVER_ID, P.SERVER_POINT_ID, "
        "(SELECT FIRST 1 D3.NAME_DISTRIB FROM TBL_DISTRIBS D3 WHERE D3.DISTRIB_CODE = Z.DISTRIB_CODE), "
        "PL.BALANCE, PL.PERIOD_OF_VALIDITY "
        "FROM TBL_ZAKAZ_TOVARS Z "
        "LEFT JOIN TBL_DISTRIBS D ON D.ID = Z.DISTRIB_ID "
        "LEFT JOIN TBL_TORG_POINTS P ON P.ID = Z.POINT_ID "
        "LEFT JOIN TBL_PRICE_LISTS PL ON PL.ID = Z.ID_IN_PRICE_LIST "
        "WHERE Z.ZAKAZ_ID = 0 ORDER BY Z.ID");
    auto ds = dm.OpenQuery(sql);
    std::vector<OrderLine> lines;
    while (ds->next()) {
        OrderLine l;
        l.values = ds->row();
        l.id = l.values[0].asInt64();
        l.distribId = l.values[2].asInt64();
        l.pointId = l.values[5].asInt64();
        l.count = l.values[6].asInt();
        l.price = l.values[7].isNull() ? kit::Decimal::fromScaled(0, 2) : l.values[7].asDecimal();
        l.codeDistrib = l.values[8].asString();
        l.tradeName = l.values[9].asString();
        l.fabrName = l.values[10].asString();
        l.serverDistribId = l.values[30];
        l.serverPointId = l.values[31];
        lines.push_back(std::move(l));
    }
    if (sort == OrderLineSort::ByTradeName) {
        // Names compared without regard to case (the database would put every lower-case
        // Cyrillic name after the upper-case ones).
        std::stable_sort(lines.begin(), lines.end(), [](const OrderLine& a, const OrderLine& b) {
            if (const int c = kit::compareNoCase(a.tradeName, b.tradeName))
                return c < 0;
            return kit::compareNoCase(a.fabrName, b.fabrName) < 0;
        });
    }
    return lines;
}

QString OrderCopyValueText(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Bool:
        return value.asBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Value::Type::Int:
        return QString::number(value.asInt64());
    case Value::Type::Decimal:
        return value.asDecimal().toShortString(QLatin1Char(','));
    case Value::Type::Double:
        return QString::number(value.asDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    case Value::Type::Date:
        return kit::formatDate(value.asDate());
    case Value::Type::Time:
        return value.asTime().toString(QStringLiteral("hh:mm:ss"));
    case Value::Type::DateTime:
        return kit::formatDateTime(value.asDateTime());
    case Value::Type::String:
    case Value::Type::Bytes:
        return value.asString();
    }
    return {};
}

void OrderCopy::addLine(const OrderLine& line, const QDateTime& taken)
{
    m_lines.push_back({line, taken});
}

QString OrderCopy::pointId() const
{
    return m_lines.empty() ? QString() : OrderCopyValueText(m_lines.back().line.serverPointId);
}

QString OrderCopy::distribId() const
{
    return m_lines.empty() ? QString() : OrderCopyValueText(m_lines.back().line.serverDistribId);
}

QByteArray OrderCopy::toBytes(int orderNumber) const
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("ZAKAZ_" + QByteArray::number(orderNumber));
    root->Params().Add("POINT_ID", EncodeCp1251(pointId()));
    root->Params().Add("DISTRIB_ID", EncodeCp1251(distribId()));
    root->Params().Add("ZAKAZ_ID", QByteArray::number(orderNumber));
    const QStringList& fields = OrderLineFields();
    int k = 0;
    for (const Taken& t : m_lines) {
        TXMLItem* item = root->New();
        item->SetName("Line_" + QByteArray::number(++k));
        for (int f = 0; f < fields.size(); ++f) {
            TXMLItem* field = item->New();
            field->SetName(fields[f].toLatin1());
            const QString text = fields[f] == QLatin1String("DATA_TIME_SEND")
                                     ? kit::formatDateTime(t.taken)
                                     : OrderCopyValueText(size_t(f) < t.line.values.size() ? t.line.values[size_t(f)]
                                                                                           : Value());
            field->SetText(EncodeCp1251(text));
        }
    }
    return doc.SaveToBytes();
}

std::vector<std::pair<QString, QString>> ParameterLines(const QString& text)
{
    std::vector<std::pair<QString, QString>> result;
    for (const QString& line : SplitReplyLines(text)) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        result.emplace_back(line.left(eq), line.mid(eq + 1));
    }
    return result;
}

QStringList OrderQuantityAlarms(TDM& dm, const std::vector<OrderLine>& lines,
                                const std::function<bool(std::int64_t distribId, std::int64_t pointId)>& inParts)
{
    QStringList out;
    const QStringList& fields = OrderLineFields();
    const auto at = [&](const char* name) { return size_t(fields.indexOf(QLatin1String(name))); };
    const size_t offerAt = at("ID_IN_PRICE_LIST"), distribNameAt = at("DistribName"), pointNameAt = at("NAME_POINT");
    kit::fb::Transaction tr(dm.DBVelmora, kit::fb::Transaction::Read);
    kit::fb::Statement offer(tr, QStringLiteral("SELECT MIN_ZAKAZ, BALANCE, RATIO_QNT FROM TBL_PRICE_LISTS WHERE ID = :ID"));
    auto text = [](const Value& v) { return v.isNull() ? QString() : QString::number(v.asInt64()); };
    for (const OrderLine& l : lines) {
        if (inParts && !inParts(l.distribId, l.pointId))
            continue;
        const Value id = offerAt < l.values.size() ? l.values[offerAt] : Value();
        if (id.isNull())
            continue;
        offer.set(u"ID", id);
        offer.execute();
        if (!offer.hasOutput())
            continue;
        const QString hint = QuantityAlarmHint(l.count, text(offer.out(0)), text(offer.out(1)), text(offer.out(2)));
        if (hint.isEmpty())
            continue;
        auto valueAt = [&](size_t i) { return i < l.values.size() && !l.values[i].isNull() ? l.values[i].asString().trimmed() : QString(); };
        out << QStringLiteral("%1 (%2, %3): %4").arg(l.tradeName.trimmed(), valueAt(distribNameAt), valueAt(pointNameAt), hint);
    }
    tr.commit();
    return out;
}

QString OrderQuantityQuestion(const QStringList& alarms)
{
    constexpr int Shown = 15;
    QString text = QStringLiteral("Количество этих позиций не подходит к условиям предложения поставщика:\n");
    for (int i = 0; i < alarms.size() && i < Shown; ++i)
        text += QStringLiteral("\n") + alarms[i];
    if (alarms.size() > Shown)
        text += QStringLiteral("\n... и еще позиций: %1").arg(alarms.size() - Shown);
    text += QStringLiteral("\n\nОтправить заказ с этими количествами?");
    return text;
}

// ------------------------------------------------------------------------------ sender

OrderSender::OrderSender(OrderSendingContext ctx) : m_ctx(std::move(ctx)) {}

void OrderSender::loadOrder()
{
    for (const QString& line : CompleteInterruptedSends(*m_ctx.dm))
        log(line);
    m_lines = LoadCurrentOrder(*m_ctx.dm, OrderLineSort::ByTradeName);
}

QDateTime OrderSender::now() const
{
    return m_ctx.clock ? m_ctx.clock() : QDateTime::currentDateTime();
}

void OrderSender::log(const QString& line)
{
    if (onLog)
        onLog(line);
}

int OrderSender::SendOrders(std::int64_t distribId, std::int64_t pointId, const QString& comment)
{
    m_warnings.clear();
    m_sentIds.clear();
    try {
        return sendPart(distribId, pointId, comment);
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return 0;
    }
}

int OrderSender::sendPart(std::int64_t distribId, std::int64_t pointId, const QString& comment)
{
    TDM& dm = *m_ctx.dm;
    ProgramSettings& s = *m_ctx.settings;

    std::vector<const OrderLine*> part;
    for (const OrderLine& l : m_lines)
        if (l.distribId == distribId && l.pointId == pointId)
            part.push_back(&l);
    if (part.empty()) {
        m_error = MsgNoLines;
        return 0;
    }

    const QString libraryName = dm.GetDistribDLL(distribId);
    const std::optional<PointDataByDistrib> point = dm.GetPointDataByDistrib(distribId, pointId);
    const std::optional<DistribInfo> distrib = dm.GetDistribNameByID(distribId);
    const QString distribCode = distrib ? distrib->code : QString();
    const QString sendParams = dm.GetDistribParams(distribId);
    const qint64 maxSum =
        dm.QueryValue(QStringLiteral("SELECT COALESCE(MAX_SUMM_ORDER, 0) FROM TBL_DISTRIBS WHERE ID = :ID"),
                      {{QStringLiteral("ID"), Value(static_cast<long long>(distribId))}})
            .asInt64();

    ConnectorLibrary library(ConnectorPath(dm.programDir(), libraryName));
    const auto newOrder = library.bind<VelmoraNewOrderFn>("NewOrder");
    const auto addParameter = library.bind<VelmoraAddParameterFn>("AddParameter");
    const auto addComment = library.bind<VelmoraAddCommentFn>("AddComment");
    const auto addLine = library.bind<VelmoraAddLineOrderFn>("AddLineOrder");
    const auto checkConnect = library.bind<VelmoraCheckConnectToServerFn>("CheckConnectToServer");
    const auto sendOrder = library.bind<VelmoraSendOrderToDistribFn>("SendOrderToDistrib");
    const auto lastError = library.bind<VelmoraGetLastErrorStrFn>("GetLastErrorStr");
    m_error.clear();

    const PointDataByDistrib pd = point.value_or(PointDataByDistrib{});
    const VelmoraFileTime stamp = DateTimeToFileTime(now());
    const Cp1251 idClient(pd.idClient), pharmacy(param(s, "NameApt")), codePoint(pd.codePoint),
        address(pd.addressPoint), idPrice(pd.idPrice), namePrice(pd.namePriceList);
    newOrder(dm.CurrentOrderID, stamp, idClient.c(), pharmacy.c(), codePoint.c(), address.c(), idPrice.c(),
             namePrice.c(), DateTimeToFileTime(pd.lastPriceDateTime), stamp);

    auto add = [&](const QString& name, const QString& value) {
        const Cp1251 n(name), v(value);
        addParameter(n.c(), v.c());
    };
    add(QStringLiteral("MailTo"), pd.emailToSendZakaz);
    add(QStringLiteral("$EMAIL$"), param(s, "EMailUser"));
    add(QStringLiteral("$CODE_USER$"), param(s, "UserCode"));
    add(QStringLiteral("$CODE_DISTRIB$"), distribCode);
    add(QStringLiteral("$CODE_COMP$"), QString::number(dm.InstallationKey));
    add(QStringLiteral("$SERVER$"), param(s, "ServerAddress"));
    add(QStringLiteral("$INN_KPP$"), param(s, "OrgINN") + QLatin1Char('/') + param(s, "OrgKPP"));
    add(QStringLiteral("$ADDRESS$"), param(s, "OrgAddress"));
    add(QStringLiteral("$RS_SCHET$"), param(s, "OrgBankRS"));
    add(QStringLiteral("$NAME_BANK$"), param(s, "OrgBankName"));
    add(QStringLiteral("$KOR_SCHET$"),
        QStringLiteral("БИК ") + param(s, "OrgBankBIK") + QStringLiteral(" к/с ") + param(s, "OrgBankKS"));
    if (s.useProxy()) {
        add(QStringLiteral("$PROXY_ADDRESS$"), param(s, "ProxyAddress"));
        add(QStringLiteral("$PROXY_PORT$"), param(s, "ProxyPort"));
        add(QStringLiteral("$PROXY_USER$"), param(s, "ProxyUser"));
        add(QStringLiteral("$PROXY_PASSWORD$"), param(s, "ProxyPassword"));
    }
    for (const auto& [name, value] : ParameterLines(sendParams))
        add(name, value);
    {
        const Cp1251 c(comment);
        addComment(c.c());
    }

    // Lines in trade-name, producer order until the running sum exceeds the distributor's
    // maximum order sum (whole roubles; 0 is no limit).
    const kit::Decimal limit = kit::Decimal::fromInt(maxSum);
    kit::Decimal running = kit::Decimal::fromScaled(0, 2);
    OrderCopy copy;
    std::vector<std::int64_t> taken;
    for (const OrderLine* l : part) {
        running += kit::Decimal::fromInt(l->count) * l->price;
        if (maxSum > 0 && running > limit) {
            log(MsgMaxSumExceeded);
            break;
        }
        const Cp1251 code(l->codeDistrib), trade(l->tradeName), fabr(l->fabrName);
        addLine(code.c(), trade.c(), fabr.c(), l->count, l->price.toDouble());
        taken.push_back(l->id);
        copy.addLine(*l, now());
    }
    if (taken.empty())
        return 0;

    if (!checkConnect(1)) {
        m_error = MsgNoConnection;
        return 0;
    }
    // This sending's key, held by an uncommitted row for as long as the sending runs (see
    // JournalSection): the transaction rolls back when this function ends, or dies with the program.
    const QString owner = QUuid::createUuid().toString(QUuid::WithoutBraces);
    kit::fb::Transaction ownerRow(dm.DBVelmora);
    kit::fb::execute(ownerRow, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME) VALUES (:S, :K)"),
                     {{QStringLiteral("S"), OwnerSection}, {QStringLiteral("K"), owner}});
    // The lines go into the sending journal before the connector has them (see writeJournal); a
    // line another workplace is sending (or has sent but not yet moved) cannot be taken.
    try {
        kit::fb::Transaction tr(dm.DBVelmora);
        writeJournal(tr, taken, 0, owner, true);
        tr.commit();
    } catch (const kit::fb::Error& e) {
        if (e.kind() != kit::fb::Error::Kind::UniqueViolation && e.kind() != kit::fb::Error::Kind::LockConflict)
            throw;
        m_error = MsgSendingElsewhere;
        return 0;
    }
    const auto forget = [&] {
        kit::fb::Transaction tr(dm.DBVelmora);
        writeJournal(tr, taken, -1);
        tr.commit();
    };
    int n = 0;
    try {
        n = sendOrder();
        const char* error = lastError();
        m_error = DecodeCp1251(QByteArray(error ? error : ""));
    } catch (...) {
        forget();
        throw;
    }
    if (n <= 0) {
        forget();
        return n;
    }
    m_sentIds = taken;
    // A number the archive holds already (a connector that counts from the start again, or
    // answers one number for every part): the lines still go under it, as the distributor
    // registered them, but the clerk learns that the archive now shows two sendings as one order.
    try {
        kit::fb::Transaction tr(dm.DBVelmora, kit::fb::Transaction::Read);
        kit::fb::Statement earlier(tr, QStringLiteral("SELECT COUNT(*), MIN(DATA_TIME_SEND) FROM TBL_ZAKAZ_TOVARS "
                                                      "WHERE ZAKAZ_ID = :N"));
        earlier.set(u"N", Value(n));
        earlier.execute();
        if (earlier.hasOutput() && earlier.out(0).asInt64() > 0)
            m_warnings << MsgNumberReused.arg(n).arg(earlier.out(1).isNull()
                                                         ? QStringLiteral("—")
                                                         : earlier.out(1).asDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
        tr.commit();
    } catch (const std::exception& e) {
        m_warnings << QStringLiteral("Не удалось проверить, нет ли заказа %1 в архиве: %2").arg(n).arg(QString::fromUtf8(e.what()));
    }
    // The distributor's number is stored first, on its own: from here on the part counts as
    // sent, even if moving its lines fails or the program is stopped before it.
    try {
        kit::fb::Transaction tr(dm.DBVelmora);
        writeJournal(tr, taken, n, owner);
        tr.commit();
    } catch (const std::exception& e) {
        m_warnings << QStringLiteral("Номер заказа %1 не записан в базу: %2").arg(n).arg(QString::fromUtf8(e.what()));
    }
    if (onAnswerStored)
        onAnswerStored(n);
    moveLines(n);
    try {
        completeCopy(n, copy);
    } catch (const std::exception& e) {
        m_warnings << QStringLiteral("Копия заказа %1 не отправлена: %2").arg(n).arg(QString::fromUtf8(e.what()));
    }
    return n;
}

void OrderSender::moveLines(int orderNumber)
{
    TDM& dm = *m_ctx.dm;
    try {
        kit::fb::Transaction tr(dm.DBVelmora);
        moveUnder(tr, m_sentIds, orderNumber);
        tr.commit();
    } catch (const std::exception& e) {
        // The journal keeps the number: the next sending moves the lines, never sends them again.
        m_warnings << QStringLiteral("Заказ %1 принят поставщиком, но его строки не перенесены в архив: %2. "
                                     "Они будут перенесены при следующей отправке заказа.")
                          .arg(orderNumber)
                          .arg(QString::fromUtf8(e.what()));
    }
    // The sent lines leave this window's copy of the order, so no later part can take them.
    std::erase_if(m_lines, [this](const OrderLine& l) {
        return std::find(m_sentIds.begin(), m_sentIds.end(), l.id) != m_sentIds.end();
    });
}

void OrderSender::completeCopy(int orderNumber, const OrderCopy& copy)
{
    TDM& dm = *m_ctx.dm;
    ProgramSettings& s = *m_ctx.settings;
    const QString dir = QDir(dm.programDir()).filePath(QStringLiteral("Tmp"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("zakaz_%1.xml").arg(orderNumber));
    QFile::remove(path);
    const QByteArray bytes = copy.toBytes(orderNumber);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(path).toStdString());
    }

    bool complete = true;
    const QString host = m_ctx.currentHost ? m_ctx.currentHost() : QString();
    const QString url = QStringLiteral("http://") + host + QStringLiteral("/server_scripts/save_xml_zakaz.php?user_code=")
                        + UrlEncodeValue(param(s, "UserCode")) + QStringLiteral("&reg_code=")
                        + QString::number(dm.InstallationKey) + QStringLiteral("&zakaz_id=")
                        + QString::number(orderNumber) + QStringLiteral("&point_id=") + UrlEncodeValue(copy.pointId());
    QByteArray reply;
    HttpPostMultipart(url, QStringLiteral("XMLZakazData"), QStringLiteral("XMLZakazData"), false, reply, nullptr,
                      bytes);
    const QStringList replyLines = SplitReplyLines(DecodeCp1251(reply));
    if (replyLines.isEmpty() || replyLines.first().trimmed() != QLatin1String("ok+")) {
        complete = false;
        m_warnings << QStringLiteral("Сервер не принял копию заказа %1").arg(orderNumber);
    }

    const QString addresses = s.orderCopyEmails();
    if (!addresses.isEmpty()) {
        const QString subject = QStringLiteral("Отправленный заказ ") + QString::number(orderNumber);
        for (const QString& piece : addresses.split(QLatin1Char(','))) {
            if (piece.isEmpty())
                break;
            if (!m_ctx.mail) {
                complete = false;
                m_warnings << QStringLiteral("Копия заказа %1 не отправлена по адресу %2: почта недоступна")
                                  .arg(orderNumber)
                                  .arg(piece);
                continue;
            }
            m_ctx.mail->queueMail(subject, piece, subject, path);
            log(MsgCopyMailed + piece);
        }
    }
    if (complete)
        QFile::remove(path);
}

// ------------------------------------------------------------------------------ pending data

int SendDataToDistrib(TDM& dm, ProgramSettings& s, std::int64_t distribId)
{
    try {
        const QString libraryName = dm.GetDistribDLL(distribId);
        const std::optional<DistribInfo> distrib = dm.GetDistribNameByID(distribId);
        const QString sendParams = dm.GetDistribParams(distribId);
        ConnectorLibrary library(ConnectorPath(dm.programDir(), libraryName));
        const auto addParameter = library.bind<VelmoraAddParameterFn>("AddParameter");
        const auto sendData = library.bind<VelmoraSendDataToSelfFn>("SendDataToSelf");
        auto add = [&](const QString& name, const QString& value) {
            const Cp1251 n(name), v(value);
            addParameter(n.c(), v.c());
        };
        add(QStringLiteral("$CODE_USER$"), param(s, "UserCode"));
        add(QStringLiteral("$EMAIL_USER$"), param(s, "EMailUser"));
        add(QStringLiteral("$CODE_DISTRIB$"), distrib ? distrib->code : QString());
        add(QStringLiteral("$COMP_ID$"), QString::number(dm.InstallationKey));
        for (const auto& [name, value] : ParameterLines(sendParams))
            add(name, value);
        return sendData();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace ordering
