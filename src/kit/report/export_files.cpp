// The export writers that build on libraries or packages: Excel workbooks (libxlsxwriter),
// OpenDocument spreadsheets and texts (ZIP packages of XML), Excel XML spreadsheets, TIFF
// (libtiff, every page in one file) and GIF (giflib).
#include "kit/report/evaluator.h"
#include "kit/report/export_internal.h"
#include "kit/report/fr3_reader.h"
#include "kit/zip/zip_archive.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>
#include <tiffio.h>
#include <xlsxwriter.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace kit::report::exporting {

namespace {

// Builds the message with or without a reason and throws ReportError; it never returns, so callers
// use it as the whole failure branch and need no else. File name and reason go into one arg()
// call, which fills both places in one pass: a file name that itself contains "%2" is not mistaken
// for the place of the reason.
[[noreturn]] void cannotWrite(const QString& file, const QString& why = QString())
{
    throw ReportError(why.isEmpty() ? QStringLiteral("Не удалось записать файл \"%1\"").arg(file)
                                    : QStringLiteral("Не удалось записать файл \"%1\": %2").arg(file, why));
}

// A plain date becomes midnight of that day, so callers can read day and time from one type
// whichever of the two the value holds. Call it only for values that isDateValue() accepts;
// whatever is not a QDate goes through toDateTime().
QDateTime dateTimeOf(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
}

QString sheetName(const ExportOptions& options)
{
    // Sheet names may not hold []:*?/\ and are at most 31 characters long.
    QString n = options.title.isEmpty() ? QStringLiteral("Отчет") : options.title;
    // Each forbidden character becomes a space rather than vanishing, so the words around it stay
    // apart: "Sales/May" gives "Sales May".
    for (QChar c : QStringLiteral("[]:*?/\\"))
        n.replace(c, QLatin1Char(' '));
    // The cut to 31 comes before the trim, so a space that the cut leaves at the end is removed
    // too. Trimming can only shorten the name, so the limit still holds.
    return n.left(31).trimmed().isEmpty() ? QStringLiteral("Отчет") : n.left(31).trimmed();
}

// Writes a number for XML with a point as the decimal separator whatever the locale. Fifteen
// significant digits hide the noise of binary fractions: 0.1 + 0.2 gives "0.3", where 17 digits
// would give "0.30000000000000004".
QString number(double v) { return QString::number(v, 'g', 15); }

}  // namespace

// --- Excel workbook --------------------------------------------------------------------------

void writeXlsx(const PreparedReport& report, const QString& file, const ExportOptions& options)
{
    // Lays the report out with buildSheet(), then sets column widths and row heights, writes the
    // cells and adds the page breaks. The report must have at least one page, as the orientation
    // is read from the first one.
    const Sheet sheet = buildSheet(report);
    const QByteArray path = QFile::encodeName(file);
    // workbook_new() only creates the workbook in memory; the file itself is put together in
    // workbook_close(). Success is therefore known only after the explicit close at the end.
    lxw_workbook* wb = workbook_new(path.constData());
    if (!wb) cannotWrite(file);
    // Closes the workbook when an exception leaves the function, since workbook_close() is also
    // what frees it. It holds a reference to `wb`, not a copy, so setting `wb` to null below turns
    // it off. Closing on this path can still produce a file, so the presence of a file does not
    // mean success.
    struct Close {
        lxw_workbook*& wb;
        ~Close()
        {
            if (wb) workbook_close(wb);
        }
    } close{wb};
    const QByteArray name = sheetName(options).toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
    if (!ws) cannotWrite(file);
    // Excel's width unit is about a character of 7 pixels at 96 per inch.
    for (int c = 0; c < sheet.columnCount(); ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), sheet.columnWidths[std::size_t(c)] * 96.0 / 25.4 / 7.0, nullptr);
    // Row heights are in points, 72 to the inch, unlike the column widths above: a row of 25.4 mm
    // becomes 72, while a column of 25.4 mm becomes 96 / 7, about 13.7.
    for (int r = 0; r < sheet.rowCount(); ++r)
        worksheet_set_row(ws, lxw_row_t(r), sheet.rowHeights[std::size_t(r)] * 72.0 / 25.4, nullptr);
    // Formats already made, by number format and wrapping. Without this map each cell would add a
    // format of its own to the workbook. The workbook owns the formats, so the pointers are good
    // until it is closed and are not freed here.
    std::map<QString, lxw_format*> formats;
    auto formatFor = [&](const QString& numberFormat, bool wrap) -> lxw_format* {
        // The suffix keeps a wrapped format apart from an unwrapped one with the same number
        // format; a wrapped text without a number format has the key "|w".
        const QString key = numberFormat + (wrap ? QStringLiteral("|w") : QString());
        // A null format means the default cell format, so plain one-line texts add nothing to the
        // map. They also miss the top alignment that is set on the formats made below.
        if (numberFormat.isEmpty() && !wrap) return nullptr;
        auto it = formats.find(key);
        if (it != formats.end()) return it->second;
        lxw_format* f = workbook_add_format(wb);
        if (!numberFormat.isEmpty()) format_set_num_format(f, numberFormat.toUtf8().constData());
        if (wrap) format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        formats[key] = f;
        return f;
    };
    // Dates are tested first because a date is a valid value too: in the other order it would be
    // written by the number branch. A cell without a value is written as its text.
    for (const SheetCell& c : sheet.cells) {
        const lxw_row_t row = lxw_row_t(c.row);
        const lxw_col_t col = lxw_col_t(c.column);
        lxw_error e = LXW_NO_ERROR;
        if (isDateValue(c.value)) {
            const QDateTime dt = dateTimeOf(c.value);
            // The library takes seconds as a fraction, so milliseconds are added to them: 12 s and
            // 500 ms become 12.5.
            lxw_datetime d{dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(), dt.time().minute(),
                           dt.time().second() + dt.time().msec() / 1000.0};
            e = worksheet_write_datetime(ws, row, col, &d, formatFor(sheetNumberFormat(c.value, c.format), false));
        } else if (c.value.isValid()) {
            e = worksheet_write_number(ws, row, col, toNumber(c.value).value_or(0),
                                       formatFor(sheetNumberFormat(c.value, c.format), false));
        } else {
            // Excel shows a line break inside a cell only when the cell wraps its text, so only
            // texts with '\n' get the wrapping format.
            e = worksheet_write_string(ws, row, col, c.text.toUtf8().constData(), formatFor(QString(), c.text.contains(QLatin1Char('\n'))));
        }
        // The first cell that the library refuses ends the whole export with the library's own
        // message; `close` then releases the workbook.
        if (e != LXW_NO_ERROR) cannotWrite(file, QString::fromUtf8(lxw_strerror(e)));
    }
    // A page break before each page but the first.
    std::vector<lxw_row_t> breaks;
    // The library puts a break above the row with the given zero-based number, which is just what
    // pageFirstRows holds: first rows 0, 40, 85 give breaks at 40 and 85. Row 0 is kept out
    // because 0 ends the list. The cap keeps the count below Excel's limit of a little over a
    // thousand breaks; the rows of later pages are still written, but without a forced break.
    for (std::size_t p = 1; p < sheet.pageFirstRows.size() && breaks.size() < 1000; ++p)
        if (sheet.pageFirstRows[p] > 0) breaks.push_back(lxw_row_t(sheet.pageFirstRows[p]));
    // The library reads the array up to this 0 and takes no length, so the terminator must stay
    // last. A size of 1 below means that there is nothing but the terminator.
    breaks.push_back(0);
    if (breaks.size() > 1) worksheet_set_h_pagebreaks(ws, breaks.data());
    // A sheet has one orientation for all its rows, so the first page decides it.
    if (report.pages.front().width > report.pages.front().height) worksheet_set_landscape(ws);
    // The workbook is freed by workbook_close() even when it fails, so `wb` is cleared before the
    // call. Otherwise the throw below would make the destructor of `close` close it a second time.
    lxw_workbook* done = wb;
    wb = nullptr;
    const lxw_error e = workbook_close(done);
    if (e != LXW_NO_ERROR) cannotWrite(file, QString::fromUtf8(lxw_strerror(e)));
}

