/*
 * Turns the filter widgets (search text, storage, balance choice, rejected switch) into one SQL
 * statement and shows its rows in an editable grid. Changes of the filter end in search(), which
 * reads the list through m_tr, the window's long-lived transaction; reload() does the same after
 * forgetting for which storage the totals were read. Row commands take the fields of the current
 * line from the model and hand them to the hooks in m_s. Cell edits are checked, written through
 * m_tr and committed at once. ensureTransaction has to run before anything dereferences m_tr.
 */
#include "backoffice/frmAssortimentPoint.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/Expiry.h"
#include "backoffice/LabelCode.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QToolBar>
#include <QVBoxLayout>

using backoffice::BalanceChoice;
using kit::fb::Value;

namespace {

// The first three colour the name cell by the drug's attribute. The last three are backgrounds of
// the other cells, and styleOf tries them in this order: expiring, below one, zero.
const QColor kNarcotic(239, 155, 17);
const QColor kPotent(175, 37, 28);
const QColor kQuantitative(95, 125, 34);
const QColor kExpiring(246, 178, 184);
const QColor kBelowOne(0, 183, 165);
const QColor kZero(241, 225, 137);

// Positions in this list matter: the constructor puts the print button on column 0, and the
// indexes set at the end count from here, so a column inserted in the middle shifts them.
QList<kit::ui::GridColumn> stockColumns()
{
    // Columns are read-only unless the last argument is false. A column opened for editing here
    // must also pass IsEditableStockField, or postEdit refuses its values.
    auto col = [](const char* field, const char* title, int width, const char* format = "", bool readOnly = true) {
        kit::ui::GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                                        QString::fromLatin1(format));
        c.readOnly = readOnly;
        return c;
    };
    QList<kit::ui::GridColumn> cols = {
        col("TRADE_NAME", "Наименование", 260),
        col("FABR_NAME", "Производитель", 150),
        col("PRICE_ROZN", "Цена", 70, "#0.00"),
        col("QNT_BALANCE", "Остаток", 60, "0.####"),
        col("QNT_RESERVED", "Резерв", 55, "0.####"),
        col("EAN13", "Штрих-код", 105, "", false),
        col("GDATE", "Срок годности", 90, "dd.mm.yyyy", false),
        col("MNN_NAME", "МНН", 60),
        col("SERIES_TOVAR", "Серия", 80),
        col("IS_GNVLS", "ЖНВЛП", 62),
        col("DATA_DOC", "Дата прихода", 85, "dd.mm.yyyy"),
        col("DISTRIB_NAME", "Поставщик", 130),
        col("FASOVKA", "Фасовка", 70, "", false),
        col("DISCOUNT_PROC", "Скидка, %", 60, "0.##", false),
        col("SHELF_NAME", "Полка", 80, "", false),
    };
    // Counted from zero, 9 is IS_GNVLS, 13 is DISCOUNT_PROC and 14 is SHELF_NAME.
    cols[9].checkBoxes = true;
    cols[13].visible = false;
    cols[14].visible = false;
    return cols;
}

QString notAvailableText(const QString& what)
{
    return QStringLiteral("Команда \"%1\" недоступна в этой версии программы.").arg(what);
}

} // namespace

