/*
 * Shows the receipts and issues of one article, narrowed by storage point, series, client and
 * period. SetGoods() picks the article, rebuilds the series and client lists and calls load(),
 * which turns the filter widgets into one query and replaces m_rows with the result. Later changes
 * to a filter call load() directly, and the grid, its colours, the report and openDocument() all
 * work from m_rows. The transaction m_tr is shared by the reads, and ensureTransaction() has to
 * run before it is used.
 */
#include "backoffice/FormGoodsHistory.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/GoodsHistory.h"
#include "backoffice/StockBrowser.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

using kit::fb::Value;

namespace {

const QColor kReceipt(247, 246, 245);

// The cell style set in the constructor draws its arrow in column 0, so TYPE_DOC is expected to
// stay first.
QList<kit::ui::GridColumn> historyColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    return {
        col("TYPE_DOC", "Основание", 170),
        col("DATE_DOC", "Дата", 140),
        col("NAME_CLIENT", "Клиент", 170),
        col("PRICE_DISTR", "Цена|Закупки", 70, "#0.00"),
        col("PRICE_ROZN", "Цена|Розничная", 85, "#0.00"),
        col("PRICE_SALE", "Цена|Продажи", 70, "#0.00"),
        col("QNT_PRIHOD", "Количество|Приход", 65, "0.####"),
        col("QNT_RASHOD", "Количество|Расход", 65, "0.####"),
        col("CUR_OSTATOK", "Количество|Остаток", 65, "0.####"),
        col("FASOVKA", "Фасовка", 70),
        col("SERIES_TOVAR", "Серия", 90),
    };
}

} // namespace

