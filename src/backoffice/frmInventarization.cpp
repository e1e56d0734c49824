/*
 * Runs one inventory sheet: reload copies its rows from the database into m_table, which the grid
 * shows, and LoadInventorySheet reads the header that decides whether the sheet can be edited.
 * Edits arrive by two paths, the grid's own editor (postEdit) and keys gathered in m_buffer
 * (gridKey, gridEnter, applyTyped); both write the current row back with SaveSheetRow. A search or
 * scan that finds no row leads through gridEnter to the found-goods dialog, which counts an
 * existing batch or adds a row. The whole-sheet commands and the closing work in the database by
 * sheet id, and the window then reads the result again. OpenInventorySheet has to run before the
 * other operations, since they rely on m_sheetId and m_header.
 */
#include "backoffice/frmInventarization.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/FormInventoryEnd.h"
#include "backoffice/FormInventoryFoundGoods.h"
#include "backoffice/FormStartInvent.h"
#include "backoffice/InventoryClosing.h"
#include "backoffice/StockLimits.h"
#include "backoffice/frmSetFasovka.h"
#include "kit/fb/table_model.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <unordered_map>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kit::Decimal;
using kit::fb::Value;
namespace inv = backoffice::inventory;

namespace {

const QString kDesignCaption = QStringLiteral("Инвентаризационная ведомость");
constexpr int kSearchDelayMs = 5000;
// The found-goods dialog lists the sheet's matching rows only below this many.
constexpr int kBatchLimit = 500;

// The columns whose Enter with typed text saves the row.
const QStringList& editableFields()
{
    // These match the columns built with rw in the constructor. On a column outside this list
    // gridEnter treats the typed text as a code or a name to look for, so a new editable column
    // has to be added here too.
    static const QStringList f = {QStringLiteral("REAL_BALANCE"), QStringLiteral("PRICE_DISTRIB"),
                                  QStringLiteral("PRICE_ROZN"),   QStringLiteral("SERIES_TOVAR"),
                                  QStringLiteral("GDATE"),        QStringLiteral("EAN13"),
                                  QStringLiteral("FASOVKA")};
    return f;
}

bool isGuarded(const QString& field)
{
    // These fields hold numbers that must pass guardProblem before they reach m_table. The others
    // are stored as text, date or whole number without that check.
    return field == u"CUR_BALANCE" || field == u"REAL_BALANCE" || field == u"PRICE_DISTRIB" || field == u"PRICE_ROZN";
}

std::optional<Decimal> parseNumber(const QString& text)
{
    // A decimal comma is accepted as well as a point: " 12,5 " is trimmed and becomes "12.5". Text
    // that is not a number gives an empty result, not zero, so the caller can tell a typing
    // mistake from a real 0.
    QString t = text.trimmed();
    t.replace(u',', u'.');
    return Decimal::tryParse(t);
}

// A null quantity or price reads as zero, so a row that was never counted compares like a row
// counted as 0.
Decimal decimalOf(const Value& v) { return v.isNull() ? Decimal::fromInt(0) : v.asDecimal(); }

QIcon markIcon(const QColor& colour)
{
    QPixmap pm(12, 12);
    pm.fill(colour);
    return QIcon(pm);
}

// Any answer other than Yes comes back as false. With defaultNo the No button is preselected, so a
// stray Enter does not confirm the question.
bool yesNo(const QString& text, QWidget* parent, bool defaultNo = false)
{
    kit::ui::MessageRequest r;
    r.caption = QStringLiteral("Подтверждение");
    r.text = text;
    r.icon = kit::ui::Icon::Question;
    r.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    r.defaultButton = defaultNo ? kit::ui::Button::No : kit::ui::Button::Yes;
    r.parent = parent;
    return kit::ui::message(r) == kit::ui::Button::Yes;
}

}  // namespace

