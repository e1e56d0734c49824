/*
 * Prepares the current order for sending: it sums the lines per distributor and trading point,
 * lets the clerk tick parts and comment on them, and sends each ticked part on its own. The lines
 * pass through BuildOrderSummary and MarkNewerPriceLists into m_summary, from which buildGrid
 * draws the table. Ticks and comments are written back to m_summary at once, so sending reads that
 * and not the widgets. sendOrders reads the order again, asks about doubtful quantities, connects,
 * sends part by part, disconnects and has the order reloaded. The same window also serves as a
 * plain view of the sums when setSumsOnly is called before it is shown.
 */
#include "ordering/UnitFormPrepareOrder.h"

#include "core/UnitDM.h"
#include "exchange/PriceImport.h"
#include "kit/fb/fb.h"
#include "kit/text/letter_case.h"
#include "kit/ui/prompt.h"
#include "ordering/frmEditComment.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ordering {

using kit::fb::Value;

const QString EmptyOrderMessage = QStringLiteral("Текущий заказ пуст: отправлять нечего.");

namespace {

constexpr int FixedColumns = 2;
// A point takes three columns: tick, sum and comment. For the point at index 1 the tick is in
// column 2 + 1 * 3 = 5, the sum in 6 and the comment in 7. The click handlers undo this with the
// same two constants.
constexpr int ColumnsPerPoint = 3;

int toSendColumn(int pointIndex) { return FixedColumns + pointIndex * ColumnsPerPoint; }
int sumColumn(int pointIndex) { return toSendColumn(pointIndex) + 1; }
int commentColumn(int pointIndex) { return toSendColumn(pointIndex) + 2; }

QString money(const kit::Decimal& d)
{
    // The decimal comma of every order total of the program (status line, grids).
    return d.withScaleRounded(2).toString(QLatin1Char(','), 2);
}

}  // namespace

// Counts calendar days and not hours: a list from 23:50 is already yesterday's at 00:10. Today's
// list shows the time alone, and one from three or more days ago, or from a future date, shows day
// and month. An invalid time gives an empty text.
QString PriceDateText(const QDateTime& priceTime, const QDate& today)
{
    if (!priceTime.isValid())
        return {};
    static const char* months[] = {"Января", "Февраля", "Марта",    "Апреля",  "Мая",    "Июня",
                                   "Июля",   "Августа", "Сентября", "Октября", "Ноября", "Декабря"};
    const QDate day = priceTime.date();
    const QString time = priceTime.time().toString(QStringLiteral("hh:mm:ss"));
    const qint64 daysAgo = day.daysTo(today);
    if (daysAgo == 0)
        return time;
    if (daysAgo == 1)
        return QStringLiteral("Вчера в ") + time;
    if (daysAgo == 2)
        return QStringLiteral("Позавчера в ") + time;
    // Months are numbered from 1 and the array from 0, hence the minus one. A valid date keeps the
    // index within 0 to 11.
    return QString::number(day.day()) + QLatin1Char(' ') + QString::fromUtf8(months[day.month() - 1]);
}

// Names are compared, not dates: a name on the server that differs from the last loaded one counts
// as newer. Both are trimmed so that padding makes no difference, and an empty name leaves the row
// unmarked.
void MarkNewerPriceLists(OrderSummary& summary, const QStringList& freshnessList)
{
    for (SummaryRow& r : summary.rows) {
        const QString onServer = ConfigPriceName(freshnessList, r.distribCode).trimmed();
        r.newerOnServer = !onServer.isEmpty() && onServer != r.lastPrice.trimmed();
    }
}

