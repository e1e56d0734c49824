/*
 * Lets the user choose one point from a list of names and codes in a modal dialog and hands the
 * chosen code back. The heading and the rows go in before exec(). An accepted dialog with a
 * selected row gives that row's code, and any other outcome gives nullopt. A double click on a row
 * accepts the dialog just as the default button does.
 */
#include "app/frmSelPointCode.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmSelPointCode::TfrmSelPointCode(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Выбор кода точки"));
    m_heading = new QLabel(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("LVPoints"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Код")});
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);

    m_ok = new QPushButton(QStringLiteral("ОК"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(520, 360);
}

void TfrmSelPointCode::setHeading(const QString& text) { m_heading->setText(text); }

QString TfrmSelPointCode::heading() const { return m_heading->text(); }

void TfrmSelPointCode::AddPoint(const QString& text, const QString& code)
{
    // The list passed as parent owns the new item and shows it as its last row, so nothing here
    // has to delete it.
    new QTreeWidgetItem(m_list, {text, code});
}

QString TfrmSelPointCode::selectedCode() const
{
    // The code comes from column 1, where AddPoint put it; the column order of the two must stay
    // the same.
    const auto items = m_list->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text(1);
}

std::optional<QString> DialogPointCodePicker::pick(const QString& heading, const QVector<PointCodeChoice>& rows)
{
    TfrmSelPointCode dialog(m_parent);
    dialog.setHeading(heading);
    for (const PointCodeChoice& r : rows)
        dialog.AddPoint(r.text, r.code);
    // The selection is checked besides the result, so accepting without a selected row gives
    // nullopt, not an empty code.
    if (dialog.exec() != QDialog::Accepted || dialog.LVPoints()->selectedItems().isEmpty())
        return std::nullopt;
    return dialog.selectedCode();
}
