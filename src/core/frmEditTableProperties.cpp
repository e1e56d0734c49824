/*
 * Lets the user edit the column layout of a grid, with XML lines as the form in which layouts come
 * in and go out. EditGridLayout captures the grid's layout, loadLayout turns it into one model row
 * per column, and after OK buildLayout writes the rows back to XML, which is then applied to the
 * grid. The form-wide font, size and font colour also spread to the rows: a change reaches those
 * rows that still hold the previous form-wide value. The m_prev fields remember that value, and
 * m_loading keeps the font and size handlers quiet while a layout is being loaded. One shared form
 * serves the grids in turn, so each run has to reload its state.
 */
#include "core/frmEditTableProperties.h"

#include "kit/xml/xml_parser.h"
#include "core/GridLayout.h"
#include "core/LayoutXml.h"
#include "core/frmListActions.h"
#include "kit/text/codepage.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using kit::ui::DataGrid;
using kit::ui::GridColumn;

namespace {

using namespace layout_xml;

// Column numbers of m_model, in the same order as kFieldNames; FieldCount must stay last because
// it sizes the table and the loops. COLOR_FONT holds the colour as a number, while ColorFont is an
// empty cell that exists to be painted in that colour.
enum Field {
    NUM_COLUMN, NAME_FIELD, CAPTION_COLUMN, WIDTH_COLUMN, VISIBLE_COLUMN, IS_READ_ONLY, COLOR_FONT, NAME_FONT,
    SIZE_FONT, FONT_IS_BOLD, FONT_IS_ITALIC, COUNT_EDIT_BUTTONS, ADDITIONAL_BUTTONS, CHECK_BOXES, SUM_BY_COLUMN,
    DISPLAY_FORMAT, ColorFont, FieldCount
};

// The constructor repeats these strings as the field names of the grid columns, so a renamed entry
// has to be changed there too.
const char* const kFieldNames[FieldCount] = {
    "NUM_COLUMN", "NAME_FIELD", "CAPTION_COLUMN", "WIDTH_COLUMN", "VISIBLE_COLUMN", "IS_READ_ONLY", "COLOR_FONT",
    "NAME_FONT", "SIZE_FONT", "FONT_IS_BOLD", "FONT_IS_ITALIC", "COUNT_EDIT_BUTTONS", "ADDITIONAL_BUTTONS",
    "CHECK_BOXES", "SUM_BY_COLUMN", "DISPLAY_FORMAT", "ColorFont"};

const QString kDefaultFont = QStringLiteral("Times New Roman");


QString truth(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// The names of ",ActA,ActB," from the second field on, up to the first empty one.
QStringList buttonNames(const QString& list)
{
    const QStringList parts = list.split(QLatin1Char(','));
    QStringList names;
    // The list starts with a comma, so part 0 is empty and is skipped: ",ActA,ActB," splits into
    // "", "ActA", "ActB", "" and gives two names. A bare "," gives none. A list without the
    // leading comma would lose its first name.
    for (qsizetype i = 1; i < parts.size() && !parts[i].isEmpty(); ++i) names << parts[i];
    return names;
}

// The pick list of the column "Поле данных": an editable list of the grid's fields. Painting
// and clicks stay with the grid's own delegate.
class FieldPickDelegate : public QStyledItemDelegate {
public:
    // The base delegate is borrowed, not owned, and has to outlive this object.
    FieldPickDelegate(QAbstractItemDelegate* base, QObject* parent) : QStyledItemDelegate(parent), m_base(base) {}
    // Read each time an editor is created, so a new list takes effect with the next editor that
    // opens.
    QStringList fields;

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override { m_base->paint(p, o, i); }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override { return m_base->sizeHint(o, i); }
    bool editorEvent(QEvent* e, QAbstractItemModel* m, const QStyleOptionViewItem& o, const QModelIndex& i) override
    {
        return m_base->editorEvent(e, m, o, i);
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        // Being editable, the box also accepts a field name that is not in the list, and
        // setEditorData can show such a name.
        box->setEditable(true);
        box->addItems(fields);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The cast holds because createEditor makes nothing but a QComboBox.
        static_cast<QComboBox*>(editor)->setCurrentText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }

private:
    QAbstractItemDelegate* m_base;
};

} // namespace

TfrmEditTableProperties::TfrmEditTableProperties(QWidget* parent) : kit::ui::Form(parent)
{
    setObjectName(QStringLiteral("frmEditTableProperties"));
    setCaption(QStringLiteral("Настройка таблицы"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_double = new QCheckBox(QStringLiteral("Двойная высота строки"), this);
    top->addWidget(m_double);
    top->addWidget(new QLabel(QStringLiteral("Шрифт"), this));
    m_font = new QComboBox(this);
    m_font->addItems(QFontDatabase::families());
    // The default font gets an entry even when it is not installed. The box is not editable, so
    // setCurrentText in loadLayout would otherwise do nothing and leave the font of the previous
    // grid showing.
    if (m_font->findText(kDefaultFont) < 0) m_font->addItem(kDefaultFont);
    top->addWidget(m_font);
    top->addWidget(new QLabel(QStringLiteral("Размер шрифта"), this));
    m_size = new QSpinBox(this);
    m_size->setRange(1, 72);
    top->addWidget(m_size);
    m_fontColorBox = new QPushButton(QStringLiteral("Цвет шрифта"), this);
    m_evenBox = new QPushButton(QStringLiteral("Цвет четных строк"), this);
    m_oddBox = new QPushButton(QStringLiteral("Цвет нечетных строк"), this);
    top->addWidget(m_fontColorBox);
    top->addWidget(m_evenBox);
    top->addWidget(m_oddBox);
    top->addStretch();
    layout->addLayout(top);

    m_model = new QStandardItemModel(0, FieldCount, this);
    for (int f = 0; f < FieldCount; ++f) {
        // The field name goes under UserRole, the role that setFieldPickList also tries first when
        // it reads the fields of an edited grid.
        m_model->setHeaderData(f, Qt::Horizontal, QString::fromLatin1(kFieldNames[f]), Qt::UserRole);
        m_model->setHeaderData(f, Qt::Horizontal, QString::fromLatin1(kFieldNames[f]), Qt::DisplayRole);
    }
    m_grid = new DataGrid(this);
    m_grid->setObjectName(QStringLiteral("GridColumns"));
    m_grid->setModel(m_model);
    auto col = [](const char* field, const char* title, int width, bool check = false, bool ro = false) {
        GridColumn c;
        c.fieldName = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.width = width;
        c.checkBoxes = check;
        c.readOnly = ro;
        return c;
    };
    m_grid->addColumn(col("NUM_COLUMN", "№", 30, false, true));
    m_grid->addColumn(col("NAME_FIELD", "Поле данных", 120));
    // Wraps the delegate the grid has at this moment; if the grid got another one later, this
    // column would go on painting with the old one.
    m_fieldPick = new FieldPickDelegate(m_grid->itemDelegate(), this);
    // Column 1 is NAME_FIELD, the second column added. A column inserted before it would shift
    // this number and the one that loadLayout uses for the current cell.
    m_grid->setItemDelegateForColumn(1, m_fieldPick);
    m_grid->addColumn(col("CAPTION_COLUMN", "Заголовок", 160));
    m_grid->addColumn(col("WIDTH_COLUMN", "Ширина", 60));
    m_grid->addColumn(col("VISIBLE_COLUMN", "Видимость", 40, true));
    m_grid->addColumn(col("IS_READ_ONLY", "Только чтение", 40, true));
    m_grid->addColumn(col("NAME_FONT", "Шрифт|Наименование", 120));
    m_grid->addColumn(col("ColorFont", "Шрифт|Цвет", 50, false, true));
    m_grid->addColumn(col("SIZE_FONT", "Шрифт|Размер", 50));
    m_grid->addColumn(col("FONT_IS_BOLD", "Шрифт|Жирный", 40, true));
    m_grid->addColumn(col("FONT_IS_ITALIC", "Шрифт|Курсив", 40, true));
    m_grid->addColumn(col("CHECK_BOXES", "Чекбоксы", 40, true));
    m_grid->addColumn(col("SUM_BY_COLUMN", "Сумма", 40, true));
    m_grid->addColumn(col("DISPLAY_FORMAT", "Формат", 80));
    GridColumn buttons = col("ADDITIONAL_BUTTONS", "Доп. кнопки", 140, false, true);
    kit::ui::EditButton ellipsis;
    // The column is flagged read-only, so the button list is meant to change through this click,
    // where chooseButtons updates the list and its count together.
    ellipsis.onClick = [this](int modelRow) { chooseButtons(modelRow); };
    buttons.editButtons << ellipsis;
    m_grid->addColumn(buttons);
    // Grid positions differ from Field values: this column is the eighth one added to the grid but
    // has index 16 in the model. That is why it is looked up by name, after the columns have been
    // added.
    const int colorColumn = m_grid->findColumn(QStringLiteral("ColorFont"));
    m_grid->setCellStyle([this, colorColumn](int modelRow, int column) {
        kit::ui::CellStyle s;
        if (column == colorColumn && modelRow >= 0 && modelRow < m_model->rowCount()) {
            // The colour comes from the COLOR_FONT cell of the same row, since setRow leaves the
            // ColorFont cell itself empty.
            s.background = colorFromValue(m_model->item(modelRow, COLOR_FONT)->data(Qt::EditRole).toLongLong());
            s.overSelection = true;
        }
        return s;
    });
    m_grid->setTitleClickHandler([this](int column, Qt::KeyboardModifiers) {
        // The whole title, including the part before the bar, selects the action, so a retitled
        // column needs the same change here or its click does nothing.
        const QString title = m_grid->column(column).title;
        if (title == QStringLiteral("Шрифт|Наименование")) applyFontNameToAll();
        else if (title == QStringLiteral("Шрифт|Цвет")) applyFontColorToAll();
        else if (title == QStringLiteral("Шрифт|Размер")) applyFontSizeToAll();
        return true;
    });
    layout->addWidget(m_grid, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, [this] {
        // A cell editor that loses the focus posts its pending edit.
        if (QWidget* w = QApplication::focusWidget(); w && w != m_grid && m_grid->isAncestorOf(w)) w->clearFocus();
        done(kit::ui::ModalOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });

    // The last argument is true for the font colour alone, because that colour also spreads to the
    // rows; the even and odd colours belong to the table as a whole.
    connect(m_fontColorBox, &QPushButton::clicked, this, [this] { pickColor(m_fontColor, m_fontColorBox, true); });
    connect(m_evenBox, &QPushButton::clicked, this, [this] { pickColor(m_evenColor, m_evenBox, false); });
    connect(m_oddBox, &QPushButton::clicked, this, [this] { pickColor(m_oddColor, m_oddBox, false); });
    // Connected last on purpose: filling the font box and setting the range of the size box change
    // their values, and the handlers should not run for that.
    connect(m_font, &QComboBox::currentTextChanged, this, [this](const QString& n) { onFontNameChanged(n); });
    connect(m_size, &QSpinBox::valueChanged, this, [this](int s) { onFontSizeChanged(s); });
    resize(900, 500);
}

// --- the current layout ------------------------------------------------------------------------

QStringList TfrmEditTableProperties::GridLayoutToXml(const DataGrid* grid, QStringList* out)
{
    // The copy is kept even when the caller passes `out`; ApplyGridLayout uses it when it is given
    // no lines.
    m_current = GridLayoutXml(grid);
    if (out) *out = m_current;
    return m_current;
}

void TfrmEditTableProperties::ApplyGridLayout(QMenu* popup, const QStringList* lines, DataGrid* grid)
{
    if (!grid) return;
    // Without lines, the grid's present layout is captured and applied back to the same grid.
    if (!lines) GridLayoutToXml(grid);
    ApplyGridLayoutLines(popup, lines ? lines : &m_current, grid);
}

// Runs the whole edit for the grid that the popup belongs to. On Cancel the grid is left as it
// was, while m_current keeps the layout captured before the dialog opened. On OK m_current becomes
// the edited layout.
void TfrmEditTableProperties::EditGridLayout(QMenu* popup)
{
    DataGrid* grid = popupGrid(popup);
    if (!grid) return;
    // Must come before the dialog runs, because the action list can be opened from inside it by
    // chooseButtons.
    frmListActions().setActionOwner(gridOwnerWindow(grid));
    setFieldPickList(grid);
    GridLayoutToXml(grid);
    loadLayout(m_current, grid);
    if (kit::ui::runModal(*this) != kit::ui::ModalOk) return;
    const QStringList lines = buildLayout();
    m_current = lines;
    ApplyGridLayoutLines(grid->titleMenu(), &lines, grid);
}

void TfrmEditTableProperties::setFieldPickList(const DataGrid* grid)
{
    QStringList fields;
    // A null grid, or one without a source model, gives an empty list, which also clears the names
    // left from the previous grid.
    if (const QAbstractItemModel* m = grid ? grid->sourceModel() : nullptr) {
        for (int c = 0; c < m->columnCount(); ++c) {
            QString name = m->headerData(c, Qt::Horizontal, Qt::UserRole).toString();
            // A model that sets no field names under UserRole is listed by its visible headers; a
            // column with neither is skipped.
            if (name.isEmpty()) name = m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            if (!name.isEmpty()) fields << name;
        }
    }
    static_cast<FieldPickDelegate*>(m_fieldPick)->fields = fields;
}

QStringList TfrmEditTableProperties::fieldPickList() const
{
    return static_cast<FieldPickDelegate*>(m_fieldPick)->fields;
}

void EditGridLayout(QMenu* popup) { frmEditTableProperties().EditGridLayout(popup); }

TfrmEditTableProperties& frmEditTableProperties()
{
    // Created on first use, so QApplication must already exist. The static is a pointer, so no
    // static destructor tears the widget down after QApplication has gone.
    static TfrmEditTableProperties* form = new TfrmEditTableProperties;
    return *form;
}

// --- loading and building ------------------------------------------------------------------------

void TfrmEditTableProperties::loadLayout(const QStringList& lines, const DataGrid* grid)
{
    // Setting the boxes below emits their change signals. With the flag set the handlers return at
    // once, so they neither rewrite the rows left from the previous grid nor move the m_prev
    // values.
    m_loading = true;
    TECXMLParser doc;
    doc.LoadFromBytes(layoutLinesToBytes(lines));
    const TXMLItem* root = doc.RootItem();
    // Kept so that buildLayout can give the new root element the same name.
    m_gridName = text(root->Name());

    m_double->setChecked(attribute(root, "ДвойнаяВысотаСтроки") == QStringLiteral("1"));
    m_size->setValue(int(attributeNumber(root, "РазмерШрифта", 10)));
    const QString family = attribute(root, "Шрифт").value_or(QString());
    const bool installed = !family.isEmpty() && QFontDatabase::families().contains(family);
    m_font->setCurrentText(installed ? family : kDefaultFont);
    // Keeps the name from the layout, even if that font is not installed and the box shows the
    // default instead. If the layout says "Foo" and the user picks Arial, the rows holding "Foo"
    // still match and become Arial.
    m_prevFontName = family;
    // Read back from the box, so it is the size after clamping to 1..72; a stored 80 gives 72
    // here.
    m_prevFontSize = m_size->value();
    m_fontColor = colorFromValue(attributeNumber(root, "Цвет_шрифта", 0));
    m_prevFontColor = m_fontColor;
    m_evenColor = colorFromValue(attributeNumber(root, "Цвет_четных_строк", 12632256));
    m_oddColor = colorFromValue(attributeNumber(root, "Цвет_нечетных_строк", 16777215));
    paintBox(m_fontColorBox, m_fontColor);
    paintBox(m_evenBox, m_evenColor);
    paintBox(m_oddBox, m_oddColor);

    m_model->removeRows(0, m_model->rowCount());
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLItem* e = root->Items(i);
        LayoutColumnRow r;
        // Numbers follow the order of the elements and start at 1; the element names are not
        // looked at.
        r.numColumn = i + 1;
        r.visibleColumn = childTruth(e, "Видимость_колонки", true);
        r.nameField = childValue(e, "Наименование_поля").value_or(QString());
        r.captionColumn = childValue(e, "Заголовок").value_or(QString());
        r.displayFormat = childValue(e, "Формат").value_or(QString());
        r.widthColumn = childInt(e, "Ширина", 40);
        r.isReadOnly = childTruth(e, "Только_для_чтения", true);
        // A missing element or text that is not a number gives 0; trimming keeps spaces around the
        // digits from mattering.
        r.colorFont = childValue(e, "Цвет_шрифта").value_or(QStringLiteral("0")).trimmed().toLongLong();
        r.nameFont = childValue(e, "Шрифт").value_or(kDefaultFont);
        r.sizeFont = childInt(e, "Размер_шрифта", 11);
        r.fontIsBold = childTruth(e, "Жирный_шрифт", true);
        r.fontIsItalic = childTruth(e, "Курсив_шрифт", true);
        // Needs the field name read above. Check boxes survive only for Boolean and Integer
        // fields: a flag stored for a field of another kind is loaded as off, and pressing OK then
        // saves it as off.
        const FieldKind kind = gridFieldKind(grid, r.nameField);
        r.checkBoxes = childTruth(e, "Чекбоксы_в_колонке", true)
                       && (kind == FieldKind::Boolean || kind == FieldKind::Integer);
        r.sumByColumn = childTruth(e, "Сумма_по_колонке", false);
        // Starting with a comma and adding one after each name builds the form buttonNames
        // expects: two buttons give ",ActA,ActB,", no buttons leave ",".
        r.additionalButtons = QStringLiteral(",");
        r.countEditButtons = 0;
        const int bi = e->IndexOfName(QStringView(QStringLiteral("Доп_Кнопки")));
        if (bi >= 0) {
            const TXMLItem* b = e->Items(bi);
            r.countEditButtons = b->Count();
            for (int k = 0; k < b->Count(); ++k) r.additionalButtons += text(b->Items(k)->Name()) + QLatin1Char(',');
        }
        appendRow(r);
    }
    if (m_model->rowCount() > 0) m_grid->setCurrentIndex(m_grid->model()->index(0, 1));
    // Cleared only here, so an early return added above would leave the font and size handlers
    // switched off.
    m_loading = false;
}

QStringList TfrmEditTableProperties::buildLayout() const
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName(cp(m_gridName.isEmpty() ? QStringLiteral("Grid") : m_gridName));
    // Taken once, so the stored column count and the elements written below come from the same
    // rows.
    const QList<LayoutColumnRow> all = rows();
    TXMLParams& a = root->Params();
    a.Add(cp("ДвойнаяВысотаСтроки"), m_double->isChecked() ? "1" : "0");
    a.Add(cp("КоличествоКолонок"), QByteArray::number(all.size()));
    a.Add(cp("РазмерШрифта"), QByteArray::number(m_size->value()));
    a.Add(cp("Шрифт"), cp(m_font->currentText()));
    a.Add(cp("Цвет_шрифта"), QByteArray::number(colorValue(m_fontColor)));
    a.Add(cp("Цвет_четных_строк"), QByteArray::number(colorValue(m_evenColor)));
    a.Add(cp("Цвет_нечетных_строк"), QByteArray::number(colorValue(m_oddColor)));
    for (const LayoutColumnRow& r : all) {
        TXMLItem* e = root->New();
        // Elements count from 0 while NUM_COLUMN counts from 1: the row numbered 3 becomes
        // Column_2.
        e->SetName("Column_" + QByteArray::number(r.numColumn - 1));
        addChild(e, "Видимость_колонки", truth(r.visibleColumn));
        addChild(e, "Наименование_поля", r.nameField);
        addChild(e, "Заголовок", r.captionColumn);
        addChild(e, "Формат", r.displayFormat);
        addChild(e, "Ширина", QString::number(r.widthColumn));
        addChild(e, "Только_для_чтения", truth(r.isReadOnly));
        addChild(e, "Цвет_шрифта", QString::number(r.colorFont));
        addChild(e, "Шрифт", r.nameFont);
        addChild(e, "Размер_шрифта", QString::number(r.sizeFont));
        addChild(e, "Жирный_шрифт", truth(r.fontIsBold));
        addChild(e, "Курсив_шрифт", truth(r.fontIsItalic));
        addChild(e, "Чекбоксы_в_колонке", truth(r.checkBoxes));
        addChild(e, "Сумма_по_колонке", truth(r.sumByColumn));
        // Written even when the row has no buttons; loadLayout reads the empty element as a count
        // of 0 and the list ",".
        TXMLItem* b = e->New();
        b->SetName(cp("Доп_Кнопки"));
        // COUNT_EDIT_BUTTONS is not stored, because loadLayout counts these children again.
        for (const QString& n : buttonNames(r.additionalButtons)) b->New()->SetName(cp(n));
    }
    return layoutBytesToLines(doc.SaveToBytes());
}

void TfrmEditTableProperties::appendRow(const LayoutColumnRow& r)
{
    QList<QStandardItem*> items;
    // Every cell needs an item, because setRow, rows and the font handlers use item(row, field)
    // without a null check. The model owns the items after appendRow.
    for (int f = 0; f < FieldCount; ++f) items << new QStandardItem;
    m_model->appendRow(items);
    setRow(m_model->rowCount() - 1, r);
}

QList<LayoutColumnRow> TfrmEditTableProperties::rows() const
{
    QList<LayoutColumnRow> out;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        // Values are converted on reading, so text typed into a numeric cell that is not a number
        // comes out as 0.
        auto v = [this, i](int f) { return m_model->item(i, f)->data(Qt::EditRole); };
        LayoutColumnRow r;
        r.numColumn = v(NUM_COLUMN).toInt();
        r.nameField = v(NAME_FIELD).toString();
        r.captionColumn = v(CAPTION_COLUMN).toString();
        r.widthColumn = v(WIDTH_COLUMN).toInt();
        r.visibleColumn = v(VISIBLE_COLUMN).toBool();
        r.isReadOnly = v(IS_READ_ONLY).toBool();
        r.colorFont = v(COLOR_FONT).toLongLong();
        r.nameFont = v(NAME_FONT).toString();
        r.sizeFont = v(SIZE_FONT).toInt();
        r.fontIsBold = v(FONT_IS_BOLD).toBool();
        r.fontIsItalic = v(FONT_IS_ITALIC).toBool();
        r.countEditButtons = v(COUNT_EDIT_BUTTONS).toInt();
        r.additionalButtons = v(ADDITIONAL_BUTTONS).toString();
        r.checkBoxes = v(CHECK_BOXES).toBool();
        r.sumByColumn = v(SUM_BY_COLUMN).toBool();
        r.displayFormat = v(DISPLAY_FORMAT).toString();
        out << r;
    }
    return out;
}

void TfrmEditTableProperties::setRow(int i, const LayoutColumnRow& r)
{
    if (i < 0 || i >= m_model->rowCount()) return;
    // Text is cut to a fixed length per field on its way into the model, so a format of 25
    // characters keeps its first 20.
    auto set = [this, i](int f, const QVariant& value) { m_model->item(i, f)->setData(value, Qt::EditRole); };
    set(NUM_COLUMN, r.numColumn);
    set(NAME_FIELD, r.nameField.left(100));
    set(CAPTION_COLUMN, r.captionColumn.left(150));
    set(WIDTH_COLUMN, r.widthColumn);
    set(VISIBLE_COLUMN, r.visibleColumn);
    set(IS_READ_ONLY, r.isReadOnly);
    set(COLOR_FONT, r.colorFont);
    set(NAME_FONT, r.nameFont.left(50));
    set(SIZE_FONT, r.sizeFont);
    set(FONT_IS_BOLD, r.fontIsBold);
    set(FONT_IS_ITALIC, r.fontIsItalic);
    set(COUNT_EDIT_BUTTONS, r.countEditButtons);
    set(ADDITIONAL_BUTTONS, r.additionalButtons.left(500));
    set(CHECK_BOXES, r.checkBoxes);
    set(SUM_BY_COLUMN, r.sumByColumn);
    set(DISPLAY_FORMAT, r.displayFormat.left(20));
    set(ColorFont, QString());
}

int TfrmEditTableProperties::currentRow() const { return m_grid->currentModelRow(); }

// --- editing -------------------------------------------------------------------------------------

QString TfrmEditTableProperties::fontName() const { return m_font->currentText(); }
int TfrmEditTableProperties::fontSize() const { return m_size->value(); }
bool TfrmEditTableProperties::doubleRowHeight() const { return m_double->isChecked(); }

void TfrmEditTableProperties::setFontName(const QString& name)
{
    // A box that is not editable ignores text it has no entry for, so an unknown name is added
    // first.
    if (m_font->findText(name) < 0) m_font->addItem(name);
    m_font->setCurrentText(name);
    onFontNameChanged(name); // also when the box already showed it
}

void TfrmEditTableProperties::setFontSize(int size)
{
    m_size->setValue(size);
    // If setValue changed the box, its signal has already run the handler, and for a size within
    // 1..72 this call then stops at the equality test.
    onFontSizeChanged(size);
}

void TfrmEditTableProperties::onFontNameChanged(const QString& name)
{
    // Rows with a font of their own are left alone. With the form at Arial and rows Arial, Courier
    // New, Arial, picking Verdana gives Verdana, Courier New, Verdana.
    if (m_loading || name == m_prevFontName) return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        QStandardItem* it = m_model->item(i, NAME_FONT);
        if (it->data(Qt::EditRole).toString() == m_prevFontName) it->setData(name, Qt::EditRole);
    }
    m_prevFontName = name;
}