// Builds the widgets and connects them but loads nothing. The model has no table until the first
// reload, and the totals start as zero with two decimals until UpdateInventoryTotals computes
// them.
TfrmInventarization::TfrmInventarization(InventoryWindowServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services)), m_totals{Decimal::fromScaled(0, 2), Decimal::fromScaled(0, 2)}
{
    setCaption(kDesignCaption);
    // The print menu is keyed by the design caption, never the numbered title.
    setProperty("printCaption", kDesignCaption);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_finish = bar->addAction(QStringLiteral("Закончить"));
    m_actionsMenu = new QMenu(this);
    m_actionsButton = new QToolButton(this);
    m_actionsButton->setText(QStringLiteral("Действия"));
    m_actionsButton->setMenu(m_actionsMenu);
    m_actionsButton->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(m_actionsButton);
    m_refresh = bar->addAction(QStringLiteral("Обновить"));
    m_print = bar->addAction(QStringLiteral("Печать"));
    m_printMenu = new QMenu(this);
    layout->addWidget(bar);

    // Turns a member function into a slot that runs under kit::ui::guarded. The commands touch the
    // database and can throw, and Qt does not support an exception leaving a slot. The pointer fn
    // is captured by value because the slot outlives this constructor.
    auto guard = [this](void (TfrmInventarization::*fn)()) {
        return [this, fn] { kit::ui::guarded([this, fn] { (this->*fn)(); }, this); };
    };
    connect(m_actionsMenu->addAction(QStringLiteral("Прировнять остатки к текущим по программе")), &QAction::triggered,
            this, guard(&TfrmInventarization::EqualiseToBook));
    connect(m_actionsMenu->addAction(QStringLiteral("Прировнять остатки к нулю")), &QAction::triggered, this,
            guard(&TfrmInventarization::EqualiseToZero));
    m_actionsMenu->addSeparator();
    connect(m_actionsMenu->addAction(QStringLiteral("Начать новую коробку для печати")), &QAction::triggered, this,
            guard(&TfrmInventarization::NewBox));
    QAction* finishBox = m_actionsMenu->addAction(QStringLiteral("Закончить коробку"));
    connect(finishBox, &QAction::triggered, this, guard(&TfrmInventarization::FinishBox));
    if (!m_s.showPrintList)
        finishBox->setToolTip(QStringLiteral("Список для печати недоступен в этой версии программы"));
    m_actionsMenu->addSeparator();
    connect(m_actionsMenu->addAction(QStringLiteral("Параметры")), &QAction::triggered, this,
            guard(&TfrmInventarization::Parameters));
    // This action has no menu entry and works by Ctrl+Insert alone. It has to be added to the
    // window itself for the shortcut to exist, and the context lets it fire while the focus is in
    // a child such as the grid or the search box.
    m_addToBox = new QAction(QStringLiteral("Добавить строку в текущую коробку"), this);
    m_addToBox->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    m_addToBox->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_addToBox);
    connect(m_addToBox, &QAction::triggered, this, guard(&TfrmInventarization::AddCurrentRowToBox));
    connect(m_finish, &QAction::triggered, this, guard(&TfrmInventarization::FinishSheet));
    connect(m_refresh, &QAction::triggered, this, guard(&TfrmInventarization::RefreshList));
    connect(m_print, &QAction::triggered, this, [this] {
        kit::ui::guarded([this] {
            // The menu is filled anew at each click, just before it opens.
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            m_printMenu->popup(QCursor::pos());
        }, this);
    });

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("EditSearch"));
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(new QLabel(QStringLiteral("Фильтр:"), this));
    m_filter = new QComboBox(this);
    m_filter->addItems(inv::SheetFilterItems());
    searchRow->addWidget(m_filter);
    layout->addLayout(searchRow);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_grid->setNoDataText(QStringLiteral("Нет данных для отображения..."));
    // Field names are plain ASCII, but the titles are Cyrillic and must be decoded as UTF-8;
    // fromLatin1 would garble them.
    auto ro = [](const char* f, const char* t, int w, const char* fmt = "") {
        return kit::ui::ReadOnlyColumn(QString::fromLatin1(f), QString::fromUtf8(t), w, QString::fromLatin1(fmt));
    };
    auto rw = [&](const char* f, const char* t, int w, const char* fmt = "") {
        kit::ui::GridColumn c = ro(f, t, w, fmt);
        c.readOnly = false;
        return c;
    };
    QList<kit::ui::GridColumn> cols = {
        ro("TRADE_NAME", "Наименование", 260),
        ro("FABR_NAME", "Производитель", 150),
        rw("REAL_BALANCE", "Подсчитано", 95, "0.####"),
        ro("CUR_BALANCE", "По программе", 95, "0.####"),
        ro("CHANGE", "Разница", 70, "0.####"),
        rw("PRICE_DISTRIB", "Цена пост.", 75, "0.00"),
        rw("PRICE_ROZN", "Цена розн.", 75, "0.00"),
        rw("SERIES_TOVAR", "Серия", 90),
        rw("GDATE", "Срок годн.", 80, "dd.mm.yyyy"),
        rw("EAN13", "Штрих-код", 110),
        rw("FASOVKA", "Фасовка", 75),
        ro("NAME_DISTRIB", "Поставщик", 130),
        ro("NUM_DOC", "№ док.", 60),
        ro("DATA_DOC", "Дата док.", 80, "dd.mm.yyyy"),
        ro("PRIHOD_DOC_TOVAR", "Партия", 70),
    };
    // The footer is attached by position: index 2 is REAL_BALANCE. A column inserted before it
    // would move the sum to another field, so this index has to follow the list above.
    cols[2].footer = kit::ui::FooterKind::Sum;
    cols[2].footerFormat = QStringLiteral("0.####");
    m_grid->setColumns(cols);
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) { return postEdit(e); });
    // Called for a value the grid itself turned down. A guarded field gets the exact reason from
    // guardProblem; if that finds nothing wrong, or the field is not guarded, the general message
    // names the typed text (cut to 30 characters), the column and the row. The row bounds are
    // checked because the name is read from m_table.
    m_grid->setEditRefusedHook([this](const kit::ui::EditEvent& e) {
        const QString typed = e.value.toString();
        std::optional<Decimal> n;
        QString message = isGuarded(e.fieldName) ? guardProblem(e.modelRow, e.fieldName, typed, &n) : QString();
        if (message.isEmpty()) {
            const QString name = e.modelRow >= 0 && e.modelRow < m_table.rowCount()
                                     ? m_table.value(e.modelRow, u"TRADE_NAME").asString()
                                     : QString();
            message = QStringLiteral("Значение «%1» не подходит для столбца «%2»: %3. Строка не изменена.")
                          .arg(typed.left(30), m_grid->column(e.column).title, backoffice::LineWords(e.modelRow, name));
        }
        refuseValue(message);
    });
    // Runs for each cell drawn, so it reads m_table and makes no query. With 10 in the book and 12
    // counted, the name is bold with a green mark and the count is pink. With 10 and 10 the text
    // is grey and the mark too, but the name stays bold and the count pink. With 10 and 0 the mark
    // is red and nothing is bold.
    m_grid->setCellStyle([this](int row, int column) {
        kit::ui::CellStyle s;
        if (row < 0 || row >= m_table.rowCount())
            return s;
        const Decimal book = decimalOf(m_table.value(row, u"CUR_BALANCE"));
        const Decimal counted = decimalOf(m_table.value(row, u"REAL_BALANCE"));
        const QString field = m_grid->column(column).fieldName;
        if (counted == book)
            s.foreground = QColor(Qt::gray);
        if (field == u"REAL_BALANCE" && counted > Decimal::fromInt(0))
            s.background = QColor(255, 170, 170);
        if (field == u"TRADE_NAME") {
            if (counted > Decimal::fromInt(0)) {
                QFont f = m_grid->font();
                f.setBold(true);
                s.font = f;
            }
            // The icons are static so that they are made once, at the first drawn name cell. A
            // QPixmap needs a running GUI application, which rules out building them as globals.
            static const QIcon more = markIcon(QColor(0, 150, 0));
            static const QIcon same = markIcon(QColor(128, 128, 128));
            static const QIcon less = markIcon(QColor(200, 0, 0));
            s.icon = counted > book ? more : (counted < book ? less : same);
        }
        return s;
    });
    layout->addWidget(m_grid, 1);
    m_gridMenu = new QMenu(this);

    auto* totals = new QGridLayout;
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
    m_startSum = new QLabel(this);
    m_actualSum = new QLabel(this);
    m_difference = new QLabel(this);
    m_percent = new QLabel(this);
    totals->addWidget(label("Сумма на начало инвентаризации:"), 0, 0);
    totals->addWidget(m_startSum, 0, 1);
    totals->addWidget(label("Сумма по факту:"), 0, 2);
    totals->addWidget(m_actualSum, 0, 3);
    totals->addWidget(label("Сумма расхождения:"), 1, 0);
    totals->addWidget(m_difference, 1, 1);
    totals->addWidget(label("Процент расхождения:"), 1, 2);
    totals->addWidget(m_percent, 1, 3);
    totals->setColumnStretch(4, 1);
    layout->addLayout(totals);

    // Each keystroke restarts the single-shot timer, so the list is read once, five seconds after
    // typing stops, and not for each letter. Enter does not wait for it. The signal is textEdited,
    // which setText and clear do not emit, so text placed by the code does not start a delayed
    // search.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(kSearchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { ApplySheetFilter(); }, this); });
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_searchTimer.start(); });
    // Connected after addItems on purpose: filling an empty combo box moves its index from -1 to
    // 0, and that signal would otherwise start a reload before a sheet is open.
    connect(m_filter, &QComboBox::currentIndexChanged, this,
            [this] { kit::ui::guarded([this] { ApplySheetFilter(); }, this); });
    m_search->installEventFilter(this);
    m_grid->installEventFilter(this);

    // One dialog serves the whole life of the window, so it keeps its fields from one use to the
    // next and each caller has to set those it cares about. Its callbacks pass m_found as the
    // parent so that messages appear over the dialog and not behind it.
    m_found = new TFormInventoryFoundGoods(this);
    m_found->findName = [this] { kit::ui::guarded([this] { findNameForDialog(false); }, m_found); };
    m_found->findProducer = [this] { kit::ui::guarded([this] { findNameForDialog(true); }, m_found); };
    m_found->addName = [this] { kit::ui::guarded([this] { addNameFromDialog(); }, m_found); };
}

