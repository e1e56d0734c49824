/*
 * Lets the user pick one code from a list of names and codes. DialogPointCodePicker::pick runs the
 * whole exchange: it builds the window, sets the heading, adds the rows, shows it modally and
 * turns the outcome into a code or no value. The row selection controls the OK button, so a row
 * has to be selected before OK can be pressed.
 */
#include "core/frmSelPointCode.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmSelPointCode* frmSelPointCode = nullptr;

TfrmSelPointCode::TfrmSelPointCode(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Выбор кода точки"));
    resize(420, 320);

    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    LVPoints = new QTreeWidget(this);
    LVPoints->setRootIsDecorated(false);
    LVPoints->setSelectionMode(QAbstractItemView::SingleSelection);
    LVPoints->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Код")});
    LVPoints->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Off, so that the code column keeps its own width and the name column takes the rest.
    LVPoints->header()->setStretchLastSection(false);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    // No row is selected yet; the selection handler below switches the button on and off.
    m_ok->setEnabled(false);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSelPointCode::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmSelPointCode::reject);
    connect(LVPoints, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!LVPoints->selectedItems().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(LVPoints, 1);
    layout->addWidget(buttons);
}

void TfrmSelPointCode::setHeading(const QString& text)
{
    m_heading->setText(text);
}

QString TfrmSelPointCode::heading() const
{
    return m_heading->text();
}

void TfrmSelPointCode::AddPoint(const QString& text, const QString& code)
{
    new QTreeWidgetItem(LVPoints, {text, code});
}

QString TfrmSelPointCode::selectedCode() const
{
    const auto selected = LVPoints->selectedItems();
    return selected.isEmpty() ? QString() : selected.constFirst()->text(1);
}

std::optional<QString> DialogPointCodePicker::pick(const QString& heading, const QVector<PointCodeChoice>& rows)
{
    // A fresh window for this call, so no rows of an earlier pick remain.
    TfrmSelPointCode dialog(m_parent);
    dialog.setHeading(heading);
    for (const PointCodeChoice& r : rows)
        dialog.AddPoint(r.text, r.code);
    // nullopt means no choice; a selected row with an empty code still returns a value, the empty
    // string.
    if (dialog.showModal() != kit::ui::ModalOk || dialog.LVPoints->selectedItems().isEmpty())
        return std::nullopt;
    return dialog.selectedCode();
}