// Builds the widgets, connects them, then opens the transaction and fills the storage box. No
// stock is read here: the first list comes from onShow or showForAnalysis.
TfrmAssortimentPoint::TfrmAssortimentPoint(StockBrowserServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Остатки на складе"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* refresh = bar->addAction(QStringLiteral("Обновить"));
    refresh->setObjectName(QStringLiteral("ToolButtonRefresh"));
    QAction* print = bar->addAction(QStringLiteral("Печать"));
    print->setObjectName(QStringLiteral("ToolButton4"));
    m_printMenu = new QMenu(this);
    // The window's own item comes first and stays; the print menu's templates follow it.
    m_printMenu->addAction(QStringLiteral("Печать ценников/этикеток/стелажек"), this,
                           [this] { kit::ui::guarded([this] { showPrintList(); }, this); });
    bar->addSeparator();
    m_totals = new QLabel(bar);
    bar->addWidget(m_totals);
    layout->addWidget(bar);

    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("EditSearch"));
    row1->addWidget(m_search, 2);
    row1->addSpacing(12);
    row1->addWidget(new QLabel(QStringLiteral("Склад:"), this));
    m_points = new QComboBox(this);
    m_points->setMinimumWidth(180);
    row1->addWidget(m_points, 1);
    m_rejected = new QCheckBox(this);
    // Stays hidden until updateTotals finds rejected lines at the chosen storage; openList ignores
    // its tick while it is hidden.
    m_rejected->setVisible(false);
    row1->addWidget(m_rejected);
    layout->addLayout(row1);

    auto* radios = new QHBoxLayout;
    m_balance = new QButtonGroup(this);
    const QStringList captions = backoffice::BalanceChoiceCaptions();
    // The button id is the caption's index, and balanceChoice casts that id to BalanceChoice, so
    // the captions must follow the order of the enum.
    for (int i = 0; i < captions.size(); ++i) {
        auto* r = new QRadioButton(captions[i], this);
        m_balance->addButton(r, i);
        radios->addWidget(r);
    }
    m_balance->button(0)->setChecked(true);
    radios->addStretch(1);
    layout->addLayout(radios);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    QList<kit::ui::GridColumn> cols = stockColumns();
    kit::ui::EditButton button;
    button.text = QStringLiteral("…");
    button.hint = QStringLiteral("Распечатать этикетки/ценники");
    button.onClick = [this](int row) { kit::ui::guarded([this, row] { addToPrintList(row); }, this); };
    cols[0].editButtons << button;
    m_grid->setColumns(cols);
    m_grid->setNoDataText(QString());
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) { return postEdit(e); });
    m_grid->setCellStyle([this](int row, int column) { return styleOf(row, column); });
    layout->addWidget(m_grid, 1);
    m_layoutMenu = new QMenu(this);

    m_rowMenu = new QMenu(this);
    m_actHistory = m_rowMenu->addAction(QStringLiteral("Движение товара"));
    m_actHistory->setShortcut(QKeySequence(Qt::Key_F3));
    m_actOrder = m_rowMenu->addAction(QStringLiteral("Заказать"));
    m_actOrder->setShortcut(QKeySequence(Qt::Key_F2));
    m_actInvoice = m_rowMenu->addAction(QStringLiteral("Посмотреть в накладной"));
    m_actBrak = m_rowMenu->addAction(QStringLiteral("Просмотр информации о забраковке"));
    m_actBrak->setShortcut(QKeySequence(Qt::Key_F6));
    QMenu* attrs = m_rowMenu->addMenu(QStringLiteral("Признаки"));
    const char* attrCaptions[3] = {"Наркотические ЛС", "Сильнодействующие ЛС", "ПКУ"};
    const int keys[3] = {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3};
    // Attribute ids run on from AttributeNarcotic in the order of the captions: with 10 as the
    // first, i = 2 toggles 12. The Ctrl keys keep these shortcuts apart from the plain F2 and F3
    // above.
    for (int i = 0; i < 3; ++i) {
        m_actAttr[i] = attrs->addAction(QString::fromUtf8(attrCaptions[i]));
        m_actAttr[i]->setCheckable(true);
        m_actAttr[i]->setShortcut(QKeySequence(Qt::CTRL | keys[i]));
        const int attribute = backoffice::AttributeNarcotic + i;
        connect(m_actAttr[i], &QAction::triggered, this,
                [this, attribute] { kit::ui::guarded([this, attribute] { toggleAttribute(attribute); }, this); });
    }
    // The actions are added to the window as well as to the menu, so their keys work while the
    // menu is closed. The context limits them to focus inside this window, so the same keys can
    // serve other windows.
    for (QAction* a : {m_actHistory, m_actOrder, m_actInvoice, m_actBrak, m_actAttr[0], m_actAttr[1], m_actAttr[2]}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    connect(m_actHistory, &QAction::triggered, this, [this] { kit::ui::guarded([this] { openGoodsHistory(); }, this); });
    connect(m_actOrder, &QAction::triggered, this, [this] { kit::ui::guarded([this] { orderFromPrice(); }, this); });
    connect(m_actInvoice, &QAction::triggered, this, [this] { kit::ui::guarded([this] { openInvoice(); }, this); });
    connect(m_actBrak, &QAction::triggered, this, [this] { kit::ui::guarded([this] { showRejectedBatch(); }, this); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates, hence the mapping through viewport(). The
    // actions are brought up to date before the menu opens.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        prepareRowMenu();
        m_rowMenu->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    // Shortcuts obey the enabled state of their actions, so it has to follow the current line even
    // when the menu is not opened. The connection comes after setModel, because that call gives
    // the view a new selection model.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { prepareRowMenu(); });

    // Each typed change restarts the 1.5 second wait, so a word typed without long pauses costs
    // one query.
    m_timer.setSingleShot(true);
    m_timer.setInterval(1500);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { search(); }, this); });
    // textEdited fires for the user's typing alone; clear() and setText() from code do not start
    // the timer.
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_timer.start(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // Without this a pending timer would repeat the search for the same text after Enter.
        m_timer.stop();
        kit::ui::guarded([this] { search(); }, this);
    });
    m_search->installEventFilter(this);
    m_grid->installEventFilter(this);

    connect(refresh, &QAction::triggered, this, [this] { kit::ui::guarded([this] { reload(); }, this); });
    connect(print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
    // activated, idClicked and clicked report user actions only. Setting the same widgets from
    // code, as fillPoints, setStorage and setBalanceChoice do, therefore starts no reload.
    connect(m_points, &QComboBox::activated, this, [this] { kit::ui::guarded([this] { reload(); }, this); });
    connect(m_balance, &QButtonGroup::idClicked, this, [this] { kit::ui::guarded([this] { reload(); }, this); });
    connect(m_rejected, &QCheckBox::clicked, this, [this](bool on) {
        kit::ui::guarded([this, on] {
            // Switching on drops the other filters, so that rejected lines are not hidden by an
            // old search text, balance choice or storage. Switching off keeps the filters as they
            // are.
            if (on) {
                m_search->clear();
                m_balance->button(0)->setChecked(true);
                m_points->setCurrentIndex(0);
            }
            reload();
        }, this);
    });

    // fillPoints reads through *m_tr, so the transaction must be there first.
    ensureTransaction();
    fillPoints();
}

