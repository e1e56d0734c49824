// Saving a user in the user dialog killed at random moments: after the restart the account and
// its rights are as before the save or as saved, never the new description with half the rights.
#include "startup_fixture.h"
#include "../kill_harness.h"

#include "core/FormUser.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

namespace {

// Enough rights that writing them takes a while, so that kills land inside the save.
constexpr int kRights = 3000;
// The same id is used for the row in SetUp(), the form in the child and the "2_" prefix in the
// checks.
constexpr int kUser = 2;

// The numbered names are distinct, from ActRight1 to ActRight3000, so that the count of stored
// rows can be compared with kRights.
QList<RightEntry> manyRights()
{
    QList<RightEntry> rights;
    for (int i = 1; i <= kRights; ++i)
        rights.append({QStringLiteral("Право %1").arg(i), 0, QStringLiteral("ActRight%1").arg(i)});
    return rights;
}

// Returns the first column of the first row, or a default Value when there is no row. The value is
// copied out before the dataset is closed and the transaction committed.
kit::fb::Value valueOf(kit::fb::Database& db, const QString& sql, const kit::fb::Params& params = {})
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, sql, params);
    kit::fb::Value v = ds->next() ? ds->field(0) : kit::fb::Value();
    ds->close();
    tr.commit();
    return v;
}

class KillUserRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user is added to this template once. It is committed and detached before the file is
        // copied for the runs, so the copies start with the old description "было".
        templatePath = proctest::copyDatabase(QStringLiteral("kill_user_rights_template"));
        kit::fb::Database db;
        db.attach({templatePath});
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, DESCRIPTION) "
                                            "VALUES (:ID, 'Кассир', '2', 'было')"),
                         {{QStringLiteral("ID"), kUser}});
        tr.commit();
        db.detach();
    }

    QString templatePath;
};

TEST_F(KillUserRights, TheAccountAndEveryRightAreSavedInOneStep)
{
    const QString work = dbtest::tempDir().filePath(QStringLiteral("kill_user_rights.fdb"));
    // The child is found by its full test name, so renaming KillUserRightsChild.SavesTheUser means
    // changing this string too.
    killtest::killAtRandomMoments(
        QStringLiteral("KillUserRightsChild.SavesTheUser"),
        [this](const QString& p) {
            // QFile::copy() refuses to overwrite, so the database of the previous run has to go
            // first.
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(templatePath, p));
            // A copy takes over the permissions of its source; this makes it writable even if the
            // template is read-only.
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
        },
        [](const QString& p, bool finished, const std::string& what) {
            kit::fb::Database db;
            db.attach({p});
            const QString description =
                valueOf(db, QStringLiteral("SELECT DESCRIPTION FROM TBL_USERS WHERE ID = :ID"), {{QStringLiteral("ID"), kUser}})
                    .asString();
            // The underscore belongs to the prefix: "2_" does not match rights of user 20 or 21.
            // STARTING WITH takes it literally, whereas LIKE would read it as a wildcard.
            const QString prefix = QString::number(kUser) + QLatin1Char('_');
            const int stored = valueOf(db,
                                       QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access' "
                                                      "AND PARAM_NAME STARTING WITH :P"),
                                       {{QStringLiteral("P"), prefix}})
                                   .asInt();
            // Counted apart from stored, so that a row that exists without the value 1 is noticed
            // as well.
            const int granted = valueOf(db,
                                        QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access' "
                                                       "AND PARAM_NAME STARTING WITH :P AND VALUE_PARAM = '1'"),
                                        {{QStringLiteral("P"), prefix}})
                                    .asInt();
            db.detach();
            // A child that got to its end must show the new description. A killed one may show
            // either, and the description then decides which number of rights is right: 3000 or 0.
            if (finished) {
                EXPECT_EQ(description, QStringLiteral("стало")) << what;
            }
            if (description == QStringLiteral("стало")) {
                EXPECT_EQ(stored, kRights) << what;
                EXPECT_EQ(granted, kRights) << what;
            } else {
                EXPECT_EQ(description, QStringLiteral("было")) << what;
                EXPECT_EQ(stored, 0) << what << ": rights stored without the account's change";
            }
        },
        work);
}

TEST(KillUserRightsChild, SavesTheUser)
{
    const QString p = killtest::childDatabase();
    // In an ordinary run of the test program there is no child database and this test is skipped.
    if (p.isEmpty())
        GTEST_SKIP() << "run by KillUserRights.TheAccountAndEveryRightAreSavedInOneStep";
    QTemporaryDir programDir;
    CommandLineList commandLine;
    commandLine.setValue(u"dbname", p);
    TDM dm(commandLine, programDir.path());
    dm.connect();
    TFormUser form(dm, kUser, manyRights());
    form.descriptionEdit()->setText(QStringLiteral("стало"));
    form.passwordEdit()->setText(QStringLiteral("2"));
    form.confirmEdit()->setText(QStringLiteral("2"));
    form.setAllRights(true);
    kit::ui::ScriptedPrompt prompts(true);
    // Connecting and filling in the form are done by now, so apply() is the one step between
    // ready() and done().
    killtest::ready();
    if (!form.apply())
        ADD_FAILURE() << "the save was refused";
    killtest::done();
}

} // namespace