// --- Excel XML spreadsheet -------------------------------------------------------------------

void writeExcelXml(const PreparedReport& report, const QString& file, const ExportOptions& options)
{
    // Streams the workbook straight into the file, in the order the format wants: styles, columns,
    // rows with their cells, then the sheet's options. The cells are walked twice, once to collect
    // number formats and once to write them, because the styles must stand before the table that
    // refers to them.
    const Sheet sheet = buildSheet(report);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) cannotWrite(file, f.errorString());
    QXmlStreamWriter w(&f);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeProcessingInstruction(QStringLiteral("mso-application"), QStringLiteral("progid=\"Excel.Sheet\""));
    const QString ss = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");
    // A namespace declared before any element is open goes to the next start element, here
    // Workbook, so the "ss" prefix holds for the whole document.
    w.writeNamespace(ss, QStringLiteral("ss"));
    w.writeStartElement(ss, QStringLiteral("Workbook"));
    // Styles: one per number format used.
    std::map<QString, QString> styles;
    // Styles are numbered in the order their formats are first met. The right side of the
    // assignment is evaluated before the map grows, so the first format gets "s1". Cells with an
    // empty format get no style and fall back to "Default".
    for (const SheetCell& c : sheet.cells)
        if (c.value.isValid()) {
            const QString fmt = sheetNumberFormat(c.value, c.format);
            if (!fmt.isEmpty() && !styles.count(fmt)) styles[fmt] = QStringLiteral("s%1").arg(styles.size() + 1);
        }
    w.writeStartElement(ss, QStringLiteral("Styles"));
    w.writeStartElement(ss, QStringLiteral("Style"));
    w.writeAttribute(ss, QStringLiteral("ID"), QStringLiteral("Default"));
    // Attributes written after writeEmptyElement() still go to that element, and it needs no end
    // of its own. The writeEndElement() below therefore closes Style, not Alignment; the same
    // pattern is used in all the XML writers here.
    w.writeEmptyElement(ss, QStringLiteral("Alignment"));
    w.writeAttribute(ss, QStringLiteral("Vertical"), QStringLiteral("Top"));
    w.writeAttribute(ss, QStringLiteral("WrapText"), QStringLiteral("1"));
    w.writeEndElement();
    for (const auto& [fmt, id] : styles) {
        w.writeStartElement(ss, QStringLiteral("Style"));
        w.writeAttribute(ss, QStringLiteral("ID"), id);
        w.writeEmptyElement(ss, QStringLiteral("NumberFormat"));
        w.writeAttribute(ss, QStringLiteral("Format"), fmt);
        w.writeEndElement();
    }
    w.writeEndElement();   // Styles
    w.writeStartElement(ss, QStringLiteral("Worksheet"));
    w.writeAttribute(ss, QStringLiteral("Name"), sheetName(options));
    w.writeStartElement(ss, QStringLiteral("Table"));
    for (double width : sheet.columnWidths) {
        w.writeEmptyElement(ss, QStringLiteral("Column"));
        // Unlike the workbook writer, widths here are in points, the same unit as the row heights:
        // 20 mm gives 56.6929133858268.
        w.writeAttribute(ss, QStringLiteral("Width"), number(width * 72.0 / 25.4));
    }
    // One cursor runs through all the cells while the rows go by. It relies on buildSheet() giving
    // the cells by row, then column: a cell out of order would stop the cursor at its place, and
    // neither it nor the cells after it would be written.
    std::size_t k = 0;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        w.writeStartElement(ss, QStringLiteral("Row"));
        // Index counts from 1, the sheet's rows and columns from 0, hence the + 1 here and for the
        // cells. With explicit indexes the empty cells between two filled ones need not be
        // written.
        w.writeAttribute(ss, QStringLiteral("Index"), QString::number(r + 1));
        w.writeAttribute(ss, QStringLiteral("Height"), number(sheet.rowHeights[std::size_t(r)] * 72.0 / 25.4));
        for (; k < sheet.cells.size() && sheet.cells[k].row == r; ++k) {
            const SheetCell& c = sheet.cells[k];
            w.writeStartElement(ss, QStringLiteral("Cell"));
            w.writeAttribute(ss, QStringLiteral("Index"), QString::number(c.column + 1));
            QString type = QStringLiteral("String"), data = c.text;
            // Type and data must agree, so both change together: a date goes out in ISO form with
            // milliseconds, a number with a decimal point, and all else stays the text as shown on
            // the page.
            if (isDateValue(c.value)) {
                type = QStringLiteral("DateTime");
                data = dateTimeOf(c.value).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
            } else if (c.value.isValid()) {
                type = QStringLiteral("Number");
                data = number(toNumber(c.value).value_or(0));
            }
            if (c.value.isValid()) {
                // The key is computed exactly as when the styles were collected, so a miss means
                // that the format is empty; the cell then keeps the default style.
                const auto st = styles.find(sheetNumberFormat(c.value, c.format));
                if (st != styles.end()) w.writeAttribute(ss, QStringLiteral("StyleID"), st->second);
            }
            w.writeStartElement(ss, QStringLiteral("Data"));
            w.writeAttribute(ss, QStringLiteral("Type"), type);
            w.writeCharacters(data);
            w.writeEndElement();
            w.writeEndElement();   // Cell
        }
        w.writeEndElement();   // Row
    }
    w.writeEndElement();   // Table
    const QString x = QStringLiteral("urn:schemas-microsoft-com:office:excel");
    w.writeStartElement(x, QStringLiteral("WorksheetOptions"));
    // With a single page there is no break to list, and the PageBreaks element is left out. The
    // loop starts at 1 because the first page needs no break before it.
    if (sheet.pageFirstRows.size() > 1) {
        w.writeStartElement(x, QStringLiteral("PageBreaks"));
        w.writeStartElement(x, QStringLiteral("RowBreaks"));
        for (std::size_t p = 1; p < sheet.pageFirstRows.size(); ++p) {
            w.writeStartElement(x, QStringLiteral("RowBreak"));
            // The row after which the page breaks, counted from 0 as the format does.
            w.writeTextElement(x, QStringLiteral("Row"), QString::number(sheet.pageFirstRows[p] - 1));
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();   // WorksheetOptions
    w.writeEndElement();   // Worksheet
    w.writeEndElement();   // Workbook
    w.writeEndDocument();
    // The stream writer remembers a failed write to the device, so one check at the end covers the
    // whole document. The flush is needed as well: QFile buffers, and a full disk may show up only
    // when the buffer is written out.
    if (w.hasError() || !f.flush()) cannotWrite(file);
}

// --- OpenDocument ----------------------------------------------------------------------------

namespace {

// Readers recognise OpenDocument elements by these exact strings, not by the prefixes, so a change
// of one character makes the elements unknown to them.
const QString kOffice = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kStyle = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString kText = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString kTable = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString kDraw = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0");
const QString kFo = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QString kSvg = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");
const QString kNumber = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");
const QString kXlink = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kManifest = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");

// Declares the namespaces for the next start element, so it must be called after
// writeStartDocument() and before the root element. Called later, it would leave the root without
// them and the writer would invent prefixes where they are needed.
void odfNamespaces(QXmlStreamWriter& w)
{
    w.writeNamespace(kOffice, QStringLiteral("office"));
    w.writeNamespace(kStyle, QStringLiteral("style"));
    w.writeNamespace(kText, QStringLiteral("text"));
    w.writeNamespace(kTable, QStringLiteral("table"));
    w.writeNamespace(kDraw, QStringLiteral("draw"));
    w.writeNamespace(kFo, QStringLiteral("fo"));
    w.writeNamespace(kSvg, QStringLiteral("svg"));
    w.writeNamespace(kNumber, QStringLiteral("number"));
    w.writeNamespace(kXlink, QStringLiteral("xlink"));
}

// A length with its unit, as OpenDocument attributes want it: 12.345678 gives "12.35mm". The fixed
// notation keeps small values from turning into exponents. Whatever is below 0.005 rounds to
// "0.00mm", so callers raise sizes that must not vanish.
QString mm(double v) { return QString::number(v, 'f', 2) + QStringLiteral("mm"); }

// Lists the package's parts with their media types. The entry "/" stands for the document itself
// and carries its type, which must be the same as the text of the "mimetype" entry; writePackage()
// passes one value for both. Parts ending in ".png" are declared as pictures, all others as XML.
QByteArray manifest(const QString& mime, const QStringList& files)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(kManifest, QStringLiteral("manifest"));
    w.writeStartElement(kManifest, QStringLiteral("manifest"));
    w.writeAttribute(kManifest, QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeEmptyElement(kManifest, QStringLiteral("file-entry"));
    w.writeAttribute(kManifest, QStringLiteral("full-path"), QStringLiteral("/"));
    w.writeAttribute(kManifest, QStringLiteral("media-type"), mime);
    for (const QString& f : files) {
        w.writeEmptyElement(kManifest, QStringLiteral("file-entry"));
        w.writeAttribute(kManifest, QStringLiteral("full-path"), f);
        w.writeAttribute(kManifest, QStringLiteral("media-type"),
                         f.endsWith(QLatin1String(".png")) ? QStringLiteral("image/png") : QStringLiteral("text/xml"));
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// The package: "mimetype" first and uncompressed, as readers look for it there.
void writePackage(const QString& file, const QString& mime, std::vector<kit::zip::NewEntry> parts)
{
    QStringList names;
    // The names are copied before the parts are moved from below; taken later, they could be empty
    // and the manifest would list nothing useful. "mimetype" and the manifest itself are not in
    // the list, as the format does not require entries for them.
    for (const auto& p : parts) names << p.name;
    std::vector<kit::zip::NewEntry> entries;
    kit::zip::NewEntry m;
    m.name = QStringLiteral("mimetype");
    m.data = mime.toLatin1();
    m.stored = true;
    entries.push_back(m);
    for (auto& p : parts) entries.push_back(std::move(p));
    kit::zip::NewEntry man;
    man.name = QStringLiteral("META-INF/manifest.xml");
    man.data = manifest(mime, names);
    entries.push_back(man);
    QByteArray zip;
    // The archive is built wholly in memory before the file is opened, so a failure to build it
    // leaves the file untouched. ZipError is turned into ReportError here, so callers have one
    // exception type to handle.
    try {
        zip = kit::zip::build(entries);
    } catch (const kit::zip::ZipError& e) {
        cannotWrite(file, QString::fromUtf8(e.what()));
    }
    QFile f(file);
    // A short write counts as a failure, and flush() is part of the check because QFile may still
    // hold the data in its buffer when write() returns.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(zip) != zip.size() || !f.flush()) cannotWrite(file, f.errorString());
}

// XML readers treat a raw newline as ordinary white space, so each '\n' becomes a line-break
// element. Breaks go between the lines only: "a\n\nb" gives a, two breaks, b, and an empty text
// gives no break at all.
void writeTextWithBreaks(QXmlStreamWriter& w, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) w.writeEmptyElement(kText, QStringLiteral("line-break"));
        w.writeCharacters(lines[i]);
    }
}

}  // namespace

// Writes the sheet as one content.xml. All styles come first, made in one walk over the columns,
// rows and cells; the table then refers to them by names built the same way: "co" and the column,
// "ro" and the row, "ce" and a number. A change to a name in one place must be made in the other
// too.
void writeOds(const PreparedReport& report, const QString& file)
{
    const Sheet sheet = buildSheet(report);
    QByteArray content;
    QXmlStreamWriter w(&content);
    w.writeStartDocument();
    odfNamespaces(w);
    w.writeStartElement(kOffice, QStringLiteral("document-content"));
    w.writeAttribute(kOffice, QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeStartElement(kOffice, QStringLiteral("automatic-styles"));
    for (int c = 0; c < sheet.columnCount(); ++c) {
        w.writeStartElement(kStyle, QStringLiteral("style"));
        w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("co%1").arg(c));
        w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-column"));
        w.writeEmptyElement(kStyle, QStringLiteral("table-column-properties"));
        w.writeAttribute(kStyle, QStringLiteral("column-width"), mm(sheet.columnWidths[std::size_t(c)]));
        w.writeEndElement();
    }
    // The first rows of all pages but the first. An empty list has no first element to skip, hence
    // the 0. First rows 0, 40, 85 give the set 40, 85, and the styles "ro40" and "ro85" get a page
    // break before them.
    std::set<int> pageStarts(sheet.pageFirstRows.begin() + (sheet.pageFirstRows.empty() ? 0 : 1), sheet.pageFirstRows.end());
    for (int r = 0; r < sheet.rowCount(); ++r) {
        w.writeStartElement(kStyle, QStringLiteral("style"));
        w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("ro%1").arg(r));
        w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-row"));
        w.writeEmptyElement(kStyle, QStringLiteral("table-row-properties"));
        w.writeAttribute(kStyle, QStringLiteral("row-height"), mm(sheet.rowHeights[std::size_t(r)]));
        if (pageStarts.count(r)) w.writeAttribute(kFo, QStringLiteral("break-before"), QStringLiteral("page"));
        w.writeEndElement();
    }
    // Number and date styles, and a cell style for each.
    std::map<QString, QString> cellStyles;
    for (const SheetCell& c : sheet.cells) {
        if (!c.value.isValid()) continue;
        const QString fmt = sheetNumberFormat(c.value, c.format);
        // The prefix keeps a date and a number apart even when their format strings are equal, as
        // they need different kinds of style.
        const QString key = (isDateValue(c.value) ? QStringLiteral("D:") : QStringLiteral("N:")) + fmt;
        if (fmt.isEmpty() || cellStyles.count(key)) continue;
        const QString id = QString::number(cellStyles.size() + 1);
        if (isDateValue(c.value)) {
            w.writeStartElement(kNumber, QStringLiteral("date-style"));
            w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("N") + id);
            // The long form of a part is the padded one: two digits for day, month, hours and
            // minutes, four for the year.
            auto part = [&](const char* name) {
                w.writeEmptyElement(kNumber, QLatin1String(name));
                w.writeAttribute(kNumber, QStringLiteral("style"), QStringLiteral("long"));
            };
            auto sep = [&](const char* t) { w.writeTextElement(kNumber, QStringLiteral("text"), QLatin1String(t)); };
            // The order day, month, year is fixed here; the format string only decides how much of
            // the time follows. With "hh" in it hours and minutes are added, and with "ss" as well
            // the seconds too.
            part("day"); sep("."); part("month"); sep("."); part("year");
            if (fmt.contains(QLatin1String("hh"))) {
                sep(" "); part("hours"); sep(":"); part("minutes");
                if (fmt.contains(QLatin1String("ss"))) { sep(":"); part("seconds"); }
            }
            w.writeEndElement();
        } else {
            // Decimal places are the 0 and # signs after the point, and a comma anywhere turns on
            // the grouping of thousands. "#,##0.00" has its point at index 5, is followed by two
            // zeros and so gives 2 places with grouping; "0" has no point and gives 0 places.
            const qsizetype point = fmt.indexOf(QLatin1Char('.'));
            w.writeStartElement(kNumber, QStringLiteral("number-style"));
            w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("N") + id);
            w.writeEmptyElement(kNumber, QStringLiteral("number"));
            w.writeAttribute(kNumber, QStringLiteral("decimal-places"),
                             QString::number(point < 0 ? 0 : fmt.mid(point + 1).count(QLatin1Char('0')) + fmt.mid(point + 1).count(QLatin1Char('#'))));
            w.writeAttribute(kNumber, QStringLiteral("min-integer-digits"), QStringLiteral("1"));
            if (fmt.contains(QLatin1Char(','))) w.writeAttribute(kNumber, QStringLiteral("grouping"), QStringLiteral("true"));
            w.writeEndElement();
        }
        w.writeStartElement(kStyle, QStringLiteral("style"));
        w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("ce") + id);
        w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("table-cell"));
        w.writeAttribute(kStyle, QStringLiteral("data-style-name"), QStringLiteral("N") + id);
        w.writeEndElement();
        cellStyles[key] = QStringLiteral("ce") + id;
    }
    w.writeEndElement();   // automatic-styles
    w.writeStartElement(kOffice, QStringLiteral("body"));
    w.writeStartElement(kOffice, QStringLiteral("spreadsheet"));
    w.writeStartElement(kTable, QStringLiteral("table"));
    w.writeAttribute(kTable, QStringLiteral("name"), QStringLiteral("Отчет"));
    for (int c = 0; c < sheet.columnCount(); ++c) {
        w.writeEmptyElement(kTable, QStringLiteral("table-column"));
        w.writeAttribute(kTable, QStringLiteral("style-name"), QStringLiteral("co%1").arg(c));
    }
    // The same single pass over sorted cells as in writeExcelXml(): `k` never goes back, so the
    // cells must come by row, then column.
    std::size_t k = 0;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        w.writeStartElement(kTable, QStringLiteral("table-row"));
        w.writeAttribute(kTable, QStringLiteral("style-name"), QStringLiteral("ro%1").arg(r));
        // The next column not yet written in this row. The format has no column index on a cell,
        // so position follows from the cells before it and gaps must be filled.
        int column = 0;
        for (; k < sheet.cells.size() && sheet.cells[k].row == r; ++k) {
            const SheetCell& c = sheet.cells[k];
            // One repeated empty cell covers the whole gap. With cells in columns 0 and 3,
            // `column` is 1 after the first, so an empty cell repeated 2 times comes before the
            // second.
            if (c.column > column) {
                w.writeEmptyElement(kTable, QStringLiteral("table-cell"));
                w.writeAttribute(kTable, QStringLiteral("number-columns-repeated"), QString::number(c.column - column));
            }
            w.writeStartElement(kTable, QStringLiteral("table-cell"));
            if (isDateValue(c.value)) {
                w.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("date"));
                const QDateTime dt = dateTimeOf(c.value);
                // A value at midnight is written as a date alone, so a QDate, which dateTimeOf()
                // puts at midnight, does not come out with a time.
                w.writeAttribute(kOffice, QStringLiteral("date-value"), dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate)
                                                                                                 : dt.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")));
            } else if (c.value.isValid()) {
                w.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("float"));
                w.writeAttribute(kOffice, QStringLiteral("value"), number(toNumber(c.value).value_or(0)));
            } else {
                w.writeAttribute(kOffice, QStringLiteral("value-type"), QStringLiteral("string"));
            }
            if (c.value.isValid()) {
                // Must build the key just as the style loop above did. A value with an empty
                // format has no entry there and is written without a style.
                const auto st = cellStyles.find((isDateValue(c.value) ? QStringLiteral("D:") : QStringLiteral("N:")) +
                                                sheetNumberFormat(c.value, c.format));
                if (st != cellStyles.end()) w.writeAttribute(kTable, QStringLiteral("style-name"), st->second);
            }
            // The paragraph is the text to show and the attributes above are the value to
            // calculate with, so both are written even for numbers and dates.
            w.writeStartElement(kText, QStringLiteral("p"));
            writeTextWithBreaks(w, c.text);
            w.writeEndElement();
            w.writeEndElement();   // table-cell
            column = c.column + 1;
        }
        // A table row must hold at least one cell, so a row without texts gets an empty one.
        if (column == 0) w.writeEmptyElement(kTable, QStringLiteral("table-cell"));
        w.writeEndElement();   // table-row
    }
    w.writeEndElement();   // table
    w.writeEndElement();   // spreadsheet
    w.writeEndElement();   // body
    w.writeEndElement();   // document-content
    w.writeEndDocument();
    kit::zip::NewEntry e;
    e.name = QStringLiteral("content.xml");
    e.data = content;
    writePackage(file, QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"), {e});
}

