/*
 * Lets a report script read and change the template being prepared. RegisterClasses puts the
 * classes and constants on a script scope, NamedObjects lists what a template offers, and
 * ObjectValue wraps one name as a script value. A property access turns that value back into its
 * Ref, looks the name up through the TemplateSource and works on what it finds, converting lengths
 * and colours on the way. Fonts, frames and memo lines are Refs too, carrying their owner's name
 * under another class. The classes must be registered before ObjectValue runs, since it searches
 * for them by name.
 */
#include "core/ReportScriptObjects.h"

#include "kit/report/fr3_reader.h"

#include <cmath>
#include <memory>

using kit::report::Band;
using kit::report::BandKind;
using kit::report::HAlign;
using kit::report::ObjectKind;
using kit::report::PageTemplate;
using kit::report::ReportObject;
using kit::report::ReportTemplate;
using kit::report::VAlign;
using kit::script::Args;
using kit::script::ClassInfo;
using kit::script::Object;
using kit::script::ScriptError;
using kit::script::Type;
using kit::script::Value;

namespace report_script {

namespace {

// Stands for no colour in both directions: colorToValue returns it for an invalid QColor, and
// clNone carries it into scripts. It lies above 0xFFFFFF, so no mix of red, green and blue can
// equal it.
constexpr qint64 kColorNone = 0x1FFFFFFF;

// Non-owning pointers that ObjectValue looks up once; the parts made from a value share them, so
// reaching Memo1.Font needs no scope. A pointer is null when its class was not found.
struct Classes {
    const ClassInfo* font = nullptr;
    const ClassInfo* frame = nullptr;
    const ClassInfo* lines = nullptr;
};

// A page, band or object by name, or one of its parts (its font, frame or memo lines).
struct Ref : Object {
    enum class Part { Self, Font, Frame, Lines };
    Ref(const ClassInfo* cls, QString n, TemplateSource s, std::shared_ptr<const Classes> c, Part p = Part::Self)
        : Object(cls), name(std::move(n)), source(std::move(s)), classes(std::move(c)), part(p) {}
    // The key find() searches by, ignoring case. A part keeps the name of the object it belongs
    // to.
    QString name;
    // Asked again at each lookup, so the same value can serve one preparing after another; it may
    // be empty or return null.
    TemplateSource source;
    std::shared_ptr<const Classes> classes;
    Part part;
};

// Filled from the outside in: a page sets only page, a band sets page and band, an object sets all
// three. A non-null band therefore does not mean that a band was named, and callers must test
// object first. The pointers lead into the template's own containers, so use them within one
// access and do not store them.
struct Found {
    PageTemplate* page = nullptr;
    Band* band = nullptr;
    ReportObject* object = nullptr;
};

// The cast is unchecked. It holds because ObjectValue and part() build the values of these classes
// as Ref; a value of another C++ type under one of these classes would break every accessor.
Ref& ref(Object& o) { return static_cast<Ref&>(o); }

// Walks the pages in order, testing a page's name, then each band's, then that band's objects, and
// returns the first match. If two items share a name, the later one cannot be reached from a
// script. It either returns a Found with at least the page set or throws, so callers need no check
// for an empty result.
Found find(const Ref& r)
{
    ReportTemplate* t = r.source ? r.source() : nullptr;
    // An empty source and a source returning null both end here, as a script error that names the
    // object.
    if (!t)
        throw ScriptError(QStringLiteral("Объект отчета %1 доступен только во время построения отчета").arg(r.name));
    for (PageTemplate& p : t->pages) {
        if (p.name.compare(r.name, Qt::CaseInsensitive) == 0)
            return {&p, nullptr, nullptr};
        for (Band& b : p.bands) {
            if (b.name.compare(r.name, Qt::CaseInsensitive) == 0)
                return {&p, &b, nullptr};
            for (ReportObject& o : b.objects)
                if (o.name.compare(r.name, Qt::CaseInsensitive) == 0)
                    return {&p, &b, &o};
        }
    }
    throw ScriptError(QStringLiteral("В отчете нет объекта %1").arg(r.name));
}

// For properties that only page objects have. A name that belongs to a page or a band raises a
// script error instead of yielding a null object, so accessors can use the reference directly.
ReportObject& object(Object& self)
{
    const Found f = find(ref(self));
    if (!f.object)
        throw ScriptError(QStringLiteral("%1 не является объектом страницы отчета").arg(ref(self).name));
    return *f.object;
}

// Packs red into the low byte, then green, then blue: QColor(255, 128, 0) gives 255 + 128 * 256 =
// 33023, or 0x0080FF. Alpha is dropped.
qint64 colorToValue(const QColor& c)
{
    if (!c.isValid())
        return kColorNone;
    return qint64(c.red()) | (qint64(c.green()) << 8) | (qint64(c.blue()) << 16);
}

// Undoes colorToValue: 0x0080FF gives red 0xFF, green 0x80, blue 0. The none value and negative
// numbers have no such bytes; noneIsInvalid decides whether they become an invalid QColor, as a
// fill may be, or black, as fonts and frames need a colour.
QColor colorFromScript(const Value& v, bool noneIsInvalid)
{
    const qint64 n = v.toInt();
    if (n == kColorNone || n < 0)
        return noneIsInvalid ? QColor() : QColor(Qt::black);
    return QColor(int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF));
}

// The model keeps millimetres and scripts see pixels, so getters go through px and setters through
// mm. A length stored without its conversion would be off by the factor kPixelsPerMm.
double px(double mm) { return mm * kit::report::kPixelsPerMm; }
double mm(const Value& v) { return v.toReal() / kit::report::kPixelsPerMm; }

// Builds the script's form of a set: an array of the codes whose flag is true, in the order given.
// Bold and underlined text gives [0, 2]; no flag set gives an empty array, not an empty value.
Value setOf(std::initializer_list<std::pair<bool, int>> members)
{
    auto a = std::make_shared<kit::script::ArrayData>();
    for (const auto& [on, code] : members)
        if (on)
            a->items.push_back(Value(code));
    return Value::fromArray(a);
}

// The members of a set value (a set literal or an array of codes); a plain number is taken as
// the bits the template file writes.
std::vector<int> setMembers(const Value& v)
{
    // Codes are passed on unfiltered, duplicates included, so the callers ignore those they do not
    // know.
    std::vector<int> out;
    if (v.type() == Type::Array) {
        for (const Value& item : v.toArray()->items)
            out.push_back(int(item.toInt()));
        return out;
    }
    // Bit i stands for member i, and only the low eight bits are looked at: 5 is binary 101 and
    // gives members 0 and 2, which the font style reads as bold and underline.
    const std::int64_t bits = v.toInt();
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i))
            out.push_back(i);
    return out;
}

