// What every benchmark here needs: a steady clock, the best time of each measure over the
// repetitions (ratios are taken between best times: the least disturbed run of each side),
// and the program's database scripts with a stamp of their version for kept databases.
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace bench_common {

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best seconds of each measure over the repetitions.
inline std::map<std::string, double> g_best;

inline void record(const std::string& name, double seconds)
{
    auto it = g_best.find(name);
    if (it == g_best.end() || seconds < it->second)
        g_best[name] = seconds;
}

// One line "what  a/b  (goal)" when both measures ran (a filter may have left one out).
inline void printRatio(const char* what, const std::string& a, const std::string& b, const char* goal, int width = 58)
{
    if (g_best.count(a) && g_best.count(b))
        std::fprintf(stderr, "%-*s %.2f  (%s)\n", width, what, g_best[a] / g_best[b], goal);
}

// The scripts built into the program first (they match it; the source path the compiler saw
// may be relative to the build folder, so it is only tried after).
inline QString readScript(const QString& name)
{
    for (const QString& path : {QStringLiteral(":/db/") + name,
                                QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../db/") + name}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    return {};
}

// A stamp of the database scripts: a kept database made by an older schema is made again, so
// that no run measures the program upgrading (and rebuilding) an old database.
inline QString SchemaStamp()
{
    QByteArray all;
    for (const char* name : {"create.sql", "procedures.sql"})
        all += readScript(QString::fromLatin1(name)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Md5).toHex().left(12));
}

} // namespace bench_common
