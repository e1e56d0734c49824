/*
 * Turns a grid's look into an XML document and back, and keeps that document in a database row
 * found by computer and grid name. Saving reads the live grid and writes root attributes, then one
 * element per column in shown order. Loading checks the stored text first, then applies the root
 * settings, the columns, the settings popup and last the window's own handler; later steps build
 * on earlier ones. Between calls, state lives on the Qt objects: dynamic properties hold the row
 * height and the popup's grid, a child object the handler. Element names must match between writer
 * and reader, since a name not found silently becomes its default.
 */
#include "core/GridLayout.h"

#include "core/DMServices.h"
#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "core/LayoutXml.h"
#include "core/frmEditTableProperties.h"
#include "kit/text/codepage.h"
#include "kit/ui/form.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPointer>
#include <QXmlStreamReader>

using kit::ui::DataGrid;
using kit::ui::GridColumn;

namespace {

using namespace layout_xml;

// Holds the layout's own height value (4, or font size + 12), not pixels; without the property
// gridRowHeight answers 4.
const char* kRowHeightProperty = "layoutRowHeight";
const char* kPopupGridProperty = "layoutGrid";
const char* kPopupHookedProperty = "layoutHooked";
const char* kCaptionProperty = "layoutCaption";
const char* kAppliedHookName = "layoutAppliedHook";

// Holds a grid's applied-layout handler; a child of the grid, so it goes with it.
class AppliedHook : public QObject {
public:
    explicit AppliedHook(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(kAppliedHookName)); }
    std::function<void()> handler;
};

// The object name serves as the type tag: AppliedHook has no Q_OBJECT, so qobject_cast could not
// tell it from other children. The static_cast holds as long as no other child of a grid takes
// this name.
AppliedHook* appliedHook(const DataGrid* grid)
{
    for (QObject* child : grid->children())
        if (child->objectName() == QLatin1String(kAppliedHookName)) return static_cast<AppliedHook*>(child);
    return nullptr;
}

