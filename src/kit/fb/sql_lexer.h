// Reads a statement into tokens the way the Firebird 3 engine reads it, byte by byte on the
// UTF-8 text the connection sends (connections always use UTF8; the statement text goes as
// the bytes of QString::toUtf8()):
// - blanks are space, tab, line feed and carriage return only (a form feed, a vertical tab or
//   any other control or non-ASCII byte outside a literal is a token the engine refuses);
// - "--" runs to the next line feed or carriage return (or the end), "/*" to the first "*/"
//   after it (not nested; an unclosed one is an error);
// - '...' with '' inside; "..." a quoted name with "" inside (dialect 3);
// - q'<c>...<c>' for any ASCII c, with ( [ { < closed by ) ] } >; the first <closing c>'
//   ends it; when there is none, the q is a name of its own and the quote starts a string;
// - x'...' a hex string when it holds an even number of hex digits and nothing else;
//   otherwise x is a name and the quote starts a string;
// - _NAME a character set introducer; names are a letter then letters, digits, _ and $, where
//   the braces { and } count as letters;
// - numbers: 0x with hex digits, or digits with one '.' and an exponent (an exponent without
//   digits is an error); a name may follow a number at once (1ABC is 1 and ABC);
// - operators of two characters (||, <=, >=, <>, !=, ^=, ~=, !<, ^<, ~<, !>, ^>, ~>) and
//   single characters.
// The engine takes a statement up to its first zero byte; a text with one is marked so.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace kit::fb {

struct SqlToken {
    enum class Kind {
        Name,         // unquoted name or keyword (text upper-cased)
        QuotedName,   // "..." (text as written, without quotes, "" undoubled)
        String,       // '...', q'...', x'...' (text as written, with its quotes)
        Introducer,   // _NAME (upper-cased)
        Number,
        Symbol,       // an operator or punctuation
        Bad,          // what the engine refuses: a stray byte, a malformed number
    };
    Kind kind = Kind::Symbol;
    QByteArray text;
    int begin = 0;   // byte offsets in the UTF-8 text
    int end = 0;
};

struct SqlLexed {
    enum class Error { None, UnclosedComment, UnclosedString, UnclosedName, ZeroByte };
    std::vector<SqlToken> tokens;
    Error error = Error::None;
    int errorAt = 0;   // byte offset of the piece that is not closed
    QByteArray utf8;   // the text that was read
};

SqlLexed lexSql(const QByteArray& utf8);
inline SqlLexed lexSql(const QString& sql) { return lexSql(sql.toUtf8()); }

// The tokens joined by single blanks, comments dropped: what the engine must read the same way
// as the original when the reading above is right.
QByteArray joinTokens(const std::vector<SqlToken>& tokens, const QByteArray& utf8);

} // namespace kit::fb
