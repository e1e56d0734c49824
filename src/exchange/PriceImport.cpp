#include "exchange/PriceImport.h"

#include "core/EngineErrorText.h"
#include "core/ProgramFile.h"
#include "exchange/PriceMarks.h"
#include "exchange/Utils.h"
#include "kit/text/codepage.h"
#include "kit/text/dates.h"
#include "kit/zip/zip_archive.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>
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

bool IsStorablePriceListName(const QString& name)
{
    if (name.trimmed().isEmpty() || name.size() > MaxPriceListNameChars)
        return false;
    for (QChar c : name)
        if (!c.isPrint())
            return false;
    return kit::canEncode(kit::Codepage::Windows1251, name);
}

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

static_assert(ColumnCount == PriceFileParser::KnownColumns);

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
    PriceFileScan scan;
    scan.add(bytes.constData(), bytes.size());
    PriceFileDecoder decoder(scan.isUtf8());
    QString text;
    decoder.decode(bytes.constData(), bytes.size(), text);
    return text;
}

// --- reading a price file as a stream ---------------------------------------------------------

void PriceFileScan::add(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (m_bytes + i < 3)
            m_head.append(char(b));
        if (b == '\r') {
            ++m_breaks;
            m_afterBreak = false;
        } else if (b == '\n') {
            if (!m_lastWasCr)
                ++m_breaks;
            m_afterBreak = false;
        } else {
            m_afterBreak = true;
        }
        m_lastWasCr = b == '\r';
        if (b >= 0x80)
            m_nonAscii = true;
        if (m_utf8Broken)
            continue;
        // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF.
        if (m_need > 0) {
            if (b < m_lo || b > m_hi) {
                m_utf8Broken = true;
                continue;
            }
            --m_need;
            m_lo = 0x80;
            m_hi = 0xBF;
        } else if (b >= 0x80) {
            if (b >= 0xC2 && b <= 0xDF) {
                m_need = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                m_need = 2;
                m_lo = b == 0xE0 ? 0xA0 : 0x80;
                m_hi = b == 0xED ? 0x9F : 0xBF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                m_need = 3;
                m_lo = b == 0xF0 ? 0x90 : 0x80;
                m_hi = b == 0xF4 ? 0x8F : 0xBF;
            } else {
                m_utf8Broken = true;
            }
        }
    }
    m_bytes += size;
}

bool PriceFileScan::isUtf8() const
{
    // Windows-1251 is what the server sends; a file that is valid UTF-8 and has letters beyond
    // ASCII was written in UTF-8 and would otherwise turn every Cyrillic letter into two. A
    // sequence cut off at the end is not valid UTF-8.
    return m_nonAscii && !m_utf8Broken && m_need == 0;
}

qint64 PriceFileScan::lines() const
{
    // A final line break adds no line; a file of a byte-order mark alone has no line.
    if (isUtf8() && m_bytes == 3 && m_head == QByteArray("\xEF\xBB\xBF", 3))
        return 0;
    return m_breaks + (m_afterBreak ? 1 : 0);
}

PriceFileDecoder::PriceFileDecoder(bool utf8) : m_utf8(utf8)
{
    if (utf8)
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
}

void PriceFileDecoder::decode(const char* data, qsizetype size, QString& out)
{
    out = m_utf8 ? m_decoder.decode(QByteArrayView(data, size)) : kit::decode(kit::Codepage::Windows1251, QByteArrayView(data, size));
    // The byte-order mark of a UTF-8 file is no part of its first line.
    if (m_first && !out.isEmpty()) {
        m_first = false;
        if (m_utf8 && out.startsWith(QChar(0xFEFF)))
            out.remove(0, 1);
    }
}

void PriceLineSplitter::add(QStringView text, const std::function<void(QStringView)>& line)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        // The LF of a CR LF whose CR ended the previous piece.
        if (c == u'\n' && i == 0 && m_lastWasCr) {
            m_lastWasCr = false;
            start = 1;
            continue;
        }
        keep(text.mid(start, i - start));
        line(m_partial);
        m_partial.clear();
        m_pending = false;
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        m_lastWasCr = c == u'\r' && i + 1 == n;
        start = i + 1;
    }
    if (start < n) {
        keep(text.mid(start));
        m_pending = true;
        m_lastWasCr = false;
    }
}

