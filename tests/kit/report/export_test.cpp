// Report exports read back by readers of their own: poppler for PDF, unzip and an XML parser
// for the OpenDocument and Excel packages, an XML parser for HTML and Excel XML, unrtf for RTF,
// Qt's image readers for the pictures, a CSV parser written here. Each must hold the report's
// texts, its numbers as numbers and its dates as dates where the format has them, and its
// pages.
#include "kit/report/export.h"
#include "kit/report/preview.h"
#include "kit/report/report.h"
#include "kit/text/codepage.h"
#include "kit/text/decimal.h"
#include "kit/ui/prompt.h"
#include "fr3_builder.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace kit::report;

namespace {

// Makes a fixed two-page report from a template built in code and three goods lines, and gives
// each test its own copy and temporary folder. A test passes the report to the exporter, then
// reduces the result to something simple to compare: typed cells for spreadsheets, rows for CSV,
// plain text for documents, images for pictures. The expected values all come from the goods
// lines, so changing a row or a band height there changes them in many tests. The outside programs
// must be installed: one that cannot start yields empty output, which shows up as a failed check
// on the contents.
QString u(const char* s) { return QString::fromUtf8(s); }

// A title, then one 120 mm band per goods line: three lines make two pages. Each line prints
// its name, its price through "%2.2n", its quantity, its expiry date as a date and its code
// as a text that looks like a number.
PreparedReport goodsReport()
{
    const QString title = fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 20, {},
                                    fr3::memo(QStringLiteral("Caption"), 0, 0, 190, 10, u("Остатки аптеки")));
    // The title takes 20 mm and two bands 240, together 260 of the 297 mm of an A4 page. A third
    // band would need 380, so the third goods line starts page two. The line and barcode views are
    // spliced in as raw XML, which is why the barcode's expression is written with escaped
    // brackets and quotes.
    const QString data = fr3::band(
        QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 30, 120, QStringLiteral("DataSet=\"Товары\""),
        fr3::memo(QStringLiteral("Name"), 0, 0, 80, 10, u("[Товары.\"NAME\"]")) +
            fr3::memo(QStringLiteral("Price"), 80, 0, 30, 10, u("[Товары.\"PRICE\"]"),
                      QStringLiteral("DisplayFormat.Kind=\"fkNumeric\" DisplayFormat.FormatStr=\"%2.2n\" HAlign=\"haRight\"")) +
            fr3::memo(QStringLiteral("Qnt"), 110, 0, 20, 10, u("[Товары.\"QNT\"]")) +
            fr3::memo(QStringLiteral("Date"), 130, 0, 30, 10, u("[Товары.\"GDATE\"]"),
                      QStringLiteral("DisplayFormat.Kind=\"fkDateTime\" DisplayFormat.FormatStr=\"dd.mm.yyyy\"")) +
            fr3::memo(QStringLiteral("Code"), 160, 0, 30, 10, u("[Товары.\"CODE\"]")) +
            QStringLiteral("<TfrxLineView Name=\"L\" Left=\"0\" Top=\"%1\" Width=\"%2\" Height=\"0\" Frame.Width=\"1\"/>")
                .arg(fr3::px(12), fr3::px(190)) +
            QStringLiteral("<TfrxBarCodeView Name=\"B\" Left=\"0\" Top=\"%1\" Width=\"%2\" Height=\"%3\" BarType=\"bcCodeEAN13\" "
                           "Expression=\"&lt;Товары.&quot;EAN&quot;&gt;\"/>")
                .arg(fr3::px(20), fr3::px(40), fr3::px(20)));
    Report r;
    r.loadFromXml(fr3::report(title + data, {u("Товары")}));
    // The name must equal the one in the band's DataSet attribute and in the expressions, and the
    // rows below must follow this column order.
    auto t = std::make_shared<TableSource>(u("Товары"), QStringList{QStringLiteral("NAME"), QStringLiteral("PRICE"), QStringLiteral("QNT"),
                                                                    QStringLiteral("GDATE"), QStringLiteral("CODE"), QStringLiteral("EAN")});
    // 125050 scaled by 2 is 1250.50, large enough to need a thousands separator when printed. The
    // semicolon and quotes in the name force the CSV export to quote the field, and the code's
    // leading zeros would be lost if it were turned into a number.
    t->appendRow({u("Аспирин; \"Байер\""), QVariant::fromValue(kit::Decimal::fromScaled(125050, 2)), 3, QDate(2028, 1, 15),
                  QStringLiteral("0012"), QStringLiteral("4600000000015")});
    t->appendRow({u("Бинт стерильный"), QVariant::fromValue(kit::Decimal::fromScaled(3010, 2)), 12, QDate(2027, 6, 30),
                  QStringLiteral("0034"), QStringLiteral("2000000123455")});
    t->appendRow({u("Йод р-р 5%"), QVariant::fromValue(kit::Decimal::fromScaled(4500, 2)), 1, QDate(2026, 12, 1),
                  QStringLiteral("0056"), QStringLiteral("4600000000015")});
    r.addDataSet(t);
    // The result is returned by value, as the tests use it after r has gone.
    return r.prepare();
}

