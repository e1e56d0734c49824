/*
 * Runs automatic offer selection for the lines of one list in TBL_DEFEC_LINES and passes the
 * chosen offers on to the order. One options set, held in memory, is shared by three windows: the
 * options dialog writes it on OK, the lines window hands it to SelectAZLines for a whole run, and
 * the candidate dialog takes its price-list group from it. A double click on a line goes another
 * way: its offers are loaded, one is picked by hand and StoreAZChoice writes it. Runs, placing and
 * manual picks end in Refresh, which reads the lines again, so the grid shows what the database
 * holds.
 */
#include "ordering/FormDefectBodyTemp.h"

#include "core/CurrentOrder.h"
#include "core/DMServices.h"
#include "core/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using namespace defecture;

// --- options dialog -----------------------------------------------------------------------------

AZOptions& TfrmAZSelectParams::current()
{
    // One instance for the whole program: options confirmed in any window apply to the next run or
    // pick in every other one, and they last until the process ends.
    static AZOptions options;
    return options;
}

// Becomes true at the first OK in the options dialog, whichever window opened it. PickLine reads
// it to decide whether the options still have to be asked.
bool& TfrmAZSelectParams::shownOnce()
{
    static bool shown = false;
    return shown;
}

// Optional shared dialogs. While one is set, Ask and PickLine reuse it; otherwise they build a
// temporary one. QPointer turns null by itself when the dialog is destroyed, so testing the
// pointer before use is enough.
QPointer<TfrmAZSelectParams> frmAZSelectParams;
QPointer<TfrmSelectAZPosition> frmSelectAZPosition;

