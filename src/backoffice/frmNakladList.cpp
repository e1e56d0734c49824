/*
 * Lists incoming and outgoing documents for a period, with filters, and runs the commands that
 * open, create, delete, post and load them. Refresh is the centre: it turns the filter widgets
 * into a DocListFilter, copies the result of OpenDocumentList into m_rows and adds calculated
 * texts, and the grid reads m_rows through m_model. Queries and changes share the transaction
 * m_tr, which ensureTransaction opens and the commands commit with commitRetaining. While
 * m_settingUp is set Refresh does nothing, so several widgets can be changed for one reload. Date
 * edits reach Refresh through a timer, the other filters directly.
 */
#include "backoffice/frmNakladList.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/events.h"
#include "kit/fb/fb.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Converts a UTF-8 literal, needed for the Cyrillic texts. Do not confuse the call u("ID") with
// the prefix in u"ID", which is a UTF-16 literal and does not come here.
QString u(const char* text) { return QString::fromUtf8(text); }

// STATUS_TEXT and MARKUP_TEXT are not read from the query; Refresh adds them to m_rows as
// calculated fields under these names.
QList<kit::ui::GridColumn> listColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("DATA_DOC", "Документ|Дата", 90, "dd.mm.yyyy"),
        col("NUM_DOC", "Документ|Номер", 80),
        col("STATUS_TEXT", "Статус", 110),
        col("NAME_TYPE_DOC", "Основание", 140),
        col("SUM_PAYED", "Оплаченная сумма", 90, "#0.00"),
        col("DATA_LAST_TO_PAY", "Срок оплаты накладной", 100, "dd.mm.yyyy"),
        col("NAME_DISTRIB", "Клиент", 180),
        col("NAME_POINT", "Склад", 130),
        col("SUM_BY_DISTRIB", "Сумма|Прихода", 90, "#0.00"),
        col("SUM_NDS_DISTRIB", "Сумма|НДС", 80, "#0.00"),
        col("SUM_ROZN", "Сумма|Розничная", 90, "#0.00"),
        col("MARKUP_TEXT", "Процент наценки", 80),
        col("USRE_NAME", "Оператор", 110),
    };
    // Positions counted from 0: SUM_BY_DISTRIB, SUM_NDS_DISTRIB and SUM_ROZN. Inserting a column
    // before them means shifting these numbers.
    for (int i : {8, 9, 10}) {
        cols[i].footer = kit::ui::FooterKind::Sum;
        cols[i].footerFormat = QStringLiteral("#0.00");
    }
    return cols;
}

// A box without a selection gives 0, the same value the "<все>" items carry.
int dataOf(const QComboBox* box)
{
    return box->currentIndex() < 0 ? 0 : box->currentData().toInt();
}

} // namespace

