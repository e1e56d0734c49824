// Attach/create/drop, transactions, statements and typed values, on a file opened in-process
// and on the same file through the test server.
#include "fb_fixture.h"

#include <QFileInfo>

#include <csignal>

using namespace kit::fb;

namespace {

// Creating with nothing but a path must give the defaults checked here: 4096-byte pages, dialect 3
// and WIN1251. The inner block closes the first connection, so the second attach shows that the
// file is complete on disk before drop() deletes it.
TEST(DatabaseFile, CreateAttachDrop)
{
    const QString p = fbtest::tempDir().filePath(QStringLiteral("created.fdb"));
    {
        Database db;
        db.create({p});
        // Declared after db, so it is destroyed first; a connection refuses to detach while a
        // transaction is active.
        Transaction tr(db, Transaction::Read);
        EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
        EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT MON$SQL_DIALECT FROM MON$DATABASE")).asInt(), 3);
        EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"))
                      .asString(),
                  QStringLiteral("WIN1251"));
        EXPECT_GT(db.connectionId(), 0);
    }
    ASSERT_TRUE(QFileInfo::exists(p));
    Database db;
    db.attach({p});
    db.drop();
    EXPECT_FALSE(db.isAttached());
    EXPECT_FALSE(QFileInfo::exists(p));
}

// Does nothing by design: the test compares the address of this function with the installed
// handler and raises no signal.
void noteSignal(int) {}

// The engine's library sets handlers of SIGTERM and SIGINT at its first attach that shut the
// connections down and leave the process running; the process's own handlers stay in place.
// (Run alone, as ctest runs it, the create below is the process's first attach.)
TEST(DatabaseFile, AttachAndCreateKeepTheProcesssSignalHandlers)
{
    // The handlers found at the start are kept here and put back at the end, so that later tests
    // in the same process do not run with noteSignal.
    struct sigaction before[2] {};
    struct sigaction ours {};
    ours.sa_handler = noteSignal;
    sigemptyset(&ours.sa_mask);
    ::sigaction(SIGTERM, &ours, &before[0]);
    ::sigaction(SIGINT, &ours, &before[1]);
    const QString p = fbtest::tempDir().filePath(QStringLiteral("signals.fdb"));
    {
        Database db;
        db.create({p});
    }
    // A second connection, this time by attach, so that both ways of opening a database are
    // covered before the handlers are looked at.
    Database db;
    db.attach({p});
    for (int sig : {SIGTERM, SIGINT}) {
        // With a null new action, sigaction only reports the current handler and changes nothing.
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &noteSignal) << sig;
    }
    db.drop();
    ::sigaction(SIGTERM, &before[0], nullptr);
    ::sigaction(SIGINT, &before[1], nullptr);
}

// A failed attach must leave the object detached and carry the engine's codes and text. A missing
// file has no kind of its own and comes out as Other.
TEST(DatabaseFile, AttachMissingFileFails)
{
    Database db;
    try {
        db.attach({fbtest::tempDir().filePath(QStringLiteral("missing.fdb"))});
        FAIL() << "attach succeeded";
    } catch (const Error& e) {
        EXPECT_FALSE(e.gdsCodes().empty());
        EXPECT_FALSE(e.text().isEmpty());
        EXPECT_EQ(e.kind(), Error::Kind::Other);
    }
    EXPECT_FALSE(db.isAttached());
}

// Gives each test a fresh table T, in both modes. The base SetUp must run first, because run()
// works on the connection it opens. PRICE has two decimals, so 19.99 is read back as 1999 at scale
// 2.
class Statements : public fbtest::ModeDbTest {
protected:
    void SetUp() override
    {
        ModeDbTest::SetUp();
        run(QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(50), "
                           "PRICE NUMERIC(15,2));"));
    }
};

VELMORA_BOTH_MODES(Statements);

