#include "ordering/DefectureImport.h"

#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "kit/dbf/akdbf.h"
#include "kit/text/charset_detect.h"
#include "exchange/Utils.h"
#include "ordering/OrderingWindows.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>

using kit::Decimal;
using kit::fb::Value;

namespace defecture {

namespace {

QString lineError(int line, const QString& what, const QString& text)
{
    return QStringLiteral("Строка %1 файла: %2 «%3».").arg(line).arg(what, text);
}

Decimal requiredNumber(const QString& text, int line, const QString& what)
{
    const std::optional<Decimal> v = Decimal::tryParse(text.trimmed());
    if (!v)
        throw ImportError(lineError(line, what, text));
    return *v;
}

// The text of the named child element (letter case ignored), else of the attribute.
QByteArray childBytes(const TXMLItem* item, const char* name)
{
    const int i = item->IndexOfName(QString::fromLatin1(name));
    if (i >= 0)
        return item->Items(i)->Text();
    return item->Params().Values(QByteArray(name));
}

} // namespace

namespace {

// One line of a text file ("code;name;quantity;balance;last price"); nothing for a blank line.
std::optional<ImportLine> parseTextLine(QString text, int number)
{
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const QStringList f = text.split(QLatin1Char(';'));
    auto field = [&f](int n) { return n <= f.size() ? f[n - 1] : QString(); };
    ImportLine l;
    l.code = field(1);
    l.name = field(2);
    l.quantity = requiredNumber(field(3), number, QStringLiteral("неверное количество"));
    l.balance = requiredNumber(field(4), number, QStringLiteral("неверный остаток"));
    QString price = field(5);
    price.remove(QLatin1Char(' '));
    l.priceLast = price.isEmpty() ? Decimal::fromInt(0)
                                  : requiredNumber(price, number, QStringLiteral("неверная последняя цена"));
    return l;
}

// How often a reader reports: every this many lines.
constexpr int ProgressEvery = 2048;

} // namespace

std::vector<ImportLine> ParseTextFile(const QByteArray& bytes)
{
    std::vector<ImportLine> result;
    const QStringList lines = DecodeTextFile(bytes).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        if (std::optional<ImportLine> l = parseTextLine(lines[i], i + 1))
            result.push_back(std::move(*l));
    return result;
}

namespace {

// Loads a dBase table and checks that it has the fields a shortage list needs.
void loadDbf(TAKDbf& dbf, const QByteArray& bytes)
{
    try {
        if (!dbf.LoadFromBytes(bytes))
            throw ImportError(dbf.lastError());  // what is wrong with the table, in Russian
    } catch (const DbfRangeError& e) {
        throw ImportError(QString::fromStdString(e.what()));
    }
    for (const char* name : {"NAME", "QUANTITY"}) {
        bool found = false;
        for (const TAKDbfFieldHeader& f : dbf.fields())
            found = found || f.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        if (!found)
            throw ImportError(QStringLiteral("В таблице dBase нет поля %1.").arg(QLatin1String(name)));
    }
}

ImportLine dbfLine(const TAKDbf& dbf, int r)
{
    ImportLine l;
    l.name = dbf.GetFieldValue(QStringLiteral("NAME")).toString();
    l.code = dbf.GetFieldValue(QStringLiteral("CODTMC")).toString().trimmed();
    const QVariant q = dbf.GetFieldValue(QStringLiteral("QUANTITY"));
    if (q.typeId() == QMetaType::Double)
        l.quantity = Decimal::fromDouble(q.toDouble(), 4);
    else
        l.quantity = requiredNumber(q.toString(), r, QStringLiteral("неверное количество"));
    return l;
}

} // namespace

std::vector<ImportLine> ParseDbfFile(const QByteArray& bytes)
{
    TAKDbf dbf;
    loadDbf(dbf, bytes);
    std::vector<ImportLine> result;
    for (int r = 1; r <= dbf.recordCount(); ++r) {
        dbf.SetRecNo(r);
        result.push_back(dbfLine(dbf, r));
    }
    return result;
}

namespace {

// Parses an XML file; its lines are the children of the root.
class XmlLines {
public:
    explicit XmlLines(const QByteArray& bytes)
    {
        // The file is read as UTF-8: so are its numeric entities, unless it declares otherwise.
        m_parser.SetDefaultEntityCharset(XmlCharset::Utf8);
        try {
            m_parser.LoadFromBytes(bytes);
        } catch (const EXMLParserError&) {
            throw ImportError(QStringLiteral("Файл XML повреждён или не является списком дефектуры."));
        }
        // A file cut short still parses into the lines before the cut: it is refused whole
        // rather than stored as a shorter list.
        if (m_parser.UnclosedElements() > 0)
            throw ImportError(QStringLiteral("Файл XML оборван: не закрыты его элементы (%1).").arg(m_parser.UnclosedElements()));
        // A file that declares a single-byte encoding is read as Windows-1251.
        m_utf8 = m_parser.EntityCharset() == XmlCharset::Utf8;
    }
    int count() const { return m_parser.RootItem() ? m_parser.RootItem()->Count() : 0; }
    ImportLine line(int i) const
    {
        const TXMLItem* item = m_parser.RootItem()->Items(i);
        auto text = [this](const QByteArray& bytes) { return m_utf8 ? QString::fromUtf8(bytes) : DecodeCp1251(bytes); };
        ImportLine l;
        l.name = text(childBytes(item, "GOODS_NAME"));
        l.producer = text(childBytes(item, "PRODUCER_NAME"));
        l.code = text(childBytes(item, "GOODS_CODE"));
        l.quantity = requiredNumber(text(childBytes(item, "QUANTITY")), i + 1, QStringLiteral("неверное количество"));
        l.producerCheck = text(childBytes(item, "SUPPLIER_NAME")).toUpper() == QStringLiteral("ЛОРИВЕСТ");
        return l;
    }

private:
    TECXMLParser m_parser;
    bool m_utf8 = true;
};

} // namespace

std::vector<ImportLine> ParseXmlFile(const QByteArray& bytes)
{
    const XmlLines xml(bytes);
    std::vector<ImportLine> result;
    for (int i = 0; i < xml.count(); ++i)
        result.push_back(xml.line(i));
    return result;
}

std::vector<ImportLine> ParseImportFile(const QByteArray& bytes, FileFormat format)
{
    switch (format) {
    case FileFormat::Dbf:
        return ParseDbfFile(bytes);
    case FileFormat::Xml:
        return ParseXmlFile(bytes);
    case FileFormat::Text:
        break;
    }
    return ParseTextFile(bytes);
}

std::optional<FileFormat> DetectFormat(const QByteArray& head, qint64 size)
{
    const auto byte = [&head](qsizetype i) { return i < head.size() ? quint8(head[i]) : quint8(0); };
    // dBase: a known version byte, a date of last update, and the field descriptors ending with
    // 0x0D inside the header, whose length the file holds.
    static const quint8 versions[] = {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x32, 0x43, 0x63, 0x83, 0x8B, 0xCB, 0xF5, 0xFB};
    if (head.size() >= 33 && std::find(std::begin(versions), std::end(versions), byte(0)) != std::end(versions)
        && byte(2) >= 1 && byte(2) <= 12 && byte(3) >= 1 && byte(3) <= 31) {
        const int headerLength = byte(8) | (byte(9) << 8);
        const int recordLength = byte(10) | (byte(11) << 8);
        if (headerLength >= 33 && headerLength <= size && recordLength >= 1)
            for (int at = 32; at < headerLength && at < head.size(); at += 32)
                if (byte(at) == 0x0D)
                    return FileFormat::Dbf;
    }
    qsizetype i = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    if (i + 1 < head.size() && head[i] == '<'
        && (head[i + 1] == '?' || head[i + 1] == '!' || head[i + 1] == '_' || std::isalpha(byte(i + 1))))
        return FileFormat::Xml;
    // Text has no zero bytes; anything else is no format a shortage list comes in.
    if (head.contains('\0'))
        return std::nullopt;
    return FileFormat::Text;
}

namespace {

// The system's reason is English: the clerk is told in Russian.
void openForReading(QFile& file)
{
    if (!file.exists())
        throw ImportError(QStringLiteral("Файл не найден."));
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("Файл не удалось открыть для чтения."));
}

enum class TextCharset { Windows, Utf8, Dos };

// The bytes from which a text list's code page is judged.
constexpr qint64 CharsetSampleBytes = 64 * 1024;

// The code page of a text list without the byte-order mark, judged from its first bytes: other
// programs write their lists in UTF-8 without the mark or in the DOS code page as well as in
// Windows-1251, and a name read in the wrong one is stored garbled and never matches. Text that
// is valid UTF-8 with letters beyond ASCII is UTF-8; otherwise the letters decide between DOS
// and Windows; plain ASCII is read as Windows-1251. `cut`: the sample ends inside the file, so
// its last line may be cut in the middle of a character and is left out.
TextCharset textCharset(QByteArray sample, bool cut)
{
    if (cut) {
        const qsizetype end = sample.lastIndexOf('\n');
        if (end > 0)
            sample.truncate(end + 1);
    }
    if (std::none_of(sample.cbegin(), sample.cend(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return TextCharset::Windows;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(sample);   // decoded here: the result converts lazily
    if (!utf8.hasError())
        return TextCharset::Utf8;
    return kit::JudgeDosOrWindows(sample) == kit::CpDos ? TextCharset::Dos : TextCharset::Windows;
}

} // namespace

void ReadImportFile(const QString& path, FileFormat format, const std::function<void(const ImportLine&)>& line,
                    const ReadProgress& progress)
{
    QFile file(path);
    openForReading(file);
    const qint64 size = file.size();
    auto tick = [&progress](qint64 done, qint64 total) {
        if (progress && !progress(done, total))
            throw ImportCancelled();
    };
    if (format == FileFormat::Text) {
        // Line by line: the whole file is never held, nor its lines.
        QByteArray first = file.peek(3);
        const bool bom = HasUtf8Bom(first);
        if (bom)
            file.read(3);
        const TextCharset charset = bom ? TextCharset::Utf8 : textCharset(file.peek(CharsetSampleBytes), size > CharsetSampleBytes);
        QStringDecoder cp1251("windows-1251");
        int number = 0;
        while (!file.atEnd()) {
            const QByteArray bytes = file.readLine();
            ++number;
            const QString text = charset == TextCharset::Utf8  ? QString::fromUtf8(bytes)
                                 : charset == TextCharset::Dos ? cp1251.decode(kit::ConvertCodePage(bytes, kit::CpDos, kit::CpWin))
                                                               : cp1251.decode(bytes);
            if (std::optional<ImportLine> l = parseTextLine(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text, number))
                line(*l);
            if (number % ProgressEvery == 0)
                tick(file.pos(), size);
        }
        tick(size, size);
        return;
    }
    // A table or a document is parsed whole; the size limit bounds it.
    const QByteArray bytes = file.readAll();
    file.close();
    if (format == FileFormat::Dbf) {
        TAKDbf dbf;
        loadDbf(dbf, bytes);
        for (int r = 1; r <= dbf.recordCount(); ++r) {
            dbf.SetRecNo(r);
            line(dbfLine(dbf, r));
            if (r % ProgressEvery == 0)
                tick(r, dbf.recordCount());
        }
        tick(dbf.recordCount(), dbf.recordCount());
        return;
    }
    const XmlLines xml(bytes);
    for (int i = 0; i < xml.count(); ++i) {
        line(xml.line(i));
        if ((i + 1) % ProgressEvery == 0)
            tick(i + 1, xml.count());
    }
    tick(xml.count(), xml.count());
}

namespace {

// Writes a list's header and then its lines, in the caller's transaction.
class ListWriter {
public:
    ListWriter(TDM& dm, kit::fb::Transaction& tr, const QString& subject)
        : m_line(tr, QStringLiteral("INSERT INTO TBL_DEFECTURE (ID, HEADER_ID, TRANDE_NAME, PRODUCER, QUANTITY, "
                                    "PRODUCER_CHECK, PRICE_LAST, QNT_BALANCE, DISTRIB_CODE, TRADE_NAME_ID, PRODUCER_ID) "
                                    "VALUES (GEN_ID(GEN_TBL_DEFECTURE_ID, 1), :H, :N, :P, :Q, :C, :L, :B, NULL, :T, :F)"))
    {
        kit::fb::Statement header(tr, QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT) "
                                                     "VALUES (GEN_ID(GEN_TBL_DEFEC_HEADER_ID, 1), 3, :P, :O, :S) "
                                                     "RETURNING ID"));
        header.set(u"P", qlonglong(dm.DefaultStorageServerID));
        header.set(u"O", dm.UserID ? Value(dm.UserID) : Value());
        header.set(u"S", subject.left(256));
        header.execute();
        m_id = header.out(0).asInt64();
    }
    std::int64_t id() const { return m_id; }
    // One line with the ids the matching gave it; the producer's id only when the producer
    // had to match.
    void add(const ImportLine& l, std::optional<MatchedIds> ids, bool producerCheck)
    {
        m_line.set(u"H", qlonglong(m_id));
        m_line.set(u"N", l.name.left(256));
        m_line.set(u"P", l.producer.left(256));
        m_line.set(u"Q", l.quantity);
        m_line.set(u"C", l.producerCheck ? 1 : 0);
        m_line.set(u"L", l.priceLast ? Value(l.priceLast->withScaleRounded(2)) : Value());
        m_line.set(u"B", l.balance ? Value(*l.balance) : Value(0));
        m_line.set(u"T", ids ? Value(ids->tradeNameId) : Value());
        m_line.set(u"F", ids && producerCheck ? Value(ids->producerId) : Value());
        m_line.execute();
    }

private:
    kit::fb::Statement m_line;
    std::int64_t m_id = 0;
};

} // namespace

std::int64_t StoreImport(TDM& dm, const QString& subject, const std::vector<ImportLine>& lines)
{
    kit::fb::Transaction tr(dm.DBVelmora);
    try {
        ListWriter writer(dm, tr, subject);
        for (const ImportLine& l : lines)
            writer.add(l, std::nullopt, false);
        tr.commit();
        return writer.id();
    } catch (...) {
        tr.rollback();
        throw;
    }
}

QStringList MatchEntries(const std::vector<ImportLine>& lines)
{
    QStringList entries;
    for (const ImportLine& l : lines)
        entries << QStringLiteral("%1|%2|%3").arg(l.name.trimmed(), l.producer, l.code);
    return entries;
}

namespace {

// The engine compares texts with the blanks on the right left out; so does the match table.
QString matchKey(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QLatin1Char(' '))
        --n;
    return text.left(n);
}

} // namespace