// The widgets are connected before the filters and dates are filled, so the fill functions block
// their boxes, and m_settingUp is cleared as the last step. The first load is left to onShow or
// setPeriod.
TfrmNakladList::TfrmNakladList(DocListServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(u("Список документов"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_createMenu = new QMenu(this);
    auto* create = new QToolButton(this);
    create->setObjectName(u("ToolButtonNew"));
    create->setText(u("Создать"));
    create->setMenu(m_createMenu);
    create->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(create);
    m_delete = bar->addAction(u("Удалить"));
    m_delete->setObjectName(u("ToolButtonDelete"));
    QAction* load = bar->addAction(u("Загрузить"));
    load->setObjectName(u("ToolButtonLoadFromServer"));
    QAction* refresh = bar->addAction(u("Обновить"));
    refresh->setObjectName(u("ToolButtonRefresh"));
    m_printMenu = new QMenu(this);
    auto* print = new QToolButton(this);
    print->setObjectName(u("ToolButton4"));
    print->setText(u("Печать"));
    print->setMenu(m_printMenu);
    print->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(print);
    layout->addWidget(bar);

    auto* filters = new QHBoxLayout;
    m_storage = new QComboBox(this);
    m_supplier = new QComboBox(this);
    m_reason = new QComboBox(this);
    m_dateKind = new QComboBox(this);
    // The item data goes into the filter's dateKind unchanged, so 0 and 1 must keep their meaning
    // for OpenDocumentList.
    m_dateKind->addItem(u("дата записи"), 0);
    m_dateKind->addItem(u("дата документа"), 1);
    m_from = new QDateEdit(this);
    m_to = new QDateEdit(this);
    for (QDateEdit* e : {m_from, m_to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(u("dd.MM.yyyy"));
    }
    m_storage->setMinimumWidth(160);
    m_supplier->setMinimumWidth(180);
    m_reason->setMinimumWidth(180);
    filters->addWidget(new QLabel(u("Склад:"), this));
    filters->addWidget(m_storage);
    filters->addWidget(new QLabel(u("Клиент:"), this));
    filters->addWidget(m_supplier);
    filters->addWidget(new QLabel(u("Основание:"), this));
    filters->addWidget(m_reason);
    filters->addWidget(m_dateKind);
    filters->addWidget(new QLabel(u("Дата с:"), this));
    filters->addWidget(m_from);
    filters->addWidget(new QLabel(u("по:"), this));
    filters->addWidget(m_to);
    filters->addStretch(1);
    layout->addLayout(filters);

    m_tabs = new QTabBar(this);
    m_tabs->addTab(u("Приходные документы"));
    m_tabs->addTab(u("Расходные документы"));
    layout->addWidget(m_tabs);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(u("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(listColumns());
    m_grid->setNoDataText(u("Нет данных для отображения."));
    // The style is worked out from m_rows on each call, with a bounds check for a row the table
    // does not hold. A NULL or 0 state is bold, state 3 is gray, and other states keep the default
    // look.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle style;
        if (row < 0 || row >= m_rows.rowCount())
            return style;
        const kit::fb::Value state = m_rows.value(row, u"STATUS_NAKLAD");
        if (state.isNull() || state.asInt() == 0) {
            QFont bold = m_grid->font();
            bold.setBold(true);
            style.font = bold;
        } else if (state.asInt() == 3) {
            style.foreground = QColor(Qt::gray);
        }
        return style;
    });
    layout->addWidget(m_grid, 1);

    m_gridMenu = new QMenu(this);
    m_post = new QAction(u("Провести накладную"), this);
    QAction* del = new QAction(u("Удалить накладную"), this);
    m_gridMenu->addAction(m_post);
    m_gridMenu->addAction(del);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this] { m_gridMenu->popup(QCursor::pos()); });

    // Each date change restarts the 1.5 seconds, so stepping a date through ten days causes one
    // reload after the last step and not ten.
    m_dateTimer = new QTimer(this);
    m_dateTimer->setSingleShot(true);
    m_dateTimer->setInterval(1500);

    // Makes a slot from a member function pointer. The lambda takes no arguments, so the same
    // wrapper fits signals with different parameters, and the call runs inside guarded.
    auto guard = [this](auto f) { return [this, f] { kit::ui::guarded([this, f] { (this->*f)(); }, this); }; };
    connect(m_delete, &QAction::triggered, this, guard(&TfrmNakladList::DeleteCurrent));
    connect(del, &QAction::triggered, this, guard(&TfrmNakladList::DeleteCurrent));
    connect(m_post, &QAction::triggered, this, guard(&TfrmNakladList::PostCurrent));
    connect(load, &QAction::triggered, this, guard(&TfrmNakladList::LoadFromServer));
    connect(refresh, &QAction::triggered, this, guard(&TfrmNakladList::Refresh));
    connect(m_grid, &QAbstractItemView::doubleClicked, this, guard(&TfrmNakladList::OpenCurrent));
    connect(m_dateTimer, &QTimer::timeout, this, guard(&TfrmNakladList::Refresh));
    for (QComboBox* box : {m_storage, m_supplier, m_reason, m_dateKind})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, guard(&TfrmNakladList::Refresh));
    for (QDateEdit* e : {m_from, m_to})
        connect(e, &QDateEdit::dateChanged, this, [this] { m_dateTimer->start(); });
    // The two tabs take their reasons from different tables, so the list has to be replaced before
    // Refresh reads the selected id; otherwise an id from one table would filter the other.
    connect(m_tabs, &QTabBar::currentChanged, this, [this] {
        kit::ui::guarded([this] {
            m_settingUp = true;
            fillReasons();
            m_settingUp = false;
            Refresh();
        }, this);
    });
    // Connected after setModel, because a Qt view gets a new selection model together with its
    // model.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateCommands(); });

    // The list follows every change of an invoice's state.
    m_events = std::make_unique<kit::fb::EventListener>(m_s.dm->DBVelmora, QStringList{u("CHANGE_STATUS_INVOICE")});
    connect(m_events.get(), &kit::fb::EventListener::eventReceived, this,
            [this] { kit::ui::guarded([this] { Refresh(); }, this); });
    // Started under its own guarded call, separate from the rest of the setup; followsStateChanges
    // tells whether the listener is running.
    kit::ui::guarded([this] { m_events->start(); });

    const QDate today = QDate::currentDate();
    m_from->setDate(today);
    m_to->setDate(today);
    kit::ui::guarded([this] { fillFilters(); }, this);
    m_settingUp = false;
}

