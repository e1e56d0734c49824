// The checks of db_invariants.h themselves: silent on a database the program's own triggers
// keep, and naming the row when a write went around them.
#include "db_invariants.h"
#include "proc_fixture.h"

namespace {

class DbInvariants : public proctest::DbTest {};

TEST_F(DbInvariants, SoundStockAndGeneratorsSayNothing)
{
    const auto line = addStockLine(addDocument(3), "5");
    addCheckLine(addCheck(1), line, "2");
    setCheckState(addCheck(1), 3);
    EXPECT_EQ(dbtest::stockViolations(*tr), QStringList{});
    EXPECT_EQ(dbtest::generatorsBehindIds(*tr), QStringList{});
}

TEST_F(DbInvariants, WritesAroundTheProgramAreNamed)
{
    const auto doc = addDocument(3);
    const auto line = addStockLine(doc, "5");
    // A reserve with no open check behind it, and a user inserted past the generator.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT_RESERVED = 1, QNT_BALANCE = 4 WHERE ID = :ID"),
         {{QStringLiteral("ID"), line}});
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (900, 'Лишний', '1')"));

    const QStringList stock = dbtest::stockViolations(*tr);
    ASSERT_EQ(stock.size(), 1) << stock.join(u'\n').toStdString();
    EXPECT_TRUE(stock[0].startsWith(QStringLiteral("stock line %1 ").arg(line))) << stock[0].toStdString();
    EXPECT_TRUE(stock[0].contains(QStringLiteral("open check"))) << stock[0].toStdString();

    const QStringList gens = dbtest::generatorsBehindIds(*tr);
    ASSERT_EQ(gens.size(), 1) << gens.join(u'\n').toStdString();
    EXPECT_TRUE(gens[0].startsWith(QStringLiteral("GEN_TBL_USERS_ID"))) << gens[0].toStdString();
}

} // namespace
