// Shortage-list files of other programs for the import of the shortage-list window (text, dBase
// and XML, in DIR/defecture/), the server's reply to the name matching that gives their names
// the catalogue's ids, and the result of the server's auto-order task.
#include "sample_data.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QtEndian>

namespace sample_data {

namespace {

// The encoder is built anew for each call, so no state passes from one text to the next.
// Windows-1251 uses one byte per character, which the fixed-width dBase columns rely on.
QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

// True only if the file opened and every byte was accepted. An existing file is replaced, but a
// missing folder isn't created, so the caller makes it first.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The ampersand must go first: replaced last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Quotes stay as they are, since the results are used only as element text, not in
// attributes.
QString xml(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

// A dBase III table of CODTMC (C 10), NAME (C 60) and QUANTITY (N 10.2), Windows-1251 text.
QByteArray dbfTable(const QList<std::tuple<QString, QString, int>>& rows)
{
    struct Field {
        const char* name;
        char type;
        int len, dec;
    };
    const Field fields[] = {{"CODTMC", 'C', 10, 0}, {"NAME", 'C', 60, 0}, {"QUANTITY", 'N', 10, 2}};
    // One deletion-flag byte plus the three column widths, 81 in all. It must change together with
    // the field table and the row loop below.
    const int recLen = 1 + 10 + 60 + 10;
    QByteArray h(32, '\0');
    h[0] = 0x03;
    // Bytes 1 to 3 hold the last-update date as year since 1900, month and day. Fixed values keep
    // the output the same from run to run.
    h[1] = 126;
    h[2] = 12;
    h[3] = 12;
    qToLittleEndian<quint32>(quint32(rows.size()), h.data() + 4);
    // The header length counts the 32-byte prefix, three 32-byte descriptors and the terminator:
    // 129. Readers find the first record by it, so a new field has to be counted here too.
    qToLittleEndian<quint16>(quint16(32 + 32 * 3 + 1), h.data() + 8);
    qToLittleEndian<quint16>(quint16(recLen), h.data() + 10);
    h[29] = char(0xC9);
    for (const Field& f : fields) {
        QByteArray d(32, '\0');
        // Replaces as many bytes as the name has, so the descriptor stays 32 bytes long and the
        // name keeps its zero padding.
        d.replace(0, int(qstrlen(f.name)), f.name);
        d[11] = f.type;
        d[16] = char(f.len);
        d[17] = char(f.dec);
        h += d;
    }
    h += '\r';
    for (const auto& [code, name, q] : rows) {
        // A space in the flag byte marks the record as not deleted.
        h += ' ';
        // Encoded before padding, so the width is counted in bytes; the last argument cuts longer
        // text, keeping each record at exactly recLen.
        h += cp1251(code).leftJustified(10, ' ', true);
        h += cp1251(name).leftJustified(60, ' ', true);
        // Quantities are whole numbers, so the decimals are a literal: 3 becomes "3.00" with six
        // spaces before it.
        h += QByteArray::number(q).append(".00").rightJustified(10, ' ', true);
    }
    h += char(0x1A);
    return h;
}

}  // namespace

// Stops at the first failure with its reason in error, which may be null; files written before
// that stay on disk.
bool WriteDefectureSamples(const QString& dirPath, const Options& options, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("defecture")))
        return fail(QStringLiteral("cannot create defecture/"));
    const auto names = MakeTradeNames(options);
    const auto producers = MakeProducers(options);
    const int count = std::min<int>(12, int(names.size()));
    // Gives a producer number from 1 up to the producer count, the same for a given trade name in
    // every file: with 20 producers, name 5 gets 1 + 35 % 20 = 16. Subtract one to index the list.
    auto producerOf = [&](int tradeId) { return 1 + (tradeId * 7) % std::max(1, options.producers); };

