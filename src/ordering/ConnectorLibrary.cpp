/*
 * Turns a stored library name into a file path, loads the file with dlopen and looks up its
 * functions by name. A name that is not bare throws before its path is built. The loader object
 * owns the handle, so pointers bound from it must not be used after it is destroyed.
 */
#include "ordering/ConnectorLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace ordering {

QString ConnectorBaseName(const QString& storedName)
{
    QString name = storedName.trimmed();
    if (name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        name.chop(4);
    // Trims again for blanks before the suffix: "Name .dll" becomes "Name", while ".dll" alone
    // becomes empty and selects the default.
    name = name.trimmed();
    if (name.isEmpty())
        return DefaultConnectorName;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."))
        || name.contains(QChar(0)) || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char(':')))
        throw ConnectorError(QStringLiteral("Недопустимое имя библиотеки отправки заказа: \"%1\"").arg(storedName));
    return name;
}

QString ConnectorPath(const QString& programDir, const QString& storedName)
{
    const QDir dir(programDir);
    const QString own = dir.filePath(ConnectorBaseName(storedName) + QStringLiteral(".so"));
    if (QFileInfo(own).isFile())
        return own;
    return dir.filePath(DefaultConnectorName + QStringLiteral(".so"));
}

VelmoraFileTime DateTimeToFileTime(const QDateTime& local)
{
    VelmoraFileTime result{0, 0};
    if (!local.isValid())
        return result;
    // 100-ns intervals between 1601-01-01 and 1970-01-01.
    constexpr qint64 epochOffsetMs = 11644473600000LL;
    const qint64 ms = local.toUTC().toMSecsSinceEpoch() + epochOffsetMs;
    // A time before 1601 would wrap in the unsigned cast below, so it gives zero like an invalid
    // one.
    if (ms < 0)
        return result;
    // For 1970-01-01 00:00 UTC, ms is 11644473600000 and ticks is 116444736000000000, split into
    // high 0x019DB1DE and low 0xD53E8000.
    const quint64 ticks = quint64(ms) * 10000ULL;
    result.dwLowDateTime = quint32(ticks & 0xFFFFFFFFULL);
    result.dwHighDateTime = quint32(ticks >> 32);
    return result;
}

ConnectorLibrary::ConnectorLibrary(const QString& path) : m_path(path)
{
    if (!QFileInfo(path).isFile())
        throw ConnectorError(QStringLiteral("Не найдена библиотека отправки заказа %1").arg(QDir::toNativeSeparators(path)));
    dlerror();
    // RTLD_NOW resolves undefined functions here, so an unresolved one fails the load rather than
    // a later call.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        throw ConnectorError(QStringLiteral("Не удалось загрузить библиотеку отправки заказа %1: %2")
                                 .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(why ? why : "")));
    }
}

ConnectorLibrary::~ConnectorLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void* ConnectorLibrary::symbol(const char* name) const
{
    dlerror();
    void* p = dlsym(m_handle, name);
    if (!p)
        throw ConnectorError(QStringLiteral("В библиотеке отправки заказа %1 нет функции %2")
                                 .arg(QFileInfo(m_path).fileName(), QString::fromLatin1(name)));
    return p;
}

}  // namespace ordering
