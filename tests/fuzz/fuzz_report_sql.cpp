// The report statement check against the engine itself. Each input is turned into a statement
// made of comments, literals, quoted names, line ends, stray bytes and keywords (the bytes pick
// the pieces); whenever the check lets the text through, the engine prepares it (never runs it)
// on a scratch database and must
// - prepare it as a plain select (isc_info_sql_stmt_select), and
// - read the same words as the check: the tokens the check read, joined by blanks, must prepare
//   the same way (both fail, or both succeed with the same type and the same columns).
// Any difference aborts with the text.
#include "backoffice/UserReports.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/fb/sql_lexer.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<kit::fb::Database> g_db;

const char* const kPieces[] = {
    // line ends and blanks, as the engine takes them and as it does not
    " ", "\n", "\r", "\r\n", "\t", "\f", "\v", "\x01", "\xc2\x85", "\xe2\x80\xa8", "\xc2\xa0",
    // comments
    "--", "-- x", "/*", "*/", "/* */", "/*/", "-", "/", "*",
    // literals and quoted names
    "'", "''", "'a'", "q'", "Q'", "q'{", "}'", "q'(", ")'", "q'[", "]'", "q'<", ">'", "q'x", "x'", "X'41'", "x'4",
    "\"", "\"\"", "\"A\"", "_UTF8", "_WIN1251 ", "n'", "{", "}", "(", ")", "[", "]", "<", ">", "x", "q",
    // numbers and operators
    "1", "0x1F", "1e", "1E1", ".5", "1.", "||", "<=", ">=", "<>", "!=", "^=", "~=", "!<", "~>", "=", ",", ".", "$", "_",
    ":", "?", ";", "+",
    // words
    "SELECT ", "WITH ", "FROM ", "RDB$DATABASE ", "AS ", "A ", "B ", "T ", "EXECUTE ", "BLOCK ", "STATEMENT ",
    "PROCEDURE ", "ON ", "EXTERNAL ", "USER ", "'SYSDBA' ", "PASSWORD ", "BEGIN ", "END ", "RETURNS ", "(N INTEGER) ",
    "SUSPEND;", "N = 1;", "GEN_ID(G, 1) ", "NEXT VALUE FOR G ", "AUTONOMOUS ", "TRANSACTION ", "DELETE ", "UPDATE ",
    "INSERT ", "INTO ", "SET ", "WHERE ", "UNION ", "ALL ", "FOR ", "WITH LOCK ", "ORDER BY 1 ", "X AS (SELECT 1 A FROM T) ",
    "SELECT 1 FROM RDB$DATABASE ", "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN ", "EXECUTE STATEMENT 'SELECT 1 FROM T' ",
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

struct Prepared {
    bool ok = false;
    bool plainSelect = false;
    QStringList columns;   // name and type of each column
};

Prepared prepare(const QString& sql)
{
    Prepared p;
    kit::fb::Transaction tr(*g_db, kit::fb::Transaction::Read);
    try {
        kit::fb::Statement st(tr, sql, kit::fb::Statement::ParamStyle::Raw);
        p.ok = true;
        p.plainSelect = st.isPlainSelect();
        for (int i = 0; i < st.outCount(); ++i)
            p.columns << QStringLiteral("%1:%2:%3").arg(st.outInfo(i).name).arg(st.outInfo(i).sqlType).arg(st.outInfo(i).length);
    } catch (const kit::fb::Error&) {
        p.ok = false;
    }
    return p;
}

[[noreturn]] void fail(const char* why, const QByteArray& text, const QByteArray& joined)
{
    std::fprintf(stderr, "\n%s\ntext:   [%s]\ntokens: [%s]\n", why, text.toPercentEncoding(" ").constData(),
                 joined.toPercentEncoding(" ").constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fuzz-report-sql-XXXXXX"));
    g_db = std::make_unique<kit::fb::Database>();
    kit::fb::CreateParams create(4096, QStringLiteral("UTF8"));
    create.forcedWrites = false;
    g_db->create(kit::fb::ConnectParams(g_dir->filePath(QStringLiteral("fuzz.fdb"))), create);
    kit::fb::Transaction tr(*g_db);
    kit::fb::execute(tr, QStringLiteral("CREATE TABLE T (A INTEGER, B VARCHAR(10))"));
    tr.commit();
    kit::fb::Transaction tr2(*g_db);
    kit::fb::execute(tr2, QStringLiteral("CREATE SEQUENCE G"));
    tr2.commit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray body;
    for (std::size_t i = 1; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b >= 0xF0 && i + 1 < size) {   // a raw byte of the next input byte
            body += char(data[++i]);
            continue;
        }
        body += kPieces[b % kPieceCount];
    }
    QByteArray text;
    switch (data[0] % 4) {
    case 0:
        text = body;
        break;
    case 1:
        text = "SELECT " + body + " FROM RDB$DATABASE";
        break;
    case 2:
        text = "SELECT 1 AS A " + body + ", 2 AS B FROM T";
        break;
    default:
        text = "SELECT A " + body + " FROM T WHERE B = 'x' " + body;
        break;
    }
    // The program's texts come from a QString; what reaches the engine is its UTF-8.
    const QString sql = QString::fromUtf8(text);
    if (!backoffice::ReportStatementProblem(sql).isEmpty())
        return 0;
    const kit::fb::SqlLexed lexed = kit::fb::lexSql(sql);
    const QByteArray joined = kit::fb::joinTokens(lexed.tokens, lexed.utf8);
    const Prepared original = prepare(sql);
    if (original.ok && !original.plainSelect)
        fail("the check let through a statement the engine prepares as something other than a plain select",
             lexed.utf8, joined);
    const Prepared again = prepare(QString::fromUtf8(joined));
    if (original.ok != again.ok || original.plainSelect != again.plainSelect || original.columns != again.columns)
        fail("the engine reads the words of this text differently from the check", lexed.utf8, joined);
    return 0;
}
