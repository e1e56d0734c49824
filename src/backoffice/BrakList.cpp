/*
 * Builds the selection for the list of rejected batches, downloads letters as PDF files and runs
 * the server's check of invoices against the letters. A check goes through RunBrakCheck, which
 * builds the URL, fetches the reply and parses it into rows. FillBrakLetters completes those rows
 * from TBL_BRAK, and BrakCheckTable copies them into a table, so the letters have to be filled in
 * first to appear there. Requests go through the HttpFetch handed in by the caller.
 * ProgramHttpFetch and the reply parser report failures as BrakCheckError.
 */
#include "backoffice/BrakList.h"

#include "kit/xml/xml_parser.h"
#include "core/frmSelPeriod.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <memory>

namespace backoffice {

// The same codes and names stand in the DECODE of BrakListQuery, which fills REGION_NAME. A region
// added here has to be added there too, or the list and this function will disagree.
QString BrakRegionName(int code)
{
    switch (code) {
    case 0: return QStringLiteral("Российская Федерация");
    case 30: return QStringLiteral("Астраханская область");
    case 34: return QStringLiteral("Волгоградская область");
    case 58: return QStringLiteral("Пензенская область");
    case 64: return QStringLiteral("Саратовская область");
    case 68: return QStringLiteral("Тамбовская область");
    default: return {};
    }
}

// Starts with the region condition and appends one AND condition for each filter that is set, so
// filters narrow each other: with both onlyPermits and onlyProhibitions, the rows left are those
// that have both letters. Each named parameter is added beside the condition that uses it, which
// keeps q.params in step with the text. What the user typed is bound as a value and does not
// become part of the SQL.
BrakQuery BrakListQuery(int regionId, const BrakFilters& f)
{
    BrakQuery q;
    QString sql = QStringLiteral(
        "SELECT B.ID, B.CODE, B.TRADE_NAME, B.FABR_NAME, B.DISTRIB_NAME, B.DRUG_ACTION, B.FOUNDATION, B.SERIES, "
        "B.BEGIN_DOC_NAME, B.BEGIN_DOC_DATE, B.END_DOC_NAME, B.END_DOC_DATE, B.REGION, B.LINK_DOC_NAME, "
        "B.LINK_DOC_DATE, B.LINK_DOC_REGION, B.IS_NEW, B.IS_FALSIFICATE, B.IS_LEC, B.IS_IMN, B.IS_BAD, B.RLS_CODE, "
        "IIF(B.BEGIN_DOC_DATE IS NULL, B.END_DOC_NAME, B.BEGIN_DOC_NAME) AS DOC_NAME, "
        "IIF(B.BEGIN_DOC_DATE IS NULL, B.END_DOC_DATE, B.BEGIN_DOC_DATE) AS DOC_DATE, "
        "IIF(B.BEGIN_DOC_DATE IS NULL, 1, 0) AS PERMIT_ONLY, "
        "CAST(DECODE(B.REGION, 0, 'Российская Федерация', 30, 'Астраханская область', 34, 'Волгоградская область', "
        "58, 'Пензенская область', 64, 'Саратовская область', 68, 'Тамбовская область', '') AS VARCHAR(60)) "
        "AS REGION_NAME "
        "FROM TBL_BRAK B WHERE (B.LINK_DOC_REGION = :REGION OR B.REGION = :REGION "
        "OR (B.LINK_DOC_REGION = 0 AND COALESCE(B.LINK_DOC_NAME, '') <> '') OR B.REGION = 0)");
    // This one value serves both uses of :REGION. Rows of region 0 also pass, and so do rows whose
    // linked letter is of region 0, the latter only if that linked letter has a name.
    q.params.push_back({QStringLiteral("REGION"), regionId});
    if (f.newOnly)
        sql += QStringLiteral(" AND B.IS_NEW = 1");
    // BETWEEN needs both ends, so an end left open gets a far date: with only f.from set to
    // 01.03.2024 the range runs to 31.12.2999. Both ends are included. A row passes when either of
    // its letters lies in the range, and a NULL date does not match.
    if (f.periodActive()) {
        sql += QStringLiteral(" AND (B.BEGIN_DOC_DATE BETWEEN :P_FROM AND :P_TO OR B.END_DOC_DATE BETWEEN :P_FROM AND :P_TO)");
        q.params.push_back({QStringLiteral("P_FROM"), f.from.isValid() ? f.from : QDate(1899, 12, 31)});
        q.params.push_back({QStringLiteral("P_TO"), f.to.isValid() ? f.to : QDate(2999, 12, 31)});
    }
    if (!f.name.trimmed().isEmpty()) {
        sql += QStringLiteral(" AND B.TRADE_NAME CONTAINING :NAME");
        q.params.push_back({QStringLiteral("NAME"), f.name.trimmed()});
    }
    // A row marked with BrakAllSeries covers every series, so it is listed whatever series is
    // searched. The mark is compared as a whole, while the typed text may stand anywhere in the
    // field.
    if (!f.series.trimmed().isEmpty()) {
        sql += QStringLiteral(" AND (B.SERIES CONTAINING :SERIES OR B.SERIES = :ALL_SERIES)");
        q.params.push_back({QStringLiteral("SERIES"), f.series.trimmed()});
        q.params.push_back({QStringLiteral("ALL_SERIES"), BrakAllSeries});
    }
    if (!f.letterNumber.trimmed().isEmpty()) {
        sql += QStringLiteral(" AND (B.BEGIN_DOC_NAME CONTAINING :LETTER OR B.END_DOC_NAME CONTAINING :LETTER)");
        q.params.push_back({QStringLiteral("LETTER"), f.letterNumber.trimmed()});
    }
    if (f.letterDate.isValid()) {
        sql += QStringLiteral(" AND (B.BEGIN_DOC_DATE = :LETTER_DATE OR B.END_DOC_DATE = :LETTER_DATE)");
        q.params.push_back({QStringLiteral("LETTER_DATE"), f.letterDate});
    }
    if (f.onlyPermits)
        sql += QStringLiteral(" AND COALESCE(B.END_DOC_NAME, '') <> ''");
    if (f.onlyProhibitions)
        sql += QStringLiteral(" AND COALESCE(B.BEGIN_DOC_NAME, '') <> ''");
    // COALESCE lets a NULL series count as an empty one; a plain comparison with '' would drop the
    // rows where it is NULL.
    if (f.noSeries)
        sql += QStringLiteral(" AND COALESCE(B.SERIES, '') = ''");
    if (f.fls)
        sql += QStringLiteral(" AND B.IS_FALSIFICATE = 1");
    if (f.ls)
        sql += QStringLiteral(" AND B.IS_LEC = 1");
    if (f.imn)
        sql += QStringLiteral(" AND B.IS_IMN = 1");
    if (f.bad)
        sql += QStringLiteral(" AND B.IS_BAD = 1");
    sql += QStringLiteral(" ORDER BY B.TRADE_NAME");
    q.sql = sql;
    return q;
}

// Works character by character: letters and slashes go through the table, control and format
// characters become "_", and the rest stays as it is. For example, "04И-12/20" becomes
// "04I-12_20". Several letters share one Latin letter ("с" and "ш" both give "s"), so the number
// cannot be recovered from the name.
QString BrakLetterFileName(const QString& docNumber)
{
    // Built on the first call and kept for later ones. latin[] is indexed by the position in
    // `lower`, so both must list the same 33 letters in the same order.
    static const QHash<QChar, QString> map = [] {
        QHash<QChar, QString> m;
        const QString lower = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
        const char* const latin[] = {"a", "b", "v", "g", "d", "e", "e", "g", "z", "i", "j", "k", "l", "m", "n", "o", "p",
                                     "r", "s", "t", "u", "f", "h", "c", "c", "s", "s", "_", "_", "_", "e", "u", "j"};
        for (int i = 0; i < lower.size(); ++i) {
            const QString l = QString::fromLatin1(latin[i]);
            m.insert(lower.at(i), l);
            m.insert(lower.at(i).toUpper(), l.toUpper());
        }
        m.insert(QLatin1Char('/'), QStringLiteral("_"));
        m.insert(QLatin1Char('\\'), QStringLiteral("_"));
        return m;
    }();
    QString out;
    for (const QChar c : docNumber) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QLatin1Char('_');
        else
            out += map.value(c, QString(c));
    }
    // A name made only of dots, or holding "..", could leave the letters' folder.
    while (out.contains(QStringLiteral("..")))
        out.replace(QStringLiteral(".."), QStringLiteral("_."));
    // The loop above has already broken up runs of dots ("..." turns into "_.." and then "__."),
    // so the empty name and a single dot are the cases left to replace.
    if (out.isEmpty() || out == QStringLiteral("."))
        out = QStringLiteral("_");
    return out;
}