TEST_P(Statements, PreparedInsertSelectAndCommit)
{
    {
        Transaction tr(db);
        // One prepared statement serves the three inserts with new values each time. Parameter
        // names are matched without regard to case (id finds :ID), and the price is given as text
        // and converted to the column's type.
        Statement ins(tr, QStringLiteral("INSERT INTO T (ID, NAME, PRICE) VALUES (:ID, :NAME, :PRICE)"));
        for (int i = 1; i <= 3; ++i) {
            ins.set(u"id", i).set("NAME", QStringLiteral("Товар %1").arg(i)).set(QStringLiteral("PRICE"), "19.99");
            EXPECT_EQ(ins.execute(), 1);
        }
        tr.commit();
    }
    // A new transaction, begun after the commit, so the rows it finds were really committed and
    // are not just the writer's own view.
    Transaction rd(db, Transaction::Read);
    Statement sel(rd, QStringLiteral("SELECT ID, NAME, PRICE FROM T WHERE ID >= :FROM ORDER BY ID"));
    sel.set(u"FROM", 2);
    auto ds = sel.open();
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"id").asInt(), 2);
    EXPECT_EQ(ds->field(1).asString(), QStringLiteral("Товар 2"));
    EXPECT_EQ((*ds)["name"].asString(), QStringLiteral("Товар 2"));
    EXPECT_EQ(ds->field(u"PRICE").asDecimal(), kit::Decimal::fromScaled(1999, 2));
    ASSERT_TRUE(ds->next());
    EXPECT_FALSE(ds->next());
    EXPECT_TRUE(ds->eof());
    // Three rows were inserted and FROM is 2, so rows 2 and 3 are fetched; the next() that found
    // the end is not counted.
    EXPECT_EQ(ds->rowsFetched(), 2);
}

TEST_P(Statements, RollbackAndSavepoints)
{
    Transaction tr(db);
    execute(tr, QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    tr.savepoint(QStringLiteral("DISTRIBUTOR"));
    execute(tr, QStringLiteral("INSERT INTO T (ID) VALUES (2)"));
    // Undoes row 2 alone: row 1 was written before the savepoint and stays in the transaction.
    tr.rollbackToSavepoint(QStringLiteral("DISTRIBUTOR"));
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 1);
    // The retaining forms end the work but keep the transaction active, so the next insert needs
    // no new start. Row 1 is stored here; row 3 is then undone by rollbackRetaining and row 4 by
    // the final rollback.
    tr.commitRetaining();
    execute(tr, QStringLiteral("INSERT INTO T (ID) VALUES (3)"));
    tr.rollbackRetaining();
    EXPECT_TRUE(tr.isActive());
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 1);
    execute(tr, QStringLiteral("INSERT INTO T (ID) VALUES (4)"));
    tr.rollback();
    Transaction rd(db, Transaction::Read);
    // LIST names the surviving rows, so a wrong row left behind would show even if the count were
    // right.
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT LIST(ID) FROM T")).asString(), QStringLiteral("1"));
}