// Collects the points, groups the lines by distributor, adds up the sums and then orders the rows
// by name. Each row gets a part for each point, even where it has no lines, and buildGrid and
// sendOrders rely on that when they call parts.at. With points 3 and 7 and a distributor that has
// lines just for 3, its part 7 has a zero sum and no tick.
OrderSummary BuildOrderSummary(TDM& dm, const std::vector<OrderLine>& lines, const QDate& today)
{
    OrderSummary s;
    for (const OrderLine& l : lines)
        if (std::find(s.points.begin(), s.points.end(), l.pointId) == s.points.end())
            s.points.push_back(l.pointId);
    std::sort(s.points.begin(), s.points.end());
    for (std::int64_t p : s.points) {
        const std::optional<PointInfo> info = dm.GetPointByID(p);
        // An unknown point gets an empty name, so later lookups find an entry for it.
        s.pointNames[p] = info ? info->name : QString();
    }

    std::vector<const OrderLine*> byDistrib;
    for (const OrderLine& l : lines)
        byDistrib.push_back(&l);
    // Sorting pointers brings the lines of a distributor together without copying them, so a
    // change of distribId starts a new row and the distributor is queried once.
    std::stable_sort(byDistrib.begin(), byDistrib.end(),
                     [](const OrderLine* a, const OrderLine* b) { return a->distribId < b->distribId; });
    SummaryRow* row = nullptr;
    for (const OrderLine* l : byDistrib) {
        if (!row || row->distribId != l->distribId) {
            SummaryRow r;
            r.distribId = l->distribId;
            // When the distributor is not found, the texts stay empty but the row is still made,
            // so its sums are not lost.
            auto ds = dm.OpenQuery(QStringLiteral("SELECT NAME_DISTRIB, LAST_PRICE_LIST, DISTRIB_CODE, "
                                                  "LAST_PRICE_DATATIME FROM TBL_DISTRIBS WHERE ID = :ID"),
                                   false, {{QStringLiteral("ID"), Value(static_cast<long long>(l->distribId))}});
            if (ds->next()) {
                r.distribName = ds->field(0).asString();
                r.lastPrice = ds->field(1).asString();
                r.distribCode = ds->field(2).asString();
                r.priceDate = PriceDateText(ds->field(3).asDateTime(), today);
            }
            for (std::int64_t p : s.points)
                r.parts[p].toSend = true;
            s.rows.push_back(r);
            // push_back may move the whole vector, so the pointer is taken again after each one
            // and is not used across it.
            row = &s.rows.back();
        }
        // Lines for the same point add up: 3 pieces at 12.50 and 2 at 10.00 give 57.50.
        row->parts[l->pointId].sum += kit::Decimal::fromInt(l->count) * l->price;
    }
    // Done after the sums, because sorting moves the rows and the row pointer would then refer to
    // another distributor. Equal names stay in the order of their ids.
    std::stable_sort(s.rows.begin(), s.rows.end(),
                     [](const SummaryRow& a, const SummaryRow& b) {
                         return kit::compareNoCase(a.distribName, b.distribName) < 0;
                     });
    for (SummaryRow& r : s.rows)
        for (auto& [p, part] : r.parts) {
            // The ticks were set for all points above; a part with nothing to pay loses its tick
            // here and is not sent unless the clerk sets it.
            if (part.sum.isZero())
                part.toSend = false;
            part.minSum = dm.GetDistribMinZakaz(p, r.distribId);
        }
    return s;
}

// ------------------------------------------------------------------------------ window

