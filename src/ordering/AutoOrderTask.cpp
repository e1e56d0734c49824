/*
 * Runs an auto-order task on the server through the callbacks of AutoOrderTransport and stores the
 * answer as a shortage list. RunAutoOrderTask registers the task, polls until it is ready, fetches
 * the XML and passes it to StoreTaskResult, which writes the header, the lines and their goods in
 * a transaction of its own. No database work happens before the result has arrived, so a failed
 * request or poll leaves no rows. The column list in lineColumns drives both the SQL and the
 * choice of XML elements that are read.
 */
#include "ordering/AutoOrderTask.h"

#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "exchange/Utils.h"

#include <QDateTime>

#include <cmath>
#include <map>

using kit::fb::Value;

namespace defecture {

namespace {

// The columns of TBL_DEFEC_LINES a line element may set.
const QStringList& lineColumns()
{
    // Each name serves as column, as statement parameter and as the upper-case XML element name. A
    // new entry must therefore be an existing column that takes a number, because the element's
    // text goes through numberValue.
    static const QStringList columns{
        QStringLiteral("TRADE_NAME_ID"), QStringLiteral("FABR_NAME_ID"), QStringLiteral("QNT_SALE"),
        QStringLiteral("QNT_BALANCE"),   QStringLiteral("SUM_SALES"),    QStringLiteral("ABC_KOEF"),
        QStringLiteral("SORT_ID"),       QStringLiteral("SUM_ABC_KOEF"), QStringLiteral("QNT_NEED"),
        QStringLiteral("COUNT_SALES"),   QStringLiteral("QNT_BY_WEEK"),  QStringLiteral("LUC_CODE")};
    return columns;
}

// An element's text as a number value; empty text is NULL, other text must be a number.
Value numberValue(const QByteArray& text, const QString& column)
{
    // The server writes Windows-1251: an unreadable value is shown to the user as it was sent.
    const QString t = DecodeCp1251(text).trimmed();
    if (t.isEmpty())
        return {};
    const std::optional<kit::Decimal> d = kit::Decimal::tryParse(t);
    if (!d)
        throw std::runtime_error(QStringLiteral("Неверное значение %1: «%2»").arg(column, t).toStdString());
    return *d;
}

} // namespace

QStringList TaskRequestLines(const AutoOrderRequest& r)
{
    // The day counts are sent as whole numbers, with halves rounded away from zero: 30.5 becomes
    // 31 and 7.4 becomes 7.
    return {QStringLiteral("POINT_ID=%1").arg(r.serverPointId),
            QStringLiteral("DAYS_DEPTH=%1").arg(std::llround(r.salesDays)),
            QStringLiteral("DAYS_NEED=%1").arg(std::llround(r.needDays)),
            QStringLiteral("TYPE_FABR_PACK=%1").arg(r.supplierMode)};
}

QString TaskDoneText(int lines)
{
    return QStringLiteral("Дефектура сформирована (%1 позиций)").arg(lines);
}

AutoOrderResult StoreTaskResult(TDM& dm, const QByteArray& xml, std::int64_t taskId,
                                const std::function<void(const QString&)>& status)
{
    TECXMLParser parser;
    parser.LoadFromBytes(xml);
    const TXMLItem* root = parser.RootItem();
    if (!root)
        throw std::runtime_error(MsgTaskRequestError.toStdString());
    bool ok = false;
    // A missing or unreadable POINT_ID is stored as 0, which PlaceAZLines later takes as a list of
    // no point and sends to the default storage.
    const int point = QString::fromLatin1(root->Params().Values("POINT_ID")).trimmed().toInt(&ok);

    kit::fb::Transaction tr(dm.DBVelmora);
    try {
        kit::fb::Statement header(tr, QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, DATE_CREATE, "
                                                     "PUBLIC_ID, STATUS) VALUES (GEN_ID(GEN_TBL_DEFEC_HEADER_ID, 1), 2, "
                                                     ":P, :D, :T, 1) RETURNING ID"));
        header.set(u"P", ok ? point : 0);
        header.set(u"D", QDateTime::currentDateTime());
        header.set(u"T", qlonglong(taskId));
        header.execute();
        AutoOrderResult result;
        result.headerId = header.out(0).asInt64();

        // Both strings grow in the same loop, so each column keeps its value in the same position:
        // "ID, DEFECTURA_ID, TRADE_NAME_ID, ..." against "GEN_ID(...), :H, :TRADE_NAME_ID, ...".
        QString columns = QStringLiteral("ID, DEFECTURA_ID");
        QString values = QStringLiteral("GEN_ID(GEN_TBL_DEFEC_LINES_ID, 1), :H");
        for (const QString& c : lineColumns()) {
            columns += QStringLiteral(", ") + c;
            values += QStringLiteral(", :") + c;
        }
        kit::fb::Statement line(tr, QStringLiteral("INSERT INTO TBL_DEFEC_LINES (%1) VALUES (%2) RETURNING ID").arg(columns, values));
        kit::fb::Statement code(tr, QStringLiteral("INSERT INTO TBL_DEFEC_CODES (ID, DEFECTURE_ID, TRADE_NAME_ID, FABR_NAME_ID) "
                                                   "VALUES (GEN_ID(GEN_TBL_DEFEC_CODES_ID, 1), :L, :T, :F)"));
        const int n = root->Count();
        for (int i = 0; i < n; ++i) {
            // The number shown is that of the elements already handled, so the first text says 0
            // of n.
            if (status)
                status(QStringLiteral("Запись дефектуры в базу данных (%1 из %2)").arg(i).arg(n));
            const TXMLItem* item = root->Items(i);
            // Every line starts empty: a value a line does not give is NULL, not the previous line's.
            std::map<QString, Value> set;
            const TXMLItem* codes = nullptr;
            // Names are compared in upper case, unknown elements are ignored, and a repeated
            // element overwrites the earlier value. SELECTED_CODES may stand anywhere among them,
            // so it is only remembered here and read after the line has its id.
            for (int k = 0; k < item->Count(); ++k) {
                const TXMLItem* e = item->Items(k);
                const QString name = QString::fromLatin1(e->Name()).toUpper();
                if (name == QLatin1String("SELECTED_CODES"))
                    codes = e;
                else if (lineColumns().contains(name))
                    set[name] = numberValue(e->Text(), name);
            }
            // A line is stored once its whole element is read, and only with its acceptable goods.
            if (!codes)
                continue;
            line.set(u"H", qlonglong(result.headerId));
            for (const QString& c : lineColumns()) {
                const auto it = set.find(c);
                line.set(c, it == set.end() ? Value() : it->second);
            }
            // The line goes in before its goods because they need its generated ID. An empty
            // SELECTED_CODES still stores the line, but LoadAZOffers will then find no offers for
            // it.
            line.execute();
            const std::int64_t lineId = line.out(0).asInt64();
            for (int k = 0; k < codes->Count(); ++k) {
                const TXMLItem* g = codes->Items(k);
                // A missing child gives NULL, just as an empty one does.
                auto child = [g](const char* name) {
                    const int idx = g->IndexOfName(QString::fromLatin1(name));
                    return idx >= 0 ? numberValue(g->Items(idx)->Text(), QString::fromLatin1(name)) : Value();
                };
                code.set(u"L", qlonglong(lineId));
                code.set(u"T", child("TRADE_NAME_ID"));
                code.set(u"F", child("FABR_NAME_ID"));
                code.execute();
            }
            // Elements skipped for lack of goods are not counted, so the total can be lower than
            // n.
            ++result.lines;
        }
        tr.commit();
        return result;
    } catch (...) {
        // The status callback and the number checks run inside the try block as well, so an
        // exception from them also undoes the header and the lines written so far. It is then
        // passed on unchanged.
        tr.rollback();
        throw;
    }
}

