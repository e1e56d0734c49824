/*
 * Turns the XML of a report template into a ReportTemplate, and writes the XML of a minimal new
 * one. A load goes from readTemplateFile through parseFr3 to a Reader, which walks the document
 * once, forwards, from report to pages to bands to objects. Each reading step starts on an
 * element's start tag and must leave the reader at that element's end, or the loop above it loses
 * its place. Unknown elements become warnings in the template, while broken XML, a wrong root or a
 * report without pages throw ReportError. Positions and sizes of bands and objects arrive in
 * pixels and are kept in millimetres; paper sizes and margins are taken as they are.
 */
#include "kit/report/fr3_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <functional>
#include <optional>

namespace kit::report {

namespace {

using Attrs = QHash<QString, QString>;

// Copies names and values into strings of their own, so they stay usable after the reader moves on
// to the children.
Attrs attributesOf(const QXmlStreamReader& xml)
{
    Attrs a;
    for (const QXmlStreamAttribute& at : xml.attributes()) a.insert(at.name().toString(), at.value().toString());
    return a;
}

// Accepts a comma as the decimal sign: "12,5" gives 12.5. A missing attribute and one that is not
// a number both give `def`; so does "1,234.5", which turns into "1.234.5" and fails to convert.
double num(const Attrs& a, const char* key, double def = 0)
{
    const auto it = a.find(QLatin1String(key));
    if (it == a.end()) return def;
    bool ok = false;
    QString v = it->trimmed();
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    const double d = v.toDouble(&ok);
    return ok ? d : def;
}

// `def` applies only when the attribute is missing. A value that is present but is neither "True"
// in some letter case nor "1" counts as false, even where `def` is true.
bool flag(const Attrs& a, const char* key, bool def)
{
    const auto it = a.find(QLatin1String(key));
    if (it == a.end()) return def;
    return it->compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || *it == QLatin1String("1");
}

QString str(const Attrs& a, const char* key)
{
    return a.value(QLatin1String(key));
}

// A colour written as a Windows colour value (blue in the high byte); clNone and the system
// colours (negative values) give `systemColor`.
QColor colorOf(const QString& text, const QColor& systemColor)
{
    // 16711680 is 0xFF0000: the low and middle bytes are 0 and the third is 255, so the result is
    // pure blue. Text that is not a decimal number, an empty one included, also gives
    // `systemColor`.
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v == 0x1FFFFFFF) return systemColor;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// Memo texts stored as ".UTF8" hold UTF-8 bytes read as single characters.
QString decodeUtf8Attr(const QString& v)
{
    // A character above 0xFF cannot be a single byte, so the text is already decoded; toLatin1
    // below would destroy such characters.
    for (QChar c : v)
        if (c.unicode() > 0xFF) return v;
    const QByteArray bytes = v.toLatin1();
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = dec.decode(bytes);
    // Bytes that are not valid UTF-8 mean the text was ordinary Latin-1, so it is returned
    // unchanged. When they are valid, the pair U+00D0 U+009F becomes the one letter U+041F.
    return dec.hasError() ? v : s;
}

// The attribute is either a number, whose low four bits are taken directly as the Frame* mask, or
// a list of names such as "[ftLeft,ftTop]". Empty text fails the number conversion, matches no
// name and gives 0, no lines.
int frameLines(const QString& typ)
{
    bool ok = false;
    const int n = typ.toInt(&ok);
    if (ok) return n & 15;
    int lines = 0;
    if (typ.contains(QLatin1String("ftLeft"))) lines |= FrameLeft;
    if (typ.contains(QLatin1String("ftRight"))) lines |= FrameRight;
    if (typ.contains(QLatin1String("ftTop"))) lines |= FrameTop;
    if (typ.contains(QLatin1String("ftBottom"))) lines |= FrameBottom;
    return lines;
}

FontStyle fontOf(const Attrs& a)
{
    FontStyle f;
    if (a.contains(QStringLiteral("Font.Name"))) f.family = str(a, "Font.Name");
    if (a.contains(QStringLiteral("Font.Height"))) {
        // The sign is dropped and the height is taken as pixels at 96 per inch: -13 gives 13 * 72
        // / 96 = 9.75 points. A height of 0 leaves the default size of FontStyle. Font.Size is
        // looked at only when Font.Height is absent.
        const double h = std::abs(num(a, "Font.Height", -13));
        if (h > 0) f.pointSize = h * 72.0 / 96.0;
    } else if (a.contains(QStringLiteral("Font.Size"))) {
        f.pointSize = num(a, "Font.Size", 10);
    }
    const QString style = str(a, "Font.Style");
    bool ok = false;
    // The style is a bit mask or a list of names: 3 means bold and italic, as does
    // "[fsBold,fsItalic]". A missing style takes the second way and switches all four off.
    const int bits = style.toInt(&ok);
    if (ok) {
        f.bold = bits & 1;
        f.italic = bits & 2;
        f.underline = bits & 4;
        f.strikeOut = bits & 8;
    } else {
        f.bold = style.contains(QLatin1String("fsBold"));
        f.italic = style.contains(QLatin1String("fsItalic"));
        f.underline = style.contains(QLatin1String("fsUnderline"));
        f.strikeOut = style.contains(QLatin1String("fsStrikeOut"));
    }
    if (a.contains(QStringLiteral("Font.Color"))) f.color = colorOf(str(a, "Font.Color"), Qt::black);
    return f;
}

// Picture.PropData: the picture class name as a length-prefixed text, then for bitmaps a
// 32-bit size and the BMP file, for other classes the file itself.
QImage pictureOf(const QString& hex)
{
    const QByteArray data = QByteArray::fromHex(hex.toLatin1());
    if (data.isEmpty()) return {};
    // The cast keeps a length above 127 from turning negative. With a first byte of 10, the class
    // name takes bytes 1 to 10 and the picture starts at byte 11.
    const int n = static_cast<unsigned char>(data[0]);
    QByteArray rest = data.mid(1 + n);
    QImage img;
    // The class name is not consulted; the layouts are simply tried in turn: the file right after
    // the name, then the file after a 4-byte size, then the whole data with no name in front. If
    // none loads, the result is a null image.
    if (img.loadFromData(rest)) return img;
    if (rest.size() > 4 && img.loadFromData(rest.mid(4))) return img;
    img.loadFromData(data);
    return img;
}

// Pixels to millimetres; a missing or unreadable attribute gives 0.
double mm(const Attrs& a, const char* key)
{
    return num(a, key) / kPixelsPerMm;
}

// Fills what all kinds of objects share, so readBand calls it before it knows the class. An object
// without a Visible attribute is visible.
void readGeometry(ReportObject& o, const Attrs& a)
{
    o.name = str(a, "Name");
    o.left = mm(a, "Left");
    o.top = mm(a, "Top");
    o.width = mm(a, "Width");
    o.height = mm(a, "Height");
    o.visible = flag(a, "Visible", true);
    o.onBeforePrint = str(a, "OnBeforePrint").trimmed();
    o.onAfterData = str(a, "OnAfterData").trimmed();
    o.onAfterPrint = str(a, "OnAfterPrint").trimmed();
}

// The order is a priority, and the first attribute present wins even if it is empty. Only
// Memo.UTF8 needs its bytes decoded; the others are used as read.
QString memoText(const Attrs& a)
{
    if (a.contains(QStringLiteral("Memo.UTF8W"))) return str(a, "Memo.UTF8W");
    if (a.contains(QStringLiteral("Memo.UTF8"))) return decodeUtf8Attr(str(a, "Memo.UTF8"));
    if (a.contains(QStringLiteral("Text"))) return str(a, "Text");
    return str(a, "Memo.Text");
}

// Also used for barcodes, which share these attributes. It sets `kind` to Memo, so a caller
// reading another kind must set its own afterwards. `components` maps component names to the data
// set names used in the report.
void readMemo(ReportObject& o, const Attrs& a, const QMap<QString, QString>& components)
{
    o.kind = ObjectKind::Memo;
    o.text = memoText(a);
    o.text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    o.dataField = str(a, "DataField");
    o.dataSet = str(a, "DataSetName");
    // DataSetName has priority. Otherwise the component name is translated, and a component that
    // was not registered keeps its own name.
    if (o.dataSet.isEmpty()) o.dataSet = components.value(str(a, "DataSet"), str(a, "DataSet"));
    o.allowExpressions = flag(a, "AllowExpressions", true);
    const QString delims = str(a, "ExpressionDelimiters");
    // "<,>" gives "<" and ">". The text is cut at the first comma, and everything after it is the
    // closing delimiter; without a comma the object's default delimiters stay.
    if (delims.contains(QLatin1Char(','))) {
        o.openDelimiter = delims.section(QLatin1Char(','), 0, 0);
        o.closeDelimiter = delims.section(QLatin1Char(','), 1);
    }
    o.font = fontOf(a);
    const QString h = str(a, "HAlign");
    o.hAlign = h == QLatin1String("haRight")    ? HAlign::Right
               : h == QLatin1String("haCenter") ? HAlign::Center
               : h == QLatin1String("haBlock")  ? HAlign::Block
                                                : HAlign::Left;
    const QString v = str(a, "VAlign");
    o.vAlign = v == QLatin1String("vaBottom") ? VAlign::Bottom : v == QLatin1String("vaCenter") ? VAlign::Center : VAlign::Top;
    o.wordWrap = flag(a, "WordWrap", true);
    o.hideZeros = flag(a, "HideZeros", false);
    o.frame.lines = frameLines(str(a, "Frame.Typ"));
    if (a.contains(QStringLiteral("Frame.Width"))) o.frame.width = num(a, "Frame.Width", 1) / kPixelsPerMm;
    if (a.contains(QStringLiteral("Frame.Color"))) o.frame.color = colorOf(str(a, "Frame.Color"), Qt::black);
    // An invalid colour stands for no fill here, which is what clNone and the system colours
    // become.
    if (a.contains(QStringLiteral("Color"))) o.fill = colorOf(str(a, "Color"), QColor());
    const QString kind = str(a, "DisplayFormat.Kind");
    o.format.format = str(a, "DisplayFormat.FormatStr");
    o.format.decimalSeparator = str(a, "DisplayFormat.DecimalSeparator");
    // A format string without a kind is taken as numeric. Other kinds leave the default of
    // DisplayFormat, though the format string is still stored.
    if (kind == QLatin1String("fkNumeric")) o.format.kind = DisplayFormat::Kind::Numeric;
    else if (kind == QLatin1String("fkDateTime")) o.format.kind = DisplayFormat::Kind::DateTime;
    else if (kind.isEmpty() && !o.format.format.isEmpty()) o.format.kind = DisplayFormat::Kind::Numeric;
}

// The reader's own error texts are English: the person who chose the file is told in Russian.
QString xmlErrorText(const QXmlStreamReader& xml)
{
    switch (xml.error()) {
    case QXmlStreamReader::PrematureEndOfDocumentError:
        return QStringLiteral("файл оборван, документ не закончен");
    case QXmlStreamReader::NotWellFormedError:
        return QStringLiteral("текст не является правильным документом XML");
    case QXmlStreamReader::UnexpectedElementError:
        return QStringLiteral("неожиданный элемент");
    case QXmlStreamReader::CustomError:
        return xml.errorString();
    case QXmlStreamReader::NoError:
        break;
    }
    return QStringLiteral("документ не читается");
}

// Holds the state of one parse: the template being filled, together with the warnings gathered on
// the way.
struct Reader {
    ReportTemplate t;
    QString source;

