// Sample invoices of the simulator's folder: distributors' electronic invoices and the chain's
// internal invoices, each with 20 to 200 lines of the sample goods, their lists and routes.
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

namespace sample_data {

namespace {

// Turns a finished document into the single-byte encoding that its XML header declares. The two
// must agree, or a reader that trusts the declaration would garble the Cyrillic text.
QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

// Replaces whatever an earlier run left at the path. A failed open and a short write both give
// false. The file is opened without text mode, so the \r\n line ends in the documents reach the
// disk as they stand.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Works on whole kopecks, so no floating point enters the amounts: 76512 gives "765.12" and 1505
// gives "15.05", the padding keeping the zero. It expects an amount of zero or more, since the
// remainder of a negative one would carry its own minus sign.
QString money(qint64 kopecks)
{
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}

QString element(const QString& name, const QString& value)
{
    // Both arguments go into one arg call, which fills the places in a single pass, so a value
    // that itself contains "%1" stays intact. Only the value is escaped; the name must already be
    // a valid tag. An empty value still gives an opening and a closing tag.
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// One sample line of an invoice: ids of the sample goods, prices in kopecks.
struct SampleLine {
    int tradeId, fabrId, qnt, vat;
    // The price includes VAT, and the two after it are derived from it. A registry price of 0
    // marks a line without one, and the writers derive the GNVLS flag from that.
    qint64 price, priceNoVat, producerPrice, registryPrice;
    QString series, ean13;
};

SampleLine sampleLine(const Options& o, int invoice, int n)
{
    SampleLine l;
    const int k = invoice * 131 + n * 17;
    // Ids run from 1 up to the number of sample names, so they stay within the range set by the
    // options. The max guards against a remainder by zero when that number is 0.
    l.tradeId = 1 + k % std::max(1, o.tradeNames);
    // Dividing by 7 first makes the producer change more slowly than the trade name, so the two
    // ids do not move in step.
    l.fabrId = 1 + (k / 7) % std::max(1, o.producers);
    l.qnt = 1 + k % 12;
    l.vat = VatRate(n).toInt();
    // Gives 1500 to 91499 kopecks. The product needs 64 bits: 917148 * 7919 is over seven billion,
    // past the range of int. Its remainder is 75012, so the price is 76512, or 765.12.
    l.price = 1500 + (qint64(k) * 7919) % 90000;
    // Takes the VAT out of the price, multiplying before dividing so that whole-number division
    // drops less than one kopeck. At a rate of 10, 76512 becomes 69556; at 0 the price is
    // unchanged.
    l.priceNoVat = l.price * 100 / (100 + l.vat);
    l.producerPrice = l.priceNoVat * 85 / 100;
    // Every fourth line gets a registry price, 5.00 above the producer's price.
    l.registryPrice = n % 4 == 0 ? l.producerPrice + 500 : 0;
    l.series = QStringLiteral("С%1").arg(100000 + k % 900000);
    // The number is padded to 11 digits so that the prefix makes it 13: for k = 917148 the result
    // is 4601000917148.
    l.ean13 = QStringLiteral("46%1").arg(qint64(1000000000) + k, 11, 10, QLatin1Char('0'));
    return l;
}

// Spreads the invoice sizes over 20 to 200 lines: number 1 gets 57, number 5 only 24 and number 9
// gets 172. The upper limit also matters for the line ids built from it.
int lineCount(int invoice)
{
    return 20 + (invoice * 37) % 181;
}

}  // namespace

// Writes the documents first, then the list that names them, and adds the routes last, so a
// failure on the way leaves routes.txt without the invoice routes. Files already written stay in
// place. The error pointer may be null.
bool WriteInvoiceSamples(const QString& dirPath, const Options& options, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QDir dir(dirPath);
    // mkpath also creates missing parent folders and succeeds when the folder exists, so a
    // repeated run passes here.
    if (!dir.mkpath(QStringLiteral("invoices")))
        return fail(QStringLiteral("cannot create %1/invoices").arg(dirPath));
    const QString folder = dir.filePath(QStringLiteral("invoices"));
    const std::vector<Distributor> distribs = MakeDistributors(options);
    const QString header = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n");

    // Distributors' invoices: nine, for three days in turn; the sixth is for another point of
    // the chain, and every third comes without its VAT sum.
    QStringList index;
    for (int i = 1; i <= 9; ++i) {
        const int id = 7000 + i;
        const Distributor& d = distribs[size_t(i) % std::max<size_t>(1, distribs.size())];
        const QString num = QStringLiteral("РН-%1").arg(id);
        // Three invoices fall on each day: numbers 3, 6 and 9 are for today, 1, 4 and 7 for
        // yesterday, the rest for the day before.
        const QDate date = options.today.addDays(-(i % 3));
        QString lines;
        qint64 sum = 0, vatSum = 0;
        for (int n = 1; n <= lineCount(i); ++n) {
            const SampleLine l = sampleLine(options, id, n);
            // Totals add up the same rounded kopecks that are written in the lines, so the header
            // matches its lines exactly.
            sum += l.price * l.qnt;
            vatSum += (l.price - l.priceNoVat) * l.qnt;
            lines += QStringLiteral("<Line>") + element(QStringLiteral("ID_LINE"), QString::number(900000000 + id * 1000 + n))
                     + element(QStringLiteral("TRADENM_SPR_ID"), QString::number(l.tradeId))
                     + element(QStringLiteral("FABR_SPR_ID"), QString::number(l.fabrId))
                     + element(QStringLiteral("QUANTITY_TOVAR"), QString::number(l.qnt))
                     + element(QStringLiteral("QUANTITYINPACK"), QStringLiteral("1"))
                     + element(QStringLiteral("SERIA"), l.series)
                     + element(QStringLiteral("GDATE"), date.addYears(2).toString(QStringLiteral("yyyy-MM-dd")))
                     + element(QStringLiteral("STAVKANDS"), QString::number(l.vat))
                     + element(QStringLiteral("PRICE_IZG"), money(l.producerPrice))
                     + element(QStringLiteral("REGPRICE"), money(l.registryPrice))
                     + element(QStringLiteral("PRICE_DISTRIB_NO_NDS"), money(l.priceNoVat))
                     + element(QStringLiteral("PRICE_DISTRIB"), money(l.price))
                     + element(QStringLiteral("GTD"), QString())
                     + element(QStringLiteral("SERTIF"), QStringLiteral("РОСС RU.ФМ01.Д%1").arg(l.tradeId, 5, 10, QLatin1Char('0')))
                     + element(QStringLiteral("SERTIFDATA"), date.addMonths(-6).toString(QStringLiteral("yyyy-MM-dd")))
                     + element(QStringLiteral("SERTIFORGAN"), QStringLiteral("ОС ООО «Фармсертификат»"))
                     + element(QStringLiteral("CODE_TOVAR"), QString::number(l.tradeId * 10 + 1))
                     + element(QStringLiteral("EAN13"), l.ean13)
                     + element(QStringLiteral("GNVLS"), l.registryPrice > 0 ? QStringLiteral("1") : QStringLiteral("0"))
                     + QStringLiteral("</Line>\r\n");
        }
        // The header can only be put together after the loop, because it carries the sums gathered
        // there.
        const QString doc = header + QStringLiteral("<Naklad>\r\n<Header>") + element(QStringLiteral("ID"), QString::number(id))
                            + element(QStringLiteral("DISTRIB_CODE"), d.code) + element(QStringLiteral("NUM_NAKLAD"), num)
                            + element(QStringLiteral("DATA_NAKLAD"), date.toString(QStringLiteral("yyyy-MM-dd")))
                            + element(QStringLiteral("FULL_SUMM"), money(sum))
                            + element(QStringLiteral("NDS_SUMM"), i % 3 == 0 ? QStringLiteral("0") : money(vatSum))
                            + QStringLiteral("</Header>\r\n<Lines>\r\n") + lines + QStringLiteral("</Lines>\r\n</Naklad>\r\n");
        if (!writeFile(QDir(folder).filePath(QStringLiteral("d%1.xml").arg(id)), cp1251(doc)))
            return fail(QStringLiteral("cannot write the sample invoices"));
        // The id in the first column is also the number in the file name, d7001.xml for 7001, so
        // the two must change together.
        index << QStringList{QString::number(id), i == 6 ? QStringLiteral("502") : QStringLiteral("501"), num, d.name,
                             money(sum)}
                     .join(QLatin1Char('|'));
    }
    // The lists are written in UTF-8, unlike the documents beside them, which are in Windows-1251.
    if (!writeFile(QDir(folder).filePath(QStringLiteral("distrib.txt")), index.join(QLatin1Char('\n')).toUtf8() + '\n'))
        return fail(QStringLiteral("cannot write the sample invoice list"));

    // The chain's internal invoices for the point with the code 501 (one for 502), in the
    // chain's own document format.
    index.clear();
    for (int i = 1; i <= 4; ++i) {
        const int id = 8000 + i;
        const QDate date = options.today.addDays(-i);
        QString lines;
        qint64 sum = 0, distribSum = 0;
        // The shift by 20 gives these invoices other sizes than the distributors' ones: the first
        // has 73 lines, the fourth 184.
        for (int n = 1; n <= lineCount(i + 20); ++n) {
            const SampleLine l = sampleLine(options, id, n);
            // Retail is the distributor's price plus a quarter, cut to whole kopecks: 76512
            // becomes 95640.
            const qint64 retail = l.price * 125 / 100;
            sum += retail * l.qnt;
            distribSum += l.price * l.qnt;
            // The line number is part of the tag name here, so the closing tag must be built from
            // the same n. This format also writes dates as dd.MM.yyyy and prices with a decimal
            // comma, hence the replace calls after money.
            lines += QStringLiteral("<Строка_%1>").arg(n) + element(QStringLiteral("ID"), QString::number(n))
                     + element(QStringLiteral("TRADE_NAME"), QString())
                     + element(QStringLiteral("TRADE_NAME_ID"), QString::number(l.tradeId))
                     + element(QStringLiteral("FABR_NAME"), QString())
                     + element(QStringLiteral("FABR_NAME_ID"), QString::number(l.fabrId))
                     + element(QStringLiteral("QNT"), QString::number(l.qnt)) + element(QStringLiteral("FASOVKA"), QStringLiteral("1"))
                     + element(QStringLiteral("SERIES"), l.series)
                     + element(QStringLiteral("GDATE"), date.addYears(2).toString(QStringLiteral("dd.MM.yyyy")))
                     + element(QStringLiteral("PRICE_DISTR"), money(l.price).replace(QLatin1Char('.'), QLatin1Char(',')))
                     + element(QStringLiteral("PRICE_ROZN"), money(retail).replace(QLatin1Char('.'), QLatin1Char(',')))
                     + element(QStringLiteral("PRICE_IZG"), money(l.producerPrice).replace(QLatin1Char('.'), QLatin1Char(',')))
                     + element(QStringLiteral("PRICE_REESTR"), money(l.registryPrice).replace(QLatin1Char('.'), QLatin1Char(',')))
                     + element(QStringLiteral("PRICE_MAX"), QStringLiteral("0"))
                     + element(QStringLiteral("SERTIF"), QStringLiteral("РОСС RU.ФМ01.Д%1").arg(l.tradeId, 5, 10, QLatin1Char('0')))
                     + element(QStringLiteral("SERTDATE"), date.addMonths(-6).toString(QStringLiteral("dd.MM.yyyy")))
                     + element(QStringLiteral("SERTORG"), QStringLiteral("ОС ООО «Фармсертификат»"))
                     + element(QStringLiteral("EAN13"), l.ean13)
                     + element(QStringLiteral("GNVLS"), l.registryPrice > 0 ? QStringLiteral("1") : QStringLiteral("0"))
                     + element(QStringLiteral("NDS"), QString::number(l.vat)) + element(QStringLiteral("NUMGTD"), QString())
                     + QStringLiteral("</Строка_%1>\r\n").arg(n);
        }
        // The point in PointID must agree with the second column of the list row below; both
        // switch to 502 on the fourth invoice.
        const QString doc =
            header + QStringLiteral("<Накладная_%1 PointID=\"%2\">\r\n<Заголовок>").arg(id).arg(i == 4 ? 502 : 501)
            + element(QStringLiteral("ID"), QString::number(id)) + element(QStringLiteral("NUM_DOC"), QString::number(100 + i))
            + element(QStringLiteral("DATA_DOC"), date.toString(QStringLiteral("dd.MM.yyyy")))
            + element(QStringLiteral("DISTRIB_ID"), QString()) + element(QStringLiteral("DISTRIB_NAME"), QString())
            + element(QStringLiteral("DISTRIB_NUM"), QStringLiteral("ЦО-%1").arg(id))
            + element(QStringLiteral("DISTRIB_DATA_DOC"), date.toString(QStringLiteral("dd.MM.yyyy")))
            + element(QStringLiteral("NAKLAD_SUM_ROZN"), money(sum).replace(QLatin1Char('.'), QLatin1Char(',')))
            + element(QStringLiteral("NAKLAD_SUM_DISTRIB"), money(distribSum).replace(QLatin1Char('.'), QLatin1Char(',')))
            + element(QStringLiteral("NAKLAD_SUM_NDS"), QStringLiteral("0")) + element(QStringLiteral("INN_DISTRIB"), QString())
            + element(QStringLiteral("STATUS_NAKLAD"), QStringLiteral("3")) + QStringLiteral("</Заголовок>\r\n<Строки>\r\n")
            + lines + QStringLiteral("</Строки>\r\n</Накладная_%1>\r\n").arg(id);
        if (!writeFile(QDir(folder).filePath(QStringLiteral("i%1.xml").arg(id)), cp1251(doc)))
            return fail(QStringLiteral("cannot write the sample invoices"));
        // The columns differ from the distributors' list: the date takes the place of the name.
        // The date is in ISO form and the sum keeps its decimal point, unlike in the document
        // itself.
        index << QStringList{QString::number(id), i == 4 ? QStringLiteral("502") : QStringLiteral("501"),
                             QString::number(100 + i), date.toString(QStringLiteral("yyyy-MM-dd")), money(sum)}
                     .join(QLatin1Char('|'));
    }
    if (!writeFile(QDir(folder).filePath(QStringLiteral("internal.txt")), index.join(QLatin1Char('\n')).toUtf8() + '\n'))
        return fail(QStringLiteral("cannot write the sample invoice list"));

    QFile routes(dir.filePath(QStringLiteral("routes.txt")));
    // Append keeps the routes already in the file, and creates it when there is none.
    if (!routes.open(QIODevice::Append))
        return fail(QStringLiteral("cannot append to routes.txt"));
    // The number in the serverids row comes from the ServerIdsFrom constant, so the route follows
    // when that constant changes.
    routes.write("# Invoices: the distributors' and the chain's lists and documents, the posted documents,\n"
                 "# the reserved ids and the mapping to the standard names.\n"
                 "/client_scripts/get_naklad_list.php               *                    200  invoices   invoices\n"
                 "/client_scripts/version12/get_naklad.php          get_naklad           200  invoices   invoices\n"
                 "/client_scripts/version10/internal_naklad.php     list_active_naklad   200  invoices   invoices\n"
                 "/client_scripts/version12/internal_naklad.php     load_naklad          200  invoices   invoices\n"
                 "/client_scripts/version12/internal_naklad.php     save_naklad          200  invoices   invoices\n"
                 "/client_scripts/version12/get_data_new.php        get_client_id        200  serverids  "
                 + QByteArray::number(ServerIdsFrom) + "\n"
                 "/client_scripts/version12/convert_to_standart.php convert_to_standart  200  standard\n");
    return true;
}

}  // namespace sample_data
