/*
 * Builds a year of retail trade for a sample database: incoming documents with stock lines, checks
 * that sell from them, and two stored reports. FillRetailYear writes the year in one transaction,
 * sized by a RetailYear and driven by a seeded random generator. Stock left per line is tracked in
 * memory under the same index as the line ids, so no line sells more than came in. Documents and
 * lines must precede the checks, and the check sums come last, from the lines written.
 * FillDemoRetailChecks fills the year only into a database without checks, then adds missing
 * reports.
 */
#include "retail_checks.h"

#include "sample_data.h"

#include "kit/fb/database.h"

#include <random>

namespace sample_data {

// Other fields keep their defaults. With soldOutEvery at 40, lines of trade names 40, 80 and so on
// up to 400 are sold out on the last day.
RetailYear BenchmarkRetailYear()
{
    RetailYear y;
    y.stockLines = 45000;
    y.checks = 150000;
    y.cashiers = 5;
    y.soldOutEvery = 40;
    return y;
}

namespace {

std::int64_t scalar(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    return kit::fb::queryValue(tr, sql, params).asInt64();
}

// The id of a pay type of that name and flag, made when missing.
int payType(kit::fb::Transaction& tr, const QString& name, int useKkm)
{
    // COALESCE turns a missing name into 0, so ids have to be positive. A type found by name is
    // returned as it is, whatever its own USE_KKM says.
    const std::int64_t id = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 0) FROM TBL_TYPES_PAY WHERE NAME_PAY = :N"),
                                   {{QStringLiteral("N"), name}});
    if (id > 0)
        return int(id);
    kit::fb::Statement st(tr, QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (:ID, :N, :K) RETURNING ID"));
    st.set({{QStringLiteral("ID"), NextPayTypeId(tr)}, {QStringLiteral("N"), name}, {QStringLiteral("K"), useKkm}});
    st.execute();
    return st.out(0).asInt();
}

int user(kit::fb::Transaction& tr, const QString& name)
{
    const std::int64_t id = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 0) FROM TBL_USERS WHERE USERNAME = :N"),
                                   {{QStringLiteral("N"), name}});
    if (id > 0)
        return int(id);
    kit::fb::Statement st(tr, QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                                             "VALUES (GEN_ID(GEN_TBL_USERS_ID, 1), :N, '1', 1, 0) "
                                             "RETURNING ID"));
    st.set({{QStringLiteral("N"), name}});
    st.execute();
    return st.out(0).asInt();
}

} // namespace

