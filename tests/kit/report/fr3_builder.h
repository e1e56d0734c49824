// Builds small templates in the designer's XML form for the report tests; lengths are given in
// millimetres and written in the file's pixels.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace fr3 {

// Converts at 96 pixels to the inch, so 25.4 mm gives 96.00000 and 190 mm gives 718.11024.
// QString::number writes a decimal point whatever the locale, which keeps the attribute readable
// as a number.
inline QString px(double mm)
{
    return QString::number(mm * 96.0 / 25.4, 'f', 5);
}

inline QString esc(const QString& s)
{
    // Markup is escaped before the line breaks are replaced; the other way round the ampersands of
    // the character references would be escaped too. A raw newline in an attribute is read back as
    // a space by an XML parser, so the references are what keep lines apart.
    QString e = s.toHtmlEscaped();
    e.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
    return e;
}

inline QString memo(const QString& name, double left, double top, double width, double height, const QString& text,
                    const QString& extra = QString())
{
    // The arguments go in through one arg call, which fills the markers in a single pass. Chained
    // calls would take a "%2.2n" inside the text or extra for another marker. Text is escaped
    // here, name and extra are not.
    return QStringLiteral("<TfrxMemoView Name=\"%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"%5\" Font.Name=\"DejaVu Sans\" "
                          "Font.Height=\"-13\" Font.Style=\"0\" Text=\"%6\" %7/>")
        .arg(name, px(left), px(top), px(width), px(height), esc(text), extra);
}

inline QString band(const QString& cls, const QString& name, double top, double height, const QString& attrs,
                    const QString& children)
{
    // Attributes and children are inserted as they stand, so quotes inside an attribute value must
    // already be written as entities. The fixed width is 190 mm: A4's 210 less two margins of 10.
    return QStringLiteral("<%1 Name=\"%2\" Top=\"%3\" Height=\"%4\" Width=\"718.1107\" %5>%6</%1>")
        .arg(cls, name, px(top), px(height), attrs, children);
}

inline QByteArray report(const QString& bands, const QStringList& datasets = {}, const QString& variables = QString(),
                         const QString& script = QStringLiteral("begin\n\nend."), const QString& pageAttrs = QString())
{
    QString ds;
    for (const QString& d : datasets) ds += QStringLiteral("<item DataSet=\"%1\" DataSetName=\"%1\"/>").arg(esc(d));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<TfrxReport Version=\"4.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"%1\">"
                          "<Datasets>%2</Datasets><Variables>%3</Variables>"
                          "<TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\"/>"
                          "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" PaperSize=\"9\" LeftMargin=\"10\" "
                          "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\" %4>%5</TfrxReportPage></TfrxReport>")
        .arg(esc(script), ds, variables, pageAttrs, bands)
        .toUtf8();
}

// The text of a PDF (or of one page of it) as pdftotext reads it.
inline QString pdfText(const QString& pdf, int page = 0)
{
    // Pages count from 1, and 0 reads the whole document. The final "-" sends the text to standard
    // output, where it is collected.
    QStringList args;
    if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    QProcess p;
    p.start(QStringLiteral("pdftotext"), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The top `heightMm` millimetres of a PDF's first page as a grey image at `dpi`.
inline QImage pdfImage(const QString& pdf, int dpi, double heightMm = 297)
{
    const QString base = pdf + QStringLiteral("-img");
    QProcess p;
    // The height limit is in pixels: 45 mm at 300 dpi gives 531. With -singlefile the output is
    // base plus ".png", with no page number, which is the name loaded below.
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), QStringLiteral("-H"), QString::number(int(heightMm / 25.4 * dpi)), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), pdf, base});
    p.waitForFinished(60000);
    return QImage(base + QStringLiteral(".png"));
}

}  // namespace fr3
