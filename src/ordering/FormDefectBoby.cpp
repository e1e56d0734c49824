/*
 * Shows the lines of one list with the price offers for the current line below them, and lets the
 * user choose offers, adjust quantities, postpone lines and order the result. Refresh loads the
 * lines into m_rows and the grid model, lineChanged follows the current line, and RefreshOffers
 * queries its offers. Choices are written to the database first and then read back into the
 * window. The rules dialog saves the matching rules, after which EditParams clears the selection
 * and runs it again. A row number of the lines model is also an index into m_rows, so the two must
 * be replaced together.
 */
#include "ordering/FormDefectBoby.h"

#include "core/CurrentOrder.h"
#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/PriceSearch.h"
#include "ordering/UnitFormSelectionFromPrice.h"
#include "kit/ui/data_grid.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace defecture;

namespace {

const QString MsgOrderNotEmpty =
    QStringLiteral("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку.");
const QString MsgDone = QStringLiteral("Операция выполнена успешно.");
// The background of a line without an offer (salmon).
constexpr int NoOfferColor = 7704053;

} // namespace

// --- rules dialog -------------------------------------------------------------------------------

TFormParamSearchInPrice::TFormParamSearchInPrice(TDM& dm, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setWindowTitle(QStringLiteral("Параметры подбора препаратов"));
    setObjectName(QStringLiteral("FormParamSearchInPrice"));
    const Rules rules = ReadRules(dm);
    // Tells a saved source from one that was never saved. Without a saved value the group marked
    // DEFAULT_GROUP = 1 is preselected instead of the id in the rules.
    const bool sourceStored = !dm.getParam(RulesSection, QStringLiteral("DefSource"), QString()).trimmed().isEmpty();

    auto* pages = new QTabWidget(this);
    auto* main = new QWidget(pages);
    auto* form = new QFormLayout(main);
    m_source = new QComboBox(main);
    // The default group sorts first, so it is also what the box shows when no group matches the
    // saved id.
    auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_GROUP, DEFAULT_GROUP FROM TBL_GROUP_PRICES "
                                          "ORDER BY CASE WHEN DEFAULT_GROUP = 1 THEN 0 ELSE 1 END, NAME_GROUP, ID"));
    while (ds->next()) {
        const int id = ds->field(u"ID").asInt();
        m_source->addItem(ds->field(u"NAME_GROUP").asString(), id);
        const bool chosen = sourceStored ? id == rules.source : ds->field(u"DEFAULT_GROUP").asInt() == 1;
        if (chosen)
            m_source->setCurrentIndex(m_source->count() - 1);
    }
    form->addRow(QStringLiteral("Источник:"), m_source);
    m_producer = new QCheckBox(QStringLiteral("Учитывать производителя"), main);
    m_producer->setChecked(rules.producerCheck);
    form->addRow(m_producer);
    m_indulgence = new QCheckBox(QStringLiteral("Учитывать отсрочку"), main);
    m_indulgence->setChecked(rules.indulgence);
    form->addRow(m_indulgence);
    // The expiry and origin boxes are not stored: each dialog starts with them as they are here.
    m_expiring = new QCheckBox(QStringLiteral("Пропускать позиции с истекающим сроком годности"), main);
    m_expiring->setObjectName(QStringLiteral("cbExpiring"));
    form->addRow(m_expiring);
    auto* origin = new QHBoxLayout;
    m_imported = new QCheckBox(QStringLiteral("Импорт"), main);
    m_imported->setObjectName(QStringLiteral("cbImported"));
    m_imported->setChecked(true);
    m_domestic = new QCheckBox(QStringLiteral("Россия"), main);
    m_domestic->setObjectName(QStringLiteral("cbDomestic"));
    m_domestic->setChecked(true);
    origin->addWidget(m_imported);
    origin->addWidget(m_domestic);
    origin->addStretch(1);
    form->addRow(origin);
    pages->addTab(main, QStringLiteral("Основные"));

    auto* rulesPage = new QWidget(pages);
    auto* rulesLayout = new QVBoxLayout(rulesPage);
    const QString titles[3] = {QStringLiteral("При несовпадении кратности"),
                               QStringLiteral("При несовпадении минимального заказа"),
                               QStringLiteral("При заказе больше остатка на складе")};
    const QString adjust[3] = {QStringLiteral("Округлить до кратности"), QStringLiteral("Округлить до минимального заказа"),
                               QStringLiteral("Заказать количество на остатке")};
    const int current[3] = {rules.multiplicity, rules.minOrder, rules.balance};
    for (int g = 0; g < 3; ++g) {
        auto* box = new QGroupBox(titles[g], rulesPage);
        auto* v = new QVBoxLayout(box);
        auto* group = new QButtonGroup(box);
        const QString texts[3] = {adjust[g], QStringLiteral("Подобрать по следующей цене"), QStringLiteral("Пропустить подбор")};
        for (int i = 0; i < 3; ++i) {
            m_rules[g][i] = new QRadioButton(texts[i], box);
            // Button ids and stored rule values count from 1, array positions from 0.
            group->addButton(m_rules[g][i], i + 1);
            v->addWidget(m_rules[g][i]);
        }
        // A stored value of 2 checks position 1, "take the next price". The values must lie
        // between 1 and 3 to be usable as positions here.
        m_rules[g][current[g] - 1]->setChecked(true);
        rulesLayout->addWidget(box);
    }
    pages->addTab(rulesPage, QStringLiteral("Правила подбора"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The dialog is accepted only when guarded returns true, so a failed save leaves it open with
    // the user's input.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (kit::ui::guarded([this] { Save(); }, this))
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addWidget(pages);
    root->addWidget(buttons);
}

// Starts from the stored rules and overwrites only what the dialog shows, so other rule fields
// keep their values. With no price group to choose, the stored source stays too.
void TFormParamSearchInPrice::Save()
{
    Rules r = ReadRules(m_dm);
    if (m_source->currentIndex() >= 0)
        r.source = m_source->currentData().toInt();
    r.producerCheck = m_producer->isChecked();
    r.indulgence = m_indulgence->isChecked();
    auto chosen = [this](int g) {
        for (int i = 0; i < 3; ++i)
            if (m_rules[g][i]->isChecked())
                return i + 1;
        // Reached only when no button of the group is checked.
        return int(Stop);
    };
    r.multiplicity = chosen(0);
    r.minOrder = chosen(1);
    r.balance = chosen(2);
    SaveRules(m_dm, r);
}

// --- lines window -------------------------------------------------------------------------------

namespace {

// The offer chosen for the current line (green).
constexpr int ChosenOfferColor = 7913848;
constexpr int DefaultPanelHeight = 180;
const QString PanelHeightSection = QStringLiteral("VisualConfig");
const QString PanelHeightKey = QStringLiteral("DefBodyPrice");

QList<kit::ui::GridColumn> linesColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    kit::ui::GridColumn quantity = col("QUANTITY", "Кол.во.", 60);
    // The grid as a whole is editable, so this flag decides that typing is possible in this column
    // alone.
    quantity.readOnly = false;
    return {col("NAME", "Наименование", 280),      col("PRODUCER", "Производитель", 160),
            quantity,                             col("DISTRIB_NAME", "Подобранный поставщик", 170),
            col("PRICE", "Цена", 70, "0.00"),     col("DESCRIPTION", "Описание", 220)};
}

QList<kit::ui::GridColumn> offersColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    // These names have to match the field names of the offers query, because RefreshOffers passes
    // the query's own names on to the model.
    return {col("TRADE_NAME", "Наименование", 260),
            col("FABR_NAME", "Производитель", 150),
            col("NAME_DISTRIB", "Поставщик", 140),
            col("PRICE", "Цена", 70, "0.00"),
            col("TEXT_PERIOD_OF_VALIDITY", "Срок годности", 70),
            col("BALANCE", "Остаток", 60),
            col("MIN_ZAKAZ", "Мин. заказ", 55),
            col("RATIO_QNT", "Кратность", 55),
            col("NDS_VALUE", "НДС", 40),
            col("REESTR_PRICE", "Цена реестра", 70, "0.00"),
            col("UPAK", "Упак.", 40),
            col("CODE_DISTRIB", "Код", 70)};
}

} // namespace