// Builds the controls first and calls Prepare last, because Prepare fills the combo boxes and
// switches m_cancel, which must exist by then.
TfrmAZSelectParams::TfrmAZSelectParams(TDM& dm, bool cancelEnabled, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setWindowTitle(QStringLiteral("Параметры подбора позиций"));
    setObjectName(QStringLiteral("frmAZSelectParams"));
    auto* form = new QFormLayout;
    m_group = new QComboBox(this);
    form->addRow(QStringLiteral("Подбирать по группе прайс-листов"), m_group);
    auto box = [this, form](const QString& text) {
        auto* b = new QCheckBox(text, this);
        form->addRow(b);
        return b;
    };
    m_expiring = box(QStringLiteral("Пропускать позиции с истекающим сроком годности"));
    m_indulgence = box(QStringLiteral("Учитывать отсрочку"));
    m_skipSelected = box(QStringLiteral("Пропускать подобранные"));
    m_showProcess = box(QStringLiteral("Показывать процесс подбора"));
    // Both items are identified by position: 0 is the rounding or ordering choice given by the
    // caller, 1 moves on to the next price. That index is what AZOptions keeps, so reordering the
    // items would change the meaning of the stored options.
    auto choice = [this, form](const QString& title, const QString& first) {
        auto* c = new QComboBox(this);
        c->addItems({first, QStringLiteral("Подобрать по следующей цене")});
        form->addRow(title, c);
        return c;
    };
    m_multiplicity = choice(QStringLiteral("При несовпадении кратности"), QStringLiteral("Округлить до кратности"));
    m_minOrder = choice(QStringLiteral("При несовпадении минимального заказа"), QStringLiteral("Округлить до минимального заказа"));
    m_balance = choice(QStringLiteral("При заказе больше остатка на складе"), QStringLiteral("Заказать требуемое количество"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    // The shared options are written before accept() closes the dialog, so a caller that gets
    // Accepted from Ask can read current() at once. Closing in another way leaves them as they
    // were.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        current() = options();
        shownOnce() = true;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addLayout(form);
    root->addWidget(buttons);
    Prepare(cancelEnabled);
}

// Resets every control from the shared options, which also drops edits left unconfirmed in a
// reused dialog. The groups are read again each time, so new or renamed ones appear.
void TfrmAZSelectParams::Prepare(bool cancelEnabled)
{
    const AZOptions& o = current();
    m_group->clear();
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, NAME_GROUP FROM TBL_GROUP_PRICES ORDER BY NAME_GROUP, ID"));
    while (ds->next())
        m_group->addItem(ds->field(u"NAME_GROUP").asString(), ds->field(u"ID").asInt());
    // Adding the first item to an empty combo box selects it, so "no group" has to be set
    // explicitly with -1. A remembered group that no longer exists ends up the same way: for group
    // 7, since deleted, findData gives -1, nothing is selected, and the next OK stores 0.
    m_group->setCurrentIndex(o.groupId == 0 ? -1 : m_group->findData(o.groupId));
    m_expiring->setChecked(o.skipExpiring);
    m_indulgence->setChecked(o.indulgence);
    m_skipSelected->setChecked(o.skipSelected);
    m_showProcess->setChecked(o.showProcess);
    m_multiplicity->setCurrentIndex(o.multiplicity);
    m_minOrder->setCurrentIndex(o.minOrder);
    m_balance->setCurrentIndex(o.balance);
    m_cancel->setEnabled(cancelEnabled);
}

// The Cancel button, Escape and the window's close button all arrive here, since QDialog routes
// them through this virtual method. While Cancel is disabled the dialog therefore stays open until
// OK is pressed.
void TfrmAZSelectParams::reject()
{
    if (m_cancel->isEnabled())
        QDialog::reject();
}

// Shows the options modally and returns the dialog's result code. The shared dialog needs an
// explicit Prepare because it may still show old values; a temporary one does this in its
// constructor.
int TfrmAZSelectParams::Ask(TDM& dm, bool cancelEnabled, QWidget* parent)
{
    if (frmAZSelectParams) {
        frmAZSelectParams->Prepare(cancelEnabled);
        return kit::ui::runModal(*frmAZSelectParams);
    }
    TfrmAZSelectParams dialog(dm, cancelEnabled, parent);
    return kit::ui::runModal(dialog);
}

// Reads the controls back into a new AZOptions, the reverse of Prepare. An empty group choice
// becomes 0, the value Prepare turns back into "nothing selected".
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

// --- candidate dialog --------------------------------------------------------------------------

TfrmSelectAZPosition::TfrmSelectAZPosition(TDM& dm, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setWindowTitle(QStringLiteral("Подбор позиции"));
    setObjectName(QStringLiteral("frmSelectAZPosition"));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Параметры фильтра"), this));
    m_filter = new QLineEdit(QStringLiteral("<Список из справочника>"), this);
    m_filter->setObjectName(QStringLiteral("edFilter"));
    m_filter->setReadOnly(true);
    top->addWidget(m_filter, 1);
    m_params = new QPushButton(QStringLiteral("  Параметры подбора"), this);
    m_params->setObjectName(QStringLiteral("btnSelectParams"));
    top->addWidget(m_params);
    // New options can name another group, so the offers of the same line are loaded again.
    // selectedId() is evaluated before LoadOffers replaces the rows, which keeps the user's offer
    // selected if the new group still contains it. Before any line is loaded m_lineId is 0 and
    // there is nothing to reload.
    connect(m_params, &QPushButton::clicked, this, [this] {
        kit::ui::guarded(
            [this] {
                if (TfrmAZSelectParams::Ask(m_dm, true, this) == QDialog::Accepted && m_lineId != 0)
                    LoadOffers(m_lineId, TfrmAZSelectParams::current().groupId, selectedId());
            },
            this);
    });

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("gridOffers"));
    m_grid->setGridReadOnly(true);
    m_grid->setFillWidth(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_model = new TPriceRowsModel(this);
    m_grid->setModel(m_model);
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    m_grid->setColumns({col("TRADE_NAME", "Наименование", 220), col("FABR_NAME", "Производитель", 130),
                        col("DISTRIB_NAME", "Поставщик", 120), col("PRICE", "Цена", 65, "0.00"),
                        col("BALANCE", "Остаток", 55), col("MIN_ZAKAZ", "Мин. заказ", 55),
                        col("RATIO_QNT", "Кратность", 65)});
    // Double-clicking an offer equals selecting it and pressing OK; the caller reads it through
    // selectedId() after the dialog closes.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { accept(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    m_skip = buttons->addButton(QStringLiteral("Пропустить"), QDialogButtonBox::RejectRole);
    m_skip->setObjectName(QStringLiteral("btnSkip"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Skipping closes with its own result code instead of going through the box's rejected signal,
    // which isn't connected here. PickLine stores nothing for any code but Accepted.
    connect(m_skip, &QPushButton::clicked, this, [this] { done(SkipResult); });
    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_grid, 1);
    root->addWidget(buttons);
    resize(900, 400);
}

// Lists the offers for one line: the distributor must be included in the group and the trade name
// must be among the codes tied to the line in TBL_DEFEC_CODES. Of the options, only the group
// narrows this list. It must run before the dialog is shown, and it also sets the count and lowest
// price that PickLine stores with the choice.
void TfrmSelectAZPosition::LoadOffers(std::int64_t lineId, int groupId, std::int64_t currentPriceId)
{
    m_lineId = lineId;
    auto ds = m_dm.OpenQuery(QStringLiteral("SELECT P.ID, P.TRADE_NAME, P.FABR_NAME, P.DISTRIB_NAME, P.PRICE, P.BALANCE, "
                                            "P.MIN_ZAKAZ, P.RATIO_QNT FROM TBL_PRICE_CROSS P WHERE P.DISTRIB_ID IN "
                                            "(SELECT G.DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT G WHERE G.GROUP_ID = :G "
                                            "AND G.INCLUDED = 1) AND P.TRADE_NAME_ID IN (SELECT C.TRADE_NAME_ID FROM "
                                            "TBL_DEFEC_CODES C WHERE C.DEFECTURE_ID = :L) ORDER BY P.PRICE, P.ID"),
                             false, {{QStringLiteral("G"), groupId}, {QStringLiteral("L"), qlonglong(lineId)}});
    const QStringList fields = ds->fieldNames();
    m_model->setRows(fields, ds->fetchAll());
    m_count = m_model->rowCount();
    // The query sorts by price, so row 0 holds the lowest one. With offers at 12.50, 13.00 and
    // 14.10 the count is 3 and the minimum 12.50, even if the user then picks 14.10. An empty list
    // or a null price gives zero.
    m_minPrice = m_count > 0 && !m_model->value(0, u"PRICE").isNull() ? m_model->value(0, u"PRICE").asDecimal()
                                                                      : kit::Decimal::fromScaled(0, 2);
    // Starts on the cheapest offer and moves to the line's present one if it is listed. An id of 0
    // means the line has no offer yet; -1 means there is no row to select.
    int current = m_count > 0 ? 0 : -1;
    for (int i = 0; i < m_count; ++i)
        if (currentPriceId != 0 && m_model->value(i, u"ID").asInt64() == currentPriceId)
            current = i;
    // current is a row of the model; viewRow translates it to the row the grid displays it in.
    if (current >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(current), 0));
}

// Returns the id of the selected offer, or 0 when no row is current, which callers treat as
// "nothing chosen".
std::int64_t TfrmSelectAZPosition::selectedId() const
{
    const int row = m_grid->currentModelRow();
    return row >= 0 && row < m_model->rowCount() ? m_model->value(row, u"ID").asInt64() : 0;
}

// --- lines window -------------------------------------------------------------------------------

TFormDefectBodyTemp::TFormDefectBodyTemp(DefectureServices services, std::int64_t headerId, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_header(headerId)
{
    setCaption(QStringLiteral("Автозаказ №%1").arg(headerId));
    setObjectName(QStringLiteral("FormDefectBodyTemp"));
    auto* top = new QHBoxLayout;
    // Adds a button to the top row and runs its work inside guarded. The click handler keeps its
    // own copy of work, because the parameter is gone once the constructor returns.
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
    // Only raises a flag. The click is delivered while SelectAll is still running, through its
    // processEvents call, and the progress callback then reports the stop.
    m_stop = button("btnStop", QStringLiteral("Стоп"), [this] { m_stopRequested = true; });
    m_stop->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbSelect"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setMaximumWidth(240);
    top->addWidget(m_progress);
    top->addStretch(1);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("gridLines"));
    m_grid->setGridReadOnly(true);
    m_grid->setFillWidth(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_model = new TPriceRowsModel(this);
    m_grid->setModel(m_model);
    {
        constexpr auto& col = kit::ui::ReadOnlyColumnOf;
        m_grid->setColumns({col("TRADE_NAME", "Наименование", 260), col("FABR_NAME", "Производитель", 180),
                            col("QNT_NEED", "Кол.во|требуемое", 80), col("QNT_SALE", "Кол.во|проданное", 80),
                            col("DISTRIB_NAME", "Поставщик", 150), col("PRICE", "Цена", 70, "0.00"),
                            col("OFFER_TEXT", "Подобранное наименование", 260), col("MIN_PRICE", "Мин. цена", 80, "0.00"),
                            col("COUNT_POS", "Предложений", 105)});
    }
    InstallPaintGridCell(m_grid);
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { kit::ui::guarded([this] { PickLine(); }, this); });
    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_grid);
    resize(1000, 500);
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    kit::ui::guarded([this] { Refresh(); }, this);
}

// Reads the lines again and returns to the line that was current, found by its id because row
// numbers can shift. If that line has left the list, the first one becomes current.
void TFormDefectBodyTemp::Refresh()
{
    // The id has to be taken before setRows replaces the model's rows.
    const int row = m_grid->currentModelRow();
    const std::int64_t keep = row >= 0 && row < m_model->rowCount() ? m_model->value(row, u"ID").asInt64() : 0;
    // The left joins keep lines whose name, producer or offer isn't found; those columns just stay
    // empty. OFFER_TEXT is null without an offer and otherwise reads "name / producer". COALESCE
    // is needed there because joining text with a null producer would make the whole text null.
    auto ds = m_s.dm->OpenQuery(
        QStringLiteral("SELECT L.ID, T.TRADE_NAME, F.FABR_NAME, L.QNT_NEED, L.QNT_SALE, P.DISTRIB_NAME, P.PRICE, "
                       "CASE WHEN P.ID IS NULL THEN NULL ELSE P.TRADE_NAME || ' / ' || COALESCE(P.FABR_NAME, '') END "
                       "AS OFFER_TEXT, L.MIN_PRICE, L.COUNT_POS "
                       "FROM TBL_DEFEC_LINES L "
                       "LEFT JOIN TBL_TRADE_NAME T ON (T.SERVER_ID = L.TRADE_NAME_ID) "
                       "LEFT JOIN TBL_FABR_NAME F ON (F.SERVER_ID = L.FABR_NAME_ID) "
                       "LEFT JOIN TBL_PRICE_CROSS P ON (P.ID = L.PRICE_ID) "
                       "WHERE L.DEFECTURA_ID = :H ORDER BY L.SORT_ID, L.ID"),
        false, {{QStringLiteral("H"), qlonglong(m_header)}});
    const QStringList fields = ds->fieldNames();
    m_model->setRows(fields, ds->fetchAll());
    int current = m_model->rowCount() > 0 ? 0 : -1;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (keep != 0 && m_model->value(i, u"ID").asInt64() == keep)
            current = i;
    if (current >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(current), 0));
}

