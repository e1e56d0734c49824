// Sample data of the price registry and the rejected batches: registry rows around the price
// band edges with narcotic and potent substances, federal and regional letters (with permits
// and new marks, three of them on batches of the demo stock), and the simulator's replies to
// the invoice check, the letter download and the report upload.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QStringEncoder>

namespace sample_data {

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// The result has to match the encoding that the XML header in WriteRegistryBrakSamples declares,
// or the Cyrillic text would read as other letters.
QByteArray cp1251(const QString& text)
{
    QStringEncoder enc("windows-1251");
    return enc.encode(text);
}

// Replaces the file at path, making its folder first. A short write counts as failure just like a
// failed open, and error may be null when the caller wants only the result.
bool writeBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// One rejected batch of the demonstration.
struct DemoBatch {
    // Key of the row in TBL_BRAK. FillDemoRegistryAndBrak skips a code that is already there, and
    // the invoice check takes the codes up to 809.
    int code;
    const char* name;
    // An empty string means none and is stored as NULL; the same goes for beginNo and endNo.
    const char* series;
    const char* beginNo;
    QDate beginDate;
    // Decides the kind of letter: with a number here the batch gets the action that resumes sales,
    // and TYPE_LETTER 1 in the invoice check; without one it gets the action that suspends them,
    // and -1.
    const char* endNo;
    QDate endDate;
    // 0 or 64 here; 64 is also the region that the demo settings choose.
    int region;
    int isNew;
    // Stored as 0 or 1 in IS_FALSIFICATE, IS_LEC, IS_IMN and IS_BAD, in this order.
    int fls, lec, imn, bad;
};

// Builds the list anew on each call, for the table rows and for the invoice check alike, so both
// agree on names and series. Codes must stay in ascending order, since the invoice check stops at
// the first one above 809.
std::vector<DemoBatch> demoBatches()
{
    // Letters are dated from the first day of a month, so they stay in this or the previous month
    // whenever the data is made. On 15 March month is 1 March and last is 1 February, and
    // addDays(10) on last gives 11 February. The largest offset, 20, still fits into the shortest
    // month.
    const QDate month(QDate::currentDate().year(), QDate::currentDate().month(), 1);
    const QDate last = month.addMonths(-1);
    return {
        // The batches the stock check marks on the demo stock lines (codes 802, 805, 809).
        {802, "Амоксициллин капс. 500мг №16", "АБ1021", "01И-802/26", month.addDays(2), "", {}, 0, 1, 0, 1, 0, 0},
        {805, "Бромгексин таб. 8мг №50", "все серии", "02И-805/26", month.addDays(4), "", {}, 0, 1, 1, 1, 0, 0},
        {809, "Валидол таб. 60мг №10", "ВЛ0909", "03И-809/26", last.addDays(10), "12Р-809/26", month.addDays(1), 0, 0, 0, 1, 0, 0},
        {811, "Гематоген плитка 40г", "", "", {}, "04Р-811/26", last.addDays(20), 0, 0, 0, 0, 0, 1},
        {812, "Шприц 5мл трехкомп.", "Ш55", "05И-812/26", last.addDays(5), "", {}, 0, 0, 0, 0, 1, 0},
        {813, "Корвалол капли 25мл", "К7781", "12И-345/10", last.addDays(12), "", {}, 64, 1, 1, 1, 0, 0},
        {814, "Цитрамон П таб. №10", "Ц0101", "06И-814/26", month.addDays(3), "", {}, 64, 0, 0, 1, 0, 0},
    };
}

} // namespace

