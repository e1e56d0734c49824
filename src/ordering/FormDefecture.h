// "Дефектура": the shortage lists of a period. Imports a list from a file of another program,
// matches its names with the server's catalogue, deletes lists and opens a list's lines.
#pragma once

#include "core/ProgressSink.h"
#include "kit/ui/form.h"
#include "ordering/AutoOrderTask.h"
#include "ordering/DefectureImport.h"
#include "ordering/DefectureLists.h"
#include "ordering/OrderingWindows.h"

#include <QTimer>

#include <functional>

class QDateEdit;
class QLabel;
class QProgressBar;
class QProgressDialog;
class QMenu;
class TPriceRowsModel;
namespace kit::ui {
class DataGrid;
}
class TDM;
class TOrderLines;

// What the shortage-list windows need from the rest of the program.
struct DefectureServices {
    TDM* dm = nullptr;
    // The order-line service through which chosen offers reach the current order.
    TOrderLines* lines = nullptr;
    // Opens the current order window.
    std::function<void()> openCurrentOrder;
    // What the price-list selection dialog of the manual pick works with.
    OrderingServices ordering;
    // Posts one page of names to "get_def_names" and gives the reply.
    defecture::MatchPoster matchNames;
    // Opens the lines of a list in a tab tagged with the list id (an open one is activated).
    std::function<void(std::int64_t headerId, defecture::LinesKind kind)> openList;
    // Shows (true) or hides the main window's progress panel.
    std::function<void(bool)> progressPanel;
    // The main window's progress protocol.
    ProgressSink progress;
    // The server's auto-order task ("save_task", "check_task", "get_task_result").
    defecture::AutoOrderTransport autoOrder;
    // Downloads the names of trade-name and producer ids that have none.
    std::function<void()> loadMissingNames;
};

class TFormDefecture : public kit::ui::Form {
    Q_OBJECT
public:
    TFormDefecture(DefectureServices services, QWidget* parent = nullptr);
    ~TFormDefecture() override;

    // "Обновить": re-reads the lists of the period, keeping the current one.
    void Refresh(std::int64_t locate = 0);
    // "Загрузить из файла" with the file already chosen (the format of the dialog's filter is
    // only a hint: the file's content decides); the new list id, 0 when the import was
    // cancelled. A refused file raises ImportError; nothing is stored then.
    std::int64_t ImportFile(const QString& path, defecture::FileFormat format);
    // The progress window of a running import (null otherwise); its "Отмена" stops the import.
    QProgressDialog* importProgress() const { return m_importProgress; }
    // "Удалить" after the question.
    void DeleteCurrent();
    // Opens the current list's lines.
    void OpenCurrent();
    // "Автозаявка" with the parameters chosen: the new list id.
    std::int64_t RunAutoOrder(const defecture::AutoOrderRequest& request);

    std::int64_t currentId() const;
    kit::ui::DataGrid* grid() const { return m_grid; }
    QDateEdit* dateFrom() const { return m_from; }
    QDateEdit* dateTo() const { return m_to; }
    QMenu* createMenu() const { return m_createMenu; }

    QLabel* statusLabel() const { return m_status; }

private:
    void importFromFile();
    void autoOrder();
    void setStatus(const QString& text);

    DefectureServices m_s;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    QMenu* m_gridMenu = nullptr;
    bool m_layoutLoaded = false;
    QMenu* m_createMenu = nullptr;
    QMenu* m_printMenu = nullptr;
    QTimer m_delay;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QProgressDialog* m_importProgress = nullptr;
};