TFormDefectBoby::TFormDefectBoby(DefectureServices services, std::int64_t headerId, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_header(headerId)
{
    // Each open list is a tab of its own: its number tells them apart from the list of lists.
    setCaption(QStringLiteral("Дефектура №%1").arg(headerId));
    setObjectName(QStringLiteral("FormDefectBoby"));

    auto* top = new QHBoxLayout;
    auto* order = new QPushButton(QStringLiteral("Заказать"), this);
    order->setObjectName(QStringLiteral("btnOrder"));
    // Qt does not support exceptions thrown through a signal's delivery, so handlers that can fail
    // run inside guarded.
    connect(order, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { OrderSelectedLines(); }, this); });
    auto* params = new QPushButton(QStringLiteral("Параметры"), this);
    params->setObjectName(QStringLiteral("btnParams"));
    connect(params, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { EditParams(); }, this); });
    auto* pick = new QPushButton(QStringLiteral("Подобрать"), this);
    pick->setObjectName(QStringLiteral("btnPick"));
    // PickLinesManually throws without this dm, so the button is tied to the same condition.
    OfferWhenSet(pick, m_s.ordering.dm != nullptr);
    connect(pick, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { PickLinesManually(); }, this); });
    auto* refresh = new QPushButton(QStringLiteral("Обновить"), this);
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { Refresh(); }, this); });
    m_printMenu = new QMenu(this);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    for (QPushButton* b : {order, params, pick, refresh, print})
        top->addWidget(b);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Склад:"), this));
    m_storage = new QComboBox(this);
    m_storage->setObjectName(QStringLiteral("cbStorage"));
    top->addWidget(m_storage);
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("cbFilter"));
    // The order is that of LineFilter: Refresh casts the index straight to it, and
    // PickLinesManually casts NotFound back to an index.
    m_filter->addItems({QStringLiteral("<Все>"), QStringLiteral("Подобрано"), QStringLiteral("Не найдены")});
    top->addWidget(m_filter);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edNameFilter"));
    m_name->setPlaceholderText(QStringLiteral("Наименование"));
    top->addWidget(m_name);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    top->addWidget(m_count);
    top->addStretch(1);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("splitOffers"));
    // Neither part can be dragged shut, so the offers panel cannot be lost by accident.
    m_splitter->setChildrenCollapsible(false);

    m_grid = new kit::ui::DataGrid(m_splitter);
    m_grid->setObjectName(QStringLiteral("gridLines"));
    // Only the quantity is typed in; the other columns are read-only.
    m_grid->setGridReadOnly(false);
    m_grid->setFillWidth(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setTabKeyNavigation(false);
    m_gridMenu = new QMenu(this);
    m_grid->setTitleMenu(m_gridMenu);
    m_linesModel = new TPriceRowsModel(this);
    // The quantity is not among the model's own rows. It is read from m_rows and written through
    // SetLineQuantity, so a typed value reaches the database and m_rows without refilling the
    // model.
    m_linesModel->setExtraFields(
        {QStringLiteral("QUANTITY")},
        [this](int row, const QString&) -> QVariant {
            if (row < 0 || row >= int(m_rows.size()))
                return {};
            // A text that is no number shows as an empty cell.
            const auto q = kit::Decimal::tryParse(m_rows[size_t(row)].quantity);
            return q ? QVariant::fromValue(*q) : QVariant();
        },
        [this](int row, const QString&, const QVariant& value) {
            // Stays false when SetLineQuantity throws, so the model learns that the edit was not
            // taken.
            bool stored = false;
            kit::ui::guarded([&] { stored = SetLineQuantity(row, value); }, this);
            return stored;
        },
        [](const QString&) { return true; });
    m_grid->setModel(m_linesModel);
    m_grid->setColumns(linesColumns());
    const QColor salmon = ColorFromNumber(NoOfferColor);
    m_grid->setRowStyle([this, salmon](int row) {
        kit::ui::CellStyle s;
        if (row >= 0 && row < int(m_rows.size()) && !m_rows[size_t(row)].hasOffer)
            s.background = salmon;
        return s;
    });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* panel = new QWidget(m_splitter);
    panel->setObjectName(QStringLiteral("panelOffers"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 2, 0, 0);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Поиск:"), panel));
    m_search = new QLineEdit(panel);
    m_search->setObjectName(QStringLiteral("edSearch"));
    m_search->setClearButtonEnabled(true);
    searchRow->addWidget(m_search, 1);
    m_allLists = new QCheckBox(QStringLiteral("Во всех прайс листах"), panel);
    m_allLists->setObjectName(QStringLiteral("cbAllLists"));
    searchRow->addWidget(m_allLists);
    panelLayout->addLayout(searchRow);
    m_offers = new kit::ui::DataGrid(panel);
    m_offers->setObjectName(QStringLiteral("gridOffers"));
    m_offers->setGridReadOnly(true);
    m_offers->setFillWidth(true);
    m_offers->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_offers->setSelectionMode(QAbstractItemView::SingleSelection);
    m_offers->setTabKeyNavigation(false);
    m_offersMenu = new QMenu(this);
    m_offers->setTitleMenu(m_offersMenu);
    m_offersModel = new TPriceRowsModel(this);
    m_offers->setModel(m_offersModel);
    m_offers->setColumns(offersColumns());
    const QColor green = ColorFromNumber(ChosenOfferColor);
    m_offers->setRowStyle([this, green](int row) {
        kit::ui::CellStyle s;
        const LineRow* line = currentLine();
        // The style is worked out while painting, from the line that is current then. After a new
        // choice the viewport must therefore be repainted, as PickOffer does. A priceId of 0 means
        // that nothing is chosen, and no row is coloured.
        if (line && line->priceId != 0 && row >= 0 && row < m_offersModel->rowCount()
            && m_offersModel->value(row, u"ID").asInt64() == line->priceId)
            s.background = green;
        return s;
    });
    panelLayout->addWidget(m_offers, 1);
    // Position 0 is the lines grid and position 1 the offers panel; saveLayouts relies on this
    // when it takes the second size as the panel height.
    m_splitter->addWidget(m_grid);
    m_splitter->addWidget(panel);
    // Extra window height goes to the lines, while the panel keeps its own.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);

    m_searchTimer = new QTimer(this);
    // Every keystroke starts the wait anew: three letters typed 100 ms apart cause one query, 350
    // ms after the last of them.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(350);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { RefreshOffers(); }, this); });
    // textEdited reports typing only. The clear in lineChanged and the setText in LineActivated do
    // not start the timer, so those methods query the offers themselves.
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_searchTimer->start(); });
    connect(m_allLists, &QCheckBox::toggled, this, [this] {
        // The query runs at once, so a pending one would only repeat it.
        m_searchTimer->stop();
        kit::ui::guarded([this] { RefreshOffers(); }, this);
    });

    m_linesMenu = new QMenu(this);
    m_postponeOne = m_linesMenu->addAction(QStringLiteral("Отложить в ожидаемые товары"));
    connect(m_postponeOne, &QAction::triggered, this, [this] { kit::ui::guarded([this] { postpone(false); }, this); });
    connect(m_linesMenu->addAction(QStringLiteral("Отложить все не подобранные в ожидаемые товары")), &QAction::triggered,
            this, [this] { kit::ui::guarded([this] { postpone(true); }, this); });
    // Deleting a line is not offered: the item says so instead of looking like it did something.
    QAction* removeLine = m_linesMenu->addAction(QStringLiteral("Удалить"));
    removeLine->setEnabled(false);
    removeLine->setToolTip(MsgNotBuilt);
    m_linesMenu->setToolTipsVisible(true);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        kit::ui::guarded(
            [&] {
                // Whether the line is already postponed is looked up each time the menu opens. The
                // menu is shown outside the guard, so a failed lookup does not keep it from
                // appearing.
                const LineRow* line = currentLine();
                m_postponeOne->setEnabled(line && !IsFeatured(*m_s.dm, *line));
            },
            this);
        m_linesMenu->popup(m_grid->viewport()->mapToGlobal(at));
    });
    // Fires on a change of row, not of column. Refresh and PickOffer block it while they refill
    // the model.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { kit::ui::guarded([this] { lineChanged(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { kit::ui::guarded([this] { LineActivated(); }, this); });
    connect(m_offers, &QAbstractItemView::doubleClicked, this,
            [this] { kit::ui::guarded([this] { PickOffer(m_offers->currentModelRow()); }, this); });
    // The keys of these three widgets go through eventFilter first.
    m_grid->installEventFilter(this);
    m_offers->installEventFilter(this);
    m_search->installEventFilter(this);
    setTabOrder(m_grid, m_search);
    setTabOrder(m_search, m_offers);

    // Connected after the entries were added, because adding the first one changes the index and
    // would have started a Refresh before the window was ready.
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { kit::ui::guarded([this] { Refresh(); }, this); });
    connect(m_name, &QLineEdit::textChanged, this, [this] { kit::ui::guarded([this] { Refresh(); }, this); });

    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_splitter, 1);
    resize(1000, 600);

    kit::ui::guarded(
        [this] {
            int h = m_s.dm->GetParam(PanelHeightSection, PanelHeightKey, QString::number(DefaultPanelHeight)).toInt();
            // A stored value that is zero, negative or no number falls back to the default height.
            if (h <= 0)
                h = DefaultPanelHeight;
            // With the window height of 600 set above, a panel of 180 leaves 420 for the lines. A
            // stored 550 would leave 50, so the lines get 100 and the splitter shares out the room
            // in that proportion.
            m_splitter->setSizes({std::max(100, height() - h), h});
        },
        this);
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    kit::ui::guarded([this] { fillStorage(); }, this);
    // The stored layouts first: applying one rebuilds the grid's columns.
    kit::ui::guarded(
        [this] {
            LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
            LoadGridLayout(*m_s.dm, m_offersMenu, this, QStringLiteral("Price"), m_offers);
            // Set only after both layouts were loaded. If loading failed, saveLayouts does nothing
            // at close and the stored layouts are not overwritten with the defaults.
            m_layoutsLoaded = true;
        },
        this);
    kit::ui::guarded([this] { Refresh(); }, this);
}

