/*
 * Asks the update server whether a newer program build exists and puts it in place of the program
 * file, and refreshes the connector libraries in the program folder in the same way. CheckVersion
 * compares build numbers and hands over to UpdateExe, which opens the connection and closes it
 * again itself. UpdateOrderDlls gets its names from libraryNames, sends the installed versions and
 * writes what comes back; it opens no connection of its own. Both downloads are unpacked in memory
 * before a file is touched.
 */
#include "exchange/VersionCheck.h"

#include "core/ProgramFile.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <dlfcn.h>

namespace {

// The name becomes a file name in the program folder, so separators, a double dot, a leading dot,
// an embedded zero and an empty name are refused. "SendOrder" passes, "../x" does not.
bool isBareName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QChar(0)) && !name.startsWith(QLatin1Char('.'));
}

}  // namespace

QString ConnectorFileVersion(const QString& libraryPath)
{
    if (!QFileInfo::exists(libraryPath))
        return {};
    // RTLD_NOW makes a library with unresolved symbols fail here, giving an empty version, instead
    // of failing inside the call below. RTLD_LOCAL keeps its symbols out of the lookup for
    // libraries loaded later.
    void* handle = ::dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {};
    QString version;
    using VersionFn = const char* (*)();
    if (auto fn = reinterpret_cast<VersionFn>(::dlsym(handle, "ConnectorVersion"))) {
        // The text may lie in the library's own memory, so it is copied into a QString before
        // dlclose.
        if (const char* text = fn())
            version = QString::fromUtf8(text);
    }
    ::dlclose(handle);
    return version;
}

ProgramUpdater::ProgramUpdater(TmdConnect& connect, kit::fb::Database& db, ProgramUpdateEnvironment env,
                               ProgressSink progress)
    : m_connect(connect), m_db(db), m_env(std::move(env)), m_progress(std::move(progress))
{
}

void ProgramUpdater::CheckVersion()
{
    m_progress.log(ProgressSink::NewRow, QStringLiteral("Проверка актуальности версии программы"));
    QStringList lines;
    HttpGetList(m_connect.scriptUrl(QStringLiteral("check_version")) + QStringLiteral("&cur_ver=")
                    + UrlEncodeValue(m_env.version),
                lines);
    const QString text = lines.join(QStringLiteral("\r\n")).trimmed();
    // An empty answer means no update, and an equal or lower build on the server leaves the
    // program alone. UpdateExe reports failures in its own row, so its result is not used here.
    if (!text.isEmpty() && VersionBuild(m_env.version) < VersionBuild(text))
        UpdateExe();
    m_progress.log(ProgressSink::RowDone);
}

bool ProgramUpdater::UpdateExe()
{
    if (!m_connect.Connect(true))
        return false;
    // Built after Connect has succeeded, so the returns below, and an exception too, disconnect,
    // while a failed Connect does not.
    struct Hangup {
        TmdConnect& c;
        ~Hangup() { c.Disconnect(); }
    } hangup{m_connect};
    m_progress.log(ProgressSink::NewRow, QStringLiteral("Обновление версии программы"));
    QByteArray package;
    HttpGetStream(m_connect.scriptUrl(QStringLiteral("update_exe")) + QStringLiteral("&cur_ver=")
                      + UrlEncodeValue(m_env.version),
                  package);
    if (package.isEmpty()) {
        m_progress.log(ProgressSink::RowFailed, QStringLiteral("Сервер не прислал новую версию программы"));
        return false;
    }
    QByteArray program;
    try {
        TmdConnect::UnzipEntry(package, program, QStringLiteral("velmora.exe"));
    } catch (const ExchangeError&) {
        // A cut or garbled archive: the step's row says so, the running program stays.
        m_progress.log(ProgressSink::RowFailed, QStringLiteral("Пакет обновления программы поврежден: его не удалось распаковать"));
        return false;
    }
    if (program.isEmpty()) {
        m_progress.log(ProgressSink::RowFailed, QStringLiteral("В пакете обновления нет программы"));
        return false;
    }
    if (!IsExecutableImage(program)) {
        m_progress.log(ProgressSink::RowFailed, QStringLiteral("Полученный файл не является программой"));
        return false;
    }
    try {
        // The new program is started once before it takes the running one's place.
        ReplaceProgramFile(m_env.programPath, program, m_env.version);
    } catch (const ProgramRefusedError& e) {
        m_progress.log(ProgressSink::RowFailed, e.message());
        return false;
    }
    m_progress.log(ProgressSink::RowDone);
    return true;
}

QStringList ProgramUpdater::libraryNames(const QStringList& confList)
{
    QStringList names;
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    for (const QString& line : confList) {
        // A line such as "p12=1" gives the name "p12" and the distributor code "12"; a lone "p"
        // has no code and is skipped.
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
        if (!name.startsWith(QLatin1Char('p')) || name.size() < 2)
            continue;
        const kit::fb::Value stored = kit::fb::queryValue(
            tr, QStringLiteral("SELECT FIRST 1 SEND_ORDER_DLL FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"),
            {{QStringLiteral("CODE"), kit::fb::Value(name.mid(1))}});
        QString library = stored.asString().trimmed();
        // "Order.DLL" becomes "Order", since the caller adds its own ".so". A value of just ".dll"
        // ends up empty and gets the default name.
        if (library.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
            library.chop(4);
        if (library.isEmpty())
            library = QStringLiteral("SendOrder");
        if (!isBareName(library)) {
            m_progress.log(ProgressSink::RowStatus,
                           QStringLiteral("Пропущено недопустимое имя библиотеки: %1").arg(library));
            continue;
        }
        if (!names.contains(library))
            names.append(library);
    }
    tr.rollback();
    return names;
}

void ProgramUpdater::UpdateOrderDlls(const QStringList& confList)
{
    const QStringList names = libraryNames(confList);
    const QDir dir(m_env.programDir);
    for (int i = 0; i < names.size(); ++i) {
        m_progress.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i + 1).arg(names.size()));
        const QString file = dir.filePath(names.at(i) + QStringLiteral(".so"));
        const QString version = m_env.libraryVersion ? m_env.libraryVersion(file) : ConnectorFileVersion(file);
        QByteArray package;
        HttpGetStream(m_connect.scriptUrl(QStringLiteral("update_dll")) + QStringLiteral("&dll_name=")
                          + UrlEncodeValue(names.at(i)) + QStringLiteral("&dll_ver=") + UrlEncodeValue(version),
                      package);
        // A package of 200 bytes is passed over, one of 201 is unpacked. Unpacking errors are not
        // caught here: they end the loop, with the libraries written before them already in place.
        if (package.size() <= 200)
            continue;
        QByteArray library;
        TmdConnect::UnzipEntry(package, library, names.at(i) + QStringLiteral(".so"));
        if (library.size() <= 10000)
            continue;
        // Written whole under a temporary name and then renamed: a broken download never
        // leaves a half-written library for the next order.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(library) != library.size() || !out.commit())
            throw std::runtime_error(QStringLiteral("Не удалось записать библиотеку %1").arg(file).toStdString());
    }
}