// A stored document is usable when it is well-formed XML (the reader below forgives a
// document cut short) and holds at least one column.
bool usableLayout(const QStringList& lines)
{
    QXmlStreamReader xml(lines.join(QLatin1Char('\n')));
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return false;
    try {
        TECXMLParser doc;
        doc.LoadFromBytes(layoutLinesToBytes(lines));
        return doc.RootItem() && doc.RootItem()->Count() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Pairs with childTruth, which takes exactly "1" as true and any other stored text as false.
QByteArray truth(bool on) { return on ? "1" : "0"; }

// A missing attribute and one that is no int both give the default; blanks around the number are
// allowed.
int attributeInt(const TXMLItem* item, const char* name, int def)
{
    const auto v = attribute(item, name);
    if (!v) return def;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    return ok ? n : def;
}

qint64 attributeColor(const TXMLItem* item, const char* name, qint64 def)
{
    return attributeNumber(item, name, def);
}

// The text colour of the grid as it looks when enabled: an empty list disables its grid, and
// its greyed text must not become the stored colour.
QColor gridFontColor(const DataGrid* grid) { return grid->palette().color(QPalette::Active, QPalette::Text); }

// The edit value comes first because it keeps its type; display text would usually make a number
// look like a String field. A model without rows gives an invalid QVariant.
QVariant firstRowValue(const QAbstractItemModel* m, int column)
{
    if (m->rowCount() == 0) return {};
    const QModelIndex idx = m->index(0, column);
    QVariant v = idx.data(Qt::EditRole);
    if (!v.isValid()) v = idx.data(Qt::DisplayRole);
    return v;
}

FieldKind kindOfType(int id)
{
    switch (id) {
    case QMetaType::Bool: return FieldKind::Boolean;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
        return FieldKind::Integer;
    case QMetaType::Double: case QMetaType::Float: return FieldKind::Float;
    case QMetaType::QString: case QMetaType::QByteArray: return FieldKind::String;
    case QMetaType::UnknownType: return FieldKind::None;
    default:
        // The id of kit::Decimal is known only at run time, so it cannot be a case label and is
        // compared here.
        if (id == QMetaType::fromType<kit::Decimal>().id()) return FieldKind::Float;
        return FieldKind::Other;
    }
}

// Sets everything that belongs to the whole grid. It must run before the columns are built,
// because columnFromElement starts a column's font from grid->font().
void applyRoot(DataGrid* grid, const TXMLItem* root)
{
    QFont f = grid->font();
    const int size = attributeInt(root, "РазмерШрифта", 10);
    // A font sized in pixels reports a point size of -1, and GridLayoutXml writes that number as
    // it is; QFont accepts only sizes above 0, so the grid then keeps its present size.
    if (size > 0) f.setPointSize(size);
    const QString family = attribute(root, "Шрифт").value_or(QString());
    f.setFamily(family.isEmpty() ? QStringLiteral("Times New Roman") : family);
    grid->setFont(f);
    QPalette pal = grid->palette();
    // Without a colour group, setColor sets the active, inactive and disabled text alike, so
    // gridFontColor reads the same colour back from the active group.
    pal.setColor(QPalette::Text, colorFromValue(attributeColor(root, "Цвет_шрифта", 0)));
    grid->setPalette(pal);
    // The defaults are plain layout colours: 13488336 is 0xCDD0D0, which colorFromValue turns into
    // red 208, green 208, blue 205; 16777215 is white.
    grid->setRowColors(colorFromValue(attributeColor(root, "Цвет_четных_строк", 13488336)),
                       colorFromValue(attributeColor(root, "Цвет_нечетных_строк", 16777215)));
    // The row height follows the font just applied.
    setGridRowHeight(grid, attribute(root, "ДвойнаяВысотаСтроки") == QStringLiteral("1") ? f.pointSize() + 12 : 4);
    grid->horizontalHeader()->setFont(grid->font());
}

// The column the grid held for that field before the layout was applied (the window's own
// design, or the last layout); null when none.
const GridColumn* ownColumn(const QList<GridColumn>& own, const QString& fieldName)
{
    // The result points into the caller's list and is valid only while that list lives unchanged.
    // Of several columns with the same field the first is taken; an empty field name matches
    // nothing.
    for (const GridColumn& c : own)
        if (!fieldName.isEmpty() && c.fieldName == fieldName) return &c;
    return nullptr;
}

bool hasChild(const TXMLItem* e, const char* name)
{
    return childValue(e, name).has_value();
}

// Builds one column from its element, with `own` supplying what the document does not say. The
// flags read here default to true, so a missing element switches its feature on, where the field's
// kind allows it.
GridColumn columnFromElement(const DataGrid* grid, const TXMLItem* e, QWidget* owner, const QList<GridColumn>& own)
{
    GridColumn c;
    c.visible = childTruth(e, "Видимость_колонки", true);
    c.fieldName = childOr(e, "Наименование_поля", QString());
    const FieldKind kind = gridFieldKind(grid, c.fieldName);
    c.toolTips = kind == FieldKind::String;
    c.title = childOr(e, "Заголовок", c.fieldName);
    c.displayFormat = childOr(e, "Формат", QString());
    c.width = childInt(e, "Ширина", 40);
    c.readOnly = childTruth(e, "Только_для_чтения", true);
    // Text that is no number converts to 0, which is black.
    c.fontColor = colorFromValue(childValue(e, "Цвет_шрифта").value_or(QStringLiteral("0")).trimmed().toLongLong());
    const GridColumn* before = ownColumn(own, c.fieldName);
    // One font element is enough for the whole font to come from the document. An element with
    // just Размер_шрифта = 9 gives Times New Roman, 9 points, bold and italic, because the missing
    // parts take the defaults below.
    const bool layoutSetsFont = hasChild(e, "Шрифт") || hasChild(e, "Размер_шрифта") || hasChild(e, "Жирный_шрифт")
                                || hasChild(e, "Курсив_шрифт");
    if (!layoutSetsFont && before && before->font) {
        // A layout that says nothing of the font leaves the column the font its window gave it.
        c.font = before->font;
    } else {
        QFont f = grid->font();
        f.setFamily(childOr(e, "Шрифт", QStringLiteral("Times New Roman")));
        const int size = childInt(e, "Размер_шрифта", 11);
        if (size > 0) f.setPointSize(size);
        f.setBold(childTruth(e, "Жирный_шрифт", true));
        f.setItalic(childTruth(e, "Курсив_шрифт", true));
        c.font = f;
    }
    // A window applies its layout before its first data: a field not known yet keeps the stored
    // choice (string and fractional fields never store it), else the window's check boxes and
    // their vertical titles were lost at every opening.
    const QAbstractItemModel* data = grid->sourceModel();
    const bool notReadYet = kind == FieldKind::None && !c.fieldName.isEmpty() && (!data || data->rowCount() == 0);
    c.checkBoxes = childTruth(e, "Чекбоксы_в_колонке", true)
                   && (kind == FieldKind::Boolean || kind == FieldKind::Integer || notReadYet);
    if (c.checkBoxes) c.verticalTitle = true;
    if (childTruth(e, "Сумма_по_колонке", true) && (kind == FieldKind::Float || kind == FieldKind::Integer))
        c.footer = kit::ui::FooterKind::Sum;
    // The window's own cell buttons (those that call the window directly, not through a named
    // action) stay: a layout names only buttons of actions.
    if (before)
        for (const kit::ui::EditButton& b : before->editButtons)
            if (!b.action && b.onClick) c.editButtons << b;
    // Buttons of actions follow the window's own ones. The loop above left out the old buttons
    // that had an action, so applying a layout repeatedly does not double them. An action is found
    // by object name anywhere below the owner window.
    const int bi = e->IndexOfName(QStringView(QStringLiteral("Доп_Кнопки")));
    if (bi >= 0) {
        const TXMLItem* buttons = e->Items(bi);
        for (int i = 0; i < buttons->Count(); ++i) {
            const QString name = text(buttons->Items(i)->Name());
            kit::ui::EditButton b;
            if (owner) {
                for (QAction* a : owner->findChildren<QAction*>()) {
                    if (a->objectName() != name) continue;
                    b.action = a;
                    b.hint = a->text();
                    b.icon = a->icon();
                }
            }
            c.editButtons << b;
        }
    }
    return c;
}

// Brings the check marks in line with the grid each time the popup is about to show, as columns
// may have been shown or hidden by other means. Items are gathered from the popup and one level of
// sub-menus; those without the caption property, such as the row height item, are passed over.
void updatePopupChecks(QMenu* popup)
{
    DataGrid* grid = popupGrid(popup);
    if (!grid) return;
    QList<QAction*> items;
    for (QAction* a : popup->actions()) {
        items << a;
        if (a->menu())
            for (QAction* s : a->menu()->actions()) items << s;
    }
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QString title = grid->column(c).title;
        for (QAction* a : items) {
            const QVariant cap = a->property(kCaptionProperty);
            if (!cap.isValid()) continue;
            const QString caption = cap.toString();
            // The match is the one toggleGridColumns uses. When several columns share a caption,
            // the last of them decides the mark. setChecked emits toggled but not triggered, so
            // setting marks here does not flip any column through the handlers of buildPopup.
            if (title == caption || title.contains(QLatin1Char('|') + caption)) a->setChecked(grid->isColumnVisible(c));
        }
    }
}

// Refills the popup from the grid's present columns, so the columns must already be in place. It
// runs after every layout applied with a popup, hence the steps that must survive repetition.
void buildPopup(QMenu* popup, DataGrid* grid)
{
    popup->clear();
    popup->setProperty(kPopupGridProperty, QVariant::fromValue<QObject*>(grid));
    // Clearing the menu does not drop this connection. Without the mark, each rebuild would add
    // another aboutToShow handler.
    if (!popup->property(kPopupHookedProperty).toBool()) {
        popup->setProperty(kPopupHookedProperty, true);
        QObject::connect(popup, &QMenu::aboutToShow, popup, [popup] { updatePopupChecks(popup); });
    }
    // The popup may outlive the grid; the guarded pointer turns its items into no-ops then.
    QPointer<DataGrid> g(grid);

    QMenu* columns = popup->addMenu(QStringLiteral("Колонки"));
    for (int c = 0; c < grid->columnCount(); ++c) {
        const GridColumn col = grid->column(c);
        if (col.fieldName.contains(QStringLiteral("ZAKAZ_"))) continue;
        // Captions need not be unique: "Plan|Sum" and "Fact|Sum" give two items "Sum", and either
        // one flips both columns.
        const QString caption = columnMenuCaption(col.title);
        QAction* a = columns->addAction(caption);
        a->setProperty(kCaptionProperty, caption);
        a->setCheckable(true);
        a->setChecked(col.visible);
        QObject::connect(a, &QAction::triggered, popup, [g, caption] {
            if (g) toggleGridColumns(g, caption);
        });
    }
    popup->addSeparator();
    popup->addAction(QStringLiteral("Автоподбор ширины колонок"), popup, [g] {
        if (g) AutoFitGridColumns(g);
    });
    QAction* dbl = popup->addAction(QStringLiteral("Двойная высота строк"));
    dbl->setCheckable(true);
    const int fontSize = grid->font().pointSize();
    // Tells double from single by comparing with the font size: at 10 points double is 22 and
    // checked, single is 4 and not. The next line then recomputes the height, so it fits the
    // present font.
    dbl->setChecked(fontSize < gridRowHeight(grid));
    setGridRowHeight(grid, dbl->isChecked() ? fontSize + 12 : 4);
    // Connected after setChecked, so the initial mark does not call the handler.
    QObject::connect(dbl, &QAction::toggled, popup, [g](bool on) {
        if (g) setGridRowHeight(g, on ? g->font().pointSize() + 12 : 4);
    });
    popup->addSeparator();
    QPointer<QMenu> menu(popup);
    popup->addAction(QStringLiteral("Настройка таблицы"), popup, [menu] {
        if (menu) EditGridLayout(menu);
    });
    QAction* reset = popup->addAction(QStringLiteral("Сброс настроек"));
    reset->setEnabled(false);
}

} // namespace

