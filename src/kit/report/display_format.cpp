/*
 * Turns report values into printed text by a display format. formatValue chooses by the format's
 * kind: numbers go to formatNumber, dates are built by walking the pattern, and what fits neither
 * prints through valueToText. formatNumber reads two families of patterns, those starting with "%"
 * and FormatFloat ones, and leaves fixed-point digits to fixed, which rounds, groups and signs
 * them. The evaluator supplies valueToText and toNumber, and its own formatting functions call
 * back into this code.
 */
#include "kit/report/display_format.h"

#include "kit/report/evaluator.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace kit::report {

namespace {

// Digits of |value| with `decimals` places, thousands grouped with a blank when asked.
QString fixed(double value, int decimals, bool group, const QString& sep, int minDecimals = -1)
{
    // The digits are rounded and grouped without a sign, so a minus never shifts the grouping; it
    // is put back at the end.
    QString s = QString::number(std::abs(value), 'f', decimals);
    QString intPart = s.section(QLatin1Char('.'), 0, 0);
    QString frac = decimals > 0 ? s.section(QLatin1Char('.'), 1) : QString();
    // The default -1 keeps all decimals. Otherwise trailing zeros go down to the minimum: 2.5 at
    // three decimals with a minimum of one turns "500" into "5". With a minimum of zero the
    // fraction can become empty, and then the separator is left out too.
    if (minDecimals >= 0)
        while (frac.size() > minDecimals && frac.endsWith(QLatin1Char('0'))) frac.chop(1);
    // Working from the right keeps the remaining positions valid: "1234567" gets its blanks at 4
    // and then at 1.
    if (group)
        for (int i = intPart.size() - 3; i > 0; i -= 3) intPart.insert(i, QChar(0x00A0));
    // The sign depends on the digits left after rounding: -0.004 at two decimals prints "0,00",
    // not "-0,00".
    const bool negative = value < 0 && (intPart.contains(QRegularExpression(QStringLiteral("[1-9]")))
                                        || frac.contains(QRegularExpression(QStringLiteral("[1-9]"))));
    return (negative ? QStringLiteral("-") : QString()) + intPart + (frac.isEmpty() ? QString() : sep + frac);
}

}  // namespace

QString formatNumber(double value, const DisplayFormat& format)
{
    const QString sep = format.decimalSeparator.isEmpty() ? QStringLiteral(",") : format.decimalSeparator;
    const QString f = format.format.trimmed();
    if (f.startsWith(QLatin1Char('%'))) {
        // The whole format must match. The width before the point is accepted but not used; only
        // the precision is captured, so "%2.2n" prints 1234.5 as "1 234,50".
        static const QRegularExpression printfPattern(QStringLiteral(R"re(^%-?\d*(?:\.(\d+))?([dfngemDFNGEM])$)re"));
        const auto m = printfPattern.match(f);
        if (!m.hasMatch()) return valueToText(value);
        const int prec = m.captured(1).isEmpty() ? -1 : m.captured(1).toInt();
        switch (m.captured(2).toLower()[0].toLatin1()) {
        // Cuts toward zero instead of rounding: 2.7 gives "2" and -2.7 gives "-2".
        case 'd': return fixed(std::trunc(value), 0, false, sep);
        case 'f': return fixed(value, prec < 0 ? 2 : prec, false, sep);
        case 'n': return fixed(value, prec < 0 ? 2 : prec, true, sep);
        case 'm': return fixed(value, prec < 0 ? 2 : prec, true, sep) + QStringLiteral(" р.");
        default: {
            // Without a precision, 15 significant digits hide binary noise, so 0.1 + 0.2 prints as
            // 0,3.
            QString s = QString::number(value, 'g', prec < 0 ? 15 : prec);
            return s.replace(QLatin1Char('.'), sep);
        }
        }
    }
    if (f.isEmpty()) return valueToText(value);
    // FormatFloat pattern: "0" a required digit, "#" an optional one, "," grouping, "." the point.
    const QString pattern = f.section(QLatin1Char(';'), 0, 0);
    QString prefix, suffix;
    int first = pattern.indexOf(QRegularExpression(QStringLiteral("[0#.,]")));
    int last = pattern.lastIndexOf(QRegularExpression(QStringLiteral("[0#.,]")));
    // A pattern with no digit places is plain text and is printed without the value.
    if (first < 0) return pattern;
    prefix = pattern.left(first);
    suffix = pattern.mid(last + 1);
    const QString body = pattern.mid(first, last - first + 1);
    const bool group = body.contains(QLatin1Char(','));
    const int point = body.indexOf(QLatin1Char('.'));
    // Zeros after the point set the minimum of decimals, zeros and "#" together the maximum:
    // "0.0##" prints 2.5 as "2,5" and 2.12345 as "2,123".
    int required = 0, optional = 0;
    if (point >= 0) {
        const QString dec = body.mid(point + 1);
        required = int(dec.count(QLatin1Char('0')));
        optional = int(dec.count(QLatin1Char('#')));
    }
    return prefix + fixed(value, required + optional, group, sep, optional > 0 ? required : -1) + suffix;
}

