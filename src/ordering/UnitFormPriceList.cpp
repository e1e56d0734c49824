/*
 * Shows the offers of one distributor or of a price-list group and takes order quantities for each
 * trading point. Typing in the search box restarts m_delay; TimerDelayTimer then builds the
 * request, fills m_model with the first page and leaves the remaining ids in m_pendingIds, from
 * which completeRows adds pages as the grid is scrolled. A typed quantity goes from the cell
 * editor through the model to extraSet and storeCell. m_markers and m_devCache are indexed by
 * model row, so they must change together with the rows. eventFilter moves the keyboard between
 * search box, grid and cell editor.
 */
#include "ordering/UnitFormPriceList.h"

#include "ordering/FormSearchDrugsTree.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "kit/ui/data_grid_format.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderLines.h"
#include "ordering/UDataPrices.h"

#include <QAction>
#include <QShowEvent>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

using kit::fb::Value;
using kit::ui::CellStyle;
using kit::ui::GridColumn;

namespace {

// Raised by each constructor and lowered by each destructor; the window that brings it back to 0
// writes the shared settings.
int g_openWindows = 0;
const QColor kPanelColor = ColorFromNumber(16119543);

bool isLetterKey(const QKeyEvent* e)
{
    return IsLetterKey(e);
}

bool isDigitKey(const QKeyEvent* e)
{
    return IsDigitKey(e);
}

// A QLabel does not paint its own background by default, so without the auto-fill the palette
// colour would have no effect.
void markLabel(QLabel* l, const QColor& c)
{
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, c);
    l->setPalette(p);
}

} // namespace

int TFormPriceList::OpenCount() { return g_openWindows; }

// Builds the window without searching: the restored text is set with signals blocked and the sort
// order with reopen false, and onShow asks for the first search. buildUi must run first, because
// every later step works on its widgets.
TFormPriceList::TFormPriceList(const OrderingServices& services, int groupId, int distribId, QWidget* owner)
    : kit::ui::Form(owner), m_s(services), m_groupId(groupId), m_distribId(distribId), m_refusal(services.prices)
{
    ++g_openWindows;
    setCaption(QStringLiteral("Прайс-лист"));
    if (m_s.lines && m_s.settings)
        m_s.lines->settings = m_s.settings;
    setProperty("printCaption", QStringLiteral("Прайс-лист"));
    setTag(groupId > 0 ? TabTagForGroup(groupId) : TabTagForDistrib(distribId));
    m_delay.setSingleShot(true);
    // A starting value: each change of the search text sets the interval from the settings before
    // it starts the timer.
    m_delay.setInterval(700);
    connect(&m_delay, &QTimer::timeout, this, [this] { TimerDelayTimer(); });
    m_editTimer.setSingleShot(true);
    // Runs from the moment a cell editor appears in the viewport, not from the last digit typed;
    // when it fires, the edit is stored and closed.
    m_editTimer.setInterval(1000);
    connect(&m_editTimer, &QTimer::timeout, this, [this] { storePendingEdit(); });

    buildUi();
    TDM& dm = *m_s.dm;
    // Rows shown before another workplace's rebuild was taken in may be gone (a quantity typed
    // on one would go to a row the list no longer has), and a search answered while it was
    // being taken in lacks the new rows: searched again once the new index is in, the current
    // row kept.
    if (m_s.prices)
        connect(&m_s.prices->NameIndexNotice(), &PriceNameIndexNotice::taken, this,
                [this] {
                    kit::ui::guarded([this] {
                        // Two cases need a new search: the last answer was flagged as outdated, or
                        // the rows shown came from another version of the index. In any other case
                        // the notice changes nothing.
                        if (m_searchOutdated || m_shownIndexVersion != m_s.prices->NameIndex().version())
                            SetSortOrder(m_sortField, m_direction, true);
                    }, this);
                },
                Qt::QueuedConnection);

    // Settings of the last closed window.
    m_sortField = dm.GetParam(QStringLiteral("Price"), QStringLiteral("SortField"), QStringLiteral("TRADE_NAME"));
    // With its signals on, the box would start m_delay here and the restored text would be
    // searched before the window is ready.
    m_search->blockSignals(true);
    m_search->setText(dm.GetParam(QStringLiteral("Price"), QStringLiteral("SearchString"), QString()));
    m_search->blockSignals(false);
    const int marker = dm.GetParam(QStringLiteral("Price"), QStringLiteral("SortMarker"), QStringLiteral("1")).toInt();
    // A stored marker other than 1 means descending. No search may run yet: a request carries the
    // ids in m_points, which buildPointColumns fills further down.
    SetSortOrder(m_sortField, marker == 1 ? 1 : 2, false);

    // Caption.
    if (groupId > 0) {
        // When the group or distributor is not found, the general caption set at the top stays.
        auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_GROUP FROM TBL_GROUP_PRICES WHERE ID = :ID"), false,
                               {{QStringLiteral("ID"), groupId}});
        if (ds->next())
            setCaption(ds->field(1).asString());
    } else {
        auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_DISTRIB FROM TBL_DISTRIBS D WHERE D.ID = :ID"), false,
                               {{QStringLiteral("ID"), distribId}});
        if (ds->next())
            setCaption(QStringLiteral("Прайс лист \"%1\"").arg(ds->field(1).asString()));
    }

    const QString expanded = dm.GetParam(QStringLiteral("VisualConfig"), QStringLiteral("PriceListInfoExpanded"), QStringLiteral("1"));
    // Only "0" and "false" in any letter case hide the figures; any other stored text shows them.
    setStatisticsShown(expanded != QLatin1String("0") && expanded.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0);
    m_noRegColor = ColorFromNumber(dm.GetParam(QStringLiteral("VisualConfig"), QStringLiteral("PriceNoRegColor"),
                                               QStringLiteral("16185078")).toInt());
    // Must come before loadLayouts: the handler registered there is layoutApplied, which builds
    // the point columns again from m_points and expects m_branchesMenu to be set.
    buildPointColumns();
    loadLayouts();
    fillBranchFilter();
    // The blank first entry stands for no assortment filter; TimerDelayTimer passes a group on
    // only when the index is above 0.
    m_assGroups->addItem(QString());
    m_assGroups->addItems(dm.AssortmentGroups);
    m_assGroups->setCurrentIndex(0);
    const int historyHeight = dm.GetParam(QStringLiteral("VisualConfig"), QStringLiteral("PricePanelOrdersHistory"),
                                          QStringLiteral("180")).toInt();
    if (auto* splitter = qobject_cast<QSplitter*>(m_historyPanel->parentWidget()))
        splitter->setSizes({4 * historyHeight, historyHeight});

    // The current order reloaded elsewhere (sent, copied from the archive, held): the quantity
    // cells and the order history are read again once the event loop runs, so a sent line leaves
    // the cell and the history shows it with its send time.
    if (m_s.lines)
        m_s.lines->order().subscribeReloads(this, [this] {
            // Several reloads within one pass of the event loop end in a single refresh. The flag
            // is lowered before the refresh runs, so a reload reported during it queues another
            // one.
            if (m_reloadPending)
                return;
            m_reloadPending = true;
            QTimer::singleShot(0, this, [this] {
                m_reloadPending = false;
                kit::ui::guarded([this] {
                    // A repaint reads the cells anew without touching an open cell editor.
                    m_grid->viewport()->update();
                    refreshHistory();
                }, this);
            });
        });
}

TFormPriceList::~TFormPriceList()
{
    // Cell editors still alive (the open one, and closed ones whose deletion is pending) are
    // deleted with the grid, after this window's members: their handlers must not reach the
    // edit timer that is gone by then.
    for (const QPointer<QWidget>& editor : m_editors)
        if (editor) {
            // Both ties have to go: the event filter leads to m_editor and m_editTimer, and so
            // does the lambda connected to the editor's destroyed signal.
            editor->removeEventFilter(this);
            disconnect(editor, nullptr, this, nullptr);
        }
    // Only the last window to close saves, so with several windows open its sort order, text and
    // layouts are the ones kept. The catch is needed because an exception that leaves a destructor
    // ends the program.
    if (--g_openWindows == 0) {
        try {
            saveSharedSettings();
        } catch (...) {
            // a lost connection at exit leaves the settings as they were
        }
    }
}

