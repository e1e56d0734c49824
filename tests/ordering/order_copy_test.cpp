// The order copy document: its exact bytes, and the fixed text form of its values.
#include "test_paths.h"
#include "exchange/Utils.h"
#include "ordering/OrderSending.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

using kit::fb::Value;
using ordering::OrderCopy;
using ordering::OrderLine;

namespace {

// Checks the order copy at two levels: the text of single values, and the complete document
// compared byte for byte with a stored file. This helper builds the lines for the document check,
// filling the columns by position, so their order must match the one the copy expects. Most
// columns are constants, and the arguments vary only what the two lines need to differ in.
OrderLine line(std::int64_t id, const QString& trade, const QString& price, int serverPoint, int serverDistrib)
{
    OrderLine l;
    l.id = id;
    // The result is dereferenced at once, so price must be text that parses, such as "15.50".
    const kit::Decimal p = *kit::Decimal::tryParse(price);
    // The columns in the copy's order (see OrderLineFields).
    l.values = {Value(static_cast<long long>(id)), Value(0), Value(10), Value(501), Value(77), Value(1), Value(3),
                Value(p), Value(QStringLiteral("K-") + QString::number(id)), Value(trade),
                Value(QStringLiteral("Байер & Ко")), Value(static_cast<long long>(9000 + id)), Value(QStringLiteral("D10")),
                Value(QStringLiteral("Аптека 1")), Value(),
                Value(kit::Decimal::fromScaled(1000, 2)), Value(2), Value(kit::Decimal::fromScaled(123456, 2)), Value(1),
                Value(kit::Decimal::fromScaled(50075, 2)), Value(12),
                Value(QDateTime(QDate(2026, 12, 1), QTime(0, 0, 0))), Value(900), Value(901),
                Value(static_cast<long long>(4242)), Value(QStringLiteral("Ацетилсалициловая кислота")), Value(QString()),
                Value(), Value(QStringLiteral("?")), Value(QStringLiteral("Бета")), Value(serverDistrib),
                Value(serverPoint), Value(QStringLiteral("Альфа")), Value(15), Value(QDate(2027, 3, 31))};
    // The same two ids also stand among the columns above; taking both from one argument keeps
    // them equal.
    l.serverPointId = Value(serverPoint);
    l.serverDistribId = Value(serverDistrib);
    return l;
}

}  // namespace

TEST(OrderCopy, ValuesHaveOneFixedFormatWhateverTheLocale)
{
    // A default-constructed QLocale takes the current default, so this must come before the
    // default is replaced.
    const QLocale previous;
    // This locale writes a decimal point and puts the month first, so any formatting that followed
    // it would differ from the expected "15,5" and "01.03.2027".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        {Value(), ""},
        {Value(42), "42"},
        {Value(kit::Decimal::fromScaled(1550, 2)), "15,5"},
        {Value(kit::Decimal::fromScaled(12000, 2)), "120"},
        {Value(kit::Decimal::fromScaled(-5, 2)), "-0,05"},
        {Value(QDate(2027, 3, 1)), "01.03.2027"},
        {Value(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "02.01.2026 03:04:05"},
        {Value(QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0))), "02.01.2026 00:00:00"},
        {Value(QStringLiteral("Аспирин")), "Аспирин"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordering::OrderCopyValueText(c.value), QString::fromUtf8(c.text)) << c.text;
    // The default locale is shared by the whole process, so it is put back for the tests that run
    // later.
    QLocale::setDefault(previous);
}

TEST(OrderCopy, DocumentBytes)
{
    OrderCopy copy;
    copy.addLine(line(1, QStringLiteral("Аспирин"), QStringLiteral("120.00"), 501, 900),
                 QDateTime(QDate(2026, 12, 12), QTime(9, 15, 30)));
    // The angle brackets here and the ampersand in the producer's name need escaping in XML, so
    // the comparison covers that too.
    copy.addLine(line(2, QStringLiteral("Цитрамон <П>"), QStringLiteral("15.50"), 502, 901),
                 QDateTime(QDate(2026, 12, 12), QTime(9, 15, 31)));
    EXPECT_EQ(copy.lineCount(), 2);
    // The two lines carry different points, 501 and 502, and the copy reports that of the line
    // added last; the distributor follows the same rule.
    EXPECT_EQ(copy.pointId(), QStringLiteral("502"));
    EXPECT_EQ(copy.distribId(), QStringLiteral("901"));

    const QByteArray actual = copy.toBytes(7001);
    QFile golden((testpaths::dataDir() + QStringLiteral("/ordering/zakaz_7001.xml")));
    // A golden file that cannot be opened gives empty bytes, so the comparison fails instead of
    // passing unnoticed.
    const QByteArray expected = golden.open(QIODevice::ReadOnly) ? golden.readAll() : QByteArray();
    if (actual != expected) {
        // Left beside the build for comparison.
        QFile out((testpaths::binaryDir() + QStringLiteral("/zakaz_7001.actual.xml")));
        if (out.open(QIODevice::WriteOnly))
            out.write(actual);
    }
    EXPECT_EQ(actual, expected);
}
