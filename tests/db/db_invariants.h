// What the program's own writes always leave true in a database: the tests check it on the
// database the sample-data tool makes and after commands run against a database. Each check
// returns one line per violation (empty: the database is sound), so a failure names the rows.
#pragma once

#include "kit/fb/fb.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace dbtest {

// Every generator that numbers a table's rows stands at or above the table's largest ID, so
// the program's next insert cannot collide. The pairs come from the tables' insert triggers
// (NEW.ID = GEN_ID(G, 1) or NEXT VALUE FOR G) and from the naming rule GEN_<TABLE>_ID. The
// chain-wide ids (GEN_CUR_ID_FROM_SERVER) are left out: they come from a block the server
// reserves, and documents of other points carry ids of the chain's other blocks.
inline QStringList generatorsBehindIds(kit::fb::Transaction& tr)
{
    QMultiHash<QString, QString> tableOf;   // generator -> table
    {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(G.RDB$GENERATOR_NAME) FROM RDB$GENERATORS G "
                                                    "WHERE COALESCE(G.RDB$SYSTEM_FLAG, 0) = 0"));
        while (ds->next()) {
            const QString gen = ds->field(0).asString();
            if (gen.startsWith(QLatin1String("GEN_")) && gen.endsWith(QLatin1String("_ID")))
                tableOf.insert(gen, gen.mid(4, gen.size() - 7));
        }
    }
    {
        static const QRegularExpression use(
            QStringLiteral(R"re(NEW\.ID\s*=\s*(?:GEN_ID\s*\(\s*|NEXT\s+VALUE\s+FOR\s+)"?([A-Z0-9_$]+))re"),
            QRegularExpression::CaseInsensitiveOption);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(T.RDB$RELATION_NAME), T.RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS T "
                                                    "WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND T.RDB$TRIGGER_TYPE = 1 "
                                                    "AND T.RDB$RELATION_NAME IS NOT NULL"));
        while (ds->next()) {
            const QString source = ds->field(1).asString();
            for (auto it = use.globalMatch(source); it.hasNext();) {
                const QString gen = it.next().captured(1).toUpper();
                if (!gen.endsWith(QLatin1String("_FROM_SERVER")) && !tableOf.contains(gen, ds->field(0).asString()))
                    tableOf.insert(gen, ds->field(0).asString());
            }
        }
    }
    QStringList out;
    for (auto it = tableOf.cbegin(); it != tableOf.cend(); ++it) {
        const bool hasId = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS "
                                                                  "WHERE RDB$RELATION_NAME = :T AND RDB$FIELD_NAME = 'ID'"),
                                               {{QStringLiteral("T"), it.value()}})
                               .asInt64() > 0;
        if (!hasId)
            continue;
        const kit::fb::Value maxId = kit::fb::queryValue(tr, QStringLiteral("SELECT MAX(ID) FROM %1").arg(it.value()));
        if (maxId.isNull())
            continue;
        const std::int64_t gen = kit::fb::currentValue(tr, it.key());
        if (gen < maxId.asInt64())
            out << QStringLiteral("%1 = %2 is behind MAX(%3.ID) = %4").arg(it.key()).arg(gen).arg(it.value()).arg(maxId.asInt64());
    }
    out.sort();
    return out;
}

