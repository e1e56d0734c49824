// SQL text helpers: the :NAME parameter parser, the quoting helper and the statement
// splitter the script runner uses.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace kit::fb {

// SQL with client parameters written as :NAME, rewritten to Firebird's positional '?'.
struct ParsedSql {
    QString sql;               // the text with every parameter replaced by '?'
    QStringList names;         // distinct parameter names, upper-cased, in order of first use
    std::vector<int> positions;    // for each '?' in order: its index in names
};

// Finds :NAME parameters (letters, digits, '_' and '$'; matched case-insensitively).
// Skipped: string literals ('...' and q'{...}'), quoted identifiers, -- and /* */ comments,
// '::', the bodies of EXECUTE BLOCK (after its AS; its input list does take parameters) and
// whole CREATE / ALTER / RECREATE statements (procedure and trigger bodies use :VAR for
// their own variables; DDL takes no client parameters).
ParsedSql parseParams(const QString& sql);

// 'O''Brien' - a string literal for the rare text that must stand inside SQL.
QString quoteString(const QString& text);
// "Name" - a quoted identifier; double quotes inside are doubled. Firebird's quoted identifiers
// are case-sensitive: pass the stored (usually upper-case) name.
QString quoteIdentifier(const QString& name);

// One statement of an SQL script, as split by splitScript().
struct ScriptStatement {
    QString text;   // without the terminator, trimmed
    int line = 0;   // 1-based line of the first character
};
// Splits a script on the current terminator (';' until SET TERM changes it). SET TERM
// statements themselves are consumed and not returned. Comments and literals are respected.
std::vector<ScriptStatement> splitScript(const QString& script);

} // namespace kit::fb