    void warn(const QString& text) { t.warnings << text; }

    // Names are matched exactly, with letter case. An empty result tells readPage that the element
    // is no band it knows and has to be skipped.
    std::optional<BandKind> bandKind(QStringView cls)
    {
        static const QHash<QString, BandKind> kinds = {
            {QStringLiteral("TfrxReportTitle"), BandKind::ReportTitle},
            {QStringLiteral("TfrxPageHeader"), BandKind::PageHeader},
            {QStringLiteral("TfrxHeader"), BandKind::Header},
            {QStringLiteral("TfrxGroupHeader"), BandKind::GroupHeader},
            {QStringLiteral("TfrxMasterData"), BandKind::MasterData},
            {QStringLiteral("TfrxGroupFooter"), BandKind::GroupFooter},
            {QStringLiteral("TfrxFooter"), BandKind::Footer},
            {QStringLiteral("TfrxPageFooter"), BandKind::PageFooter},
            {QStringLiteral("TfrxReportSummary"), BandKind::ReportSummary},
        };
        const auto it = kinds.find(cls.toString());
        if (it == kinds.end()) return std::nullopt;
        return *it;
    }

    void skipElement(QXmlStreamReader& xml, const QString& where)
    {
        // The name has to be taken before skipCurrentElement moves the reader past the element and
        // all its children.
        const Attrs a = attributesOf(xml);
        const QString name = a.value(QStringLiteral("Name"));
        warn(QStringLiteral("%1: пропущен объект %2%3").arg(where, xml.name().toString(),
                                                             name.isEmpty() ? QString() : QStringLiteral(" (") + name + QLatin1Char(')')));
        xml.skipCurrentElement();
    }

