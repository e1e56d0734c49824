/*
 * Turns a route kind and its argument from the route table into a request handler registered on
 * the simulator. The argument is checked once, at registration, and the result tells a bad
 * argument (Failed, with a text) from a kind that belongs elsewhere (NotMine). The handlers keep
 * their own copies of the path and status and open the files anew for each request. Query values
 * that become part of a path go through safeName before anything is opened. The stock check also
 * looks back into the simulator's journal for data posted earlier.
 */
#include "platform-sim/chain_routes.h"

#include "platform-sim/simulator.h"

#include <QFile>
#include <QRegularExpression>

namespace platform_sim {

// A const at namespace scope is normally local to its source file; the extern declaration in the
// included header is what makes this one visible to others. It has no line break at the end, so
// the handler appends one.
const char* const ClosedChecksHeader =
    "POINT_ID\tTRADE_NAME_ID\tFABR_NAME_ID\tPRICE_DISTRIB\tPRICE_ROZN\tPRICE_SALE\tQNT_SALE\tNUM_CHECK\t"
    "DATA_PRIHOD\tDISTRIB_ID\tDATA_SALE\tUNQ\tARTIKUL\tSERIES\tEAN13\tGDATE\tUSER_SALED";

namespace {

// A query value that may name a file or folder: digits, '-' and '.', nothing else.
bool safeName(const QString& value)
{
    // The first character must be a digit, so an empty value, ".5" and "-1" all fail, while "9001"
    // and "2026-12-11" pass. No slash can match, which keeps the value a single path component;
    // "1..2" matches the pattern and is turned down by the second test.
    static const QRegularExpression re(QStringLiteral("^[0-9][0-9.\\-]*$"));
    return re.match(value).hasMatch() && !value.contains(QStringLiteral(".."));
}

// Puts the status of the route line on a finished reply, so the table decides it for empty and
// error-like answers too.
Reply withStatus(Reply r, int status)
{
    r.status = status;
    return r;
}

}  // namespace

RouteResult addChainRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                          int status, const QString& kind, const QString& arg, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return RouteResult::Failed;
    };
    if (kind == QLatin1String("pointorders")) {
        // The test for an empty argument matters because filePath("") gives the data folder
        // itself, which exists and would pass the second test.
        const QString folder = dataDir.filePath(arg.trimmed());
        if (arg.trimmed().isEmpty() || !QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(arg));
        sim.route(path, operation, [folder, status](const RecordedRequest& r) {
            const QString point = r.queryValue(QStringLiteral("PointID"));
            const QString day = r.queryValue(QStringLiteral("data_zakazes"));
            if (!safeName(point) || !safeName(day))
                return withStatus(Reply::text(QString()), status);
            const QDir dayDir(QDir(folder).filePath(point + QLatin1Char('/') + day));
            // This operation lists the order numbers; any other one falls through to sending a
            // single document. Names sort as text, so "10" comes before "9", and only the last
            // suffix is dropped. A missing day folder gives an empty list.
            if (r.operation() == QLatin1String("zakaz_list_on_date")) {
                QStringList ids;
                for (const QFileInfo& fi : dayDir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name))
                    ids << fi.completeBaseName();
                return withStatus(Reply::text(ids.join(QStringLiteral("\r\n"))), status);
            }
            const QString order = r.queryValue(QStringLiteral("zakaz_id"));
            // Creating the QFile touches nothing on disk. The name is checked first in the
            // condition below, so an unsuitable order number is never opened.
            QFile file(dayDir.filePath(order + QStringLiteral(".xml")));
            if (!safeName(order) || !file.open(QIODevice::ReadOnly))
                return withStatus(Reply::text(QString()), status);
            return withStatus(Reply::bytes(file.readAll(), "text/xml; charset=windows-1251"), status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("officeorder")) {
        sim.route(path, operation, [status](const RecordedRequest& r) {
            // Only the presence of the part decides the answer; its contents are not examined.
            return withStatus(Reply::text(r.part(QStringLiteral("XMLData")) ? QStringLiteral("ok+")
                                                                              : QStringLiteral("error")),
                              status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("brakinpoint")) {
        const QString file = dataDir.filePath(arg.trimmed());
        if (arg.trimmed().isEmpty() || !QFile::exists(file))
            return fail(QStringLiteral("no file %1").arg(arg));
        // The journal is read outside the simulator's lock, so a handler may look at it.
        sim.route(path, operation, [&sim, file, status](const RecordedRequest&) {
            QFile f(file);
            QMap<QString, QPair<QString, QString>> rejected;   // "trade|fabr" -> registry id, batch
            if (f.open(QIODevice::ReadOnly)) {
                for (const QByteArray& raw : f.readAll().split('\n')) {
                    // A line "101|7|R5|B9" is stored under "101|7" with the pair R5 and B9. Lines
                    // with fewer than four fields are skipped, and when a goods pair repeats, the
                    // later line wins.
                    const QList<QByteArray> p = raw.trimmed().split('|');
                    if (p.size() >= 4)
                        rejected.insert(QString::fromLatin1(p[0] + '|' + p[1]),
                                        {QString::fromLatin1(p[2]), QString::fromLatin1(p[3])});
                }
            }
            QByteArray stock;
            // The loop deliberately runs through the whole journal: each matching entry overwrites
            // the one before, which leaves the last one found. The bytes are held in a variable of
            // their own because the journal entries are gone after the loop.
            for (const RecordedRequest& r : sim.journal())
                if (const Part* part = r.part(QStringLiteral("OstatokData")))
                    for (const UnzippedEntry& e : part->unzipped)
                        if (e.name == QLatin1String("OstatokData.txt"))
                            stock = e.data;
            QByteArray xml = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<brak_list>\r\n";
            for (const QByteArray& line : stock.split('\n')) {
                const QList<QByteArray> f = line.trimmed().split('|');
                // Seven fields are needed because the seventh becomes the item's Code. The first
                // two form the key looked up among the rejected goods. The empty line that comes
                // from having no stock is dropped here as well, leaving a list without items.
                if (f.size() < 7)
                    continue;
                const auto hit = rejected.constFind(QString::fromLatin1(f[0] + '|' + f[1]));
                if (hit == rejected.constEnd())
                    continue;
                xml += "  <item><Code>" + f[6] + "</Code><Trade_Name_Id>" + f[0] + "</Trade_Name_Id><Fabr_Name_Id>" + f[1]
                       + "</Fabr_Name_Id><Luc_Code>" + hit->first.toLatin1() + "</Luc_Code><Brak_Code>"
                       + hit->second.toLatin1() + "</Brak_Code></item>\r\n";
            }
            xml += "</brak_list>\r\n";
            return withStatus(Reply::bytes(xml, "text/xml; charset=windows-1251"), status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("closedchecks")) {
        const QString folder = dataDir.filePath(arg.trimmed());
        if (arg.trimmed().isEmpty() || !QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(arg));
        sim.route(path, operation, [folder, status](const RecordedRequest& r) {
            const QString point = r.queryValue(QStringLiteral("point_id"));
            const QString day = r.queryValue(QStringLiteral("data_sales"));
            QFile file(QDir(folder).filePath(point + QLatin1Char('/') + day + QStringLiteral(".txt")));
            // Both values are checked before the open. Point 12 and day 2026-12-11 lead to
            // 12/2026-12-11.txt; an unsuitable value and a missing file end alike in the
            // header-only reply.
            if (safeName(point) && safeName(day) && file.open(QIODevice::ReadOnly))
                return withStatus(Reply::bytes(file.readAll(), "text/plain; charset=windows-1251"), status);
            return withStatus(Reply::bytes(QByteArray(ClosedChecksHeader) + "\r\n", "text/plain; charset=windows-1251"),
                              status);
        });
        return RouteResult::Added;
    }
    return RouteResult::NotMine;
}

}  // namespace platform_sim
