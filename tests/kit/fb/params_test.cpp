// The :NAME parameter parser and the quoting helper.
#include "kit/fb/sql_text.h"

#include <gtest/gtest.h>

using kit::fb::parseParams;

namespace {

// Checks the helpers that work on SQL as plain text, with no database: the parameter parser, the
// quoting functions and the script splitter. The parser is driven by a table of cases, each
// pairing an input with the rewritten text, the names and the positions expected from it. The
// splitter gets one script that mixes terminators, comments and literals, and its statements are
// checked for text and starting line.
struct ParamCase {
    const char* sql;
    const char* expected;   // the rewritten text
    // Upper-cased and without repeats, in order of first appearance.
    QStringList names;
    // One entry for each "?" in the rewritten text, an index into names: ":X ... :x ... :Y" gives
    // 0, 0, 1.
    std::vector<int> positions;
};

TEST(ParamParser, Table)
{
    // A colon inside a literal, a quoted identifier or a comment is left alone, as is "::". In
    // EXECUTE BLOCK only the header's parameters are replaced: after AS, ":P" refers to a variable
    // of the block. Procedure and trigger definitions stay untouched for the same reason.
    const ParamCase cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B"}, {0, 1}},
        {"UPDATE T SET X = :X WHERE X = :x OR Y = :Y", "UPDATE T SET X = ? WHERE X = ? OR Y = ?", {"X", "Y"}, {0, 0, 1}},
        {"SELECT ':A' FROM T WHERE N = 'it''s :B' AND C = :C", "SELECT ':A' FROM T WHERE N = 'it''s :B' AND C = ?",
         {"C"}, {0}},
        {"SELECT \"A:B\" FROM T WHERE X = :P1", "SELECT \"A:B\" FROM T WHERE X = ?", {"P1"}, {0}},
        {"SELECT 1 FROM T -- :NOT\nWHERE X = :YES /* :NO */", "SELECT 1 FROM T -- :NOT\nWHERE X = ? /* :NO */", {"YES"}, {0}},
        {"SELECT a::int FROM T", "SELECT a::int FROM T", {}, {}},
        {"SELECT q'{:NO}' FROM T WHERE Z = :Z$1_", "SELECT q'{:NO}' FROM T WHERE Z = ?", {"Z$1_"}, {0}},
        {"EXECUTE BLOCK (P INT = :P, Q VARCHAR(10) = :Q) RETURNS (R INT) AS DECLARE V INT; "
         "BEGIN V = :P; R = :V; SUSPEND; END",
         "EXECUTE BLOCK (P INT = ?, Q VARCHAR(10) = ?) RETURNS (R INT) AS DECLARE V INT; "
         "BEGIN V = :P; R = :V; SUSPEND; END",
         {"P", "Q"}, {0, 1}},
        {"execute block as declare x int; begin select 1 from rdb$database into :x; end",
         "execute block as declare x int; begin select 1 from rdb$database into :x; end", {}, {}},
        {"CREATE PROCEDURE P (A INT) AS BEGIN INSERT INTO T VALUES (:A); END",
         "CREATE PROCEDURE P (A INT) AS BEGIN INSERT INTO T VALUES (:A); END", {}, {}},
        {"/* c */ recreate trigger TR for T before insert as begin new.id = :x; end",
         "/* c */ recreate trigger TR for T before insert as begin new.id = :x; end", {}, {}},
        {"INSERT INTO T (A) VALUES (:Имя)", "INSERT INTO T (A) VALUES (?)", {"ИМЯ"}, {0}},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.sql);
        // The case with a Cyrillic parameter name needs the UTF-8 conversion; its name comes back
        // in capitals as well.
        const auto p = parseParams(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.sql, QString::fromUtf8(c.expected));
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.positions, c.positions);
    }
}

TEST(Quoting, StringsAndIdentifiers)
{
    EXPECT_EQ(kit::fb::quoteString(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
    EXPECT_EQ(kit::fb::quoteString(QString()), QStringLiteral("''"));
    // Quotes are added even to a name made only of capitals and an underscore. A quote inside a
    // name is doubled, as the next check shows.
    EXPECT_EQ(kit::fb::quoteIdentifier(QStringLiteral("GEN_ID")), QStringLiteral("\"GEN_ID\""));
    EXPECT_EQ(kit::fb::quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST(ScriptSplitter, TerminatorsCommentsAndLiterals)
{
    // Semicolons stand here in both kinds of comment, in a literal and in a procedure body; none
    // of these may end a statement.
    const QString script = QStringLiteral(
        "CREATE TABLE T (A INT); -- trailing ; comment\n"
        "INSERT INTO T VALUES (1); /* ; */\n"
        "INSERT INTO S VALUES ('a;b');\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE P AS BEGIN INSERT INTO T VALUES (2); END^\n"
        "SET TERM ; ^\n"
        "COMMIT WORK;\n"
        "SELECT 1 FROM RDB$DATABASE");
    const auto st = kit::fb::splitScript(script);
    // The two SET TERM lines steer the splitter and are not returned, which leaves six of the
    // eight commands.
    ASSERT_EQ(st.size(), 6u);
    EXPECT_EQ(st[0].text, QStringLiteral("CREATE TABLE T (A INT)"));
    EXPECT_EQ(st[1].text, QStringLiteral("INSERT INTO T VALUES (1)"));
    // Lines count from 1 and mark where the statement itself starts, past the comment that trails
    // the previous one.
    EXPECT_EQ(st[1].line, 2);
    EXPECT_EQ(st[2].text, QStringLiteral("INSERT INTO S VALUES ('a;b')"));
    EXPECT_EQ(st[3].text, QStringLiteral("CREATE PROCEDURE P AS BEGIN INSERT INTO T VALUES (2); END"));
    EXPECT_EQ(st[3].line, 5);
    EXPECT_EQ(st[4].text, QStringLiteral("COMMIT WORK"));
    // The last statement has no terminator and is returned all the same.
    EXPECT_EQ(st[5].text, QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
}

} // namespace