void TFormDefectBodyTemp::onShow()
{
    kit::ui::guarded([this] { Refresh(); }, this);
}

// Changes the shared options without starting a selection. Cancel is disabled, so the dialog is
// left with OK and the result needs no check.
void TFormDefectBodyTemp::editParams()
{
    TfrmAZSelectParams::Ask(*m_s.dm, false, this);
}

void TFormDefectBodyTemp::selectWithDialog()
{
    if (TfrmAZSelectParams::Ask(*m_s.dm, true, this) != QDialog::Accepted)
        return;
    SelectAll(TfrmAZSelectParams::current());
}

// Runs the selection for the whole list in the GUI thread. The window stays responsive because the
// progress callback handles pending events between steps.
void TFormDefectBodyTemp::SelectAll(const AZOptions& options)
{
    // Cleared first, or a Stop pressed in an earlier run would end this one at its first progress
    // report.
    m_stopRequested = false;
    m_stop->show();
    m_grid->setUpdatesEnabled(options.showProcess);
    // "Показывать процесс подбора" cannot change while the run goes on.
    if (frmAZSelectParams)
        frmAZSelectParams->showProcessBox()->setEnabled(false);
    // The destructor puts the controls back on every way out, including an exception from
    // SelectAZLines. It runs after the final Refresh, so a grid with updates switched off is
    // redrawn with the new rows. The shared dialog is tested again because it may have been
    // destroyed during the run.
    struct Restore {
        TFormDefectBodyTemp* w;
        ~Restore()
        {
            w->m_stop->hide();
            w->m_grid->setUpdatesEnabled(true);
            if (frmAZSelectParams)
                frmAZSelectParams->showProcessBox()->setEnabled(true);
        }
    } restore{this};
    // The stored setting is forced into 0 to 11, with 5 passed as the default: 14 becomes 11 and
    // -3 becomes 0.
    const int expireIndex = std::clamp(m_s.dm->getParamInt(QStringLiteral("Params"), QStringLiteral("ExpireDate"), 5), 0, 11);
    SelectAZLines(*m_s.dm, m_header, options, QDate::currentDate(), expireIndex, [this](int i, int n) {
        // A Qt progress bar with the range 0 to 0 shows an endless busy animation, so an empty
        // list uses a maximum of 1.
        m_progress->setRange(0, std::max(1, n));
        m_progress->setValue(i);
        m_progress->repaint();
        // Lets a click on Stop reach its handler in the middle of the run; the line below then
        // returns false.
        QCoreApplication::processEvents();
        return !m_stopRequested;
    });
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    Refresh();
}

