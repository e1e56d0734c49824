// Typed values crossing the layer in both directions, embedded and through the test server.
#include "fb_fixture.h"

using namespace kit::fb;
using kit::Decimal;

namespace {

// Each test sends values through roundTrip into a table created for it in SetUp. The row numbers
// start at 1 in every test, so a query may name the first inserted row as ID = 1.
class RoundTrip : public fbtest::ModeDbTest {
protected:
    void SetUp() override
    {
        ModeDbTest::SetUp();
        run(QStringLiteral(
            "CREATE TABLE V (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT,"
            " N152 NUMERIC(15,2), N174 NUMERIC(17,4), N92 NUMERIC(9,2), D DATE, T TIME, TS TIMESTAMP,"
            " VC VARCHAR(100), CH CHAR(10), DBL DOUBLE PRECISION, FL FLOAT, BO BOOLEAN,"
            " TXT BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE BINARY, OCT VARCHAR(8) CHARACTER SET OCTETS);"));
    }

    // Inserts one row with the given column = value and reads the column back.
    Value roundTrip(const QString& column, const Value& v)
    {
        // Inserts and commits in one transaction and reads in another, so the result comes from
        // what the database stored. If the insert throws, its number is used up and the row is
        // never committed; later calls take the next number.
        Transaction tr(db);
        const int id = ++m_id;
        // The column name is put into the text because SQL parameters can stand for values only;
        // it must come from the test itself.
        Statement ins(tr, QStringLiteral("INSERT INTO V (ID, %1) VALUES (:ID, :V)").arg(column));
        ins.set(u"ID", id).set(u"V", v);
        ins.execute();
        tr.commit();
        Transaction rd(db, Transaction::Read);
        return queryValue(rd, QStringLiteral("SELECT %1 FROM V WHERE ID = :ID").arg(column), {{"ID", id}});
    }

