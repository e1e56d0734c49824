/*
 * Shows the document reasons in two tabbed grids over one in-memory table and sends each change to
 * the database before the table shows it. The constructor starts the window's transaction and
 * copies the list into m_rows, which both grids read through m_model. A cell edit passes through
 * postEdit; adding and deleting run their statement first and change the table after it succeeds.
 * done() hands over a cell still being edited before it commits, and the destructor detaches the
 * model and rolls back what is left.
 */
#include "backoffice/FormReason.h"

#include "backoffice/Directories.h"
#include "core/EngineErrorText.h"
#include "kit/fb/database.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using kit::fb::Value;

namespace {

// Builds the full record from one table row, so that postEdit can replace a single field and still
// pass the others on unchanged.
backoffice::ReasonRow rowOf(const kit::fb::MemTable& t, int r)
{
    backoffice::ReasonRow row;
    // A null flag takes the given default instead of 0: a null IN_PRIHOD reads as 1, a null
    // IN_RASHOD as 0.
    auto flag = [&](const char* f, int def) {
        const Value v = t.value(r, QString::fromLatin1(f));
        return v.isNull() ? def : int(v.asInt64());
    };
    row.id = int(t.value(r, u"ID").asInt64());
    row.name = t.value(r, u"NAME_TYPE").asString();
    row.abbrev = t.value(r, u"ADDBREV").asString();
    row.inPrihod = flag("IN_PRIHOD", 1);
    row.inRashod = flag("IN_RASHOD", 0);
    row.createInvoice = flag("CREATE_INVOICE", 0);
    row.useCash = flag("USE_CASH", 0);
    return row;
}

} // namespace

TFormReason::TFormReason(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent), m_db(db)
{
    setCaption(QStringLiteral("Основания документов"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Список оснований для документов"), this));
    m_pages = new QTabWidget(this);
    m_model = new kit::fb::TableModel(this);
    m_in = new kit::ui::DataGrid(m_pages);
    m_out = new kit::ui::DataGrid(m_pages);
    kit::ui::GridColumn code = kit::ui::ReadOnlyColumn(QStringLiteral("ADDBREV"), QStringLiteral("Код"), 70);
    kit::ui::GridColumn name = kit::ui::ReadOnlyColumn(QStringLiteral("NAME_TYPE"), QStringLiteral("Основание"), 300);
    // ReadOnlyColumn makes columns that refuse editing; these two are opened again because
    // postEdit can save them.
    code.readOnly = false;
    name.readOnly = false;
    kit::ui::GridColumn create = kit::ui::ReadOnlyColumn(QStringLiteral("-"), QStringLiteral("Создавать приход"), 110);
    kit::ui::GridColumn price = kit::ui::ReadOnlyColumn(QStringLiteral("-"), QStringLiteral("Тип цены"), 100);
    // One model serves both grids, so a row added, changed or removed on one tab is the same row
    // on the other.
    m_in->setModel(m_model);
    m_in->setColumns({code, name});
    m_out->setModel(m_model);
    m_out->setColumns({code, name, create, price});
    for (kit::ui::DataGrid* g : {m_in, m_out})
        g->setBeforePostHook([this](kit::ui::EditEvent& e) { return postEdit(e); });
    m_pages->addTab(m_in, QStringLiteral("Основания прихода"));
    m_pages->addTab(m_out, QStringLiteral("Основания расхода"));
    layout->addWidget(m_pages, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    auto* del = new QPushButton(QStringLiteral("Удалить"), this);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { addReason(); }, this); });
    // Deletion goes through GuardedDb with its own action, so that a database refusal is reported
    // as a failed delete.
    connect(del, &QPushButton::clicked, this,
            [this] { core::GuardedDb(core::DbAction::Delete, [this] { deleteReason(); }, this); });
    connect(ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });

    ensureTransaction();
    readList();
}

TFormReason::~TFormReason()
{
    // m_rows is destroyed with the members, before the QObject base deletes the child model, so
    // the model must let go of it here.
    m_model->setTable(nullptr);
    // Whatever was not committed with "ОК" is discarded.
    if (m_tr)
        kit::ui::guarded([this] { m_tr->rollback(); });
}

void TFormReason::ensureTransaction()
{
    // The object is made once and kept for the window's life. start() is reached on every call, so
    // the code relies on it accepting a transaction that already runs.
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_db);
    m_tr->start();
}

void TFormReason::readList()
{
    // The query runs first: if it throws, the model still shows the old rows. The model is then
    // detached while m_rows is replaced, so it does not read a table being changed under it.
    auto ds = kit::fb::query(*m_tr, backoffice::ReasonListSql());
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_rows.appendFrom(*ds);
    m_model->setTable(&m_rows);
}

