// The loopback simulator itself: its routes file, its request parsing and the executable.
#include "test_paths.h"
#include "transport_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using platform_sim::Reply;
using platform_sim::Simulator;

namespace {

// Creates missing parent folders first, so that a name such as price/price.dbf can be written into
// an empty folder. A failed ASSERT_TRUE leaves only this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Lays out the data folder both the in-process and the executable test serve. A route line reads
// path, operation or *, status, kind, and the rest as that kind's argument. The files named there
// are relative to the folder, so conf.xml and price/ must be written beside routes.txt.
void writeRoutes(const QTemporaryDir& dir)
{
    writeFile(dir.filePath("routes.txt"),
              "# test routes\n"
              "/get_host.php * 200 text host.example\n"
              "/client_scripts/version12/get_conf_spr.php conf 200 file conf.xml\n"
              "/client_scripts/version12/get_conf_spr.php region_info 200 text phone=+7 (495) 000-00-00\n"
              "/client_scripts/version12/get_price.php price 200 zip price\n"
              "/client_scripts/version12/get_brak.php * 200 size 101\n"
              "/gone.php * 504 error\n");
    writeFile(dir.filePath("conf.xml"), "<conf/>");
    writeFile(dir.filePath("price/price.dbf"), "DBF");
    writeFile(dir.filePath("price/Прайс.txt"), "text");
}

}  // namespace

TEST_F(TransportTest, RoutesFileDrivesReplies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeRoutes(dir);
    QString error;
    ASSERT_TRUE(sim.loadRoutes(dir.path(), &error)) << error.toStdString();

    QStringList lines;
    HttpGetList(url("/get_host.php"), lines);
    EXPECT_EQ(lines, QStringList{"host.example"});
    // The operation picks the route among those with the same path, and user_code plays no part.
    // The text argument runs to the end of the line, so its spaces survive.
    HttpGetList(url("/client_scripts/version12/get_conf_spr.php?operation=region_info&user_code=1"), lines);
    EXPECT_EQ(lines, QStringList{"phone=+7 (495) 000-00-00"});

    QByteArray stream;
    HttpGetStream(url("/client_scripts/version12/get_conf_spr.php?operation=conf"), stream);
    EXPECT_EQ(stream, QByteArray("<conf/>"));
    HttpGetStream(url("/client_scripts/version12/get_price.php?operation=price"), stream);
    const kit::zip::Archive archive = kit::zip::Archive::open(stream);
    ASSERT_EQ(archive.entries().size(), 2u);
    // Entries carry the bare file name without the price/ folder, and a Cyrillic name must come
    // through the archive unchanged.
    EXPECT_EQ(archive.extract(QStringLiteral("Прайс.txt")).value(), QByteArray("text"));
    EXPECT_EQ(archive.extract(QStringLiteral("price.dbf")).value(), QByteArray("DBF"));
    HttpGetStream(url("/client_scripts/version12/get_brak.php?operation=get_brak"), stream);
    EXPECT_EQ(stream.size(), 101);
    HttpGetStream(url("/gone.php"), stream);
    // HttpGetStream does not throw on the 504: it leaves the error page in the stream, and
    // CheckGatewayTimeout recognises it there.
    EXPECT_THROW(CheckGatewayTimeout(stream), ExchangeError);
    // An operation without a route, and a path without one, get the 404 page.
    HttpGetStream(url("/client_scripts/version12/get_conf_spr.php?operation=spr_list"), stream);
    EXPECT_TRUE(stream.contains("404 Not Found"));

    QTemporaryDir bad;
    writeFile(bad.filePath("routes.txt"), "/a.php * 200 bogus\n");
    EXPECT_FALSE(sim.loadRoutes(bad.path(), &error));
    EXPECT_TRUE(error.contains("routes.txt:1")) << error.toStdString();
}

TEST(PlatformSimParsing, QueryAndMultipart)
{
    // Escapes are Windows-1251 bytes: %C0 is А, + is a space and %E1 is б. A name without = still
    // makes a pair, and %zz, not being hexadecimal, stays as written.
    const auto q = platform_sim::decodeQuery("operation=conf&name=%C0+%E1&empty=&flag&x=%zz");
    ASSERT_EQ(q.size(), 5);
    EXPECT_EQ(q[1].second, QStringLiteral("А б"));
    EXPECT_EQ(q[2].second, QString());
    EXPECT_EQ(q[3].first, QStringLiteral("flag"));
    EXPECT_EQ(q[4].second, QStringLiteral("%zz"));

    // A comma before the boundary parameter is accepted like the usual semicolon.
    EXPECT_EQ(platform_sim::boundaryOf("multipart/form-data, boundary=0000ABCD_Synapse_boundary"),
              QByteArray("0000ABCD_Synapse_boundary"));
    EXPECT_EQ(platform_sim::boundaryOf("multipart/form-data; boundary=\"q-b\""), QByteArray("q-b"));
    EXPECT_TRUE(platform_sim::boundaryOf("text/plain; boundary=x").isEmpty());

    // The second part's content is CR LF followed by --X. It looks like a delimiter but is data,
    // since only --B ends a part, and the CR LF just before --B belongs to the delimiter.
    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                            "--B\r\ncontent-disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n"
                            "Content-Type: Application/octet-string\r\n\r\n\r\n--X\r\n--B--\r\n";
    const auto parts = platform_sim::parseMultipart(body, "B");
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, QStringLiteral("a"));
    EXPECT_FALSE(parts[0].hasFileName);
    EXPECT_EQ(parts[0].bytes, QByteArray("1"));
    EXPECT_EQ(parts[1].fileName, QStringLiteral("f.bin"));
    EXPECT_EQ(parts[1].contentType, QByteArray("Application/octet-string"));
    EXPECT_EQ(parts[1].bytes, QByteArray("\r\n--X"));
}

TEST(PlatformSimExecutable, ServesTheRoutesOfItsDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeRoutes(dir);
    QProcess process;
    // Port 0 lets the system choose a free port; the real one is read from the first output line.
    process.start((testpaths::binaryDir() + QStringLiteral("/tools/velmora-platform-sim")),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dir.path()});
    ASSERT_TRUE(process.waitForStarted(5000));
    // Output may arrive in pieces, so one ready signal does not promise a whole line.
    while (!process.canReadLine())
        ASSERT_TRUE(process.waitForReadyRead(5000));
    const QString first = QString::fromUtf8(process.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith(QStringLiteral("listening on http://127.0.0.1:"))) << first.toStdString();
    const QString base = first.mid(QStringLiteral("listening on ").size());

    TransportHooks hooks;
    hooks.settings = [] {
        TransportSettings s;
        s.httpTimeoutMs = 5000;
        return s;
    };
    hooks.log = [](const QString&) {};
    SetTransportHooks(hooks);
    QStringList lines;
    HttpGetList(base + QStringLiteral("/get_host.php?key=Ключ"), lines, 3);
    // The hooks are shared by the whole process, so they are cleared before later tests run.
    SetTransportHooks({});
    EXPECT_EQ(lines, QStringList{"host.example"});

    // The transport's wait may already have read the journal line into the process buffer.
    while (!process.canReadLine())
        ASSERT_TRUE(process.waitForReadyRead(5000));
    EXPECT_EQ(QString::fromUtf8(process.readLine()).trimmed(), QStringLiteral("GET /get_host.php key=Ключ"));
    // The server does not end by itself; waiting after the kill lets it go before its data folder
    // is removed.
    process.kill();
    process.waitForFinished(5000);
}
