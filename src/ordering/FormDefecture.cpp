/*
 * Shows the shortage lists of a period in a grid and creates, deletes and opens them. Refresh
 * reads the headers between the two dates into the row model, and opening or deleting finds its
 * target through currentId, which reads the ID field of the current row. Both ways to create a
 * list, the file import and the server's auto-order task, end in Refresh with the new id so that
 * the cursor lands on it. Long work lets events run meanwhile, so the import works with copies and
 * QPointers and looks again after each step whether the window still exists.
 */
#include "ordering/FormDefecture.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/DefectureSelect.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/frmAutozakazParam.h"

#include <QCursor>
#include <QDateEdit>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QPushButton>
#include <QCoreApplication>
#include <QVBoxLayout>

using namespace defecture;

namespace {

// Where the file filter number (1 to 3) of the last successful import is kept, so that the file
// dialog opens on the same format next time.
const QString FormatSection = QStringLiteral("Defecture");
const QString FormatKey = QStringLiteral("FormatFile");

} // namespace

TFormDefecture::TFormDefecture(DefectureServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Дефектура"));
    setObjectName(QStringLiteral("FormDefecture"));

    auto* top = new QHBoxLayout;
    m_createMenu = new QMenu(this);
    connect(m_createMenu->addAction(QStringLiteral("Автозаявка")), &QAction::triggered, this,
            [this] { kit::ui::guarded([this] { autoOrder(); }, this); });
    connect(m_createMenu->addAction(QStringLiteral("Загрузить из файла")), &QAction::triggered, this,
            [this] { kit::ui::guarded([this] { importFromFile(); }, this); });
    auto* create = new QPushButton(QStringLiteral("Создать"), this);
    create->setObjectName(QStringLiteral("btnCreate"));
    connect(create, &QPushButton::clicked, this, [this] { m_createMenu->popup(QCursor::pos()); });
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    remove->setObjectName(QStringLiteral("btnDelete"));
    connect(remove, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { DeleteCurrent(); }, this); });
    auto* refresh = new QPushButton(QStringLiteral("Обновить"), this);
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { Refresh(currentId()); }, this); });
    m_printMenu = new QMenu(this);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    for (QPushButton* b : {create, remove, refresh, print})
        top->addWidget(b);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("Дата с:"), this));
    // The period starts as yesterday and today. The dates are set before dateChanged is connected,
    // so the defaults do not start the delayed re-read.
    m_from = new QDateEdit(QDate::currentDate().addDays(-1), this);
    m_from->setCalendarPopup(true);
    top->addWidget(m_from);
    top->addWidget(new QLabel(QStringLiteral("по:"), this));
    m_to = new QDateEdit(QDate::currentDate(), this);
    m_to->setCalendarPopup(true);
    top->addWidget(m_to);
    top->addStretch(1);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("gridDefecture"));
    m_grid->setGridReadOnly(true);
    m_grid->setFillWidth(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_gridMenu = new QMenu(this);
    m_grid->setTitleMenu(m_gridMenu);
    m_model = new TPriceRowsModel(this);
    m_grid->setModel(m_model);
    {
        constexpr auto& col = kit::ui::ReadOnlyColumnOf;
        // The field names must be the ones Refresh passes to setRows. ID has no column here: it
        // stays in the model for currentId.
        m_grid->setColumns({col("DATE_TEXT", "Дата", 130), col("TYPE_TEXT", "Тип", 150), col("NAME_POINT", "Склад", 140),
                            col("OWNER", "Ответственный", 140), col("SUBJECT", "Описание", 220),
                            col("STATUS_TEXT", "Статус", 90)});
    }
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] {
        kit::ui::guarded(
            [this] {
                kit::ui::AppStartCursor cursor;
                if (m_s.progressPanel)
                    m_s.progressPanel(true);
                // A destructor hides the panel, so it also goes away when OpenCurrent throws.
                struct Hide {
                    DefectureServices& s;
                    ~Hide()
                    {
                        if (s.progressPanel)
                            s.progressPanel(false);
                    }
                } hide{m_s};
                OpenCurrent();
            },
            this);
    });

    // Status line and progress bar of the auto-order task, hidden otherwise.
    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_bar = new QProgressBar(this);
    // The bar shows activity, not a share of the work: setStatus moves it one step per call and
    // starts again from 0 after 100.
    m_bar->setRange(0, 100);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_bar, 1);
    m_status->hide();
    m_bar->hide();

    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(m_grid);
    root->addLayout(bottom);
    resize(800, 500);

    // A change of the period re-reads the lists a moment later, so typing a date reads once.
    m_delay.setSingleShot(true);
    m_delay.setInterval(250);
    connect(&m_delay, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { Refresh(currentId()); }, this); });
    // Each change restarts the single-shot timer: changes at 0 ms and 100 ms give one read at
    // about 350 ms.
    connect(m_from, &QDateEdit::dateChanged, this, [this] { m_delay.start(); });
    connect(m_to, &QDateEdit::dateChanged, this, [this] { m_delay.start(); });

    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    // The stored layout first: applying it rebuilds the grid's columns.
    kit::ui::guarded(
        [this] {
            // The flag is set only after the load has returned. If the load throws, it stays false
            // and the destructor does not write over the stored layout with the default one.
            LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
            m_layoutLoaded = true;
        },
        this);
    kit::ui::guarded([this] { Refresh(); }, this);
}