TEST_P(Statements, ConstraintErrorsAreClassified)
{
    // The row with ID 1 lets each insert below break a single rule: T_ID 99 has no parent while Q
    // is valid, and Q = 0 fails the check while its parent exists.
    run(QStringLiteral("CREATE TABLE C (ID INT PRIMARY KEY, T_ID INT REFERENCES T(ID), Q INT CHECK (Q > 0));\n"
                       "CREATE EXCEPTION E_NO_STOCK 'Нет остатка';\n"
                       "INSERT INTO T (ID) VALUES (1);"));
    Transaction tr(db);
    // A statement that succeeds also returns Other, which none of the comparisons below expect, so
    // a missing error fails the test. The failed statements share one transaction, which must stay
    // usable after each of them.
    auto kindOf = [&](const QString& sql) {
        try {
            execute(tr, sql);
        } catch (const Error& e) {
            return e.kind();
        }
        return Error::Kind::Other;
    };
    EXPECT_EQ(kindOf(QStringLiteral("INSERT INTO T (ID) VALUES (1)")), Error::Kind::UniqueViolation);
    EXPECT_EQ(kindOf(QStringLiteral("INSERT INTO C (ID, T_ID, Q) VALUES (1, 99, 1)")), Error::Kind::ForeignKeyViolation);
    EXPECT_EQ(kindOf(QStringLiteral("INSERT INTO C (ID, T_ID, Q) VALUES (1, 1, 0)")), Error::Kind::CheckViolation);
    try {
        execute(tr, QStringLiteral("EXECUTE BLOCK AS BEGIN EXCEPTION E_NO_STOCK; END"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::UserException);
        EXPECT_EQ(e.exceptionName(), QStringLiteral("E_NO_STOCK"));
        EXPECT_TRUE(e.text().contains(QStringLiteral("Нет остатка"))) << e.text().toStdString();
        EXPECT_NE(e.sqlCode(), 0);
    }
}

TEST_P(Statements, GeneratorsAndSelectableExecuteBlock)
{
    run(QStringLiteral("CREATE SEQUENCE G_T;"));
    Transaction tr(db);
    EXPECT_EQ(nextValue(tr, QStringLiteral("G_T")), 1);
    // Reserving returns the first number of the block: after 1 was taken, ten values are 2 to 11,
    // and the generator then stands at 11.
    EXPECT_EQ(reserveValues(tr, QStringLiteral("G_T"), 10), 2);
    EXPECT_EQ(currentValue(tr, QStringLiteral("G_T")), 11);

    // The :N in the block's header is a parameter to bind, but the :N in its body is the block's
    // own variable and must reach the engine untouched. With N = 4 the loop suspends four times,
    // giving 1, 4, 9 and 16.
    Statement eb(tr, QStringLiteral("EXECUTE BLOCK (N INT = :N) RETURNS (I INT, SQ BIGINT) AS BEGIN I = 1; "
                                    "WHILE (I <= :N) DO BEGIN SQ = I * I; SUSPEND; I = I + 1; END END"));
    eb.set(u"N", 4);
    auto ds = eb.open();
    std::vector<std::int64_t> squares;
    while (ds->next())
        squares.push_back(ds->field(u"SQ").asInt64());
    EXPECT_EQ(squares, (std::vector<std::int64_t>{1, 4, 9, 16}));
}

TEST_P(Statements, UnknownNamesAreUsageErrors)
{
    Transaction tr(db);
    Statement s(tr, QStringLiteral("SELECT ID FROM T WHERE ID = :ID"));
    // The refused name must not spoil the statement, which is bound properly and opened right
    // after.
    EXPECT_THROW(s.set(u"NOPE", 1), Error);
    s.set(u"ID", 1);
    auto ds = s.open();
    EXPECT_FALSE(ds->next());
    // NAME is a column of T but not of this select, and a result knows just the columns it was
    // asked for.
    EXPECT_THROW(ds->field(u"NAME"), Error);
}

} // namespace

