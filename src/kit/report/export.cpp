/*
 * Turns a prepared report into a file in one of the formats listed by exportFormats().
 * exportReport is the entry: it refuses a report without pages or a blank file name, picks the
 * writer for the format and returns the names of the files written. Except for PDF, the writers it
 * calls work on a temporary file that writeReplacing then moves to the final name. HTML and RTF
 * place items by their millimetre positions on the page and embed what is neither text nor a
 * straight line as a PNG from renderItem. CSV takes its rows and columns from buildSheet, which
 * snaps texts to a grid, and BMP, JPEG and GIF get page images from renderPageImage.
 */
#include "kit/report/export.h"

#include "kit/report/display_format.h"
#include "kit/report/evaluator.h"
#include "kit/report/export_internal.h"
#include "kit/report/fr3_reader.h"
#include "kit/report/render.h"
#include "kit/text/codepage.h"

#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <map>

namespace kit::report {

using namespace exporting;

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Its order matters in one place: exportFormatInfo falls back to the last entry.
const std::vector<ExportFormatInfo>& exportFormats()
{
    static const std::vector<ExportFormatInfo> formats = {
        {ExportFormat::Html, QStringLiteral("HTML"), QStringLiteral("html"), QStringLiteral("Файлы HTML|*.html")},
        {ExportFormat::Xls, QStringLiteral("XLS"), QStringLiteral("xlsx"), QStringLiteral("Книги Excel|*.xlsx")},
        {ExportFormat::Xml, QStringLiteral("XML"), QStringLiteral("xml"), QStringLiteral("Таблицы Excel XML|*.xml")},
        {ExportFormat::Rtf, QStringLiteral("RTF"), QStringLiteral("rtf"), QStringLiteral("Документы RTF|*.rtf")},
        {ExportFormat::Bmp, QStringLiteral("BMP"), QStringLiteral("bmp"), QStringLiteral("Рисунки BMP|*.bmp")},
        {ExportFormat::Jpeg, QStringLiteral("JPEG"), QStringLiteral("jpg"), QStringLiteral("Рисунки JPEG|*.jpg")},
        {ExportFormat::Tiff, QStringLiteral("TIFF"), QStringLiteral("tif"), QStringLiteral("Рисунки TIFF|*.tif")},
        {ExportFormat::Gif, QStringLiteral("GIF"), QStringLiteral("gif"), QStringLiteral("Рисунки GIF|*.gif")},
        {ExportFormat::Csv, QStringLiteral("CSV"), QStringLiteral("csv"), QStringLiteral("Файлы CSV|*.csv")},
        {ExportFormat::Ods, QStringLiteral("ODS"), QStringLiteral("ods"), QStringLiteral("Таблицы OpenDocument|*.ods")},
        {ExportFormat::Odt, QStringLiteral("ODT"), QStringLiteral("odt"), QStringLiteral("Документы OpenDocument|*.odt")},
        {ExportFormat::Pdf, QStringLiteral("PDF"), QStringLiteral("pdf"), QStringLiteral("Файлы PDF|*.pdf")},
    };
    return formats;
}

// A format missing from the table yields the last entry, PDF, so the caller gets a valid reference
// in that case too. A new format therefore needs its row in exportFormats(), or it would be shown
// as PDF.
const ExportFormatInfo& exportFormatInfo(ExportFormat format)
{
    for (const ExportFormatInfo& f : exportFormats())
        if (f.format == format) return f;
    return exportFormats().back();
}

// Accepts a format name, a file extension or an alias, in any case, with blanks around it and one
// leading point. " .JPG" becomes "jpg" and gives Jpeg; "txt" gives Csv through the aliases; "tiff"
// matches the name TIFF. An unknown or empty name gives nullopt.
std::optional<ExportFormat> exportFormatByName(const QString& name)
{
    QString n = name.trimmed().toLower();
    if (n.startsWith(QLatin1Char('.'))) n.remove(0, 1);
    static const std::map<QString, ExportFormat> aliases = {
        {QStringLiteral("htm"), ExportFormat::Html},   {QStringLiteral("xlsx"), ExportFormat::Xls},
        {QStringLiteral("excel"), ExportFormat::Xls},  {QStringLiteral("jpg"), ExportFormat::Jpeg},
        {QStringLiteral("tif"), ExportFormat::Tiff},   {QStringLiteral("txt"), ExportFormat::Csv},
    };
    if (const auto it = aliases.find(n); it != aliases.end()) return it->second;
    // The table's names are in capitals and are lowered for the comparison; its extensions are
    // compared as they stand, so they have to be kept in lower case.
    for (const ExportFormatInfo& f : exportFormats())
        if (f.name.toLower() == n || f.extension == n) return f.format;
    return std::nullopt;
}

namespace exporting {

// Calls write with the name of a temporary file beside the target, and replaces the target only
// after write has returned and that file exists. When write throws, the target has not been
// touched yet. The callback has to create the file under the name it is given and close it before
// returning, since the file is renamed right afterwards.
void writeReplacing(const QString& fileName, const std::function<void(const QString& partFile)>& write)
{
    const QString part = fileName + QStringLiteral(".part");
    // A part file left by an interrupted export must go first; otherwise the existence check below
    // could take it for the result of this run.
    QFile::remove(part);
    try {
        write(part);
    } catch (const ReportError&) {
        // A ReportError already carries a text for the user, so it goes on unchanged; other
        // standard exceptions are wrapped below into one that names the file.
        QFile::remove(part);
        throw;
    } catch (const std::exception& e) {
        QFile::remove(part);
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(fileName, QString::fromUtf8(e.what())));
    }
    // Catches a writer that returned without an exception but produced nothing.
    if (!QFileInfo::exists(part)) throw ReportError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    // QFile::rename does not overwrite an existing file, so the old one has to be removed before
    // the rename.
    QFile::remove(fileName);
    if (!QFile::rename(part, fileName)) {
        QFile::remove(part);
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    }
}

// The file object lives inside the callback, so it is closed before writeReplacing renames the
// part file. The error names the final file, not the temporary one. A short write counts as a
// failure just as a failed open or flush does.
void writeBytes(const QString& fileName, const QByteArray& bytes)
{
    writeReplacing(fileName, [&](const QString& part) {
        QFile f(part);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
            throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(fileName, f.errorString()));
    });
}