// The names returned here must match those registered in registerComponent, since ObjectValue
// finds the class by this text. A kind without a case gets the general TfrxBand, which has the
// same properties.
QString className(const Band& b)
{
    switch (b.kind) {
    case BandKind::ReportTitle: return QStringLiteral("TfrxReportTitle");
    case BandKind::PageHeader: return QStringLiteral("TfrxPageHeader");
    case BandKind::Header: return QStringLiteral("TfrxHeader");
    case BandKind::GroupHeader: return QStringLiteral("TfrxGroupHeader");
    case BandKind::MasterData: return QStringLiteral("TfrxMasterData");
    case BandKind::GroupFooter: return QStringLiteral("TfrxGroupFooter");
    case BandKind::Footer: return QStringLiteral("TfrxFooter");
    case BandKind::PageFooter: return QStringLiteral("TfrxPageFooter");
    case BandKind::ReportSummary: return QStringLiteral("TfrxReportSummary");
    }
    return QStringLiteral("TfrxBand");
}

QString className(const ReportObject& o)
{
    switch (o.kind) {
    case ObjectKind::Memo: return QStringLiteral("TfrxMemoView");
    case ObjectKind::Picture: return QStringLiteral("TfrxPictureView");
    case ObjectKind::Line: return QStringLiteral("TfrxLineView");
    case ObjectKind::Barcode: return QStringLiteral("TfrxBarCodeView");
    }
    return QStringLiteral("TfrxView");
}