// Runs a reader in `workDir` (unrtf writes the pictures it meets into its working folder).
QByteArray run(const QString& program, const QStringList& args, const QString& workDir = QDir::tempPath())
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    // After a minute the wait is given up and whatever was printed so far is returned. Standard
    // error is not part of the result.
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// With -p unzip writes the bare bytes of the entry to its output, so the result can be compared
// exactly or parsed. An entry that is not in the package gives an empty array.
QByteArray unzipEntry(const QString& file, const QString& entry)
{
    return run(QStringLiteral("unzip"), {QStringLiteral("-p"), file, entry});
}

// A cell as a spreadsheet reader sees it.
struct Cell {
    QString type;   // "string", "number", "date"
    QString text;   // strings: the text; numbers: the value; dates: yyyy-mm-dd
};

// The cells are a flat list in file order; their row and column are not kept, so the tests can ask
// whether a value is present but not where.
struct SheetRead {
    QList<Cell> cells;
    // The readers count page breaks, and one break means two pages, so the count starts at 1.
    int pages = 1;
    bool has(const QString& type, const QString& text) const
    {
        // Type and text must both match: a string "12" does not satisfy a search for the number
        // 12.
        for (const Cell& c : cells)
            if (c.type == type && c.text == text) return true;
        return false;
    }
};

QString numberText(double v) { return QString::number(v, 'g', 12); }

// A cell in the sheet holds just an index into the shared strings and another into the styles, so
// those two parts are read before the sheet.
SheetRead readXlsx(const QString& file)
{
    SheetRead out;
    QStringList shared;
    QXmlStreamReader ss(unzipEntry(file, QStringLiteral("xl/sharedStrings.xml")));
    QString current;
    bool inSi = false;
    while (!ss.atEnd()) {
        ss.readNext();
        // A string may be split into several runs, so all characters up to the closing si are
        // joined. The order of appending gives each string the index that cells refer to.
        if (ss.isStartElement() && ss.name() == QLatin1String("si")) inSi = true, current.clear();
        else if (ss.isEndElement() && ss.name() == QLatin1String("si")) inSi = false, shared << current;
        else if (inSi && ss.isCharacters()) current += ss.text();
    }
    // Styles that are dates: the number formats with d, m and y.
    QList<bool> dateStyle;
    // Custom formats by their id. Built-in formats have no numFmt element, so looking one up gives
    // an empty string and the style counts as no date. The formats must stand before cellXfs in
    // the part for the lookup to work.
    QMap<int, QString> numFmts;
    QXmlStreamReader st(unzipEntry(file, QStringLiteral("xl/styles.xml")));
    bool inXfs = false;
    while (!st.atEnd()) {
        st.readNext();
        if (st.isStartElement() && st.name() == QLatin1String("numFmt"))
            numFmts[st.attributes().value(QLatin1String("numFmtId")).toInt()] = st.attributes().value(QLatin1String("formatCode")).toString();
        // Other lists in the styles part, such as cellStyleXfs, hold xf elements too. A cell's
        // style number counts within cellXfs alone, so taking in the others would shift every
        // index.
        if (st.isStartElement() && st.name() == QLatin1String("cellXfs")) inXfs = true;
        if (st.isEndElement() && st.name() == QLatin1String("cellXfs")) inXfs = false;
        if (inXfs && st.isStartElement() && st.name() == QLatin1String("xf"))
            dateStyle << numFmts.value(st.attributes().value(QLatin1String("numFmtId")).toInt()).contains(QLatin1String("yy"));
    }
    QXmlStreamReader x(unzipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml")));
    QString type;
    int style = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("c")) {
            // Both values are kept until the v element inside this cell is reached. A missing t
            // leaves the type empty, which leads to a number or a date, and a missing s gives
            // style 0.
            type = x.attributes().value(QLatin1String("t")).toString();
            style = x.attributes().value(QLatin1String("s")).toInt();
        } else if (x.isStartElement() && x.name() == QLatin1String("v")) {
            const QString v = x.readElementText();
            // A string cell's value is its index in the shared list; an index out of range gives
            // an empty text. A date is a count of days from 1899-12-30, so 46767 becomes
            // 2028-01-15, and a fraction, the time of day, is cut off.
            if (type == QLatin1String("s")) out.cells << Cell{QStringLiteral("string"), shared.value(v.toInt())};
            else if (style < dateStyle.size() && dateStyle[style])
                out.cells << Cell{QStringLiteral("date"), QDate(1899, 12, 30).addDays(qint64(v.toDouble())).toString(Qt::ISODate)};
            else out.cells << Cell{QStringLiteral("number"), numberText(v.toDouble())};
        } else if (x.isStartElement() && x.name() == QLatin1String("brk")) {
            // Row breaks and column breaks both use brk, so either would add a page here.
            ++out.pages;
        }
    }
    return out;
}