AutoOrderResult RunAutoOrderTask(TDM& dm, const AutoOrderRequest& request, const AutoOrderTransport& t)
{
    auto status = [&t](const QString& text) {
        if (t.status)
            t.status(text);
    };
    status(QStringLiteral("Отправляю запрос на сервер"));
    const QByteArray idReply = t.saveTask(EncodeCp1251(TaskRequestLines(request).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    bool ok = false;
    // The reply must be a bare number apart from surrounding white space: "48213" with a line
    // break is accepted, while other text or 0 counts as a refused task.
    const qint64 taskId = QString::fromLatin1(idReply).trimmed().toLongLong(&ok);
    if (!ok || taskId == 0)
        throw std::runtime_error(MsgTaskRequestError.toStdString());
    const QString id = QString::number(taskId);

    status(QStringLiteral("Ожидание ответа сервера"));
    bool done = false;
    // The server is asked before each pause, so a task that is already finished costs no wait.
    // 1200 polls of 100 ms make 120 seconds of pauses, to which the time of the requests
    // themselves is added.
    for (int i = 0; i < TaskPolls && !done; ++i) {
        if (QString::fromLatin1(t.checkTask(id)).trimmed() == QLatin1String("1")) {
            done = true;
        } else {
            t.sleep(TaskPollDelayMs);
            status({});
        }
    }
    if (!done)
        throw std::runtime_error(MsgTaskRequestError.toStdString());

    status(QStringLiteral("Получение дефектуры с сервера"));
    const QByteArray xml = t.taskResult(id);
    CheckGatewayTimeout(xml);
    status(QStringLiteral("Запись дефектуры в базу данных"));
    return StoreTaskResult(dm, xml, taskId, status);
}

} // namespace defecture
