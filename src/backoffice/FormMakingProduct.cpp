/*
 * Lists production orders and opens the card of the current one. The constructor runs the query
 * once and loads every row, so the list stays as it was when the window opened. Its transaction
 * lives as long as the window, while each card works in a transaction of its own.
 */
#include "backoffice/FormMakingProduct.h"

#include "backoffice/Directories.h"
#include "backoffice/FormMaking.h"
#include "kit/fb/database.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

TFormMakingProduct::TFormMakingProduct(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent), m_db(db)
{
    setCaption(QStringLiteral("Производство"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Producing, creating, deleting, downloading and printing orders are not part of the program:
    // their buttons are shown disabled.
    for (const char* caption : {"Создать", "Удалить", "Загрузить", "Обновить", "Печать"}) {
        QAction* a = bar->addAction(QString::fromUtf8(caption));
        a->setEnabled(false);
        a->setToolTip(QStringLiteral("Недоступно в этой версии программы"));
    }
    bar->addSeparator();
    bar->addWidget(new QLabel(QStringLiteral(" Дата с: "), bar));
    // The dates only fill the disabled fields, 30 days back to today; the query below takes no
    // parameters from them.
    auto* from = new QDateEdit(QDate::currentDate().addDays(-30), bar);
    from->setEnabled(false);
    bar->addWidget(from);
    bar->addWidget(new QLabel(QStringLiteral(" по: "), bar));
    auto* to = new QDateEdit(QDate::currentDate(), bar);
    to->setEnabled(false);
    bar->addWidget(to);
    layout->addWidget(bar);

    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setGridReadOnly(true);
    m_grid->setColumns({kit::ui::ReadOnlyColumn(QStringLiteral("NAME"), QStringLiteral("Наименование"), 400),
                        kit::ui::ReadOnlyColumn(QStringLiteral("USERNAME"), QStringLiteral("Ответственный"), 200)});
    layout->addWidget(m_grid, 1);
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { kit::ui::guarded([this] { showCard(); }, this); });

    m_tr = std::make_unique<kit::fb::Transaction>(m_db);
    kit::fb::Statement st(*m_tr, backoffice::MakingListSql());
    m_model->setDataset(st.open());
    m_model->fetchAll();
}

// The dataset is released before its transaction ends. The model itself is deleted later, with the
// other child widgets, when m_tr no longer exists.
TFormMakingProduct::~TFormMakingProduct()
{
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

void TFormMakingProduct::showCard()
{
    const int row = m_grid->currentModelRow();
    if (row < 0)
        return;
    // ID is not among the grid's columns, so it is taken from the model's table by row.
    const int id = m_model->table().value(row, u"ID").asInt();
    TFormMaking card(m_db, this);
    // The card is filled before it is shown; if reading throws, it never appears.
    card.SetMakingId(id);
    card.showModal();
}
