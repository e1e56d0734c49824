/*
 * Manages user reports stored in the database: choosing, running, editing, adding and deleting
 * them. m_current is the id of the open report, 0 for none, and ties the list, the editor, the
 * result rows in m_rows and the grid's column layout together. ChooseReport() stores the old
 * report's columns, loads the new one and runs it through Execute(). Layout changes are also saved
 * when the window hides, while SQL text and the enabled flag are written only by Save().
 */
#include "backoffice/FormManagerReport.h"

#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

// Only collects the three texts, limited to 256, 256 and 150 characters; AddWithDialog() reads
// them after acceptance.
TFormNewReport::TFormNewReport(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Новый отчет"));
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_description = new QLineEdit(this);
    m_author = new QLineEdit(this);
    m_name->setMaxLength(256);
    m_description->setMaxLength(256);
    m_author->setMaxLength(150);
    form->addRow(QStringLiteral("Название:"), m_name);
    form->addRow(QStringLiteral("Описание:"), m_description);
    form->addRow(QStringLiteral("Автор:"), m_author);
    root->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(420, 150);
}

TFormManagerReport::TFormManagerReport(TDM& dm, std::function<void()> reportsChanged, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_reportsChanged(std::move(reportsChanged))
{
    setCaption(QStringLiteral("Менеджер отчетов"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Наименование отчета:"), this));
    m_list = new QComboBox(this);
    m_list->setMinimumWidth(280);
    top->addWidget(m_list, 1);
    m_editorButton = new QPushButton(QStringLiteral("Редактор"), this);
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    m_delete = new QPushButton(QStringLiteral("Удалить"), this);
    top->addWidget(m_editorButton);
    top->addWidget(add);
    top->addWidget(m_delete);
    root->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, this);
    m_editorPanel = new QWidget(split);
    auto* ed = new QVBoxLayout(m_editorPanel);
    ed->setContentsMargins(0, 0, 0, 0);
    auto* edButtons = new QHBoxLayout;
    auto* run = new QPushButton(QStringLiteral("Выполнить (F5)"), m_editorPanel);
    auto* save = new QPushButton(QStringLiteral("Сохранить"), m_editorPanel);
    m_enabled = new QCheckBox(QStringLiteral("Включен"), m_editorPanel);
    edButtons->addWidget(run);
    edButtons->addWidget(save);
    edButtons->addWidget(m_enabled);
    edButtons->addStretch(1);
    ed->addLayout(edButtons);
    m_sql = new QPlainTextEdit(m_editorPanel);
    m_sql->setFont(QFont(QStringLiteral("Monospace")));
    ed->addWidget(m_sql, 1);
    m_error = new QPlainTextEdit(m_editorPanel);
    m_error->setReadOnly(true);
    m_error->setMaximumHeight(70);
    m_error->setStyleSheet(QStringLiteral("color: #a00000"));
    m_error->hide();
    ed->addWidget(m_error);
    m_grid = new kit::ui::DataGrid(split);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    // Both widgets already have the splitter as parent; adding them in this order puts the editor
    // above the grid.
    split->addWidget(m_editorPanel);
    split->addWidget(m_grid);
    root->addWidget(split, 1);
    m_editorPanel->hide();
    m_gridMenu = new QMenu(this);

    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, [this] { kit::ui::guarded([this] { Execute(); }, this); });
    connect(run, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { Execute(); }, this); });
    connect(save, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { Save(); }, this); });
    connect(add, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { AddWithDialog(); }, this); });
    connect(m_delete, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { DeleteCurrent(); }, this); });
    connect(m_editorButton, &QPushButton::clicked, this, [this] { m_editorPanel->setVisible(!m_editorPanel->isVisible()); });
    // activated fires only on a user's choice, so the setCurrentIndex() calls in FillList() and
    // ChooseReport() do not start a report again.
    connect(m_list, &QComboBox::activated, this, [this](int index) {
        kit::ui::guarded([this, index] { ChooseReport(m_list->itemData(index).toInt()); }, this);
    });
    FillList();
}

// Both conditions matter. A report that could not be read leaves its list entry selected with
// m_current at 0, and a report absent from the list gives index -1 with m_current still set.
void TFormManagerReport::updateButtons()
{
    const bool chosen = m_list->currentIndex() >= 0 && m_current > 0;
    m_editorButton->setEnabled(chosen);
    m_delete->setEnabled(chosen);
}

