/*
 * Runs the exchange commands around a TmdConnect: each command holds the busy cursor and the
 * progress panel, calls the exchange steps in a fixed order and reports through the optional
 * callbacks of UpdateWindow. The full update learns its outcome from the shared flag
 * PriceDataChanged, cleared before the exchange and read after it. The reloads hand their steps to
 * one routine that connects first, hangs up at the end and compares the failed protocol rows
 * before and after. A single-shot timer, restarted by user input, starts the idle work.
 */
#include "shell/FullUpdateLauncher.h"

#include "core/SettingsStore.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/fb.h"
#include "kit/ui/busy_guards.h"

#include <QTimer>

#include <algorithm>
#include <limits>

FullUpdateLauncher::FullUpdateLauncher(TmdConnect& exchange, ISettingsStore& store, UpdateWindow window,
                                       UpdateSettings settings, QObject* parent)
    : QObject(parent), m_connect(exchange), m_store(store), m_window(std::move(window)), m_settings(std::move(settings))
{
    // The timer is a child of this object and is deleted with it. Being single-shot, it stays
    // quiet after an expiry until userActive() or the busy retry starts it again.
    TimerProgDelay = new QTimer(this);
    TimerProgDelay->setObjectName(QStringLiteral("TimerProgDelay"));
    TimerProgDelay->setSingleShot(true);
    QObject::connect(TimerProgDelay, &QTimer::timeout, this, &FullUpdateLauncher::TimerProgDelayTimer);
}

FullUpdateLauncher::~FullUpdateLauncher() = default;

QDateTime FullUpdateLauncher::currentTime() const
{
    return now ? now() : QDateTime::currentDateTime();
}

void FullUpdateLauncher::log(int kind, const QString& text) const
{
    if (m_window.logProgress)
        m_window.logProgress(kind, text);
}

void FullUpdateLauncher::status(const QString& text, const QString& protocolLine) const
{
    if (m_window.setStatus)
        m_window.setStatus(text, protocolLine);
}

void FullUpdateLauncher::bar(int value) const
{
    if (m_window.progressBar)
        m_window.progressBar(value);
}

void FullUpdateLauncher::run(const QString& actionName) const
{
    if (m_window.runAction)
        m_window.runAction(actionName);
}

namespace {

// Hides the progress panel when the command ends, however it ends.
class PanelGuard {
public:
    // Keeps a reference, not a copy, so the window description must outlive the guard; the
    // commands pass the member m_window.
    explicit PanelGuard(const UpdateWindow& w) : m_w(w)
    {
        if (m_w.showProgressPanel)
            m_w.showProgressPanel();
    }
    ~PanelGuard()
    {
        if (m_w.hideProgressPanel)
            m_w.hideProgressPanel();
    }
    PanelGuard(const PanelGuard&) = delete;
    PanelGuard& operator=(const PanelGuard&) = delete;

private:
    const UpdateWindow& m_w;
};

}  // namespace

