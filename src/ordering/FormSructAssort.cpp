#include "ordering/FormSructAssort.h"

#include "core/CurrentOrder.h"
#include "core/SaleChecks.h"
#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/FormAnalizParam.h"
#include "ordering/FormAutoCalcParam.h"
#include "ordering/FormDefectBoby.h"
#include "ordering/FormSetPeriod.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

using kit::Decimal;
using kit::fb::Value;

namespace {

const QString MsgOrderNotEmpty =
    QStringLiteral("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку.");
const QString MsgDeleteRow = QStringLiteral("Вы уверены, что хотите удалить позицию из списка?");

// The columns the clerk types whole numbers of packs into, with the names the refusal gives them.
const QHash<QString, QString> PackColumns = {{QStringLiteral("BALANCE_MIN"), QStringLiteral("Остаток мин.")},
                                             {QStringLiteral("BALANCE_MAX"), QStringLiteral("Остаток макс.")},
                                             {QStringLiteral("QNT_NEED"), QStringLiteral("Заказ факт")}};
constexpr int MaxPacks = 10000000;

QString packsRefusal(const QString& field)
{
    return QStringLiteral("«%1»: введите целое число от 0 до %2.").arg(PackColumns.value(field.toUpper())).arg(MaxPacks);
}

// Empty when the edited value is a whole number of packs within the limit; the refusal otherwise.
QString packsProblem(const QString& field, const QVariant& v)
{
    if (!PackColumns.contains(field.toUpper()))
        return {};
    std::optional<Decimal> d;
    if (v.metaType() == QMetaType::fromType<Decimal>())
        d = v.value<Decimal>();
    else if (v.isValid() && !v.isNull())
        d = Decimal::tryParse(v.toString().trimmed());
    if (!d || *d < Decimal::fromInt(0) || *d > Decimal::fromInt(MaxPacks) || d->withScaleRounded(0) != *d)
        return packsRefusal(field);
    return {};
}

// The statistics box's captions, in order.
const QStringList StatCaptions = {QStringLiteral("Продано"),
                                  QStringLiteral("на сумму"),
                                  QStringLiteral("Продавался (дней):"),
                                  QStringLiteral("Кол.во. продаж:"),
                                  QStringLiteral("Реализованная наценка:"),
                                  QStringLiteral("Максимальная цена:"),
                                  QStringLiteral("Минимальная цена:")};

QList<kit::ui::GridColumn> listColumns()
{
    using kit::ui::GridColumn;
    auto col = [](const char* field, const char* title, int width, const char* format = "", bool readOnly = true) {
        GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                               QString::fromLatin1(format));
        c.readOnly = readOnly;
        return c;
    };
    QFont bold;
    bold.setBold(true);
    QList<GridColumn> cols = {
        col("TRADE_NAME", "Наименование", 260),
        col("PRODUCER", "Производитель", 160),
        col("BALANCE_MIN", "Остаток|мин.", 55, "0", false),
        col("BALANCE_MAX", "Остаток|макс.", 55, "0", false),
        col("BALANCE", "Остаток|факт.", 55, "0"),
        col("QNT_NEED", "Заказ|факт", 55, "0", false),
        col("QNT_NEED_ANALIZ", "Заказ|расчет", 55, "0"),
        col("WALRUS", "Рентабельность|маржинальная", 90, "0.00"),
        col("PROFIT_ITEM", "Рентабельность|удельная", 90, "0.00"),
        col("TURNOVER_DAYS", "Оборачиваемость|дней", 90, "0.00"),
        col("TURNOVER_COUNT", "Оборачиваемость|раз", 90, "0.00"),
        col("GROUP_QNT_A", "ABC|Объем", 24),
        col("GROUP_MARGIN_A", "ABC|Прибыль", 24),
        col("GROUP_SUMM_A", "ABC|Сумма", 24),
    };
    for (int i : {2, 3, 4})
        cols[i].alignment = Qt::AlignCenter;
    cols[4].font = bold;
    cols[5].font = bold;
    for (int i : {11, 12, 13}) {
        cols[i].verticalTitle = true;
        cols[i].alignment = Qt::AlignCenter;
    }
    return cols;
}