TFormPrepareOrder::TFormPrepareOrder(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent)
    : kit::ui::Form(parent), m_ctx(std::move(ctx)), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormPrepareOrder"));
    setCaption(QStringLiteral("Подготовка к отправке"));
    // Built from m_ctx because the ctx parameter has already been moved from.
    m_sender = std::make_unique<OrderSender>(m_ctx);
    // The sender's messages go to the same list as the window's own. The list is created further
    // down, so nothing may be sent before the constructor is done.
    m_sender->onLog = [this](const QString& line) { log(line); };

    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    auto* paramsPage = new QWidget(m_pages);
    auto* paramsLayout = new QVBoxLayout(paramsPage);
    m_grid = new QTableWidget(paramsPage);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* redistribute = new QAction(QStringLiteral("Перераспределить заказ"), m_grid);
    connect(redistribute, &QAction::triggered, this, [this] { kit::ui::guarded([this] { this->redistribute(); }, this); });
    m_grid->addAction(redistribute);
    // A resize of the viewport shares the width among the comment columns again.
    m_grid->viewport()->installEventFilter(this);
    paramsLayout->addWidget(m_grid);
    m_totals = new QLabel(paramsPage);
    paramsLayout->addWidget(m_totals);
    m_newerNotice = new QWidget(paramsPage);
    auto* noticeLayout = new QHBoxLayout(m_newerNotice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    auto* noticePicture = new QLabel(m_newerNotice);
    noticePicture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
    noticeLayout->addWidget(noticePicture);
    noticeLayout->addWidget(new QLabel(QStringLiteral("- на сервере существует более свежий прайс-лист"), m_newerNotice));
    noticeLayout->addStretch();
    m_newerNotice->hide();
    paramsLayout->addWidget(m_newerNotice);
    m_pages->addTab(paramsPage, QStringLiteral("Параметры отправки"));
    m_log = new QListWidget(m_pages);
    m_pages->addTab(m_log, QStringLiteral("Ход отправки"));
    layout->addWidget(m_pages);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_send = new QPushButton(QStringLiteral("Отправить"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(900, 500);

    connect(m_send, &QPushButton::clicked, this, [this] { sendOrders(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    // A double click on a row closes the window with a result of its own, which ShowPrepareOrder
    // turns into the id of that row's distributor.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int, int) { done(ResultShowDistrib); });
    // A click on a tick column's title inverts that point. Column 5 gives (5 - 2) % 3 = 0 and
    // index (5 - 2) / 3 = 1, the second point; column 6 leaves a remainder of 1 and is ignored.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (column < FixedColumns || (column - FixedColumns) % ColumnsPerPoint != 0)
            return;
        const size_t index = size_t((column - FixedColumns) / ColumnsPerPoint);
        if (index < m_summary.points.size())
            invertPoint(m_summary.points[index]);
    });
    // Writes a tick made by the clerk into m_summary. Items set by the program emit the same
    // signal, so m_building shuts it out while buildGrid or refreshTicks is at work.
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_building || item->column() < FixedColumns || (item->column() - FixedColumns) % ColumnsPerPoint != 0)
            return;
        const size_t index = size_t((item->column() - FixedColumns) / ColumnsPerPoint);
        if (size_t(item->row()) < m_summary.rows.size() && index < m_summary.points.size())
            m_summary.rows[size_t(item->row())].parts[m_summary.points[index]].toSend =
                item->checkState() == Qt::Checked;
    });
}

TFormPrepareOrder::~TFormPrepareOrder() = default;

void TFormPrepareOrder::onShow()
{
    buildSummary();
}

// Reads the order and draws everything anew. Besides the opening of the window, sendOrders uses it
// when the order turns out to be empty, so it also enables the send button again and returns to
// the first page.
void TFormPrepareOrder::buildSummary()
{
    m_send->setEnabled(!m_sumsOnly);
    m_pages->setCurrentIndex(0);
    // Ticks and comments live in m_summary, so those entered so far are dropped here. With an
    // empty order it stays empty and the grid has no rows.
    m_summary = {};
    const std::vector<OrderLine> lines = LoadCurrentOrder(*m_ctx.dm, OrderLineSort::ById);
    if (!lines.empty()) {
        // Without the today hook the date of the machine is used. It decides whether a price list
        // reads as today's or yesterday's.
        const QDate today = m_hooks.today ? m_hooks.today() : QDate::currentDate();
        m_summary = BuildOrderSummary(*m_ctx.dm, lines, today);
        MarkNewerPriceLists(m_summary, m_hooks.freshnessList ? m_hooks.freshnessList() : QStringList());
    }
    buildGrid();
}