// Returns the number of check lines written. It makes no test for an earlier fill, so each call
// adds another year and the caller has to decide whether one is wanted. y needs at least one stock
// line and one cashier, since both are indexed without a test.
std::int64_t FillRetailYear(kit::fb::Database& db, const RetailYear& y)
{
    // All random choices come from this one generator, so the order of the draws is part of the
    // result: an added or moved pick changes the values after it.
    std::mt19937 rng(y.seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    kit::fb::Transaction tr(db);

    std::int64_t distrib = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 0) FROM TBL_DISTRIBS"));
    if (distrib == 0) {
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB) "
                                            "VALUES (1, 'R001', 'Фармсклад')"));
        distrib = 1;
    }
    const std::int64_t storage =
        scalar(tr, QStringLiteral("SELECT COALESCE((SELECT MIN(ID) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1), "
                                  "(SELECT MIN(ID) FROM TBL_TORG_POINTS), 1) FROM RDB$DATABASE"));
    const int cash = payType(tr, QStringLiteral("Наличные"), 1);
    const int noKkm = payType(tr, QStringLiteral("Внутреннее списание"), 0);
    QList<int> cashiers;
    for (int i = 1; i <= y.cashiers; ++i) {
        static const char* const names[] = {"Иванова А.П.", "Петрова Н.С.", "Сидорова Е.В.", "Кузнецова О.И.",
                                            "Смирнова Т.Г."};
        cashiers << user(tr, i <= 5 ? QString::fromUtf8(names[i - 1]) : QStringLiteral("Кассир %1").arg(i));
    }

    // Incoming documents: one every third day of the year, the lines spread over them.
    const QDate first = y.lastDay.addDays(-364);
    // 122 documents at three-day steps cover the year: the last one falls on day 121 * 3 = 363 of
    // 0 to 364.
    const int docs = 122;
    // Ids are reserved as a block, so row d has id firstDoc + d and nothing need be read back.
    // Lines and checks below do the same.
    const std::int64_t firstDoc = kit::fb::reserveValues(tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"), docs);
    kit::fb::Statement doc(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, DISTRIB_ID, STORAGE_ID, "
                                              "DISTRIB_NUM_DOC, DISTRIB_DATA_DOC, STATUS, STATUS_NAKLAD) VALUES "
                                              "(:ID, :NUM, :D, :DIS, :S, :NUM, :D, 3, 3)"));
    for (int d = 0; d < docs; ++d) {
        doc.set({{QStringLiteral("ID"), qlonglong(firstDoc + d)},
                 {QStringLiteral("NUM"), QStringLiteral("П-%1").arg(d + 1)},
                 {QStringLiteral("D"), first.addDays(d * 3)},
                 {QStringLiteral("DIS"), qlonglong(distrib)},
                 {QStringLiteral("S"), qlonglong(storage)}});
        doc.execute();
    }
    const std::int64_t firstLine = kit::fb::reserveValues(tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"), y.stockLines);
    kit::fb::Statement line(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, "
                                               "FABR_NAME_ID, QNT, SERIES_TOVAR, GDATE, PRICE_DISTR, PRICE_ROZN, FASOVKA, "
                                               "GNVLS, NDS) VALUES (:ID, :DOC, :T, :F, :Q, :SER, :G, :PD, :PR, :FAS, :GN, 10)"));
    // Leaves out ids divisible by namesLeftOutEvery; 0 or less turns this off. The value must not
    // be 1, as no id would pass and the loops below would not end.
    auto usable = [&y](int id) { return y.namesLeftOutEvery <= 0 || id % y.namesLeftOutEvery != 0; };
    // The three vectors share the index i of the line with id firstLine + i. remaining holds what
    // the sales below may still take.
    std::vector<int> remaining(y.stockLines);
    std::vector<int> retailCents(y.stockLines);
    std::vector<int> trades(y.stockLines);
    for (int i = 0; i < y.stockLines; ++i) {
        // Spreads the lines evenly in document order, with 64 bits for the product: of 45000
        // lines, 0 to 368 go to document 0 and 369 starts document 1.
        const int d = int(std::int64_t(i) * docs / y.stockLines);
        int trade = pick(1, 400);
        while (!usable(trade))
            trade = pick(1, 400);
        int fabr = 1 + trade % 97;
        while (!usable(fabr))
            ++fabr;
        const int cents = pick(2000, 90000);
        trades[i] = trade;
        remaining[i] = pick(4, 20);
        // A markup of 15 to 45 percent on the purchase price, cut to whole cents: 2001 at 115
        // gives 2301.
        retailCents[i] = cents * pick(115, 145) / 100;
        const QDate received = first.addDays(d * 3);
        line.set({{QStringLiteral("ID"), qlonglong(firstLine + i)},
                  {QStringLiteral("DOC"), qlonglong(firstDoc + d)},
                  {QStringLiteral("T"), trade},
                  {QStringLiteral("F"), fabr},
                  {QStringLiteral("Q"), remaining[i]},
                  {QStringLiteral("SER"), QStringLiteral("S%1").arg(pick(1000, 9999))},
                  {QStringLiteral("G"), received.addMonths(pick(3, 30))},
                  {QStringLiteral("PD"), kit::Decimal::fromScaled(cents, 2)},
                  {QStringLiteral("PR"), kit::Decimal::fromScaled(retailCents[i], 2)},
                  {QStringLiteral("FAS"), i % 9 == 0 ? 10 : 1},
                  {QStringLiteral("GN"), trade % 4 == 0 ? 1 : 0}});
        line.execute();
    }

    // Checks through the year; each takes lines already received.
    const std::int64_t firstCheck = kit::fb::reserveValues(tr, QStringLiteral("GEN_TBL_CHECK_ID"), y.checks);
    kit::fb::Statement check(tr, QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, SUM_CHECK, "
                                                "POSITIONS_IN_CHECK, USER_ID, STATE_CHECK, TYPE_PAY, NUM_KKM, DOC_NUM) "
                                                "VALUES (:ID, :S, :DT, :SUM, :POS, :U, :ST, :P, '1', :NUM)"));
    kit::fb::Statement sale(tr, QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, "
                                               "QNT_SALE, FASOVKA) VALUES (:C, :L, :P, 1, :FAS)"));
    // A draw from 1 to 2a - 1 has the mean a: for an average of 3 the highest is 5. Adding 0.5
    // rounds instead of cutting.
    const int maxLines = std::max(1, int(y.averageLines * 2 - 1 + 0.5));
    std::int64_t written = 0;
    for (int c = 0; c < y.checks; ++c) {
        const int day = int(std::int64_t(c) * 365 / y.checks);
        const QDate date = first.addDays(day);
        // Lines received by that day: the documents up to it.
        const int docsSoFar = std::min(docs, day / 3 + 1);
        const int available = std::max(1, int(std::int64_t(docsSoFar) * y.stockLines / docs));
        const int n = pick(1, maxLines);
        // State 3 is the usual one and the one the cashier report sums. Check 5 gets state 1 and
        // check 7 state 2; where both tests match, the first wins.
        const int state = c % 97 == 5 ? 1 : (c % 89 == 7 ? 2 : 3);
        const int pay = c % 50 == 3 ? noKkm : cash;
        check.set({{QStringLiteral("ID"), qlonglong(firstCheck + c)},
                   {QStringLiteral("S"), qlonglong(storage)},
                   {QStringLiteral("DT"), QDateTime(date, QTime(8, 0).addSecs(pick(0, 13 * 3600)))},
                   {QStringLiteral("SUM"), kit::Decimal::fromScaled(0, 2)},
                   {QStringLiteral("POS"), n},
                   {QStringLiteral("U"), cashiers[pick(0, int(cashiers.size()) - 1)]},
                   {QStringLiteral("ST"), state},
                   {QStringLiteral("P"), pay},
                   {QStringLiteral("NUM"), c + 1}});
        check.execute();
        for (int k = 0; k < n; ++k) {
            // Recent lines sell more often than old ones; a sold-out line passes the sale on to
            // an older one with stock left (none left: the check is shorter).
            int l = std::max(0, available - 1 - int(std::exponential_distribution<double>(1.0 / 600)(rng)) % available);
            // The draw counts back from the newest line with a mean of 600 and wraps within
            // available: 1600 with 1475 available becomes 125, so the search starts at 1349. From
            // there it only goes to older lines, which keeps the sale from preceding the delivery;
            // -1 means nothing is left.
            while (l >= 0 && remaining[l] == 0)
                --l;
            if (l < 0)
                continue;
            --remaining[l];
            sale.set({{QStringLiteral("C"), qlonglong(firstCheck + c)},
                      {QStringLiteral("L"), qlonglong(firstLine + l)},
                      {QStringLiteral("P"), kit::Decimal::fromScaled(retailCents[l], 2)},
                      {QStringLiteral("FAS"), 1}});
            sale.execute();
            ++written;
        }
    }
    // On the last day one check sells what is left of the sold-out names.
    if (y.soldOutEvery > 0) {
        // The id is drawn after the block of checks was reserved and so lies above it, which
        // brings this check under the final update as well.
        const std::int64_t last = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_ID"));
        check.set({{QStringLiteral("ID"), qlonglong(last)},
                   {QStringLiteral("S"), qlonglong(storage)},
                   {QStringLiteral("DT"), QDateTime(y.lastDay, QTime(20, 0))},
                   {QStringLiteral("SUM"), kit::Decimal::fromScaled(0, 2)},
                   {QStringLiteral("POS"), 0},
                   {QStringLiteral("U"), cashiers[0]},
                   {QStringLiteral("ST"), 3},
                   {QStringLiteral("P"), cash},
                   {QStringLiteral("NUM"), y.checks + 1}});
        check.execute();
        kit::fb::Statement rest(tr, QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, "
                                                   "QNT_SALE, FASOVKA) VALUES (:C, :L, :P, :Q, 1)"));
        for (int l = 0; l < y.stockLines; ++l) {
            if (trades[l] % y.soldOutEvery != 0 || remaining[l] == 0)
                continue;
            rest.set({{QStringLiteral("C"), qlonglong(last)},
                      {QStringLiteral("L"), qlonglong(firstLine + l)},
                      {QStringLiteral("P"), kit::Decimal::fromScaled(retailCents[l], 2)},
                      {QStringLiteral("Q"), remaining[l]}});
            rest.execute();
            remaining[l] = 0;
            ++written;
        }
    }
    // Runs after the last sale line, as it adds up what is in the table. COALESCE keeps the sum at
    // 0 for a check that found no stock, where SUM would give NULL.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_CHECK C SET SUM_CHECK = (SELECT COALESCE(SUM(L.QNT_SALE * L.PRICE_SALE), 0) "
                                        "FROM TBL_CHECK_LINES L WHERE L.CHECK_ID = C.ID) WHERE C.ID >= :F"),
                     {{QStringLiteral("F"), qlonglong(firstCheck)}});
    tr.commit();
    return written;
}