TfrmNakladList::~TfrmNakladList()
{
    // The listener is stopped first, so that no event asks for a refresh while the window is being
    // taken down.
    kit::ui::guarded([this] {
        if (m_events)
            m_events->stop();
        SaveGridLayout(*m_s.dm, this, m_grid);
    });
    // m_rows is a member and is destroyed before the QObject base deletes the child m_model, so
    // the model must let go of the table here.
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

bool TfrmNakladList::followsStateChanges() const
{
    return m_events && m_events->isListening();
}

// Creates the transaction on first use and starts it on each call, because onHide ends it with a
// plain commit. Call this before touching m_tr.
void TfrmNakladList::ensureTransaction()
{
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    m_tr->start();
}

// The CASE in the ORDER BY puts the default storage first among the storages, right below "<все>";
// it is marked in the list but not preselected.
void TfrmNakladList::fillFilters()
{
    ensureTransaction();
    const QSignalBlocker block(m_storage);
    m_storage->clear();
    m_storage->addItem(u("<все>"), 0);
    auto ds = kit::fb::query(*m_tr, u("SELECT ID, NAME_POINT FROM TBL_TORG_POINTS ORDER BY "
                                      "CASE WHEN ID = :DEF THEN 0 ELSE 1 END, NAME_POINT"),
                             {{u("DEF"), m_s.dm->DefaultStorageID}});
    while (ds->next()) {
        const int id = ds->field(0).asInt();
        QString name = ds->field(1).asString();
        if (id == m_s.dm->DefaultStorageID)
            name = u("%1 (Основной)").arg(name);
        m_storage->addItem(name, id);
    }
    ds->close();
    fillSupplierList();
    fillReasons();
}

// Needs an open transaction and does not open one itself; fillFilters and Refresh do so before
// calling. It offers the clients that occur in at least one incoming document or check.
void TfrmNakladList::fillSupplierList()
{
    // Refresh calls this function, so an unblocked change of index here would call Refresh again
    // from within itself.
    const QSignalBlocker block(m_supplier);
    // Read before clear(), which loses the selection. If client 12 was chosen and is still in the
    // new list it is selected again; if it is gone, the box falls back to "<все>".
    const int keep = dataOf(m_supplier);
    m_supplier->clear();
    m_supplier->addItem(u("<все>"), 0);
    auto ds = kit::fb::query(*m_tr, u("SELECT D.ID, D.NAME_DISTRIB FROM TBL_DISTRIBS D WHERE "
                                      "EXISTS (SELECT 1 FROM TBL_PRIHOD_DOC P WHERE P.DISTRIB_ID = D.ID) OR "
                                      "EXISTS (SELECT 1 FROM TBL_CHECK C WHERE C.AGENT_ID = D.ID) ORDER BY D.NAME_DISTRIB"));
    while (ds->next())
        m_supplier->addItem(ds->field(1).asString(), ds->field(0).asInt());
    ds->close();
    const int at = m_supplier->findData(keep);
    m_supplier->setCurrentIndex(at < 0 ? 0 : at);
}

void TfrmNakladList::fillReasons()
{
    ensureTransaction();
    const QSignalBlocker block(m_reason);
    m_reason->clear();
    m_reason->addItem(u("<все>"), 0);
    const bool incoming = m_tabs->currentIndex() == 0;
    if (incoming) {
        // These two entries carry constants in place of a reason id and exist for incoming
        // documents alone.
        m_reason->addItem(u("[ На сервере ]"), backoffice::kReasonWaitingOnly);
        m_reason->addItem(u("[ Загруженные ]"), backoffice::kReasonStoredOnly);
    }
    auto ds = kit::fb::query(*m_tr, incoming ? u("SELECT ID, NAME_TYPE FROM TBL_NAKLAD_TYPES ORDER BY NAME_TYPE")
                                             : u("SELECT ID, NAME_PAY FROM TBL_TYPES_PAY ORDER BY NAME_PAY"));
    while (ds->next())
        m_reason->addItem(ds->field(1).asString(), ds->field(0).asInt());
    ds->close();
    // The choice is not carried over, since the same number can be a different reason in the other
    // tab's table.
    m_reason->setCurrentIndex(0);
}

// Clearing the menu also deletes the actions it owns, and their connections with them, so repeated
// calls do not pile up handlers. Types with a NULL USE_KKM are treated like 0 and offered.
void TfrmNakladList::rebuildCreateMenu()
{
    m_createMenu->clear();
    QAction* incoming = m_createMenu->addAction(u("Приходную накладную"));
    connect(incoming, &QAction::triggered, this, [this] { kit::ui::guarded([this] { CreateIncoming(); }, this); });
    ensureTransaction();
    auto ds = kit::fb::query(*m_tr, u("SELECT ID, NAME_PAY FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0 ORDER BY ID"));
    while (ds->next()) {
        const int typePay = ds->field(0).asInt();
        QAction* a = m_createMenu->addAction(ds->field(1).asString());
        a->setData(typePay);
        connect(a, &QAction::triggered, this, [this, typePay] { kit::ui::guarded([this, typePay] { CreateOutgoing(typePay); }, this); });
    }
    ds->close();
}

// Each show puts the period back to today, even if another one was left in the boxes.
void TfrmNakladList::onShow()
{
    ensureTransaction();
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    rebuildCreateMenu();
    m_settingUp = true;
    const QDate today = QDate::currentDate();
    m_from->setDate(today);
    m_to->setDate(today);
    // Setting the dates has started the timer; without the stop the list would be loaded a second
    // time 1.5 seconds later.
    m_dateTimer->stop();
    m_settingUp = false;
    Refresh();
    loadLayoutOnce();
}

// The layout reads the kinds of the list's fields (the sums get their totals): after the first
// load.
void TfrmNakladList::loadLayoutOnce()
{
    if (m_layoutLoaded)
        return;
    // Set before the load, so the layout is requested once even though both onShow and setPeriod
    // come here.
    m_layoutLoaded = true;
    LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    // The three sums always have their totals (a layout read from an empty or waiting first row
    // cannot tell they are numbers).
    for (const char* field : {"SUM_BY_DISTRIB", "SUM_NDS_DISTRIB", "SUM_ROZN"}) {
        // Looked up by field name and not by the positions used in listColumns, so the result does
        // not depend on the column order after the layout is applied. A column that is not found
        // is skipped.
        const int c = m_grid->findColumn(QString::fromLatin1(field));
        if (c < 0)
            continue;
        kit::ui::GridColumn column = m_grid->column(c);
        column.footer = kit::ui::FooterKind::Sum;
        column.footerFormat = QStringLiteral("#0.00");
        m_grid->updateColumn(c, column);
    }
    m_grid->refreshFooters();
}

void TfrmNakladList::onHide()
{
    kit::ui::guarded([this] {
        // A full commit, not a retaining one: the tab leaves no transaction of its own open when
        // it hides. The rows stay in memory, and the next ensureTransaction starts it again.
        if (m_tr)
            m_tr->commit();
        if (m_s.hidden)
            m_s.hidden();
    });
}

// A real change of tab reloads the reasons and the list through currentChanged; asking for the tab
// already shown does nothing.
void TfrmNakladList::setIncomingTab(bool incoming) { m_tabs->setCurrentIndex(incoming ? 0 : 1); }

// Sets both ends under m_settingUp and stops the date timer, so the new period costs a single
// load. The layout is applied here too, since this can be called before the first show.
void TfrmNakladList::setPeriod(const QDate& from, const QDate& to)
{
    m_settingUp = true;
    m_from->setDate(from);
    m_to->setDate(to);
    m_dateTimer->stop();
    m_settingUp = false;
    Refresh();
    loadLayoutOnce();
}

void TfrmNakladList::Refresh()
{
    if (m_settingUp)
        return;
    kit::ui::AppStartCursor busy;
    ensureTransaction();
    m_tr->commitRetaining();
    fillSupplierList();
    // Taken before the model is detached, after which there is no current row. The kind is kept
    // with the id because an incoming and an outgoing document can have the same number.
    const int keepId = currentValue("ID");
    const int keepKind = currentValue("TYPE_NAKLAD");

    backoffice::DocListFilter f;
    f.from = m_from->date();
    f.to = m_to->date();
    f.dateKind = dataOf(m_dateKind);
    // The client is filtered by name, unlike storage and reason, which go by id. Index 0 is
    // "<все>", so a name is passed just for an index above 0.
    f.supplierName = m_supplier->currentIndex() > 0 ? m_supplier->currentText() : QString();
    f.storageId = dataOf(m_storage);
    f.incoming = m_tabs->currentIndex() == 0;
    f.reasonId = dataOf(m_reason);

    // The grid must not read m_rows while it is replaced. A fresh table is used because the
    // fields, including the calculated ones below, are added anew on each refresh.
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    auto ds = backoffice::OpenDocumentList(*m_tr, f);
    m_rows.appendFrom(*ds);
    ds->close();
    m_rows.addCalculatedField(u("STATUS_TEXT"), kit::fb::Value::Type::String, [](const kit::fb::MemTable& t, int row) {
        const kit::fb::Value v = t.value(row, u"STATUS_NAKLAD");
        // A waiting invoice has a NULL state and gets the text of state 0.
        return kit::fb::Value(backoffice::DocumentStateText(v.isNull() ? 0 : v.asInt()));
    });
    m_rows.addCalculatedField(u("MARKUP_TEXT"), kit::fb::Value::Type::String, [](const kit::fb::MemTable& t, int row) {
        return kit::fb::Value(backoffice::MarkupPercentText(t.value(row, u"SUM_BY_DISTRIB").asDecimal(),
                                                            t.value(row, u"SUM_ROZN").asDecimal()));
    });
    m_rows.addCalculatedField(u("KIND_TEXT"), kit::fb::Value::Type::String, [](const kit::fb::MemTable& t, int row) {
        return kit::fb::Value(t.value(row, u"TYPE_NAKLAD").asInt() == 2 ? u("Расходная") : u("Приходная"));
    });
    m_model->setTable(&m_rows);
    m_grid->refreshFooters();
    // Goes back to the document that was current. With no previous row keepId is 0 and locate is
    // skipped; if the document has left the list, locate returns false. In both cases the first
    // row becomes current, provided there is one.
    if (!(keepId && locate(keepId, keepKind)) && m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    updateCommands();
}

// Finds a document by id and kind and makes its row current; a kind of 0 accepts either. Returns
// false and leaves the current row alone when nothing matches.
bool TfrmNakladList::locate(int id, int typeNaklad)
{
    for (int r = 0; r < m_rows.rowCount(); ++r) {
        if (m_rows.value(r, u"ID").asInt() == id && (typeNaklad == 0 || m_rows.value(r, u"TYPE_NAKLAD").asInt() == typeNaklad)) {
            // The index found is a row of m_rows, while the grid may show the rows in another
            // order, so it is translated before use.
            const int view = m_grid->viewRow(r);
            m_grid->setCurrentIndex(m_grid->model()->index(view, 0));
            updateCommands();
            return true;
        }
    }
    return false;
}

// Returns 0 when there is no current row, so a 0 is not proof of a stored value; currentIsNull
// tells a NULL field apart.
int TfrmNakladList::currentValue(const char* field) const
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount())
        return 0;
    return m_rows.value(row, QString::fromLatin1(field)).asInt();
}