// Makes the value behind Font, Frame, Memo and Lines. It copies the owner's name and source under
// the part's class, so the part's properties find the owner again by name and no part is stored in
// the template.
Value part(Object& self, Ref::Part p)
{
    // The lookup result is dropped on purpose: it makes Band1.Font fail here, at the part, rather
    // than at the first property read from it.
    Ref& r = ref(self);
    (void)object(self);   // the object must exist, and be an object of a page
    const ClassInfo* cls = p == Ref::Part::Font ? r.classes->font : p == Ref::Part::Frame ? r.classes->frame : r.classes->lines;
    return Value(std::shared_ptr<Object>(std::make_shared<Ref>(cls, r.name, r.source, r.classes, p)));
}

// Splits a text into the lines a script counts. Empty text has no lines, and one closing line
// break ends the last line instead of starting another: "a\nb\n" gives two lines, while "a\n\n"
// gives "a" and an empty one.
QStringList memoLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    QString t = text;
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    return t.split(QLatin1Char('\n'));
}

void registerComponent(kit::script::Scope& scope)
{
    ClassInfo& c = scope.addClass(QStringLiteral("TfrxComponent"), QStringLiteral("TObject"));
    // Answers from the Ref alone, so it works with no template in preparation. It has no setter,
    // because the name is the key of every lookup.
    c.addProperty(QStringLiteral("Name"), Type::String, [](Object& self, Args&) { return Value(ref(self).name); });
    // Geometry: objects by their four numbers, bands by their height (and where the designer
    // shows them), pages by their paper.
    auto length = [&c](const char* name, double ReportObject::*field) {
        // The inner lambdas copy name as a pointer and outlive this call, so length must be given
        // string literals.
        c.addProperty(
            QString::fromLatin1(name), Type::Real,
            [field, name](Object& self, Args&) -> Value {
                // The object is tested first because its band is set as well. For a band the
                // property is told apart by its name, and whatever remains, a band's Left and all
                // four lengths of a page, reads as 0.
                const Found f = find(ref(self));
                if (f.object)
                    return Value(px(f.object->*field));
                if (f.band && QLatin1String(name) == QLatin1String("Height"))
                    return Value(px(f.band->height));
                if (f.band && QLatin1String(name) == QLatin1String("Top"))
                    return Value(px(f.band->designTop));
                // A band stores no width, so it is what the margins leave of the paper: 210 mm
                // with margins of 10 and 10 gives 190 mm, about 718 pixels.
                if (f.band && QLatin1String(name) == QLatin1String("Width"))
                    return Value(px(f.page->paperWidth - f.page->leftMargin - f.page->rightMargin));
                return Value(0);
            },
            [field, name](Object& self, Args&, const Value& v) {
                // Objects take any number, negative ones included, while a band accepts only
                // Height, held at 0 or above. Other assignments to bands, and all to pages, are
                // ignored without an error.
                const Found f = find(ref(self));
                if (f.object)
                    f.object->*field = mm(v);
                else if (f.band && QLatin1String(name) == QLatin1String("Height"))
                    f.band->height = std::max(0.0, mm(v));
            });
    };
    length("Left", &ReportObject::left);
    length("Top", &ReportObject::top);
    length("Width", &ReportObject::width);
    length("Height", &ReportObject::height);
    c.addProperty(
        QStringLiteral("Visible"), Type::Bool,
        [](Object& self, Args&) -> Value {
            // A page has no flag here: it reads as visible, and assigning to it does nothing.
            const Found f = find(ref(self));
            return Value(f.object ? f.object->visible : f.band ? f.band->visible : true);
        },
        [](Object& self, Args&, const Value& v) {
            const Found f = find(ref(self));
            if (f.object)
                f.object->visible = v.toBool();
            else if (f.band)
                f.band->visible = v.toBool();
        });
    c.addProperty(
        QStringLiteral("Text"), Type::String, [](Object& self, Args&) { return Value(object(self).text); },
        [](Object& self, Args&, const Value& v) {
            // Script line ends are brought to the single "\n" that memoLines splits on; a leftover
            // "\r" would stay at the end of each line. Unlike the Text of the memo lines, a
            // closing line break is kept.
            QString t = v.toString();
            t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            object(self).text = t;
        });
    c.addProperty(QStringLiteral("Memo"), Type::Object, [](Object& self, Args&) { return part(self, Ref::Part::Lines); });
    c.addProperty(QStringLiteral("Lines"), Type::Object, [](Object& self, Args&) { return part(self, Ref::Part::Lines); });
    c.addProperty(QStringLiteral("Font"), Type::Object, [](Object& self, Args&) { return part(self, Ref::Part::Font); });
    c.addProperty(QStringLiteral("Frame"), Type::Object, [](Object& self, Args&) { return part(self, Ref::Part::Frame); });
    c.addProperty(QStringLiteral("Value"), Type::Variant, [](Object& self, Args&) -> Value {
        // Gives the object's value the nearest script type, so a handler can compare or add it.
        // Whole numbers stay whole, and a date without time becomes midnight of that day. Null
        // gives an empty value. The rest becomes a real if it converts, so the text "12.5" reads
        // as 12.5, and otherwise stays text.
        const QVariant v = object(self).value;
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return Value(static_cast<long long>(v.toLongLong()));
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            return Value::fromDateTime(kit::script::dateTimeToDays(v.metaType().id() == QMetaType::QDate
                                                                       ? QDateTime(v.toDate(), QTime(0, 0))
                                                                       : v.toDateTime()));
        default: break;
        }
        if (!v.isValid() || v.isNull())
            return Value();
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? Value(d) : Value(v.toString());
    });
    // An invalid fill reads as clNone, and assigning clNone makes the fill invalid again, so the
    // value survives a round trip.
    c.addProperty(
        QStringLiteral("Color"), Type::Int, [](Object& self, Args&) { return Value(static_cast<long long>(colorToValue(object(self).fill))); },
        [](Object& self, Args&, const Value& v) { object(self).fill = colorFromScript(v, true); });
    c.addProperty(
        QStringLiteral("HAlign"), Type::Int, [](Object& self, Args&) { return Value(static_cast<int>(object(self).hAlign)); },
        [](Object& self, Args&, const Value& v) {
            // The numbers are those of haLeft, haRight, haCenter and haBlock, so 2 means centre.
            // Anything outside 1 to 3 falls back to left. The getter returns the enum's own
            // number, so reordering HAlign would make reading and writing disagree.
            const std::int64_t n = v.toInt();
            object(self).hAlign = n == 1 ? HAlign::Right : n == 2 ? HAlign::Center : n == 3 ? HAlign::Block : HAlign::Left;
        });
    c.addProperty(
        QStringLiteral("VAlign"), Type::Int, [](Object& self, Args&) { return Value(static_cast<int>(object(self).vAlign)); },
        [](Object& self, Args&, const Value& v) {
            // Uses the codes of vaTop, vaBottom and vaCenter; numbers other than 1 and 2 mean top.
            const std::int64_t n = v.toInt();
            object(self).vAlign = n == 1 ? VAlign::Bottom : n == 2 ? VAlign::Center : VAlign::Top;
        });
    c.addProperty(
        QStringLiteral("WordWrap"), Type::Bool, [](Object& self, Args&) { return Value(object(self).wordWrap); },
        [](Object& self, Args&, const Value& v) { object(self).wordWrap = v.toBool(); });
    c.addProperty(
        QStringLiteral("HideZeros"), Type::Bool, [](Object& self, Args&) { return Value(object(self).hideZeros); },
        [](Object& self, Args&, const Value& v) { object(self).hideZeros = v.toBool(); });
    c.addProperty(
        QStringLiteral("DataField"), Type::String, [](Object& self, Args&) { return Value(object(self).dataField); },
        [](Object& self, Args&, const Value& v) { object(self).dataField = v.toString(); });
    c.addProperty(
        QStringLiteral("DataSetName"), Type::String,
        [](Object& self, Args&) -> Value {
            // Objects and bands each have a dataset. The object goes first, since for an object
            // f.band is the band around it and would give the wrong one. A page reads as empty
            // text.
            const Found f = find(ref(self));
            return Value(f.object ? f.object->dataSet : f.band ? f.band->dataSet : QString());
        },
        [](Object& self, Args&, const Value& v) {
            const Found f = find(ref(self));
            if (f.object)
                f.object->dataSet = v.toString();
            else if (f.band)
                f.band->dataSet = v.toString();
        });
    c.addProperty(
        QStringLiteral("Expression"), Type::String, [](Object& self, Args&) { return Value(object(self).expression); },
        [](Object& self, Args&, const Value& v) { object(self).expression = v.toString(); });
    c.addProperty(
        QStringLiteral("StartNewPage"), Type::Bool,
        [](Object& self, Args&) -> Value {
            const Found f = find(ref(self));
            // Both tests are needed: without the check for an object, asking a memo would answer
            // for the band that holds it, and the setter would change that band.
            return Value(f.band && !f.object ? f.band->startNewPage : false);
        },
        [](Object& self, Args&, const Value& v) {
            const Found f = find(ref(self));
            if (f.band && !f.object)
                f.band->startNewPage = v.toBool();
        });

    // The classes below add no properties and exist so that each kind has its own name and
    // ancestor. Each parent is registered before the classes that name it.
    for (const char* view : {"TfrxView", "TfrxBand", "TfrxPage"})
        scope.addClass(QString::fromLatin1(view), QStringLiteral("TfrxComponent"));
    scope.addClass(QStringLiteral("TfrxReportComponent"), QStringLiteral("TfrxComponent"));
    for (const char* view : {"TfrxMemoView", "TfrxSysMemoView", "TfrxPictureView", "TfrxLineView", "TfrxBarCodeView"})
        scope.addClass(QString::fromLatin1(view), QStringLiteral("TfrxView"));
    scope.addClass(QStringLiteral("TfrxCustomMemoView"), QStringLiteral("TfrxView"));
    for (const char* band : {"TfrxReportTitle", "TfrxPageHeader", "TfrxHeader", "TfrxGroupHeader", "TfrxMasterData",
                             "TfrxGroupFooter", "TfrxFooter", "TfrxPageFooter", "TfrxReportSummary", "TfrxDataBand"})
        scope.addClass(QString::fromLatin1(band), QStringLiteral("TfrxBand"));
    scope.addClass(QStringLiteral("TfrxReportPage"), QStringLiteral("TfrxPage"));
}