// Stores what the constructor of the next window reads back: sort field and direction, search
// text, the statistics switch and the history height, then the grid layouts. It reads live
// widgets, so it has to run while they still exist.
void TFormPriceList::saveSharedSettings()
{
    TDM& dm = *m_s.dm;
    dm.SaveParam(QStringLiteral("Params"), QStringLiteral("WhatFind"), m_search->text().trimmed());
    dm.SaveParam(QStringLiteral("VisualConfig"), QStringLiteral("PriceListInfoExpanded"), m_statsShown ? QStringLiteral("1") : QStringLiteral("0"));
    dm.SaveParam(QStringLiteral("Price"), QStringLiteral("SortField"), m_sortField);
    dm.SaveParam(QStringLiteral("Price"), QStringLiteral("SortMarker"), m_direction == 1 ? QStringLiteral("1") : QStringLiteral("2"));
    dm.SaveParam(QStringLiteral("Price"), QStringLiteral("SearchString"), m_search->text());
    const int h = m_historyPanel->height();
    // A panel shrunk to its strip is stored as 3, the minimum height given to it in buildUi: a
    // height of 2 or 3 becomes 3, while 180 is stored as 180.
    dm.SaveParam(QStringLiteral("VisualConfig"), QStringLiteral("PricePanelOrdersHistory"), QString::number(h < 4 ? 3 : h));
    saveLayouts();
}

// Gives the rows all the height but 3 pixels. With panes of 700 and 180 the total is 880 and the
// new sizes are 877 and 3. The panel is shrunk, not hidden, so the splitter handle can still pull
// it up again.
void TFormPriceList::closeHistoryPanel()
{
    auto* splitter = qobject_cast<QSplitter*>(m_historyPanel->parentWidget());
    if (!splitter)
        return;
    const QList<int> sizes = splitter->sizes();
    const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
    splitter->setSizes({std::max(total - 3, 0), 3});
}

void TFormPriceList::loadLayouts()
{
    // Registered before the first load, so that a layout applied during that load already passes
    // through layoutApplied.
    SetGridLayoutAppliedHandler(m_grid, [this] { layoutApplied(); });
    LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    LoadGridLayout(*m_s.dm, m_historyMenu, this, QStringLiteral("OrderHistory"), m_historyGrid);
}

// In a one-distributor window the supplier column is hidden by force, not by the clerk's choice.
// Its visibility from the loaded layout is put back for the moment of saving and taken away again
// afterwards, so the forced hiding never reaches the stored layout.
void TFormPriceList::saveLayouts()
{
    const int supplier = m_grid->findColumn(QStringLiteral("NAME_DISTRIB"));
    const bool hiddenHere = m_distribId > 0 && supplier >= 0;
    if (hiddenHere)
        m_grid->setColumnVisible(supplier, m_layoutShowsDistrib);
    SaveGridLayout(*m_s.dm, this, m_grid);
    if (hiddenHere)
        m_grid->setColumnVisible(supplier, false);
    SaveGridLayout(*m_s.dm, this, m_historyGrid, QStringLiteral("OrderHistory"));
}

// Puts back what a layout must not decide: the quantity columns of the present points, the hidden
// supplier column, the branch filter and the sort mark. The columns are added first because the
// filter and the sort mark look them up by field name.
void TFormPriceList::layoutApplied()
{
    delete m_branchesMenu;
    m_branchesMenu = AddPointColumns(*m_grid, m_points, [this](int id) { return pointColumn(id); }, this);
    m_branchesMenu->menuAction()->setData(-10);
    // One distributor's window has no use for the supplier column.
    const int supplier = m_grid->findColumn(QStringLiteral("NAME_DISTRIB"));
    if (m_distribId > 0 && supplier >= 0) {
        // Remembered before the column is hidden; saveLayouts needs the layout's own choice later.
        m_layoutShowsDistrib = m_grid->isColumnVisible(supplier);
        m_grid->setColumnVisible(supplier, false);
    }
    if (m_branch && m_branch->currentIndex() > 0)
        setBranchFilter(m_branch->currentData().toInt());
    const int col = m_grid->findColumn(m_sortField);
    if (col >= 0)
        m_grid->setSortKeys({kit::ui::SortKey{col, m_direction == 1 ? Qt::AscendingOrder : Qt::DescendingOrder}}, false);
}

