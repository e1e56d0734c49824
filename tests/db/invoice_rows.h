// Incoming invoices for the test programs below the back office, which cannot reach the back
// office's invoice document: the rows are written as that document writes them. The header takes
// its id from the server's block of chain-wide document ids (a block is granted first when none is
// left, as the server grants one) and is inserted being created (state 1, invoice type 1, no
// server invoice, no distributor); the storage and the date are then written into it as the
// header editor writes them; each line is inserted while the invoice is created, with its id from
// the line trigger, a zero supplier price written as 1.00, unset prices and quantities as 0, VAT
// 10 % and not a vital drug unless the test says so, and the supplier sums follow it into the header; saving or posting
// is an update of the header's state followed by its retail sum. The balances are the triggers'.
#pragma once

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QString>

#include <gtest/gtest.h>

namespace invoicerows {

struct LineRow {
    std::int64_t trade = 1;
    std::int64_t fabr = 1;
    kit::Decimal qnt = kit::Decimal::fromInt(1);
    kit::Decimal priceDistr;
    kit::Decimal priceRozn;
    int pack = 1;
    int gnvls = 0;   // 1: a vital drug
};

// A new invoice being created (state 1) of `storage` (0: the first default storage), dated `day`,
// numbered `number`; returns its id.
inline std::int64_t createHeader(kit::fb::Transaction& tr, const QString& number, const QDate& day, int storage = 0)
{
    kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN "
                                        "IF (GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) >= GEN_ID(GEN_MAX_ID_FROM_SERVER, 0)) THEN "
                                        "X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 100000); END"));
    const std::int64_t id = kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(GEN_CUR_ID_FROM_SERVER, 1) FROM RDB$DATABASE"))
                                .asInt64();
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, SERVER_NAKLAD_ID, INVOICE_TYPE_ID, "
                                    "STORAGE_ID, OWNER_ID, STATUS_NAKLAD, DISTRIB_ID) "
                                    "VALUES (:ID, :NUM, :DATA, 0, 1, "
                                    "(SELECT FIRST 1 P.ID FROM TBL_TORG_POINTS P WHERE P.DEFAULT_STORAGE = 1 ORDER BY P.ID), "
                                    "0, 1, 0)"),
                     {{QStringLiteral("ID"), qlonglong(id)},
                      {QStringLiteral("NUM"), number},
                      {QStringLiteral("DATA"), QDate::currentDate()}});
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_PRIHOD_DOC SET DATA_DOC = :DATA, STORAGE_ID = COALESCE(CAST(:S AS INTEGER), "
                                    "STORAGE_ID), SUM_BY_DISTRIB = 0, SUM_NDS_DISTRIB = 0 WHERE ID = :ID"),
                     {{QStringLiteral("ID"), qlonglong(id)},
                      {QStringLiteral("DATA"), day},
                      {QStringLiteral("S"), storage ? kit::fb::Value(storage) : kit::fb::Value()}});
    return id;
}

// A line typed into the invoice `doc` while it is created; returns the line's id.
inline std::int64_t addLine(kit::fb::Transaction& tr, std::int64_t doc, const LineRow& l)
{
    const kit::Decimal zero = kit::Decimal::fromScaled(0, 2);
    const kit::Decimal distr = l.priceDistr.isZero() ? kit::Decimal::fromScaled(100, 2) : l.priceDistr;
    kit::fb::Statement st(tr, QStringLiteral(
        "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, NDS, PRICE_IZG, PRICE_REESTR, "
        "PRICE_POST, PRICE_DISTR_NO_NDS, PRICE_DISTR, PRICE_MAX, PRICE_ROZN, GNVLS, PRICE_CONTRACT, FASOVKA) "
        "VALUES (:DOC, :T, :F, :Q, 10, :Z, :Z, :Z, :Z, :PD, :Z, :PR, :G, :Z, :PACK) RETURNING ID"));
    st.set(u"DOC", qlonglong(doc)).set(u"T", qlonglong(l.trade)).set(u"F", qlonglong(l.fabr)).set(u"Q", l.qnt);
    st.set(u"Z", zero).set(u"PD", distr).set(u"PR", l.priceRozn).set(u"PACK", l.pack).set(u"G", l.gnvls);
    st.execute();
    const std::int64_t id = st.out(0).asInt64();
    // The supplier sums of the invoice being created follow its lines.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_PRIHOD_DOC H SET H.SUM_BY_DISTRIB = (SELECT CAST(SUM(L.QNT * L.PRICE_DISTR) "
                                    "AS NUMERIC(18,2)) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), "
                                    "H.SUM_NDS_DISTRIB = (SELECT CAST(SUM(L.QNT * (L.PRICE_DISTR - L.PRICE_DISTR_NO_NDS)) "
                                    "AS NUMERIC(18,2)) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID) "
                                    "WHERE H.ID = :ID"),
                     {{QStringLiteral("ID"), qlonglong(doc)}});
    return id;
}

// "Сохранить" (2) or "Провести" (3): the header's state, then its retail sum.
inline void setState(kit::fb::Transaction& tr, std::int64_t doc, int state)
{
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = :S WHERE ID = :ID"),
                     {{QStringLiteral("S"), state}, {QStringLiteral("ID"), qlonglong(doc)}});
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_PRIHOD_DOC H SET H.SUM_ROZN = COALESCE((SELECT SUM(L.QNT * L.PRICE_ROZN) "
                                    "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), 0) WHERE H.ID = :ID"),
                     {{QStringLiteral("ID"), qlonglong(doc)}});
}

}  // namespace invoicerows
