#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <gtest/gtest.h>

using namespace kit::mail;

namespace {

QByteArray crlf(QByteArray s)
{
    s.replace("\n", "\r\n");
    return s;
}

} // namespace

TEST(MimeHeaders, DecodeEncodedWordsAndRaw8BitHeaders)
{
    struct Case {
        const char* what;
        QByteArray subjectLine;
        QString expected;
    };
    const Case cases[] = {
        {"KOI8-R encoded word", "=?koi8-r?B?" + kit::toKoi8r(u"Заявка").toBase64() + "?=", QStringLiteral("Заявка")},
        {"UTF-8 encoded word", "=?utf-8?Q?" + QByteArray("Привет").toPercentEncoding().replace('%', '=') + "?=",
         QStringLiteral("Привет")},
        {"raw UTF-8", QStringLiteral("Накладная №5").toUtf8(), QStringLiteral("Накладная №5")},
        {"raw Windows-1251", kit::toCp1251(u"Прайс аптеки"), QStringLiteral("Прайс аптеки")},
        {"plain ASCII", "Order 17", QStringLiteral("Order 17")},
    };
    for (const Case& c : cases) {
        const QByteArray raw = crlf("From: =?utf-8?B?" + QStringLiteral("Склад").toUtf8().toBase64() +
                                    "?= <sklad@example.ru>\nTo: a@example.ru, b@example.ru\nSubject: ") +
                               c.subjectLine + crlf("\nMessage-ID: <abc@example.ru>\nDate: Mon, 07 Dec 2026 10:11:12 +0300\n");
        LetterHeaders h;
        ASSERT_TRUE(parseHeaders(raw, h)) << c.what;
        EXPECT_EQ(h.subject, c.expected) << c.what;
        EXPECT_EQ(h.messageId, QStringLiteral("abc@example.ru")) << c.what;
        EXPECT_EQ(h.from, QStringLiteral("Склад <sklad@example.ru>")) << c.what;
        EXPECT_EQ(h.to, (QStringList{QStringLiteral("a@example.ru"), QStringLiteral("b@example.ru")})) << c.what;
        EXPECT_EQ(h.date.toUTC(), QDateTime(QDate(2026, 12, 7), QTime(7, 11, 12), Qt::UTC)) << c.what;
    }
}

TEST(MimeLetter, BodyAndAttachmentsComeOutAsTheirBytes)
{
    const QByteArray koiBody = kit::toKoi8r(u"Добрый день, высылаем заявку.");
    const QByteArray xml = "<?xml version=\"1.0\"?><ZAKAZ_5 ZAKAZ_ID=\"5\"/>";
    const QByteArray raw = crlf("From: a@example.ru\nTo: b@example.ru\nSubject: x\nMIME-Version: 1.0\n"
                                "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\n"
                                "Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: base64\n\n") +
                           koiBody.toBase64() +
                           crlf("\n--BB\nContent-Type: application/octet-stream\n"
                                "Content-Disposition: attachment; filename*=utf-8''%D0%B7%D0%B0%D0%BA%D0%B0%D0%B7.xml\n"
                                "Content-Transfer-Encoding: base64\n\n") +
                           xml.toBase64() + crlf("\n--BB--\n");
    Letter l;
    ASSERT_TRUE(parseLetter(raw, l));
    EXPECT_EQ(l.body, koiBody);
    EXPECT_EQ(l.bodyCharset.toLower(), QStringLiteral("koi8-r"));
    ASSERT_EQ(l.attachments.size(), 1);
    EXPECT_EQ(l.attachments[0].fileName, QStringLiteral("заказ.xml"));
    EXPECT_EQ(l.attachments[0].data, xml);
}

TEST(MimeCompose, RoundTripIsSevenBitCrLfWithWindows1251Text)
{
    NewLetter n;
    n.from = QStringLiteral("apteka@example.ru");
    n.to = {QStringLiteral("sklad@example.ru")};
    n.subject = QStringLiteral("Отправленный заказ 17 Ω");
    n.text = QStringLiteral("Строка 1\nСтрока 2");
    n.attachments << Attachment{QStringLiteral("заказ 17.xml"), QByteArray("<a>\x01\xff</a>", 9)};
    const ComposedLetter c = composeLetter(n);
    EXPECT_FALSE(c.messageId.isEmpty());
    for (char ch : c.data)
        ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "not 7-bit";
    EXPECT_FALSE(QByteArray(c.data).replace("\r\n", "").contains('\n')) << "bare LF";
    Letter back;
    ASSERT_TRUE(parseLetter(c.data, back));
    EXPECT_EQ(back.headers.messageId, c.messageId);
    EXPECT_EQ(back.headers.subject, QStringLiteral("Отправленный заказ 17 ?"));
    EXPECT_EQ(back.body, kit::toCp1251(u"Строка 1\r\nСтрока 2"));
    EXPECT_EQ(back.bodyCharset.toLower(), QStringLiteral("windows-1251"));
    ASSERT_EQ(back.attachments.size(), 1);
    EXPECT_EQ(back.attachments[0].fileName, QStringLiteral("заказ 17.xml"));
    EXPECT_EQ(back.attachments[0].data, QByteArray("<a>\x01\xff</a>", 9));
}

TEST(MimeLetter, GarbageIsNoCrash)
{
    Letter l;
    parseLetter(QByteArray("\x00\xff\r\n\r\n--", 7), l);
    LetterHeaders h;
    parseHeaders(QByteArray(), h);
    SUCCEED();
}

TEST(AttachmentNames, CutToABaseNameThatStaysInTheFolder)
{
    const std::pair<QString, QString> cases[] = {
        {"../../x.xml", "x.xml"},
        {"..\\..\\windows\\x.xml", "x.xml"},
        {"/etc/passwd", "passwd"},
        {".bashrc", "bashrc"},
        {"..", "attachment"},
        {"", "attachment"},
        {" заказ 5.xml ", "заказ 5.xml"},
        {"C:x.txt", "Cx.txt"},
        {QStringLiteral("a\nb.txt"), "ab.txt"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(safeFileName(in), out) << in.toStdString();
}
