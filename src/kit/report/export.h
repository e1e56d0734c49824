// Writing prepared reports in the formats the preview offers ("Экспорт в ...") and scripts ask
// for by name:
//   documents whose texts stay texts: PDF (Qt's PDF writer), HTML (pages of positioned
//   blocks), RTF (pages of positioned frames), ODT (an OpenDocument text of page-anchored
//   frames);
//   spreadsheets whose cells keep numbers as numbers and dates as dates: XLS (written as an
//   Excel 2007+ workbook by libxlsxwriter), ODS (OpenDocument spreadsheet), XML (an Excel XML
//   spreadsheet), CSV (';' separated, Windows-1251);
//   pages as pictures: BMP, JPEG, TIFF (all pages in one file, libtiff), GIF (giflib).
// A spreadsheet gets one sheet: the texts of every page laid out on a grid of the positions
// they have on the page, page after page, with a page break before each page.
#pragma once

#include "kit/report/prepared.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kit::report {

enum class ExportFormat { Html, Xls, Xml, Rtf, Bmp, Jpeg, Tiff, Gif, Csv, Ods, Odt, Pdf };

struct ExportFormatInfo {
    ExportFormat format;
    QString name;       // "HTML": the preview's command is "Экспорт в " + name
    QString extension;  // "html", without the dot
    QString filter;     // the file dialog's filter, "Файлы HTML|*.html"
};

// Every format, in the order the preview lists them.
const std::vector<ExportFormatInfo>& exportFormats();
const ExportFormatInfo& exportFormatInfo(ExportFormat format);
// The format of a name ("pdf", "XLS", "Excel", "jpg", ...); nullopt for an unknown one.
std::optional<ExportFormat> exportFormatByName(const QString& name);

struct ExportOptions {
    QString title;        // the document's title (HTML, PDF, ODT)
    int imageDpi = 150;   // pages as pictures
    int jpegQuality = 90;
};

// Writes the report into `fileName` and returns the files written: one, except for the
// pictures of a report of several pages in BMP, JPEG or GIF, where page N > 1 goes beside the
// first as "<name>_N.<ext>". A file is written beside its target first and replaces it only
// when complete. Throws ReportError (a report without pages, a file that cannot be written).
QStringList exportReport(const PreparedReport& report, ExportFormat format, const QString& fileName,
                         const ExportOptions& options = {});

// One page drawn on a white picture at `dpi`.
QImage renderPageImage(const PreparedPage& page, int dpi);

// The cells of the spreadsheet exports: every text of every page at the row and column of its
// place, pages one under another. Exposed for the tests.
struct SheetCell {
    int row = 0, column = 0;
    QString text;
    QVariant value;   // a number or a date when the text shows one (see PreparedItem::value)
    DisplayFormat format;
};
struct Sheet {
    std::vector<SheetCell> cells;         // by row, then column
    std::vector<double> columnWidths;     // mm
    std::vector<double> rowHeights;       // mm
    std::vector<int> pageFirstRows;       // the first row of each page
    int rowCount() const { return int(rowHeights.size()); }
    int columnCount() const { return int(columnWidths.size()); }
};
Sheet buildSheet(const PreparedReport& report);

}  // namespace kit::report
