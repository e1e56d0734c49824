/*
 * Feeds hand-built letters to the parser and composed letters back through it, checking headers,
 * bodies and attachments against what went in. Header text must come out as decoded Unicode, while
 * bodies and attachments stay bytes, the body with its charset named beside it. The composer is
 * tested by a round trip through the same parser, so its raw output is also checked directly for
 * 7-bit bytes, line ends and the form of the Message-ID. Attachment names are checked separately,
 * as they are cut down to a plain file name.
 */
#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

using namespace kit::mail;

namespace {

// Expects bare LF line ends; text that already has CR LF would end up with CR CR LF. Bytes that
// must not be touched, such as encoded or raw 8-bit subjects, are therefore joined on outside the
// call.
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
    // Percent encoding differs from Q encoding only in its sign, so swapping '%' for '=' turns
    // %D0%9F into =D0=9F. The two raw cases name no charset, so the bytes have to decide: the
    // Windows-1251 text starts with CF F0, which is not valid UTF-8.
    const Case cases[] = {
        {"KOI8-R encoded word", "=?koi8-r?B?" + kit::toKoi8r(u"Заявка").toBase64() + "?=", QStringLiteral("Заявка")},
        {"UTF-8 encoded word", "=?utf-8?Q?" + QByteArray("Привет").toPercentEncoding().replace('%', '=') + "?=",
         QStringLiteral("Привет")},
        {"raw UTF-8", QStringLiteral("Накладная №5").toUtf8(), QStringLiteral("Накладная №5")},
        {"raw Windows-1251", kit::toCp1251(u"Прайс аптеки"), QStringLiteral("Прайс аптеки")},
        {"plain ASCII", "Order 17", QStringLiteral("Order 17")},
    };
    for (const Case& c : cases) {
        // The block ends after the Date line without an empty line, so headers with no body must
        // parse too. Expected results are a Message-ID without its angle brackets, a To list split
        // at the comma, and 10:11:12 +0300 read as 07:11:12 UTC.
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
    // The attachment name uses the extended form, where charset and percent-encoded bytes stand in
    // the parameter itself: %D0%B7 is the letter з.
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
    // Only the transfer encoding is undone. The body is still KOI8-R, and a reader needs
    // bodyCharset to turn it into text.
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
    // The last character has no place in Windows-1251, so the subject is expected back with '?'
    // instead of it.
    n.subject = QStringLiteral("Отправленный заказ 17 Ω");
    n.text = QStringLiteral("Строка 1\nСтрока 2");
    // Nine bytes, among them 01 and FF, which neither a text conversion nor a 7-bit letter would
    // carry unencoded.
    n.attachments << Attachment{QStringLiteral("заказ 17.xml"), QByteArray("<a>\x01\xff</a>", 9)};
    const ComposedLetter c = composeLetter(n);
    EXPECT_FALSE(c.messageId.isEmpty());
    // The cast matters where char is signed: a byte such as FF would be negative there and pass
    // the comparison.
    for (char ch : c.data)
        ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "not 7-bit";
    // Works on a copy, because replace changes its object. With every CR LF pair removed, a
    // remaining LF can only be a bare one.
    EXPECT_FALSE(QByteArray(c.data).replace("\r\n", "").contains('\n')) << "bare LF";
    Letter back;
    ASSERT_TRUE(parseLetter(c.data, back));
    EXPECT_EQ(back.headers.messageId, c.messageId);
    EXPECT_EQ(back.headers.subject, QStringLiteral("Отправленный заказ 17 ?"));
    // The text was given with a bare LF and comes back with CR LF, as mail lines end.
    EXPECT_EQ(back.body, kit::toCp1251(u"Строка 1\r\nСтрока 2"));
    EXPECT_EQ(back.bodyCharset.toLower(), QStringLiteral("windows-1251"));
    ASSERT_EQ(back.attachments.size(), 1);
    EXPECT_EQ(back.attachments[0].fileName, QStringLiteral("заказ 17.xml"));
    EXPECT_EQ(back.attachments[0].data, QByteArray("<a>\x01\xff</a>", 9));
}

// Results are ignored on purpose: whether such input counts as a letter is left open, and only
// returning normally is required. The explicit length keeps the leading zero byte in the data.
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
    // Both slashes separate folders, whatever the platform, and only the last part stays. Leading
    // dots, outer blanks, colons and line breaks are dropped, so "C:x.txt" gives "Cx.txt". Where
    // nothing remains, as with "..", the name becomes "attachment".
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

namespace {

// The bytes may end anywhere, even inside a character, which is how the tests below build split
// words.
QByteArray b64Word(const char* charset, const QByteArray& bytes)
{
    return "=?" + QByteArray(charset) + "?B?" + bytes.toBase64() + "?=";
}

// The header lines of a letter, unfolded, by name (the first of each name).
QByteArray headerLine(const QByteArray& data, const QByteArray& name)
{
    const QByteArray head = data.left(data.indexOf("\r\n\r\n"));
    QByteArray unfolded = head;
    // Folded lines are joined before the split, or a long header would lose everything after its
    // first line. The CR left at each line end goes with trimmed(). Names are matched with exact
    // case, and a missing header gives an empty array.
    unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
    for (const QByteArray& line : unfolded.split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return {};
}

} // namespace

// Subjects and names as mail programs fold them: several RFC 2047 words on several lines, a
// character split between two words, words of two charsets, padding inside the run. Before, a
// run whose first base64 word ended in padding kept only that word ("Заявка на").
TEST(MimeHeaders, FoldedMultiWordSubjectsAndNamesDecodeWhole)
{
    // Each Cyrillic letter takes two bytes and the space one, so "Заявка на" is exactly the first
    // 17 bytes. Seventeen is no multiple of three, hence the base64 padding in the first word; a
    // cut at 16 falls inside the last letter.
    const QByteArray text = QStringLiteral("Заявка на поставку лекарств").toUtf8();
    struct Case {
        const char* what;
        QByteArray subjectLine;
        QString expected;
    };
    // White space between two encoded words only separates them and must vanish, so a wanted space
    // is inside a word: as '_' in Q encoding, or at the end of "Прайс ". Spaces next to plain text
    // stay, as after "Re:" and before "[7]". The cuts at 5 and 14 bytes both fall inside a letter,
    // so bytes have to be joined before they are decoded.
    std::vector<Case> cases = {
        {"two words on two lines, padding in the first", b64Word("UTF-8", text.left(17)) + "\r\n " + b64Word("UTF-8", text.mid(17)),
         QStringLiteral("Заявка на поставку лекарств")},
        {"a character split between words", b64Word("UTF-8", text.left(16)) + "\r\n " + b64Word("UTF-8", text.mid(16)),
         QStringLiteral("Заявка на поставку лекарств")},
        {"split after the first byte", b64Word("utf-8", text.left(1)) + "\r\n\t" + b64Word("utf-8", text.mid(1)),
         QStringLiteral("Заявка на поставку лекарств")},
        {"three words, tab folding", b64Word("UTF-8", text.left(5)) + "\r\n\t" + b64Word("UTF-8", text.mid(5, 9)) + "\r\n " +
                                         b64Word("UTF-8", text.mid(14)),
         QStringLiteral("Заявка на поставку лекарств")},
        {"two charsets", b64Word("windows-1251", kit::toCp1251(u"Прайс ")) + "\r\n " + b64Word("koi8-r", kit::toKoi8r(u"аптеки")),
         QStringLiteral("Прайс аптеки")},
        {"Q words", QByteArray("=?utf-8?Q?=D0=9F=D1=80=D0=B8?=\r\n =?utf-8?Q?=D0=B2=D0=B5=D1=82_=D0=BC=D0=B8=D1=80?="),
         QStringLiteral("Привет мир")},
        {"text around the words", "Re: " + b64Word("UTF-8", text.left(17)) + " " + b64Word("UTF-8", text.mid(17)) + " [7]",
         QStringLiteral("Re: Заявка на поставку лекарств [7]")},
    };
    for (const Case& c : cases) {
        // Letters saved with bare LF must decode the same way, folds included.
        for (const char* newline : {"\r\n", "\n"}) {
            QByteArray raw = "From: " + b64Word("UTF-8", QStringLiteral("Отдел снабж").toUtf8()) + "\r\n " +
                             b64Word("UTF-8", QStringLiteral("ения").toUtf8()) +
                             " <sklad@example.ru>\r\nTo: a@example.ru\r\nSubject: " + c.subjectLine +
                             "\r\nMessage-ID: <abc@example.ru>\r\n\r\nbody\r\n";
            // Base64 and Q text contain no line breaks, so this changes the line ends and folds
            // and nothing else.
            if (QByteArray(newline) == "\n")
                raw.replace("\r\n", "\n");
            LetterHeaders h;
            ASSERT_TRUE(parseHeaders(raw, h)) << c.what;
            EXPECT_EQ(h.subject, c.expected) << c.what << (newline[0] == '\n' ? " (LF)" : " (CR LF)");
            EXPECT_EQ(h.from, QStringLiteral("Отдел снабжения <sklad@example.ru>")) << c.what;
            Letter l;
            ASSERT_TRUE(parseLetter(raw, l)) << c.what;
            // The full parser has to give the same subject as the header parser on the same bytes.
            EXPECT_EQ(l.headers.subject, c.expected) << c.what;
            EXPECT_EQ(l.body.trimmed(), QByteArray("body")) << c.what;
        }
    }
}

// Every letter the program writes: a rule's letter to a list with a display name, the monthly
// rejected-drug report from "organisation <mailbox>" to a named office, a queued letter to a bare
// address. Headers are 7-bit (names and subject as RFC 2047 words), read back to what was given,
// and the Message-ID is one well-formed <left@domain> of the sender's domain. Before, names went
// into To: and From: as raw UTF-8 and the id took the rest of the From text ("apteka.local>").
TEST(MimeCompose, AddressesAndMessageIdOfEveryLetterAreWellFormed)
{
    struct Case {
        const char* what;
        QString from;
        // One entry may hold several addresses: the first case passes a single string with two,
        // and toBack lists them separately.
        QStringList to;
        QString subject;
        QStringList toBack;     // what a reader finds in To:
        QString fromBack;
        QString domain;
    };
    // The last sender has no '@', so no domain can be taken from it; the id must still be
    // complete, and apteka1 is expected after the '@'.
    const Case cases[] = {
        {"mail rule to a department and a mailbox", QStringLiteral("apteka@apteka.local"),
         {QStringLiteral("Отдел <a1@x.local>, b2@y.local")}, QStringLiteral("Заявки за декабрь"),
         {QStringLiteral("Отдел <a1@x.local>"), QStringLiteral("b2@y.local")}, QStringLiteral("apteka@apteka.local"),
         QStringLiteral("apteka.local")},
        {"rejected-drug report", mailbox(QStringLiteral("ООО \"Аптека №1\""), QStringLiteral("apteka@apteka.local")),
         {QStringLiteral("Территориальный орган Росздравнадзора <rzn@rzn.local>")},
         QStringLiteral("Отчет о выявлении от ООО \"Аптека №1\""),
         {QStringLiteral("Территориальный орган Росздравнадзора <rzn@rzn.local>")},
         QStringLiteral("ООО \"Аптека №1\" <apteka@apteka.local>"), QStringLiteral("apteka.local")},
        {"queued letter to a bare address", QStringLiteral("apteka@example.ru"), {QStringLiteral("office@chain.local")},
         QStringLiteral("Остатки"), {QStringLiteral("office@chain.local")}, QStringLiteral("apteka@example.ru"),
         QStringLiteral("example.ru")},
        {"sender without an address", QStringLiteral("Аптека"), {QStringLiteral("office@chain.local")}, QStringLiteral("x"),
         {QStringLiteral("office@chain.local")}, QString(), QStringLiteral("apteka1")},
    };
    for (const Case& c : cases) {
        NewLetter n;
        n.from = c.from;
        n.to = c.to;
        n.subject = c.subject;
        n.text = QStringLiteral("Текст");
        const ComposedLetter composed = composeLetter(n);
        for (char ch : composed.data)
            ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << c.what << ": not 7-bit";
        // The left part allows printable ASCII except '>', since the class runs from '!' to '='
        // and from '?' to '~'. The domain allows letters, digits, dots and hyphens, so a stray
        // bracket fails on either side.
        static const QRegularExpression id(QStringLiteral("^[!-=?-~]+@[A-Za-z0-9.-]+$"));
        EXPECT_TRUE(id.match(composed.messageId).hasMatch()) << c.what << ": " << composed.messageId.toStdString();
        EXPECT_TRUE(composed.messageId.endsWith(QLatin1Char('@') + c.domain)) << c.what << ": " << composed.messageId.toStdString();
        // Read from the raw bytes and not through the parser, which strips the brackets: exactly
        // one pair has to surround the id.
        const QByteArray idLine = headerLine(composed.data, "Message-Id");
        EXPECT_EQ(idLine, "<" + composed.messageId.toLatin1() + ">") << c.what;
        LetterHeaders back;
        ASSERT_TRUE(parseHeaders(composed.data, back)) << c.what;
        EXPECT_EQ(back.to, c.toBack) << c.what;
        // Left empty for the sender without an address, where what a reader finds in From: is not
        // laid down.
        if (!c.fromBack.isEmpty())
            EXPECT_EQ(back.from, c.fromBack) << c.what;
        EXPECT_EQ(back.subject, c.subject) << c.what;
        EXPECT_EQ(back.messageId, composed.messageId) << c.what;
    }
}