SheetRead readOds(const QString& file)
{
    SheetRead out;
    QXmlStreamReader x(unzipEntry(file, QStringLiteral("content.xml")));
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement()) continue;
        const auto a = x.attributes();
        // The break is a property of a row style, so this counts styles that start a page, not the
        // rows using them. One such style gives the two pages expected of the fixture. Attributes
        // are looked up with their prefix, elements by their local name.
        if (x.name() == QLatin1String("table-row-properties") && a.value(QLatin1String("fo:break-before")) == QLatin1String("page")) ++out.pages;
        // Cells without a value type, such as blank ones, are left out of the list.
        if (x.name() != QLatin1String("table-cell") || !a.hasAttribute(QLatin1String("office:value-type"))) continue;
        const QString type = a.value(QLatin1String("office:value-type")).toString();
        // Numbers and dates are taken from the attributes, not from the displayed text, and a date
        // loses any time after its first ten characters. A string's text sits in child paragraphs,
        // so child elements have to be included; the default mode would stop with an error at the
        // first one.
        if (type == QLatin1String("float")) out.cells << Cell{QStringLiteral("number"), numberText(a.value(QLatin1String("office:value")).toDouble())};
        else if (type == QLatin1String("date")) out.cells << Cell{QStringLiteral("date"), a.value(QLatin1String("office:date-value")).left(10).toString()};
        else out.cells << Cell{QStringLiteral("string"), x.readElementText(QXmlStreamReader::IncludeChildElements)};
    }
    return out;
}

SheetRead readExcelXml(const QString& file)
{
    SheetRead out;
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    QXmlStreamReader x(&f);
    while (!x.atEnd()) {
        x.readNext();
        // Each RowBreak separates two pages.
        if (x.isStartElement() && x.name() == QLatin1String("RowBreak")) ++out.pages;
        if (!x.isStartElement() || x.name() != QLatin1String("Data")) continue;
        const QString type = x.attributes().value(QLatin1String("ss:Type")).toString();
        const QString v = x.readElementText();
        if (type == QLatin1String("Number")) out.cells << Cell{QStringLiteral("number"), numberText(v.toDouble())};
        else if (type == QLatin1String("DateTime")) out.cells << Cell{QStringLiteral("date"), v.left(10)};
        else out.cells << Cell{QStringLiteral("string"), v};
    }
    // The loop also ends at a syntax error, where a broken file would look like a shorter one.
    // This check tells the two apart.
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return out;
}