void TFormPriceList::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);

    // Search line.
    auto* top = new QHBoxLayout;
    m_back = new QToolButton(this);
    m_back->setText(QStringLiteral("←"));
    m_back->setPopupMode(QToolButton::MenuButtonPopup);
    m_backMenu = new QMenu(m_back);
    m_back->setMenu(m_backMenu);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // The last entry is normally the text shown now, so the one before it is the step back.
        // With fewer than two entries there is nowhere to go.
        if (m_history.size() >= 2)
            SearchHistoryItem(m_history[m_history.size() - 2]);
    });
    connect(m_backMenu, &QMenu::aboutToShow, this, [this] {
        m_backMenu->clear();
        int n = 0;
        // Filled anew at every opening, newest text first and at most ten. The ampersand only
        // makes the first character a menu shortcut; the handler captures the text without it.
        for (int i = int(m_history.size()) - 1; i >= 0 && n < 10; --i, ++n) {
            QAction* a = m_backMenu->addAction(QLatin1Char('&') + m_history[i]);
            a->setCheckable(true);
            a->setChecked(m_history[i] == m_lastText);
            const QString text = m_history[i];
            connect(a, &QAction::triggered, this, [this, text] { SearchHistoryItem(text); });
        }
    });
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchBox"));
    m_search->installEventFilter(this);
    // No name is longer: a pasted page of text is cut to what can match and simply searched.
    m_search->setMaxLength(PriceSearchMaxText);
    // Room for a word or two also on a narrow screen.
    m_search->setMinimumWidth(QFontMetrics(m_search->font()).horizontalAdvance(QLatin1Char('0')) * 16);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        // A newer keystroke restarts the wait, so only the last text is searched and typing
        // never waits for a query.
        m_delay.setInterval(SearchDelayMs(m_s.settings));
        m_delay.start();
    });
    m_byName = new QRadioButton(QStringLiteral("по торговому"), this);
    m_byMnn = new QRadioButton(QStringLiteral("по МНН"), this);
    m_byName->setChecked(true);
    m_branch = new QComboBox(this);
    // Both "no entry" (-1) and the first entry (0) mean all branches. The choice only shows or
    // hides quantity columns; the rows are not searched again.
    connect(m_branch, &QComboBox::currentIndexChanged, this, [this](int i) {
        setBranchFilter(i <= 0 ? 0 : m_branch->itemData(i).toInt());
    });
    m_assGroups = new QComboBox(this);
    m_assGroups->hide();
    auto* orderBtn = new QPushButton(QStringLiteral("Текущий заказ"), this);
    connect(orderBtn, &QPushButton::clicked, this, [this] {
        if (m_s.openCurrentOrder)
            m_s.openCurrentOrder();
    });
    top->addWidget(m_back);
    top->addWidget(m_search, 1);
    top->addWidget(m_byName);
    top->addWidget(m_byMnn);
    top->addWidget(new QLabel(QStringLiteral("Филиал:"), this));
    top->addWidget(m_branch);
    top->addWidget(orderBtn);
    m_printMenu = new QMenu(this);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    top->addWidget(print);
    root->addLayout(top);

    // Row information and statistics.
    auto* info = new QHBoxLayout;
    m_mnnLabel = new QPushButton(QStringLiteral("[~] "), this);
    m_mnnLabel->setFlat(true);
    connect(m_mnnLabel, &QPushButton::clicked, this, [this] {
        const int r = m_grid->currentModelRow();
        const QString mnn = r >= 0 ? m_model->value(r, u"MNN").asString().trimmed() : QString();
        if (mnn.isEmpty())
            return;
        // The mode is switched before the search because TimerDelayTimer reads the radio button.
        // Setting the text starts m_delay, and the direct call stops it again, so the MNN is
        // searched once and at once.
        m_byMnn->setChecked(true);
        m_search->setText(mnn);
        TimerDelayTimer();
    });
    m_markGv = new QLabel(QStringLiteral("ЖВ"), this);
    m_markMc = new QLabel(QStringLiteral("МЦ"), this);
    m_markAm = new QLabel(QStringLiteral("АМ"), this);
    // Long names and producers are elided: they must not push the buttons off the screen.
    m_rowInfo = new kit::ui::ElidedLabel(Qt::ElideRight, this);
    info->addWidget(m_mnnLabel);
    info->addWidget(m_markGv);
    info->addWidget(m_markMc);
    info->addWidget(m_markAm);
    info->addWidget(m_rowInfo, 1);
    m_statsPanel = new QFrame(this);
    auto* sl = new QHBoxLayout(m_statsPanel);
    sl->setContentsMargins(0, 0, 0, 0);
    m_statCount = new QLabel(m_statsPanel);
    m_statMin = new QLabel(m_statsPanel);
    m_statAvg = new QLabel(m_statsPanel);
    m_statMax = new QLabel(m_statsPanel);
    sl->addWidget(new QLabel(QStringLiteral("Позиций:"), m_statsPanel));
    sl->addWidget(m_statCount);
    sl->addWidget(new QLabel(QStringLiteral("Мин. цена:"), m_statsPanel));
    sl->addWidget(m_statMin);
    sl->addWidget(new QLabel(QStringLiteral("Сред. цена:"), m_statsPanel));
    sl->addWidget(m_statAvg);
    sl->addWidget(new QLabel(QStringLiteral("Макс. цена:"), m_statsPanel));
    sl->addWidget(m_statMax);
    info->addWidget(m_statsPanel);
    // Each figure gets room for nine characters, so the panel does not shift while the current row
    // changes and the numbers grow or shrink within that width.
    for (QLabel* l : {m_statCount, m_statMin, m_statAvg, m_statMax})
        l->setMinimumWidth(QFontMetrics(l->font()).horizontalAdvance(QStringLiteral("000000.00")));
    auto* toggle = new QToolButton(this);
    toggle->setText(QStringLiteral("i"));
    connect(toggle, &QToolButton::clicked, this, [this] { setStatisticsShown(!m_statsShown); });
    info->addWidget(toggle);
    root->addLayout(info);

    // Rows or the advice.
    m_stack = new QStackedWidget(this);
    auto* splitter = new QSplitter(Qt::Vertical, m_stack);
    m_grid = new kit::ui::DataGrid(splitter);
    m_grid->setFillWidth(true);   // the columns share the window's width
    m_grid->setObjectName(QStringLiteral("priceGrid"));
    // At least eight rows of offers, however small the screen: the tab scrolls instead.
    m_grid->setMinimumHeight(m_grid->verticalHeader()->defaultSectionSize() * 9 + 4);
    m_gridMenu = new QMenu(this);
    m_grid->setTitleMenu(m_gridMenu);
    m_model = new TPriceRowsModel(this);
    // The rest of a search comes page by page as the grid is scrolled to its last row.
    m_model->setMoreRows([this] { return !m_pendingIds.empty(); },
                         [this] { kit::ui::guarded([this] { completeRows(PriceSearchFirstPage); }, this); });
    m_grid->setModel(m_model);
    // AnyKeyPressed lets the first digit typed open the cell editor and land in it. eventFilter
    // sees the key before the grid does and sends letters, Space, Enter and Backspace to the
    // search box instead.
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    // The filter sits on both: keys, focus and resizing arrive at the grid itself, whereas
    // tooltips and newly created cell editors are events of its viewport.
    m_grid->installEventFilter(this);
    m_grid->viewport()->installEventFilter(this);
    StoreCellEditsOnEnter(*m_grid);
    // The titles grow taller (vertical titles) and the scroll bar comes and goes without the grid
    // itself being resized: its least height follows them too.
    m_grid->horizontalHeader()->installEventFilter(this);
    m_grid->horizontalScrollBar()->installEventFilter(this);
    // Only the first sort key counts, and an empty list leaves the order as it is. The grid does
    // not reorder rows itself here: SetSortOrder runs the search again in the new order, which
    // matters because only part of the result may be loaded.
    m_grid->setSortHandler([this](const QList<kit::ui::SortKey>& keys) {
        if (keys.isEmpty())
            return;
        const QString field = m_grid->column(keys.first().column).fieldName;
        SetSortOrder(field, keys.first().order == Qt::AscendingOrder ? 1 : 2, true);
    });
    // The shared painter (current row, vital-drug and extra-information marks) under the
    // window's own colours (no register entry, expiry, refused quantities, group lines).
    InstallPaintGridCell(m_grid, [this](int row, int column) { return cellStyleOf(row, column); });
    // The order history under the rows: a titled panel whose close button shrinks it away;
    // the splitter's handle brings it back.
    m_historyPanel = new QWidget(splitter);
    m_historyPanel->setObjectName(QStringLiteral("historyPanel"));
    m_historyPanel->setMinimumHeight(3);   // the close button may shrink it to a strip
    auto* hl = new QVBoxLayout(m_historyPanel);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(0);
    auto* historyHead = new QHBoxLayout;
    auto* historyTitle = new QLabel(QStringLiteral("История заказов"), m_historyPanel);
    historyTitle->setObjectName(QStringLiteral("historyTitle"));
    historyHead->addWidget(historyTitle);
    historyHead->addStretch(1);
    auto* historyClose = new QToolButton(m_historyPanel);
    historyClose->setObjectName(QStringLiteral("historyClose"));
    historyClose->setText(QStringLiteral("×"));
    historyClose->setToolTip(QStringLiteral("Закрыть"));
    historyClose->setAutoRaise(true);
    connect(historyClose, &QToolButton::clicked, this, [this] { closeHistoryPanel(); });
    historyHead->addWidget(historyClose);
    hl->addLayout(historyHead);
    m_historyGrid = new kit::ui::DataGrid(m_historyPanel);
    m_historyGrid->setObjectName(QStringLiteral("historyGrid"));
    m_historyGrid->setFillWidth(true);
    m_historyMenu = new QMenu(this);
    m_historyGrid->setTitleMenu(m_historyMenu);
    SetupOrderHistoryGrid(*m_historyGrid);
    m_historyGrid->setModel(&m_historyModel);
    hl->addWidget(m_historyGrid);
    // Both widgets are already children of the splitter; adding them again in this order fixes the
    // rows above the history.
    splitter->addWidget(m_grid);
    splitter->addWidget(m_historyPanel);
    splitter->setStretchFactor(0, 4);
    m_stack->addWidget(splitter);

    auto* advice = new QWidget(m_stack);
    auto* al = new QVBoxLayout(advice);
    // A long search text is elided in the middle: the window keeps its width and the end of the
    // sentence stays readable.
    m_queryText = new kit::ui::ElidedLabel(Qt::ElideMiddle, advice);
    m_advice = new QLabel(advice);
    m_advice->setWordWrap(true);
    m_btnDownload = new QPushButton(QStringLiteral("Обновить прайс-листы"), advice);
    m_btnDistribs = new QPushButton(QStringLiteral("Настройки поставщиков"), advice);
    m_btnExpected = new QPushButton(QStringLiteral("Добавить в «Ожидаемый товар» (F4)"), advice);
    connect(m_btnDownload, &QPushButton::clicked, this, [this] { if (m_s.downloadPrices) m_s.downloadPrices(); });
    connect(m_btnDistribs, &QPushButton::clicked, this, [this] { if (m_s.distribSettings) m_s.distribSettings(); });
    connect(m_btnExpected, &QPushButton::clicked, this, [this] { if (m_s.expectedGoods) m_s.expectedGoods(m_search->text()); });
    OfferWhenSet(m_btnDownload, bool(m_s.downloadPrices));
    OfferWhenSet(m_btnDistribs, bool(m_s.distribSettings));
    OfferWhenSet(m_btnExpected, bool(m_s.expectedGoods));
    al->addWidget(m_queryText);
    al->addWidget(m_advice);
    al->addWidget(m_btnDownload);
    al->addWidget(m_btnDistribs);
    al->addWidget(m_btnExpected);
    al->addStretch();
    m_stack->addWidget(advice);
    root->addWidget(m_stack, 1);

    // Columns.
    struct C {
        const char* field;
        const char* title;
        int width;
        bool visible;
    };
    const C cols[] = {
        {"TRADE_NAME", "Наименование", 220, true},       {"IS_GNVLS", "ЖНВЛП", 40, true},
        {"DOP_INFO", "Доп. инфо", 40, false},             {"FABR_NAME", "Производитель", 130, true},
        {"PRICE", "Цена|Пост.", 70, true},                {"DISTR_RPRICE", "ЦР пост.", 70, false},
        {"DISTR_PPRICE", "ЦЗИ пост.", 70, false},         {"ROZN_PRICE", "Розн.", 70, true},
        {"DEV_FIRST", "Превыш. мин. %", 60, true},        {"DEV_PRED", "Превыш. пред. %", 60, false},
        {"WORKING_CONDITIONS", "Условия", 50, true},      {"TEXT_PERIOD_OF_VALIDITY", "Срок годности", 70, true},
        {"BALANCE", "Кол-во на складе", 70, true},        {"NAME_DISTRIB", "Поставщик", 120, m_distribId <= 0},
        {"MIN_ZAKAZ", "Мин. заказ", 50, true},            {"UPAK", "Упак.", 40, true},
        {"NDS_VALUE", "НДС", 40, true},                   {"CODE_DISTRIB", "Код", 60, false},
        {"RATIO_QNT", "Кратность", 50, true},             {"PACKING", "Упаковка", 80, false},
        {"PARENT_NAME", "Наименование родительское", 120, false},
        {"PARENT_PRODUCER", "Производитель родительский", 120, false},
    };
    auto* registerSearch = new QAction(QStringLiteral("Поиск в реестре"), this);
    registerSearch->setObjectName(QStringLiteral("ActRegisterSearch"));
    connect(registerSearch, &QAction::triggered, this, [this] {
        const int row = m_grid->currentModelRow();
        if (row >= 0 && m_s.openUrl)
            m_s.openUrl(RegisterSearchUrl(m_model->value(row, u"TRADE_NAME").asString()));
    });
    QList<GridColumn> gc;
    for (const C& c : cols) {
        GridColumn g;
        // Field names are plain ASCII, while the titles on the next line hold Cyrillic and have to
        // be decoded as UTF-8.
        g.fieldName = QString::fromLatin1(c.field);
        g.title = QString::fromUtf8(c.title);
        g.width = c.width;
        g.visible = c.visible;
        // The catalogue columns are never edited. Quantities are typed in the ZAKAZ_ columns,
        // which buildPointColumns adds afterwards.
        g.readOnly = true;
        if (g.fieldName == QLatin1String("IS_GNVLS"))
            g.checkBoxes = true;
        if (g.fieldName == QLatin1String("TRADE_NAME")) {
            // An action of the window, so that a stored layout finds the button again by name.
            kit::ui::EditButton b;
            b.action = registerSearch;
            b.hint = registerSearch->text();
            g.editButtons << b;
        }
        gc << g;
    }
    m_grid->setColumns(gc);

    // Has to follow setModel: a Qt view gets a new selection model with each model, and a
    // connection made to the earlier one would stay silent.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { currentRowChanged(); });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu;
        std::function<void()> card;
        if (m_s.distribCard)
            card = [this] {
                const int r = m_grid->currentModelRow();
                if (r >= 0)
                    m_s.distribCard(m_model->value(r, u"DISTRIB_ID").asInt());
            };
        AddHookCommand(menu, QStringLiteral("Информации о поставщике"), card);
        AddHookCommand(menu, QStringLiteral("Сообщить об ошибке"), ReportErrorCommand(m_s, m_model, m_grid));
        // A scroll area reports the position of a context menu request in viewport coordinates, so
        // the viewport does the mapping; the grid's own origin is off by the titles and the row
        // header.
        menu.exec(m_grid->viewport()->mapToGlobal(pos));
    });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Gives the model the fields that no query returns. Each trading point gets a field made of ZAKAZ_
