#include "ordering/FormDefectBodyTemp.h"

#include "app/CurrentOrder.h"
#include "app/DMServices.h"
#include "app/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace defecture;

// --- options dialog -----------------------------------------------------------------------------

AZOptions& TfrmAZSelectParams::current()
{
    static AZOptions options;
    return options;
}

bool& TfrmAZSelectParams::shownOnce()
{
    static bool shown = false;
    return shown;
}

TfrmAZSelectParams::TfrmAZSelectParams(TDM& dm, bool cancelEnabled, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Параметры подбора позиций"));
    setObjectName(QStringLiteral("frmAZSelectParams"));
    const AZOptions& o = current();
    auto* form = new QFormLayout;
    m_group = new QComboBox(this);
    auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_GROUP FROM TBL_GROUP_PRICES ORDER BY NAME_GROUP, ID"));
    while (ds->next()) {
        m_group->addItem(ds->field(u"NAME_GROUP").asString(), ds->field(u"ID").asInt());
        if (ds->field(u"ID").asInt() == o.groupId)
            m_group->setCurrentIndex(m_group->count() - 1);
    }
    if (o.groupId == 0)
        m_group->setCurrentIndex(-1);
    form->addRow(QStringLiteral("Подбирать по группе прайс-листов"), m_group);
    auto box = [this, form](const QString& text, bool on) {
        auto* b = new QCheckBox(text, this);
        b->setChecked(on);
        form->addRow(b);
        return b;
    };
    m_expiring = box(QStringLiteral("Пропускать позиции с истекающим сроком годности"), o.skipExpiring);
    m_indulgence = box(QStringLiteral("Учитывать отсрочку"), o.indulgence);
    m_skipSelected = box(QStringLiteral("Пропускать подобранные"), o.skipSelected);
    m_showProcess = box(QStringLiteral("Показывать процесс подбора"), o.showProcess);
    auto choice = [this, form](const QString& title, const QString& first, int value) {
        auto* c = new QComboBox(this);
        c->addItems({first, QStringLiteral("Подобрать по следующей цене")});
        c->setCurrentIndex(value);
        form->addRow(title, c);
        return c;
    };
    m_multiplicity = choice(QStringLiteral("При несовпадении кратности"), QStringLiteral("Округлить до кратности"), o.multiplicity);
    m_minOrder = choice(QStringLiteral("При несовпадении минимального заказа"),
                        QStringLiteral("Округлить до минимального заказа"), o.minOrder);
    m_balance = choice(QStringLiteral("При заказе больше остатка на складе"), QStringLiteral("Заказать требуемое количество"),
                       o.balance);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setEnabled(cancelEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        current() = options();
        shownOnce() = true;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addLayout(form);
    root->addWidget(buttons);
}

AZOptions TfrmAZSelectParams::options() const
{
    AZOptions o;
    o.groupId = m_group->currentIndex() >= 0 ? m_group->currentData().toInt() : 0;
    o.skipExpiring = m_expiring->isChecked();
    o.indulgence = m_indulgence->isChecked();
    o.skipSelected = m_skipSelected->isChecked();
    o.showProcess = m_showProcess->isChecked();
    o.multiplicity = m_multiplicity->currentIndex();
    o.minOrder = m_minOrder->currentIndex();
    o.balance = m_balance->currentIndex();
    return o;
}

// --- lines window -------------------------------------------------------------------------------

TFormDefectBodyTemp::TFormDefectBodyTemp(DefectureServices services, std::int64_t headerId, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_header(headerId)
{
    setCaption(QStringLiteral("Дефектура"));
    setObjectName(QStringLiteral("FormDefectBodyTemp"));
    auto* top = new QHBoxLayout;
    auto button = [this, top](const char* name, const QString& text, std::function<void()> work) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        if (work)
            connect(b, &QPushButton::clicked, this, [this, work] { kit::ui::guarded(work, this); });
        top->addWidget(b);
        return b;
    };
    button("btnParams", QStringLiteral("Параметры"), [this] { editParams(); });
    button("btnSelect", QStringLiteral("Подобрать"), [this] { selectWithDialog(); });
    button("btnPlace", QStringLiteral("Разместить"), [this] { Place(); });
    button("btnRefresh", QStringLiteral("Обновить"), [this] { Refresh(); });
    m_printMenu = new QMenu(this);
    button("btnPrint", QStringLiteral("Печать"), [this] { m_printMenu->popup(QCursor::pos()); });
    m_stop = button("btnStop", QStringLiteral("Стоп"), [this] { m_stopRequested = true; });
    m_stop->hide();
    top->addStretch(1);

    m_grid = new QTableWidget(this);
    m_grid->setObjectName(QStringLiteral("gridLines"));
    m_grid->setColumnCount(9);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Производитель"),
                                       QStringLiteral("Кол.во\nтребуемое"), QStringLiteral("Кол.во\nпроданное"),
                                       QStringLiteral("Поставщик"), QStringLiteral("Цена"),
                                       QStringLiteral("Подобранное наименование"), QStringLiteral("Мин. цена"),
                                       QStringLiteral("Предложений")});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_grid);
    resize(1000, 500);
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    kit::ui::guarded([this] { Refresh(); }, this);
}

