// velmora-sample-data --out DIR [--distributors N] [--lines N] [--seed N]
//
// Writes a folder for velmora-platform-sim --data DIR: routes.txt, conf.txt, the distributor
// directory (distribs/) and one price file per distributor (prices/<code>/NAME.txt), plus the
// name dictionaries the price files refer to (trade_names.tsv, producers.tsv).
#include "sample-data/sample_data.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    parser.addOptions({out, distributors, lines, seed});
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
    QString error;
    if (!sample_data::WriteSimulatorFolder(parser.value(out), o, &error)) {
        err << error << Qt::endl;
        return 1;
    }
    return 0;
}
