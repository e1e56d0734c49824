/*
 * Shows archived order lines for a period as a tree of nodes beside a grid, and lets the user
 * print them or copy whole orders into the current one. buildTree reads the nodes into m_roots,
 * and the tree items hold raw pointers into that vector. Making an item current runs nodeSelected,
 * which queries that node's lines, keeps them in m_lines for the grid and takes a second copy for
 * the reports. Rebuilding drops the selection and the lines, so a caller that wants to keep its
 * place takes selectedCaptions first and calls selectPath afterwards. Reads share one transaction,
 * started on demand and committed on hide.
 */
#include "ordering/frmArhiveZakaz.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "core/frmSelPeriod.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/FormOrderNumSelect.h"
#include "ordering/UDataPrices.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

using ordering::ArchiveNode;

namespace {

constexpr int NodeRole = Qt::UserRole + 1;

// The item carries the node's address as an integer, so the result is valid only while the vector
// that addItems walked stays unchanged. A null item gives null.
const ArchiveNode* nodeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<const ArchiveNode*>(item->data(0, NodeRole).value<quintptr>()) : nullptr;
}

// Stores the address of each element, so the nodes must already be in their final place: call it
// on m_roots, not on a vector that is moved or resized later. A null parent makes top-level items;
// the recursion then passes each new item as the parent of its children.
void addItems(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<ArchiveNode>& nodes)
{
    for (const ArchiveNode& n : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, n.caption);
        item->setData(0, NodeRole, QVariant::fromValue(quintptr(&n)));
        addItems(item, tree, n.children);
    }
}

QList<kit::ui::GridColumn> archiveColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("ZAKAZ_ID", "№", 50),
        col("DATA_TIME_SEND", "Дата отправки", 125, "dd.mm.yyyy hh:nn"),
        col("NAME_DISTRIB", "Поставщик", 140),
        col("NAME_POINT", "Точка", 110),
        col("TRADE_NAME", "Наименование", 220),
        col("FABR_NAME", "Производитель", 140),
        col("PRICE_ZAKAZ", "Цена", 70, "#0.00"),
        col("COUNT_ZAKAZ", "Заказ", 50),
        col("SUMZAKAZ", "Сумма", 80, "#0.00"),
        col("MIN_PRICE", "Минимум|Цена", 70, "#0.00"),
        col("COUNT_MIN_PRICE", "Минимум|Кол. предл.", 80),
        col("MIN_DISTRIB_NAME", "Минимум|Поставщик", 120),
        col("AVG_PRICE", "Средняя цена", 70, "#0.00"),
        col("COUNT_IN_PRICE", "Кол-во предл.", 85),
        col("MAX_PRICE", "Максимум|Цена", 70, "#0.00"),
        col("COUNT_MAX_PRICE", "Максимум|Кол. предл.", 80),
        col("MAX_DISTRIB_NAME", "Максимум|Поставщик", 120),
    };
    // Index 8 is SUMZAKAZ, counting from ZAKAZ_ID at 0. A column inserted before it shifts the
    // footer to another column unless this index changes too.
    cols[8].footer = kit::ui::FooterKind::Sum;
    cols[8].footerFormat = QStringLiteral("#0.00");
    return cols;
}

} // namespace

TfrmArhiveZakaz::TfrmArhiveZakaz(ArchiveServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Архив заказов"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_period = bar->addAction(QStringLiteral("Период"));
    m_refresh = bar->addAction(QStringLiteral("Обновить"));
    m_print = bar->addAction(QStringLiteral("Печать"));
    m_toPrice = bar->addAction(QStringLiteral("В прайс"));
    // Both actions stay off until nodeSelected has lines to offer; buildTree turns them off again.
    m_print->setEnabled(false);
    m_toPrice->setEnabled(false);
    // Created empty here; onShow fills it.
    m_printMenu = new QMenu(this);
    layout->addWidget(bar);

    auto* labels = new QHBoxLayout;
    m_periodLabel = new QLabel(this);
    m_pathLabel = new QLabel(this);
    labels->addWidget(m_periodLabel);
    labels->addSpacing(20);
    labels->addWidget(m_pathLabel, 1);
    layout->addLayout(labels);

    auto* split = new QSplitter(Qt::Horizontal, this);
    m_tree = new QTreeWidget(split);
    m_tree->setHeaderHidden(true);
    m_grid = new kit::ui::DataGrid(split);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(archiveColumns());
    split->addWidget(m_tree);
    split->addWidget(m_grid);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 700});
    layout->addWidget(split, 1);
    m_gridMenu = new QMenu(this);

    // The caller may supply the date; otherwise the system date is used. With today as 10 March
    // the period starts as 5 to 10 March, six days with both ends counted.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    m_from = today.addDays(-5);
    m_to = today;
    m_periodLabel->setText(FormatPeriod(m_from, m_to));

    connect(m_period, &QAction::triggered, this, [this] { kit::ui::guarded([this] { choosePeriod(); }, this); });
    connect(m_refresh, &QAction::triggered, this, [this] { kit::ui::guarded([this] { refresh(); }, this); });
    connect(m_print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
    connect(m_toPrice, &QAction::triggered, this, [this] { kit::ui::guarded([this] { copyToCurrentOrder(); }, this); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this] { kit::ui::guarded([this] { nodeSelected(); }, this); });
}