// ';' separated fields, quotes doubled inside quoted fields, CR LF lines, Windows-1251.
QList<QStringList> readCsv(const QString& file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    // Decoding comes first, so the parser below works on characters and can compare them with the
    // expected Russian texts.
    const QString text = kit::fromCp1251(f.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // While this is set, semicolons and line ends belong to the field. It is kept across line
    // ends, so a quoted field may span several lines.
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes in a row stand for one, and the second is skipped: ""Байер"" inside a
            // quoted field reads as "Байер". This test must come before the one for a single
            // quote, which would end the field too early.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) field += c, ++i;
            else if (c == QLatin1Char('"')) quoted = false;
            else field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            // The field is stored first and cleared after; the comma keeps that order.
            row << field, field.clear();
        } else if (c == QLatin1Char('\r')) {
        } else if (c == QLatin1Char('\n')) {
            // A row is complete at its LF, the CR before it having been dropped. Text after the
            // last LF is not returned, so a final line needs its line end to be seen.
            row << field, field.clear();
            rows << row, row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

class ReportExport : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    // Every test gets a new fixture object, so the report is prepared anew for each and no export
    // can affect another test.
    PreparedReport report = goodsReport();
};

}  // namespace

TEST_F(ReportExport, FixtureHasTwoPages)
{
    // The page counts, the _2 picture files and the third goods line on page two in the tests
    // below all rest on this. If it fails, look at the band heights first.
    ASSERT_EQ(report.pages.size(), 2u);
}

TEST_F(ReportExport, SpreadsheetsKeepNumbersAsNumbersAndDatesAsDates)
{
    struct Format {
        ExportFormat format;
        const char* file;
        // The reader that belongs to the format; as all three return the same structure, one set
        // of checks serves every format.
        SheetRead (*read)(const QString&);
    };
    const Format formats[] = {{ExportFormat::Xls, "r.xlsx", readXlsx}, {ExportFormat::Ods, "r.ods", readOds},
                              {ExportFormat::Xml, "r.xml", readExcelXml}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const QString file = path(QString::fromLatin1(f.file));
        // The exporter returns the files it wrote, here exactly the one asked for.
        EXPECT_EQ(exportReport(report, f.format, file, {u("Остатки")}), QStringList{file});
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".part")));
        const SheetRead s = f.read(file);
        EXPECT_EQ(s.pages, 2);
        EXPECT_TRUE(s.has(QStringLiteral("string"), u("Остатки аптеки")));
        EXPECT_TRUE(s.has(QStringLiteral("string"), u("Аспирин; \"Байер\"")));
        EXPECT_TRUE(s.has(QStringLiteral("string"), u("Йод р-р 5%")));
        // The page prints this price with grouping and two decimals, but the cell must hold the
        // value itself, without its trailing zero after numberText.
        EXPECT_TRUE(s.has(QStringLiteral("number"), QStringLiteral("1250.5")));
        EXPECT_TRUE(s.has(QStringLiteral("number"), QStringLiteral("30.1")));
        EXPECT_TRUE(s.has(QStringLiteral("number"), QStringLiteral("12")));
        EXPECT_TRUE(s.has(QStringLiteral("date"), QStringLiteral("2028-01-15")));
        // Day and month both fit a month here, so a swap would show as 2026-01-12.
        EXPECT_TRUE(s.has(QStringLiteral("date"), QStringLiteral("2026-12-01")));
        // A code that looks like a number stays the text it is, zeros and all.
        EXPECT_TRUE(s.has(QStringLiteral("string"), QStringLiteral("0012")));
        EXPECT_FALSE(s.has(QStringLiteral("number"), QStringLiteral("12.0")));
    }
    // The OpenDocument package opens with its type, uncompressed, as readers look for it.
    const QByteArray listing = run(QStringLiteral("unzip"), {QStringLiteral("-v"), path(QStringLiteral("r.ods"))});
    const QList<QByteArray> lines = listing.split('\n');
    ASSERT_GT(lines.size(), 3);
    // The first three lines of the listing are the archive name, the column titles and a rule.
    // Index 3 is therefore the first entry, so this checks the position of mimetype as well as its
    // storage.
    EXPECT_TRUE(lines[3].contains("Stored") && lines[3].contains("mimetype")) << listing.toStdString();
    // The comparison is exact: even a line end after the type would fail.
    EXPECT_EQ(unzipEntry(path(QStringLiteral("r.ods")), QStringLiteral("mimetype")), QByteArray("application/vnd.oasis.opendocument.spreadsheet"));
}