// Sizes are in millimetres, and a height under 0.01 mm counts as none. A line with neither width
// nor height passes this test and isVerticalLine too; the writers ask about the horizontal case
// first, so it is drawn as horizontal.
bool isHorizontalLine(const PreparedItem& item)
{
    return item.kind == PreparedItem::Kind::Line && std::abs(item.rect.height()) < 0.01;
}

bool isVerticalLine(const PreparedItem& item)
{
    return item.kind == PreparedItem::Kind::Line && std::abs(item.rect.width()) < 0.01;
}

// Draws one item alone by putting it on a page of its own size and handing that to paintPage. k is
// pixels per millimetre: at 300 dpi it is 300 / 25.4, about 11.81, so an item 25.4 mm wide becomes
// 300 pixels. The background stays transparent, so what lies under the item in the document shows
// through.
QImage renderItem(const PreparedItem& item, int dpi)
{
    const double k = dpi / 25.4;
    PreparedPage page;
    // A line may have a negative width or height, which gives its direction, so the page takes the
    // absolute size. The 0.1 mm minimum keeps the page from having no extent.
    page.width = std::max(0.1, std::abs(item.rect.width()));
    page.height = std::max(0.1, std::abs(item.rect.height()));
    PreparedItem moved = item;
    moved.rect = QRectF(0, 0, item.rect.width(), item.rect.height());
    // With a width of -20 the line starts at x = 20 and runs back to 0. Started at 0, it would run
    // off the page to the left.
    if (item.kind == PreparedItem::Kind::Line) {
        // A slanted line keeps its direction inside its own rectangle.
        moved.rect = QRectF(item.rect.width() < 0 ? page.width : 0, item.rect.height() < 0 ? page.height : 0,
                            item.rect.width(), item.rect.height());
    }
    page.items.push_back(moved);
    QImage img(std::max(1, int(std::lround(page.width * k))), std::max(1, int(std::lround(page.height * k))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPage(p, page, k);
    // Painting has to end before the image is handed out, because a painter may not stay active on
    // an image that is being returned.
    p.end();
    return img;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

// Gives #rrggbb, so any transparency of the colour is dropped.
QString cssColor(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// A bare time value does not count as a date here.
bool isDateValue(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QDate || value.metaType().id() == QMetaType::QDateTime;
}

// Translates a display format into a spreadsheet number format. An empty result means no format
// could be derived, and csvNumber then falls back to valueToText. The type of the value is looked
// at first: a date is given a date format even when the item has a numeric one or none.
QString sheetNumberFormat(const QVariant& value, const DisplayFormat& format)
{
    const QString f = format.format.trimmed();
    if (isDateValue(value)) {
        if (format.kind == DisplayFormat::Kind::DateTime && !f.isEmpty()) {
            // The designer writes minutes as "nn"; spreadsheets as "mm" after hours.
            QString out = f;
            out.replace(QStringLiteral("nn"), QStringLiteral("mm"));
            out.replace(QStringLiteral("NN"), QStringLiteral("mm"));
            return out;
        }
        // A date and time at exactly midnight is shown as a date alone, as is a value that holds
        // only a date.
        const bool withTime = value.metaType().id() == QMetaType::QDateTime && value.toDateTime().time() != QTime(0, 0);
        return withTime ? QStringLiteral("dd.mm.yyyy hh:mm:ss") : QStringLiteral("dd.mm.yyyy");
    }
    if (format.kind != DisplayFormat::Kind::Numeric || f.isEmpty()) return {};
    // Printf-style patterns are rebuilt from their precision and letter; the width and the minus
    // sign are ignored. "%2.2n" gives "#,##0.00", "%.0f" gives "0" and "%d" gives "0". The letters
    // g and e, and a pattern that does not match, give an empty result.
    if (f.startsWith(QLatin1Char('%'))) {
        static const QRegularExpression printfPattern(QStringLiteral(R"re(^%-?\d*(?:\.(\d+))?([dfngemDFNGEM])$)re"));
        const auto m = printfPattern.match(f);
        if (!m.hasMatch()) return {};
        // A missing precision means two decimals, while an explicit 0 is captured as "0" and means
        // none.
        const int decimals = m.captured(1).isEmpty() ? 2 : m.captured(1).toInt();
        const QString frac = decimals > 0 ? QStringLiteral(".") + QString(decimals, QLatin1Char('0')) : QString();
        switch (m.captured(2).toLower()[0].toLatin1()) {
        case 'd': return QStringLiteral("0");
        case 'f': return QStringLiteral("0") + frac;
        case 'n':
        case 'm': return QStringLiteral("#,##0") + frac;
        default: return {};
        }
    }
    // A FormatFloat pattern reads the same in a spreadsheet.
    return f.section(QLatin1Char(';'), 0, 0);
}

}  // namespace exporting

// Draws a whole page on opaque white, unlike renderItem with its transparent ground. At 96 dpi a
// page 210 mm wide becomes 794 pixels.
QImage renderPageImage(const PreparedPage& page, int dpi)
{
    const double k = dpi / 25.4;
    QImage img(std::max(1, int(std::lround(page.width * k))), std::max(1, int(std::lround(page.height * k))), QImage::Format_RGB32);
    img.fill(Qt::white);
    // Stores the resolution in the image so that a program reading it can tell the page's real
    // size; 96 dpi is 3780 dots per metre.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPage(p, page, k);
    p.end();
    return img;
}

// --- the grid of the spreadsheets ---------------------------------------------------------

namespace {

// Positions closer than this are one row or one column.
constexpr double kSnapMm = 1.0;

// Sorts the positions and starts a new edge when a value lies more than kSnapMm beyond the last
// edge kept. The distance is measured from the first value of a group, not from its neighbour, so
// a slow drift does not merge: 10, 10.6 and 11.2 give the edges 10 and 11.2.
std::vector<double> clusterEdges(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::vector<double> out;
    for (double v : values)
        if (out.empty() || v - out.back() > kSnapMm) out.push_back(v);
    return out;
}

int edgeIndex(const std::vector<double>& edges, double v)
{
    int best = 0;
    for (int i = 0; i < int(edges.size()); ++i)
        if (edges[std::size_t(i)] <= v + kSnapMm) best = i;
    return best;
}

// Decides what gets into the grid. An item with no text still counts when it holds a value; lines
// and pictures are left out.
bool isSheetText(const PreparedItem& i)
{
    return (i.kind == PreparedItem::Kind::Text || i.kind == PreparedItem::Kind::Barcode) && (!i.text.isEmpty() || i.value.isValid());
}

}  // namespace

// Builds one grid for the whole report. Columns are shared by all pages, so their edges are
// collected over every page first; rows are clustered page by page and numbered on from the
// previous page. Blank space above the first text of a page and left of the first column gets no
// row or column of its own.
Sheet buildSheet(const PreparedReport& report)
{
    Sheet sheet;
    std::vector<double> lefts;
    double right = 0;
    for (const PreparedPage& page : report.pages)
        for (const PreparedItem& i : page.items)
            if (isSheetText(i)) {
                lefts.push_back(i.rect.left());
                right = std::max(right, i.rect.right());
            }
    const std::vector<double> columns = clusterEdges(lefts);
    // A column reaches to the next edge, and the last one to the rightmost end of any text. Edges
    // 10 and 40 with texts ending at 60 give widths 30 and 20. The 2 mm minimum keeps narrow
    // columns visible.
    for (std::size_t c = 0; c < columns.size(); ++c)
        sheet.columnWidths.push_back(std::max(2.0, (c + 1 < columns.size() ? columns[c + 1] : right) - columns[c]));
    for (const PreparedPage& page : report.pages) {
        std::vector<double> tops;
        double bottom = 0;
        for (const PreparedItem& i : page.items)
            if (isSheetText(i)) {
                tops.push_back(i.rect.top());
                bottom = std::max(bottom, i.rect.bottom());
            }
        // Taken before the rows of this page are added, so it is the number of the page's first
        // row in the whole sheet.
        const int firstRow = sheet.rowCount();
        sheet.pageFirstRows.push_back(firstRow);
        const std::vector<double> rows = clusterEdges(tops);
        for (std::size_t r = 0; r < rows.size(); ++r)
            sheet.rowHeights.push_back(std::max(2.0, (r + 1 < rows.size() ? rows[r + 1] : bottom) - rows[r]));
        if (rows.empty()) sheet.rowHeights.push_back(5);   // an empty page still has its row
        // Maps a row and column to the index of its cell in sheet.cells. An index stays right
        // while the vector grows, which a pointer or reference would not; the sort below comes
        // only after these maps are done with.
        std::map<std::pair<int, int>, std::size_t> at;
        for (const PreparedItem& i : page.items) {
            if (!isSheetText(i)) continue;
            const int row = firstRow + edgeIndex(rows, i.rect.top());
            const int column = edgeIndex(columns, i.rect.left());
            const auto it = at.find({row, column});
            if (it != at.end()) {
                // Two texts in one cell: one text, the value gone.
                SheetCell& c = sheet.cells[it->second];
                c.text += QLatin1Char(' ') + i.text;
                // Without a valid value the cell is written from its text, so the joined texts
                // both appear in the output.
                c.value.clear();
                continue;
            }
            at[{row, column}] = sheet.cells.size();
            sheet.cells.push_back({row, column, i.text, i.value, i.format});
        }
    }
    // Items come in page order, not in reading order. Consumers such as writeCsv walk the cells
    // once from start to end and depend on row order, then column order.
    std::stable_sort(sheet.cells.begin(), sheet.cells.end(), [](const SheetCell& a, const SheetCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    return sheet;
}

// --- HTML ------------------------------------------------------------------------------------

namespace exporting {

namespace {

QString mm(double v)
{
    return QString::number(v, 'f', 2) + QStringLiteral("mm");
}

QString borderCss(const Frame& f)
{
    if (!f.lines) return {};
    // Thin frames are raised to 0.1 mm so that they do not vanish when rounded or shown on a
    // screen.
    const QString line = QStringLiteral("%1 solid %2").arg(mm(std::max(0.1, f.width)), cssColor(f.color));
    QString css;
    if (f.lines & FrameLeft) css += QStringLiteral("border-left:") + line + QLatin1Char(';');
    if (f.lines & FrameRight) css += QStringLiteral("border-right:") + line + QLatin1Char(';');
    if (f.lines & FrameTop) css += QStringLiteral("border-top:") + line + QLatin1Char(';');
    if (f.lines & FrameBottom) css += QStringLiteral("border-bottom:") + line + QLatin1Char(';');
    return css;
}

QString fontCss(const FontStyle& f)
{
    QString css = QStringLiteral("font-family:'%1';font-size:%2pt;color:%3;").arg(f.family, QString::number(f.pointSize, 'f', 1), cssColor(f.color));
    if (f.bold) css += QStringLiteral("font-weight:bold;");
    if (f.italic) css += QStringLiteral("font-style:italic;");
    // Both decorations have to go into one property, because a second text-decoration would
    // replace the first.
    if (f.underline || f.strikeOut)
        css += QStringLiteral("text-decoration:%1;").arg(f.underline && f.strikeOut ? QStringLiteral("underline line-through")
                                                         : f.underline           ? QStringLiteral("underline")
                                                                                 : QStringLiteral("line-through"));
    return css;
}

// Turns a rectangle with negative sizes the right way round: left 50 with width -20 becomes left
// 30 and width 20, as CSS allows no negative width.
QString box(const QRectF& r)
{
    return QStringLiteral("position:absolute;left:%1;top:%2;width:%3;height:%4;")
        .arg(mm(std::min(r.left(), r.right())), mm(std::min(r.top(), r.bottom())), mm(std::abs(r.width())), mm(std::abs(r.height())));
}

}  // namespace

// Writes one block per page, with its items positioned inside it in millimetres. Attributes have
// to be written straight after the element is opened and before its text or children, which fixes
// the order of the calls below. Texts and attributes go through the stream writer, which escapes
// them.
void writeHtml(const PreparedReport& report, const QString& file, const ExportOptions& options)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(file, f.errorString()));
    QXmlStreamWriter w(&f);
    w.setAutoFormatting(true);
    w.writeDTD(QStringLiteral("<!DOCTYPE html>"));
    w.writeStartElement(QStringLiteral("html"));
    w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/1999/xhtml"));
    w.writeStartElement(QStringLiteral("head"));
    w.writeEmptyElement(QStringLiteral("meta"));
    w.writeAttribute(QStringLiteral("charset"), QStringLiteral("utf-8"));
    w.writeTextElement(QStringLiteral("title"), options.title);
    // The page is position:relative so that the absolute boxes of its items count from its corner.
    // With border-box, frame and padding stay inside the item's rectangle instead of enlarging it.
    w.writeTextElement(QStringLiteral("style"),
                       QStringLiteral("body{background:#808080;margin:0;padding:4mm 0}"
                                      ".page{position:relative;background:#fff;margin:0 auto 4mm auto;overflow:hidden;"
                                      "page-break-after:always}"
                                      ".t{box-sizing:border-box;padding:0.26mm 0.53mm;overflow:hidden;white-space:pre-wrap;"
                                      "display:flex;flex-direction:column}"
                                      "@media print{body{background:#fff;padding:0}.page{margin:0}}"));
    w.writeEndElement();   // head
    w.writeStartElement(QStringLiteral("body"));
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        const PreparedPage& page = report.pages[n];
        w.writeStartElement(QStringLiteral("div"));
        w.writeAttribute(QStringLiteral("class"), QStringLiteral("page"));
        w.writeAttribute(QStringLiteral("id"), QStringLiteral("page%1").arg(n + 1));
        w.writeAttribute(QStringLiteral("style"), QStringLiteral("width:%1;height:%2;").arg(mm(page.width), mm(page.height)));
        for (const PreparedItem& i : page.items) {
            w.writeStartElement(QStringLiteral("div"));
            if (i.kind == PreparedItem::Kind::Text) {
                QString css = box(i.rect) + fontCss(i.font) + borderCss(i.frame);
                if (i.fill.isValid()) css += QStringLiteral("background:%1;").arg(cssColor(i.fill));
                switch (i.hAlign) {
                case HAlign::Left: css += QStringLiteral("text-align:left;"); break;
                case HAlign::Right: css += QStringLiteral("text-align:right;"); break;
                case HAlign::Center: css += QStringLiteral("text-align:center;"); break;
                case HAlign::Block: css += QStringLiteral("text-align:justify;"); break;
                }
                // The text box is a flex column, so justify-content moves the text vertically,
                // while text-align above sets it horizontally.
                css += i.vAlign == VAlign::Center   ? QStringLiteral("justify-content:center;")
                       : i.vAlign == VAlign::Bottom ? QStringLiteral("justify-content:flex-end;")
                                                    : QStringLiteral("justify-content:flex-start;");
                // The inline style overrides the pre-wrap of class t, so the text breaks only at
                // its own line ends.
                if (!i.wordWrap) css += QStringLiteral("white-space:pre;");
                w.writeAttribute(QStringLiteral("class"), QStringLiteral("t"));
                w.writeAttribute(QStringLiteral("style"), css);
                w.writeTextElement(QStringLiteral("span"), i.text);
            } else if (isHorizontalLine(i) || isVerticalLine(i)) {
                // A straight line is a box with practically no height or width, drawn by a border
                // on one side.
                const QString line = QStringLiteral("%1 solid %2").arg(mm(std::max(0.1, i.lineWidth)), cssColor(i.lineColor));
                w.writeAttribute(QStringLiteral("style"), box(i.rect) + (isHorizontalLine(i) ? QStringLiteral("border-top:")
                                                                                               : QStringLiteral("border-left:")) +
                                                              line + QLatin1Char(';'));
            } else {
                // Slanted lines, barcodes, pictures and the like are embedded as data, so the page
                // needs no files beside it. The image is drawn at 300 dpi and scaled to the box by
                // its style.
                w.writeAttribute(QStringLiteral("style"), box(i.rect));
                w.writeEmptyElement(QStringLiteral("img"));
                w.writeAttribute(QStringLiteral("style"), QStringLiteral("width:100%;height:100%;display:block"));
                w.writeAttribute(QStringLiteral("alt"), i.kind == PreparedItem::Kind::Barcode ? i.text : QString());
                w.writeAttribute(QStringLiteral("src"), QStringLiteral("data:image/png;base64,") +
                                                            QString::fromLatin1(pngBytes(renderItem(i, 300)).toBase64()));
            }
            w.writeEndElement();
        }
        w.writeEndElement();   // page
    }
    w.writeEndElement();   // body
    w.writeEndElement();   // html
    w.writeEndDocument();
    // Write errors do not throw on the way; they are gathered by the stream writer or show up when
    // the remaining data is flushed.
    if (w.hasError() || !f.flush()) throw ReportError(QStringLiteral("Не удалось записать файл \"%1\"").arg(file));
}

// --- RTF -------------------------------------------------------------------------------------

namespace {

// RTF measures in twips, 1440 to the inch, so 10 mm gives 567.
int twips(double mm) { return int(std::lround(mm * 1440.0 / 25.4)); }

// Escapes a text for RTF. Backslashes and braces get a backslash, line feeds and tabs become
// control words, and other characters below 32, carriage returns among them, are dropped.
QByteArray rtfText(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u >= 32 && u < 128) {
            out += char(u);
        } else if (u >= 32) {
            // Windows-1251 letters as their bytes; any other character itself, with a '?' for
            // readers that cannot take it.
            const int b = kit::encodeChar(kit::Codepage::Windows1251, u);
            // A Cyrillic capital A is byte C0 in Windows-1251 and is written as \'c0. The zero
            // padding matters because the escape takes exactly two digits.
            if (b >= 0) out += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
            else out += "\\u" + QByteArray::number(qint16(u)) + "?";
        }
    }
    return out;
}

// Collects the fonts and colours while the body is written and hands out their numbers. An equal
// font or colour gets the same number again, so each is listed once. header() has to be called
// after the body is complete, or later entries would be missing from the tables.
class RtfTables {
public:
    int font(const QString& family)
    {
        const int i = int(m_fonts.indexOf(family));
        if (i >= 0) return i;
        m_fonts << family;
        return int(m_fonts.size()) - 1;
    }
    // Numbers start at 1, because the lone semicolon that opens the colour table in header() makes
    // entry 0 the automatic colour. The alpha part is masked off, so colours that differ only in
    // it share an entry.
    int color(const QColor& c)
    {
        const QRgb rgb = c.rgb() & 0xFFFFFF;
        const int i = int(m_colors.indexOf(rgb));
        if (i >= 0) return i + 1;
        m_colors << rgb;
        return int(m_colors.size());
    }
    QByteArray header() const
    {
        QByteArray out = "{\\fonttbl";
        for (int i = 0; i < m_fonts.size(); ++i) out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset204 " + rtfText(m_fonts[i]) + ";}";
        out += "}\n{\\colortbl;";
        for (QRgb c : m_colors)
            out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" + QByteArray::number(qBlue(c)) + ";";
        out += "}\n";
        return out;
    }

private:
    QStringList m_fonts;
    QList<QRgb> m_colors;
};

// Starts a paragraph in a frame placed from the corner of the page. The minus after \absh asks for
// exactly this height; without it the height would be a minimum and long text could stretch the
// frame. Sizes are at least 1 twip because 0 means automatic.
QByteArray rtfFrame(const QRectF& r)
{
    return "\\pard\\plain\\pvpg\\phpg\\posx" + QByteArray::number(twips(std::min(r.left(), r.right()))) + "\\posy" +
           QByteArray::number(twips(std::min(r.top(), r.bottom()))) + "\\absw" + QByteArray::number(std::max(1, twips(std::abs(r.width())))) +
           "\\absh-" + QByteArray::number(std::max(1, twips(std::abs(r.height())))) + "\\nowrap\\dxfrtext0\\dfrmtxtx0\\dfrmtxty0";
}

// \brdrw allows at most 75 twips, about 1.3 mm, so a 2 mm border of 113 twips is written as 75.
QByteArray rtfBorders(int lines, double width, int color)
{
    QByteArray out;
    const QByteArray border = "\\brdrs\\brdrw" + QByteArray::number(std::clamp(twips(width), 1, 75)) + "\\brdrcf" + QByteArray::number(color);
    if (lines & FrameLeft) out += "\\brdrl" + border;
    if (lines & FrameRight) out += "\\brdrr" + border;
    if (lines & FrameTop) out += "\\brdrt" + border;
    if (lines & FrameBottom) out += "\\brdrb" + border;
    return out;
}

}  // namespace