TfrmInventarization::~TfrmInventarization()
{
    // The model is a child of this window and is destroyed by the base class, after the member
    // m_table is already gone. Detaching the table here keeps the model from holding a dangling
    // pointer in between.
    m_model->setTable(nullptr);
}

int TfrmInventarization::column(const QString& field) const { return m_grid->findColumn(field); }

// --- loading ----------------------------------------------------------------------------------------

void TfrmInventarization::OpenInventorySheet(int id)
{
    // Set first, because both steps below select by it. The header is read last, so it is what
    // finally sets the title and the read-only state.
    m_sheetId = id;
    reload(std::nullopt);
    LoadInventorySheet();
}

void TfrmInventarization::LoadInventorySheet()
{
    // Reads the header again and puts everything that depends on it in line: title, buttons,
    // shortcut, grid and model. Parameters and FinishSheet call it after changing the header, so a
    // sheet that has just been closed turns read-only through this same code.
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    m_header = inv::ReadSheetHeader(tr, m_sheetId);
    tr.commit();
    // After this failure m_header is empty, and postEdit, gridKey and FinishSheet treat an empty
    // header like a closed sheet.
    if (!m_header)
        throw std::runtime_error(QStringLiteral("Инвентаризационная ведомость №%1 не найдена.").arg(m_sheetId).toStdString());
    setCaption(inv::SheetCaption(*m_header));
    const bool open = m_header->isOpen();
    m_finish->setEnabled(open);
    m_actionsButton->setEnabled(open);
    m_addToBox->setEnabled(open);
    m_grid->setGridReadOnly(!open);
    m_model->setReadOnly(!open);
}

void TfrmInventarization::reload(std::optional<std::int64_t> locate)
{
    // The row id and the column are taken before the model loses its table, since the current cell
    // cannot be relied on afterwards. A row given by the caller wins over the current one; 0 means
    // there is none to return to.
    const std::int64_t keep = locate ? *locate : currentRowId();
    const int keepColumn = m_grid->currentIndex().isValid() ? m_grid->currentIndex().column() : column(QStringLiteral("TRADE_NAME"));
    // The search box and the found-goods dialog both narrow the list. A barcode in the search box
    // wins over the dialog's; the name part comes from the dialog. After ApplySheetFilter the
    // dialog's parts are empty and the search box alone decides.
    inv::SheetSelection selection = inv::SelectionForSearch(m_search->text(), inv::SheetFilterKind(m_filter->currentIndex()));
    selection.ean13 = selection.ean13.isEmpty() ? m_dialogEan : selection.ean13;
    selection.nameContains = m_dialogName;
    const inv::SheetQuery q = inv::SheetListQuery(m_sheetId, selection);
    // The model must let go of the table before it is replaced below, or the grid could ask for
    // rows of a table that is being rebuilt.
    m_model->setTable(nullptr);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, q.sql, q.params);
    m_table = kit::fb::MemTable();
    m_table.setStructureFrom(*ds);
    m_table.appendFrom(*ds);
    tr.commit();
    m_model->setTable(&m_table);
    // If the wanted row is no longer in the list, for example because the filter hides it,
    // locateRow changes nothing and the first row becomes current. An empty list is left without a
    // current cell.
    if (keep != 0)
        locateRow(keep);
    if (!m_grid->currentIndex().isValid() && m_table.rowCount() > 0)
        m_grid->setCurrentIndex(m_model->index(0, 0));
    // The row was chosen above without regard to the column; this puts the cursor back in the
    // column where the clerk was working.
    if (m_grid->currentIndex().isValid() && keepColumn >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->currentIndex().row(), keepColumn));
    m_grid->refreshFooters();
    UpdateInventoryTotals();
}

// A sale posted or taken back while the sheet is open moves the counted quantities of its goods
// in the database (TBL_CHECK_INV_SALED), behind this window. The counts are read again when the
// window shows and before a row is saved, so that the window shows them and a row saved from it
// never writes an old count back over the sale.
void TfrmInventarization::refreshCounts()
{
    if (m_sheetId <= 0 || m_table.rowCount() == 0)
        return;
    // The stored counts are read completely and the transaction is finished before the table is
    // touched. The map is keyed by row id because the list may be filtered and in another order
    // than the query.
    std::unordered_map<std::int64_t, Value> stored;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, REAL_BALANCE FROM TBL_INVENTARIZATION WHERE INV_ID = :S"),
                                 {{QStringLiteral("S"), m_sheetId}});
        while (ds->next())
            stored.emplace(ds->field(0).asInt64(), ds->field(1));
        ds->close();
        tr.commit();
    }
    const int counted = m_table.fieldIndex(QStringLiteral("REAL_BALANCE"));
    if (counted < 0)
        return;
    bool changed = false;
    for (int r = 0; r < m_table.rowCount(); ++r) {
        // A listed row that is no longer stored keeps what it shows; only a reload removes it.
        const auto it = stored.find(m_table.value(r, u"ID").asInt64());
        if (it == stored.end())
            continue;
        const Value& shown = m_table.value(r, counted);
        // Null and zero count as different: a row shown as empty but stored as 0 is updated. The
        // numbers are compared only when both sides have one.
        const bool same = shown.isNull() == it->second.isNull()
                          && (shown.isNull() || shown.asDecimal() == it->second.asDecimal());
        if (same)
            continue;
        // The value goes straight into the table, behind the model, so the model has to announce
        // the change itself for the grid to show it.
        m_table.setValue(r, counted, it->second);
        emit m_model->dataChanged(m_model->index(r, counted), m_model->index(r, counted));
        changed = true;
    }
    // The totals cost another database read, so they are recomputed only when some count really
    // moved.
    if (changed) {
        m_grid->viewport()->update();
        m_grid->refreshFooters();
        UpdateInventoryTotals();
    }
}

