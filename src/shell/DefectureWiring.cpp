/*
 * Gathers the callbacks through which the shortage-list windows reach the server, the current
 * order and the main window, and registers the factories that hand each new window its own set.
 * Server calls look at the global mdConnect when they run, so a connection made or lost after a
 * window opened is noticed. An auto-order run saves a task, polls it with pauses and fetches its
 * result through the autoOrder callbacks. The two shared dialogs are made separately, through
 * makers given to Startup.
 */
#include "shell/DefectureWiring.h"

#include "core/Startup.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefectBoby.h"
#include "ordering/FormDefectBodyTemp.h"
#include "ordering/FormDefecture.h"
#include "ordering/OrderingWindows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>

DefectureServices MakeDefectureServices(TfrmMain& main, const OrderingServices& o)
{
    DefectureServices s;
    s.dm = &main.dm();
    s.lines = o.lines;
    s.openCurrentOrder = o.openCurrentOrder;
    s.ordering = o;
    s.matchNames = [](const QByteArray& page) {
        if (!mdConnect)
            throw ExchangeError(QStringLiteral("Нет связи с сервером"));
        QByteArray reply;
        HttpPostMultipart(mdConnect->scriptUrl(QStringLiteral("get_def_names")), QStringLiteral("DefData"),
                          QStringLiteral("DefData"), false, reply, nullptr, page);
        return reply;
    };
    // Builds the address of an auto-order script. `extra` is appended as it is, so it must bring
    // its own "&": url("check_task", "&TaskId=7") ends in "&ext=.az_v1&TaskId=7".
    auto url = [](const char* key, const QString& extra) {
        if (!mdConnect)
            throw ExchangeError(QStringLiteral("Нет связи с сервером"));
        return mdConnect->scriptUrl(QLatin1String(key)) + QStringLiteral("&ext=.az_v1") + extra;
    };
    s.autoOrder.saveTask = [url](const QByteArray& data) {
        QByteArray reply;
        HttpPostMultipart(url("save_task", {}), QStringLiteral("TaskData"), QStringLiteral("TaskData"), false, reply,
                          nullptr, data);
        return reply;
    };
    s.autoOrder.checkTask = [url](const QString& id) {
        QByteArray reply;
        HttpGetStream(url("check_task", QStringLiteral("&TaskId=") + id), reply);
        return reply;
    };
    s.autoOrder.taskResult = [url](const QString& id) {
        QByteArray reply;
        HttpGetStream(url("get_task_result", QStringLiteral("&TaskId=") + id), reply);
        return reply;
    };
    // The pause between two polls lets the window repaint and take its events.
    s.autoOrder.sleep = [](int ms) {
        // The caller waits here while this local loop goes on delivering events, so other handlers
        // can run and change state before sleep returns.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // The callbacks may be called after the main window is gone; the QPointer is null by then, and
    // those that capture it test it before use.
    QPointer<TfrmMain> window(&main);
    s.loadMissingNames = [window] {
        // No connection means nothing to load and no error, unlike matchNames and the task calls,
        // which throw.
        if (!mdConnect)
            return;
        // The download moves the main window's bar and status line; they end with it.
        const auto clear = qScopeGuard([window] {
            if (!window)
                return;
            window->ProgressBar->setValue(0);
            window->SetStatus(QString());
        });
        // If this throws, the guard still resets the bar and the status line on the way out.
        mdConnect->LoadMissingNames();
    };
    s.openList = [window](std::int64_t id, defecture::LinesKind kind) {
        if (!window)
            return;
        // The kind picks the window class, and the name must be one registered in
        // WireDefectureForms: AutoOrderLines gives "TFormDefectBodyTemp", other kinds give
        // "TFormDefectBoby".
        const QString cls = kind == defecture::LinesKind::AutoOrderLines ? QStringLiteral("TFormDefectBodyTemp")
                                                                          : QStringLiteral("TFormDefectBoby");
        // A list that already has its tab is not opened a second time.
        if (window->FindFormTab(cls, true, int(id)))
            return;
        FormArgs args;
        args.id = int(id);
        window->OpenFormInTab(cls, int(id), args);
    };
    s.progressPanel = [window](bool show) {
        if (!window)
            return;
        if (show)
            window->ShowProgressPanel();
        else
            window->HideProgressPanel();
    };
    // The arguments change places: the callback gets the kind first, LogProgress takes the text
    // first.
    s.progress.logProgress = [window](int kind, const QString& text) {
        if (window)
            window->LogProgress(text, kind);
    };
    s.progress.processEvents = [] { QCoreApplication::processEvents(); };
    return s;
}

namespace {
DefectureServices defectureServices(TfrmMain& main, const OrderingServices& o)
{
    return MakeDefectureServices(main, o);
}
} // namespace

void WireDefectureForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering)
{
    forms.insert(QStringLiteral("TFormDefecture"), [ordering](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormDefecture(defectureServices(main, ordering()), args.owner);
    });
    forms.insert(QStringLiteral("TFormDefectBoby"), [ordering](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormDefectBoby(defectureServices(main, ordering()), args.id, args.owner);
    });
    forms.insert(QStringLiteral("TFormDefectBodyTemp"), [ordering](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormDefectBodyTemp(defectureServices(main, ordering()), args.id, args.owner);
    });
}

void WireDefectureSharedWindows(core::Startup& startup)
{
    // Without the price-list groups (a database error) the windows make their own dialog later.
    startup.setSharedWindowMaker(QStringLiteral("TfrmAZSelectParams"), [](TDM& dm) -> QObject* {
        try {
            auto* w = new TfrmAZSelectParams(dm, true, kit::ui::mainWindow());
            // Set after the constructor has succeeded, so a failed creation leaves the shared
            // pointer as it was.
            frmAZSelectParams = w;
            return w;
        } catch (const std::exception&) {
            return nullptr;
        }
    });
    // No catch here: an exception from this constructor goes on to whoever calls the maker.
    startup.setSharedWindowMaker(QStringLiteral("TfrmSelectAZPosition"), [](TDM& dm) -> QObject* {
        auto* w = new TfrmSelectAZPosition(dm, kit::ui::mainWindow());
        frmSelectAZPosition = w;
        return w;
    });
}