    // Text: code;name;quantity;balance;last price — the first names, a few of them twice.
    QString text;
    QList<std::tuple<QString, QString, int>> dbfRows;
    QString xmlFile = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEFECTURE>\n");
    QString reply = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<NAMES>\n");
    for (int i = 0; i < count; ++i) {
        const auto& n = names[size_t(i)];
        const QString producer = producers.empty() ? QString() : producers[size_t(producerOf(n.id) - 1)].name;
        const QString code = QStringLiteral("T%1").arg(n.id, 5, 10, QLatin1Char('0'));
        // The lists overlap on purpose: with twelve names, indexes 4 to 7 are in both text and
        // dBase, and the even ones are also in XML. For i = 3 the line ends in 5;0;211,50.
        if (i < 8)
            text += QStringLiteral("%1;%2;%3;%4;%5,%6\r\n").arg(code, n.name).arg(2 + i % 5).arg(i % 3).arg(100 + i * 37).arg(50);
        if (i >= 4)
            dbfRows.append({code, n.name, 1 + i % 4});
        if (i % 2 == 0)
            xmlFile += QStringLiteral("  <ITEM><GOODS_CODE>%1</GOODS_CODE><GOODS_NAME>%2</GOODS_NAME><PRODUCER_NAME>%3</PRODUCER_NAME>"
                                      "<QUANTITY>%4</QUANTITY><SUPPLIER_NAME>Лоривест</SUPPLIER_NAME></ITEM>\n")
                           .arg(code, xml(n.name), xml(producer))
                           .arg(3);
        // The reply names every line twice: without a producer (text and dBase lists) and with it.
        for (const QString& fabr : {QString(), producer})
            reply += QStringLiteral("  <ITEM><TRADE_NAME>%1</TRADE_NAME><FABR_NAME>%2</FABR_NAME>"
                                    "<LUC_TRADE_NAME_ID>%3</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>%4</LUC_FABR_NAME_ID></ITEM>\n")
                         .arg(xml(n.name), xml(fabr))
                         .arg(n.id)
                         .arg(producerOf(n.id));
    }
    xmlFile += QStringLiteral("</DEFECTURE>\n");
    reply += QStringLiteral("</NAMES>\n");
    // Each encoding must match what the file declares: UTF-8 for the XML list, Windows-1251 for
    // the reply.
    if (!write(dir.filePath(QStringLiteral("defecture/defect.csv")), cp1251(text))
        || !write(dir.filePath(QStringLiteral("defecture/defect.dbf")), dbfTable(dbfRows))
        || !write(dir.filePath(QStringLiteral("defecture/defect.xml")), xmlFile.toUtf8())
        || !write(dir.filePath(QStringLiteral("defecture/def_names.xml")), cp1251(reply)))
        return fail(QStringLiteral("cannot write the shortage-list samples"));

    // The auto-order task's result for the demo's point 501: ten lines, each accepting its own
    // goods and the same stem in the next form.
    QString task = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<AUTOZAKAZ POINT_ID=\"501\">\n");
    for (int i = 1; i <= std::min(10, int(names.size())); ++i) {
        task += QStringLiteral("  <LINE><TRADE_NAME_ID>%1</TRADE_NAME_ID><FABR_NAME_ID>%2</FABR_NAME_ID><QNT_SALE>%3</QNT_SALE>"
                               "<QNT_BALANCE>%4</QNT_BALANCE><SORT_ID>%5</SORT_ID><QNT_NEED>%6</QNT_NEED><SELECTED_CODES>")
                    .arg(i).arg(producerOf(i)).arg(10 + i * 3).arg(i % 3).arg(i).arg(1 + i % 4);
        for (int alt : {i, i + 40})
            if (alt <= int(names.size()))
                task += QStringLiteral("<CODE><TRADE_NAME_ID>%1</TRADE_NAME_ID><FABR_NAME_ID>%2</FABR_NAME_ID></CODE>")
                            .arg(alt)
                            .arg(producerOf(alt));
        task += QStringLiteral("</SELECTED_CODES></LINE>\n");
    }
    task += QStringLiteral("</AUTOZAKAZ>\n");
    if (!write(dir.filePath(QStringLiteral("defecture/task_result.xml")), cp1251(task)))
        return fail(QStringLiteral("cannot write the auto-order result"));

    // Appending keeps the routes already in the file. The paths listed here must match the files
    // written above.
    QFile routes(dir.filePath(QStringLiteral("routes.txt")));
    if (!routes.open(QIODevice::Append))
        return fail(QStringLiteral("cannot write routes.txt"));
    routes.write("# Name matching of imported shortage lists and the server's auto-order task.\n"
                 "/client_scripts/version12/get_def_names.php    get_def_names    200  file  defecture/def_names.xml\n"
                 "/client_scripts/version12/save_task.php        save_task        200  text  4242\n"
                 "/client_scripts/version12/check_task.php       check_task       200  text  1\n"
                 "/client_scripts/version12/get_task_result.php  get_task_result  200  file  defecture/task_result.xml\n");
    return true;
}

}  // namespace sample_data