TEST_F(ReportExport, CsvHoldsTextsAndNumbersInRows)
{
    const QString file = path(QStringLiteral("r.csv"));
    exportReport(report, ExportFormat::Csv, file);
    const QList<QStringList> rows = readCsv(file);
    // The title and three goods lines make four rows; more are allowed. Stopping here when there
    // are fewer keeps the access to rows[1] within range.
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(rows[0].value(0), u("Остатки аптеки"));
    // Name, price (two decimals, no grouping), quantity, date, code.
    EXPECT_EQ(rows[1].mid(0, 5), (QStringList{u("Аспирин; \"Байер\""), QStringLiteral("1250,50"), QStringLiteral("3"),
                                               QStringLiteral("15.01.2028"), QStringLiteral("0012")}));
    // This line begins the second page, so it is looked up by name and not by a fixed row number.
    // If the name is missing, the flag stays false and the test fails.
    bool iod = false;
    for (const QStringList& r : rows)
        if (r.value(0) == u("Йод р-р 5%")) iod = r.value(1) == QStringLiteral("45,00") && r.value(2) == QStringLiteral("1");
    EXPECT_TRUE(iod);
}

TEST_F(ReportExport, DocumentsKeepTheirTextsAndPages)
{
    // The price is expected with an ordinary space between the thousands. Exports may use a
    // no-break space there, so each text has U+00A0 replaced before it is checked.
    const QString expected[] = {u("Остатки аптеки"), u("Аспирин; \"Байер\""), u("1 250,50"), u("15.01.2028"), u("Йод р-р 5%")};
    auto checkTexts = [&](const QString& text, const char* what) {
        for (const QString& e : expected) EXPECT_TRUE(text.contains(e)) << what << ": " << e.toStdString() << "\n" << text.toStdString();
    };

    // PDF through poppler.
    const QString pdf = path(QStringLiteral("r.pdf"));
    exportReport(report, ExportFormat::Pdf, pdf);
    // The line end in the pattern keeps a count such as 20 from matching.
    EXPECT_TRUE(QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf})).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
    checkTexts(fr3::pdfText(pdf).replace(QChar(0x00A0), QLatin1Char(' ')), "pdf");
    EXPECT_TRUE(fr3::pdfText(pdf, 2).contains(u("Йод р-р 5%")));

    // HTML through an XML parser: one page block per page, the texts in them.
    const QString html = path(QStringLiteral("r.html"));
    exportReport(report, ExportFormat::Html, html, {u("Остатки")});
    QFile hf(html);
    ASSERT_TRUE(hf.open(QIODevice::ReadOnly));
    QXmlStreamReader x(&hf);
    int pages = 0, images = 0;
    QString text;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("div") && x.attributes().value(QLatin1String("class")) == QLatin1String("page")) ++pages;
        if (x.isStartElement() && x.name() == QLatin1String("img")) ++images;
        // Read in its default mode, a span with an element inside it raises an error, which the
        // check after the loop reports. The added line end keeps neighbouring texts from running
        // together.
        if (x.isStartElement() && x.name() == QLatin1String("span")) text += x.readElementText() + QLatin1Char('\n');
    }
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(images, 3);   // the barcodes
    checkTexts(text.replace(QChar(0x00A0), QLatin1Char(' ')), "html");

    // RTF through unrtf: its page breaks and texts.
    const QString rtf = path(QStringLiteral("r.rtf"));
    exportReport(report, ExportFormat::Rtf, rtf);
    const QString rtfHtml = QString::fromUtf8(run(QStringLiteral("unrtf"), {QStringLiteral("--html"), rtf}, dir.path()));
    // unrtf turns a page break into a rule, and two pages have one break between them.
    EXPECT_EQ(rtfHtml.count(QStringLiteral("<hr>")), 1);
    // Loading the HTML into a document strips the tags and resolves the entities, leaving text
    // that can be compared.
    QTextDocument doc;
    doc.setHtml(rtfHtml);
    checkTexts(doc.toPlainText().replace(QChar(0x00A0), QLatin1Char(' ')), "rtf");

    // ODT through unzip and an XML parser: a paragraph per page holding that page's frames.
    const QString odt = path(QStringLiteral("r.odt"));
    exportReport(report, ExportFormat::Odt, odt, {u("Остатки")});
    EXPECT_EQ(unzipEntry(odt, QStringLiteral("mimetype")), QByteArray("application/vnd.oasis.opendocument.text"));
    QXmlStreamReader c(unzipEntry(odt, QStringLiteral("content.xml")));
    QStringList pageTexts;
    // The depth is 0 outside a page's paragraph and counts the open elements inside it. A
    // paragraph at depth 0 starts a page, while those within a frame merely go deeper: p 1, frame
    // 2, text box 3, inner p 4, then back to 0.
    int depth = 0, frames = 0, pictures = 0;
    while (!c.atEnd()) {
        c.readNext();
        if (c.isStartElement() && c.name() == QLatin1String("p") && depth == 0 && c.namespaceUri().endsWith(QLatin1String(":text:1.0"))) {
            pageTexts << QString();
            depth = 1;
            // The paragraph's own start is already counted as depth 1; going on to the next block
            // would count it twice and the depth would never return to 0.
            continue;
        }
        if (depth > 0 && c.isStartElement()) {
            ++depth;
            if (c.name() == QLatin1String("frame")) ++frames;
            if (c.name() == QLatin1String("image")) ++pictures;
        }
        if (depth > 0 && c.isEndElement()) --depth;
        if (depth > 0 && c.isCharacters()) pageTexts.last() += c.text().toString() + QLatin1Char('\n');
    }
    EXPECT_FALSE(c.hasError()) << c.errorString().toStdString();
    // The checks below index both pages, so the test must stop if there are fewer.
    ASSERT_EQ(pageTexts.size(), 2);
    EXPECT_TRUE(pageTexts[0].contains(u("Аспирин")));
    EXPECT_FALSE(pageTexts[0].contains(u("Йод")));
    EXPECT_TRUE(pageTexts[1].contains(u("Йод р-р 5%")));
    checkTexts(pageTexts.join(QString()).replace(QChar(0x00A0), QLatin1Char(' ')), "odt");
    EXPECT_EQ(pictures, 3);
    // The caption and five memos for each of three goods lines make 16 texts, before the barcodes
    // are counted.
    EXPECT_GT(frames, 15);
    for (const QString& entry : {QStringLiteral("styles.xml"), QStringLiteral("META-INF/manifest.xml"), QStringLiteral("Pictures/p8.png")})
        EXPECT_FALSE(unzipEntry(odt, entry).isEmpty()) << entry.toStdString();
}