namespace {

// The frames of every page: with `stylesPass` their automatic styles, else the body (one
// paragraph per page, the page's frames anchored in it at their places on the page). Both
// passes number the styles alike.
void odtItems(QXmlStreamWriter& w, const PreparedReport& report, bool stylesPass, std::vector<kit::zip::NewEntry>* pictures)
{
    // Shared by frame and paragraph styles and advanced in the same order in both passes. A report
    // of text, line, text uses fr1 and P2, then fr3, then fr4 and P5. A call to frameStyle() or
    // textStyle() made in one pass only would shift all later names, and the body would point to
    // the wrong styles.
    int styleNo = 0;
    // Takes a number and, in the styles pass, writes the style; in the body pass it only returns
    // the name. `lineBorder` of 0 means that the borders come from `frame`; any other value
    // replaces the frame's sides, width and colour, which is how lines are drawn.
    auto frameStyle = [&](const Frame& frame, const QColor& fill, int lineBorder, double lineWidth, const QColor& lineColor) {
        const QString name = QStringLiteral("fr%1").arg(++styleNo);
        if (!stylesPass) return name;
        w.writeStartElement(kStyle, QStringLiteral("style"));
        w.writeAttribute(kStyle, QStringLiteral("name"), name);
        w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("graphic"));
        w.writeEmptyElement(kStyle, QStringLiteral("graphic-properties"));
        // Positions are measured from the edge of the page although the frame is anchored to a
        // paragraph, because the items' rectangles are page coordinates. Wrapping "run-through"
        // lets frames overlap and keeps them from pushing one another aside.
        w.writeAttribute(kStyle, QStringLiteral("vertical-pos"), QStringLiteral("from-top"));
        w.writeAttribute(kStyle, QStringLiteral("vertical-rel"), QStringLiteral("page"));
        w.writeAttribute(kStyle, QStringLiteral("horizontal-pos"), QStringLiteral("from-left"));
        w.writeAttribute(kStyle, QStringLiteral("horizontal-rel"), QStringLiteral("page"));
        w.writeAttribute(kStyle, QStringLiteral("wrap"), QStringLiteral("run-through"));
        w.writeAttribute(kFo, QStringLiteral("padding"), QStringLiteral("0.3mm"));
        w.writeAttribute(kDraw, QStringLiteral("stroke"), QStringLiteral("none"));
        if (fill.isValid()) {
            w.writeAttribute(kFo, QStringLiteral("background-color"), cssColor(fill));
            w.writeAttribute(kDraw, QStringLiteral("fill"), QStringLiteral("solid"));
            w.writeAttribute(kDraw, QStringLiteral("fill-color"), cssColor(fill));
        } else {
            w.writeAttribute(kDraw, QStringLiteral("fill"), QStringLiteral("none"));
        }
        const int lines = lineBorder ? lineBorder : frame.lines;
        const double width = lineBorder ? lineWidth : frame.width;
        const QColor color = lineBorder ? lineColor : frame.color;
        // The width is raised to 0.05 mm because mm() keeps two decimals: a hairline of 0.004
        // would be written as "0.00mm" and disappear.
        const QString border = QStringLiteral("%1 solid %2").arg(mm(std::max(0.05, width)), cssColor(color));
        w.writeAttribute(kFo, QStringLiteral("border-left"), lines & FrameLeft ? border : QStringLiteral("none"));
        w.writeAttribute(kFo, QStringLiteral("border-right"), lines & FrameRight ? border : QStringLiteral("none"));
        w.writeAttribute(kFo, QStringLiteral("border-top"), lines & FrameTop ? border : QStringLiteral("none"));
        w.writeAttribute(kFo, QStringLiteral("border-bottom"), lines & FrameBottom ? border : QStringLiteral("none"));
        w.writeEndElement();
        return name;
    };
    // The paragraph style of a text, with the same split by pass as frameStyle(). Alignment other
    // than right, centre and block falls to "start".
    auto textStyle = [&](const PreparedItem& i) {
        const QString p = QStringLiteral("P%1").arg(++styleNo);
        if (!stylesPass) return p;
        w.writeStartElement(kStyle, QStringLiteral("style"));
        w.writeAttribute(kStyle, QStringLiteral("name"), p);
        w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("paragraph"));
        w.writeEmptyElement(kStyle, QStringLiteral("paragraph-properties"));
        w.writeAttribute(kFo, QStringLiteral("text-align"), i.hAlign == HAlign::Right    ? QStringLiteral("end")
                                                            : i.hAlign == HAlign::Center ? QStringLiteral("center")
                                                            : i.hAlign == HAlign::Block  ? QStringLiteral("justify")
                                                                                         : QStringLiteral("start"));
        w.writeEmptyElement(kStyle, QStringLiteral("text-properties"));
        w.writeAttribute(kFo, QStringLiteral("font-family"), i.font.family);
        w.writeAttribute(kFo, QStringLiteral("font-size"), QString::number(i.font.pointSize, 'f', 1) + QStringLiteral("pt"));
        w.writeAttribute(kFo, QStringLiteral("color"), cssColor(i.font.color));
        if (i.font.bold) w.writeAttribute(kFo, QStringLiteral("font-weight"), QStringLiteral("bold"));
        if (i.font.italic) w.writeAttribute(kFo, QStringLiteral("font-style"), QStringLiteral("italic"));
        if (i.font.underline) w.writeAttribute(kStyle, QStringLiteral("text-underline-style"), QStringLiteral("solid"));
        if (i.font.strikeOut) w.writeAttribute(kStyle, QStringLiteral("text-line-through-style"), QStringLiteral("solid"));
        w.writeEndElement();
        return p;
    };
    // Counts items through all pages, not per page, so frame names and picture names are unique in
    // the document. As the z-index it also keeps the drawing order: later items lie over earlier
    // ones.
    int z = 0;
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        const PreparedPage& page = report.pages[n];
        if (!stylesPass) {
            w.writeStartElement(kText, QStringLiteral("p"));
            // The first paragraph brings in the page layout through its master page; each later
            // one only breaks to a new page and goes on with that layout.
            w.writeAttribute(kText, QStringLiteral("style-name"), n == 0 ? QStringLiteral("Page") : QStringLiteral("PageBreak"));
        }
        for (const PreparedItem& i : page.items) {
            // A line may be drawn right to left or upwards and have a negative width or height;
            // normalizing gives the top left corner and positive sizes that a frame needs.
            const QRectF r = i.rect.normalized();
            QString style, paragraph;
            if (i.kind == PreparedItem::Kind::Text) {
                style = frameStyle(i.frame, i.fill, 0, 0, {});
                paragraph = textStyle(i);
            } else if (isHorizontalLine(i)) {
                // A straight line becomes an empty frame with a single border: the top one for a
                // horizontal line, the left one for a vertical line. Other lines and all other
                // kinds are drawn as pictures, in frames without borders.
                style = frameStyle({}, {}, FrameTop, i.lineWidth, i.lineColor);
            } else if (isVerticalLine(i)) {
                style = frameStyle({}, {}, FrameLeft, i.lineWidth, i.lineColor);
            } else {
                style = frameStyle({}, {}, 0, 0, {});
            }
            ++z;
            // The styles pass ends here for the item, after its style numbers have been taken. The
            // skip must stay below the frameStyle() and textStyle() calls.
            if (stylesPass) continue;
            w.writeStartElement(kDraw, QStringLiteral("frame"));
            w.writeAttribute(kDraw, QStringLiteral("style-name"), style);
            w.writeAttribute(kDraw, QStringLiteral("name"), QStringLiteral("Объект%1").arg(z));
            w.writeAttribute(kText, QStringLiteral("anchor-type"), QStringLiteral("paragraph"));
            w.writeAttribute(kSvg, QStringLiteral("x"), mm(r.left()));
            w.writeAttribute(kSvg, QStringLiteral("y"), mm(r.top()));
            // A horizontal line has no height and a vertical one no width; the minimum of 0.1 mm
            // keeps a frame of zero size out of the document.
            w.writeAttribute(kSvg, QStringLiteral("width"), mm(std::max(0.1, r.width())));
            w.writeAttribute(kSvg, QStringLiteral("height"), mm(std::max(0.1, r.height())));
            w.writeAttribute(kDraw, QStringLiteral("z-index"), QString::number(z));
            if (i.kind == PreparedItem::Kind::Text) {
                w.writeStartElement(kDraw, QStringLiteral("text-box"));
                w.writeStartElement(kText, QStringLiteral("p"));
                w.writeAttribute(kText, QStringLiteral("style-name"), paragraph);
                writeTextWithBreaks(w, i.text);
                w.writeEndElement();
                w.writeEndElement();
            } else if (isHorizontalLine(i) || isVerticalLine(i)) {
                w.writeEmptyElement(kDraw, QStringLiteral("text-box"));
            } else {
                // The name serves both as the link in the body and as the entry in the package, so
                // the two must match. Numbers follow `z` and have gaps: if only the seventh item
                // is a picture, it is p7.png.
                const QString name = QStringLiteral("Pictures/p%1.png").arg(z);
                if (pictures) pictures->push_back({name, pngBytes(renderItem(i, 300)), {}, false});
                w.writeEmptyElement(kDraw, QStringLiteral("image"));
                w.writeAttribute(kXlink, QStringLiteral("href"), name);
                w.writeAttribute(kXlink, QStringLiteral("type"), QStringLiteral("simple"));
                w.writeAttribute(kXlink, QStringLiteral("show"), QStringLiteral("embed"));
                w.writeAttribute(kXlink, QStringLiteral("actuate"), QStringLiteral("onLoad"));
            }
            w.writeEndElement();   // frame
        }
        if (!stylesPass) w.writeEndElement();   // p
    }
}

}  // namespace

