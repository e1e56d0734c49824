// velmora-sample-data --out DIR [--distributors N] [--lines N] [--seed N]
//                     [--database FILE --scripts DBDIR [--leave-out N]]
//
// Writes a folder for velmora-platform-sim --data DIR: routes.txt, conf.txt, the distributor
// directory (distribs/) and one price file per distributor (prices/<code>/NAME.txt), plus the
// name dictionaries the price files refer to (trade_names.tsv, producers.tsv), and the reference
// data: the registry (reestr/), rejected batches (brak/), refusals (refusals.xml) and the
// catalogue (catalogue/), with their routes; and the samples of a pharmacy chain (its points'
// orders and closed checks, the rejected goods of the stock check).
//
// With --database, a demonstration database: created from DBDIR/create.sql and
// DBDIR/procedures.sql when the file does not exist, and given the trade-name and producer
// dictionaries of the sample price files when its trade-name dictionary is empty (less every
// N-th name with --leave-out N, which the full update then asks the server for).
#include "sample-data/retail_checks.h"
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path).toStdString());
    return QString::fromUtf8(f.readAll());
}

void prepareDatabase(const QString& file, const QString& scriptDir, const sample_data::Options& options)
{
    kit::fb::Database db;
    if (!QFileInfo::exists(file)) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        db.create({file}, kit::fb::CreateParams(4096, QStringLiteral("WIN1251")));
        for (const char* name : {"create.sql", "procedures.sql"})
            kit::fb::ScriptRunner(db).run(readText(QDir(scriptDir).filePath(QString::fromLatin1(name))));
    } else {
        db.attach({file});
    }
    sample_data::FillDemoDatabase(db, options);
    db.detach();
}

}  // namespace

int main(int argc, char** argv)
{
    // A GUI application without a screen: the sample pictures draw their captions.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Deterministic sample price lists for the platform simulator"));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("output folder"), QStringLiteral("DIR"));
    const QCommandLineOption distributors(QStringLiteral("distributors"), QStringLiteral("number of distributors"),
                                          QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption lines(QStringLiteral("lines"), QStringLiteral("lines per price file"), QStringLiteral("N"),
                                   QStringLiteral("5000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("generator seed"), QStringLiteral("N"),
                                  QStringLiteral("20261212"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("demonstration database file"),
                                      QStringLiteral("FILE"));
    const QCommandLineOption scripts(QStringLiteral("scripts"), QStringLiteral("folder of the creation scripts"),
                                     QStringLiteral("DBDIR"));
    const QCommandLineOption leaveOut(QStringLiteral("leave-out"),
                                      QStringLiteral("leave every N-th name out of the database's dictionaries"),
                                      QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({out, distributors, lines, seed, database, scripts, leaveOut});
    parser.process(app);
    QTextStream err(stderr);
    if (!parser.isSet(out)) {
        err << "--out DIR is required" << Qt::endl;
        return 2;
    }
    sample_data::Options o;
    o.distributors = parser.value(distributors).toInt();
    o.linesPerList = parser.value(lines).toInt();
    o.seed = parser.value(seed).toUInt();
    o.namesLeftOutEvery = parser.value(leaveOut).toInt();
    QString error;
    if (!sample_data::WriteSimulatorFolder(parser.value(out), o, &error)
        || !sample_data::WriteChainSamples(parser.value(out), o, &error)
        || !sample_data::WriteRegistryBrakSamples(parser.value(out), &error)) {
        err << error << Qt::endl;
        return 1;
    }
    if (parser.isSet(database)) {
        try {
            prepareDatabase(parser.value(database), parser.value(scripts), o);
        } catch (const std::exception& e) {
            err << QString::fromUtf8(e.what()) << Qt::endl;
            return 1;
        }
    }
    return 0;
}
