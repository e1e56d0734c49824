/*
 * Lists the drug price registry, filtered by barcode, name and order date, and adds seven markup
 * and price columns worked out from each row's registered price. applySearch() is the centre: it
 * reads the search tabs, runs the query into a MemTable, attaches the computed columns and hands
 * the table to the grid's model. Typing and date changes reach it through a short timer, while the
 * reset buttons, onShow() and reloadRegistry() call it directly. loadDates() has to run before it,
 * because the date filter is taken from the combo boxes. Row colours, the detail pane and the
 * report variables all read m_rows, the table of the last search.
 */
#include "backoffice/frmCheckGNVLS.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace backoffice;

namespace {

// Used by both the legend and the row style, so the two agree.
const QColor NarcoticColor(Qt::red);
const QColor PotentColor(128, 0, 128);
const QColor MnnLineColor(215, 21, 12);
// The order is shared: position i here is case i in computedValue(), and applySearch() loops over
// exactly these seven. The same names are the field names in registryColumns() and the variable
// names in ReportVariable(), so a new column means changing all of them.
const char* const ComputedNames[] = {"ProcOptNac", "MaxOptNac", "MaxOptPrice", "ProcRoznNac",
                                     "MaxRoznNac", "MaxRoznPrice", "MaxRoznPriceNDS"};

// index is a position in ComputedNames, 0 to 6. The default branch serves 6, the price with НДС.
QString computedValue(const RegistryPriceValues& v, int index)
{
    switch (index) {
    case 0: return RegistryPercentText(v.procOptNac);
    case 1: return RegistryMoneyText(v.maxOptNac);
    case 2: return RegistryMoneyText(v.maxOptPrice);
    case 3: return RegistryPercentText(v.procRoznNac);
    case 4: return RegistryMoneyText(v.maxRoznNac);
    case 5: return RegistryMoneyText(v.maxRoznPrice);
    default: return RegistryMoneyText(v.maxRoznPriceNDS);
    }
}

// MNN_NAME has to stay first, because the cell style draws its separating line only in column 0.
QList<kit::ui::GridColumn> registryColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("MNN_NAME", "МНН", 160),
        col("TRADE_NAME", "Наименование", 260),
        col("FABR_NAME", "Производитель", 160),
        col("EAN13", "Штрих-код", 110),
        col("REG_DATA", "Дата приказа", 85, "dd.mm.yyyy"),
        col("NUM_PRIKAZ", "Номер приказа", 90),
        col("REG_PRICE", "Зарег. цена, руб. без НДС", 90, "0.00"),
        col("VALUTA_NAME", "Валюта", 60),
        col("ProcOptNac", "Опт. наценка %", 80),
        col("MaxOptNac", "Макс. опт. наценка, руб.", 90),
        col("MaxOptPrice", "Макс. опт. цена, руб.", 90),
        col("ProcRoznNac", "Розн. наценка, %", 80),
        col("MaxRoznNac", "Макс. розн. наценка, руб.", 90),
        col("MaxRoznPrice", "Макс. розн. цена ЕНВД, руб.", 95),
        col("MaxRoznPriceNDS", "Макс. розн. цена с НДС, руб", 95),
    };
    // Columns 0 to 7 come from the query and the computed ones begin at 8 with ProcOptNac. Their
    // values are strings, so they are right-aligned by hand to read as numbers. A column inserted
    // before them shifts this 8.
    for (int i = 8; i < cols.size(); ++i)
        cols[i].alignment = Qt::AlignRight | Qt::AlignVCenter;
    return cols;
}

// The button starts hidden. updateCloseButtons() shows it once its tab holds a condition.
QToolButton* closeButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(parent->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    b->setAutoRaise(true);
    b->setToolTip(QStringLiteral("Сбросить условие поиска"));
    b->setFixedSize(16, 16);
    b->hide();
    return b;
}

} // namespace