void FullUpdateLauncher::ActLoadPriceExecute()
{
    {
        // The enclosing block ends the panel and the busy cursor before the warning about rejected
        // stock is shown. Locals go in reverse order: first the panel, then the cursor.
        kit::ui::AppStartCursor cursor;
        PanelGuard panel(m_window);
        if (m_window.activateDesktop)
            m_window.activateDesktop();
        try {
            log(ProgressNewRow, MsgSendingData);
            m_connect.SendDataToDistribs();
            log(ProgressRowDone);
            if (m_settings.checkStockForBrak && m_settings.checkStockForBrak()) {
                // The stock goes up first (its errors end the update), then the server's list of
                // stock lines in rejected batches marks them (its errors stay on its row).
                m_connect.UploadStock();
                m_connect.CheckStockAgainstRejected();
            }
            // Cleared right before the full update, so that a value left by an earlier exchange is
            // not taken for the result of this one.
            m_connect.PriceDataChanged = false;
            m_connect.FullUpdate();
        } catch (...) {
            // Reached for an exception from any step above, the stock check included. The window
            // is reset and the renewal runs, then the same exception goes on to the caller; the
            // time mark below is skipped, so a failed update leaves the stored connection time
            // unchanged.
            bar(0);
            status(QString(), QString());
            if (renewFormsAndScripts)
                renewFormsAndScripts();
            throw;
        }
        if (renewFormsAndScripts)
            renewFormsAndScripts();
        bar(0);
        status(QString(), QString());

        // Must come before updateCaption() below, because the caption shows this time. Seconds are
        // dropped.
        m_store.saveParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"),
                          currentTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));

        // A null second argument writes no protocol line, so the status text and the protocol line
        // are sent in separate calls here.
        if (m_connect.PriceDataChanged) {
            status(MsgDataLoaded, QString());
            run(QStringLiteral("ActShowPriceInfo"));
            status(MsgUpdatingPriceList, QString());
            status(QString(), MsgProcessingDone);
        } else {
            status(QString(), MsgNoPriceUpdates);
            run(QStringLiteral("ActSelectedPrice"));
        }
        status(QString(), QString());
        bar(0);
        if (m_window.updateCaption)
            m_window.updateCaption();
    }
    // Reached only after an update that did not throw. Without a counter, or with a count of 0, no
    // warning appears.
    if (countRejectedStock && countRejectedStock() > 0 && m_window.showWarning)
        m_window.showWarning(MsgRejectedInStock);
}

void FullUpdateLauncher::MenuItemLoadPricesClick()
{
    kit::ui::AppStartCursor cursor;
    PanelGuard panel(m_window);
    // The two marks enclose the price step and must keep this order. The closing message appears
    // only when all three calls returned without an exception.
    m_connect.MarkSession(SessionPartialExchange);
    m_connect.steps().LoadPriceLists();
    m_connect.MarkSession(SessionExchangeEnds);
    if (m_window.showInfo)
        m_window.showInfo(MsgPricesUpdated);
}

void FullUpdateLauncher::MenuItemLoadInvoiceClick()
{
    kit::ui::AppStartCursor cursor;
    PanelGuard panel(m_window);
    // Read once, so that all days are counted from the same moment even if midnight passes during
    // the download.
    const QDateTime time = currentTime();
    IFullUpdateSteps& steps = m_connect.steps();
    if (m_settings.invoiceFromDistr && m_settings.invoiceFromDistr()) {
        log(ProgressNewRow, MsgLoadingInvoices);
        // The oldest day comes first: i = 1, 2, 3 gives offsets of -2, -1 and 0 days, so the last
        // request is for today.
        for (int i = 1; i <= 3; ++i) {
            log(ProgressRowStatus, QStringLiteral(" %1 из %2").arg(i).arg(3));
            steps.LoadDistribInvoiceList(time.addDays(i - 3));
        }
    } else {
        // One call covers the whole span from four days back to the current moment, instead of one
        // call per day.
        steps.LoadInternalInvoiceList(time.addDays(-4), time);
    }
    log(ProgressRowDone);
    if (m_window.showInfo)
        m_window.showInfo(MsgInvoicesLoaded);
}

void FullUpdateLauncher::userActive()
{
    // Stopped before the setting is read, so an idle time changed to 0 also cancels a countdown
    // that is already running.
    TimerProgDelay->stop();
    const int minutes = m_settings.idleMinutes ? m_settings.idleMinutes() : 0;
    // A zero interval would fire at the next turn of the event loop after every key: an idle
    // time of 0 or less means the idle work is off.
    if (minutes <= 0)
        return;
    // Minutes become milliseconds: 5 gives 300000. The cap keeps the product within an int:
    // 2147483647 / 60000 is 35791, which gives 2147460000, and any larger setting is cut to that.
    TimerProgDelay->setInterval(std::min(minutes, std::numeric_limits<int>::max() / 60000) * 60000);
    TimerProgDelay->start();
}

