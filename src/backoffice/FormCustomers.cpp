/*
 * Edits the directory of counterparties in a grid that works on an in-memory copy of the rows.
 * openList() fills m_rows through the long-lived transaction m_tr, while postEdit() checks one
 * changed cell and stores its row in a short transaction of its own. A null ID marks a row that is
 * not stored yet, and done() relies on that mark when it removes such rows on closing.
 */
#include "backoffice/FormCustomers.h"

#include "backoffice/Directories.h"
#include "kit/fb/database.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using kit::fb::Value;

TFormCustomers::TFormCustomers(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent), m_db(db)
{
    setCaption(QStringLiteral("Справочник контрагентов"));
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Быстрый поиск"), this));
    m_search = new QLineEdit(this);
    top->addWidget(m_search, 1);
    auto* add = new QPushButton(QStringLiteral("Добавить контрагента"), this);
    top->addWidget(add);
    layout->addLayout(top);

    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_grid->setModel(m_model);
    const char* titles[] = {"Наименование", "Город", "Телефон", "Адрес"};
    const int widths[] = {220, 110, 110, 220};
    QList<kit::ui::GridColumn> cols;
    // titles and widths are matched to these fields by position and hold four entries, so the
    // order and number of fields must stay in step with them, as with limits in postEdit().
    const QStringList fields = backoffice::CustomerShownFields();
    for (int i = 0; i < fields.size(); ++i) {
        kit::ui::GridColumn c = kit::ui::ReadOnlyColumn(fields[i], QString::fromUtf8(titles[i]), widths[i]);
        c.readOnly = false;
        cols << c;
    }
    m_grid->setColumns(cols);
    m_grid->setFillWidth(true);
    m_grid->setBeforePostHook([this](kit::ui::EditEvent& e) { return postEdit(e); });
    layout->addWidget(m_grid, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(m_search, &QLineEdit::textChanged, this, [this] { kit::ui::guarded([this] { openList(); }, this); });
    connect(add, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { addCustomer(); }, this); });
    connect(ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    // Cancel differs from OK only in the result code: both pass through done(), and rows already
    // committed stay changed.
    connect(cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });

    // openList() uses m_tr without a check, so the transaction has to exist first.
    m_tr = std::make_unique<kit::fb::Transaction>(m_db);
    openList();
    m_search->setFocus();
}

TFormCustomers::~TFormCustomers()
{
    // m_rows is a member and is destroyed before the child model, which must not be left pointing
    // at it.
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

void TFormCustomers::openList()
{
    m_tr->start();
    m_tr->commitRetaining();
    auto ds = kit::fb::query(*m_tr, backoffice::CustomerListSql(),
                             {{QStringLiteral("NAME"), Value(backoffice::CustomerSearchParam(m_search->text()))}});
    // The model is detached while m_rows is replaced and filled, so it does not present a
    // half-built table; attaching it again shows the new rows.
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_rows.appendFrom(*ds);
    m_model->setTable(&m_rows);
}

void TFormCustomers::addCustomer()
{
    // The cell being edited is posted first, before the current cell moves to the new row.
    postPending();
    const int r = m_model->appendRow();
    const int column = m_grid->findColumn(QStringLiteral("NAME_DISTRIB"));
    m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(r), column));
    m_grid->setFocus();
}

// Returns true only when the row has been committed; an unknown field, an overlong text, a missing
// name or a failed save gives false.
bool TFormCustomers::postEdit(kit::ui::EditEvent& edit)
{
    const QStringList fields = backoffice::CustomerShownFields();
    const int f = int(fields.indexOf(edit.fieldName.toUpper()));
    if (f < 0)
        return false;
    const int limits[] = {50, 50, 50, 100};
    const QString text = edit.value.toString().trimmed();
    // The length is taken after trimming: in the first three fields 50 characters pass and 51 are
    // refused, and the fourth allows 100.
    if (text.size() > limits[f]) {
        kit::ui::showError(QStringLiteral("Текст не длиннее %1 символов.").arg(limits[f]), this);
        return false;
    }
    // SaveCustomer() takes the whole row, but m_rows still holds the old text of the edited cell,
    // so the new text is put in its place afterwards.
    QStringList values;
    for (const QString& name : fields)
        values << m_rows.value(edit.modelRow, name).asString();
    values[f] = text;
    // A counterparty is found and chosen by its name: a row without one is not stored.
    if (values[0].trimmed().isEmpty()) {
        // On an added row the name therefore has to come first: a city typed while the name is
        // empty is refused here.
        kit::ui::showError(QStringLiteral("Укажите наименование контрагента: без него строка не сохраняется."), this);
        return false;
    }
    const Value idValue = m_rows.value(edit.modelRow, u"ID");
    int id = idValue.isNull() ? 0 : int(idValue.asInt64());
    const bool ok = kit::ui::guarded([&] {
        // If the save throws, the commit is not reached and the row keeps its previous ID.
        kit::fb::Transaction tr(m_db);
        id = backoffice::SaveCustomer(tr, id, values);
        tr.commit();
    }, this);
    // The ID is written back only after the commit, so the next edit of this row passes the real
    // ID instead of 0.
    if (ok)
        m_rows.setValue(edit.modelRow, u"ID", Value(id));
    return ok;
}

void TFormCustomers::postPending()
{
    // The open cell editor, if any, hands its text to the grid (as leaving the cell would).
    QWidget* editor = QApplication::focusWidget();
    // commitData is a protected slot of the Qt view, hence the call by name; the direct connection
    // makes it finish before postPending() returns.
    for (kit::ui::DataGrid* g : {m_grid})
        if (editor && g->viewport()->isAncestorOf(editor))
            QMetaObject::invokeMethod(g, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
}

void TFormCustomers::done(int result)
{
    // Closing in any way first posts the pending edit.
    postPending();
    // Added rows that never got a name were never stored: they leave the list, and the user is
    // told so instead of finding them missing next time.
    int unsaved = 0;
    // Removing a row shifts those after it, so the loop runs from the end: with rows 3 and 4
    // unsaved, 4 goes first and 3 keeps its index.
    for (int r = m_rows.rowCount() - 1; r >= 0; --r) {
        if (m_rows.value(r, u"ID").isNull()) {
            m_model->removeRows(r, 1);
            ++unsaved;
        }
    }
    if (unsaved > 0)
        kit::ui::showWarning(QStringLiteral("Новые строки без наименования контрагента не сохранены (%1).").arg(unsaved),
                             this);
    kit::ui::Form::done(result);
}