void MatchTable::add(const QString& name, const QString& producer, MatchedIds ids)
{
    const QString key = matchKey(name);
    m_byNameProducer.insert(key + QChar(0x1F) + matchKey(producer), ids);
    m_byName.insert(key, ids);
}

std::optional<MatchedIds> MatchTable::find(const QString& name, const QString& producer, bool producerCheck) const
{
    const QString key = matchKey(name.left(256));
    const auto& table = producerCheck ? m_byNameProducer : m_byName;
    const auto it = table.constFind(producerCheck ? key + QChar(0x1F) + matchKey(producer.left(256)) : key);
    if (it == table.cend())
        return std::nullopt;
    return *it;
}

MatchTable FetchMatches(const QStringList& entries, const MatchPoster& post, const std::function<bool(int, int)>& step)
{
    MatchTable table;
    const int pages = int((entries.size() + MatchPageSize - 1) / MatchPageSize);
    for (int p = 0; p < pages; ++p) {
        if (step && !step(p + 1, pages))
            throw ImportCancelled();
        const QStringList page = entries.mid(qsizetype(p) * MatchPageSize, MatchPageSize);
        const QByteArray reply = post(EncodeCp1251(page.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
        CheckGatewayTimeout(reply);
        TECXMLParser parser;
        try {
            parser.LoadFromBytes(reply);
        } catch (const EXMLParserError&) {
            throw ImportError(MsgBadReply);
        }
        const TXMLItem* root = parser.RootItem();
        if (!root || root->Count() == 0)
            throw ImportError(MsgBadReply);
        for (int i = 0; i < root->Count(); ++i) {
            const TXMLItem* item = root->Items(i);
            MatchedIds ids;
            ids.tradeNameId = QString::fromLatin1(childBytes(item, "LUC_TRADE_NAME_ID")).trimmed().toInt();
            ids.producerId = QString::fromLatin1(childBytes(item, "LUC_FABR_NAME_ID")).trimmed().toInt();
            table.add(DecodeCp1251(childBytes(item, "TRADE_NAME")), DecodeCp1251(childBytes(item, "FABR_NAME")), ids);
        }
    }
    return table;
}

std::int64_t ImportShortageFile(TDM& dm, const ImportRequest& request)
{
    const QFileInfo info(request.path);
    const QString fileName = info.fileName();
    auto refuse = [&fileName](const QString& why) {
        return ImportError(QStringLiteral("Файл «%1» не загружен. %2").arg(fileName, why));
    };
    auto report = [&request](ImportStage stage, qint64 done, qint64 total) {
        return !request.progress || request.progress(stage, done, total);
    };
    try {
        QFile file(request.path);
        openForReading(file);
        const qint64 size = file.size();
        if (size > MaxImportFileBytes)
            throw ImportError(QStringLiteral("Файл больше %1: списки дефектуры такого размера не загружаются.")
                                  .arg(MaxImportFileText));
        if (size == 0)
            throw ImportError(QStringLiteral("Файл пуст."));
        const std::optional<FileFormat> format = DetectFormat(file.read(64 * 1024), size);
        file.close();
        if (!format)
            throw ImportError(QStringLiteral("Это не список дефектуры: файл не является ни текстом CSV, ни таблицей dBase, "
                                             "ни документом XML."));
        const auto reading = [&report](qint64 done, qint64 total) { return report(ImportStage::Reading, done, total); };

        // The first reading checks every line and gathers the distinct entries for the server.
        QStringList entries;
        QSet<QString> seen;
        qint64 lines = 0;
        ReadImportFile(request.path, *format,
                       [&](const ImportLine& l) {
                           ++lines;
                           QString entry = QStringLiteral("%1|%2|%3").arg(l.name.trimmed(), l.producer, l.code);
                           if (!seen.contains(entry)) {
                               seen.insert(entry);
                               entries << std::move(entry);
                           }
                       },
                       reading);
        seen.clear();
        if (lines == 0)
            throw ImportError(QStringLiteral("В файле нет ни одной строки дефектуры."));

        if (!request.post)
            throw ImportError(MsgNotBuilt);
        const MatchTable matches = FetchMatches(entries, request.post, [&report](int page, int pages) {
            return report(ImportStage::Matching, page, pages);
        });
        entries.clear();

        // The second reading stores the lines with their ids; the list appears whole or not at all.
        kit::fb::Transaction tr(dm.DBVelmora);
        ListWriter writer(dm, tr, fileName);
        qint64 stored = 0;
        ReadImportFile(request.path, *format,
                       [&](const ImportLine& l) {
                           const bool producerCheck = request.producerCheck;
                           writer.add(l, matches.find(l.name, l.producer, producerCheck), producerCheck);
                           if (++stored % ProgressEvery == 0 && !report(ImportStage::Storing, stored, lines))
                               throw ImportCancelled();
                       });
        if (stored != lines)
            throw ImportError(QStringLiteral("Файл изменился во время загрузки."));
        if (!report(ImportStage::Storing, stored, lines))
            throw ImportCancelled();
        tr.commit();
        return writer.id();
    } catch (const ImportCancelled&) {
        throw;
    } catch (const ImportError& e) {
        throw refuse(e.message());
    }
}

} // namespace defecture