// and its id, so point 15 becomes ZAKAZ_15, and pointOfColumn turns that name back into 15.
void TFormPriceList::buildPointColumns()
{
    m_points = LoadTradingPoints(*m_s.dm);
    QStringList extra = {QStringLiteral("ROZN_PRICE"), QStringLiteral("DEV_FIRST"), QStringLiteral("DEV_PRED"),
                         QStringLiteral("DELIM"), QStringLiteral("WORKING_CONDITIONS")};
    for (const TradingPoint& p : m_points)
        extra << QStringLiteral("ZAKAZ_%1").arg(p.id);
    // The callbacks read a value, store one, and pick out the ZAKAZ_ fields. extraSet refuses any
    // other field as well, so a calculated figure cannot be overwritten.
    m_model->setExtraFields(
        extra, [this](int row, const QString& f) { return extraValue(row, f); },
        [this](int row, const QString& f, const QVariant& v) { return extraSet(row, f, v); },
        [](const QString& f) { return f.startsWith(QLatin1String("ZAKAZ_")); });

    m_branchesMenu = AddPointColumns(*m_grid, m_points, [this](int id) { return pointColumn(id); }, this);
    m_branchesMenu->menuAction()->setData(-10);
}

// Lists the points with the highest DEFAULT_STORAGE first, then by name. Signals are blocked
// because clearing and filling a combo box moves its index, and each move would run
// setBranchFilter.
void TFormPriceList::fillBranchFilter()
{
    m_branch->blockSignals(true);
    m_branch->clear();
    m_branch->addItem(QStringLiteral("<все>"), 0);
    auto ds = m_s.dm->OpenQuery(QStringLiteral(
        "SELECT ID, NAME_POINT AS NAME, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY 3 DESC, 2"));
    while (ds->next()) {
        const QString name = ds->field(1).asString();
        m_branch->addItem(ds->field(2).asInt() > 0 ? QStringLiteral("%1 (Основной)").arg(name) : name, ds->field(0).asInt());
    }
    m_branch->setCurrentIndex(0);
    m_branch->blockSignals(false);
}

int TFormPriceList::pointColumn(int pointId) const { return m_grid->findColumn(QStringLiteral("ZAKAZ_%1").arg(pointId)); }

// Returns 0 for a column that holds no quantities. The prefix ZAKAZ_ has six characters, so the id
// starts at position 6: ZAKAZ_15 gives 15.
int TFormPriceList::pointOfColumn(int column) const
{
    if (column < 0)
        return 0;
    const QString f = m_grid->column(column).fieldName;
    return f.startsWith(QLatin1String("ZAKAZ_")) ? f.mid(6).toInt() : 0;
}

// With 0 every point column is shown, otherwise only that of the given point. The method also
// serves callers other than the combo box, so it brings the box into line, with signals blocked to
// keep the box from calling back here.
void TFormPriceList::setBranchFilter(int pointId)
{
    for (const TradingPoint& p : m_points) {
        const int c = pointColumn(p.id);
        if (c >= 0)
            m_grid->setColumnVisible(c, pointId == 0 || p.id == pointId);
    }
    const int idx = m_branch->findData(pointId);
    if (idx >= 0 && idx != m_branch->currentIndex()) {
        m_branch->blockSignals(true);
        m_branch->setCurrentIndex(idx);
        m_branch->blockSignals(false);
    }
}

void TFormPriceList::setSearchByMnn(bool byMnn) { (byMnn ? m_byMnn : m_byName)->setChecked(true); }

void TFormPriceList::onShow()
{
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    TimerDelayTimer();
    m_search->setFocus();
}

// Searches an earlier text at once. Signals are blocked so that setting the text does not also
// start m_delay; a leading ampersand, as the menu adds it, is dropped first.
void TFormPriceList::SearchHistoryItem(const QString& text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('&')))
        t.remove(0, 1);
    m_search->blockSignals(true);
    m_search->setText(t);
    m_search->blockSignals(false);
    TimerDelayTimer();
}

