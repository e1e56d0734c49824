/*
 * Stores report definitions in TBL_REPORTS and turns a report's text into an open dataset or a
 * Russian explanation of why it did not run. Each storage function stands alone: it opens its own
 * transaction on the given database, does one statement and commits. Running a report goes through
 * OpenReportQuery, which has ReportStatementProblem judge the text first, then prepares it in the
 * caller's transaction and checks the prepared type. ReportFailureText serves the other outcome,
 * mapping an engine error to a sentence for the user. Nothing is kept between calls except
 * constant lookup tables and patterns.
 */
#include "backoffice/UserReports.h"

#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/fb/sql_lexer.h"

#include <QHash>

#include <QRegularExpression>

namespace backoffice {

QList<QPair<int, QString>> ListReports(kit::fb::Database& db, bool enabledOnly)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // ORDER BY 2 means the second selected column, NAME, so reordering the select list would
    // change the sort. The full list has no ORDER BY, and its order is left to the engine.
    auto ds = kit::fb::query(tr, enabledOnly ? QStringLiteral("SELECT ID, NAME FROM TBL_REPORTS WHERE ENABLE = 1 ORDER BY 2")
                                             : QStringLiteral("SELECT ID, NAME FROM TBL_REPORTS"));
    QList<QPair<int, QString>> list;
    while (ds->next())
        list.append({ds->field(0).asInt(), ds->field(1).asString()});
    // The cursor lives inside the transaction, so it is closed before the commit. ReadReport keeps
    // the same order.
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
    // Stays empty when no row has this ID, which is how a caller tells a missing report from one
    // with blank fields. The field numbers below follow the order of the select list.
    std::optional<UserReport> r;
    if (ds->next()) {
        r.emplace();
        r->id = ds->field(0).asInt();
        r->name = ds->field(1).asString();
        r->sql = ds->field(2).asString();
        r->columns = ds->field(3).asString();
        r->description = ds->field(4).asString();
        r->author = ds->field(5).asString();
        // Only a stored 1 counts as enabled, the same test as ENABLE = 1 in ListReports, so a
        // value of 2 would be disabled in both places.
        r->enabled = ds->field(6).asInt() == 1;
    }
    ds->close();
    tr.commit();
    return r;
}

int AddReport(kit::fb::Database& db, const QString& name, const QString& description, const QString& author)
{
    kit::fb::Transaction tr(db);
    // Only the three descriptive columns are written. The statement, the layout and the enabled
    // flag take the table's defaults until SaveReport sets them.
    kit::fb::Statement st(tr, QStringLiteral("INSERT INTO TBL_REPORTS (NAME, DESCRIPTION, AUTHOR) VALUES (:N, :D, :A) "
                                             "RETURNING ID"));
    st.set({{QStringLiteral("N"), name}, {QStringLiteral("D"), description}, {QStringLiteral("A"), author}});
    st.execute();
    // RETURNING hands back the ID of the very row inserted, so no second query is needed and two
    // workplaces adding reports at once cannot get each other's number.
    const int id = st.out(0).asInt();
    tr.commit();
    return id;
}

// Writes statement, layout and flag together, so a caller must pass the current value of each one
// it does not mean to change. Name, description and author are not touched, and an id without a
// row updates nothing.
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

// Changes the layout alone, so it can be saved without having the statement text or the enabled
// flag at hand.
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

// What an engine message names after "no permission for ACCESS access to KIND NAME".
QString accessName(const QString& access)
{
    // Keys are upper case because the lookup upper-cases its argument. The table is static and
    // built on the first call only.
    static const QHash<QString, QString> names = {
        {QStringLiteral("SELECT"), QStringLiteral("чтение")},   {QStringLiteral("INSERT"), QStringLiteral("добавление")},
        {QStringLiteral("UPDATE"), QStringLiteral("изменение")}, {QStringLiteral("DELETE"), QStringLiteral("удаление")},
        {QStringLiteral("EXECUTE"), QStringLiteral("выполнение")}, {QStringLiteral("USAGE"), QStringLiteral("использование")},
        {QStringLiteral("REFERENCES"), QStringLiteral("ссылки")}, {QStringLiteral("ALTER"), QStringLiteral("изменение описания")},
        {QStringLiteral("CREATE"), QStringLiteral("создание")},  {QStringLiteral("DROP"), QStringLiteral("удаление описания")},
    };
    // An unlisted access word gives the general "доступ", so the sentence built in
    // ReportFailureText still reads properly.
    return names.value(access.toUpper(), QStringLiteral("доступ"));
}

QString objectKindName(const QString& kind)
{
    // GENERATOR and SEQUENCE are two names for one kind of object in Firebird, hence the shared
    // translation.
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
    // Returns an empty string when the message gives no position, so callers can append the result
    // without testing it. The leading space belongs to the result for the same reason.
    const auto m = pos.match(text);
    return m.hasMatch() ? QStringLiteral(" (строка %1, столбец %2)").arg(m.captured(1), m.captured(2)) : QString();
}