// The model lets go of its table before the transaction it was read in ends. The commit runs under
// guarded so that a database error does not leave the destructor as an exception.
TfrmAssortimentPoint::~TfrmAssortimentPoint()
{
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

// The object is created on the first call and reused afterwards; start() is called every time,
// also when the transaction already exists.
void TfrmAssortimentPoint::ensureTransaction()
{
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    m_tr->start();
}

// Keeps the storage id as item data, where storageId() reads it back. The entry whose caption ends
// in the main-storage mark is preselected: if the second of three captions has it, index 1 is
// chosen. With no such caption it is index 0, with several the last one.
void TfrmAssortimentPoint::fillPoints()
{
    const auto points = backoffice::ReadPointChoices(*m_tr, m_s.dm->DefaultStorageID, QStringLiteral("<все>"));
    m_points->clear();
    int preselect = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        m_points->addItem(points[i].caption, points[i].id);
        if (points[i].caption.endsWith(QStringLiteral(" (Основной)")))
            preselect = int(i);
    }
    m_points->setCurrentIndex(preselect);
}

// The print menu is built on each show, the grid layout is loaded on the first one. In analysis
// mode the search text and the list prepared by showForAnalysis are left alone; otherwise the
// window opens with an empty search and fresh totals.
void TfrmAssortimentPoint::onShow()
{
    if (!m_layoutLoaded) {
        // Set before the load, so a load that fails is not tried again on the next show.
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_layoutMenu, this, QString(), m_grid);
    }
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    if (!m_s.backToAnalysis) {
        m_search->clear();
        reload();
    }
    m_search->setFocus();
}

