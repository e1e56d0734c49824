/*
 * Splits a script into statements and runs them in order through one Transaction object, which is
 * committed, rolled back and used again as the script asks. classify() sorts each statement by its
 * text into client command, transaction end or SQL; whether the SQL is DDL is asked of the
 * prepared statement. A failing statement ends up in one handler, where onError chooses between
 * going on and stopping.
 */
#include "kit/fb/script.h"

#include "kit/fb/database.h"
#include "kit/fb/sql_text.h"

#include <QRegularExpression>

namespace kit::fb {

namespace {

enum class Kind { Sql, Commit, Rollback, Skip };

Kind classify(const QString& text)
{
    static const QRegularExpression commit(QStringLiteral(R"(^COMMIT(\s+WORK)?$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rollback(QStringLiteral(R"(^ROLLBACK(\s+WORK)?$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Other SET forms, such as SET STATISTICS or SET GENERATOR, match nothing here and go to the
    // server.
    static const QRegularExpression skip(
        QStringLiteral(R"(^(CREATE\s+(DATABASE|SCHEMA)\b|CONNECT\b|SET\s+(SQL\s+DIALECT|NAMES|AUTODDL|ECHO|LIST|)"
                       R"(BAIL|COUNT|STATS|PLAN|WARNINGS|HEADING|TIME|BLOB|WIDTH|ROWCOUNT)\b|INPUT\b|QUIT\b|EXIT\b))"),
        QRegularExpression::CaseInsensitiveOption);
    // Trimming lets ^ and $ fit a COMMIT with line breaks around it.
    const QString t = text.simplified();
    if (commit.match(t).hasMatch())
        return Kind::Commit;
    if (rollback.match(t).hasMatch())
        return Kind::Rollback;
    if (skip.match(t).hasMatch())
        return Kind::Skip;
    return Kind::Sql;
}

} // namespace

ScriptResult ScriptRunner::run(const QString& script)
{
    ScriptResult result;
    const std::vector<ScriptStatement> statements = splitScript(script);
    Transaction tr(m_db, Transaction::Write);
    const int count = int(statements.size());
    for (int i = 0; i < count; ++i) {
        const ScriptStatement& s = statements[size_t(i)];
        if (onProgress)
            onProgress(i, count);
        const Kind kind = classify(s.text);
        if (kind == Kind::Skip) {
            ++result.skipped;
            if (onSkipped)
                onSkipped(i, s.text);
            continue;
        }
        try {
            if (kind == Kind::Commit) {
                tr.commit();
            } else if (kind == Kind::Rollback) {
                tr.rollback();
            } else {
                // Scripts carry no client parameters: the text goes to the server as written
                // (procedure bodies keep their :VAR).
                Statement st(tr, s.text, Statement::ParamStyle::Raw);
                if (st.isDdl()) {
                    // DDL gets a transaction of its own: the work before it is committed first,
                    // and a DDL that fails when it commits (a constraint over existing rows)
                    // is rolled back alone instead of failing every later commit.
                    tr.commit();
                    try {
                        st.execute();
                        tr.commit();
                    } catch (const Error&) {
                        // A failing rollback is ignored so that the throw below still reports why
                        // the DDL failed.
                        try {
                            tr.rollback();
                        } catch (const Error&) {
                        }
                        throw;
                    }
                } else {
                    st.execute();
                }
            }
            ++result.executed;
        } catch (const Error& e) {
            // The failure points at the caught exception, so a handler must copy what it wants to
            // keep after it returns.
            ScriptFailure f{i, s.line, s.text, &e};
            const bool goOn = onError ? onError(f) : false;
            if (!goOn) {
                try {
                    tr.rollback();
                } catch (const Error&) {
                }
                if (!onError)
                    throw;
                // The statement that stops the run is not counted as failed: if two succeed and
                // the third stops it, executed is 2 and failed is 0.
                result.stopped = true;
                return result;
            }
            ++result.failed;
        }
    }
    // Stands outside the loop's try, so a failure of this commit goes straight to the caller and
    // not to onError.
    tr.commit();
    return result;
}

} // namespace kit::fb
