// The central data module against a real embedded database: settings store rules, the
// open-query and execute helpers, connection values and the lost-connection handling.
#include "core/UnitDM.h"
#include "core/PageCache.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The smallest schema these tests need. The unique index leaves USER_ID out, so a section and key
// have one row whoever saves it. VALUE_PARAM holds 150 characters, a limit the overlong save
// relies on. SET TERM lets the trigger body contain semicolons without ending the statement, and
// the trigger numbers connection rows inserted without an ID.
const char* kTables = R"SQL(
CREATE TABLE TBL_PROG_PARAMS (ITEM_NAME VARCHAR(50), PARAM_NAME VARCHAR(512) CHARACTER SET WIN1251,
  VALUE_PARAM VARCHAR(150), USER_ID INTEGER);
CREATE UNIQUE INDEX TBL_PROG_PARAMS_IDX1 ON TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME);
CREATE GENERATOR GEN_CONNECTED_LIST_ID;
CREATE TABLE CONNECTED_LIST (CONNECTED_ID INTEGER NOT NULL PRIMARY KEY, COMP_ID INTEGER);
SET TERM ^ ;
CREATE TRIGGER CONNECTED_LIST_BI FOR CONNECTED_LIST BEFORE INSERT AS
BEGIN
  IF (NEW.CONNECTED_ID IS NULL) THEN NEW.CONNECTED_ID = GEN_ID(GEN_CONNECTED_LIST_ID, 1);
END^
SET TERM ; ^
CREATE TABLE TBL_DISTRIBS (ID INTEGER NOT NULL PRIMARY KEY, SEND_ORDER_DLL VARCHAR(100));
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY);
INSERT INTO TBL_DISTRIBS VALUES (1, '  ');
INSERT INTO TBL_DISTRIBS VALUES (2, 'Alpha');
INSERT INTO TBL_DISTRIBS VALUES (3, NULL);
COMMIT WORK;
)SQL";

// Creates a fresh database for each test and connects a module to it, with the user-interface
// hooks replaced by recorders. Tests can therefore check what the user would have been asked or
// told, and script the answer.
class DataModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file name the module looks for in its program folder when the command line gives no
        // DBName.
        path = dir.filePath(QStringLiteral("velmora.fdb"));
        {
            // The inner block ends this attachment before the module connects, so that the module
            // is the one that opens the database; the page cache test depends on that.
            kit::fb::Database db;
            db.create({path});
            kit::fb::ScriptRunner(db).run(QString::fromUtf8(kTables));
        }
        dm = std::make_unique<TDM>(cmd, dir.path());
        // The hooks are set before connect, so that nothing during connecting goes unrecorded.
        dm->ui().activity = [this](DbActivity a) { activity.push_back(a); };
        // answerYes is read when the question is asked, so a test may change it after SetUp.
        dm->ui().askYesNo = [this](const QString& q) {
            questions << q;
            return answerYes;
        };
        dm->ui().terminate = [this] { ++terminated; };
        dm->ui().showError = [this](const QString& t) { errors << t; };
        // Must precede connect, which writes this key to CONNECTED_LIST as COMP_ID; the tests
        // count their rows by it.
        dm->InstallationKey = 77;
        dm->connect();
    }

    QTemporaryDir dir;
    QString path;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    std::vector<DbActivity> activity;
    QStringList questions, errors;
    bool answerYes = true;
    int terminated = 0;
};

