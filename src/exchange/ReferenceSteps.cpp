#include "exchange/ReferenceSteps.h"

#include "core/EngineErrorText.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

using kit::fb::Value;

namespace {

// A reply that never came (no server) or an error page is the step's error, named by the
// step: never an unreadable packet.
void requireReply(const HttpReplyInfo& info, const QString& step)
{
    if (!info.received)
        throw ExchangeError(step + QStringLiteral(": ") + MsgNoServerConnection);
    if (info.status >= 400)
        throw ExchangeError(step + QStringLiteral(": сервер ответил ошибкой %1").arg(info.status));
}

// The error as the protocol row tells it: the program's own Russian text, or the reason in
// Russian for an engine's or the system's.
QString errorText(const std::exception& e)
{
    return core::EngineErrorReason(e);
}

qint64 readValue(kit::fb::Database& db, const QString& sql)
{
    kit::fb::Transaction rd(db, kit::fb::Transaction::Read);
    const Value v = kit::fb::queryValue(rd, sql);
    rd.commit();
    return v.isNull() ? 0 : v.asInt64();
}

// Moves a download mark kept in a sequence to `value` without DDL: one GEN_ID step by the
// difference, with the value bound as a parameter.
void setMark(kit::fb::Database& db, const QString& sequence, qint64 value)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK (V BIGINT = :V) AS DECLARE D BIGINT; BEGIN "
                                        "D = GEN_ID(%1, :V - GEN_ID(%1, 0)); END").arg(sequence),
                     {{QStringLiteral("V"), qlonglong(value)}});
    tr.commit();
}

// The statement that stores one record by its CODE: the row keeps its ID when it exists, a new
// one comes from the table's generator otherwise (no trigger needed).
QString upsertByCode(const QString& table, const QString& generator, const QStringList& columns, const QString& extra,
                     const QString& extraValue)
{
    QStringList cols, params;
    for (const QString& c : columns) {
        cols << c.toUpper();
        params << QLatin1Char(':') + c.toUpper();
    }
    if (!extra.isEmpty()) {
        cols << extra;
        params << extraValue;
    }
    return QStringLiteral("UPDATE OR INSERT INTO %1 (ID, %2) VALUES (COALESCE((SELECT FIRST 1 ID FROM %1 WHERE CODE = "
                          ":CODE), GEN_ID(%3, 1)), %4) MATCHING (CODE)")
        .arg(table, cols.join(QStringLiteral(", ")), generator, params.join(QStringLiteral(", ")));
}

QString nameUpsertSql(NameKind kind)
{
    const QString table = kind == NameKind::Trade ? QStringLiteral("TBL_TRADE_NAME") : QStringLiteral("TBL_FABR_NAME");
    const QString column = kind == NameKind::Trade ? QStringLiteral("TRADE_NAME") : QStringLiteral("FABR_NAME");
    const QString generator = QStringLiteral("GEN_") + table + QStringLiteral("_ID");
    return QStringLiteral("UPDATE OR INSERT INTO %1 (ID, SERVER_ID, %2) VALUES (COALESCE((SELECT FIRST 1 ID FROM %1 "
                          "WHERE SERVER_ID = :SERVER_ID), GEN_ID(%3, 1)), :SERVER_ID, :NAME) MATCHING (SERVER_ID)")
        .arg(table, column, generator);
}

// A failing statement of one entry or line is skipped; a lost connection still ends the work.
bool skippable(const kit::fb::Error& e)
{
    return e.kind() != kit::fb::Error::Kind::LostConnection;
}

} // namespace

ReferenceLoader::ReferenceLoader(kit::fb::Database& db, ReferenceHooks hooks, ProgressSink progress)
    : m_db(db), m_hooks(std::move(hooks)), m_progress(std::move(progress))
{
}

// --- registry --------------------------------------------------------------------------------------