QList<kit::ui::GridColumn> historyColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    return {col("DT_CHECK", "Дата продажи", 120, "dd.mm.yyyy hh:nn"), col("TRADE_NAME", "Наименование", 260),
            col("PRICE_DISTR", "Цена|закупки", 70, "0.00"),       col("PRICE_SALE", "Цена|розничная", 70, "0.00"),
            col("PRICE_WITH_DISCOUNT", "Цена|продажи", 70, "0.00"), col("QNT_SALE", "Кол. во.", 60, "0.##")};
}

Decimal decOf(const Value& v)
{
    return v.isNull() ? Decimal::fromScaled(0, 4) : v.asDecimal();
}

QString money(const Decimal& d)
{
    return d.withScaleRounded(2).toString(QLatin1Char(',')) + QStringLiteral(" руб.");
}

// A letter the search box takes over from the grid: Latin a to z or a Cyrillic lower-case letter
// (Windows-1251 codes 224 and above), tested on the lower-case form.
bool isSearchLetter(const QString& text)
{
    if (text.size() != 1)
        return false;
    const QChar c = text.at(0).toLower();
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c.unicode() >= 0x0430 && c.unicode() <= 0x044F);
}

} // namespace

TFormSructAssort::TFormSructAssort(AssortServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Структура ассортимента"));
    setObjectName(QStringLiteral("FormSructAssort"));
    auto* layout = new QVBoxLayout(this);

    // Panel.
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edSearch"));
    m_search->setMinimumWidth(180);
    m_search->installEventFilter(this);
    top->addWidget(m_search);
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("cbFilter"));
    m_filter->addItems({QStringLiteral("<Все позиции>"), QStringLiteral("Настроенные позиции"),
                        QStringLiteral("Не настроенные позиции"), QStringLiteral("Нуждающиеся в заказе"),
                        QStringLiteral("Исключенный")});
    top->addWidget(m_filter);
    m_showAll = new QCheckBox(QStringLiteral("Отображать все"), this);
    top->addWidget(m_showAll);
    top->addSpacing(12);

    m_addMenu = new QMenu(this);
    connect(m_addMenu->addAction(QStringLiteral("Из продаж, за период")), &QAction::triggered, this,
            [this] { kit::ui::guarded([this] { addFromSalesDialog(); }, this); });
    // Filling the structure from the stock is not offered: the item says so instead of doing nothing.
    QAction* fromStock = m_addMenu->addAction(QStringLiteral("Из остатков"));
    fromStock->setEnabled(false);
    fromStock->setToolTip(MsgNotBuilt);
    m_addMenu->setToolTipsVisible(true);
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    connect(add, &QPushButton::clicked, this, [this] { m_addMenu->popup(QCursor::pos()); });
    auto* need = new QPushButton(QStringLiteral("Рассчитать потребность"), this);
    connect(need, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { calcNeedDialog(); }, this); });
    auto* abc = new QPushButton(QStringLiteral("Произвести ABC анализ"), this);
    connect(abc, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { abcDialog(); }, this); });
    m_orderMenu = new QMenu(this);
    m_fromFact = m_orderMenu->addAction(QStringLiteral("Из фактического заказа"));
    m_fromCalc = m_orderMenu->addAction(QStringLiteral("Из расчетного заказа"));
    connect(m_orderMenu, &QMenu::aboutToShow, this, [this] { kit::ui::guarded([this] { UpdateOrderMenu(); }, this); });
    connect(m_fromFact, &QAction::triggered, this, [this] { kit::ui::guarded([this] { MakeOrder(false); }, this); });
    connect(m_fromCalc, &QAction::triggered, this, [this] { kit::ui::guarded([this] { MakeOrder(true); }, this); });
    auto* order = new QPushButton(QStringLiteral("Сформировать заказ"), this);
    connect(order, &QPushButton::clicked, this, [this] { m_orderMenu->popup(QCursor::pos()); });
    auto* analyze = new QPushButton(QStringLiteral("Произвести расчет"), this);
    connect(analyze, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { analyzeDialog(); }, this); });
    for (QPushButton* b : {add, need, abc, order, analyze})
        top->addWidget(b);
    top->addStretch(1);
    layout->addLayout(top);

    // The list.
    auto* split = new QSplitter(Qt::Vertical, this);
    m_grid = new kit::ui::DataGrid(split);
    m_grid->setObjectName(QStringLiteral("GridStructAssort"));
    m_model = new kit::fb::TableModel(this);
    m_model->setTable(&m_list);
    m_grid->setModel(m_model);
    m_grid->setColumns(listColumns());
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) {
        bool ok = false;
        kit::ui::guarded([&] { ok = beforePost(e); }, this);
        return ok;
    });
    // Text the column cannot take at all (letters, an emoji) never reaches the hook above.
    m_grid->setEditRefusedHook([this](const kit::ui::EditEvent& e) {
        if (PackColumns.contains(e.fieldName.toUpper()))
            refuseEdit(packsRefusal(e.fieldName));
    });
    m_grid->installEventFilter(this);
    InstallPaintGridCell(m_grid, [this](int row, int column) {
        kit::ui::CellStyle style;
        if (row < 0 || row >= m_list.rowCount())
            return style;
        const QString field = m_grid->column(column).fieldName;
        const Value v = m_list.value(row, field);
        if (field == QLatin1String("BALANCE") || field == QLatin1String("QNT_NEED")
            || field == QLatin1String("QNT_NEED_ANALIZ"))
            style.hideText = decOf(v).withScaleRounded(0) <= Decimal::fromInt(0);
        const auto colour = assort::ColourOf(field, v.asString(), decOf(m_list.value(row, "QNT_NEED")));
        if (colour)
            style.background = colour->window ? palette().color(QPalette::Base) : QColor(colour->r, colour->g, colour->b);
        return style;
    });
    m_layoutMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    m_enable = m_gridMenu->addAction(QStringLiteral("Исключить из списка"));
    QAction* del = m_gridMenu->addAction(QStringLiteral("Удалить"));
    del->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(m_gridMenu, &QMenu::aboutToShow, this, [this] {
        const int r = m_grid->currentModelRow();
        const bool enabled = r < 0 || m_list.value(r, "ENABLE").isNull() || m_list.value(r, "ENABLE").asInt() == 1;
        m_enable->setText(enabled ? QStringLiteral("Исключить из списка") : QStringLiteral("Включить в список"));
    });
    connect(m_enable, &QAction::triggered, this, [this] { kit::ui::guarded([this] { ToggleEnable(); }, this); });
    connect(del, &QAction::triggered, this, [this] { kit::ui::guarded([this] { DeleteCurrent(); }, this); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this] { m_gridMenu->popup(QCursor::pos()); });
    split->addWidget(m_grid);

    // Lower tabs.
    m_tabs = new QTabWidget(split);
    auto* statPage = new QWidget(m_tabs);
    auto* statLayout = new QHBoxLayout(statPage);
    auto* box = new QGroupBox(QStringLiteral("Статистика"), statPage);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Дней:"), box), 0, 0);
    m_days = new QSpinBox(box);
    m_days->setRange(5, 90);
    m_days->setValue(30);
    grid->addWidget(m_days, 0, 1);
    for (int i = 0; i < StatCaptions.size(); ++i) {
        grid->addWidget(new QLabel(StatCaptions[i], box), i + 1, 0);
        auto* value = new QLabel(box);
        value->setObjectName(QStringLiteral("stat%1").arg(i));
        QFont f = value->font();
        f.setBold(true);
        value->setFont(f);
        grid->addWidget(value, i + 1, 1);
        m_stats.insert(StatCaptions[i], value);
    }
    grid->setRowStretch(StatCaptions.size() + 1, 1);
    statLayout->addWidget(box);

    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    // The value axis writes its numbers the Russian way, with a decimal comma.
    chart->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    chart->setLocalizeNumbers(true);
    auto* series = new QBarSeries(chart);
    m_receipts = new QBarSet(QStringLiteral("Приход"));
    m_sales = new QBarSet(QStringLiteral("Расход"));
    m_stock = new QBarSet(QStringLiteral("Остаток"));
    for (QBarSet* set : {m_receipts, m_sales, m_stock}) {
        series->append(set);
        // The bar's value as the chart's hint while the mouse is over it.
        connect(set, &QBarSet::hovered, this, [this, set](bool over, int index) {
            if (over && index >= 0 && index < set->count())
                QToolTip::showText(QCursor::pos(), QLocale(QLocale::Russian, QLocale::Russia).toString(set->at(index), 'g', 12),
                                   m_chartView);
            else
                QToolTip::hideText();
        });
    }
    chart->addSeries(series);
    m_axis = new QBarCategoryAxis(chart);
    chart->addAxis(m_axis, Qt::AlignBottom);
    series->attachAxis(m_axis);
    auto* values = new QValueAxis(chart);
    chart->addAxis(values, Qt::AlignLeft);
    series->attachAxis(values);
    chart->setAnimationOptions(QChart::NoAnimation);
    m_chartView = new QChartView(chart, statPage);
    m_chartView->setMinimumHeight(180);
    statLayout->addWidget(m_chartView, 1);
    m_tabs->addTab(statPage, QStringLiteral("Статистика"));

    m_history = new kit::ui::DataGrid(m_tabs);
    m_history->setObjectName(QStringLiteral("GridHistory"));
    m_historyModel = new kit::fb::TableModel(this);
    m_historyModel->setReadOnly(true);
    m_historyModel->setTable(&m_historyRows);
    m_history->setGridReadOnly(true);
    m_history->setModel(m_historyModel);
    m_history->setColumns(historyColumns());
    m_tabs->addTab(m_history, QStringLiteral("История"));
    split->addWidget(m_tabs);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    // Timers.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(1500);
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { RefreshList(); }, this); });
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_searchTimer.start(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_searchTimer.stop();
        kit::ui::guarded([this] { RefreshList(); }, this);
        m_grid->setFocus();
        if (m_grid->rowCount() > 0)
            m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    });
    m_statTimer.setSingleShot(true);
    m_statTimer.setInterval(250);
    connect(&m_statTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { FillStatistics(); }); });
    connect(m_days, &QSpinBox::valueChanged, this, [this] { m_statTimer.start(); });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!m_refreshing)
            m_statTimer.start();
    });
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { kit::ui::guarded([this] { RefreshList(); }, this); });
    connect(m_showAll, &QCheckBox::toggled, this, [this] { kit::ui::guarded([this] { RefreshList(); }, this); });

    kit::ui::guarded([this] { open(); }, this);
}