HttpFetch ProgramHttpFetch()
{
    return [](const QString& url) {
        QByteArray body;
        HttpReplyInfo info;
        HttpGetStream(url, body, 0, &info);
        // The message shows the status, such as 404, when a reply came, and the transport's error
        // text when none did. A body returned from here therefore belongs to a reply with status
        // 200, even if it is empty.
        if (!info.received || info.status != 200)
            throw BrakCheckError(QStringLiteral("Ошибка при обращении к серверу (%1).")
                                     .arg(info.received ? QString::number(info.status) : info.error)
                                     .toStdString());
        return body;
    };
}

// Sends two requests with the same query: the first asks whether the letter exists, the second
// downloads it. A failure of the first counts as "no letter" and gives nullopt, but a failure of
// the second, or of writing the file, is thrown to the caller. An existing file of the same name
// is overwritten.
std::optional<QString> FetchBrakLetter(const HttpFetch& fetch, const QString& checkUrl, const QString& getUrl,
                                       const QString& docNumber, const QString& folder)
{
    const QString file = BrakLetterFileName(docNumber) + QStringLiteral(".pdf");
    const QString query = QStringLiteral("&letter_name=") + UrlEncodeValue(file);
    QByteArray answer;
    try {
        answer = fetch(checkUrl + query);
    } catch (const std::exception&) {
        return std::nullopt;   // no answer: the letter is not to be had
    }
    const QStringList lines = SplitReplyLines(DecodeCp1251(answer));
    // The first line of the answer is read as a number. Zero, and also text that is no number,
    // since toInt() then gives 0, means that the server has no letter.
    if (lines.isEmpty() || lines.first().trimmed().toInt() == 0)
        return std::nullopt;
    const QByteArray pdf = fetch(getUrl + query);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(file);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pdf) != pdf.size())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, out.errorString()).toStdString());
    return path;
}

