/*
 * Turns engine, system and backup-tool messages into Russian sentences for the user and sends the
 * raw wording to a log. HasForeignWords() is the gate: the program's own Russian text passes as it
 * is, otherwise a reason is looked up, by code and kind in reasonFromError() and by phrases in
 * reasonFromText(). EngineErrorText() puts the failed action before the reason,
 * EngineErrorReason() gives the reason alone, and PersonText() and BackupLineText() handle plain
 * text without an exception. The log target is the one shared state, set through
 * SetEngineErrorLog().
 */
#include "core/EngineErrorText.h"

#include "kit/fb/error.h"
#include "kit/ui/prompt.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>

#include <ibase.h>

#include <utility>

namespace core {

namespace {

// A function-local static is ready at first use, whatever the order in which other static objects
// start. It is returned by reference so that SetEngineErrorLog() can replace it; while it is
// empty, writeLog() falls back to qWarning().
std::function<void(const QString&)>& engineLog()
{
    static std::function<void(const QString&)> log;
    return log;
}

QString actionText(DbAction action)
{
    switch (action) {
    case DbAction::Open:
        return QStringLiteral("Не удалось открыть базу данных");
    case DbAction::Save:
        return QStringLiteral("Не удалось сохранить изменения");
    case DbAction::Delete:
        return QStringLiteral("Не удалось удалить запись");
    case DbAction::Post:
        return QStringLiteral("Не удалось провести документ");
    case DbAction::Report:
        return QStringLiteral("Не удалось выполнить отчет");
    case DbAction::Backup:
        return QStringLiteral("Не удалось сделать резервную копию базы данных");
    case DbAction::Restore:
        return QStringLiteral("Не удалось восстановить базу данных");
    case DbAction::Upgrade:
        return QStringLiteral("Не удалось обновить структуру базы данных");
    case DbAction::Start:
        return QStringLiteral("Не удалось подготовить программу к работе");
    // Command shares the general sentence with values outside the enum. The texts have no full
    // stop because the callers add a colon and the reason.
    case DbAction::Command:
        break;
    }
    return QStringLiteral("Не удалось выполнить действие");
}

// One Cyrillic letter is enough, so a Russian message with engine lines attached also counts;
// callers therefore ask HasForeignWords() as well.
bool hasCyrillic(const QString& text)
{
    for (QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// Why the engine or the system refused, judged by the text alone: the backup service's lines
// come without codes, and protocol rows and message boxes get only the text of an error.
QString reasonFromText(const QString& text)
{
    // The phrases below must be in small letters because the text is lowered first. The first
    // match wins, so narrow causes stand before the broad ones they can appear with. An empty
    // result means that nothing matched.
    const QString t = text.toLower();
    const auto has = [&t](const char* part) { return t.contains(QLatin1String(part)); };
    if (has("do not recognize record type") || has("expected backup description") || has("not a valid backup")
        || has("unexpected end of file") || has("expected data attribute") || has("backup file is corrupt"))
        return QStringLiteral("файл не является резервной копией базы данных или поврежден");
    if (has("engine instance") && has("incompatible"))
        return QStringLiteral("база данных уже открыта другой программой или другим сервером Firebird; закройте их и "
                              "повторите");
    if (has("cannot open backup file") || has("could not open file"))
        return QStringLiteral("файл резервной копии не открывается");
    // Tested before the general "i/o error" further down: "I/O error during write: No space left
    // on device" has to end here, with advice the user can follow.
    if (has("no space left on device") || has("disk full") || has("not enough space") || has("enospc")
        || has("could not expand"))
        return QStringLiteral("на диске закончилось свободное место; освободите место и повторите");
    if (has("error reading data from the connection") || has("error writing data to the connection")
        || has("connection lost") || has("connection shutdown") || has("connection is lost")
        || has("lost connection") || has("unable to complete network request") || has("connection reset")
        || has("broken pipe") || has("database shutdown") || has("attachment shutdown"))
        return QStringLiteral("утеряно соединение с сервером базы данных");
    // Tested before the general timeouts: "lock time-out on wait transaction" also contains
    // "time-out" but means another user's change, not a silent server.
    if (has("lock conflict") || has("lock time-out") || has("deadlock") || has("update conflicts"))
        return QStringLiteral("эти данные сейчас изменяет другой пользователь; повторите немного позже");
    if (has("timed out") || has("timeout") || has("time-out") || has("time out"))
        return QStringLiteral("истекло время ожидания ответа");
    if (has("connection refused") || has("failed to establish a connection"))
        return QStringLiteral("сервер базы данных не отвечает");
    if (has("cannot transliterate") || has("malformed string"))
        return QStringLiteral("текст содержит символы, которые база данных не может сохранить (например, эмодзи)");
    if (has("string right truncation") || has("string truncation"))
        return QStringLiteral("текст длиннее, чем позволяет поле");
    if (has("numeric overflow") || has("numeric value is out of range") || has("arithmetic exception"))
        return QStringLiteral("число слишком велико или вне допустимых границ");
    if (has("violation of primary or unique key") || has("attempt to store duplicate value"))
        return QStringLiteral("такая запись уже есть, значение должно быть уникальным");
    if (has("violation of foreign key"))
        return QStringLiteral("запись используется в других документах или справочниках");
    if (has("validation error for column") || has("check constraint") || has("violates check"))
        return QStringLiteral("значение вне допустимых границ");
    if (has("permission denied") || has("access denied") || has("read-only file system"))
        return QStringLiteral("нет доступа к файлу или папке");
    if (has("i/o error") || has("input/output error") || has("error while trying to"))
        return QStringLiteral("ошибка чтения или записи файла на диске");
    if (has("out of memory") || has("bad_alloc") || has("unable to allocate memory"))
        return QStringLiteral("не хватило памяти");
    return {};
}

// Looks for the cause by system error, engine code and error kind first, and falls back on the
// phrases of reasonFromText() only at the end. One error can carry several codes, so the order of
// the tests decides which cause is told. The result may be empty.
QString reasonFromError(const kit::fb::Error& e, DbAction action)
{
    using Kind = kit::fb::Error::Kind;
    // Passing on a known phrase keeps the wording for this cause in one place; transliteration and
    // instance conflicts below do the same.
    if (e.osError() == ENOSPC)
        return reasonFromText(QStringLiteral("no space left on device"));
    if (e.hasGdsCode(isc_transliteration_failed))
        return reasonFromText(QStringLiteral("cannot transliterate"));
    if (e.hasGdsCode(isc_read_only_trans) || e.hasGdsCode(isc_read_only_database))
        return action == DbAction::Report
            ? QStringLiteral("отчет может только читать данные, изменять их он не может")
            : QStringLiteral("база данных открыта только для чтения");
    if (e.hasGdsCode(isc_instance_conflict))
        return reasonFromText(QStringLiteral("engine instance incompatible"));
    if (e.hasGdsCode(isc_no_priv))
        return action == DbAction::Report
            ? QStringLiteral("отчету недоступна одна из таблиц запроса")
            : QStringLiteral("нет прав на это действие");
    // A broken foreign key has two sides. Deleting a row that others point to is told as "in use";
    // saving a row that points to a missing one is left to the next test. The references-present
    // code settles the first side by itself, otherwise the action Delete does.
    if (e.hasGdsCode(isc_foreign_key_references_present)
        || (e.kind() == Kind::ForeignKeyViolation && action == DbAction::Delete))
        return QStringLiteral("запись используется в других документах или справочниках");
    if (e.kind() == Kind::ForeignKeyViolation)
        return QStringLiteral("указанная запись справочника не найдена, возможно, ее уже удалили");
    if (e.kind() == Kind::UniqueViolation)
        return QStringLiteral("такая запись уже есть, значение должно быть уникальным");
    if (e.hasGdsCode(isc_not_valid) || e.hasGdsCode(isc_not_valid_for) || e.hasGdsCode(isc_not_valid_for_var)) {
        // Firebird writes a missing value as "*** null ***" in its validation message, which tells
        // an empty required field from a value out of bounds.
        if (e.text().contains(QLatin1String("*** null ***")))
            return QStringLiteral("не заполнено обязательное поле");
        return QStringLiteral("значение вне допустимых границ");
    }
    if (e.kind() == Kind::CheckViolation)
        return QStringLiteral("значение вне допустимых границ");
    // Must stand before the numeric test: Firebird reports a text that is too long under
    // isc_arith_except too, with isc_string_truncation as the closer code. In the other order a
    // long name would be told as a number too large.
    if (e.hasGdsCode(isc_string_truncation))
        return QStringLiteral("текст длиннее, чем позволяет поле");
    if (e.hasGdsCode(isc_numeric_out_of_range) || e.hasGdsCode(isc_arith_except))
        return QStringLiteral("число слишком велико или вне допустимых границ");
    if (e.hasGdsCode(isc_convert_error))
        return QStringLiteral("значение не является числом или датой нужного вида");
    if (e.kind() == Kind::LockConflict)
        return QStringLiteral("эти данные сейчас изменяет другой пользователь; повторите немного позже");
    if (e.kind() == Kind::LostConnection)
        return QStringLiteral("утеряно соединение с базой данных");
    if (e.kind() == Kind::LoginFailed)
        return QStringLiteral("неверное имя пользователя или пароль базы данных");
    if (e.kind() == Kind::ServerUnreachable || e.kind() == Kind::ConnectionRefused)
        return QStringLiteral("сервер базы данных не отвечает");
    if (e.kind() == Kind::PermissionDenied)
        return QStringLiteral("нет доступа к файлу базы данных или его папке");
    if (e.isFileNotFound())
        return QStringLiteral("файл базы данных не найден");
    if (e.hasGdsCode(isc_bad_db_format) || e.hasGdsCode(isc_wrong_ods) || e.hasGdsCode(isc_badodsver))
        return QStringLiteral("файл не является базой данных этой версии Firebird");
    if (e.hasGdsCode(isc_db_or_file_exists) || e.hasGdsCode(isc_gbak_db_exists))
        return QStringLiteral("файл базы данных уже существует");
    // The code only says that a schema change failed; the text has to tell whether the object was
    // there already.
    if (e.hasGdsCode(isc_no_meta_update))
        return e.text().contains(QLatin1String("already exists"), Qt::CaseInsensitive)
            ? QStringLiteral("такой объект базы данных уже есть")
            : QStringLiteral("структуру базы данных изменить не удалось");
    // -104 is a syntax error, -204 an unknown table or other object, -206 an unknown column.
    // isc_sqlerr heads many SQL failures, so the closer codes above have to be tried first.
    if (e.hasGdsCode(isc_dsql_field_err) || e.hasGdsCode(isc_dsql_relation_err) || e.hasGdsCode(isc_sqlerr)
        || e.sqlCode() == -104 || e.sqlCode() == -204 || e.sqlCode() == -206)
        return action == DbAction::Report ? QStringLiteral("в тексте запроса ошибка или неизвестное имя таблицы или поля")
                                          : QStringLiteral("ошибка в запросе к базе данных");
    if (e.hasGdsCode(isc_gbak_open_bkup_error) || e.hasGdsCode(isc_gbak_read_error))
        return QStringLiteral("файл резервной копии не открывается или не читается");
    if (e.hasGdsCode(isc_gbak_inv_bkup_ver) || e.hasGdsCode(isc_gbak_inv_bkup_ver2) || e.hasGdsCode(isc_gbak_invalid_data))
        return QStringLiteral("файл не является резервной копией базы данных или поврежден");
    return reasonFromText(e.text());
}

void writeLog(DbAction action, const QString& engineText)
{
    // simplified() folds line breaks, so a multi-line engine text stays one log entry. Both values
    // go into one arg() call, so a "%1" within the engine text is not taken for a placeholder.
    const QString line = QStringLiteral("%1: %2").arg(actionText(action), engineText.simplified());
    if (engineLog())
        engineLog()(line);
    else
        qWarning("%s", qUtf8Printable(line));
}

} // namespace

// True as soon as one word looks like English prose: three Latin letters in a row, not all
// capitals, and no sign of a name, path or address. "deadlock" gives true; "Ошибка SQL",
// "base.fdb" and "Firebird" give false. In "I/O error" the first word is passed over for its slash
// and the second decides.
bool HasForeignWords(const QString& raw)
{
    // Quoted words are names and values the user gave (a script's identifiers, a report's
    // fields, the refused value of a field): they are left out whole.
    static const QRegularExpression quotedSpan(QStringLiteral("«[^»]*»|\"[^\"]*\""));
    QString text = raw;
    // Quoted spans go before the split into words, because a quoted name with blanks would
    // otherwise fall apart into tokens without quotes.
    text.remove(quotedSpan);
    static const QRegularExpression token(QStringLiteral("\\S+"));
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{3,}"));
    for (auto it = token.globalMatch(text); it.hasNext();) {
        QString t = it.next().captured();
        // File names, paths, addresses and our own names stay: they are the user's data.
        // Quoted words are names the user gave (a script's identifiers, a report's fields).
        if (t.contains(u'/') || t.contains(u'\\') || t.contains(u'@') || t.contains(u'=') || t.contains(u'\'')
            || t.contains(u'"') || t.contains(u'«') || t.contains(u'»')
            || QRegularExpression(QStringLiteral("\\w\\.\\w")).match(t).hasMatch())
            continue;
        static const QRegularExpression edge(QStringLiteral("^[\\p{P}]+|[\\p{P}]+$"));
        // Punctuation at the ends goes first so that "Firebird," still equals "Firebird".
        t.remove(edge);
        if (t == QLatin1String("Firebird") || t == QLatin1String("Windows"))
            continue;
        // A word joined to a Russian one ("proxy-сервера") is Russian usage, not an engine text.
        static const QRegularExpression cyrillic(QStringLiteral("[Ѐ-ӿ]"));
        if (cyrillic.match(t).hasMatch())
            continue;
        // Abbreviations in capitals (SQL, XML, EAN) are ours; an English word has small letters.
        if (latinWord.match(t).hasMatch() && t != t.toUpper())
            return true;
    }
    return false;
}

// The tests run from messages that can be shown as they stand to those that must be replaced: a
// value the data layer refused, a database rule in Russian, the program's own text, and last
// whatever needs a looked-up reason.
QString EngineErrorText(const std::exception& e, DbAction action)
{
    const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
    const QString raw = fb ? fb->text() : QString::fromUtf8(e.what());
    if (fb && fb->kind() == kit::fb::Error::Kind::Conversion && fb->gdsCodes().empty() && hasCyrillic(raw))
        return raw;   // a value the data layer refused before the engine saw it, told with its field
    // Has to precede the `engineText` test, since an exception raised in the database comes with
    // engine text and would get a general reason there. A rule worded in English fails
    // HasForeignWords() and takes the long way.
    if (fb && fb->kind() == kit::fb::Error::Kind::UserException && !fb->exceptionMessage().isEmpty()
        && !HasForeignWords(fb->exceptionMessage())) {
        // The database's own rule, worded in Russian by the procedure that raised it.
        writeLog(action, raw);
        return fb->exceptionMessage();
    }
    // Engine codes mark an fb error as engine text even when it contains Russian words. Without
    // codes, and for other exceptions, the lack of any Cyrillic letter decides.
    const bool engineText = fb ? !fb->gdsCodes().empty() || !hasCyrillic(raw) : !hasCyrillic(raw);
    if (!engineText && !HasForeignWords(raw))
        return raw;   // the program's own message

    // The user does not get to see the raw wording from here on, so it is logged before a reason
    // is sought.
    writeLog(action, raw);
    QString reason = fb ? reasonFromError(*fb, action) : reasonFromText(raw);
    if (!engineText) {
        // The program's message with engine lines attached: its Russian first line is the what,
        // the reason comes from the engine lines.
        const QString first = raw.section(u'\n', 0, 0).trimmed();
        // Closing colons and full stops are cut so that the added punctuation is not doubled. "Не
        // удалось сжать базу:" with a second line "I/O error" becomes "Не удалось сжать базу:
        // ошибка чтения или записи файла на диске."
        QString head = first;
        while (head.endsWith(u':') || head.endsWith(u'.'))
            head.chop(1);
        if (!HasForeignWords(head) && hasCyrillic(head))
            return reason.isEmpty() ? head + QStringLiteral(". Подробности записаны в протокол обмена.")
                                    : head + QStringLiteral(": ") + reason + u'.';
    }
    if (reason.isEmpty() && !fb)
        reason = QStringLiteral("внутренняя ошибка программы; подробности записаны в протокол обмена");
    if (reason.isEmpty()) {
        // Zero stands for no engine code, and the message then leaves the number out.
        const int code = fb && !fb->gdsCodes().empty() ? static_cast<int>(fb->gdsCode()) : 0;
        reason = code ? QStringLiteral("ошибка базы данных (код %1); подробности записаны в протокол обмена").arg(code)
                      : QStringLiteral("ошибка базы данных; подробности записаны в протокол обмена");
    }
    return actionText(action) + QStringLiteral(": ") + reason + u'.';
}

// Takes much the same path as EngineErrorText() but names no action, so the caller can put its own
// words in front. A looked-up reason starts with a small letter and has no full stop, whereas the
// program's own messages and database rules come back as written.
QString EngineErrorReason(const std::exception& e)
{
    const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
    const QString raw = fb ? fb->text() : QString::fromUtf8(e.what());
    if (fb && fb->kind() == kit::fb::Error::Kind::UserException && !fb->exceptionMessage().isEmpty()
        && !HasForeignWords(fb->exceptionMessage())) {
        writeLog(DbAction::Command, raw);
        return fb->exceptionMessage();
    }
    const bool engine = fb ? !fb->gdsCodes().empty() || !hasCyrillic(raw) : !hasCyrillic(raw);
    if (!engine && !HasForeignWords(raw))
        return raw;
    writeLog(DbAction::Command, raw);
    QString reason = fb ? reasonFromError(*fb, DbAction::Command) : reasonFromText(raw);
    if (reason.isEmpty())
        reason = fb ? QStringLiteral("ошибка базы данных; подробности записаны в протокол обмена")
                    : QStringLiteral("внутренняя ошибка программы; подробности записаны в протокол обмена");
    return reason;
}

// Keeps Russian lines and shrinks each run of neighbouring foreign lines to one sentence. The
// three lines "Сохранение", "deadlock", "update conflicts with concurrent update" become
// "Сохранение" and "Эти данные сейчас изменяет другой пользователь; повторите немного позже."
QString PersonText(const QString& text)
{
    if (!HasForeignWords(text))
        return text;
    QStringList out;
    QStringList engine;   // consecutive foreign lines: one reason for all of them
    QString head;         // the Russian start of the first of them, when it had one
    // Closes the current run. Its lines are joined before the look-up, since the telling phrase
    // may be in any of them. Both buffers are then emptied for the next run; with no run open the
    // call does nothing.
    const auto flush = [&] {
        if (engine.isEmpty())
            return;
        const QString raw = engine.join(u'\n');
        writeLog(DbAction::Command, raw);
        QString reason = reasonFromText(raw);
        if (reason.isEmpty())
            reason = QStringLiteral("ошибка; подробности записаны в протокол обмена");
        if (!head.isEmpty())
            out << head + QStringLiteral(": ") + reason + u'.';
        else
            out << reason.left(1).toUpper() + reason.mid(1) + u'.';
        engine.clear();
        head.clear();
    };
    for (const QString& line : text.split(u'\n')) {
        const QString l = line.trimmed();
        // A blank line is not foreign either, so it ends a run too. The untrimmed line is written,
        // which keeps its indentation.
        if (!HasForeignWords(l)) {
            flush();
            out << line;
            continue;
        }
        if (engine.isEmpty()) {
            // "Ошибка при пересчете: I/O error ..." keeps its Russian start.
            static const QRegularExpression firstLatin(QStringLiteral("[A-Za-z]"));
            // Position 0 means that the line begins with a Latin letter and has no Russian start
            // to keep.
            const qsizetype at = l.indexOf(firstLatin);
            QString start = at > 0 ? l.left(at).trimmed() : QString();
            while (start.endsWith(u':') || start.endsWith(u'-') || start.endsWith(u'—'))
                start = start.left(start.size() - 1).trimmed();
            if (hasCyrillic(start) && !HasForeignWords(start))
                head = start;
        }
        engine << l;
    }
    // A run that reaches the end of the text has no following line to close it.
    flush();
    return out.join(u'\n');
}

// Turns one line of the backup tool into a Russian progress line; an empty result means there is
// nothing to show. "gbak:writing data for table GOODS" gives "Запись данных таблицы GOODS", and
// "gbak: 25 records written" gives "Записано строк: 25".
QString BackupLineText(const QString& rawLine)
{
    QString line = rawLine.trimmed();
    if (line.startsWith(QLatin1String("gbak:"), Qt::CaseInsensitive))
        line = line.mid(5).trimmed();
    if (line.isEmpty())
        return {};
    // Asked only after the prefix is cut, because "gbak" itself would count as a foreign word.
    if (!HasForeignWords(line))
        return line;
    struct Pattern {
        const char* re;
        const char* text;   // %1: the name the line gives
    };
    // The expressions are anchored at the line start, so an object name further on cannot set off
    // another pattern. Only the first capturing group is used; other groups need the (?:...) form.
    static const Pattern patterns[] = {
        {"^writing data for table (\\S+)", "Запись данных таблицы %1"},
        {"^restoring data for table (\\S+)", "Восстановление данных таблицы %1"},
        {"^(\\d+) records? written", "Записано строк: %1"},
        {"^(\\d+) records? restored", "Восстановлено строк: %1"},
        {"^writing table (\\S+)", "Запись таблицы %1"},
        {"^restoring table (\\S+)", "Восстановление таблицы %1"},
        {"^(?:activating and creating deferred index|restoring index|creating index) (\\S+)",
         "Построение индекса %1"},
        {"^writing index (\\S+)", "Запись индекса %1"},
        {"^(?:writing|restoring) (?:stored )?procedure (\\S+)", "Процедура %1"},
        {"^(?:writing|restoring) trigger (\\S+)", "Триггер %1"},
        {"^(?:writing|restoring) generator (\\S+)", "Генератор %1"},
        {"^(?:writing|restoring) exception (\\S+)", "Исключение %1"},
        {"^(?:writing|restoring) domain (\\S+)", "Домен %1"},
        {"^(?:created|creating) database", "Создание базы данных"},
        {"^(?:readied|opened) database", "База данных открыта"},
        {"^closing file, committing, and finishing", "Завершение резервного копирования"},
        {"^finishing, closing, and going home", "Завершение восстановления"},
        {"^committing", "Сохранение"},
    };
    for (const Pattern& p : patterns) {
        const QRegularExpression re(QString::fromLatin1(p.re), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = re.match(line);
        // Patterns without a group leave lastCapturedIndex() at 0, and their texts have no %1 for
        // arg() to fill.
        if (m.hasMatch())
            return m.lastCapturedIndex() >= 1 ? QString::fromUtf8(p.text).arg(m.captured(1))
                                              : QString::fromUtf8(p.text);
    }
    // An error line of the tool is told as one.
    const QString reason = reasonFromText(line);
    // The word "error" keeps a failure with an unrecognised cause from vanishing with the
    // bookkeeping lines, which end in the empty result below.
    if (!reason.isEmpty() || line.contains(QLatin1String("error"), Qt::CaseInsensitive)) {
        writeLog(DbAction::Backup, rawLine);
        return reason.isEmpty() ? QStringLiteral("Ошибка; подробности записаны в протокол обмена.")
                                : reason.left(1).toUpper() + reason.mid(1) + u'.';
    }
    return {};
}

// Runs `work` and returns true when it came to its end. False means that the error has already
// been shown to the user, so the caller only has to stop; UnansweredPrompt is the one caught
// exception that is passed on.
bool GuardedDb(DbAction action, const std::function<void()>& work, QWidget* parent)
{
    try {
        work();
        return true;
    } catch (const kit::ui::UnansweredPrompt&) {
        throw;   // a test set-up fault
    } catch (const kit::fb::Error& e) {
        if (e.isLostConnection())
            kit::ui::reportException(e, parent);
        else
            kit::ui::showError(EngineErrorText(e, action), parent);
    } catch (const std::exception& e) {
        kit::ui::reportException(e, parent);
    }
    return false;
}

void SetEngineErrorLog(std::function<void(const QString&)> log)
{
    // Replaces the former log; an empty function brings back the qWarning() output.
    engineLog() = std::move(log);
}

bool EngineErrorLogSet()
{
    return static_cast<bool>(engineLog());
}

} // namespace core