TFormSructAssort::~TFormSructAssort()
{
    m_model->setTable(nullptr);
    m_historyModel->setTable(nullptr);
}

kit::fb::Database& TFormSructAssort::db() const
{
    return m_s.defecture.dm->DBVelmora;
}

void TFormSructAssort::open()
{
    TDM& dm = *m_s.defecture.dm;
    LoadGridLayout(dm, m_layoutMenu, this, QString(), m_grid);
    // A layout carries widths, order and visibility; the vertical group titles and the bold
    // stock and order columns are the window's own.
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        kit::ui::GridColumn col = m_grid->column(c);
        const QString f = col.fieldName.toUpper();
        if (f.startsWith(QLatin1String("GROUP_")))
            col.verticalTitle = true;
        else if (f == QLatin1String("BALANCE") || f == QLatin1String("QNT_NEED")) {
            QFont bold = col.font.value_or(m_grid->font());
            bold.setBold(true);
            col.font = bold;
        } else
            continue;
        m_grid->updateColumn(c, col);
    }
    {
        kit::ui::ScreenCursor cursor(Qt::WaitCursor);
        kit::fb::Transaction tr(db());
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED = 0"));
        m_refreshing = true;
        assort::ListOptions o;
        m_list = assort::ReadList(tr, o);
        assort::DeriveQuantities(tr, m_list);
        tr.commit();
        m_model->reload();
        m_refreshing = false;
    }
    if (m_grid->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    m_statTimer.start();
}

