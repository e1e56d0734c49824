// Single-byte Cyrillic code pages: Windows-1251, IBM866 (DOS) and KOI8-R.
//
// Files, URLs, XML, dBase tables and mail carry these bytes; inside the program every text is
// a QString. The byte <-> character tables come from Qt's QStringDecoder (ICU) once per code
// page, so conversions know exactly which character could not be written and where.
//
// Decoding never fails: every byte of these three code pages stands for one character
// (Windows-1251's unassigned 0x98 reads as U+0098, as Windows itself reads it), and the text
// encodes back to the same bytes. Bytes 0x00-0x7F are always plain ASCII (ICU's IBM866 table
// swaps 0x1A, 0x1C and 0x7F; we don't).
//
// Encoding can meet characters the code page lacks ("Ω" or "😀" in Windows-1251, "€" in
// IBM866). The strict form refuses them with a CodepageError that names the character and its
// position; the lenient form writes '?' for each and reports how many it replaced and where
// the first one was. Nothing is replaced silently.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>

namespace kit {

enum class Codepage { Windows1251, Ibm866, Koi8R };

// The name Qt and ICU know the code page by: "windows-1251", "IBM866", "KOI8-R".
const char* codepageName(Codepage codepage);

// A character that has no byte in the target code page.
class CodepageError : public std::runtime_error {
public:
    CodepageError(Codepage codepage, qsizetype position, char32_t codePoint);

    Codepage codepage() const { return m_codepage; }
    // Index of the character's first UTF-16 unit in the text given to the encoder.
    qsizetype position() const { return m_position; }
    // The offending character (a whole code point, also for a surrogate pair; a lone
    // surrogate is reported as itself).
    char32_t codePoint() const { return m_codePoint; }

private:
    Codepage m_codepage;
    qsizetype m_position;
    char32_t m_codePoint;
};

// The text of every byte; total, see above.
QString decode(Codepage codepage, QByteArrayView bytes);

// Strict: throws CodepageError at the first character the code page lacks.
QByteArray encode(Codepage codepage, QStringView text);

// Strict without exceptions: nullopt when a character is missing, with the details in *error
// when error is not null.
struct UnmappableCharacter {
    qsizetype position = -1;
    char32_t codePoint = 0;
};
std::optional<QByteArray> tryEncode(Codepage codepage, QStringView text,
                                    UnmappableCharacter* error = nullptr);

// Lenient: each missing character (a surrogate pair counts as one) becomes '?'.
struct LenientEncoding {
    QByteArray bytes;
    qsizetype replaced = 0;          // how many characters became '?'
    qsizetype firstReplaced = -1;    // position of the first of them in the text, -1 when none
    bool isExact() const { return replaced == 0; }
};
LenientEncoding encodeLenient(Codepage codepage, QStringView text);

// Whether the code page can write every character of the text.
bool canEncode(Codepage codepage, QStringView text);

// Shorthands; the to* forms are strict (they throw CodepageError).
inline QString fromCp1251(QByteArrayView bytes) { return decode(Codepage::Windows1251, bytes); }
inline QByteArray toCp1251(QStringView text) { return encode(Codepage::Windows1251, text); }
inline QString fromIbm866(QByteArrayView bytes) { return decode(Codepage::Ibm866, bytes); }
inline QByteArray toIbm866(QStringView text) { return encode(Codepage::Ibm866, text); }
inline QString fromKoi8r(QByteArrayView bytes) { return decode(Codepage::Koi8R, bytes); }
inline QByteArray toKoi8r(QStringView text) { return encode(Codepage::Koi8R, text); }

// One character of a code page, for byte-level work (case folding, scanners).
char16_t decodeByte(Codepage codepage, unsigned char byte);
// The byte of a character, or -1 when the code page lacks it.
int encodeChar(Codepage codepage, char16_t ch);

} // namespace kit
