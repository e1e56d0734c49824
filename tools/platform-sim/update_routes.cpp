// The simulator's update services: program version and package, connector libraries and
// advertising pictures.
#include "platform-sim/simulator.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>

namespace platform_sim {

namespace {

bool bareName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String(".."));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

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
        auto served = std::make_shared<QAtomicInt>(0);
        return [version, once, served](const RecordedRequest&) {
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
                for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
                    ids << fi.completeBaseName();
                return Reply::text(ids.join(QStringLiteral("\r\n")));
            }
            const QString id = r.queryValue(QStringLiteral("reklama_id")).trimmed();
            if (!bareName(id) || !QFileInfo::exists(dir.filePath(id + QStringLiteral(".jpg"))))
                return Reply::text(QString());
            return Reply::zip({kit::zip::NewEntry{QStringLiteral("data_reklama"),
                                                  readFile(dir.filePath(id + QStringLiteral(".txt"))), {}},
                               kit::zip::NewEntry{QStringLiteral("reklama"),
                                                  readFile(dir.filePath(id + QStringLiteral(".jpg"))), {}}});
        };
    }
    return fail(QStringLiteral("unknown kind %1").arg(kind));
}

}  // namespace platform_sim