TFormGoodsHistory::TFormGoodsHistory(GoodsHistoryServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Движение товара"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* open = bar->addAction(QStringLiteral("Открыть документ"));
    QAction* print = bar->addAction(QStringLiteral("Печать"));
    m_printMenu = new QMenu(this);
    layout->addWidget(bar);

    m_name = new QLabel(this);
    QFont f = m_name->font();
    f.setBold(true);
    m_name->setFont(f);
    layout->addWidget(m_name);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Склад:"), this));
    m_points = new QComboBox(this);
    m_points->setMinimumWidth(160);
    filters->addWidget(m_points);
    filters->addWidget(new QLabel(QStringLiteral("Серия:"), this));
    m_series = new QComboBox(this);
    m_series->setMinimumWidth(110);
    filters->addWidget(m_series);
    filters->addWidget(new QLabel(QStringLiteral("Клиент:"), this));
    m_clients = new QComboBox(this);
    m_clients->setMinimumWidth(160);
    filters->addWidget(m_clients);
    filters->addWidget(new QLabel(QStringLiteral("Период c:"), this));
    m_from = new QDateEdit(this);
    m_from->setCalendarPopup(true);
    filters->addWidget(m_from);
    filters->addWidget(new QLabel(QStringLiteral("по:"), this));
    m_to = new QDateEdit(this);
    m_to->setCalendarPopup(true);
    filters->addWidget(m_to);
    filters->addStretch(1);
    layout->addLayout(filters);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_model->setTable(&m_rows);
    m_grid->setModel(m_model);
    m_grid->setGridReadOnly(true);
    m_grid->setColumns(historyColumns());
    m_grid->setNoDataText(QStringLiteral("Нет данных для отображения..."));
    const QIcon in = QApplication::style()->standardIcon(QStyle::SP_ArrowDown);
    const QIcon out = QApplication::style()->standardIcon(QStyle::SP_ArrowUp);
    // The callback looks into m_rows at each call, so a reload needs no new callback. Rows with
    // "+" in TYPE_EVENT are receipts, with a tinted background and a down arrow; any other value
    // gets the up arrow.
    m_grid->setCellStyle([this, in, out](int row, int column) {
        kit::ui::CellStyle s;
        const bool receipt = m_rows.value(row, u"TYPE_EVENT").asString() == QLatin1String("+");
        if (receipt)
            s.background = kReceipt;
        if (column == 0)
            s.icon = receipt ? in : out;
        return s;
    });
    layout->addWidget(m_grid, 1);
    m_layoutMenu = new QMenu(this);

    // The invoice date and the storage points below are read through m_tr, so it has to be started
    // first.
    ensureTransaction();
    // "Период c:" from the earliest invoice, "по:" today; both limited to that range.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    // With no invoice date to go by, the period shrinks to today alone. A first invoice dated
    // tomorrow gives the same result, because std::min keeps the start of the range from passing
    // its end.
    const QDate first = backoffice::ReadFirstInvoiceDate(*m_tr).value_or(today);
    for (QDateEdit* e : {m_from, m_to})
        e->setDateRange(std::min(first, today), today);
    m_from->setDate(std::min(first, today));
    m_to->setDate(today);
    // Item data 0 stands for all points, and load() passes it on as the storage ID.
    m_points->addItem(QStringLiteral("<Все склады>"), 0);
    // A choice with ID 0 is skipped because the entry for all points has just been added by hand.
    for (const auto& p : backoffice::ReadPointChoices(*m_tr, m_s.dm->DefaultStorageID, QString()))
        if (p.id != 0)
            m_points->addItem(p.caption, p.id);

    // Reloading is held back until an article is set and while SetGoods() refills the lists. The
    // connections come after the points and dates are filled, so that filling triggers nothing
    // either.
    const auto reload = [this] {
        if (!m_filling && m_tradeNameId != 0)
            kit::ui::guarded([this] { load(); }, this);
    };
    connect(m_points, &QComboBox::currentIndexChanged, this, reload);
    connect(m_series, &QComboBox::currentIndexChanged, this, reload);
    connect(m_clients, &QComboBox::currentIndexChanged, this, reload);
    connect(m_from, &QDateEdit::dateChanged, this, reload);
    connect(m_to, &QDateEdit::dateChanged, this, reload);
    connect(open, &QAction::triggered, this, [this] { kit::ui::guarded([this] { openDocument(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this,
            [this] { kit::ui::guarded([this] { openDocument(); }, this); });
    connect(print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
}

TFormGoodsHistory::~TFormGoodsHistory()
{
    // m_rows is destroyed as a member before the child model is, so the model has to drop its
    // pointer to it here.
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

void TFormGoodsHistory::ensureTransaction()
{
    // The transaction is created once and then reused; start() is called each time, so callers
    // need not know whether it is already running.
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    m_tr->start();
}

void TFormGoodsHistory::SetGoods(int tradeNameId)
{
    ensureTransaction();
    // clear() and the first addItem() both change the current index, and without this flag each
    // change would run load() on half-filled lists.
    m_filling = true;
    m_tradeNameId = tradeNameId;
    m_tradeName = backoffice::ReadTradeName(*m_tr, tradeNameId);
    m_name->setText(m_tradeName);
    m_series->clear();
    // This entry carries no data: load() recognises "all series" by its index 0, so it must stay
    // first.
    m_series->addItem(QStringLiteral("<Все серии>"));
    m_series->addItems(backoffice::ReadGoodsSeries(*m_tr, tradeNameId));
    m_clients->clear();
    m_clients->addItem(QStringLiteral("<Все клиенты>"), 0);
    for (const auto& c : backoffice::ReadGoodsClients(*m_tr, tradeNameId))
        m_clients->addItem(c.name, c.id);
    m_filling = false;
    // One load covers the whole change of article. The point and the period are not reset, so they
    // apply to the new article too.
    load();
}

void TFormGoodsHistory::load()
{
    kit::ui::AppStartCursor busy;
    ensureTransaction();
    m_tr->commitRetaining();
    backoffice::GoodsHistoryFilter f;
    f.tradeNameId = m_tradeNameId;
    f.from = m_from->date();
    f.to = m_to->date();
    // With no current item, currentData() is an invalid QVariant and toInt() gives 0, the same
    // value as the entry for all points; the client filter works the same way.
    f.storageId = m_points->currentData().toInt();
    f.clientId = m_clients->currentData().toInt();
    // Index 0 or -1 gives an empty string; from index 1 on the shown text itself is the filter.
    f.series = m_series->currentIndex() > 0 ? m_series->currentText() : QString();
    // The model is detached while m_rows is overwritten, so it does not read the table in the
    // middle of the change.
    m_model->setTable(nullptr);
    m_rows = backoffice::ReadGoodsHistory(*m_tr, f);
    m_model->setTable(&m_rows);
    m_grid->refreshFooters();
}

void TFormGoodsHistory::openDocument()
{
    const int row = m_grid->currentModelRow();
    if (row < 0)
        return;
    // Receipts and issues open through different callbacks and IDs: a receipt needs its invoice
    // and the stock line to stand on, anything else the sale invoice and a ready caption.
    if (m_rows.value(row, u"TYPE_EVENT").asString() == QLatin1String("+")) {
        if (!m_s.openIncoming) {
            kit::ui::showWarning(QStringLiteral("Приходная накладная недоступна в этой версии программы."), this);
            return;
        }
        m_s.openIncoming(m_rows.value(row, u"INVOICE_ID").asInt(), m_rows.value(row, u"NUM_DOC").asString(),
                         m_rows.value(row, u"ID").asInt());
        return;
    }
    const int check = m_rows.value(row, u"SALE_INVOICE_ID").asInt();
    const QString caption = QStringLiteral("Расходная накладная №%1").arg(m_rows.value(row, u"NUM_DOC").asString());
    // An empty callback and one that returns false lead to the same warning; the left test runs
    // first, so an empty one is not called. A NUM_DOC of 15 gives the caption "Расходная накладная
    // №15".
    if (!m_s.openOutgoing || !m_s.openOutgoing(check, caption))
        kit::ui::showWarning(QStringLiteral("Расходная накладная недоступна в этой версии программы."), this);
}

void TFormGoodsHistory::onShow()
{
    // Only the first show loads the layout, so changes made since then survive hiding and showing;
    // the print menu is rebuilt on each show.
    if (!m_layoutLoaded) {
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_layoutMenu, this, QString(), m_grid);
    }
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
}

void TFormGoodsHistory::onHide()
{
    // Position and size are stored as decimal text, one key each. If one save throws, the rest of
    // the block is skipped, including the grid layout, which comes last.
    kit::ui::guarded([this] {
        const QString section = QStringLiteral("TFormGoodsHistory");
        m_s.dm->saveParam(section, QStringLiteral("Top"), QString::number(y()));
        m_s.dm->saveParam(section, QStringLiteral("Left"), QString::number(x()));
        m_s.dm->saveParam(section, QStringLiteral("Height"), QString::number(height()));
        m_s.dm->saveParam(section, QStringLiteral("Width"), QString::number(width()));
        SaveGridLayout(*m_s.dm, this, m_grid);
    });
}

void TFormGoodsHistory::AddReportDataSets(kit::report::Report& report)
{
    // No aliases are set here, so templates address the columns by their field names.
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// Names are compared exactly, including case, so they must match the templates. An unknown name
// gives nullopt, which differs from a known variable with an empty value.
std::optional<QVariant> TFormGoodsHistory::ReportVariable(const QString& name)
{
    if (name == QLatin1String("Наименование"))
        return QVariant(m_tradeName);
    if (name == QLatin1String("Период с"))
        return QVariant(m_from->date().toString(QStringLiteral("dd.MM.yyyy")));
    if (name == QLatin1String("Период по"))
        return QVariant(m_to->date().toString(QStringLiteral("dd.MM.yyyy")));
    return std::nullopt;
}