void TfrmInventarization::ApplySheetFilter()
{
    // Stops a pending delayed search, which would otherwise read the same list a second time after
    // Enter. The dialog's barcode and name are dropped so that rows hidden by an earlier
    // found-goods dialog come back.
    m_searchTimer.stop();
    kit::ui::AppStartCursor busy;
    m_dialogEan.clear();
    m_dialogName.clear();
    reload(std::nullopt);
}

void TfrmInventarization::RefreshList()
{
    // Typed but unconfirmed text is discarded because the cursor may land on another row. Unlike
    // ApplySheetFilter, this keeps the selection left by the found-goods dialog.
    m_buffer.clear();
    reload(std::nullopt);
}

void TfrmInventarization::UpdateInventoryTotals()
{
    // The sums are computed in the database from the sheet id alone, so the filter does not affect
    // them. For the same reason they are right only after a row has been saved, not while its
    // value is just in m_table.
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    m_totals = inv::ComputeSheetTotals(tr, m_sheetId);
    tr.commit();
    m_startSum->setText(m_totals.startText());
    m_actualSum->setText(m_totals.actualText());
    m_difference->setText(m_totals.differenceText());
    m_percent->setText(m_totals.percentText());
}

void TfrmInventarization::onShow()
{
    // The tab took the numbered title; the window goes back to its design caption.
    if (!m_captionReset && isEmbedded()) {
        m_captionReset = true;
        setCaption(kDesignCaption);
    }
    // The saved layout is applied once, at the first show, while onHide saves it each time. Later
    // shows keep the columns as they stand in the grid.
    if (!m_layoutLoaded) {
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    }
    m_search->setFocus();
}

void TfrmInventarization::showEvent(QShowEvent* event)
{
    // This also runs when the clerk comes back to the window after working elsewhere, which is
    // when sales may have moved the counts. Before a sheet is opened refreshCounts returns at
    // once.
    kit::ui::Form::showEvent(event);
    kit::ui::guarded([this] { refreshCounts(); }, this);
}

void TfrmInventarization::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

// --- rows -------------------------------------------------------------------------------------------

int TfrmInventarization::currentRow() const
{
    // Gives an index into m_table, not a position in the grid, or -1 when no row is current or the
    // index lies outside the table. Callers can use a non-negative result without a further check.
    const int row = m_grid->currentModelRow();
    return row >= 0 && row < m_table.rowCount() ? row : -1;
}

std::int64_t TfrmInventarization::currentRowId() const
{
    const int row = currentRow();
    // 0 stands for no current row. Ids, unlike row numbers, stay valid across a reload, so code
    // that reloads keeps the id.
    return row < 0 ? 0 : m_table.value(row, u"ID").asInt64();
}

void TfrmInventarization::locateRow(std::int64_t rowId)
{
    // The result is a row of the table and is turned into a grid row by viewRow before it is used.
    // An id that is not listed leaves the cursor where it is.
    const int row = m_table.locate(u"ID", Value(rowId));
    if (row < 0)
        return;
    const int col = m_grid->currentIndex().isValid() ? m_grid->currentIndex().column() : 0;
    m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), col));
}

void TfrmInventarization::focusGrid(const QString& field)
{
    // Moves to the given column within the current row, or in the first row if there is none. On
    // an empty list only the keyboard focus moves.
    m_grid->setFocus();
    const int c = column(field);
    const int viewRow = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : 0;
    if (c >= 0 && m_grid->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(viewRow, c));
}

void TfrmInventarization::focusSearch()
{
    // The old text is selected so that the next scan or typed word replaces it instead of being
    // appended.
    m_search->setFocus();
    m_search->selectAll();
}

// Collects the stored fields of a row, not just the edited one, because SaveSheetRow writes them
// together. A stale value in m_table would therefore be written back as well, which is why other
// edits refresh the counts first. Null ids and a null stock line become 0.
inv::SheetRowValues TfrmInventarization::rowValues(int row) const
{
    inv::SheetRowValues v;
    auto intOf = [&](const char* f, int def) {
        const Value x = m_table.value(row, QString::fromLatin1(f));
        return x.isNull() ? def : x.asInt();
    };
    v.stockLine = m_table.value(row, u"PRIHOD_DOC_TOVAR").isNull() ? 0 : m_table.value(row, u"PRIHOD_DOC_TOVAR").asInt64();
    v.counted = decimalOf(m_table.value(row, u"REAL_BALANCE"));
    v.priceDistrib = decimalOf(m_table.value(row, u"PRICE_DISTRIB"));
    v.priceRozn = decimalOf(m_table.value(row, u"PRICE_ROZN"));
    v.tradeNameId = intOf("TRADE_NAME_ID", 0);
    v.fabrNameId = intOf("FABR_NAME_ID", 0);
    v.series = m_table.value(row, u"SERIES_TOVAR").asString();
    v.gdate = m_table.value(row, u"GDATE").asDate();
    v.ean13 = m_table.value(row, u"EAN13").asString();
    // An empty pack size counts as 1, one piece per pack, as it does in EnterPackedQuantity.
    v.fasovka = intOf("FASOVKA", 1);
    return v;
}

// Returns an empty string when the value is acceptable, otherwise the whole message for the clerk.
// Blank text means zero, so clearing a cell gives 0; "12,5" gives 12.5; text that is no number
// leaves number empty. Callers dereference number after an empty answer, so PriceProblem and
// QuantityProblem must report a problem for an empty number.
QString TfrmInventarization::guardProblem(int row, const QString& field, const QString& text,
                                         std::optional<Decimal>* number) const
{
    *number = text.trimmed().isEmpty() ? std::optional<Decimal>(Decimal::fromInt(0)) : parseNumber(text);
    QString what;
    QString problem;
    if (field == u"PRICE_DISTRIB" || field == u"PRICE_ROZN") {
        what = field == u"PRICE_DISTRIB" ? QStringLiteral("Цена пост.") : QStringLiteral("Цена розн.");
        problem = backoffice::PriceProblem(*number);
    } else {
        what = field == u"CUR_BALANCE" ? QStringLiteral("Количество по программе") : QStringLiteral("Подсчитанное количество");
        problem = backoffice::QuantityProblem(*number, false);
    }
    if (problem.isEmpty())
        return {};
    const QString name = row >= 0 && row < m_table.rowCount() ? m_table.value(row, u"TRADE_NAME").asString() : QString();
    return QStringLiteral("%1 «%2» %3: %4. Строка не изменена.")
        .arg(what, text.trimmed().left(30), problem, backoffice::LineWords(row, name));
}

void TfrmInventarization::refuseValue(const QString& message)
{
    // Told once the edit is over: a message box inside the editor's own commit would run while
    // the editor is being closed.
    QApplication::beep();
    // Queued, so the box opens when control is back in the event loop. The text is captured by
    // value, and with this window as the context the call is dropped if the window is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this, message] { kit::ui::showWarning(message, this); }, Qt::QueuedConnection);
}