TFormDefectBoby::~TFormDefectBoby()
{
    try {
        saveLayouts();
    } catch (...) {
        // The look of the window is not worth an error at close.
    }
}

void TFormDefectBoby::saveLayouts()
{
    if (!m_layoutsLoaded)
        return;
    const QList<int> sizes = m_splitter->sizes();
    // A panel that has no height, for instance because it is hidden, does not replace the stored
    // height.
    if (sizes.size() == 2 && sizes[1] > 0)
        m_s.dm->SaveParam(PanelHeightSection, PanelHeightKey, QString::number(sizes[1]));
    SaveGridLayout(*m_s.dm, this, m_grid);
    SaveGridLayout(*m_s.dm, this, m_offers, QStringLiteral("Price"));
}

void TFormDefectBoby::fillStorage()
{
    // The list's header knows its point by the server's id, while the box carries the local id
    // that the order needs. The match therefore goes by serverId, and 0 counts as no point, which
    // leaves the first entry selected.
    const int point = HeaderPointId(*m_s.dm, m_header);
    for (const StoragePoint& p : LoadStoragePoints(*m_s.dm)) {
        m_storage->addItem(p.text, p.id);
        if (p.serverId == point && point != 0)
            m_storage->setCurrentIndex(m_storage->count() - 1);
    }
}

