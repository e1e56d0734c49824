/*
 * Walks the UTF-8 bytes once from left to right and cuts them into tokens that carry a kind, a
 * text and the byte range they came from. The order of the tests decides the reading: literals
 * that begin with a letter are tried before names, and two-character operators before single
 * symbols. An unclosed comment, string or quoted name, or a zero byte, ends the read with an error
 * and its offset. A malformed piece becomes a Bad token instead, and the read goes on. joinTokens
 * uses the byte ranges to rebuild a text from the same source.
 */
#include "kit/fb/sql_lexer.h"

namespace kit::fb {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The engine counts the braces among the letters: {A} is a name.
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '{' || c == '}';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isNameChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '$';
}

// A character outside the four bracket pairs closes itself, so q'!a!' ends at the second
// exclamation mark.
char closingOf(char c)
{
    switch (c) {
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    case '<':
        return '>';
    default:
        return c;
    }
}

bool twoCharOperator(char a, char b)
{
    switch (a) {
    case '|':
        return b == '|';
    case '<':
        return b == '=' || b == '>';
    case '>':
        return b == '=';
    case '!':
    case '^':
    case '~':
        return b == '=' || b == '<' || b == '>';
    default:
        return false;
    }
}

} // namespace

SqlLexed lexSql(const QByteArray& utf8)
{
    SqlLexed out;
    out.utf8 = utf8;
    // Tested before any token is made, so a ZeroByte result has an empty token list.
    const int zero = int(utf8.indexOf('\0'));
    if (zero >= 0) {
        out.error = SqlLexed::Error::ZeroByte;
        out.errorAt = zero;
        return out;
    }
    const char* s = utf8.constData();
    const int n = int(utf8.size());
    // begin and end give the range in the source, while text may differ from it (upper-cased or
    // with quotes undoubled).
    auto add = [&](SqlToken::Kind kind, int begin, int end, QByteArray text) {
        SqlToken t;
        t.kind = kind;
        t.begin = begin;
        t.end = end;
        t.text = std::move(text);
        out.tokens.push_back(std::move(t));
    };
    // Returns a copy of out, so the tokens read before the error stay in the result.
    auto fail = [&](SqlLexed::Error e, int at) {
        out.error = e;
        out.errorAt = at;
        return out;
    };

    int i = 0;
    while (i < n) {
        const char c = s[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            i += 2;
            while (i < n && s[i] != '\n' && s[i] != '\r')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const int end = int(utf8.indexOf("*/", i + 2));
            if (end < 0)
                return fail(SqlLexed::Error::UnclosedComment, i);
            i = end + 2;
            continue;
        }
        const int begin = i;
        if ((c == 'q' || c == 'Q') && i + 2 < n && s[i + 1] == '\'' && static_cast<unsigned char>(s[i + 2]) < 0x80) {
            const char close = closingOf(s[i + 2]);
            int j = i + 3;
            // The closing character counts only with a quote right behind it: in q'(a)b)' the
            // first ) is followed by b and stays part of the literal.
            while (j + 1 < n && !(s[j] == close && s[j + 1] == '\''))
                ++j;
            if (j + 1 < n) {
                add(SqlToken::Kind::String, begin, j + 2, utf8.mid(begin, j + 2 - begin));
                i = j + 2;
                continue;
            }
            // Not closed: q is a name and the quote starts an ordinary string.
        }
        if ((c == 'x' || c == 'X') && i + 1 < n && s[i + 1] == '\'') {
            int j = i + 2;
            while (j < n && isHex(s[j]))
                ++j;
            // x'0A' has two digits and is one String; x'ABC' has three, so x is read as a name
            // below and 'ABC' as a string on the next turn.
            if (j < n && s[j] == '\'' && (j - i - 2) % 2 == 0) {
                add(SqlToken::Kind::String, begin, j + 1, utf8.mid(begin, j + 1 - begin));
                i = j + 1;
                continue;
            }
        }
        if (c == '\'' || c == '"') {
            QByteArray inner;
            int j = i + 1;
            for (;;) {
                if (j >= n)
                    return fail(c == '\'' ? SqlLexed::Error::UnclosedString : SqlLexed::Error::UnclosedName, i);
                if (s[j] == c) {
                    // A doubled quote is one quote of the content and doesn't end the piece:
                    // "a""b" gives the text a"b.
                    if (j + 1 < n && s[j + 1] == c) {
                        inner += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                inner += s[j];
                ++j;
            }
            if (c == '\'')
                add(SqlToken::Kind::String, begin, j + 1, utf8.mid(begin, j + 1 - begin));
            else
                add(SqlToken::Kind::QuotedName, begin, j + 1, inner);
            i = j + 1;
            continue;
        }
        if (isLetter(c) || c == '_') {
            int j = i + 1;
            // After a q or x whose literal did not form, the name ends before the quote.
            while (j < n && isNameChar(s[j]))
                ++j;
            add(c == '_' ? SqlToken::Kind::Introducer : SqlToken::Kind::Name, begin, j, utf8.mid(begin, j - begin).toUpper());
            i = j;
            continue;
        }
        if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
            int j = i;
            // Needs a hex digit after the x; otherwise 0x is read as the number 0 followed by the
            // name X.
            if (c == '0' && i + 2 < n && (s[i + 1] == 'x' || s[i + 1] == 'X') && isHex(s[i + 2])) {
                j = i + 2;
                while (j < n && isHex(s[j]))
                    ++j;
                add(SqlToken::Kind::Number, begin, j, utf8.mid(begin, j - begin));
                i = j;
                continue;
            }
            while (j < n && isDigit(s[j]))
                ++j;
            // Takes one point only, so 1.2.3 becomes the numbers 1.2 and .3.
            if (j < n && s[j] == '.') {
                ++j;
                while (j < n && isDigit(s[j]))
                    ++j;
            }
            SqlToken::Kind kind = SqlToken::Kind::Number;
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                int k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && isDigit(s[k])) {
                    while (k < n && isDigit(s[k]))
                        ++k;
                } else {
                    kind = SqlToken::Kind::Bad;   // an exponent without digits
                }
                // The token covers the e and a sign even when no digit follows: 1e+ is a single
                // Bad token, not a number and a name.
                j = k;
            }
            add(kind, begin, j, utf8.mid(begin, j - begin));
            i = j;
            continue;
        }
        if (i + 1 < n && twoCharOperator(c, s[i + 1])) {
            add(SqlToken::Kind::Symbol, begin, i + 2, utf8.mid(begin, 2));
            i += 2;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            int j = i + 1;
            // Continuation bytes have the form 10xxxxxx. A lead byte takes those behind it along,
            // while a stray continuation byte is a Bad token by itself.
            if (u >= 0xC0)   // the whole character, for the message
                while (j < n && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
                    ++j;
            add(SqlToken::Kind::Bad, begin, j, utf8.mid(begin, j - begin));
            i = j;
            continue;
        }
        add(SqlToken::Kind::Symbol, begin, i + 1, utf8.mid(begin, 1));
        ++i;
    }
    return out;
}

QByteArray joinTokens(const std::vector<SqlToken>& tokens, const QByteArray& utf8)
{
    QByteArray out;
    for (const SqlToken& t : tokens) {
        if (!out.isEmpty())
            out += ' ';
        // Cut from the source, not from t.text, which has lost the letter case of names and the
        // quotes of quoted ones. So utf8 must be the text the tokens were read from.
        out += utf8.mid(t.begin, t.end - t.begin);
    }
    return out;
}

} // namespace kit::fb
