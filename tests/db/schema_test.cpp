// The created database against the expected schema list, its reference rows, and the
// repaired index expression, cascade and quantity default.
#include "test_paths.h"
#include "db_fixture.h"
#include "schema_catalog.h"

#include <QStringList>
#include <algorithm>

namespace {

using dbtest::DbTest;

// Compares a freshly created database with the expected schema list and probes the behaviour of
// single tables. The CreatedSchema tests open their own connection to the database named by
// createdDatabase() and only read from it: the catalogue as record lines, the file settings, the
// reference rows and the generators. The RepairedSchema tests go through the DbTest fixture
// instead, writing rows with exec() and reading the outcome back with value(). Set differences
// drive the catalogue comparison, and sorted() gives them a stable order, because a QSet has none
// of its own.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Every difference between the expected records and the database, one failure per record.
void expectSchemaMatchesList(kit::fb::Database& db)
{
    // Both sides hold normalised record lines, so plain set subtraction finds the differences. A
    // record that changed in one detail shows up twice: its expected form as missing and its
    // actual form as not in the list.
    const QSet<QString> expected =
        schematest::loadExpectedSchema((testpaths::dataDir() + QStringLiteral("/schema_tables.tsv")));
    // A list that was not found or was cut short stops the comparison here, instead of flooding
    // the output with one failure for nearly every record in the database.
    ASSERT_GT(expected.size(), 1000);
    const QSet<QString> actual = schematest::readCatalog(db);
    // Non-fatal failures, so one run shows the complete set of differences rather than the first
    // one.
    for (const QString& r : sorted(expected - actual))
        ADD_FAILURE() << "missing from the database: " << r.toStdString();
    for (const QString& r : sorted(actual - expected))
        ADD_FAILURE() << "not in the list: " << r.toStdString();
}

TEST(CreatedSchema, MatchesTheTableList)
{
    kit::fb::Database db;
    db.attach({dbtest::createdDatabase()});
    expectSchemaMatchesList(db);
}

TEST(CreatedSchema, FileSettings)
{
    kit::fb::Database db;
    db.attach({dbtest::createdDatabase()});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // The page size belongs to the file itself and is fixed when the file is created or restored,
    // so it is read from the attached database rather than from any setting.
    EXPECT_EQ(kit::fb::queryValue(tr, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
    EXPECT_EQ(kit::fb::queryValue(tr, QStringLiteral("SELECT MON$SQL_DIALECT FROM MON$DATABASE")).asInt(), 3);
    EXPECT_EQ(kit::fb::queryValue(tr, QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"))
                  .asString(),
              QStringLiteral("WIN1251"));
    // Every text column of our tables is stored in WIN1251 (character set 52).
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) AS COL, F.RDB$CHARACTER_SET_ID AS CS "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
        "AND (F.RDB$FIELD_TYPE IN (14, 37) OR (F.RDB$FIELD_TYPE = 261 AND F.RDB$FIELD_SUB_TYPE = 1))"));
    // Counted because the loop below passes without a single check when the query returns no rows.
    int textColumns = 0;
    while (ds->next()) {
        ++textColumns;
        // The COL value, built as table.column, goes into the failure text, so a column with
        // another character set can be found without running the query by hand.
        EXPECT_EQ(ds->field(u"CS").asInt(), 52) << ds->field(u"COL").asString().toStdString();
    }
    // The lower bound fails the test if a join or filter stops matching our tables. It is loose on
    // purpose of the count alone: new text columns do not require a change here.
    EXPECT_GT(textColumns, 200);
}

// One check: a label printed on failure, a query that must yield a single number, and that number.
// The SQL is UTF-8 because some conditions contain Cyrillic literals.
struct RowCount {
    const char* what;
    const char* sql;
    std::int64_t expected;
};

// Plain counts and conditional counts work in pairs. One user in total, plus one user matching the
// administrator's name and rights, means that the administrator is the only user. A conditional
// count of 0 means that the row is absent or that one of its listed columns differs.
TEST(CreatedSchema, ReferenceRows)
{
    kit::fb::Database db;
    db.attach({dbtest::createdDatabase()});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // GEN_ID with a step of 0 reads a generator without advancing it, so the schema version can be
    // queried in a read transaction and stays as it was for other tests.
    const RowCount cases[] = {
        {"schema version", "SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE", 325},
        {"users", "SELECT COUNT(*) FROM TBL_USERS", 1},
        {"administrator with password 1 and six rights",
         "SELECT COUNT(*) FROM TBL_USERS WHERE USERNAME = 'Администратор' AND PASSWD = '1' AND EN_CHECK_VIEW = 1 "
         "AND EN_CHECK_EDIT = 1 AND EN_CONFIG_VIEW = 1 AND EN_CONFIG_EDIT = 1 AND WITH_KKM_PAY = 1 "
         "AND WITHOUT_KKM_PAY = 1 AND EN_PRIHOD_VIEW = 0 AND ENABLED = 1 AND CHANGE_PASS_FIRST_START = 0",
         1},
        {"points", "SELECT COUNT(*) FROM TBL_TORG_POINTS", 1},
        {"main storage visible and active",
         "SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE NAME_POINT = 'Основной склад' AND VISIBLE_POINT = 1 "
         "AND ACTIVE_POINT = 1",
         1},
        {"price-list groups", "SELECT COUNT(*) FROM TBL_GROUP_PRICES", 2},
        {"default price-list group",
         "SELECT COUNT(*) FROM TBL_GROUP_PRICES WHERE DEFAULT_GROUP = 1 AND NAME_GROUP = 'Все прайс-листы'", 1},
        {"document types", "SELECT COUNT(*) FROM TBL_NAKLAD_TYPES", 7},
        {"incoming document types", "SELECT COUNT(*) FROM TBL_NAKLAD_TYPES WHERE IN_PRIHOD = 1", 5},
        {"supplier invoice is type 1",
         "SELECT COUNT(*) FROM TBL_NAKLAD_TYPES WHERE ID = 1 AND NAME_TYPE = 'Приход от поставщика'", 1},
        {"document statuses", "SELECT COUNT(*) FROM TBL_STATUS_LIST", 3},
        {"terminal shortcuts", "SELECT COUNT(*) FROM TBL_SHORT_KEYS", 12},
        {"terminal shortcuts with a key", "SELECT COUNT(*) FROM TBL_SHORT_KEYS WHERE CODE_KEY > 0", 8},
        {"payment types", "SELECT COUNT(*) FROM TBL_TYPES_PAY", 4},
        {"payment types through the register", "SELECT COUNT(*) FROM TBL_TYPES_PAY WHERE USE_KKM = 1", 2},
        {"desktop shortcuts", "SELECT COUNT(*) FROM TBL_SHORTCUTS", 5},
        {"stored files", "SELECT COUNT(*) FROM SYS_FILES", 2},
        {"units", "SELECT COUNT(*) FROM UNIT_ITEMS", 3},
        {"pieces are unit 1", "SELECT COUNT(*) FROM UNIT_ITEMS WHERE ID = 1 AND SHORT_NAME = 'шт.'", 1},
        {"shortage-list statuses", "SELECT COUNT(*) FROM TBL_DEF_STATUS_LIST", 3},
        {"shortage-list types", "SELECT COUNT(*) FROM TBL_DEF_TYPES", 2},
        {"report account drawn for this database",
         "SELECT COUNT(*) FROM TBL_REPORT_ACCOUNT WHERE ID = 1 AND USER_NAME STARTING WITH 'REPORTS_' "
         "AND CHAR_LENGTH(USER_NAME) = 24 AND CHAR_LENGTH(PASSWD) = 32",
         1},
        {"users for reports", "SELECT COUNT(*) FROM V_USERS", 1},
        {"points of sale for reports", "SELECT COUNT(*) FROM V_TORG_POINTS", 1},
        {"relations reports read", "SELECT COUNT(*) FROM TBL_REPORT_RELATIONS WHERE NAME IN ('V_TORG_POINTS', 'V_DISTRIBS', 'TBL_CHECK')", 3},
        {"role of reports", "SELECT COUNT(*) FROM RDB$ROLES WHERE RDB$ROLE_NAME = 'REPORT_READER'", 1},
    };
    // fromUtf8 is required here: a Latin-1 conversion would garble the Cyrillic names, and the
    // conditions on them would match nothing.
    for (const RowCount& c : cases)
        EXPECT_EQ(kit::fb::queryValue(tr, QString::fromUtf8(c.sql)).asInt64(), c.expected) << c.what;
}

// A key generator never hands out an id that a reference row already has.
TEST(CreatedSchema, KeyGeneratorsContinueAfterReferenceRows)
{
    kit::fb::Database db;
    db.attach({dbtest::createdDatabase()});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // Each table is paired with the generator that numbers it. A table that gains reference rows
    // with fixed ids needs a pair here to be covered.
    const std::pair<const char*, const char*> tables[] = {
        {"TBL_USERS", "GEN_TBL_USERS_ID"},           {"TBL_TORG_POINTS", "GEN_TBL_TORG_POINTS_ID"},
        {"TBL_GROUP_PRICES", "GEN_TBL_GROUP_PRICES_ID"}, {"TBL_NAKLAD_TYPES", "GEN_TBL_NAKLAD_TYPES_ID"},
        {"TBL_TYPES_PAY", "GEN_TBL_TYPES_PAY_ID"},   {"TBL_SHORTCUTS", "GEN_TBL_SHORTCUTS_ID"},
        {"SYS_FILES", "GEN_SYS_FILES_ID"},           {"UNIT_ITEMS", "GEN_UNIT_ITEMS_ID"},
    };
    for (const auto& [table, generator] : tables) {
        // A table name cannot be passed as a query parameter, so it is placed into the text as a
        // quoted identifier.
        const auto maxId = kit::fb::queryValue(
            tr, QStringLiteral("SELECT MAX(ID) FROM %1").arg(kit::fb::quoteIdentifier(QString::fromLatin1(table))));
        // Equality is enough, because a generator holds the last number given out. With a highest
        // ID of 7 and the generator at 7, the next step of 1 gives 8.
        EXPECT_GE(kit::fb::currentValue(tr, QString::fromLatin1(generator)), maxId.asInt64()) << table;
    }
}

using RepairedSchema = DbTest;

// The catalogue's short-name index cuts the pack text off the name; a pack text longer than
// the name must not make the row impossible to store.
TEST_F(RepairedSchema, CatalogueRowWithLongPackIsStored)
{
    // The name "Йод р-р" has 7 characters and the pack text 41, so the indexed length is 7 - 41 -
    // 1 = -35. MAXVALUE raises that to 0, and LEFT gets a length it accepts.
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, UPAK) "
                        "VALUES (:ID, :NAME, :FORM, :UPAK)"),
         {{"ID", 1}, {"NAME", QStringLiteral("Йод")}, {"FORM", QStringLiteral("р-р")},
          {"UPAK", QStringLiteral("флакон темного стекла 25 мл с капельницей")}});
    // The ordinary case: "Аспирин табл. 10 шт." has 20 characters and the pack 6, so LEFT keeps 20
    // - 6 - 1 = 13, which is "Аспирин табл.". The extra 1 is the space before the pack. LOWER then
    // gives the key looked up below.
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, UPAK) "
                        "VALUES (:ID, :NAME, :FORM, :UPAK)"),
         {{"ID", 2}, {"NAME", QStringLiteral("Аспирин")}, {"FORM", QStringLiteral("табл. 10 шт.")},
          {"UPAK", QStringLiteral("10 шт.")}});
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR_NAMES")).asInt(), 2);
    // The indexed expression gives the name without its pack.
    EXPECT_EQ(value(QStringLiteral(
                  "SELECT ID FROM TBL_REESTR_NAMES WHERE LOWER(TRIM(LEFT(TRADE_NAME || ' ' || FULL_FORM_NAME, "
                  "MAXVALUE(CHAR_LENGTH(TRADE_NAME || ' ' || FULL_FORM_NAME) - CHAR_LENGTH(UPAK) - 1, 0)))) = :K"),
                {{"K", QStringLiteral("аспирин табл.")}})
                  .asInt(),
              2);
}

