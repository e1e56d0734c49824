// A year of a pharmacy chain's trade for the assortment structure: weekly posted invoices into
// several storages (lines matched to the catalogue), the checks sold from them (states 1 to 3,
// pay types 1 and 2) and a structure of goods with stock bounds. The rows are made by the
// database itself, one block per storage, so that the benchmark's volume is quick to make.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <algorithm>

namespace sample_data {

namespace {

// Marks the sample documents: a database that has them gets no second year.
const QString DocumentMark = QStringLiteral("АССОРТ-");

qint64 scalar(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    const kit::fb::Value v = kit::fb::queryValue(tr, sql, params);
    return v.isNull() ? 0 : v.asInt64();
}

// One storage's year: an invoice every 7 days with `perInvoice` lines of pairs picked from
// `pairs` (the producer of trade name T is 1 + 7T mod producers, one the sample price lists
// offer), and for each line `sales` checks (on average) dated after the invoice, before today.
const char* StorageBlock = R"SQL(EXECUTE BLOCK (STORAGE INTEGER = :STORAGE, DAYS INTEGER = :DAYS, PER_INVOICE INTEGER = :PER_INVOICE,
  SALES INTEGER = :SALES, PAIRS INTEGER = :PAIRS, NAMES INTEGER = :NAMES, MAKERS INTEGER = :MAKERS,
  SEED BIGINT = :SEED, MARK VARCHAR(20) = :MARK)
AS
DECLARE X BIGINT;
DECLARE D INTEGER;
DECLARE N INTEGER = 0;
DECLARE J INTEGER;
DECLARE S INTEGER;
DECLARE NS INTEGER;
DECLARE K INTEGER;
DECLARE T INTEGER;
DECLARE P INTEGER;
DECLARE DOC INTEGER;
DECLARE LN INTEGER;
DECLARE CH INTEGER;
DECLARE DOC_DATE DATE;
DECLARE SALE_DATE DATE;
DECLARE PD NUMERIC(15,2);
DECLARE PR NUMERIC(15,2);
DECLARE Q INTEGER;
DECLARE ST INTEGER;
DECLARE KNOWN_NAMES SMALLINT = 0;
DECLARE KNOWN_MAKERS SMALLINT = 0;
BEGIN
  X = SEED;
  IF (EXISTS(SELECT 1 FROM TBL_TRADE_NAME)) THEN KNOWN_NAMES = 1;
  IF (EXISTS(SELECT 1 FROM TBL_FABR_NAME)) THEN KNOWN_MAKERS = 1;
  D = DAYS;
  WHILE (D > 0) DO
  BEGIN
    N = N + 1;
    DOC_DATE = CURRENT_DATE - D;
    INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STORAGE_ID, STATUS, STATUS_NAKLAD, POINT_ID)
    VALUES (:MARK || :STORAGE || '-' || :N, :DOC_DATE, :STORAGE, 2, 3, :STORAGE) RETURNING ID INTO :DOC;
    J = 0;
    WHILE (J < PER_INVOICE) DO
    BEGIN
      X = MOD(X * 1103515245 + 12345, 2147483648);
      K = MOD(X / 16, PAIRS);
      T = 1 + MOD(K, NAMES);
      P = 1 + MOD((K + 1) * 7, MAKERS);
      -- Goods the dictionaries know: the next known name or producer when this one is missing.
      Q = 0;
      WHILE (KNOWN_NAMES = 1 AND Q < NAMES AND NOT EXISTS(SELECT 1 FROM TBL_TRADE_NAME WHERE SERVER_ID = :T)) DO
      BEGIN
        T = 1 + MOD(T, NAMES);
        Q = Q + 1;
      END
      Q = 0;
      WHILE (KNOWN_MAKERS = 1 AND Q < MAKERS AND NOT EXISTS(SELECT 1 FROM TBL_FABR_NAME WHERE SERVER_ID = :P)) DO
      BEGIN
        P = 1 + MOD(P, MAKERS);
        Q = Q + 1;
      END
      X = MOD(X * 1103515245 + 12345, 2147483648);
      PD = (3000 + MOD(X / 8, 60000)) / 100.00;
      PR = ROUND(PD * 1.25, 2);
      X = MOD(X * 1103515245 + 12345, 2147483648);
      NS = SALES - 2 + MOD(X / 32, 5);
      IF (NS < 0) THEN NS = 0;
      INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, SDT_TRANDE_NAME_ID,
                                        SDT_PRODUCER_ID, QNT, PRICE_DISTR, PRICE_ROZN, NDS)
      VALUES (:DOC, :T, :P, :T, :P, :NS * 2 + 1 + MOD(:X / 64, 10), :PD, :PR, 10) RETURNING ID INTO :LN;
      S = 0;
      WHILE (S < NS) DO
      BEGIN
        X = MOD(X * 1103515245 + 12345, 2147483648);
        SALE_DATE = DOC_DATE + 1 + MOD(X / 16, 60);
        IF (SALE_DATE < CURRENT_DATE) THEN
        BEGIN
          Q = 1 + MOD(X / 1024, 2);
          ST = CASE MOD(X / 128, 40) WHEN 0 THEN 1 WHEN 1 THEN 2 ELSE 3 END;
          CH = GEN_ID(GEN_TBL_CHECK_ID, 1);
          INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, SUM_CHECK, POSITIONS_IN_CHECK, STATE_CHECK, TYPE_PAY, CONNECTION_ID)
          VALUES (:CH, :STORAGE, DATEADD(MINUTE, 540 + MOD(:X / 4096, 660), CAST(:SALE_DATE AS TIMESTAMP)), :PR * :Q, 1,
                  :ST, 1 + MOD(:X / 256, 2), 0);
          INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE, PRICE_WITH_DISCOUNT)
          VALUES (GEN_ID(GEN_TBL_CHECK_LINES_ID, 1), :CH, :LN, :PR, :Q, :PR);
        END
        S = S + 1;
      END
      J = J + 1;
    END
    D = D - 7;
  END
