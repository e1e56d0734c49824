#include "backoffice/UserReports.h"

#include "kit/fb/database.h"

#include <QRegularExpression>

namespace backoffice {

QList<QPair<int, QString>> ListReports(kit::fb::Database& db, bool enabledOnly)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, enabledOnly ? QStringLiteral("SELECT ID, NAME FROM TBL_REPORTS WHERE ENABLE = 1 ORDER BY 2")
                                             : QStringLiteral("SELECT ID, NAME FROM TBL_REPORTS"));
    QList<QPair<int, QString>> list;
    while (ds->next())
        list.append({ds->field(0).asInt(), ds->field(1).asString()});
    ds->close();
    tr.commit();
    return list;
}

std::optional<UserReport> ReadReport(kit::fb::Database& db, int id)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT ID, NAME, SQL_SCRIPT, COLUMN_SETT, DESCRIPTION, AUTHOR, ENABLE "
                                            "FROM TBL_REPORTS WHERE ID = :ID"),
                             {{QStringLiteral("ID"), id}});
    std::optional<UserReport> r;
    if (ds->next()) {
        r.emplace();
        r->id = ds->field(0).asInt();
        r->name = ds->field(1).asString();
        r->sql = ds->field(2).asString();
        r->columns = ds->field(3).asString();
        r->description = ds->field(4).asString();
        r->author = ds->field(5).asString();
        r->enabled = ds->field(6).asInt() == 1;
    }
    ds->close();
    tr.commit();
    return r;
}

int AddReport(kit::fb::Database& db, const QString& name, const QString& description, const QString& author)
{
    kit::fb::Transaction tr(db);
    kit::fb::Statement st(tr, QStringLiteral("INSERT INTO TBL_REPORTS (NAME, DESCRIPTION, AUTHOR) VALUES (:N, :D, :A) "
                                             "RETURNING ID"));
    st.set({{QStringLiteral("N"), name}, {QStringLiteral("D"), description}, {QStringLiteral("A"), author}});
    st.execute();
    const int id = st.out(0).asInt();
    tr.commit();
    return id;
}

void SaveReport(kit::fb::Database& db, int id, const QString& sql, const QString& columns, bool enabled)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_REPORTS R SET R.SQL_SCRIPT = :S, R.COLUMN_SETT = :C, R.ENABLE = :E "
                                    "WHERE R.ID = :ID"),
                     {{QStringLiteral("S"), sql},
                      {QStringLiteral("C"), columns},
                      {QStringLiteral("E"), enabled ? 1 : 0},
                      {QStringLiteral("ID"), id}});
    tr.commit();
}

void SaveReportColumns(kit::fb::Database& db, int id, const QString& columns)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_REPORTS R SET R.COLUMN_SETT = :C WHERE R.ID = :ID"),
                     {{QStringLiteral("C"), columns}, {QStringLiteral("ID"), id}});
    tr.commit();
}

void DeleteReport(kit::fb::Database& db, int id)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_REPORTS WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    tr.commit();
}

namespace {

// The statement's words in upper case, literals, comments and quoted names left out.
QStringList statementWords(const QString& sql)
{
    QStringList words;
    QString word;
    auto flush = [&] {
        if (!word.isEmpty())
            words.append(word.toUpper());
        word.clear();
    };
    const int n = int(sql.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            flush();
            const QChar q = c;
            for (++i; i < n; ++i) {
                if (sql[i] == q) {
                    if (i + 1 < n && sql[i + 1] == q)
                        ++i;
                    else
                        break;
                }
            }
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            flush();
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            flush();
            const int end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 1;
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
            word += c;
        } else {
            flush();
        }
    }
    flush();
    return words;
}

} // namespace

QString ForbiddenReportWord(const QString& sql)
{
    const QStringList w = statementWords(sql);
    for (int i = 0; i < w.size(); ++i) {
        if (w[i] == QLatin1String("GEN_ID") || w[i] == QLatin1String("AUTONOMOUS"))
            return w[i];
        if (w[i] == QLatin1String("NEXT") && i + 2 < w.size() && w[i + 1] == QLatin1String("VALUE")
            && w[i + 2] == QLatin1String("FOR"))
            return QStringLiteral("NEXT VALUE FOR");
        if (w[i] == QLatin1String("EXECUTE") && i + 1 < w.size() && w[i + 1] == QLatin1String("STATEMENT"))
            return QStringLiteral("EXECUTE STATEMENT");
    }
    return {};
}

std::unique_ptr<kit::fb::Dataset> OpenReportQuery(kit::fb::Transaction& tr, const QString& sql)
{
    const QString word = ForbiddenReportWord(sql);
    if (!word.isEmpty())
        throw ReportRefused(
            QStringLiteral("Отчет может только читать данные: в запросе недопустимо \"%1\".").arg(word).toStdString());
    kit::fb::Statement st(tr, sql, kit::fb::Statement::ParamStyle::Raw);
    if (!st.isPlainSelect())
        throw ReportRefused(
            QStringLiteral("Отчет может только читать данные: запрос должен быть выборкой (SELECT).").toStdString());
    return st.open();
}

} // namespace backoffice
