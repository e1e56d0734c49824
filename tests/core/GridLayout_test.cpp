// Grid layouts: the XML round trip and the defaults of empty elements, document order, row
// heights, the settings popup, automatic widths, the editor and the stored rows per computer
// and window.
#include "core/GridLayout.h"

#include "../db/proc_fixture.h"
#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "core/frmEditTableProperties.h"
#include "core/frmListActions.h"
#include "kit/text/codepage.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QListWidget>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kit::ui::DataGrid;
using kit::ui::GridColumn;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// A model with named fields and, per field, a type and display width given by the header.
std::unique_ptr<QStandardItemModel> fieldsModel()
{
    // Types and widths are chosen for the tests below. The types decide which columns may show
    // check boxes or sums, and the widths 20 and 30 of NAME and QTY are what the automatic width
    // test turns into 200 and 300.
    struct F {
        const char* name;
        int type;
        int width;
    } fields[] = {{"NAME", QMetaType::QString, 20}, {"QTY", QMetaType::Int, 30}, {"PRICE", QMetaType::Double, 10},
                  {"FLAG", QMetaType::Bool, 10}, {"ZAKAZ_3", QMetaType::Int, 10}};
    auto m = std::make_unique<QStandardItemModel>(1, 5);
    for (int c = 0; c < 5; ++c) {
        // Header data under three roles describe a field: its name under Qt::UserRole, then its
        // type and its display width. A column finds its field by that name, not by its position
        // in the model.
        m->setHeaderData(c, Qt::Horizontal, QString::fromLatin1(fields[c].name), Qt::UserRole);
        m->setHeaderData(c, Qt::Horizontal, fields[c].type, FieldTypeRole);
        m->setHeaderData(c, Qt::Horizontal, fields[c].width, FieldDisplayWidthRole);
    }
    m->setData(m->index(0, 0), u("Аспирин"));
    m->setData(m->index(0, 1), 3);
    m->setData(m->index(0, 2), 1.5);
    m->setData(m->index(0, 3), true);
    m->setData(m->index(0, 4), 0);
    return m;
}

// A bare column for the tests; the width of 64 differs from the 40 that a layout uses as its
// default, so the two can be told apart.
GridColumn gc(const QString& field, const QString& title = QString(), int width = 64)
{
    GridColumn c;
    c.fieldName = field;
    c.title = title;
    c.width = width;
    return c;
}

// Brings a UTF-8 literal into the form a layout has when it is read: Windows-1251 bytes cut into
// lines. GridLayoutXml returns the same kind of list, so literals and written documents go through
// the same apply call.
QStringList linesOf(const char* xml)
{
    return layoutBytesToLines(kit::toCp1251(QString::fromUtf8(xml)));
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window owns the grid, so the plain pointer needs no delete.
        grid = new DataGrid(&window);
        // The object name matters: the writer uses it as the name of the root element.
        grid->setObjectName(QStringLiteral("GridMain"));
        grid->setModel(m.get());
        // A fixed size makes heights derived from the font predictable on every platform, for
        // example 10 + 12 = 22 for double rows.
        QFont f = grid->font();
        f.setPointSize(10);
        grid->setFont(f);
    }

    // Turns separators into "-", so one list comparison checks the captions, their order and the
    // grouping.
    QStringList captions(const QMenu& menu)
    {
        QStringList out;
        for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    // Declared before the window, so it is destroyed after it: the grid, a child of the window,
    // never outlives its model.
    std::unique_ptr<QStandardItemModel> m = fieldsModel();
    kit::ui::Form window;
    DataGrid* grid = nullptr;
};