void TfrmAssortimentPoint::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

void TfrmAssortimentPoint::setBalanceChoice(BalanceChoice choice) { m_balance->button(int(choice))->setChecked(true); }
// checkedId() is -1 when no button is checked; max turns that into the first choice.
BalanceChoice TfrmAssortimentPoint::balanceChoice() const { return BalanceChoice(std::max(0, m_balance->checkedId())); }

// findData returns -1 for an id that is not in the box, and the first entry is taken instead. The
// list is not read again here; the caller does that.
void TfrmAssortimentPoint::setStorage(int storageId)
{
    const int i = m_points->findData(storageId);
    m_points->setCurrentIndex(i < 0 ? 0 : i);
}

int TfrmAssortimentPoint::storageId() const { return m_points->currentData().toInt(); }

// Changes the tick without the effects of a click: the other filters stay and nothing is reloaded.
void TfrmAssortimentPoint::setRejectedOnly(bool on) { m_rejected->setChecked(on); }

// Needs a started transaction, and the rejected switch already updated for the current storage;
// search() sees to both.
void TfrmAssortimentPoint::openList()
{
    backoffice::StockFilter f;
    f.balance = balanceChoice();
    f.storageId = storageId();
    f.search = m_search->text();
    // isHidden() is true only if the switch itself was hidden. isVisible() would also be false
    // while the whole window is not shown yet, and the condition would be lost.
    f.rejectedOnly = m_rejected->isChecked() && !m_rejected->isHidden();
    const backoffice::StockStatement st = backoffice::BuildStockStatement(f);
    kit::fb::Statement statement(*m_tr, st.sql);
    statement.set(st.params);
    m_model->setDataset(statement.open());
    // The first rows at once (the grid fetches the rest as it scrolls).
    if (m_model->canFetchMore({}))
        m_model->fetchMore({});
}

void TfrmAssortimentPoint::reload()
{
    // An empty optional differs from every storage id, which makes search() read the totals again.
    m_totalsStorage.reset();
    search();
}

// Remembers the current line by its id, refills the model and puts the cursor back. The totals
// come before the list because they decide whether the rejected switch takes part in the filter.
void TfrmAssortimentPoint::search()
{
    // A call that arrives while a search is still running is dropped.
    if (m_reloading)
        return;
    m_reloading = true;
    // Clears the flag on every way out, exceptions included; a flag left set would make all later
    // searches return at once.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_reloading};
    kit::ui::AppStartCursor busy;
    m_timer.stop();
    ensureTransaction();
    const int row = m_grid->currentModelRow();
    // Read before the refill, since row numbers mean nothing in the new list. 0 stands for no
    // current line.
    const std::int64_t keep = row >= 0 ? lineValue(row, QStringLiteral("ID")).asInt64() : 0;
    m_tr->commitRetaining();
    // The totals and the rejected-batch switch depend on the point alone: a search (a scanned
    // label reads one row) does not count the whole stock again. The switch first: when it is
    // hidden its condition is off.
    if (m_totalsStorage != storageId())
        updateTotals();
    openList();
    m_grid->refreshFooters();
    // When the old line is no longer listed the first row becomes current; an empty list gets no
    // current row.
    if (keep == 0 || !selectLine(keep)) {
        if (m_model->rowCount() > 0)
            m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    }
    // The refill can put another line under an unchanged index, so the actions are set here
    // without relying on currentChanged.
    prepareRowMenu();
}

void TfrmAssortimentPoint::updateTotals()
{
    const int storage = storageId();
    const backoffice::StockTotals totals = backoffice::ReadStockTotals(*m_tr, storage);
    m_totals->setText(QStringLiteral("%1 руб.").arg(backoffice::FormatRoubles(totals.retail)));
    m_totals->setToolTip(QStringLiteral("Закупочная сумма %1 руб.").arg(backoffice::FormatRoubles(totals.purchase)));
    const int rejected = backoffice::CountRejectedLines(*m_tr, storage);
    m_rejected->setText(backoffice::RejectedSwitchCaption(rejected));
    m_rejected->setVisible(rejected > 0);
    // Written last: if one of the reads above throws, the storage does not count as read and the
    // next search tries again.
    m_totalsStorage = storage;
}

