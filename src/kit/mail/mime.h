// Letters as bytes and back, on GMime 3.
//
// Reading: headers are decoded (RFC 2047 words, raw 8-bit headers tried as UTF-8 and then as
// Windows-1251) into Unicode; the body and the attachments come out as the bytes they carry
// once the transfer encoding (base64, quoted-printable) is undone, because their code page is
// a matter for the caller's detector.
//
// Writing: a letter with a Windows-1251 text part and attachments, a fresh Message-ID, all in
// 7-bit transfer encodings with CR LF line ends, ready for SMTP and for storing.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kit::mail {

struct Attachment {
    QString fileName;   // as the letter names it (decoded); see safeFileName before using it
    QByteArray data;
};

struct LetterHeaders {
    QString messageId;   // without the angle brackets
    QString from;
    QString replyTo;
    QStringList to;      // one address (with its display name) per item
    QStringList cc;
    QString subject;
    QDateTime date;      // invalid when the letter has no readable Date
};

struct Letter {
    LetterHeaders headers;
    QByteArray body;         // the first text part's bytes (plain text preferred over HTML)
    QString bodyCharset;     // as declared, may be empty or wrong
    bool bodyIsHtml = false;
    QList<Attachment> attachments;
};

// The header block alone (the reply to TOP n 0) or a whole letter; false when GMime cannot
// make a message of the bytes at all.
bool parseHeaders(const QByteArray& raw, LetterHeaders& out);
bool parseLetter(const QByteArray& raw, Letter& out);

struct NewLetter {
    QString from;            // address of the sender
    QStringList to;          // addresses
    QString subject;
    QString text;            // may be empty: then the letter carries only the attachments
    QList<Attachment> attachments;
    QDateTime date;          // invalid: now
};

struct ComposedLetter {
    QString messageId;       // without the angle brackets
    QByteArray data;         // CR LF lines, 7-bit
};

// "name <address>" with the name quoted where it holds characters that are address syntax
// (quotes, commas, angle brackets...), so that it reads back as written; the address alone when
// the name is empty.
QString mailbox(const QString& name, const QString& address);

// Text and subject in Windows-1251 (characters it lacks become '?'). `from` and each item of `to`
// may be an address or a list of them with display names ("Отдел <a1@x.local>, b2@y.local"):
// names are written as RFC 2047 words, the Message-ID takes the domain of the sender's address.
ComposedLetter composeLetter(const NewLetter& letter);

// The same letter with every 8-bit part re-encoded in a 7-bit transfer encoding (base64 or
// quoted-printable), CR LF lines; bytes 8-bit headers keep. For storing letters where some byte
// values have no character.
QByteArray toSevenBit(const QByteArray& raw);

// The last path component of an attachment's name with what could climb out of a folder
// removed: no '/' or '\', no ".." component, no leading dots, no control characters, trimmed.
// An empty result becomes "attachment".
QString safeFileName(const QString& name);

} // namespace kit::mail
