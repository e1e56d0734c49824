/*
 * Builds repeatable sample data for a pharmacy supply chain, in which one set of options gives the
 * same names, price lists and reference texts on each run. The Make functions turn a running index
 * into distributors, goods and producers, and the text builders refer to those by id, so a trade
 * name id means the same goods in price lists, registry, rejected batches, refusals and catalogue.
 * WriteSimulatorFolder puts the texts on disk along with the route table that refers to them. The
 * Fill functions write to a database instead, each in a transaction of its own that it commits at
 * the end. Lists are rebuilt from the options wherever they are needed, so a change in a Make
 * function reaches the files and the database alike.
 */
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

namespace sample_data {

namespace {

// A small portable generator (xorshift32): the same seed gives the same sequence everywhere.
class Rng {
public:
    // A xorshift state of zero would stay zero for good, so a zero seed is replaced by a fixed
    // non-zero constant.
    explicit Rng(std::uint32_t seed) : m_s(seed ? seed : 0x9e3779b9u) {}
    // Each shift feeds on the result of the one before, so their order is part of the sequence;
    // changing it changes all generated price lists.
    std::uint32_t next()
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 17;
        m_s ^= m_s << 5;
        return m_s;
    }
    // Returns 0 .. n - 1. For n of zero or less it returns 0 without advancing the state, so such
    // a call does not shift the values drawn after it.
    int below(int n) { return n <= 0 ? 0 : int(next() % std::uint32_t(n)); }

private:
    std::uint32_t m_s;
};

const char* const kStems[] = {
    "Парацетамол", "Ибупрофен",   "Амоксициллин", "Азитромицин", "Лоратадин",   "Омепразол",   "Метформин",
    "Эналаприл",   "Амлодипин",   "Аторвастатин", "Цетиризин",   "Дротаверин",  "Нимесулид",   "Кеторолак",
    "Ацикловир",   "Флуконазол",  "Диклофенак",   "Бисопролол",  "Лозартан",    "Пантопразол", "Мелоксикам",
    "Кларитромицин", "Цефтриаксон", "Левофлоксацин", "Валсартан", "Индапамид",  "Глицин",      "Аскорбиновая кислота",
    "Ретинол",     "Панкреатин",  "Лоперамид",    "Бромгексин",  "Амброксол",   "Ксилометазолин", "Хлоргексидин",
    "Мометазон",   "Тамсулозин",  "Симвастатин",  "Карведилол",  "Фуросемид"};
const char* const kForms[] = {"таб.", "таб. п/о", "капс.", "р-р д/ин.", "сироп", "мазь", "гель", "спрей наз.",
                              "суппоз. рект.", "пор. д/р-ра"};
const char* const kDoses[] = {"5мг", "10мг", "20мг", "50мг", "100мг", "200мг", "250мг", "400мг", "500мг", "1г", "2%", "5%"};
const char* const kPacks[] = {"№10", "№20", "№30", "№50", "№60", "100мл", "30г", "15мл"};
const char* const kMakerA[] = {"Северная", "Волжская", "Уральская", "Приокская", "Балтийская", "Сибирская",
                               "Донская", "Камская", "Невская", "Алтайская"};
const char* const kMakerB[] = {"фармацевтическая фабрика", "химфармкомбинат", "биофарма", "медпрепараты",
                               "лаборатория лекарств", "фармпроизводство"};
const char* const kMakerC[] = {"АО", "ООО", "ЗАО", "ПАО"};
const char* const kCities[] = {"Москва", "Санкт-Петербург", "Казань", "Самара", "Екатеринбург", "Новосибирск",
                               "Воронеж", "Нижний Новгород"};
const char* const kDistribNames[] = {"Фармкомплект", "Медсервис-Опт", "Аптечный склад Восток", "Здравторг",
                                     "Фарма-Логистик", "Мединвест", "Центр лекарств", "Провизор-Снаб",
                                     "Биотека-Дистрибуция", "Волгафарм-Опт", "Неофарм", "Апрель-Опт"};
// The first line of a price file, in two notations: the character itself, or # and its decimal
// code. PriceFileBytes turns the second into the real character, for example #59 into a semicolon.
const char* const kSeparators[] = {"#59", "|", "#9", ";"};

// The array length is deduced, so a table can grow without a change here. The index wraps around:
// with the 8 cities, index 9 gives the second one.
template <size_t N>
QString pick(const char* const (&arr)[N], int i)
{
    return QString::fromUtf8(arr[size_t(i) % N]);
}

// Works in whole kopecks to keep rounding errors out, and pads the remainder to two digits: 3731
// gives 37.31 and 5 gives 0.05. The amount must not be negative, as the remainder would carry a
// sign of its own.
QString money(std::int64_t kopecks)
{
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}

// The encoder returns a lazy proxy, which is turned into bytes by the return itself, while the
// encoder still exists. Keep the QByteArray return type; handing the proxy out would leave it
// pointing at a destroyed local.
QByteArray cp1251(const QString& text)
{
    QStringEncoder enc("windows-1251");
    return enc.encode(text);
}

} // namespace