void ReferenceLoader::LoadPriceRegistry(bool Full)
{
    const ProgressSink& p = m_progress;
    const qint64 mark = readValue(m_db, QStringLiteral("SELECT GEN_ID(LAST_REESTR, 0) FROM RDB$DATABASE"));
    p.log(ProgressSink::NewRow, reference_msg::RegistryCheck);
    QByteArray reply;
    HttpReplyInfo info;
    HttpGetStream(m_hooks.scriptUrl(QStringLiteral("get_reestr")) + QStringLiteral("&last_reestr=")
                      + QString::number(Full ? 0 : mark),
                  reply, 0, &info);
    requireReply(info, reference_msg::RegistryCheck);
    if (reply.size() <= 100) {
        p.log(ProgressSink::RowDone);
        return;
    }
    p.log(ProgressSink::RowDone);
    p.log(ProgressSink::NewRow, reference_msg::RegistryUpdate);
    kit::fb::Transaction tr(m_db);
    try {
        // Both entries are required: a packet without them changes nothing.
        QByteArray text, last;
        TmdConnect::UnzipRequiredEntry(reply, text, QStringLiteral("reestr.txt"));
        TmdConnect::UnzipRequiredEntry(reply, last, QStringLiteral("lastreestr.txt"));
        const std::vector<RegistryRow> rows = ParseRegistry(DecodeCp1251(text));
        const qint64 newMark = ParseRegistryMark(DecodeCp1251(last));

        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_REESTR"));
        const int n = int(rows.size());
        const std::int64_t firstId = n > 0 ? kit::fb::reserveValues(tr, QStringLiteral("GEN_TBL_REESTR_ID"), n) : 0;
        kit::fb::Statement ins(tr, QStringLiteral(
            "INSERT INTO TBL_REESTR (ID, EAN13, REG_PRICE, MNN_NAME, TRADE_NAME, FABR_NAME, REG_DATA, VALUTA_NAME, "
            "NUM_PRIKAZ, TRADE_NAME_ID, PRODUCER_ID) VALUES (:ID, :EAN13, :REG_PRICE, :MNN_NAME, :TRADE_NAME, "
            ":FABR_NAME, :REG_DATA, :VALUTA_NAME, :NUM_PRIKAZ, :TRADE_NAME_ID, :PRODUCER_ID)"));
        const int iId = ins.paramIndex(u"ID"), iEan = ins.paramIndex(u"EAN13"), iPrice = ins.paramIndex(u"REG_PRICE"),
                  iMnn = ins.paramIndex(u"MNN_NAME"), iTrade = ins.paramIndex(u"TRADE_NAME"),
                  iFabr = ins.paramIndex(u"FABR_NAME"), iDate = ins.paramIndex(u"REG_DATA"),
                  iValuta = ins.paramIndex(u"VALUTA_NAME"), iPrikaz = ins.paramIndex(u"NUM_PRIKAZ"),
                  iTradeId = ins.paramIndex(u"TRADE_NAME_ID"), iProducer = ins.paramIndex(u"PRODUCER_ID");
        for (int i = 0; i < n; ++i) {
            if ((i + 1) % 250 == 0) {
                p.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i + 1).arg(n));
                p.events();
            }
            const RegistryRow& r = rows[size_t(i)];
            ins.set(iId, qlonglong(firstId + i));
            ins.set(iEan, r.ean13);
            ins.set(iPrice, r.regPrice);
            ins.set(iMnn, r.mnnName);
            ins.set(iTrade, r.tradeName);
            ins.set(iFabr, r.fabrName);
            ins.set(iDate, r.regDate ? Value(*r.regDate) : Value());
            ins.set(iValuta, r.valutaName);
            ins.set(iPrikaz, r.numPrikaz);
            ins.set(iTradeId, r.tradeNameId);
            ins.set(iProducer, r.producerId);
            try {
                ins.execute();
            } catch (const kit::fb::Error& e) {
                // A value of the server's the database refuses: the line that holds it is named.
                if (e.isLostConnection())
                    throw;
                throw ExchangeError(QStringLiteral("Строка %1 реестра: %2").arg(r.line).arg(core::EngineErrorReason(e)));
            }
        }
        tr.commit();
        // The mark moves only once the new registry is stored.
        setMark(m_db, QStringLiteral("LAST_REESTR"), newMark);
        p.log(ProgressSink::RowDone);
    } catch (const std::exception& e) {
        const QString message = errorText(e);
        try {
            tr.rollback();
        } catch (...) {
        }
        p.log(ProgressSink::RowFailed, message);
        throw ExchangeError(message);
    }
}

