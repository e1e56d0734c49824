// "Проверка на брак": the server matches the pharmacy's invoices of a period against the
// rejected-batch letters of another period; the rows found are listed and printed.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BrakList.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>

class QLabel;
class QMenu;
class TDM;

struct BrakCheckServices {
    TDM* dm = nullptr;
    // The URL of the operation "check_brak"; empty: the check is not available.
    std::function<QString()> checkUrl;
    backoffice::HttpFetch fetch;
    std::function<QDate()> today;
    // Shows the letter info dialog of a batch code.
    std::function<void(QWidget* parent, qint64 code)> showLetterInfo;
};

class TfrmBrakCheck : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmBrakCheck(BrakCheckServices services, QWidget* parent = nullptr);

    void setPeriods(const QString& letters, const QString& invoices);
    QString lettersPeriod() const;
    QString invoicesPeriod() const;
    // "Проверка списка по накладным".
    void runCheck();
    // The row button that removes a row from the list.
    void removeRow(int modelRow);

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Забраковка по накладным"); }

    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_rows; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void choosePeriod(QLabel* label);

    BrakCheckServices m_s;
    QLabel* m_letters = nullptr;
    QLabel* m_invoices = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    bool m_layoutLoaded = false;
};