// Searches now, whether the timer fired or another method asked for it. Texts are compared trimmed
// and in upper case, so a blank added at the end or a change of letter case reads nothing, while
// switching between name and MNN does. A caller that needs the same text searched again must
// change m_lastText first, as SetSortOrder does.
void TFormPriceList::TimerDelayTimer()
{
    m_delay.stop();
    const QString t = m_search->text().trimmed().toUpper();
    const bool byName = !m_byMnn->isChecked();
    if (t == m_lastText.trimmed().toUpper() && byName == m_lastByName)
        return;
    // Counted only past the early return, so eventFilter can tell by the number whether Enter
    // brought a new result or left the old one in place.
    ++m_searchCount;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int cur = m_grid->currentModelRow();
    // Taken before the rows are replaced; the id serves to find the same row again when the search
    // box is blank.
    const std::int64_t keepId = cur >= 0 ? m_model->value(cur, u"ID").asInt64() : 0;

    m_lastText = m_search->text();
    m_lastByName = byName;
    // Each text enters the history once and keeps its first place there; blank texts are left out.
    if (!m_lastText.trimmed().isEmpty() && !m_history.contains(m_lastText))
        m_history << m_lastText;

    // Override cursors are stacked, so a search that throws has to take this one off before
    // passing the exception on, or the wait cursor would remain.
    try {
        PriceSearchRequest r;
        r.text = m_lastText;
        r.byTradeName = byName;
        r.distribId = m_distribId;
        // Without a distributor the search is limited to the included distributors of the group.
        // Because of the outer join an empty DISTRIB_ID is possible, and such rows are skipped.
        if (m_distribId <= 0) {
            auto ds = m_s.dm->OpenQuery(QStringLiteral(
                                            "SELECT DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT TG LEFT OUTER JOIN TBL_DISTRIBS TD "
                                            "ON TG.DISTRIB_ID = TD.ID WHERE GROUP_ID = :G AND TG.INCLUDED = 1"),
                                        false, {{QStringLiteral("G"), m_groupId}});
            while (ds->next())
                if (!ds->field(0).isNull())
                    r.groupDistribs.push_back(ds->field(0).asInt());
        }
        // True only for a real group with no included distributor. showResultPanels then advises
        // ticking price lists instead of checking the spelling.
        m_groupWithoutLists = m_distribId <= 0 && m_groupId > 0 && r.groupDistribs.empty();
        r.onlyMatched = m_s.settings && m_s.settings->onlyMatchedPositions();
        r.assortmentGroup = m_assGroups->currentIndex() > 0 ? m_assGroups->currentText() : QString();
        r.sortField = m_sortField;
        r.direction = m_direction;
        for (const TradingPoint& p : m_points)
            r.pointIds << QString::number(p.id);
        m_s.dm->Tr->commitRetaining();
        // The name index finds the names in memory and fetches only their rows: the first page
        // now, the rest page by page as the grid is scrolled down (each fetched row costs a
        // read of its own page: fetching all of them at once held every keystroke up).
        m_pendingIds.clear();
        r.firstRows = PriceSearchFirstPage;
        PriceSearchRows found;
        if (m_s.prices) {
            m_searchOutdated = false;
            found = m_s.prices->SearchPrices(r);
            // These two values describe the rows now on screen, and the handler of NameIndexNotice
            // compares them when a rebuilt index arrives. An index not yet built is recorded as
            // -1.
            m_searchOutdated = m_s.prices->LastSearchOutdated();
            m_shownIndexVersion = m_s.prices->NameIndex().isBuilt() ? m_s.prices->NameIndex().version() : -1;
            m_pendingIds = std::move(found.pendingIds);
            // Kept so that later pages are fetched under the same conditions as the first one,
            // even if the settings or the text in the box change before the grid is scrolled.
            m_pendingRequest = r;
        } else {
            // Without the price service one statement reads everything, up to PriceSearchMaxRows.
            // m_pendingIds stays empty, so completeRows has nothing to add.
            const BuiltQuery q = BuildPriceSearch(r);
            auto ds = m_s.dm->OpenQuery(q.sql, false, q.params);
            found.fields = ds->fieldNames();
            found.rows = ds->fetchAll(PriceSearchMaxRows);
        }
        const QStringList fields = found.fields;
        auto rows = std::move(found.rows);
        // Separators: 1 a new goods name, 2 the same name by another producer.
        m_markers.assign(rows.size(), 0);
        const int tn = fields.indexOf(QStringLiteral("TRADE_NAME_ID"));
        const int fn = fields.indexOf(QStringLiteral("FABR_NAME_ID"));
        // Rows are compared with the one before. Goods and producers A/x, A/x, A/y, B/y get the
        // markers 1, 0, 2, 1: the first row opens a group, the second repeats it, the third
        // changes the producer and the fourth the goods.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i == 0 || !(rows[i][size_t(tn)] == rows[i - 1][size_t(tn)]))
                m_markers[i] = 1;
            else if (!(rows[i][size_t(fn)] == rows[i - 1][size_t(fn)]))
                m_markers[i] = 2;
        }
        // The cache is keyed by row number, so it has to be emptied before setRows; otherwise a
        // new row would show the deviation of the old row with its number. The impossible key {-1,
        // -1} makes the next current row read its statistics.
        m_devCache.clear();
        m_statsKey = {-1, -1};
        m_model->setRows(fields, std::move(rows));
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    showResultPanels();
    if (m_model->rowCount() > 0) {
        int row = 0;
        // With a blank search box the clerk stays on the same offer, even if more pages must be
        // loaded to reach it. A typed text starts at the first row, and so does an id that is no
        // longer in the result, because -1 is raised to 0.
        if (m_search->text().trimmed().isEmpty() && keepId != 0)
            row = std::max(0, modelRowOfId(keepId));
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), 0));
    }
    // Called directly as well, because an empty result sets no current cell above, and the row
    // labels and the history must still be cleared.
    currentRowChanged();
    QApplication::restoreOverrideCursor();
    emit searched();
}

// Moves up to count ids from m_pendingIds into one fetch and appends their rows. With 250 ids
// waiting and a count of 100, the first 100 are fetched and 150 stay; a count at or above the
// number waiting takes them all.
void TFormPriceList::completeRows(size_t count)
{
    if (m_pendingIds.empty() || !m_s.prices)
        return;
    PriceSearchRows more;
    // A page whose rows a rebuild removed meanwhile is passed over for the next one, so that
    // the scrolled grid gets rows while the search has any left.
    while (more.rows.empty() && !m_pendingIds.empty()) {
        std::vector<std::int64_t> ids;
        if (count >= m_pendingIds.size()) {
            ids = std::move(m_pendingIds);
            m_pendingIds.clear();
        } else {
            ids.assign(m_pendingIds.begin(), m_pendingIds.begin() + std::ptrdiff_t(count));
            m_pendingIds.erase(m_pendingIds.begin(), m_pendingIds.begin() + std::ptrdiff_t(count));
        }
        more = m_s.prices->FetchPriceRows(m_pendingRequest, ids);
    }
    // Rows are appended by column position, so they may join the model only if their field list is
    // exactly the one it already holds.
    if (more.rows.empty() || more.fields != m_model->fields())
        return;
    // The separators go on from the last row shown.
    const int tn = more.fields.indexOf(QStringLiteral("TRADE_NAME_ID"));
    const int fn = more.fields.indexOf(QStringLiteral("FABR_NAME_ID"));
    const int shown = m_model->rowCount();
    for (size_t i = 0; i < more.rows.size(); ++i) {
        const kit::fb::Value& t = more.rows[i][size_t(tn)];
        const kit::fb::Value& f = more.rows[i][size_t(fn)];
        const bool first = i == 0 && shown == 0;
        // The row before the first new one is the last row already shown. If that was A/x and the
        // page starts with A/x, the marker is 0 and no group line is drawn at the page break. Only
        // when nothing is shown yet does the first row count as a new goods name.
        const kit::fb::Value& pt = i > 0 ? more.rows[i - 1][size_t(tn)] : first ? t : m_model->value(shown - 1, u"TRADE_NAME_ID");
        const kit::fb::Value& pf = i > 0 ? more.rows[i - 1][size_t(fn)] : first ? f : m_model->value(shown - 1, u"FABR_NAME_ID");
        m_markers.push_back(first || !(t == pt) ? 1 : !(f == pf) ? 2 : 0);
    }
    // The markers were added first, so the new rows have theirs by the time the model holds them.
    m_model->appendRows(std::move(more.rows));
}

// Looks through the loaded rows, and only if the id is among the pending ones loads the rest and
// looks once more. An id unknown to the search therefore costs no fetch and gives -1, as does an
// id whose row has disappeared meanwhile.
int TFormPriceList::modelRowOfId(std::int64_t id)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < m_model->rowCount(); ++i)
            if (m_model->value(i, u"ID").asInt64() == id)
                return i;
        if (m_pendingIds.empty() || std::find(m_pendingIds.begin(), m_pendingIds.end(), id) == m_pendingIds.end())
            return -1;
        completeRows();
    }
    return -1;
}

void TFormPriceList::showResultPanels()
{
    // Forgotten after each search, so conditionsOf reads the distributors' conditions again and a
    // change made meanwhile becomes visible.
    m_conditions.clear();
    if (m_model->rowCount() > 0) {
        m_stack->setCurrentIndex(0);
        m_advice->clear();
        return;
    }
    m_stack->setCurrentIndex(1);
    // No row: the figures of the row shown before must not stay on screen.
    clearStatistics();
    if (m_groupWithoutLists) {
        m_queryText->setText(QStringLiteral("В группе «%1» нет прайс-листов.").arg(caption()));
        m_advice->setText(QStringLiteral("Отметьте прайс-листы этой группы в окне «Группы прайс-листов» (меню «Прайс-листы»)."));
        m_btnDownload->setVisible(false);
        m_btnDistribs->setVisible(false);
        m_btnExpected->setVisible(false);
        return;
    }
    const QString searched = m_search->text().trimmed();
    m_queryText->setText(searched.isEmpty() ? QStringLiteral("Ничего не найдено.")
                                            : QStringLiteral("По запросу «%1» ничего не найдено.").arg(searched));
    // One row is enough to tell the two cases apart. An empty price list calls for downloading or
    // for the distributor settings; a filled one means the text matched nothing, so the expected
    // goods are offered.
    auto ds = m_s.dm->OpenQuery(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRICE_CROSS"));
    const bool empty = !ds->next();
    if (empty) {
        m_advice->setText(QStringLiteral("В настоящий момент прайс-лист пуст. ") + QStringLiteral("Проверьте настройки поставщиков.")
                          + QLatin1Char('\n') + QStringLiteral("Загрузите свежие прайс-листы с сервера."));
    } else {
        m_advice->setText(QStringLiteral("Убедитесь, что слово написано без ошибок.\r\rПопробуйте использовать другие ключевые слова."));
    }
    m_btnDownload->setVisible(empty);
    m_btnDistribs->setVisible(empty);
    m_btnExpected->setVisible(!empty);
}

QString TFormPriceList::queryText() const { return m_stack->currentIndex() == 1 ? m_queryText->text() : QString(); }
QString TFormPriceList::adviceText() const { return m_stack->currentIndex() == 1 ? m_advice->text() : QString(); }
bool TFormPriceList::gridShown() const { return m_stack->currentIndex() == 0; }

// Sets the order and, with reopen, searches again while keeping the clerk on the same offer.
// Without reopen only the fields and the mark in the title change, as the constructor needs it.
void TFormPriceList::SetSortOrder(const QString& field, int direction, bool reopen)
{
    // Calculated columns and unknown names fall back to a real column.
    m_sortField = PriceSortField(field);
    // Only 2 means descending; any other number is taken as ascending.
    m_direction = direction == 2 ? 2 : 1;
    const int col = m_grid->findColumn(m_sortField);
    if (col >= 0)
        m_grid->setSortKeys({kit::ui::SortKey{col, m_direction == 1 ? Qt::AscendingOrder : Qt::DescendingOrder}}, false);
    if (!reopen)
        return;
    // Searching again with the same text must run: forget the last text.
    const QString keep = m_lastText;
    // The replacement only has to differ from what is in the search box. TimerDelayTimer
    // overwrites it with the real text before the history is extended, so it never appears in the
    // list of earlier searches.
    m_lastText = QStringLiteral("{2DFF9A24-3CF3-496C-93C7-F41927E7465B}");
    const int cur = m_grid->currentModelRow();
    // Id and offer are read before the search, because afterwards the row number belongs to the
    // new result.
    const std::int64_t id = cur >= 0 ? m_model->value(cur, u"ID").asInt64() : 0;
    const std::optional<OrderOffer> offer = cur >= 0 ? std::optional<OrderOffer>(offerOf(cur)) : std::nullopt;
    TimerDelayTimer();
    int row = modelRowOfId(id);
    // A reload of the lists gives every row a new id: the clerk stays on the same offer (the
    // distributor's row of the same goods and producer at the same price), so that the next
    // quantity typed goes where it was meant to.
    for (int i = 0; row < 0 && offer && i < m_model->rowCount(); ++i)
        if (IsSameOffer(offerOf(i), *offer))
            row = i;
    if (row >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), 0));
    Q_UNUSED(keep);
}

