// Which Cyrillic code page a text is written in, and conversion between them.
//
// Letters arrive in Windows-1251, KOI8-R, ISO-8859-5, CP866 or UTF-8. The detector converts the
// bytes from each candidate to Windows-1251 and keeps the candidate whose letter frequencies
// come closest to those of Russian text.
#pragma once

#include <QByteArray>

#include <array>

namespace kit {

enum CyrCodePage : int {
    CpWin = 0,    // Windows-1251
    CpKoi = 1,    // KOI8-R
    CpIso = 2,    // ISO-8859-5
    CpDos = 3,    // CP866
    CpUtf8 = 4,   // UTF-8
};

// Fills the table of expected letter frequencies (done on first use as well).
void InitLetterFrequencies();

// The code page (0..4) whose conversion to Windows-1251 looks most like Russian text; 0 for an
// empty text or one without Cyrillic letters.
int DetectCodePage(const QByteArray& text);

// The text converted between two code pages. From UTF-8: empty when the text is not valid
// UTF-8; characters Windows-1251 lacks become '?'. Between the single-byte code pages, bytes
// that stand for the same character in both are converted; the others stay as they are.
QByteArray ConvertCodePage(const QByteArray& text, int from, int to);

// The distance of a Windows-1251 text from Russian letter frequencies (smaller is closer).
float LetterDistance(const QByteArray& cp1251);

// Whether single-byte text is DOS (CpDos, CP866) or Windows (CpWin, Windows-1251) Cyrillic,
// judged by the text as a whole: every byte above 127 counts for the code page in which it is
// a Russian letter and against the one in which it is a symbol or a line-drawing character;
// capitals alone, short words and the letters both pages share are judged right. An even
// count goes by letter frequencies; text without such bytes counts as DOS (converting plain
// Latin text changes nothing).
int JudgeDosOrWindows(const QByteArray& text);
// The same judgement from how often each byte value occurs in the text, so that a large text
// need not be held at once to be judged.
int JudgeDosOrWindows(const std::array<qint64, 256>& byteCounts);

} // namespace kit