// Looks through the loaded rows, then fetches another portion and starts over. For an id that is
// not in the list this reads every row before it returns false.
bool TfrmAssortimentPoint::selectLine(std::int64_t id)
{
    while (true) {
        const int idField = m_model->table().fieldIndex(u"ID");
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->table().value(r, idField).asInt64() == id) {
                // The loop counts model rows, while the grid's index needs a view row, so the
                // number is converted.
                const int view = m_grid->viewRow(r);
                m_grid->setCurrentIndex(m_grid->model()->index(view, 0));
                return true;
            }
        if (!m_model->canFetchMore({}))
            return false;
        m_model->fetchMore({});
    }
}

// A row out of range or an unknown field gives a null Value. Callers rely on this and may pass -1
// when there is no current line. Fields without a grid column, such as BRAK_ID, are read here too.
Value TfrmAssortimentPoint::lineValue(int modelRow, const QString& field) const
{
    const int f = m_model->table().fieldIndex(field);
    if (modelRow < 0 || f < 0 || modelRow >= m_model->rowCount())
        return Value();
    return m_model->table().value(modelRow, f);
}

int TfrmAssortimentPoint::fieldColumn(const QString& field) const { return m_grid->findColumn(field); }

// The name column shows the attribute and nothing else. In the other columns expiry goes before
// balance: an expiring line with balance 0 gets kExpiring, not kZero.
kit::ui::CellStyle TfrmAssortimentPoint::styleOf(int row, int column) const
{
    kit::ui::CellStyle s;
    if (column == fieldColumn(QStringLiteral("TRADE_NAME"))) {
        const Value a = lineValue(row, QStringLiteral("ATTRIBUTE_ID"));
        const int attribute = a.isNull() ? 0 : a.asInt();
        if (attribute >= backoffice::AttributeNarcotic && attribute <= backoffice::AttributeQuantitative) {
            s.background = attribute == backoffice::AttributeNarcotic ? kNarcotic
                         : attribute == backoffice::AttributePotent   ? kPotent
                                                                      : kQuantitative;
            s.foreground = QColor(Qt::white);
        }
        return s;
    }
    const Value g = lineValue(row, QStringLiteral("GDATE"));
    // Both settings come from hooks when given, otherwise from the system date and the default
    // number of months.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    const int months = m_s.expiryMonths ? m_s.expiryMonths() : backoffice::DefaultExpireMonths;
    if (!g.isNull() && backoffice::IsExpiring(g.asDate(), today, months)) {
        s.background = kExpiring;
        return s;
    }
    const Value b = lineValue(row, QStringLiteral("QNT_BALANCE"));
    if (b.isNull())
        return s;
    const kit::Decimal balance = b.asDecimal();
    // 0.5 gets kBelowOne and 0 gets kZero; 1 and more, as well as a negative balance, stay plain.
    if (balance > kit::Decimal() && balance < kit::Decimal::fromInt(1)) {
        s.background = kBelowOne;
        s.foreground = QColor(Qt::white);
    } else if (balance == kit::Decimal()) {
        s.background = kZero;
    }
    return s;
}

