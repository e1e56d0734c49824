/*
 * Checks multipart uploads through HttpPostMultipart and HttpPostStream. An upload first posts a
 * small probe to check_post_send.php on the settings' serverAddress, and the reply picks one of
 * two ways to send the real data. The journal therefore holds two entries for an upload that
 * reaches the simulator: the probe at index 0 and the upload at index 1. The two paths differ in
 * their content type, in the order of the parts and in how they report a failure.
 */
#include "transport_fixture.h"

#include "kit/zip/zip_archive.h"

#include <QRegularExpression>

using platform_sim::RecordedRequest;
using platform_sim::Reply;
using platform_sim::Simulator;

namespace {

const QString ProbePath = QStringLiteral("/server_scripts/check_post_send.php");
const QString UploadPath = QStringLiteral("/client_scripts/version12/save_ostatok_list.php");

// The boundary of a request whose content type is written as the primary path writes it.
QByteArray primaryBoundary(const RecordedRequest& r)
{
    // The primary path writes a comma after the media type, where the usual form has a semicolon.
    // A request from the second path does not match and yields an empty result, which the tests
    // read as "not primary".
    static const QRegularExpression form(QStringLiteral("^multipart/form-data, boundary=([0-9A-F]{8}_Synapse_boundary)$"));
    const auto m = form.match(QString::fromLatin1(r.headers.value("content-type")));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

}  // namespace

TEST_F(TransportTest, ProbeAndUploadBytesAreExact)
{
    sim.route(UploadPath, Reply::text(QStringLiteral("ok+")));
    // The name "point" occurs twice on purpose: the third line is sent as a field of its own but
    // with the value of the first, so its own text never leaves.
    const QStringList fields{QStringLiteral("point=Аптека №1"), QStringLiteral("date=01.02.2026"),
                             QStringLiteral("point=другая")};
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    const QByteArray source("\x00\x01ZIP\xff", 6);
    QByteArray reply("old");
    HttpPostMultipart(url(UploadPath + QStringLiteral("?operation=save_ostatok_list")), QStringLiteral("OstData"),
                      QStringLiteral("остатки.zip"), false, reply, &fields, source);
    EXPECT_EQ(reply, QByteArray("ok+"));

    const auto journal = sim.journal();
    // No route is set for ProbePath, yet the upload takes the primary path: the simulator's own
    // answer passes the probe.
    ASSERT_EQ(journal.size(), 2);
    const RecordedRequest& probe = journal[0];
    EXPECT_EQ(probe.method, QByteArray("POST"));
    // The probe has a fixed query and takes nothing from the upload's URL.
    EXPECT_EQ(probe.target, QByteArray("/server_scripts/check_post_send.php?FileName=TestStm"));
    // The boundary has a part that varies, so it is read from each request's header before the
    // exact body can be built.
    const QByteArray b1 = primaryBoundary(probe);
    ASSERT_FALSE(b1.isEmpty()) << probe.headers.value("content-type").constData();
    EXPECT_EQ(probe.body, "--" + b1 + "\r\n"
                          "content-disposition: form-data; name=\"TestStm\"; filename=\"TestStm\"\r\n"
                          "Content-Type: Application/octet-string\r\n"
                          "\r\n"
                          "0123456789ABCDEF"
                          "\r\n--" + b1 + "--\r\n");

    const RecordedRequest& upload = journal[1];
    EXPECT_EQ(upload.path, UploadPath);
    EXPECT_EQ(upload.operation(), QStringLiteral("save_ostatok_list"));
    // On this path the file part comes first and the fields follow in list order. The file name
    // and the values are raw Windows-1251 bytes, not percent-encoded as in a URL, and the file
    // data goes through unchanged.
    const QByteArray b2 = primaryBoundary(upload);
    ASSERT_FALSE(b2.isEmpty());
    // Each field line sends the value of the first line bearing its name.
    EXPECT_EQ(upload.body, "--" + b2 + "\r\n"
                           "content-disposition: form-data; name=\"OstData\"; filename=\"" + EncodeCp1251(QStringLiteral("остатки.zip")) + "\"\r\n"
                           "Content-Type: Application/octet-string\r\n"
                           "\r\n" + source +
                           "\r\n--" + b2 + "\r\n"
                           "Content-Disposition: form-data; name=\"point\"\r\n\r\n" + EncodeCp1251(QStringLiteral("Аптека №1")) +
                           "\r\n--" + b2 + "\r\n"
                           "Content-Disposition: form-data; name=\"date\"\r\n\r\n01.02.2026"
                           "\r\n--" + b2 + "\r\n"
                           "Content-Disposition: form-data; name=\"point\"\r\n\r\n" + EncodeCp1251(QStringLiteral("Аптека №1")) +
                           "\r\n--" + b2 + "--\r\n");
    // A POST writes nothing to the connection log and never waits between attempts.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(sleeps.isEmpty());
}

TEST_F(TransportTest, ProbeReplyDecidesThePath)
{
    struct Case {
        const char* what;
        Reply probe;
        bool primary;
    };
    // The reply is trimmed and must then be exactly the number 17, so "17 ok" fails. A probe that
    // fails, even by a hang-up, is not an error: it only sends the upload down the second path.
    const Case cases[] = {
        {"17", Reply::text(QStringLiteral("17")), true},
        {"17 and blanks", Reply::text(QStringLiteral(" 17 \r\n")), true},
        {"16", Reply::text(QStringLiteral("16")), false},
        {"empty", Reply::text(QString()), false},
        {"not a number", Reply::text(QStringLiteral("17 ok")), false},
        {"error page", Reply::httpError(500), false},
        {"hang-up", Reply::closeWithoutReply(), false},
    };
    sim.route(UploadPath, Reply::text(QStringLiteral("ok+")));
    QByteArray source("строки остатков");
    // Packs the data in place: from here on source holds an archive with the single entry
    // ostatki.xml.
    ZipStream(source, QStringLiteral("ostatki.xml"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.route(ProbePath, c.probe);
        sim.clearJournal();
        QByteArray reply;
        // The line with an empty name must not become a part; the count of three parts on the
        // second path proves it.
        const QStringList fields{QStringLiteral("PointID=7"), QStringLiteral("=skipped"), QStringLiteral("user=Пётр")};
        HttpPostMultipart(url(UploadPath), QStringLiteral("OstData"), QStringLiteral("ostatki.zip"), false, reply,
                          &fields, source);
        EXPECT_EQ(reply, QByteArray("ok+"));
        const auto journal = sim.journal();
        // Two requests whatever the probe said: it is sent once, and so is the upload.
        ASSERT_EQ(journal.size(), 2);
        const RecordedRequest& upload = journal[1];
        EXPECT_EQ(upload.path, UploadPath);
        EXPECT_EQ(!primaryBoundary(upload).isEmpty(), c.primary);
        const platform_sim::Part* file = upload.part(QStringLiteral("OstData"));
        // ASSERT, because the pointer is dereferenced right below.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->fileName, QStringLiteral("ostatki.zip"));
        EXPECT_EQ(file->bytes, source);
        ASSERT_TRUE(file->zipped);
        ASSERT_EQ(file->unzipped.size(), 1);
        EXPECT_EQ(file->unzipped[0].name, QStringLiteral("ostatki.xml"));
        // File content keeps the bytes it was given, while the field value checked below is
        // converted to Windows-1251.
        EXPECT_EQ(file->unzipped[0].data, QByteArray("строки остатков"));
        ASSERT_NE(upload.part(QStringLiteral("user")), nullptr);
        EXPECT_EQ(upload.part(QStringLiteral("user"))->bytes, EncodeCp1251(QStringLiteral("Пётр")));
        EXPECT_EQ(upload.part(QStringLiteral("PointID"))->bytes, QByteArray("7"));
        if (!c.primary) {
            // The second path sends the fields with names and the file part last.
            ASSERT_EQ(upload.parts.size(), 3);
            EXPECT_EQ(upload.parts.last().name, QStringLiteral("OstData"));
        }
    }
}

TEST_F(TransportTest, FailedPostsOnEachPath)
{
    // Primary path: the probe passes, the upload hangs up: the reply is empty, nothing raised.
    sim.route(UploadPath, Reply::closeWithoutReply());
    // The old text must be gone afterwards: a failed upload on this path empties the reply, and
    // that is the caller's only sign of failure.
    QByteArray reply("old");
    EXPECT_NO_THROW(HttpPostMultipart(url(UploadPath), QStringLiteral("F"), QStringLiteral("f.bin"), false, reply,
                                      nullptr, QByteArray("data")));
    EXPECT_TRUE(reply.isEmpty());
    // The probe and one upload: a hang-up is not retried.
    EXPECT_EQ(sim.journal().size(), 2);

    // Second path: a refused connection raises with the prefix and a line break.
    settings.serverAddress = QStringLiteral("127.0.0.1:%1").arg(Simulator::closedPort());
    // With serverAddress on a closed port the probe is refused, which selects the second path, and
    // the upload's own address is closed as well.
    const QString dead = QStringLiteral("http://127.0.0.1:%1/x.php").arg(Simulator::closedPort());
    try {
        HttpPostMultipart(dead, QStringLiteral("F"), QStringLiteral("f.bin"), false, reply, nullptr, QByteArray("data"));
        FAIL() << "no error";
    } catch (const ExchangeError& e) {
        EXPECT_TRUE(e.message().startsWith(MsgFallbackPostError + QStringLiteral("\r\n"))) << e.what();
        // The 2 stands for the line break after the prefix, so some text describing the error has
        // to follow it.
        EXPECT_GT(e.message().size(), MsgFallbackPostError.size() + 2);
    }
}

TEST_F(TransportTest, PostStreamAppendsTheReply)
{
    sim.route(UploadPath, Reply::text(QStringLiteral("ok+")));
    QByteArray reply("before:");
    // Here the data comes before the file name, and the reply is added to what the buffer already
    // holds, whereas HttpPostMultipart replaces it. A caller that reuses a buffer must clear it
    // first.
    HttpPostStream(url(UploadPath), QStringLiteral("OtchData"), QByteArray("<xml/>"), QStringLiteral("otch.xml"), reply);
    EXPECT_EQ(reply, QByteArray("before:ok+"));
    const auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 2);
    // No fields are passed, so the file is the only part.
    EXPECT_EQ(journal[1].parts.size(), 1);
    EXPECT_EQ(journal[1].part(QStringLiteral("OtchData"))->bytes, QByteArray("<xml/>"));
}