// Builds three XML parts in memory, content, styles and metadata, and packs them with the
// pictures. odtItems() runs twice over the same report, first for the styles and then for the
// body, since styles must stand before the text; the second run also fills `pictures`, so the
// package can be put together only after it.
void writeOdt(const PreparedReport& report, const QString& file, const ExportOptions& options)
{
    std::vector<kit::zip::NewEntry> pictures;
    QByteArray content;
    QXmlStreamWriter w(&content);
    w.writeStartDocument();
    odfNamespaces(w);
    w.writeStartElement(kOffice, QStringLiteral("document-content"));
    w.writeAttribute(kOffice, QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeStartElement(kOffice, QStringLiteral("automatic-styles"));
    w.writeStartElement(kStyle, QStringLiteral("style"));
    w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("Page"));
    w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("paragraph"));
    // The link to the page size goes by names through two parts: paragraph style "Page" here names
    // master page "Report", which styles.xml ties to the layout "pm1". A break in this chain would
    // leave the reader's default page size.
    w.writeAttribute(kStyle, QStringLiteral("master-page-name"), QStringLiteral("Report"));
    w.writeEndElement();
    w.writeStartElement(kStyle, QStringLiteral("style"));
    w.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("PageBreak"));
    w.writeAttribute(kStyle, QStringLiteral("family"), QStringLiteral("paragraph"));
    w.writeEmptyElement(kStyle, QStringLiteral("paragraph-properties"));
    w.writeAttribute(kFo, QStringLiteral("break-before"), QStringLiteral("page"));
    w.writeEndElement();
    odtItems(w, report, true, nullptr);
    w.writeEndElement();   // automatic-styles
    w.writeStartElement(kOffice, QStringLiteral("body"));
    w.writeStartElement(kOffice, QStringLiteral("text"));
    odtItems(w, report, false, &pictures);
    w.writeEndElement();   // text
    w.writeEndElement();   // body
    w.writeEndElement();   // document-content
    w.writeEndDocument();

    // The first page gives size and orientation for the whole document, as there is one page
    // layout. The report must therefore have at least one page.
    const PreparedPage& first = report.pages.front();
    QByteArray styles;
    QXmlStreamWriter st(&styles);
    st.writeStartDocument();
    odfNamespaces(st);
    st.writeStartElement(kOffice, QStringLiteral("document-styles"));
    st.writeAttribute(kOffice, QStringLiteral("version"), QStringLiteral("1.2"));
    st.writeStartElement(kOffice, QStringLiteral("automatic-styles"));
    st.writeStartElement(kStyle, QStringLiteral("page-layout"));
    st.writeAttribute(kStyle, QStringLiteral("name"), QStringLiteral("pm1"));
    st.writeEmptyElement(kStyle, QStringLiteral("page-layout-properties"));
    st.writeAttribute(kFo, QStringLiteral("page-width"), mm(first.width));
    st.writeAttribute(kFo, QStringLiteral("page-height"), mm(first.height));
    st.writeAttribute(kStyle, QStringLiteral("print-orientation"), first.width > first.height ? QStringLiteral("landscape") : QStringLiteral("portrait"));
    // Zero margins make the text area the whole page, so that frames placed from the page's edge
    // may lie anywhere on it.
    for (const char* m : {"margin-top", "margin-bottom", "margin-left", "margin-right"})
        st.writeAttribute(kFo, QLatin1String(m), QStringLiteral("0mm"));
    st.writeEndElement();   // page-layout
    st.writeEndElement();   // automatic-styles
    st.writeStartElement(kOffice, QStringLiteral("master-styles"));
    // Both master pages use the same layout, so a paragraph that does not name "Report" still gets
    // the report's page size from "Standard".
    for (const char* master : {"Standard", "Report"}) {
        st.writeEmptyElement(kStyle, QStringLiteral("master-page"));
        st.writeAttribute(kStyle, QStringLiteral("name"), QLatin1String(master));
        st.writeAttribute(kStyle, QStringLiteral("page-layout-name"), QStringLiteral("pm1"));
    }
    st.writeEndElement();
    st.writeEndElement();
    st.writeEndDocument();

    QByteArray meta;
    QXmlStreamWriter mt(&meta);
    mt.writeStartDocument();
    mt.writeNamespace(kOffice, QStringLiteral("office"));
    mt.writeNamespace(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"));
    mt.writeStartElement(kOffice, QStringLiteral("document-meta"));
    mt.writeAttribute(kOffice, QStringLiteral("version"), QStringLiteral("1.2"));
    mt.writeStartElement(kOffice, QStringLiteral("meta"));
    mt.writeTextElement(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("title"), options.title);
    mt.writeEndElement();
    mt.writeEndElement();
    mt.writeEndDocument();

    std::vector<kit::zip::NewEntry> parts;
    parts.push_back({QStringLiteral("content.xml"), content, {}, false});
    parts.push_back({QStringLiteral("styles.xml"), styles, {}, false});
    parts.push_back({QStringLiteral("meta.xml"), meta, {}, false});
    for (auto& p : pictures) parts.push_back(std::move(p));
    writePackage(file, QStringLiteral("application/vnd.oasis.opendocument.text"), std::move(parts));
}

