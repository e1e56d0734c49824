/*
 * Maps the trade-name and producer ids of invoice lines to the ids a server script returns, and
 * fetches names the local dictionaries lack. ToStandard treats a whole document in two passes and
 * commits the invoice transaction itself. FirstOpeningLine treats one line, leaves its new trade
 * id uncommitted there, and stores fetched names in a second transaction, m_names, which
 * CommitNames ends after the last line. The invoice transaction must outlive the object, since the
 * look-up statements are bound to it.
 */
#include "backoffice/InvoiceNameMapping.h"

#include "exchange/ReferenceSteps.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"

#include <QStringList>

#include <vector>

namespace {

struct LineIds {
    qint64 id = 0, trade = 0, fabr = 0;
};

// Reads the whole result before returning, so no cursor is open while the caller updates the same
// rows, and the line count is known for the progress bar. A missing id comes back as 0.
std::vector<LineIds> documentLines(kit::fb::Transaction& tr, int docId)
{
    std::vector<LineIds> out;
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, COALESCE(TRADE_NAME_ID, 0), COALESCE(FABR_NAME_ID, 0) "
                                                "FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID ORDER BY ID"),
                             {{QStringLiteral("ID"), docId}});
    while (ds->next())
        out.push_back({ds->field(0).asInt64(), ds->field(1).asInt64(), ds->field(2).asInt64()});
    return out;
}

std::optional<qint64> positive(const QStringList& lines, int index)
{
    if (lines.size() <= index)
        return std::nullopt;
    bool ok = false;
    const qint64 v = lines[index].trimmed().toLongLong(&ok);
    return ok && v > 0 ? std::optional<qint64>(v) : std::nullopt;
}

}  // namespace

InvoiceNameMapping::InvoiceNameMapping(kit::fb::Transaction& invoiceTransaction, NameMappingHooks hooks)
    : m_tr(invoiceTransaction), m_hooks(std::move(hooks))
{
}

InvoiceNameMapping::~InvoiceNameMapping()
{
    // The names fetched so far are the server's and right whatever became of the pass.
    try {
        CommitNames();
    } catch (...) {
    }
}

// The sets are cleared together with the transaction they describe; from then on hasTradeName and
// hasProducer alone decide whether a name is missing. When the commit throws, neither is reset.
void InvoiceNameMapping::CommitNames()
{
    if (m_names)
        m_names->commit();
    m_names.reset();
    m_storedTrade.clear();
    m_storedProducers.clear();
}

// The SQL text counts only at the first call, which prepares the statement, so a given statement
// member must always be passed with the same query.
bool InvoiceNameMapping::exists(std::unique_ptr<kit::fb::Statement>& statement, const QString& sql, qint64 id)
{
    if (!statement)
        statement = std::make_unique<kit::fb::Statement>(m_tr, sql);
    statement->set(QStringLiteral("ID"), qlonglong(id));
    statement->execute();
    return statement->hasOutput() && statement->outCount() > 0 && !statement->out(0).isNull();
}

void InvoiceNameMapping::progress(const QString& text, int position, int maximum) const
{
    if (m_hooks.progress)
        m_hooks.progress(text, position, maximum);
}

