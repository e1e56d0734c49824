// Drawing prepared pages through QPainter: on screen, on a printer, into a PDF file (texts stay
// texts there, so they can be searched and copied).
#pragma once

#include "kit/report/prepared.h"

#include <QString>

class QPainter;
class QWidget;

namespace kit::report {

// Draws one page with its top left corner at the painter's origin, `pxPerMm` device pixels to
// the millimetre.
void paintPage(QPainter& painter, const PreparedPage& page, double pxPerMm);

// Writes every page into a PDF file. Throws ReportError when the file cannot be written.
void exportPdf(const PreparedReport& report, const QString& fileName, const QString& title = QString());

struct PrintOptions {
    bool showDialog = true;   // the printer dialog (through the prompt service) first
    QString printerName;      // empty: the default printer
    QString documentName;
    QWidget* parent = nullptr;
};

// Prints every page. Returns false when the printer dialog was cancelled; throws ReportError
// when the printer cannot be used.
bool printReport(const PreparedReport& report, const PrintOptions& options);

}  // namespace kit::report