// Takes the mark shown before the click and turns it round: ascending becomes descending, while
// descending or no mark becomes ascending.
void TFormPriceList::SetSortOrder(const QString& field, kit::ui::SortMarker before, bool reopen)
{
    SetSortOrder(field, before == kit::ui::SortMarker::Ascending ? 2 : 1, reopen);
}

// Loading the page stores a result for each of its rows, also an empty one, so the lookup after it
// finds the entry and painting the neighbouring rows needs no further statement.
std::pair<QString, QString> TFormPriceList::deviations(int row)
{
    auto it = m_devCache.find(row);
    if (it != m_devCache.end())
        return it->second;
    loadDeviationPage(row);
    return m_devCache[row];
}

void TFormPriceList::loadDeviationPage(int row)
{
    // One statement per page of rows instead of one per painted row: the positive prices of the
    // page's goods items, then for each row the cheapest and the dearest of those below its price.
    constexpr int kPage = 64;
    // Integer division finds the start of the page: row 130 gives 128, and the page runs to row
    // 191 or to the last loaded row.
    const int first = row / kPage * kPage;
    const int last = std::min(m_model->rowCount(), first + kPage);
    QSet<int> tradeIds;
    for (int r = first; r < last; ++r)
        tradeIds.insert(m_model->value(r, u"TRADE_NAME_ID").asInt());
    std::map<std::pair<int, int>, std::vector<std::int64_t>> offers;
    if (!tradeIds.isEmpty()) {
        // The ids are the rows' own numbers: plain numbers in the text.
        QStringList list;
        // At most 64 numbers, one page of rows, so the statement stays short. It selects by goods
        // only; offers of other producers come along and are kept apart by the pair used as key.
        for (int id : tradeIds)
            list << QString::number(id);
        auto ds = m_s.dm->OpenQuery(QStringLiteral("SELECT L.TRADE_NAME_ID, L.FABR_NAME_ID, L.PRICE FROM TBL_PRICE_LISTS L "
                                                   "WHERE L.TRADE_NAME_ID IN (%1) AND L.FABR_NAME_ID IS NOT NULL "
                                                   "AND L.PRICE > 0")
                                        .arg(list.join(QLatin1Char(','))));
        while (ds->next())
            offers[{ds->field(0).asInt(), ds->field(1).asInt()}].push_back(ds->field(2).asDecimal().scaledRounded(2));
        for (auto& [key, prices] : offers)
            std::sort(prices.begin(), prices.end());
    }
    for (int r = first; r < last; ++r) {
        std::pair<QString, QString> out;
        const Value& pv = m_model->value(r, u"PRICE");
        const std::int64_t p = pv.isNull() ? 0 : pv.asDecimal().scaledRounded(2);
        // Zero prices take no part: no row is compared with a price of 0, nor divided by one.
        const auto found = offers.find({m_model->value(r, u"TRADE_NAME_ID").asInt(), m_model->value(r, u"FABR_NAME_ID").asInt()});
        if (p > 0 && found != offers.end()) {
            const std::vector<std::int64_t>& prices = found->second;
            // Prices are whole hundredths here, so equal ones compare exactly. lower_bound stops
            // at the first price not below the row's own, which leaves out equal offers. For
            // 100.00, 110.00 and 121.00, the row at 121.00 gets 21.0 over the cheapest and 10.0
            // over the next lower one; the row at 100.00 gets two empty texts.
            const auto below = std::lower_bound(prices.begin(), prices.end(), p);
            if (below != prices.begin()) {
                const double mn = double(prices.front());
                const double mx = double(*(below - 1));
                out.first = QString::number((double(p) / mn - 1.0) * 100.0, 'f', 1);
                out.second = QString::number((double(p) / mx - 1.0) * 100.0, 'f', 1);
            }
        }
        m_devCache[r] = out;
    }
}

QString TFormPriceList::deviationFirst(int row) { return deviations(row).first; }
QString TFormPriceList::deviationPrev(int row) { return deviations(row).second; }

QVariant TFormPriceList::extraValue(int row, const QString& field)
{
    if (field.startsWith(QLatin1String("ZAKAZ_"))) {
        if (!m_s.lines)
            return QString();
        // The model asks for this value while cells are shown, so an error in reading a quantity
        // leaves the cell blank instead of interrupting the display.
        try {
            const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), field.mid(6).toInt());
            return q ? QString::number(*q) : QString();
        } catch (...) {
            return QString();
        }
    }
    // Computed figures are shown as the program writes numbers (a decimal comma).
    if (field == QLatin1String("ROZN_PRICE"))
        return kit::ui::localNumberText(RowRetailPrice(m_s.settings, m_model->value(row, u"IS_GNVLS").asInt() != 0,
                                                       m_model->value(row, u"NDS_VALUE").asString(),
                                                       m_model->value(row, u"PRICE")));
    if (field == QLatin1String("DEV_FIRST"))
        return kit::ui::localNumberText(deviations(row).first);
    if (field == QLatin1String("DEV_PRED"))
        return kit::ui::localNumberText(deviations(row).second);
    if (field == QLatin1String("DELIM"))
        return groupMarker(row);
    if (field == QLatin1String("WORKING_CONDITIONS"))
        return conditionsOf(m_model->value(row, u"DISTRIB_ID").asInt());
    return QString();
}

// The first call after a search reads all distributors in one statement, and the following rows
// use the map. A distributor that is not in it is treated as having condition 0.
QString TFormPriceList::conditionsOf(int distribId)
{
    if (m_conditions.empty()) {
        auto ds = m_s.dm->OpenQuery(QStringLiteral("SELECT ID, COALESCE(WORKING_CONDITIONS, 0) FROM TBL_DISTRIBS"));
        while (ds->next())
            m_conditions[ds->field(0).asInt()] = ds->field(1).asInt();
    }
    const auto it = m_conditions.find(distribId);
    return WorkingConditionsText(it == m_conditions.end() ? 0 : it->second);
}

OrderOffer TFormPriceList::offerOf(int row) const
{
    return OfferOfRow(*m_model, row);
}

// The one way a typed quantity reaches the order. The row is checked against the present model, so
// a row number beyond the rows now loaded is refused.
bool TFormPriceList::storeCell(int row, int pointId, const QString& text)
{
    if (!m_s.lines || row < 0 || row >= m_model->rowCount())
        return false;
    // The edit is being stored now; a timer left running would end the next one too early.
    m_editTimer.stop();
    const bool ok = m_s.lines->StoreText(offerOf(row), pointId, text, false);
    // Announced after a refusal too, so that the cell goes back to the quantity actually held by
    // the order instead of the text typed.
    m_model->extraChanged();
    if (ok) {
        m_refusal.forget();
        refreshHistory();
    } else {
        m_refusal.tell(text);
    }
    return ok;
}

bool TFormPriceList::extraSet(int row, const QString& field, const QVariant& value)
{
    if (!field.startsWith(QLatin1String("ZAKAZ_")))
        return false;
    return storeCell(row, field.mid(6).toInt(), value.toString());
}

