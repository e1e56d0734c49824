#include "exchange/ReferenceFormats.h"

#include "kit/xml/xml_parser.h"
#include "exchange/Utils.h"
#include "kit/text/dates.h"

#include <QHash>
#include <QTime>

using kit::Decimal;
using kit::fb::Value;

namespace {

enum class ColType { Text, Int, LenientInt, Money, Date, Timestamp };

struct Column {
    const char* name;
    ColType type;
};

QString errorAt(const QString& what, const QString& text)
{
    return QStringLiteral("%1: «%2»").arg(what, text);
}

// A whole number; empty text is NULL, anything else that is not a number raises.
Value intValue(const QString& column, const QString& text)
{
    if (text.isEmpty())
        return Value();
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok)
        throw ReferenceFormatError(errorAt(QStringLiteral("Неверное число в поле %1").arg(column), text));
    return Value(v);
}

Value moneyValue(const QString& column, const QString& text)
{
    if (text.isEmpty())
        return Value();
    const std::optional<Decimal> d = Decimal::tryParse(text);
    if (!d)
        throw ReferenceFormatError(errorAt(QStringLiteral("Неверная сумма в поле %1").arg(column), text));
    try {
        return Value(d->withScaleRounded(2));
    } catch (const std::exception&) {
        throw ReferenceFormatError(errorAt(QStringLiteral("Неверная сумма в поле %1").arg(column), text));
    }
}