// --- TIFF and GIF ----------------------------------------------------------------------------

void writeTiff(const PreparedReport& report, const QString& file, const ExportOptions& options)
{
    // Draws one page at a time and writes it as one directory of the file, so no more than the
    // current page's picture is held by this loop.
    const QByteArray path = QFile::encodeName(file);
    TIFF* tif = TIFFOpen(path.constData(), "w");
    if (!tif) cannotWrite(file);
    // Closes the file on every way out, the throws in the loop included.
    struct Close {
        TIFF* t;
        ~Close() { TIFFClose(t); }
    } close{tif};
    const int pages = int(report.pages.size());
    for (int n = 0; n < pages; ++n) {
        // RGB888 keeps three bytes per pixel in the order red, green, blue, which is what the tags
        // below declare: 3 samples of 8 bits, interleaved. Another image format here would need
        // other tags.
        const QImage img = renderPageImage(report.pages[std::size_t(n)], options.imageDpi).convertToFormat(QImage::Format_RGB888);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.height()));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        // The library works out the strip size from the length of a scan line, so the width,
        // samples, bits and planar layout have to be set before this call.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // The resolution lets a reader restore the paper size: at 150 dots per inch a picture 1240
        // pixels wide is about 210 mm.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(options.imageDpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(options.imageDpi));
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Page numbers count from 0, followed by the total, so the first of three pages has 0 and
        // 3.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(n), uint16_t(pages));
        for (int y = 0; y < img.height(); ++y)
            if (TIFFWriteScanline(tif, const_cast<uchar*>(img.constScanLine(y)), uint32_t(y), 0) < 0) cannotWrite(file);
        // Finishes the page and starts an empty directory for the next one. The tags do not carry
        // over, which is why the loop sets all of them for each page.
        if (!TIFFWriteDirectory(tif)) cannotWrite(file);
    }
}