END)SQL";

} // namespace

void FillAssortmentTrade(kit::fb::Database& db, const TradeVolume& v, const QList<int>& storages)
{
    kit::fb::Transaction tr(db);
    if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC STARTING WITH :M"),
               {{QStringLiteral("M"), DocumentMark}})
        > 0) {
        tr.commit();
        return;
    }
    const int invoices = std::max(1, (v.days + 6) / 7);
    const int linesPerStorage = std::max(1, v.invoiceLines / std::max<int>(1, int(storages.size())));
    const int perInvoice = std::max(1, linesPerStorage / invoices);
    // Sales per stock line so that each storage sells about salesPerDay lines a day (a sixth more
    // for the sales of the last invoices that would fall after today and are not made).
    const int sales = std::max(1, int(qint64(v.salesPerDay) * v.days * 7 / 6 / (qint64(perInvoice) * invoices)));
    kit::fb::Statement block(tr, QString::fromUtf8(StorageBlock));
    int seed = 1;
    for (int storage : storages) {
        block.set(u"STORAGE", storage).set(u"DAYS", v.days).set(u"PER_INVOICE", perInvoice).set(u"SALES", sales);
        block.set(u"PAIRS", v.pairs).set(u"NAMES", v.tradeNames).set(u"MAKERS", v.producers);
        block.set(u"SEED", qint64(seed++) * 7919).set(u"MARK", DocumentMark);
        block.execute();
    }
    // The structure: the first pairs, each with a minimum of 20 to 79 and a maximum 20 to 39 above it.
    kit::fb::execute(tr, QStringLiteral(R"SQL(EXECUTE BLOCK (ROWS_ INTEGER = :ROWS_, NAMES INTEGER = :NAMES, MAKERS INTEGER = :MAKERS)
AS
DECLARE K INTEGER = 0;
BEGIN
  WHILE (K < ROWS_) DO
  BEGIN
    IF (NOT EXISTS(SELECT 1 FROM TBL_STRUCT_ASSORT WHERE TRADE_NAME_ID = 1 + MOD(:K, :NAMES)
                   AND PRODUCER_ID = 1 + MOD((:K + 1) * 7, :MAKERS))) THEN
      INSERT INTO TBL_STRUCT_ASSORT (ID, TRADE_NAME_ID, PRODUCER_ID, BALANCE_MIN, BALANCE_MAX, ENABLE)
      VALUES (GEN_ID(GEN_TBL_STRUCT_ASSORT_ID, 1), 1 + MOD(:K, :NAMES), 1 + MOD((:K + 1) * 7, :MAKERS), 20 + MOD(:K * 13, 60),
              40 + MOD(:K * 13, 60) + MOD(:K, 20), 1);
    K = K + 1;
  END
END)SQL"),
                     {{QStringLiteral("ROWS_"), v.structureRows},
                      {QStringLiteral("NAMES"), v.tradeNames},
                      {QStringLiteral("MAKERS"), v.producers}});
    tr.commit();
}

void FillDemoAssortment(kit::fb::Database& db, const Options& options)
{
    QList<int> storages;
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        // The default storage first, then up to two other points.
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT FIRST 3 ID FROM TBL_TORG_POINTS ORDER BY DEFAULT_STORAGE DESC, ID"));
        while (ds->next())
            storages << ds->field(0).asInt();
        ds.reset();
        tr.commit();
    }
    if (storages.isEmpty())
        return;
    TradeVolume v;
    v.days = 365;
    v.salesPerDay = 40;
    v.pairs = 300;
    v.invoiceLines = 1800 * int(storages.size());
    v.structureRows = 200;
    v.tradeNames = options.tradeNames;
    v.producers = options.producers;
    FillAssortmentTrade(db, v, storages);
}

} // namespace sample_data