    // Expects the reader on the band's start tag and returns with it on the band's end tag.
    // Objects are appended in document order.
    void readBand(QXmlStreamReader& xml, PageTemplate& page, BandKind kind)
    {
        const Attrs a = attributesOf(xml);
        Band b;
        b.kind = kind;
        b.name = str(a, "Name");
        b.height = mm(a, "Height");
        b.designTop = mm(a, "Top");
        b.dataSet = str(a, "DataSetName");
        // Uses the same rule as in readMemo: the table from Datasets translates the component, so
        // it must have been read before this page.
        if (b.dataSet.isEmpty() && a.contains(QStringLiteral("DataSet")))
            b.dataSet = t.datasetComponents.value(str(a, "DataSet"), str(a, "DataSet"));
        b.rowCount = int(num(a, "RowCount", 0));
        b.condition = str(a, "Condition");
        b.startNewPage = flag(a, "StartNewPage", false);
        b.printOnFirstPage = flag(a, "PrintOnFirstPage", true);
        b.printOnLastPage = flag(a, "PrintOnLastPage", true);
        b.visible = flag(a, "Visible", true);
        b.onBeforePrint = str(a, "OnBeforePrint").trimmed();
        b.onAfterData = str(a, "OnAfterData").trimmed();
        b.onAfterPrint = str(a, "OnAfterPrint").trimmed();
        // Returns false at the band's end tag, and also on an XML error; the error is picked up at
        // the end of read().
        while (xml.readNextStartElement()) {
            const QString cls = xml.name().toString();
            const Attrs oa = attributesOf(xml);
            ReportObject o;
            readGeometry(o, oa);
            if (cls == QLatin1String("TfrxMemoView") || cls == QLatin1String("TfrxSysMemoView")) {
                readMemo(o, oa, t.datasetComponents);
            } else if (cls == QLatin1String("TfrxPictureView")) {
                o.kind = ObjectKind::Picture;
                o.picture = pictureOf(str(oa, "Picture.PropData"));
                o.keepAspect = flag(oa, "KeepAspectRatio", true);
                o.frame.lines = frameLines(str(oa, "Frame.Typ"));
            } else if (cls == QLatin1String("TfrxLineView")) {
                o.kind = ObjectKind::Line;
                o.diagonal = flag(oa, "Diagonal", false);
                o.frame.width = num(oa, "Frame.Width", 1) / kPixelsPerMm;
                o.frame.color = colorOf(str(oa, "Frame.Color"), Qt::black);
            } else if (cls == QLatin1String("TfrxBarCodeView")) {
                const QString type = str(oa, "BarType");
                // The warning does not stop the reading: the object still becomes a Barcode. A
                // missing type gives no warning.
                if (!type.isEmpty() && type != QLatin1String("bcCodeEAN13")) {
                    warn(QStringLiteral("%1: штрих-код %2 вида %3 печатается текстом").arg(b.name, o.name, type));
                }
                // Must come before the lines below, since it sets the kind to Memo and the
                // alignment from HAlign; both are overwritten here for a barcode.
                readMemo(o, oa, t.datasetComponents);
                o.kind = ObjectKind::Barcode;
                o.expression = str(oa, "Expression");
                o.calcCheckSum = flag(oa, "CalcCheckSum", true);
                o.showText = flag(oa, "ShowText", true);
                o.hAlign = HAlign::Center;
            } else {
                skipElement(xml, b.name);
                // skipElement has already consumed the element. Falling through to the second skip
                // would swallow the rest of the band, and an object of unknown class would be
                // added.
                continue;
            }
            // Moves to the object's end tag. Without it the loop would take the object's children
            // for objects of the band.
            xml.skipCurrentElement();
            b.objects.push_back(std::move(o));
        }
        page.bands.push_back(std::move(b));
    }

