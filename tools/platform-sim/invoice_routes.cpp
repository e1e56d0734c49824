/*
 * Answers invoice requests from index files and ready XML documents in a folder, and also hands
 * out id blocks and echoes names back as ids. addInvoiceRoute checks the argument, registers a
 * handler and reports NotMine for kinds it does not know. The invoice handler goes through
 * invoiceReply, which chooses by script path first and by operation after that. Files are read at
 * each request, while the id counter is the one state kept between requests.
 */
#include "platform-sim/invoice_routes.h"

#include "platform-sim/simulator.h"

#include <QDate>
#include <QFile>

#include <atomic>
#include <memory>

namespace platform_sim {

namespace {

// The entities this produces for <, >, & and the double quote are all predefined in XML too, so an
// HTML function serves here.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The '|'-separated lines of an index file (UTF-8).
QList<QStringList> indexLines(const QString& path)
{
    // A file that cannot be opened gives no lines, and the reply is then a list without entries.
    // Blank lines are dropped, but empty fields are kept, so "7|12||X|5" still has five fields in
    // their places.
    QList<QStringList> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.isEmpty())
            out << l.split(QLatin1Char('|'));
    }
    return out;
}

Reply documentReply(const QString& file, int status)
{
    // An empty path cannot be opened, so callers pass one to get the empty Naklad document. That
    // answer carries the route's status just as a found file does.
    QFile f(file);
    Reply r = f.open(QIODevice::ReadOnly)
                  ? Reply::bytes(f.readAll(), "text/xml; charset=windows-1251")
                  : Reply::xml(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<Naklad/>"));
    r.status = status;
    return r;
}

// Accepts whatever reads as a 64-bit decimal number, so "", "12a" and "../x" fail. The caller
// builds the file name from the original text and not from the number: "007" looks for d007.xml.
bool safeId(const QString& id)
{
    bool ok = false;
    id.toLongLong(&ok);
    return ok;
}

Reply invoiceReply(const QString& folder, const RecordedRequest& r, int status)
{
    const QString op = r.operation();
    Reply reply;
    // The path is tested before the operation, so this script gives its list whatever operation
    // the query names.
    if (r.path.endsWith(QLatin1String("/get_naklad_list.php"))) {
        const QDate day = QDate::fromString(r.queryValue(QStringLiteral("on_date")), QStringLiteral("yyyy-MM-dd"));
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<NakladList>\r\n");
        int index = 0;
        for (const QStringList& f : indexLines(folder + QStringLiteral("/distrib.txt"))) {
            if (f.size() < 5 || !day.isValid() || index++ % 3 != int(day.toJulianDay() % 3))
                continue;
            // The id forms the element name, so it appears in both tags, as in <N15>...</N15>.
            // Passing all values in one arg() call keeps a "%2" inside a value from being taken
            // for a placeholder.
            xml += QStringLiteral("<N%1><Point_Id>%2</Point_Id><NumNaklad>%3</NumNaklad><DataNaklad>%4</DataNaklad>"
                                  "<NameDistrib>%5</NameDistrib><SummNaklad>%6</SummNaklad></N%1>\r\n")
                       .arg(f[0], escaped(f[1]), escaped(f[2]), day.toString(QStringLiteral("yyyy-MM-dd")), escaped(f[3]),
                            escaped(f[4]));
        }
        xml += QStringLiteral("</NakladList>\r\n");
        reply = Reply::xml(xml);
    } else if (op == QLatin1String("get_naklad") || op == QLatin1String("load_naklad")) {
        // The operation picks both the query key and the file prefix: id=15 under get_naklad leads
        // to d15.xml, internal_id=15 under load_naklad to i15.xml.
        const QString id = r.queryValue(op == QLatin1String("get_naklad") ? QStringLiteral("id") : QStringLiteral("internal_id"));
        const QString prefix = op == QLatin1String("get_naklad") ? QStringLiteral("/d") : QStringLiteral("/i");
        return documentReply(safeId(id) ? folder + prefix + id + QStringLiteral(".xml") : QString(), status);
    } else if (op == QLatin1String("list_active_naklad")) {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<List>\r\n");
        // Unlike the distributor list, this one has no date filter: each line with at least five
        // fields is listed, with its date as written in the file.
        for (const QStringList& f : indexLines(folder + QStringLiteral("/internal.txt"))) {
            if (f.size() < 5)
                continue;
            xml += QStringLiteral("<Item><POINT_ID>%1</POINT_ID><INTERNAL_NAKLAD_ID>%2</INTERNAL_NAKLAD_ID>"
                                  "<INTERNAL_NUM_NAKLAD>%3</INTERNAL_NUM_NAKLAD><DATA_NAKLAD>%4</DATA_NAKLAD>"
                                  "<ROZN_SUMM>%5</ROZN_SUMM></Item>\r\n")
                       .arg(escaped(f[1]), f[0], escaped(f[2]), escaped(f[3]), escaped(f[4]));
        }
        xml += QStringLiteral("</List>\r\n");
        reply = Reply::xml(xml);
    } else if (op == QLatin1String("save_naklad")) {
        reply = Reply::text(r.part(QStringLiteral("NakladData")) ? QStringLiteral("ok+") : QStringLiteral("error"));
    } else {
        // Returns at once so that the 404 is not replaced by the route's status below.
        reply = Reply::httpError(404);
        return reply;
    }
    reply.status = status;
    return reply;
}

}  // namespace

RouteResult addInvoiceRoute(Simulator& sim, const QDir& dataDir, const QString& path, const QString& operation,
                            int status, const QString& kind, const QString& arg, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return RouteResult::Failed;
    };
    if (kind == QLatin1String("invoices")) {
        const QString folder = dataDir.filePath(arg.trimmed());
        if (arg.trimmed().isEmpty() || !QDir(folder).exists())
            return fail(QStringLiteral("no folder %1").arg(arg));
        sim.route(path, operation, [folder, status](const RecordedRequest& r) { return invoiceReply(folder, r, status); });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("serverids")) {
        bool ok = false;
        const qint64 first = arg.trimmed().toLongLong(&ok);
        if (!ok || first < 0)
            return fail(QStringLiteral("serverids needs a first id"));
        // The counter is shared because the handler outlives this call and an atomic cannot be
        // copied into it. fetch_add returns the value before the addition, so starting from 5000
        // the replies are 5000, 6000, 7000, and simultaneous requests still get different blocks.
        auto next = std::make_shared<std::atomic<qint64>>(first);
        sim.route(path, operation, [next, status](const RecordedRequest&) {
            Reply r = Reply::text(QString::number(next->fetch_add(1000)) + QStringLiteral("\r\n"));
            r.status = status;
            return r;
        });
        return RouteResult::Added;
    }
    if (kind == QLatin1String("standard")) {
        sim.route(path, operation, [status](const RecordedRequest& r) {
            // Echoes the names on two lines, trade name first: A and B come back as "A\r\nB\r\n".
            Reply reply = Reply::text(r.queryValue(QStringLiteral("trade_name")) + QStringLiteral("\r\n")
                                      + r.queryValue(QStringLiteral("fabr_name")) + QStringLiteral("\r\n"));
            reply.status = status;
            return reply;
        });
        return RouteResult::Added;
    }
    return RouteResult::NotMine;
}

}  // namespace platform_sim