void TFormSructAssort::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.defecture.dm, this, m_grid); });
}

int TFormSructAssort::currentId() const
{
    const int r = m_grid->currentModelRow();
    return r < 0 ? 0 : m_list.value(r, "ID").asInt();
}

void TFormSructAssort::RefreshList()
{
    kit::ui::ScreenCursor cursor(Qt::WaitCursor);
    const int id = currentId();
    const int column = std::max(0, m_grid->currentIndex().column());
    assort::ListOptions o;
    o.search = m_search->text();
    o.filter = assort::ListFilter(std::max(0, m_filter->currentIndex()));
    o.showAll = m_showAll->isChecked();
    o.byProfit = m_byProfit;
    kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
    kit::fb::MemTable rows = assort::ReadList(tr, o);
    tr.commit();
    m_refreshing = true;
    m_list = std::move(rows);
    m_model->reload();
    m_refreshing = false;
    int row = id ? m_list.locate("ID", Value(id)) : -1;
    if (row < 0 && m_list.rowCount() > 0)
        row = 0;
    if (row >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), column));
    m_statTimer.start();
}

bool TFormSructAssort::beforePost(kit::ui::EditEvent& e)
{
    const int r = e.modelRow;
    if (r < 0 || r >= m_list.rowCount())
        return false;
    if (const QString problem = packsProblem(e.fieldName, e.value); !problem.isEmpty()) {
        refuseEdit(problem);
        return false;
    }
    // The bounds stay in order: a minimum above a set maximum would be a reversed range.
    const QString field = e.fieldName.toUpper();
    if (field == QLatin1String("BALANCE_MIN") || field == QLatin1String("BALANCE_MAX")) {
        const Decimal typed = Value::fromVariant(e.value).asDecimal();
        const Decimal min = field == QLatin1String("BALANCE_MIN") ? typed : decOf(m_list.value(r, "BALANCE_MIN"));
        const Decimal max = field == QLatin1String("BALANCE_MAX") ? typed : decOf(m_list.value(r, "BALANCE_MAX"));
        if (max > Decimal::fromInt(0) && min > max) {
            refuseEdit(QStringLiteral("«Остаток мин.» (%1) больше «Остаток макс.» (%2): границы не изменены.")
                           .arg(min.withScaleRounded(0).toString(QLatin1Char(',')), max.withScaleRounded(0).toString(QLatin1Char(','))));
            return false;
        }
    }
    const Value remembered = m_list.value(r, "QNT_NEED");
    m_list.setValue(r, e.fieldName, Value::fromVariant(e.value));
    // A row stored without a change of its quantity to order takes it from the bounds.
    if (e.fieldName.compare(QLatin1String("QNT_NEED"), Qt::CaseInsensitive) != 0) {
        const Decimal max = decOf(m_list.value(r, "BALANCE_MAX"));
        if (max > Decimal::fromInt(0))
            m_list.setValue(r, "QNT_NEED", assort::QuantityFromBounds(max, decOf(m_list.value(r, "BALANCE"))));
    }
    try {
        kit::fb::Transaction tr(db());
        assort::StoreRow(tr, m_list, r);
        tr.commit();
    } catch (...) {
        m_list.setValue(r, "QNT_NEED", remembered);
        throw;
    }
    m_grid->viewport()->update();
    return true;
}

