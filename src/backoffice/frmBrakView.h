// "Список забракованных серий": the regulator's letters on rejected batches of the pharmacy's
// region and the federal ones, with filter pages, the letter download and viewing, and the
// reload from the server.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BrakList.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QTimer>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;
class TDM;

struct BrakWindowServices {
    TDM* dm = nullptr;
    // The pharmacy's region number (settings window).
    std::function<int()> regionId;
    // The rejected-batch download (full or incremental): the number of records it read.
    // Empty: "Загрузить с сервера" says it is not available.
    std::function<int(bool full)> download;
    std::function<void()> showProgress;
    std::function<void()> hideProgress;
    // The main window's status line (text and protocol line).
    std::function<void(const QString& text, const QString& line)> status;
    // The letter download: the URLs of "check_brak_letter" and "get_brak_letter" (empty:
    // not available), the fetch, the folder the letters are kept in, and the file opener.
    std::function<QString(const QString& key)> operationUrl;
    backoffice::HttpFetch fetch;
    QString letterFolder;
    std::function<void(const QString& file)> openFile;
    // Milliseconds of a steady clock (the double Esc); empty: the system's.
    std::function<qint64()> clockMs;
};

class TfrmBrakView : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmBrakView(BrakWindowServices services, QWidget* parent = nullptr);

    // The filters as the pages show them.
    backoffice::BrakFilters filters() const;
    // Rebuilds the conditions from the filter pages and reopens the list.
    void ApplyBrakFilters();
    // Makes the batch with this CODE current (clearing the filters when they hide it); false
    // when the list has no such batch.
    bool locateCode(const QString& code);
    // Esc in a filter text: the second one within a second clears the filters.
    void escapePressed();
    // "Сбросить пометку новых писем".
    void resetNewMarks();
    // "Загрузить с сервера".
    void loadFromServer();
    // "Смотреть" for the current row.
    void viewLetter();

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Список забраковки"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_rows; }
    QTabWidget* pages() const { return m_pages; }
    QCheckBox* newOnlyBox() const { return m_newOnly; }
    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    // The period page's warning, shown while "с" is after "по".
    QLabel* periodHint() const { return m_periodHint; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* seriesEdit() const { return m_series; }
    QLineEdit* letterEdit() const { return m_letter; }
    QComboBox* letterDateBox() const { return m_letterDate; }
    QCheckBox* onlyPermitsBox() const { return m_onlyPermits; }
    QCheckBox* onlyProhibitionsBox() const { return m_onlyProhibitions; }
    QCheckBox* noSeriesBox() const { return m_noSeries; }
    QCheckBox* kindBox(int i) const { return m_kinds[i]; }   // ФЛС, ЛС, ИМН, БАД
    QLabel* detail() const { return m_detail; }

protected:
    void onShow() override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resetControls();
    void loadLetterDates();
    void markPages();
    void clearPage(int page);
    void showDetail();
    qint64 nowMs() const;

    BrakWindowServices m_s;
    QTabWidget* m_pages = nullptr;
    QToolButton* m_close[6] = {};
    QCheckBox* m_newOnly = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QLabel* m_periodHint = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_series = nullptr;
    QLineEdit* m_letter = nullptr;
    QComboBox* m_letterDate = nullptr;
    QCheckBox* m_onlyPermits = nullptr;
    QCheckBox* m_onlyProhibitions = nullptr;
    QCheckBox* m_noSeries = nullptr;
    QCheckBox* m_kinds[4] = {};
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QLabel* m_detail = nullptr;
    QPushButton* m_view = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QTimer m_timer;
    qint64 m_lastEsc = -1;
    bool m_layoutLoaded = false;
};
