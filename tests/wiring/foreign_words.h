// The English words of a text the program shows: what the wiring tests refuse in every
// message, caption and box the user sees.
#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

// The Latin words of a message that are neither the program's own terms nor file names, paths,
// addresses or codes: what an engine or Qt says in English.
inline QStringList foreignWords(const QString& text)
{
    static const QSet<QString> ours = {
        QStringLiteral("SQL"),  QStringLiteral("XML"),  QStringLiteral("HTTP"), QStringLiteral("HTTPS"),
        QStringLiteral("DBF"),  QStringLiteral("CSV"),  QStringLiteral("PDF"),  QStringLiteral("RTF"),
        QStringLiteral("ZIP"),  QStringLiteral("SMTP"), QStringLiteral("POP"),  QStringLiteral("EAN"),
        QStringLiteral("ID"),   QStringLiteral("OK"),   QStringLiteral("Firebird"), QStringLiteral("Excel"),
        QStringLiteral("Email"), QStringLiteral("E"),   QStringLiteral("mail"), QStringLiteral("Windows"),
    };
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression notAWord(QStringLiteral("[./\\\\@_=0-9:]"));
    static const QRegularExpression latinWord(QStringLiteral("^[A-Za-z]{2,}$"));
    QStringList out;
    for (QString token : text.split(blanks, Qt::SkipEmptyParts)) {
        static const QString edge = QStringLiteral("\"'«»()[]{},;:!?.…");
        while (!token.isEmpty() && edge.contains(token.back()))
            token.chop(1);
        while (!token.isEmpty() && edge.contains(token.front()))
            token.remove(0, 1);
        if (token.contains(notAWord))
            continue;
        for (const QString& part : token.split(u'-', Qt::SkipEmptyParts))
            if (latinWord.match(part).hasMatch() && !ours.contains(part))
                out << part;
    }
    return out;
}