// Puts the selected offers into the order through PlaceAZLines and tells the user how many lines
// were placed and how many with zero need were moved to another list. The missing lines service is
// checked first, before anything is written.
void TFormDefectBodyTemp::Place()
{
    if (!m_s.lines)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    // Placing a finished list again would order its lines twice.
    if (HeaderStatus(*m_s.dm, m_header) == 3
        && !kit::ui::askYesNo(QStringLiteral("Дефектура уже размещена в заказе. Разместить её ещё раз?"), this))
        return;
    const PlaceResult r = PlaceAZLines(*m_s.dm, *m_s.lines, m_header);
    // Each outcome adds its own sentence, so the user may see one, both or, when neither count is
    // above 0, no message at all.
    QStringList said;
    if (r.placed > 0)
        said << QStringLiteral("Сохранено в заказе %1 позиций").arg(r.placed);
    // Lines with an offer that were not ordered would otherwise vanish from this list unnoticed.
    if (r.zeroNeed > 0)
        said << QStringLiteral("Не заказано позиций с требуемым количеством 0: %1. Они перенесены в автозаказ №%2.")
                    .arg(r.zeroNeed)
                    .arg(r.newHeaderId);
    if (!said.isEmpty())
        kit::ui::showInfo(said.join(QLatin1Char('\n')), this);
    Refresh();
}

