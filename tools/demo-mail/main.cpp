// Sample mail for the demonstration: letters for the demo mailbox in the Cyrillic code pages
// in use, and a letter waiting in the demo database's outbox.
//
//   velmora-demo-mail --maildir DIR [--database FILE --user ADDRESS]
//
// --maildir writes the letters as files of DIR (a Maildir's "new" folder); --database adds one
// letter to the outbox when the database holds no letters yet.
#include "kit/fb/database.h"
#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTextStream>

namespace {

// Folding CRLF to LF first lets mixed input through without doubling: "a\r\nb\n" becomes
// "a\r\nb\r\n". With the second replacement alone, an existing "\r\n" would turn into "\r\r\n".
QByteArray crlf(QByteArray s)
{
    s.replace("\r\n", "\n");
    s.replace("\n", "\r\n");
    return s;
}

// Builds a MIME encoded word in its base64 form. No conversion happens here, so the bytes must
// already be in the named charset. The base64 carries no line breaks, which keeps the word on one
// header line whatever its length.
QByteArray word(const char* charset, const QByteArray& bytes)
{
    return "=?" + QByteArray(charset) + "?B?" + bytes.toBase64() + "?=";
}

// The time is taken in UTC, which is what makes the fixed "+0000" correct. Qt writes the day and
// month names of such a format in English whatever the system language, as mail headers require. A
// value of 3 gives the moment three days back.
QByteArray date(int daysAgo)
{
    return QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
           " +0000";
}

// The header is put together with bare "\n" and converted once at the end. The sender and subject
// go in as they are, so callers encode non-ASCII text with word() or by hand beforehand, and the
// body must already be in the given charset. An empty id leaves the Message-ID header out
// altogether.
QByteArray plain(const QByteArray& id, const QByteArray& from, const QByteArray& subject, const char* charset,
                 const QByteArray& body, int daysAgo)
{
    QByteArray h = "From: " + from + "\nTo: demo@apteka.local\nSubject: " + subject + "\nDate: " + date(daysAgo) + "\n";
    if (!id.isEmpty())
        h += "Message-ID: <" + id + ">\n";
    // The blank line at the end closes the header. Base64 shields the 8-bit code page bytes and
    // the line breaks inside the body from crlf(), which then only touches the newline added after
    // the encoded text.
    h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=" + QByteArray(charset) +
         "\nContent-Transfer-Encoding: base64\n\n";
    return crlf(h) + crlf(body.toBase64() + "\n");
}

// Lets the mail library compose the letter and then swaps in a fixed id, so that a sample letter
// keeps the same identity each time the tool runs.
QByteArray withFiles(const QByteArray& id, const QString& subject, const QString& text,
                     const QList<kit::mail::Attachment>& files)
{
    kit::mail::NewLetter n;
    n.from = QStringLiteral("office@chain.local");
    n.to = {QStringLiteral("demo@apteka.local")};
    n.subject = subject;
    n.text = text;
    n.attachments = files;
    QByteArray data = kit::mail::composeLetter(n).data;
    // The search is case-sensitive and expects exactly this spelling; if it is not found, the
    // letter keeps what the composer wrote. The replaced length runs through the closing bracket:
    // for "Message-Id: <a@b>" starting at 100, '>' is at 116, and 116 - 100 + 1 covers 17
    // characters.
    const qsizetype at = data.indexOf("Message-Id: <");
    if (at >= 0)
        data.replace(at, data.indexOf('>', at) - at + 1, "Message-Id: <" + id + ">");
    return data;
}

// The XML declaration promises windows-1251, so the text has to be converted to that code page
// before it is attached. UTF-8 bytes under this declaration would garble the Cyrillic names.
QByteArray orderDocument()
{
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
        "<ZAKAZ_9001 POINT_ID=\"0\" DISTRIB_ID=\"0\" ZAKAZ_ID=\"9001\">"
        "<Line_1><TOVAR_ID>101</TOVAR_ID><FABR_ID>7</FABR_ID><COUNT_ZAKAZ>5</COUNT_ZAKAZ><PRICE_ZAKAZ>45,60</PRICE_ZAKAZ>"
        "<CODE_DISTRIB>A-101</CODE_DISTRIB><TRADE_NAME>Анальгин табл. 500мг №10</TRADE_NAME>"
        "<FABR_NAME>Фармстандарт</FABR_NAME><DATA_TIME_SEND>11.12.2026 10:15:00</DATA_TIME_SEND></Line_1>"
        "<Line_2><TOVAR_ID>102</TOVAR_ID><FABR_ID>8</FABR_ID><COUNT_ZAKAZ>2</COUNT_ZAKAZ><PRICE_ZAKAZ>129,90</PRICE_ZAKAZ>"
        "<CODE_DISTRIB>A-102</CODE_DISTRIB><TRADE_NAME>Нурофен табл. 200мг №20</TRADE_NAME>"
        "<FABR_NAME>Рекитт</FABR_NAME><DATA_TIME_SEND>11.12.2026 10:15:00</DATA_TIME_SEND></Line_2>"
        "</ZAKAZ_9001>");
    return kit::toCp1251(xml);
}