// The grid calls this before it accepts an edited cell. The value is checked, put into m_table and
// saved at once; false refuses the edit. An exception from the save goes on to the caller after
// the old value is restored.
bool TfrmInventarization::postEdit(kit::ui::EditEvent& e)
{
    const int row = e.modelRow;
    if (row < 0 || row >= m_table.rowCount() || !m_header || !m_header->isOpen())
        return false;
    Value v = Value::fromVariant(e.value);
    if (isGuarded(e.fieldName)) {
        std::optional<Decimal> n;
        const QString problem = guardProblem(row, e.fieldName, v.isNull() ? QString() : v.asString(), &n);
        if (!problem.isEmpty()) {
            refuseValue(problem);
            return false;
        }
        // From here on the value is the parsed number and not the typed text. It is also handed
        // back through e.value below, so the grid shows what was saved.
        v = Value(*n);
    }
    // The save below writes the count together with the edited field. If the window shows 10 and a
    // sale has moved the stored count to 8, saving a price without this step would put 10 back.
    // When the count itself is edited, the clerk's new number is meant to win.
    if (e.fieldName != u"REAL_BALANCE")
        refreshCounts();
    // Copied after the refresh and before the change, so that a failed save can restore it and the
    // window does not show a value the database never took.
    const Value old = m_table.value(row, e.fieldName);
    m_table.setValue(row, e.fieldName, v);
    try {
        inv::SaveSheetRow(m_s.dm->DBVelmora, m_table.value(row, u"ID").asInt64(), rowValues(row));
    } catch (...) {
        m_table.setValue(row, e.fieldName, old);
        throw;
    }
    if (e.fieldName == u"EAN13" || isGuarded(e.fieldName))
        m_buffer.clear();
    e.value = v.toVariant();
    // Deferred until the grid has finished with this edit; the footers would otherwise be summed
    // while the cell is still being posted.
    QTimer::singleShot(0, this, [this] { kit::ui::guarded([this] { UpdateInventoryTotals(); m_grid->refreshFooters(); }, this); });
    return true;
}

// Saves text gathered in m_buffer, under the same rules as postEdit. Text that does not fit the
// field ends the call with a beep or a message and leaves the row as it was. The model is not
// notified here, because gridEnter reloads the list straight afterwards.
void TfrmInventarization::applyTyped(const QString& field, const QString& text)
{
    const int row = currentRow();
    if (row < 0)
        return;
    Value v;
    if (isGuarded(field)) {
        std::optional<Decimal> n;
        const QString problem = guardProblem(row, field, text, &n);
        if (!problem.isEmpty()) {
            refuseValue(problem);
            return;
        }
        v = Value(*n);
    } else if (field == u"FASOVKA") {
        bool ok = false;
        // Pack sizes are whole numbers: "10" is taken, while "2,5" and blank text are refused.
        const int f = text.trimmed().toInt(&ok);
        if (!ok) {
            QApplication::beep();
            return;
        }
        v = Value(f);
    } else if (field == u"GDATE") {
        // Only a real calendar day in this format is accepted. Blank text is refused too, so a
        // date cannot be emptied by typing over it.
        const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
        if (!d.isValid()) {
            QApplication::beep();
            return;
        }
        v = Value(d);
    } else {
        v = Value(text.trimmed());
    }
    // As in postEdit, a save of another field must not carry an old count back over a sale.
    if (field != u"REAL_BALANCE")
        refreshCounts();
    const Value old = m_table.value(row, field);
    m_table.setValue(row, field, v);
    try {
        inv::SaveSheetRow(m_s.dm->DBVelmora, m_table.value(row, u"ID").asInt64(), rowValues(row));
    } catch (...) {
        m_table.setValue(row, field, old);
        throw;
    }
}

// --- keys ---------------------------------------------------------------------------------------------

bool TfrmInventarization::eventFilter(QObject* watched, QEvent* event)
{
    // Watches the search box and the grid for key presses. Returning true swallows the key, so the
    // widget itself never sees it.
    if (event->type() != QEvent::KeyPress)
        return kit::ui::Form::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_search) {
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            kit::ui::guarded([this] { SearchEnter(); }, this);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            kit::ui::guarded([this] {
                m_search->clear();
                ApplySheetFilter();
                m_search->setFocus();
            }, this);
            return true;
        }
        return kit::ui::Form::eventFilter(watched, event);
    }
    // While a cell editor is open the keys are left to it. Otherwise gridKey decides, and if it
    // throws, handled stays false and the key goes on to the grid.
    if (watched == m_grid && !m_grid->isEditing()) {
        bool handled = false;
        kit::ui::guarded([&] { handled = gridKey(key); }, this);
        return handled;
    }
    return kit::ui::Form::eventFilter(watched, event);
}

void TfrmInventarization::SearchEnter()
{
    // Applies the text at once. What follows depends on the number of rows found: one may be
    // counted immediately, none leads to adding goods, and otherwise the cursor moves into the
    // grid.
    ApplySheetFilter();
    const QString text = m_search->text().trimmed();
    const bool editable = m_header && m_header->isOpen();
    // Scan-and-count mode: when a code matches exactly one row and the sheet has addIfFind, each
    // scan adds one piece. Three scans of the same pack add 3. The focus returns to the search box
    // with its text selected, ready for the next scan. Two matching rows are not counted here,
    // since the right batch is unknown.
    if (editable && inv::IsGoodsCode(text) && m_table.rowCount() == 1 && m_header->addIfFind) {
        inv::AddOneCounted(m_s.dm->DBVelmora, m_table.value(0, u"ID").asInt64());
        reload(std::nullopt);
        focusSearch();
        return;
    }
    if (m_table.rowCount() == 0) {
        if (!editable)
            return;
        // Nothing was found, so the text is replayed as if it had been typed in the grid, and
        // gridEnter offers to add the goods. Empty text leaves the buffer empty, and gridEnter
        // then does nothing.
        focusGrid(QStringLiteral("TRADE_NAME"));
        m_buffer.clear();
        for (QChar c : text)
            m_buffer.type(c);
        gridEnter(true);
        return;
    }
    const int row = currentRow() >= 0 ? currentRow() : 0;
    // The cursor goes to the retail price only when that is zero and at least one piece is
    // counted. Price 0 with 3 counted leads to the price; price 0 with 0 counted leads to the
    // count first; price 45 leads to the count.
    const bool toCounted = !decimalOf(m_table.value(row, u"PRICE_ROZN")).isZero()
                           || decimalOf(m_table.value(row, u"REAL_BALANCE")) < Decimal::fromInt(1);
    focusGrid(toCounted ? QStringLiteral("REAL_BALANCE") : QStringLiteral("PRICE_ROZN"));
}