void TFormDefectBodyTemp::Refresh()
{
    const int row = m_grid->currentRow();
    const std::int64_t keep = row >= 0 && row < int(m_ids.size()) ? m_ids[size_t(row)] : 0;
    auto ds = m_s.dm->OpenQuery(
        QStringLiteral("SELECT L.ID, T.TRADE_NAME, F.FABR_NAME, L.QNT_NEED, L.QNT_SALE, P.DISTRIB_NAME, P.PRICE, "
                       "P.TRADE_NAME AS OFFER_NAME, P.FABR_NAME AS OFFER_FABR, L.MIN_PRICE, L.COUNT_POS "
                       "FROM TBL_DEFEC_LINES L "
                       "LEFT JOIN TBL_TRADE_NAME T ON (T.SERVER_ID = L.TRADE_NAME_ID) "
                       "LEFT JOIN TBL_FABR_NAME F ON (F.SERVER_ID = L.FABR_NAME_ID) "
                       "LEFT JOIN TBL_PRICE_CROSS P ON (P.ID = L.PRICE_ID) "
                       "WHERE L.DEFECTURA_ID = :H ORDER BY L.SORT_ID, L.ID"),
        false, {{QStringLiteral("H"), qlonglong(m_header)}});
    m_ids.clear();
    m_grid->setRowCount(0);
    int current = -1;
    while (ds->next()) {
        const int r = m_grid->rowCount();
        m_grid->insertRow(r);
        m_ids.push_back(ds->field(u"ID").asInt64());
        const bool offer = !ds->isNull(u"PRICE");
        const QString cells[9] = {
            ds->field(u"TRADE_NAME").asString(),
            ds->field(u"FABR_NAME").asString(),
            ds->field(u"QNT_NEED").asString(),
            ds->field(u"QNT_SALE").asDecimal().toShortString(),
            ds->field(u"DISTRIB_NAME").asString(),
            offer ? ds->field(u"PRICE").asDecimal().withScaleRounded(2).toString() : QString(),
            offer ? ds->field(u"OFFER_NAME").asString() + QStringLiteral(" / ") + ds->field(u"OFFER_FABR").asString() : QString(),
            ds->field(u"MIN_PRICE").asDecimal().withScaleRounded(2).toString(),
            ds->field(u"COUNT_POS").asString()};
        for (int c = 0; c < 9; ++c)
            m_grid->setItem(r, c, new QTableWidgetItem(cells[c]));
        if (m_ids.back() == keep)
            current = r;
    }
    if (m_grid->rowCount() > 0)
        m_grid->setCurrentCell(current >= 0 ? current : 0, 0);
}

void TFormDefectBodyTemp::editParams()
{
    TfrmAZSelectParams dialog(*m_s.dm, false, this);
    kit::ui::runModal(dialog);
}

void TFormDefectBodyTemp::selectWithDialog()
{
    TfrmAZSelectParams dialog(*m_s.dm, true, this);
    if (kit::ui::runModal(dialog) != QDialog::Accepted)
        return;
    SelectAll(TfrmAZSelectParams::current());
}

void TFormDefectBodyTemp::SelectAll(const AZOptions& options)
{
    m_stopRequested = false;
    m_stop->show();
    m_grid->setUpdatesEnabled(options.showProcess);
    struct Restore {
        TFormDefectBodyTemp* w;
        ~Restore()
        {
            w->m_stop->hide();
            w->m_grid->setUpdatesEnabled(true);
        }
    } restore{this};
    const int expireIndex = std::clamp(m_s.dm->getParamInt(QStringLiteral("Params"), QStringLiteral("ExpireDate"), 5), 0, 11);
    SelectAZLines(*m_s.dm, m_header, options, QDate::currentDate(), expireIndex, [this](int, int) {
        QCoreApplication::processEvents();
        return !m_stopRequested;
    });
    Refresh();
}

void TFormDefectBodyTemp::Place()
{
    if (!m_s.lines)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    // Placing a finished list again would order its lines twice.
    if (HeaderStatus(*m_s.dm, m_header) == 3
        && !kit::ui::askYesNo(QStringLiteral("Дефектура уже размещена в заказе. Разместить её ещё раз?"), this))
        return;
    const PlaceResult r = PlaceAZLines(*m_s.dm, *m_s.lines, m_header);
    if (r.placed > 0)
        kit::ui::showInfo(QStringLiteral("Сохранено в заказе %1 позиций").arg(r.placed), this);
    Refresh();
}
