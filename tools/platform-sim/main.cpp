// velmora-platform-sim --port N --data DIR
//
// Serves the platform's server scripts on 127.0.0.1 from DIR/routes.txt and prints every
// request it receives. routes.txt has one route per line (blank lines and # comments skipped):
//
//   PATH  OPERATION  STATUS  KIND  [ARG]
//
// PATH is the script path ("/client_scripts/version12/get_conf_spr.php"), OPERATION the value
// of the query key `operation` or * for any. KIND is one of
//   text TEXT...   the rest of the line, sent as Windows-1251
//   file NAME      the bytes of DIR/NAME
//   zip FOLDER     a ZIP archive of the files of DIR/FOLDER, one entry per file
//   prices FOLDER  price files per distributor: DIR/FOLDER/<distrib_code>/NAME.txt is sent
//                  zipped (nothing when the query's last_price is NAME); a *.zip there is sent
//                  as it is
//   registry FOLDER, brak FOLDER, refusals FILE, catalogue FOLDER N, names FILE, name FILE
//                  the reference downloads, answered by the request's mark
//                  (reference_routes.h)
//   pointorders FOLDER, officeorder, brakinpoint FILE, closedchecks FOLDER
//                  the exchanges of a pharmacy chain (chain_routes.h)
//   size N         N bytes
//   error          an HTML error page for STATUS
//   noanswer       read the request and never answer
//   close          hang up without answering
#include "platform-sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback simulator of the platform's HTTP server"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0: any free port)"),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("folder with routes.txt"),
                                        QStringLiteral("DIR"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    platform_sim::Simulator sim;
    platform_sim::addOrderCopyRoute(sim);
    platform_sim::addDistributorOrderRoute(sim);
    platform_sim::addConnectionTestRoute(sim);
    if (parser.isSet(dataOption)) {
        QString error;
        if (!sim.loadRoutes(parser.value(dataOption), &error)) {
            err << error << Qt::endl;
            return 2;
        }
    }
    sim.setObserver([&out](const platform_sim::RecordedRequest& r) {
        out << r.method << ' ' << r.path;
        for (const auto& [k, v] : r.query)
            out << ' ' << k << '=' << v;
        for (const platform_sim::Part& p : r.parts) {
            out << " [part " << p.name;
            if (p.hasFileName)
                out << " file " << p.fileName;
            out << ' ' << p.bytes.size() << " bytes";
            for (const platform_sim::UnzippedEntry& e : p.unzipped)
                out << " {" << e.name << ' ' << e.data.size() << '}';
            out << ']';
        }
        out << Qt::endl;
    });
    if (!sim.start(static_cast<quint16>(parser.value(portOption).toUInt()),
                   platform_sim::Simulator::Threading::CallerThread)) {
        err << "cannot listen on port " << parser.value(portOption) << Qt::endl;
        return 1;
    }
    out << "listening on " << sim.baseUrl() << Qt::endl;
    return app.exec();
}