// --- fields ----------------------------------------------------------------------------------

FieldKind gridFieldKind(const DataGrid* grid, const QString& fieldName)
{
    const QAbstractItemModel* m = grid ? grid->sourceModel() : nullptr;
    const int c = ModelFieldColumn(m, fieldName);
    if (c < 0) return FieldKind::None;
    const QVariant declared = m->headerData(c, Qt::Horizontal, FieldTypeRole);
    if (declared.isValid()) return kindOfType(declared.toInt());
    // One row decides the kind. A null that still carries its type is a valid QVariant and can
    // answer; an invalid value gives None.
    const QVariant v = firstRowValue(m, c);
    return v.isValid() ? kindOfType(v.metaType().id()) : FieldKind::None;
}

// A declared width wins, with negative values raised to 0. Otherwise it is the longest display
// text of the first 100 rows, but at least 10: texts of 4 and 23 characters give 23, a model
// without rows gives 10.
int gridFieldDisplayWidth(const DataGrid* grid, const QString& fieldName)
{
    const QAbstractItemModel* m = grid ? grid->sourceModel() : nullptr;
    const int c = ModelFieldColumn(m, fieldName);
    if (c < 0) return 0;
    const QVariant declared = m->headerData(c, Qt::Horizontal, FieldDisplayWidthRole);
    if (declared.isValid()) return std::max(0, declared.toInt());
    int width = 10;
    const int rows = std::min(m->rowCount(), 100);
    for (int r = 0; r < rows; ++r)
        width = std::max(width, int(m->index(r, c).data(Qt::DisplayRole).toString().size()));
    return width;
}

