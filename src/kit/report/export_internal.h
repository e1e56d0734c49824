// What the export writers share: the writing beside the target, pictures of single items,
// colours, and the writers of each format (export*.cpp).
#pragma once

#include "kit/report/export.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kit::report::exporting {

// Writes through `write` into "<fileName>.part" and puts it in place of fileName when it
// succeeded; a failure removes the part and throws ReportError naming the file.
void writeReplacing(const QString& fileName, const std::function<void(const QString& partFile)>& write);
// The same for a file made of bytes.
void writeBytes(const QString& fileName, const QByteArray& bytes);

// A picture, a barcode or a slanted line alone on a transparent picture of its rectangle.
QImage renderItem(const PreparedItem& item, int dpi);
QByteArray pngBytes(const QImage& image);

// Lines along an edge of their rectangle are drawn as borders in documents; others as pictures.
bool isHorizontalLine(const PreparedItem& item);
bool isVerticalLine(const PreparedItem& item);

QString cssColor(const QColor& c);

// Writers of each format into a file (the dispatcher takes care of the replacing).
void writeHtml(const PreparedReport& report, const QString& file, const ExportOptions& options);
void writeRtf(const PreparedReport& report, const QString& file);
void writeCsv(const PreparedReport& report, const QString& file);
void writeXlsx(const PreparedReport& report, const QString& file, const ExportOptions& options);
void writeOds(const PreparedReport& report, const QString& file);
void writeExcelXml(const PreparedReport& report, const QString& file, const ExportOptions& options);
void writeOdt(const PreparedReport& report, const QString& file, const ExportOptions& options);
void writeTiff(const PreparedReport& report, const QString& file, const ExportOptions& options);
void writeGif(const QImage& page, const QString& file);

// A spreadsheet number format ("0.00", "#,##0.00", "dd.mm.yyyy") for a cell of that value and
// display format; empty for the general format.
QString sheetNumberFormat(const QVariant& value, const DisplayFormat& format);
bool isDateValue(const QVariant& value);

}  // namespace kit::report::exporting
