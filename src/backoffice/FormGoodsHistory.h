// "Движение товара": every receipt of one trade name on posted invoices and every sale or issue
// taken from those stock lines, with the running balance, narrowed by point, series, supplier
// and period.
#pragma once

#include "core/ReportServices.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QDate>
#include <functional>
#include <memory>

class TDM;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;

namespace kit::fb {
class Transaction;
}

struct GoodsHistoryServices {
    TDM* dm = nullptr;
    // The incoming invoice with its grid on the stock line; empty: not available.
    std::function<void(int invoiceId, const QString& numDoc, int lineId)> openIncoming;
    // The check as an outgoing document ("Расходная накладная №%s"); false when that window is
    // not available.
    std::function<bool(int checkId, const QString& caption)> openOutgoing;
    std::function<QDate()> today;
};

class TFormGoodsHistory : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TFormGoodsHistory(GoodsHistoryServices services, QWidget* parent = nullptr);
    ~TFormGoodsHistory() override;

    // Sets the article: its name, the series and client choices, then loads.
    void SetGoods(int tradeNameId);
    int goods() const { return m_tradeNameId; }
    // Loads with the filters as they stand.
    void load();
    // "Открыть документ" on the current row.
    void openDocument();

    QLabel* nameLabel() const { return m_name; }
    QComboBox* pointBox() const { return m_points; }
    QComboBox* seriesBox() const { return m_series; }
    QComboBox* clientBox() const { return m_clients; }
    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_rows; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Движение товара"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

protected:
    void onShow() override;
    void onHide() override;

private:
    void ensureTransaction();

    GoodsHistoryServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    int m_tradeNameId = 0;
    QString m_tradeName;
    QLabel* m_name = nullptr;
    QComboBox* m_points = nullptr;
    QComboBox* m_series = nullptr;
    QComboBox* m_clients = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;
    bool m_layoutLoaded = false;
    bool m_filling = false;
};