// Draws the table from m_summary. Row numbers in the grid are indexes into m_summary.rows, which
// the handlers and DistribID depend on, so the grid must not be sorted by itself.
void TFormPrepareOrder::buildGrid()
{
    m_building = true;
    m_grid->clear();
    const int pointCount = int(m_summary.points.size());
    m_grid->setColumnCount(FixedColumns + pointCount * ColumnsPerPoint);
    m_grid->setRowCount(int(m_summary.rows.size()));
    QStringList titles{QStringLiteral("Поставщик"), QStringLiteral("Актуальность")};
    for (std::int64_t p : m_summary.points) {
        const QString name = m_summary.pointNames[p];
        titles << name + QStringLiteral("\nОтправлять") << name + QStringLiteral("\nСумма заказа")
               << name + QStringLiteral("\nКомментарий");
    }
    m_grid->setHorizontalHeaderLabels(titles);
    QStringList totals;
    for (int i = 0; i < pointCount; ++i) {
        const std::int64_t p = m_summary.points[size_t(i)];
        // Adds up the point's sums over all distributors, ticked or not, so the totals line does
        // not change with the ticks.
        kit::Decimal total;
        for (const SummaryRow& r : m_summary.rows)
            total += r.parts.at(p).sum;
        totals << m_summary.pointNames[p] + QStringLiteral(": ") + money(total);
    }
    m_totals->setText(totals.isEmpty() ? QString() : QStringLiteral("Сумма заказа: ") + totals.join(QStringLiteral("; ")));

    for (int r = 0; r < int(m_summary.rows.size()); ++r) {
        const SummaryRow& row = m_summary.rows[size_t(r)];
        m_grid->setItem(r, 0, new QTableWidgetItem(row.distribName));
        m_grid->setItem(r, 1, new QTableWidgetItem(row.priceDate));
        if (row.newerOnServer) {
            // The picture of a newer price list at the right end of the cell.
            auto* cell = new QWidget(m_grid);
            auto* l = new QHBoxLayout(cell);
            l->setContentsMargins(2, 0, 2, 0);
            l->addWidget(new QLabel(row.priceDate, cell));
            l->addStretch();
            auto* picture = new QLabel(cell);
            picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
            picture->setToolTip(QStringLiteral("На сервере существует более свежий прайс-лист"));
            l->addWidget(picture);
            m_grid->setCellWidget(r, 1, cell);
        }
        for (int i = 0; i < pointCount; ++i) {
            const std::int64_t p = m_summary.points[size_t(i)];
            const SummaryPart& part = row.parts.at(p);
            auto* tick = new QTableWidgetItem;
            // The flags leave out editing, so the cell can be ticked but not typed into.
            tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            tick->setCheckState(part.toSend ? Qt::Checked : Qt::Unchecked);
            m_grid->setItem(r, toSendColumn(i), tick);
            auto* sum = new QTableWidgetItem(money(part.sum));
            sum->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Only a warning colour: the part can still be ticked and sent.
            if (part.belowMinimum())
                sum->setBackground(QColor(255, 0, 0));
            m_grid->setItem(r, sumColumn(i), sum);

            auto* cell = new QWidget(m_grid);
            auto* cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            auto* text = new QLineEdit(part.comment, cell);
            text->setObjectName(QStringLiteral("comment"));
            text->setFrame(false);
            auto* ellipsis = new QToolButton(cell);
            ellipsis->setText(QStringLiteral("..."));
            cellLayout->addWidget(text);
            cellLayout->addWidget(ellipsis);
            // textEdited fires for typing and not for setText, so editComment stores its text
            // itself. The captured row index stays right because the rows keep their order until
            // the next buildSummary, which builds new editors.
            connect(text, &QLineEdit::textEdited, this, [this, r, p](const QString& t) {
                m_summary.rows[size_t(r)].parts[p].comment = t;
            });
            connect(ellipsis, &QToolButton::clicked, this, [this, r, p] { editComment(r, p); });
            m_grid->setCellWidget(r, commentColumn(i), cell);
        }
    }
    m_newerNotice->setVisible(std::any_of(m_summary.rows.begin(), m_summary.rows.end(),
                                          [](const SummaryRow& r) { return r.newerOnServer; }));
    // Titles whole, and the comment columns share what is left of the grid's width.
    QHeaderView* header = m_grid->horizontalHeader();
    header->setStretchLastSection(false);
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        // Comment columns are left out because fitCommentColumns gives them the width that
        // remains, which it can work out once the others are set.
        if (!isCommentColumn(c))
            m_grid->resizeColumnToContents(c);
    }
    if (m_grid->columnWidth(1) < 130)
        m_grid->setColumnWidth(1, 130);
    fitCommentColumns();
    // With a row selected from the start, DistribID has an answer before the clerk clicks
    // anything.
    if (!m_summary.rows.empty())
        m_grid->selectRow(0);
    // Must be reached on each way through; with the flag left on, the clerk's ticks would no
    // longer get into m_summary.
    m_building = false;
}