// --- rejected batches ------------------------------------------------------------------------------

int ReferenceLoader::LoadRejectedBatches(bool Full)
{
    const ProgressSink& p = m_progress;
    qint64 mark = readValue(m_db, QStringLiteral("SELECT GEN_ID(LAST_BRAK, 0) FROM RDB$DATABASE"));
    p.log(ProgressSink::NewRow, reference_msg::BrakCheck);
    if (Full) {
        // The old list is deleted together with the writing of the new one, never before the
        // download.
        p.log(ProgressSink::RowRename, reference_msg::BrakClear);
        mark = 0;
    }
    QByteArray reply, xml;
    HttpReplyInfo info;
    HttpGetStream(m_hooks.scriptUrl(QStringLiteral("get_brak")) + QStringLiteral("&last_brak=") + QString::number(mark),
                  reply, 0, &info);
    requireReply(info, reference_msg::BrakCheck);
    TmdConnect::UnzipRequiredEntry(reply, xml, QStringLiteral("brak.txt"));
    const BrakDocument doc = ParseBrakDocument(xml);

    kit::fb::Transaction tr(m_db);
    if (doc.delAll && !Full) {
        // The server asks for an empty list: nothing else of the document is stored.
        p.log(ProgressSink::RowRename, reference_msg::BrakClear);
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_BRAK"));
        tr.commit();
        return 0;
    }

    const int total = doc.itemCount;
    const int maximum = std::max(total - 1, 0);
    p.bar(0, maximum);
    if (total > 0)
        p.log(ProgressSink::RowRename, reference_msg::BrakUpdate);
    if (Full)
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_BRAK"));
    const QStringList& columns = BrakColumns();
    kit::fb::Statement upsert(tr, upsertByCode(QStringLiteral("TBL_BRAK"), QStringLiteral("GEN_TBL_BRAK_ID"), columns,
                                               QStringLiteral("IS_NEW"), QStringLiteral("1")));
    std::vector<int> index;
    for (const QString& c : columns)
        index.push_back(upsert.paramIndex(c.toUpper()));
    kit::fb::Statement withdraw(tr, QStringLiteral("DELETE FROM TBL_BRAK WHERE CODE = :CODE"));
    std::optional<qint64> highest;
    int position = 0;
    for (const BrakItem& item : doc.items) {
        p.bar(std::min(++position, maximum), maximum);
        if (position % 300 == 0)
            p.events();
        if (item.kind == BrakItem::Withdrawal) {
            withdraw.set(0, qlonglong(item.code));
            withdraw.execute();
            continue;
        }
        // Every record binds every column: what it lacks is NULL, never the record before's.
        for (size_t c = 0; c < index.size(); ++c)
            upsert.set(index[c], item.values[c]);
        upsert.execute();
        if (item.historyId)
            highest = highest ? std::max(*highest, *item.historyId) : *item.historyId;
    }
    if (Full)
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_BRAK SET IS_NEW = 0"));
    tr.commit();
    p.bar(0, 0);
    // The mark follows what is stored: the highest history number of the records written.
    if (highest && (Full || *highest > mark))
        setMark(m_db, QStringLiteral("LAST_BRAK"), *highest);
    else if (Full)
        setMark(m_db, QStringLiteral("LAST_BRAK"), 0);
    p.log(ProgressSink::RowDone);
    return total;
}

// --- refusals ---------------------------------------------------------------------------------------

