#include "backoffice/UserReports.h"

#include "kit/fb/database.h"
#include "kit/fb/error.h"

#include <QHash>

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

// The statement's words in upper case, literals, comments and quoted names left out. The
// pieces are those of the engine's own reading: '...' with '' inside, q'<...>' (and q'(...)',
// q'[...]', q'{...}', q'xTEXTx' with any other delimiter), "..." names, -- and /* */ comments;
// a word cannot hide from the check inside something the engine reads as a literal, nor the
// other way round.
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
        // The engine starts a new token at a q after a number (1q'...' is 1 and a literal).
        if ((c == QLatin1Char('q') || c == QLatin1Char('Q')) && (word.isEmpty() || word[0].isDigit()) && i + 2 < n
            && sql[i + 1] == QLatin1Char('\'')) {
            flush();
            // q'<delimiter>...<closing delimiter>'
            const QChar open = sql[i + 2];
            const QChar close = open == QLatin1Char('(')   ? QLatin1Char(')')
                                : open == QLatin1Char('[') ? QLatin1Char(']')
                                : open == QLatin1Char('{') ? QLatin1Char('}')
                                : open == QLatin1Char('<') ? QLatin1Char('>')
                                                           : open;
            int j = i + 3;
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == QLatin1Char('\'')))
                ++j;
            i = j + 1;   // on the closing quote (or past the end of an unclosed literal)
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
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
            const int end = int(sql.indexOf(QStringLiteral("*/"), i + 2));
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

// What an engine message names after "no permission for ACCESS access to KIND NAME".
QString accessName(const QString& access)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("SELECT"), QStringLiteral("чтение")},   {QStringLiteral("INSERT"), QStringLiteral("добавление")},
        {QStringLiteral("UPDATE"), QStringLiteral("изменение")}, {QStringLiteral("DELETE"), QStringLiteral("удаление")},
        {QStringLiteral("EXECUTE"), QStringLiteral("выполнение")}, {QStringLiteral("USAGE"), QStringLiteral("использование")},
        {QStringLiteral("REFERENCES"), QStringLiteral("ссылки")}, {QStringLiteral("ALTER"), QStringLiteral("изменение описания")},
        {QStringLiteral("CREATE"), QStringLiteral("создание")},  {QStringLiteral("DROP"), QStringLiteral("удаление описания")},
    };
    return names.value(access.toUpper(), QStringLiteral("доступ"));
}

QString objectKindName(const QString& kind)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("TABLE"), QStringLiteral("таблица")},       {QStringLiteral("VIEW"), QStringLiteral("представление")},
        {QStringLiteral("PROCEDURE"), QStringLiteral("процедура")}, {QStringLiteral("FUNCTION"), QStringLiteral("функция")},
        {QStringLiteral("GENERATOR"), QStringLiteral("генератор")}, {QStringLiteral("SEQUENCE"), QStringLiteral("генератор")},
        {QStringLiteral("PACKAGE"), QStringLiteral("пакет")},       {QStringLiteral("COLUMN"), QStringLiteral("столбец")},
        {QStringLiteral("EXCEPTION"), QStringLiteral("исключение")}, {QStringLiteral("ROLE"), QStringLiteral("роль")},
        {QStringLiteral("DATABASE"), QStringLiteral("база данных")},
    };
    return names.value(kind.toUpper(), QStringLiteral("объект"));
}

// "line 3, column 7" of an engine message, as " (строка 3, столбец 7)".
QString positionOf(const QString& text)
{
    static const QRegularExpression pos(QStringLiteral(R"(line\s+(-?\d+),\s*column\s+(-?\d+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = pos.match(text);
    return m.hasMatch() ? QStringLiteral(" (строка %1, столбец %2)").arg(m.captured(1), m.captured(2)) : QString();
}

// The line of the message that follows the one saying `what` (the name the engine reports).
QString lineAfter(const QStringList& lines, const QString& what)
{
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].contains(what, Qt::CaseInsensitive))
            return lines[i + 1];
    return QString();
}

} // namespace

QString ForbiddenReportWord(const QString& sql)
{
    const QStringList w = statementWords(sql);
    for (int i = 0; i < w.size(); ++i) {
        if (w[i] == QLatin1String("GEN_ID") || w[i] == QLatin1String("AUTONOMOUS"))
            return w[i];
        // EXECUTE STATEMENT ... ON EXTERNAL opens a connection of its own, as whatever user the
        // text names: with the embedded engine no password stops that, so such text never runs.
        if (w[i] == QLatin1String("EXTERNAL"))
            return QStringLiteral("ON EXTERNAL");
        if (w[i] == QLatin1String("NEXT") && i + 2 < w.size() && w[i + 1] == QLatin1String("VALUE")
            && w[i + 2] == QLatin1String("FOR"))
            return QStringLiteral("NEXT VALUE FOR");
        if (w[i] == QLatin1String("EXECUTE") && i + 1 < w.size() && w[i + 1] == QLatin1String("STATEMENT"))
            return QStringLiteral("EXECUTE STATEMENT");
    }
    return {};
}

