// The data grid over a small in-memory table model (optionally lazy, like the dataset model).
#include "test_paths.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QAbstractTableModel>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kit::Decimal;
using namespace kit::ui;

namespace {

// Rows of values under named fields; editable; with a batch size it hands out rows through
// fetchMore like the dataset model does.
class TableModel : public QAbstractTableModel {
public:
    TableModel(QStringList fields, QList<QVariantList> rows, int batch = 0)
        : m_fields(std::move(fields)), m_all(std::move(rows)), m_batch(batch)
    {
        // With no batch size all rows are visible at once. Otherwise the first batch is handed out
        // from the start: 250 rows in batches of 100 begin with 100.
        m_shown = m_batch > 0 ? std::min<qsizetype>(m_batch, m_all.size()) : m_all.size();
    }
    // Counts the rows handed out so far, not those stored, so the grid sees a lazy model grow. A
    // valid parent has no children in a flat table.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(m_shown); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(m_fields.size()); }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // Display and edit roles both return the raw value; turning it into text is left to the
        // grid.
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        return m_all[i.row()][i.column()];
    }
    // Stores the variant exactly as it arrives, without conversion, so that tests can check which
    // type the grid wrote.
    bool setData(const QModelIndex& i, const QVariant& v, int role) override
    {
        if (role != Qt::EditRole) return false;
        m_all[i.row()][i.column()] = v;
        // Views and totals above the model learn of the change through this signal alone.
        emit dataChanged(i, i);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        return QAbstractTableModel::flags(i) | Qt::ItemIsEditable;
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        // Field names leave the model through this role alone, so binding a grid column by name
        // depends on it.
        if (o == Qt::Horizontal && role == Qt::UserRole) return m_fields[s];
        return QAbstractTableModel::headerData(s, o, role);
    }
    bool canFetchMore(const QModelIndex& p) const override { return !p.isValid() && m_shown < m_all.size(); }
    void fetchMore(const QModelIndex& p) override
    {
        if (p.isValid()) return;
        // The last batch may be short: 250 rows in batches of 100 come as 100, 100 and 50.
        const qsizetype n = std::min<qsizetype>(m_batch, m_all.size() - m_shown);
        if (n <= 0) return;
        // Qt expects the inclusive last row here, hence the minus one, and the count may change
        // only between the begin and end calls.
        beginInsertRows({}, int(m_shown), int(m_shown + n - 1));
        m_shown += n;
        endInsertRows();
    }
    // Announces a reset with the data unchanged, which to a view looks like a query run again.
    void resetAll()
    {
        beginResetModel();
        endResetModel();
    }
    // Reads the stored value by model row, past the grid's sorting and formatting and past the
    // limit of the rows handed out.
    QVariant at(int row, int col) const { return m_all[row][col]; }

private:
    QStringList m_fields;
    QList<QVariantList> m_all;
    int m_batch;
    // The number of rows handed out; it starts at the first batch and grows in fetchMore up to the
    // size of m_all.
    qsizetype m_shown;
};

// The text must parse, as the result is dereferenced directly. It yields a Decimal inside a
// QVariant, the form in which the grid meets prices in a model.
QVariant dec(const char* text) { return QVariant::fromValue(*Decimal::tryParse(QString::fromUtf8(text))); }

// Sets field, title and format and leaves the rest of GridColumn at its defaults. Titles and
// formats are read as UTF-8, field names as Latin-1.
GridColumn col(const char* field, const char* title, const char* format = "")
{
    GridColumn c;
    c.fieldName = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    c.displayFormat = QString::fromUtf8(format);
    return c;
}

// ID, NAME, PRICE (decimal), FLAG (integer 0/1), GOOD (boolean)
std::unique_ptr<TableModel> goods(int batch = 0)
{
    // The semicolon in row 3 and the quotes in row 4 make the CSV export quote its fields. The
    // prices are written with two, one and no decimals, so a format that pads them has a visible
    // effect.
    QList<QVariantList> rows = {
        {1, QStringLiteral("Цитрамон"), dec("12.50"), 0, true},
        {2, QStringLiteral("Аспирин"), dec("99.90"), 1, false},
        {3, QStringLiteral("Бинт; стерильный"), dec("1234.5"), 0, true},
        {4, QStringLiteral("Вата \"белая\""), dec("7"), 1, false},
    };
    return std::make_unique<TableModel>(QStringList{"ID", "NAME", "PRICE", "FLAG", "GOOD"}, rows, batch);
}

// The group separator is an ordinary space, so expected texts can be typed as they look, such as
// "1 234,50".
const NumberSymbols kRu{QLatin1Char(','), QLatin1Char(' ')};

// A grid over the goods with three of the five fields shown; tests add FLAG and GOOD themselves
// when they need them. The model is declared before the grid, so it is destroyed after it and the
// grid does not lose its source while it lives.
struct GoodsGrid {
    std::unique_ptr<TableModel> model = goods();
    DataGrid grid;
    GoodsGrid()
    {
        grid.setNumberSymbols(kRu);
        grid.addColumn(col("ID", "№"));
        grid.addColumn(col("NAME", "Наименование"));
        grid.addColumn(col("PRICE", "Цена|Розн.", "#,##0.00"));
        grid.setModel(model.get());
    }
    // Collects the shown texts of one column in view order, so the result reflects the current
    // sort.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r) out << grid.displayText(r, c);
        return out;
    }
};

// Sends a real press and release to the header instead of calling clickTitle(), so that the
// modifiers and the header's own mouse handling take part. The header must have been laid out, or
// the computed position means nothing.
void clickSection(QHeaderView* header, int logical, Qt::KeyboardModifiers mods)
{
    // The middle of the section keeps clear of the resize handles at its edges, and the point 4
    // pixels above the bottom lies in the lowest title level.
    const QPoint pos(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2, header->height() - 4);
    QMouseEvent press(QEvent::MouseButtonPress, pos, header->viewport()->mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, mods);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, header->viewport()->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, mods);
    QCoreApplication::sendEvent(header->viewport(), &press);
    QCoreApplication::sendEvent(header->viewport(), &release);
}

// Clicks the centre of a cell or, with a non-null offset, a point that many pixels in from its
// right edge, which is how edit buttons are hit. The offset's y is not used; the click stays at
// mid-height.
void clickCell(DataGrid& grid, int row, int column, QPoint offsetFromRight = {})
{
    const QRect r = grid.visualRect(grid.model()->index(row, column));
    const QPoint pos = offsetFromRight.isNull() ? r.center() : QPoint(r.right() - offsetFromRight.x(), r.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, pos, grid.viewport()->mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, grid.viewport()->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &press);
    QCoreApplication::sendEvent(grid.viewport(), &release);
}

} // namespace

