// The lexer of the script language: Pascal tokens with their line and column. Names and
// reserved words are case-insensitive; strings join quoted parts and #nn character codes.
#pragma once

#include <QString>
#include <vector>

namespace kit::script {

enum class Tok {
    End, Ident, Int, Real, Str,
    // operators and punctuation
    Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, Assign, LParen, RParen, LBracket, RBracket,
    Comma, Semi, Colon, Dot, DotDot, Caret, At, PlusAssign, MinusAssign,
    // reserved words
    KwAnd, KwArray, KwBegin, KwCase, KwConst, KwDiv, KwDo, KwDownto, KwElse, KwEnd, KwExcept,
    KwFinally, KwFor, KwForward, KwFunction, KwIf, KwIn, KwIs, KwMod, KwNil, KwNot, KwOf, KwOr,
    KwOn, KwProcedure, KwProgram, KwRaise, KwRepeat, KwSet, KwShl, KwShr, KwThen, KwTo, KwTry,
    KwType, KwUntil, KwUses, KwVar, KwWhile, KwWith, KwXor, KwAs, KwOut
};

struct Token {
    Tok kind = Tok::End;
    QString text;       // identifier as written, string value
    QString lower;      // identifier in lower case
    long long ival = 0;
    double rval = 0;
    int line = 1;
    int col = 1;
};

// A lexical error (an open string or comment, a stray character).
struct LexError {
    QString message;
    int line, col;
};

// Splits the whole text; throws LexError.
std::vector<Token> tokenize(const QString& text);
QString tokenText(Tok kind);

} // namespace kit::script