// Manual choice for the current line: asks for the options if needed, shows the candidates and
// stores the accepted offer. Leaving at any step before StoreAZChoice keeps the line's offer
// unchanged.
void TFormDefectBodyTemp::PickLine()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const std::int64_t lineId = m_model->value(row, u"ID").asInt64();
    // The options are asked once per run before the first pick; they can only be confirmed.
    if (!TfrmAZSelectParams::shownOnce()) {
        if (TfrmAZSelectParams::Ask(*m_s.dm, false, this) != QDialog::Accepted)
            return;
    }
    // The grid's rows carry no PRICE_ID, so it is read from the database. A line without an offer
    // yields 0, which makes LoadOffers start on the cheapest candidate.
    const std::int64_t currentPrice =
        m_s.dm->QueryValue(QStringLiteral("SELECT COALESCE(PRICE_ID, 0) FROM TBL_DEFEC_LINES WHERE ID = :ID"),
                           {{QStringLiteral("ID"), qlonglong(lineId)}})
            .asInt64();
    // Owns the temporary dialog, if one is built, until the method ends. The chosen id, lowest
    // price and count are read from the dialog after it closes, so it must outlive runModal.
    std::unique_ptr<TfrmSelectAZPosition> own;
    TfrmSelectAZPosition* dialogPtr = frmSelectAZPosition.data();
    if (!dialogPtr) {
        own = std::make_unique<TfrmSelectAZPosition>(*m_s.dm, this);
        dialogPtr = own.get();
    }
    TfrmSelectAZPosition& dialog = *dialogPtr;
    dialog.LoadOffers(lineId, TfrmAZSelectParams::current().groupId, currentPrice);
    // OK can also be pressed on an empty list or with no row selected; neither may overwrite the
    // line's offer.
    if (kit::ui::runModal(dialog) != QDialog::Accepted || dialog.offerCount() == 0 || dialog.selectedId() == 0)
        return;
    StoreAZChoice(*m_s.dm, lineId, dialog.selectedId(), dialog.minPrice(), dialog.offerCount());
    Refresh();
}