// Four ways to leave something out: an empty column, a column with only a field name, a width that
// is no number and an element name in lower case. All four must end with the same column defaults.
TEST_F(Layout, EmptyElementsTakeTheirDefaults)
{
    const QStringList lines = linesOf(
        "<G><Column_0/><Column_1><Наименование_поля>QTY</Наименование_поля></Column_1>"
        "<Column_2><Наименование_поля>NAME</Наименование_поля><Ширина>abc</Ширина></Column_2>"
        "<Column_3><наименование_поля>PRICE</наименование_поля></Column_3></G>");
    ApplyGridLayoutLines(nullptr, &lines, grid);
    ASSERT_EQ(grid->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        const GridColumn col = grid->column(c);
        EXPECT_TRUE(grid->isColumnVisible(c)) << c;
        EXPECT_TRUE(col.readOnly) << c;
        // The text "abc" in Column_2 gives the same 40 as a missing width, so a bad number does
        // not become 0.
        EXPECT_EQ(col.width, 40) << c;
        ASSERT_TRUE(col.font) << c;
        EXPECT_EQ(col.font->family(), u("Times New Roman"));
        EXPECT_EQ(col.font->pointSize(), 11);
        EXPECT_TRUE(col.font->bold());
        EXPECT_TRUE(col.font->italic());
        EXPECT_EQ(col.title, col.fieldName) << c;
        EXPECT_EQ(col.fontColor, QColor(0, 0, 0));
    }
    // Check boxes and sums only where the field types allow them.
    EXPECT_FALSE(grid->column(0).checkBoxes);
    // Column_0 names no field, so there is no type that could allow a sum.
    EXPECT_EQ(grid->column(0).footer, kit::ui::FooterKind::None);
    // An integer field gets both check boxes and a sum by default, and the vertical title comes
    // along with the check boxes. PRICE, a double, gets the sum alone, and NAME, a string, gets
    // neither.
    EXPECT_TRUE(grid->column(1).checkBoxes);
    EXPECT_TRUE(grid->column(1).verticalTitle);
    EXPECT_EQ(grid->column(1).footer, kit::ui::FooterKind::Sum);
    EXPECT_FALSE(grid->column(2).checkBoxes);
    EXPECT_TRUE(grid->column(2).toolTips);
    EXPECT_EQ(grid->column(3).fieldName, QStringLiteral("PRICE")); // child names without regard to case
    EXPECT_FALSE(grid->column(3).checkBoxes);
    EXPECT_EQ(grid->column(3).footer, kit::ui::FooterKind::Sum);
    // Root defaults: single row height, 10-point Times New Roman, the stock row colours.
    EXPECT_EQ(gridRowHeight(grid), 4);
    EXPECT_GT(grid->uniformRowHeight(), 4); // single height is the grid's one-line row, not 4 pixels
    EXPECT_EQ(grid->font().family(), u("Times New Roman"));
    EXPECT_EQ(grid->font().pointSize(), 10);
    EXPECT_EQ(colorValue(grid->evenRowColor()), 13488336);
    EXPECT_EQ(colorValue(grid->oddRowColor()), 16777215);
}

// Windows apply their layout before the first data arrive: check boxes stored for a field the
// grid does not know yet stay, and the grid's own layout survives its own round trip.
TEST_F(Layout, CheckBoxesOfFieldsNotReadYetAreKept)
{
    // Both columns ask for check boxes: IS_GNVLS, which no model here has, and NAME, which the
    // fixture's model knows as a string.
    const QStringList lines = linesOf(
        "<G><Column_0><Наименование_поля>IS_GNVLS</Наименование_поля>"
        "<Чекбоксы_в_колонке>1</Чекбоксы_в_колонке></Column_0>"
        "<Column_1><Наименование_поля>NAME</Наименование_поля>"
        "<Чекбоксы_в_колонке>1</Чекбоксы_в_колонке></Column_1></G>");
    // No model is set, so no field type can be looked up. The grid has a parent but lives on the
    // stack; it is destroyed before the window and takes itself off the window's list of children,
    // so it is not deleted twice.
    DataGrid bare(&window);
    bare.setObjectName(QStringLiteral("GridMain"));
    ApplyGridLayoutLines(nullptr, &lines, &bare);
    ASSERT_EQ(bare.columnCount(), 2);
    EXPECT_TRUE(bare.column(0).checkBoxes);
    EXPECT_TRUE(bare.column(0).verticalTitle);

    // Once the data are known, a string field never shows check boxes.
    ApplyGridLayoutLines(nullptr, &lines, grid);
    EXPECT_FALSE(grid->column(1).checkBoxes);

    // This grid has no model either, so the writer as well as the reader must pass the flag on
    // without knowing the field's type.
    GridColumn flag = gc(QStringLiteral("IS_GNVLS"), u("ЖНВЛП"));
    flag.checkBoxes = true;
    DataGrid own(&window);
    own.setObjectName(QStringLiteral("GridMain"));
    own.setColumns({flag});
    const QStringList written = GridLayoutXml(&own);
    ApplyGridLayoutLines(nullptr, &written, &own);
    EXPECT_TRUE(own.column(0).checkBoxes);
}

TEST_F(Layout, RootWithoutChildrenLeavesNoColumns)
{
    // Without a column to begin with, the count of 0 below would prove nothing.
    grid->addColumn(gc(QStringLiteral("NAME")));
    const QStringList lines = linesOf("<G ДвойнаяВысотаСтроки=\"1\"/>");
    ApplyGridLayoutLines(nullptr, &lines, grid);
    EXPECT_EQ(grid->columnCount(), 0);
    EXPECT_EQ(gridRowHeight(grid), 22); // font size 10 + 12
}