// Chooses the colours of one cell; where two rules apply, the later one wins. A cell with an
// alarming quantity thus ends up black on red even if the short expiry date had made its text red.
// The painter passes a view row, which must be mapped before the model is read.
CellStyle TFormPriceList::cellStyleOf(int viewRow, int column)
{
    CellStyle s;
    const int row = m_grid->modelRow(viewRow);
    if (row < 0 || row >= m_model->rowCount())
        return s;
    const QString field = m_grid->column(column).fieldName;
    // The current row is left out so that its own highlighting stays visible.
    if (field == QLatin1String("TRADE_NAME") && row != m_grid->currentModelRow()) {
        const Value& reg = m_model->value(row, u"REG_ID");
        if (reg.isNull() || reg.asInt64() == 0)
            s.background = m_noRegColor;
    }
    if (ExpiresSoon(m_model->value(row, u"TEXT_PERIOD_OF_VALIDITY").asString(), m_model->value(row, u"PERIOD_OF_VALIDITY"),
                    ExpireMonths(m_s.settings)))
        s.foreground = QColor(Qt::red);
    // The marker belongs to the row that opens a group, but the line is drawn under the row before
    // it. If row 5 has marker 1, row 4 gets the dark line; a mere change of producer gives the
    // light one.
    if (groupMarker(row + 1) == 1)
        s.bottomLine = QColor(Qt::darkGray);
    else if (groupMarker(row + 1) == 2)
        s.bottomLine = QColor(Qt::lightGray);
    if (field.startsWith(QLatin1String("ZAKAZ_")) && m_s.lines) {
        const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), field.mid(6).toInt());
        if (q && QuantityCellAlarm(*q, m_model->value(row, u"MIN_ZAKAZ").asString(), m_model->value(row, u"BALANCE").asString(),
                                   m_model->value(row, u"RATIO_QNT").asString())) {
            s.background = QColor(Qt::red);
            s.foreground = QColor(Qt::black);
        }
    }
    return s;
}

// Uses the same quantity, minimum, stock and multiple as the red colouring in cellStyleOf, so the
// hint explains the red cell. It is empty outside the quantity columns and for cells without a
// quantity.
QString TFormPriceList::cellHint(int viewRow, int column) const
{
    const int row = m_grid->modelRow(viewRow);
    const int point = pointOfColumn(column);
    if (!m_s.lines || point <= 0 || row < 0 || row >= m_model->rowCount())
        return {};
    const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), point);
    if (!q)
        return {};
    return QuantityAlarmHint(*q, m_model->value(row, u"MIN_ZAKAZ").asString(), m_model->value(row, u"BALANCE").asString(),
                             m_model->value(row, u"RATIO_QNT").asString());
}

void TFormPriceList::setMnnText(const QString& text)
{
    // A long MNN is cut with an ellipsis, the whole of it in the tooltip: it must not push the
    // information line past the window.
    constexpr int MnnMaxWidth = 360;
    const QString shown = m_mnnLabel->fontMetrics().elidedText(text, Qt::ElideRight, MnnMaxWidth);
    m_mnnLabel->setText(shown);
    m_mnnLabel->setToolTip(shown == text ? QString() : text.trimmed());
}

void TFormPriceList::currentRowChanged()
{
    const int row = m_grid->currentModelRow();
    // Without a row the labels fall back to their blank form, and goods id 0 replaces the history
    // of the row shown before.
    if (row < 0 || row >= m_model->rowCount()) {
        setMnnText(QStringLiteral("[~] "));
        m_rowInfo->clear();
        FillOrderHistory(*m_s.dm, *m_historyGrid, m_historyModel, 0);
        return;
    }
    const QString mnn = m_model->value(row, u"MNN").asString().trimmed();
    setMnnText(mnn.isEmpty() ? QStringLiteral("[~] ") : QStringLiteral("[") + mnn + QStringLiteral("] "));
    markLabel(m_markGv, m_model->value(row, u"IS_GNVLS").asInt() != 0 ? ColorFromNumber(1844655) : kPanelColor);
    // The first deviation is empty when no positive price of the same goods and producer is lower,
    // and also when the row has no positive price of its own.
    markLabel(m_markMc, deviations(row).first.isEmpty() ? ColorFromNumber(14521088) : kPanelColor);
    markLabel(m_markAm, m_model->value(row, u"IS_ASS_MIN").asInt() != 0 ? ColorFromNumber(2260319) : kPanelColor);
    m_rowInfo->setText(QStringLiteral("%1   %2   %3")
                           .arg(m_model->value(row, u"TRADE_NAME").asString(), m_model->value(row, u"FABR_NAME").asString(),
                                m_model->value(row, u"PACKING").asString()));
    refreshStatistics(false);
    refreshHistory();
}

// Reads the history every time, even for an unchanged row, because storing a quantity or reloading
// the order changes it without moving the current row.
void TFormPriceList::refreshHistory()
{
    const int row = m_grid->currentModelRow();
    FillOrderHistory(*m_s.dm, *m_historyGrid, m_historyModel, row >= 0 ? m_model->value(row, u"TRADE_NAME_ID").asInt() : 0);
}

void TFormPriceList::refreshStatistics(bool force)
{
    if (!m_statsShown)
        return;
    const int row = m_grid->currentModelRow();
    if (row < 0) {
        clearStatistics();
        return;
    }
    const std::pair<int, int> key{m_model->value(row, u"TRADE_NAME_ID").asInt(), m_model->value(row, u"FABR_NAME_ID").asInt()};
    // Moving between offers of the same goods and producer leaves the figures as they are and
    // costs no query; force reads them regardless.
    if (!force && key == m_statsKey)
        return;
    m_statsKey = key;
    auto ds = m_s.dm->OpenQuery(QStringLiteral("SELECT MIN(L.PRICE), MAX(L.PRICE), COUNT(L.ID), AVG(L.PRICE) "
                                               "FROM TBL_PRICE_LISTS L WHERE L.TRADE_NAME_ID = :T AND L.FABR_NAME_ID = :F"),
                                false, {{QStringLiteral("T"), key.first}, {QStringLiteral("F"), key.second}});
    if (ds->next()) {
        m_statMin->setText(kit::ui::localNumberText(ds->field(0).asString()));
        m_statMax->setText(kit::ui::localNumberText(ds->field(1).asString()));
        m_statCount->setText(ds->field(2).asString());
        m_statAvg->setText(kit::ui::localNumberText(ds->field(3).asString()));
    }
}

void TFormPriceList::clearStatistics()
{
    // With the key reset, coming back to the same goods reads the figures again instead of taking
    // the blank labels for up to date.
    m_statsKey = {-1, -1};
    for (QLabel* figure : {m_statMin, m_statMax, m_statCount, m_statAvg})
        figure->clear();
}

QStringList TFormPriceList::statisticsTexts() const
{
    return {m_statCount->text(), m_statMin->text(), m_statAvg->text(), m_statMax->text()};
}

void TFormPriceList::setStatisticsShown(bool shown)
{
    // The flag is set before the refresh, since refreshStatistics does nothing while the panel
    // counts as hidden. The refresh is forced because the current row may have changed, or prices
    // been reloaded, while no figures were kept up.
    m_statsShown = shown;
    m_statsPanel->setVisible(shown);
    if (shown)
        refreshStatistics(true);
}

// Returns the quantity column to type in, and may move the current cell: unless it already stands
// in a visible quantity column, it goes to the first visible one in the order of m_points, on the
// same row. The result is -1 when no such column is visible.
int TFormPriceList::currentPointColumnOrFirst()
{
    const QModelIndex cur = m_grid->currentIndex();
    if (cur.isValid() && pointOfColumn(cur.column()) > 0 && m_grid->isColumnVisible(cur.column()))
        return cur.column();
    for (const TradingPoint& p : m_points) {
        const int c = pointColumn(p.id);
        if (c >= 0 && m_grid->isColumnVisible(c)) {
            const int row = cur.isValid() ? cur.row() : 0;
            if (m_grid->rowCount() > 0)
                m_grid->setCurrentIndex(m_grid->model()->index(row, c));
            return c;
        }
    }
    return -1;
}

void TFormPriceList::storePendingEdit()
{
    // Stopped first, because this method is also called when a letter is typed, and the timer
    // would otherwise still fire after the editor has closed.
    m_editTimer.stop();
    // Stored and closed now, on the cell it was opened for, as Enter does (StoreCellEditsOnEnter).
    m_grid->commitEdit();
}

void TFormPriceList::routeLetterToSearch(const QString& letter)
{
    // The focus-in of the search box selects its text; the letter must not be selected, or
    // the next keystroke would replace it.
    m_routingLetter = true;
    // The focus comes first: the FocusIn branch of eventFilter stops m_delay, and the setText that
    // follows starts it for the new letter. The other way round the letter might never be
    // searched.
    m_search->setFocus();
    m_search->setText(letter);
    m_search->setCursorPosition(int(letter.size()));
    // The FocusIn branch queues its selectAll before this call is queued, so the flag is still
    // true when that one checks it and is lowered only afterwards.
    QTimer::singleShot(0, this, [this] { m_routingLetter = false; });
}