void TFormDefectBoby::updateCount()
{
    m_count->setText(SelectedCountText(CountSelected(*m_s.dm, m_header)));
}

// The pointer leads into m_rows and is valid only until that vector is replaced. Callers that may
// run Refresh copy the id first. Null means that no line is current.
const LineRow* TFormDefectBoby::currentLine() const
{
    const int row = m_grid->currentModelRow();
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
}

namespace {

// Each row's values must stand in the same order as the field names passed to setRows below. The
// rows also keep the order of the given vector, since the window uses model rows as indexes into
// it.
void fillLinesModel(TPriceRowsModel& model, const std::vector<LineRow>& rows)
{
    std::vector<std::vector<kit::fb::Value>> values;
    values.reserve(rows.size());
    // Numbers as numbers, so that the grid aligns them right also after a stored layout.
    auto number = [](const QString& text) {
        const auto d = kit::Decimal::tryParse(text);
        // An empty or unreadable price becomes a null value, not zero.
        return d ? kit::fb::Value(*d) : kit::fb::Value();
    };
    // The quantity is a calculated field of the window: it is typed into the grid.
    for (const LineRow& l : rows)
        values.push_back({kit::fb::Value(qlonglong(l.id)), kit::fb::Value(l.name), kit::fb::Value(l.producer),
                          kit::fb::Value(l.distrib), number(l.price), kit::fb::Value(l.description)});
    model.setRows({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRODUCER"), QStringLiteral("DISTRIB_NAME"),
                   QStringLiteral("PRICE"), QStringLiteral("DESCRIPTION")},
                  std::move(values));
}

} // namespace

