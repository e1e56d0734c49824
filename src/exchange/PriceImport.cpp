#include "exchange/PriceImport.h"

#include "core/EngineErrorText.h"
#include "exchange/PriceMarks.h"
#include "exchange/Utils.h"
#include "kit/text/codepage.h"
#include "kit/text/dates.h"
#include "kit/zip/zip_archive.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>

#include <cstring>
#include <limits>

using kit::Decimal;
using kit::fb::Value;

// --- client configuration list ------------------------------------------------------------

QString ConfigValue(const QStringList& conf, const QString& name)
{
    for (const QString& line : conf) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (QStringView(line).left(eq) == name)
            return line.mid(eq + 1);
    }
    return {};
}

// --- distributor directory ------------------------------------------------------------------

namespace {

int intOrZero(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

DistribDirectoryEntry ParseDistribEntry(const QString& entryName, const QStringList& lines)
{
    DistribDirectoryEntry e;
    const qsizetype dot = entryName.indexOf(QLatin1Char('.'));
    e.code = dot < 0 ? entryName : entryName.left(dot);
    e.name = ConfigValue(lines, QStringLiteral("Наименование поставщика"));
    e.city = ConfigValue(lines, QStringLiteral("Город поставщика"));
    e.phone = ConfigValue(lines, QStringLiteral("Телефоны поставщика"));
    e.address = ConfigValue(lines, QStringLiteral("Адрес поставщика"));
    e.sendOrderDll = ConfigValue(lines, QStringLiteral("DLL отправки заказа")).trimmed();
    e.email = ConfigValue(lines, QStringLiteral("EMail для отправки заказа")).trimmed();
    e.www = ConfigValue(lines, QStringLiteral("Сайт поставщика")).trimmed();
    e.geoCoords = ConfigValue(lines, QStringLiteral("Координаты поставщика")).trimmed();
    e.sumMinZakaz = intOrZero(ConfigValue(lines, QStringLiteral("Сумма минимального заказа")));
    e.workingConditions = intOrZero(ConfigValue(lines, QStringLiteral("Условия работы")));
    e.serverId = intOrZero(ConfigValue(lines, QStringLiteral("ID")));
    return e;
}

// --- price file -----------------------------------------------------------------------------

QString PriceFileSeparator(const QString& line1)
{
    if (line1.isEmpty() || line1 == QLatin1String("#"))
        return {};
    if (!line1.startsWith(QLatin1Char('#')))
        return line1;
    bool ok = false;
    const int code = line1.mid(1).trimmed().toInt(&ok);
    if (!ok || code <= 0 || code > 255)
        return QStringLiteral("\t");
    if (code < 128)
        return QString(QChar(code));
    return DecodeCp1251(QByteArray(1, static_cast<char>(code)));
}

namespace {

enum Column { ColCode, ColDopInfo, ColName, ColFabr, ColGdate, ColQnt, ColUpak, ColMinQnt, ColNds, ColRatio,
              ColRegPrc, ColProdPrc, ColPrice, ColumnCount };

const char* const kColumnNames[ColumnCount] = {"CODE", "DOP_INFO", "NAME",    "FABR",   "GDATE",   "QNT",   "UPAK",
                                               "MIN_QNT", "NDS",  "RATIO_QNT", "REGPRC", "PRODPRC", "PRICE1"};

// A whole number as the database would read the text: blanks around, an optional fraction
// (rounded). Empty text is no value; anything else that is not a number rejects the row.
bool readInt(const QString& field, std::optional<int>& out, std::int64_t lo, std::int64_t hi)
{
    const QString t = field.trimmed();
    if (t.isEmpty()) {
        out.reset();
        return true;
    }
    if (t.contains(QLatin1Char(',')))
        return false;
    const auto d = Decimal::tryParse(t);
    if (!d)
        return false;
    const std::int64_t v = d->scaledRounded(0);
    if (v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool readText(const QString& field, std::optional<QString>& out, int maxChars)
{
    // Longer than the column, or a character the database cannot keep: the insert would fail.
    if (field.size() > maxChars || !kit::canEncode(kit::Codepage::Windows1251, field))
        return false;
    out = field;
    return true;
}

// "." only, as the files are written; NUMERIC(15,2) rounds.
bool readPointDecimal(const QString& field, std::optional<Decimal>& out)
{
    const QString t = field.trimmed();
    if (t.isEmpty()) {
        out.reset();
        return true;
    }
    if (t.contains(QLatin1Char(',')))
        return false;
    const auto d = Decimal::tryParse(t);
    if (!d)
        return false;
    // Beyond NUMERIC(15,2) the insert of the whole file would fail: such a line is dropped.
    constexpr std::int64_t numeric15Limit = 1'000'000'000'000'000;
    try {
        const Decimal money = d->withScaleRounded(2);
        if (money.units() >= numeric15Limit || money.units() <= -numeric15Limit)
            return false;
        out = money;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

QString DecodePriceFileText(const QByteArray& bytes)
{
    // Windows-1251 is what the server sends; a file that is valid UTF-8 and has letters beyond
    // ASCII was written in UTF-8 and would otherwise turn every Cyrillic letter into two.
    bool nonAscii = false;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            nonAscii = true;
            break;
        }
    if (nonAscii) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError()) {
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            return text;
        }
    }
    return DecodeCp1251(bytes);
}

namespace {

// Lines split at CR LF, LF or CR, as views into the text; a final line break adds no line.
std::vector<QStringView> lineViews(QStringView text)
{
    std::vector<QStringView> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.push_back(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.push_back(text.mid(start));
    return lines;
}

} // namespace

ParsedPriceFile ParsePriceFile(const QString& text, const QDate& today)
{
    ParsedPriceFile r;
    const std::vector<QStringView> lines = lineViews(text);
    if (lines.size() < 3) {
        r.error = MsgPriceFileTooShort;
        return r;
    }
    r.separator = lines[0].size() > 1000 ? QString() : PriceFileSeparator(lines[0].toString());
    if (r.separator.isEmpty()) {
        r.error = MsgPriceFileBadSeparator;
        return r;
    }
    if (lines[1].size() > MaxPriceLineChars) {
        r.error = MsgPriceFileBadHeader;
        return r;
    }
    for (QStringView name : lines[1].split(QStringView(r.separator))) {
        if (name.isEmpty())
            break;
        r.header << name.toString();
    }
    // Column number (0-based) of each known column, -1 when the header lacks it.
    int col[ColumnCount];
    for (int c = 0; c < ColumnCount; ++c) {
        col[c] = -1;
        for (int i = 0; i < r.header.size(); ++i) {
            if (r.header[i].trimmed().compare(QLatin1String(kColumnNames[c]), Qt::CaseInsensitive) == 0) {
                col[c] = i;
                break;
            }
        }
    }
    for (int c : {ColName, ColPrice}) {
        if (col[c] < 0) {
            r.error = MsgPriceFileNoColumn.arg(QLatin1String(kColumnNames[c]));
            return r;
        }
    }

    const QDate fallbackDate(today.addDays(366).year(), 12, 30);
    r.dataLines = int(lines.size() - 2);
    for (int k = 1; k <= r.dataLines; ++k) {
        const QStringView line = lines[size_t(k) + 1];
        if (line.trimmed().isEmpty())
            continue;
        ++r.filledLines;
        // The first line that is not kept is told with the reason and the value.
        const auto drop = [&r, k](const QString& why, const QString& value) {
            if (r.firstDropped.isEmpty())
                r.firstDropped = MsgPriceLineDropped.arg(k).arg(why, value.left(40));
        };
        // No price line is anywhere near this long: it is dropped without being cut up.
        if (line.size() > MaxPriceLineChars) {
            drop(QStringLiteral("строка длиннее %1 символов").arg(MaxPriceLineChars), line.left(40).toString());
            continue;
        }
        const QList<QStringView> f = line.split(QStringView(r.separator));
        auto field = [&](int c) -> QString {
            return col[c] >= 0 && col[c] < f.size() ? f[col[c]].toString() : QString();
        };

        PriceRow row;
        row.number = k;
        bool ok = true;
        // One check of a field: the first that fails drops the line.
        const auto need = [&](bool good, const QString& why, int c) {
            if (ok && !good)
                drop(why, field(c));
            ok = ok && good;
        };
        std::optional<int> name;
        need(readInt(field(ColName), name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
             QStringLiteral("код наименования (NAME) не целое число"), ColName);
        row.tradeNameId = name.value_or(0);
        try {
            row.price = Decimal::parseOrZero(field(ColPrice)).withScaleTruncated(2);
        } catch (const std::exception&) {
            drop(QStringLiteral("цена (PRICE1) слишком велика"), field(ColPrice));
            continue;  // a price too large for money is no price: the line is dropped
        }
        if (!ok)
            continue;
        if (row.tradeNameId <= 0) {
            drop(QStringLiteral("нет кода наименования (NAME)"), field(ColName));
            continue;
        }
        if (row.price.units() <= 0 || row.price.units() > std::numeric_limits<std::int32_t>::max()) {
            drop(row.price.units() <= 0 ? QStringLiteral("цена (PRICE1) не больше нуля")
                                        : QStringLiteral("цена (PRICE1) слишком велика"),
                 field(ColPrice));
            continue;
        }
        const int int32Min = std::numeric_limits<int>::min(), int32Max = std::numeric_limits<int>::max();
        if (col[ColCode] >= 0)
            need(readText(field(ColCode), row.code, 30), QStringLiteral("код (CODE) длиннее 30 символов или с недопустимым символом"), ColCode);
        if (col[ColDopInfo] >= 0)
            need(readText(field(ColDopInfo), row.dopInfo, 5),
                 QStringLiteral("DOP_INFO длиннее 5 символов или с недопустимым символом"), ColDopInfo);
        if (col[ColUpak] >= 0)
            need(readText(field(ColUpak), row.upak, 10),
                 QStringLiteral("упаковка (UPAK) длиннее 10 символов или с недопустимым символом"), ColUpak);
        if (col[ColFabr] >= 0)
            need(readInt(field(ColFabr), row.fabrNameId, int32Min, int32Max),
                 QStringLiteral("код производителя (FABR) не целое число"), ColFabr);
        if (col[ColQnt] >= 0)
            need(readInt(field(ColQnt), row.balance, int32Min, int32Max), QStringLiteral("количество (QNT) не целое число"),
                 ColQnt);
        if (col[ColMinQnt] >= 0)
            need(readInt(field(ColMinQnt), row.minZakaz, int32Min, int32Max),
                 QStringLiteral("минимальный заказ (MIN_QNT) не целое число"), ColMinQnt);
        if (col[ColNds] >= 0)
            need(readInt(field(ColNds), row.ndsValue, -32768, 32767), QStringLiteral("ставка НДС (NDS) не целое число"),
                 ColNds);
        if (col[ColRatio] >= 0)
            need(readInt(field(ColRatio), row.ratioQnt, int32Min, int32Max),
                 QStringLiteral("кратность (RATIO_QNT) не целое число"), ColRatio);
        if (col[ColRegPrc] >= 0)
            need(readPointDecimal(field(ColRegPrc), row.regPrice), QStringLiteral("цена реестра (REGPRC) не читается"),
                 ColRegPrc);
        if (col[ColProdPrc] >= 0)
            need(readPointDecimal(field(ColProdPrc), row.prodPrice),
                 QStringLiteral("цена производителя (PRODPRC) не читается"), ColProdPrc);
        if (col[ColGdate] >= 0) {
            const QString g = field(ColGdate).trimmed();
            std::optional<QDate> d = kit::parseDate(g);
            if (!d)
                d = kit::parseShortDate(g);
            row.validity = d.value_or(fallbackDate);
        }
        if (ok)
            r.rows.push_back(std::move(row));
    }
    return r;
}

// --- price index ------------------------------------------------------------------------------

QByteArray EncodePriceIndex(const std::vector<PriceIndexRecord>& records)
{
    QByteArray out(qsizetype(records.size() * 8), Qt::Uninitialized);
    char* p = out.data();
    for (const PriceIndexRecord& rec : records) {
        qToLittleEndian<std::int32_t>(rec.id, p);
        qToLittleEndian<std::int32_t>(rec.kopecks, p + 4);
        p += 8;
    }
    return out;
}

std::optional<std::vector<PriceIndexRecord>> DecodePriceIndex(const QByteArray& entry)
{
    if (entry.size() % 8 != 0)
        return std::nullopt;
    std::vector<PriceIndexRecord> out(size_t(entry.size() / 8));
    const char* p = entry.constData();
    for (PriceIndexRecord& rec : out) {
        rec.id = qFromLittleEndian<std::int32_t>(p);
        rec.kopecks = qFromLittleEndian<std::int32_t>(p + 4);
        p += 8;
    }
    return out;
}

// --- the step ---------------------------------------------------------------------------------

namespace {

// The error as the protocol row tells it: the program's own Russian text, or the reason in
// Russian for an engine's or the system's.
QString errorText(const std::exception& e)
{
    return core::EngineErrorReason(e);
}

Value optInt(const std::optional<int>& v)
{
    return v ? Value(*v) : Value();
}

Value optText(const std::optional<QString>& v)
{
    return v ? Value(*v) : Value();
}

Value optDecimal(const std::optional<Decimal>& v)
{
    return v ? Value(*v) : Value();
}

// The rows of a price file reach the server a block at a time: one round trip carries this many
// rows. Row by row, every line waits for the server and the program to be scheduled in turn,
// which on a server busy with other workplaces costs far more than the insert itself.
constexpr int kInsertBlockRows = 50;

// The columns a price row is written with (DISTRIB_ID, the same for the whole file, apart).
const char* const kInsertColumns[] = {"ID",        "CODE_DISTRIB", "TRADE_NAME_ID", "FABR_NAME_ID", "PRICE",
                                      "PERIOD_OF_VALIDITY", "BALANCE", "UPAK",       "MIN_ZAKAZ",   "NDS_VALUE",
                                      "RATIO_QNT", "DOP_INFO",     "DISTR_RPRICE",  "DISTR_PPRICE"};
constexpr int kInsertColumnCount = int(sizeof(kInsertColumns) / sizeof(kInsertColumns[0]));

// One statement inserting `rows` price rows: an EXECUTE BLOCK whose inputs are typed as the
// columns they fill (so every value converts as it would in a plain INSERT) and whose body runs
// the rows' INSERTs in order, each with the table's triggers. Input k of row r is named
// R<r>_<k>; the distributor is DISTRIB_ID.
QString priceInsertBlockSql(int rows)
{
    QStringList inputs{QStringLiteral("DISTRIB_ID TYPE OF COLUMN TBL_PRICE_LISTS.DISTRIB_ID = :DISTRIB_ID")};
    QStringList columns{QStringLiteral("DISTRIB_ID")};
    for (const char* c : kInsertColumns)
        columns << QString::fromLatin1(c);
    const QString columnList = columns.join(QLatin1Char(','));
    QString body;
    for (int r = 0; r < rows; ++r) {
        QStringList values{QStringLiteral(":DISTRIB_ID")};
        for (int k = 0; k < kInsertColumnCount; ++k) {
            const QString name = QStringLiteral("R%1_%2").arg(r).arg(k);
            inputs << QStringLiteral("%1 TYPE OF COLUMN TBL_PRICE_LISTS.%2 = :%1").arg(name, QString::fromLatin1(kInsertColumns[k]));
            values << QLatin1Char(':') + name;
        }
        body += QStringLiteral("INSERT INTO TBL_PRICE_LISTS (%1) VALUES (%2);\n").arg(columnList, values.join(QLatin1Char(',')));
    }
    return QStringLiteral("EXECUTE BLOCK (") + inputs.join(QStringLiteral(", ")) + QStringLiteral(")\nAS\nBEGIN\n") + body
        + QStringLiteral("END");
}

// Writes price rows of one distributor in blocks; the rows go in the order they are added.
class PriceRowWriter {
public:
    PriceRowWriter(kit::fb::Transaction& tr, const Value& distribId) : m_tr(tr), m_distribId(distribId) {}

    void add(std::vector<Value> row)
    {
        m_rows.push_back(std::move(row));
        if (int(m_rows.size()) == kInsertBlockRows)
            flush();
    }
    void flush()
    {
        if (m_rows.empty())
            return;
        const int n = int(m_rows.size());
        Block& block = n == kInsertBlockRows ? m_full : m_last;
        if (!block.st || block.rows != n)
            block.prepare(m_tr, n);
        block.st->set(block.distrib, m_distribId);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < kInsertColumnCount; ++k)
                block.st->set(block.inputs[size_t(r * kInsertColumnCount + k)], m_rows[size_t(r)][size_t(k)]);
        block.st->execute();
        m_rows.clear();
    }

private:
    struct Block {
        std::unique_ptr<kit::fb::Statement> st;
        int rows = 0;
        int distrib = -1;
        std::vector<int> inputs;   // row r, column k at r * kInsertColumnCount + k
        void prepare(kit::fb::Transaction& tr, int n)
        {
            st = std::make_unique<kit::fb::Statement>(tr, priceInsertBlockSql(n));
            rows = n;
            distrib = st->paramIndex(u"DISTRIB_ID");
            inputs.clear();
            for (int r = 0; r < n; ++r)
                for (int k = 0; k < kInsertColumnCount; ++k)
                    inputs.push_back(st->paramIndex(QStringLiteral("R%1_%2").arg(r).arg(k)));
        }
    };
    kit::fb::Transaction& m_tr;
    Value m_distribId;
    std::vector<std::vector<Value>> m_rows;
    Block m_full, m_last;   // full blocks; the shorter last block of a file
};

} // namespace

PriceListLoader::PriceListLoader(kit::fb::Database& db, PriceStepHooks hooks, ProgressSink progress)
    : m_db(db), m_hooks(std::move(hooks)), m_progress(std::move(progress)),
      m_tr(std::make_unique<kit::fb::Transaction>(db, kit::fb::TransactionOptions{false, true, PriceLockTimeoutSeconds}))
{
}

PriceListLoader::~PriceListLoader() = default;

QDateTime PriceListLoader::now() const
{
    return m_hooks.now ? m_hooks.now() : QDateTime::currentDateTime();
}

namespace {

// An HTML page where data was expected (an error page of a web server or a proxy).
bool isHtmlPage(const QByteArray& reply)
{
    const QByteArray head = reply.left(512).trimmed().toLower();
    return head.startsWith("<!doctype html") || head.startsWith("<html") || head.contains("<html")
        || (head.startsWith("<") && head.contains("<head>"));
}

} // namespace

QByteArray PriceListLoader::fetch(const QString& url, const QString& step)
{
    QByteArray reply;
    HttpReplyInfo info;
    try {
        HttpGetStream(url, reply, 0, &info);
    } catch (const ExchangeError& e) {
        throw ExchangeError(MsgStepFailed.arg(step, e.message()));
    }
    if (!info.received)
        throw ExchangeError(MsgStepFailed.arg(step, MsgNoConnection));
    if (!reply.startsWith("PK")) {
        try {
            CheckGatewayTimeout(reply);
        } catch (const ExchangeError& e) {
            throw ExchangeError(MsgStepFailed.arg(step, e.message()));
        }
    }
    if (info.status >= 400)
        throw ExchangeError(MsgStepFailed.arg(step, MsgServerErrorStatus.arg(info.status)));
    if (isHtmlPage(reply))
        throw ExchangeError(MsgStepFailed.arg(step, MsgServerSentPage));
    return reply;
}

void PriceListLoader::LoadPriceLists()
{
    m_changed = false;
    m_changedDistribs.clear();
    m_partialRebuild = false;
    // One workplace at a time; inside a full update the mark is already this connection's.
    UpdateMark mark(m_db);
    // A rebuild that an error or a kill cut short is done first.
    if (price_cross_mark::isSet(m_db))
        RebuildPriceCross();
    try {
        loadLists();
    } catch (...) {
        // Lists imported before the error stay: the consolidated rows are brought in line with
        // them before the error ends the step.
        const bool imported = m_changed;
        try {
            if (m_tr->isActive())
                m_tr->rollback();
            if (imported && price_cross_mark::isSet(m_db))
                RebuildPriceCross();
        } catch (...) {
        }
        throw;
    }
}

void PriceListLoader::loadLists()
{
    const ProgressSink& p = m_progress;

    p.log(ProgressSink::NewRow, MsgLoadClientConfig);
    const QByteArray confBytes = fetch(m_hooks.scriptUrl(QStringLiteral("conf")), MsgLoadClientConfig);
    m_conf = SplitReplyLines(DecodeCp1251(confBytes));
    m_bytes = m_conf.join(QStringLiteral("\r\n")).size();
    p.log(ProgressSink::RowDone);

    p.log(ProgressSink::NewRow, MsgLoadDistribData);
    LoadDistributors();
    {
        // A list without a price line of any known distributor cannot be told from a broken
        // reply, and taking it at its word would withdraw every price list.
        bool anyPriceLine = false;
        auto ds = kit::fb::query(*m_tr, QStringLiteral("SELECT DISTRIB_CODE FROM TBL_DISTRIBS"));
        while (!anyPriceLine && ds->next()) {
            const QString prefix = QStringLiteral("p") + ds->field(0).asString() + QLatin1Char('=');
            anyPriceLine = std::any_of(m_conf.cbegin(), m_conf.cend(),
                                       [&](const QString& line) { return line.startsWith(prefix); });
        }
        if (!anyPriceLine)
            throw ExchangeError(MsgStepFailed.arg(MsgLoadClientConfig, MsgConfigWithoutPrices));
    }
    if (m_hooks.updateOrderDlls)
        m_hooks.updateOrderDlls(m_conf);
    p.log(ProgressSink::RowDone);

    p.log(ProgressSink::NewRow, MsgCheckFreshPrices);
    struct Distrib {
        QString code, name, lastPrice;
    };
    std::vector<Distrib> distribs;
    {
        auto ds = kit::fb::query(*m_tr, QStringLiteral("SELECT ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, "
                                                       "LAST_PRICE_LIST, LOAD_PRICE FROM TBL_DISTRIBS WHERE LOAD_PRICE = 1"));
        while (ds->next())
            distribs.push_back({ds->field(1).asString(), ds->field(2).asString(), ds->field(4).asString()});
    }
    bool anyUpdated = false;
    for (const Distrib& d : distribs) {
        const QString serverName = ConfigPriceName(m_conf, d.code);
        const bool listed = std::any_of(m_conf.cbegin(), m_conf.cend(), [&](const QString& line) {
            return line.startsWith(QStringLiteral("p") + d.code + QLatin1Char('='));
        });
        // An empty local name differs from any name on the server.
        if (!listed || (!d.lastPrice.isEmpty() && serverName == d.lastPrice))
            continue;
        anyUpdated = true;
        p.log(ProgressSink::RowDone);
        p.log(ProgressSink::NewRow, MsgUpdatePriceOf + d.name);
        downloadPrice(d.code, d.name, d.lastPrice);
    }
    if (!anyUpdated)
        p.log(ProgressSink::RowDone);

    p.log(ProgressSink::NewRow, MsgDeleteMissingPrices);
    bool withdrawn = false;
    withdrawMissing(withdrawn);
    p.log(ProgressSink::RowDone);

    // Names that arrive now may complete lines of any distributor: then every line is checked.
    const QString nameCount = QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM TBL_TRADE_NAME) + (SELECT COUNT(*) FROM TBL_FABR_NAME) FROM RDB$DATABASE");
    const std::int64_t namesBefore = kit::fb::queryValue(*m_tr, nameCount).asInt64();
    if (m_hooks.loadMissingNames)
        m_hooks.loadMissingNames();
    const bool namesChanged = kit::fb::queryValue(*m_tr, nameCount).asInt64() != namesBefore;
    m_tr->commitRetaining();

    if (withdrawn || m_changed || price_cross_mark::isSet(*m_tr)) {
        // Only the changed distributors' rows, unless names arrived that may complete lines
        // of any distributor.
        m_partialRebuild = !namesChanged && !m_changedDistribs.empty();
        RebuildPriceCross();
        m_partialRebuild = false;
        recountPositions();
        if (m_hooks.afterRebuild)
            m_hooks.afterRebuild();
    }
    // The step is over: end the price transaction instead of keeping its context for the run.
    m_tr->commit();
}

void PriceListLoader::downloadPrice(const QString& code, const QString& name, const QString& lastPrice)
{
    const ProgressSink& p = m_progress;
    const QString row = MsgUpdatePriceOf + name;
    p.log(ProgressSink::RowStatus, MsgStatusLoading);
    QByteArray reply;
    HttpReplyInfo info;
    try {
        HttpGetStream(m_hooks.scriptUrl(QStringLiteral("price")) + UrlParam(QStringLiteral("last_price"), lastPrice)
                          + UrlParam(QStringLiteral("distrib_code"), code),
                      reply, 0, &info);
    } catch (const ExchangeError& e) {
        // A time-out ends the step (and the full update).
        p.log(ProgressSink::RowFailed, e.message());
        throw ExchangeError(MsgStepFailed.arg(row, e.message()));
    }
    // Every other failure is this distributor's: its old list stays and the row says why.
    if (!info.received) {
        p.log(ProgressSink::RowFailed, MsgNoConnection);
        return;
    }
    if (!reply.startsWith("PK")) {
        try {
            CheckGatewayTimeout(reply);
        } catch (const ExchangeError& e) {
            p.log(ProgressSink::RowFailed, e.message());
            return;
        }
    }
    if (info.status >= 400) {
        p.log(ProgressSink::RowFailed, MsgServerErrorStatus.arg(info.status));
        return;
    }
    if (isHtmlPage(reply)) {
        p.log(ProgressSink::RowFailed, MsgServerSentPage);
        return;
    }
    // A reply of 100 bytes or less: nothing new for this distributor.
    if (reply.size() <= 100) {
        p.log(ProgressSink::RowDone);
        return;
    }
    m_bytes += reply.size();
    p.log(ProgressSink::RowStatus, MsgStatusUnpacking);
    QString entryName;
    try {
        const kit::zip::Archive zip = kit::zip::Archive::open(reply);
        if (zip.entries().empty())
            throw ExchangeError(MsgEmptyPricePacket);
        entryName = zip.entries().front().name;
        // Names from the server are plain file names: nothing that reaches another folder.
        if (entryName.contains(QLatin1Char('/')) || entryName.contains(QLatin1Char('\\'))
            || entryName.contains(QLatin1String("..")) || entryName.contains(QLatin1Char(':'))
            || entryName.contains(QChar(0)))
            throw ExchangeError(MsgBadEntryName.arg(entryName));
        QString fileName = entryName;
        if (fileName.contains(QLatin1String(".txt")))
            fileName.chop(4);
        // The name is stored as the distributor's last list (55 characters): a longer one is
        // this distributor's fault, not the step's.
        if (fileName.trimmed().isEmpty() || fileName.size() > MaxPriceListNameChars)
            throw ExchangeError(MsgBadEntryName.arg(entryName));
        const std::optional<QByteArray> text = zip.extract(fileName + QStringLiteral(".txt"), m_hooks.maxEntryBytes);
        if (!text)
            throw ExchangeError(MsgCannotUnpack);
        p.log(ProgressSink::RowStatus, MsgStatusWriting);
        ImportPriceFile(*text, code, fileName);
        p.log(ProgressSink::RowDone, MsgPriceImported.arg(m_lastKept).arg(m_lastDropped)
                                         + (m_lastFirstDropped.isEmpty() ? QString() : QStringLiteral("; ") + m_lastFirstDropped));
    } catch (const kit::zip::ZipTooLarge& e) {
        p.log(ProgressSink::RowFailed, MsgEntryTooLarge.arg(entryName).arg(e.limit() / (1024 * 1024)));
    } catch (const kit::zip::ZipError&) {
        p.log(ProgressSink::RowFailed, MsgCannotUnpack);
    } catch (const kit::fb::Error& e) {
        // A database error is not this distributor's: it ends the step.
        p.log(ProgressSink::RowFailed, errorText(e));
        throw;
    } catch (const std::bad_alloc&) {
        p.log(ProgressSink::RowFailed, MsgOutOfMemory);
    } catch (const std::exception& e) {
        p.log(ProgressSink::RowFailed, errorText(e));
    }
}

bool PriceListLoader::RebuildPriceCross()
{
    const ProgressSink& p = m_progress;
    p.log(ProgressSink::NewRow, MsgRecalcData);
    try {
        if (m_hooks.rebuildPriceCross) {
            const std::vector<int> changed = m_changedDistribs;
            const std::function<void()> rebuild =
                m_partialRebuild && m_hooks.rebuildChangedPriceCross
                    ? std::function<void()>([this, changed] { m_hooks.rebuildChangedPriceCross(changed); })
                    : m_hooks.rebuildPriceCross;
            kit::fb::Transaction* tr = m_hooks.rebuildTransaction ? m_hooks.rebuildTransaction() : nullptr;
            if (tr) {
                price_cross_mark::clearAndRebuild(*tr, rebuild);
            } else {
                rebuild();
                kit::fb::Transaction own(m_db, kit::fb::TransactionOptions{false, true, PriceLockTimeoutSeconds});
                kit::fb::execute(own, QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET REBUILD_NEEDED = 0"));
                own.commit();
            }
        }
        p.log(ProgressSink::RowDone);
        return true;
    } catch (const std::exception& e) {
        // The mark stays set: the next start or update rebuilds again. The stored price lists
        // and their index are kept, so nothing has to be downloaded anew.
        const QString message = errorText(e);
        p.log(ProgressSink::RowFailed, message);
        p.error(MsgRecalcFailed + QStringLiteral("\r\n") + message + QStringLiteral("\r\n") + MsgRepeatLoading);
        return false;
    }
}

bool PriceListLoader::RebuildIfMarked()
{
    if (!price_cross_mark::isSet(m_db))
        return false;
    const UpdateMark::Take take = UpdateMark::tryTake(m_db);
    // Another workplace is updating: it rebuilds when it is done.
    if (take == UpdateMark::Take::Busy)
        return false;
    struct Release {
        kit::fb::Database& db;
        bool release;
        ~Release()
        {
            if (release)
                try {
                    UpdateMark::release(db);
                } catch (...) {
                }
        }
    } release{m_db, take == UpdateMark::Take::Taken};
    return RebuildPriceCross();
}

void PriceListLoader::recountPositions()
{
    kit::fb::execute(*m_tr, QStringLiteral(
        "EXECUTE BLOCK AS\n"
        "DECLARE VARIABLE D_ID INTEGER;\n"
        "DECLARE VARIABLE N INTEGER;\n"
        "BEGIN\n"
        "  UPDATE TBL_DISTRIBS SET COUNT_POSITION_IN_PRICE = 0;\n"
        "  FOR SELECT DISTRIB_ID, COUNT(*) FROM TBL_PRICE_LISTS GROUP BY DISTRIB_ID INTO :D_ID, :N DO\n"
        "    UPDATE TBL_DISTRIBS SET COUNT_POSITION_IN_PRICE = :N WHERE ID = :D_ID;\n"
        "END"));
    m_tr->commitRetaining();
}

void PriceListLoader::withdrawMissing(bool& withdrawn)
{
    std::vector<std::pair<QString, int>> owners;
    {
        auto ds = kit::fb::query(*m_tr, QStringLiteral(
            "SELECT DISTINCT D.DISTRIB_CODE, D.LOAD_PRICE FROM TBL_DISTRIBS D "
            "WHERE EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P WHERE P.DISTRIB_ID = D.ID)"));
        while (ds->next())
            owners.emplace_back(ds->field(0).asString(), ds->field(1).asInt());
    }
    for (const auto& [code, loadPrice] : owners) {
        if (!ConfigPriceName(m_conf, code).isEmpty() && loadPrice != 0)
            continue;
        const Value id = kit::fb::queryValue(*m_tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"),
                                             {{QStringLiteral("CODE"), code}});
        if (!id.isNull()) {
            kit::fb::execute(*m_tr, QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :ID"),
                             {{QStringLiteral("ID"), id}});
            kit::fb::execute(*m_tr, QStringLiteral("UPDATE TBL_DISTRIBS D SET LAST_PRICE_LIST = NULL WHERE ID = :ID"),
                             {{QStringLiteral("ID"), id}});
            m_changedDistribs.push_back(id.asInt());
            price_cross_mark::set(*m_tr);
        }
        withdrawn = true;
    }
}

void PriceListLoader::LoadDistributors()
{
    const QByteArray reply = fetch(m_hooks.scriptUrl(QStringLiteral("distrib_data")), MsgLoadDistribData);
    m_bytes += reply.size();
    try {
        SaveDistributors(reply);
    } catch (const kit::zip::ZipTooLarge& e) {
        throw ExchangeError(MsgStepFailed.arg(MsgLoadDistribData,
                                              QStringLiteral("файл в пакете больше допустимых %1 МБ.").arg(e.limit() / (1024 * 1024))));
    } catch (const kit::zip::ZipError&) {
        throw ExchangeError(MsgStepFailed.arg(MsgLoadDistribData, MsgCannotUnpack));
    }
}

void PriceListLoader::SaveDistributors(const QByteArray& zipBytes)
{
    kit::fb::Transaction tr(m_db, kit::fb::TransactionOptions{false, true, PriceLockTimeoutSeconds});
    const kit::zip::Archive zip = kit::zip::Archive::open(zipBytes);
    kit::fb::Statement find(tr, QStringLiteral("SELECT FIRST 1 ID, SEND_ZAKAZ_PARAMS FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"));
    kit::fb::Statement update(tr, QStringLiteral(
        "UPDATE TBL_DISTRIBS SET NAME_DISTRIB = :NAME, CITY_DISTRIB = :CITY, PHONE_DISTRIB = :PHONE, "
        "ADDRESS_DISTRIB = :ADDRESS, SEND_ORDER_DLL = :DLL, EMAIL_TO_SEND_ZAKAZ = :EMAIL, WWW_ADDRESS = :WWW, "
        "GEO_COORDS = :GEO, SUM_MIN_ZAKAZ = :SUM_MIN, WORKING_CONDITIONS = :COND, SERVER_ID = :SERVER_ID, "
        "USER_LIFETIME = 100, SERVER_LIFETIME = 100, SEND_ZAKAZ_PARAMS = :PARAMS WHERE DISTRIB_CODE = :CODE"));
    kit::fb::Statement insert(tr, QStringLiteral(
        "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, PHONE_DISTRIB, ADDRESS_DISTRIB, "
        "SEND_ORDER_DLL, EMAIL_TO_SEND_ZAKAZ, WWW_ADDRESS, GEO_COORDS, SUM_MIN_ZAKAZ, WORKING_CONDITIONS, SERVER_ID, "
        "USER_LIFETIME, SERVER_LIFETIME, SEND_ZAKAZ_PARAMS) VALUES (:ID, :CODE, :NAME, :CITY, :PHONE, :ADDRESS, :DLL, "
        ":EMAIL, :WWW, :GEO, :SUM_MIN, :COND, :SERVER_ID, 100, 100, :PARAMS)"));
    for (const kit::zip::Entry& entry : zip.entries()) {
        if (entry.isDirectory)
            continue;
        const QStringList lines = SplitReplyLines(DecodeCp1251(zip.read(entry, m_hooks.maxEntryBytes)));
        const DistribDirectoryEntry e = ParseDistribEntry(entry.name, lines);
        find.set(u"CODE", e.code);
        find.execute();
        const bool exists = find.hasOutput();
        const Value params = exists ? find.out(1) : Value(QString());
        kit::fb::Statement& st = exists ? update : insert;
        st.set(u"CODE", e.code).set(u"NAME", e.name).set(u"CITY", e.city).set(u"PHONE", e.phone);
        st.set(u"ADDRESS", e.address).set(u"DLL", e.sendOrderDll).set(u"EMAIL", e.email).set(u"WWW", e.www);
        st.set(u"GEO", e.geoCoords).set(u"SUM_MIN", e.sumMinZakaz).set(u"COND", e.workingConditions);
        st.set(u"SERVER_ID", e.serverId).set(u"PARAMS", params);
        if (!exists)
            st.set(u"ID", qlonglong(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_DISTRIBS_ID"))));
        st.execute();
    }
    tr.commit();
}

void PriceListLoader::ImportPriceFile(const QByteArray& fileBytes, const QString& distribCode, const QString& fileName)
{
    const ProgressSink& p = m_progress;
    struct BarReset {
        const ProgressSink& p;
        ~BarReset() { p.bar(0, 0); }
    } barReset{p};

    const QDateTime stamp = now();
    const ParsedPriceFile file = ParsePriceFile(DecodePriceFileText(fileBytes), stamp.date());
    if (!file.ok())
        throw ExchangeError(file.error);
    // A file that keeps no line is broken, not an empty offer: the old list stays.
    if (file.rows.empty())
        throw ExchangeError(MsgPriceFileNoRows.arg(file.dropped())
                            + (file.firstDropped.isEmpty() ? QString() : QStringLiteral(" Первая из них: ") + file.firstDropped + u'.'));
    m_lastKept = int(file.rows.size());
    m_lastDropped = file.dropped();
    m_lastFirstDropped = file.firstDropped;

    kit::fb::Transaction& tr = *m_tr;
    const Value distribId = kit::fb::queryValue(
        tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"), {{QStringLiteral("CODE"), distribCode}});
    if (distribId.isNull())
        throw ExchangeError(MsgPriceNoDistrib.arg(distribCode));

    const QString savepoint = QStringLiteral("PRICE_IMPORT");
    tr.savepoint(savepoint);
    try {
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :ID"), {{QStringLiteral("ID"), distribId}});

        // One generator call per file: the block ends at G, the data line k gets G - N + k.
        const std::int64_t n = file.dataLines;
        const std::int64_t last = kit::fb::reserveValues(tr, QStringLiteral("GEN_TBL_PRICE_LISTS_ID"), n + 5) + n + 4;
        const std::int64_t firstId = last - n + 1;
        if (last > std::numeric_limits<std::int32_t>::max())
            throw ExchangeError(QStringLiteral("Исчерпан генератор идентификаторов строк прайс-листа."));

        PriceRowWriter writer(tr, distribId);

        std::vector<PriceIndexRecord> index;
        index.reserve(file.rows.size());
        const int total = file.dataLines;
        p.bar(0, total);
        size_t next = 0;
        for (int k = 1; k <= total; ++k) {
            const int toRead = total - k;
            if (toRead % 300 == 0) {
                p.bar(k, total);
                p.events();
            }
            if (next >= file.rows.size() || file.rows[next].number != k)
                continue;
            const PriceRow& row = file.rows[next++];
            const std::int64_t id = firstId + k - 1;
            // In the order of kInsertColumns.
            writer.add({Value(qlonglong(id)), optText(row.code), Value(row.tradeNameId), optInt(row.fabrNameId),
                        Value(row.price), row.validity ? Value(*row.validity) : Value(), optInt(row.balance),
                        optText(row.upak), optInt(row.minZakaz), optInt(row.ndsValue), optInt(row.ratioQnt),
                        optText(row.dopInfo), optDecimal(row.regPrice), optDecimal(row.prodPrice)});
            index.push_back({static_cast<std::int32_t>(id), row.priceKopecks()});
        }
        writer.flush();

        QByteArray blob = EncodePriceIndex(index);
        ZipStream(blob, PriceIndexEntryName);
        kit::fb::execute(tr, QStringLiteral(
            "UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = :NAME, LAST_PRICE_DATATIME = :STAMP, NAME_PRICE_LIST = NULL, "
            "PRICE_DATA = :DATA WHERE ID = :ID"),
            {{QStringLiteral("NAME"), fileName}, {QStringLiteral("STAMP"), stamp}, {QStringLiteral("DATA"), blob},
             {QStringLiteral("ID"), distribId}});
        // The consolidated rows no longer match: marked in the same transaction.
        price_cross_mark::set(tr);
        tr.releaseSavepoint(savepoint);
    } catch (...) {
        try {
            tr.rollbackToSavepoint(savepoint);
            tr.releaseSavepoint(savepoint);
        } catch (...) {
        }
        throw;
    }
    tr.commitRetaining();
    if (m_hooks.priceFileImported)
        m_hooks.priceFileImported();
    m_changed = true;
    if (std::find(m_changedDistribs.begin(), m_changedDistribs.end(), distribId.asInt()) == m_changedDistribs.end())
        m_changedDistribs.push_back(distribId.asInt());
}