// Of the three columns of a point the comment is the one with remainder 2: column 4 gives (4 - 2)
// % 3 = 2, column 3 gives 1. The two fixed columns are ruled out first.
bool TFormPrepareOrder::isCommentColumn(int column)
{
    return column >= FixedColumns && (column - FixedColumns) % ColumnsPerPoint == 2;
}

void TFormPrepareOrder::fitCommentColumns()
{
    // Each comment column gets an equal share of the width the other columns leave, but never
    // less than its whole title ("<point>" over "Комментарий") nor 150: a narrow grid scrolls
    // instead of cutting the titles.
    constexpr int LeastCommentWidth = 150;
    QHeaderView* header = m_grid->horizontalHeader();
    int others = 0, comments = 0;
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        if (isCommentColumn(c))
            ++comments;
        else if (!m_grid->isColumnHidden(c))
            others += m_grid->columnWidth(c);
    }
    // Without points there are no comment columns, and the division below would be by zero.
    if (comments == 0)
        return;
    // With 1000 pixels, 500 of them taken by other columns, two comment columns get 250 each. At
    // 700 pixels the share is 100 and is raised to at least 150.
    const int share = (m_grid->viewport()->width() - others) / comments;
    for (int c = 0; c < m_grid->columnCount(); ++c)
        if (isCommentColumn(c))
            m_grid->setColumnWidth(c, std::max({share, LeastCommentWidth, header->sectionSizeHint(c)}));
}

// The resize is acted on but not consumed, so the grid still handles it.
bool TFormPrepareOrder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        fitCommentColumns();
    return kit::ui::Form::eventFilter(watched, event);
}

// Changes just the check marks and leaves the comment editors and the selected row alone, which a
// full buildGrid would not. The flag keeps the changes from being written back.
void TFormPrepareOrder::refreshTicks()
{
    m_building = true;
    for (int r = 0; r < int(m_summary.rows.size()); ++r)
        for (int i = 0; i < int(m_summary.points.size()); ++i)
            if (QTableWidgetItem* it = m_grid->item(r, toSendColumn(i)))
                it->setCheckState(m_summary.rows[size_t(r)].parts[m_summary.points[size_t(i)]].toSend ? Qt::Checked
                                                                                                        : Qt::Unchecked);
    m_building = false;
}

// Returns 0 when no row is current or the index lies outside the summary, and callers take 0 as no
// distributor.
std::int64_t TFormPrepareOrder::DistribID() const
{
    const int r = m_grid->currentRow();
    return r >= 0 && size_t(r) < m_summary.rows.size() ? m_summary.rows[size_t(r)].distribId : 0;
}

// Turns each row over by itself and does not set them all alike: on, off, on becomes off, on, off.
void TFormPrepareOrder::invertPoint(std::int64_t pointId)
{
    for (SummaryRow& r : m_summary.rows)
        r.parts[pointId].toSend = !r.parts[pointId].toSend;
    refreshTicks();
}

