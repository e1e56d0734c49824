#include "ordering/DefectureImport.h"

#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "kit/dbf/akdbf.h"
#include "exchange/Utils.h"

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

std::vector<ImportLine> ParseTextFile(const QByteArray& bytes)
{
    std::vector<ImportLine> result;
    const QStringList lines = DecodeCp1251(bytes).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString text = lines[i];
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (text.trimmed().isEmpty())
            continue;
        const QStringList f = text.split(QLatin1Char(';'));
        auto field = [&f](int n) { return n <= f.size() ? f[n - 1] : QString(); };
        ImportLine l;
        l.code = field(1);
        l.name = field(2);
        l.quantity = requiredNumber(field(3), i + 1, QStringLiteral("неверное количество"));
        l.balance = requiredNumber(field(4), i + 1, QStringLiteral("неверный остаток"));
        QString price = field(5);
        price.remove(QLatin1Char(' '));
        l.priceLast = price.isEmpty() ? Decimal::fromInt(0)
                                      : requiredNumber(price, i + 1, QStringLiteral("неверная последняя цена"));
        result.push_back(l);
    }
    return result;
}

std::vector<ImportLine> ParseDbfFile(const QByteArray& bytes)
{
    TAKDbf dbf;
    if (!dbf.LoadFromBytes(bytes))
        throw ImportError(QStringLiteral("Файл DBF повреждён или не является таблицей dBase."));
    std::vector<ImportLine> result;
    for (int r = 1; r <= dbf.recordCount(); ++r) {
        dbf.SetRecNo(r);
        ImportLine l;
        l.name = dbf.GetFieldValue(QStringLiteral("NAME")).toString();
        l.code = dbf.GetFieldValue(QStringLiteral("CODTMC")).toString().trimmed();
        const QVariant q = dbf.GetFieldValue(QStringLiteral("QUANTITY"));
        if (q.typeId() == QMetaType::Double)
            l.quantity = Decimal::fromDouble(q.toDouble(), 4);
        else
            l.quantity = requiredNumber(q.toString(), r, QStringLiteral("неверное количество"));
        result.push_back(l);
    }
    return result;
}

std::vector<ImportLine> ParseXmlFile(const QByteArray& bytes)
{
    TECXMLParser parser;
    // The file is read as UTF-8: so are its numeric entities, unless it declares otherwise.
    parser.SetDefaultEntityCharset(XmlCharset::Utf8);
    parser.LoadFromBytes(bytes);
    const TXMLItem* root = parser.RootItem();
    std::vector<ImportLine> result;
    if (!root)
        return result;
    // A file that declares a single-byte encoding is read as Windows-1251.
    const bool utf8 = parser.EntityCharset() == XmlCharset::Utf8;
    auto text = [utf8](const QByteArray& bytes) { return utf8 ? QString::fromUtf8(bytes) : DecodeCp1251(bytes); };
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLItem* item = root->Items(i);
        ImportLine l;
        l.name = text(childBytes(item, "GOODS_NAME"));
        l.producer = text(childBytes(item, "PRODUCER_NAME"));
        l.code = text(childBytes(item, "GOODS_CODE"));
        l.quantity = requiredNumber(text(childBytes(item, "QUANTITY")), i + 1, QStringLiteral("неверное количество"));
        l.producerCheck = text(childBytes(item, "SUPPLIER_NAME")).toUpper() == QStringLiteral("ЛОРИВЕСТ");
        result.push_back(l);
    }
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

std::int64_t StoreImport(TDM& dm, const QString& subject, const std::vector<ImportLine>& lines)
{
    kit::fb::Transaction tr(dm.DBVelmora);
    try {
        kit::fb::Statement header(tr, QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT) "
                                                     "VALUES (GEN_ID(GEN_TBL_DEFEC_HEADER_ID, 1), 3, :P, :O, :S) "
                                                     "RETURNING ID"));
        header.set(u"P", qlonglong(dm.DefaultStorageServerID));
        header.set(u"O", dm.UserID ? Value(dm.UserID) : Value());
        header.set(u"S", subject.left(256));
        header.execute();
        const std::int64_t id = header.out(0).asInt64();
        kit::fb::Statement line(tr, QStringLiteral("INSERT INTO TBL_DEFECTURE (ID, HEADER_ID, TRANDE_NAME, PRODUCER, QUANTITY, "
                                                   "PRODUCER_CHECK, PRICE_LAST, QNT_BALANCE, DISTRIB_CODE) "
                                                   "VALUES (GEN_ID(GEN_TBL_DEFECTURE_ID, 1), :H, :N, :P, :Q, :C, :L, :B, NULL)"));
        for (const ImportLine& l : lines) {
            line.set(u"H", qlonglong(id));
            line.set(u"N", l.name.left(256));
            line.set(u"P", l.producer.left(256));
            line.set(u"Q", l.quantity);
            line.set(u"C", l.producerCheck ? 1 : 0);
            line.set(u"L", l.priceLast ? Value(l.priceLast->withScaleRounded(2)) : Value());
            line.set(u"B", l.balance ? Value(*l.balance) : Value(0));
            line.execute();
        }
        tr.commit();
        return id;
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

void MatchNames(TDM& dm, std::int64_t headerId, const QStringList& entries, bool producerCheck, const MatchPoster& post,
                const std::function<void(int, int)>& step)
{
    const int pages = int((entries.size() + MatchPageSize - 1) / MatchPageSize);
    for (int p = 0; p < pages; ++p) {
        if (step)
            step(p + 1, pages);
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
        kit::fb::Statement withProducer(*dm.Tr, QStringLiteral("UPDATE TBL_DEFECTURE D SET D.TRADE_NAME_ID = :T, "
                                                               "D.PRODUCER_ID = :F WHERE D.HEADER_ID = :H AND D.TRANDE_NAME = :N "
                                                               "AND D.PRODUCER = :P"));
        kit::fb::Statement nameOnly(*dm.Tr, QStringLiteral("UPDATE TBL_DEFECTURE D SET D.TRADE_NAME_ID = :T "
                                                           "WHERE D.HEADER_ID = :H AND D.TRANDE_NAME = :N"));
        for (int i = 0; i < root->Count(); ++i) {
            const TXMLItem* item = root->Items(i);
            const int tradeId = QString::fromLatin1(childBytes(item, "LUC_TRADE_NAME_ID")).trimmed().toInt();
            const int fabrId = QString::fromLatin1(childBytes(item, "LUC_FABR_NAME_ID")).trimmed().toInt();
            const QString name = DecodeCp1251(childBytes(item, "TRADE_NAME"));
            if (producerCheck) {
                withProducer.set(u"H", qlonglong(headerId));
                withProducer.set(u"T", tradeId);
                withProducer.set(u"F", fabrId);
                withProducer.set(u"N", name);
                withProducer.set(u"P", DecodeCp1251(childBytes(item, "FABR_NAME")));
                withProducer.execute();
            } else {
                nameOnly.set(u"H", qlonglong(headerId));
                nameOnly.set(u"T", tradeId);
                nameOnly.set(u"N", name);
                nameOnly.execute();
            }
        }
        dm.Tr->commitRetaining();
    }
}

} // namespace defecture
