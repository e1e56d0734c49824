/*
 * Runs the steps of a program update by handing each to a loader or updater that works on the
 * shared connection, database and progress sink. Price and advertising loads add their byte counts
 * to the connection's running total, and a price load also raises its PriceDataChanged flag.
 */
#include "app/ProgramUpdateSteps.h"

#include "exchange/Advertising.h"
#include "exchange/PriceImport.h"

// The base reads progress.logProgress before progress is moved away; m_catalogue uses the stored
// members, so they must be declared ahead of it.
ProgramUpdateSteps::ProgramUpdateSteps(TmdConnect& connect, kit::fb::Database& db, ProgressSink progress,
                                       ProgramStepHooks hooks)
    : TUnavailableSteps(progress.logProgress), m_connect(connect), m_db(db), m_progress(std::move(progress)),
      m_hooks(std::move(hooks)),
      m_catalogue(db, [&connect](const QString& key) { return connect.scriptUrl(key); }, m_hooks.programFiles.programDir,
                  m_progress)
{
}

void ProgramUpdateSteps::LoadPriceLists()
{
    PriceStepHooks h;
    h.scriptUrl = [this](const QString& key) { return m_connect.scriptUrl(key); };
    h.rebuildPriceCross = m_hooks.rebuildPriceCross;
    h.priceFileImported = m_hooks.priceFileImported;
    h.afterRebuild = m_hooks.afterRebuild;
    h.updateOrderDlls = [this](const QStringList& conf) {
        ProgramUpdater(m_connect, m_db, m_hooks.programFiles, m_progress).UpdateOrderDlls(conf);
    };
    // Without a clock in the environment, h.now keeps its initial value.
    if (m_connect.environment().now)
        h.now = m_connect.environment().now;
    PriceListLoader loader(m_db, std::move(h), m_progress);
    try {
        loader.LoadPriceLists();
    } catch (...) {
        // A load that fails midway still reports its bytes and changed prices before the exception
        // goes on.
        m_connect.DownloadedBytes += loader.byteCount();
        if (loader.priceDataChanged())
            m_connect.PriceDataChanged = true;
        throw;
    }
    m_connect.DownloadedBytes += loader.byteCount();
    if (loader.priceDataChanged())
        m_connect.PriceDataChanged = true;
}

void ProgramUpdateSteps::LoadAds()
{
    AdvertisingLoader loader(m_db, [this](const QString& key) { return m_connect.scriptUrl(key); }, m_progress);
    m_connect.DownloadedBytes += loader.LoadAds();
}

void ProgramUpdateSteps::CheckVersion()
{
    ProgramUpdater(m_connect, m_db, m_hooks.programFiles, m_progress).CheckVersion();
}

void ProgramUpdateSteps::CheckNewPrintForms()
{
    m_catalogue.CheckNewPrintForms();
}

int ProgramUpdateSteps::SendDataToDistrib(qint64 distribId)
{
    // Without a hook the answer is 0, as when nothing was sent.
    return m_hooks.sendDataToDistrib ? m_hooks.sendDataToDistrib(distribId) : 0;
}
