/*
 * Shows the inventory sheets in a modal list and yields the id of the one chosen. Reload() copies
 * the query result into m_table, which the read-only grid displays through m_model and from which
 * currentSheetId() takes the id. CreateSheet() asks for options, creates a sheet and reloads the
 * list positioned on it. ChooseInventorySheet() wraps the whole exchange for callers that need
 * just an id.
 */
#include "backoffice/FormInventoryList.h"

#include "backoffice/FormInventoryCreate.h"
#include "backoffice/InventorySheet.h"
#include "kit/fb/database.h"
#include "kit/fb/table_model.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Reload() comes last because it uses the model, the grid and the OK button created above.
TFormInventoryList::TFormInventoryList(kit::fb::Database& db, int userId, QWidget* parent)
    : kit::ui::Form(parent), m_db(db), m_userId(userId)
{
    setCaption(QStringLiteral("Список инвентаризаций"));
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    const QString dateFormat = QStringLiteral("dd.mm.yyyy hh:nn");
    m_grid->setColumns({kit::ui::ReadOnlyColumn(QStringLiteral("ID"), QStringLiteral("№"), 50),
                        kit::ui::ReadOnlyColumn(QStringLiteral("START_DATE"), QStringLiteral("Создана"), 150, dateFormat),
                        kit::ui::ReadOnlyColumn(QStringLiteral("USERNAME"), QStringLiteral("Оператор"), 140),
                        kit::ui::ReadOnlyColumn(QStringLiteral("NAME_POINT"), QStringLiteral("Склад"), 160),
                        kit::ui::ReadOnlyColumn(QStringLiteral("END_DATE"), QStringLiteral("Закрыта"), 150, dateFormat)});
    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    m_ok->setDefault(true);
    m_create = new QPushButton(QStringLiteral("Создать инвентаризационную ведомость"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_create);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);
    // Accepting needs a current row with a positive id, so with no row current the click does
    // nothing. The double click below keeps the same rule.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (currentSheetId() > 0)
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &TFormInventoryList::reject);
    connect(m_create, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { CreateSheet(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] {
        if (m_ok->isEnabled() && currentSheetId() > 0)
            accept();
    });
    // Default way to ask for options; setCreateDialog() replaces it, letting CreateSheet() run
    // without this window.
    m_createDialog = [this]() -> std::optional<backoffice::inventory::CreateSheetOptions> {
        TFormInventoryCreate dialog(m_db, this);
        if (dialog.showModal() != kit::ui::ModalOk)
            return std::nullopt;
        return dialog.options();
    };
    resize(720, 420);
    Reload();
}

void TFormInventoryList::Reload(int locateId)
{
    // The model points at m_table, so it is detached while the table is rebuilt and attached again
    // once it is complete.
    m_model->setTable(nullptr);
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT L.ID, L.START_DATE, U.USERNAME, P.NAME_POINT, L.END_DATE "
                                                "FROM TBL_INVENTARIZATION_LIST L "
                                                "LEFT JOIN TBL_USERS U ON U.ID = L.USER_ID "
                                                "LEFT JOIN TBL_TORG_POINTS P ON P.ID = L.STORAGE_ID "
                                                "ORDER BY L.START_DATE DESC, L.ID DESC"));
    m_table = kit::fb::MemTable();
    m_table.setStructureFrom(*ds);
    m_table.appendFrom(*ds);
    // The rows are already copied, so the read transaction ends here and none stays open while the
    // list is on screen.
    tr.commit();
    m_model->setTable(&m_table);
    // Without an id the newest sheet is taken. An id that is not found gives a negative row, which
    // also falls back to row 0.
    int row = locateId ? m_table.locate(u"ID", kit::fb::Value(locateId)) : 0;
    if (row < 0)
        row = 0;
    if (m_table.rowCount() > 0)
        m_grid->setCurrentIndex(m_model->index(row, 0));
    m_ok->setEnabled(m_table.rowCount() > 0);
}

void TFormInventoryList::CreateSheet()
{
    const auto options = m_createDialog();
    if (!options)
        return;
    backoffice::inventory::CreateSheetOptions o = *options;
    // The creator is this form's user, whatever the dialog put into the options.
    o.userId = m_userId;
    int id = 0;
    {
        // The inner block ends the busy cursor before the list is read again. If creation throws,
        // Reload() is skipped and the old list stays.
        kit::ui::AppStartCursor busy;
        id = backoffice::inventory::CreateInventorySheet(m_db, o);
    }
    Reload(id);
}

// The grid's model row indexes m_table directly. No current row gives 0, which callers treat as no
// sheet.
int TFormInventoryList::currentSheetId() const
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_table.rowCount())
        return 0;
    return m_table.value(row, u"ID").asInt();
}

std::optional<int> ChooseInventorySheet(kit::fb::Database& db, int userId, QWidget* parent)
{
    TFormInventoryList list(db, userId, parent);
    if (list.showModal() != kit::ui::ModalOk)
        return std::nullopt;
    // The form object still exists after closing, so its current row can be read here.
    const int id = list.currentSheetId();
    return id > 0 ? std::optional<int>(id) : std::nullopt;
}
