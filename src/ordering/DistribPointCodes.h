// The point-code list of a distributor: first from its connector library, which writes the list
// to "file.codes" in the program's Tmp folder, otherwise from the platform's server.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class TDM;

namespace ordering {

struct PointCodeFetch {
    QString userCode;    // "$CODE_USER$"
    QString emailUser;   // "$EMAIL_USER$"
    // The server's list for a distributor code; nothing without a connection. A transport
    // failure raises.
    std::function<std::optional<QString>(const QString& distribCode)> server;
};

// The list text; empty when neither the library nor the server gave one. A missing or failing
// library is not reported: the server is asked instead. "file.codes" never outlives the call.
QString FetchPointCodeList(TDM& dm, std::int64_t distribId, const PointCodeFetch& fetch);

// The text of a point-code list as the library or the server gave it: UTF-8 when the bytes are
// valid UTF-8, Windows-1251 otherwise (the platform's own encoding).
QString DecodePointCodeList(const QByteArray& bytes);

// The file the library writes the list to.
QString PointCodesFilePath(const QString& programDir);

// "Получить код": stores the list's client code (the last code with point_id "0") as the
// distributor's ID_CLIENT. Returns the stored code; nothing (and no change) when the list is
// empty or holds none.
std::optional<QString> FetchClientCode(TDM& dm, std::int64_t distribId, const PointCodeFetch& fetch);

} // namespace ordering