TFormDefecture::~TFormDefecture()
{
    // Saving may throw, and an exception that leaves a destructor ends the program, so everything
    // is caught here.
    try {
        if (m_layoutLoaded)
            SaveGridLayout(*m_s.dm, this, m_grid);
    } catch (...) {
        // The look of the list is not worth an error at close.
    }
}

// Gives the id of the list under the cursor, or 0 when there is no current row; callers take 0 as
// "nothing to do".
std::int64_t TFormDefecture::currentId() const
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_model->rowCount())
        return 0;
    return m_model->value(row, u"ID").asInt64();
}

// Reads the headers before the model is touched, so a failed query leaves the old rows on screen.
// The cursor goes to the list with the id `locate`, or to the first row when that id is not in the
// period.
void TFormDefecture::Refresh(std::int64_t locate)
{
    const QDate today = QDate::currentDate();
    const auto rows = LoadHeaders(*m_s.dm, m_from->date(), m_to->date());
    std::vector<std::vector<kit::fb::Value>> values;
    values.reserve(rows.size());
    // Model row for the cursor, -1 for an empty period. With ids 7, 9, 12 a `locate` of 9 gives 1,
    // while an id that is not among them leaves 0.
    int current = rows.empty() ? -1 : 0;
    for (int i = 0; i < int(rows.size()); ++i) {
        const HeaderRow& r = rows[size_t(i)];
        // The order of the values must match the field names passed to setRows below.
        values.push_back({kit::fb::Value(qlonglong(r.id)), kit::fb::Value(DateText(r.created, today)),
                          kit::fb::Value(TypeText(r.typeId)), kit::fb::Value(r.point), kit::fb::Value(r.owner),
                          kit::fb::Value(r.subject), kit::fb::Value(StatusText(r.status))});
        if (r.id == locate)
            current = i;
    }
    m_model->setRows({QStringLiteral("ID"), QStringLiteral("DATE_TEXT"), QStringLiteral("TYPE_TEXT"),
                      QStringLiteral("NAME_POINT"), QStringLiteral("OWNER"), QStringLiteral("SUBJECT"),
                      QStringLiteral("STATUS_TEXT")},
                     std::move(values));
    // `current` counts rows of the model, and the grid may show them in another order, so it is
    // turned into a view row first.
    if (current >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(current), 0));
}

void TFormDefecture::DeleteCurrent()
{
    // The id is taken before the question. The question lets events run, and a delayed Refresh
    // could move the cursor, but the list asked about is still the one deleted.
    const std::int64_t id = currentId();
    if (id == 0)
        return;
    if (!kit::ui::askYesNo(QStringLiteral("Вы уверены что хотите удалить данную дефектуру?"), this))
        return;
    DeleteHeader(*m_s.dm, id);
    Refresh();
}

void TFormDefecture::OpenCurrent()
{
    const std::int64_t id = currentId();
    if (id == 0 || !m_s.openList)
        return;
    // The kind of the lines tells the opener which window to show. A list of kind None opens
    // nothing.
    const LinesKind kind = KindOfLines(*m_s.dm, id);
    if (kind != LinesKind::None)
        m_s.openList(id, kind);
}