void TFormSructAssort::refuseEdit(const QString& message)
{
    // Told once the edit is over: a message box inside the editor's own commit would run while
    // the editor is being closed.
    QMetaObject::invokeMethod(this, [this, message] { kit::ui::showWarning(message, this); }, Qt::QueuedConnection);
}

void TFormSructAssort::busy(bool panel, const std::function<void()>& work)
{
    kit::ui::ScreenCursor cursor(Qt::WaitCursor);
    const auto& d = m_s.defecture;
    if (panel && d.progressPanel)
        d.progressPanel(true);
    try {
        work();
    } catch (...) {
        if (panel && d.progressPanel)
            d.progressPanel(false);
        throw;
    }
    if (panel && d.progressPanel)
        d.progressPanel(false);
}

namespace {

// Runs one protocol row: its caption, the work, then done; a failure marks the row and goes on up.
void step(const ProgressSink& p, const QString& caption, const std::function<void()>& work)
{
    p.log(ProgressSink::NewRow, caption);
    p.events();
    try {
        work();
    } catch (const std::exception& e) {
        p.log(ProgressSink::RowFailed, QString::fromUtf8(e.what()));
        throw;
    }
    p.log(ProgressSink::RowDone);
}

} // namespace

void TFormSructAssort::AddFromSales(const QDate& from, const QDate& to)
{
    const ProgressSink& p = m_s.defecture.progress;
    busy(true, [&] {
        step(p, QStringLiteral("Согласование позиций"), [&] {
            if (!m_s.uploadGoodsForMapping)
                throw std::runtime_error("Нет связи с сервером");   // no exchange module to upload through
            m_s.uploadGoodsForMapping(QDate::currentDate());
        });
        step(p, QStringLiteral("Добавление позиций"), [&] { assort::AddFromSales(db(), from, to); });
        RefreshList();
    });
}