// Loads the lines under the current filter and name, and keeps the current line by its id. The
// load comes before any change, so a failing query leaves m_rows and the grid as they were. Offers
// are then brought up to date by one direct call of lineChanged.
void TFormDefectBoby::Refresh()
{
    const LineRow* was = currentLine();
    // Copied now, because the pointer does not survive the replacement of m_rows.
    const std::int64_t keep = was ? was->id : 0;
    std::vector<LineRow> rows = LoadLines(*m_s.dm, m_header, LineFilter(m_filter->currentIndex()), m_name->text());
    {
        // Without the block, refilling the model and setting the current row could each start a
        // query for offers. The view misses these signals as well, hence the explicit repaint
        // below.
        QSignalBlocker block(m_grid->selectionModel());
        m_rows = std::move(rows);
        fillLinesModel(*m_linesModel, m_rows);
        // When the former line is no longer listed, the first one becomes current; an empty list
        // has none.
        int current = m_rows.empty() ? -1 : 0;
        for (int i = 0; i < int(m_rows.size()); ++i)
            if (m_rows[size_t(i)].id == keep)
                current = i;
        if (current >= 0)
            m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(current), 0));
    }
    m_grid->viewport()->update();
    updateCount();
    lineChanged();
}

void TFormDefectBoby::lineChanged()
{
    const LineRow* line = currentLine();
    const std::int64_t id = line ? line->id : 0;
    // Refresh also ends here with the line unchanged, for example after a new filter that still
    // lists it. The search text then stays, and only the offers are queried again.
    if (id != m_offersLine) {
        // Leaving a line clears the search box.
        m_offersLine = id;
        m_searchTimer->stop();
        m_search->clear();
    }
    RefreshOffers();
}

