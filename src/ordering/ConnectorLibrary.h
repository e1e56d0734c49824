// Loading of a distributor connector library (connectors/velmora_connector.h).
//
// The file is the program folder + the stored library name + ".so" (a trailing ".dll" of the
// stored name is dropped), or "SendOrder.so" in the program folder when that file is missing or
// no name is stored. The library is loaded privately (RTLD_LOCAL) for one operation and
// unloaded when the object goes; each operation binds only the functions it calls. A bad name,
// a file that does not load or a missing function raise ConnectorError with a text for the user.
#pragma once

#include "../../connectors/velmora_connector.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <stdexcept>

namespace ordering {

class ConnectorError : public std::runtime_error {
public:
    explicit ConnectorError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

inline const QString DefaultConnectorName = QStringLiteral("SendOrder");

// The stored name without a trailing ".dll"/".DLL" and surrounding blanks. Raises
// ConnectorError when the name is not a bare file name (a separator, "..", a NUL, a leading dot).
QString ConnectorBaseName(const QString& storedName);

// The file to load for a stored name: programDir/NAME.so when it exists, otherwise
// programDir/SendOrder.so (whether it exists or not). Raises for a name that is not bare.
QString ConnectorPath(const QString& programDir, const QString& storedName);

// A local date and time as a file time in UTC; an invalid (absent) time is all zero.
VelmoraFileTime DateTimeToFileTime(const QDateTime& local);

class ConnectorLibrary {
public:
    // Loads the file; raises ConnectorError "Не удалось загрузить библиотеку отправки заказа ..."
    // when it is missing or does not load.
    explicit ConnectorLibrary(const QString& path);
    ~ConnectorLibrary();
    ConnectorLibrary(const ConnectorLibrary&) = delete;
    ConnectorLibrary& operator=(const ConnectorLibrary&) = delete;

    const QString& path() const { return m_path; }

    // The exported function of that name; raises ConnectorError when the library lacks it.
    template <typename Fn>
    Fn bind(const char* name) const
    {
        return reinterpret_cast<Fn>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    QString m_path;
    void* m_handle = nullptr;
};

}  // namespace ordering