// Builds the body in memory first, since the font and colour tables that stand before it are known
// only afterwards. The report must have at least one page: the paper size is read from the first
// page and holds for the whole document.
void writeRtf(const PreparedReport& report, const QString& file)
{
    RtfTables tables;
    QByteArray body;
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        const PreparedPage& page = report.pages[n];
        for (const PreparedItem& i : page.items) {
            // Each item is a group of its own, so its formatting ends with it and does not reach
            // the next item.
            body += "{";
            if (i.kind == PreparedItem::Kind::Text) {
                body += rtfFrame(i.rect);
                switch (i.hAlign) {
                case HAlign::Left: body += "\\ql"; break;
                case HAlign::Right: body += "\\qr"; break;
                case HAlign::Center: body += "\\qc"; break;
                case HAlign::Block: body += "\\qj"; break;
                }
                body += rtfBorders(i.frame.lines, i.frame.width, tables.color(i.frame.color));
                if (i.fill.isValid()) body += "\\cbpat" + QByteArray::number(tables.color(i.fill)) + "\\shading10000";
                // RTF gives font sizes in half points: 8.5 pt is written as \fs17.
                body += " {\\f" + QByteArray::number(tables.font(i.font.family)) + "\\fs" +
                        QByteArray::number(std::max(2, int(std::lround(i.font.pointSize * 2)))) + "\\cf" +
                        QByteArray::number(tables.color(i.font.color));
                if (i.font.bold) body += "\\b";
                if (i.font.italic) body += "\\i";
                if (i.font.underline) body += "\\ul";
                if (i.font.strikeOut) body += "\\strike";
                body += " " + rtfText(i.text) + "}\\par";
            } else if (isHorizontalLine(i) || isVerticalLine(i)) {
                body += rtfFrame(i.rect) + rtfBorders(isHorizontalLine(i) ? FrameTop : FrameLeft, i.lineWidth, tables.color(i.lineColor)) +
                        " \\par";
            } else {
                const QImage img = renderItem(i, 300);
                // \picw and \pich give the image's pixels, the goal sizes the place it takes on
                // paper in twips. The PNG follows as hexadecimal text.
                body += rtfFrame(i.rect) + " {\\pict\\pngblip\\picw" + QByteArray::number(img.width()) + "\\pich" +
                        QByteArray::number(img.height()) + "\\picwgoal" + QByteArray::number(twips(std::abs(i.rect.width()))) +
                        "\\pichgoal" + QByteArray::number(twips(std::abs(i.rect.height()))) + "\n" + pngBytes(img).toHex() + "}\\par";
            }
            body += "}\n";
        }
        // The break goes between pages only; one after the last page would add an empty page.
        if (n + 1 < report.pages.size()) body += "\\pard\\plain\\page\\par\n";
    }
    const PreparedPage& first = report.pages.front();
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1\n";
    out += tables.header();
    out += "\\paperw" + QByteArray::number(twips(first.width)) + "\\paperh" + QByteArray::number(twips(first.height)) +
           "\\margl0\\margr0\\margt0\\margb0";
    if (first.width > first.height) out += "\\landscape";
    out += "\n" + body + "}\n";
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size() || !f.flush())
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(file, f.errorString()));
}