int ReferenceLoader::LoadSupplierRefusals()
{
    const ProgressSink& p = m_progress;
    int count = 0;
    p.log(ProgressSink::NewRow, reference_msg::RefusalsLoad);
    try {
        const qint64 mark = readValue(m_db, QStringLiteral("SELECT MAX(SERVER_ID) FROM TBL_DEFECTURA"));
        QByteArray reply;
        HttpGetStream(m_hooks.scriptUrl(QStringLiteral("get_defectura")) + QStringLiteral("&last_def=")
                          + QString::number(mark),
                      reply);
        if (!reply.trimmed().isEmpty()) {
            // The whole reply is read first; its rows are stored together or not at all.
            const std::vector<RefusalRow> rows = ParseRefusals(reply);
            kit::fb::Transaction tr(m_db);
            const QStringList& columns = RefusalColumns();
            kit::fb::Statement ins(tr, QStringLiteral("INSERT INTO TBL_DEFECTURA (ID, %1, READED_LINE) VALUES (:ID, :%2, 0)")
                                           .arg(columns.join(QStringLiteral(", ")), columns.join(QStringLiteral(", :"))));
            std::vector<int> index;
            for (const QString& c : columns)
                index.push_back(ins.paramIndex(c));
            const int iId = ins.paramIndex(u"ID");
            const std::int64_t firstId =
                rows.empty() ? 0 : kit::fb::reserveValues(tr, QStringLiteral("GEN_TBL_DEFECTURA_ID"), qint64(rows.size()));
            for (size_t r = 0; r < rows.size(); ++r) {
                ins.set(iId, qlonglong(firstId + qint64(r)));
                for (size_t c = 0; c < index.size(); ++c)
                    ins.set(index[c], rows[r].values[c]);
                ins.execute();
            }
            tr.commit();
            count = int(rows.size());
        }
        if (m_hooks.resetStatus)
            m_hooks.resetStatus();
        p.log(ProgressSink::RowDone);
    } catch (const std::exception&) {
        count = 0;
        if (m_hooks.resetStatus)
            m_hooks.resetStatus();
        // The row shows the failure; it is not marked done.
        p.log(ProgressSink::RowFailed, reference_msg::RefusalsFailed);
    }
    if (count > 0 && m_hooks.actionNotice)
        m_hooks.actionNotice(reference_msg::RefusalsAction, reference_msg::RefusalsButton, reference_msg::RefusalsTitle,
                             reference_msg::RefusalsText);
    return count;
}

// --- catalogue -------------------------------------------------------------------------------------

void ReferenceLoader::prepareReestrNames()
{
    if (m_hooks.prepareReestrNames) {
        m_hooks.prepareReestrNames();
        return;
    }
    kit::fb::Transaction tr(m_db);
    kit::fb::execute(tr, QStringLiteral(
        "EXECUTE BLOCK AS DECLARE T INTEGER; DECLARE F BIGINT; DECLARE M INTEGER; "
        "BEGIN "
        "  FOR SELECT TRADE_NAME_ID, FABR_NAME_ID, MIN(ID) FROM TBL_REESTR_NAMES "
        "      GROUP BY TRADE_NAME_ID, FABR_NAME_ID HAVING COUNT(*) > 1 INTO :T, :F, :M DO "
        "    DELETE FROM TBL_REESTR_NAMES WHERE TRADE_NAME_ID = :T AND FABR_NAME_ID = :F AND ID > :M; "
        "END"));
    tr.commit();
}