// --- colours and row height --------------------------------------------------------------------

QColor colorFromValue(qint64 value)
{
    // The cast keeps the low 32 bits, so system colours stored as negative numbers work too:
    // -16777208 becomes 0xFF000008, and its low byte 8 selects the palette's text colour. For
    // plain values red is the low byte, so 255 is pure red.
    const quint32 v = quint32(value);
    if (v & 0xFF000000u) {
        // System colours of the other platform: window, window text, button face.
        const QPalette pal;
        switch (v & 0xFFu) {
        case 8: return pal.color(QPalette::Text);
        case 15: return pal.color(QPalette::Button);
        default: return pal.color(QPalette::Base);
        }
    }
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The reverse of colorFromValue for plain colours: 208, 208, 205 gives 208 + 53248 + 13434880 =
// 13488336. Transparency is dropped, and an invalid colour becomes 0, the same as black, so
// callers replace invalid colours first.
qint64 colorValue(const QColor& color)
{
    if (!color.isValid()) return 0;
    return qint64(color.red()) | (qint64(color.green()) << 8) | (qint64(color.blue()) << 16);
}

int gridRowHeight(const DataGrid* grid)
{
    const QVariant v = grid->property(kRowHeightProperty);
    return v.isValid() ? v.toInt() : 4;
}

void setGridRowHeight(DataGrid* grid, int height)
{
    grid->setProperty(kRowHeightProperty, height);
    // With a text line of 16 pixels, single height is 22 pixels; double at a 10 point font asks
    // for 22 but gets 2 * 16 + 6 = 38. The pixels depend on the font at this moment, so a font
    // change needs another call.
    const int line = grid->fontMetrics().height();
    // Single height is the grid's one-line row; double at least two text lines.
    grid->setUniformRowHeight(height >= 5 ? std::max(height, 2 * line + 6) : line + 6);
}

QWidget* gridOwnerWindow(const DataGrid* grid)
{
    if (!grid) return nullptr;
    for (QWidget* p = grid->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<kit::ui::Form*>(p)) return p;
    return grid->window();
}

// --- documents ---------------------------------------------------------------------------------

QStringList layoutBytesToLines(const QByteArray& bytes)
{
    QString t = kit::fromCp1251(bytes);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    // The closing line break leaves an empty last piece. Dropping it makes this the counterpart of
    // layoutLinesToBytes; otherwise each round trip would add a line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QByteArray layoutLinesToBytes(const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines) out += cp(l) + "\r\n";
    return out;
}

QStringList GridLayoutXml(const DataGrid* grid)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    // An XML element needs a name, so a grid without an object name gets a fixed one. Applying
    // does not read it.
    root->SetName(cp(grid->objectName().isEmpty() ? QStringLiteral("Grid") : grid->objectName()));
    TXMLParams& a = root->Params();
    a.Add(cp("ДвойнаяВысотаСтроки"), truth(gridRowHeight(grid) >= 5));
    a.Add(cp("КоличествоКолонок"), QByteArray::number(grid->columnCount()));
    a.Add(cp("РазмерШрифта"), QByteArray::number(grid->font().pointSize()));
    a.Add(cp("Шрифт"), cp(grid->font().family()));
    a.Add(cp("Цвет_шрифта"), QByteArray::number(colorValue(gridFontColor(grid))));
    const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
    // Unset row colours are stored as the base colour; colorValue would turn them into 0 and the
    // rows would come back black.
    const QColor even = grid->evenRowColor().isValid() ? grid->evenRowColor() : base;
    const QColor odd = grid->oddRowColor().isValid() ? grid->oddRowColor() : base;
    a.Add(cp("Цвет_четных_строк"), QByteArray::number(colorValue(even)));
    a.Add(cp("Цвет_нечетных_строк"), QByteArray::number(colorValue(odd)));

    // Columns in shown order.
    QList<int> order;
    for (int c = 0; c < grid->columnCount(); ++c) order << c;
    // Sorts column indexes by their place on screen, so columns the user dragged are written where
    // they now stand. Applying adds columns in document order, which makes that place their new
    // index; the stored Индекс is not read back.
    std::sort(order.begin(), order.end(),
              [grid](int x, int y) { return grid->columnPosition(x) < grid->columnPosition(y); });
    for (int pos = 0; pos < order.size(); ++pos) {
        const GridColumn c = grid->column(order[pos]);
        TXMLItem* e = root->New();
        e->SetName("Column_" + QByteArray::number(pos));
        // A column without its own font is written with the grid's font, so once this document is
        // applied it has a font of its own.
        const QFont f = c.font.value_or(grid->font());
        addChild(e, "Видимость_колонки", QString::fromLatin1(truth(grid->isColumnVisible(order[pos]))));
        addChild(e, "Наименование_поля", c.fieldName);
        addChild(e, "Заголовок", c.title);
        addChild(e, "Формат", c.displayFormat);
        addChild(e, "Ширина", QString::number(c.width));
        addChild(e, "Индекс", QString::number(pos));
        addChild(e, "Только_для_чтения", QString::fromLatin1(truth(c.readOnly)));
        addChild(e, "Цвет_шрифта",
                 QString::number(colorValue(c.fontColor.isValid() ? c.fontColor : gridFontColor(grid))));
        addChild(e, "Шрифт", f.family());
        addChild(e, "Размер_шрифта", QString::number(f.pointSize()));
        addChild(e, "Жирный_шрифт", QString::fromLatin1(truth(f.bold())));
        addChild(e, "Курсив_шрифт", QString::fromLatin1(truth(f.italic())));
        addChild(e, "Чекбоксы_в_колонке", QString::fromLatin1(truth(c.checkBoxes)));
        addChild(e, "Сумма_по_колонке", QString::fromLatin1(truth(c.footer != kit::ui::FooterKind::None)));
        TXMLItem* buttons = e->New();
        buttons->SetName(cp("Доп_Кнопки"));
        for (const kit::ui::EditButton& b : c.editButtons) {
            // The action's object name is the link by which columnFromElement finds the button
            // again, so a button without one cannot be stored.
            if (!b.action || b.action->objectName().isEmpty()) continue;
            buttons->New()->SetName(cp(b.action->objectName()));
        }
    }
    return layoutBytesToLines(doc.SaveToBytes());
}

