#include "core/EngineErrorText.h"

#include "kit/fb/error.h"
#include "kit/ui/prompt.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <ibase.h>

#include <utility>

namespace core {

namespace {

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
    case DbAction::Command:
        break;
    }
    return QStringLiteral("Не удалось выполнить действие");
}

bool hasCyrillic(const QString& text)
{
    for (QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// Why the engine refused, judged by the texts of the backup service, which come without codes.
QString reasonFromText(const QString& text)
{
    const QString t = text.toLower();
    if (t.contains(QLatin1String("do not recognize record type")) || t.contains(QLatin1String("expected backup description"))
        || t.contains(QLatin1String("not a valid backup")) || t.contains(QLatin1String("unexpected end of file"))
        || t.contains(QLatin1String("expected data attribute")) || t.contains(QLatin1String("backup file is corrupt")))
        return QStringLiteral("файл не является резервной копией базы данных или поврежден");
    if (t.contains(QLatin1String("engine instance")) && t.contains(QLatin1String("incompatible")))
        return QStringLiteral("база данных уже открыта другой программой или другим сервером Firebird; закройте их и "
                              "повторите");
    if (t.contains(QLatin1String("cannot open backup file")) || t.contains(QLatin1String("could not open file")))
        return QStringLiteral("файл резервной копии не открывается");
    return {};
}

QString reasonFromError(const kit::fb::Error& e, DbAction action)
{
    using Kind = kit::fb::Error::Kind;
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
    if (e.hasGdsCode(isc_foreign_key_references_present)
        || (e.kind() == Kind::ForeignKeyViolation && action == DbAction::Delete))
        return QStringLiteral("запись используется в других документах или справочниках");
    if (e.kind() == Kind::ForeignKeyViolation)
        return QStringLiteral("указанная запись справочника не найдена, возможно, ее уже удалили");
    if (e.kind() == Kind::UniqueViolation)
        return QStringLiteral("такая запись уже есть, значение должно быть уникальным");
    if (e.hasGdsCode(isc_not_valid) || e.hasGdsCode(isc_not_valid_for) || e.hasGdsCode(isc_not_valid_for_var)) {
        if (e.text().contains(QLatin1String("*** null ***")))
            return QStringLiteral("не заполнено обязательное поле");
        return QStringLiteral("значение вне допустимых границ");
    }
    if (e.kind() == Kind::CheckViolation)
        return QStringLiteral("значение вне допустимых границ");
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
    if (e.hasGdsCode(isc_no_meta_update))
        return e.text().contains(QLatin1String("already exists"), Qt::CaseInsensitive)
            ? QStringLiteral("такой объект базы данных уже есть")
            : QStringLiteral("структуру базы данных изменить не удалось");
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
    const QString line = QStringLiteral("%1: %2").arg(actionText(action), engineText.simplified());
    if (engineLog())
        engineLog()(line);
    else
        qWarning("%s", qUtf8Printable(line));
}

} // namespace

bool HasForeignWords(const QString& text)
{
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
        t.remove(edge);
        if (t == QLatin1String("Firebird") || t == QLatin1String("Windows"))
            continue;
        // Abbreviations in capitals (SQL, XML, EAN) are ours; an English word has small letters.
        if (latinWord.match(t).hasMatch() && t != t.toUpper())
            return true;
    }
    return false;
}

QString EngineErrorText(const std::exception& e, DbAction action)
{
    const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
    const QString raw = fb ? fb->text() : QString::fromUtf8(e.what());
    if (fb && fb->kind() == kit::fb::Error::Kind::UserException && !fb->exceptionMessage().isEmpty()
        && !HasForeignWords(fb->exceptionMessage())) {
        // The database's own rule, worded in Russian by the procedure that raised it.
        writeLog(action, raw);
        return fb->exceptionMessage();
    }
    const bool engineText = fb ? !fb->gdsCodes().empty() || !hasCyrillic(raw) : !hasCyrillic(raw);
    if (!engineText && !HasForeignWords(raw))
        return raw;   // the program's own message

    writeLog(action, raw);
    QString reason = fb ? reasonFromError(*fb, action) : reasonFromText(raw);
    if (!engineText) {
        // The program's message with engine lines attached: its Russian first line is the what,
        // the reason comes from the engine lines.
        const QString first = raw.section(u'\n', 0, 0).trimmed();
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
        const int code = fb && !fb->gdsCodes().empty() ? static_cast<int>(fb->gdsCode()) : 0;
        reason = code ? QStringLiteral("ошибка базы данных (код %1); подробности записаны в протокол обмена").arg(code)
                      : QStringLiteral("ошибка базы данных; подробности записаны в протокол обмена");
    }
    return actionText(action) + QStringLiteral(": ") + reason + u'.';
}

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
    engineLog() = std::move(log);
}

bool EngineErrorLogSet()
{
    return static_cast<bool>(engineLog());
}

} // namespace core