QString formatValue(const QVariant& value, const DisplayFormat& format)
{
    if (!value.isValid() || value.isNull()) return {};
    if (format.kind == DisplayFormat::Kind::Numeric && !format.format.isEmpty()) {
        if (value.metaType().id() != QMetaType::QString || toNumber(value)) {
            if (const auto n = toNumber(value)) return formatNumber(*n, format);
        }
        return valueToText(value);
    }
    if (format.kind == DisplayFormat::Kind::DateTime && !format.format.isEmpty()) {
        QDateTime dt;
        if (value.metaType().id() == QMetaType::QDate) dt = QDateTime(value.toDate(), QTime(0, 0));
        else if (value.metaType().id() == QMetaType::QDateTime) dt = value.toDateTime();
        else {
            // Text counts as a date only in this form; other text is printed unchanged.
            dt = QDateTime::fromString(value.toString(), QStringLiteral("dd.MM.yyyy"));
            if (!dt.isValid()) return valueToText(value);
        }
        // Designer patterns: mm is the month unless it follows h (minutes), nn the minutes.
        QString f = format.format;
        QString out;
        for (int i = 0; i < f.size();) {
            // Length of the run of one letter, in either case, from i. It is at least 1, because c
            // is the character at i, so the loop always moves on.
            auto run = [&](QChar c) {
                int j = i;
                while (j < f.size() && f[j].toLower() == c) ++j;
                return j - i;
            };
            const QChar c = f[i].toLower();
            const int n = run(c);
            if (c == QLatin1Char('d')) out += n >= 4 ? dt.date().toString(QStringLiteral("dddd"))
                                              : n == 3 ? dt.date().toString(QStringLiteral("ddd"))
                                              : n == 2 ? dt.date().toString(QStringLiteral("dd"))
                                                       : QString::number(dt.date().day());
            else if (c == QLatin1Char('m')) {
                // Decided by the text written so far: after one or two digits and a colon "mm"
                // means minutes. With "dd.mm hh:mm" the first "mm" follows "05." and gives the
                // month, the second follows "14:" and gives the minutes.
                const bool minutes = out.contains(QRegularExpression(QStringLiteral(R"re(\d{1,2}:$)re")));
                if (minutes) out += dt.time().toString(QStringLiteral("mm"));
                else out += n >= 4 ? dt.date().toString(QStringLiteral("MMMM"))
                            : n == 3 ? dt.date().toString(QStringLiteral("MMM"))
                            : n == 2 ? dt.date().toString(QStringLiteral("MM"))
                                     : QString::number(dt.date().month());
            } else if (c == QLatin1Char('y')) out += n <= 2 ? dt.date().toString(QStringLiteral("yy")) : dt.date().toString(QStringLiteral("yyyy"));
            else if (c == QLatin1Char('h')) out += n >= 2 ? dt.time().toString(QStringLiteral("hh")) : QString::number(dt.time().hour());
            else if (c == QLatin1Char('n')) out += dt.time().toString(QStringLiteral("mm"));
            else if (c == QLatin1Char('s')) out += dt.time().toString(QStringLiteral("ss"));
            else out += f.mid(i, n);
            i += n;
        }
        return out;
    }
    return valueToText(value);
}

}  // namespace kit::report