int ReferenceLoader::LoadReferenceCatalogue(bool Full)
{
    const ProgressSink& p = m_progress;
    int total = 0;
    try {
        if (Full) {
            // The old catalogue goes in the transaction of the first good packet.
            p.log(ProgressSink::NewRow, reference_msg::CatalogueClear);
            p.log(ProgressSink::RowDone);
        }
        p.log(ProgressSink::NewRow, reference_msg::CatalogueCheck);
        bool cleared = !Full;
        bool unpackFailed = false;
        std::optional<qint64> failedMark;
        const QStringList& columns = CatalogueColumns();
        const int codeColumn = int(columns.indexOf(QStringLiteral("CODE")));
        for (int j = 1;; ++j) {
            const qint64 mark =
                cleared ? readValue(m_db, QStringLiteral("SELECT MAX(HISTORY_ID) FROM TBL_REESTR_NAMES")) : 0;
            QByteArray reply;
            HttpGetStream(m_hooks.scriptUrl(QStringLiteral("get_reestr_names_new")) + QStringLiteral("&last_history_id=")
                              + QString::number(mark),
                          reply);
            if (reply.size() <= 100)
                break;
            p.log(ProgressSink::RowRename, reference_msg::CatalogueUpdate);
            QByteArray xml;
            try {
                TmdConnect::UnzipRequiredEntry(reply, xml, QStringLiteral("reestr_names.xml"));
            } catch (const std::exception& e) {
                p.log(ProgressSink::RowFailed, reference_msg::CatalogueUnpackFailed + errorText(e));
                unpackFailed = true;
                break;
            }
            int entries = 0;
            try {
                const std::vector<CatalogueEntry> parsed = ParseCatalogue(xml);
                entries = int(parsed.size());
                const int maximum = std::max(entries - 1, 0);
                p.bar(0, maximum);
                if (entries > 0)
                    p.log(ProgressSink::RowStatus, reference_msg::CataloguePacket.arg(j));
                kit::fb::Transaction tr(m_db);
                if (!cleared)
                    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_REESTR_NAMES"));
                kit::fb::Statement upsert(tr, upsertByCode(QStringLiteral("TBL_REESTR_NAMES"),
                                                           QStringLiteral("GEN_TBL_REESTR_NAMES_ID"), columns, {}, {}));
                std::vector<int> index;
                for (const QString& c : columns)
                    index.push_back(upsert.paramIndex(c));
                for (int i = 0; i < entries; ++i) {
                    if (i % 300 == 0) {
                        p.bar(std::min(i, maximum), maximum);
                        p.events();
                    }
                    const CatalogueEntry& e = parsed[size_t(i)];
                    // An entry that does not convert, or has no code to match on, is skipped.
                    if (!e.usable || e.values[size_t(codeColumn)].isNull())
                        continue;
                    for (size_t c = 0; c < index.size(); ++c)
                        upsert.set(index[c], e.values[c]);
                    try {
                        upsert.execute();
                    } catch (const kit::fb::Error& err) {
                        if (!skippable(err))
                            throw;
                    }
                }
                tr.commit();
                cleared = true;
                total += entries;
            } catch (const kit::fb::Error& err) {
                if (!skippable(err))
                    throw;
                // The packet is rolled back and asked for once more; the same packet failing
                // again ends the step.
                if (failedMark && *failedMark == mark)
                    break;
                failedMark = mark;
                continue;
            } catch (const ReferenceFormatError&) {
                if (failedMark && *failedMark == mark)
                    break;
                failedMark = mark;
                continue;
            }
            if (entries == 0)
                break;
            // A server that repeats itself never keeps the step going.
            if (readValue(m_db, QStringLiteral("SELECT MAX(HISTORY_ID) FROM TBL_REESTR_NAMES")) <= mark)
                break;
        }
        p.bar(0, 0);
        prepareReestrNames();
        if (!unpackFailed)
            p.log(ProgressSink::RowDone);
    } catch (const std::exception& e) {
        p.bar(0, 0);
        p.log(ProgressSink::RowFailed, errorText(e));
    }
    return total;
}

// --- names -----------------------------------------------------------------------------------------

std::span<const ReferenceLoader::NameSource> ReferenceLoader::NameSources(NameKind kind)
{
    static const NameSource trade[] = {{"TBL_PRICE_LISTS", "TRADE_NAME_ID"},      {"TBL_PRIHOD_DOC_LINES", "TRADE_NAME_ID"},
                                       {"TBL_INVENTARIZATION", "TRADE_NAME_ID"},  {"TBL_ZAKAZ_TOVARS", "TOVAR_ID"},
                                       {"TBL_DEFECTURA", "TRADE_NAME_ID"},        {"TBL_SALES", "TRADE_NAME_ID"},
                                       {"TBL_REESTR_NAMES", "TRADE_NAME_ID"},     {"TBL_REESTR_NAMES", "PARENT_TRADE_NAME_ID"},
                                       {"TBL_DEFEC_LINES", "TRADE_NAME_ID"}};
    static const NameSource fabr[] = {{"TBL_PRICE_LISTS", "FABR_NAME_ID"},     {"TBL_PRIHOD_DOC_LINES", "FABR_NAME_ID"},
                                      {"TBL_ZAKAZ_TOVARS", "FABR_ID"},         {"TBL_DEFECTURA", "FABR_NAME_ID"},
                                      {"TBL_SALES", "FABR_NAME_ID"},           {"TBL_REESTR_NAMES", "FABR_NAME_ID"},
                                      {"TBL_REESTR_NAMES", "PARENT_FABR_NAME_ID"}, {"TBL_INVENTARIZATION", "FABR_NAME_ID"}};
    if (kind == NameKind::Trade)
        return trade;
    return fabr;
}

