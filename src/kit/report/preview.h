// The preview window of a prepared report: the pages one under another, zoom, "Печать" and
// "Экспорт" with "Экспорт в ..." for every export format.
#pragma once

#include "kit/report/export.h"
#include "kit/report/prepared.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QScrollArea;

namespace kit::report {

class PreviewPages;

class ReportPreview : public QWidget {
    Q_OBJECT
public:
    // Holds its own copy of the pages. `title` names the report in the caption and is the
    // default PDF file name.
    ReportPreview(PreparedReport report, QString title, QWidget* parent = nullptr);

    const PreparedReport& report() const { return m_report; }
    QString title() const { return m_title; }
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);

    // The toolbar commands (also callable from tests). An export asks for the file name (the
    // report's title with the format's extension) and writes it; false when cancelled or failed
    // (the failure shown).
    bool print();
    bool exportTo(ExportFormat format);
    bool exportToPdf() { return exportTo(ExportFormat::Pdf); }
    // The files the last export wrote.
    QStringList lastExportFiles() const { return m_lastExport; }

private:
    PreparedReport m_report;
    QString m_title;
    double m_zoom = 1.0;
    PreviewPages* m_pages = nullptr;
    QScrollArea* m_scroll = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QStringList m_lastExport;
};

// Shows a new preview window (deleted when closed) and returns it.
ReportPreview* showPreview(const PreparedReport& report, const QString& title, QWidget* parent = nullptr);

}  // namespace kit::report