// True means the key was used here. On a closed sheet nothing is typed or changed: Enter just
// clears the buffer, F3 and F9 are swallowed, and characters go on to the grid.
bool TfrmInventarization::gridKey(QKeyEvent* key)
{
    const bool open = m_header && m_header->isOpen();
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (open)
            gridEnter(false);
        else
            m_buffer.clear();
        return true;
    case Qt::Key_Escape:
        focusSearch();
        return true;
    case Qt::Key_Backspace:
        m_buffer.backspace();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Text typed for one row must not be saved into the next, so moving the cursor drops it.
        // The key is passed on because the grid still has to move.
        m_buffer.clear();
        return false;
    case Qt::Key_F3:
        if (open)
            addCopyOfRow();
        return true;
    case Qt::Key_F9:
        if (open)
            EnterPackedQuantity();
        return true;
    default:
        break;
    }
    const QString text = key->text();
    // Characters are collected instead of reaching the grid, and take effect at Enter.
    // Combinations with Ctrl or Alt are let through so that shortcuts keep working.
    if (text.size() == 1 && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && open) {
        m_buffer.type(text.at(0));
        return true;
    }
    return false;
}

void TfrmInventarization::gridEnter(bool fromSearch)
{
    const QString buffer = m_buffer.text().trimmed();
    // A code scanned over the grid is a search, whichever column is current. SearchEnter calls
    // back with fromSearch set when it finds nothing; without that flag the two would call each
    // other endlessly.
    if (!fromSearch && inv::IsGoodsCode(buffer)) {
        m_search->setText(buffer);
        m_buffer.clear();
        SearchEnter();
        return;
    }
    const QString field = m_grid->currentIndex().isValid() ? m_grid->column(m_grid->currentIndex().column()).fieldName
                                                           : QString();
    // With nothing typed, Enter walks along the row: from the count to the retail price, and from
    // there back to the search box. In other columns it does nothing.
    if (m_buffer.isEmpty()) {
        if (field == u"REAL_BALANCE")
            focusGrid(QStringLiteral("PRICE_ROZN"));
        else if (field == u"PRICE_ROZN")
            focusSearch();
        return;
    }
    if (editableFields().contains(field)) {
        // The id is taken before the save because the reload rebuilds the rows. The reload also
        // runs after refused text and then shows the stored values. After a count the clerk goes
        // on to the next search; after another field the cursor returns to the name.
        const std::int64_t row = currentRowId();
        applyTyped(field, m_buffer.text());
        m_buffer.clear();
        reload(row);
        if (field == u"REAL_BALANCE")
            focusSearch();
        else
            focusGrid(QStringLiteral("TRADE_NAME"));
        return;
    }
    // Cleared before a dialog opens; buffer is a separate copy and still holds the text. A goods
    // code reaches this point only from the search box, as one typed in the grid has already been
    // sent to SearchEnter.
    m_buffer.clear();
    if (inv::IsGoodsCode(buffer))
        unlistedCode(buffer);
    else
        typedName(buffer);
}

// --- goods the sheet does not list -------------------------------------------------------------------

void TfrmInventarization::unlistedCode(const QString& code)
{
    // In scan-and-count mode an unknown code is passed over without a dialog.
    if (m_header->addIfFind)
        return;
    // Names are looked for in the local database first, and the platform is asked only if that
    // fails. The transaction is finished before the dialog opens, so it is not held while the
    // clerk thinks.
    std::optional<inv::RegistryName> reg;
    {
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        reg = inv::LookupRegistryName(tr, code);
        tr.commit();
    }
    if (reg) {
        m_found->setBarcode(code);
        m_found->setName(reg->tradeName, reg->tradeNameId);
        m_found->setProducer(reg->fabrName, reg->fabrNameId);
        m_found->resetQuantity();
        showFoundGoods(false);
    } else {
        m_found->setBarcode(code);
        bool named = false;
        // Both the clerk's setting and the service are needed. If no chooser is supplied, the
        // first candidate is taken; an index outside the list counts as no choice.
        if (m_useInternet && m_s.serverGet) {
            const QList<inv::Ean13Candidate> list = inv::ParseEan13Candidates(m_s.serverGet(inv::Ean13LookupPath(code)));
            if (!list.isEmpty()) {
                std::optional<int> chosen = m_s.chooseCandidate ? m_s.chooseCandidate(this, list) : std::optional<int>(0);
                if (chosen && *chosen >= 0 && *chosen < list.size()) {
                    const inv::Ean13Candidate& c = list[*chosen];
                    m_found->setName(c.tradeName, c.tradeNameId);
                    m_found->setProducer(c.fabrName, c.fabrNameId);
                    // These calls run before the dialog is shown, so cancelling the dialog does
                    // not undo them.
                    inv::StoreTradeName(m_s.dm->DBVelmora, c.tradeNameId, c.tradeName);
                    inv::StoreFabrName(m_s.dm->DBVelmora, c.fabrNameId, c.fabrName);
                    named = true;
                }
            }
        }
        // The dialog still holds the goods of its last use, so without a candidate the name and
        // the producer have to be blanked.
        if (!named) {
            m_found->setName(QString(), 0);
            m_found->setProducer(QString(), 0);
        }
        showFoundGoods(true);
    }
    reload(std::nullopt);
    m_buffer.clear();
}

void TfrmInventarization::typedName(const QString& name)
{
    // The barcode and the producer are overwritten because the shared dialog would otherwise
    // attach those of earlier goods to this name.
    m_found->setBarcode(QString());
    m_found->setName(name, -1);
    m_found->setProducer(QString(), -1);
    m_found->resetQuantity();
    showFoundGoods(false);
    focusSearch();
}