void registerParts(kit::script::Scope& scope)
{
    ClassInfo& font = scope.addClass(QStringLiteral("TfrxFont"), QStringLiteral("TObject"));
    font.addProperty(
        QStringLiteral("Name"), Type::String, [](Object& self, Args&) { return Value(object(self).font.family); },
        [](Object& self, Args&, const Value& v) { object(self).font.family = v.toString(); });
    // The model's size may be fractional but reads as a whole number, 8.5 as 9. The setter keeps
    // the fraction and ignores zero and negative sizes, so a font cannot lose its size.
    font.addProperty(
        QStringLiteral("Size"), Type::Int, [](Object& self, Args&) { return Value(static_cast<long long>(std::lround(object(self).font.pointSize))); },
        [](Object& self, Args&, const Value& v) {
            if (v.toReal() > 0)
                object(self).font.pointSize = v.toReal();
        });
    font.addProperty(
        QStringLiteral("Height"), Type::Int,
        [](Object& self, Args&) { return Value(static_cast<long long>(-std::lround(object(self).font.pointSize * 96.0 / 72.0))); },
        [](Object& self, Args&, const Value& v) {
            const double h = std::fabs(v.toReal());
            if (h > 0)
                object(self).font.pointSize = h * 72.0 / 96.0;
        });
    font.addProperty(
        QStringLiteral("Color"), Type::Int, [](Object& self, Args&) { return Value(static_cast<long long>(colorToValue(object(self).font.color))); },
        [](Object& self, Args&, const Value& v) { object(self).font.color = colorFromScript(v, false); });
    font.addProperty(
        QStringLiteral("Style"), Type::Variant,
        [](Object& self, Args&) {
            const kit::report::FontStyle& f = object(self).font;
            return setOf({{f.bold, 0}, {f.italic, 1}, {f.underline, 2}, {f.strikeOut, 3}});
        },
        [](Object& self, Args&, const Value& v) {
            kit::report::FontStyle& f = object(self).font;
            // An assigned set replaces the old style, so the flags are cleared first and an empty
            // set gives plain text. The codes match the getter's and the fsBold group; others are
            // ignored.
            f.bold = f.italic = f.underline = f.strikeOut = false;
            for (int m : setMembers(v)) {
                if (m == 0) f.bold = true;
                else if (m == 1) f.italic = true;
                else if (m == 2) f.underline = true;
                else if (m == 3) f.strikeOut = true;
            }
        });

    ClassInfo& frame = scope.addClass(QStringLiteral("TfrxFrame"), QStringLiteral("TObject"));
    frame.addProperty(
        QStringLiteral("Typ"), Type::Variant,
        [](Object& self, Args&) {
            const int l = object(self).frame.lines;
            using namespace kit::report;
            return setOf({{(l & FrameLeft) != 0, 0}, {(l & FrameRight) != 0, 1}, {(l & FrameTop) != 0, 2}, {(l & FrameBottom) != 0, 3}});
        },
        [](Object& self, Args&, const Value& v) {
            // Rebuilt from zero, so sides left out of the set lose their line. Code m sets bit m:
            // ftLeft and ftTop, 0 and 2, give 1 + 4 = 5. The range check keeps a stray code from
            // shifting into other bits, and a repeated code changes nothing.
            int lines = 0;
            for (int m : setMembers(v))
                if (m >= 0 && m < 4)
                    lines |= 1 << m;
            object(self).frame.lines = lines;
        });
    frame.addProperty(
        QStringLiteral("Width"), Type::Real, [](Object& self, Args&) { return Value(px(object(self).frame.width)); },
        [](Object& self, Args&, const Value& v) { object(self).frame.width = std::max(0.0, mm(v)); });
    frame.addProperty(
        QStringLiteral("Color"), Type::Int, [](Object& self, Args&) { return Value(static_cast<long long>(colorToValue(object(self).frame.color))); },
        [](Object& self, Args&, const Value& v) { object(self).frame.color = colorFromScript(v, false); });

    ClassInfo& lines = scope.addClass(QStringLiteral("TfrxMemoLines"), QStringLiteral("TObject"));
    lines.addProperty(
        QStringLiteral("Text"), Type::String, [](Object& self, Args&) { return Value(object(self).text); },
        [](Object& self, Args&, const Value& v) {
            QString t = v.toString();
            t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            // Removes one closing line break, the one that ends the last line, so "a\nb\n" is
            // stored as "a\nb".
            if (t.endsWith(QLatin1Char('\n')))
                t.chop(1);
            object(self).text = t;
        });
    lines.addProperty(QStringLiteral("Count"), Type::Int,
                      [](Object& self, Args&) { return Value(static_cast<long long>(memoLines(object(self).text).size())); });
    lines.addProperty(
        QStringLiteral("Strings"), Type::String,
        [](Object& self, Args& a) {
            const QStringList l = memoLines(object(self).text);
            const std::int64_t i = a.integer(0);
            // Indexes start at 0, so an index equal to Count is already an error.
            if (i < 0 || i >= l.size())
                throw ScriptError(QStringLiteral("Индекс списка вне границ (%1)").arg(i));
            return Value(l[qsizetype(i)]);
        },
        [](Object& self, Args& a, const Value& v) {
            QStringList l = memoLines(object(self).text);
            const std::int64_t i = a.integer(0);
            if (i < 0 || i >= l.size())
                throw ScriptError(QStringLiteral("Индекс списка вне границ (%1)").arg(i));
            l[qsizetype(i)] = v.toString();
            object(self).text = l.join(QLatin1Char('\n'));
        },
        1, true);
    lines.addMethod(QStringLiteral("procedure Clear"), [](Object& self, Args&) {
        object(self).text.clear();
        return Value();
    });
    lines.addMethod(QStringLiteral("function Add(const S: string): Integer"), [](Object& self, Args& a) {
        // Returns the index of the new line, as the language's string lists do. With "a\nb\n"
        // stored, adding "c" gives "a\nb\nc" and returns 2; the closing break of the old text does
        // not leave an empty line between.
        QStringList l = memoLines(object(self).text);
        l << a.str(0);
        object(self).text = l.join(QLatin1Char('\n'));
        return Value(static_cast<long long>(l.size() - 1));
    });
}

