/*
 * Splits Pascal text into coloured spans one line at a time. scan() walks a line from left to
 * right and returns its spans, and highlightBlock() paints them with the formats set up in the
 * constructor. A comment may cross lines, so scan() takes the state left by the line before and
 * gives back the state for the next one. scan() touches no member data, so it can be run without a
 * document.
 */
#include "kit/ui/pascal_highlighter.h"

#include <QSet>

namespace kit::ui {

namespace {

// Built on the first call and shared afterwards. The words are stored in lower case, which is why
// isKeyword() lowers its argument before the lookup.
const QSet<QString>& keywords()
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char* w :
             {"and", "array", "as", "asm", "begin", "case", "class", "const", "constructor",
              "destructor", "div", "do", "downto", "else", "end", "except", "exports", "file",
              "finalization", "finally", "for", "function", "goto", "if", "implementation",
              "in", "inherited", "initialization", "inline", "interface", "is", "label",
              "library", "mod", "nil", "not", "object", "of", "or", "out", "packed",
              "procedure", "program", "property", "raise", "record", "repeat",
              "resourcestring", "set", "shl", "shr", "string", "then", "threadvar", "to",
              "try", "type", "unit", "until", "uses", "var", "while", "with", "xor"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Compares with '0' to '9' instead of using QChar::isDigit(), which also accepts the digits of
// other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
}

}  // namespace

PascalHighlighter::PascalHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    // The formats are indexed by the numeric value of Token, so a new token needs a larger
    // m_formats array and a format here.
    auto& kw = m_formats[static_cast<int>(Token::Keyword)];
    kw.setForeground(QColor(0, 0, 128));
    kw.setFontWeight(QFont::Bold);
    m_formats[static_cast<int>(Token::String)].setForeground(QColor(0, 0, 255));
    auto& comment = m_formats[static_cast<int>(Token::Comment)];
    comment.setForeground(QColor(0, 128, 0));
    comment.setFontItalic(true);
    m_formats[static_cast<int>(Token::Number)].setForeground(QColor(128, 0, 128));
}

bool PascalHighlighter::isKeyword(const QString& word)
{
    return keywords().contains(word.toLower());
}

QTextCharFormat PascalHighlighter::format(Token token) const
{
    return m_formats[static_cast<int>(token)];
}

QList<PascalHighlighter::Span> PascalHighlighter::scan(const QString& line, int& state)
{
    QList<Span> spans;
    const int n = static_cast<int>(line.size());
    int i = 0;
    // Ends a comment that began at `from`, searching for the closer from i. Without a closer the
    // span takes the rest of the line and `openState` carries over. An empty line inside a comment
    // gives a span of length zero and keeps the state.
    auto closeComment = [&](int from, const QString& closer, int openState) {
        const int end = static_cast<int>(line.indexOf(closer, i));
        if (end < 0) {
            spans << Span{from, n - from, Token::Comment};
            state = openState;
            i = n;
        } else {
            const int stop = end + static_cast<int>(closer.size());
            spans << Span{from, stop - from, Token::Comment};
            state = Normal;
            i = stop;
        }
    };
    // A comment left open is finished first, from column 0. Code after its closer is then scanned
    // as usual by the loop below.
    if (state == BraceComment)
        closeComment(0, QStringLiteral("}"), BraceComment);
    else if (state == ParenComment)
        closeComment(0, QStringLiteral("*)"), ParenComment);
    else
        state = Normal;

    // Each pass moves i forward by at least one character, so the loop ends on any input.
    // Characters that start no token are stepped over without a span.
    while (i < n) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < n ? line.at(i + 1) : QChar();
        if (c == QLatin1Char('{')) {
            const int from = i++;
            closeComment(from, QStringLiteral("}"), BraceComment);
        } else if (c == QLatin1Char('(') && next == QLatin1Char('*')) {
            const int from = i;
            // Skips both opening characters before the search, so the star in "(*)" cannot also
            // serve as part of the closer and the comment stays open.
            i += 2;
            closeComment(from, QStringLiteral("*)"), ParenComment);
        } else if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            spans << Span{i, n - i, Token::Comment};
            i = n;
        } else if (c == QLatin1Char('\'')) {
            // '' inside a string is a quote; a string never runs past its line.
            const int from = i++;
            while (i < n) {
                if (line.at(i) == QLatin1Char('\'')) {
                    // A doubled quote is taken as a pair, so 'it''s' is one span of 7 characters.
                    // Without a closing quote the span ends with the line.
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            spans << Span{from, i - from, Token::String};
        } else if (c == QLatin1Char('#') && (isAsciiDigit(next) || next == QLatin1Char('$'))) {
            const int from = i++;
            // Reading at i needs no range check: the branch is entered only when a digit or '$'
            // follows the '#'. Both "#13" and "#$0D" are coloured as strings.
            if (line.at(i) == QLatin1Char('$')) {
                ++i;
                while (i < n && isHexDigit(line.at(i)))
                    ++i;
            } else {
                while (i < n && isAsciiDigit(line.at(i)))
                    ++i;
            }
            spans << Span{from, i - from, Token::String};
        } else if (c == QLatin1Char('$') && i + 1 < n && isHexDigit(next)) {
            const int from = i++;
            while (i < n && isHexDigit(line.at(i)))
                ++i;
            spans << Span{from, i - from, Token::Number};
        } else if (isAsciiDigit(c)) {
            const int from = i;
            while (i < n && isAsciiDigit(line.at(i)))
                ++i;
            // A fraction needs a digit after the point ("1..5" is a range).
            if (i + 1 < n && line.at(i) == QLatin1Char('.') && isAsciiDigit(line.at(i + 1))) {
                ++i;
                while (i < n && isAsciiDigit(line.at(i)))
                    ++i;
            }
            // The exponent is taken only when a digit follows it, after an optional sign.
            // "12.5e-3" is one number of 7 characters, while "1e" gives the number "1" and leaves
            // the "e" to be read as a word.
            if (i < n && line.at(i).toLower() == QLatin1Char('e')) {
                int j = i + 1;
                if (j < n && (line.at(j) == QLatin1Char('+') || line.at(j) == QLatin1Char('-')))
                    ++j;
                if (j < n && isAsciiDigit(line.at(j))) {
                    i = j;
                    while (i < n && isAsciiDigit(line.at(i)))
                        ++i;
                }
            }
            spans << Span{from, i - from, Token::Number};
        } else if (isIdentStart(c)) {
            // The whole word is read before the lookup, so "begin1" is no keyword and the digit in
            // "x1" is not coloured as a number.
            const int from = i;
            while (i < n && isIdentChar(line.at(i)))
                ++i;
            if (isKeyword(line.mid(from, i - from)))
                spans << Span{from, i - from, Token::Keyword};
        } else {
            ++i;
        }
    }
    return spans;
}

void PascalHighlighter::highlightBlock(const QString& text)
{
    int state = previousBlockState();
    // Qt gives -1 when there is no previous block or its state was never set.
    if (state < 0)
        state = Normal;
    for (const Span& s : scan(text, state))
        setFormat(s.start, s.length, format(s.token));
    // Stored after the scan has updated it. When the value differs from the block's old one, Qt
    // goes on to highlight the next block, so opening or closing a comment recolours the lines
    // below.
    setCurrentBlockState(state);
}

}  // namespace kit::ui