// Queries the offers for the current line with the search text, the "all lists" box and the source
// from the stored rules. It runs the query directly, so callers that make a pending search
// pointless stop the timer themselves.
void TFormDefectBoby::RefreshOffers()
{
    const LineRow* line = currentLine();
    if (!line) {
        m_offersModel->clearRows();
        return;
    }
    LineOffersRequest r;
    r.tradeNameId = line->tradeNameId;
    r.chosenPriceId = line->priceId;
    r.search = m_search->text();
    r.allLists = m_allLists->isChecked();
    // Read from the store on each query, so a source changed in the rules dialog applies without
    // reopening the window.
    r.groupId = ReadRules(*m_s.dm).source;
    // Must be read before setRows replaces the rows it comes from.
    const std::int64_t keep = m_offers->currentModelRow() >= 0
                                  ? m_offersModel->value(m_offers->currentModelRow(), u"ID").asInt64()
                                  : line->priceId;
    const LineOffersQuery q = BuildLineOffersQuery(r);
    auto ds = m_s.dm->OpenQuery(q.sql, false, q.params);
    const QStringList fields = ds->fieldNames();
    m_offersModel->setRows(fields, ds->fetchAll());
    int current = m_offersModel->rowCount() > 0 ? 0 : -1;
    // An id of 0 stands for no offer and is not searched for, which leaves the first row current.
    for (int i = 0; i < m_offersModel->rowCount(); ++i)
        if (keep != 0 && m_offersModel->value(i, u"ID").asInt64() == keep)
            current = i;
    if (current >= 0)
        m_offers->setCurrentIndex(m_offers->model()->index(m_offers->viewRow(current), 0));
    m_offers->viewport()->update();
}

// Stores the offer of the given row as the choice for the current line, then updates the window
// without a full Refresh unless the filter lists selected lines only. A row outside the model,
// such as -1 for no current row, is ignored.
void TFormDefectBoby::PickOffer(int modelRow)
{
    const LineRow* line = currentLine();
    if (!line || modelRow < 0 || modelRow >= m_offersModel->rowCount())
        return;
    // Kept by value, since the line is looked up again by id after the choice is stored.
    const std::int64_t lineId = line->id;
    const std::int64_t priceId = m_offersModel->value(modelRow, u"ID").asInt64();
    const kit::fb::Value& p = m_offersModel->value(modelRow, u"PRICE");
    // An offer without a price is stored with a price of zero.
    const kit::Decimal price = p.isNull() ? kit::Decimal::fromScaled(0, 2) : p.asDecimal();
    // Starts from the quantity in the database, not from the cell, and takes the offer's minimum
    // order and balance into account. The callback lets it put a yes/no question to the user.
    const int quantity = PanelPickQuantity(LineQuantity(*m_s.dm, lineId), m_offersModel->value(modelRow, u"MIN_ORDER_QNT").asInt(),
                                           m_offersModel->value(modelRow, u"BALANCE_QNT").asInt(),
                                           [this](const QString& q) { return kit::ui::askYesNo(q, this); });
    StorePanelChoice(*m_s.dm, lineId, priceId, price, quantity);
    // The line is read again in place; only the filter "Подобрано" changes which lines are listed.
    if (LineFilter(m_filter->currentIndex()) == LineFilter::Selected) {
        Refresh();
        return;
    }
    // Loaded without filter or name, so the line is found whatever the window is showing. Only its
    // entry in m_rows is replaced; the set and order of the listed lines stay.
    for (const LineRow& fresh : LoadLines(*m_s.dm, m_header, LineFilter::All)) {
        if (fresh.id != lineId)
            continue;
        for (LineRow& l : m_rows)
            if (l.id == lineId)
                l = fresh;
    }
    {
        QSignalBlocker block(m_grid->selectionModel());
        // Noted before the refill and set again after it. The signals are blocked so that
        // lineChanged does not reload the offers and move the user away from the one just picked.
        const int viewRow = m_grid->viewRow(m_grid->currentModelRow());
        fillLinesModel(*m_linesModel, m_rows);
        if (viewRow >= 0)
            m_grid->setCurrentIndex(m_grid->model()->index(viewRow, 0));
    }
    // The choice changes colours in both grids: a line with an offer loses its salmon background
    // and the chosen offer turns green.
    m_grid->viewport()->update();
    m_offers->viewport()->update();
    updateCount();
}