kit::ui::DataGrid* TFormReason::currentGrid() const { return m_pages->currentIndex() == 1 ? m_out : m_in; }

bool TFormReason::postEdit(kit::ui::EditEvent& edit)
{
    // m_rows still holds the old values at this point; the new text is in the event and is put
    // into the copy below. This method does not write to m_rows itself.
    backoffice::ReasonRow row = rowOf(m_rows, edit.modelRow);
    const QString text = edit.value.toString().trimmed();
    if (edit.fieldName.compare(QLatin1String("NAME_TYPE"), Qt::CaseInsensitive) == 0) {
        // The length is taken after trimming, so outer spaces don't count: 50 characters pass, 51
        // are refused. The code below has the same check with a limit of 5.
        if (text.size() > 50) {
            kit::ui::showError(QStringLiteral("Название основания не длиннее 50 символов."), this);
            return false;
        }
        row.name = text;
    } else if (edit.fieldName.compare(QLatin1String("ADDBREV"), Qt::CaseInsensitive) == 0) {
        if (text.size() > 5) {
            kit::ui::showError(QStringLiteral("Код основания не длиннее 5 символов."), this);
            return false;
        }
        row.abbrev = text;
    } else {
        // A column other than the name and the code has no field to save to here, so its edit is
        // turned down.
        return false;
    }
    return core::GuardedDb(core::DbAction::Save, [&] {
        ensureTransaction();
        backoffice::UpdateReason(*m_tr, row);
    }, this);
}

void TFormReason::addReason()
{
    // Text still open in a cell is posted first, before the focus moves to the new row.
    postPending();
    ensureTransaction();
    backoffice::ReasonRow row;
    // The database gives the id, which the new table row needs for later updates and deletes. The
    // list isn't read again, so the flags set below must agree with the defaults that InsertReason
    // was given.
    row.id = backoffice::InsertReason(*m_tr, row);
    const int r = m_model->appendRow();
    m_rows.setValue(r, u"ID", Value(row.id));
    m_rows.setValue(r, u"IN_PRIHOD", Value(1));
    m_rows.setValue(r, u"IN_RASHOD", Value(0));
    m_rows.setValue(r, u"CREATE_INVOICE", Value(0));
    m_rows.setValue(r, u"USE_CASH", Value(0));
    m_model->reload();
    kit::ui::DataGrid* g = currentGrid();
    const int column = g->findColumn(QStringLiteral("NAME_TYPE"));
    // r counts rows of the table, while the index needs the grid's own row number, so viewRow
    // converts it.
    g->setCurrentIndex(g->model()->index(g->viewRow(r), column));
    g->setFocus();
}

void TFormReason::deleteReason()
{
    kit::ui::DataGrid* g = currentGrid();
    // A negative row means that nothing is selected; it leaves before the question is asked.
    const int r = g->currentModelRow();
    if (r < 0)
        return;
    if (!kit::ui::askYesNo(QStringLiteral("Удалить запись?"), this))
        return;
    ensureTransaction();
    // A reason that documents use is refused by the database: the error is shown, the row stays.
    backoffice::DeleteReason(*m_tr, int(m_rows.value(r, u"ID").asInt64()));
    // Reached only when the delete did not throw, so the table keeps step with the database.
    m_model->removeRows(r, 1);
}

void TFormReason::postPending()
{
    // The open cell editor, if any, hands its text to the grid (as leaving the cell would).
    QWidget* editor = QApplication::focusWidget();
    // Only a focused widget inside a grid's viewport is a cell editor; focus on a button or
    // elsewhere commits nothing. commitData is a protected slot of the Qt view, hence the call by
    // name, and the direct connection finishes the post before this method returns.
    for (kit::ui::DataGrid* g : {m_in, m_out})
        if (editor && g->viewport()->isAncestorOf(editor))
            QMetaObject::invokeMethod(g, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
}

void TFormReason::done(int result)
{
    if (result == kit::ui::ModalOk) {
        postPending();
        // A failed commit returns without closing, so the user keeps the window and the edits. The
        // retaining form leaves the transaction open; after a successful commit the destructor's
        // rollback no longer undoes these changes.
        if (!core::GuardedDb(core::DbAction::Save, [this] { m_tr->commitRetaining(); }, this))
            return;
    } else if (m_tr) {
        kit::ui::guarded([this] { m_tr->rollbackRetaining(); }, this);
    }
    kit::ui::Form::done(result);
}