void TFormSructAssort::addFromSalesDialog()
{
    TFormSetPeriod dialog(QDate::currentDate(), this);
    dialog.setLabel(QStringLiteral("Выберите период продаж, для заполнения структуры ассортимента"));
    if (dialog.showModal() == kit::ui::ModalOk)
        AddFromSales(dialog.from(), dialog.to());
}

void TFormSructAssort::CalcNeed(const assort::NeedParams& params)
{
    const ProgressSink& p = m_s.defecture.progress;
    const int H = params.salesPeriod;
    busy(true, [&] {
        step(p, QStringLiteral("Подготовка данных"), [&] {
            p.log(ProgressSink::RowStatus, QStringLiteral(" 1 из 2"));
            p.events();
            p.log(ProgressSink::RowStatus, QStringLiteral(" 2 из 2"));
            assort::CopySales(db(), H);
        });
        step(p, QStringLiteral("Согласование позиций"), [&] {
            if (!m_s.uploadGoodsForMapping)
                throw std::runtime_error("Нет связи с сервером");   // no exchange module to upload through
            const QDate today = QDate::currentDate();
            for (int k = 0; k <= H; ++k) {
                p.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(k + 1).arg(H));
                p.events();
                m_s.uploadGoodsForMapping(today.addDays(-k));
            }
        });
        step(p, QStringLiteral("Расчет потребности"), [&] { assort::CalcNeed(db(), params); });
        RefreshList();
    });
    warnUnmatched(QDate::currentDate().addDays(-H));
}

void TFormSructAssort::calcNeedDialog()
{
    assort::NeedParams params;
    {
        TFormAutoCalcParam dialog(*m_s.defecture.dm, this);
        if (dialog.showModal() != kit::ui::ModalOk)
            return;
        params.byProducer = dialog.producer()->currentIndex() == 1;
        params.salesPeriod = dialog.historyDays()->value();
        params.needPeriod = dialog.needDays()->value();
        params.storageId = dialog.storageId();
    }
    CalcNeed(params);
}

void TFormSructAssort::Analyze(int days, int stockDays)
{
    const ProgressSink& p = m_s.defecture.progress;
    m_days->blockSignals(true);
    m_days->setValue(days);
    m_days->blockSignals(false);
    busy(true, [&] {
        step(p, QStringLiteral("Подготовка данных"), [] {});
        step(p, QStringLiteral("Анализ продаж за период %1 дней").arg(days), [&] {
            assort::Analyze(db(), {days, stockDays}, [&p](int maxCount, int curr) {
                if (curr % 250 == 0) {
                    p.log(ProgressSink::RowStatus, QStringLiteral("%1 из %2").arg(curr).arg(maxCount));
                    p.events();
                }
            });
        });
        step(p, QStringLiteral("Сортировка списка"), [&] {
            m_byProfit = true;
            RefreshList();
        });
    });
    warnUnmatched(QDate::currentDate().addDays(-days));
}

void TFormSructAssort::analyzeDialog()
{
    TFormAnalizParam dialog(this);
    if (dialog.showModal() == kit::ui::ModalOk)
        Analyze(dialog.days()->value(), dialog.stockDays()->value());
}