TEST_F(DataModule, ConnectsToTheProgramFolderDatabaseAndRegistersTheConnection)
{
    EXPECT_EQ(dm->connectionValues().database, QDir(dir.path()).filePath(QStringLiteral("velmora.fdb")));
    EXPECT_EQ(dm->connectionValues().user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM CONNECTED_LIST WHERE COMP_ID = 77")).asInt(), 1);

    // This second module never connects, so the path need not exist. It shows that DBName replaces
    // the default and that blanks in the path survive.
    CommandLineList other(QStringList{QStringLiteral("DBName=/Data/Some Base.fdb")});
    TDM dm2(other, dir.path());
    EXPECT_EQ(dm2.connectionValues().database, QStringLiteral("/Data/Some Base.fdb"));
}

// The engine keeps the cache of the attachment that opens the database: the program's own.
// With the engine's default the import of a chain's price lists slowed list by list.
TEST_F(DataModule, OpensTheDatabaseWithThePageCacheOfItsOwn)
{
    // Asks the engine for the size really in force, not the one that was requested.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$PAGE_BUFFERS FROM MON$DATABASE")).asInt(), MainConnectionPageBuffers);
}

TEST_F(DataModule, SettingsStoreFollowsItsRules)
{
    // Blanks become underscores in the section and the key.
    dm->saveParam(QStringLiteral("Scan Params"), QStringLiteral("Last File"), QStringLiteral("a.txt"));
    // Reads the table directly, because getParamStr accepts the same blanks as saveParam and would
    // hide how the name is stored.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Scan_Params' "
                                            "AND PARAM_NAME = 'Last_File'"))
                  .asString(),
              QStringLiteral("a.txt"));
    EXPECT_EQ(dm->getParamStr(QStringLiteral("Scan Params"), QStringLiteral("Last File"), QString()), QStringLiteral("a.txt"));

    // Per-user values: the last saver owns the key; others and common reads get the default.
    dm->UserID = 5;
    dm->saveParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("five"), true);
    dm->UserID = 7;
    dm->saveParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("seven"), true);
    EXPECT_EQ(dm->getParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("def"), false, true), QStringLiteral("seven"));
    dm->UserID = 5;
    EXPECT_EQ(dm->getParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("def"), false, true), QStringLiteral("def"));
    EXPECT_EQ(dm->getParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("def")), QStringLiteral("def"));
    // A common save after a per-user one is found by a common read.
    dm->saveParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("common"));
    EXPECT_EQ(dm->getParam(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("def")), QStringLiteral("common"));

    // Typed reads.
    struct Case { const char* stored; int asInt; bool asBool; };
    // The integer default of 9 tells a failed conversion from a stored number: "12a" gives 9 and
    // not 12, while "0" gives 0. For the flag only "1" among these texts counts as true; "True"
    // and "2" do not.
    const Case cases[] = {{"1", 1, true}, {"True", 9, false}, {"12a", 9, false}, {"0", 0, false}, {"2", 2, false}};
    for (const auto& c : cases) {
        dm->saveParam(QStringLiteral("T"), QStringLiteral("V"), QString::fromUtf8(c.stored));
        EXPECT_EQ(dm->getParamInt(QStringLiteral("T"), QStringLiteral("V"), 9), c.asInt) << c.stored;
        EXPECT_EQ(dm->getParamBool(QStringLiteral("T"), QStringLiteral("V"), false), c.asBool) << c.stored;
    }

    // A value longer than the column is silently not saved, and takes nothing else with it: work
    // written on the shared transaction and not yet committed stays.
    kit::fb::execute(*dm->Tr, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                             "VALUES ('Pending', 'Row', 'kept')"));
    // 300 characters against a column of 150. The read that follows must return the default, not a
    // shortened value.
    dm->saveParam(QStringLiteral("T"), QStringLiteral("Long"), QString(300, QLatin1Char('x')));
    EXPECT_EQ(dm->getParam(QStringLiteral("T"), QStringLiteral("Long"), QStringLiteral("d")), QStringLiteral("d"));
    // Commits the pending row only after the failed save; had that save rolled back the whole
    // transaction, the next read would return "lost".
    dm->Tr->commitRetaining();
    EXPECT_EQ(dm->getParam(QStringLiteral("Pending"), QStringLiteral("Row"), QStringLiteral("lost")), QStringLiteral("kept"));
}

