/*
 * Makes, drops and rebuilds a whole database file on behalf of the data module m_dm, whose
 * connection is the state the three operations share. Creation runs the scripts over its own
 * attachment and connects the module only once the file is finished. Dropping and optimising save
 * the module's connection parameters, close its connection, do the work, and put the old
 * connection back when something fails. The free functions supply scripts, file names beside the
 * database and message texts.
 */
#include "core/DatabaseService.h"

#include "core/EngineErrorText.h"

#include "kit/fb/services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace core {

namespace {

// An absent resource and an empty one both give an empty string, so `found` tells them apart. It
// must not be null.
QString readResource(const QString& path, bool* found)
{
    QFile file(path);
    *found = file.open(QIODevice::ReadOnly);
    return *found ? QString::fromUtf8(file.readAll()) : QString();
}

QString errorText(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const kit::fb::Error*>(&e))
        return fb->text();
    return QString::fromUtf8(e.what());
}

// Turns connection parameters back into the form TDM::connect takes, so that a connection closed
// for an operation can be opened again.
TDM::ConnectionValues valuesOf(const kit::fb::ConnectParams& p)
{
    TDM::ConnectionValues v;
    v.database = p.database;
    v.user = p.user;
    v.password = p.password;
    v.role = p.role;
    return v;
}

} // namespace

std::vector<CreationScript> creationScripts()
{
    std::vector<CreationScript> list;
    for (const char* name : {"create.sql", "procedures.sql"}) {
        bool found = false;
        const QString text = readResource(QStringLiteral(":/db/") + QLatin1String(name), &found);
        if (found)
            list.push_back({QLatin1String(name), text});
    }
    return list;
}

QString creationFailureText(const QString& errorText, const QString& statement)
{
    return errorText + QStringLiteral(" - ") + statement;
}