std::vector<Distributor> MakeDistributors(const Options& options)
{
    std::vector<Distributor> out;
    for (int i = 0; i < options.distributors; ++i) {
        Distributor d;
        // Zero-padded to three digits, D001 for the first. The code also names the directory entry
        // file and the price folder, so it has to stay unique and usable in a file name.
        d.code = QStringLiteral("D%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        d.name = pick(kDistribNames, i);
        // Past the 12 base names a number keeps the names distinct: index 12 gives the first name
        // again with 2 after it, index 24 with 3.
        if (i >= int(std::size(kDistribNames)))
            d.name += QStringLiteral(" %1").arg(i / int(std::size(kDistribNames)) + 1);
        d.city = pick(kCities, i);
        d.phone = QStringLiteral("(8%1) 555-%2-%3").arg(300 + i * 7).arg(10 + i % 90).arg(20 + (i * 13) % 80);
        d.address = d.city + QStringLiteral(", ул. Складская, д. %1").arg(i + 3);
        // DirectoryEntryText subtracts the same 100 to get the index back, and PriceFileBytes
        // mixes this number into its seeds, so another base changes both results.
        d.serverId = 100 + i;
        // Used both as the value in the configuration list and as the price file's name, which is
        // how the two stay in step. It contains the day, so a run for another day gives another
        // file name.
        d.priceName = QStringLiteral("price_%1_%2").arg(d.code).arg(options.today.toString(QStringLiteral("yyyyMMdd")));
        d.separatorLine = pick(kSeparators, i);
        out.push_back(d);
    }
    return out;
}

// Ids run from 1 without gaps in list order, so the goods with a given id sit at index id - 1.
// RegistryText and CatalogueItems count on this when they work out the stem from the id.
std::vector<NamedId> MakeTradeNames(const Options& options)
{
    std::vector<NamedId> out;
    out.reserve(size_t(options.tradeNames));
    const int stems = int(std::size(kStems)), forms = int(std::size(kForms)), doses = int(std::size(kDoses)),
              packs = int(std::size(kPacks));
    for (int i = 0; i < options.tradeNames; ++i) {
        // The index is read as a mixed-radix number whose fastest digit is the stem, then form,
        // dose and pack. Index 40 has stem 0 and form 1, so id 41 is the first stem in the second
        // form. Neighbouring ids therefore differ in stem, and a short list already covers many
        // substances.
        const int s = i % stems, f = (i / stems) % forms, d = (i / (stems * forms)) % doses,
                  p = (i / (stems * forms * doses)) % packs;
        QString name = pick(kStems, s) + QLatin1Char(' ') + pick(kForms, f) + QLatin1Char(' ') + pick(kDoses, d)
                       + QLatin1Char(' ') + pick(kPacks, p);
        // The tables give 40 * 10 * 12 * 8 = 38400 combinations. Index 38400 starts over with the
        // first name, and the suffix (2) keeps it distinct.
        const int round = i / (stems * forms * doses * packs);
        if (round > 0)
            name += QStringLiteral(" (%1)").arg(round + 1);
        out.push_back({i + 1, name});
    }
    return out;
}

// Same scheme as the trade names, with 10 * 6 * 4 = 240 combinations: index 10 has the first word
// again with the second kind of company, and index 240 repeats the first name with №2. Ids are
// again index + 1, so a producer is found at id - 1.
std::vector<NamedId> MakeProducers(const Options& options)
{
    std::vector<NamedId> out;
    const int a = int(std::size(kMakerA)), b = int(std::size(kMakerB)), c = int(std::size(kMakerC));
    for (int i = 0; i < options.producers; ++i) {
        QString name = pick(kMakerA, i % a) + QLatin1Char(' ') + pick(kMakerB, (i / a) % b) + QLatin1Char(' ')
                       + pick(kMakerC, (i / (a * b)) % c);
        const int round = i / (a * b * c);
        if (round > 0)
            name += QStringLiteral(" №%1").arg(round + 1);
        out.push_back({i + 1, name});
    }
    return out;
}

// One key=value pair per line, each ended by CR LF, the last one too. The text is still Unicode
// here; the caller encodes it before writing.
QString DirectoryEntryText(const Distributor& d)
{
    QStringList l;
    l << QStringLiteral("Наименование поставщика=") + d.name << QStringLiteral("Город поставщика=") + d.city
      << QStringLiteral("Телефоны поставщика=") + d.phone << QStringLiteral("Адрес поставщика=") + d.address
      << QStringLiteral("DLL отправки заказа=DemoConnector.dll")
      << QStringLiteral("EMail для отправки заказа=orders@%1.example").arg(d.code.toLower())
      << QStringLiteral("Сайт поставщика=www.%1.example").arg(d.code.toLower())
      << QStringLiteral("Координаты поставщика=55.75,37.61") << QStringLiteral("Сумма минимального заказа=3000")
      << QStringLiteral("Условия работы=%1").arg(1 + (d.serverId - 100) % 9) << QStringLiteral("ID=%1").arg(d.serverId);
    return l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// One line per distributor after the region, such as pD001= followed by the price name. The value
// has no extension; the file written for it adds .txt.
QStringList ConfigLines(const std::vector<Distributor>& distributors)
{
    QStringList out;
    out << QStringLiteral("region=77");
    for (const Distributor& d : distributors)
        out << QStringLiteral("p") + d.code + QLatin1Char('=') + d.priceName;
    return out;
}

QString VatRate(int line)
{
    return line % 6 == 0 ? QStringLiteral("0") : line % 3 == 0 ? QStringLiteral("18") : QStringLiteral("10");
}

// Builds one distributor's price list: the separator line, a header line, then the goods. NAME and
// FABR hold ids, not texts. Calls that differ only in version list the same goods in the same
// order with other prices, quantities and expiry dates.
QByteArray PriceFileBytes(const Options& options, const Distributor& d, int lines, int version)
{
    QString sep = d.separatorLine;
    // Only the copy used for joining is decoded; the first line of the file keeps the notation
    // with #, so that a reader can learn the separator from it.
    if (sep.startsWith(QLatin1Char('#')))
        sep = QString(QChar(sep.mid(1).toInt()));
    // Drives what changes between versions. The unsigned multiplication wraps around by design and
    // spreads neighbouring server ids over all the bits, so distributors get unrelated sequences
    // from one seed.
    Rng rng(options.seed ^ std::uint32_t(d.serverId * 2654435761u) ^ std::uint32_t(version * 40503));
    Rng goods(options.seed ^ std::uint32_t(d.serverId * 2654435761u));   // the same goods in every version
    QString text;
    text.reserve(lines * 90 + 200);
    text += d.separatorLine + QStringLiteral("\r\n");
    // The order of these 13 columns must match the order in which the fields are appended in the
    // loop below; nothing else ties a value to its column.
    const QStringList header = {QStringLiteral("CODE"),    QStringLiteral("NAME"),    QStringLiteral("FABR"),
                                QStringLiteral("GDATE"),   QStringLiteral("QNT"),     QStringLiteral("UPAK"),
                                QStringLiteral("MIN_QNT"), QStringLiteral("NDS"),     QStringLiteral("RATIO_QNT"),
                                QStringLiteral("REGPRC"),  QStringLiteral("PRODPRC"), QStringLiteral("PRICE1"),
                                QStringLiteral("DOP_INFO")};
    text += header.join(sep) + QStringLiteral("\r\n");
    // At least 1, so that the remainder for the producer never divides by zero and ids start at 1
    // even with an empty dictionary.
    const int tn = std::max(1, options.tradeNames), pr = std::max(1, options.producers);
    for (int k = 0; k < lines; ++k) {
        // Each line takes exactly two values from goods, here and in the base price. One more
        // draw, or a draw made only on some lines, would change the goods of all later lines; a
        // draw that depends on the version would break the match between versions.
        const int tradeId = 1 + goods.below(tn);
        // The same goods come from up to three neighbouring producers, depending on the line. On
        // lines divisible by 3 the result equals that of producerOf, so those offers agree with
        // the registry and the catalogue.
        const int fabrId = 1 + (tradeId * 7 + k % 3) % pr;
        const std::int64_t base = 1500 + std::int64_t(tradeId % 97) * 1731 + goods.below(5000);
        // In kopecks: the base shifted by -150 .. 149 and by a step that depends on the version.
        // For trade id 100 with 1000 drawn, the base is 1500 + 3 * 1731 + 1000 = 7693; a draw of
        // 200 adds 50 and version 2 adds 74, giving 7817, written as 78.17.
        const std::int64_t price = base + rng.below(300) - 150 + (version * 37) % 200;
        const QDate expiry = options.today.addDays(120 + rng.below(900));
        QStringList f;
        // The optional columns are filled on fixed line numbers, so even a short list shows both
        // the filled and the empty case. An empty field still takes its place between separators
        // and keeps the later columns aligned. The shares of the price are cut to whole kopecks:
        // 8/10 of 7817 is 6253.
        f << QStringLiteral("%1-%2").arg(d.code).arg(k + 1, 6, 10, QLatin1Char('0')) << QString::number(tradeId)
          << QString::number(fabrId) << expiry.toString(QStringLiteral("dd.MM.yyyy")) << QString::number(rng.below(500))
          << (k % 5 == 0 ? QStringLiteral("10") : QStringLiteral("1")) << QString::number(1 + (k % 7 == 0 ? 4 : 0))
          << VatRate(k) << QString::number(k % 11 == 0 ? 5 : 1)
          << (k % 4 == 0 ? money(price * 9 / 10) : QString()) << money(price * 8 / 10) << money(std::max<std::int64_t>(price, 1))
          << (k % 13 == 0 ? QStringLiteral("D") : k % 17 == 0 ? QStringLiteral("акц") : QString());
        text += f.join(sep) + QStringLiteral("\r\n");
    }
    return cp1251(text);
}

namespace {

QString xmlText(QString text)
{
    // The ampersand goes first; replaced later, it would also hit the ampersands of the entities
    // just inserted and turn &lt; into &amp;lt;. Quotes can stay, as the values are used as
    // element content and not in attributes.
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

QString element(const char* name, const QString& value)
{
    // Both arguments go into one arg call, which replaces them in a single pass, so a percent sign
    // in a value such as a 2% dose is not taken for a placeholder. The value is escaped here, so
    // ready-made markup must not be passed in.
    return QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(name), xmlText(value));
}

// The fixed link from goods to producer shared by the reference texts, in the range 1 ..
// producers: with 60 producers, trade id 10 gives 1 + 70 % 60 = 11. Callers that look up the name
// use the result minus one as an index, so they need at least one producer in the options.
int producerOf(const Options& options, int tradeId)
{
    return 1 + (tradeId * 7) % std::max(1, options.producers);
}

QString ean13Of(int tradeId)
{
    // Two digits of prefix and the id padded to 11 make 13 digits, for example 4600000000005 for
    // id 5. Registry and catalogue both call this, so their codes for the same goods agree.
    return QStringLiteral("46%1").arg(tradeId, 11, 10, QLatin1Char('0'));
}

} // namespace

// One line per registered trade name, with fields parted by ^ and a decimal comma in the price.
// The goods and producer ids come last.
QByteArray RegistryText(const Options& options)
{
    const std::vector<NamedId> trade = MakeTradeNames(options);
    const std::vector<NamedId> producers = MakeProducers(options);
    QString text;
    // With 4, the ids 4, 8, 12 and so on are registered. Zero or less counts as 1, which registers
    // all of them and avoids a division by zero.
    const int every = std::max(1, options.registryEvery);
    for (const NamedId& t : trade) {
        if (t.id % every != 0)
            continue;
        const int fabrId = producerOf(options, t.id);
        // CatalogueItems repeats this formula for its registered price; change both together, or
        // the two sources disagree on the same goods. Id 1 gives 2000 + 1731 = 3731 kopecks,
        // written as 37,31.
        const std::int64_t kopecks = 2000 + std::int64_t(t.id % 97) * 1731;
        const QDate registered = options.today.addDays(-30 - (t.id % 700));
        QStringList f;
        f << ean13Of(t.id) << money(kopecks).replace(QLatin1Char('.'), QLatin1Char(','))
          << pick(kStems, (t.id - 1) % int(std::size(kStems))) << t.name << producers[size_t(fabrId - 1)].name
          << registered.toString(QStringLiteral("dd.MM.yy")) << QStringLiteral("RUB")
          << QStringLiteral("%1/20-%2").arg(100 + t.id % 400).arg(t.id % 9 + 1) << QString::number(t.id)
          << QString::number(fabrId);
        text += f.join(QLatin1Char('^')) + QStringLiteral("\r\n");
    }
    return cp1251(text);
}

// Writes a run of item elements without a root element, in three stages: the base records, the
// withdrawals, then the additions. Records need at least one trade name and one producer, whose
// lists are indexed without a check; an empty distributor list gives an empty name.
QByteArray BrakItems(const Options& options)
{
    const std::vector<NamedId> trade = MakeTradeNames(options);
    const std::vector<NamedId> producers = MakeProducers(options);
    const std::vector<Distributor> distribs = MakeDistributors(options);
    QString text;
    // One counter for records and withdrawals, so history numbers rise through the whole text
    // without gaps. With 100 records, 4 withdrawals and 10 additions they are 1 .. 100, 101 .. 104
    // and 105 .. 114.
    int history = 0;
    auto record = [&](int code) {
        // All fields follow from the code, so a record looks the same whenever it is made. The
        // factor 37 moves neighbouring codes to goods that lie apart in the list.
        const NamedId& t = trade[size_t(code * 37 % int(trade.size()))];
        const QString fabr = producers[size_t(producerOf(options, t.id) - 1)].name;
        const QDate begin = QDate(2019, 1, 1).addDays(code % 2500);
        QString item = QStringLiteral("<item>");
        item += element("code", QString::number(code));
        item += element("trade_name", t.name);
        item += element("fabr_name", fabr);
        item += element("distrib_name", distribs.empty() ? QString() : distribs[size_t(code % int(distribs.size()))].name);
        item += element("drug_action", code % 3 == 0 ? QStringLiteral("Изъятие из обращения")
                                                     : QStringLiteral("Приостановление реализации"));
        item += element("foundation", QStringLiteral("Несоответствие требованиям по показателю \"Описание\""));
        // The remainder is taken before 100000 is added, so the number has six digits: code 1
        // gives B100013.
        item += element("series", QStringLiteral("%1%2").arg(QChar(u'A' + code % 26)).arg(100000 + code * 13 % 900000));
        item += element("begin_doc_name", QStringLiteral("01И-%1/%2").arg(code).arg(begin.year() % 100));
        item += element("begin_doc_date", begin.toString(Qt::ISODate));
        // Every fourth record has an end document, dated 60 days after the start. The name and the
        // date test the same condition and must go on doing so, or a record would carry one
        // without the other.
        item += element("end_doc_name", code % 4 == 0 ? QStringLiteral("01И-%1/%2").arg(code + 1).arg(begin.year() % 100)
                                                      : QString());
        item += element("end_doc_date", code % 4 == 0 ? begin.addDays(60).toString(Qt::ISODate) : QString());
        item += element("region", QString::number(code % 5 == 0 ? 77 : 0));
        item += element("link_doc_name", QString());
        item += element("link_doc_date", QString());
        item += element("link_doc_region", QStringLiteral("0"));
        item += element("is_falsificate", code % 17 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        item += element("is_lec", QStringLiteral("1"));
        item += element("is_imn", QStringLiteral("0"));
        item += element("is_bad", code % 11 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        item += element("rls_code", QString::number(5000 + code));
        item += element("history_id", QString::number(++history));
        item += QStringLiteral("</item>");
        text += item + QStringLiteral("\r\n");
    };
    for (int code = 1; code <= options.brakRecords; ++code)
        record(code);
    // Withdrawals: the first child is the code; the history number lets the server list them.
    const int step = options.brakWithdrawals > 0 ? std::max(1, options.brakRecords / options.brakWithdrawals) : 1;
    for (int i = 0; i < options.brakWithdrawals; ++i)
        text += QStringLiteral("<item>%1%2</item>\r\n")
                    .arg(element("code", QString::number(1 + i * step)), element("history_id", QString::number(++history)));
    // Additions continue the code range after the base records, so they repeat none of those
    // codes, and they come last to get the highest history numbers.
    for (int code = options.brakRecords + 1; code <= options.brakRecords + options.brakAdditions; ++code)
        record(code);
    return cp1251(text);
}

QByteArray RefusalItems(const Options& options)
{
    const std::vector<Distributor> distribs = MakeDistributors(options);
    QString text;
    const int tn = std::max(1, options.tradeNames);
    // The check for distributors belongs to the loop condition because the body takes a remainder
    // by their number; without any distributor the result is empty.
    for (int i = 1; i <= options.refusals && !distribs.empty(); ++i) {
        const Distributor& d = distribs[size_t(i % int(distribs.size()))];
        const int tradeId = 1 + (i * 53) % tn;
        // The middle part of the price-list formula without its random share, so an order price is
        // near what the lists offer for the same goods.
        const std::int64_t price = 1500 + std::int64_t(tradeId % 97) * 1731;
        const int ordered = 1 + i % 10;
        QString row = QStringLiteral("<ROW>");
        row += element("DISTRIB_CODE", d.code);
        row += element("SERVER_ID", QString::number(i));
        row += element("TRADE_NAME_ID", QString::number(tradeId));
        row += element("FABR_NAME_ID", QString::number(producerOf(options, tradeId)));
        row += element("ZAKAZ_COUNT", QString::number(ordered));
        // The refused quantity lies between 1 and the ordered one: row 13 orders 4 and has 2
        // refused, row 7 orders 8 and has all 8 refused.
        row += element("OTKAZ_COUNT", QString::number(1 + i % ordered));
        row += element("ZAKAZ_PRICE", money(price));
        // Zero, 50 or 100 kopecks above the order price, so a third of the rows show no change of
        // price.
        row += element("REAL_PRICE", money(price + 50 * (i % 3)));
        row += element("TEXT_DESC", i % 2 ? QStringLiteral("Нет в наличии") : QStringLiteral("Изменилась цена"));
        // The time follows from the row number, with hours 08 .. 17, and both parts are padded to
        // two digits to keep the width fixed.
        row += element("DT_SAVED", options.today.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" %1:%2:00")
                                       .arg(8 + i % 10, 2, 10, QLatin1Char('0'))
                                       .arg(i % 60, 2, 10, QLatin1Char('0')));
        row += element("POINT_NAME", QStringLiteral("Аптека №%1").arg(1 + i % 3));
        row += QStringLiteral("</ROW>");
        text += row + QStringLiteral("\r\n");
    }
    return cp1251(text);
}

// One entry for each trade name, registered or not. The ids, codes and producers come from the
// same helpers as the registry, so the two can be matched.
QByteArray CatalogueItems(const Options& options)
{
    const std::vector<NamedId> producers = MakeProducers(options);
    QString text;
    for (const NamedId& t : MakeTradeNames(options)) {
        const int fabrId = producerOf(options, t.id);
        const QStringList words = t.name.split(QLatin1Char(' '));
        QString entry = QStringLiteral("<ENTRY>");
        entry += element("CODE", QString::number(700000 + t.id));
        entry += element("TRADE_NAME", t.name);
        entry += element("FULL_FORM_NAME", words.mid(1).join(QLatin1Char(' ')));
        entry += element("MNN", pick(kStems, (t.id - 1) % int(std::size(kStems))));
        entry += element("ASS_GROUPS", t.id % 4 == 0 ? QStringLiteral("1;3") : QStringLiteral("2"));
        entry += element("TRADE_NAME_ID", QString::number(t.id));
        entry += element("IS_GNVLS", t.id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        entry += element("FABR_NAME", producers[size_t(fabrId - 1)].name);
        entry += element("FABR_NAME_ID", QString::number(fabrId));
        entry += element("UPAK", words.value(words.size() - 1));
        // Filled under the same condition as IS_GNVLS above, so an entry has a registered price
        // exactly when it has that mark; otherwise the price is a plain 0.
        entry += element("REESTR_PRICE", t.id % 3 == 0 ? money(2000 + std::int64_t(t.id % 97) * 1731) : QStringLiteral("0"));
        entry += element("HISTORY_ID", QString::number(t.id));
        entry += element("ATX_CODE", QStringLiteral("N02BE%1").arg(t.id % 90 + 10));
        entry += element("EAN13", ean13Of(t.id));
        entry += element("ASS_MIN_APT", t.id % 5 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        // Multiples of 10 are also multiples of 5, so entries marked here are a subset of those
        // with ASS_MIN_APT.
        entry += element("ASS_MIN_PUNKT", t.id % 10 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        entry += element("PARENT_TRADE_NAME_ID", QStringLiteral("0"));
        entry += element("PARENT_FABR_NAME_ID", QStringLiteral("0"));
        entry += QStringLiteral("</ENTRY>");
        text += entry + QStringLiteral("\r\n");
    }
    return cp1251(text);
}

// Writes the whole folder, stopping with false at a failure it reports; what was written before
// stays on disk. The folders are made before the files, since opening a file does not create its
// parents.
bool WriteSimulatorFolder(const QString& dirPath, const Options& options, QString* error)
{
    // Returns false so that a failing step can report and leave in one statement. The caller may
    // pass null when it does not want the text.
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    auto write = [&](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // An existing file is emptied first, so a shorter new text leaves no tail of the old one.
        // A short write counts as a failure.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
        return true;
    };
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("distribs")) || !dir.mkpath(QStringLiteral("prices")))
        return fail(QStringLiteral("cannot create folders in %1").arg(dirPath));
    const std::vector<Distributor> ds = MakeDistributors(options);
    for (const Distributor& d : ds) {
        if (!write(dir.filePath(QStringLiteral("distribs/%1.txt").arg(d.code)), cp1251(DirectoryEntryText(d))))
            return fail(QStringLiteral("cannot write the directory entry of %1").arg(d.code));
        const QString folder = QStringLiteral("prices/") + d.code;
        // Price files carry the day in their names, so a later run would add a second file beside
        // the old one. The folder is emptied for this reason, along with anything else kept in it,
        // and has to be made again before the write.
        QDir(dir.filePath(folder)).removeRecursively();
        dir.mkpath(folder);
        if (!write(dir.filePath(folder + QLatin1Char('/') + d.priceName + QStringLiteral(".txt")),
                   PriceFileBytes(options, d, options.linesPerList)))
            return fail(QStringLiteral("cannot write the price file of %1").arg(d.code));
    }
    if (!write(dir.filePath(QStringLiteral("conf.txt")), cp1251(ConfigLines(ds).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))))
        return fail(QStringLiteral("cannot write conf.txt"));
    // The name lists are written in UTF-8, unlike the windows-1251 texts around them. The name is
    // inserted last, so a percent sign in it is not read as a placeholder.
    QStringList names;
    for (const NamedId& n : MakeTradeNames(options))
        names << QStringLiteral("%1\t%2").arg(n.id).arg(n.name);
    write(dir.filePath(QStringLiteral("trade_names.tsv")), names.join(QLatin1Char('\n')).toUtf8() + '\n');
    names.clear();
    for (const NamedId& n : MakeProducers(options))
        names << QStringLiteral("%1\t%2").arg(n.id).arg(n.name);
    write(dir.filePath(QStringLiteral("producers.tsv")), names.join(QLatin1Char('\n')).toUtf8() + '\n');
    // Reference data: the registry, the rejected batches, the refusals and the catalogue.
    if (!dir.mkpath(QStringLiteral("reestr")) || !dir.mkpath(QStringLiteral("brak")) || !dir.mkpath(QStringLiteral("catalogue")))
        return fail(QStringLiteral("cannot create folders in %1").arg(dirPath));
    // The result is ignored because the file is normally not there; what matters is that none is
    // left beside the new rejected batches.
    QFile::remove(dir.filePath(QStringLiteral("brak/delall")));
    // The operands are evaluated from left to right and stop at the first failure, so one message
    // covers the whole group.
    if (!write(dir.filePath(QStringLiteral("reestr/reestr.txt")), RegistryText(options))
        || !write(dir.filePath(QStringLiteral("reestr/lastreestr.txt")), QByteArray::number(RegistryMark) + "\r\n")
        || !write(dir.filePath(QStringLiteral("brak/brak.xml")), BrakItems(options))
        || !write(dir.filePath(QStringLiteral("refusals.xml")), RefusalItems(options))
        || !write(dir.filePath(QStringLiteral("catalogue/reestr_names.xml")), CatalogueItems(options)))
        return fail(QStringLiteral("cannot write the reference data"));
    // The file and folder names in the last part of the routes must match those written above,
    // relative to this folder; renaming one means changing both. The catalogue route also carries
    // the packet size, held at 1 or more.
    const QByteArray routes =
        "# Price-list step of the platform: configuration list, distributor directory, price files.\n"
        "/client_scripts/version12/get_conf_spr.php  conf          200  file    conf.txt\n"
        "/client_scripts/version12/get_conf_spr.php  distrib_data  200  zip     distribs\n"
        "/client_scripts/version12/get_price.php     price         200  prices  prices\n"
        "# Registry, rejected batches, refusals, catalogue and names, answered by the request's mark.\n"
        "/client_scripts/version12/get_reestr.php              get_reestr               200  registry   reestr\n"
        "/client_scripts/version12/get_defectura_brak.php      get_brak                 200  brak       brak\n"
        "/client_scripts/version12/get_defectura_brak.php      get_defectura            200  refusals   refusals.xml\n"
        "/client_scripts/version12/get_data_new.php            get_reestr_names_new     200  catalogue  catalogue "
        + QByteArray::number(std::max(1, options.cataloguePacket)) + "\n"
        "/client_scripts/version12/get_trade_name_list.php     get_lost_id_trade_names  200  names      trade_names.tsv\n"
        "/client_scripts/version12/get_fabr_name_list.php      get_lost_id_fabr_names   200  names      producers.tsv\n"
        "/client_scripts/version12/get_tn_by_id.php            get_tn_by_id             200  name       trade_names.tsv\n"
        "/client_scripts/version12/get_fn_by_id.php            get_fn_by_id             200  name       producers.tsv\n"
        "# The same look-ups of the version-10 client (the invoice window's first opening).\n"
        "/client_scripts/version10/get_tn_by_id.php            get_tn_by_id             200  name       trade_names.tsv\n"
        "/client_scripts/version10/get_fn_by_id.php            get_fn_by_id             200  name       producers.tsv\n"
        "# The connection test and the chain's points with their codes at the distributors.\n"
        "/get_price.php  *  200  text  TestConnect\n"
        "/client_scripts/version12/get_conf_spr.php  point_codes  200  text  "
        "<Points><PointList><P501><Name>\xd0\x90\xd0\xbf\xd1\x82\xd0\xb5\xd0\xba\xd0\xb0 1</Name><Address>Moscow</Address></P501>"
        "</PointList><PointCodes><C point_id=\"0\">CL-10077</C><D001 point_id=\"P501\">A-501</D001></PointCodes></Points>\n";
    if (!write(dir.filePath(QStringLiteral("routes.txt")), routes))
        return fail(QStringLiteral("cannot write routes.txt"));
    // Runs the remaining writers in order and stops at the first that returns false. They get the
    // same error pointer, so the reason comes from the writer itself.
    return WriteServiceSamples(dirPath, error) && WriteInvoiceSamples(dirPath, options, error)
        && WriteDefectureSamples(dirPath, options, error) && WriteInventorySamples(dirPath, options, error);
}

void FillNameDictionaries(kit::fb::Database& db, const Options& options)
{
    const int every = options.namesLeftOutEvery;
    // Zero or less keeps all names. With 10, the ids 10, 20, 30 and so on are missing from both
    // dictionaries, while the files still use them.
    auto kept = [every](int id) { return every <= 0 || id % every != 0; };
    kit::fb::Transaction tr(db);
    // The local ids come from the tables' generators, started past a gap as in a database whose
    // dictionaries grew and were cleaned over the years: a name's local id is never its platform
    // id, while the two ranges overlap, so that code reading one where the other belongs finds
    // another goods item and shows it.
    const struct {
        const char* table;
        const char* column;
        const char* generator;
        std::vector<NamedId> names;
        int gap;
    } dictionaries[] = {
        {"TBL_TRADE_NAME", "TRADE_NAME", "GEN_TBL_TRADE_NAME_ID", MakeTradeNames(options), LocalNameIdGap(options.tradeNames)},
        {"TBL_FABR_NAME", "FABR_NAME", "GEN_TBL_FABR_NAME_ID", MakeProducers(options), LocalNameIdGap(options.producers)},
    };
    for (const auto& d : dictionaries) {
        const QString generator = QString::fromLatin1(d.generator);
        // Has to come before the insert loop, which passes the same generator to LocalNameId for
        // each row.
        MoveGeneratorPast(tr, generator, d.gap);
        // Table and column names cannot be bound as parameters, so they are put into the text;
        // they come from the constants above. The values are bound, and one statement serves all
        // rows of a table.
        kit::fb::Statement st(tr, QStringLiteral("INSERT INTO %1 (ID, SERVER_ID, %2) VALUES (:ID, :SERVER_ID, :NAME)")
                                      .arg(QString::fromLatin1(d.table), QString::fromLatin1(d.column)));
        for (const NamedId& n : d.names) {
            if (!kept(n.id))
                continue;
            // The platform's id goes to SERVER_ID and the local one to ID. Files refer to goods by
            // the former, so it is the column to match them on.
            st.set(u"ID", LocalNameId(tr, generator, n.id)).set(u"SERVER_ID", n.id).set(u"NAME", n.name);
            st.execute();
        }
    }
    // One commit for both dictionaries, so other connections see either both filled or neither.
    tr.commit();
}

void FillDemoGroups(kit::fb::Database& db)
{
    // Two price-list groups besides the main one ("Избранные прайс-листы" is made with the
    // database); the distributors of the first download join them through the groups editor.
    kit::fb::Transaction tr(db);
    // Matching on the name makes a second run update the existing row instead of adding a
    // duplicate group.
    kit::fb::execute(tr, QStringLiteral("UPDATE OR INSERT INTO TBL_GROUP_PRICES (NAME_GROUP, DEFAULT_GROUP) "
                                        "VALUES (:N, 0) MATCHING (NAME_GROUP)"),
                     {{QStringLiteral("N"), QStringLiteral("Поставщики с доставкой")}});
    tr.commit();
}

void FillDemoScripts(kit::fb::Database& db)
{
    // One stored script with its desktop icon (kind 3): a summary of the current order.
    const QString src = QStringLiteral(
        "// Сводка текущего заказа по поставщикам\n"
        "var\n"
        "  D: TDataSet;\n"
        "  Lines: Integer;\n"
        "  Sum: Currency;\n"
        "begin\n"
        "  D := GetOrderByID(0);\n"
        "  while not D.Eof do\n"
        "  begin\n"
        "    Lines := Lines + 1;\n"
        "    Sum := Sum + D.FieldByName('QNT').AsInteger * D.FieldByName('PRICE').AsCurrency;\n"
        "    D.Next;\n"
        "  end;\n"
        "  ShowMessage(Format('Пользователь: %s'#13#10'Строк в текущем заказе: %d'#13#10'Сумма: %s',\n"
        "    [UserName, Lines, FormatFloat('#,##0.00', Sum)]));\n"
        "end.\n");
    kit::fb::Transaction tr(db);
    qint64 scripts = 0;
    {
        kit::fb::Statement st(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_SCRIPTS"));
        auto rows = st.open();
        if (rows->next())
            scripts = rows->field(0).asInt64();
    }
    // Adds the script and its icon only to an empty table, so a second run makes no duplicates and
    // the fixed id 1 cannot collide with a script already stored.
    if (scripts == 0) {
        // The desktop icon's tag names the script: it is the first one, id 1.
        MoveGeneratorPast(tr, QStringLiteral("GEN_TBL_SCRIPTS_ID"), 1);
        // The id is written out instead of drawn from the generator because the icon refers to it
        // by number. CAPTION appears twice in the statement but is set once, giving caption and
        // description the same text.
        kit::fb::Statement script(tr, QStringLiteral("INSERT INTO TBL_SCRIPTS (ID, TYPE_ID, NAME, CAPTION, DESCRIPTION, SRC) "
                                                     "VALUES (1, 1, 'OrderSummary', :CAPTION, :CAPTION, :SRC)"));
        script.set(u"CAPTION", QStringLiteral("Сводка заказа")).set(u"SRC", src.toUtf8());
        script.execute();
        // The tag 1 in the values is the script's id from the insert above; change both together
        // or the icon points to another script. The icon's own id does come from its generator, as
        // nothing here refers to it.
        kit::fb::Statement icon(tr, QStringLiteral(
                                        "INSERT INTO TBL_SHORTCUTS (ID, CAPTION, TYPE_ID, TAG, IMAGE_INDEX, SORT_INDEX, X, Y) "
                                        "VALUES (GEN_ID(GEN_TBL_SHORTCUTS_ID, 1), :CAPTION, 3, 1, 31, 10, 2, 90)"));
        icon.set(u"CAPTION", QStringLiteral("Сводка заказа"));
        icon.execute();
    }
    tr.commit();
}

} // namespace sample_data
