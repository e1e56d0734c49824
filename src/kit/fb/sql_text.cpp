/*
 * Rewrites and splits SQL text by scanning it, without a full parse. parseParams replaces named
 * markers with question marks and records which name each one stands for; splitScript cuts a
 * script at its current terminator and notes the line where each statement starts. Both step over
 * strings, quoted names and comments through skipOpaque, so a colon or terminator inside them has
 * no effect. The two quoting functions double the embedded quotes that such a scan reads as
 * content.
 */
#include "kit/fb/sql_text.h"


namespace kit::fb {

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

QChar closingQuoteOf(QChar open)
{
    switch (open.unicode()) {
    case '(': return u')';
    case '{': return u'}';
    case '[': return u']';
    case '<': return u'>';
    default: return open;
    }
}

// Scans the element starting at i that must be copied verbatim (literal, quoted identifier,
// comment). Returns the index after it, or i when there is no such element at i.
qsizetype skipOpaque(const QString& s, qsizetype i)
{
    const qsizetype n = s.size();
    const QChar c = s[i];
    if (c == u'\'' || c == u'"') {
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                // A doubled quote belongs to the content, so the scan goes on behind the pair.
                // Without a closing quote the rest of the text counts as opaque.
                if (j + 1 < n && s[j + 1] == c) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    // The q must not continue an identifier: in seq'...' the quote starts an ordinary string.
    if ((c == u'q' || c == u'Q') && i + 2 < n && s[i + 1] == u'\'' && (i == 0 || !isIdentChar(s[i - 1]))) {
        const QChar close = closingQuoteOf(s[i + 2]);
        for (qsizetype j = i + 3; j + 1 < n; ++j)
            if (s[j] == close && s[j + 1] == u'\'')
                return j + 2;
        return n;
    }
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
        // The line feed is part of the skipped range, so a caller that copies the range keeps the
        // comment apart from the next line.
        const qsizetype e = s.indexOf(u'\n', i);
        return e < 0 ? n : e + 1;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
        const qsizetype e = s.indexOf(QLatin1String("*/"), i + 2);
        return e < 0 ? n : e + 2;
    }
    return i;
}

// The first `count` words of the statement, upper-cased, skipping comments and blanks.
QStringList leadingWords(const QString& s, int count)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && words.size() < count) {
        if (s[i].isSpace()) {
            ++i;
            continue;
        }
        const qsizetype j = skipOpaque(s, i);
        if (j != i) {
            // A quoted piece can't be a keyword and ends the search, whereas a comment is passed
            // over.
            if (s[i] == u'\'' || s[i] == u'"')
                break;
            i = j;
            continue;
        }
        // Any other character ends the search too, so the list may hold fewer words than asked
        // for, or none.
        if (!isIdentStart(s[i]))
            break;
        qsizetype e = i;
        while (e < n && isIdentChar(s[e]))
            ++e;
        words << s.mid(i, e - i).toUpper();
        i = e;
    }
    return words;
}

} // namespace

ParsedSql parseParams(const QString& sql)
{
    ParsedSql out;
    const QStringList head = leadingWords(sql, 2);
    const QString first = head.value(0);
    // These statements may hold a PSQL body where :name means a variable, so the text goes through
    // unchanged, with no names or positions.
    if (first == u"CREATE" || first == u"ALTER" || first == u"RECREATE") {
        out.sql = sql;
        return out;
    }
    // EXECUTE BLOCK can take parameters in its header, while a colon in its body marks a variable.
    // The scan below therefore replaces markers only until it meets the AS that opens the body.
    const bool executeBlock = first == u"EXECUTE" && head.value(1) == u"BLOCK";
    bool inBody = false;
    int depth = 0;
    bool seenBlock = false;

    out.sql.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const qsizetype j = skipOpaque(sql, i);
        if (j != i) {
            out.sql.append(QStringView(sql).mid(i, j - i));
            i = j;
            continue;
        }
        if (inBody) {
            out.sql.append(c);
            ++i;
            continue;
        }
        if (c == u':') {
            // Copied as a pair, so the second colon can't start a marker with the word behind it.
            if (i + 1 < n && sql[i + 1] == u':') {
                out.sql.append(QLatin1String("::"));
                i += 2;
                continue;
            }
            if (i + 1 < n && isIdentStart(sql[i + 1])) {
                qsizetype e = i + 1;
                while (e < n && isIdentChar(sql[e]))
                    ++e;
                // Upper-casing makes :id and :ID one parameter. "select :a, :b, :A" gives three
                // question marks, the names A and B, and the positions 0, 1, 0.
                const QString name = sql.mid(i + 1, e - i - 1).toUpper();
                qsizetype idx = out.names.indexOf(name);
                if (idx < 0) {
                    idx = out.names.size();
                    out.names << name;
                }
                out.positions.push_back(int(idx));
                out.sql.append(u'?');
                i = e;
                continue;
            }
        }
        // Depth keeps an AS inside parentheses, such as that of a CAST in a default value, from
        // being taken for the start of the body.
        if (executeBlock) {
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            else if (isIdentStart(c) && (i == 0 || !isIdentChar(sql[i - 1]))) {
                qsizetype e = i;
                while (e < n && isIdentChar(sql[e]))
                    ++e;
                const QString word = sql.mid(i, e - i).toUpper();
                out.sql.append(QStringView(sql).mid(i, e - i));
                i = e;
                if (word == u"BLOCK")
                    seenBlock = true;
                else if (seenBlock && depth == 0 && word == u"AS")
                    inBody = true;
                continue;
            }
        }
        out.sql.append(c);
        ++i;
    }
    return out;
}