    void readPage(QXmlStreamReader& xml)
    {
        const Attrs a = attributesOf(xml);
        PageTemplate p;
        p.name = str(a, "Name");
        // Paper and margins are written in millimetres, so they go through num and not mm. The
        // defaults are an A4 sheet with margins of 10.
        p.paperWidth = num(a, "PaperWidth", 210);
        p.paperHeight = num(a, "PaperHeight", 297);
        p.leftMargin = num(a, "LeftMargin", 10);
        p.rightMargin = num(a, "RightMargin", 10);
        p.topMargin = num(a, "TopMargin", 10);
        p.bottomMargin = num(a, "BottomMargin", 10);
        p.landscape = str(a, "Orientation") == QLatin1String("poLandscape");
        // The sides are swapped only when they still describe an upright sheet: 210 x 297 becomes
        // 297 x 210, while a page stored as 297 x 210 stays as it is.
        if (p.landscape && p.paperWidth < p.paperHeight) std::swap(p.paperWidth, p.paperHeight);
        while (xml.readNextStartElement()) {
            // Only bands are read at this level; an object lying directly on the page is skipped
            // with a warning.
            if (const auto kind = bandKind(xml.name())) readBand(xml, p, *kind);
            else skipElement(xml, p.name);
        }
        t.pages.push_back(std::move(p));
    }