// Stops at the first file that cannot be opened or written in full and returns false; files
// written before it stay. Opening for writing truncates, so another run replaces the same names
// instead of adding letters. A folder that could not be created shows up here as a failed open.
bool writeMaildir(const QString& dir)
{
    QDir().mkpath(dir);
    const QString koi = QStringLiteral("Добрый день!\nПрайс-лист обновлён, новые цены действуют с понедельника.\n"
                                       "С уважением, отдел продаж.");
    const QString dos = QStringLiteral("Уведомление склада: заказ собран и передан в доставку.\n"
                                       "Ожидайте машину во второй половине дня.");
    const QString utf = QStringLiteral("Коллеги, напоминаем о проверке остатков до конца недели. Спасибо!");
    const QString win = QStringLiteral("Во вложении накладная по последней поставке. Просим сверить количество.");
    QStringEncoder iso("ISO-8859-5");
    // The charset label of each letter must name the encoding its body was converted with. The
    // header and body may differ: the second letter has a UTF-8 subject over an IBM866 body, so a
    // reader has to decode the two separately.
    const QList<QByteArray> letters = {
        plain("demo-1@sklad.local", "=?koi8-r?B?" + kit::toKoi8r(u"Склад").toBase64() + "?= <sklad@sklad.local>",
              word("koi8-r", kit::toKoi8r(u"Новые цены")), "koi8-r", kit::toKoi8r(koi), 0),
        plain("demo-2@sklad.local", "sklad@sklad.local", word("utf-8", QStringLiteral("Доставка").toUtf8()),
              "ibm866", kit::toIbm866(dos), 1),
        plain("demo-3@chain.local", "office@chain.local", word("utf-8", QStringLiteral("Остатки").toUtf8()), "utf-8",
              utf.toUtf8(), 2),
        withFiles("demo-4@sklad.local", QStringLiteral("Накладная №1502"), win,
                  {{QStringLiteral("Накладная №1502.csv"),
                    kit::toCp1251(u"Товар;Кол-во;Цена\r\nАнальгин;5;45,60\r\nНурофен;2;129,90\r\n")}}),
        withFiles("demo-5@chain.local", QStringLiteral("Заявка аптеки №2"), QStringLiteral("Заявка во вложении."),
                  {{QStringLiteral("zakaz_9001.xml"), orderDocument()}}),
        // No Message-ID: stored under the server's id of the letter.
        plain(QByteArray(), "info@chain.local", word("utf-8", QStringLiteral("Без идентификатора").toUtf8()),
              "iso-8859-5", iso.encode(QStringLiteral("Письмо без Message-ID, текст в ISO-8859-5.")), 3),
    };
    int n = 0;
    for (const QByteArray& l : letters) {
        // The counter is raised before use, so the six letters become demo1.velmora to
        // demo6.velmora in list order.
        QFile f(QDir(dir).filePath(QStringLiteral("demo%1.velmora").arg(++n)));
        if (!f.open(QIODevice::WriteOnly) || f.write(l) != l.size())
            return false;
    }
    return true;
}

// Inserts only into an empty table, so repeated runs do not pile up letters. The count takes in
// the whole table, not just the folder used below: one letter in any folder is enough to skip the
// insert.
void fillOutbox(const QString& file, const QString& user)
{
    kit::fb::Database db;
    db.attach({file});
    kit::fb::Transaction tr(db);
    if (kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")).asInt64() == 0) {
        kit::mail::NewLetter n;
        n.from = user;
        n.to = {QStringLiteral("office@chain.local")};
        n.subject = QStringLiteral("Остатки аптеки на сегодня");
        n.text = QStringLiteral("Добрый день! Остатки во вложении.");
        n.attachments << kit::mail::Attachment{QStringLiteral("Остатки.csv"), kit::toCp1251(u"Товар;Остаток\r\nАнальгин;12\r\n")};
        // The message id and the stored text come out of the same composition, and the other
        // columns are filled from the same NewLetter, so the row agrees with the letter it holds.
        const kit::mail::ComposedLetter c = kit::mail::composeLetter(n);
        // The parameter names in the statement must match the keys of the list below, without the
        // colon. The row number is drawn from the table's generator, and the composed bytes are
        // turned into text as windows-1251 for EML_DATA.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, "
                                        "EML_MSG_ID, EML_REPLY_TO, EML_FROM, EML_TO, EML_COPY_TO, EML_HIDDEN_COPY, "
                                        "EML_SUBJECT, EML_CREATED, EML_READED, EML_WORKED, EML_DATA) VALUES "
                                        "(GEN_ID(GEN_TBL_EML_LIST_ID, 1), 2, 0, 0, :MSG, '', :F, :T, '', '', :S, "
                                        "CURRENT_TIMESTAMP, 1, 0, :D)"),
                         {{QStringLiteral("MSG"), c.messageId},
                          {QStringLiteral("F"), user},
                          {QStringLiteral("T"), n.to.first()},
                          {QStringLiteral("S"), n.subject},
                          {QStringLiteral("D"), kit::fromCp1251(c.data)}});
    }
    // The transaction must end before the connection does, because Firebird refuses to detach
    // while one is open. The commit also runs when nothing was inserted, to close the transaction
    // that did the counting.
    tr.commit();
    db.detach();
}

} // namespace

// The two jobs are independent and run in a fixed order: the letter files first, then the
// database. A failure in the first ends the program with 1 before the database is touched. With
// neither option given, nothing is done and the result is 0.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption maildir(QStringLiteral("maildir"), QStringLiteral("folder for the sample letters"),
                                     QStringLiteral("DIR"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("demonstration database"),
                                      QStringLiteral("FILE"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("the demo mailbox"), QStringLiteral("ADDRESS"),
                                  QStringLiteral("demo@apteka.local"));
    parser.addOptions({maildir, database, user});
    parser.process(app);
    QTextStream err(stderr);
    try {
        if (parser.isSet(maildir) && !writeMaildir(parser.value(maildir))) {
            err << "cannot write the sample letters" << Qt::endl;
            return 1;
        }
        if (parser.isSet(database))
            fillOutbox(parser.value(database), parser.value(user));
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    return 0;
}