// Each parameter is joined with "&", so base must already contain the start of a query. The `from`
// and `to` of a period are added separately, for example "&letter_from_date=2024-03-01".
QString BrakCheckUrl(const QString& base, const QString& lettersPeriod, const QString& invoicesPeriod,
                     const QDate& today)
{
    const PeriodDates letters = ParsePeriod(lettersPeriod, today);
    const PeriodDates invoices = ParsePeriod(invoicesPeriod, today);
    auto iso = [](const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); };
    return base + QStringLiteral("&letter_from_date=") + iso(letters.from) + QStringLiteral("&letter_to_date=")
           + iso(letters.to) + QStringLiteral("&naklad_from_date=") + iso(invoices.from)
           + QStringLiteral("&naklad_to_date=") + iso(invoices.to);
}

namespace {

// Element names are matched without regard to case. An unknown name throws and so ends the whole
// parse, which means a new element in the server's reply needs a branch here first.
void setField(BrakCheckRow& row, const QByteArray& name, const QString& text)
{
    const QByteArray n = name.toUpper();
    if (n == "CODE")
        row.code = text.trimmed().toLongLong();
    else if (n == "TRADE_NAME_BRAK")
        row.tradeNameBrak = text;
    else if (n == "FABR_NAME_BRAK")
        row.fabrNameBrak = text;
    else if (n == "DISTRIB_NAME_BRAK")
        row.distribNameBrak = text;
    else if (n == "SERIES_BRAK")
        row.seriesBrak = text;
    else if (n == "TRADE_NAME_NAKLAD")
        row.tradeNameNaklad = text;
    else if (n == "FABR_NAME_NAKLAD")
        row.fabrNameNaklad = text;
    else if (n == "DISTRIB_NAME_NAKLAD")
        row.distribNameNaklad = text;
    else if (n == "SERIES_NAKLAD")
        row.seriesNaklad = text;
    else if (n == "DATA_NAKLAD")
        row.dataNaklad = text;
    else if (n == "NUM_NAKLAD")
        row.numNaklad = text;
    else if (n == "QNT")
        row.qnt = kit::Decimal::parseOrZero(text);   // '.' or ','
    else if (n == "TYPE_LETTER")
        row.typeLetter = text.trimmed().toInt();
    else if (n == "LETTER")
        row.letter = text;
    else
        throw BrakCheckError(QStringLiteral("Поле '%1' не найдено").arg(QString::fromUtf8(name)).toStdString());
}

} // namespace