    // Hands the attributes of each direct child to `take` and passes over whatever the child
    // contains.
    void readItems(QXmlStreamReader& xml, const std::function<void(const Attrs&)>& take)
    {
        while (xml.readNextStartElement()) {
            take(attributesOf(xml));
            xml.skipCurrentElement();
        }
    }

    // Sections are handled in document order, so Datasets helps only the pages that follow it. A
    // page read earlier keeps the component names.
    void read(QXmlStreamReader& xml)
    {
        if (!xml.readNextStartElement()) throw ReportError(QStringLiteral("файл пуст или не является XML"));
        if (xml.name() != QLatin1String("TfrxReport"))
            throw ReportError(QStringLiteral("это не шаблон отчета (корневой элемент %1)").arg(xml.name().toString()));
        const Attrs root = attributesOf(xml);
        t.script = root.value(QStringLiteral("ScriptText.Text"));
        t.script.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        while (xml.readNextStartElement()) {
            const QStringView n = xml.name();
            if (n == QLatin1String("Datasets")) {
                readItems(xml, [this](const Attrs& a) {
                    const QString user = a.value(QStringLiteral("DataSetName"));
                    // An item without a DataSet attribute is registered under its user name. Items
                    // without a user name are ignored, and a repeated component takes the last
                    // name given.
                    const QString comp = a.value(QStringLiteral("DataSet"), user);
                    if (!user.isEmpty()) t.datasetComponents.insert(comp, user);
                });
            } else if (n == QLatin1String("Variables")) {
                readItems(xml, [this](const Attrs& a) {
                    const QString name = a.value(QStringLiteral("Name"));
                    // Names that begin with a blank are the designer's categories.
                    if (!name.isEmpty() && !name.startsWith(QLatin1Char(' ')))
                        t.variables.append({name, a.value(QStringLiteral("Value"))});
                });
            } else if (n == QLatin1String("TfrxReportPage")) {
                readPage(xml);
            } else if (n == QLatin1String("TfrxDataPage") || n == QLatin1String("Styles")) {
                // Skipped without a warning, unlike the unknown elements below.
                xml.skipCurrentElement();
            } else {
                skipElement(xml, QStringLiteral("Отчет"));
            }
        }
        // The loops above end in the same way on a closing tag and on an error, so this check
        // tells a finished document from a broken one. It comes before the page check so that a
        // file broken early reports the XML error and its line, not missing pages.
        if (xml.hasError()) throw ReportError(QStringLiteral("ошибка XML в строке %1: %2").arg(xml.lineNumber()).arg(xmlErrorText(xml)));
        if (t.pages.empty()) throw ReportError(QStringLiteral("в шаблоне нет ни одной страницы"));
    }
};

// Each call has a Reader of its own, so pages and warnings from a failed parse cannot leak into
// another.
ReportTemplate parseOnce(const QByteArray& xml)
{
    Reader r;
    QXmlStreamReader x(xml);
    r.read(x);
    // A member is not moved out by itself on return; without std::move the whole template would be
    // copied.
    return std::move(r.t);
}

}  // namespace

ReportTemplate parseFr3(const QByteArray& xml, const QString& source)
{
    // Stands in for the file name in messages when the XML did not come from a file.
    const QString file = source.isEmpty() ? QStringLiteral("(шаблон)") : source;
    try {
        try {
            return parseOnce(xml);
        } catch (const ReportError&) {
            // Older designers wrote Windows-1251 text under a UTF-8 declaration: read it again as that.
            QStringDecoder utf8(QStringDecoder::Utf8);
            (void)utf8.decode(xml);
            if (!utf8.hasError()) throw;
            QStringDecoder cp("windows-1251");
            QString text = cp.decode(xml);
            text.replace(QRegularExpression(QStringLiteral("encoding=\"[^\"]*\"")), QStringLiteral("encoding=\"utf-8\""));
            return parseOnce(text.toUtf8());
        }
    } catch (const ReportError& e) {
        // Reader's messages give only the reason; the file is named here, once, for all of them.
        throw ReportError(QStringLiteral("Не удалось загрузить отчет \"%1\": %2").arg(file, e.text()));
    }
}

// Throws ReportError with the complete message, file name included, because these failures do not
// pass through parseFr3.
QByteArray readTemplateFile(const QString& fileName)
{
    QFile f(fileName);
    // The system's reason is English: the person is told in Russian.
    if (!f.exists())
        throw ReportError(QStringLiteral("Не удалось загрузить отчет \"%1\": файл не найден.").arg(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("Не удалось загрузить отчет \"%1\": файл не удалось открыть для чтения.").arg(fileName));
    // Checked before readAll, so that an oversized file is not brought into memory. A file of
    // exactly the limit is accepted.
    if (f.size() > MaxTemplateFileBytes)
        throw ReportError(QStringLiteral("Не удалось загрузить отчет \"%1\": файл больше %2 МБ, шаблон такого размера "
                                         "не загружается.")
                              .arg(fileName)
                              .arg(MaxTemplateFileBytes / (1024 * 1024)));
    return f.readAll();
}

// The name goes along as `source` so that parse errors can name the file.
ReportTemplate loadFr3(const QString& fileName)
{
    return parseFr3(readTemplateFile(fileName), fileName);
}

// Builds the smallest template that read() accepts: a report with one page. With a data set name
// it also registers the set and adds a master band bound to it; with an empty name both are left
// out.
QByteArray emptyFr3(const QString& dataSetName)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QXmlStreamWriter w(&buf);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("TfrxReport"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("4.0"));
    w.writeAttribute(QStringLiteral("ScriptLanguage"), QStringLiteral("PascalScript"));
    w.writeAttribute(QStringLiteral("ScriptText.Text"), QStringLiteral("begin\r\n\r\nend."));
    if (!dataSetName.isEmpty()) {
        w.writeStartElement(QStringLiteral("Datasets"));
        // An empty element takes the attributes written after it and needs no writeEndElement; the
        // one below closes Datasets.
        w.writeEmptyElement(QStringLiteral("item"));
        w.writeAttribute(QStringLiteral("DataSet"), dataSetName);
        w.writeAttribute(QStringLiteral("DataSetName"), dataSetName);
        w.writeEndElement();
    }
    w.writeStartElement(QStringLiteral("TfrxReportPage"));
    w.writeAttribute(QStringLiteral("Name"), QStringLiteral("Page1"));
    w.writeAttribute(QStringLiteral("PaperWidth"), QStringLiteral("210"));
    w.writeAttribute(QStringLiteral("PaperHeight"), QStringLiteral("297"));
    w.writeAttribute(QStringLiteral("PaperSize"), QStringLiteral("9"));
    for (const char* m : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"})
        w.writeAttribute(QLatin1String(m), QStringLiteral("10"));
    if (!dataSetName.isEmpty()) {
        w.writeEmptyElement(QStringLiteral("TfrxMasterData"));
        w.writeAttribute(QStringLiteral("Name"), QStringLiteral("MasterData1"));
        // Sizes are in pixels at 96 per inch: 18.89765 is 5 mm, and 718.1107 is 190 mm, the 210 mm
        // sheet less its two side margins of 10.
        w.writeAttribute(QStringLiteral("Height"), QStringLiteral("18.89765"));
        w.writeAttribute(QStringLiteral("Width"), QStringLiteral("718.1107"));
        w.writeAttribute(QStringLiteral("DataSet"), dataSetName);
        w.writeAttribute(QStringLiteral("DataSetName"), dataSetName);
    }
    // Closes the page, and the next call closes the report; the band was an empty element and has
    // no end of its own.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

}  // namespace kit::report