// Moves the user on from a line to its offers. If there are none, the search box is filled from
// the line's name, the search runs at once and the focus goes there, so the text can be adjusted.
void TFormDefectBoby::LineActivated()
{
    const LineRow* line = currentLine();
    if (!line)
        return;
    if (m_offersModel->rowCount() > 0) {
        m_offers->setFocus();
        if (m_offers->currentModelRow() < 0)
            m_offers->setCurrentIndex(m_offers->model()->index(0, 0));
        return;
    }
    m_searchTimer->stop();
    m_search->setText(LineOffersSearchText(line->name));
    RefreshOffers();
    m_search->setFocus();
    m_search->end(false);
}

// Returning true ends the handling of a key here, while false lets the widget have it as well.
// Enter opens a line, picks an offer or runs the search, depending on the widget; Escape in the
// search box leads back to the lines.
bool TFormDefectBoby::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return kit::ui::Form::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // While a cell is being edited the digit belongs to its editor, and the current cell must not
    // move.
    if (watched == m_grid && IsDigitKey(key) && !GridIsEditing(m_grid)) {
        // A digit on a line goes to its quantity cell; the grid starts the edit with it.
        const int column = m_grid->findColumn(QStringLiteral("QUANTITY"));
        const QModelIndex current = m_grid->currentIndex();
        // Only the column changes, so currentRowChanged is not sent and the offers are not queried
        // again.
        if (column >= 0 && current.isValid() && current.column() != column)
            m_grid->setCurrentIndex(m_grid->model()->index(current.row(), column));
        return false;
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == m_grid && enter) {
        kit::ui::guarded([this] { LineActivated(); }, this);
        return true;
    }
    if (watched == m_offers && enter) {
        kit::ui::guarded([this] { PickOffer(m_offers->currentModelRow()); }, this);
        return true;
    }
    if (watched == m_search && key->key() == Qt::Key_Escape) {
        m_grid->setFocus();
        return true;
    }
    if (watched == m_search && enter) {
        // Enter does not wait for the delay, and stopping the timer avoids a second, identical
        // query.
        m_searchTimer->stop();
        kit::ui::guarded([this] { RefreshOffers(); }, this);
        return true;
    }
    return kit::ui::Form::eventFilter(watched, event);
}

void TFormDefectBoby::SelectAllLines()
{
    const ProgressSink& p = m_s.progress;
    p.log(ProgressSink::NewRow, QStringLiteral("Подбор позиций"));
    try {
        // The qualified name is needed: inside this class the plain name means this method, which
        // takes no arguments.
        defecture::SelectAllLines(*m_s.dm, m_header, ReadRules(*m_s.dm), [&p](int i, int n) {
            p.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i).arg(n));
            p.events();
        });
    } catch (const std::exception& e) {
        p.log(ProgressSink::RowFailed, QString::fromUtf8(e.what()));
        // Passed on after the progress row is marked as failed, so the caller's guard learns of
        // it; the row is not marked as done and Refresh is not reached.
        throw;
    }
    p.log(ProgressSink::RowDone);
    Refresh();
}