void TFormSructAssort::AbcAnalysis(const QDate& from, const QDate& to)
{
    busy(false, [&] {
        assort::AbcAnalysis(db(), from, to);
        RefreshList();
    });
    warnUnmatched(from);
}

void TFormSructAssort::warnUnmatched(const QDate& from)
{
    // Goods the goods upload has not matched yet are left out of the calculation: say so rather
    // than show figures that silently miss them.
    if (const int n = assort::UnmatchedSoldGoods(db(), from); n > 0)
        kit::ui::showWarning(assort::MsgUnmatchedGoods.arg(n), this);
}

void TFormSructAssort::abcDialog()
{
    TFormSetPeriod dialog(QDate::currentDate(), this);
    dialog.setLabel(QStringLiteral("Выберите анализируемый период"));
    if (dialog.showModal() == kit::ui::ModalOk)
        AbcAnalysis(dialog.from(), dialog.to());
}

void TFormSructAssort::UpdateOrderMenu()
{
    kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
    const auto [analysed, fact] = assort::OrderSums(tr);
    tr.commit();
    m_fromFact->setEnabled(fact.withScaleRounded(0) > Decimal::fromInt(0));
    m_fromCalc->setEnabled(analysed.withScaleRounded(0) > Decimal::fromInt(0));
}

std::int64_t TFormSructAssort::MakeOrder(bool analysed)
{
    TDM& dm = *m_s.defecture.dm;
    int serverPoint = 0;
    {
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        serverPoint = kit::fb::queryValue(tr, QStringLiteral("SELECT SERVER_POINT_ID FROM TBL_TORG_POINTS WHERE ID = :ID"),
                                          {{QStringLiteral("ID"), assort::DefaultStorage(tr)}})
                          .asInt();
        tr.commit();
    }
    const std::int64_t header = assort::MakeShortageList(db(), analysed, serverPoint, dm.UserID);
    kit::ui::ScreenCursor cursor(Qt::WaitCursor);
    TFormDefectBoby engine(m_s.defecture, header, this);
    const bool empty = m_s.defecture.lines && m_s.defecture.lines->order().IsCurrentOrderEmpty();
    if (empty) {
        busy(true, [&] {
            engine.SelectAllLines();
            if (engine.PickLinesManually())
                step(m_s.defecture.progress, QStringLiteral("Размещение в прайс-листе"), [&] { engine.OrderSelectedLines(); });
        });
    } else {
        kit::ui::showWarning(MsgOrderNotEmpty, this);
        if (m_s.defecture.openCurrentOrder)
            m_s.defecture.openCurrentOrder();
    }
    return header;
}

void TFormSructAssort::ToggleEnable()
{
    const int r = m_grid->currentModelRow();
    if (r < 0)
        return;
    const Value enable = m_list.value(r, "ENABLE");
    const int value = enable.isNull() || enable.asInt() == 1 ? 0 : 1;
    kit::fb::Transaction tr(db());
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET ENABLE = :E WHERE ID = :ID"),
                     {{QStringLiteral("E"), value}, {QStringLiteral("ID"), m_list.value(r, "ID")}});
    tr.commit();
    RefreshList();
}

void TFormSructAssort::DeleteCurrent()
{
    const int r = m_grid->currentModelRow();
    if (r < 0)
        return;
    if (!kit::ui::askYesNo(MsgDeleteRow, this))
        return;
    kit::fb::Transaction tr(db());
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_STRUCT_ASSORT WHERE ID = :OLD_ID"),
                     {{QStringLiteral("OLD_ID"), m_list.value(r, "ID")}});
    tr.commit();
    RefreshList();
}

QLabel* TFormSructAssort::statLabel(const QString& caption) const
{
    return m_stats.value(caption);
}

QStringList TFormSructAssort::chartCategories() const
{
    QStringList out;
    for (QString c : m_axis->categories())
        out << c.remove(QChar(0x200B));
    return out;
}