// --- CSV -------------------------------------------------------------------------------------

namespace {

// A number as a spreadsheet reads it in a Russian system: the decimals of its format, a decimal
// comma, no grouping.
QString csvNumber(const SheetCell& c)
{
    if (isDateValue(c.value)) {
        const QDateTime dt = c.value.metaType().id() == QMetaType::QDate ? QDateTime(c.value.toDate(), QTime(0, 0)) : c.value.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd.MM.yyyy")) : dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    // A value that toNumber cannot read counts as 0 here, which shows only when a number format
    // applies.
    const double v = toNumber(c.value).value_or(0);
    const QString fmt = sheetNumberFormat(c.value, c.format);
    // The characters after the point in the format give the number of decimals: "#,##0.00" has
    // two, so 1234.5 becomes 1234,50. A format without a point rounds to a whole number, and
    // without a format the text of valueToText is used, less its non-breaking spaces.
    const qsizetype point = fmt.indexOf(QLatin1Char('.'));
    QString s;
    if (point >= 0) s = QString::number(v, 'f', int(fmt.size() - point - 1));
    else if (!fmt.isEmpty()) s = QString::number(v, 'f', 0);
    else s = valueToText(c.value).remove(QChar(0x00A0));
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

// Quotes a field only when it holds a semicolon, a quote or a line break, and doubles the quotes
// inside it: 5" pipe becomes "5"" pipe".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

}  // namespace

// Writes the grid of buildSheet as lines of semicolon-separated fields in Windows-1251. Rows
// without cells are left out, so line numbers in the file can differ from the sheet's rows.
void writeCsv(const PreparedReport& report, const QString& file)
{
    const Sheet sheet = buildSheet(report);
    QString text;
    std::size_t k = 0;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        // One empty field per column from the start, so a text keeps its column when cells before
        // it are missing.
        QStringList fields(sheet.columnCount());
        bool any = false;
        // k is not reset between rows: the cells are sorted by row, so one pass over them serves
        // the whole sheet.
        for (; k < sheet.cells.size() && sheet.cells[k].row == r; ++k) {
            const SheetCell& c = sheet.cells[k];
            fields[c.column] = csvField(c.value.isValid() ? csvNumber(c) : c.text);
            any = true;
        }
        if (any) text += fields.join(QLatin1Char(';')) + QStringLiteral("\r\n");
    }
    const QByteArray bytes = kit::encodeLenient(kit::Codepage::Windows1251, text).bytes;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(file, f.errorString()));
}

}  // namespace exporting