void FillDemoRetailChecks(kit::fb::Database& db, const Options& options)
{
    bool haveChecks = false;
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        haveChecks = scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK")) > 0;
        tr.commit();
    }
    if (!haveChecks) {
        RetailYear y;
        y.lastDay = options.today;
        y.namesLeftOutEvery = options.namesLeftOutEvery;
        FillRetailYear(db, y);
    }
    kit::fb::Transaction tr(db);
    // The queries count from the database's CURRENT_DATE, not from options.today, so what they
    // show depends on the day they are run.
    const struct {
        const char* name;
        const char* sql;
        int enabled;
    } reports[] = {
        {"Продажи по кассирам за 30 дней",
         "SELECT U.USERNAME AS \"Кассир\", COUNT(*) AS \"Чеков\", SUM(C.SUM_CHECK) AS \"Сумма\"\n"
         "FROM TBL_CHECK C LEFT JOIN V_USERS U ON U.ID = C.USER_ID\n"
         "WHERE C.STATE_CHECK = 3 AND C.DT_CHECK >= DATEADD(-30 DAY TO CURRENT_DATE)\n"
         "GROUP BY 1 ORDER BY 3 DESC",
         1},
        {"Товар с истекающим сроком годности",
         "SELECT TN.TRADE_NAME AS \"Наименование\", PL.SERIES_TOVAR AS \"Серия\", PL.GDATE AS \"Срок годности\",\n"
         "PL.QNT_BALANCE AS \"Остаток\"\n"
         "FROM TBL_PRIHOD_DOC_LINES PL LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID\n"
         "WHERE PL.QNT_BALANCE > 0 AND PL.GDATE < DATEADD(3 MONTH TO CURRENT_DATE)\n"
         "ORDER BY PL.GDATE",
         0},
    };
    for (const auto& r : reports) {
        const QString name = QString::fromUtf8(r.name);
        // Known by name: a stored report with the same name keeps its text and its ENABLE value.
        if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_REPORTS WHERE NAME = :N"), {{QStringLiteral("N"), name}}) > 0)
            continue;
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_REPORTS (NAME, SQL_SCRIPT, DESCRIPTION, AUTHOR, ENABLE) "
                                        "VALUES (:N, :S, :D, :A, :E)"),
                         {{QStringLiteral("N"), name},
                          {QStringLiteral("S"), QString::fromUtf8(r.sql)},
                          {QStringLiteral("D"), QStringLiteral("Пример отчета")},
                          {QStringLiteral("A"), QStringLiteral("Администратор")},
                          {QStringLiteral("E"), r.enabled}});
    }
    tr.commit();
}

} // namespace sample_data
