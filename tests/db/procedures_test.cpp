// Stored procedures and row triggers other than the stock bookkeeping.
#include "proc_fixture.h"

using namespace kit::fb;
using proctest::DbTest;
using proctest::dec;

namespace {

// Checks what the database does by itself, in stored procedures and row triggers, when rows are
// written or a procedure is called. The tests work in the one write transaction of DbTest on their
// own database copy: they write rows with plain SQL or with the stock helpers, then read back what
// the triggers left or the rows a procedure returned. Exact ids and row counts can be expected
// because every copy starts from the same template. The trigger position test writes nothing and
// reads the system tables instead.
class ProceduresTest : public DbTest {};

// Feeds the procedure complete codes, codes without their check digit and text that is no code.
// For 460123456789 the digits in odd places add up to 24 and those in even places to 31; 24 + 3 x
// 31 = 117, and 3 more reach 120, so the check digit is 3.
TEST_F(ProceduresTest, CheckEan13)
{
    struct Case {
        Value input;
        // A NULL input must give a NULL result, which is why both sides are Value and not plain
        // text.
        Value result;
        int good;
    };
    const Case cases[] = {
        {"460123456789", "4601234567893", 1},    // 12 digits: check digit appended
        {"4601234567890", "4601234567893", 0},   // wrong check digit corrected
        {"4601234567893", "4601234567893", 1},   // right one
        {"460123456789X", "4601234567893", 0},   // the last character may be anything
        {"1234567", "12345670", 1},              // EAN-8 body (weighted sum 60 gives 0)
        {"12345670", "12345670", 1},
        {"12345678", "12345670", 0},
        {"12345", "12345", 0},                   // other lengths come back unchanged
        {"46012345678901", "46012345678901", 0},
        {"", "", 0},
        {Value(), Value(), 0},
        {"46012345678a", "46012345678a", 0},     // 12 characters, not all digits
        {"4601234567 9", "4601234567 9", 0},
        {"+46012345678", "+46012345678", 0},
        {"123456-", "123456-", 0},
        {"46O1234567893", "46O1234567893", 0},   // letter O inside the body
    };
    // Prepared once and opened again for each case with a new :E; the dataset of a case ends with
    // its loop pass.
    Statement st(*tr, QStringLiteral("SELECT RESULT, IS_GOOD_EAN13 FROM CHECK_EAN13(:E)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.asString().toStdString());
        st.set(u"E", c.input);
        auto ds = st.open();
        ASSERT_TRUE(ds->next());
        // NULL is compared apart from the text, so a NULL result cannot pass for an empty one or
        // the other way round.
        EXPECT_EQ(ds->field(0).isNull(), c.result.isNull());
        EXPECT_EQ(ds->field(0).asString(), c.result.asString());
        EXPECT_EQ(ds->field(1).asInt(), c.good);
        // The procedure is selectable but must return exactly one row per call, also for input it
        // rejects.
        EXPECT_FALSE(ds->next());
    }
}

TEST_F(ProceduresTest, StockLineBarcodeIsCompletedAndOddOneKept)
{
    // State 1 keeps the invoice in creation, so addStockLine inserts the line without taking the
    // invoice back and posting it again.
    const auto doc = addDocument(1);
    const auto line = addStockLine(doc, "1");
    // Writes the barcode and reads the same column back in the same transaction, so the returned
    // text is what the update triggers left, not what was sent.
    auto ean = [&](const char* e) {
        exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET EAN13 = :E WHERE ID = :ID"),
             {{QStringLiteral("E"), e}, {QStringLiteral("ID"), line}});
        return value(QStringLiteral("SELECT EAN13 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                     {{QStringLiteral("ID"), line}})
            .asString();
    };
    EXPECT_EQ(ean("460123456789"), QStringLiteral("4601234567893"));
    EXPECT_EQ(ean("46012345678a"), QStringLiteral("46012345678a"));
    EXPECT_EQ(ean("ABC"), QStringLiteral("ABC"));
}

TEST_F(ProceduresTest, StockLineDefaultsBatchAndZeroDistributorPrice)
{
    const auto doc = addDocument(1);
    // The zero price does not reach the database: invoicerows::addLine writes fromScaled(100, 2),
    // that is 1.00, in its place, and this is the 1 expected below.
    const auto line = addStockLine(doc, "4", "0");
    auto ds = query(*tr, QStringLiteral("SELECT PRICE_DISTR, QNT_INV, PARTY_ID, HISTORY_PRIHOD_ID "
                                        "FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), line}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"PRICE_DISTR").asDecimal(), dec("1"));
    // The insert in addLine names neither QNT_INV nor PARTY_ID nor HISTORY_PRIHOD_ID, so their
    // values come from the database: QNT_INV repeats the quantity 4, and the party is a new row
    // that points back to the invoice.
    EXPECT_EQ(ds->field(u"QNT_INV").asDecimal(), dec("4"));
    const auto party = ds->field(u"PARTY_ID").asInt64();
    const auto stamp = ds->field(u"HISTORY_PRIHOD_ID").asInt64();
    EXPECT_GT(party, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT PRIHOD_DOC_ID FROM TBL_PARTIES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), party}})
                  .asInt64(),
              doc);

    // a new stamp when the balance changes, none for other columns
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET SERIES_TOVAR = 'X' WHERE ID = :ID"), {{QStringLiteral("ID"), line}});
    EXPECT_EQ(value(QStringLiteral("SELECT HISTORY_PRIHOD_ID FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), line}})
                  .asInt64(),
              stamp);
    // A line in an open check moves one unit from the balance to the reserve. The balance changes,
    // so the stamp must grow, while the series written above left it as it was.
    addCheckLine(addCheck(1), line, "1");
    EXPECT_GT(value(QStringLiteral("SELECT HISTORY_PRIHOD_ID FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), line}})
                  .asInt64(),
              stamp);
}

TEST_F(ProceduresTest, CheckWithRegisterNumberCannotBeDeleted)
{
    const auto check = addCheck(3);
    // The number is stored with spaces around it and must still count as a register number.
    exec(QStringLiteral("UPDATE TBL_CHECK SET NUM_KKM = ' 12 ' WHERE ID = :ID"), {{QStringLiteral("ID"), check}});
    try {
        exec(QStringLiteral("DELETE FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), check}});
        // Reached only when the delete goes through. An exception of a type other than Error
        // passes the handler and fails the test as well.
        FAIL() << "deleted";
    } catch (const Error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Чек пробит на ККМ, требуется операция возврата")))
            << e.what();
    }
}

// The check's moments are stamped only when it enters the state they belong to.
TEST_F(ProceduresTest, CheckStampsOnStateTransitionsOnly)
{
    auto stamps = [&](std::int64_t check) {
        auto ds = query(*tr, QStringLiteral("SELECT DT_OPENED, DT_RESERVATION, DT_CLOSED, DT_DELETED, CONNECTION_ID "
                                            "FROM TBL_CHECK WHERE ID = :ID"),
                        {{QStringLiteral("ID"), check}});
        EXPECT_TRUE(ds->next());
        // The moments come from the clock, so only their presence is compared, in the order
        // opened, reserved, closed, deleted.
        return std::vector<bool>{!ds->isNull(u"DT_OPENED"), !ds->isNull(u"DT_RESERVATION"), !ds->isNull(u"DT_CLOSED"),
                                 !ds->isNull(u"DT_DELETED")};
    };
    const auto check = addCheck(1);
    // The inner parentheses keep the preprocessor from splitting the braced list into macro
    // arguments at its commas. The insert in state 1 already counts as entering that state, so the
    // opening moment is set.
    EXPECT_EQ(stamps(check), (std::vector<bool>{true, false, false, false}));
    // The check also records the connection that made it, which here is the fixture's own
    // attachment.
    EXPECT_EQ(value(QStringLiteral("SELECT CONNECTION_ID FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), check}})
                  .asInt64(),
              db.connectionId());
    // An update that leaves the state alone must not stamp anything.
    exec(QStringLiteral("UPDATE TBL_CHECK SET SUM_CHECK = 5 WHERE ID = :ID"), {{QStringLiteral("ID"), check}});
    EXPECT_EQ(stamps(check), (std::vector<bool>{true, false, false, false}));
    // Each step forward adds one moment and keeps the earlier ones: state 2 sets the reservation,
    // state 3 the closing.
    setCheckState(check, 2);
    EXPECT_EQ(stamps(check), (std::vector<bool>{true, true, false, false}));
    setCheckState(check, 3);
    EXPECT_EQ(stamps(check), (std::vector<bool>{true, true, true, false}));

    // a document date given on insert is kept
    const auto doc = insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK, DT_OPENED) "
                                                      "VALUES (1, 2, '2024-03-01')"),
                                       {});
    EXPECT_EQ(value(QStringLiteral("SELECT DT_OPENED FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), doc}})
                  .asDate(),
              QDate(2024, 3, 1));
    // Inserted directly in state 2, the document gets its reservation moment at once, beside the
    // opening date it was given.
    EXPECT_EQ(stamps(doc), (std::vector<bool>{true, true, false, false}));
}

// The minimum markup setting may be written with a comma or a point; unreadable text means 0.
TEST_F(ProceduresTest, DiscountPriceBoundsAndSettings)
{
    struct Case {
        const char* minMarkup;      // nullptr: no setting
        const char* gnvlpEnabled;   // nullptr: no setting
        int gnvls;
        const char* discount;
        const char* expectPrice;
        const char* expectSum;      // for 2 units
    };
    // Every case sells 2 units at 100 with a distributor price of 90. A discount of 5 % gives 95
    // and a discount sum of 2 x 5 = 10. With 20 % the price would be 80 but is held at 90, so the
    // sum is 20. A minimum markup of 10.5 % lifts the floor to 90 x 1.105 = 99.45, which leaves 2
    // x 0.55 = 1.10. A markup of 50 % would put the floor at 135, and the sale price of 100 caps
    // it.
    const Case cases[] = {
        {nullptr, nullptr, 0, "5", "95", "10"},
        {nullptr, nullptr, 0, "20", "90", "20"},        // not below the distributor price
        {"10,5", nullptr, 0, "5", "99.45", "1.10"},      // 90 + 10.5 %
        {"10.5", nullptr, 0, "5", "99.45", "1.10"},
        {"abc", nullptr, 0, "20", "90", "20"},
        {"", nullptr, 0, "5", "95", "10"},
        {"50", nullptr, 0, "5", "100", "0"},            // never above the sale price
        {nullptr, "0", 1, "5", "100", "0"},             // vital drug, discounts disabled
        {nullptr, "1", 1, "5", "95", "10"},
        {nullptr, "yes", 1, "5", "95", "10"},           // unreadable: enabled (the default)
        {nullptr, "0", 0, "5", "95", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minMarkup ? c.minMarkup : "-") + " / " + (c.gnvlpEnabled ? c.gnvlpEnabled : "-"));
        // Both settings are stored under the one ITEM_NAME, so this clears what the previous case
        // wrote. Without it a nullptr case would run with the settings of the case before it.
        exec(QStringLiteral("DELETE FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'DISCOUNTS'"));
        // No row at all and a row with unreadable text are different cases, so nothing is inserted
        // for nullptr.
        if (c.minMarkup)
            exec(QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                "VALUES ('DISCOUNTS', 'MIN_NACENKA', :V)"),
                 {{QStringLiteral("V"), c.minMarkup}});
        if (c.gnvlpEnabled)
            exec(QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                "VALUES ('DISCOUNTS', 'GNVLP_DISCOUNT_IS_ENABLED', :V)"),
                 {{QStringLiteral("V"), c.gnvlpEnabled}});
        // A new invoice for every case, because addStockLine refuses to add a line to a posted
        // invoice that already has check lines.
        const auto line = addStockLine(addDocument(3), "10", "90", "100", c.gnvls);
        const auto cl = addCheckLine(addCheck(1), line, "2");
        // The settings must be in the table before this update, since the price and the discount
        // sum read next are worked out by the database when the percentage is written.
        exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET DISCOUNT_PROC = :P WHERE ID = :ID"),
             {{QStringLiteral("P"), dec(c.discount)}, {QStringLiteral("ID"), cl}});
        auto ds = query(*tr, QStringLiteral("SELECT PRICE_WITH_DISCOUNT, DISCOUNT_SUM FROM TBL_CHECK_LINES WHERE ID = :ID"),
                        {{QStringLiteral("ID"), cl}});
        ASSERT_TRUE(ds->next());
        EXPECT_EQ(ds->field(0).asDecimal(), dec(c.expectPrice));
        EXPECT_EQ(ds->field(1).asDecimal(), dec(c.expectSum));
    }
}

TEST_F(ProceduresTest, CheckLinePackingFromStockLine)
{
    const auto line = addStockLine(addDocument(3), "3");
    // addStockLine leaves the pack size at 1, the default of LineRow. It is raised to 10 before
    // the check line exists, so the line can take it over.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET FASOVKA = 10 WHERE ID = :ID"), {{QStringLiteral("ID"), line}});
    const auto cl = addCheckLine(addCheck(1), line, "0.3", "50");
    // Three units of a pack of ten, the same amount as the 0.3 of a pack in QNT_SALE.
    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET QNT_FASOVKA = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), cl}});
    auto ds = query(*tr, QStringLiteral("SELECT FASOVKA FROM TBL_CHECK_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), cl}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt(), 10);

    // 3 of 10 units at 50 a pack: 15.00; distributor price 90 a pack: 27.00
    auto s = query(*tr, QStringLiteral("SELECT * FROM GET_SUMM_SALE(:ID)"), {{QStringLiteral("ID"), cl}});
    ASSERT_TRUE(s->next());
    EXPECT_EQ(s->field(u"ID").asInt64(), cl);
    EXPECT_EQ(s->field(u"SUMM").asDecimal(), dec("15"));
    EXPECT_EQ(s->field(u"SUMM_SALE").asDecimal(), dec("15"));
    EXPECT_EQ(s->field(u"SUMM_DISCOUNT").asDecimal(), dec("0"));
    EXPECT_EQ(s->field(u"SUMM_DISTRIB").asDecimal(), dec("27"));
    // The margin is the sale less the distributor's cost, 15 - 27, and comes back negative rather
    // than cut at zero.
    EXPECT_EQ(s->field(u"SUMM_MARGIN").asDecimal(), dec("-12"));
}

// The short name is the trade name, a space and the form, shortened at the end by the length of
// the pack text and limited to 500 characters.
TEST_F(ProceduresTest, RegistryShortNameLength)
{
    struct Case {
        QString trade, form, upak, expect;
    };
    // In the first case the joined text has 7 + 1 + 11 = 19 characters and the pack 5, so 14
    // remain, with the trailing space kept. In the second the pack is longer than the whole name.
    // In the third 250 + 1 + 250 = 501 characters lose the last one.
    const Case cases[] = {
        {QStringLiteral("Аспирин"), QStringLiteral("табл. 10 шт"), QStringLiteral("10 шт"), QStringLiteral("Аспирин табл. ")},
        {QStringLiteral("Йод"), QStringLiteral(""), QStringLiteral("флакон 25 мл"), QStringLiteral("")},   // clamped at 0
        {QString(250, u'А'), QString(250, u'Б'), QStringLiteral(""), QString(250, u'А') + u' ' + QString(249, u'Б')},
    };
    // A different code for each row; the update after the loop finds the first case again by CODE
    // = 1.
    int code = 1;
    for (const Case& c : cases) {
        const auto id = insertReturningId(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (TRADE_NAME, FULL_FORM_NAME, "
                                                         "UPAK, CODE) VALUES (:T, :F, :U, :C)"),
                                          {{QStringLiteral("T"), c.trade}, {QStringLiteral("F"), c.form},
                                           {QStringLiteral("U"), c.upak}, {QStringLiteral("C"), code++}});
        EXPECT_EQ(value(QStringLiteral("SELECT SHORT_NAME FROM TBL_REESTR_NAMES WHERE ID = :ID"),
                        {{QStringLiteral("ID"), id}})
                      .asString(),
                  c.expect);
    }
    // an update of the pack recomputes it
    exec(QStringLiteral("UPDATE TBL_REESTR_NAMES SET UPAK = '' WHERE CODE = 1"));
    // With nothing left to cut, the full 19 characters come back.
    EXPECT_EQ(value(QStringLiteral("SELECT SHORT_NAME FROM TBL_REESTR_NAMES WHERE CODE = 1")).asString(),
              QStringLiteral("Аспирин табл. 10 шт"));
}

TEST_F(ProceduresTest, OrderLineSendingMomentAndNames)
{
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB) VALUES (5, 'D5', 'Пост')"));
    const auto id = insertReturningId(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, "
                                                     "FABR_ID, COUNT_ZAKAZ) VALUES (0, 5, 1, 1, 2)"),
                                      {});
    // Returns the distributor's code and whether the sending moment is still NULL. The insert
    // gives only DISTRIB_ID, so the code D5 must have been taken from the distributor's row.
    auto row = [&]() {
        auto ds = query(*tr, QStringLiteral("SELECT DISTRIB_CODE, DATA_TIME_SEND FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                        {{QStringLiteral("ID"), id}});
        EXPECT_TRUE(ds->next());
        return std::make_pair(ds->field(0).asString(), ds->isNull(u"DATA_TIME_SEND"));
    };
    EXPECT_EQ(row(), std::make_pair(QStringLiteral("D5"), true));
    // Walks the order number from 0 to -1 and on to 7. Neither step may set the sending moment.
    exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = -1 WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 7 WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    EXPECT_TRUE(row().second);   // -1 to 7 is not a sending
    // The line goes back to 0 first, so that the next update runs from 0 straight to an order
    // number, which is the change that counts as sending.
    exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 0 WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 8 WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    EXPECT_FALSE(row().second);
}

// A new distributor, group or point gets its rows in the linking tables.
TEST_F(ProceduresTest, LinkRowsForNewDistributorGroupAndPoint)
{
    // the new database holds one point and the groups "Все прайс-листы" (default) and "Избранные прайс-листы"
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT) VALUES ('Точка 2')"));
    // Called after the second point exists, so the new distributor must get two rows in
    // ID_POINTS_BY_DISTRIB, one for each point.
    exec(QStringLiteral("EXECUTE PROCEDURE UPDATE_DISTRIB_DATA('D1', 'Дистрибьютор', 'Город', '', '', 9, 9, NULL, "
                        "'SendOrder.dll', '', '', 100)"));
    const auto d = value(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D1'")).asInt64();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM ID_POINTS_BY_DISTRIB WHERE ID_DISTRIB = :D AND CODE_POINT = ''"),
                    {{QStringLiteral("D"), d}})
                  .asInt(),
              2);
    // LIST joins one item per group with commas, so the number of parts is the number of groups
    // the distributor was linked to.
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(G.DEFAULT_GROUP || '=' || C.INCLUDED) FROM TBL_GROUP_PRICE_CONTENT C "
                                   "JOIN TBL_GROUP_PRICES G ON G.ID = C.GROUP_ID WHERE C.DISTRIB_ID = :D"),
                    {{QStringLiteral("D"), d}})
                  .asString()
                  .split(u',')
                  .size(),
              2);
    // Both rows must have INCLUDED equal to the group's DEFAULT_GROUP: the distributor is included
    // in the default group and only listed in the other.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICE_CONTENT C JOIN TBL_GROUP_PRICES G "
                                   "ON G.ID = C.GROUP_ID WHERE C.DISTRIB_ID = :D AND C.INCLUDED = G.DEFAULT_GROUP"),
                    {{QStringLiteral("D"), d}})
                  .asInt(),
              2);
    // the same code again updates it, with user lifetime 5
    exec(QStringLiteral("EXECUTE PROCEDURE UPDATE_DISTRIB_DATA('D1', 'Новое имя', 'Город', '', '', 9, 9, NULL, "
                        "'SendOrder.dll', '', '', 100)"));
    // The distributor is matched by its code, so the second call changes the row and adds none.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS")).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT USER_LIFETIME FROM TBL_DISTRIBS")).asInt(), 5);

    // The other direction: a new group must get a row for the distributor that is already there,
    // included because the group is a default one.
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (NAME_GROUP, DEFAULT_GROUP) VALUES ('Группа', 1)"));
    EXPECT_EQ(value(QStringLiteral("SELECT INCLUDED FROM TBL_GROUP_PRICE_CONTENT C JOIN TBL_GROUP_PRICES G "
                                   "ON G.ID = C.GROUP_ID WHERE G.NAME_GROUP = 'Группа' AND C.DISTRIB_ID = :D"),
                    {{QStringLiteral("D"), d}})
                  .asInt(),
              1);
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT) VALUES ('Точка 3')"));
    // One distributor and three points make three rows. The count covers the whole table, so a
    // doubled link would show too.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM ID_POINTS_BY_DISTRIB")).asInt(), 3);
}

