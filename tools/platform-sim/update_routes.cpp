// The simulator's update services: program version and package, connector libraries and
// advertising pictures.
#include "platform-sim/simulator.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace platform_sim {

namespace {

// Query values pass through this check before they are joined to a folder path, so a request can
// name only a file directly in that folder. An empty name is refused, and so is ".." anywhere in
// it: "a..b" fails too.
bool bareName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String(".."));
}

// A file that is missing, unreadable or empty gives the same empty array, and callers take that as
// "not there".
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct CatalogueEntry {
    int id = 0;
    int type = 0;
    qint64 history = 0;
    QString name;
};

// FOLDER/catalogue.txt: lines ID|TYPE_FORM|HISTORY_ID|NAME_FS; FOLDER/<id>.dat is the entry's
// file and FOLDER/<id>.jpg its preview.
QList<CatalogueEntry> catalogue(const QString& folder)
{
    QList<CatalogueEntry> out;
    const QString text = QString::fromUtf8(readFile(QDir(folder).filePath(QStringLiteral("catalogue.txt"))));
    // Trimming drops the CR of CRLF files. A line without exactly four fields is skipped, so blank
    // lines and names holding "|" add nothing, and a missing catalogue gives an empty list.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList f = line.trimmed().split(QLatin1Char('|'));
        if (f.size() == 4)
            out.append({f[0].toInt(), f[1].toInt(), f[2].toLongLong(), f[3]});
    }
    return out;
}

QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

// The catalogue is read anew for each request, so edits show without a restart. An absent
// last_form converts to 0. With histories 3, 5 and 8 and last_form=5, only the entry with 8 is
// fresh.
Reply formsReply(const QString& folder, const RecordedRequest& r)
{
    const QDir dir(folder);
    const qint64 last = r.queryValue(QStringLiteral("last_form")).toLongLong();
    QList<CatalogueEntry> fresh;
    for (const CatalogueEntry& e : catalogue(folder))
        if (e.history > last)
            fresh.append(e);
    const QString op = r.operation();
    if (op == QLatin1String("get_count_new_form"))
        return Reply::text(QString::number(fresh.size()));
    if (op == QLatin1String("get_new_form_list")) {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<forms>\r\n");
        std::vector<kit::zip::NewEntry> entries;
        for (const CatalogueEntry& e : fresh) {
            // The name is substituted last, so a "%1" inside it is not taken for a marker. Entry 7
            // becomes the element form7.
            xml += QStringLiteral("<form%1><ID>%1</ID><TYPE_FORM>%2</TYPE_FORM><HISTORY_ID>%3</HISTORY_ID>"
                                  "<NAME_FS>%4</NAME_FS></form%1>\r\n")
                       .arg(e.id).arg(e.type).arg(e.history).arg(e.name);
            const QByteArray jpeg = readFile(dir.filePath(QStringLiteral("%1.jpg").arg(e.id)));
            // An entry without a preview is still listed in the XML; only its picture is left out.
            if (!jpeg.isEmpty())
                entries.push_back({QStringLiteral("form%1.jpg").arg(e.id), jpeg, {}});
        }
        xml += QStringLiteral("</forms>\r\n");
        entries.push_back({QStringLiteral("forms_list.xml"), cp1251(xml), {}});
        return Reply::zip(entries);
    }
    if (op == QLatin1String("get_form")) {
        const QString id = r.queryValue(QStringLiteral("num_form")).trimmed();
        const QByteArray data = bareName(id) ? readFile(dir.filePath(id + QStringLiteral(".dat"))) : QByteArray();
        // A refused id, a missing file and an empty file all end in the same empty text reply.
        if (data.isEmpty())
            return Reply::text(QString());
        return Reply::zip({kit::zip::NewEntry{id, data, {}}});
    }
    return Reply::text(QString());
}

}  // namespace

// Paths are checked once, here, but contents are read at each request. The handlers capture
// strings by value, so they do not depend on dataDir staying alive.
Handler Simulator::updateHandler(const QString& kind, const QDir& dataDir, const QString& arg, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return Handler();
    };
    if (kind == QLatin1String("version")) {
        const QString version = arg.section(QLatin1Char(' '), 0, 0);
        const bool once = arg.section(QLatin1Char(' '), 1, 1) == QLatin1String("once");
        // Handlers are copyable, so the counter is shared by pointer: all copies of one handler
        // count together.
        auto served = std::make_shared<QAtomicInt>(0);
        return [version, once, served](const RecordedRequest&) {
            // The fetch returns the count before the increment: 0 for the first request, which
            // gets the version, and 1 or more afterwards. Without "once" the counter is never
            // touched.
            if (once && served->fetchAndAddOrdered(1) > 0)
                return Reply::text(QStringLiteral("0.0.0.0"));
            return Reply::text(version);
        };
    }
    if (kind == QLatin1String("exe")) {
        const QString file = dataDir.filePath(arg);
        if (!QFileInfo::exists(file))
            return fail(QStringLiteral("cannot read %1").arg(file));
        return [file](const RecordedRequest&) {
            return Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora.exe"), readFile(file), {}}});
        };
    }
    // The remaining kinds all take a folder, so an unknown kind with a missing folder is reported
    // as the missing folder.
    const QString folder = dataDir.filePath(arg);
    if (!QDir(folder).exists())
        return fail(QStringLiteral("no folder %1").arg(folder));
    if (kind == QLatin1String("dll")) {
        return [folder](const RecordedRequest& r) {
            const QString name = r.queryValue(QStringLiteral("dll_name"));
            if (!bareName(name))
                return Reply::text(QString());
            const QDir dir(folder);
            const QByteArray library = readFile(dir.filePath(name + QStringLiteral(".so")));
            const QString current = QString::fromUtf8(readFile(dir.filePath(name + QStringLiteral(".ver")))).trimmed();
            // Versions are compared as text, so any difference, even a newer dll_ver, sends the
            // library. Without a .ver file `current` is empty and matches a request that gives no
            // dll_ver.
            if (library.isEmpty() || r.queryValue(QStringLiteral("dll_ver")) == current)
                return Reply::text(QString());
            return Reply::zip({kit::zip::NewEntry{name + QStringLiteral(".so"), library, {}}});
        };
    }
    if (kind == QLatin1String("reklama")) {
        return [folder](const RecordedRequest& r) {
            const QDir dir(folder);
            if (r.operation() == QLatin1String("get_reklama_list")) {
                QStringList ids;
                // Only the last suffix is cut: "a.b.jpg" is listed as "a.b", and adding ".jpg" to
                // that id leads back to the file.
                for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
                    ids << fi.completeBaseName();
                return Reply::text(ids.join(QStringLiteral("\r\n")));
            }
            const QString id = r.queryValue(QStringLiteral("reklama_id")).trimmed();
            // The picture decides whether the id exists; a missing text file only makes
            // "data_reklama" empty.
            if (!bareName(id) || !QFileInfo::exists(dir.filePath(id + QStringLiteral(".jpg"))))
                return Reply::text(QString());
            return Reply::zip({kit::zip::NewEntry{QStringLiteral("data_reklama"),
                                                  readFile(dir.filePath(id + QStringLiteral(".txt"))), {}},
                               kit::zip::NewEntry{QStringLiteral("reklama"),
                                                  readFile(dir.filePath(id + QStringLiteral(".jpg"))), {}}});
        };
    }
    if (kind == QLatin1String("forms")) {
        return [folder](const RecordedRequest& r) { return formsReply(folder, r); };
    }
    return fail(QStringLiteral("unknown kind %1").arg(kind));
}

}  // namespace platform_sim
