// Keeping the program and the distributors' connector libraries up to date from the server:
// the version check of the full update, the program update, and the library update of the
// price step.
#pragma once

#include "core/ProgressSink.h"

#include <QString>
#include <QStringList>

#include <functional>

class TmdConnect;

namespace kit::fb {
class Database;
}

struct ProgramUpdateEnvironment {
    QString programPath;     // the running program file
    QString programDir;      // where the connector libraries live
    QString version;         // this build's four numbers
    // The version a connector library reports (its optional export ConnectorVersion); empty
    // when the file is missing or has no such export.
    std::function<QString(const QString& libraryPath)> libraryVersion;
};

class ProgramUpdater {
public:
    ProgramUpdater(TmdConnect& connect, kit::fb::Database& db, ProgramUpdateEnvironment env, ProgressSink progress);

    // "Проверка актуальности версии программы": asks the server for its version and updates the
    // program when the server's build number is higher than ours. Errors are raised.
    void CheckVersion();
    // Downloads the program package and replaces the program file. True when it was replaced;
    // false without a connection or when the package holds no program (the protocol row says why).
    bool UpdateExe();
    // For every distributor with a price list in the configuration, its connector library is
    // offered to the server with its version; a newer one replaces the file.
    void UpdateOrderDlls(const QStringList& confList);

    // The library names of the configuration's distributors, each once, in the order first met
    // ("SendOrder" for a distributor without one). Unsafe names are left out.
    QStringList libraryNames(const QStringList& confList);

private:
    TmdConnect& m_connect;
    kit::fb::Database& m_db;
    ProgramUpdateEnvironment m_env;
    ProgressSink m_progress;
};

// The version a connector library file reports through ConnectorVersion; empty without it.
QString ConnectorFileVersion(const QString& libraryPath);