// dd.mm.yyyy or YYYY-MM-DD, then optionally a blank (or "T") and hh:mm[:ss].
std::optional<QDateTime> parseStamp(const QString& text)
{
    const qsizetype cut = [&] {
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        const qsizetype t = text.indexOf(QLatin1Char('T'));
        if (blank < 0)
            return t;
        return t < 0 ? blank : std::min(blank, t);
    }();
    const QString datePart = cut < 0 ? text : text.left(cut);
    const QString timePart = cut < 0 ? QString() : text.mid(cut + 1).trimmed();
    std::optional<QDate> date = kit::parseDate(datePart);
    if (!date)
        date = kit::parseIsoDate(datePart);
    if (!date)
        return std::nullopt;
    QTime time(0, 0);
    if (!timePart.isEmpty()) {
        time = QTime::fromString(timePart, QStringLiteral("hh:mm:ss"));
        if (!time.isValid())
            time = QTime::fromString(timePart, QStringLiteral("hh:mm"));
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(*date, time);
}

Value convert(const Column& c, const QString& text)
{
    const QString column = QString::fromLatin1(c.name);
    switch (c.type) {
    case ColType::Text:
        return Value(text);
    case ColType::Int:
        return intValue(column, text);
    case ColType::LenientInt: {
        // A history number that is no number just sets nothing.
        bool ok = false;
        const qlonglong v = text.toLongLong(&ok);
        return ok ? Value(v) : Value();
    }
    case ColType::Money:
        return moneyValue(column, text);
    case ColType::Date: {
        // Rejected-batch documents: YYYY-MM-DD, nothing before 2000 is a real date there.
        if (text.isEmpty())
            return Value();
        const QString day = text.size() > 10 && (text[10] == QLatin1Char(' ') || text[10] == QLatin1Char('T'))
                                ? text.left(10)
                                : text;
        const std::optional<QDate> d = kit::parseIsoDate(day);
        if (!d)
            throw ReferenceFormatError(errorAt(QStringLiteral("Неверная дата в поле %1").arg(column), text));
        if (*d < QDate(2000, 1, 1))
            return Value();
        return Value(*d);
    }
    case ColType::Timestamp: {
        if (text.isEmpty())
            return Value();
        const std::optional<QDateTime> t = parseStamp(text);
        if (!t)
            throw ReferenceFormatError(errorAt(QStringLiteral("Неверная дата в поле %1").arg(column), text));
        return Value(*t);
    }
    }
    return Value();
}

template <size_t N>
QStringList namesOf(const Column (&cols)[N])
{
    QStringList out;
    for (const Column& c : cols)
        out << QString::fromLatin1(c.name);
    return out;
}

// Upper-case name -> column index.
template <size_t N>
QHash<QString, int> indexOf(const Column (&cols)[N])
{
    QHash<QString, int> h;
    for (size_t i = 0; i < N; ++i)
        h.insert(QString::fromLatin1(cols[i].name).toUpper(), int(i));
    return h;
}

// The values of one item: each child whose name (without regard to case) is a column sets
// that column once, to its trimmed text; other children are ignored.
template <size_t N>
std::vector<Value> readChildren(const TXMLItem& item, const Column (&cols)[N], const QHash<QString, int>& index)
{
    std::vector<Value> values(N);
    std::vector<bool> seen(N, false);
    for (int i = 0; i < item.Count(); ++i) {
        const TXMLItem* child = item.Items(i);
        const auto it = index.constFind(DecodeCp1251(child->Name()).trimmed().toUpper());
        if (it == index.constEnd() || seen[size_t(*it)])
            continue;
        seen[size_t(*it)] = true;
        values[size_t(*it)] = convert(cols[*it], DecodeCp1251(child->Text()).trimmed());
    }
    return values;
}

// The root of an XML document; the reader is lenient, so an unreadable text gives an empty root.
struct Document {
    TECXMLParser parser;
    explicit Document(const QByteArray& xml)
    {
        try {
            parser.LoadFromBytes(xml);
        } catch (const std::exception& e) {
            throw ReferenceFormatError(QString::fromUtf8(e.what()));
        }
    }
    const TXMLItem& root() const { return *parser.RootItem(); }
};

const Column kBrakColumns[] = {
    {"code", ColType::Int},           {"trade_name", ColType::Text},      {"fabr_name", ColType::Text},
    {"distrib_name", ColType::Text},  {"drug_action", ColType::Text},     {"foundation", ColType::Text},
    {"series", ColType::Text},        {"begin_doc_name", ColType::Text},  {"begin_doc_date", ColType::Date},
    {"end_doc_name", ColType::Text},  {"end_doc_date", ColType::Date},    {"region", ColType::Int},
    {"link_doc_name", ColType::Text}, {"link_doc_date", ColType::Date},   {"link_doc_region", ColType::Int},
    {"is_falsificate", ColType::Int}, {"is_lec", ColType::Int},           {"is_imn", ColType::Int},
    {"is_bad", ColType::Int},         {"rls_code", ColType::Int},         {"history_id", ColType::LenientInt},
};

const Column kRefusalColumns[] = {
    {"DISTRIB_CODE", ColType::Text}, {"SERVER_ID", ColType::Int},   {"TRADE_NAME_ID", ColType::Int},
    {"FABR_NAME_ID", ColType::Int},  {"ZAKAZ_COUNT", ColType::Int}, {"OTKAZ_COUNT", ColType::Int},
    {"ZAKAZ_PRICE", ColType::Money}, {"REAL_PRICE", ColType::Money}, {"TEXT_DESC", ColType::Text},
    {"DT_SAVED", ColType::Timestamp}, {"POINT_NAME", ColType::Text},
};

const Column kCatalogueColumns[] = {
    {"CODE", ColType::Int},           {"TRADE_NAME", ColType::Text},     {"FULL_FORM_NAME", ColType::Text},
    {"MNN", ColType::Text},           {"ASS_GROUPS", ColType::Text},     {"TRADE_NAME_ID", ColType::Int},
    {"IS_GNVLS", ColType::Int},       {"FABR_NAME", ColType::Text},      {"FABR_NAME_ID", ColType::Int},
    {"UPAK", ColType::Text},          {"REESTR_PRICE", ColType::Money},  {"HISTORY_ID", ColType::Int},
    {"ATX_CODE", ColType::Text},      {"EAN13", ColType::Text},          {"ASS_MIN_APT", ColType::Int},
    {"ASS_MIN_PUNKT", ColType::Int},  {"PARENT_TRADE_NAME_ID", ColType::Int},
    {"PARENT_FABR_NAME_ID", ColType::Int},
};

int intOrZero(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// --- registry ----------------------------------------------------------------------------------

Decimal ParseMoneyOrZero(const QString& text)
{
    // The first "." or "," is the separator; a second one makes the text unreadable.
    try {
        return Decimal::parseOrZero(text.trimmed()).withScaleRounded(2);
    } catch (const std::exception&) {
        return Decimal();  // too large for money: as unreadable as any other bad sum
    }
}

std::optional<RegistryRow> ParseRegistryLine(const QString& line)
{
    if (!line.contains(QLatin1Char('^')))
        return std::nullopt;
    const QStringList f = line.split(QLatin1Char('^'));
    auto field = [&f](int n) { return n < f.size() ? f[n] : QString(); };
    RegistryRow r;
    r.ean13 = field(0);
    r.regPrice = ParseMoneyOrZero(field(1));
    if (r.regPrice.isNegative())
        throw ReferenceFormatError(errorAt(QStringLiteral("Отрицательная цена реестра"), field(1).trimmed()));
    r.mnnName = field(2);
    r.tradeName = field(3);
    r.fabrName = field(4);
    const QString date = field(5).trimmed();
    if (!date.isEmpty()) {
        // dd.mm.yy, a two-digit year meaning 20yy; dd.mm.yyyy accepted as well.
        std::optional<QDate> d = kit::parseShortDate(date, 100);
        if (!d)
            d = kit::parseDate(date);
        if (!d)
            throw ReferenceFormatError(errorAt(QStringLiteral("Неверная дата регистрации"), date));
        r.regDate = d;
    }
    r.valutaName = field(6);
    r.numPrikaz = field(7);
    r.tradeNameId = intOrZero(field(8));
    r.producerId = intOrZero(field(9));
    return r;
}

std::vector<RegistryRow> ParseRegistry(const QString& text)
{
    std::vector<RegistryRow> rows;
    const QStringList lines = SplitReplyLines(text);
    rows.reserve(size_t(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        try {
            if (std::optional<RegistryRow> r = ParseRegistryLine(lines[i])) {
                r->line = i + 1;
                rows.push_back(std::move(*r));
            }
        } catch (const ReferenceFormatError& e) {
            throw ReferenceFormatError(QStringLiteral("Строка %1 реестра: %2").arg(i + 1).arg(QString::fromUtf8(e.what())));
        }
    }
    return rows;
}

qint64 ParseRegistryMark(const QString& text)
{
    const QStringList lines = SplitReplyLines(text);
    bool ok = false;
    const qint64 v = lines.value(0).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// --- rejected batches --------------------------------------------------------------------------

const QStringList& BrakColumns()
{
    static const QStringList names = namesOf(kBrakColumns);
    return names;
}

BrakDocument ParseBrakDocument(const QByteArray& xml)
{
    static const QHash<QString, int> index = indexOf(kBrakColumns);
    static const int historyColumn = int(BrakColumns().indexOf(QStringLiteral("history_id")));
    Document doc(xml);
    const TXMLItem& root = doc.root();
    BrakDocument out;
    out.delAll = DecodeCp1251(root.Params().Values("DelAll")).trimmed() == QLatin1String("1");
    out.itemCount = root.Count();
    out.items.reserve(size_t(root.Count()));
    for (int i = 0; i < root.Count(); ++i) {
        const TXMLItem& item = *root.Items(i);
        if (item.Count() == 0)
            continue;
        BrakItem b;
        if (item.Count() > 5) {
            b.kind = BrakItem::Record;
            b.values = readChildren(item, kBrakColumns, index);
            const Value& h = b.values[size_t(historyColumn)];
            if (!h.isNull())
                b.historyId = h.asInt64();
        } else {
            b.kind = BrakItem::Withdrawal;
            bool ok = false;
            b.code = DecodeCp1251(item.Items(0)->Text()).trimmed().toLongLong(&ok);
            if (!ok)
                b.code = 0;
        }
        out.items.push_back(std::move(b));
    }
    return out;
}

// --- refusals ------------------------------------------------------------------------------------

const QStringList& RefusalColumns()
{
    static const QStringList names = namesOf(kRefusalColumns);
    return names;
}

std::vector<RefusalRow> ParseRefusals(const QByteArray& xml)
{
    static const QHash<QString, int> index = indexOf(kRefusalColumns);
    Document doc(xml);
    const TXMLItem& root = doc.root();
    std::vector<RefusalRow> rows;
    rows.reserve(size_t(root.Count()));
    for (int i = 0; i < root.Count(); ++i)
        rows.push_back(RefusalRow{readChildren(*root.Items(i), kRefusalColumns, index)});
    return rows;
}

// --- catalogue -----------------------------------------------------------------------------------

const QStringList& CatalogueColumns()
{
    static const QStringList names = namesOf(kCatalogueColumns);
    return names;
}

std::vector<CatalogueEntry> ParseCatalogue(const QByteArray& xml)
{
    static const QHash<QString, int> index = indexOf(kCatalogueColumns);
    Document doc(xml);
    const TXMLItem& root = doc.root();
    std::vector<CatalogueEntry> entries;
    entries.reserve(size_t(root.Count()));
    for (int i = 0; i < root.Count(); ++i) {
        CatalogueEntry e;
        try {
            e.values = readChildren(*root.Items(i), kCatalogueColumns, index);
        } catch (const ReferenceFormatError&) {
            e.values.assign(std::size(kCatalogueColumns), Value());
            e.usable = false;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// --- names ---------------------------------------------------------------------------------------

QString MissingNamesPacket(const std::vector<qint64>& ids)
{
    QString out = QStringLiteral(";");
    for (qint64 id : ids)
        out += QString::number(id) + QLatin1Char(';');
    return out;
}

std::vector<NamedServerId> ParseNameList(const QString& text)
{
    std::vector<NamedServerId> out;
    const QStringList lines = SplitReplyLines(text);
    out.reserve(size_t(lines.size()));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString idText = eq < 0 ? line : line.left(eq);
        if (idText.isEmpty())
            continue;
        bool ok = false;
        NamedServerId n;
        n.id = idText.trimmed().toLongLong(&ok);
        if (!ok)
            n.id = 0;
        n.name = eq < 0 ? QString() : line.mid(eq + 1).left(NameMaxChars);
        out.push_back(std::move(n));
    }
    return out;
}

NamedServerId ParseSingleName(const QString& firstLine)
{
    NamedServerId n;
    const QStringList f = firstLine.split(QLatin1Char(';'));
    bool ok = false;
    n.id = f.value(0).trimmed().toLongLong(&ok);
    if (!ok)
        n.id = 0;
    n.name = f.value(1).trimmed().left(NameMaxChars);
    return n;
}