// Only builds the controls and connects them. No data is read until onShow(), so m_rows is empty
// and the model has no table before that.
TfrmCheckGNVLS::TfrmCheckGNVLS(RegistryWindowServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Реестр препаратов"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* load = bar->addAction(QStringLiteral("Загрузить реестр цен"));
    load->setObjectName(QStringLiteral("actLoadReestr"));
    QAction* print = bar->addAction(QStringLiteral("Печатать"));
    print->setObjectName(QStringLiteral("actPrint"));
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    // A missing download callback disables the action here. reloadRegistry() checks again because
    // it is public and can be called without the action.
    if (!m_s.downloadRegistry) {
        load->setEnabled(false);
        load->setToolTip(QStringLiteral("Загрузка реестра недоступна в этой версии программы"));
    }
    connect(load, &QAction::triggered, this, [this] { kit::ui::guarded([this] { reloadRegistry(); }, this); });
    connect(print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
    layout->addWidget(bar);

    // The three search tabs.
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControlSearch"));
    auto* pageBarcode = new QWidget(m_tabs);
    auto* lb = new QHBoxLayout(pageBarcode);
    m_barcode = new QLineEdit(pageBarcode);
    m_barcode->setObjectName(QStringLiteral("edBarcode"));
    lb->addWidget(new QLabel(QStringLiteral("Штрих-код:"), pageBarcode));
    lb->addWidget(m_barcode, 1);
    auto* pageName = new QWidget(m_tabs);
    auto* ln = new QHBoxLayout(pageName);
    m_name = new QLineEdit(pageName);
    m_name->setObjectName(QStringLiteral("edName"));
    ln->addWidget(new QLabel(QStringLiteral("Наименование:"), pageName));
    ln->addWidget(m_name, 1);
    auto* pageDate = new QWidget(m_tabs);
    auto* ld = new QHBoxLayout(pageDate);
    m_dateFrom = new QComboBox(pageDate);
    m_dateTo = new QComboBox(pageDate);
    ld->addWidget(new QLabel(QStringLiteral("Дата приказа c"), pageDate));
    ld->addWidget(m_dateFrom);
    ld->addWidget(new QLabel(QStringLiteral("по"), pageDate));
    ld->addWidget(m_dateTo);
    ld->addStretch(1);
    m_tabs->addTab(pageBarcode, QStringLiteral("Поиск по штрих-коду"));
    m_tabs->addTab(pageName, QStringLiteral("Поиск по наименованию"));
    m_tabs->addTab(pageDate, QStringLiteral("Поиск по дате"));
    // The button index equals the tab index: 0 barcode, 1 name, 2 date. The click handlers and
    // updateCloseButtons() rely on the same numbers.
    for (int i = 0; i < 3; ++i) {
        m_close[i] = closeButton(m_tabs->tabBar());
        m_tabs->tabBar()->setTabButton(i, QTabBar::RightSide, m_close[i]);
    }
    m_tabs->setMaximumHeight(m_tabs->sizeHint().height());
    // Clearing the edit starts the timer through textChanged, but applySearch() stops it again, so
    // one click runs one query.
    connect(m_close[0], &QToolButton::clicked, this, [this] {
        m_barcode->clear();
        kit::ui::guarded([this] { applySearch(); }, this);
    });
    connect(m_close[1], &QToolButton::clicked, this, [this] {
        m_name->clear();
        kit::ui::guarded([this] { applySearch(); }, this);
    });
    connect(m_close[2], &QToolButton::clicked, this, [this] {
        // The dates are listed newest first, so the last entry is the oldest date and entry 0 the
        // newest. Together they span the whole registry.
        m_dateFrom->setCurrentIndex(m_dateFrom->count() - 1);
        m_dateTo->setCurrentIndex(0);
        kit::ui::guarded([this] { applySearch(); }, this);
    });

    auto* legend = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    legend->addWidget(m_count);
    legend->addStretch(1);
    for (const auto& [text, colour] : {std::pair{QStringLiteral("Наркотические и психотропные препараты"), NarcoticColor},
                                       std::pair{QStringLiteral("Сильнодействующие препараты"), PotentColor}}) {
        auto* l = new QLabel(text, this);
        l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; padding: 2px 6px; }").arg(colour.name()));
        legend->addWidget(l);
    }
    layout->addWidget(m_tabs);
    layout->addLayout(legend);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(registryColumns());
    // The row number is a row of m_rows. A row outside the table gets the plain style, and a NULL
    // МНН is tested as an empty string. The potent check comes first, so a name that matches both
    // lists is shown in PotentColor.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle st;
        if (row < 0 || row >= m_rows.rowCount())
            return st;
        const QString mnn = m_rows.value(row, "MNN_NAME").isNull() ? QString() : m_rows.value(row, "MNN_NAME").asString();
        if (IsPotentMnn(mnn))
            st.background = PotentColor;
        else if (IsNarcoticMnn(mnn))
            st.background = NarcoticColor;
        if (st.background)
            st.foreground = palette().color(QPalette::Window);
        return st;
    });
    // A red line between two rows whose МНН differ, in the МНН column.
    m_grid->setCellStyle([this](int row, int column) {
        kit::ui::CellStyle st;
        if (column != 0 || row < 0 || row + 1 >= m_rows.rowCount())
            return st;
        // The row below is looked up in display order: the model row is turned into its place on
        // screen, one is added, and the result is turned back into a model row. If model row 5 is
        // shown at place 2, it is compared with whatever row stands at place 3.
        const int next = m_grid->modelRow(m_grid->viewRow(row) + 1);
        if (next < 0)
            return st;
        if (m_rows.value(row, "MNN_NAME").asString() != m_rows.value(next, "MNN_NAME").asString())
            st.bottomLine = MnnLineColor;
        return st;
    });
    layout->addWidget(m_grid, 1);

    auto* detailTabs = new QTabWidget(this);
    m_detail = new QLabel(detailTabs);
    m_detail->setObjectName(QStringLiteral("lblDetail"));
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detailTabs->addTab(m_detail, QStringLiteral("Информация о реестровом препарате"));
    detailTabs->setFixedHeight(fontMetrics().height() * 8 + 40);
    layout->addWidget(detailTabs);
    // Has to come after setModel(), because a Qt item view gets a new selection model when its
    // model is set and a connection to the earlier one would be lost.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showDetail(); });

    // Each start() restarts the countdown, so a word typed quickly causes one query, 300 ms after
    // the last key, and not one per letter.
    m_timer.setSingleShot(true);
    m_timer.setInterval(300);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { applySearch(); }, this); });
    connect(m_barcode, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    connect(m_name, &QLineEdit::textChanged, this, [this] { m_timer.start(); });
    connect(m_dateFrom, &QComboBox::currentIndexChanged, this, [this] { m_timer.start(); });
    connect(m_dateTo, &QComboBox::currentIndexChanged, this, [this] { m_timer.start(); });
    resize(1000, 600);
}

