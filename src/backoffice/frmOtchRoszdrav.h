// "Отчет по забракованным препаратам": the monthly report of rejected drugs found, its rows
// filled from the month's letters and the server's invoice check, edited, printed (which
// uploads it) and mailed to the regional office of the health watchdog.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/OtchBrak.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class TDM;
class TMailExchange;

namespace kit::report {
class Report;
}

// The server check of the invoices got no answer ("Проверка списка по накладным").
inline const QString MsgBrakCheckNoConnection = QStringLiteral("Не могу установить соединение с сервером!");

struct OtchServices {
    TDM* dm = nullptr;
    std::function<int()> regionId;
    QString orgName;
    QString mailboxUser;
    QString defaultPoint;   // the settings window's point code
    QString programDir;
    std::function<QDate()> today;
    // The server's invoice check (URL of "check_brak" and the fetch); empty: not available.
    std::function<QString()> checkUrl;
    backoffice::HttpFetch fetch;
    // The upload of the report XML to "SaveOtch" + the query; its errors go to the connection
    // log and never stop the report.
    std::function<void(const QString& query, const QByteArray& xml)> upload;
    // The print menu's report now (to export the formed report).
    std::function<kit::report::Report*()> currentReport;
    // The mail module (null: the letter is stored, not sent).
    std::function<TMailExchange*()> mail;
    std::function<void(const QString& text, const QString& line)> status;
    std::function<void(QWidget* parent, qint64 code)> showLetterInfo;
    // The recipient dialog: the recipient chosen, or empty for "Не отправлять".
    std::function<QString(QWidget* parent, const QString& preset)> askRecipient;
};

class TfrmOtchRoszdrav : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmOtchRoszdrav(OtchServices services, QWidget* parent = nullptr);

    QString lettersPeriod() const;
    QString invoicesPeriod() const;
    void setPeriods(const QString& letters, const QString& invoices);
    int selectedPoint() const;

    // "Загрузить список забраковки".
    void loadLetters();
    // "Записать" of the found-batches dialog with these rows.
    void addFound(const std::vector<backoffice::BrakCheckRow>& rows);
    // "Проверка списка по накладным": the found-batches dialog.
    void checkInvoices();
    // "Показать только заполненные позиции".
    void setOnlyFilled(bool on);
    void reload();
    // Grid menu.
    void insertBatch(qint64 code);
    void duplicateCurrent();
    void deleteCurrent();
    void clearAll();
    // What a report run does first: the upload, the formed mark, the sort.
    void PrepareReportRun();
    void ReportStarting(kit::report::Report& report) override;
    bool formed() const { return m_formed; }
    // "Отправить отчет в РосЗдравНадзор".
    void sendReport();

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Отчет по забракованным препаратам"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_rows; }
    // The pick lists of the organisation and distributor columns (from the settings).
    const QStringList& pointPickList() const { return m_pointPicks; }
    const QStringList& distribPickList() const { return m_distribPicks; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void choosePeriod(QLabel* label);
    void loadPoints();
    void loadPickLists();
    void savePickLists();
    void pick(int modelRow, const QString& field, const QStringList& items);
    bool saveEdit(kit::ui::EditEvent& edit);
    qint64 currentId() const;

    OtchServices m_s;
    QLabel* m_letters = nullptr;
    QLabel* m_invoices = nullptr;
    QComboBox* m_point = nullptr;
    QPushButton* m_onlyFilled = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QStringList m_pointPicks;
    QStringList m_distribPicks;
    kit::report::Report* m_formedReport = nullptr;
    bool m_formed = false;
    bool m_layoutLoaded = false;
};

// "Найденные забракованные серии": the server's check with the report's periods; the
// prohibitions found, of which the user keeps some.
class TfrmCheckBrakInNaklad : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmCheckBrakInNaklad(std::vector<backoffice::BrakCheckRow> rows, QWidget* parent = nullptr);
    const std::vector<backoffice::BrakCheckRow>& kept() const { return m_rows; }
    void removeRow(int row);
    // The letter details of the current row.
    QLabel* detail() const { return m_detail; }

private:
    void showDetail();
    void fill();
    std::vector<backoffice::BrakCheckRow> m_rows;
    kit::fb::MemTable m_table;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QLabel* m_detail = nullptr;
};

// "Выбор забракованного препарата": the batches without a permit whose trade name holds the
// words of the search text.
class TfrmSelBrakName : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmSelBrakName(TDM& dm, const QString& search, qint64 currentCode, QWidget* parent = nullptr);
    qint64 chosenCode() const;
    void requery();
    kit::ui::DataGrid* grid() const { return m_grid; }

private:
    TDM& m_dm;
    class QLineEdit* m_search = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QTimer* m_timer = nullptr;
    qint64 m_current = 0;
};

// The recipient dialog "Отправить письмо": the text of "Кому" on "Отправить", empty on
// "Не отправлять".
QString AskOtchRecipient(QWidget* parent, const QString& preset);