QString databaseFolder(const QString& databaseFile)
{
    // absolutePath() ends in a slash only for a root folder: "/data/base.fdb" gives "/data/",
    // while "/base.fdb" gives "/" and not "//".
    QString folder = QFileInfo(databaseFile).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString optimizationBackupFile(const QString& databaseFile)
{
    return databaseFolder(databaseFile) + QStringLiteral("copybase.fbk");
}

QString optimizationCopyFile(const QString& databaseFile, const QDateTime& when)
{
    // MM is the month and mm the minute, so their case matters. Two runs within one minute get the
    // same name, which is why optimizeDatabase removes an existing copy first.
    return databaseFolder(databaseFile) + QStringLiteral("copy") + when.toString(QStringLiteral("ddMMyy_hhmm")) +
        QStringLiteral(".fdb");
}

QString databaseErrorText(const std::exception& e, const QString& password)
{
    const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
    if (!fb)
        return QString::fromUtf8(e.what());
    using Kind = kit::fb::Error::Kind;
    switch (fb->kind()) {
    case Kind::LoginFailed:
        // An empty and a wrong password arrive as the same kind; only the password that was tried
        // tells which advice fits. The default "-" is not empty and so leads to the second
        // message.
        return password.isEmpty()
            ? QStringLiteral("Не указан пароль пользователя базы данных. Введите пароль на вкладке \"Параметры\".")
            : QStringLiteral("Неверное имя пользователя или пароль базы данных. Проверьте их на вкладке "
                             "\"Параметры\".");
    case Kind::ServerUnreachable:
        return QStringLiteral("Сервер базы данных не найден или не отвечает. Проверьте имя компьютера сервера "
                              "и сеть.");
    case Kind::ConnectionRefused:
        return QStringLiteral("Сервер базы данных отказал в подключении: на указанном компьютере и порту "
                              "не запущен сервер Firebird.");
    case Kind::PermissionDenied:
        return QStringLiteral("Нет доступа к файлу базы данных: у сервера нет прав на чтение и запись файла "
                              "или его папки.");
    case Kind::LostConnection:
        return QStringLiteral("Утеряно соединение с базой данных.");
    default:
        if (fb->isFileNotFound())
            return QStringLiteral("Файл базы данных не найден. Укажите путь к существующей базе данных или создайте "
                                  "новую кнопкой \"Создать базу данных\".");
        // Anything else (a file of another engine version, a database another server holds, a
        // broken backup) in Russian, the engine's words in the exchange log.
        return EngineErrorText(e);
    }
}

DatabaseService::DatabaseService(TDM& dm) : m_dm(dm) {}

QString DatabaseService::serverNotAvailableText()
{
    return QStringLiteral("Оптимизация базы данных на сервере выполняется только на компьютере сервера. "
                          "Запустите программу на нём и укажите путь к базе данных на этом компьютере.");
}

bool DatabaseService::createDatabase(const TDM::ConnectionValues& values,
                                     const std::function<void(const QString&)>& report)
{
    const kit::fb::ConnectParams params(values.database, values.user, values.password, values.role);
    kit::fb::CreateParams create(4096, QStringLiteral("WIN1251"));
    // Every DDL statement of the scripts is committed on its own: with synchronous writes the
    // creation takes many seconds. They go back on before the database is used.
    create.forcedWrites = false;

    kit::fb::Database db;
    // An error here goes straight to the caller as an exception; only after this call is there a
    // half-made file for the code below to remove.
    db.create(params, create);

    bool ok = true;
    for (const CreationScript& script : scripts()) {
        kit::fb::ScriptRunner runner(db);
        // Returning false makes run() report `stopped`, which clears `ok` below. f.error may be
        // null, and the message then starts with an empty error text.
        runner.onError = [&](const kit::fb::ScriptFailure& f) {
            if (report)
                report(creationFailureText(f.error ? f.error->text() : QString(), f.text));
            return false;   // the first failing statement ends the creation
        };
        try {
            if (runner.run(script.text).stopped)
                ok = false;
        } catch (const std::exception& e) {
            // Not a statement of the script (the final commit, a lost attachment, ...).
            if (report)
                report(creationFailureText(errorText(e), script.name));
            ok = false;
        }
        if (!ok)
            break;
    }

    if (!ok) {
        // A database with half a schema would be opened by the next start as if it were whole,
        // and would block the next attempt to create it: it goes.
        try {
            db.drop();
        } catch (const std::exception&) {
            // When the file cannot be dropped, at least the attachment is closed. Both errors are
            // swallowed, as the caller learns of the failure from the false below.
            try {
                db.detach();
            } catch (const std::exception&) {
            }
        }
        return false;
    }

    // The scripts' attachment is closed before the write mode changes; setForcedWrites works from
    // the connection parameters and not through `db`.
    db.detach();
    kit::fb::setForcedWrites(params, true);
    if (m_dm.connected())
        m_dm.disconnect();
    m_dm.connect(values);
    return true;
}

void DatabaseService::dropDatabase()
{
    // Copied before disconnect(), because both the dropping attachment and the way back need them.
    // Firebird refuses to drop a database that other attachments still use, so the module's own
    // goes first.
    const kit::fb::ConnectParams params = m_dm.DBVelmora.params();
    m_dm.disconnect();
    try {
        kit::fb::Database db;
        db.attach(params);
        db.drop();
    } catch (...) {
        // A failed reconnect is swallowed so that `throw` below still passes on the error of the
        // drop.
        try {
            m_dm.connect(valuesOf(params));
        } catch (const std::exception&) {
        }
        throw;
    }
}

DatabaseService::OptimizeResult DatabaseService::optimizeDatabase(const QString& databaseFile, const QString& user,
                                                                  const QString& password,
                                                                  const ProgressCallback& progress)
{
    // The file as this computer sees it; for a server database the server's own path, which
    // is the same file only when the server runs here.
    const auto [server, serverPath] = kit::fb::splitServer(databaseFile);
    // For "host:path" the name must mean this computer and the path must be a file visible here,
    // because the copy below uses ordinary file calls. `file` is then the bare path, while
    // `target` keeps the full name for the engine.
    if (!server.isEmpty()) {
        if (!kit::fb::isLocalServer(server) || !QFileInfo(serverPath).isFile())
            return OptimizeResult::ServerNotAvailable;
    } else if (!QFileInfo(databaseFile).isFile()) {
        return OptimizeResult::FileMissing;
    }
    const QString file = server.isEmpty() ? databaseFile : serverPath;

    const auto log = [&progress](int kind, const QString& text = {}) {
        if (progress)
            progress(kind, text);
    };
    // The tool's lines in Russian; its bookkeeping lines are left out.
    const kit::fb::ServiceOutput verbose = [&log](const QString& line) {
        const QString text = BackupLineText(line);
        if (!text.isEmpty())
            log(ProgressSubStep, text);
    };

    // The reconnect uses these saved values and not `user` and `password`, which serve only the
    // backup and the restore.
    const bool wasConnected = m_dm.connected();
    const kit::fb::ConnectParams connection = m_dm.DBVelmora.params();
    const kit::fb::ConnectParams target(databaseFile, user, password);
    const QString backup = optimizationBackupFile(file);   // written by the engine that runs the backup

    try {
        log(ProgressNewRow, QStringLiteral("Подготовка к резервному копированию"));
        // An open connection of our own could change the file during the plain copy below or keep
        // it in use when the restore replaces it.
        m_dm.disconnect();
        log(ProgressDone);

        log(ProgressNewRow, QStringLiteral("Резервное копирование"));
        kit::fb::BackupOptions backupOptions;
        backupOptions.ignoreLimbo = true;
        backupOptions.nonTransportable = true;
        kit::fb::backupDatabase(target, backup, verbose, backupOptions);
        log(ProgressDone);

        log(ProgressNewRow, QStringLiteral("Подготовка к восстановлению базы данных"));
        const QString copy = optimizationCopyFile(file, now());
        if (QFileInfo::exists(copy) && !QFile::remove(copy))
            throw kit::fb::Error(QStringLiteral("Не удалось заменить файл %1").arg(copy));
        // Made after the backup succeeded and before the restore touches the database, so the old
        // file stays beside the new one. QFile::copy() does not overwrite, hence the removal
        // above.
        if (!QFile::copy(file, copy))
            throw kit::fb::Error(QStringLiteral("Не удалось скопировать базу данных в %1").arg(copy));
        log(ProgressDone);

        log(ProgressNewRow, QStringLiteral("Восстановление базы данных"));
        kit::fb::RestoreOptions restore;
        restore.pageSize = 8192;
        restore.replace = true;
        // Into a temporary file first: the database is replaced only by a finished restore.
        kit::fb::restoreDatabase(backup, target, restore, verbose);
        log(ProgressDone);
    } catch (const std::exception& e) {
        // Marks the progress line that is open as failed, whichever step it belongs to. The
        // reconnect must not throw here, or it would hide the error passed on below.
        log(ProgressFailed, errorText(e));
        if (wasConnected) {
            try {
                m_dm.connect(valuesOf(connection));
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    // Outside the try block, so a failing reconnect reaches the caller without being logged as a
    // failed restore.
    if (wasConnected)
        m_dm.connect(valuesOf(connection));
    return OptimizeResult::Done;
}

} // namespace core