void TFormPriceList::fitGridMinimum()
{
    // At least eight rows of offers below the titles (tall when written vertically), however
    // small the screen: the tab scrolls instead.
    const int titles = m_grid->viewport()->geometry().top();
    const int scrollBar = m_grid->horizontalScrollBar()->isVisible() ? m_grid->horizontalScrollBar()->height() : 0;
    // With the viewport starting at 60, rows of 20, a frame of 1 and a scroll bar of 16, the least
    // height is 60 + 160 + 2 + 16 = 238.
    const int least = titles + m_grid->verticalHeader()->defaultSectionSize() * 8 + 2 * m_grid->frameWidth() + scrollBar;
    // This runs on the grid's own Resize events, so an unchanged value is not set again, which
    // could lead to another round of layout.
    if (m_grid->minimumHeight() != least)
        m_grid->setMinimumHeight(least);
}

// Returning true keeps the event from its target, false lets the target handle it as well. The
// order of the branches matters: F4 and Ctrl+F3 are taken before the general key handling, and an
// open cell editor is handled before the grid.
bool TFormPriceList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::Resize)
        fitGridMinimum();
    if ((watched == m_grid->horizontalHeader() && event->type() == QEvent::Resize)
        || (watched == m_grid->horizontalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide)))
        QTimer::singleShot(0, this, [this] { fitGridMinimum(); });   // once the grid has placed them
    // F4 works from the search box and from the grid, and is consumed even when nobody has
    // supplied the expected-goods action.
    if ((watched == m_search || watched == m_grid) && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F4) {
        if (m_s.expectedGoods)
            m_s.expectedGoods(m_search->text());
        return true;
    }
    // Ctrl+F3 in the search box: the catalogue's tree of names; the chosen one is searched.
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F3
        && static_cast<QKeyEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) {
        kit::ui::guarded([this] {
            if (const auto chosen = ChooseFromDrugsTree(*m_s.dm, m_search->text(), this)) {
                m_search->setText(*chosen);
                TimerDelayTimer();
            }
        }, this);
        return true;
    }
    // The cell editor: a child widget of the grid's viewport.
    if (watched == m_grid->viewport() && event->type() == QEvent::ChildPolished) {
        // By the time of ChildPolished the child is fully constructed, so the cast to QWidget is
        // valid once isWidgetType has confirmed it.
        auto* ce = static_cast<QChildEvent*>(event);
        if (ce->child()->isWidgetType() && ce->child() != m_editor) {
            auto* editor = static_cast<QWidget*>(ce->child());
            // Entries of editors already deleted are dropped here, so the list does not grow with
            // each edit. The others stay for the destructor, which has to detach them.
            std::erase_if(m_editors, [](const QPointer<QWidget>& e) { return e.isNull(); });
            m_editors.emplace_back(editor);
            m_editor = editor;
            m_editor->installEventFilter(this);
            m_editTimer.start();
            // A closed editor deleted later must not end the edit of the one open by then.
            connect(editor, &QObject::destroyed, this, [this, editor] {
                if (m_editor != editor)
                    return;
                m_editor = nullptr;
                m_editTimer.stop();
            });
        }
        return false;
    }
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (isLetterKey(ke)) {
            // Copied before the edit is stored, since that closes the editor this key was sent to.
            // The number typed so far is kept in the order, and the letter begins a new search.
            const QString letter = ke->text();
            storePendingEdit();
            routeLetterToSearch(letter);
            return true;
        }
        if (ke->key() == Qt::Key_Escape) {
            // The stored line was never touched: dropping the edit shows it again.
            m_editTimer.stop();
            if (m_s.lines)
                m_s.lines->CancelEdit();
        }
        return false;
    }
    if (watched == m_grid && event->type() == QEvent::FocusIn) {
        // On entering the grid the current cell moves to a quantity column, so that a digit typed
        // next has a cell to go to.
        currentPointColumnOrFirst();
        return false;
    }
    if (watched == m_grid && event->type() == QEvent::KeyPress && !GridIsEditing(m_grid)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (isDigitKey(ke)) {
            // The column is settled before the row is read, because this call may change the
            // current cell. The digit is swallowed when there is no visible quantity column or no
            // row; otherwise false lets the grid open its editor with it.
            const int c = currentPointColumnOrFirst();
            const int row = m_grid->currentModelRow();
            if (c < 0 || row < 0)
                return true;
            if (m_s.lines)
                m_s.lines->BeginEdit(m_model->value(row, u"ID").asInt64(), pointOfColumn(c));
            m_refusal.forget();   // a new quantity is being typed
            return false;   // the grid starts the edit with this digit
        }
        if (isLetterKey(ke)) {
            routeLetterToSearch(ke->text());
            return true;
        }
        switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_search->setFocus();
            m_search->selectAll();
            return true;
        case Qt::Key_Space:
            m_search->setFocus();
            // The blank is trimmed away when texts are compared, so Space alone does not replace
            // the rows; it prepares the box for a further word.
            m_search->setText(m_search->text() + QLatin1Char(' '));
            return true;
        case Qt::Key_Escape:
            // The clerk leaves the cells for a new search: a refusal told before no longer applies.
            m_refusal.forget();
            m_search->setFocus();
            m_search->clear();
            // Clearing a box that is already empty emits no textChanged, so the wait is started
            // here too. It must follow setFocus, whose FocusIn branch stops the timer.
            m_delay.start();
            return true;
        case Qt::Key_Backspace:
            m_search->setFocus();
            m_search->setText(m_search->text().chopped(m_search->text().isEmpty() ? 0 : 1));
            return true;
        default:
            break;
        }
        return false;
    }
    if (watched == m_search && event->type() == QEvent::FocusIn) {
        m_delay.stop();
        // Selecting is put off until the focus change is complete: a mouse click that gave the
        // focus places the cursor right after it, which would undo a selection made here.
        QTimer::singleShot(0, m_search, [this] {
            if (!m_routingLetter)
                m_search->selectAll();
        });
        return false;
    }
    if (watched == m_grid->viewport() && event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        // The event was sent to the viewport, so its position is already in the coordinates
        // indexAt expects.
        const QModelIndex idx = m_grid->indexAt(he->pos());
        const QString hint = idx.isValid() ? cellHint(idx.row(), idx.column()) : QString();
        if (!hint.isEmpty()) {
            QToolTip::showText(he->globalPos(), hint, m_grid);
            return true;
        }
        return false;
    }
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down) {
            // Enter and the arrow keys do not wait for the delay. Comparing the counter before and
            // after the call shows whether TimerDelayTimer read new rows or returned early.
            const std::uint64_t searchesBefore = m_searchCount;
            TimerDelayTimer();
            if (m_grid->isEnabled() && m_grid->isVisible() && gridShown() && m_model->rowCount() > 0) {
                // Focus is given first because the FocusIn branch moves the current cell to a
                // quantity column. For a new result the lines below then put it in column 0, on
                // the row the search chose.
                m_grid->setFocus();
                // A new result starts at its first column on the row the search chose. The same
                // text again (a blank typed on the grid, say) read nothing anew: the clerk goes
                // back to the cell left, the rows scrolled as they were.
                if (m_searchCount != searchesBefore || !m_grid->currentIndex().isValid()) {
                    const int row = std::max(0, m_grid->currentIndex().row());
                    m_grid->setCurrentIndex(m_grid->model()->index(row, 0));
                }
            } else {
                m_search->selectAll();
            }
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// Hands the report a copy of the rows, in the present order and with the fields the model was
// filled with. All pending pages are loaded first, so printing a long result can take noticeably
// longer than showing it.
void TFormPriceList::AddReportDataSets(kit::report::Report& report)
{
    completeRows();   // the whole search, not only the page shown first
    const QStringList fields = m_model->fields();
    auto data = std::make_shared<kit::report::TableSource>(ReportMainDataSetName(), fields);
    for (int r = 0; r < m_model->rowCount(); ++r) {
        QVector<QVariant> row;
        row.reserve(fields.size());
        for (const QString& f : fields)
            row << m_model->value(r, f).toVariant();
        data->appendRow(std::move(row));
    }
    report.addDataSet(std::move(data));
}

void TFormPriceList::showEvent(QShowEvent* event)
{
    kit::ui::Form::showEvent(event);
    // The first show is skipped because onShow covers it, and spontaneous events, such as the
    // system restoring a minimised window, are skipped too. When an embedded window is shown
    // again, the search runs only if the text or the mode differs from the last one.
    if (m_shownOnce && isEmbedded() && !event->spontaneous())
        kit::ui::guarded([this] { TimerDelayTimer(); }, this);
    m_shownOnce = true;
}