// The model is a child of the window and is destroyed after the members, so it must let go of
// m_lines before that table disappears.
TfrmArhiveZakaz::~TfrmArhiveZakaz()
{
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

// Creates the transaction once and keeps the object; start() is called each time because onHide
// commits it while the window lives on. Call this before making a statement on m_tr.
void TfrmArhiveZakaz::ensureTransaction()
{
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    m_tr->start();
}

// Runs on each show, so the tree is read anew each time. The captions are taken before buildTree,
// which clears the items they come from; if that path no longer exists, the first root is selected
// instead.
void TfrmArhiveZakaz::onShow()
{
    ensureTransaction();
    // Shown again (its tab re-activated): the node the user was on stays selected.
    const QStringList keep = selectedCaptions();
    buildTree();
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    if ((keep.isEmpty() || !selectPath(keep)) && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    // The saved grid layout is applied on the first show only, so later shows keep the columns as
    // the user has them.
    if (!m_layoutLoaded) {
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    }
}

// Ends the transaction so that a hidden window does not hold one open. The grid can still show its
// lines because they live in m_lines.
void TfrmArhiveZakaz::onHide()
{
    kit::ui::guarded([this] {
        if (m_tr)
            m_tr->commit();
        SaveGridLayout(*m_s.dm, this, m_grid);
        if (m_s.prices)
            m_s.prices->LastSourceID = 0;
    });
}

void TfrmArhiveZakaz::buildTree()
{
    ensureTransaction();
    // Read before anything is cleared: if the query throws, the old tree and its nodes stay
    // intact.
    std::vector<ArchiveNode> roots = ordering::BuildArchiveTree(*m_tr, m_from, m_to);
    // Clearing the tree changes the current item, which would run nodeSelected in the middle of
    // the rebuild. The old items go before m_roots is replaced, since they point into it.
    m_tree->blockSignals(true);
    m_tree->clear();
    m_roots = std::move(roots);
    addItems(nullptr, m_tree, m_roots);
    m_tree->blockSignals(false);
    // The model is detached before m_lines is replaced, because it may be reading from that table.
    m_model->setTable(nullptr);
    m_lines = kit::fb::MemTable();
    m_printed.reset();
    m_print->setEnabled(false);
    m_toPrice->setEnabled(false);
    m_pathLabel->clear();
}

const ArchiveNode* TfrmArhiveZakaz::selectedNode() const { return nodeOf(m_tree->currentItem()); }

// Walks from the current item up to its root, prepending, so the captions come out root first, as
// selectPath expects. Without a current item the list is empty.
QStringList TfrmArhiveZakaz::selectedCaptions() const
{
    QStringList captions;
    for (QTreeWidgetItem* item = m_tree->currentItem(); item; item = item->parent())
        captions.prepend(item->text(0));
    return captions;
}

void TfrmArhiveZakaz::nodeSelected()
{
    const ArchiveNode* node = selectedNode();
    // Happens when no item is current; the lines shown so far are left alone.
    if (!node)
        return;
    ensureTransaction();
    const ordering::ArchiveFilter filter = ordering::ArchiveNodeFilter(*node);
    kit::fb::Statement st(*m_tr, ordering::ArchiveLinesSql(filter));
    st.set(filter.params);
    m_model->setDataset(st.open());
    m_model->fetchAll();
    // The lines are kept in memory: the window's transaction ends on hide.
    m_lines = m_model->table();
    m_model->setTable(&m_lines);
    m_grid->refreshFooters();
    // The reports get their own source, which buildTree drops together with the lines.
    m_printed = kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model);
    m_print->setEnabled(true);
    m_toPrice->setEnabled(m_model->rowCount() > 0);
    m_pathLabel->setText(ordering::ArchivePathText(selectedCaptions()));
}

// Goes down one level per caption and takes the first item with an equal caption. For {"A", "B"}
// it finds root A, then B among the children of A. An empty list or a missing level returns false
// and leaves the selection as it was.
bool TfrmArhiveZakaz::selectPath(const QStringList& captions)
{
    QTreeWidgetItem* found = nullptr;
    for (const QString& caption : captions) {
        QTreeWidgetItem* next = nullptr;
        const int count = found ? found->childCount() : m_tree->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* item = found ? found->child(i) : m_tree->topLevelItem(i);
            if (item->text(0) == caption)
                next = item;
        }
        if (!next)
            return false;
        found = next;
    }
    if (!found)
        return false;
    // Setting an item that is already current emits no signal, so its lines are re-read by a
    // direct call.
    if (m_tree->currentItem() == found)
        nodeSelected();
    else
        m_tree->setCurrentItem(found);
    return true;
}