void TFormManagerReport::FillList()
{
    m_list->blockSignals(true);
    m_list->clear();
    for (const auto& r : backoffice::ListReports(m_dm.DBVelmora, false))
        m_list->addItem(r.second, r.first);
    const int at = m_list->findData(m_current);
    // Adding to an empty combo box selects its first item by itself, so -1 is set explicitly when
    // no report is open. Otherwise the list would name a report that is not loaded.
    m_list->setCurrentIndex(m_current > 0 ? at : -1);
    m_list->blockSignals(false);
    updateButtons();
}

void TFormManagerReport::saveColumns()
{
    if (m_current > 0)
        backoffice::SaveReportColumns(m_dm.DBVelmora, m_current, backoffice::ReportColumnsText(m_grid));
}

// Opens a report and, if it has SQL, runs it at once. An id that cannot be read leaves no report
// open and an empty result.
void TFormManagerReport::ChooseReport(int id)
{
    // Choosing the open report again only clears the grid's columns. It returns before
    // saveColumns(), so the stored layout is not overwritten at this point.
    if (id == m_current && id > 0) {
        m_grid->clearColumns();
        return;
    }
    // Must precede the change of m_current: the grid still has the old report's columns, and they
    // would otherwise be stored under the new id.
    saveColumns();
    m_current = id;
    m_list->setCurrentIndex(m_list->findData(id));
    // The model holds a pointer to m_rows, so it is detached while the table is replaced.
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_model->setTable(&m_rows);
    m_error->hide();
    const std::optional<backoffice::UserReport> r = backoffice::ReadReport(m_dm.DBVelmora, id);
    if (!r) {
        m_current = 0;
        updateButtons();
        return;
    }
    m_sql->setPlainText(r->sql);
    m_enabled->setChecked(r->enabled);
    // The stored layout is applied before the run, since Execute() passes this grid on to
    // RunUserReport().
    backoffice::ApplyReportColumns(m_grid, m_gridMenu, r->columns);
    updateButtons();
    if (!r->sql.trimmed().isEmpty())
        Execute();
}

// Runs the text now in the editor, saved or not. Failures deriving from std::exception end here:
// their message goes to the box under the editor, and callers such as ChooseReport() continue
// normally.
void TFormManagerReport::Execute()
{
    // Counts attempts, so failed runs are included.
    ++m_runs;
    m_error->hide();
    try {
        backoffice::RunUserReport(m_dm, m_sql->toPlainText(), m_model, m_rows, m_grid);
    } catch (const std::exception& e) {
        // Empties the result, so that rows of an earlier or half-finished run do not stand beside
        // the error.
        m_model->setTable(nullptr);
        m_rows = kit::fb::MemTable();
        m_model->setTable(&m_rows);
        m_error->setPlainText(QString::fromUtf8(e.what()));
        m_error->show();
    }
}

// Writes the SQL, the current column layout and the enabled flag together. If that throws, the
// editor stays open with its text and m_reportsChanged is not called.
void TFormManagerReport::Save()
{
    if (m_current <= 0)
        return;
    backoffice::SaveReport(m_dm.DBVelmora, m_current, m_sql->toPlainText(), backoffice::ReportColumnsText(m_grid),
                           m_enabled->isChecked());
    m_editorPanel->hide();
    kit::ui::showInfo(QStringLiteral("Отчет сохранен."), this);
    if (m_reportsChanged)
        m_reportsChanged();
}

int TFormManagerReport::AddReport(const QString& name, const QString& description, const QString& author)
{
    const int id = backoffice::AddReport(m_dm.DBVelmora, name, description, author);
    // The list is refilled first, still on the old report, so that ChooseReport() can find the new
    // id in it.
    FillList();
    ChooseReport(id);
    return id;
}

void TFormManagerReport::AddWithDialog()
{
    TFormNewReport dialog(this);
    if (dialog.showModal() != kit::ui::ModalOk)
        return;
    AddReport(dialog.name()->text(), dialog.description()->text(), dialog.author()->text());
}

void TFormManagerReport::DeleteCurrent()
{
    if (m_current <= 0)
        return;
    if (!kit::ui::askYesNo(QStringLiteral("Вы уверены, что хотите удалить выбранный отчет?"), this))
        return;
    backoffice::DeleteReport(m_dm.DBVelmora, m_current);
    // Cleared before FillList(), which then selects nothing and disables the buttons. It also
    // keeps a later saveColumns() from writing to the deleted report.
    m_current = 0;
    m_grid->clearColumns();
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_model->setTable(&m_rows);
    m_sql->clear();
    FillList();
    m_editorPanel->hide();
    if (m_reportsChanged)
        m_reportsChanged();
}

// Keeps column changes made since the report was chosen, even if Save() was never pressed.
void TFormManagerReport::onHide()
{
    kit::ui::guarded([this] { saveColumns(); });
}