std::optional<std::vector<BrakCheckRow>> ParseBrakCheckReply(const QByteArray& reply)
{
    if (reply.size() <= 150)
        return std::nullopt;
    QByteArray xml;
    // Other standard exceptions from unpacking, and below from parsing, are turned into
    // BrakCheckError with their text kept, so a caller can handle a bad reply by catching one
    // type.
    try {
        if (!TmdConnect::UnzipEntry(reply, xml, QStringLiteral("check_brak.txt")))
            throw BrakCheckError("Невозможно распаковать полученный пакет данных.");
    } catch (const BrakCheckError&) {
        throw;
    } catch (const std::exception& e) {
        throw BrakCheckError(e.what());
    }
    TECXMLParser parser;
    try {
        parser.LoadFromBytes(xml);
    } catch (const std::exception& e) {
        throw BrakCheckError(e.what());
    }
    // Each child of the root is one row, and each child of that is one field. A field that the
    // reply leaves out keeps the default of BrakCheckRow, such as an empty text or 0.
    std::vector<BrakCheckRow> rows;
    const TXMLItem* root = parser.RootItem();
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLItem* item = root->Items(i);
        BrakCheckRow row;
        for (int j = 0; j < item->Count(); ++j) {
            const TXMLItem* field = item->Items(j);
            // Entities are resolved on the raw bytes first; only then are the bytes decoded from
            // code page 1251.
            setField(row, field->Name(), DecodeCp1251(xmlDecodeEntities(field->Text())));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<BrakCheckRow>> RunBrakCheck(const HttpFetch& fetch, const QString& base,
                                                      const QString& lettersPeriod, const QString& invoicesPeriod,
                                                      const QDate& today)
{
    return ParseBrakCheckReply(fetch(BrakCheckUrl(base, lettersPeriod, invoicesPeriod, today)));
}

// One statement is created up front and run again for each row with that row's code. The three
// texts are cleared before the lookup, so a code that is not in TBL_BRAK leaves them empty, and a
// LETTER that came with the reply is replaced as well.
void FillBrakLetters(kit::fb::Transaction& tr, std::vector<BrakCheckRow>& rows)
{
    kit::fb::Statement st(tr, QStringLiteral(
        "SELECT FIRST 1 TRIM(IIF(COALESCE(BEGIN_DOC_NAME, '') = '', END_DOC_NAME, BEGIN_DOC_NAME)), "
        "COALESCE(BEGIN_DOC_DATE, END_DOC_DATE), FOUNDATION, DRUG_ACTION FROM TBL_BRAK WHERE CODE = :CODE"));
    for (BrakCheckRow& row : rows) {
        st.set({{QStringLiteral("CODE"), row.code}});
        auto ds = st.open();
        row.letter.clear();
        row.reason.clear();
        row.action.clear();
        if (ds->next()) {
            row.letter = ds->field(0).asString() + QStringLiteral(" от ")
                         + ds->field(1).asDate().toString(QStringLiteral("dd.MM.yyyy"));
            row.reason = ds->field(2).isNull() ? QString() : ds->field(2).asString().trimmed();
            row.action = ds->field(3).isNull() ? QString() : ds->field(3).asString().trimmed();
        }
    }
}

// appendRow takes its values by position, so a new column must go into the same place in the field
// list and in the row. The reason and the action of a row are not part of the table.
kit::fb::MemTable BrakCheckTable(const std::vector<BrakCheckRow>& rows)
{
    using T = kit::fb::Value::Type;
    kit::fb::MemTable t;
    for (const char* name : {"CODE"})
        t.addField(QString::fromLatin1(name), T::Int);
    for (const char* name : {"TRADE_NAME_BRAK", "FABR_NAME_BRAK", "DISTRIB_NAME_BRAK", "SERIES_BRAK",
                             "TRADE_NAME_NAKLAD", "FABR_NAME_NAKLAD", "DISTRIB_NAME_NAKLAD", "SERIES_NAKLAD",
                             "DATA_NAKLAD", "NUM_NAKLAD"})
        t.addField(QString::fromLatin1(name), T::String);
    t.addField(QStringLiteral("QNT"), T::Decimal);
    t.addField(QStringLiteral("TYPE_LETTER"), T::Int);
    t.addField(QStringLiteral("LETTER"), T::String);
    t.addField(QStringLiteral("TYPE_LETTER_NAME"), T::String);
    for (const BrakCheckRow& r : rows) {
        // The type's name depends only on the sign: -1 gives "Запрет", while 0 and 1 both give
        // "Разрешение".
        t.appendRow({r.code, r.tradeNameBrak, r.fabrNameBrak, r.distribNameBrak, r.seriesBrak, r.tradeNameNaklad,
                     r.fabrNameNaklad, r.distribNameNaklad, r.seriesNaklad, r.dataNaklad, r.numNaklad, r.qnt,
                     r.typeLetter, r.letter,
                     r.typeLetter < 0 ? QStringLiteral("Запрет") : QStringLiteral("Разрешение")});
    }
    return t;
}

// Reads one row for the code, even if several share it, and returns six lines from the trade name
// down to the letter. The letter line is built from the BEGIN_DOC fields alone.
QStringList BrakInfoLines(kit::fb::Transaction& tr, qint64 code)
{
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT FIRST 1 TRADE_NAME, FABR_NAME, DISTRIB_NAME, FOUNDATION, DRUG_ACTION, BEGIN_DOC_NAME, BEGIN_DOC_DATE "
        "FROM TBL_BRAK WHERE CODE = :CODE"), {{QStringLiteral("CODE"), code}});
    if (!ds->next())
        return {};
    const QDate date = ds->field(6).asDate();
    return {QStringLiteral("Торговое наименование ") + ds->field(0).asString().trimmed(),
            QStringLiteral("Производитель ") + ds->field(1).asString(),
            QStringLiteral("Поставщик ") + ds->field(2).asString(),
            QStringLiteral("Причина ") + ds->field(3).asString(),
            QStringLiteral("Действие ") + ds->field(4).asString(),
            QStringLiteral("Письмо №") + ds->field(5).asString() + QStringLiteral(" от ")
                + date.toString(QStringLiteral("dd.MM.yyyy"))};
}

} // namespace backoffice
