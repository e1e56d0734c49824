// "Дефектура": the lines of a list computed by the server's auto-order, their offers chosen by the
// options of the run, and their placing into the current order.
#pragma once

#include "kit/ui/form.h"
#include "ordering/AutoOrderLines.h"
#include "ordering/FormDefecture.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTableWidget;

// "Параметры подбора позиций": the options of the selection, kept for the run of the program.
class TfrmAZSelectParams : public QDialog {
    Q_OBJECT
public:
    TfrmAZSelectParams(TDM& dm, bool cancelEnabled, QWidget* parent = nullptr);
    defecture::AZOptions options() const;
    QComboBox* group() const { return m_group; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The options of this run and whether the dialog has been confirmed once.
    static defecture::AZOptions& current();
    static bool& shownOnce();

private:
    QComboBox* m_group = nullptr;
    QCheckBox* m_expiring = nullptr;
    QCheckBox* m_indulgence = nullptr;
    QCheckBox* m_skipSelected = nullptr;
    QCheckBox* m_showProcess = nullptr;
    QComboBox* m_multiplicity = nullptr;
    QComboBox* m_minOrder = nullptr;
    QComboBox* m_balance = nullptr;
    QPushButton* m_cancel = nullptr;
};

class TFormDefectBodyTemp : public kit::ui::Form {
    Q_OBJECT
public:
    TFormDefectBodyTemp(DefectureServices services, std::int64_t headerId, QWidget* parent = nullptr);

    // "Подобрать" with the options already chosen.
    void SelectAll(const defecture::AZOptions& options);
    // "Разместить".
    void Place();
    // "Обновить".
    void Refresh();

    QTableWidget* grid() const { return m_grid; }

private:
    void selectWithDialog();
    void editParams();

    DefectureServices m_s;
    std::int64_t m_header = 0;
    std::vector<std::int64_t> m_ids;
    QTableWidget* m_grid = nullptr;
    QPushButton* m_stop = nullptr;
    QMenu* m_printMenu = nullptr;
    bool m_stopRequested = false;
};