// Does nothing without the dialog hook. The dialog belongs to the caller and is reused, so caption
// and text are set before each showing.
void TFormPrepareOrder::editComment(int row, std::int64_t pointId)
{
    if (!m_hooks.commentDialog || row < 0 || size_t(row) >= m_summary.rows.size())
        return;
    SummaryRow& r = m_summary.rows[size_t(row)];
    TfrmEditComment& dialog = *m_hooks.commentDialog;
    dialog.setCaption(QStringLiteral("Комментарий для ") + r.distribName.toUpper() + QStringLiteral(" точка ")
                      + m_summary.pointNames[pointId].trimmed().toUpper());
    dialog.setText(r.parts[pointId].comment);
    if (dialog.showModal() == kit::ui::ModalOk) {
        r.parts[pointId].comment = dialog.text();
        // The cell is addressed by the place of the point in the list, not by its id, so the index
        // is looked up first. The editor inside is found by the object name that buildGrid gave
        // it.
        const auto it = std::find(m_summary.points.begin(), m_summary.points.end(), pointId);
        const int i = int(it - m_summary.points.begin());
        if (QWidget* cell = m_grid->cellWidget(row, commentColumn(i)))
            if (auto* edit = cell->findChild<QLineEdit*>(QStringLiteral("comment")))
                edit->setText(dialog.text());
    }
}

void TFormPrepareOrder::redistribute()
{
    const std::int64_t distribId = DistribID();
    if (distribId == 0)
        return;
    // The lines of the distributor are read; nothing else is decided about them yet.
    auto ds = m_ctx.dm->OpenQuery(QStringLiteral("SELECT O.TOVAR_ID, O.FABR_ID, O.POINT_ID FROM TBL_ZAKAZ_TOVARS O "
                                                 "WHERE O.ZAKAZ_ID = 0 AND O.DISTRIB_ID = :D"),
                                  false, {{QStringLiteral("D"), Value(static_cast<long long>(distribId))}});
    while (ds->next()) {
    }
    ds.reset();
    kit::ui::showInfo(QStringLiteral("Операция выполнена успешно."), this);
}

void TFormPrepareOrder::log(const QString& line)
{
    m_log->addItem(line);
    // Making the newest line current scrolls it into view.
    m_log->setCurrentRow(m_log->count() - 1);
}

// Sends one part without the window's dialogue. The order is read at the first call and later
// calls use the same lines; the flag is set after loadOrder, so a read that throws is tried again
// next time.
int TFormPrepareOrder::SendOrders(std::int64_t distribId, std::int64_t pointId, const QString& comment)
{
    if (!m_orderLoaded) {
        m_sender->loadOrder();
        m_orderLoaded = true;
    }
    return m_sender->SendOrders(distribId, pointId, comment);
}

int ShowPrepareOrder(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent)
{
    TFormPrepareOrder window(std::move(ctx), std::move(hooks), parent);
    // The window object outlives its modal run, so the current row can still be read here. 0 means
    // that the clerk did not ask to see a distributor.
    return window.showModal() == TFormPrepareOrder::ResultShowDistrib ? int(window.DistribID()) : 0;
}

void ShowOrderSums(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent)
{
    TFormPrepareOrder window(std::move(ctx), std::move(hooks), parent);
    // Has to come before showModal, because buildSummary runs on showing and takes the state of
    // the send button from this flag.
    window.setSumsOnly();
    window.showModal();
}

// Hiding the button and the log page is for the eye; m_sumsOnly is what makes sendOrders return at
// once.
void TFormPrepareOrder::setSumsOnly()
{
    m_sumsOnly = true;
    m_send->hide();
    m_send->setEnabled(false);
    m_pages->setTabVisible(1, false);
}

QStringList TFormPrepareOrder::logLines() const
{
    QStringList lines;
    for (int i = 0; i < m_log->count(); ++i)
        lines << m_log->item(i)->text();
    return lines;
}

