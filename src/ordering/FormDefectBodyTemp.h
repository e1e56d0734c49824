// "Дефектура": the lines of a list computed by the server's auto-order, their offers chosen by the
// options of the run, and their placing into the current order.
#pragma once

#include "kit/ui/form.h"
#include "ordering/AutoOrderLines.h"
#include "ordering/FormDefecture.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TPriceRowsModel;
namespace kit::ui {
class DataGrid;
}

// "Параметры подбора позиций": the options of the selection, kept for the run of the program.
class TfrmAZSelectParams : public QDialog {
    Q_OBJECT
public:
    TfrmAZSelectParams(TDM& dm, bool cancelEnabled, QWidget* parent = nullptr);
    // Fills the groups and the boxes from the options of this run again; Cancel as asked.
    void Prepare(bool cancelEnabled);
    // Shows the options (the program's shared dialog when there is one); the dialog's answer.
    static int Ask(TDM& dm, bool cancelEnabled, QWidget* parent);
    defecture::AZOptions options() const;
    // Esc and the window's close button cancel only while Cancel is enabled.
    void reject() override;
    QComboBox* group() const { return m_group; }
    QCheckBox* showProcessBox() const { return m_showProcess; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The options of this run and whether the dialog has been confirmed once.
    static defecture::AZOptions& current();
    static bool& shownOnce();

private:
    TDM& m_dm;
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

// "Подбор позиции": the offers of one auto-order line to choose from by hand.
class TfrmSelectAZPosition : public QDialog {
    Q_OBJECT
public:
    // The dialog's answer when the line is passed over.
    static constexpr int SkipResult = 5;

    TfrmSelectAZPosition(TDM& dm, QWidget* parent = nullptr);
    // Lists the line's offers in the group (cheapest first) and stands on `currentPriceId` when it
    // is among them. Notes the cheapest price and the number of offers.
    void LoadOffers(std::int64_t lineId, int groupId, std::int64_t currentPriceId);

    // The offer under the cursor (0: none).
    std::int64_t selectedId() const;
    kit::Decimal minPrice() const { return m_minPrice; }
    int offerCount() const { return m_count; }

    kit::ui::DataGrid* grid() const { return m_grid; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* paramsButton() const { return m_params; }
    QLineEdit* filterField() const { return m_filter; }

private:
    TDM& m_dm;
    std::int64_t m_lineId = 0;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_params = nullptr;
    QLineEdit* m_filter = nullptr;
    kit::Decimal m_minPrice = kit::Decimal::fromScaled(0, 2);
    int m_count = 0;
};

// The dialogs made once at program start (none in tests: the windows then make their own).
extern QPointer<TfrmAZSelectParams> frmAZSelectParams;
extern QPointer<TfrmSelectAZPosition> frmSelectAZPosition;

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
    // Double click on a line: its offers in the candidate dialog.
    void PickLine();

    kit::ui::DataGrid* grid() const { return m_grid; }
    TPriceRowsModel* lines() const { return m_model; }
    QProgressBar* progress() const { return m_progress; }

protected:
    // Shown again (its tab re-activated): the lines are read again.
    void onShow() override;

private:
    void selectWithDialog();
    void editParams();

    DefectureServices m_s;
    std::int64_t m_header = 0;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    QPushButton* m_stop = nullptr;
    QProgressBar* m_progress = nullptr;
    QMenu* m_printMenu = nullptr;
    bool m_stopRequested = false;
};
