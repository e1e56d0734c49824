// "Отказы поставщиков": the suppliers' refusals downloaded from the platform, new ones in red
// until the window is hidden after they were shown; "Загрузить" downloads them itself.
#pragma once

#include "core/ReportServices.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>
#include <memory>

class TDM;
class QAction;
class QLabel;
class QMenu;

namespace kit::fb {
class Transaction;
}

struct RefusalsServices {
    TDM* dm = nullptr;
    // Downloads the refusals and then the missing trade and producer names (raises on failure).
    std::function<void()> download;
    // The main window's progress panel.
    std::function<void()> showProgress;
    std::function<void()> hideProgress;
    // Removes the main window's notices of new refusals.
    std::function<void()> removeNotices;
};

// The list query: refusals with their trade, producer and distributor names, newest first.
QString RefusalsSql();

class TfrmDefecturaDistribsByPoint : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmDefecturaDistribsByPoint(RefusalsServices services, QWidget* parent = nullptr);
    ~TfrmDefecturaDistribsByPoint() override;

    // "Загрузить": downloads and re-reads the list; a failure restores the window and goes on
    // to the caller.
    void download();
    // Re-reads the list (after a download outside the window).
    Q_INVOKABLE void reread();

    // Whether hiding marks the listed rows read (off while a download runs).
    bool marksReadOnHide() const { return m_markOnHide; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Отказы поставщиков"); }

    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* rows() const { return m_model; }
    QLabel* header() const { return m_header; }
    QAction* downloadAction() const { return m_download; }
    QMenu* printMenu() const { return m_printMenu; }
    // Whether the row is drawn as a new refusal.
    bool isUnread(int modelRow) const;

protected:
    void onShow() override;
    void onHide() override;

private:
    void open();

    RefusalsServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    bool m_markOnHide = true;
    bool m_layoutLoaded = false;
    kit::fb::MemTable m_rows;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QLabel* m_header = nullptr;
    QAction* m_download = nullptr;
    QAction* m_print = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
};