TEST_F(ProceduresTest, OnlyOneDefaultStorage)
{
    // Lists the ids of all default storages in order, so a second one left behind would show as an
    // extra id and not be hidden.
    auto defaults = [&]() {
        return value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1 "
                                    "ORDER BY ID)"))
            .asString();
    };
    const auto p2 = insertReturningId(QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT) VALUES ('2')"), {});
    const auto p3 = insertReturningId(QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT) VALUES ('3')"), {});
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 1"));
    EXPECT_EQ(defaults(), QStringLiteral("1"));
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = :ID"), {{QStringLiteral("ID"), p2}});
    EXPECT_EQ(defaults(), QString::number(p2));
    // Renaming the current default must not take the flag away, since the update does not touch
    // DEFAULT_STORAGE.
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET NAME_POINT = 'x' WHERE ID = :ID"), {{QStringLiteral("ID"), p2}});
    EXPECT_EQ(defaults(), QString::number(p2));
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = :ID"), {{QStringLiteral("ID"), p3}});
    EXPECT_EQ(defaults(), QString::number(p3));
    // An insert that brings the flag with it must clear the former default just as an update does.
    const auto p4 = insertReturningId(QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT, DEFAULT_STORAGE) "
                                                     "VALUES ('4', 1)"),
                                      {});
    EXPECT_EQ(defaults(), QString::number(p4));
}