bool TfrmNakladList::currentIsNull(const char* field) const
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount())
        return true;
    return m_rows.value(row, QString::fromLatin1(field)).isNull();
}

void TfrmNakladList::updateCommands()
{
    const bool any = m_grid->currentModelRow() >= 0 && m_rows.rowCount() > 0;
    const int state = currentValue("STATUS_NAKLAD");
    // A waiting invoice is no stored document: its id is the server's, which a stored document
    // may share.
    m_delete->setEnabled(any && state != 3 && !(currentValue("TYPE_NAKLAD") == 1 && currentIsNull("STATUS_NAKLAD")));
    m_post->setEnabled(any && backoffice::CanPostFromList(currentValue("TYPE_NAKLAD"), state));
}

// The state chooses the path: -1 to -3 open an outgoing document by ID, other non-zero states open
// an incoming one by NAKLADID, and 0 or NULL first fetches the invoice from the server. State -2,
// for example, takes the first path and state 2 the second.
void TfrmNakladList::OpenCurrent()
{
    if (m_grid->currentModelRow() < 0)
        return;
    kit::ui::AppStartCursor busy;
    const int state = currentIsNull("STATUS_NAKLAD") ? 0 : currentValue("STATUS_NAKLAD");
    const int row = m_grid->currentModelRow();
    const QString num = m_rows.value(row, u"NUM_DOC").asString();
    if (state == -1 || state == -2 || state == -3) {
        if (m_s.openDocument && !m_s.openDocument(currentValue("ID"), u("Расходная накладная №%1").arg(num), false))
            kit::ui::showWarning(u("Окно расходной накладной недоступно в этой версии программы."), this);
    } else if (state != 0) {
        if (!m_s.openDocument || !m_s.openDocument(currentValue("NAKLADID"), u("Приходная накладная №%1").arg(num), true))
            kit::ui::showWarning(u("Окно приходной накладной недоступно в этой версии программы."), this);
    } else {
        if (!m_s.loadInvoice)
            throw std::runtime_error("Загрузка накладной с сервера недоступна.");
        // The loaded invoice gets a local id that differs from the waiting row's, so Refresh
        // cannot restore the position by itself. The new row is looked up as kind 1; an id of 0
        // leaves the row chosen by Refresh.
        const int id = m_s.loadInvoice(currentValue("NAKLADID"), currentValue("STORAGE_ID"));
        Refresh();
        if (id)
            locate(id, 1);
    }
}