std::optional<std::pair<qint64, QString>> InvoiceNameMapping::ParseNameReply(const QString& reply)
{
    const qsizetype cut = reply.indexOf(QLatin1Char(';'));
    if (cut < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 id = reply.left(cut).trimmed().toLongLong(&ok);
    const QString name = reply.mid(cut + 1).trimmed();
    if (!ok || id <= 0 || name.isEmpty())
        return std::nullopt;
    return std::make_pair(id, name);
}

// The url must already carry a query string, because the ids are appended with "&". The first line
// of the reply is the trade name, the second the producer, and each is judged on its own: "15" and
// "0" give a new trade id of 15 and leave the producer as it was.
std::pair<std::optional<qint64>, std::optional<qint64>> InvoiceNameMapping::askStandard(const QString& url, qint64 tradeId,
                                                                                         qint64 fabrId)
{
    // A failed request leaves the list empty: the line keeps its ids.
    QStringList lines;
    HttpGetList(url + QStringLiteral("&trade_name=") + QString::number(tradeId) + QStringLiteral("&fabr_name=")
                    + QString::number(fabrId),
                lines);
    return {positive(lines, 0), positive(lines, 1)};
}

bool InvoiceNameMapping::hasTradeName(qint64 id)
{
    return exists(m_tradeName, QStringLiteral("SELECT FIRST 1 1 FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID"), id);
}

bool InvoiceNameMapping::hasProducer(qint64 id)
{
    return exists(m_producer, QStringLiteral("SELECT FIRST 1 1 FROM TBL_FABR_NAME WHERE SERVER_ID = :ID"), id);
}

void InvoiceNameMapping::ToStandard(int docId)
{
    auto finish = [this] {
        if (m_hooks.finished)
            m_hooks.finished();
    };
    try {
        const QString url = m_hooks.scriptUrl(QStringLiteral("convert_to_standart"));
        std::vector<LineIds> lines = documentLines(m_tr, docId);
        const int n = int(lines.size());
        progress(name_mapping_msg::Mapping, 0, n);
        for (int i = 0; i < n; ++i) {
            // Held by reference, so the second pass checks the mapped ids and not those read at
            // the start.
            LineIds& l = lines[size_t(i)];
            progress(name_mapping_msg::Mapping, i + 1, n);
            const auto [trade, fabr] = askStandard(url, l.trade, l.fabr);
            if (trade) {
                l.trade = *trade;
                kit::fb::execute(m_tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET TRADE_NAME_ID = :T WHERE ID = :ID"),
                                 {{QStringLiteral("T"), qlonglong(l.trade)}, {QStringLiteral("ID"), qlonglong(l.id)}});
            }
            if (fabr) {
                l.fabr = *fabr;
                kit::fb::execute(m_tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET FABR_NAME_ID = :F WHERE ID = :ID"),
                                 {{QStringLiteral("F"), qlonglong(l.fabr)}, {QStringLiteral("ID"), qlonglong(l.id)}});
            }
        }
        for (int i = 0; i < n; ++i) {
            const LineIds& l = lines[size_t(i)];
            progress(name_mapping_msg::Updating, i + 1, n);
            if (!hasTradeName(l.trade) && m_hooks.loadTradeName)
                m_hooks.loadTradeName(l.trade);
            if (!hasProducer(l.fabr) && m_hooks.loadProducerName)
                m_hooks.loadProducerName(l.fabr);
        }
        // Commits everything pending in the invoice transaction, not just the new ids. When a step
        // above throws, this is not reached and the updates made so far stay uncommitted.
        m_tr.commitRetaining();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void InvoiceNameMapping::FirstOpeningLine(qint64 lineId)
{
    if (!m_lineIds)
        m_lineIds = std::make_unique<kit::fb::Statement>(
            m_tr, QStringLiteral("SELECT COALESCE(TRADE_NAME_ID, 0), COALESCE(FABR_NAME_ID, 0) FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"));
    m_lineIds->set(QStringLiteral("ID"), qlonglong(lineId));
    m_lineIds->execute();
    // COALESCE turns a missing id into 0, so NULL here means that the line does not exist.
    if (!m_lineIds->hasOutput() || m_lineIds->outCount() < 2 || m_lineIds->out(0).isNull())
        return;
    qint64 trade = m_lineIds->out(0).asInt64();
    const qint64 fabr = m_lineIds->out(1).asInt64();
    if (m_hooks.autoMatch && m_hooks.autoMatch()) {
        // Only the trade name of the reply is used here.
        if (const auto standard = askStandard(m_hooks.scriptUrl(QStringLiteral("convert_to_standart")), trade, fabr).first) {
            trade = *standard;
            kit::fb::execute(m_tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET TRADE_NAME_ID = :T WHERE ID = :ID"),
                             {{QStringLiteral("T"), qlonglong(trade)}, {QStringLiteral("ID"), qlonglong(lineId)}});
        }
    }
    // A reply that ParseNameReply refuses is neither stored nor remembered, so a later line with
    // the same id asks again. The id remembered is the one in the reply, and only after StoreName
    // has returned without throwing.
    auto store = [this](NameKind kind, const QString& reply) {
        const auto parsed = ParseNameReply(reply);
        if (!parsed)
            return;
        // Apart from the invoice's own work: kept whether or not the invoice is saved.
        if (!m_names)
            m_names = std::make_unique<kit::fb::Transaction>(m_tr.database());
        ReferenceLoader::StoreName(*m_names, kind, parsed->first, parsed->second);
        (kind == NameKind::Trade ? m_storedTrade : m_storedProducers).insert(parsed->first);
    };
    // A name stored for an earlier line is not committed yet: the invoice's transaction does
    // not see it, this pass remembers it.
    if (!m_storedTrade.contains(trade) && !hasTradeName(trade) && m_hooks.tradeNameById)
        store(NameKind::Trade, m_hooks.tradeNameById(trade));
    if (!m_storedProducers.contains(fabr) && !hasProducer(fabr) && m_hooks.producerById)
        store(NameKind::Producer, m_hooks.producerById(fabr));
}
