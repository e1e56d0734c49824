// The in-memory table and the item model over it.
#include "fb_fixture.h"

#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"

using namespace kit::fb;
using kit::Decimal;

namespace {

// Checks an in-memory table and the item model over it: typed storage, calculated fields, sorting,
// searching, display and editing, and reading a query in chunks. goods() builds the small table
// three of the tests start from, and column() lists one field in the current row order so that a
// sort can be compared as a whole. The model works on the caller's table through a pointer, so
// changes on either side show on the other. The last test fills a database table instead and lets
// the model pull its rows on demand.
MemTable goods()
{
    MemTable t;
    t.addField(QStringLiteral("NAME"), Value::Type::String);
    t.addField(QStringLiteral("PRICE"), Value::Type::Decimal, 2);
    t.addField(QStringLiteral("QTY"), Value::Type::Int);
    // A null PRICE makes the sum null before any arithmetic is tried. Otherwise the sum is exact:
    // 12.50 * 3 = 37.50 for the first row.
    t.addCalculatedField(QStringLiteral("SUMMA"), Value::Type::Decimal, [](const MemTable& m, int r) {
        const Value p = m.value(r, u"PRICE");
        if (p.isNull())
            return Value();
        return Value(p.asDecimal() * Decimal::fromInt(m.value(r, u"QTY").asInt64()));
    }, 2);
    // Two rows share the price 12.50, so a second sort key has a tie to break, and one name starts
    // with a small letter, so case-sensitive and case-insensitive orders differ.
    const struct {
        const char* name;
        const char* price;
        int qty;
    } rows[] = {{"Бинт", "12.50", 3}, {"аспирин", "19.99", 1}, {"Йод", "12.50", 7}, {"Анальгин", "5.05", 2}};
    for (const auto& r : rows)
        t.appendRow({QString::fromUtf8(r.name), QString::fromLatin1(r.price), r.qty});
    return t;
}

QStringList column(const MemTable& t, const char* field)
{
    QStringList r;
    for (int i = 0; i < t.rowCount(); ++i)
        r << t.value(i, QString::fromLatin1(field)).asString();
    return r;
}

TEST(MemTable, TypedValuesAndCalculatedFields)
{
    MemTable t = goods();
    ASSERT_EQ(t.rowCount(), 4);
    EXPECT_EQ(t.value(1, u"price").type(), Value::Type::Decimal);   // text converted on the way in
    EXPECT_EQ(t.value(1, u"PRICE").asDecimal(), Decimal::fromScaled(1999, 2));
    EXPECT_EQ(t.value(0, u"SUMMA").asDecimal(), Decimal::fromScaled(3750, 2));
    // The text "4" is converted to the field's integer type, and the sum follows with no further
    // call: 12.50 * 4 = 50.00.
    t.setValue(0, u"QTY", QStringLiteral("4"));
    EXPECT_EQ(t.value(0, u"SUMMA").asDecimal(), Decimal::fromScaled(5000, 2));
    // Text that is no number is refused with an exception, and so is any write to a calculated
    // field.
    EXPECT_THROW(t.setValue(0, u"QTY", QStringLiteral("много")), Error);
    EXPECT_THROW(t.setValue(0, u"SUMMA", 1), Error);
    t.setValue(0, u"PRICE", Value());
    EXPECT_TRUE(t.value(0, u"SUMMA").isNull());
    t.removeRow(0);
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.value(0, u"NAME").asString(), QStringLiteral("аспирин"));
}

TEST(MemTable, SortBySeveralFieldsAndLocate)
{
    MemTable t = goods();
    t.sort(QStringList{QStringLiteral("PRICE"), QStringLiteral("-QTY")});
    // Price ascending, then quantity descending: 5.05 comes first, the two rows at 12.50 follow
    // with quantity 7 before 3, and 19.99 is last.
    EXPECT_EQ(column(t, "NAME"), (QStringList{"Анальгин", "Йод", "Бинт", "аспирин"}));
    // By character code the small "а" would follow every capital letter and put "аспирин" last.
    t.sort({SortKey{t.fieldIndex(u"NAME"), false, true}});   // case-insensitive
    EXPECT_EQ(column(t, "NAME"), (QStringList{"Анальгин", "аспирин", "Бинт", "Йод"}));
    // A calculated field can be a sort key too: 87.50, 37.50, 19.99, 10.10.
    t.sort(QStringList{QStringLiteral("-SUMMA")});
    EXPECT_EQ(column(t, "NAME"), (QStringList{"Йод", "Бинт", "аспирин", "Анальгин"}));

    // The row numbers below depend on the order the last sort left: Йод 0, Бинт 1, аспирин 2,
    // Анальгин 3. Case is ignored by default.
    EXPECT_EQ(t.locate(u"NAME", QStringLiteral("АСПИРИН")), 2);
    EXPECT_EQ(t.locate(u"NAME", QStringLiteral("АСПИРИН"), {false, false}), -1);
    // The second flag accepts a part of the value: "ан" finds "Анальгин".
    EXPECT_EQ(t.locate(u"NAME", QStringLiteral("ан"), {true, true}), 3);
    // Every pair must match: row 0 has the same price but quantity 7, so row 1 is found. 12.5
    // equals 12.50 although the scales differ.
    EXPECT_EQ(t.locate({{t.fieldIndex(u"PRICE"), Decimal::fromScaled(125, 1)}, {t.fieldIndex(u"QTY"), 3}}), 1);
    // The last argument is the row to start from, itself included: from row 1 the search finds row
    // 1, from row 2 nothing.
    EXPECT_EQ(t.locate(u"PRICE", Decimal::fromScaled(125, 1), {}, 1), 1);
    EXPECT_EQ(t.locate(u"PRICE", Decimal::fromScaled(125, 1), {}, 2), -1);
}