namespace {

TEST_P(Statements, LostConnectionWhenAttachmentIsDeleted)
{
    // Read before the break, since the other connection needs this number to find the attachment
    // it deletes.
    const std::int64_t id = db.connectionId();
    {
        Database other;
        other.attach(connection());
        Transaction tr(other);
        EXPECT_EQ(execute(tr, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"), {{"ID", id}}), 1);
        tr.commit();
    }
    try {
        // Preparing does not start a transaction, so the break may show at any step up to the
        // query; the whole sequence therefore stands inside the try.
        Transaction tr(db, Transaction::Read);
        queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T"));
        FAIL() << "the deleted attachment still works";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::LostConnection) << e.text().toStdString();
        EXPECT_TRUE(e.isLostConnection());
    }
    db.detach();   // does not throw for a connection that is already gone
    EXPECT_FALSE(db.isAttached());
}

// The connection breaks under a transaction a window holds, with a write not yet committed.
// Once the lost attachment is let go and the database attached again, transactions and
// prepared statements of the old attachment work on the new one; but the lost write is never
// reported saved: a commit that would store only what came after it is refused in Russian, and
// a holder that asks learns of it and writes it again.
TEST_P(Statements, ALostConnectionIsMadeGoodWithoutReportingLostWritesSaved)
{
    const auto breakConnection = [&] {
        // Read again at each call, because reconnecting gives db a new attachment with another
        // number.
        const std::int64_t id = db.connectionId();
        Database other;
        other.attach(connection());
        Transaction tr(other);
        EXPECT_EQ(execute(tr, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"), {{"ID", id}}), 1);
        tr.commit();
    };
    const auto reconnect = [&] {
        // The lost attachment must be let go before attaching again. The transactions and
        // statements made below stay alive through this, and an ordinary detach is refused while a
        // transaction is active.
        db.dropLostAttachment();
        EXPECT_FALSE(db.isAttached());
        db.attach(connection());
    };
    Transaction held(db);
    Transaction reading(db, Transaction::Read);
    Statement ins(held, QStringLiteral("INSERT INTO T (ID, NAME) VALUES (:ID, :NAME)"));
    Statement rows(reading, QStringLiteral("SELECT COUNT(*) FROM T"));
    // Counts the committed rows through the same two objects each time. The commit ends the
    // previous read, and execute() starts the transaction again, so the count is taken afresh and
    // also shows whether a statement prepared before a break still works.
    const auto stored = [&] {
        reading.commit();
        rows.execute();
        return rows.out(0).asInt();
    };
    EXPECT_EQ(stored(), 0);

    // A holder that does not ask: the write after the break is not committed alone.
    ins.set(u"ID", 1).set(u"NAME", QStringLiteral("до обрыва"));
    ins.execute();
    breakConnection();
    // The break is noticed when the connection is next used, and this count is that use.
    EXPECT_THROW(stored(), Error);
    reconnect();
    EXPECT_EQ(stored(), 0);   // the prepared statement and the reading transaction work again
    // Row 1 went with the old attachment, so the new transaction holds row 2 alone; committing it
    // would store half of the work and report success.
    ins.set(u"ID", 2).set(u"NAME", QStringLiteral("после обрыва"));
    ins.execute();
    try {
        held.commit();
        ADD_FAILURE() << "a commit without the write before the break was reported done";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("не сохранены"))) << e.text().toStdString();
    }
    // The refusal lasts until the holder gives the work up. Rolling back drops row 2 as well and
    // makes the transaction usable for the second half of the test.
    held.rollback();
    EXPECT_EQ(stored(), 0);

    // A holder that asks writes its work again and commits it.
    ins.set(u"ID", 3).set(u"NAME", QStringLiteral("документ"));
    ins.execute();
    breakConnection();
    EXPECT_THROW(stored(), Error);
    reconnect();
    // Started explicitly so that the holder can ask about lost writes before it writes anything
    // new.
    held.start();
    // The answer is given once: taking it clears the mark, so the second call returns false. From
    // then on the holder is answerable for the lost work, and commit() no longer refuses.
    EXPECT_TRUE(held.takeLostWrites());
    EXPECT_FALSE(held.takeLostWrites());
    // The values bound before the break are still set, so this writes row 3 again without new
    // calls to set().
    ins.execute();
    held.commit();
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(db.activeTransactions(), 1);   // the reading one
}

} // namespace

namespace {

TEST(Environment, OwnConfigurationAndLockFolder)
{
    // Called for its side effect; the variables and the last check below make sense just after the
    // library is loaded.
    fbtest::templateDatabase();   // Firebird is loaded by now
    const QString root = firebirdRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(qEnvironmentVariable("FIREBIRD"), root);
    EXPECT_EQ(qEnvironmentVariable("FIREBIRD_LOCK"), firebirdLockDir());
    QFile conf(root + QStringLiteral("/firebird.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("ServerMode = SuperClassic"));
    // The parts that must be found under the private root, since FIREBIRD points there and not to
    // an installed copy.
    for (const char* entry : {"plugins", "intl/libfbintl.so", "firebird.msg", "plugins.conf"})
        EXPECT_TRUE(QFileInfo::exists(root + u'/' + QLatin1String(entry))) << entry;
    EXPECT_THROW(setupEnvironment(), Error);   // too late once Firebird is loaded
}

} // namespace

namespace {

TEST_P(Statements, OutputOfProceduresAndReturning)
{
    // The procedure's body contains semicolons, so the script changes its terminator to ^ around
    // it; otherwise it would be cut at the first one.
    run(QStringLiteral("SET TERM ^;\n"
                       "CREATE PROCEDURE TWICE (X NUMERIC(15,2)) RETURNS (Y NUMERIC(15,2), S VARCHAR(20)) AS\n"
                       "BEGIN Y = X * 2; S = 'Итого'; END^\n"
                       "SET TERM ;^"));
    Transaction tr(db);
    Statement proc(tr, QStringLiteral("EXECUTE PROCEDURE TWICE :X"));
    EXPECT_FALSE(tr.isActive());   // preparing does not start the transaction
    proc.set(u"X", QStringLiteral("10.05"));
    proc.execute();
    EXPECT_TRUE(tr.isActive());
    ASSERT_TRUE(proc.hasOutput());
    // The text 10.05 is bound as an exact decimal, and doubled it gives 20.10, that is 2010 at
    // scale 2.
    EXPECT_EQ(proc.out(u"Y").asDecimal(), kit::Decimal::fromScaled(2010, 2));
    EXPECT_EQ(proc.out(u"s").asString(), QStringLiteral("Итого"));

    Statement ins(tr, QStringLiteral("INSERT INTO T (ID, NAME) VALUES (:ID, :NAME) RETURNING ID, NAME"));
    ins.set(u"ID", 7).set(u"NAME", QStringLiteral("Ромашка"));
    // The returned row is read with out() straight after execute(), with no result set to open, by
    // position or by name.
    ins.execute();
    EXPECT_EQ(ins.out(0).asInt(), 7);
    EXPECT_EQ(ins.out(u"NAME").asString(), QStringLiteral("Ромашка"));
}

TEST_P(Statements, BindingConversionErrors)
{
    run(QStringLiteral("CREATE TABLE K (S SMALLINT, D DATE);"));
    Transaction tr(db);
    struct Case {
        const char* sql;
        Value value;
    };
    // Values of the wrong form, type or range: 40000 is above the SMALLINT limit of 32767, 31
    // February does not exist, and a date does not turn into a price. They must be refused, not
    // rounded, cut or stored as null.
    const Case cases[] = {
        {"INSERT INTO T (ID, PRICE) VALUES (1, :V)", QStringLiteral("12,3,4")},
        {"INSERT INTO T (ID, PRICE) VALUES (1, :V)", QStringLiteral("abc")},
        {"INSERT INTO T (ID, PRICE) VALUES (1, :V)", QDate(2026, 1, 1)},
        {"INSERT INTO K (S) VALUES (:V)", 40000},
        {"INSERT INTO K (D) VALUES (:V)", QStringLiteral("31.02.2026")},
        {"INSERT INTO T (ID) VALUES (:V)", QStringLiteral("1.5.6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + std::string(" <- ") + c.value.asString().toStdString());
        Statement s(tr, QString::fromLatin1(c.sql));
        s.set(u"V", c.value);
        try {
            s.execute();
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Conversion) << e.text().toStdString();
        }
    }
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 0);
}

// Text the database cannot keep (a character Windows-1251 lacks, more characters than the
// column holds) is refused while binding, in Russian, naming the field and the character or
// the lengths; text that fits, to the last character, is stored as typed.
TEST_P(Statements, TextTheColumnCannotHoldIsRefusedWithTheFieldAndWhy)
{
    run(QStringLiteral("CREATE TABLE W (ID INTEGER, CODE CHAR(5), NOTE VARCHAR(10));"));
    Transaction tr(db);
    struct Case {
        const char* sql;
        QString value;
        QStringList told;   // empty: stored
    };
    // Fills NAME exactly: 50 characters but 100 bytes, so a limit counted in bytes would refuse
    // it. One more letter makes 51 and must fail.
    const QString fifty = QString(50, QChar(0x0416));   // Cyrillic: two bytes each in UTF-8
    // A parameter without a name is reported by its place, counted from 1 (№1), though set()
    // counts from 0. A search value is checked like a stored one. The last text is 8 characters
    // but 15 bytes in UTF-8, and fits a column of 10.
    const Case cases[] = {
        {"INSERT INTO T (ID, NAME) VALUES (1, :NAME)", QStringLiteral("Аптека O'Brien 😀"),
         {QStringLiteral("NAME"), QStringLiteral("«😀»"), QStringLiteral("U+1F600")}},
        {"INSERT INTO T (ID, NAME) VALUES (1, :name)", QStringLiteral("Ωmega"), {QStringLiteral("NAME"), QStringLiteral("«Ω»")}},
        {"INSERT INTO T (ID, NAME) VALUES (1, :NAME)", fifty + QStringLiteral("Ж"),
         {QStringLiteral("NAME"), QStringLiteral("51"), QStringLiteral("50")}},
        {"INSERT INTO T (ID, NAME) VALUES (1, :NAME)", QString(10000, u'a'),
         {QStringLiteral("NAME"), QStringLiteral("10000"), QStringLiteral("50")}},
        {"INSERT INTO W (ID, CODE) VALUES (1, ?)", QStringLiteral("ЖЖЖЖЖЖ"), {QStringLiteral("№1"), QStringLiteral("5")}},
        {"SELECT COUNT(*) FROM T WHERE NAME CONTAINING :S", QStringLiteral("😀"), {QStringLiteral("S"), QStringLiteral("«😀»")}},
        {"INSERT INTO T (ID, NAME) VALUES (1, :NAME)", fifty, {}},
        {"INSERT INTO W (ID, NOTE) VALUES (2, :NOTE)", QStringLiteral("№ «Ё» €5"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + std::string(" <- ") + c.value.left(40).toStdString());
        Statement s(tr, QString::fromLatin1(c.sql));
        s.set(0, c.value);
        try {
            s.execute();
            EXPECT_TRUE(c.told.isEmpty()) << "accepted";
        } catch (const Error& e) {
            ASSERT_FALSE(c.told.isEmpty()) << e.text().toStdString();
            EXPECT_EQ(e.kind(), Error::Kind::Conversion) << e.text().toStdString();
            // Errors from the engine carry its codes, so an empty list shows that the value was
            // stopped before it was sent.
            EXPECT_TRUE(e.gdsCodes().empty()) << "the engine saw the value: " << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("поля"))) << e.text().toStdString();
            for (const QString& part : c.told)
                EXPECT_TRUE(e.text().contains(part)) << part.toStdString() << " in " << e.text().toStdString();
        }
    }
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT NAME FROM T WHERE ID = 1")).asString(), fifty);
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT NOTE FROM W WHERE ID = 2")).asString(), QStringLiteral("№ «Ё» €5"));
    // Of the cases that insert into T, the 50-letter one alone was accepted, so the refused ones
    // left no row.
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 1);
}

} // namespace

namespace {

// Whoever owns the connection must end its transactions first. An early detach is a usage error
// that changes nothing: the insert can still be committed, and detaching then succeeds.
TEST_P(Statements, DetachWithActiveTransactionIsRefusedAndHarmless)
{
    Transaction tr(db);
    execute(tr, QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    EXPECT_EQ(db.activeTransactions(), 1);
    try {
        db.detach();
        FAIL() << "detached";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Usage);
    }
    tr.commit();   // the connection still works
    EXPECT_EQ(db.activeTransactions(), 0);
    db.detach();
    EXPECT_FALSE(db.isAttached());
}

} // namespace

namespace {

// "host/port:path" goes to the remote provider (nothing listens on port 1 here).
TEST(DatabaseFile, HostPathReachesTheNetwork)
{
    Database db;
    try {
        // Were the whole string taken for a local path, the failure would be a missing file, with
        // kind Other, and not a network error.
        db.attach({QStringLiteral("127.0.0.1/1:/nonexistent/x.fdb")});
        FAIL() << "attached";
    } catch (const Error& e) {
        EXPECT_TRUE(e.hasGdsCode(335544721)) << e.text().toStdString();   // isc_network_error
        // Never reached, so not lost: the user is told that nothing answers there.
        EXPECT_EQ(e.kind(), Error::Kind::ConnectionRefused);
    }
}

} // namespace