void TfrmEditTableProperties::onFontSizeChanged(int size)
{
    // Rows are matched by value, so a row with its own size can join the others. Sizes 10, 12, 10
    // become 11, 12, 11 after choosing 11, then 12, 12, 12 after choosing 12, and from then on all
    // three move together.
    if (m_loading || size == m_prevFontSize) return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        QStandardItem* it = m_model->item(i, SIZE_FONT);
        if (it->data(Qt::EditRole).toInt() == m_prevFontSize) it->setData(size, Qt::EditRole);
    }
    // Moved on after the loop, which still needs the old size to find its rows.
    m_prevFontSize = size;
}

void TfrmEditTableProperties::setFontColor(const QColor& color)
{
    // Colours are compared as the numbers stored in the cells, with the same conversion on both
    // sides.
    const qint64 prev = colorValue(m_prevFontColor);
    const qint64 now = colorValue(color);
    for (int i = 0; i < m_model->rowCount(); ++i) {
        QStandardItem* it = m_model->item(i, COLOR_FONT);
        if (it->data(Qt::EditRole).toLongLong() == prev) it->setData(now, Qt::EditRole);
    }
    // buildLayout saves m_fontColor, while the next call searches the rows for m_prevFontColor, so
    // both have to change together.
    m_fontColor = color;
    m_prevFontColor = color;
    paintBox(m_fontColorBox, color);
    // The swatch column is painted from the COLOR_FONT cells, which are not shown as a grid column
    // themselves, so the view is told to repaint.
    m_grid->viewport()->update();
}