// The stock bookkeeping of every stock line (the same rule as RECALC_BALANCE, so that a sound
// database leaves the recalculation nothing to change): QNT = QNT_BALANCE + QNT_RESERVED + sold,
// QNT_RESERVED = the quantities of its open checks (state below 3, unset counting as open), sold
// = the quantities of its closed checks (state 3) dated after 01.01.2001 or undated. On the
// lines of posted documents (state 3) no quantity or balance is negative.
// `lines`, when given, is a condition on the stock line L that limits the check to some lines.
inline QStringList stockViolations(kit::fb::Transaction& tr, const QString& lines = QString())
{
    QStringList out;
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT L.ID, L.QNT, L.QNT_BALANCE, L.QNT_RESERVED, D.STATUS_NAKLAD, "
        "  (SELECT COALESCE(SUM(CL.QNT_SALE), 0) FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID "
        "    WHERE CL.PRIHOD_DOC_TOVAR = L.ID AND C.STATE_CHECK = 3 "
        "      AND (C.DT_CHECK IS NULL OR C.DT_CHECK > TIMESTAMP '2001-01-01 00:00:00')) AS SOLD, "
        "  (SELECT COALESCE(SUM(CL.QNT_SALE), 0) FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID "
        "    WHERE CL.PRIHOD_DOC_TOVAR = L.ID AND COALESCE(C.STATE_CHECK, 1) < 3) AS RESERVED "
        "FROM TBL_PRIHOD_DOC_LINES L LEFT JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID %1 ORDER BY L.ID")
        .arg(lines.isEmpty() ? QString() : QStringLiteral("WHERE ") + lines));
    while (ds->next()) {
        const qint64 id = ds->field(0).asInt64();
        const kit::Decimal qnt = ds->field(1).asDecimal();
        const kit::Decimal balance = ds->field(2).isNull() ? kit::Decimal() : ds->field(2).asDecimal();
        const kit::Decimal reserve = ds->field(3).isNull() ? kit::Decimal() : ds->field(3).asDecimal();
        const bool posted = !ds->field(4).isNull() && ds->field(4).asInt64() == 3;
        const kit::Decimal sold = ds->field(5).asDecimal();
        const kit::Decimal reserved = ds->field(6).asDecimal();
        const QString line = QStringLiteral("stock line %1 (QNT %2, balance %3, reserve %4, sold %5, open checks %6): ")
                                 .arg(id)
                                 .arg(qnt.toString(), balance.toString(), reserve.toString(), sold.toString(),
                                      reserved.toString());
        if (reserve != reserved)
            out << line + QStringLiteral("the reserve is not its open check lines");
        if (qnt != balance + reserve + sold)
            out << line + QStringLiteral("QNT is not balance + reserve + sold");
        if (posted && (qnt < kit::Decimal() || balance < kit::Decimal()))
            out << line + QStringLiteral("a negative quantity or balance on a posted document");
    }
    return out;
}

// The sums the program keeps for its documents agree with their lines: a saved or posted
// incoming document's retail sum is its lines' QNT x PRICE_ROZN (rounded once to kopecks), an
// outgoing document's (a check not printed by a cash register) SUM_CHECK is the sum of its lines'
// QNT_SALE x PRICE_SALE, each rounded to kopecks. Supplier sums are left out: the user may type
// the sums of the supplier's paper there.
// `documents` and `checks`, when given, are conditions on the incoming document D and the
// outgoing document C that limit the check to some documents.
inline QStringList documentSumViolations(kit::fb::Transaction& tr, const QString& documents = QString(),
                                         const QString& checks = QString())
{
    QStringList out;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT D.ID, D.SUM_ROZN, CAST(COALESCE((SELECT SUM(L.QNT * L.PRICE_ROZN) FROM TBL_PRIHOD_DOC_LINES L "
            "  WHERE L.PRIHOD_DOC_ID = D.ID), 0) AS NUMERIC(18,6)) FROM TBL_PRIHOD_DOC D "
            "WHERE D.STATUS_NAKLAD IN (2, 3) %1 ORDER BY D.ID")
            .arg(documents.isEmpty() ? QString() : QStringLiteral("AND ") + documents));
        while (ds->next()) {
            const kit::Decimal stored = ds->field(1).isNull() ? kit::Decimal() : ds->field(1).asDecimal();
            const kit::Decimal lines = ds->field(2).asDecimal().withScaleRounded(2);
            if (stored != lines)
                out << QStringLiteral("incoming document %1: SUM_ROZN %2, its lines %3")
                           .arg(ds->field(0).asInt64())
                           .arg(stored.toString(), lines.toString());
        }
    }
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT C.ID, C.SUM_CHECK FROM TBL_CHECK C WHERE TRIM(COALESCE(C.NUM_KKM, '')) = '' "
            "AND COALESCE(C.STATE_CHECK, 1) IN (1, 2, 3) AND C.SUM_CHECK IS NOT NULL %1 ORDER BY C.ID")
            .arg(checks.isEmpty() ? QString() : QStringLiteral("AND ") + checks));
        kit::fb::Statement lines(tr, QStringLiteral("SELECT QNT_SALE, PRICE_SALE FROM TBL_CHECK_LINES WHERE CHECK_ID = :C"));
        while (ds->next()) {
            lines.set(QStringLiteral("C"), ds->field(0));
            auto l = lines.open();
            kit::Decimal sum = kit::Decimal::fromScaled(0, 2);
            while (l->next())
                sum += (l->field(0).asDecimal() * l->field(1).asDecimal()).withScaleRounded(2);
            l->close();
            if (ds->field(1).asDecimal() != sum)
                out << QStringLiteral("outgoing document %1: SUM_CHECK %2, its lines %3")
                           .arg(ds->field(0).asInt64())
                           .arg(ds->field(1).asDecimal().toString(), sum.toString());
        }
    }
    return out;
}

} // namespace dbtest