// The line of the message that follows the one saying `what` (the name the engine reports).
QString lineAfter(const QStringList& lines, const QString& what)
{
    // The bound keeps i + 1 valid: a matching line that is the last one gives an empty name. For
    // the lines "Column unknown" and "PRICE" the result is "PRICE".
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].contains(what, Qt::CaseInsensitive))
            return lines[i + 1];
    return QString();
}

} // namespace

namespace {

// Line and column (from 1) of a byte offset of the UTF-8 text, as the editor shows them: a
// line ends at a line feed, a carriage return or both.
QString whereIs(const QByteArray& utf8, int offset)
{
    const QString before = QString::fromUtf8(utf8.left(offset));
    int line = 1, column = 1;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QChar c = before[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A carriage return with a line feed after it is one line end; without this skip such
            // a pair would count as two lines.
            if (c == QLatin1Char('\r') && i + 1 < before.size() && before[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            column = 1;
        } else if (!c.isLowSurrogate()) {
            // A character outside the basic plane takes two QChars, and only the high half moves
            // the column.
            ++column;
        }
    }
    return QStringLiteral(" (строка %1, столбец %2)").arg(line).arg(column);
}

// Opens the refusals of text that would do more than read; textError opens those of text that
// cannot be read as a query at all.
QString readOnly(const QString& what)
{
    return QStringLiteral("Отчет может только читать данные: %1").arg(what);
}

QString textError(const QString& what)
{
    return QStringLiteral("Ошибка в тексте запроса отчета: %1").arg(what);
}

} // namespace

// With the embedded engine, this check is the security boundary of user reports: the engine
// trusts whatever user name a connection gives, so a report that reached EXECUTE STATEMENT ...
// ON EXTERNAL could act as the administrator, whatever the report role may do. The check reads
// the text with the engine's own reading (kit/fb/sql_lexer.h: comments, literals, quoted names
// and line ends as the engine takes them) and lets through one SELECT or WITH ... SELECT and
// nothing else; OpenReportQuery then insists that the engine prepared it as a plain select.
// tests/fuzz/fuzz_report_sql.cpp holds the reading against the engine.
QString ReportStatementProblem(const QString& sql)
{
    const kit::fb::SqlLexed lexed = kit::fb::lexSql(sql);
    // The positions in tokens and errors are byte offsets into this UTF-8 text, not into the
    // QString, which is why whereIs is given it. The reference is valid as long as lexed is.
    const QByteArray& text = lexed.utf8;
    // Reading errors are answered before any token is looked at, since past an unclosed comment or
    // literal the tokens would not show what the statement says.
    switch (lexed.error) {
    case kit::fb::SqlLexed::Error::None:
        break;
    case kit::fb::SqlLexed::Error::ZeroByte:
        return textError(QStringLiteral("недопустимый символ с кодом 0%1.").arg(whereIs(text, lexed.errorAt)));
    case kit::fb::SqlLexed::Error::UnclosedComment:
        return textError(QStringLiteral("комментарий /* не закрыт%1.").arg(whereIs(text, lexed.errorAt)));
    case kit::fb::SqlLexed::Error::UnclosedString:
        return textError(QStringLiteral("строка в апострофах не закрыта%1.").arg(whereIs(text, lexed.errorAt)));
    case kit::fb::SqlLexed::Error::UnclosedName:
        return textError(QStringLiteral("имя в двойных кавычках не закрыто%1.").arg(whereIs(text, lexed.errorAt)));
    }
    const std::vector<kit::fb::SqlToken>& t = lexed.tokens;
    if (t.empty())
        return textError(QStringLiteral("запрос пуст."));
    using Kind = kit::fb::SqlToken::Kind;
    // Checks the index itself, so asking for i + 1 at the last token is simply false. The
    // comparison is exact and the words are in upper case, so it depends on how the lexer spells
    // its Name tokens.
    auto name = [&](size_t i, const char* word) {
        return i < t.size() && t[i].kind == Kind::Name && t[i].text == word;
    };
    // Walks all tokens up to the first ";", not just the leading ones, so a forbidden word deep in
    // a subquery is found too. The first problem in text order is the one reported.
    for (size_t i = 0; i < t.size(); ++i) {
        const kit::fb::SqlToken& k = t[i];
        if (k.kind == Kind::Bad)
            return textError(QStringLiteral("недопустимый символ или число \"%1\"%2.")
                                 .arg(QString::fromUtf8(k.text), whereIs(text, k.begin)));
        if (k.kind == Kind::Symbol && k.text == ";") {
            // The engine takes one statement; only more ";" may follow.
            for (size_t j = i + 1; j < t.size(); ++j)
                if (!(t[j].kind == Kind::Symbol && t[j].text == ";"))
                    return QStringLiteral("Отчет выполняет только один запрос: после \";\" идет еще один%1.")
                        .arg(whereIs(text, t[j].begin));
            // Leaves the loop instead of returning, so the first word is still checked below.
            // "SELECT 1 FROM T;;" passes, "SELECT 1 FROM T; DELETE" is refused at DELETE, and a
            // lone ";" gets here and then fails as not being a SELECT.
            break;
        }
        if (k.kind != Kind::Name)
            continue;
        QString word;
        // EXECUTE is refused whatever follows; the next token only picks the wording. NEXT is
        // refused only before VALUE, so a column called NEXT can still be used. The generator
        // forms are listed because a generator's change is outside transaction control and a
        // rollback would not undo it.
        if (k.text == "EXECUTE")
            word = name(i + 1, "BLOCK")       ? QStringLiteral("EXECUTE BLOCK")
                   : name(i + 1, "STATEMENT") ? QStringLiteral("EXECUTE STATEMENT")
                   : name(i + 1, "PROCEDURE") ? QStringLiteral("EXECUTE PROCEDURE")
                                              : QStringLiteral("EXECUTE");
        else if (k.text == "EXTERNAL")
            word = QStringLiteral("ON EXTERNAL");
        else if (k.text == "GEN_ID" || k.text == "AUTONOMOUS")
            word = QString::fromLatin1(k.text);
        else if (k.text == "NEXT" && name(i + 1, "VALUE"))
            word = QStringLiteral("NEXT VALUE FOR");
        if (!word.isEmpty())
            return readOnly(QStringLiteral("в запросе недопустимо \"%1\"%2.").arg(word, whereIs(text, k.begin)));
    }
    // Comes after the loop so that a more exact message wins: "EXECUTE BLOCK" is named as such
    // above, while "DELETE FROM T" has no listed word and stops here. Only the first word is
    // looked at, so what a WITH leads to is settled by the isPlainSelect test in OpenReportQuery.
    if (!name(0, "SELECT") && !name(0, "WITH"))
        return readOnly(QStringLiteral("запрос должен быть одной выборкой (SELECT или WITH ... SELECT)."));
    return {};
}

QString ReportFailureText(const kit::fb::Error& e)
{
    const QString text = e.text();
    QStringList lines;
    // Detail lines of an engine message start with a dash. One dash and the spaces around it are
    // removed, so "-PRICE" becomes "PRICE" and lineAfter returns a bare name.
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('-')))
            line.remove(0, 1);
        lines << line.trimmed();
    }
    static const QRegularExpression noPermission(QStringLiteral(R"(no permission for (\w+) access to (\w+) (.+))"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // For "no permission for SELECT access to TABLE TBL_USERS" the captures are SELECT, TABLE and
    // TBL_USERS, which give "нет права на чтение (таблица TBL_USERS)".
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
    // May be empty; the messages below place it so that they read well either way.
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
    // Must stay ahead of the "arithmetic exception" test: Firebird reports a division by zero as a
    // detail line under that heading, so the other order would call it an overflow.
    if (text.contains(QStringLiteral("divide by zero"), Qt::CaseInsensitive) || text.contains(QStringLiteral("division by zero"), Qt::CaseInsensitive))
        return lead + QStringLiteral("деление на ноль.");
    if (text.contains(QStringLiteral("conversion error"), Qt::CaseInsensitive))
        return lead + QStringLiteral("значение нельзя преобразовать к нужному типу.");
    if (text.contains(QStringLiteral("arithmetic exception"), Qt::CaseInsensitive))
        return lead + QStringLiteral("переполнение числа или слишком длинная строка.");
    // From here the error object's own classification is used, not its wording. Both cases may
    // pass by themselves, so the text suggests trying again.
    if (e.isLostConnection())
        return lead + QStringLiteral("утеряно соединение с базой данных. Повторите попытку.");
    if (e.kind() == kit::fb::Error::Kind::LockConflict)
        return lead + QStringLiteral("данные заняты другим рабочим местом. Повторите попытку.");
    // The number fills %1 first, then both strings go in one call, so a percent sign in one of
    // them is not taken for a place marker.
    return lead + QStringLiteral("ошибка базы данных (код %1, SQLSTATE %2)%3.")
                      .arg(e.sqlCode())
                      .arg(e.sqlState().isEmpty() ? QStringLiteral("-") : e.sqlState(), where);
}

std::unique_ptr<kit::fb::Dataset> OpenReportQuery(kit::fb::Transaction& tr, const QString& sql)
{
    // The text is judged before the statement is prepared, so a refused one never reaches the
    // engine.
    const QString problem = ReportStatementProblem(sql);
    if (!problem.isEmpty())
        throw ReportRefused(problem.toStdString());
    kit::fb::Statement st(tr, sql, kit::fb::Statement::ParamStyle::Raw);
    // The second test relies on what the engine made of the statement, not on its words, and so
    // covers forms that the check of the first word cannot tell apart.
    if (!st.isPlainSelect())
        throw ReportRefused(
            QStringLiteral("Отчет может только читать данные: запрос должен быть выборкой (SELECT).").toStdString());
    // The transaction remains the caller's: nothing here commits it, and it has to stay open while
    // rows are still being fetched.
    return st.open();
}

} // namespace backoffice
