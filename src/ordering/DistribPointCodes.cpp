/*
 * Gets a distributor's list of point codes and, on request, stores the client code found in it.
 * FetchPointCodeList tries the connector library first and turns to the server callback when that
 * yields only blank text. FetchClientCode builds on it: it parses the list and updates the
 * distributor's row only when a code was found. The library hands its result over through a file
 * on disk, so the path, the call and the reading must follow one another within one fetch.
 */
#include "ordering/DistribPointCodes.h"

#include "core/PointCodes.h"
#include "core/UnitDM.h"
#include "exchange/Utils.h"
#include "ordering/ConnectorLibrary.h"
#include "ordering/OrderSending.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace ordering {

namespace {

// The list from the distributor's library; empty when it has none or anything fails.
QString listFromLibrary(TDM& dm, std::int64_t distribId, const PointCodeFetch& fetch)
{
    const QString path = PointCodesFilePath(dm.programDir());
    // The file goes whatever happens: a stale list must not be read by the next fetch.
    struct RemoveFile {
        // Declared outside the try block, so the file opened for reading is closed and the library
        // object destroyed before the removal runs.
        QString path;
        ~RemoveFile() { QFile::remove(path); }
    } cleanup{path};
    try {
        const QString libraryName = dm.GetDistribDLL(distribId);
        const std::optional<DistribInfo> distrib = dm.GetDistribNameByID(distribId);
        const QString sendParams = dm.GetDistribParams(distribId);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // With an old file gone, whatever is opened after the call was written by this call.
        QFile::remove(path);
        ConnectorLibrary library(ConnectorPath(dm.programDir(), libraryName));
        const auto addParameter = library.bind<VelmoraAddParameterFn>("AddParameter");
        const auto getPointCodes = library.bind<VelmoraGetPointCodesFn>("GetPointCodes");
        auto add = [&](const QString& name, const QString& value) {
            const QByteArray n = EncodeCp1251(name), v = EncodeCp1251(value);
            addParameter(n.constData(), v.constData());
        };
        add(QStringLiteral("$CODE_USER$"), fetch.userCode);
        add(QStringLiteral("$EMAIL_USER$"), fetch.emailUser);
        add(QStringLiteral("$CODE_DISTRIB$"), distrib ? distrib->code : QString());
        add(QStringLiteral("$COMP_ID$"), QString::number(dm.InstallationKey));
        for (const auto& [name, value] : ParameterLines(sendParams))
            add(name, value);
        const QByteArray file = QFile::encodeName(QDir::toNativeSeparators(path));
        if (getPointCodes(file.constData()) == 0)
            return {};
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return DecodePointCodeList(f.readAll());
    } catch (const std::exception&) {
        // A failure becomes an empty list, which makes FetchPointCodeList ask the server.
        return {};
    }
}

} // namespace

QString DecodePointCodeList(const QByteArray& bytes)
{
    // The bytes CF F0 are "Пр" in Windows-1251 but break UTF-8, where CF needs a continuation byte
    // from 80 to BF, so they take the second path.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? DecodeCp1251(bytes) : text;
}

QString PointCodesFilePath(const QString& programDir)
{
    return QDir(programDir).filePath(QStringLiteral("Tmp/file.codes"));
}

QString FetchPointCodeList(TDM& dm, std::int64_t distribId, const PointCodeFetch& fetch)
{
    QString list = listFromLibrary(dm, distribId, fetch);
    // Without a server callback the library's text is returned as it is, blank or not.
    if (!list.trimmed().isEmpty() || !fetch.server)
        return list;
    const std::optional<DistribInfo> distrib = dm.GetDistribNameByID(distribId);
    return fetch.server(distrib ? distrib->code : QString()).value_or(QString());
}

std::optional<QString> FetchClientCode(TDM& dm, std::int64_t distribId, const PointCodeFetch& fetch)
{
    const QString list = FetchPointCodeList(dm, distribId, fetch);
    if (list.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QString> code = clientCodeOf(parsePointCodes(list));
    if (!code)
        return std::nullopt;
    dm.ExecSQL(QStringLiteral("UPDATE TBL_DISTRIBS SET ID_CLIENT = :CODE WHERE ID = :ID"),
               {{QStringLiteral("CODE"), *code}, {QStringLiteral("ID"), qlonglong(distribId)}});
    return code;
}

} // namespace ordering