TEST(TableModel, DisplayAndEditRoles)
{
    MemTable t = goods();
    TableModel m;
    m.setTable(&t);
    m.setDecimalSeparator(u',');
    ASSERT_EQ(m.rowCount(), 4);
    ASSERT_EQ(m.columnCount(), 4);
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("PRICE"));
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), QStringLiteral("12,50"));
    EXPECT_EQ(m.data(m.index(0, 3)).toString(), QStringLiteral("37,50"));
    // The edit role hands out the exact Decimal, not the formatted text with its comma.
    const QVariant edit = m.data(m.index(1, 1), Qt::EditRole);
    ASSERT_EQ(edit.metaType(), QMetaType::fromType<Decimal>());
    EXPECT_EQ(edit.value<Decimal>(), Decimal::fromScaled(1999, 2));

    EXPECT_TRUE(m.setData(m.index(1, 1), QStringLiteral("0,10")));
    EXPECT_EQ(t.value(1, u"PRICE").asDecimal(), Decimal::fromScaled(10, 2));
    // Bad input gives false here, where the table's own setValue throws.
    EXPECT_FALSE(m.setData(m.index(1, 2), QStringLiteral("x")));
    EXPECT_FALSE(m.flags(m.index(0, 3)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(m.flags(m.index(0, 1)).testFlag(Qt::ItemIsEditable));

    // An exact value with more places than the field shows is not cut.
    t.setValue(0, u"PRICE", Decimal::fromScaled(12345, 3));
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), QStringLiteral("12,345"));

    // The sort must carry persistent indexes along with their rows: "аспирин" moves from row 1 to
    // row 2, and the index still points at it.
    const QPersistentModelIndex current(m.index(1, 0));   // "аспирин"
    m.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), QStringLiteral("Йод"));
    EXPECT_EQ(current.data().toString(), QStringLiteral("аспирин"));
    EXPECT_EQ(current.row(), 2);
}

class ModelOverDataset : public fbtest::DbTest {};

TEST_F(ModelOverDataset, FetchesInChunks)
{
    run(QStringLiteral("CREATE TABLE N (ID INTEGER, D DATE, P NUMERIC(15,2));"));
    {
        Transaction tr(db);
        Statement ins(tr, QStringLiteral("INSERT INTO N VALUES (:ID, :D, :P)"));
        // Row i holds the date i days after 1 January and i hundredths, so row 1 reads 02.01.2026
        // and 0,01 below.
        for (int i = 1; i <= 1000; ++i)
            ins.set(u"ID", i).set(u"D", QDate(2026, 1, 1).addDays(i)).set(u"P", Decimal::fromScaled(i, 2)).execute();
        // The reading transaction starts after this commit; uncommitted rows would be invisible to
        // it.
        tr.commit();
    }
    Transaction rd(db, Transaction::Read);
    TableModel m;
    m.setDataset(query(rd, QStringLiteral("SELECT ID, D, P FROM N ORDER BY ID")), 300);
    // Setting the dataset loads no rows; the first 300 arrive with fetchMore.
    EXPECT_EQ(m.rowCount(), 0);
    ASSERT_TRUE(m.canFetchMore({}));
    m.fetchMore({});
    EXPECT_EQ(m.rowCount(), 300);
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), QStringLiteral("02.01.2026"));
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), QStringLiteral("0,01"));
    EXPECT_EQ(m.data(m.index(0, 0), Qt::EditRole).toLongLong(), 1);
    m.fetchAll();
    EXPECT_EQ(m.rowCount(), 1000);
    EXPECT_FALSE(m.canFetchMore({}));
    // With all rows loaded the sort covers the whole result. It compares numbers: as text, "999"
    // would come before "1000".
    m.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), QStringLiteral("1000"));
}

} // namespace