void PriceLineSplitter::finish(const std::function<void(QStringView)>& line)
{
    if (m_pending)
        line(m_partial);
    m_partial.clear();
    m_pending = false;
    m_lastWasCr = false;
}

void PriceLineSplitter::keep(QStringView piece)
{
    // No line of a price file is read past this: a longer one is refused by its length alone,
    // and a file without line breaks does not grow in memory.
    const qsizetype room = MaxPriceLineChars + 1 - m_partial.size();
    if (room > 0)
        m_partial.append(piece.left(room));
}

PriceFileParser::PriceFileParser(const QDate& today) : m_fallbackDate(today.addDays(366).year(), 12, 30) {}

const PriceRow* PriceFileParser::addLine(QStringView line)
{
    ++m_lines;
    if (m_lines == 1) {
        m_file.separator = line.size() > 1000 ? QString() : PriceFileSeparator(line.toString());
        if (m_file.separator.isEmpty())
            m_file.error = MsgPriceFileBadSeparator;
        return nullptr;
    }
    if (!m_file.error.isEmpty())
        return nullptr;
    if (m_lines == 2) {
        readHeader(line);
        return nullptr;
    }
    const int k = int(m_lines - 2);
    m_file.dataLines = k;
    return readRow(line, k) ? &m_row : nullptr;
}

void PriceFileParser::finish()
{
    if (m_lines < 3)
        m_file.error = MsgPriceFileTooShort;
}

void PriceFileParser::readHeader(QStringView line)
{
    if (line.size() > MaxPriceLineChars) {
        m_file.error = MsgPriceFileBadHeader;
        return;
    }
    for (QStringView name : line.split(QStringView(m_file.separator))) {
        if (name.isEmpty())
            break;
        m_file.header << name.toString();
    }
    for (int c = 0; c < ColumnCount; ++c) {
        m_col[c] = -1;
        for (int i = 0; i < m_file.header.size(); ++i) {
            if (m_file.header[i].trimmed().compare(QLatin1String(kColumnNames[c]), Qt::CaseInsensitive) == 0) {
                m_col[c] = i;
                break;
            }
        }
    }
    for (int c : {ColName, ColPrice}) {
        if (m_col[c] < 0) {
            m_file.error = MsgPriceFileNoColumn.arg(QLatin1String(kColumnNames[c]));
            return;
        }
    }
}

bool PriceFileParser::readRow(QStringView line, int k)
{
    if (line.trimmed().isEmpty())
        return false;
    ParsedPriceFile& r = m_file;
    ++r.filledLines;
    // The first line that is not kept is told with the reason and the value.
    const auto drop = [&r, k](const QString& why, const QString& value) {
        if (r.firstDropped.isEmpty())
            r.firstDropped = MsgPriceLineDropped.arg(k).arg(why, value.left(40));
    };
    // No price line is anywhere near this long: it is dropped without being cut up.
    if (line.size() > MaxPriceLineChars) {
        drop(QStringLiteral("строка длиннее %1 символов").arg(MaxPriceLineChars), line.left(40).toString());
        return false;
    }
    const int* col = m_col;
    const QList<QStringView> f = line.split(QStringView(r.separator));
    auto field = [&](int c) -> QString {
        return col[c] >= 0 && col[c] < f.size() ? f[col[c]].toString() : QString();
    };

    m_row = PriceRow{};
    PriceRow& row = m_row;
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
        return false;  // a price too large for money is no price: the line is dropped
    }
    if (!ok)
        return false;
    if (row.tradeNameId <= 0) {
        drop(QStringLiteral("нет кода наименования (NAME)"), field(ColName));
        return false;
    }
    if (row.price.units() <= 0 || row.price.units() > std::numeric_limits<std::int32_t>::max()) {
        drop(row.price.units() <= 0 ? QStringLiteral("цена (PRICE1) не больше нуля")
                                    : QStringLiteral("цена (PRICE1) слишком велика"),
             field(ColPrice));
        return false;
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
        row.validity = d.value_or(m_fallbackDate);
    }
    if (ok)
        ++m_kept;
    return ok;
}