TEST_F(Layout, ColumnsAreAppliedInDocumentOrder)
{
    // The element numbers run 5, 0, 1 and "Индекс" says 0, 2 and nothing. Sorting by element
    // number would give NAME, QTY, PRICE; the expected PRICE, NAME, QTY is simply the order in
    // which the elements stand.
    const QStringList lines = linesOf(
        "<G><Column_5><Наименование_поля>PRICE</Наименование_поля><Индекс>0</Индекс></Column_5>"
        "<Column_0><Наименование_поля>NAME</Наименование_поля><Индекс>2</Индекс></Column_0>"
        "<Column_1><Наименование_поля>QTY</Наименование_поля></Column_1></G>");
    ApplyGridLayoutLines(nullptr, &lines, grid);
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->column(0).fieldName, QStringLiteral("PRICE"));
    EXPECT_EQ(grid->column(1).fieldName, QStringLiteral("NAME"));
    EXPECT_EQ(grid->column(2).fieldName, QStringLiteral("QTY"));
    // The position on screen must agree with the column's number too, so "Индекс" has not moved a
    // header section.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grid->columnPosition(c), c);
}

TEST_F(Layout, XmlRoundTripKeepsTheGrid)
{
    // The buttons of a layout are found by the object names of the window's actions, so the action
    // must exist under its name before the layout is applied.
    QAction* act = new QAction(u("Открыть карточку"), &window);
    act->setObjectName(QStringLiteral("ActCard"));

    // The values differ from the defaults wherever possible, so that a setting the reader ignores
    // shows up. ActMissing names an action the window does not have.
    const QStringList source = linesOf(
        "<GridMain ДвойнаяВысотаСтроки=\"1\" РазмерШрифта=\"12\" Шрифт=\"DejaVu Sans\" Цвет_шрифта=\"255\" "
        "Цвет_четных_строк=\"65280\" Цвет_нечетных_строк=\"16711680\">"
        "<Column_0><Видимость_колонки>1</Видимость_колонки><Наименование_поля>NAME</Наименование_поля>"
        "<Заголовок>Товар|Наименование</Заголовок><Формат></Формат><Ширина>150</Ширина>"
        "<Только_для_чтения>0</Только_для_чтения><Цвет_шрифта>128</Цвет_шрифта><Шрифт>DejaVu Serif</Шрифт>"
        "<Размер_шрифта>9</Размер_шрифта><Жирный_шрифт>0</Жирный_шрифт><Курсив_шрифт>1</Курсив_шрифт>"
        "<Чекбоксы_в_колонке>0</Чекбоксы_в_колонке><Сумма_по_колонке>0</Сумма_по_колонке>"
        "<Доп_Кнопки><ActCard/><ActMissing/></Доп_Кнопки></Column_0>"
        "<Column_1><Видимость_колонки>0</Видимость_колонки><Наименование_поля>PRICE</Наименование_поля>"
        "<Заголовок>Цена</Заголовок><Формат>0.00</Формат><Ширина>70</Ширина>"
        "<Сумма_по_колонке>1</Сумма_по_колонке><Доп_Кнопки/></Column_1></GridMain>");
    ApplyGridLayoutLines(nullptr, &source, grid);

    ASSERT_EQ(grid->columnCount(), 2);
    const GridColumn name = grid->column(0);
    EXPECT_EQ(name.title, u("Товар|Наименование"));
    EXPECT_EQ(name.width, 150);
    EXPECT_FALSE(name.readOnly);
    // Stored colours carry red in the lowest byte: 128 is red 128 with no green and no blue.
    EXPECT_EQ(name.fontColor, QColor(128, 0, 0));
    EXPECT_EQ(name.font->family(), u("DejaVu Serif"));
    EXPECT_FALSE(name.font->bold());
    ASSERT_EQ(name.editButtons.size(), 2);
    EXPECT_EQ(name.editButtons[0].action, act);
    EXPECT_EQ(name.editButtons[0].hint, u("Открыть карточку"));
    EXPECT_FALSE(name.editButtons[1].action); // a name the window lacks: a button without action
    EXPECT_FALSE(grid->isColumnVisible(1));
    EXPECT_EQ(grid->column(1).displayFormat, QStringLiteral("0.00"));
    EXPECT_EQ(grid->font().pointSize(), 12);
    // The root names font size 12, so a double row is 12 + 12 = 24; the height follows the
    // layout's own size and not the 10 points set up before.
    EXPECT_EQ(gridRowHeight(grid), 24);
    // The same byte order on all three: 255 is pure red, 65280 = 255 * 256 pure green and 16711680
    // = 255 * 65536 pure blue.
    EXPECT_EQ(grid->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(grid->evenRowColor(), QColor(0, 255, 0));
    EXPECT_EQ(grid->oddRowColor(), QColor(0, 0, 255));

    const QStringList written = GridLayoutXml(grid);
    EXPECT_TRUE(written.first().startsWith(QStringLiteral("<?xml")));
    // Applying what was written onto another grid writes the same document again.
    DataGrid other(&window);
    // The root element takes this name, so a different one would make the documents differ.
    other.setObjectName(QStringLiteral("GridMain"));
    // The same field types are needed as well, since they decide about check boxes and sums.
    other.setModel(m.get());
    ApplyGridLayoutLines(nullptr, &written, &other);
    // Comparing whole documents covers each setting that is written, also those without a check of
    // their own above.
    EXPECT_EQ(GridLayoutXml(&other), written);

    // What was written: the buttons with an action only, the positions in "Индекс".
    TECXMLParser doc;
    // The parser works on the Windows-1251 bytes. That is why names and texts are compared as
    // QByteArray and why Cyrillic parameter names are converted before the lookup.
    doc.LoadFromBytes(layoutLinesToBytes(written));
    const TXMLItem* root = doc.RootItem();
    EXPECT_EQ(root->Name(), QByteArray("GridMain"));
    EXPECT_EQ(root->Params().Values(kit::toCp1251(u("КоличествоКолонок"))), QByteArray("2"));
    const TXMLItem* c0 = root->Items(0);
    EXPECT_EQ(c0->Name(), QByteArray("Column_0"));
    // Fifteen with "Индекс" among them; the editor's document, which leaves that element out, has
    // fourteen.
    EXPECT_EQ(c0->Count(), 15);
    const TXMLItem* buttons = c0->Items(c0->IndexOfName(QStringView(u("Доп_Кнопки"))));
    // The button for ActMissing has no action and therefore no name to write, so it is gone after
    // the first round trip.
    ASSERT_EQ(buttons->Count(), 1);
    EXPECT_EQ(buttons->Items(0)->Name(), QByteArray("ActCard"));
    EXPECT_EQ(root->Items(1)->Items(root->Items(1)->IndexOfName(QStringView(u("Индекс"))))->Text(), QByteArray("1"));
}

// A window's own design survives its layout: a column keeps the font its window gave it when
// the layout names none, and the cell buttons that call the window directly stay beside those
// of the layout's actions; a layout that names a font sets it.
TEST_F(Layout, ColumnsKeepTheirWindowsFontAndOwnButtons)
{
    QAction* act = new QAction(u("Открыть карточку"), &window);
    act->setObjectName(QStringLiteral("ActCard"));
    int picked = -1;
    // Size 13 and the underline differ from the layout defaults, so a font rebuilt from those
    // defaults would not compare equal to this one.
    QFont own(QStringLiteral("DejaVu Sans Mono"), 13);
    own.setUnderline(true);
    GridColumn name = gc(QStringLiteral("NAME"), u("Наименование"));
    name.font = own;
    // A button of the window's own: no action, only a callback. It refers to a local variable, so
    // it may be called only inside this test, although the grid lives longer.
    name.editButtons.append({QIcon(), QStringLiteral("…"), u("Справочник"), nullptr, [&picked](int row) { picked = row; }});
    GridColumn price = gc(QStringLiteral("PRICE"), u("Цена"));
    price.font = own;
    // The window's columns must be in the grid before the layout arrives, because the font and the
    // buttons to be kept are taken from them.
    grid->setColumns({name, price});

    const QStringList layout = linesOf(
        "<GridMain><Column_0><Наименование_поля>NAME</Наименование_поля><Ширина>90</Ширина>"
        "<Доп_Кнопки><ActCard/></Доп_Кнопки></Column_0>"
        "<Column_1><Наименование_поля>PRICE</Наименование_поля><Шрифт>DejaVu Serif</Шрифт></Column_1></GridMain>");
    ApplyGridLayoutLines(nullptr, &layout, grid);
    ASSERT_EQ(grid->columnCount(), 2);
    const GridColumn n = grid->column(0);
    ASSERT_TRUE(n.font);
    EXPECT_EQ(*n.font, own);
    EXPECT_EQ(n.width, 90);
    ASSERT_EQ(n.editButtons.size(), 2);
    // The window's own button comes first and those of the layout follow.
    EXPECT_FALSE(n.editButtons[0].action);
    ASSERT_TRUE(n.editButtons[0].onClick);
    // Calling it shows that the callback itself survived and not just an empty button: picked goes
    // from -1 to 3.
    n.editButtons[0].onClick(3);
    EXPECT_EQ(picked, 3);
    EXPECT_EQ(n.editButtons[1].action, act);
    // The layout named a font for the price: that font, its other parts at their defaults.
    const GridColumn p = grid->column(1);
    EXPECT_EQ(p.font->family(), u("DejaVu Serif"));
    // The default 11, not the 13 of the window's font: once a layout names a family, nothing of
    // the old font is mixed in.
    EXPECT_EQ(p.font->pointSize(), 11);
    EXPECT_TRUE(p.font->bold());

    // Applied again (the editor's OK, the next opening) the own button is still one button.
    const QStringList written = GridLayoutXml(grid);
    // The grid already holds both buttons here. Keeping the old action button beside the one from
    // the document would give three.
    ApplyGridLayoutLines(nullptr, &written, grid);
    ASSERT_EQ(grid->column(0).editButtons.size(), 2);
    EXPECT_FALSE(grid->column(0).editButtons[0].action);
    EXPECT_EQ(grid->column(0).editButtons[1].action, act);
}

TEST_F(Layout, DisabledGridWritesItsEnabledTextColour)
{
    // An empty list disables its grid; its layout must not turn the text grey for good.
    grid->addColumn(gc(QStringLiteral("NAME")));
    // The colour group is named outright, because a lookup without one follows the state of the
    // widget and would give the grey colours once the grid is disabled.
    const QColor normal = grid->palette().color(QPalette::Active, QPalette::Text);
    const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
    // If the platform drew disabled and enabled text alike, the checks below would pass without
    // testing anything, so the test stops here.
    ASSERT_NE(normal, grid->palette().color(QPalette::Disabled, QPalette::Text));
    ASSERT_NE(base, grid->palette().color(QPalette::Disabled, QPalette::Base));
    grid->setEnabled(false);
    // Written while disabled, applied while disabled and looked at only after enabling: this is
    // the path on which the grey could become the normal colour.
    const QStringList written = GridLayoutXml(grid);
    ApplyGridLayoutLines(nullptr, &written, grid);
    grid->setEnabled(true);
    EXPECT_EQ(grid->palette().color(QPalette::Text), normal);
    // The column has no colour of its own and the rows have none either; they are written as the
    // enabled text and base colours.
    EXPECT_EQ(grid->column(0).fontColor, normal);
    EXPECT_EQ(grid->evenRowColor(), base);
    EXPECT_EQ(grid->oddRowColor(), base);
}

TEST_F(Layout, RowHeightsAreWrittenAsSingleOrDouble)
{
    setGridRowHeight(grid, 4);
    EXPECT_EQ(GridLayoutXml(grid)[1].contains(u("ДвойнаяВысотаСтроки=\"0\"")), true);
    setGridRowHeight(grid, 22);
    EXPECT_EQ(GridLayoutXml(grid)[1].contains(u("ДвойнаяВысотаСтроки=\"1\"")), true);
    // The values 4 and 22 are settings rather than pixels; the height on screen has to fit two
    // lines of the font.
    EXPECT_GE(grid->uniformRowHeight(), 2 * grid->fontMetrics().height());
}

TEST_F(Layout, PopupListsColumnsAndTogglesThem)
{
    // One column has a title in two parts and one is bound to ZAKAZ_3, so that the list of columns
    // shows how each is treated.
    const QStringList lines = linesOf(
        "<G><Column_0><Наименование_поля>NAME</Наименование_поля><Заголовок>Товар|Наименование</Заголовок></Column_0>"
        "<Column_1><Наименование_поля>ZAKAZ_3</Наименование_поля><Заголовок>Заказ</Заголовок></Column_1>"
        "<Column_2><Наименование_поля>PRICE</Наименование_поля><Заголовок>Цена</Заголовок></Column_2></G>");
    QMenu popup(&window);
    ApplyGridLayoutLines(&popup, &lines, grid);
    EXPECT_EQ(grid->titleMenu(), &popup);
    EXPECT_EQ(captions(popup), (QStringList{u("Колонки"), u("-"), u("Автоподбор ширины колонок"),
                                            u("Двойная высота строк"), u("-"), u("Настройка таблицы"),
                                            u("Сброс настроек")}));
    EXPECT_FALSE(popup.actions().last()->isEnabled());
    QMenu* columns = popup.actions()[0]->menu();
    ASSERT_TRUE(columns);
    // Of a title with "|" only the last part is shown, and the column for ZAKAZ_3 is left out.
    // Menu entries and grid columns are therefore numbered differently.
    EXPECT_EQ(captions(*columns), (QStringList{u("Наименование"), u("Цена")}));

    // Entry 1 is "Цена", which is column 2 of the grid, because the column between them has no
    // entry.
    columns->actions()[1]->trigger();
    EXPECT_FALSE(grid->isColumnVisible(2));
    columns->actions()[0]->trigger();
    EXPECT_FALSE(grid->isColumnVisible(0));
    // Changes the grid behind the menu's back; the check marks are out of date until the popup is
    // about to open.
    grid->setColumnVisible(2, true);
    emit popup.aboutToShow(); // the indicator refreshes the check marks
    EXPECT_FALSE(columns->actions()[0]->isChecked());
    EXPECT_TRUE(columns->actions()[1]->isChecked());

    // Separators count as actions, so index 3 is the double row height. Triggering it twice goes
    // from 4 to 22 and back to 4.
    QAction* dbl = popup.actions()[3];
    EXPECT_FALSE(dbl->isChecked());
    dbl->trigger();
    EXPECT_EQ(gridRowHeight(grid), 22);
    dbl->trigger();
    EXPECT_EQ(gridRowHeight(grid), 4);
}

TEST_F(Layout, AutomaticWidthsShareTheGridWidth)
{
    grid->addColumn(gc(QStringLiteral("NAME")));
    grid->addColumn(gc(QStringLiteral("QTY")));
    grid->addColumn(gc(QStringLiteral("NO_SUCH_FIELD"), QString(), 55));
    // The widths depend on the grid's size, so it has to be set before the fit.
    grid->resize(600, 300);
    AutoFitGridColumns(grid);
    // Display widths 20 and 30 become 200 and 300, ten pixels for each unit, so the two columns
    // keep their ratio of 2 to 3.
    EXPECT_EQ(grid->column(0).width, 200);
    EXPECT_EQ(grid->column(1).width, 300);
    EXPECT_EQ(grid->column(2).width, 55); // no field: no display width, width kept
}

TEST_F(Layout, EditorReadsAndBuildsTheWorkingTable)
{
    TfrmEditTableProperties editor;
    // The root says Arial 9. Column_0 names no font and gets the column default, Times New Roman
    // 11, while Column_1 repeats the root's font. The font changes further down depend on this
    // difference.
    editor.loadLayout(linesOf("<G Шрифт=\"Arial\" РазмерШрифта=\"9\">"
                              "<Column_0><Наименование_поля>QTY</Наименование_поля>"
                              "<Доп_Кнопки><ActA/><ActB/></Доп_Кнопки></Column_0>"
                              "<Column_1><Наименование_поля>NAME</Наименование_поля><Шрифт>Arial</Шрифт>"
                              "<Размер_шрифта>9</Размер_шрифта></Column_1></G>"),
                      grid);
    QList<LayoutColumnRow> rows = editor.rows();
    ASSERT_EQ(rows.size(), 2);
    // Rows are numbered from 1, although the element is called Column_0.
    EXPECT_EQ(rows[0].numColumn, 1);
    // The names stand between commas, with one at each end, so a row without buttons holds a
    // single comma and not an empty text.
    EXPECT_EQ(rows[0].additionalButtons, QStringLiteral(",ActA,ActB,"));
    EXPECT_EQ(rows[0].countEditButtons, 2);
    EXPECT_TRUE(rows[0].checkBoxes);
    EXPECT_FALSE(rows[0].sumByColumn); // the editor's default differs from the grid's
    EXPECT_EQ(rows[0].nameFont, u("Times New Roman"));
    EXPECT_EQ(rows[1].additionalButtons, QStringLiteral(","));
    EXPECT_FALSE(rows[1].checkBoxes);
    EXPECT_EQ(editor.evenColor(), QColor(0xC0, 0xC0, 0xC0));

    // A font change reaches the rows that held the previous one.
    editor.setFontName(QStringLiteral("Liberation Sans"));
    editor.setFontSize(14);
    rows = editor.rows();
    // Row 0 did not hold the previous Arial and keeps its font. Row 1 did and follows; the sizes
    // work the same way, 11 staying and 9 becoming 14.
    EXPECT_EQ(rows[0].nameFont, u("Times New Roman"));
    EXPECT_EQ(rows[1].nameFont, u("Liberation Sans"));
    EXPECT_EQ(rows[0].sizeFont, 11);
    EXPECT_EQ(rows[1].sizeFont, 14);
    // Neither the root nor row 0 names a text colour, so both start from the default and the row
    // follows the change.
    editor.setFontColor(QColor(0, 0, 255));
    EXPECT_EQ(editor.rows()[0].colorFont, colorValue(QColor(0, 0, 255)));
    // Unlike setFontName, this sets every row, whatever font it held before.
    editor.applyFontNameToAll();
    EXPECT_EQ(editor.rows()[0].nameFont, u("Liberation Sans"));

    // The built document: buttons from ADDITIONAL_BUTTONS in order, no "Индекс".
    TECXMLParser doc;
    doc.LoadFromBytes(layoutLinesToBytes(editor.buildLayout()));
    const TXMLItem* c0 = doc.RootItem()->Items(0);
    EXPECT_EQ(c0->Count(), 14);
    // A negative index means that there is no such element.
    EXPECT_LT(c0->IndexOfName(QStringView(u("Индекс"))), 0);
    const TXMLItem* b = c0->Items(c0->IndexOfName(QStringView(u("Доп_Кнопки"))));
    ASSERT_EQ(b->Count(), 2);
    EXPECT_EQ(b->Items(0)->Name(), QByteArray("ActA"));
    EXPECT_EQ(b->Items(1)->Name(), QByteArray("ActB"));
    EXPECT_EQ(doc.RootItem()->Params().Values(kit::toCp1251(u("РазмерШрифта"))), QByteArray("14"));
}

TEST_F(Layout, EditorOkAppliesTheNewLayoutToTheGrid)
{
    // Named and owned by the window, so that the list of actions can offer it and the new layout
    // can find it again.
    QAction* a = new QAction(u("Удалить"), &window);
    a->setObjectName(QStringLiteral("ActDelete"));
    const QStringList lines = linesOf("<GridMain><Column_0><Наименование_поля>NAME</Наименование_поля>"
                                      "<Ширина>80</Ширина></Column_0></GridMain>");
    QMenu popup(&window);
    // Applying the layout with a popup ties the popup to this grid; EditGridLayout below gets
    // nothing but the popup.
    ApplyGridLayoutLines(&popup, &lines, grid);

    kit::ui::ScriptedPrompt prompt;
    // The handlers are used in the order the dialogs open: this one gets the editor, and the next
    // one gets the list that chooseButtons opens while this one is still running. The casts are
    // unchecked, so swapping the two would treat a dialog as the wrong class.
    prompt.drive([](QDialog& d) {
        auto& editor = static_cast<TfrmEditTableProperties&>(d);
        // The choice comes from all five fields of the model, not from the single column of the
        // layout.
        EXPECT_EQ(editor.fieldPickList(), (QStringList{QStringLiteral("NAME"), QStringLiteral("QTY"),
                                                       QStringLiteral("PRICE"), QStringLiteral("FLAG"),
                                                       QStringLiteral("ZAKAZ_3")}));
        LayoutColumnRow r = editor.rows()[0];
        r.widthColumn = 120;
        r.captionColumn = u("Товар");
        // The row is a copy and has to be put back. This must come before chooseButtons, since r
        // still holds the old buttons and would overwrite the new choice.
        editor.setRow(0, r);
        editor.chooseButtons(0);
        d.done(kit::ui::ModalOk);
    });
    prompt.drive([](QDialog& d) {
        auto& list = static_cast<TfrmListActions&>(d);
        ASSERT_GE(list.list()->count(), 1);
        // The entry is looked up by the action's object name, so the test does not depend on the
        // order of the list or on what else it offers.
        for (int i = 0; i < list.list()->count(); ++i)
            if (list.list()->item(i)->data(Qt::UserRole) == QStringLiteral("ActDelete"))
                list.list()->item(i)->setCheckState(Qt::Checked);
        d.done(kit::ui::ModalOk);
    });
    EditGridLayout(&popup);
    ASSERT_EQ(grid->columnCount(), 1);
    // Width and title come from the changed row, the button below from the second dialog: OK in
    // the editor applies all of it to the grid at once.
    EXPECT_EQ(grid->column(0).width, 120);
    EXPECT_EQ(grid->column(0).title, u("Товар"));
    ASSERT_EQ(grid->column(0).editButtons.size(), 1);
    EXPECT_EQ(grid->column(0).editButtons[0].action, a);
    // The editor's document is the current layout (it carries no "Индекс").
    const QString current = frmEditTableProperties().currentLayout().join(QLatin1Char('\n'));
    EXPECT_TRUE(current.contains(u("<Заголовок>Товар</Заголовок>")));
    EXPECT_FALSE(current.contains(u("Индекс")));
}

// --- stored rows -----------------------------------------------------------------------------------

// Two window classes of the program stand for two list windows.
using WindowA = TfrmListActions;
using WindowB = TfrmEditTableProperties;

class StoredLayouts : public proctest::DbTest {
protected:
    void SetUp() override
    {
        proctest::DbTest::SetUp();
        // Ends the base fixture's transaction, so that the data module, which opens a connection
        // of its own to the same database, sees what was set up.
        tr->commit();
        cmd = std::make_unique<CommandLineList>(QStringList{QStringLiteral("DBName=") + path});
        dm = std::make_unique<TDM>(*cmd, programDir.path());
        // Rows are stored under this name. The test changes it to act as another computer over the
        // same connection.
        dm->ComputerName = QStringLiteral("PC1");
        dm->connect();
    }
    void TearDown() override
    {
        // The data module lets go of the database before the base fixture takes it down.
        dm.reset();
        proctest::DbTest::TearDown();
    }

    QTemporaryDir programDir;
    // Declared before dm, so the command line the module was built from outlives it.
    std::unique_ptr<CommandLineList> cmd;
    std::unique_ptr<TDM> dm;
};

TEST_F(StoredLayouts, RowsAreKeptPerComputerAndWindow)
{
    // Declared before both windows, so it is destroyed after them and their grids.
    auto m = fieldsModel();
    WindowA a;
    WindowB b;
    auto* ga = new DataGrid(&a);
    auto* gb = new DataGrid(&b);
    for (DataGrid* g : {ga, gb}) {
        // Both grids have the same name on purpose: only the window can keep their rows apart.
        g->setObjectName(QStringLiteral("Grid"));
        g->setModel(m.get());
    }
    // The row name is the window's class, an underscore, the grid's name and then the suffix, here
    // "Price".
    EXPECT_EQ(gridLayoutName(&a, ga, QStringLiteral("Price")), QStringLiteral("TfrmListActions_GridPrice"));

    // Without a row the grid keeps its designed columns and gets its popup.
    ga->addColumn(gc(QStringLiteral("NAME"), u("Товар"), 90));
    QMenu popup(&a);
    LoadGridLayout(*dm, &popup, &a, QString(), ga);
    ASSERT_EQ(ga->columnCount(), 1);
    EXPECT_EQ(ga->column(0).width, 90);
    EXPECT_FALSE(popup.actions().isEmpty());

    // column() gives a copy, so the width is changed in the copy and the whole column is handed
    // back.
    ga->updateColumn(0, [&] { auto c = ga->column(0); c.width = 111; return c; }());
    SaveGridLayout(*dm, &a, ga);
    gb->addColumn(gc(QStringLiteral("QTY")));
    gb->addColumn(gc(QStringLiteral("PRICE")));
    SaveGridLayout(*dm, &b, gb);
    dm->ComputerName = QStringLiteral("PC2");
    ga->updateColumn(0, [&] { auto c = ga->column(0); c.width = 222; return c; }());
    SaveGridLayout(*dm, &a, ga);
    ga->updateColumn(0, [&] { auto c = ga->column(0); c.width = 223; return c; }());
    SaveGridLayout(*dm, &a, ga); // the same row again
    // Four saves, three rows: PC1 with WindowA, PC1 with WindowB and PC2 with WindowA. The last
    // save replaced 222 by 223 instead of adding a row.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS")).asInt(), 3);

    dm->ComputerName = QStringLiteral("PC1");
    DataGrid fresh(&a);
    // The name is part of the stored key, so a new grid finds the row only under the same name.
    fresh.setObjectName(QStringLiteral("Grid"));
    fresh.setModel(m.get());
    LoadGridLayout(*dm, nullptr, &a, QString(), &fresh);
    ASSERT_EQ(fresh.columnCount(), 1);
    // PC1 still has its 111, although PC2 saved the same window later.
    EXPECT_EQ(fresh.column(0).width, 111);
    EXPECT_EQ(fresh.column(0).title, u("Товар"));
    dm->ComputerName = QStringLiteral("PC2");
    LoadGridLayout(*dm, nullptr, &a, QString(), &fresh);
    EXPECT_EQ(fresh.column(0).width, 223);
    LoadGridLayout(*dm, nullptr, &b, QString(), &fresh);
    EXPECT_EQ(fresh.columnCount(), 1); // PC2 has no row for WindowB: the grid's own layout stays
    dm->ComputerName = QStringLiteral("PC1");
    LoadGridLayout(*dm, nullptr, &b, QString(), &fresh);
    ASSERT_EQ(fresh.columnCount(), 2);
    EXPECT_EQ(fresh.column(1).fieldName, QStringLiteral("PRICE"));

    // The stored text is the writer's document with its Windows-1251 declaration.
    const QString stored = dm->QueryValue(QStringLiteral("SELECT GRID_XML FROM TBL_GRID_PARAMS WHERE COMP_NAME = 'PC1' "
                                                         "AND GRID_NAME = 'TfrmListActions_Grid'"))
                               .asString();
    // The lines are joined with CR LF in the table.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n")));
    EXPECT_TRUE(stored.contains(u("<Заголовок>Товар</Заголовок>")));
}

} // namespace