// The grid asks this before it accepts a cell; false refuses the value. The new value is checked,
// written under the line's id and committed before the grid shows it.
bool TfrmAssortimentPoint::postEdit(kit::ui::EditEvent& edit)
{
    if (!backoffice::IsEditableStockField(edit.fieldName))
        return false;
    Value stored;
    // On success the check leaves in stored the value to write, which may differ from the typed
    // one.
    if (const auto error = backoffice::CheckStockEdit(edit.fieldName, edit.value, stored)) {
        kit::ui::showError(*error, this);
        return false;
    }
    const std::int64_t id = lineValue(edit.modelRow, QStringLiteral("ID")).asInt64();
    // guarded returns false when the write or the commit fails, and the edit is then refused.
    bool ok = kit::ui::guarded([&] {
        ensureTransaction();
        backoffice::WriteStockEdit(*m_tr, id, edit.fieldName, stored);
        m_tr->commitRetaining();
    }, this);
    if (!ok)
        return false;
    // The barcode is normalised by the database (its check digit): show what was stored.
    if (edit.fieldName.compare(QLatin1String("EAN13"), Qt::CaseInsensitive) == 0 && !stored.isNull())
        stored = kit::fb::queryValue(*m_tr, QStringLiteral("SELECT EAN13 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                     {{QStringLiteral("ID"), Value(id)}});
    // The grid gets the stored form in place of the typed text.
    edit.value = stored.toVariant();
    return true;
}

// With no current line lineValue gives nulls, so every command is disabled and every attribute
// unticked. A line has one ATTRIBUTE_ID, so at most one of the three is ticked.
void TfrmAssortimentPoint::prepareRowMenu()
{
    const int row = currentRow();
    const bool has = row >= 0;
    for (QAction* a : {m_actHistory, m_actOrder, m_actInvoice, m_actAttr[0], m_actAttr[1], m_actAttr[2]})
        a->setEnabled(has);
    const Value brak = lineValue(row, QStringLiteral("BRAK_ID"));
    m_actBrak->setEnabled(has && !brak.isNull() && brak.asInt64() > 0);
    const Value attr = lineValue(row, QStringLiteral("ATTRIBUTE_ID"));
    for (int i = 0; i < 3; ++i)
        m_actAttr[i]->setChecked(!attr.isNull() && attr.asInt() == backoffice::AttributeNarcotic + i);
}

// Turns 10, 11 and 12 into the indexes 0, 1 and 2. Other numbers give nullptr, which the caller
// has to check.
QAction* TfrmAssortimentPoint::attributeAction(int attribute) const
{
    const int i = attribute - backoffice::AttributeNarcotic;
    return i >= 0 && i < 3 ? m_actAttr[i] : nullptr;
}

void TfrmAssortimentPoint::notAvailable(const QString& what) { kit::ui::showWarning(notAvailableText(what), this); }

// Passes the id of the trade name, not of the stock line. As in the other commands, no current
// line means a silent return, while a missing hook is reported.
void TfrmAssortimentPoint::openGoodsHistory()
{
    const int row = currentRow();
    if (row < 0)
        return;
    if (!m_s.openGoodsHistory)
        return notAvailable(QStringLiteral("Движение товара"));
    m_s.openGoodsHistory(lineValue(row, QStringLiteral("TRADE_NAME_ID")).asInt());
}

void TfrmAssortimentPoint::orderFromPrice()
{
    const int row = currentRow();
    if (row < 0)
        return;
    if (!m_s.orderFromPrice)
        return notAvailable(QStringLiteral("Заказать"));
    m_s.orderFromPrice(this, lineValue(row, QStringLiteral("TRADE_NAME")).asString(),
                       lineValue(row, QStringLiteral("FABR_NAME")).asString());
}

void TfrmAssortimentPoint::openInvoice()
{
    const int row = currentRow();
    if (row < 0)
        return;
    if (!m_s.openInvoiceAtLine)
        return notAvailable(QStringLiteral("Посмотреть в накладной"));
    m_s.openInvoiceAtLine(lineValue(row, QStringLiteral("DOC_ID")).asInt(), lineValue(row, QStringLiteral("NUM_DOC")).asString(),
                          lineValue(row, QStringLiteral("ID")).asInt());
}

void TfrmAssortimentPoint::showRejectedBatch()
{
    const int row = currentRow();
    const Value brak = lineValue(row, QStringLiteral("BRAK_ID"));
    // Repeats the condition of prepareRowMenu, because the method is public and can be called
    // without the action.
    if (row < 0 || brak.isNull() || brak.asInt64() <= 0)
        return;
    if (!m_s.showRejectedBatch)
        return notAvailable(QStringLiteral("Просмотр информации о забраковке"));
    m_s.showRejectedBatch(QString::number(brak.asInt64()));
}

void TfrmAssortimentPoint::toggleAttribute(int attribute)
{
    const int row = currentRow();
    if (row < 0)
        return;
    const int tradeNameId = lineValue(row, QStringLiteral("TRADE_NAME_ID")).asInt();
    // The mark is set by trade name id, so it is not tied to one stock line and the whole list is
    // read again. The click has already flipped the action's tick; the reload ends in
    // prepareRowMenu, which sets it from the data.
    backoffice::ToggleDrugAttribute(m_s.dm->DBVelmora, tradeNameId, attribute);
    reload();
}

// Collects values across searches, one entry per stock line. A line already collected is skipped,
// but in both cases the search text is left selected, so the next typed or scanned code replaces
// it.
void TfrmAssortimentPoint::addToPrintList(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    backoffice::StockLineValues v;
    v.id = lineValue(row, QStringLiteral("ID")).asInt64();
    for (const auto& r : m_collected)
        if (r.stockLineId == v.id) {
            m_search->setFocus();
            m_search->selectAll();
            return;
        }
    v.tradeName = lineValue(row, QStringLiteral("TRADE_NAME")).asString();
    v.fabrName = lineValue(row, QStringLiteral("FABR_NAME")).asString();
    v.priceRozn = lineValue(row, QStringLiteral("PRICE_ROZN")).asDecimal();
    v.ean13 = lineValue(row, QStringLiteral("EAN13")).asString();
    v.series = lineValue(row, QStringLiteral("SERIES_TOVAR")).asString();
    v.gdate = lineValue(row, QStringLiteral("GDATE")).asDate();
    v.distribName = lineValue(row, QStringLiteral("DISTRIB_NAME")).asString();
    v.numDoc = lineValue(row, QStringLiteral("NUM_DOC")).asString();
    v.dataDoc = lineValue(row, QStringLiteral("DATA_DOC")).asDate();
    v.balance = lineValue(row, QStringLiteral("QNT_BALANCE")).asDecimal();
    m_collected << backoffice::MakePrintListRow(v);
    m_search->setFocus();
    m_search->selectAll();
}

void TfrmAssortimentPoint::showPrintList()
{
    // Checked before the list is emptied, so the collected lines are kept when there is no hook.
    if (!m_s.showPrintList)
        return notAvailable(QStringLiteral("Печать ценников/этикеток/стелажек"));
    // The print list keeps the rows from here on: they are handed over once.
    const QList<backoffice::PrintListRow> rows = m_collected;
    // Emptied before the call, so that lines collected while the hook runs are not lost.
    m_collected.clear();
    m_s.showPrintList(this, rows);
}

// The setters start no search of their own, so the list is read once, at the end. onShow keeps
// this result only if setAnalysisMode was called before the window is shown.
void TfrmAssortimentPoint::showForAnalysis(const QString& tradeName, int storageId)
{
    m_search->setText(tradeName);
    setBalanceChoice(BalanceChoice::Balances);
    m_rejected->setChecked(false);
    setStorage(storageId);
    reload();
}

void TfrmAssortimentPoint::setAnalysisMode(std::function<void()> back) { m_s.backToAnalysis = std::move(back); }

// Outside analysis mode only the search text is dropped; the storage, balance choice and totals
// stay.
void TfrmAssortimentPoint::escape()
{
    if (m_s.backToAnalysis) {
        m_s.backToAnalysis();
        return;
    }
    m_search->clear();
    search();
}

bool TfrmAssortimentPoint::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Esc in the grid is taken over in analysis mode only; otherwise it goes on to its usual
        // handling. The timer is stopped so that a pending search does not run after the window
        // has been left.
        if (watched == m_search || (watched == m_grid && m_s.backToAnalysis)) {
            m_timer.stop();
            kit::ui::guarded([this] { escape(); }, this);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

void TfrmAssortimentPoint::AddReportDataSets(kit::report::Report& report)
{
    // The report reads the grid's own model, so it follows the current filter.
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}
