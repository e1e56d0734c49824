/*
 * Serves reference downloads so that a client receives only what it lacks. Each handler compares a
 * mark from the query with numbers or text in the data files and sends the newer part, or looks up
 * names by id. addReferenceRoute validates the argument and registers the handler; the small
 * readers above it parse the files again for every request. Item lines are copied into the replies
 * byte for byte, so their files must already be in the windows-1251 that the XML header declares.
 */
#include "platform-sim/reference_routes.h"

#include "platform-sim/simulator.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <map>

namespace platform_sim {

namespace {

const QByteArray kXmlHeader = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

// A file that cannot be opened gives the same empty result as an empty one, so callers treat both
// as no data.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The non-empty lines of an item file.
QList<QByteArray> itemLines(const QString& path)
{
    // One line is one item, so an item must not be spread over several lines. Trimming also
    // removes the "\r" of Windows line ends.
    QList<QByteArray> out;
    for (QByteArray line : readFile(path).split('\n')) {
        line = line.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// The number inside <tag>...</tag> of an item line (tag without regard to case), or -1.
qint64 numberOf(const QByteArray& line, const QString& tag)
{
    // Reading the bytes as Latin-1 maps each to one character, so Cyrillic text in the line cannot
    // upset the search for ASCII tags and digits. The first match counts: "<history_id> 42
    // </HISTORY_ID>" gives 42. The -1 for a missing number lies below a mark of 0 or more, which
    // leaves such lines out of the downloads.
    const QRegularExpression re(QStringLiteral("<%1>\\s*(-?\\d+)\\s*</%1>").arg(tag),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A missing or non-numeric value counts as 0, which asks for each item numbered 1 or higher.
qint64 queryNumber(const RecordedRequest& r, const QString& key)
{
    bool ok = false;
    const qint64 v = r.queryValue(key).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

Reply withStatus(Reply r, int status)
{
    r.status = status;
    return r;
}

// id -> name of a names file: "id<TAB>name" or "id=name" lines, UTF-8.
std::map<qint64, QString> readNames(const QString& path)
{
    std::map<qint64, QString> names;
    for (const QString& line : QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'))) {
        // A tab takes precedence over '=', so "7<TAB>A=B" gives id 7 the name "A=B". A line that
        // starts with the separator has no id and is skipped, as is one whose id is not a number.
        // For a repeated id the last line wins.
        const QString l = line.trimmed();
        qsizetype cut = l.indexOf(QLatin1Char('\t'));
        if (cut < 0)
            cut = l.indexOf(QLatin1Char('='));
        if (cut <= 0)
            continue;
        bool ok = false;
        const qint64 id = l.left(cut).trimmed().toLongLong(&ok);
        if (ok)
            names[id] = l.mid(cut + 1);
    }
    return names;
}

// encode() does its work only when its result becomes a QByteArray. The return type forces that
// here, while the local encoder still exists.
QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

} // namespace

RouteResult addReferenceRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                              int status, const QString& kind, const QString& arg, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return RouteResult::Failed;
    };
    // The argument is split at spaces, so a folder or file name containing one cannot be given.
    // The second word is used only by the catalogue kind.
    const QStringList args = arg.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString target = args.value(0);
    if (kind == QLatin1String("registry")) {
        const QString folder = dataDir.filePath(target);
        if (!QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(target));
        sim.route(path, operation, [folder, status](const RecordedRequest& r) {
            const QByteArray last = readFile(QDir(folder).filePath(QStringLiteral("lastreestr.txt")));
            // The first line of lastreestr.txt is the current mark. Only an exact match gets the
            // empty reply; a differing mark, older or newer, brings the full archive. When the
            // file is missing or its first line is blank, the archive is always sent.
            const QByteArray mark = last.split('\n').value(0).trimmed();
            if (!mark.isEmpty() && r.queryValue(QStringLiteral("last_reestr")).trimmed() == QString::fromLatin1(mark))
                return withStatus(Reply::text(QString()), status);
            return withStatus(Reply::zip({{QStringLiteral("reestr.txt"),
                                           readFile(QDir(folder).filePath(QStringLiteral("reestr.txt"))), {}},
                                          {QStringLiteral("lastreestr.txt"), last, {}}}),
                              status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("brak")) {
        const QString folder = dataDir.filePath(target);
        if (!QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(target));
        sim.route(path, operation, [folder, status](const RecordedRequest& r) {
            const qint64 mark = queryNumber(r, QStringLiteral("last_brak"));
            // The mere existence of a file named "delall" sets the attribute; its contents are not
            // read, and the items are filtered by the mark just the same.
            const bool delAll = QFile::exists(QDir(folder).filePath(QStringLiteral("delall")));
            QByteArray doc = kXmlHeader + (delAll ? "<brak DelAll=\"1\">\r\n" : "<brak>\r\n");
            // The comparison is strict: with a mark of 40, items 39 and 40 stay out and 41 is
            // sent. When nothing is newer, the client still gets an archive with an empty brak
            // element, whereas the refusals and catalogue kinds send an empty text.
            for (const QByteArray& line : itemLines(QDir(folder).filePath(QStringLiteral("brak.xml"))))
                if (numberOf(line, QStringLiteral("history_id")) > mark)
                    doc += "  " + line + "\r\n";
            doc += "</brak>\r\n";
            return withStatus(Reply::zip({{QStringLiteral("brak.txt"), doc, {}}}), status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("refusals")) {
        const QString file = dataDir.filePath(target);
        if (!QFile::exists(file))
            return fail(QStringLiteral("cannot read %1").arg(target));
        sim.route(path, operation, [file, status](const RecordedRequest& r) {
            const qint64 mark = queryNumber(r, QStringLiteral("last_def"));
            QByteArray rows;
            for (const QByteArray& line : itemLines(file))
                if (numberOf(line, QStringLiteral("SERVER_ID")) > mark)
                    rows += "  " + line + "\r\n";
            // An empty body tells the client that nothing is new. Otherwise the rows go out as
            // plain XML, not as an archive.
            if (rows.isEmpty())
                return withStatus(Reply::text(QString()), status);
            Reply reply = Reply::bytes(kXmlHeader + "<DEFECTURA>\r\n" + rows + "</DEFECTURA>\r\n",
                                       "text/xml; charset=windows-1251");
            return withStatus(reply, status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("catalogue")) {
        const QString folder = dataDir.filePath(target);
        bool ok = false;
        // A missing second word fails the conversion just as a non-number does. Zero is refused as
        // well, since the packet limit is tested only after an entry has been added.
        const int perPacket = args.value(1).toInt(&ok);
        if (!QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(target));
        if (!ok || perPacket <= 0)
            return fail(QStringLiteral("catalogue FOLDER N: N entries per packet"));
        sim.route(path, operation, [folder, perPacket, status](const RecordedRequest& r) {
            const qint64 mark = queryNumber(r, QStringLiteral("last_history_id"));
            QByteArray entries;
            int n = 0;
            // Takes the first entries above the mark in file order, so the file should be sorted
            // by HISTORY_ID; otherwise a client that sends back its highest id would miss lower
            // ones further down. With N = 2 and ids 1 to 5, mark 0 brings 1 and 2, mark 2 brings 3
            // and 4, mark 4 brings 5.
            for (const QByteArray& line : itemLines(QDir(folder).filePath(QStringLiteral("reestr_names.xml")))) {
                if (numberOf(line, QStringLiteral("HISTORY_ID")) <= mark)
                    continue;
                entries += "  " + line + "\r\n";
                if (++n >= perPacket)
                    break;
            }
            // Reached once the mark is at or past the last id; the empty text ends the series of
            // packets.
            if (n == 0)
                return withStatus(Reply::text(QString()), status);
            return withStatus(Reply::zip({{QStringLiteral("reestr_names.xml"),
                                           kXmlHeader + "<REESTR_NAMES>\r\n" + entries + "</REESTR_NAMES>\r\n", {}}}),
                              status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("names")) {
        const QString file = dataDir.filePath(target);
        if (!QFile::exists(file))
            return fail(QStringLiteral("cannot read %1").arg(target));
        sim.route(path, operation, [file, status](const RecordedRequest& r) {
            const Part* part = r.part(QStringLiteral("ZakazData"));
            if (!part)
                return withStatus(Reply::text(QString()), status);
            const std::map<qint64, QString> names = readNames(file);
            QString list;
            // The reply follows the order of the posted ids, repeats included. In "5;x;7" the x is
            // skipped, and an id without a name is left out silently, so the list may be shorter
            // than the request or empty.
            for (const QByteArray& token : part->bytes.trimmed().split(';')) {
                bool ok = false;
                const qint64 id = token.trimmed().toLongLong(&ok);
                if (!ok)
                    continue;
                const auto it = names.find(id);
                if (it != names.end())
                    list += QString::number(id) + QLatin1Char('=') + it->second + QStringLiteral("\r\n");
            }
            // One handler serves both lists: an operation containing "fabr" gets fnlist.txt, any
            // other gets tnlist.txt.
            const QString entry = r.operation().contains(QLatin1String("fabr")) ? QStringLiteral("fnlist.txt")
                                                                                : QStringLiteral("tnlist.txt");
            return withStatus(Reply::zip({{entry, cp1251(list), {}}}), status);
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("name")) {
        const QString file = dataDir.filePath(target);
        if (!QFile::exists(file))
            return fail(QStringLiteral("cannot read %1").arg(target));
        sim.route(path, operation, [file, status](const RecordedRequest& r) {
            // trade_name_id wins when both keys are present. With neither, fabr_name_id is read
            // and its missing value becomes id 0.
            const QString key = r.hasQueryKey(QStringLiteral("trade_name_id")) ? QStringLiteral("trade_name_id")
                                                                               : QStringLiteral("fabr_name_id");
            const qint64 id = queryNumber(r, key);
            const std::map<qint64, QString> names = readNames(file);
            const auto it = names.find(id);
            // An unknown id is answered "0;", in the same "id;name" form as a hit such as
            // "12;Name", so a client can parse both alike.
            if (it == names.end())
                return withStatus(Reply::text(QStringLiteral("0;")), status);
            return withStatus(Reply::text(QString::number(id) + QLatin1Char(';') + it->second), status);
        });
        return RouteResult::Added;
    }
    // The error text is left untouched here, because an unknown kind is not a failure of this
    // function.
    return RouteResult::NotMine;
}

}  // namespace platform_sim