TEST_F(ProceduresTest, KeysFromGeneratorsUnlessGiven)
{
    // The first client takes 1 from the generator, and the second keeps the 100 it was given.
    exec(QStringLiteral("INSERT INTO TBL_CLIENTS (NAME_CLIENT) VALUES ('a')"));
    exec(QStringLiteral("INSERT INTO TBL_CLIENTS (ID, NAME_CLIENT) VALUES (100, 'b')"));
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_CLIENTS ORDER BY ID)")).asString(),
              QStringLiteral("1,100"));
    // Read before the invoice is made, because the invoice and its line draw from this one
    // generator: the header takes the next value and the line trigger the one after it. A trigger
    // that also drew from it in between would break the + 2.
    const auto before = currentValue(*tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
    const auto doc = addDocument(1);
    const auto line = addStockLine(doc, "1");
    EXPECT_EQ(doc, before + 1);
    EXPECT_EQ(line, before + 2);
    exec(QStringLiteral("INSERT INTO TBL_STEP_ANALIZ (NAME_STEP) VALUES ('a')"));
    exec(QStringLiteral("INSERT INTO TBL_STEP_ANALIZ (NAME_STEP) VALUES ('b')"));
    // No order was given on insert; the second row must come after the first, and the same holds
    // for the mail rules below.
    EXPECT_EQ(value(QStringLiteral("SELECT ORDER_STEP FROM TBL_STEP_ANALIZ WHERE NAME_STEP = 'b'")).asInt(), 2);
    exec(QStringLiteral("INSERT INTO TBL_MAIL_RULES (NAME_RULE) VALUES ('a')"));
    exec(QStringLiteral("INSERT INTO TBL_MAIL_RULES (NAME_RULE) VALUES ('b')"));
    EXPECT_EQ(value(QStringLiteral("SELECT SORT_ORDER FROM TBL_MAIL_RULES WHERE NAME_RULE = 'b'")).asInt(), 2);
}

