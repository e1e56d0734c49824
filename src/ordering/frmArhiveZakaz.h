// "Архив заказов": the order lines by state and by send day, narrowed to a distributor or a
// point, printed through the window's templates and copied back into the current order.
#pragma once

#include "core/ReportServices.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "ordering/OrderArchive.h"

#include <QDate>
#include <functional>
#include <memory>

class TDM;
class TDataPrices;
class QLabel;
class QMenu;
class QAction;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace kit::fb {
class Transaction;
}

struct ArchiveServices {
    TDM* dm = nullptr;
    TDataPrices* prices = nullptr;
    // Reloads the current order with reconciliation (after a copy into it).
    std::function<void()> reloadCurrentOrder;
    // Loads a chain point's orders of one day from the platform (points marked LOAD_ZAKAZES,
    // by their server point id).
    std::function<void(int serverPointId, const QDate& day)> loadPointOrdersOfDay;
    // Today (the period's default is today minus 5 days to today).
    std::function<QDate()> today;
};

class TfrmArhiveZakaz : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmArhiveZakaz(ArchiveServices services, QWidget* parent = nullptr);
    ~TfrmArhiveZakaz() override;

    // "Период": the period dialog with the label's text; OK rebuilds the tree.
    void choosePeriod();
    // Sets the period as the dialog would and rebuilds the tree.
    void setPeriod(const QDate& from, const QDate& to);
    // "Обновить": loads the chain points' orders of each day, then re-reads the tree and the
    // selected node.
    void refresh();
    // "В прайс": asks which orders of the shown lines to copy and copies them whole.
    void copyToCurrentOrder();

    // Selects the node at the path of captions from a root down; false when there is none.
    bool selectPath(const QStringList& captions);

    // Reports: the shown lines as "Архив заказов" and the report's title.
    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Архив заказов"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    QTreeWidget* tree() const { return m_tree; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* lines() const { return m_model; }
    QLabel* periodLabel() const { return m_periodLabel; }
    QLabel* pathLabel() const { return m_pathLabel; }
    QAction* printAction() const { return m_print; }
    QAction* toPriceAction() const { return m_toPrice; }
    QMenu* printMenu() const { return m_printMenu; }
    const ordering::ArchiveNode* selectedNode() const;

protected:
    void onShow() override;
    void onHide() override;

private:
    void buildTree();
    void nodeSelected();
    QStringList selectedCaptions() const;
    void ensureTransaction();

    ArchiveServices m_s;
    QDate m_from;
    QDate m_to;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    std::vector<ordering::ArchiveNode> m_roots;
    QTreeWidget* m_tree = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_lines;
    QLabel* m_periodLabel = nullptr;
    QLabel* m_pathLabel = nullptr;
    QAction* m_period = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_print = nullptr;
    QAction* m_toPrice = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    // The copy of the shown lines the print menu's reports print.
    std::shared_ptr<kit::report::TableSource> m_printed;
    bool m_layoutLoaded = false;
};