// Runs the import under an application-modal progress dialog and mirrors its stages as rows in the
// main window's log. Cancelling returns 0. Other errors are logged and thrown on to the caller,
// unless the window is gone by then: in that case the result is 0 as well.
std::int64_t TFormDefecture::ImportFile(const QString& path, FileFormat format)
{
    TDM& dm = *m_s.dm;
    // Copies: the program's end may close this window (and its children) while the import lets
    // the events run; the import then stops and touches nothing of the window.
    const ProgressSink p = m_s.progress;
    const QPointer<TFormDefecture> self(this);
    // The progress of the import with its "Отмена"; closing it (as the program's end does) stops
    // the import too. It has no parent: its own setValue() lets the events run, and the end of
    // the program deleting this window must not delete the dialog under that call.
    const QPointer<QProgressDialog> dialog = new QProgressDialog(
        QStringLiteral("Загрузка файла %1").arg(QFileInfo(path).fileName()), QStringLiteral("Отмена"), 0, 100, nullptr);
    dialog->setObjectName(QStringLiteral("dlgImportProgress"));
    dialog->setWindowTitle(QStringLiteral("Дефектура"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    // By default the dialog resets and hides itself at its maximum. A stage that reaches 100 % is
    // followed by the next one, so the dialog must stay until the scope guard deletes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    m_importProgress = dialog;
    // Runs on return and on an exception alike. The member is cleared only while the window
    // exists, and the QPointer gives null if the dialog has been deleted already, which delete
    // accepts.
    const auto forget = qScopeGuard([&] {
        if (self)
            m_importProgress = nullptr;
        delete dialog.data();
    });

    ImportRequest request;
    request.path = path;
    request.hint = format;
    request.producerCheck = dm.getParamBool(RulesSection, QStringLiteral("ProducerCheck"), true);
    request.post = m_s.matchNames;
    // Empty until the first progress report. The catch blocks below use it to tell whether the log
    // has an open row to mark as failed.
    std::optional<ImportStage> stage;
    // Called by the import as it goes on; a false answer stops it.
    request.progress = [&](ImportStage now, qint64 done, qint64 total) {
        if (!self || !dialog)
            return false;
        // A new stage closes the row of the previous one and opens its own. The row of the last
        // stage is closed after ImportShortageFile returns.
        if (stage != now) {
            if (stage)
                p.log(ProgressSink::RowDone);
            stage = now;
            const QString row = now == ImportStage::Reading    ? QStringLiteral("Подготовка данных")
                                : now == ImportStage::Matching ? QStringLiteral("Согласование позиций")
                                                               : QStringLiteral("Сохранение дефектуры");
            p.log(ProgressSink::NewRow, row);
            dialog->setLabelText(QStringLiteral("Загрузка файла %1\n%2").arg(QFileInfo(path).fileName(), row));
            dialog->setValue(0);
        }
        // Multiplied before dividing, since the division drops the fraction: 3 of 8 gives 300 / 8
        // = 37. A count above the total is held at 100, and an unknown total of 0 shows 0.
        const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 0;
        p.log(ProgressSink::RowStatus, now == ImportStage::Reading ? QStringLiteral(" %1 %").arg(percent)
                                                                   : QStringLiteral(" %1 из %2").arg(done).arg(total));
        dialog->setValue(percent);
        p.events();
        // setValue and events() above may have let the window or the dialog be deleted, so both
        // pointers are tested again before wasCanceled is asked.
        return self && dialog && !dialog->wasCanceled();
    };
    try {
        const std::int64_t id = ImportShortageFile(dm, request);
        p.log(ProgressSink::RowDone);
        return id;
    } catch (const ImportCancelled& e) {
        // With a stage begun, its row is marked as failed with the message; before that there is
        // no row, so the message gets one of its own.
        p.log(stage ? ProgressSink::RowFailed : ProgressSink::NewRow, e.message());
        return 0;
    } catch (const std::exception& e) {
        // An error before the first progress report has no row yet, so one is opened for RowFailed
        // to mark.
        if (!stage)
            p.log(ProgressSink::NewRow, QStringLiteral("Подготовка данных"));
        p.log(ProgressSink::RowFailed, QString::fromUtf8(e.what()));
        if (!self)
            return 0;
        throw;
    }
}

void TFormDefecture::importFromFile()
{
    TDM& dm = *m_s.dm;
    // Filter numbers count from 1. The stored value is held within the three filters: 0 becomes 1
    // and 9 becomes 3.
    const int filter = std::clamp(dm.getParamInt(FormatSection, FormatKey, 1), 1, 3);
    const kit::ui::FileAnswer file = kit::ui::openFile(
        QStringLiteral("Загрузить из файла"),
        QStringLiteral("Файл CSV (*.csv)|*.csv|Файл DBF (*.dbf)|*.dbf| Файл XML (*.xml)|*.xml"), filter, {}, this);
    if (file.path.isEmpty())
        return;
    const int chosen = std::clamp(file.filterIndex, 1, 3);
    kit::ui::AppStartCursor cursor;
    if (m_s.progressPanel)
        m_s.progressPanel(true);
    // The guard holds its own copy of the function, because the window and its m_s may be
    // destroyed before this scope ends.
    const auto hide = qScopeGuard([panel = m_s.progressPanel] {
        if (panel)
            panel(false);
    });
    // A file refused, a failed matching or a cancel store nothing. The window may be gone when
    // the program ended during the import.
    const QPointer<TFormDefecture> self(this);
    // The filter number is cast straight to FileFormat, so the order of the filters in the dialog
    // must follow the values of that enum.
    const std::int64_t id = ImportFile(file.path, FileFormat(chosen));
    if (id == 0 || !self)
        return;
    // The format is remembered only once a list has been stored. Refresh must come before
    // OpenCurrent, which opens whatever row the cursor is on.
    dm.saveParam(FormatSection, FormatKey, QString::number(chosen));
    Refresh(id);
    OpenCurrent();
}

// Shows the text and moves the bar one step; an empty text keeps the last message and only moves
// the bar. The task holds the GUI thread, so the label is repainted and events are processed here
// by hand.
void TFormDefecture::setStatus(const QString& text)
{
    if (!text.isEmpty())
        m_status->setText(text);
    m_bar->setValue(m_bar->value() >= m_bar->maximum() ? 0 : m_bar->value() + 1);
    m_status->repaint();
    QCoreApplication::processEvents();
}

std::int64_t TFormDefecture::RunAutoOrder(const AutoOrderRequest& request)
{
    m_status->show();
    m_bar->show();
    m_bar->setValue(0);
    // Declared before the Reset object, which keeps a reference to it, so that it is destroyed
    // later.
    QTimer ticker;
    struct Reset {
        TFormDefecture* w;
        QTimer& ticker;
        ~Reset()
        {
            ticker.stop();
            w->m_status->clear();
            w->m_status->hide();
            w->m_bar->setValue(0);
            w->m_bar->hide();
        }
    };
    AutoOrderResult result;
    {
        // The status line and the bar end with the work, before its result is told.
        Reset reset{this, ticker};
        // A copy, so that the status callback, which points at this window, is not left behind in
        // the window's services.
        AutoOrderTransport t = m_s.autoOrder;
        t.status = [this](const QString& text) { setStatus(text); };
        result = RunAutoOrderTask(*m_s.dm, request, t);
        if (m_s.loadMissingNames) {
            setStatus(QStringLiteral("Получение требуемых наименований"));
            // The bar keeps moving while the names download.
            ticker.setInterval(1000);
            // Ticks arrive only while loadMissingNames lets events run. The empty text leaves the
            // message about the names in place.
            connect(&ticker, &QTimer::timeout, this, [this] { setStatus({}); });
            ticker.start();
            m_s.loadMissingNames();
        }
    }
    kit::ui::showInfo(TaskDoneText(result.lines), this);
    Refresh(result.headerId);
    return result.headerId;
}

void TFormDefecture::autoOrder()
{
    // Without a way to save the task there is nothing to run, so the user is told before being
    // asked for parameters.
    if (!m_s.autoOrder.saveTask)
        throw std::runtime_error(MsgNotBuilt.toStdString());
    TfrmAutozakazParam dialog(*m_s.dm, this);
    if (kit::ui::runModal(dialog) != QDialog::Accepted)
        return;
    RunAutoOrder(dialog.request());
}
