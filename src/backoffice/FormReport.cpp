/*
 * Runs a user's SQL report and shows its rows in a grid whose columns come from a stored layout
 * or, failing that, from the result. RunUserReport empties the grid, reads the rows on a worker
 * thread under a progress box and then binds them to the model on the calling thread. Engine
 * errors, cancellations and the time limit reach the caller as ReportRefused. TFormReport applies
 * the stored layout before the run, because ShowReportRows checks it against the result, and saves
 * the layout again when it hides.
 */
#include "backoffice/FormReport.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/cancel.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCursor>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>

namespace backoffice {

kit::fb::MemTable FetchReportRows(kit::fb::Database& db, const QString& sql)
{
    kit::fb::Transaction tr(db, kit::fb::TransactionOptions{true, false, 0});
    kit::fb::MemTable rows;
    auto ds = OpenReportQuery(tr, sql);
    // The structure is copied separately from the rows, so a result without rows still has its
    // fields. Both are copied into memory before the cursor closes and the transaction ends, and
    // so outlive them.
    rows.setStructureFrom(*ds);
    rows.appendFrom(*ds);
    ds->close();
    tr.rollback();
    return rows;
}

void ShowReportRows(kit::fb::MemTable rows, kit::fb::TableModel* model, kit::fb::MemTable& store, kit::ui::DataGrid* grid)
{
    // The model points at `store`, so it is detached while the table is replaced and bound again
    // afterwards.
    model->setTable(nullptr);
    store = std::move(rows);
    model->setTable(&store);
    // A stored layout fits only the statement it was made for: when any of its columns names a
    // field this result lacks, the statement changed and the columns are made anew from the
    // result, or the new fields would stay invisible.
    bool fits = grid->columnCount() > 0;
    // For example, stored columns A and B against a result with A and C: column 1 finds no field,
    // the loop stops, and the grid gets A and C instead. A grid without columns fails at once.
    for (int c = 0; fits && c < grid->columnCount(); ++c)
        fits = grid->boundModelColumn(c) >= 0;
    if (!fits) {
        grid->clearColumns();
        for (int c = 0; c < model->columnCount(); ++c) {
            const QString field = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            grid->addColumn(kit::ui::ReadOnlyColumn(field, field, 100));
        }
    }
    grid->refreshFooters();
}

namespace {

void clearRows(kit::fb::TableModel* model, kit::fb::MemTable& store)
{
    model->setTable(nullptr);
    store = kit::fb::MemTable();
    model->setTable(&store);
}

} // namespace

void RunReportInto(kit::fb::Database& db, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid)
{
    // The old rows go before the statement runs, so a failed run leaves an empty grid and not the
    // previous report's data.
    clearRows(model, store);
    kit::fb::MemTable rows;
    try {
        rows = FetchReportRows(db, sql);
    } catch (const kit::fb::Error& e) {
        throw ReportRefused(ReportFailureText(e).toStdString(), e.isLostConnection());
    }
    ShowReportRows(std::move(rows), model, store, grid);
}

std::int64_t ReportTimeLimitMs(ISettingsStore& settings)
{
    int seconds = settings.getParamInt(QStringLiteral("Params"), QStringLiteral("ReportTimeLimit"),
                                       DefaultReportTimeLimitSeconds);
    // A setting of 0 becomes 60 and gives 60000 ms; 100000 is cut to 86400 and gives 86400000 ms.
    if (seconds < 1)
        seconds = DefaultReportTimeLimitSeconds;
    return std::int64_t(std::min(seconds, MaxReportTimeLimitSeconds)) * 1000;
}

ReportProgress::ReportProgress(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReportProgress"));
    setWindowTitle(QStringLiteral("Отчет"));
    setWindowModality(Qt::ApplicationModal);
    auto* root = new QVBoxLayout(this);
    root->addWidget(new QLabel(QStringLiteral("Отчет выполняется..."), this));
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_cancel);
    root->addLayout(row);
    // QDialog also rejects on Esc and on closing the box, so `rejected` is the one signal the
    // runner has to watch.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

kit::fb::MemTable RunReportOffThread(kit::fb::Database& db, const QString& sql, std::int64_t timeLimitMs, QWidget* parent)
{
    // The text is checked before anything starts: a refusal needs no thread.
    const QString problem = ReportStatementProblem(sql);
    if (!problem.isEmpty())
        throw ReportRefused(problem.toStdString());

    // The worker writes the three results and the caller reads them only after join(), so they
    // need no lock. `done` is read while the worker runs and is therefore atomic.
    std::atomic<bool> done{false};
    std::optional<kit::fb::MemTable> rows;
    std::optional<kit::fb::Error> engineError;
    std::optional<std::string> otherError;
    ReportProgress progress(parent);
    QEventLoop loop;
    // The thread uses this function's locals by reference, so it has to be joined before they go.
    // An exception leaving a thread function ends the program, hence the errors are stored and
    // thrown again on the calling thread.
    std::thread worker([&] {
        try {
            rows = FetchReportRows(db, sql);
        } catch (const kit::fb::Error& e) {
            engineError = e;
        } catch (const std::exception& e) {
            otherError = e.what();
        }
        done = true;
        // Queued to the box's thread. If the worker ends just before loop.exec(), the event waits
        // and stops the loop once it starts; a direct quit() at that moment would be lost.
        QMetaObject::invokeMethod(&progress, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    enum class Stop { None, Cancel, TimeLimit };
    Stop stop = Stop::None;
    // The engine stops only what is running at the moment it is asked: until the worker ends,
    // the request is repeated, so a stop asked between two fetches is not lost.
    QTimer repeat;
    repeat.setInterval(100);
    QObject::connect(&repeat, &QTimer::timeout, &progress, [&] {
        if (!done)
            kit::fb::cancelOperation(db);
    });
    auto stopWith = [&](Stop why) {
        // The first reason stands: if the time limit fires after "Отмена", the message still
        // speaks of a cancellation. A finished worker is not stopped.
        if (stop != Stop::None || done)
            return;
        stop = why;
        kit::fb::cancelOperation(db);
        repeat.start();
    };
    QObject::connect(&progress, &QDialog::rejected, &progress, [&] { stopWith(Stop::Cancel); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &progress, [&] { stopWith(Stop::TimeLimit); });
    // QTimer takes an int, so a larger limit is clamped; the settings give at most 86400000 ms,
    // which fits.
    limit.start(int(std::min<std::int64_t>(timeLimitMs, std::numeric_limits<int>::max())));
    if (!done) {
        progress.show();
        loop.exec();
    }
    // Waits until the worker has also posted its event, so the box and the loop it refers to still
    // exist at that moment.
    worker.join();
    progress.hide();

    // A result that was complete before a stop took effect is returned, even if a stop had been
    // asked for.
    if (rows && !engineError)
        return std::move(*rows);
    // The engine reports both kinds of stop as a cancellation, so `stop` decides the wording. A
    // limit of 60000 ms is shown as 60 s.
    if (engineError && kit::fb::isCancelled(*engineError) && stop == Stop::TimeLimit)
        throw ReportRefused(QStringLiteral("Отчет остановлен: он выполнялся дольше %1 с (предел времени отчетов задает "
                                           "параметр Params/ReportTimeLimit).")
                                .arg(timeLimitMs / 1000)
                                .toStdString());
    if (engineError && kit::fb::isCancelled(*engineError))
        throw ReportRefused(QStringLiteral("Отчет остановлен: выполнение отменено.").toStdString());
    if (engineError)
        throw ReportRefused(ReportFailureText(*engineError).toStdString(), engineError->isLostConnection());
    throw ReportRefused(otherError.value_or(std::string()));
}

void RunUserReport(TDM& dm, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid)
{
    clearRows(model, store);
    try {
        ShowReportRows(RunReportOffThread(dm.reportDatabase(), sql, ReportTimeLimitMs(dm), grid ? grid->window() : nullptr),
                       model, store, grid);
    } catch (const ReportRefused& e) {
        // A broken connection is closed here so that it is not kept for a later report; the error
        // still goes on to the caller.
        if (e.lostConnection())
            dm.closeReportDatabase();
        throw;
    }
}

QString ReportColumnsText(const kit::ui::DataGrid* grid)
{
    // A grid without columns is stored as empty text, which ApplyReportColumns reads as no layout;
    // ShowReportRows then makes the columns from the result.
    return grid->columnCount() == 0 ? QString() : GridLayoutXml(grid).join(QLatin1Char('\n'));
}

void ApplyReportColumns(kit::ui::DataGrid* grid, QMenu* popup, const QString& text)
{
    grid->clearColumns();
    if (text.trimmed().isEmpty())
        return;
    const QStringList lines = text.split(QLatin1Char('\n'));
    ApplyGridLayoutLines(popup, &lines, grid);
}

} // namespace backoffice

TFormReport::TFormReport(TDM& dm, int reportId, QWidget* parent) : kit::ui::Form(parent), m_dm(dm), m_id(reportId)
{
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* print = new QToolButton(this);
    print->setText(QStringLiteral("Печать"));
    bar->addWidget(print);
    bar->addStretch(1);
    root->addLayout(bar);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setFillWidth(true);
    root->addWidget(m_grid, 1);
    m_gridMenu = new QMenu(this);
    m_printMenu = new QMenu(this);
    connect(print, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });

    const std::optional<backoffice::UserReport> r = backoffice::ReadReport(dm.DBVelmora, reportId);
    // With no report found, m_name stays empty, and that keeps onHide from saving a layout.
    if (!r)
        return;
    m_name = r->name;
    setCaption(r->name);
    backoffice::ApplyReportColumns(m_grid, m_gridMenu, r->columns);
    // Runs inside the constructor: a refused report throws from here and no window comes into
    // being.
    backoffice::RunUserReport(dm, r->sql, m_model, m_rows, m_grid);
}

void TFormReport::onShow()
{
    // The prefix is added on the first show only; without the flag a second show would give
    // "Отчеты_Отчеты_" and the name. The print menu is built anew on every show.
    if (!m_captionDone) {
        m_captionDone = true;
        setCaption(QStringLiteral("Отчеты_") + caption());
    }
    BuildPrintMenu(m_dm, this, m_printMenu);
}

void TFormReport::onHide()
{
    if (m_id > 0 && !m_name.isEmpty())
        kit::ui::guarded([this] { backoffice::SaveReportColumns(m_dm.DBVelmora, m_id, backoffice::ReportColumnsText(m_grid)); });
}

void TFormReport::AddReportDataSets(kit::report::Report& report)
{
    // The data set carries the same name that ReportMainDataSetName returns; the two must agree
    // for a template to find its main data.
    report.addDataSet(kit::report::TableSource::fromModel(m_name, *m_model));
}

std::optional<QVariant> TFormReport::ReportVariable(const QString& name)
{
    if (name == QStringLiteral("Проверка"))
        return QVariant(1);
    return std::nullopt;
}