void TFormSructAssort::FillStatistics()
{
    m_receipts->remove(0, m_receipts->count());
    m_sales->remove(0, m_sales->count());
    m_stock->remove(0, m_stock->count());
    m_axis->clear();
    for (QLabel* l : m_stats)
        l->clear();
    m_historyRows = kit::fb::MemTable();
    m_historyModel->reload();
    const int r = m_grid->currentModelRow();
    if (r < 0)
        return;
    const int trade = m_list.value(r, "TRADE_NAME_ID").asInt();
    const Value producer = m_list.value(r, "PRODUCER_ID");
    const int days = m_days->value();
    kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
    const assort::SalesStatistics s = assort::ReadStatistics(tr, trade, days);
    m_stats[StatCaptions[0]]->setText(s.quantity.withScaleRounded(0).toString());
    m_stats[StatCaptions[1]]->setText(money(s.sum));
    m_stats[StatCaptions[3]]->setText(QString::number(s.daysCount));
    m_stats[StatCaptions[4]]->setText(money(s.profit));
    m_stats[StatCaptions[5]]->setText(money(s.maxPrice));
    m_stats[StatCaptions[6]]->setText(money(s.minPrice));

    const QDate today = assort::DatabaseToday(tr);
    const auto rows = assort::ReadDayRows(tr, assort::DefaultStorage(tr), trade,
                                          producer.isNull() ? std::optional<int>() : std::optional<int>(producer.asInt()),
                                          days, today);
    QStringList categories;
    QHash<QString, int> seen;
    QList<qreal> rec, sal, st;
    for (const assort::DayRow& d : rows) {
        const QString dd = d.day.toString(QStringLiteral("dd"));
        // Labels repeat after a month; the axis needs each one once.
        categories << dd + QString(seen[dd]++, QChar(0x200B));
        rec << d.receipts.toDouble();
        sal << d.sales.toDouble();
        st << d.stock.toDouble();
    }
    m_axis->append(categories);
    m_receipts->append(rec);
    m_sales->append(sal);
    m_stock->append(st);
    if (auto* values = qobject_cast<QValueAxis*>(m_chartView->chart()->axes(Qt::Vertical).value(0))) {
        qreal lo = 0, hi = 0;
        for (const QList<qreal>* l : {&rec, &sal, &st})
            for (qreal v : *l) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        values->setRange(lo, hi > lo ? hi : lo + 1);
    }
    // The days in stock of the same day rows as the chart: the turnover analysis counts them the
    // same way, but its stored figure belongs to the days it was run for (none before it ever
    // ran), while this box and the chart follow the spin box.
    const auto inStock = std::count_if(rows.begin(), rows.end(), [](const assort::DayRow& d) { return d.stock > Decimal::fromInt(0); });
    m_stats[StatCaptions[2]]->setText(QStringLiteral("%1 из %2").arg(inStock).arg(days));

    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT C.DT_CHECK, (SELECT FIRST 1 TN.TRADE_NAME FROM TBL_TRADE_NAME TN WHERE TN.SERVER_ID = PL.SDT_TRANDE_NAME_ID) "
        "AS TRADE_NAME, PL.PRICE_DISTR, CL.PRICE_SALE, CL.PRICE_WITH_DISCOUNT, CL.QNT_SALE "
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_CHECK_LINES CL ON (CL.PRIHOD_DOC_TOVAR = PL.ID + 0) "
        "JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID + 0) "
        "WHERE PL.SDT_TRANDE_NAME_ID = :T AND ") + core::SaleCheckCondition() + QStringLiteral(" ORDER BY C.DT_CHECK DESC"),
        {{QStringLiteral("T"), trade}});
    m_historyRows.appendFrom(*ds);
    ds.reset();
    tr.commit();
    m_historyModel->reload();
}

bool TFormSructAssort::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_search && key->key() == Qt::Key_Escape) {
            m_search->clear();
            m_searchTimer.stop();
            kit::ui::guarded([this] { RefreshList(); }, this);
            return true;
        }
        if (watched == m_grid && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && isSearchLetter(key->text())) {
            m_search->setFocus();
            m_search->setText(key->text());
            m_search->setCursorPosition(int(m_search->text().size()));
            return true;
        }
        if (watched == m_grid && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            kit::ui::guarded([this] { DeleteCurrent(); }, this);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}
