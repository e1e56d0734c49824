/*
 * Displays one production order: three header fields and a grid of its components. SetMakingId()
 * reads both through one transaction, which it creates on first use and which stays open until the
 * form is destroyed, because the model keeps the dataset opened on it.
 */
#include "backoffice/FormMaking.h"

#include "backoffice/Directories.h"
#include "kit/fb/database.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormMaking::TFormMaking(kit::fb::Database& db, QWidget* parent) : kit::ui::Form(parent), m_db(db)
{
    setCaption(QStringLiteral("Производственная карта"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    // These starting texts last only until the first SetMakingId().
    m_price = new QLineEdit(QStringLiteral("0,0"), this);
    m_qnt = new QLineEdit(QStringLiteral("1"), this);
    for (QLineEdit* e : {m_name, m_price, m_qnt})
        e->setReadOnly(true);
    form->addRow(QStringLiteral("Наименование:"), m_name);
    form->addRow(QStringLiteral("Стоимость работы:"), m_price);
    form->addRow(QStringLiteral("Кол. во."), m_qnt);
    layout->addLayout(form);
    auto* pattern = new QCheckBox(QStringLiteral("Использовать как шаблон"), this);
    pattern->setEnabled(false);
    layout->addWidget(pattern);
    layout->addWidget(new QLabel(QStringLiteral("Спецификация"), this));
    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setGridReadOnly(true);
    m_grid->setColumns({kit::ui::ReadOnlyColumn(QStringLiteral("TRADE_NAME"), QStringLiteral("Наименование"), 360),
                        kit::ui::ReadOnlyColumn(QStringLiteral("QNT"), QStringLiteral("Количество"), 90, QStringLiteral("0.####"))});
    layout->addWidget(m_grid, 1);
    // Producing an order is not part of the program: the card only shows it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const char* caption : {"Произвести", "ОК", "Отмена"}) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setEnabled(false);
        b->setToolTip(QStringLiteral("Недоступно в этой версии программы"));
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
}

// The model is a child object, deleted by the base class after m_tr is already gone. It must
// therefore let go of its dataset here, before the transaction is committed.
TFormMaking::~TFormMaking()
{
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

// Can be given an id that has no header: the three fields then become empty, replacing those of an
// earlier order, and the component query still runs with that id.
void TFormMaking::SetMakingId(int id)
{
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_db);
    m_tr->start();
    const auto header = backoffice::ReadMakingHeader(*m_tr, id);
    m_name->setText(header ? header->name : QString());
    m_price->setText(header ? header->price : QString());
    m_qnt->setText(header ? header->qnt : QString());
    kit::fb::Statement st(*m_tr, backoffice::MakingComponentsSql());
    st.set(u"HEADER_ID", kit::fb::Value(id));
    m_model->setDataset(st.open());
    // Loads all components at once instead of leaving rows to be fetched while scrolling.
    m_model->fetchAll();
}