void TfrmArhiveZakaz::setPeriod(const QDate& from, const QDate& to)
{
    m_from = from;
    m_to = to;
    m_periodLabel->setText(FormatPeriod(from, to));
    buildTree();
}

void TfrmArhiveZakaz::choosePeriod()
{
    // Uses the shared period dialog if there is one, otherwise a temporary one that own deletes on
    // return. The period travels as text in both directions through the dialog's Period.
    std::unique_ptr<TfrmSelPeriod> own;
    TfrmSelPeriod* dialog = frmSelPeriod;
    if (!dialog) {
        own = std::make_unique<TfrmSelPeriod>(this);
        dialog = own.get();
    }
    dialog->Period = m_periodLabel->text();
    if (dialog->showModal() != kit::ui::ModalOk)
        return;
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    const PeriodDates dates = ParsePeriod(dialog->Period, today);
    m_periodLabel->setText(dialog->Period);
    m_from = dates.from;
    m_to = dates.to;
    buildTree();
}

void TfrmArhiveZakaz::refresh()
{
    kit::ui::AppStartCursor busy;
    const QStringList keep = selectedCaptions();
    if (m_s.loadPointOrdersOfDay) {
        ensureTransaction();
        kit::fb::Statement st(*m_tr, QStringLiteral("SELECT SERVER_POINT_ID FROM TBL_TORG_POINTS WHERE LOAD_ZAKAZES = 1 "
                                                     "AND SERVER_POINT_ID IS NOT NULL ORDER BY ID"));
        std::vector<int> points;
        auto ds = st.open();
        while (ds->next())
            points.push_back(ds->field(0).asInt());
        // Both ends of the period are included: two points over 5 to 10 March make 12 calls. A
        // start after the end makes none.
        for (int point : points)
            for (QDate day = m_from; day <= m_to; day = day.addDays(1))
                m_s.loadPointOrdersOfDay(point, day);
        // The loaded orders are seen by a fresh snapshot.
        m_tr->commitRetaining();
    }
    buildTree();
    if (keep.isEmpty() || !selectPath(keep)) {
        if (m_tree->topLevelItemCount() > 0)
            m_tree->setCurrentItem(m_tree->topLevelItem(0));
    }
}

// Collects the distinct order numbers of the shown lines in the order they first appear, so rows
// with 7, 7, 5, 7 offer 7 and 5. The chosen orders are copied by number, not line by line from the
// grid.
void TfrmArhiveZakaz::copyToCurrentOrder()
{
    std::vector<int> orders;
    std::set<int> seen;
    const int idColumn = ModelFieldColumn(m_model, QStringLiteral("ZAKAZ_ID"));
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const int id = m_model->index(r, idColumn).data(Qt::EditRole).toInt();
        if (seen.insert(id).second)
            orders.push_back(id);
    }
    if (orders.empty())
        return;
    TFormOrderNumSelect dialog(orders, this);
    if (dialog.showModal() != kit::ui::ModalOk)
        return;
    const std::vector<int> chosen = dialog.checkedOrders();
    if (chosen.empty())
        return;
    ordering::ArchiveCopyResult result;
    const int copied = ordering::CopyOrdersToCurrent(m_s.dm->DBVelmora, chosen, &result);
    if (m_tr)
        m_tr->commitRetaining();
    // Nothing was added, so the current order is not reloaded.
    if (copied == 0) {
        kit::ui::showInfo(QStringLiteral("Строки черновика уже в текущем заказе: копировать нечего."), this);
        return;
    }
    kit::ui::showInfo(ordering::ArchiveCopyText(result), this);
    if (m_s.reloadCurrentOrder)
        m_s.reloadCurrentOrder();
    // The current order's node shows the copies.
    const QStringList keep = selectedCaptions();
    if (!keep.isEmpty())
        selectPath(keep);
}

// Before a node is selected there is no printed copy, and the source is built from the model as it
// stands.
void TfrmArhiveZakaz::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(m_printed ? m_printed : kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// Answers one variable and returns nullopt for other names. The first root itself gives the
// current order title; another node gives the prefix and its captions on separate lines, so A / B
// prints as "Заказ от A", then "B".
std::optional<QVariant> TfrmArhiveZakaz::ReportVariable(const QString& name)
{
    if (name != QStringLiteral("Наименование отчета"))
        return std::nullopt;
    if (m_tree->currentItem() && m_tree->currentItem() == m_tree->topLevelItem(0))
        return QVariant(QStringLiteral("Текущий заказ"));
    return QVariant(QStringLiteral("Заказ от ") + selectedCaptions().join(QLatin1Char('\n')));
}