void TfrmInventarization::showFoundGoods(bool offerBatches)
{
    // The sheet list is selected by the dialog's barcode and name, and stays so afterwards.
    m_dialogEan = m_found->barcode()->text().trimmed();
    m_dialogName = m_found->name()->text().trimmed();
    reload(std::nullopt);
    QList<TFormInventoryFoundGoods::Batch> batches;
    // With 499 matching rows the dialog lists them all; with 500 or more it gets an empty list,
    // and there is no batch to pick.
    if (m_table.rowCount() < kBatchLimit) {
        for (int r = 0; r < m_table.rowCount(); ++r) {
            TFormInventoryFoundGoods::Batch b;
            b.rowId = m_table.value(r, u"ID").asInt64();
            b.ean13 = m_table.value(r, u"EAN13").asString();
            b.tradeName = m_table.value(r, u"TRADE_NAME").asString();
            b.fabrName = m_table.value(r, u"FABR_NAME").asString();
            b.series = m_table.value(r, u"SERIES_TOVAR").asString();
            b.tradeNameId = m_table.value(r, u"TRADE_NAME_ID").isNull() ? 0 : m_table.value(r, u"TRADE_NAME_ID").asInt();
            b.fabrNameId = m_table.value(r, u"FABR_NAME_ID").isNull() ? 0 : m_table.value(r, u"FABR_NAME_ID").asInt();
            b.book = decimalOf(m_table.value(r, u"CUR_BALANCE"));
            b.counted = decimalOf(m_table.value(r, u"REAL_BALANCE"));
            batches.push_back(b);
        }
    }
    m_found->setBatches(batches);
    if (m_found->showModal() != kit::ui::ModalOk)
        return;
    // The clerk may have picked a batch already on the sheet. Its row then gets the entered
    // quantity through SaveCounted, and no new row is added.
    if (offerBatches) {
        if (const auto batch = m_found->currentBatch()) {
            const Decimal q = m_found->goods().quantity;
            // The search text and the dialog's selection are removed so that the batch can be
            // found in the list. The filter box still applies.
            m_search->clear();
            ApplySheetFilter();
            m_search->setFocus();
            locateRow(*batch);
            // Confirms that the cursor really reached the batch. If the filter hides it, the code
            // falls through and handles the goods as a new row.
            if (currentRowId() == *batch) {
                inv::SaveCounted(m_s.dm->DBVelmora, *batch, q);
                reload(*batch);
                return;
            }
        }
    }
    addFoundGoods();
}

void TfrmInventarization::addFoundGoods()
{
    const inv::FoundGoodsResult r = inv::AddFoundGoodsRow(m_s.dm->DBVelmora, m_sheetId, m_found->goods());
    // A new row could be hidden by the dialog's barcode and name, so both are cleared before the
    // list is read and the cursor is put on it. If the goods are already counted, the sheet is
    // searched by their name and the cursor goes to the existing row.
    if (r.kind == inv::FoundGoodsResult::Inserted) {
        m_dialogEan.clear();
        m_dialogName.clear();
        reload(r.rowId);
    } else if (r.kind == inv::FoundGoodsResult::AlreadyCounted) {
        m_search->setText(r.tradeName);
        SearchEnter();
        locateRow(r.rowId);
    }
}

void TfrmInventarization::findNameForDialog(bool producers)
{
    // The search form is an optional service; without it the clerk is told so and the dialog keeps
    // its fields.
    if (!m_s.findName) {
        kit::ui::showInfo(QStringLiteral("Поиск наименования недоступен в этой версии программы."), m_found);
        return;
    }
    const QString text = producers ? m_found->producer()->text() : m_found->name()->text();
    const auto chosen = m_s.findName(m_found, producers, text);
    // Leaving the producer search without a choice changes nothing. Leaving the name search leads
    // on to the offer to add the name to the dictionary.
    if (producers) {
        if (chosen)
            m_found->setProducer(chosen->name, chosen->id);
        return;
    }
    if (chosen) {
        m_found->setName(chosen->name, chosen->id);
        inv::StoreTradeName(m_s.dm->DBVelmora, chosen->id, chosen->name);
        return;
    }
    kit::ui::MessageRequest r;
    r.caption = QStringLiteral("Вопрос");
    r.text = QStringLiteral("Возможно Вы хотите добавить данную позицию в справочник?");
    r.icon = kit::ui::Icon::Question;
    r.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    r.defaultButton = kit::ui::Button::No;
    r.parent = m_found;
    if (kit::ui::message(r) == kit::ui::Button::Yes) {
        // The typed text is kept, but the id it carried is reset before the attempt to add it, so
        // a failed attempt does not leave the id of other goods beside it.
        m_found->setName(m_found->name()->text(), 0);
        addNameFromDialog();
    }
}

void TfrmInventarization::addNameFromDialog()
{
    const QString name = m_found->name()->text().trimmed();
    // Names of five characters or fewer are ignored without a message; six is the shortest that is
    // sent.
    if (name.size() <= 5)
        return;
    // An id of 0 or less means failure, and a missing service is reported to the clerk in the same
    // way. The name is stored locally only once there is a real id.
    const int id = m_s.addTradeName ? m_s.addTradeName(name) : 0;
    if (id > 0) {
        m_found->setName(name, id);
        inv::StoreTradeName(m_s.dm->DBVelmora, id, name);
        kit::ui::showInfo(QStringLiteral("Позиция добавлена"), m_found);
    } else {
        kit::ui::showInfo(QStringLiteral("Ошибка добавления. Попробуйте снова"), m_found);
    }
}

void TfrmInventarization::addCopyOfRow()
{
    const std::int64_t row = currentRowId();
    if (row == 0)
        return;
    // The copy has its own id, so the reload can go straight to it, and the cursor waits in the
    // count column.
    const std::int64_t copy = inv::AddCopyOfRow(m_s.dm->DBVelmora, row);
    reload(copy);
    focusGrid(QStringLiteral("REAL_BALANCE"));
}

void TfrmInventarization::EnterPackedQuantity()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const int pack = m_table.value(row, u"FASOVKA").isNull() ? 1 : m_table.value(row, u"FASOVKA").asInt();
    // Entry by packs makes sense only for packs of two or more; for other rows F9 does nothing.
    if (pack <= 1)
        return;
    // The shared dialog is used if it exists. Otherwise a temporary one is made, and own frees it
    // when this method returns.
    std::unique_ptr<TfrmSetFasovka> own;
    TfrmSetFasovka* dialog = frmSetFasovka;
    if (!dialog) {
        own = std::make_unique<TfrmSetFasovka>(this);
        dialog = own.get();
    }
    dialog->setQuantity(decimalOf(m_table.value(row, u"REAL_BALANCE")), pack);
    if (dialog->showModal() == kit::ui::ModalOk) {
        const std::int64_t id = currentRowId();
        inv::SaveCounted(m_s.dm->DBVelmora, id, dialog->quantity());
        m_buffer.clear();
        reload(id);
    }
    focusSearch();
}

// --- whole-sheet commands ---------------------------------------------------------------------------

void TfrmInventarization::EqualiseToBook()
{
    // The two questions are answered in opposite senses: the command goes ahead on Yes to the
    // first and No to the second. Yes to the second keeps the counts already typed. EqualiseToZero
    // asks in the same way.
    if (!yesNo(QStringLiteral("Программа установит остаток по складу равным остатку по базе данных. Вы согласны?"), this))
        return;
    if (yesNo(QStringLiteral("Возможно набранный остаток требуется оставить?"), this))
        return;
    inv::SetCountedToBook(m_s.dm->DBVelmora, m_sheetId);
    RefreshList();
}