TEST_F(DataModule, CommandLineOverridesParamsAndDBParamsOnly)
{
    // One case for each rule: usercode matches UserCode whatever the case and wins over the stored
    // "db", an empty value falls back to the database, and other belongs to a section the command
    // line does not override.
    CommandLineList line(QStringList{QStringLiteral("usercode=abc"), QStringLiteral("empty="), QStringLiteral("other=zz")});
    TDM dm2(line, dir.path());
    dm2.connect();
    dm2.saveParam(QStringLiteral("Params"), QStringLiteral("UserCode"), QStringLiteral("db"));
    dm2.saveParam(QStringLiteral("Params"), QStringLiteral("Empty"), QStringLiteral("fromdb"));
    dm2.saveParam(QStringLiteral("Other"), QStringLiteral("other"), QStringLiteral("fromdb"));
    EXPECT_EQ(dm2.getParamStr(QStringLiteral("Params"), QStringLiteral("UserCode"), QString()), QStringLiteral("abc"));
    EXPECT_EQ(dm2.getParamStr(QStringLiteral("Params"), QStringLiteral("Empty"), QString()), QStringLiteral("fromdb"));
    EXPECT_EQ(dm2.getParamStr(QStringLiteral("Other"), QStringLiteral("other"), QString()), QStringLiteral("fromdb"));
    // The section name is matched with regard to case.
    EXPECT_EQ(dm2.getParamStr(QStringLiteral("params"), QStringLiteral("UserCode"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(DataModule, StoreWorksBeforeConnectingAndKeepsOpenDatasets)
{
    CommandLineList line(QStringList{QStringLiteral("usercode=abc")});
    TDM offline(line, dir.path());
    // Without a connection a save must pass quietly; the read of X and Y below gives the default,
    // while command line values are still available.
    offline.saveParam(QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("1"));   // does nothing
    EXPECT_EQ(offline.getParamStr(QStringLiteral("Params"), QStringLiteral("UserCode"), QString()), QStringLiteral("abc"));
    EXPECT_EQ(offline.getParamStr(QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("d")), QStringLiteral("d"));

    // A dataset open on Tr survives a settings write.
    dm->ExecSQL(QStringLiteral("INSERT INTO T VALUES (1)"));
    dm->ExecSQL(QStringLiteral("INSERT INTO T VALUES (2)"));
    // The result set is read one row at a time around the save. A save that ended the transaction
    // outright would close it, and the second next could not reach ID 2.
    auto ds = dm->OpenQuery(QStringLiteral("SELECT ID FROM T ORDER BY ID"));
    ASSERT_TRUE(ds->next());
    dm->saveParam(QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("v"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt(), 2);
}

TEST_F(DataModule, HelpersRaiseErrorsAndResetTheIndicator)
{
    // Cleared so that the entries left from connecting cannot satisfy the checks below.
    activity.clear();
    EXPECT_THROW(dm->OpenQuery(QStringLiteral("SELEC nonsense")), kit::fb::Error);
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back(), DbActivity::Idle);

    activity.clear();
    // NULL breaks the NOT NULL primary key, so this fails while executing, whereas the query above
    // fails while being prepared. The indicator must return to idle in both cases.
    EXPECT_THROW(dm->ExecSQL(QStringLiteral("INSERT INTO T VALUES (NULL)")), kit::fb::Error);
    EXPECT_EQ(activity.back(), DbActivity::Idle);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 0);

    // A block that fails half-way leaves nothing committed.
    EXPECT_THROW(dm->ExecSQL(QStringLiteral("EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES (5); "
                                            "INSERT INTO T VALUES (5); END")),
                 kit::fb::Error);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 0);
    // Ordinary SQL errors must not be taken for a broken connection, which would raise the
    // reconnect question.
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(DataModule, DistributorLibraryNameDefaultsWhenBlank)
{
    // IDs 1 and 3 hold blanks and NULL, and both fall back to the default name; only 2 has a name
    // of its own.
    EXPECT_EQ(dm->GetDistribDLL(1), QStringLiteral("SendOrder.DLL"));
    EXPECT_EQ(dm->GetDistribDLL(2), QStringLiteral("Alpha"));
    EXPECT_EQ(dm->GetDistribDLL(3), QStringLiteral("SendOrder.DLL"));
}

// Cuts this module's attachment from another attachment, as a server restart would.
void killAttachment(const QString& path, std::int64_t connectionId)
{
    // Needs a connection of its own, since the one being cut could not finish the work. The ID
    // must be read from the module before the cut, as reconnecting gives a new one.
    kit::fb::Database other;
    other.attach({path});
    kit::fb::Transaction tr(other);
    kit::fb::execute(tr, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"),
                     {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(connectionId))}});
    tr.commit();
}

TEST_F(DataModule, LostConnectionAnsweredYesReconnectsButStillReportsTheError)
{
    answerYes = true;
    killAttachment(path, dm->DBVelmora.connectionId());
    // Caught by hand rather than with EXPECT_THROW, because the kind of error matters too: the
    // caller must be able to recognise a lost connection even though the module has already
    // reconnected.
    try {
        dm->OpenQuery(QStringLiteral("SELECT COUNT(*) FROM T"));
        FAIL() << "the interrupted operation must see the error";
    } catch (const kit::fb::Error& e) {
        EXPECT_TRUE(e.isLostConnection()) << e.text().toStdString();
    }
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("Утеряно соединение с базой данных, попытаться восстановить соединение?"));
    EXPECT_EQ(terminated, 0);
    ASSERT_TRUE(dm->connected());
    // Two rows: one from SetUp and one added by the reconnect. The row of the cut connection is
    // not removed.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM CONNECTED_LIST WHERE COMP_ID = 77")).asInt(), 2);
}

