// A data module on a copy of the full database (procedures and triggers keep the stock) with
// helpers that make distributors, names, posted incoming lines, cashiers, pay types and checks.
#pragma once

#include "ordering/dm_fixture.h"

#include "kit/fb/database.h"

namespace analysistest {

inline kit::Decimal dec(const char* text) { return *kit::Decimal::tryParse(QString::fromLatin1(text)); }

class AnalysisTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }

    void SetUp() override
    {
        dmtest::DmTest::SetUp();
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Поставщик-Юг"));
        // Pay types of the fixtures: on the cash register, off it, without a flag.
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (11, 'Наличные', 1)"));
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (12, 'Без ККМ', 0)"));
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (13, 'Без признака', NULL)"));
    }

    void addUser(int id, const QString& name)
    {
        exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (:ID, :N, '1')"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), name}});
    }
    void addDoc(int id, const QDate& date, int storage = 1, int status = 3, const QString& num = QString())
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, DISTRIB_ID, STORAGE_ID, STATUS_NAKLAD) "
                            "VALUES (:ID, :NUM, :D, 1, :S, :ST)"),
             {{QStringLiteral("ID"), id},
              {QStringLiteral("NUM"), num.isEmpty() ? QString::number(id) : num},
              {QStringLiteral("D"), date},
              {QStringLiteral("S"), storage},
              {QStringLiteral("ST"), status}});
    }
    void addLine(int id, int doc, int trade, int fabr, const char* qnt, const char* distr = "60", const char* rozn = "100",
                 int fasovka = 1, const QDate& gdate = {}, int gnvls = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, "
                            "PRICE_DISTR, PRICE_ROZN, FASOVKA, GDATE, GNVLS) VALUES (:ID, :DOC, :T, :F, :Q, :PD, :PR, "
                            ":FAS, :G, :GN)"),
             {{QStringLiteral("ID"), id},
              {QStringLiteral("DOC"), doc},
              {QStringLiteral("T"), trade},
              {QStringLiteral("F"), fabr},
              {QStringLiteral("Q"), dec(qnt)},
              {QStringLiteral("PD"), dec(distr)},
              {QStringLiteral("PR"), dec(rozn)},
              {QStringLiteral("FAS"), fasovka},
              {QStringLiteral("G"), gdate},
              {QStringLiteral("GN"), gnvls}});
    }
    void addCheck(int id, int user, const QDateTime& when, int state = 3, int pay = 11)
    {
        exec(QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, USER_ID, STATE_CHECK, TYPE_PAY, NUM_KKM, "
                            "POSITIONS_IN_CHECK) VALUES (:ID, 1, :DT, :U, :S, :P, '1', 1)"),
             {{QStringLiteral("ID"), id},
              {QStringLiteral("DT"), when},
              {QStringLiteral("U"), user},
              {QStringLiteral("S"), state},
              {QStringLiteral("P"), pay}});
    }
    void addSale(int id, int check, int line, const char* qnt, const char* price = "100")
    {
        exec(QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE) "
                            "VALUES (:ID, :C, :L, :Q, :P)"),
             {{QStringLiteral("ID"), id},
              {QStringLiteral("C"), check},
              {QStringLiteral("L"), line},
              {QStringLiteral("Q"), dec(qnt)},
              {QStringLiteral("P"), dec(price)}});
    }
    void commit() { dm->Tr->commitRetaining(); }

    // All rows of a statement as maps of field name -> value.
    std::vector<std::map<QString, kit::fb::Value>> rows(const QString& sql, const kit::fb::Params& params)
    {
        commit();
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, sql, params);
        std::vector<std::map<QString, kit::fb::Value>> out;
        while (ds->next()) {
            std::map<QString, kit::fb::Value> r;
            for (int i = 0; i < ds->fieldCount(); ++i)
                r[ds->fieldInfo(i).name] = ds->field(i);
            out.push_back(r);
        }
        return out;
    }
};

} // namespace analysistest