// The steps share one guarded call: if the dates or the search fail, the rest is skipped, and a
// layout not yet loaded is tried at the next show.
void TfrmCheckGNVLS::onShow()
{
    kit::ui::guarded(
        [this] {
            loadDates();
            applySearch();
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            if (!m_layoutLoaded) {
                m_layoutLoaded = true;
                LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
                // Applying the layout resets the grid's current row.
                applySearch();
            }
        },
        this);
}

void TfrmCheckGNVLS::onHide()
{
    // A search still waiting on the timer must not run for a window that has been hidden.
    m_timer.stop();
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

// Rebuilds both date lists from the registry and restores the selection without starting a search.
// Callers follow it with applySearch().
void TfrmCheckGNVLS::loadDates()
{
    QList<QDate> dates;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT DISTINCT REG_DATA FROM TBL_REESTR WHERE REG_DATA IS NOT NULL ORDER BY REG_DATA DESC"));
        while (ds->next())
            dates << ds->field(0).asDate();
        tr.commit();
    }
    for (QComboBox* box : {m_dateFrom, m_dateTo}) {
        // clear() and addItem() change the current index, which would otherwise start the search
        // timer.
        const QSignalBlocker block(box);
        box->clear();
        // The QDate itself is stored as item data. applySearch() reads it back from there and
        // findData() compares against it, so the text format does not matter to the filter.
        for (const QDate& d : dates)
            box->addItem(d.toString(QStringLiteral("dd.MM.yyyy")), d);
    }
    // The remembered choices, else the oldest and the newest date.
    const int from = m_chosenFrom.isValid() ? m_dateFrom->findData(m_chosenFrom) : -1;
    const int to = m_chosenTo.isValid() ? m_dateTo->findData(m_chosenTo) : -1;
    {
        const QSignalBlocker b1(m_dateFrom), b2(m_dateTo);
        // With the dates 05.03, 01.02 and 10.01 listed in that order and nothing remembered, the
        // lower bound gets index 2 and the upper bound index 0. A remembered date that is no
        // longer in the registry gives -1 and falls back the same way. If there are no dates,
        // nothing is selected.
        m_dateFrom->setCurrentIndex(from >= 0 ? from : m_dateFrom->count() - 1);
        m_dateTo->setCurrentIndex(to >= 0 ? to : 0);
    }
}