void registerConstants(kit::script::Scope& scope)
{
    // Written as blue, green, red, the order colorFromScript unpacks: clRed is 0x0000FF because
    // red is the low byte.
    const std::pair<const char*, qint64> colors[] = {
        {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
        {"clNavy", 0x800000},  {"clPurple", 0x800080}, {"clTeal", 0x808000},  {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},   {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
        {"clNone", kColorNone}, {"clTransparent", kColorNone},
    };
    for (const auto& [name, value] : colors)
        scope.addConstant(QString::fromLatin1(name), Value(static_cast<long long>(value)));
    const char* groups[][4] = {{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"},
                               {"haLeft", "haRight", "haCenter", "haBlock"},
                               {"ftLeft", "ftRight", "ftTop", "ftBottom"}};
    // A constant's value is its place in the group, so the order of the names is part of their
    // meaning. It must stay in step with the codes used by Style, HAlign and Typ: ftTop is 2 there
    // and here.
    for (const auto& group : groups)
        for (int i = 0; i < 4; ++i)
            scope.addConstant(QString::fromLatin1(group[i]), Value(i));
    scope.addConstant(QStringLiteral("vaTop"), Value(0));
    scope.addConstant(QStringLiteral("vaBottom"), Value(1));
    scope.addConstant(QStringLiteral("vaCenter"), Value(2));
}

// Searches the given scope and then its parents outwards, so the nearest class of that name wins.
// Null means that no scope in the chain has it.
const ClassInfo* findClassIn(const kit::script::Scope& scope, const QString& name)
{
    const QString lower = name.toLower();
    for (const kit::script::Scope* s = &scope; s; s = s->parentScope())
        if (const ClassInfo* c = s->findClass(lower))
            return c;
    return nullptr;
}

} // namespace

void RegisterClasses(kit::script::Scope& scope)
{
    registerComponent(scope);
    registerParts(scope);
    registerConstants(scope);
}

// Goes through the template in the order find() does. Unnamed items are left out because a script
// could not refer to them, and repeated names are all listed.
QList<NamedObject> NamedObjects(const ReportTemplate& t)
{
    QList<NamedObject> out;
    for (const PageTemplate& p : t.pages) {
        if (!p.name.isEmpty())
            out.append({p.name, QStringLiteral("TfrxReportPage")});
        for (const Band& b : p.bands) {
            if (!b.name.isEmpty())
                out.append({b.name, className(b)});
            for (const ReportObject& o : b.objects)
                if (!o.name.isEmpty())
                    out.append({o.name, className(o)});
        }
    }
    return out;
}

Value ObjectValue(const kit::script::Scope& scope, const QString& name, const QString& className, TemplateSource source)
{
    // The part classes are resolved now, as no scope is at hand when a script later asks for a
    // font.
    auto classes = std::make_shared<Classes>();
    classes->font = findClassIn(scope, QStringLiteral("TfrxFont"));
    classes->frame = findClassIn(scope, QStringLiteral("TfrxFrame"));
    classes->lines = findClassIn(scope, QStringLiteral("TfrxMemoLines"));
    const ClassInfo* cls = findClassIn(scope, className);
    // An unknown class name still gives a usable value with the common properties. The object's
    // own name is not checked here: a wrong one shows up as a script error at the first property
    // that looks it up.
    if (!cls)
        cls = findClassIn(scope, QStringLiteral("TfrxComponent"));
    return Value(std::shared_ptr<Object>(std::make_shared<Ref>(cls, name, std::move(source), std::move(classes))));
}

} // namespace report_script