// --- the dispatcher ------------------------------------------------------------------------

QStringList exportReport(const PreparedReport& report, ExportFormat format, const QString& fileName, const ExportOptions& options)
{
    if (report.pages.empty()) throw ReportError(QStringLiteral("В отчете нет страниц"));
    if (fileName.trimmed().isEmpty()) throw ReportError(QStringLiteral("Не указано имя файла для экспорта"));
    // Adapts writers that take the options to writeReplacing. Writers without an options parameter
    // get a lambda of their own in the switch.
    auto into = [&](void (*writer)(const PreparedReport&, const QString&, const ExportOptions&)) {
        writeReplacing(fileName, [&](const QString& part) { writer(report, part, options); });
        return QStringList{fileName};
    };
    switch (format) {
    // PDF gets the final name directly and does not pass through writeReplacing here.
    case ExportFormat::Pdf: exportPdf(report, fileName, options.title); return {fileName};
    case ExportFormat::Html: return into(writeHtml);
    case ExportFormat::Rtf: writeReplacing(fileName, [&](const QString& part) { writeRtf(report, part); }); return {fileName};
    case ExportFormat::Csv: writeReplacing(fileName, [&](const QString& part) { writeCsv(report, part); }); return {fileName};
    case ExportFormat::Xls: return into(writeXlsx);
    case ExportFormat::Xml: return into(writeExcelXml);
    case ExportFormat::Ods: writeReplacing(fileName, [&](const QString& part) { writeOds(report, part); }); return {fileName};
    case ExportFormat::Odt: return into(writeOdt);
    case ExportFormat::Tiff: return into(writeTiff);
    case ExportFormat::Bmp:
    case ExportFormat::Jpeg:
    // These formats get one file per page. The first keeps the given name and the others get their
    // page number before the suffix: report.jpg, report_2.jpg, report_3.jpg. Each file is replaced
    // on its own, so those already written stay when a later page fails.
    case ExportFormat::Gif: {
        QStringList files;
        const QFileInfo fi(fileName);
        for (std::size_t n = 0; n < report.pages.size(); ++n) {
            const QString name = n == 0 ? fileName
                                        : fi.dir().filePath(fi.completeBaseName() + QStringLiteral("_%1.").arg(n + 1) + fi.suffix());
            const QImage img = renderPageImage(report.pages[n], options.imageDpi);
            writeReplacing(name, [&](const QString& part) {
                if (format == ExportFormat::Gif) {
                    writeGif(img, part);
                    return;
                }
                // The format is named explicitly because the temporary file ends in .part, which
                // tells the image writer nothing.
                QImageWriter w(part, format == ExportFormat::Bmp ? "bmp" : "jpeg");
                if (format == ExportFormat::Jpeg) w.setQuality(options.jpegQuality);
                if (!w.write(img)) throw ReportError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(name, w.errorString()));
            });
            files << name;
        }
        return files;
    }
    }
    // Reached only with a value that is none of the formats above; nothing is written then.
    return {};
}

}  // namespace kit::report
