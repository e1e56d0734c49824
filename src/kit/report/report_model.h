// The report template as the engine holds it after reading a .fr3 file: pages of bands of
// objects. Every length is in millimetres; object positions are relative to their band, band
// widths to the page's printable area (inside the margins).
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace kit::report {

enum class HAlign { Left, Right, Center, Block };
enum class VAlign { Top, Bottom, Center };

// Frame lines of an object, as flags.
enum FrameLine { FrameLeft = 1, FrameRight = 2, FrameTop = 4, FrameBottom = 8 };

struct Frame {
    int lines = 0;
    double width = 0.26;  // mm
    QColor color = Qt::black;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// How a memo shows a value that is a number or a date.
struct DisplayFormat {
    enum class Kind { Text, Numeric, DateTime } kind = Kind::Text;
    QString format;            // "%2.2n", "#,##0.00", "dd.mm.yyyy"
    QString decimalSeparator;  // empty: ","
    friend bool operator==(const DisplayFormat&, const DisplayFormat&) = default;
};

struct FontStyle {
    QString family = QStringLiteral("Arial");
    double pointSize = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QColor color = Qt::black;
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

enum class ObjectKind { Memo, Picture, Line, Barcode };

struct ReportObject {
    ObjectKind kind = ObjectKind::Memo;
    QString name;
    double left = 0, top = 0, width = 0, height = 0;  // mm, relative to the band
    // memo
    QString text;
    QString dataSet, dataField;  // a memo bound to a field shows it when its text is empty
    bool allowExpressions = true;
    QString openDelimiter = QStringLiteral("["), closeDelimiter = QStringLiteral("]");
    FontStyle font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool hideZeros = false;
    Frame frame;
    QColor fill;  // invalid: transparent
    DisplayFormat format;
    // picture
    QImage picture;
    bool keepAspect = true;
    // line
    bool diagonal = false;
    // barcode: the value is the expression, else the field, else the text
    QString expression;
    bool calcCheckSum = true;
    bool showText = true;
    // printing
    bool visible = true;
    // Procedures of the template's script run at the object's events (empty: none): before it
    // prints, after its text took its data, after it printed.
    QString onBeforePrint, onAfterData, onAfterPrint;
    // While the object prints: the value of its one expression (or field), for handlers.
    QVariant value;
    friend bool operator==(const ReportObject&, const ReportObject&) = default;
};

enum class BandKind {
    ReportTitle,
    PageHeader,
    Header,       // header of a data band, printed before its first row
    GroupHeader,
    MasterData,
    GroupFooter,
    Footer,       // footer of a data band, printed after its last row
    PageFooter,
    ReportSummary,
};

struct Band {
    BandKind kind = BandKind::MasterData;
    QString name;
    double height = 0;  // mm
    double designTop = 0;  // mm: where the designer shows it; orders the data bands
    QString dataSet;    // master data: the user name of its dataset
    int rowCount = 0;   // master data without dataset: how many times it prints
    QString condition;  // group header: the expression whose change starts a group
    bool startNewPage = false;
    bool printOnFirstPage = true;  // page header/footer
    bool printOnLastPage = true;
    bool visible = true;
    // Handlers, as for objects: before the band prints, after a data band took its row, after
    // the band printed.
    QString onBeforePrint, onAfterData, onAfterPrint;
    std::vector<ReportObject> objects;
    friend bool operator==(const Band&, const Band&) = default;
};

struct PageTemplate {
    QString name;
    double paperWidth = 210, paperHeight = 297;  // mm, as the orientation shows them
    double leftMargin = 10, rightMargin = 10, topMargin = 10, bottomMargin = 10;
    bool landscape = false;
    std::vector<Band> bands;  // in the order the file lists them
    friend bool operator==(const PageTemplate&, const PageTemplate&) = default;
};

struct ReportTemplate {
    std::vector<PageTemplate> pages;
    QString script;                             // the template's script text
    QMap<QString, QString> datasetComponents;   // component name -> user name
    QList<QPair<QString, QString>> variables;   // name -> value expression (may be empty)
    QStringList warnings;                       // what was skipped while reading
    friend bool operator==(const ReportTemplate&, const ReportTemplate&) = default;
};

}  // namespace kit::report