std::vector<qint64> ReferenceLoader::MissingIds(NameKind kind, kit::fb::Transaction* within)
{
    const bool isTrade = kind == NameKind::Trade;
    const QString dict = isTrade ? QStringLiteral("TBL_TRADE_NAME") : QStringLiteral("TBL_FABR_NAME");
    const QString name = isTrade ? QStringLiteral("TRADE_NAME") : QStringLiteral("FABR_NAME");
    std::vector<qint64> ids;
    std::unordered_set<qint64> seen;
    std::optional<kit::fb::Transaction> own;
    if (!within)
        own.emplace(m_db, kit::fb::Transaction::Read);
    kit::fb::Transaction& rd = within ? *within : *own;
    // The ids the dictionary has a name for (empty or blank names count as missing), read once:
    // a look-up into the dictionary for every price line took tens of seconds at a million
    // lines, while the distinct ids of a table are one sort of its rows.
    std::unordered_set<qint64> named;
    {
        auto ds = kit::fb::query(rd, QStringLiteral("SELECT N.SERVER_ID FROM %1 N WHERE N.SERVER_ID > 0 AND N.%2 > ''")
                                         .arg(dict, name));
        while (ds->next())
            named.insert(ds->field(0).asInt64());
    }
    auto scan = [&](const NameSource& s) {
        // "+ 0": the rows are read as they are stored; a range of the column's index would match
        // nearly every row and only add the scan of the index.
        auto ds = kit::fb::query(rd, QStringLiteral("SELECT DISTINCT S.%2 FROM %1 S WHERE S.%2 + 0 > 0 ORDER BY 1")
                                         .arg(QString::fromLatin1(s.table), QString::fromLatin1(s.column)));
        while (ds->next()) {
            const qint64 id = ds->field(0).asInt64();
            if (named.count(id) == 0 && seen.insert(id).second) {
                ids.push_back(id);
                if (int(ids.size()) >= MaxIdsPerPacket)
                    return false;
            }
        }
        return true;
    };
    for (const NameSource& s : NameSources(kind))
        if (!scan(s))
            break;
    if (own)
        own->commit();
    return ids;
}

void ReferenceLoader::StoreName(kit::fb::Transaction& tr, NameKind kind, qint64 id, const QString& name)
{
    kit::fb::execute(tr, nameUpsertSql(kind),
                     {{QStringLiteral("SERVER_ID"), qlonglong(id)}, {QStringLiteral("NAME"), name.left(NameMaxChars)}});
}

std::vector<NamedServerId> ReferenceLoader::downloadNames(NameKind kind, const QString& packet, int number)
{
    const ProgressSink& p = m_progress;
    const bool isTrade = kind == NameKind::Trade;
    p.log(ProgressSink::RowStatus, reference_msg::NamesPacketLoad + QString::number(number));
    QByteArray reply;
    HttpPostMultipart(m_hooks.scriptUrl(isTrade ? QStringLiteral("get_lost_id_trade_names")
                                                : QStringLiteral("get_lost_id_fabr_names")),
                      QStringLiteral("ZakazData"), isTrade ? QStringLiteral("Losted") : QStringLiteral("FileName"),
                      false, reply, nullptr, EncodeCp1251(packet + QStringLiteral("\r\n")));
    p.log(ProgressSink::RowStatus, reference_msg::NamesPacketWrite + QString::number(number));
    if (reply.isEmpty())
        throw ExchangeError(reference_msg::BadServerReply);
    QByteArray list;
    TmdConnect::UnzipEntry(reply, list, isTrade ? QStringLiteral("tnlist.txt") : QStringLiteral("fnlist.txt"));
    return ParseNameList(DecodeCp1251(list));
}

