/*
 * Converts between UTF-16 text and single-byte code pages through lookup tables, one per code
 * page, built on first use and kept until the program ends. Decoding indexes a table by byte,
 * encoding indexes one by UTF-16 unit. Strict and lenient encoding share the loop in encodeInto
 * and differ in the callback that meets a missing character: tryEncode stops there, encodeLenient
 * writes '?' and goes on. encode turns the details tryEncode reports into a CodepageError.
 */
#include "kit/text/codepage.h"

#include <QStringDecoder>
#include <array>
#include <cstdint>
#include <memory>

namespace kit {

namespace {

struct Table {
    std::array<char16_t, 256> toUnicode{};
    std::array<std::int16_t, 65536> fromUnicode{};  // -1: no byte for this character
};

std::unique_ptr<Table> buildTable(Codepage codepage)
{
    // fromUnicode alone takes 128 KB (65536 entries of two bytes), so the table is built in place
    // on the heap and not on the stack.
    auto t = std::make_unique<Table>();
    // Zero could not mark an empty entry, because byte 0 is the real encoding of U+0000.
    t->fromUnicode.fill(-1);
    QStringDecoder decoder(codepageName(codepage), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw std::runtime_error(std::string("code page not available: ") + codepageName(codepage));
    for (int b = 0; b < 256; ++b) {
        char16_t ch = char16_t(b);
        if (b >= 0x80) {
            const char c = char(b);
            const QString s = decoder.decode(QByteArrayView(&c, 1));
            // One BMP character per byte in these code pages; anything else means the library
            // changed under us, and a byte without a character must not pass silently.
            if (s.size() != 1 || decoder.hasError() || s.at(0) == QChar::ReplacementCharacter)
                throw std::runtime_error(std::string("unexpected code page table: ")
                                         + codepageName(codepage));
            ch = s.at(0).unicode();
        }
        t->toUnicode[b] = ch;
        // Bytes are visited in rising order, so if two of them decoded to the same character, the
        // lower one would be used for encoding.
        if (t->fromUnicode[ch] < 0)
            t->fromUnicode[ch] = std::int16_t(b);
    }
    return t;
}

const Table& table(Codepage codepage)
{
    switch (codepage) {
    case Codepage::Ibm866: {
        // A local static is initialised once even when several threads arrive together. If
        // buildTable throws, it stays unset and the next call tries again. Each case has its own
        // static, so asking for one code page does not build the others.
        static const std::unique_ptr<Table> t = buildTable(Codepage::Ibm866);
        return *t;
    }
    case Codepage::Koi8R: {
        static const std::unique_ptr<Table> t = buildTable(Codepage::Koi8R);
        return *t;
    }
    case Codepage::Windows1251: break;
    }
    static const std::unique_ptr<Table> t = buildTable(Codepage::Windows1251);
    return *t;
}

// Appends the bytes of the text. At each missing character calls onMissing(position, code
// point, out); it may append a replacement and returns whether to go on.
template <typename OnMissing>
void encodeInto(const Table& t, QStringView text, QByteArray& out, OnMissing onMissing)
{
    // One byte per UTF-16 unit is enough: a mapped unit gives one byte, and the callbacks here add
    // at most one '?' for a missing character.
    out.reserve(out.size() + text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = text[i].unicode();
        const std::int16_t b = t.fromUnicode[ch];
        if (b >= 0) {
            out.append(char(b));
            continue;
        }
        char32_t cp = ch;
        qsizetype width = 1;
        // Surrogates have no byte in the table, so a pair always lands here. "😀" arrives as D83D
        // DE00, becomes U+1F600 with width 2 and is reported once; a surrogate without its partner
        // keeps width 1.
        if (QChar::isHighSurrogate(ch) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(ch, text[i + 1].unicode());
            width = 2;
        }
        if (!onMissing(i, cp, out))
            return;
        // The loop's own ++i passes the first unit, so only the second half of a pair is added
        // here.
        i += width - 1;
    }
}

QString describe(Codepage codepage, qsizetype position, char32_t cp)
{
    QString shown;
    // Control characters and lone surrogates cannot be shown usefully, so the message then carries
    // the hexadecimal code alone.
    if (cp >= 0x20 && !QChar::isSurrogate(cp) && QChar::isPrint(cp))
        shown = QStringLiteral("«%1» ").arg(QString::fromUcs4(&cp, 1));
    const QString code = QString::number(uint(cp), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    // The stored position counts from 0, the message from 1: "Ω" at index 0 reads as «Ω» (U+03A9)
    // at position 1.
    return QStringLiteral("Символ %1(U+%2) в позиции %3 нельзя записать в кодировке %4")
        .arg(shown, code, QString::number(position + 1), QLatin1String(codepageName(codepage)));
}

} // namespace

const char* codepageName(Codepage codepage)
{
    switch (codepage) {
    case Codepage::Ibm866: return "IBM866";
    case Codepage::Koi8R: return "KOI8-R";
    case Codepage::Windows1251: break;
    }
    return "windows-1251";
}

CodepageError::CodepageError(Codepage codepage, qsizetype position, char32_t codePoint)
    : std::runtime_error(describe(codepage, position, codePoint).toStdString())
    , m_codepage(codepage)
    , m_position(position)
    , m_codePoint(codePoint)
{
}

QString decode(Codepage codepage, QByteArrayView bytes)
{
    const Table& t = table(codepage);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(t.toUnicode[static_cast<unsigned char>(bytes[i])]);
    return out;
}

std::optional<QByteArray> tryEncode(Codepage codepage, QStringView text, UnmappableCharacter* error)
{
    QByteArray out;
    bool ok = true;
    encodeInto(table(codepage), text, out, [&](qsizetype pos, char32_t cp, QByteArray&) {
        ok = false;
        if (error)
            *error = UnmappableCharacter{pos, cp};
        return false;
    });
    // By now out may hold the bytes before the missing character; they are dropped, so a caller
    // never gets a partial result.
    if (!ok)
        return std::nullopt;
    return out;
}

QByteArray encode(Codepage codepage, QStringView text)
{
    UnmappableCharacter error;
    auto out = tryEncode(codepage, text, &error);
    if (!out)
        throw CodepageError(codepage, error.position, error.codePoint);
    return *std::move(out);
}

LenientEncoding encodeLenient(Codepage codepage, QStringView text)
{
    LenientEncoding r;
    encodeInto(table(codepage), text, r.bytes, [&](qsizetype pos, char32_t, QByteArray& out) {
        // The count is compared before it grows, so only the first replacement records its
        // position.
        if (r.replaced++ == 0)
            r.firstReplaced = pos;
        out.append('?');
        return true;
    });
    return r;
}

bool canEncode(Codepage codepage, QStringView text)
{
    const Table& t = table(codepage);
    // Looking at single units is enough for surrogate pairs too, as neither half has a byte.
    for (QChar c : text)
        if (t.fromUnicode[c.unicode()] < 0)
            return false;
    return true;
}

char16_t decodeByte(Codepage codepage, unsigned char byte)
{
    return table(codepage).toUnicode[byte];
}

int encodeChar(Codepage codepage, char16_t ch)
{
    return table(codepage).fromUnicode[ch];
}

} // namespace kit