// A button is visible while its tab differs from the reset state: non-blank text, or dates other
// than the oldest for the lower bound and the newest for the upper. The count checks keep the date
// button hidden when the lists are empty.
void TfrmCheckGNVLS::updateCloseButtons()
{
    m_close[0]->setVisible(!m_barcode->text().trimmed().isEmpty());
    m_close[1]->setVisible(!m_name->text().trimmed().isEmpty());
    m_close[2]->setVisible((m_dateFrom->count() > 0 && m_dateFrom->currentIndex() != m_dateFrom->count() - 1)
                           || (m_dateTo->count() > 0 && m_dateTo->currentIndex() != 0));
}

// Replaces the whole table on each call. The order matters: the current row's ID is read from the
// old m_rows, the model is detached, the new table is filled and moved in, and only then is the
// model attached and the row selected again.
void TfrmCheckGNVLS::applySearch()
{
    // This call already covers the edits a pending timer was waiting for.
    m_timer.stop();
    updateCloseButtons();
    // Fetched anew for each search, so changed markups reach the computed columns the next time
    // the list is read.
    m_markups = m_s.markups ? m_s.markups() : RegistryMarkups{};
    RegistryFilter f;
    // An empty list has no current data, which gives an invalid QDate.
    f.from = m_dateFrom->currentData().toDate();
    f.to = m_dateTo->currentData().toDate();
    // Kept as dates and not as indexes, because loadDates() refills the lists and a date may then
    // stand at another position.
    m_chosenFrom = f.from;
    m_chosenTo = f.to;
    f.barcode = m_barcode->text();
    f.name = m_name->text();
    const int current = m_grid->currentModelRow();
    // 0 means there is no row to return to. The ID is kept because the row number may change with
    // the new result.
    const qint64 keepId = current >= 0 && current < m_rows.rowCount() ? m_rows.value(current, "ID").asInt64() : 0;

    const RegistryQuery q = RegistryListQuery(f);
    // The model points at m_rows, so it is detached before that table is replaced.
    m_model->setTable(nullptr);
    kit::fb::MemTable rows;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, q.sql, q.params);
        rows.appendFrom(*ds);
        tr.commit();
    }
    // i is captured by value so that each field keeps its own index. The callback reads from the
    // table passed to it, not from the local rows, and so still works after the move into m_rows.
    // A row with no registered price gives NULL in all seven columns.
    for (int i = 0; i < 7; ++i) {
        rows.addCalculatedField(QString::fromLatin1(ComputedNames[i]), kit::fb::Value::Type::String,
                                [this, i](const kit::fb::MemTable& t, int row) -> kit::fb::Value {
                                    const kit::fb::Value price = t.value(row, "REG_PRICE");
                                    if (price.isNull())
                                        return {};
                                    const kit::fb::Value mnn = t.value(row, "MNN_NAME");
                                    return computedValue(ComputeRegistryPrices(price.asDecimal(),
                                                                                mnn.isNull() ? QString() : mnn.asString(),
                                                                                m_markups),
                                                         i);
                                });
    }
    m_rows = std::move(rows);
    m_model->setTable(&m_rows);
    m_count->setText(QStringLiteral("%1 позиций").arg(m_rows.rowCount()));
    // Without a remembered ID, or when the new filter has dropped that row, the first row of the
    // table is selected. locate() yields a model row, which viewRow() turns into a grid position.
    int again = keepId ? m_rows.locate("ID", kit::fb::Value(keepId)) : -1;
    if (again < 0 && m_rows.rowCount() > 0)
        again = 0;
    if (again >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(again), 0));
    // Called directly because currentRowChanged is not emitted when the row number stays the same,
    // and an empty result must still clear the pane.
    showDetail();
}

