/*
 * Folds case in two ways: the QString functions leave the work to Qt's Unicode mapping, and the
 * byte functions look each byte up in a pair of 256-entry tables. The first call of a byte
 * function builds both tables; later calls just read them. Byte comparison folds to lower case as
 * it goes, and byte equality is built on that comparison.
 */
#include "kit/text/letter_case.h"

#include "kit/text/codepage.h"

#include <algorithm>
#include <array>

namespace kit {

namespace {

struct Cp1251Case {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
};

// A byte's other case is the byte of its character's one-character case mapping, when the
// code page has that character; otherwise the byte is its own.
Cp1251Case buildCp1251Case()
{
    Cp1251Case c;
    // Byte 0xE0 is "а": its upper case "А" encodes to 0xC0, so upper[0xE0] becomes 0xC0. A
    // negative result of encodeChar leaves the byte mapped to itself.
    for (int b = 0; b < 256; ++b) {
        const QChar ch(decodeByte(Codepage::Windows1251, static_cast<unsigned char>(b)));
        const int up = encodeChar(Codepage::Windows1251, ch.toUpper().unicode());
        const int low = encodeChar(Codepage::Windows1251, ch.toLower().unicode());
        c.upper[b] = static_cast<unsigned char>(up >= 0 ? up : b);
        c.lower[b] = static_cast<unsigned char>(low >= 0 ? low : b);
    }
    return c;
}

const Cp1251Case& cp1251Case()
{
    // The language initialises a local static once, even when several threads arrive together.
    static const Cp1251Case c = buildCp1251Case();
    return c;
}

QByteArray mapBytes(QByteArrayView bytes, const std::array<unsigned char, 256>& map)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    // Plain char may be signed: without the cast, bytes from 0x80 up would index before the table.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char(map[static_cast<unsigned char>(bytes[i])]);
    return out;
}

} // namespace

QString toUpper(QStringView text) { return text.toString().toUpper(); }
QString toLower(QStringView text) { return text.toString().toLower(); }

int compareNoCase(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive); }
bool equalsNoCase(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

unsigned char cp1251ToUpper(unsigned char byte) { return cp1251Case().upper[byte]; }
unsigned char cp1251ToLower(unsigned char byte) { return cp1251Case().lower[byte]; }
QByteArray cp1251ToUpper(QByteArrayView bytes) { return mapBytes(bytes, cp1251Case().upper); }
QByteArray cp1251ToLower(QByteArrayView bytes) { return mapBytes(bytes, cp1251Case().lower); }

int cp1251CompareNoCase(QByteArrayView a, QByteArrayView b)
{
    const auto& lower = cp1251Case().lower;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = lower[static_cast<unsigned char>(a[i])];
        const int y = lower[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool cp1251EqualsNoCase(QByteArrayView a, QByteArrayView b)
{
    // Folding maps byte to byte, so texts of different length cannot be equal.
    return a.size() == b.size() && cp1251CompareNoCase(a, b) == 0;
}

} // namespace kit