// Consolidated price rows go with the catalogue rows they point at, so a full reload of the
// catalogue is not blocked by them.
TEST_F(RepairedSchema, CatalogueReloadRemovesConsolidatedPriceRows)
{
    // REG_ID 7 of the price row points at this catalogue row, so the catalogue row has to be
    // inserted first.
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME) VALUES (7, 'Анальгин')"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, PRICE) VALUES (1, 7, 12.5)"));
    // Only the catalogue is deleted from; the price row has to go through the foreign key's own
    // cascade.
    exec(QStringLiteral("DELETE FROM TBL_REESTR_NAMES"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")).asInt(), 0);
}

// Quantity columns left out of an insert read 0 instead of failing the whole insert.
TEST_F(RepairedSchema, QuantityColumnsLeftOutReadZero)
{
    exec(QStringLiteral("INSERT INTO TBL_STRUCT_ASSORT (ID, TRADE_NAME_ID, PRODUCER_ID) VALUES (1, 10, 20)"));
    exec(QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID) VALUES (1)"));
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURE (ID, HEADER_ID, TRANDE_NAME, QUANTITY) VALUES (1, 1, 'Йод', 3)"));
    // In SQL a NULL operand makes the whole sum NULL, so one expression covers the three columns
    // left out above.
    EXPECT_EQ(value(QStringLiteral("SELECT BALANCE_MIN + BALANCE_MAX + QNT_NEED FROM TBL_STRUCT_ASSORT")).asInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_BALANCE FROM TBL_DEFECTURE")).asInt(), 0);
    // Still never null.
    EXPECT_THROW(exec(QStringLiteral("UPDATE TBL_DEFECTURE SET QUANTITY = NULL")), kit::fb::Error);
}

// Downloaded sales are inserted without an id or a moment; both are filled by the table.
TEST_F(RepairedSchema, ClosedCheckRowsGetIdAndMoment)
{
    // The divisors carry decimals so that the fraction survives: 12345 / 100.00 is 123.45, while
    // dividing by the integer 100 would give 123.
    exec(QStringLiteral("INSERT INTO TBL_CHECK_CLOSED (POINT_ID, PRICE_SALE, QNT_SALE, DATA_SALE) "
                        "VALUES (5, 12345 / 100.00, 1500 / 1000.00, '01.02.2024')"));
    // A second row on the same point and day, so that the ids given to two inserts can be
    // compared.
    exec(QStringLiteral("INSERT INTO TBL_CHECK_CLOSED (POINT_ID, PRICE_SALE, QNT_SALE, DATA_SALE) "
                        "VALUES (5, 1, 1, '01.02.2024')"));
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT ID, DT_INSERT, PRICE_SALE, QNT_SALE FROM TBL_CHECK_CLOSED ORDER BY ID"));
    ASSERT_TRUE(ds->next());
    EXPECT_FALSE(ds->isNull(u"ID"));
    EXPECT_FALSE(ds->isNull(u"DT_INSERT"));
    // Compared as decimal text, which checks the scale as well: the quantity below must read
    // 1.500, not 1.5.
    EXPECT_EQ(ds->field(u"PRICE_SALE").asDecimal().toString(), QStringLiteral("123.45"));
    EXPECT_EQ(ds->field(u"QNT_SALE").asDecimal().toString(), QStringLiteral("1.500"));
    // Taken before next() moves the row set on to the second row.
    const auto first = ds->field(u"ID").asInt64();
    ASSERT_TRUE(ds->next());
    // Only difference is required, not consecutive numbers, since generators may leave gaps.
    EXPECT_NE(ds->field(u"ID").asInt64(), first);
}

} // namespace