void FullUpdateLauncher::TimerProgDelayTimer()
{
    TimerProgDelay->stop();
    // A visible panel stands for a running exchange. The idle work is put off by 10 seconds and
    // the test repeats at each expiry until the panel is gone; the next userActive() restores the
    // configured interval.
    if (m_window.progressPanelShown && m_window.progressPanelShown()) {
        TimerProgDelay->setInterval(BusyRetryMs);
        TimerProgDelay->start();
        return;
    }
    // The two checks are independent; with both on, the refusals come before the mail. The timer
    // is not restarted here, so the idle work runs once until the user is active again.
    if (m_settings.idleCheckDefectura && m_settings.idleCheckDefectura())
        run(QStringLiteral("ActLoadDefectura"));
    if (m_settings.idleCheckMail && m_settings.idleCheckMail())
        run(QStringLiteral("ActLoadEMail"));
}

// --- full reloads ----------------------------------------------------------------------------------

void FullUpdateLauncher::reload(const std::function<void()>& steps, const QString& done)
{
    // The steps tell their failures in protocol rows and go on; the rows vanish with the
    // panel, so the failures are named in the closing message instead of a success.
    const auto failed = [this] { return m_window.failedRows ? m_window.failedRows() : QStringList(); };
    qsizetype failedBefore = 0;
    {
        kit::ui::AppStartCursor cursor;
        PanelGuard panel(m_window);
        failedBefore = failed().size();
        // Nothing is deleted before the server answers: without it the old data stays.
        if (!m_connect.Connect(true))
            return;
        // Hangs up on every way out of the block, also when a step throws. It is created only
        // after a successful connection and after the guards, so the disconnect happens before the
        // panel is hidden.
        struct Hangup {
            TmdConnect& c;
            ~Hangup() { c.Disconnect(); }
        } hangup{m_connect};
        steps();
        bar(0);
    }
    const QStringList after = failed();
    // Older failures lead the list, so skipping their count leaves the new ones: with 2 before and
    // 5 after, the last 3 are named. If the list became shorter, the start is capped at its size
    // and nothing is named.
    const QStringList failures = after.mid(std::min(failedBefore, after.size()));
    if (!failures.isEmpty()) {
        if (m_window.showWarning)
            m_window.showWarning(QStringLiteral("Перезагрузка выполнена не полностью, ошибки:\n")
                                 + failures.join(QLatin1Char('\n')));
        return;
    }
    if (m_window.showInfo)
        m_window.showInfo(done);
}

void FullUpdateLauncher::clearPriceLists()
{
    // Clears the price-list mark of every distributor and commits before the callers go on to
    // LoadPriceLists(). Without a database it does nothing and the reload continues; if the
    // statement throws, neither the commit nor the finished row is reached.
    kit::fb::Database* db = m_connect.environment().db;
    if (!db)
        return;
    log(ProgressNewRow, QStringLiteral("Очистка прайс-листов"));
    kit::fb::Transaction tr(*db);
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_DISTRIBS TD SET TD.LAST_PRICE_LIST=''"));
    tr.commit();
    log(ProgressRowDone);
}

void FullUpdateLauncher::MenuItemReLoadAllDataClick()
{
    // Joins the work of the three narrower reloads under one connection and one panel. An
    // exception in one step skips the remaining steps and the closing message.
    reload(
        [this] {
            m_connect.LoadReferenceCatalogue(true);
            clearPriceLists();
            m_connect.MarkSession(SessionPartialExchange);
            m_connect.steps().LoadPriceLists();
            m_connect.MarkSession(SessionExchangeEnds);
            m_connect.LoadMissingNames(true);
        },
        QStringLiteral("Загрузка данных выполнена успешна."));
}

void FullUpdateLauncher::MenuItemReLoadPricesClick()
{
    reload(
        [this] {
            clearPriceLists();
            m_connect.MarkSession(SessionPartialExchange);
            m_connect.steps().LoadPriceLists();
            m_connect.MarkSession(SessionExchangeEnds);
        },
        QStringLiteral("Перезагрузка прайс-листов выполнена успешно."));
}

void FullUpdateLauncher::MenuItemReLoadRegistryClick()
{
    reload([this] { m_connect.LoadReferenceCatalogue(true); },
           QStringLiteral("Перезагрузка эталонного справочника выполнена успешно."));
}

void FullUpdateLauncher::MenuItemReLoadNamesAndProducerClick()
{
    reload(
        [this] { m_connect.LoadMissingNames(true); },
        QStringLiteral("Перезагрузка справочников выполнена успешно."));
}