// Works in one transaction, but each part has its own test for data already there. A second run
// therefore adds only what these tests find missing and leaves existing rows as they are.
void FillDemoRegistryAndBrak(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db);
    // The registry: prices on both sides of the band edges 50 and 500, narcotic and potent
    // substances, rows of two order dates.
    const QDate order1(2025, 11, 14);
    // The date also picks the order number below: rows of order1 get 1287н, the others 212н.
    const QDate order2(2026, 2, 20);
    const struct {
        int id;
        const char* ean;
        // Kept as text and parsed to a decimal, so 49.90 and 50.01 reach the insert exactly, with
        // no binary rounding at a band edge.
        const char* price;
        const char* name;
        const char* fabr;
        const char* mnn;
        QDate date;
    } registry[] = {
        {900001, "4601234000011", "49.90", "Анальгин таб. 500мг №10", "Фармстандарт", "Метамизол натрия", order1},
        {900002, "4601234000028", "50.00", "Аспирин таб. 500мг №10", "Байер", "Ацетилсалициловая кислота", order1},
        {900003, "4601234000035", "50.01", "Амброксол таб. 30мг №20", "Озон", "Амброксол", order1},
        {900004, "4601234000042", "499.99", "Диазепам таб. 5мг №20", "Польфа", "Диазепам", order2},
        {900005, "4607000000058", "500.00", "Морфин р-р д/ин. 1% 1мл №10", "Московский эндокринный завод", "Морфин", order2},
        {900006, "4607000000065", "500.01", "Фентанил р-р д/ин. 0,005% 2мл №5", "Московский эндокринный завод",
         "Фентанил", order2},
        {900007, "5901234000072", "1250.40", "Трамадол капс. 50мг №20", "Польфа", "Трамадол", order2},
        {900008, "4601234000089", "15.00", "Активированный уголь таб. 250мг №10", "Фармстандарт", "Активированный уголь", order1},
        {900009, "4601234000096", "4.50", "Валидол таб. 60мг №10", "Фармстандарт", "Ментола раствор в ментил изовалерате", order1},
        {900010, "4601234000102", "120.00", "Морфин гидрохлорид табл.", "Фарма", "морфин  гидрохлорид", order2},
    };
    {
        // The rows bring their own ids, so the generator has to be taken past the highest of them,
        // 900010; otherwise ids drawn later could meet these.
        qint64 last = 0;
        for (const auto& r : registry)
            last = std::max<qint64>(last, r.id);
        MoveGeneratorPast(tr, QStringLiteral("GEN_TBL_REESTR_ID"), last);
        kit::fb::Statement exists(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR WHERE ID = :ID"));
        kit::fb::Statement insert(tr, QStringLiteral(
            "INSERT INTO TBL_REESTR (ID, EAN13, REG_PRICE, TRADE_NAME, FABR_NAME, REG_DATA, MNN_NAME, VALUTA_NAME, "
            "NUM_PRIKAZ) VALUES (:ID, :EAN, :PRICE, :NAME, :FABR, :DATE, :MNN, 'RUB', :ORDER)"));
        for (const auto& r : registry) {
            exists.set(u"ID", r.id);
            auto row = exists.open();
            const bool there = row->next() && row->field(0).asInt64() > 0;
            // Releases the count's result before the insert runs and before the same statement is
            // opened again on the next pass.
            row.reset();
            if (there)
                continue;
            // The parsed price is taken without a test, so every price text in the table above
            // must be a valid decimal.
            insert.set({{QStringLiteral("ID"), r.id},
                        {QStringLiteral("EAN"), u(r.ean)},
                        {QStringLiteral("PRICE"), *kit::Decimal::tryParse(QString::fromLatin1(r.price))},
                        {QStringLiteral("NAME"), u(r.name)},
                        {QStringLiteral("FABR"), u(r.fabr)},
                        {QStringLiteral("DATE"), r.date},
                        {QStringLiteral("MNN"), u(r.mnn)},
                        {QStringLiteral("ORDER"), r.date == order1 ? QStringLiteral("1287н") : QStringLiteral("212н")}});
            insert.execute();
        }
    }
    {
        // Batches are known by CODE alone: a row with that code is kept even if its other columns
        // differ.
        kit::fb::Statement exists(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE CODE = :CODE"));
        kit::fb::Statement insert(tr, QStringLiteral(
            "INSERT INTO TBL_BRAK (CODE, TRADE_NAME, FABR_NAME, DISTRIB_NAME, DRUG_ACTION, FOUNDATION, SERIES, "
            "BEGIN_DOC_NAME, BEGIN_DOC_DATE, END_DOC_NAME, END_DOC_DATE, REGION, IS_NEW, IS_FALSIFICATE, IS_LEC, "
            "IS_IMN, IS_BAD) VALUES (:CODE, :NAME, 'Фармстандарт', 'Здравторг', :ACTION, "
            "'Несоответствие требованиям по показателю \"Описание\"', :SERIES, :BN, :BD, :EN, :ED, :REGION, :NEW, "
            ":F, :L, :I, :B)"));
        for (const DemoBatch& b : demoBatches()) {
            exists.set(u"CODE", b.code);
            auto row = exists.open();
            const bool there = row->next() && row->field(0).asInt64() > 0;
            row.reset();
            if (there)
                continue;
            // Turns an empty literal into NULL, so a batch with no series or no letter number,
            // such as 811, has no empty strings in these columns.
            auto text = [](const char* s) { return *s ? kit::fb::Value(u(s)) : kit::fb::Value(); };
            insert.set({{QStringLiteral("CODE"), b.code},
                        {QStringLiteral("NAME"), u(b.name)},
                        {QStringLiteral("ACTION"), *b.endNo ? u("Возобновить реализацию")
                                                            : u("Приостановить реализацию, изъять из обращения")},
                        {QStringLiteral("SERIES"), text(b.series)},
                        {QStringLiteral("BN"), text(b.beginNo)},
                        {QStringLiteral("BD"), b.beginDate},
                        {QStringLiteral("EN"), text(b.endNo)},
                        {QStringLiteral("ED"), b.endDate},
                        {QStringLiteral("REGION"), b.region},
                        {QStringLiteral("NEW"), b.isNew},
                        {QStringLiteral("F"), b.fls},
                        {QStringLiteral("L"), b.lec},
                        {QStringLiteral("I"), b.imn},
                        {QStringLiteral("B"), b.bad}});
            insert.execute();
        }
    }
    // A monthly report begun: the month's prohibitions of the demo stock, one found in an
    // invoice; and the organisation's codeine figures.
    if (kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM OTCH_BRAK")).asInt64() == 0) {
        // 802 and 805 are codes from demoBatches, so both report lines point to batches of
        // TBL_BRAK. One is filled in, with 5 in and 2 out, the other has zero quantities and no
        // action yet.
        kit::fb::execute(tr, QStringLiteral("INSERT INTO OTCH_BRAK (BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, "
                                            "DRUG_ACTION, TYPE_OTCH) VALUES (802, 'Аптека 1', 'Здравторг', 5, 2, "
                                            "'Реализация приостановлена до решения Росздравнадзора, препарат помещен в "
                                            "карантин', 0)"));
        kit::fb::execute(tr, QStringLiteral("INSERT INTO OTCH_BRAK (BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, "
                                            "DRUG_ACTION, TYPE_OTCH) VALUES (805, 'Аптека 1', '', 0, 0, '', 0)"));
    }
    {
        // One row under this item name is enough to skip the whole set, so figures already entered
        // are not mixed with the samples.
        kit::fb::Statement has(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Отчет_по_кодеинам0'"));
        auto row = has.open();
        const bool there = row->next() && row->field(0).asInt64() > 0;
        row.reset();
        if (!there) {
            kit::fb::Statement put(tr, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                                      "VALUES ('Отчет_по_кодеинам0', :K, :V)"));
            // Bound as text like the other settings. No name sells more than was bought, and Седал
            // comes out even at 12 and 12.
            const struct {
                const char* name;
                const char* bought;
                const char* sold;
            } figures[] = {{"Пенталгин_Плюс", "40", "35"}, {"Нурофен_Плюс", "24", "19"}, {"Седал", "12", "12"},
                           {"Терпинкод", "30", "27"}, {"Каффетин", "10", "4"}};
            for (const auto& f : figures) {
                // Purchases are kept under "_Out", sales under "_In".
                put.set({{QStringLiteral("K"), u(f.name) + u("_Out")}, {QStringLiteral("V"), u(f.bought)}});
                put.execute();
                put.set({{QStringLiteral("K"), u(f.name) + u("_In")}, {QStringLiteral("V"), u(f.sold)}});
                put.execute();
            }
        }
    }
    // The pharmacy's region and its band markups, unless the settings hold a region already.
    {
        // The test is for the chosen region only. When it is set, the markups are left alone too,
        // whether or not they exist.
        kit::fb::Statement has(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = :S AND PARAM_NAME = :K"));
        has.set({{QStringLiteral("S"), u("Региональные_настройки")}, {QStringLiteral("K"), u("Выбранный_регион")}});
        auto row = has.open();
        const bool there = row->next() && row->field(0).asInt64() > 0;
        row.reset();
        if (!there) {
            kit::fb::Statement put(tr, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                                      "VALUES ('Региональные_настройки', :K, :V)"));
            const char* const bands[3] = {"до_50", "50_500", "свыше_500"};
            // Indexed by narcotic, retail and band. values[1][0][2] is 15.00 and goes under
            // Оптовая_наценка_свыше_500_наркотика. Retail lies above wholesale in each band, and
            // narcotics lie 5 points above other goods.
            const char* const values[2][2][3] = {{{"20.00", "15.00", "10.00"}, {"30.00", "25.00", "15.00"}},
                                                 {{"25.00", "20.00", "15.00"}, {"35.00", "30.00", "20.00"}}};
            auto add = [&put](const QString& key, const QString& value) {
                put.set({{QStringLiteral("K"), key}, {QStringLiteral("V"), value}});
                put.execute();
            };
            add(u("Выбранный_регион"), u("64 - Саратовская область"));
            for (int narcotic = 0; narcotic < 2; ++narcotic)
                for (int retail = 0; retail < 2; ++retail)
                    for (int band = 0; band < 3; ++band)
                        add((retail ? u("Розничная_наценка_") : u("Оптовая_наценка_")) + u(bands[band])
                                + (narcotic ? u("_наркотика") : QString()),
                            QString::fromLatin1(values[narcotic][retail][band]));
        }
    }
    // The only commit: the registry, batches, report and settings appear together.
    tr.commit();
}

bool WriteRegistryBrakSamples(const QString& dir, QString* error)
{
    // The invoice check: the demo stock's batches found in an invoice of this month.
    const QDate today = QDate::currentDate();
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<check_brak>\r\n");
    int n = 0;
    for (const DemoBatch& b : demoBatches()) {
        if (b.code > 809)
            break;
        ++n;
        // Each arg call fills the lowest place markers still open, so the calls must keep the
        // order %1 to %8; the call with three texts fills %3 to %5 at once. For 802 this gives
        // row1, number ЗТ-1802, quantity 5 and type -1; for 809 row3, ЗТ-1809, 15 and 1. The texts
        // go in unescaped, so these batches must not contain & or <.
        xml += QStringLiteral("<row%1><CODE>%2</CODE><TRADE_NAME_BRAK>%3</TRADE_NAME_BRAK>"
                              "<FABR_NAME_BRAK>Фармстандарт</FABR_NAME_BRAK><DISTRIB_NAME_BRAK>Здравторг</DISTRIB_NAME_BRAK>"
                              "<SERIES_BRAK>%4</SERIES_BRAK><TRADE_NAME_NAKLAD>%3</TRADE_NAME_NAKLAD>"
                              "<FABR_NAME_NAKLAD>Фармстандарт</FABR_NAME_NAKLAD>"
                              "<DISTRIB_NAME_NAKLAD>Здравторг</DISTRIB_NAME_NAKLAD><SERIES_NAKLAD>%4</SERIES_NAKLAD>"
                              "<DATA_NAKLAD>%5</DATA_NAKLAD><NUM_NAKLAD>ЗТ-%6</NUM_NAKLAD><QNT>%7</QNT>"
                              "<TYPE_LETTER>%8</TYPE_LETTER></row%1>\r\n")
                   .arg(n)
                   .arg(b.code)
                   .arg(u(b.name), *b.series ? u(b.series) : u("ВЛ0909"),
                        QDate(today.year(), today.month(), 1).toString(QStringLiteral("dd.MM.yyyy")))
                   .arg(1000 + b.code)
                   .arg(n * 5)
                   .arg(*b.endNo ? 1 : -1);
    }
    xml += QStringLiteral("</check_brak>\r\n");
    if (!writeBytes(QDir(dir).filePath(QStringLiteral("checkbrak/check_brak.txt")), cp1251(xml), error))
        return false;

    // A letter of the regulator, as the server keeps it.
    const QString pdfPath = QDir(dir).filePath(QStringLiteral("brak_letter.pdf"));
    {
        // Neither the writer nor the painter is asked for errors; the test for the file after this
        // block stands in for that.
        QPdfWriter pdf(pdfPath);
        pdf.setTitle(u("Письмо о забраковке"));
        // Declared after pdf and so destroyed before it. The end of the block closes both, which
        // finishes the document before the file is looked for.
        QPainter p(&pdf);
        QFont font = p.font();
        font.setPointSize(14);
        p.setFont(font);
        p.drawText(QRect(0, 0, pdf.width(), pdf.height() / 4), Qt::AlignLeft | Qt::TextWordWrap,
                   u("Федеральная служба по надзору в сфере здравоохранения\n\n"
                     "О приостановлении реализации серий лекарственного средства"));
    }
    if (!QFile::exists(pdfPath)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(pdfPath);
        return false;
    }

    QFile routes(QDir(dir).filePath(QStringLiteral("routes.txt")));
    if (!routes.open(QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(routes.fileName());
        return false;
    }
    // The last column has to name what was written above: the folder checkbrak and
    // brak_letter.pdf. get_brak_letter.php stands twice, and the second column tells its two
    // entries apart.
    routes.write("\n# Rejected batches: the invoice check, the letters and the report uploads.\n"
                 "/client_scripts/version12/check_brak.php       check_brak         200  zip   checkbrak\n"
                 "/client_scripts/version12/get_brak_letter.php  check_brak_letter  200  text  1\n"
                 "/client_scripts/version12/get_brak_letter.php  get_brak_letter    200  file  brak_letter.pdf\n"
                 "/client_scripts/version12/save_otch.php        SaveOtch           200  text  ok\n");
    return true;
}

} // namespace sample_data