TEST_F(ReportExport, PagesBecomePicturesAFilePerPageOrOneTiff)
{
    struct Format {
        ExportFormat format;
        const char* file;
        const char* second;   // the second page's file; empty: all pages in one
    };
    const Format formats[] = {{ExportFormat::Bmp, "r.bmp", "r_2.bmp"}, {ExportFormat::Jpeg, "r.jpg", "r_2.jpg"},
                              {ExportFormat::Gif, "r.gif", "r_2.gif"}, {ExportFormat::Tiff, "r.tif", ""}};
    ExportOptions options;
    options.imageDpi = 100;
    std::optional<QFileDevice::Permissions> firstPermissions;
    // At 100 dpi, 210 mm is 826.8 pixels and 297 mm is 1169.3, so a page must measure 827 by 1169.
    // Rounding matters, as truncation would give a width of 826.
    const QSize a4(int(std::lround(210 / 25.4 * 100)), int(std::lround(297 / 25.4 * 100)));
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const QString file = path(QString::fromLatin1(f.file));
        const QStringList files = exportReport(report, f.format, file, options);
        QStringList images = files;
        // An empty second name means one file for all pages; the first character is then the
        // terminating zero, which is false.
        if (*f.second) {
            // This has to be fatal, because files[page] is used for both pages below.
            ASSERT_EQ(files, (QStringList{file, path(QString::fromLatin1(f.second))}));
        } else {
            ASSERT_EQ(files, QStringList{file});
            QImageReader r(file);
            EXPECT_EQ(r.imageCount(), 2);
        }
        // Every picture file is written with the same permissions as the first format's.
        for (const QString& written : files) {
            if (!firstPermissions) firstPermissions = QFileInfo(written).permissions();
            EXPECT_EQ(QFileInfo(written).permissions(), *firstPermissions) << written.toStdString();
        }
        QImageReader reader(file);
        for (int page = 0; page < 2; ++page) {
            QImage img;
            if (*f.second) img = QImage(files[page]);
            else {
                // The TIFF holds both pages, so the reader is moved to the wanted one before
                // reading.
                reader.jumpToImage(page);
                img = reader.read();
            }
            ASSERT_FALSE(img.isNull()) << page;
            EXPECT_EQ(img.size(), a4);
            // Something is drawn: dark pixels where the texts and barcodes are.
            int dark = 0;
            // One byte per pixel lets the loop index a scan line by x and get a brightness,
            // whatever pixel format the file was read in.
            const QImage grey = img.convertToFormat(QImage::Format_Grayscale8);
            // Every second pixel in both directions is sampled, about 242,000 for a page of this
            // size. More than 200 dark ones is a low bar that a blank page still fails.
            for (int y = 0; y < grey.height(); y += 2)
                for (int x = 0; x < grey.width(); x += 2)
                    if (grey.constScanLine(y)[x] < 100) ++dark;
            EXPECT_GT(dark, 200) << page;
        }
    }
}