    int m_id = 0;
};

VELMORA_BOTH_MODES(RoundTrip);

TEST_P(RoundTrip, ExactNumerics)
{
    struct Case {
        const char* column;
        Value in;
        Decimal expected;
    };
    // Text is accepted with a point or a comma, so "0,10" gives 10 at scale 2. The integer 7
    // becomes 7.00, the double 19.99 becomes exactly 1999 hundredths, and 10.005 has one digit too
    // many: 1000.5 hundredths round to 1001.
    const Case cases[] = {
        {"N152", Decimal::fromScaled(1999, 2), Decimal::fromScaled(1999, 2)},
        {"N152", Decimal::fromScaled(-1, 2), Decimal::fromScaled(-1, 2)},
        {"N152", QStringLiteral("19.99"), Decimal::fromScaled(1999, 2)},
        {"N152", QStringLiteral("0,10"), Decimal::fromScaled(10, 2)},
        {"N152", 7, Decimal::fromScaled(700, 2)},
        {"N152", 19.99, Decimal::fromScaled(1999, 2)},
        {"N152", Decimal::fromScaled(10005, 3), Decimal::fromScaled(1001, 2)},   // rounded half away
        {"N174", QStringLiteral("12345678901.2345"), Decimal::fromScaled(123456789012345, 4)},
        {"N174", Decimal::fromScaled(-123456789012345, 4), Decimal::fromScaled(-123456789012345, 4)},
        {"N92", QStringLiteral("-0.01"), Decimal::fromScaled(-1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.in.asString().toStdString());
        const Value out = roundTrip(QString::fromLatin1(c.column), c.in);
        // Fatal, because the scale check below goes through the result of get<Decimal>(), which
        // needs a Decimal inside.
        ASSERT_EQ(out.type(), Value::Type::Decimal);
        EXPECT_EQ(out.asDecimal(), c.expected);
        // Checked apart from the value: 7 has to come back with the column's scale of 2, however
        // == treats 7 and 7.00.
        EXPECT_EQ(out.get<Decimal>()->scale(), c.expected.scale());
    }
    EXPECT_EQ(roundTrip(QStringLiteral("N174"), QStringLiteral("0.0001")).asString(), QStringLiteral("0.0001"));
}

TEST_P(RoundTrip, IntegersTextDatesAndNulls)
{
    EXPECT_EQ(roundTrip(QStringLiteral("S"), -32768).asInt(), -32768);
    EXPECT_EQ(roundTrip(QStringLiteral("I"), QStringLiteral("123")).asInt(), 123);
    // Far beyond 2^53, where doubles are 1024 apart, so a detour through double would lose the
    // final 1.
    EXPECT_EQ(roundTrip(QStringLiteral("B"), qlonglong(9000000000000000001LL)).asInt64(), 9000000000000000001LL);
    EXPECT_EQ(roundTrip(QStringLiteral("B"), Value()).type(), Value::Type::Null);

    const QString cyr = QStringLiteral("Аскорбиновая кислота «Экстра» №5 ёЁ");
    EXPECT_EQ(roundTrip(QStringLiteral("VC"), cyr).asString(), cyr);
    // CHAR(10) pads these two letters with eight blanks, which must be gone on reading.
    EXPECT_EQ(roundTrip(QStringLiteral("CH"), QStringLiteral("Ёж")).asString(), QStringLiteral("Ёж"));   // trimmed
    EXPECT_EQ(roundTrip(QStringLiteral("VC"), QString()).asString(), QString());
    // A null QString is stored as an empty string, not as NULL. The comparison above could not
    // tell them apart, since Qt treats null and empty strings as equal.
    EXPECT_FALSE(roundTrip(QStringLiteral("VC"), QString()).isNull());

    // A character outside Windows-1251 cannot be stored: the engine refuses it.
    EXPECT_THROW(roundTrip(QStringLiteral("VC"), QStringLiteral("漢字")), Error);
    // Too long for the column.
    EXPECT_THROW(roundTrip(QStringLiteral("CH"), QStringLiteral("01234567890")), Error);

    const QDate d(2026, 2, 28);
    EXPECT_EQ(roundTrip(QStringLiteral("D"), d).asDate(), d);
    // Day zero of Firebird's date count: a stored 0 must be read as a date and not as no value.
    EXPECT_EQ(roundTrip(QStringLiteral("D"), QDate(1858, 11, 17)).asDate(), QDate(1858, 11, 17));
    // Day first: this is 1 March, not 3 January.
    EXPECT_EQ(roundTrip(QStringLiteral("D"), QStringLiteral("01.03.2026")).asDate(), QDate(2026, 3, 1));
    const QDateTime ts(QDate(2026, 12, 31), QTime(23, 59, 58, 123));
    EXPECT_EQ(roundTrip(QStringLiteral("TS"), ts).asDateTime(), ts);
    const QDateTime utc = ts.toUTC();   // the same moment, stored as local wall-clock time
    EXPECT_EQ(roundTrip(QStringLiteral("TS"), utc).asDateTime().time(), ts.time());
    EXPECT_EQ(roundTrip(QStringLiteral("T"), QTime(7, 5, 3)).asTime(), QTime(7, 5, 3));
    // Unlike a null string, an invalid date does become NULL.
    EXPECT_EQ(roundTrip(QStringLiteral("D"), QDate()).type(), Value::Type::Null);

    EXPECT_DOUBLE_EQ(roundTrip(QStringLiteral("DBL"), 0.1).asDouble(), 0.1);
    EXPECT_FLOAT_EQ(float(roundTrip(QStringLiteral("FL"), 2.5).asDouble()), 2.5f);
    EXPECT_TRUE(roundTrip(QStringLiteral("BO"), true).asBool());
    EXPECT_EQ(roundTrip(QStringLiteral("BO"), false).type(), Value::Type::Bool);
    // The explicit length is needed because the first byte is zero and would end a C string.
    EXPECT_EQ(roundTrip(QStringLiteral("OCT"), QByteArray("\x00\xff\x10", 3)).asBytes(), QByteArray("\x00\xff\x10", 3));
}

TEST_P(RoundTrip, LargeBlobs)
{
    QString text;
    // More than 65535 bytes, the limit of one blob segment, so the text has to travel in several
    // pieces. The growing number in each phrase makes a lost or swapped piece visible.
    while (text.size() < 70000)
        text += QStringLiteral("Строка %1 текста; ").arg(text.size());
    const Value t = roundTrip(QStringLiteral("TXT"), text);
    ASSERT_EQ(t.type(), Value::Type::String);
    EXPECT_EQ(t.asString(), text);

    QByteArray bin(100000, '\0');
    // Multiplying by an odd number runs through all 256 byte values before repeating: 0, 239, 222
    // and so on. The largest product, about 792 million, still fits an int.
    for (int i = 0; i < bin.size(); ++i)
        bin[i] = char((i * 7919) & 0xFF);
    const Value b = roundTrip(QStringLiteral("BIN"), bin);
    ASSERT_EQ(b.type(), Value::Type::Bytes);
    EXPECT_EQ(b.asBytes(), bin);

    EXPECT_EQ(roundTrip(QStringLiteral("TXT"), Value()).type(), Value::Type::Null);

    // The server sees the text as characters (stored in WIN1251, one byte each).
    Transaction rd(db, Transaction::Read);
    // Row 1 is the long text, inserted by the first roundTrip call. Only CHAR_LENGTH, the first
    // column, reaches the result.
    const Value len = queryValue(rd, QStringLiteral("SELECT CHAR_LENGTH(TXT), OCTET_LENGTH(TXT) FROM V WHERE ID = 1"));
    EXPECT_EQ(len.asInt(), text.size());
}

TEST_P(RoundTrip, CyrillicIsStoredAsWin1251)
{
    roundTrip(QStringLiteral("VC"), QStringLiteral("Яд"));
    Transaction rd(db, Transaction::Read);
    // Casting to OCTETS takes the character set away, so the stored bytes arrive unconverted: DF
    // for Я and E4 for д.
    auto ds = query(rd, QStringLiteral("SELECT CAST(VC AS VARCHAR(10) CHARACTER SET OCTETS) FROM V WHERE ID = 1"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asBytes(), QByteArray("\xDF\xE4"));
}

} // namespace