// Writes one page as a one-picture GIF: the image is reduced to a colour table, the table is
// copied into the library's colour map, and then the rows go out one by one. The map and the
// descriptor are released by hand, so each early exit has to free what exists by then.
void writeGif(const QImage& page, const QString& file)
{
    // Pages are few colours: Qt's conversion to 256 colours keeps them exact.
    const QImage img = page.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    const QList<QRgb> table = img.colorTable();
    // GIF colour tables have a power of two entries, and GifMakeMapObject() refuses other counts,
    // so this finds the smallest power that holds the table. Five colours need 3 bits, that is 8
    // entries; an indexed image has at most 256 colours, so the result is at most 8.
    int bits = 1;
    while ((1 << bits) < table.size()) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (!map) cannotWrite(file);
    // Entries past the image's own colours are filled with black. No pixel refers to them; they
    // only bring the table up to its size, three of them in the case of five colours.
    for (int i = 0; i < (1 << bits); ++i) {
        const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    int error = 0;
    // The file is opened here, not by the library: it would create it readable by its owner
    // only, where every other export is written with the usual permissions (0666 less umask).
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        GifFreeMapObject(map);
        cannotWrite(file);
    }
    // From here on the descriptor belongs to `gif`, and EGifCloseFile() closes it. Only when this
    // call fails is it still ours to close.
    GifFileType* gif = EGifOpenFileHandle(fd, &error);
    if (!gif) {
        ::close(fd);
        GifFreeMapObject(map);
        cannotWrite(file, QString::fromUtf8(GifErrorString(error)));
    }
    // The screen descriptor carries the global colour map and must come before the image, which
    // passes null for a map of its own and so uses the global one.
    bool ok = EGifPutScreenDesc(gif, img.width(), img.height(), bits, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, img.width(), img.height(), false, nullptr) == GIF_OK;
    // The first failed call stops the writing but does not throw at once: the file and the map are
    // released below on both paths, and only then is the failure reported.
    for (int y = 0; ok && y < img.height(); ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(img.constScanLine(y)), img.width()) == GIF_OK;
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) cannotWrite(file);
}

}  // namespace kit::report::exporting