void ApplyGridLayoutLines(QMenu* popup, const QStringList* lines, DataGrid* grid)
{
    if (!grid) return;
    if (popup) grid->setTitleMenu(popup);
    InstallGridTitleSort(grid);

    TECXMLParser doc;
    // Parsed before the grid's columns are touched, so a document that makes the parser throw
    // leaves them in place. With no lines given, the present state must be rendered here, while
    // the columns still exist.
    doc.LoadFromBytes(layoutLinesToBytes(lines ? *lines : GridLayoutXml(grid)));
    const TXMLItem* root = doc.RootItem();

    // A copy made before clearColumns; columnFromElement takes fonts and direct buttons from it,
    // so it has to last through the loop below.
    QList<GridColumn> own;
    for (int c = 0; c < grid->columnCount(); ++c) own << grid->column(c);
    grid->clearColumns();
    applyRoot(grid, root);
    QWidget* owner = gridOwnerWindow(grid);
    for (int i = 0; i < root->Count(); ++i) grid->addColumn(columnFromElement(grid, root->Items(i), owner, own));

    if (popup) buildPopup(popup, grid);
    grid->setShowGrid(true);
    // Runs last, because the handler adds to the finished columns and popup, which the steps above
    // have just rebuilt.
    if (AppliedHook* hook = appliedHook(grid); hook && hook->handler) {
        const std::function<void()> handler = hook->handler; // the handler may replace itself
        handler();
    }
}