// Firebird fires the triggers of one event by position, so two with the same position would have
// no order that the schema states.
TEST_F(ProceduresTest, TriggersOfOneTableHaveDistinctPositions)
{
    // two active triggers of one table that fire on a common event never share a position
    struct Trg {
        QString name, table;
        int position, phase, actions;
    };
    std::vector<Trg> all;
    auto ds = query(*tr, QStringLiteral("SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_SEQUENCE, "
                                        "RDB$TRIGGER_TYPE FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                                        "AND RDB$RELATION_NAME IS NOT NULL AND RDB$TRIGGER_INACTIVE = 0"));
    while (ds->next()) {
        // Firebird's trigger type is one less than this code. Type 1, before insert, gives 2:
        // phase 0 and action 1 in the first slot. Type 17, before insert or update, gives 18:
        // phase 0, action 1 in the first slot and 2 in the second.
        const int code = ds->field(3).asInt() + 1;   // phase in bit 0, actions in 2-bit slots from bit 1
        int actions = 0;
        // An empty slot holds 0 and is skipped. Each action sets a bit of its own, so type 17
        // gives 2 + 4 = 6, and two triggers share an event when the masks have a common bit.
        for (int slot = 1; slot <= 3; ++slot)
            if (const int a = (code >> (slot * 2 - 1)) & 3)
                actions |= 1 << a;
        all.push_back({ds->field(0).asString(), ds->field(1).asString(), ds->field(2).asInt(), code & 1, actions});
    }
    // Guards the loop below, which would pass without comparing anything if the query returned no
    // triggers.
    EXPECT_GT(all.size(), 100u);
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const Trg& a = all[i];
            const Trg& b = all[j];
            // A before and an after trigger may share a position, as they fire at different
            // moments; so may an insert and a delete trigger.
            if (a.table == b.table && a.phase == b.phase && (a.actions & b.actions) && a.position == b.position)
                ADD_FAILURE() << a.name.toStdString() << " and " << b.name.toStdString() << " share position "
                              << a.position;
        }
    // Switched-off triggers are left out of the comparison above, so they are named here. Another
    // one switched off, or one of these switched on, fails the test.
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(TRIM(RDB$TRIGGER_NAME)) FROM (SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS "
                                   "WHERE RDB$TRIGGER_INACTIVE = 1 ORDER BY 1)"))
                  .asString(),
              QStringLiteral("TBL_INVENTARIZATION_BI100,TBL_REESTR_NAMES_BIU100"));
}