// Doubles each single quote and encloses the result: it's becomes 'it''s'.
QString quoteString(const QString& text)
{
    QString r;
    r.reserve(text.size() + 2);
    r.append(u'\'');
    for (QChar c : text) {
        if (c == u'\'')
            r.append(u'\'');
        r.append(c);
    }
    r.append(u'\'');
    return r;
}

// The letter case is kept, and a quoted name is case-sensitive in SQL, so the caller must pass the
// name exactly as it is stored.
QString quoteIdentifier(const QString& name)
{
    QString r = name;
    r.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + r + u'"';
}

std::vector<ScriptStatement> splitScript(const QString& script)
{
    std::vector<ScriptStatement> out;
    QString term = QStringLiteral(";");
    const qsizetype n = script.size();
    qsizetype start = 0;
    qsizetype i = 0;

    // Statements come in order, so lines are counted forward from the previous one.
    qsizetype linePos = 0;
    int line = 1;
    // Counts only forward from the last position, so calls must come with rising positions; a
    // smaller one would get the line already reached.
    auto lineOf = [&](qsizetype pos) {
        for (; linePos < pos && linePos < n; ++linePos)
            if (script[linePos] == u'\n')
                ++line;
        return line;
    };
    auto firstCodeChar = [&](qsizetype from, qsizetype to) {
        qsizetype k = from;
        while (k < to) {
            if (script[k].isSpace()) {
                ++k;
                continue;
            }
            // Quotes are tested first because skipOpaque would step over them like a comment,
            // though a string or quoted name is code.
            if (script[k] == u'\'' || script[k] == u'"')
                return k;
            const qsizetype j = skipOpaque(script, k);
            if (j == k)
                return k;
            k = j;
        }
        return to;
    };
    auto flush = [&](qsizetype from, qsizetype to) {
        const qsizetype b = firstCodeChar(from, to);
        if (b >= to)
            return; // only blanks and comments
        // Keep comments that stand inside the statement; drop leading ones.
        QString text = script.mid(b, to - b).trimmed();
        if (!text.isEmpty())
            out.push_back({text, lineOf(b)});
    };

    qsizetype begin = -1;   // first code character of the current statement
    // The value of start for which begin was computed. It saves searching again for every
    // character; -1 forces the first search.
    qsizetype beginFor = -1;
    while (i < n) {
        const qsizetype j = skipOpaque(script, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (beginFor != start) {
            begin = firstCodeChar(start, n);
            beginFor = start;
        }
        // SET TERM <new><old> at the start of a statement.
        if (begin == i && (script[i] == u's' || script[i] == u'S')) {
            // Looks at the next 64 characters only, which spares copying the rest of the script
            // for each statement that starts with S.
            const QStringList w = leadingWords(script.mid(i, 64), 2);
            if (w.size() == 2 && w[0] == u"SET" && w[1] == u"TERM") {
                qsizetype k = i + 3;
                while (k < n && !(script[k] == u't' || script[k] == u'T'))
                    ++k;
                k += 4;
                while (k < n && script[k].isSpace())
                    ++k;
                // The new terminator runs up to a blank or the old terminator.
                qsizetype e = k;
                // Stopping at the old terminator as well lets "SET TERM ^;" work without a blank:
                // the new terminator is ^ and not ^;.
                while (e < n && !script[e].isSpace() && QStringView(script).mid(e, term.size()) != term)
                    ++e;
                if (e == k)
                    e = k + 1; // "SET TERM ;;" style: one character
                const QString newTerm = script.mid(k, e - k);
                // The old terminator still ends this statement. In "SET TERM ^ ;" the ^ is at 9
                // and the semicolon at 11, so the next statement starts at 12. The SET TERM itself
                // isn't added to the result; if it has no terminator, the scan ends here.
                const qsizetype end = script.indexOf(term, e);
                i = end < 0 ? n : end + term.size();
                start = i;
                term = newTerm;
                continue;
            }
        }
        if (QStringView(script).mid(i, term.size()) == term) {
            // The terminator is left out of the statement's text, and two in a row add nothing,
            // since flush drops an empty range.
            flush(start, i);
            i += term.size();
            start = i;
            continue;
        }
        ++i;
    }
    // The last statement needs no terminator; blanks and comments alone at the end add nothing.
    flush(start, n);
    return out;
}

} // namespace kit::fb