void SetGridLayoutAppliedHandler(DataGrid* grid, std::function<void()> handler)
{
    if (!grid) return;
    AppliedHook* hook = appliedHook(grid);
    if (!hook) hook = new AppliedHook(grid);
    // An empty function stays stored in the hook object; ApplyGridLayoutLines tests for it before
    // calling.
    hook->handler = std::move(handler);
}

void AutoFitGridColumns(DataGrid* grid)
{
    if (!grid) return;
    QList<int> widths;
    // Starting at 10 keeps the divisor above zero and leaves some of the width free. Display
    // widths 10, 20 and 10 give a total of 50, so a grid 1000 pixels wide gets columns of 200, 400
    // and 200. Hidden columns count too.
    qint64 total = 10;
    for (int c = 0; c < grid->columnCount(); ++c) {
        widths << gridFieldDisplayWidth(grid, grid->column(c).fieldName);
        total += widths.last();
    }
    const qint64 gridWidth = grid->width();
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (widths[c] <= 0) continue;
        GridColumn col = grid->column(c);
        col.width = int(qint64(widths[c]) * gridWidth / total);
        grid->updateColumn(c, col);
    }
}

QString columnMenuCaption(const QString& title)
{
    const qsizetype bar = title.lastIndexOf(QLatin1Char('|'));
    return bar >= 0 ? title.mid(bar + 1) : title;
}