void ReferenceLoader::storeNames(kit::fb::Transaction& tr, NameKind kind, const std::vector<NamedServerId>& names)
{
    const ProgressSink& p = m_progress;
    const int count = int(names.size());
    p.bar(0, count);
    kit::fb::Statement upsert(tr, nameUpsertSql(kind));
    const int iId = upsert.paramIndex(u"SERVER_ID"), iName = upsert.paramIndex(u"NAME");
    for (int i = 0; i < count; ++i) {
        if ((i + 1) % 300 == 0) {
            p.bar(i + 1, count);
            p.events();
        }
        const NamedServerId& n = names[size_t(i)];
        if (n.id <= 0)
            continue;
        upsert.set(iId, qlonglong(n.id));
        upsert.set(iName, n.name);
        try {
            upsert.execute();
        } catch (const kit::fb::Error& e) {
            if (!skippable(e))
                throw;
        }
    }
}

void ReferenceLoader::loadMissing(NameKind kind, bool replaceAll)
{
    const ProgressSink& p = m_progress;
    const bool isTrade = kind == NameKind::Trade;
    QString previous = QStringLiteral(";0;");
    int j = 1;
    if (replaceAll) {
        // The server's names are deleted in the transaction that stores the first packet of
        // their replacements: a download that fails leaves the dictionary as it was.
        p.log(ProgressSink::NewRow, isTrade ? reference_msg::NamesClearTrade : reference_msg::NamesClearFabr);
        kit::fb::Transaction tr(m_db);
        kit::fb::execute(tr, isTrade ? QStringLiteral("DELETE FROM TBL_TRADE_NAME WHERE COALESCE(SERVER_ID, 0)>0")
                                     : QStringLiteral("DELETE FROM TBL_FABR_NAME WHERE COALESCE(SERVER_ID, 0)>0"));
        const std::vector<qint64> ids = MissingIds(kind, &tr);
        if (!ids.empty()) {
            previous = MissingNamesPacket(ids);
            storeNames(tr, kind, downloadNames(kind, previous, j++));
        }
        tr.commit();
        p.bar(0, 0);
        p.log(ProgressSink::RowDone);
    }
    p.log(ProgressSink::NewRow, isTrade ? reference_msg::NamesCheckTrade : reference_msg::NamesCheckFabr);
    {
        // Names of fewer than three characters are asked for again.
        kit::fb::Transaction tr(m_db);
        kit::fb::execute(tr, isTrade ? QStringLiteral("DELETE FROM TBL_TRADE_NAME WHERE CHAR_LENGTH(TRADE_NAME)<3")
                                     : QStringLiteral("DELETE FROM TBL_FABR_NAME WHERE CHAR_LENGTH(FABR_NAME)<3"));
        tr.commit();
    }
    std::vector<qint64> ids = MissingIds(kind);
    for (; !ids.empty(); ++j) {
        p.log(ProgressSink::RowRename, isTrade ? reference_msg::NamesLoadTrade : reference_msg::NamesLoadFabr);
        const QString packet = MissingNamesPacket(ids);
        // The same ids again: the server has no names for them.
        if (packet == previous)
            break;
        previous = packet;
        const std::vector<NamedServerId> names = downloadNames(kind, packet, j);
        kit::fb::Transaction tr(m_db);
        storeNames(tr, kind, names);
        tr.commit();
        ids = MissingIds(kind);
    }
    p.bar(0, 0);
    p.events();
    p.log(ProgressSink::RowDone);
}

void ReferenceLoader::LoadMissingNames(bool replaceAll)
{
    for (NameKind kind : {NameKind::Trade, NameKind::Producer}) {
        try {
            loadMissing(kind, replaceAll);
        } catch (const std::exception& e) {
            m_progress.bar(0, 0);
            m_progress.log(ProgressSink::RowFailed, errorText(e));
        }
    }
}

void ReferenceLoader::LoadName(NameKind kind, qint64 id)
{
    const bool isTrade = kind == NameKind::Trade;
    QStringList lines;
    HttpGetList(m_hooks.scriptUrl(isTrade ? QStringLiteral("get_tn_by_id") : QStringLiteral("get_fn_by_id"))
                    + (isTrade ? QStringLiteral("&trade_name_id=") : QStringLiteral("&fabr_name_id="))
                    + QString::number(id),
                lines);
    const NamedServerId n = ParseSingleName(lines.value(0));
    if (n.id <= 0 || n.name.isEmpty())
        return;
    kit::fb::Transaction tr(m_db);
    StoreName(tr, kind, n.id, n.name);
    tr.commit();
}
