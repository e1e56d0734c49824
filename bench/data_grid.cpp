// The data grid over 500,000 generated rows: opening (time to the first painted frame),
// scrolling page by page, footer totals, sorting by itself and CSV export. A plain QTableView
// over the same model is the baseline in the same run.
#include "kit/ui/data_grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <memory>

using kit::Decimal;
using namespace kit::ui;

namespace {

// Measures the grid on rows computed from their row number, so no database or stored data takes
// part in the times. makeGrid gives every grid benchmark the same eight columns, footers and row
// style, and the plain table view gets the same model class and window size. Models live on the
// benchmark's stack and are declared before the widget that shows them, so that they outlive it.
// settle lets queued events run wherever a step depends on layout or on cleaning up.
constexpr int kRows = 500000;

// Rows computed from their number; a batch size makes it lazy (fetchMore), like the dataset model.
class GeneratedModel : public QAbstractTableModel {
public:
    explicit GeneratedModel(int rows, int batch = 0) : m_rows(rows), m_batch(batch)
    {
        // A batch of 0 shows all rows at once; a batch of 500 starts with 500 of them and leaves
        // the rest to fetchMore.
        m_shown = batch > 0 ? std::min(batch, rows) : rows;
    }
    // Reports the rows shown so far, not the full number, since views take growth from the insert
    // signals. A valid parent has no children in a table, hence the 0.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : m_shown; }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 8; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        const int r = i.row();
        switch (i.column()) {
        case 0: return r + 1;
        case 1: return QStringLiteral("Товар №%1 таблетки 500 мг").arg(r);
        case 2: return QStringLiteral("Производитель %1").arg(r % 977);
        // Row 3 gives 3 * 37 + 1 = 112, that is 1.12. Prices run from 0.01 to 1000.00 and repeat
        // every 100,000 rows, so sorting the full model by price meets five rows of each. The
        // products stay far within int for 500,000 rows.
        case 3: return QVariant::fromValue(Decimal::fromScaled((r * 37) % 100000 + 1, 2));
        case 4: return r % 50;
        case 5: return QDate(2020, 1, 1).addDays(r % 1500);
        case 6: return r % 3 == 0 ? 1 : 0;
        default: return QVariant::fromValue(Decimal::fromScaled((r * 13) % 1000000, 2));
        }
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        static const char* names[] = {"ID", "TRADE_NAME", "FABR_NAME", "PRICE", "QNT", "GDATE", "IS_GNVLS", "SUMMA"};
        // The names are spelled as the field names in makeGrid and stand in the order of the cases
        // in data(); a column added to one needs adding to the others and to columnCount.
        if (o == Qt::Horizontal && (role == Qt::UserRole || role == Qt::DisplayRole)) return QString::fromLatin1(names[s]);
        return QAbstractTableModel::headerData(s, o, role);
    }
    bool canFetchMore(const QModelIndex& p) const override { return !p.isValid() && m_shown < m_rows; }
    void fetchMore(const QModelIndex& p) override
    {
        // Also covers a batch of 0: all rows are shown then, so an empty insert is never
        // announced.
        if (p.isValid() || m_shown >= m_rows) return;
        const int n = std::min(m_batch, m_rows - m_shown);
        // The range is inclusive: going from 500 shown rows with a batch of 500 announces 500 to
        // 999. The count may change only between the begin and end calls, or attached views lose
        // step with the model.
        beginInsertRows({}, m_shown, m_shown + n - 1);
        m_shown += n;
        endInsertRows();
    }

private:
    int m_rows;
    int m_batch;
    int m_shown;
};

GridColumn column(const char* field, const char* title, const char* format = "", int width = 80)
{
    GridColumn c;
    c.fieldName = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    c.displayFormat = QString::fromUtf8(format);
    c.width = width;
    return c;
}

// The caller keeps the model and must destroy it after the grid. Three columns have footers (a
// count, an average and a sum), so the totals are part of what the grid does with its rows.
std::unique_ptr<DataGrid> makeGrid(QAbstractItemModel* model)
{
    auto grid = std::make_unique<DataGrid>();
    grid->addColumn(column("ID", "№", "", 60));
    GridColumn name = column("TRADE_NAME", "Товар|Наименование", "", 260);
    name.footer = FooterKind::Count;
    grid->addColumn(name);
    grid->addColumn(column("FABR_NAME", "Товар|Производитель", "", 180));
    GridColumn price = column("PRICE", "Цена|Розн.", "#,##0.00");
    price.footer = FooterKind::Average;
    grid->addColumn(price);
    grid->addColumn(column("QNT", "Кол-во", "0"));
    grid->addColumn(column("GDATE", "Срок годности", "dd.mm.yyyy", 100));
    GridColumn vital = column("IS_GNVLS", "ЖНВЛС", "", 30);
    vital.checkBoxes = true;
    vital.verticalTitle = true;
    grid->addColumn(vital);
    GridColumn sum = column("SUMMA", "Сумма", "#,##0.00", 100);
    sum.footer = FooterKind::Sum;
    grid->addColumn(sum);
    grid->setRowColors(QColor(0xD0, 0xD0, 0xCD), Qt::white);
    // Called by row number, it grays rows 0, 7, 14 and so on, so that painting includes the cost
    // of a style callback.
    grid->setRowStyle([](int row) {
        CellStyle s;
        if (row % 7 == 0) s.foreground = QColor(128, 128, 128);
        return s;
    });
    grid->setModel(model);
    grid->resize(1280, 800);
    return grid;
}