void TfrmNakladList::DeleteCurrent()
{
    // The button's state is tested again because the context menu has its own delete action, which
    // updateCommands does not disable.
    if (m_grid->currentModelRow() < 0 || !m_delete->isEnabled())
        return;
    if (!kit::ui::askYesNo(u("Вы уверены что хотите удалить накладную?"), this))
        return;
    ensureTransaction();
    const QString answer = backoffice::DeleteDocument(*m_tr, currentValue("ID"), currentValue("TYPE_NAKLAD"));
    // Committed before the answer is shown, so the deletion does not stay pending while the
    // message waits for the clerk.
    m_tr->commitRetaining();
    kit::ui::showInfo(answer, this);
    Refresh();
}

void TfrmNakladList::PostCurrent()
{
    // Repeats the test that enables the command, so a call by another route cannot post a document
    // of the wrong kind or state.
    if (!backoffice::CanPostFromList(currentValue("TYPE_NAKLAD"), currentValue("STATUS_NAKLAD")))
        return;
    if (!kit::ui::askYesNo(u("Вы уверены что хотите провести накладную?"), this))
        return;
    ensureTransaction();
    backoffice::PostIncomingFromList(*m_tr, currentValue("ID"));
    m_tr->commitRetaining();
    Refresh();
}

void TfrmNakladList::LoadFromServer()
{
    // A period that ends before it begins holds no day to ask for: without this the clerk was
    // told of a successful load while nothing had been asked of the server.
    if (m_from->date() > m_to->date()) {
        kit::ui::showWarning(u("Дата «с» позже даты «по»: исправьте период, накладные не загружены."), this);
        return;
    }
    kit::ui::AppStartCursor busy;
    // Both loaders are required up front, although one run uses just one of them, so a missing
    // callback is reported before the session starts.
    if (!m_s.loadDistribInvoiceList || !m_s.loadInternalInvoiceList)
        throw std::runtime_error("Загрузка накладных с сервера недоступна.");
    // Ends the server session on every way out of the function once it has started, also when a
    // loader throws. The end call is guarded because an exception leaving a destructor during
    // unwinding would terminate the program. If startSession itself throws, the destructor does
    // not run.
    struct Session {
        const DocListServices& s;
        explicit Session(const DocListServices& services) : s(services)
        {
            if (s.startSession)
                s.startSession();
        }
        ~Session()
        {
            if (s.endSession)
                kit::ui::guarded([this] { s.endSession(); });
        }
    } session(m_s);
    if (m_s.invoiceFromDistr && m_s.invoiceFromDistr()) {
        // The distributor list is asked for day by day with both ends included: a period from the
        // 1st to the 3rd makes three calls. The internal list below takes the whole period in one
        // call.
        for (QDate day = m_from->date(); day <= m_to->date(); day = day.addDays(1))
            m_s.loadDistribInvoiceList(day);
    } else {
        m_s.loadInternalInvoiceList(m_from->date(), m_to->date());
    }
    Refresh();
    kit::ui::showInfo(u("Операция выполнена успешно."), this);
}