// The procedures kept for outside callers: price search copy, price order and the need of a point.
TEST_F(ProceduresTest, PriceSearchSortAndNeedOfPoint)
{
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (SERVER_ID, TRADE_NAME) VALUES (1, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (SERVER_ID, TRADE_NAME) VALUES (2, 'Бромгексин')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (SERVER_ID, FABR_NAME) VALUES (1, 'Фармстандарт (Россия)')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (SERVER_ID, FABR_NAME) VALUES (2, 'Bayer')"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (10, 1, 2, 2, 50)"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (11, 1, 1, 1, 10)"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (12, 2, 1, 2, 12)"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (13, 2, 99, 2, 1)"));
    // The insert gave only FABR_NAME_ID; the name itself was copied into the price line by the
    // database.
    EXPECT_EQ(value(QStringLiteral("SELECT FABR_NAME FROM TBL_PRICE_LISTS WHERE ID = 11")).asString(),
              QStringLiteral("Фармстандарт (Россия)"));

    // The count is of names, not of price lines: one trade name is found, while the work table
    // checked next holds its two lines, 11 and 12.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_FOUNDED FROM PREPARE_PRICE('Аспирин (табл)', 1)")).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_PRICE_LISTS_WORK ORDER BY ID)")).asString(),
              QStringLiteral("11,12"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_FOUNDED FROM PREPARE_PRICE('аспирин', 1)")).asInt(), 0);   // no separator
    // With 2 as the second argument the text is found in the middle of a name, here inside
    // Бромгексин.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_FOUNDED FROM PREPARE_PRICE('гекс,', 2)")).asInt(), 1);

    exec(QStringLiteral("EXECUTE PROCEDURE FUNC_SORT_PRICE"));
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_PRICE_LISTS ORDER BY ORDER_TRADE_NAME)")).asString(),
              QStringLiteral("13,11,12,10"));   // '~' is below Cyrillic letters

    exec(QStringLiteral("INSERT INTO TBL_SALES (POINT_ID, BY_LUC_CODE, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, QNT_SALE, "
                        "PRICE_SALE) VALUES (1, 1, CURRENT_DATE - 1, 1, 1, 10, 5)"));
    exec(QStringLiteral("INSERT INTO TBL_SALES (POINT_ID, BY_LUC_CODE, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, QNT_SALE, "
                        "PRICE_SALE) VALUES (1, 1, CURRENT_DATE - 2, 1, 2, 5, 7)"));
    exec(QStringLiteral("INSERT INTO TBL_SALES (POINT_ID, BY_LUC_CODE, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, QNT_SALE, "
                        "PRICE_SALE) VALUES (1, 1, CURRENT_DATE - 2, 2, 2, 1, 100)"));
    // This sale differs in BY_LUC_CODE and must stay out of the count. With it Бромгексин would
    // have 101 sold against the balance of 50 given below and could appear among the needs.
    exec(QStringLiteral("INSERT INTO TBL_SALES (POINT_ID, BY_LUC_CODE, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, QNT_SALE, "
                        "PRICE_SALE) VALUES (1, 0, CURRENT_DATE - 2, 2, 2, 100, 100)"));
    // A balance of 50 against one unit sold covers the need, so Бромгексин is missing from both
    // expected results.
    exec(QStringLiteral("INSERT INTO TBL_CUR_ASSORTIMENT (POINT_ID, BY_LUC_CODE, TRADE_NAME_ID, FABR_NAME_ID, CUR_BALANCE) "
                        "VALUES (1, 1, 2, 2, 50)"));
    Statement st(*tr, QStringLiteral("SELECT COUNT_STEPS, CURRENT_STEP, MSG_STEP FROM CALC_SALED_DEFECTURA(:F, 10, 10, 1)"));
    struct Case {
        int byFabr;
        QString expect;   // name, producer, sold, need, group of each row left
    };
    // Without producers the two Аспирин sales join into 10 + 5 = 15. With them they stay apart: 10
    // from the producer marked (Россия) and 5 from Bayer, which falls under Импорт. In every row
    // the need is one above the quantity sold.
    const Case cases[] = {
        {0, QStringLiteral("Аспирин||15|16|A")},
        {1, QStringLiteral("Аспирин|Импорт|5|6|B;Аспирин|Россия|10|11|A")},
    };
    for (const Case& c : cases) {
        st.set(u"F", c.byFabr);
        // The procedure does its work while its rows are fetched, each row reporting one step. It
        // has to be read to the end before its result table is queried.
        auto ds = st.open();
        int steps = 0;
        while (ds->next()) {
            ++steps;
            EXPECT_EQ(ds->field(0).asInt(), 12);
            EXPECT_EQ(ds->field(1).asInt(), steps);
        }
        // Also catches a run that returns no rows, in which the checks inside the loop would never
        // be made.
        EXPECT_EQ(steps, 12);
        // The second case reads the same table for the same point, so the procedure must replace
        // the rows of the earlier run; otherwise the joined Аспирин row would turn up again.
        auto rows = query(*tr, QStringLiteral("SELECT TRADE_NAME, FABR_NAME, QNT_SALES, QNT_NEED, ANALIZ_GROUP "
                                              "FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1 ORDER BY TRADE_NAME, FABR_NAME"));
        QStringList got;
        while (rows->next())
            got << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(rows->field(0).asString(), rows->field(1).asString(),
                            rows->field(2).asDecimal().toShortString(), rows->field(3).asDecimal().toShortString(),
                            rows->field(4).asString());
        EXPECT_EQ(got.join(u';'), c.expect);
    }
}

} // namespace