TEST_F(ReportExport, FormatsByNameAndFailures)
{
    EXPECT_EQ(exportFormats().size(), 12u);
    // The lookup ignores case, accepts a leading dot and knows other names such as Excel. An
    // unknown name gives an empty optional, not a default format.
    EXPECT_EQ(exportFormatByName(QStringLiteral("pdf")), ExportFormat::Pdf);
    EXPECT_EQ(exportFormatByName(QStringLiteral("XLS")), ExportFormat::Xls);
    EXPECT_EQ(exportFormatByName(QStringLiteral(".jpg")), ExportFormat::Jpeg);
    EXPECT_EQ(exportFormatByName(QStringLiteral("Excel")), ExportFormat::Xls);
    EXPECT_FALSE(exportFormatByName(QStringLiteral("doc")).has_value());
    // A folder that does not exist: an error that names the file, and nothing left behind.
    const QString bad = path(QStringLiteral("нет/r.xlsx"));
    for (ExportFormat f : {ExportFormat::Xls, ExportFormat::Ods, ExportFormat::Csv, ExportFormat::Html, ExportFormat::Tiff}) {
        try {
            exportReport(report, f, bad);
            // A failure that does not return, so the remaining formats are still tried.
            ADD_FAILURE() << int(f);
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().contains(bad)) << e.what();
        }
    }
    // The path is usable here; it is the report without pages that must be refused.
    EXPECT_THROW(exportReport(PreparedReport{}, ExportFormat::Csv, path(QStringLiteral("e.csv"))), ReportError);
}

TEST_F(ReportExport, ThePreviewOffersEveryFormat)
{
    ReportPreview preview(report, u("Остатки"));
    QStringList commands;
    for (QAction* a : preview.findChild<QMenu*>(QStringLiteral("mnuExport"))->actions()) commands << a->text();
    // Comparing whole lists fixes the order of the menu as well as its entries, so a new format
    // has to be added here and to the count of 12 in the test above.
    EXPECT_EQ(commands, (QStringList{u("Экспорт в HTML"), u("Экспорт в XLS"), u("Экспорт в XML"), u("Экспорт в RTF"), u("Экспорт в BMP"),
                                     u("Экспорт в JPEG"), u("Экспорт в TIFF"), u("Экспорт в GIF"), u("Экспорт в CSV"), u("Экспорт в ODS"),
                                     u("Экспорт в ODT"), u("Экспорт в PDF")}));
    // The prompt has to be in place with its file answer queued before the action is triggered, as
    // the export asks for a file name during that call.
    kit::ui::ScriptedPrompt prompt(true);
    const QString file = path(QStringLiteral("из просмотра.ods"));
    prompt.answerFile(file);
    preview.findChild<QAction*>(QStringLiteral("actExportODS"))->trigger();
    // The suggested name is the title given to the preview with the format's extension.
    EXPECT_EQ(prompt.log().front().text, u("Остатки.ods"));
    EXPECT_EQ(preview.lastExportFiles(), QStringList{file});
    // Reading the file back shows that the menu command wrote a real spreadsheet to the chosen
    // path.
    EXPECT_TRUE(readOds(file).has(QStringLiteral("number"), QStringLiteral("1250.5")));
}