QString ReportFailureText(const kit::fb::Error& e)
{
    const QString text = e.text();
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('-')))
            line.remove(0, 1);
        lines << line.trimmed();
    }
    static const QRegularExpression noPermission(QStringLiteral(R"(no permission for (\w+) access to (\w+) (.+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if (const auto m = noPermission.match(text); m.hasMatch()) {
        const QString name = m.captured(3).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        QString out = QStringLiteral("Отчет может только читать данные: нет права на %1 (%2 %3).")
                          .arg(accessName(m.captured(1)), objectKindName(m.captured(2)), name);
        if (name.compare(QLatin1String("TBL_USERS"), Qt::CaseInsensitive) == 0)
            out += QStringLiteral(" Имена пользователей без паролей есть в представлении V_USERS.");
        return out;
    }
    if (text.contains(QStringLiteral("read-only transaction"), Qt::CaseInsensitive))
        return QStringLiteral("Отчет может только читать данные: запрос пытается изменить данные.");
    const QString lead = QStringLiteral("Ошибка выполнения запроса отчета: ");
    const QString where = positionOf(text);
    if (text.contains(QStringLiteral("Column unknown"), Qt::CaseInsensitive))
        return lead + QStringLiteral("неизвестный столбец %1%2.").arg(lineAfter(lines, QStringLiteral("Column unknown")), where);
    if (text.contains(QStringLiteral("Table unknown"), Qt::CaseInsensitive))
        return lead + QStringLiteral("неизвестная таблица %1%2.").arg(lineAfter(lines, QStringLiteral("Table unknown")), where);
    if (text.contains(QStringLiteral("Procedure unknown"), Qt::CaseInsensitive))
        return lead + QStringLiteral("неизвестная процедура %1%2.").arg(lineAfter(lines, QStringLiteral("Procedure unknown")), where);
    if (text.contains(QStringLiteral("Function unknown"), Qt::CaseInsensitive))
        return lead + QStringLiteral("неизвестная функция %1%2.").arg(lineAfter(lines, QStringLiteral("Function unknown")), where);
    if (text.contains(QStringLiteral("Token unknown"), Qt::CaseInsensitive)) {
        static const QRegularExpression token(QStringLiteral(R"(Token unknown[^\n]*\n-?\s*([^\n]+))"),
                                              QRegularExpression::CaseInsensitiveOption);
        const auto m = token.match(text);
        return lead + QStringLiteral("ошибка в тексте запроса%1%2.")
                          .arg(where, m.hasMatch() ? QStringLiteral(" у \"%1\"").arg(m.captured(1).trimmed()) : QString());
    }
    if (text.contains(QStringLiteral("Unexpected end of command"), Qt::CaseInsensitive))
        return lead + QStringLiteral("запрос не закончен%1.").arg(where);
    if (text.contains(QStringLiteral("ambiguous"), Qt::CaseInsensitive))
        return lead + QStringLiteral("имя поля неоднозначно, укажите таблицу%1.").arg(where);
    if (text.contains(QStringLiteral("divide by zero"), Qt::CaseInsensitive) || text.contains(QStringLiteral("division by zero"), Qt::CaseInsensitive))
        return lead + QStringLiteral("деление на ноль.");
    if (text.contains(QStringLiteral("conversion error"), Qt::CaseInsensitive))
        return lead + QStringLiteral("значение нельзя преобразовать к нужному типу.");
    if (text.contains(QStringLiteral("arithmetic exception"), Qt::CaseInsensitive))
        return lead + QStringLiteral("переполнение числа или слишком длинная строка.");
    if (e.isLostConnection())
        return lead + QStringLiteral("утеряно соединение с базой данных. Повторите попытку.");
    if (e.kind() == kit::fb::Error::Kind::LockConflict)
        return lead + QStringLiteral("данные заняты другим рабочим местом. Повторите попытку.");
    return lead + QStringLiteral("ошибка базы данных (код %1, SQLSTATE %2)%3.")
                      .arg(e.sqlCode())
                      .arg(e.sqlState().isEmpty() ? QStringLiteral("-") : e.sqlState(), where);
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