TEST(DataGrid, ColumnsBindByFieldNameOrIndexAndFormatValues)
{
    GoodsGrid g;
    // The pattern pads and groups: 1234.5 becomes "1 234,50" and 7 becomes "7,00".
    EXPECT_EQ(g.column(2), (QStringList{"12,50", "99,90", "1 234,50", "7,00"}));
    EXPECT_EQ(g.grid.boundModelColumn(1), 1);
    // By index, by a field name in another case, and a field the model lacks.
    GridColumn byIndex;
    byIndex.modelColumn = 0;
    // addColumn returns the index of the new column. With three columns present, a is 3, b is 4
    // and missing is 5.
    const int a = g.grid.addColumn(byIndex);
    const int b = g.grid.addColumn(col("name", "x"));
    const int missing = g.grid.addColumn(col("NO_SUCH_FIELD", "y"));
    EXPECT_EQ(g.grid.displayText(1, a), "2");
    EXPECT_EQ(g.grid.displayText(1, b), "Аспирин");
    // An unknown field is no error: the column stays, bound to -1, and shows empty cells.
    EXPECT_EQ(g.grid.boundModelColumn(missing), -1);
    EXPECT_EQ(g.grid.displayText(1, missing), "");
    // Numbers right, texts left unless the column says otherwise.
    EXPECT_TRUE(g.grid.model()->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_TRUE(g.grid.model()->index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
    // Columns removed at run time take their sort marker with them.
    g.grid.clickTitle(b);
    // Column a stands before b, so removing it moves b from 4 to 3. The sort key has to move
    // along, or it would point at the column after b.
    g.grid.removeColumn(a);
    EXPECT_EQ(g.grid.sortKeys(), (QList<SortKey>{{b - 1, Qt::AscendingOrder}}));
}

TEST(DataGrid, MultiLevelTitlesMakeBandsAndTallerHeader)
{
    GoodsGrid g;
    // The deepest title decides: "Цена|Розн." has two parts, so the whole header has two levels.
    EXPECT_EQ(g.grid.titleLevels(), 2);
    const int twoLevels = g.grid.horizontalHeader()->sizeHint().height();
    // Hidden columns do not count, so with the price hidden the header shrinks to a single level.
    g.grid.setColumnVisible(2, false);
    EXPECT_EQ(g.grid.titleLevels(), 1);
    EXPECT_LT(g.grid.horizontalHeader()->sizeHint().height(), twoLevels);
    g.grid.setColumnVisible(2, true);
    g.grid.addColumn(col("PRICE", "Цена|Опт|Мин"));
    EXPECT_EQ(g.grid.titleLevels(), 3);
    // The grid's header data keeps the full title with its bars, and under UserRole gives the
    // field name, as the source model does.
    EXPECT_EQ(g.grid.model()->headerData(2, Qt::Horizontal).toString(), "Цена|Розн.");
    EXPECT_EQ(g.grid.model()->headerData(2, Qt::Horizontal, Qt::UserRole).toString(), "PRICE");
}

TEST(DataGrid, TitleClicksCycleMarkersAndSortRows)
{
    GoodsGrid g;
    const int name = 1;
    g.grid.clickTitle(name);
    EXPECT_EQ(g.grid.sortMarker(name), SortMarker::Ascending);
    EXPECT_EQ(g.column(name).first(), "Аспирин");
    g.grid.clickTitle(name);
    EXPECT_EQ(g.grid.sortMarker(name), SortMarker::Descending);
    // The names in descending order begin with "Цитрамон", which is the first row of the model, so
    // modelRow(0) is 0 again.
    EXPECT_EQ(g.column(name).first(), "Цитрамон");
    EXPECT_EQ(g.grid.modelRow(0), 0);
    // The third click ends the cycle and drops the sort altogether; it does not start over with
    // ascending.
    g.grid.clickTitle(name);
    EXPECT_EQ(g.grid.sortMarker(name), SortMarker::None);
    EXPECT_EQ(g.column(0), (QStringList{"1", "2", "3", "4"})); // the model order again

    // A click on another column clears the first one's marker.
    g.grid.clickTitle(name);
    g.grid.clickTitle(2);
    EXPECT_EQ(g.grid.sortMarker(name), SortMarker::None);
    EXPECT_EQ(g.grid.sortMarker(2), SortMarker::Ascending);
    EXPECT_EQ(g.column(2).first(), "7,00"); // numbers compare as numbers, not texts

    // Ascending, descending, ascending when the cycle leaves out "none".
    g.grid.setSortCycle(DataGrid::SortCycle::AscendingDescending);
    // The marker of this column was cleared by the click on column 2, so three clicks give
    // ascending, descending and ascending again. With "none" in the cycle the third would have
    // ended without a marker.
    g.grid.clickTitle(name);
    g.grid.clickTitle(name);
    g.grid.clickTitle(name);
    EXPECT_EQ(g.grid.sortMarker(name), SortMarker::Ascending);
}

TEST(DataGrid, CtrlClickBuildsMultiColumnSort)
{
    // Each flag value occurs twice, so the second key has something to order: "в" and "г" under 0,
    // "а" and "б" under 1.
    QList<QVariantList> rows = {{1, "б"}, {0, "в"}, {1, "а"}, {0, "г"}};
    TableModel model({"FLAG", "NAME"}, rows);
    DataGrid grid;
    grid.addColumn(col("FLAG", "Флаг"));
    grid.addColumn(col("NAME", "Имя"));
    grid.setModel(&model);
    grid.resize(400, 200);
    // The clicks below are aimed by section geometry, which is settled once the grid has been
    // shown and its events processed.
    grid.show();
    QCoreApplication::processEvents();
    QHeaderView* header = grid.horizontalHeader();

    QList<QList<SortKey>> signalled;
    QObject::connect(&grid, &DataGrid::sortChanged, [&](const QList<SortKey>& k) { signalled << k; });
    clickSection(header, 0, Qt::NoModifier);
    // Ctrl adds the column as a further key after the first, where a plain click would replace the
    // sort.
    clickSection(header, 1, Qt::ControlModifier);
    EXPECT_EQ(grid.sortKeys(), (QList<SortKey>{{0, Qt::AscendingOrder}, {1, Qt::AscendingOrder}}));
    QStringList names;
    for (int r = 0; r < 4; ++r) names << grid.displayText(r, 1);
    // FLAG orders first, so the rows with 0 lead although their names come later in the alphabet.
    EXPECT_EQ(names, (QStringList{"в", "г", "а", "б"}));

    clickSection(header, 1, Qt::ControlModifier); // second key turns descending, first stays
    EXPECT_EQ(grid.sortKeys(), (QList<SortKey>{{0, Qt::AscendingOrder}, {1, Qt::DescendingOrder}}));
    // The second key is reversed inside the group with FLAG 0, so "г" now precedes "в"; the group
    // itself stays first.
    EXPECT_EQ(grid.displayText(0, 1), "г");
    clickSection(header, 1, Qt::ControlModifier); // and leaves the sort
    EXPECT_EQ(grid.sortKeys(), (QList<SortKey>{{0, Qt::AscendingOrder}}));
    clickSection(header, 1, Qt::NoModifier); // a plain click starts over with one key
    EXPECT_EQ(grid.sortKeys(), (QList<SortKey>{{1, Qt::AscendingOrder}}));
    // Five clicks, five signals: each click reports its new keys once, not one signal per key or
    // an extra one for clearing the old sort.
    EXPECT_EQ(signalled.size(), 5);
}

TEST(DataGrid, SortHandlerGetsKeysAndRowsStayForTheOwner)
{
    GoodsGrid g;
    QList<SortKey> asked;
    // With a sort handler set the grid still keeps its markers and keys but passes the keys on and
    // leaves the order of rows alone.
    g.grid.setSortHandler([&](const QList<SortKey>& k) { asked = k; });
    g.grid.clickTitle(1);
    EXPECT_EQ(asked, (QList<SortKey>{{1, Qt::AscendingOrder}}));
    EXPECT_EQ(g.grid.displayText(0, 1), "Цитрамон"); // the owner re-queries; the grid does not sort

    // A title-click handler that takes over leaves the markers alone.
    g.grid.setTitleClickHandler([](int, Qt::KeyboardModifiers) { return true; });
    // The handler returned true, meaning the click was dealt with, so column 2 gets no marker and
    // the earlier sort by column 1 stays.
    g.grid.clickTitle(2);
    EXPECT_EQ(g.grid.sortMarker(2), SortMarker::None);
    EXPECT_EQ(g.grid.sortMarker(1), SortMarker::Ascending);
}

TEST(DataGrid, FooterSumsAreExactOverManyRows)
{
    // 0.1 as a double, as a decimal and as text; 0.2 likewise: 30000 rows.
    QList<QVariantList> rows;
    // Each round adds 0.4 to D, 0.5 to N and 0.4 to T, so 10000 rounds must give exactly 4000,
    // 5000 and 4000. Sums kept in doubles would gather binary error. T mixes comma and point, and
    // both have to be read.
    for (int i = 0; i < 10000; ++i) {
        rows << QVariantList{0.1, dec("0.2"), QStringLiteral("0,1"), i};
        rows << QVariantList{0.2, dec("0.1"), QStringLiteral("0.2"), i};
        rows << QVariantList{0.1, dec("0.2"), QStringLiteral("0.1"), i};
    }
    // A batch of 3000 rows holds 1000 rounds, which makes the first total 1000 * 0.4 = 400.
    TableModel model({"D", "N", "T", "I"}, rows, 3000);
    DataGrid grid;
    grid.setNumberSymbols(kRu);
    GridColumn d = col("D", "D", "0.00");
    d.footer = FooterKind::Sum;
    GridColumn n = col("N", "N");
    n.footer = FooterKind::Sum;
    GridColumn t = col("T", "T");
    t.footer = FooterKind::Average;
    // The footer can have a format of its own, apart from the one for the cells.
    t.footerFormat = QStringLiteral("0.0000");
    GridColumn i = col("I", "I");
    i.footer = FooterKind::Count;
    GridColumn text = col("I", "I2");
    text.footer = FooterKind::Text;
    text.footerText = QStringLiteral("Итого:");
    for (const auto& c : {d, n, t, i, text}) grid.addColumn(c);
    grid.setModel(&model);

    EXPECT_EQ(grid.footerValue(0), Decimal::fromInt(400)); // only the first 3000 rows are fetched
    // Totals cover the fetched rows, so the full sum needs all of them loaded first.
    grid.fetchAll();
    EXPECT_EQ(grid.rowCount(), 30000);
    EXPECT_EQ(grid.footerValue(0), Decimal::fromInt(4000));
    EXPECT_EQ(grid.footerText(0), "4000,00");
    EXPECT_EQ(grid.footerValue(1), Decimal::fromInt(5000));
    // Column N has no format, so its total takes the one decimal of the values it adds up.
    EXPECT_EQ(grid.footerText(1), "5000,0");
    // 4000 / 30000 is 0.13333..., kept to four decimals as 0.1333.
    EXPECT_EQ(grid.footerValue(2), Decimal::fromScaled(1333, 4)); // 4000 / 30000
    EXPECT_EQ(grid.footerText(2), "0,1333");
    EXPECT_EQ(grid.footerText(3), "30000");
    EXPECT_EQ(grid.footerText(4), "Итого:");

    // An edit is summed up again; the owner's totals win where it gives them.
    grid.setValue(0, 1, QStringLiteral("1,2"));
    // The cell went from 0.2 to 1.2, which raises the total by exactly 1.
    EXPECT_EQ(grid.footerValue(1), Decimal::fromInt(5001));
    // Returning nullopt hands the column back to the grid's own total, so the provider needs to
    // answer only for the columns it knows.
    grid.setFooterProvider([](int column) -> std::optional<QString> {
        if (column == 3) return QStringLiteral("из запроса");
        return std::nullopt;
    });
    EXPECT_EQ(grid.footerText(3), "из запроса");
    EXPECT_EQ(grid.footerText(1), "5001,0");
}

TEST(DataGrid, FooterStripSitsBelowTheRows)
{
    GoodsGrid g;
    // column() gives a copy here; the change takes effect when updateColumn() hands it back.
    GridColumn c = g.grid.column(2);
    c.footer = FooterKind::Sum;
    g.grid.updateColumn(2, c);
    g.grid.resize(500, 300);
    g.grid.show();
    QCoreApplication::processEvents();
    const QRect vp = g.grid.viewport()->geometry();
    const QWidget* footer = nullptr;
    // Finds the strip by its place among the grid's direct children: visible and starting right
    // under the viewport. QRect::bottom() is the last row inside the rectangle, hence the plus
    // one.
    for (QObject* o : g.grid.children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->geometry().top() == vp.bottom() + 1 && w->isVisible()) footer = w;
    ASSERT_NE(footer, nullptr);
    EXPECT_GT(footer->height(), 10);
    EXPECT_EQ(footer->width(), vp.width());
    // 12.50 + 99.90 + 1234.5 + 7 = 1353.90, shown in the column's format as no footer format is
    // set.
    EXPECT_EQ(g.grid.footerText(2), "1 353,90");
    g.grid.resize(520, 320); // a new layout keeps the strip
    QCoreApplication::processEvents();
    EXPECT_TRUE(footer->isVisible());
    EXPECT_EQ(footer->geometry().top(), g.grid.viewport()->geometry().bottom() + 1);
    EXPECT_LE(footer->geometry().bottom(), g.grid.height());
}

// Columns wider than the grid bring the horizontal scroll bar; the totals stay above it, whole,
// in the strip between the rows and the bar, also when the bar comes after the first layout
// (a column widened, the window narrowed) and when it goes again.
TEST(DataGrid, TotalsStayAboveTheHorizontalScrollBar)
{
    GoodsGrid g;
    // The scroll area shows or hides its bars on a posted layout request.
    auto settle = [] {
        // Showing a scroll bar changes the viewport, which can post another layout request, so a
        // single round might stop halfway.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    GridColumn c = g.grid.column(2);
    c.footer = FooterKind::Sum;
    g.grid.updateColumn(2, c);
    g.grid.resize(600, 300);
    g.grid.show();
    settle();
    auto* footer = g.grid.findChild<QWidget*>(QStringLiteral("gridFooter"));
    ASSERT_NE(footer, nullptr);
    ASSERT_TRUE(footer->isVisible());
    // The same conditions are checked after every step: the strip touches the rows, keeps its
    // height, stays inside the grid and, when a bar is visible, ends above it.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const QRect vp = g.grid.viewport()->geometry();
        EXPECT_EQ(footer->geometry().top(), vp.bottom() + 1);
        EXPECT_GT(footer->height(), 10);
        const QScrollBar* bar = g.grid.horizontalScrollBar();
        if (bar->isVisible()) {
            // The bar's position is mapped into the grid's coordinates, because the footer's
            // geometry is given in those and the two could not be compared otherwise.
            const QRect barRect(bar->mapTo(&g.grid, QPoint(0, 0)), bar->size());
            EXPECT_FALSE(footer->geometry().intersects(barRect));
            EXPECT_LE(footer->geometry().bottom(), barRect.top());
        }
        EXPECT_LE(footer->geometry().bottom(), g.grid.height());
    };
    check("fits");
    EXPECT_FALSE(g.grid.horizontalScrollBar()->isVisible());

    // 1500 pixels cannot fit into a grid 600 wide, so the bar has to appear after the first
    // layout.
    g.grid.horizontalHeader()->resizeSection(1, 1500);
    settle();
    ASSERT_TRUE(g.grid.horizontalScrollBar()->isVisible());
    check("a column widened past the grid");

    // The column becomes narrow first, so that now the width of the grid, not of one column, is
    // what may bring the bar.
    g.grid.horizontalHeader()->resizeSection(1, 100);
    g.grid.resize(200, 300);
    settle();
    check("the grid narrowed");

    // With room for all columns again the strip has to settle back against the rows, whether or
    // not a bar was there before.
    g.grid.resize(900, 300);
    settle();
    check("the grid widened again");
}

// A total wider than its column widens the column: a cut sum ("59611610...") reads as another
// number.
TEST(DataGrid, AColumnWidensToShowItsWholeTotal)
{
    // Twice 29805805.25 is 59611610.50, a total wider than either of the values above it.
    TableModel model({"SUMMA"}, {{dec("29805805.25")}, {dec("29805805.25")}});
    DataGrid grid;
    grid.setNumberSymbols(kRu);
    GridColumn sum = col("SUMMA", "Сумма", "#,##0.00");
    // 40 pixels are too few for the total, so the grid has to widen the column by itself.
    sum.width = 40;
    sum.footer = FooterKind::Sum;
    grid.addColumn(sum);
    grid.setModel(&model);
    grid.resize(500, 300);
    grid.show();
    // Two rounds, so that work posted while the first one runs is also finished before the width
    // is read.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QString total = grid.footerText(0);
    EXPECT_EQ(total, QStringLiteral("59 611 610,50"));
    QFont bold = grid.font();
    bold.setBold(true);
    // The text is measured in bold, with 6 pixels to spare, as a width that fits the plain font
    // could still cut a bold total.
    EXPECT_GE(grid.horizontalHeader()->sectionSize(0), QFontMetrics(bold).horizontalAdvance(total) + 6);
}

TEST(DataGrid, ColourCallbacksReachRolesAndPaint)
{
    GoodsGrid g;
    // The first colour goes to rows 1, 3 and so on, the second to rows 0, 2 and so on.
    g.grid.setRowColors(QColor(200, 200, 200), QColor(255, 255, 255));
    EXPECT_EQ(g.grid.model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 255));
    EXPECT_EQ(g.grid.model()->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(200, 200, 200));

    QList<int> rowsAsked;
    // The row callback looks its value up in the source model by the number it is given, so it
    // works only if the grid passes model rows, not view rows.
    g.grid.setRowStyle([&](int row) {
        rowsAsked << row;
        CellStyle s;
        if (g.model->at(row, 3).toInt() == 1) s.background = QColor(255, 0, 0);
        return s;
    });
    g.grid.setCellStyle([](int row, int column) {
        CellStyle s;
        if (column == 2 && row == 2) {
            s.foreground = QColor(0, 0, 255);
            QFont f;
            f.setBold(true);
            s.font = f;
        }
        return s;
    });
    EXPECT_EQ(g.grid.model()->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    // A style without a background leaves the striping in place: row 2 stays white although the
    // callback was asked about it.
    EXPECT_EQ(g.grid.model()->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 255));
    // Row and cell styles work together: the cell callback adds colour and font for one cell and
    // leaves the rest to the row style.
    EXPECT_EQ(g.grid.model()->index(2, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_TRUE(g.grid.model()->index(2, 2).data(Qt::FontRole).value<QFont>().bold());
    // A field the style leaves unset gives an invalid variant, so the view falls back to its own
    // default.
    EXPECT_FALSE(g.grid.model()->index(2, 1).data(Qt::ForegroundRole).isValid());

    // Sorted by name descending: view row 0 is model row 0 ("Цитрамон"), row 3 is model row 1.
    g.grid.clickTitle(1);
    g.grid.clickTitle(1);
    rowsAsked.clear();
    EXPECT_EQ(g.grid.model()->index(3, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    // View row 3 was turned into model row 1 before the call, and one background request asks the
    // callback once.
    EXPECT_EQ(rowsAsked, QList<int>{1});

    // The painted cell carries the colour (no row is selected).
    g.grid.resize(500, 250);
    // The selection and the current cell have to go first, because their highlight would cover the
    // colour to be measured.
    g.grid.clearSelection();
    g.grid.setCurrentIndex(QModelIndex());
    const QImage img = g.grid.grab().toImage();
    ASSERT_FALSE(img.isNull());
    const QRect cell = g.grid.visualRect(g.grid.model()->index(3, 0));
    // A point 2 pixels from the left edge is meant to hit plain background beside the text.
    const QPoint at = g.grid.viewport()->mapTo(&g.grid, QPoint(cell.left() + 2, cell.center().y()));
    // The grabbed image is measured in device pixels, so on a scaled screen the point must be
    // multiplied by the ratio.
    EXPECT_EQ(img.pixelColor(at * img.devicePixelRatio()), QColor(255, 0, 0));
}

TEST(DataGrid, CellStyleCanPaintOverTheSelectionAndMarkRows)
{
    GoodsGrid g;
    // The current row in its own colours (over the selection), a red line under row 2.
    g.grid.setCellStyle([&](int row, int) {
        CellStyle s;
        // The style depends on the state of the grid itself: it is asked again while painting and
        // follows the current row without being set anew.
        if (row == g.grid.currentModelRow()) {
            s.background = QColor(206, 219, 235);
            // Without this flag the selection colour would win, as row 1 is both selected and
            // current.
            s.overSelection = true;
        }
        if (row == 2) s.bottomLine = QColor(215, 21, 12);
        return s;
    });
    g.grid.resize(500, 250);
    g.grid.selectRow(1);
    g.grid.setCurrentIndex(g.grid.model()->index(1, 1));
    const QImage img = g.grid.grab().toImage();
    auto pixel = [&](int row, int column, bool bottom) {
        const QRect cell = g.grid.visualRect(g.grid.model()->index(row, column));
        // The bottom line is looked for in the last pixel row of the cell, the background at half
        // its height.
        const QPoint at(cell.left() + 2, bottom ? cell.bottom() : cell.center().y());
        return img.pixelColor(g.grid.viewport()->mapTo(&g.grid, at) * img.devicePixelRatio());
    };
    EXPECT_EQ(pixel(1, 0, false), QColor(206, 219, 235));
    EXPECT_EQ(pixel(2, 0, true), QColor(215, 21, 12));
    // The line belongs to row 2 alone; the row below must not get one.
    EXPECT_NE(pixel(3, 0, true), QColor(215, 21, 12));
}

TEST(DataGrid, CsvExportWritesShownColumnsInShownOrder)
{
    GoodsGrid g;
    // Changes the shown order to name, price and number while the logical indexes stay, so the
    // export has to follow the header and not the order of adding.
    g.grid.moveColumn(0, 2);                // № last
    const int hidden = g.grid.addColumn(col("FLAG", "Флаг"));
    g.grid.setColumnVisible(hidden, false); // not exported
    QTemporaryDir dir;
    const QString utf = dir.filePath("utf.csv");
    ASSERT_TRUE(g.grid.exportCsv(utf, CsvEncoding::Utf8Bom));
    QFile f(utf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The header line joins the levels of a title with a blank, values are written as displayed,
    // and every line, the last included, ends in CR LF.
    const QString expected = QStringLiteral(
        "Наименование;Цена Розн.;№\r\n"
        "Цитрамон;12,50;1\r\n"
        "Аспирин;99,90;2\r\n"
        "\"Бинт; стерильный\";1 234,50;3\r\n"
        "\"Вата \"\"белая\"\"\";7,00;4\r\n");
    // The byte order mark comes first, so a spreadsheet program can recognise the text as UTF-8.
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF") + expected.toUtf8());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The other overload writes to an open device. In this encoding no mark is written: the first
    // bytes are already the title.
    ASSERT_TRUE(g.grid.exportCsv(buffer, CsvEncoding::Windows1251));
    const QByteArray cp = buffer.data();
    // "Наименование" in Windows-1251, byte for byte.
    EXPECT_TRUE(cp.startsWith(QByteArray("\xCD\xE0\xE8\xEC\xE5\xED\xEE\xE2\xE0\xED\xE8\xE5;")));
    EXPECT_TRUE(cp.contains(QByteArray("\xC0\xF1\xEF\xE8\xF0\xE8\xED;99,90;2\r\n"))); // Аспирин
    EXPECT_EQ(cp.size(), expected.size()); // one byte per character
}

TEST(DataGrid, LazyModelIsFetchedForExport)
{
    QList<QVariantList> rows;
    for (int i = 0; i < 250; ++i) rows << QVariantList{i, QStringLiteral("строка %1").arg(i)};
    TableModel model({"ID", "NAME"}, rows, 100);
    DataGrid grid;
    grid.addColumn(col("ID", "№"));
    grid.addColumn(col("NAME", "Имя"));
    grid.setModel(&model);
    // At this point the grid knows just the first batch; nothing has asked for more.
    EXPECT_EQ(grid.rowCount(), 100);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(grid.exportCsv(buffer, CsvEncoding::Utf8Bom));
    // The export loads the remaining rows into the grid itself, so they stay there afterwards.
    EXPECT_EQ(grid.rowCount(), 250);
    // 250 rows and the title line make 251 line ends.
    EXPECT_EQ(buffer.data().count("\r\n"), 251);
}

TEST(DataGrid, BeforePostHookCanRefuseOrChangeAValue)
{
    GoodsGrid g;
    QList<EditEvent> seen;
    // The hook gets the event by reference: returning false refuses the value, and changing
    // e.value changes what is stored.
    g.grid.setBeforePostHook([&](EditEvent& e) {
        seen << e;
        // A value that is not a number counts as zero here and so is not refused by this line.
        if (e.fieldName == "PRICE" && decimalFromVariant(e.value).value_or(Decimal()) < Decimal()) return false;
        if (e.fieldName == "NAME") e.value = e.value.toString().trimmed();
        return true;
    });
    // A refused value makes setValue return false and leaves the model untouched, while the hook
    // still sees the old value beside the new one.
    EXPECT_FALSE(g.grid.setValue(1, 2, QStringLiteral("-5")));
    EXPECT_EQ(g.model->at(1, 2).value<Decimal>(), Decimal::fromScaled(9990, 2));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].modelRow, 1);
    EXPECT_EQ(seen[0].oldValue.value<Decimal>(), Decimal::fromScaled(9990, 2));

    // The typed text is converted to the type of the field before it is stored: "19,99" arrives in
    // the model as the decimal 1999 / 100.
    EXPECT_TRUE(g.grid.setValue(1, 2, QStringLiteral("19,99")));
    EXPECT_EQ(g.model->at(1, 2).value<Decimal>(), Decimal::fromScaled(1999, 2)); // stays a decimal
    EXPECT_TRUE(g.grid.setValue(1, 1, QStringLiteral("  Анальгин ")));
    EXPECT_EQ(g.model->at(1, 1).toString(), "Анальгин");
    EXPECT_FALSE(g.grid.setValue(1, 2, QStringLiteral("дорого"))); // not a number: never reaches the model
    // Three calls, for "-5", "19,99" and the name. The text "дорого" fails the conversion, which
    // comes before the hook.
    EXPECT_EQ(seen.size(), 3);

    GridColumn ro = g.grid.column(0);
    ro.readOnly = true;
    g.grid.updateColumn(0, ro);
    // A read-only column loses the editable flag, which stops the editor, and also refuses
    // setValue, which would not look at that flag by itself.
    EXPECT_FALSE(g.grid.model()->flags(g.grid.model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(g.grid.setValue(0, 0, QStringLiteral("9")));
    EXPECT_EQ(g.model->at(0, 0).toInt(), 1);
}

TEST(DataGrid, InPlaceEditorCommitsThroughTheHook)
{
    GoodsGrid g;
    int calls = 0;
    g.grid.setBeforePostHook([&](EditEvent& e) {
        ++calls;
        return e.value.value<Decimal>() != Decimal::fromInt(13); // unlucky prices are refused
    });
    g.grid.resize(500, 250);
    g.grid.show();
    QCoreApplication::processEvents();
    // Opens the editor on the first price, types a text and confirms it with Return. Each use
    // expects "12,50" at the start, so it fits only while the price is unchanged.
    auto editTo = [&](const QString& text) {
        const QModelIndex idx = g.grid.model()->index(0, 2);
        g.grid.setCurrentIndex(idx);
        g.grid.edit(idx);
        // Item views create their editors as children of the viewport, so the open one can be
        // found there.
        auto* editor = g.grid.viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "12,50"); // the exact value, separator of the grid
        editor->setText(text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &enter);
        // The commit that follows Return may wait in the event queue, so the model is looked at
        // after the events have run.
        QCoreApplication::processEvents();
        // Without this the closed editor would still be a child of the viewport, and the next
        // findChild could return it instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor
    };
    editTo(QStringLiteral("13"));
    EXPECT_EQ(g.model->at(0, 2).value<Decimal>(), Decimal::fromScaled(1250, 2));
    // The refused 13 left 12.50 in place, so the second round starts from the same text and now
    // succeeds.
    editTo(QStringLiteral("14,05"));
    EXPECT_EQ(g.model->at(0, 2).value<Decimal>(), Decimal::fromScaled(1405, 2));
    EXPECT_EQ(g.grid.displayText(0, 2), "14,05");
    // One call of the hook for each commit; closing the editor does not post the value a second
    // time.
    EXPECT_EQ(calls, 2);
}

// A window's check that refuses a typed value by throwing: the editor's commit (an event
// handler) lets nothing out, the cell keeps its value and the reason is told after the commit.
TEST(DataGrid, ValueRefusedByAnExceptionIsToldAndTheCellKept)
{
    // Has to exist before the commit, as it takes the place of the error box and its log is what
    // the checks read.
    kit::ui::ScriptedPrompt prompts(true);
    GoodsGrid g;
    // The lambda names its return type, because a body that just throws would be deduced to return
    // void.
    g.grid.setBeforePostHook([](EditEvent&) -> bool { throw std::runtime_error("Количество не может быть отрицательным."); });
    g.grid.resize(500, 250);
    g.grid.show();
    QCoreApplication::processEvents();
    const QModelIndex idx = g.grid.model()->index(0, 2);
    g.grid.setCurrentIndex(idx);
    g.grid.edit(idx);
    auto* editor = g.grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("-5"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // An exception passing through Qt's event delivery is not supported by Qt, so it must be
    // caught inside the commit.
    EXPECT_NO_THROW(QCoreApplication::sendEvent(editor, &enter));
    EXPECT_NO_THROW(QCoreApplication::processEvents());
    EXPECT_NO_THROW(QCoreApplication::processEvents());  // the report queued by the commit
    EXPECT_EQ(g.model->at(0, 2).value<Decimal>(), Decimal::fromScaled(1250, 2));
    // Exactly one report: neither lost with the caught exception nor repeated by the further
    // rounds of events.
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log()[0].icon, kit::ui::Icon::Error);
    EXPECT_EQ(prompts.log()[0].text, QStringLiteral("Количество не может быть отрицательным."));
    // A value set from code is refused the same way.
    EXPECT_NO_THROW(EXPECT_FALSE(g.grid.setValue(1, 2, QStringLiteral("7"))));
    // The message is queued on this path too, so the second entry is in the log after the events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.log().size(), 2);
}

TEST(DataGrid, ScrollingALazyModelFetchesMoreRows)
{
    QList<QVariantList> rows;
    for (int i = 0; i < 1000; ++i) rows << QVariantList{i};
    TableModel model({"ID"}, rows, 100);
    DataGrid grid;
    GridColumn c = col("ID", "№");
    // The sum shows that rows fetched by scrolling reach the totals as well as the view.
    c.footer = FooterKind::Sum;
    grid.addColumn(c);
    grid.setModel(&model);
    grid.resize(300, 300);
    grid.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.rowCount(), 100);
    // Nine fetches load the 900 missing rows; the limit of 20 ends the loop if scrolling should
    // stop fetching.
    for (int i = 0; i < 20 && model.canFetchMore({}); ++i) {
        grid.scrollToBottom();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(grid.rowCount(), 1000);
    // The numbers 0 to 999 add up to 999 * 1000 / 2 = 499500.
    EXPECT_EQ(grid.footerValue(0), Decimal::fromInt(999 * 1000 / 2));
}

TEST(DataGrid, ColumnExitHookRunsWhenTheCurrentColumnChanges)
{
    GoodsGrid g;
    QList<QPair<int, int>> exits;
    g.grid.setColumnExitHook([&](int row, int column) { exits << qMakePair(row, column); });
    // There was no current cell before, so entering the first one leaves no column and the hook
    // stays quiet.
    g.grid.setCurrentIndex(g.grid.model()->index(2, 1));
    g.grid.setCurrentIndex(g.grid.model()->index(3, 1)); // same column: no exit
    g.grid.setCurrentIndex(g.grid.model()->index(3, 2));
    // The pair names the cell that was left, row 3 and column 1, not the one entered.
    EXPECT_EQ(exits, (QList<QPair<int, int>>{{3, 1}}));
}

TEST(DataGrid, CheckBoxColumnTogglesIntegerAndBooleanFields)
{
    GoodsGrid g;
    GridColumn flag = col("FLAG", "Флаг");
    flag.checkBoxes = true;
    flag.verticalTitle = true;
    const int f = g.grid.addColumn(flag);
    GridColumn good = col("GOOD", "Годен");
    good.checkBoxes = true;
    const int b = g.grid.addColumn(good);
    GridColumn name = col("NAME", "Имя");
    name.checkBoxes = true; // a text field shows its text
    const int n = g.grid.addColumn(name);

    // An integer 0 reads as an unticked box.
    EXPECT_EQ(g.grid.model()->index(0, f).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // displayText() still gives the stored value as text, while the display role is empty so that
    // no digit is painted beside the box.
    EXPECT_EQ(g.grid.displayText(0, f), "0");
    EXPECT_EQ(g.grid.model()->index(0, f).data(Qt::DisplayRole).toString(), "");
    // A text field ignores checkBoxes: it has no check state, keeps its text, and toggleCheck
    // refuses it below.
    EXPECT_FALSE(g.grid.model()->index(0, n).data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(g.grid.model()->index(0, n).data(Qt::DisplayRole).toString(), "Цитрамон");

    EXPECT_TRUE(g.grid.toggleCheck(0, f));
    // The value keeps its type when toggled: an integer field gets 1, not true, so the model's
    // column stays uniform.
    EXPECT_EQ(g.model->at(0, 3).metaType().id(), QMetaType::Int);
    EXPECT_EQ(g.model->at(0, 3).toInt(), 1);
    EXPECT_TRUE(g.grid.toggleCheck(0, b));
    EXPECT_EQ(g.model->at(0, 4).metaType().id(), QMetaType::Bool);
    EXPECT_FALSE(g.model->at(0, 4).toBool());
    EXPECT_FALSE(g.grid.toggleCheck(0, n));

    // A click on the box flips it too.
    g.grid.resize(900, 300);
    g.grid.show();
    QCoreApplication::processEvents();
    // Row 1 starts with 1, so the first click clears the flag and the second sets it again.
    clickCell(g.grid, 1, f);
    EXPECT_EQ(g.model->at(1, 3).toInt(), 0);
    clickCell(g.grid, 1, f);
    EXPECT_EQ(g.model->at(1, 3).toInt(), 1);
}

TEST(DataGrid, EditButtonsRunTheirActionAndCallback)
{
    GoodsGrid g;
    QAction action(QStringLiteral("Подробно"));
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    QList<int> rows;
    GridColumn c = g.grid.column(1);
    EditButton first;
    // The first button carries a QAction and the second a callback with the row, the two ways a
    // button can do its work.
    first.action = &action;
    EditButton second;
    second.onClick = [&](int row) { rows << row; };
    c.editButtons = {first, second};
    g.grid.updateColumn(1, c);
    g.grid.resize(600, 300);
    g.grid.show();
    QCoreApplication::processEvents();
    // Buttons stand at the right edge in the order given: 5 pixels in lies the last one, 23 pixels
    // in the one before it.
    clickCell(g.grid, 2, 1, QPoint(5, 0));  // the last button
    clickCell(g.grid, 3, 1, QPoint(23, 0)); // the first one
    // The callback gets the row clicked, and each click reaches a single button: neither count
    // includes the other's click.
    EXPECT_EQ(rows, QList<int>{2});
    EXPECT_EQ(triggered, 1);
    // A click on a button also makes its row current, so an action that looks at the current row
    // finds the right one.
    EXPECT_EQ(g.grid.currentIndex().row(), 3);
}

TEST(DataGrid, SelectedRowsCopyAsTabSeparatedText)
{
    GoodsGrid g;
    g.grid.moveColumn(2, 0);
    auto* sel = g.grid.selectionModel();
    // Row 3 is selected before row 1 on purpose: the result has to come in row order, not in order
    // of selection.
    sel->select(g.grid.model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(g.grid.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(g.grid.selectedModelRows(), (QList<int>{1, 3}));
    // Cells follow the shown column order, with the price moved to the front. Quotes are left as
    // they are, unlike in the CSV export, and no line break follows the last row.
    const QString expected = QStringLiteral("99,90\t2\tАспирин\n7,00\t4\tВата \"белая\"");
    EXPECT_EQ(g.grid.selectionText(), expected);
    g.grid.copySelection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // Cell selection copies the selected cells only.
    g.grid.setSelectionBehavior(QAbstractItemView::SelectItems);
    sel->clearSelection();
    sel->select(g.grid.model()->index(0, 1), QItemSelectionModel::Select);
    sel->select(g.grid.model()->index(2, 2), QItemSelectionModel::Select);
    // The block spans the rows and columns that hold a selected cell, with blanks for the others:
    // row 0 has just its name, row 2 just its price. Row 1 and the number column, with nothing
    // selected, are left out.
    EXPECT_EQ(g.grid.selectionText(), QStringLiteral("\tЦитрамон\n1 234,50\t"));
}

// A tick-box column copies what it shows: a tick for a set flag, nothing for a clear one, never
// the stored 1 or 0.
TEST(DataGrid, TickBoxesCopyAsTheyShow)
{
    GoodsGrid g;
    GridColumn flag = col("FLAG", "ЖНВЛП");
    flag.checkBoxes = true;
    const int f = g.grid.addColumn(flag);
    ASSERT_EQ(g.model->at(0, 3).toInt(), 0);
    ASSERT_EQ(g.model->at(1, 3).toInt(), 1);
    auto* sel = g.grid.selectionModel();
    g.grid.setSelectionBehavior(QAbstractItemView::SelectItems);
    sel->select(g.grid.model()->index(0, f), QItemSelectionModel::Select);
    sel->select(g.grid.model()->index(1, f), QItemSelectionModel::Select);
    // Row 0 is clear and gives an empty line, row 1 is set and gives the tick.
    EXPECT_EQ(g.grid.selectionText(), QStringLiteral("\n✓"));
}

TEST(DataGrid, LayoutStatesRoundTripAndSurviveAModelReset)
{
    GoodsGrid g;
    g.grid.setColumnWidth(1, 150);
    g.grid.moveColumn(2, 0);
    g.grid.setColumnVisible(0, false);
    // The states are listed by logical column, not by place: entry 2 is still the price, and its
    // position 0 tells that it is shown first.
    const QList<ColumnState> states = g.grid.columnStates();
    ASSERT_EQ(states.size(), 3);
    EXPECT_EQ(states[1].fieldName, "NAME");
    EXPECT_EQ(states[1].width, 150);
    EXPECT_EQ(states[2].position, 0);
    EXPECT_FALSE(states[0].visible);

    g.model->resetAll(); // a re-query keeps what the user arranged
    const QList<ColumnState> after = g.grid.columnStates();
    // Width, visibility and position are compared one by one, with the column number in the
    // message, as any of the three could be lost alone.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].width, states[i].width) << i;
        EXPECT_EQ(after[i].visible, states[i].visible) << i;
        EXPECT_EQ(after[i].position, states[i].position) << i;
    }

    GoodsGrid other;
    // A second grid with the same columns but the default layout has to end up like the first one.
    other.grid.applyColumnStates(states);
    const QList<ColumnState> applied = other.grid.columnStates();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(applied[i].width, states[i].width) << i;
        EXPECT_EQ(applied[i].visible, states[i].visible) << i;
        EXPECT_EQ(applied[i].position, states[i].position) << i;
    }
}

TEST(DataGrid, ModelDestroyedFirstLeavesAnEmptyGrid)
{
    DataGrid grid;
    grid.addColumn(col("NAME", "Имя"));
    {
        // The inner scope destroys the model while the grid still points at it, the reverse of the
        // usual order.
        auto model = goods();
        grid.setModel(model.get());
        EXPECT_EQ(grid.rowCount(), 4);
    }
    // The grid has to let go of the model when it dies: counting, reading and painting all go on
    // as with an empty grid.
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_EQ(grid.displayText(0, 0), "");
    grid.resize(300, 200);
    EXPECT_FALSE(grid.grab().isNull());
}

TEST(DataGrid, EmptyModelShowsTheNoDataTextAndCanHideTitles)
{
    TableModel empty({"ID"}, {});
    auto rows = goods();
    DataGrid grid;
    grid.addColumn(col("ID", "№"));
    grid.setModel(&empty);
    EXPECT_EQ(grid.noDataText(), "Нет данных для отображения.");
    grid.setHideTitlesWhenEmpty(true);
    // The option acts at once on the empty model already set, without waiting for the next change
    // of model.
    EXPECT_TRUE(grid.horizontalHeader()->isHidden());
    // A model with rows brings the titles back, though the option stays on.
    grid.setModel(rows.get());
    EXPECT_FALSE(grid.horizontalHeader()->isHidden());
}

TEST(DataGrid, PrintsToPdfOverSeveralPages)
{
    QList<QVariantList> rows;
    // 300 rows in batches of 100, so a print that used just the rows at hand would leave out two
    // thirds of them.
    for (int i = 0; i < 300; ++i) rows << QVariantList{i, QStringLiteral("Товар %1").arg(i), dec("1.5")};
    TableModel model({"ID", "NAME", "PRICE"}, rows, 100);
    DataGrid grid;
    grid.addColumn(col("ID", "№"));
    GridColumn name = col("NAME", "Товар|Наименование");
    name.width = 900; // wider than the page: scaled down to fit
    grid.addColumn(name);
    GridColumn price = col("PRICE", "Товар|Цена", "0.00");
    price.footer = FooterKind::Sum;
    grid.addColumn(price);
    grid.setModel(&model);
    QTemporaryDir dir;
    const QString path = dir.filePath("grid.pdf");
    ASSERT_TRUE(grid.renderToPdf(path, QStringLiteral("Список товаров")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // Searching for "/Type /Page" also finds every "/Type /Pages", the nodes of the page tree, so
    // those are subtracted to count the real pages.
    const qsizetype pages = pdf.count("/Type /Page") - pdf.count("/Type /Pages");
    EXPECT_GE(pages, 2);
    EXPECT_EQ(grid.rowCount(), 300); // all rows were fetched for printing
}

TEST(DataGrid, ScreenshotWithMultiLevelTitlesAndFooters)
{
    QList<QVariantList> rows = {
        {1, QStringLiteral("Цитрамон П таб. №10"), dec("12.50"), dec("15.80"), 1, 40},
        {2, QStringLiteral("Аспирин 500 мг №20"), dec("99.90"), dec("120.00"), 0, 3},
        {3, QStringLiteral("Бинт стерильный 5м х 10см"), dec("34.10"), dec("41.00"), 1, 12},
        {4, QStringLiteral("Вата хирургическая 100 г"), dec("57.00"), dec("66.30"), 0, 0},
    };
    TableModel model({"ID", "NAME", "PRICE_MIN", "PRICE_MAX", "IS_GNVLS", "QNT"}, rows);
    DataGrid grid;
    grid.setNumberSymbols(kRu);
    // The colours are fixed in the test, so the picture does not take its striping from the
    // desktop's theme.
    grid.setRowColors(QColor(0xD0, 0xD0, 0xCD), Qt::white);
    grid.addColumn(col("ID", "№"));
    GridColumn name = col("NAME", "Наименование");
    name.width = 220;
    name.footer = FooterKind::Text;
    name.footerText = QStringLiteral("Итого:");
    grid.addColumn(name);
    GridColumn mn = col("PRICE_MIN", "Цена|Мин", "#,##0.00");
    mn.footer = FooterKind::Average;
    mn.footerFormat = QStringLiteral("#,##0.00");
    grid.addColumn(mn);
    GridColumn mx = col("PRICE_MAX", "Цена|Макс", "#,##0.00");
    mx.footer = FooterKind::Sum;
    grid.addColumn(mx);
    GridColumn vital = col("IS_GNVLS", "ЖНВЛС");
    vital.checkBoxes = true;
    vital.verticalTitle = true;
    vital.width = 30;
    grid.addColumn(vital);
    GridColumn qnt = col("QNT", "Остаток");
    qnt.footer = FooterKind::Sum;
    grid.addColumn(qnt);
    // Greys the rows without stock. The callback reads the model directly by row, which holds
    // under the sort below because the grid passes model rows.
    grid.setRowStyle([&](int row) {
        CellStyle s;
        if (model.at(row, 5).toInt() == 0) s.foreground = QColor(128, 128, 128);
        return s;
    });
    grid.setModel(&model);
    grid.clickTitle(1);
    grid.setCurrentIndex(grid.model()->index(1, 1));
    grid.resize(720, 260);
    grid.show();
    QCoreApplication::processEvents();
    // The picture goes below the directory of the test binary for a person to look at; the test
    // itself checks just that it could be saved.
    const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    QDir().mkpath(dir);
    EXPECT_TRUE(grid.grab().save(dir + "/data_grid.png"));
}

TEST(DataGrid, TitlesOfAFillingGridWrapBesideTheSortMarkerAndAreNeverCut)
{
    GoodsGrid g;
    g.grid.setFillWidth(true);
    const QFontMetrics fm = g.grid.horizontalHeader()->fontMetrics();
    // The height while every title still fits on a single line, kept to compare with the wrapped
    // title further down.
    const int oneLine = g.grid.horizontalHeader()->sizeHint().height();
    struct Case {
        const char* title;
        // Wrapping happens at blanks alone, so "Кол-во" counts as one word in spite of its hyphen.
        const char* widestWord;
    } const cases[] = {{"КНВЛП", "КНВЛП"}, {"Срок годности", "годности"}, {"Кол-во на складе", "Кол-во"}};
    for (const Case& c : cases) {
        GridColumn narrow = col("GOOD", c.title);
        narrow.width = 10;   // what an old layout or a designer may give
        // The width of 10 does not survive: adding the column raises it to the least width its
        // title needs.
        const int at = g.grid.addColumn(narrow);
        // The widest word, its margins and the marker's strip fit: wrapped at blanks, the
        // title shows whole even with the sort marker on.
        EXPECT_GE(g.grid.column(at).width, fm.horizontalAdvance(QString::fromUtf8(c.widestWord)) + 14 + 8) << c.title;
        EXPECT_EQ(g.grid.column(at).width, g.grid.titleMinimumWidth(at)) << c.title;
        EXPECT_GE(g.grid.horizontalHeader()->sectionSize(at), g.grid.column(at).width) << c.title;
        g.grid.setSortKeys({SortKey{at, Qt::DescendingOrder}});
        // Removing the column also drops the sort key set above, so the next title starts from the
        // same grid.
        g.grid.removeColumn(at);
    }
    // A title of several words at its narrowest width takes two lines: the band grows.
    const int at = g.grid.addColumn(col("GOOD", "Кол-во на складе"));
    // At the least width just the widest word fits on a line, so a title of three words has to
    // wrap.
    g.grid.horizontalHeader()->resizeSection(at, g.grid.titleMinimumWidth(at));
    EXPECT_GT(g.grid.horizontalHeader()->sizeHint().height(), oneLine);
    // Vertical titles keep any width.
    GridColumn vertical = col("ID", "Центральная");
    vertical.verticalTitle = true;
    vertical.width = 40;
    // A vertical title runs along the height, so its length sets no least width and the 40 is
    // kept.
    EXPECT_EQ(g.grid.column(g.grid.addColumn(vertical)).width, 40);
}

TEST(DataGrid, FillWidthSharesTheFreeWidthAndLayoutsKeepTheOwnWidths)
{
    GoodsGrid g;
    QHeaderView* h = g.grid.horizontalHeader();
    g.grid.resize(800, 300);
    g.grid.show();
    g.grid.setFillWidth(true);
    // The own widths: as set, but never narrower than the titles.
    const QList<int> own = {g.grid.column(0).width, g.grid.column(1).width, g.grid.column(2).width};
    EXPECT_EQ(own[1], g.grid.titleMinimumWidth(1));   // "Наименование" is wider than the default 64
    // Adds up the shown widths of the visible columns, the figure that has to match the viewport.
    auto shownTotal = [&] {
        int t = 0;
        for (int c = 0; c < g.grid.columnCount(); ++c)
            if (g.grid.isColumnVisible(c)) t += h->sectionSize(c);
        return t;
    };
    // The match is exact, so the pixels left over when the free width is divided must be given out
    // too.
    EXPECT_EQ(shownTotal(), g.grid.viewport()->width());
    for (int c = 0; c < 3; ++c) {
        // The shown width grows while the column's own width stays the same. If a layout stored
        // the stretched width, the columns would widen each time it was restored.
        EXPECT_GT(h->sectionSize(c), own[c]) << c;
        EXPECT_EQ(g.grid.column(c).width, own[c]) << c;          // what a layout stores
        EXPECT_EQ(g.grid.columnStates()[c].width, own[c]) << c;
    }
    // Hiding a column gives its room to the others; a wider window spreads more.
    g.grid.setColumnVisible(1, false);
    EXPECT_EQ(shownTotal(), g.grid.viewport()->width());
    g.grid.resize(1200, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTotal(), g.grid.viewport()->width());
    // A window narrower than the own widths keeps them (the grid scrolls instead).
    g.grid.setColumnVisible(1, true);
    g.grid.resize(100, 300);
    QCoreApplication::processEvents();
    // 100 pixels are fewer than the own widths together, so there is nothing to share out and each
    // section falls back to its own.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(h->sectionSize(c), own[c]) << c;
    // A width the user sets becomes the column's own.
    h->resizeSection(1, own[1] + 50);
    // A resize through the header counts as the user's choice, unlike the grid's own stretching,
    // which left this value alone above.
    EXPECT_EQ(g.grid.column(1).width, own[1] + 50);
}

TEST(DataGrid, ABandTitleIsDrawnAcrossAllItsColumns)
{
    // "Количество" centred over two narrow columns: each column shows its half of the word.
    GoodsGrid g;
    // The two new columns get the indexes 3 and 4, and their equal first title part joins them
    // under one band.
    g.grid.addColumn(col("ID", "Количество|Заказано"));
    g.grid.addColumn(col("ID", "Количество|Отказ"));
    g.grid.resize(600, 200);
    g.grid.show();
    QHeaderView* header = g.grid.horizontalHeader();
    header->resizeSection(3, 50);
    header->resizeSection(4, 50);
    QCoreApplication::processEvents();
    // Repaint only the first of the two, as a hover or a resize does.
    header->viewport()->repaint(QRect(header->sectionViewportPosition(3), 0, 50, header->height()));
    const QImage shot = header->viewport()->grab().toImage();
    // The header has two title levels here, so its upper half is the band.
    const int bandHeight = header->height() / 2;
    // Counts dark pixels in the band above one column. The margin of 2 pixels on each side keeps
    // lines and borders out of the count.
    const auto inkIn = [&](int logical) {
        int ink = 0;
        const int x0 = header->sectionViewportPosition(logical);
        for (int x = x0 + 2; x < x0 + header->sectionSize(logical) - 2; ++x)
            for (int y = 2; y < bandHeight - 2; ++y)
                if (qGray(shot.pixel(x, y)) < 100) ++ink;
        return ink;
    };
    // Both halves must hold part of the word: a title cut off at the edge of its first column
    // would leave column 4 blank.
    EXPECT_GT(inkIn(3), 10);
    EXPECT_GT(inkIn(4), 10);
}