// A window holds a transaction of its own (a document being edited) when the connection
// breaks: Yes still reconnects, and the window's transaction works again on the new
// connection without reporting its lost write saved.
TEST_F(DataModule, LostConnectionWithAWindowsOwnTransactionOpenReconnects)
{
    answerYes = true;
    // Bound to the module's own database object, so the break hits this transaction as well,
    // although the module did not start it.
    kit::fb::Transaction window(dm->DBVelmora);
    kit::fb::execute(window, QStringLiteral("INSERT INTO T (ID) VALUES (5)"));
    killAttachment(path, dm->DBVelmora.connectionId());
    // It is the module's statement that notices the break and asks the question. Its insert of 1
    // fails and is not repeated after reconnecting.
    EXPECT_THROW(dm->ExecSQL(QStringLiteral("INSERT INTO T (ID) VALUES (1)")), kit::fb::Error);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ASSERT_TRUE(dm->connected());

    EXPECT_THROW(window.commit(), kit::fb::Error);   // the insert of 5 went with the old connection
    // Clears the failed state, after which the same object starts anew on the new connection.
    window.rollback();
    kit::fb::execute(window, QStringLiteral("INSERT INTO T (ID) VALUES (6)"));
    window.commit();
    dm->ExecSQL(QStringLiteral("INSERT INTO T (ID) VALUES (7)"));
    // Of the four inserts, 5 was lost with the old connection and 1 failed, which leaves "6,7". A
    // 1 in the list would mean a silent retry, a 5 a false survival.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT LIST(ID, ',') FROM (SELECT ID FROM T WHERE ID IN (1, 5, 6, 7) ORDER BY ID)")).asString(),
              QStringLiteral("6,7"));
    // The failed commit of the window's transaction must not ask the user a second time.
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(DataModule, LostConnectionAnsweredNoEndsTheProgram)
{
    answerYes = false;
    killAttachment(path, dm->DBVelmora.connectionId());
    // The terminate hook only counts here, so control returns and the error still reaches the
    // caller, just as it does after Yes.
    EXPECT_THROW(dm->ExecSQL(QStringLiteral("INSERT INTO T VALUES (1)")), kit::fb::Error);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(terminated, 1);
}

} // namespace