// A leading "&", the menu's shortcut mark, is removed before comparing. Each matching column is
// flipped by itself, so of two columns with one caption, a shown and a hidden one change places.
void toggleGridColumns(DataGrid* grid, const QString& caption)
{
    QString cap = caption;
    if (cap.startsWith(QLatin1Char('&'))) cap.remove(0, 1);
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QString title = grid->column(c).title;
        if (title == cap || title.contains(QLatin1Char('|') + cap))
            grid->setColumnVisible(c, !grid->isColumnVisible(c));
    }
}

DataGrid* popupGrid(const QMenu* popup)
{
    if (!popup) return nullptr;
    return qobject_cast<DataGrid*>(popup->property(kPopupGridProperty).value<QObject*>());
}

// --- storage -------------------------------------------------------------------------------------

QString gridLayoutName(const QWidget* window, const DataGrid* grid, const QString& suffix)
{
    // The class name as the window is known by, without the namespace of its C++ class.
    QString cls = window ? QString::fromLatin1(window->metaObject()->className()) : QString();
    // "ns::TfrmList" becomes "TfrmList"; without a colon lastIndexOf gives -1 and the whole name
    // stays. The result is part of the row's key, so renaming the window class or the grid object
    // makes stored layouts unreachable.
    cls = cls.mid(cls.lastIndexOf(QLatin1Char(':')) + 1);
    return cls + QLatin1Char('_') + grid->objectName() + suffix;
}

void LoadGridLayout(TDM& dm, QMenu* popup, QWidget* window, const QString& suffix, DataGrid* grid)
{
    if (!grid) return;
    auto ds = dm.OpenQuery(
        QStringLiteral("SELECT GRID_XML FROM TBL_GRID_PARAMS WHERE COMP_NAME = :COMP_NAME AND GRID_NAME = :GRID_NAME"),
        false,
        {{QStringLiteral("COMP_NAME"), dm.ComputerName},
         {QStringLiteral("GRID_NAME"), gridLayoutName(window, grid, suffix)}});
    if (ds->next()) {
        // The same line splitting as in layoutBytesToLines, done on text that is already decoded.
        // It removes the closing line break that SaveGridLayout adds.
        QString stored = ds->field(0).asString();
        stored.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = stored.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        ds.reset();
        if (usableLayout(lines)) {
            frmEditTableProperties().ApplyGridLayout(popup, &lines, grid);
        } else {
            // A damaged row (cut short, edited by hand) must not leave the window without
            // columns: the grid keeps its own layout, which the next save stores again.
            frmEditTableProperties().ApplyGridLayout(popup, nullptr, grid);
        }
    } else {
        ds.reset();
        frmEditTableProperties().ApplyGridLayout(popup, nullptr, grid);
    }
}

void SaveGridLayout(TDM& dm, QWidget* window, DataGrid* grid, const QString& suffix)
{
    if (!grid) return;
    const QStringList lines = frmEditTableProperties().GridLayoutToXml(grid);
    // MATCHING names the two key columns that LoadGridLayout searches by, so saving again updates
    // the row instead of adding a second one.
    dm.ExecSQL(QStringLiteral("UPDATE OR INSERT INTO TBL_GRID_PARAMS (COMP_NAME, GRID_NAME, GRID_XML) "
                              "VALUES (:COMP_NAME, :GRID_NAME, :GRID_XML) MATCHING (COMP_NAME, GRID_NAME)"),
               {{QStringLiteral("COMP_NAME"), dm.ComputerName},
                {QStringLiteral("GRID_NAME"), gridLayoutName(window, grid, suffix)},
                {QStringLiteral("GRID_XML"), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")}});
}
