// The page "Склады" over the real table: edits kept in the window's own transaction until
// saved, and one default storage at a time.
#include "db_fixture.h"

#include "core/PointsTable.h"
#include "core/UnitDM.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the points-of-sale list over a real database file and judges it by what a second connection
// can read. Each test gets its own copy of the full template database in a temporary directory and
// a TDM connected to it, and builds a PointsOfSaleList over a DbPointsTable over that TDM. Edits
// go in through the list, and committedNames then opens the same file separately, so rows still
// held in the window's transaction do not show.
class PointsTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();
    }

    // What another connection sees: only committed rows.
    QStringList committedNames()
    {
        kit::fb::Database other;
        other.attach({QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"))});
        QStringList names;
        {
            // The inner block ends the dataset and the transaction before detach closes the
            // connection they run on.
            kit::fb::Transaction tr(other, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT NAME_POINT, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY NAME_POINT"));
            // A trailing asterisk marks a default storage, so one list shows both the names and
            // the choice.
            while (ds->next())
                names << ds->field(0).asString() + (ds->field(1).asInt() == 1 ? QStringLiteral("*") : QString());
        }
        other.detach();
        return names;
    }

    // Declared before dm, so it is destroyed after it: the connection goes before the directory
    // with its file.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
};

TEST_F(PointsTable, EditsAreWrittenOnlyWhenSaved)
{
    const QStringList before = committedNames();
    {
        DbPointsTable table(*dm);
        PointsOfSaleList list(&table);
        list.open();
        list.append();
        list.setName(list.current(), QStringLiteral("Аптека О'Нил"));
        list.discard();
    }
    EXPECT_EQ(committedNames(), before);

    DbPointsTable table(*dm);
    PointsOfSaleList list(&table);
    list.open();
    list.append();
    list.setName(list.current(), QStringLiteral("Аптека О'Нил"));
    list.setAddress(list.current(), QStringLiteral("ул. Мира, 1"));
    list.save();
    EXPECT_TRUE(committedNames().contains(QStringLiteral("Аптека О'Нил")));
}

TEST_F(PointsTable, OnlyOnePointIsTheDefaultStorage)
{
    DbPointsTable table(*dm);
    PointsOfSaleList list(&table);
    list.open();
    list.append();
    list.setName(list.current(), QStringLiteral("Б-склад"));
    list.post();
    list.append();
    list.setName(list.current(), QStringLiteral("А-склад"));
    list.post();
    list.save();

    int chosen = 0;
    const auto pick = [&](const QString& name) {
        for (int i = 0; i < list.count(); ++i)
            if (list.rows()[i].namePoint == name) list.setCurrent(i);
        // No save follows, yet the final check reads committed rows, so applyDefaultStorage has to
        // commit the choice itself.
        list.applyDefaultStorage(true, [&](int id) { chosen = id; });
    };
    pick(QStringLiteral("А-склад"));
    pick(QStringLiteral("Б-склад"));
    EXPECT_NE(chosen, 0);
    const QStringList names = committedNames();
    EXPECT_EQ(names.filter(QStringLiteral("*")), QStringList{QStringLiteral("Б-склад*")});
}

} // namespace