// Fills the pane from m_rows for the grid's current row, or clears it when that row lies outside
// the table.
void TfrmCheckGNVLS::showDetail()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount()) {
        m_detail->clear();
        return;
    }
    // NULL becomes an empty string, dates and decimals get their display format, and other types
    // use their plain text.
    auto text = [this, row](const char* field) {
        const kit::fb::Value v = m_rows.value(row, field);
        if (v.isNull())
            return QString();
        if (v.type() == kit::fb::Value::Type::Date)
            return v.asDate().toString(QStringLiteral("dd.MM.yyyy"));
        if (v.type() == kit::fb::Value::Type::Decimal)
            return RegistryMoneyText(v.asDecimal());
        return v.asString();
    };
    // All seven values go into a single arg() call, which fills the places in one pass. In a chain
    // of calls, a drug name containing "%3" would itself be taken for a place to fill.
    m_detail->setText(QStringLiteral("МНН: %1\nНаименование: %2\nПроизводитель: %3\nШтрих-код: %4\n"
                                     "Дата приказа: %5\nНомер приказа: %6\nЗарег. цена, руб. без НДС: %7")
                          .arg(text("MNN_NAME"), text("TRADE_NAME"), text("FABR_NAME"), text("EAN13"),
                               text("REG_DATA"), text("NUM_PRIKAZ"), text("REG_PRICE")));
}

// Asks first, with No as the default button, then downloads and reads the dates and the list
// again.
void TfrmCheckGNVLS::reloadRegistry()
{
    if (!m_s.downloadRegistry)
        throw std::runtime_error("Загрузка реестра цен недоступна в этой версии программы.");
    kit::ui::MessageRequest question;
    question.caption = QStringLiteral("Вопрос");
    question.text = QStringLiteral("Сбросить реестр цен и загрузить его заново?");
    question.icon = kit::ui::Icon::Question;
    question.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    question.defaultButton = kit::ui::Button::No;
    question.parent = this;
    if (kit::ui::message(question) != kit::ui::Button::Yes)
        return;
    kit::ui::AppStartCursor cursor;
    if (m_s.showProgress)
        m_s.showProgress();
    // The destructor hides the progress when the function ends, also when the download or the
    // reading after it throws. It holds m_s by reference, which outlives this call.
    struct Hide {
        RegistryWindowServices& s;
        ~Hide()
        {
            if (s.hideProgress)
                s.hideProgress();
        }
    } hide{m_s};
    m_s.downloadRegistry();
    // Dates first: the download may have changed them, and applySearch() filters by what the combo
    // boxes hold.
    loadDates();
    applySearch();
}

// Returns an empty string for a row outside the table and for a NULL value, so the two cannot be
// told apart.
QString TfrmCheckGNVLS::computedText(int modelRow, const QString& name) const
{
    if (modelRow < 0 || modelRow >= m_rows.rowCount())
        return {};
    const kit::fb::Value v = m_rows.value(modelRow, name);
    return v.isNull() ? QString() : v.asString();
}

void TfrmCheckGNVLS::AddReportDataSets(kit::report::Report& report)
{
    // Built from the model, so the report follows the filter of the last search.
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// Answers the seven computed names with the text of the grid's current row, empty if no row is
// current. Any other name gives nullopt, meaning this window has no such variable.
std::optional<QVariant> TfrmCheckGNVLS::ReportVariable(const QString& name)
{
    for (const char* n : ComputedNames)
        if (name == QLatin1String(n))
            return QVariant(computedText(m_grid->currentModelRow(), name));
    return std::nullopt;
}