void TfrmEditTableProperties::applyFontNameToAll()
{
    // Unlike onFontNameChanged, this also overwrites the rows that had a font of their own.
    for (int i = 0; i < m_model->rowCount(); ++i) m_model->item(i, NAME_FONT)->setData(fontName(), Qt::EditRole);
}

void TfrmEditTableProperties::applyFontColorToAll()
{
    // m_prevFontColor equals the colour on the button here, since loadLayout and setFontColor set
    // the two together.
    for (int i = 0; i < m_model->rowCount(); ++i)
        m_model->item(i, COLOR_FONT)->setData(colorValue(m_prevFontColor), Qt::EditRole);
    m_grid->viewport()->update();
}

void TfrmEditTableProperties::applyFontSizeToAll()
{
    for (int i = 0; i < m_model->rowCount(); ++i) m_model->item(i, SIZE_FONT)->setData(fontSize(), Qt::EditRole);
}

void TfrmEditTableProperties::chooseButtons(int row)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    TfrmListActions& list = frmListActions();
    // The list form is shared, so it must be given this row's buttons on every opening or it could
    // still show the choice made for another row. Cancel leaves the row unchanged.
    list.setChosen(m_model->item(row, ADDITIONAL_BUTTONS)->data(Qt::EditRole).toString());
    if (kit::ui::runModal(list) != kit::ui::ModalOk) return;
    m_model->item(row, ADDITIONAL_BUTTONS)->setData(list.checkedText(), Qt::EditRole);
    // The count is written together with the list, so the two cells keep describing the same
    // buttons.
    m_model->item(row, COUNT_EDIT_BUTTONS)->setData(int(list.checkedNames().size()), Qt::EditRole);
}

void TfrmEditTableProperties::pickColor(QColor& color, QPushButton* box, bool isFont)
{
    QColorDialog dialog(color, this);
    if (kit::ui::runModal(dialog) != QDialog::Accepted) return;
    // Falls back to the colour currently shown in the dialog when it reports no valid selected
    // one.
    const QColor chosen = dialog.selectedColor().isValid() ? dialog.selectedColor() : dialog.currentColor();
    if (isFont) {
        // setFontColor stores the colour and paints the button itself, so `color` and `box` are
        // not written here.
        setFontColor(chosen);
    } else {
        // Writes through the reference into m_evenColor or m_oddColor; the grid sees the change
        // only after OK, through buildLayout.
        color = chosen;
        paintBox(box, chosen);
    }
}

void TfrmEditTableProperties::paintBox(QPushButton* box, const QColor& c)
{
    // name() yields the #rrggbb form, so transparency is dropped.
    box->setStyleSheet(QStringLiteral("background-color: %1").arg(c.name()));
}