// Goes through the lines without an offer one by one, with a fresh dialog for each. Returns true
// at the end of the list and false when the user cancels.
bool TFormDefectBoby::PickLinesManually()
{
    if (!m_s.ordering.dm)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    m_filter->setCurrentIndex(int(LineFilter::NotFound));
    // Changing the index already refreshes through its signal, but nothing is sent when the filter
    // stood there before. This call covers that case, and its errors reach the caller.
    Refresh();
    // A copy, so the walk keeps its lines even if m_rows is reloaded meanwhile.
    const std::vector<LineRow> lines = m_rows;
    for (size_t i = 0; i < lines.size();) {
        const LineRow& line = lines[i];
        TFormSelectionFromPrice dialog(m_s.ordering, this);
        dialog.allListsBox()->setChecked(m_allLists->isChecked());
        dialog.searchBox()->setText(ManualSearchText(line.name));
        dialog.SetNameLabels(line.name);
        dialog.SetProducerLabels(line.producer);
        dialog.TimerSearchTimer();
        const int result = dialog.showModal();
        // Carries the box over to the next line's dialog and to the offers panel, whose toggled
        // handler queries again if the state changed.
        m_allLists->setChecked(dialog.allListsBox()->isChecked());
        if (result == kit::ui::ModalOk) {
            const int row = dialog.grid()->currentModelRow();
            // OK without a current row stores nothing and still moves on to the next line.
            if (row >= 0) {
                const OrderOffer offer = OfferOfRow(*dialog.rows(), row);
                StoreManualChoice(*m_s.dm, line.id, offer.id, offer.price);
            }
            ++i;
        } else if (result == kit::ui::ModalCancel) {
            // Choices already stored for earlier lines remain, and the refresh shows them.
            Refresh();
            return false;
        } else if (result == SelectionResultEsc) {
            ++i;
        }
        // Any other result shows the same line again.
    }
    Refresh();
    return true;
}

// Once the dialog is accepted the new rules are already saved. The old selection is cleared before
// the lines are matched again, so results of the former rules do not mix with the new ones.
void TFormDefectBoby::EditParams()
{
    TFormParamSearchInPrice dialog(*m_s.dm, this);
    if (kit::ui::runModal(dialog) != QDialog::Accepted)
        return;
    kit::ui::AppStartCursor cursor;
    if (m_s.progressPanel)
        m_s.progressPanel(true);
    // The destructor hides the panel also when clearing or matching throws. The callback is
    // optional and is tested before use.
    struct Hide {
        DefectureServices& s;
        ~Hide()
        {
            if (s.progressPanel)
                s.progressPanel(false);
        }
    } hide{m_s};
    m_s.progress.log(ProgressSink::NewRow, QStringLiteral("Очистка подбора"));
    ClearSelection(*m_s.dm, m_header);
    m_s.progress.log(ProgressSink::RowDone);
    SelectAllLines();
}

// Orders the lines only into an empty current order, for the storage chosen in the box. Otherwise
// the user gets a warning, the unfinished order is opened if a callback for that is set, and
// nothing is ordered. Without the lines service or a storage it throws, and the button's guard
// receives the error.
void TFormDefectBoby::OrderSelectedLines()
{
    if (!m_s.lines)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    if (!m_s.lines->order().IsCurrentOrderEmpty()) {
        kit::ui::showWarning(MsgOrderNotEmpty, this);
        if (m_s.openCurrentOrder)
            m_s.openCurrentOrder();
        return;
    }
    if (m_storage->currentIndex() < 0)
        throw std::runtime_error("Не выбран склад.");
    defecture::OrderSelectedLines(*m_s.dm, *m_s.lines, m_header, m_storage->currentData().toInt());
    if (m_s.openCurrentOrder)
        m_s.openCurrentOrder();
}

void TFormDefectBoby::postpone(bool all)
{
    if (all) {
        // Works on the whole list by its header, so lines hidden by the filter or the name are
        // included.
        AddUnselectedToFeatured(*m_s.dm, m_header);
    } else {
        const LineRow* line = currentLine();
        if (!line)
            return;
        AddFeatured(*m_s.dm, *line);
    }
    kit::ui::showInfo(MsgDone, this);
}

// Takes a quantity typed into the grid, addressed by model row. True means it is stored; false
// makes the model refuse the edit.
bool TFormDefectBoby::SetLineQuantity(int modelRow, const QVariant& value)
{
    if (modelRow < 0 || modelRow >= int(m_rows.size()))
        return false;
    // The grid may deliver a decimal or plain text. Both become text, so that one parser decides
    // what counts as a quantity.
    const QString text = value.userType() == qMetaTypeId<kit::Decimal>() ? value.value<kit::Decimal>().toShortString()
                                                                         : value.toString();
    const std::optional<int> quantity = ParseOrderQuantity(text);
    if (!quantity)
        return false;
    LineRow& line = m_rows[size_t(modelRow)];
    // The database comes first: if storing throws, m_rows keeps the old quantity and the cell goes
    // on showing what is stored.
    StoreLineQuantity(*m_s.dm, line.id, *quantity);
    line.quantity = QString::number(*quantity);
    return true;
}