// The checks run from the cheapest to the last: the state of the button, a fresh read, an empty
// order, the clerk's consent, then the connection. After a failed read or check the button stays
// disabled, so another attempt needs the window opened again.
void TFormPrepareOrder::sendOrders()
{
    if (m_sumsOnly || !m_send->isEnabled())
        return;
    // Disabled before anything else, because processEvents below lets clicks through during
    // sending. The isEnabled test above then turns away a second run.
    m_send->setEnabled(false);
    m_pages->setCurrentIndex(1);
    m_log->clear();
    try {
        // Reads the order again even if SendOrders has loaded it before, so the checks work on the
        // present lines.
        m_sender->loadOrder();
        m_orderLoaded = true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Ошибка : ") + QString::fromUtf8(e.what()));
        m_cancel->setText(QStringLiteral("Закрыть"));
        return;
    }
    // The order read now is what would be sent: another workplace may have held or sent it since
    // the window opened. An empty order sends nothing, not even a connection to the server.
    if (m_sender->lines().empty()) {
        // Shows the now empty summary and makes the send button available again.
        buildSummary();
        kit::ui::showInfo(EmptyOrderMessage, this);
        return;
    }

    // Quantities the offer does not take as they stand (red in the price windows) are named and
    // sent only when the clerk agrees.
    try {
        // The callback limits the question to parts that will be sent. A distributor or point that
        // is not in m_summary, such as one added since the window opened, gives false, and the
        // loop below does not send it either.
        const QStringList alarms = OrderQuantityAlarms(*m_ctx.dm, m_sender->lines(), [this](std::int64_t d, std::int64_t p) {
            for (const SummaryRow& row : m_summary.rows)
                if (row.distribId == d) {
                    const auto part = row.parts.find(p);
                    return part != row.parts.end() && part->second.toSend;
                }
            return false;
        });
        // The question is put only when there is something to report. A refusal returns to the
        // first page with ticks and comments kept and the button enabled, so the clerk can change
        // the choice and send again.
        if (!alarms.isEmpty() && !kit::ui::askYesNo(OrderQuantityQuestion(alarms), this)) {
            m_pages->setCurrentIndex(0);
            m_send->setEnabled(true);
            return;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Ошибка : ") + QString::fromUtf8(e.what()));
        m_cancel->setText(QStringLiteral("Закрыть"));
        return;
    }

    // A missing connect hook counts as connected. When the hook returns false, nothing is sent and
    // disconnect is not called, but the reload below still runs.
    const bool connected = m_hooks.connect ? m_hooks.connect() : true;
    if (connected) {
        for (const SummaryRow& row : m_summary.rows) {
            for (std::int64_t p : m_summary.points) {
                const SummaryPart& part = row.parts.at(p);
                if (!part.toSend)
                    continue;
                log(QStringLiteral("Попытка отправить заявку для ") + row.distribName
                    + QStringLiteral(" точка доставки ") + m_summary.pointNames[p]);
                // Sending blocks this thread, so the log line has to be painted before the call.
                QApplication::processEvents();
                // A positive result is the number of the registered order; zero or less means
                // failure, with the reason in lastError. A failed part does not stop the others.
                const int n = m_sender->SendOrders(row.distribId, p, part.comment);
                if (n <= 0) {
                    log(QStringLiteral("Ошибка : ") + m_sender->lastError());
                } else {
                    log(QStringLiteral("Заявка успешно отправлена"));
                    log(QStringLiteral("Номер зарегистрированного заказа - ") + QString::number(n));
                    QApplication::processEvents();
                }
                // Warnings are logged for accepted and failed parts alike.
                for (const QString& w : m_sender->lastWarnings())
                    log(QStringLiteral("Предупреждение : ") + w);
            }
        }
        if (m_hooks.disconnect)
            m_hooks.disconnect();
    }
    if (m_hooks.reloadOrder) {
        // The sending is over by now, so a failing reload is just logged and the window can still
        // be closed in the usual way.
        try {
            m_hooks.reloadOrder();
        } catch (const std::exception& e) {
            log(QStringLiteral("Ошибка : ") + QString::fromUtf8(e.what()));
        }
    }
    m_cancel->setText(QStringLiteral("Закрыть"));
    m_cancel->setEnabled(true);
}

}  // namespace ordering
