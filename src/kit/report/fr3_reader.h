// Reading report templates in the .fr3 XML form the report designer writes (see FORMAT.md for
// the subset). Parts outside the subset are skipped with a warning in the template; a file that
// is no template at all is an error naming the file and the reason.
#pragma once

#include "kit/report/report_model.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace kit::report {

// Any failure of the report engine; the text is fit to show to the user.
class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Parses template XML. `source` names the file in error texts. Throws ReportError.
ReportTemplate parseFr3(const QByteArray& xml, const QString& source = QString());
// Reads and parses a template file. Throws ReportError ("Не удалось загрузить отчет ...").
ReportTemplate loadFr3(const QString& fileName);

// The largest template file read: a report template with its pictures is some hundreds of
// kilobytes; a larger file is refused with the limit named.
inline constexpr qint64 MaxTemplateFileBytes = 32LL * 1024 * 1024;
// The bytes of a template file; ReportError when it cannot be read or exceeds the limit.
QByteArray readTemplateFile(const QString& fileName);

// The XML of an empty one-page A4 report; with a dataset name, it declares that dataset and
// holds one master data band on it, ready to be filled in an editor.
QByteArray emptyFr3(const QString& dataSetName = QString());

// Template lengths are written in screen pixels of 96 per inch.
constexpr double kPixelsPerMm = 96.0 / 25.4;

}  // namespace kit::report