ParsedPriceFile ParsePriceFile(const QString& text, const QDate& today)
{
    PriceFileParser parser(today);
    PriceLineSplitter splitter;
    std::vector<PriceRow> rows;
    const auto line = [&](QStringView l) {
        if (const PriceRow* row = parser.addLine(l))
            rows.push_back(*row);
    };
    splitter.add(text, line);
    splitter.finish(line);
    parser.finish();
    ParsedPriceFile r = parser.result();
    if (r.ok())
        r.rows = std::move(rows);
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

// A name from a packet as a protocol row shows it: characters that cannot be shown become "?".
QString shownEntryName(const QString& name)
{
    QString shown = name.left(80);
    for (QChar& c : shown)
        if (!c.isPrint() && !c.isSurrogate())
            c = u'?';
    return shown;
}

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
    // The downloads and imports can stop at the person's word; the rebuild cannot.
    struct CancelOffer {
        const ProgressSink& p;
        explicit CancelOffer(const ProgressSink& sink) : p(sink) { p.cancellable(true); }
        ~CancelOffer() { p.cancellable(false); }
    } offer(m_progress);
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
        if (p.cancelled()) {
            p.log(ProgressSink::RowFailed, MsgPriceCancelled);
            throw PriceImportCancelled();
        }
        downloadPrice(d.code, d.name, d.lastPrice);
    }
    if (!anyUpdated)
        p.log(ProgressSink::RowDone);
    // What follows runs to its end.
    p.cancellable(false);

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
    // The packet goes to a temporary file as it comes and is unpacked from there: a price list
    // of hundreds of megabytes never sits in memory, neither packed nor unpacked.
    QTemporaryFile packet(DownloadFileTemplate());
    HttpReplyInfo info;
    HttpFileEnd end = HttpFileEnd::Received;
    try {
        if (!packet.open())
            throw ExchangeError(MsgCannotWriteReply);
        end = HttpGetFile(m_hooks.scriptUrl(QStringLiteral("price")) + UrlParam(QStringLiteral("last_price"), lastPrice)
                              + UrlParam(QStringLiteral("distrib_code"), code),
                          packet, m_hooks.maxPacketBytes, [&p] { return p.cancelled(); }, &info);
    } catch (const ExchangeError& e) {
        // A time-out or a disk that takes nothing ends the step (and the full update).
        p.log(ProgressSink::RowFailed, e.message());
        throw ExchangeError(MsgStepFailed.arg(row, e.message()));
    }
    if (end == HttpFileEnd::Cancelled) {
        p.log(ProgressSink::RowFailed, MsgPriceCancelled);
        throw PriceImportCancelled();
    }
    // Every other failure is this distributor's: its old list stays and the row says why.
    if (end == HttpFileEnd::TooLarge) {
        p.log(ProgressSink::RowFailed, MsgPacketTooLarge.arg(m_hooks.maxPacketBytes / (1024 * 1024)));
        return;
    }
    if (!info.received) {
        p.log(ProgressSink::RowFailed, MsgNoConnection);
        return;
    }
    // The checks of a reply that is no packet need only its beginning.
    const qint64 replySize = packet.size();
    packet.seek(0);
    const QByteArray head = packet.read(64 * 1024);
    if (!head.startsWith("PK")) {
        try {
            CheckGatewayTimeout(head);
        } catch (const ExchangeError& e) {
            p.log(ProgressSink::RowFailed, e.message());
            return;
        }
    }
    if (info.status >= 400) {
        p.log(ProgressSink::RowFailed, MsgServerErrorStatus.arg(info.status));
        return;
    }
    if (isHtmlPage(head)) {
        p.log(ProgressSink::RowFailed, MsgServerSentPage);
        return;
    }
    // A reply of 100 bytes or less: nothing new for this distributor.
    if (replySize <= 100) {
        p.log(ProgressSink::RowDone);
        return;
    }
    m_bytes += replySize;
    p.log(ProgressSink::RowStatus, MsgStatusUnpacking);
    QString entryName;
    try {
        packet.close();
        const kit::zip::Archive zip = kit::zip::Archive::openFile(packet.fileName());
        if (zip.entries().empty())
            throw ExchangeError(MsgEmptyPricePacket);
        entryName = zip.entries().front().name;
        // Names from the server are plain file names: nothing that reaches another folder.
        if (entryName.contains(QLatin1Char('/')) || entryName.contains(QLatin1Char('\\'))
            || entryName.contains(QLatin1String("..")) || entryName.contains(QLatin1Char(':'))
            || entryName.contains(QChar(0)))
            throw ExchangeError(MsgBadEntryName.arg(shownEntryName(entryName)));
        QString fileName = entryName;
        if (fileName.contains(QLatin1String(".txt")))
            fileName.chop(4);
        // The name is stored as the distributor's last list (55 characters of Windows-1251): a
        // longer one, or one with a character the column cannot keep, is this distributor's
        // fault, not the step's.
        if (!IsStorablePriceListName(fileName))
            throw ExchangeError(MsgBadEntryName.arg(shownEntryName(entryName)));
        const std::optional<kit::zip::Entry> entry = zip.find(fileName + QStringLiteral(".txt"));
        if (!entry)
            throw ExchangeError(MsgCannotUnpack);
        p.log(ProgressSink::RowStatus, MsgStatusWriting);
        const qint64 maxEntryBytes = m_hooks.maxEntryBytes;
        ImportPriceSource([&zip, &entry, maxEntryBytes](const std::function<void(const char*, qsizetype)>& piece) {
            zip.read(*entry, maxEntryBytes, piece);
        }, code, fileName);
        p.log(ProgressSink::RowDone, MsgPriceImported.arg(m_lastKept).arg(m_lastDropped)
                                         + (m_lastFirstDropped.isEmpty() ? QString() : QStringLiteral("; ") + m_lastFirstDropped));
    } catch (const PriceImportCancelled& e) {
        p.log(ProgressSink::RowFailed, e.message());
        throw;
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
    ImportPriceSource([&fileBytes](const std::function<void(const char*, qsizetype)>& piece) {
        // In pieces, as a packet's entry comes, so that both ways read the same.
        constexpr qsizetype pieceBytes = 64 * 1024;
        for (qsizetype at = 0; at < fileBytes.size(); at += pieceBytes)
            piece(fileBytes.constData() + at, std::min(pieceBytes, fileBytes.size() - at));
    }, distribCode, fileName);
}