int TfrmNakladList::CreateOutgoing(int typePay)
{
    ensureTransaction();
    const int id = backoffice::CreateOutgoingDocument(*m_tr, typePay, m_s.dm->DefaultStorageID, m_s.dm->UserID);
    // The document is created and committed before its window opens, so its id can already be read
    // from other transactions.
    m_tr->commitRetaining();
    if (m_s.openDocument && !m_s.openDocument(id, u("Новая расходная накладная"), false))
        kit::ui::showWarning(u("Окно расходной накладной недоступно в этой версии программы."), this);
    // The list is read after the open call returns, so it takes in the new document; the id is
    // returned to the caller even if no window could open.
    Refresh();
    return id;
}

// Unlike an outgoing document, nothing is written to the database here: id 0 is passed to the
// window in place of an existing document.
void TfrmNakladList::CreateIncoming()
{
    if (!m_s.openDocument || !m_s.openDocument(0, u("Новая накладная"), true))
        kit::ui::showWarning(u("Окно приходной накладной недоступно в этой версии программы."), this);
}

// The report reads the same model as the grid, so it gets the rows of the last Refresh with the
// current filters and runs no query of its own.
void TfrmNakladList::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

// The period ends are returned as dates, not text, which leaves their format to the report. The
// names are compared exactly, and any other name gives no value.
std::optional<QVariant> TfrmNakladList::ReportVariable(const QString& name)
{
    if (name == u("Период с"))
        return QVariant(m_from->date());
    if (name == u("Период по"))
        return QVariant(m_to->date());
    return std::nullopt;
}
