/*
 * Turns script text into a flat vector of tokens in one forward pass, each token carrying the line
 * and column where it starts. The pass alternates between two steps: skip blanks and comments,
 * then pick a scanner from the next character and consume one token. Words are looked up in the
 * keyword table in lower case, so keywords match in any case, and the same table is searched
 * backwards to turn a token kind into readable text. Malformed input leaves by a thrown LexError
 * with a position, and the tokens gathered so far are lost with it.
 */
#include "kit/script/lexer.h"

#include <QHash>

namespace kit::script {

namespace {

// Keys must be lower case, because the lookup is made with the lowered word. Each word has a kind
// of its own, which lets tokenText go back from a kind to a single word.
const QHash<QString, Tok>& keywords()
{
    // Built once, on the first call; later calls return a reference to the same table.
    static const QHash<QString, Tok> k = {
        {"and", Tok::KwAnd}, {"array", Tok::KwArray}, {"begin", Tok::KwBegin}, {"case", Tok::KwCase},
        {"const", Tok::KwConst}, {"div", Tok::KwDiv}, {"do", Tok::KwDo}, {"downto", Tok::KwDownto},
        {"else", Tok::KwElse}, {"end", Tok::KwEnd}, {"except", Tok::KwExcept}, {"finally", Tok::KwFinally},
        {"for", Tok::KwFor}, {"forward", Tok::KwForward}, {"function", Tok::KwFunction}, {"if", Tok::KwIf},
        {"in", Tok::KwIn}, {"is", Tok::KwIs}, {"mod", Tok::KwMod}, {"nil", Tok::KwNil}, {"not", Tok::KwNot},
        {"of", Tok::KwOf}, {"or", Tok::KwOr}, {"on", Tok::KwOn}, {"procedure", Tok::KwProcedure},
        {"program", Tok::KwProgram}, {"raise", Tok::KwRaise}, {"repeat", Tok::KwRepeat}, {"set", Tok::KwSet},
        {"shl", Tok::KwShl}, {"shr", Tok::KwShr}, {"then", Tok::KwThen}, {"to", Tok::KwTo}, {"try", Tok::KwTry},
        {"type", Tok::KwType}, {"until", Tok::KwUntil}, {"uses", Tok::KwUses}, {"var", Tok::KwVar},
        {"while", Tok::KwWhile}, {"with", Tok::KwWith}, {"xor", Tok::KwXor}, {"as", Tok::KwAs},
        {"out", Tok::KwOut}};
    return k;
}

// Digits are left out here and accepted only from the second character on, so 1a splits into a
// number and an identifier. Letters are Unicode letters, so names need not be Latin.
bool identStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

} // namespace

// Literals and punctuation have fixed texts in the switch; keywords fall through to a search of
// the table.
QString tokenText(Tok kind)
{
    switch (kind) {
    case Tok::End: return QStringLiteral("конец текста");
    case Tok::Ident: return QStringLiteral("идентификатор");
    case Tok::Int:
    case Tok::Real: return QStringLiteral("число");
    case Tok::Str: return QStringLiteral("строка");
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Eq: return "'='";
    case Tok::Ne: return "'<>'";
    case Tok::Lt: return "'<'";
    case Tok::Le: return "'<='";
    case Tok::Gt: return "'>'";
    case Tok::Ge: return "'>='";
    case Tok::Assign: return "':='";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::Comma: return "','";
    case Tok::Semi: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Dot: return "'.'";
    case Tok::DotDot: return "'..'";
    default: break;
    }
    // A linear walk over the hash by value. The kinds in it are distinct, so the hash's
    // unspecified order cannot change the answer.
    for (auto it = keywords().begin(); it != keywords().end(); ++it)
        if (it.value() == kind)
            return QLatin1Char('\'') + it.key() + QLatin1Char('\'');
    return QStringLiteral("?");
}

std::vector<Token> tokenize(const QString& text)
{
    std::vector<Token> out;
    // The index i runs over the whole text, while lineStart is the index of the current line's
    // first character. Columns are therefore i - lineStart + 1, counted in UTF-16 units, with a
    // tab as one.
    int i = 0, line = 1, lineStart = 0;
    const int n = text.size();
    // Reading past the end gives a null character, which equals no delimiter and is no digit, so
    // the look-ahead tests below need no bounds checks.
    auto at = [&](int k) { return k < n ? text[k] : QChar(); };
    // Takes the index of the line break itself. For "ab\ncd" the break is at 2, lineStart becomes
    // 3, and c gets column 1. Any loop that can step over a line break must call this, or later
    // positions drift.
    auto newline = [&](int k) {
        ++line;
        lineStart = k + 1;
    };
    while (true) {
        // Blanks and the three comment forms.
        while (i < n) {
            const QChar c = text[i];
            if (c == QLatin1Char('\n')) {
                newline(i);
                ++i;
            } else if (c.isSpace()) {
                ++i;
            } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('/')) {
                // Stops at the line break without consuming it, so the next turn of the loop
                // counts the line.
                while (i < n && text[i] != QLatin1Char('\n'))
                    ++i;
            } else if (c == QLatin1Char('{')) {
                // The opening position is kept so that an unclosed comment is reported where it
                // begins, not at the end of the text.
                const int sl = line, sc = i - lineStart + 1;
                ++i;
                // The first closing brace ends the comment; nesting is not counted.
                while (i < n && text[i] != QLatin1Char('}')) {
                    if (text[i] == QLatin1Char('\n'))
                        newline(i);
                    ++i;
                }
                if (i >= n)
                    throw LexError{QStringLiteral("Незакрытый комментарий"), sl, sc};
                ++i;
            } else if (c == QLatin1Char('(') && at(i + 1) == QLatin1Char('*')) {
                const int sl = line, sc = i - lineStart + 1;
                // Both opening characters are skipped first, so the star in "(*)" cannot also
                // serve as the start of the closing pair.
                i += 2;
                while (i < n && !(text[i] == QLatin1Char('*') && at(i + 1) == QLatin1Char(')'))) {
                    if (text[i] == QLatin1Char('\n'))
                        newline(i);
                    ++i;
                }
                if (i >= n)
                    throw LexError{QStringLiteral("Незакрытый комментарий"), sl, sc};
                i += 2;
            } else {
                break;
            }
        }
        Token t;
        // Taken after the blanks and before scanning, so the token and any error inside it point
        // at its first character.
        t.line = line;
        t.col = i - lineStart + 1;
        if (i >= n) {
            t.kind = Tok::End;
            out.push_back(t);
            return out;
        }
        const QChar c = text[i];
        if (identStart(c)) {
            const int s = i;
            while (i < n && (identStart(text[i]) || text[i].isDigit()))
                ++i;
            // The spelling is kept as written next to the lowered form, for keywords as well as
            // identifiers.
            t.text = text.mid(s, i - s);
            t.lower = t.text.toLower();
            const auto kw = keywords().constFind(t.lower);
            t.kind = kw == keywords().constEnd() ? Tok::Ident : kw.value();
        } else if (c.isDigit()) {
            const int s = i;
            while (i < n && text[i].isDigit())
                ++i;
            bool real = false;
            // A dot belongs to the number only when a digit follows. In 1..5 the second character
            // after 1 is another dot, so the result is Int 1, DotDot, Int 5.
            if (at(i) == QLatin1Char('.') && at(i + 1).isDigit()) {
                real = true;
                ++i;
                while (i < n && text[i].isDigit())
                    ++i;
            }
            // An exponent needs at least one digit, after an optional sign. Without it the e is
            // left alone: 2e gives Int 2 and then the identifier e.
            if ((at(i) == QLatin1Char('e') || at(i) == QLatin1Char('E')) &&
                (at(i + 1).isDigit() || ((at(i + 1) == QLatin1Char('-') || at(i + 1) == QLatin1Char('+')) && at(i + 2).isDigit()))) {
                real = true;
                // Skips the e and the character after it, be it a sign or the first digit; the
                // loop takes whatever digits remain.
                i += 2;
                while (i < n && text[i].isDigit())
                    ++i;
            }
            const QString num = text.mid(s, i - s);
            if (real) {
                t.kind = Tok::Real;
                t.rval = num.toDouble();
            } else {
                bool ok = false;
                t.ival = num.toLongLong(&ok);
                // Whole numbers too large for 64 bits become Real: 9223372036854775807 stays Int,
                // while 9223372036854775808 is read again as a double.
                t.kind = ok ? Tok::Int : Tok::Real;
                if (!ok)
                    t.rval = num.toDouble();
            }
        } else if (c == QLatin1Char('$')) {
            // Steps past the dollar sign, so s marks the first hex digit and an empty run shows as
            // i == s. $FF gives 255.
            const int s = ++i;
            while (i < n && (text[i].isDigit() || QStringLiteral("abcdefABCDEF").contains(text[i])))
                ++i;
            if (i == s)
                throw LexError{QStringLiteral("Ожидается шестнадцатеричное число"), t.line, t.col};
            t.kind = Tok::Int;
            t.ival = text.mid(s, i - s).toLongLong(nullptr, 16);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            // 'it''s' #13#10 'more': one string.
            QString value;
            // Quoted pieces and character codes that touch are gathered into one value: 'a'#65'b'
            // gives aAb.
            while (i < n && (text[i] == QLatin1Char('\'') || text[i] == QLatin1Char('#'))) {
                if (text[i] == QLatin1Char('#')) {
                    ++i;
                    long long code = 0;
                    if (at(i) == QLatin1Char('$')) {
                        const int s = ++i;
                        while (i < n && (text[i].isDigit() || QStringLiteral("abcdefABCDEF").contains(text[i])))
                            ++i;
                        code = text.mid(s, i - s).toLongLong(nullptr, 16);
                        if (i == s)
                            throw LexError{QStringLiteral("Ожидается код символа"), t.line, t.col};
                    } else {
                        const int s = i;
                        while (i < n && text[i].isDigit())
                            ++i;
                        if (i == s)
                            throw LexError{QStringLiteral("Ожидается код символа"), t.line, t.col};
                        code = text.mid(s, i - s).toLongLong();
                    }
                    value += QChar(static_cast<char16_t>(code));
                } else {
                    ++i;
                    while (true) {
                        // A quoted piece must close on its own line, which is why this loop has no
                        // line counting.
                        if (i >= n || text[i] == QLatin1Char('\n'))
                            throw LexError{QStringLiteral("Незакрытая строка"), t.line, t.col};
                        if (text[i] == QLatin1Char('\'')) {
                            // A doubled quote stands for one quote and does not end the piece, so
                            // '''' is a string holding a single quote and '' is empty.
                            if (at(i + 1) == QLatin1Char('\'')) {
                                value += QLatin1Char('\'');
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        value += text[i++];
                    }
                }
            }
            t.kind = Tok::Str;
            t.text = value;
        } else {
            // Pairs are tried before single characters; otherwise := would come out as Colon and
            // Eq.
            auto two = [&](char a, char b) { return c == QLatin1Char(a) && at(i + 1) == QLatin1Char(b); };
            // Stays 1 unless a pair matched, and is added to i once, after the kind is known.
            int len = 1;
            if (two(':', '='))
                t.kind = Tok::Assign, len = 2;
            else if (two('<', '>'))
                t.kind = Tok::Ne, len = 2;
            else if (two('<', '='))
                t.kind = Tok::Le, len = 2;
            else if (two('>', '='))
                t.kind = Tok::Ge, len = 2;
            else if (two('.', '.'))
                t.kind = Tok::DotDot, len = 2;
            else if (two('+', '='))
                t.kind = Tok::PlusAssign, len = 2;
            else if (two('-', '='))
                t.kind = Tok::MinusAssign, len = 2;
            else {
                switch (c.unicode()) {
                case '+': t.kind = Tok::Plus; break;
                case '-': t.kind = Tok::Minus; break;
                case '*': t.kind = Tok::Star; break;
                case '/': t.kind = Tok::Slash; break;
                case '=': t.kind = Tok::Eq; break;
                case '<': t.kind = Tok::Lt; break;
                case '>': t.kind = Tok::Gt; break;
                case '(': t.kind = Tok::LParen; break;
                case ')': t.kind = Tok::RParen; break;
                case '[': t.kind = Tok::LBracket; break;
                case ']': t.kind = Tok::RBracket; break;
                case ',': t.kind = Tok::Comma; break;
                case ';': t.kind = Tok::Semi; break;
                case ':': t.kind = Tok::Colon; break;
                case '.': t.kind = Tok::Dot; break;
                case '^': t.kind = Tok::Caret; break;
                case '@': t.kind = Tok::At; break;
                default:
                    throw LexError{QStringLiteral("Недопустимый символ '%1'").arg(c), t.line, t.col};
                }
            }
            i += len;
        }
        out.push_back(std::move(t));
    }
}

} // namespace kit::script
