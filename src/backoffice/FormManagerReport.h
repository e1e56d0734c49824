// "Менеджер отчетов": the pharmacy's own SQL reports are added, edited, run, saved and deleted.
#pragma once

#include "backoffice/FormReport.h"
#include "backoffice/UserReports.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class TDM;

// "Новый отчет".
class TFormNewReport : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormNewReport(QWidget* parent = nullptr);
    QLineEdit* name() const { return m_name; }
    QLineEdit* description() const { return m_description; }
    QLineEdit* author() const { return m_author; }

private:
    // No default initializer, unlike the pointers of TFormManagerReport: the constructor has to
    // set these three before an accessor is used.
    QLineEdit* m_name;
    QLineEdit* m_description;
    QLineEdit* m_author;
};

class TFormManagerReport : public kit::ui::Form {
    Q_OBJECT
public:
    // `reportsChanged` rebuilds the main window's reports group.
    TFormManagerReport(TDM& dm, std::function<void()> reportsChanged, QWidget* parent = nullptr);

    void FillList();
    // Choosing a report in the list (by id; 0: none).
    void ChooseReport(int id);
    void Execute();
    void Save();
    // "Добавить" with the dialog's values; the new report's id.
    int AddReport(const QString& name, const QString& description, const QString& author);
    void AddWithDialog();
    // "Удалить" after the question.
    void DeleteCurrent();

    // 0 while no report is chosen, the value ChooseReport takes for none, so test it before using
    // it as a report id.
    int currentId() const { return m_current; }
    QComboBox* list() const { return m_list; }
    QPlainTextEdit* editor() const { return m_sql; }
    QPlainTextEdit* errorPane() const { return m_error; }
    QWidget* editorPanel() const { return m_editorPanel; }
    QCheckBox* enabledBox() const { return m_enabled; }
    QPushButton* editorButton() const { return m_editorButton; }
    QPushButton* deleteButton() const { return m_delete; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }
    int runs() const { return m_runs; }

protected:
    void onHide() override;

private:
    void saveColumns();
    void updateButtons();

    // Held by reference and not owned: the data module has to outlive the window.
    TDM& m_dm;
    // Calling an empty std::function throws std::bad_function_call, so pass a callable that does
    // nothing when there is no group to rebuild.
    std::function<void()> m_reportsChanged;
    int m_current = 0;
    int m_runs = 0;
    // Null until set, and plain pointers delete nothing themselves; the accessors hand them out
    // unchecked.
    QComboBox* m_list = nullptr;
    QPushButton* m_editorButton = nullptr;
    QPushButton* m_delete = nullptr;
    QWidget* m_editorPanel = nullptr;
    QPlainTextEdit* m_sql = nullptr;
    QPlainTextEdit* m_error = nullptr;
    QCheckBox* m_enabled = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    // backoffice::ShowReportRows gives a model the address of such a table, not a copy, so the
    // table must stay in place as long as the model points to it.
    kit::fb::MemTable m_rows;
    QMenu* m_gridMenu = nullptr;
};