void TfrmInventarization::EqualiseToZero()
{
    if (!yesNo(QStringLiteral("Программа установит остаток по складу равным нулю. Вы согласны?"), this))
        return;
    if (yesNo(QStringLiteral("Возможно набранный остаток требуется оставить?"), this))
        return;
    // This changes the whole sheet in the database, rows hidden by the filter included, so the
    // list is read again afterwards.
    inv::SetCountedToZero(m_s.dm->DBVelmora, m_sheetId);
    RefreshList();
}

void TfrmInventarization::NewBox()
{
    // No is preselected here, and Yes to the second question stops the command so that the old box
    // can be printed first.
    if (!yesNo(QStringLiteral("Вы хотите начать новую коробку в инвентаризации?"), this, true))
        return;
    if (yesNo(QStringLiteral("Возможно Вы забыли распечатать старую коробку?"), this))
        return;
    inv::StartNewBox(m_s.dm->DBVelmora);
    RefreshList();
}

void TfrmInventarization::FinishBox()
{
    // Checked before the box is finished, so a box is not closed when its list cannot be shown.
    if (!m_s.showPrintList) {
        kit::ui::showInfo(QStringLiteral("Список для печати недоступен в этой версии программы."), this);
        return;
    }
    const QList<backoffice::PrintListRow> rows = inv::FinishBox(m_s.dm->DBVelmora, m_sheetId);
    m_s.showPrintList(this, rows);
}

void TfrmInventarization::AddCurrentRowToBox()
{
    const std::int64_t row = currentRowId();
    // The shortcut exists from the moment the window is built, so this can run before a sheet has
    // been opened.
    if (row == 0 || !m_header || !m_header->isOpen())
        return;
    inv::AddRowToBox(m_s.dm->DBVelmora, row);
}

void TfrmInventarization::Parameters()
{
    TFormStartInvent dialog(this);
    inv::CountingFlags f;
    f.addIfFind = m_header->addIfFind;
    f.qntTovarsZapros = m_header->qntTovarsZapros;
    f.findPrihod = m_header->findPrihod;
    f.addFromPrihod = m_header->addFromPrihod;
    dialog.setFlags(f, m_useInternet);
    if (dialog.showModal() != kit::ui::ModalOk)
        return;
    // The counting flags are saved with the sheet, while the internet setting lives only in this
    // window. The header is then read again, because SearchEnter and unlistedCode take addIfFind
    // from it.
    inv::SaveCountingFlags(m_s.dm->DBVelmora, m_sheetId, dialog.flags());
    m_useInternet = dialog.useInternet();
    LoadInventorySheet();
}

// --- closing -------------------------------------------------------------------------------------------

void TfrmInventarization::FinishSheet()
{
    // Closing goes through a confirmation, a check for nameless goods, the choice of documents
    // when there are differences, and the closing itself. Until CloseInventorySheet is called
    // nothing is written, so leaving at an earlier step keeps the sheet open.
    if (!m_header || !m_header->isOpen())
        return;
    kit::ui::MessageRequest q;
    q.text = QStringLiteral("Вы уверены, что хотите закрыть инвентаризационную ведомость?");
    q.icon = kit::ui::Icon::Question;
    q.buttons = kit::ui::Button::Yes | kit::ui::Button::No;
    q.parent = this;
    if (kit::ui::message(q) != kit::ui::Button::Yes)
        return;
    inv::SheetDifferences d;
    QStringList nameless;
    {
        // Both checks share one read transaction, which ends before the next dialog waits for the
        // clerk.
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        d = inv::CountSheetDifferences(tr, m_sheetId);
        nameless = inv::NamelessSurplusRows(tr, m_sheetId);
        tr.commit();
    }
    // Goods counted without a name would reach the stock as nameless lines: the sheet stays open
    // until the clerk zeroes those rows and adds the goods again with a name.
    if (!nameless.isEmpty()) {
        kit::ui::showError(inv::NamelessRowsMessage(nameless), this);
        return;
    }
    inv::CloseSheetOptions o;
    o.userId = m_s.dm->UserID;
    o.nextInvoiceId = m_s.nextInvoiceId;
    o.invoiceRenumbering = m_s.invoiceRenumbering ? m_s.invoiceRenumbering() : 0;
    // Without differences there is nothing to ask, and the sheet is closed with the default
    // choices in o.
    if (d.nothingToBook()) {
        inv::CloseInventorySheet(m_s.dm->DBVelmora, m_sheetId, o);
        kit::ui::showInfo(QStringLiteral("Операция выполнена успешно."), this);
    } else {
        // The dialog is told which kinds of difference exist: 3 surplus rows and no losses pass
        // true and false.
        TFormInventoryEnd dialog(m_s.dm->DBVelmora, *m_s.dm, d.surplusRows > 0, d.lossRows > 0, this);
        if (dialog.showModal() != kit::ui::ModalOk)
            return;
        o.makeInvoice = dialog.makeInvoice();
        o.reasonId = dialog.reasonId();
        o.makeCheck = dialog.makeCheck();
        o.payTypeId = dialog.payTypeId();
        {
            // The inner block ends the busy cursor before the message box appears.
            kit::ui::AppStartCursor busy;
            inv::CloseInventorySheet(m_s.dm->DBVelmora, m_sheetId, o);
        }
        kit::ui::showInfo(QStringLiteral("Инвентаризационная ведомость закрыта, по завершению созданы накладные."), this);
    }
    // Reading the header again makes the window read-only, but it also puts the numbered title
    // back. An embedded window has already given that title to its tab, so its design caption is
    // restored.
    LoadInventorySheet();
    if (m_captionReset)
        setCaption(kDesignCaption);
    reload(std::nullopt);
}

// --- printing ------------------------------------------------------------------------------------------

void TfrmInventarization::AddReportDataSets(kit::report::Report& report)
{
    // The report takes its rows from the model, so it prints the list as it is filtered on the
    // screen.
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

std::optional<QVariant> TfrmInventarization::ReportVariable(const QString& name)
{
    // The sums are taken from the labels, so the printout agrees with the screen. They cover the
    // whole sheet even when the printed rows are filtered. Names are matched without regard to
    // case, and an unknown name gives an empty result.
    if (name.compare(u"SUM_BEGIN", Qt::CaseInsensitive) == 0)
        return QVariant(m_startSum->text());
    if (name.compare(u"SUM_END", Qt::CaseInsensitive) == 0)
        return QVariant(m_actualSum->text());
    if (name.compare(u"SUM_CHANGE", Qt::CaseInsensitive) == 0)
        return QVariant(m_difference->text());
    return std::nullopt;
}

// This is the key under which AddReportDataSets registers the rows, not a caption; changing it
// changes the name a report has to use to reach them.
QString TfrmInventarization::ReportMainDataSetName() const { return QStringLiteral("Инвентаризация"); }