void PriceListLoader::ImportPriceSource(const PriceFileSource& source, const QString& distribCode, const QString& fileName)
{
    const ProgressSink& p = m_progress;
    struct BarReset {
        const ProgressSink& p;
        ~BarReset() { p.bar(0, 0); }
    } barReset{p};
    const auto checkCancel = [&p] {
        if (p.cancelled())
            throw PriceImportCancelled();
    };

    // First reading: the code page and the number of lines, which fixes the ids of the rows.
    PriceFileScan scan;
    source([&](const char* data, qsizetype size) { scan.add(data, size); });
    checkCancel();
    const std::int64_t total = scan.lines() >= 2 ? scan.lines() - 2 : 0;
    if (total > std::numeric_limits<std::int32_t>::max())
        throw ExchangeError(QStringLiteral("Исчерпан генератор идентификаторов строк прайс-листа."));

    const QDateTime stamp = now();
    kit::fb::Transaction& tr = *m_tr;
    const QString savepoint = QStringLiteral("PRICE_IMPORT");
    // The distributor's rows are replaced at the first row that is kept: a file refused by its
    // header or without a good line touches nothing.
    Value distribId;
    bool begun = false;
    std::int64_t firstId = 0;
    std::unique_ptr<PriceRowWriter> writer;
    std::vector<PriceIndexRecord> index;
    const auto begin = [&] {
        distribId = kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"),
                                        {{QStringLiteral("CODE"), distribCode}});
        if (distribId.isNull())
            throw ExchangeError(MsgPriceNoDistrib.arg(distribCode));
        tr.savepoint(savepoint);
        begun = true;
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :ID"), {{QStringLiteral("ID"), distribId}});
        // One generator call per file: the block ends at G, the data line k gets G - N + k.
        const std::int64_t last = kit::fb::reserveValues(tr, QStringLiteral("GEN_TBL_PRICE_LISTS_ID"), total + 5) + total + 4;
        firstId = last - total + 1;
        if (last > std::numeric_limits<std::int32_t>::max())
            throw ExchangeError(QStringLiteral("Исчерпан генератор идентификаторов строк прайс-листа."));
        writer = std::make_unique<PriceRowWriter>(tr, distribId);
    };

    PriceFileParser parser(stamp.date());
    try {
        // Second reading: line by line, each kept row written as it comes.
        PriceFileDecoder decoder(scan.isUtf8());
        PriceLineSplitter splitter;
        const int barMax = int(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
        p.bar(0, barMax);
        const auto line = [&](QStringView text) {
            if (parser.failed())
                return;
            const PriceRow* row = parser.addLine(text);
            if (parser.failed())
                throw ExchangeError(parser.result().error);
            const int k = parser.result().dataLines;
            if (k > 0 && (total - k) % 300 == 0) {
                p.bar(k, barMax);
                p.events();
                checkCancel();
            }
            if (!row)
                return;
            if (k > total)
                throw ExchangeError(MsgCannotUnpack);   // the file changed between the two readings
            if (!begun)
                begin();
            const std::int64_t id = firstId + k - 1;
            // In the order of kInsertColumns.
            writer->add({Value(qlonglong(id)), optText(row->code), Value(row->tradeNameId), optInt(row->fabrNameId),
                         Value(row->price), row->validity ? Value(*row->validity) : Value(), optInt(row->balance),
                         optText(row->upak), optInt(row->minZakaz), optInt(row->ndsValue), optInt(row->ratioQnt),
                         optText(row->dopInfo), optDecimal(row->regPrice), optDecimal(row->prodPrice)});
            index.push_back({static_cast<std::int32_t>(id), row->priceKopecks()});
        };
        QString text;
        if (total + 2 >= 3) {
            source([&](const char* data, qsizetype size) {
                decoder.decode(data, size, text);
                splitter.add(text, line);
            });
            splitter.finish(line);
        }
        parser.finish();
        const ParsedPriceFile& file = parser.result();
        if (!file.ok())
            throw ExchangeError(file.error);
        // A file that keeps no line is broken, not an empty offer: the old list stays.
        if (!begun)
            throw ExchangeError(MsgPriceFileNoRows.arg(file.dropped())
                                + (file.firstDropped.isEmpty() ? QString() : QStringLiteral(" Первая из них: ") + file.firstDropped + u'.'));
        checkCancel();
        writer->flush();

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
        if (begun) {
            try {
                tr.rollbackToSavepoint(savepoint);
                tr.releaseSavepoint(savepoint);
            } catch (...) {
            }
        }
        throw;
    }
    const ParsedPriceFile& file = parser.result();
    m_lastKept = parser.kept();
    m_lastDropped = file.filledLines - parser.kept();
    m_lastFirstDropped = file.firstDropped;
    // A real commit: a transaction kept open (retaining) for the rest of the step would keep
    // the replaced lines of every list from the garbage collector until the step ends. The
    // next statement of the step starts it again.
    tr.commit();
    if (m_hooks.priceFileImported)
        m_hooks.priceFileImported();
    m_changed = true;
    if (std::find(m_changedDistribs.begin(), m_changedDistribs.end(), distribId.asInt()) == m_changedDistribs.end())
        m_changedDistribs.push_back(distribId.asInt());
}