void settle() { QCoreApplication::processEvents(); }

void BM_GridOpenFirstPaint(benchmark::State& state)
{
    GeneratedModel model(kRows, int(state.range(0)));
    for (auto _ : state) {
        auto grid = makeGrid(&model);
        grid->show();
        // grab() renders the widget at once into a pixmap, so the frame is complete when it
        // returns, with no wait for a paint event.
        benchmark::DoNotOptimize(grid->grab());
        // Destroying the grid and running the events left behind are kept out of the opening time.
        state.PauseTiming();
        grid.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GridOpenFirstPaint)->Arg(0)->Arg(500)->ArgName("batch")->Unit(benchmark::kMillisecond);

void BM_TableViewOpenFirstPaint(benchmark::State& state)
{
    GeneratedModel model(kRows);
    for (auto _ : state) {
        auto view = std::make_unique<QTableView>();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->setModel(&model);
        view->resize(1280, 800);
        view->show();
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        view.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TableViewOpenFirstPaint)->Unit(benchmark::kMillisecond);

// Works for both widgets, as it needs only a vertical scroll bar and a viewport; this keeps the
// two scrolling figures comparable.
template <typename View>
void scrollPages(benchmark::State& state, View& view)
{
    view.show();
    // The scroll bar gets its range and page step from the layout, so pending events must run
    // before the loop reads them.
    settle();
    QScrollBar* bar = view.verticalScrollBar();
    for (auto _ : state) {
        int next = bar->value() + bar->pageStep();
        // Starts again at the top once a page would pass the end, so any number of iterations
        // keeps moving. With a maximum of 499,970 and a step of 30, position 499,950 is followed
        // by 0.
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        // repaint() paints immediately, whereas update() would only queue a request and let
        // several pages merge into one paint.
        view.viewport()->repaint();
    }
    state.counters["rows_per_page"] = bar->pageStep();
}

void BM_GridScrollPage(benchmark::State& state)
{
    GeneratedModel model(kRows);
    auto grid = makeGrid(&model);
    scrollPages(state, *grid);
}
BENCHMARK(BM_GridScrollPage)->Unit(benchmark::kMicrosecond);

void BM_TableViewScrollPage(benchmark::State& state)
{
    GeneratedModel model(kRows);
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setModel(&model);
    view.resize(1280, 800);
    scrollPages(state, view);
}
BENCHMARK(BM_TableViewScrollPage)->Unit(benchmark::kMicrosecond);

// Lazy model scrolled to the end: every fetch adds its rows to the totals, nothing is re-read.
void BM_GridLazyScrollToEnd(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A new model each time, because one fetched to its end has nothing left to fetch. 50,000
        // rows in batches of 500 take 99 fetches after the first batch.
        GeneratedModel model(kRows / 10, 500);
        auto grid = makeGrid(&model);
        grid->show();
        settle();
        state.ResumeTiming();
        while (model.canFetchMore({})) {
            // Scrolling to the end is what makes the grid ask for the next batch, and settle lets
            // it handle the added rows. The loop relies on this: it ends only when the model has
            // nothing more.
            grid->scrollToBottom();
            settle();
        }
        benchmark::DoNotOptimize(grid->footerText(7));
    }
    state.counters["rows"] = kRows / 10;
}
BENCHMARK(BM_GridLazyScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GridFooterTotals(benchmark::State& state)
{
    GeneratedModel model(kRows);
    auto grid = makeGrid(&model);
    for (auto _ : state) {
        // Asks for the totals explicitly in each iteration, as the model does not change here and
        // would give no cause for recalculating them.
        grid->refreshFooters();
        benchmark::DoNotOptimize(grid->footerText(7));
    }
}
BENCHMARK(BM_GridFooterTotals)->Unit(benchmark::kMillisecond);

void BM_GridSortByItself(benchmark::State& state)
{
    GeneratedModel model(kRows);
    auto grid = makeGrid(&model);
    for (auto _ : state) {
        // The grid is kept between iterations, so from the second click on it sorts rows that the
        // previous click has already ordered.
        grid->clickTitle(3); // price: exact decimals
        benchmark::DoNotOptimize(grid->displayText(0, 3));
    }
}
BENCHMARK(BM_GridSortByItself)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridCsvExport(benchmark::State& state)
{
    GeneratedModel model(kRows);
    auto grid = makeGrid(&model);
    for (auto _ : state) {
        // A new memory buffer for each export, so the size counts one export only and no disk
        // takes part in the time.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        grid->exportCsv(buffer, CsvEncoding::Windows1251);
        state.counters["bytes"] = double(buffer.size());
    }
}
BENCHMARK(BM_GridCsvExport)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which picks its platform plugin then; the
    // widgets then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows, so whatever remains is a mistyped one and
    // ends the run before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
