#include "ordering/FormDefectBoby.h"

#include "app/CurrentOrder.h"
#include "app/DMServices.h"
#include "app/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/UnitFormSelectionFromPrice.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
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
    const bool sourceStored = !dm.getParam(RulesSection, QStringLiteral("DefSource"), QString()).trimmed().isEmpty();

    auto* pages = new QTabWidget(this);
    auto* main = new QWidget(pages);
    auto* form = new QFormLayout(main);
    m_source = new QComboBox(main);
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
            group->addButton(m_rules[g][i], i + 1);
            v->addWidget(m_rules[g][i]);
        }
        m_rules[g][current[g] - 1]->setChecked(true);
        rulesLayout->addWidget(box);
    }
    pages->addTab(rulesPage, QStringLiteral("Правила подбора"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (kit::ui::guarded([this] { Save(); }, this))
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addWidget(pages);
    root->addWidget(buttons);
}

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
        return int(Stop);
    };
    r.multiplicity = chosen(0);
    r.minOrder = chosen(1);
    r.balance = chosen(2);
    SaveRules(m_dm, r);
}

// --- lines window -------------------------------------------------------------------------------

TFormDefectBoby::TFormDefectBoby(DefectureServices services, std::int64_t headerId, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_header(headerId)
{
    setCaption(QStringLiteral("Дефектура"));
    setObjectName(QStringLiteral("FormDefectBoby"));

    auto* top = new QHBoxLayout;
    auto* order = new QPushButton(QStringLiteral("Заказать"), this);
    order->setObjectName(QStringLiteral("btnOrder"));
    connect(order, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { OrderSelectedLines(); }, this); });
    auto* params = new QPushButton(QStringLiteral("Параметры"), this);
    params->setObjectName(QStringLiteral("btnParams"));
    connect(params, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { EditParams(); }, this); });
    auto* pick = new QPushButton(QStringLiteral("Подобрать"), this);
    pick->setObjectName(QStringLiteral("btnPick"));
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

    m_grid = new QTableWidget(this);
    m_grid->setObjectName(QStringLiteral("gridLines"));
    m_grid->setColumnCount(6);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Производитель"),
                                       QStringLiteral("Кол.во."), QStringLiteral("Подобранный поставщик"),
                                       QStringLiteral("Цена"), QStringLiteral("Описание")});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);

    m_linesMenu = new QMenu(this);
    m_postponeOne = m_linesMenu->addAction(QStringLiteral("Отложить в ожидаемые товары"));
    connect(m_postponeOne, &QAction::triggered, this, [this] { kit::ui::guarded([this] { postpone(false); }, this); });
    connect(m_linesMenu->addAction(QStringLiteral("Отложить все не подобранные в ожидаемые товары")), &QAction::triggered,
            this, [this] { kit::ui::guarded([this] { postpone(true); }, this); });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = m_grid->currentRow();
        kit::ui::guarded(
            [&] {
                m_postponeOne->setEnabled(row >= 0 && row < int(m_rows.size())
                                          && !IsFeatured(*m_s.dm, m_rows[size_t(row)]));
            },
            this);
        m_linesMenu->popup(m_grid->viewport()->mapToGlobal(at));
    });

    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { kit::ui::guarded([this] { Refresh(); }, this); });
    connect(m_name, &QLineEdit::textChanged, this, [this] { kit::ui::guarded([this] { Refresh(); }, this); });

    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_grid);
    resize(900, 500);

    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    kit::ui::guarded([this] { fillStorage(); }, this);
    kit::ui::guarded([this] { Refresh(); }, this);
}

void TFormDefectBoby::fillStorage()
{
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

void TFormDefectBoby::Refresh()
{
    const int row = m_grid->currentRow();
    const std::int64_t keep = row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].id : 0;
    m_rows = LoadLines(*m_s.dm, m_header, LineFilter(m_filter->currentIndex()), m_name->text());
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(m_rows.size()));
    const QColor salmon = ColorFromNumber(NoOfferColor);
    int current = m_rows.empty() ? -1 : 0;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const LineRow& l = m_rows[size_t(i)];
        const QString cells[6] = {l.name, l.producer, l.quantity, l.distrib, l.price, l.description};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 2 || c == 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (!l.hasOffer)
                item->setBackground(salmon);
            m_grid->setItem(i, c, item);
        }
        if (l.id == keep)
            current = i;
    }
    if (current >= 0)
        m_grid->setCurrentCell(current, 0);
    updateCount();
}

void TFormDefectBoby::SelectAllLines()
{
    const ProgressSink& p = m_s.progress;
    p.log(ProgressSink::NewRow, QStringLiteral("Подбор позиций"));
    try {
        defecture::SelectAllLines(*m_s.dm, m_header, ReadRules(*m_s.dm), [&p](int i, int n) {
            p.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i).arg(n));
            p.events();
        });
    } catch (const std::exception& e) {
        p.log(ProgressSink::RowFailed, QString::fromUtf8(e.what()));
        throw;
    }
    p.log(ProgressSink::RowDone);
    Refresh();
}

bool TFormDefectBoby::PickLinesManually()
{
    if (!m_s.ordering.dm)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    m_filter->setCurrentIndex(int(LineFilter::NotFound));
    Refresh();
    const std::vector<LineRow> lines = m_rows;
    for (size_t i = 0; i < lines.size();) {
        const LineRow& line = lines[i];
        TFormSelectionFromPrice dialog(m_s.ordering, this);
        dialog.allListsBox()->setChecked(m_allLists);
        dialog.searchBox()->setText(ManualSearchText(line.name));
        dialog.SetNameLabels(line.name);
        dialog.SetProducerLabels(line.producer);
        dialog.TimerSearchTimer();
        const int result = dialog.showModal();
        m_allLists = dialog.allListsBox()->isChecked();
        if (result == kit::ui::ModalOk) {
            const int row = dialog.grid()->currentModelRow();
            if (row >= 0) {
                const OrderOffer offer = OfferOfRow(*dialog.rows(), row);
                StoreManualChoice(*m_s.dm, line.id, offer.id, offer.price);
            }
            ++i;
        } else if (result == kit::ui::ModalCancel) {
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

void TFormDefectBoby::EditParams()
{
    TFormParamSearchInPrice dialog(*m_s.dm, this);
    if (kit::ui::runModal(dialog) != QDialog::Accepted)
        return;
    kit::ui::AppStartCursor cursor;
    if (m_s.progressPanel)
        m_s.progressPanel(true);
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
        AddUnselectedToFeatured(*m_s.dm, m_header);
    } else {
        const int row = m_grid->currentRow();
        if (row < 0 || row >= int(m_rows.size()))
            return;
        AddFeatured(*m_s.dm, m_rows[size_t(row)]);
    }
    kit::ui::showInfo(MsgDone, this);
}
