#include "kit/text/charset_detect.h"

#include "kit/text/codepage.h"
#include "kit/text/letter_case.h"

#include <QStringDecoder>

#include <array>
#include <mutex>

namespace kit {

namespace {

// Share of each Windows-1251 letter 192..255 (А..Я, а..я) in Russian text.
std::array<float, 64> g_frequency;

// For each single-byte code page: byte -> Windows-1251 byte, and back.
struct Maps {
    std::array<std::array<unsigned char, 256>, 4> toWin;
    std::array<std::array<unsigned char, 256>, 4> fromWin;
};

const Maps& maps()
{
    static const Maps m = [] {
        Maps m{};
        const char* names[4] = {"windows-1251", "KOI8-R", "ISO-8859-5", "IBM866"};
        for (int cp = 0; cp < 4; ++cp) {
            for (int b = 0; b < 256; ++b) {
                m.toWin[cp][b] = static_cast<unsigned char>(b);
                m.fromWin[cp][b] = static_cast<unsigned char>(b);
            }
            if (cp == CpWin)
                continue;
            QStringDecoder dec(names[cp]);
            // Only the upper half differs; every character that Windows-1251 has a byte for maps
            // to that byte, the rest (box drawing and the like) stays as it is.
            for (int b = 0x80; b < 256; ++b) {
                const char byte = char(b);
                const QString ch = dec.decode(QByteArrayView(&byte, 1));
                if (ch.size() != 1)
                    continue;
                const int win = encodeChar(Codepage::Windows1251, ch.at(0).unicode());
                if (win >= 0x80) {
                    m.toWin[cp][b] = static_cast<unsigned char>(win);
                    m.fromWin[cp][win] = static_cast<unsigned char>(b);
                }
            }
        }
        return m;
    }();
    return m;
}

QByteArray mapBytes(const QByteArray& text, const std::array<unsigned char, 256>& map)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char(map[static_cast<unsigned char>(text[i])]);
    return out;
}

} // namespace

void InitLetterFrequencies()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const float f[64] = {
            0.001f, 0,      0.002f, 0,      0.001f, 0.001f, 0,      0,      // А Б В Г Д Е Ж З
            0.001f, 0,      0.001f, 0,      0.001f, 0.001f, 0.001f, 0.002f, // И Й К Л М Н О П
            0.002f, 0.001f, 0.001f, 0,      0,      0,      0,      0.001f, // Р С Т У Ф Х Ц Ч
            0.001f, 0,      0,      0,      0,      0.001f, 0,      0,      // Ш Щ Ъ Ы Ь Э Ю Я
            0.057f, 0.01f,  0.031f, 0.011f, 0.021f, 0.067f, 0.007f, 0.013f, // а б в г д е ж з
            0.052f, 0.011f, 0.023f, 0.03f,  0.024f, 0.043f, 0.075f, 0.026f, // и й к л м н о п
            0.038f, 0.034f, 0.046f, 0.016f, 0.001f, 0.006f, 0.002f, 0.011f, // р с т у ф х ц ч
            0.004f, 0.004f, 0,      0.012f, 0.012f, 0.003f, 0.005f, 0.015f, // ш щ ъ ы ь э ю я
        };
        for (int i = 0; i < 64; ++i)
            g_frequency[i] = f[i];
    });
}

float LetterDistance(const QByteArray& cp1251)
{
    InitLetterFrequencies();
    if (cp1251.isEmpty())
        return 0;
    std::array<qsizetype, 256> count{};
    for (char c : cp1251)
        ++count[static_cast<unsigned char>(c)];
    const float length = float(cp1251.size());
    float distance = 0;
    for (int code = 192; code < 256; ++code) {
        const float d = float(count[code]) / length - g_frequency[code - 192];
        distance += d * d;
    }
    return distance;
}

QByteArray ConvertCodePage(const QByteArray& text, int from, int to)
{
    if (from == to)
        return text;
    if (from < CpWin || from > CpUtf8 || to < CpWin || to > CpUtf8)
        return text;
    QByteArray win;
    if (from == CpUtf8) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(text);
        if (utf8.hasError())
            return {};
        win = encodeLenient(Codepage::Windows1251, decoded).bytes;
    } else {
        win = mapBytes(text, maps().toWin[from]);
    }
    if (to == CpWin)
        return win;
    if (to == CpUtf8)
        return decode(Codepage::Windows1251, win).toUtf8();
    return mapBytes(win, maps().fromWin[to]);
}

int DetectCodePage(const QByteArray& text)
{
    if (text.isEmpty())
        return CpWin;
    int best = CpWin;
    float bestDistance = LetterDistance(text);
    for (int cp = CpKoi; cp <= CpUtf8; ++cp) {
        const QByteArray converted = ConvertCodePage(text, cp, CpWin);
        if (converted.isEmpty())
            continue;
        const float d = LetterDistance(converted);
        if (d < bestDistance) {
            best = cp;
            bestDistance = d;
        }
    }
    return best;
}

int JudgeDosOrWindows(const QByteArray& text)
{
    std::array<qint64, 256> counts{};
    for (const char ch : text)
        ++counts[static_cast<unsigned char>(ch)];
    return JudgeDosOrWindows(counts);
}

namespace {

// LetterDistance of a text given by how often each byte occurs in it.
float letterDistance(const std::array<qint64, 256>& count, qint64 length)
{
    InitLetterFrequencies();
    if (length == 0)
        return 0;
    float distance = 0;
    for (int code = 192; code < 256; ++code) {
        const float d = float(count[size_t(code)]) / float(length) - g_frequency[size_t(code - 192)];
        distance += d * d;
    }
    return distance;
}

} // namespace

int JudgeDosOrWindows(const std::array<qint64, 256>& byteCounts)
{
    // Russian letters: Windows-1251 А..я (192..255), Ё and ё; CP866 А..п (128..175), р..я,
    // Ё and ё (224..241).
    auto winLetter = [](unsigned c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; };
    auto dosLetter = [](unsigned c) { return (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF1); };
    qint64 win = 0;
    qint64 dos = 0;
    qint64 length = 0;
    bool any = false;
    for (unsigned c = 0; c < 256; ++c) {
        const qint64 n = byteCounts[c];
        length += n;
        if (c < 0x80 || n == 0)
            continue;
        any = true;
        win += winLetter(c) ? n : -n;
        dos += dosLetter(c) ? n : -n;
    }
    if (!any)
        return CpDos;
    if (win != dos)
        return win > dos ? CpWin : CpDos;
    // Only bytes that are letters in both pages (а..п in Windows are р..я in DOS): the reading
    // whose letters come closer to Russian text, case aside.
    std::array<qint64, 256> asWin{};
    std::array<qint64, 256> asDos{};
    const auto& dosToWin = maps().toWin[CpDos];
    for (unsigned c = 0; c < 256; ++c) {
        asWin[cp1251ToLower(static_cast<unsigned char>(c))] += byteCounts[c];
        asDos[cp1251ToLower(dosToWin[c])] += byteCounts[c];
    }
    return letterDistance(asDos, length) < letterDistance(asWin, length) ? CpDos : CpWin;
}

} // namespace kit
