/*
 * Carries out the steps of an update by passing each to the connection, a loader, an updater or a
 * caller's hook. Loaders and updaters are built anew for each call, while the print form catalogue
 * lives as long as this object, so its refresh list outlasts the step. The price and advertising
 * steps add their traffic to the connection's DownloadedBytes.
 */
#include "exchange/ProgramUpdateSteps.h"

#include "core/SettingsStore.h"
#include "exchange/Advertising.h"
#include "exchange/PriceImport.h"

// The catalogue's address function refers to connect, which must outlive this object. The
// catalogue is built from m_hooks and m_progress, so both must be declared before it in the class.
ProgramUpdateSteps::ProgramUpdateSteps(TmdConnect& connect, kit::fb::Database& db, ProgressSink progress,
                                       ProgramStepHooks hooks)
    : TUnavailableSteps(progress.logProgress), m_connect(connect), m_db(db), m_progress(std::move(progress)),
      m_hooks(std::move(hooks)),
      m_catalogue(db, [&connect](const QString& key) { return connect.scriptUrl(key); }, m_hooks.programFiles.programDir,
                  m_progress)
{
}

PriceStepHooks ProgramUpdateSteps::priceHooks() const
{
    // Several of these hooks capture this, so the result must not be used after the object is
    // gone.
    PriceStepHooks h;
    h.scriptUrl = [this](const QString& key) { return m_connect.scriptUrl(key); };
    h.rebuildPriceCross = m_hooks.rebuildPriceCross;
    h.rebuildChangedPriceCross = m_hooks.rebuildChangedPriceCross;
    h.rebuildTransaction = m_hooks.rebuildTransaction;
    h.priceFileImported = m_hooks.priceFileImported;
    h.afterRebuild = m_hooks.afterRebuild;
    h.loadMissingNames = [this] { m_connect.LoadMissingNames(); };
    h.updateOrderDlls = [this](const QStringList& conf) {
        ProgramUpdater(m_connect, m_db, m_hooks.programFiles, m_progress).UpdateOrderDlls(conf);
    };
    if (m_connect.environment().now)
        h.now = m_connect.environment().now;
    // Params/MaxUnpackedMB: the largest unpacked file of a downloaded packet.
    if (ISettingsStore* store = m_connect.environment().store) {
        // A zero or negative setting leaves the limit in PriceStepHooks as it is. The cast comes
        // before the multiplication because 4096 MB is 4294967296 bytes, too much for an int.
        const int mb = store->getParamInt(QStringLiteral("Params"), QStringLiteral("MaxUnpackedMB"), DefaultMaxUnpackedMB);
        if (mb > 0)
            h.maxEntryBytes = qint64(mb) * 1024 * 1024;
    }
    return h;
}

void ProgramUpdateSteps::RebuildPriceCrossIfMarked()
{
    PriceListLoader loader(m_db, priceHooks(), m_progress);
    // The hook runs only if a rebuild was really done.
    if (loader.RebuildIfMarked() && m_hooks.afterRebuild)
        m_hooks.afterRebuild();
}

void ProgramUpdateSteps::LoadPriceLists()
{
    PriceListLoader loader(m_db, priceHooks(), m_progress);
    try {
        loader.LoadPriceLists();
    } catch (...) {
        // A failed load may have stopped before it had a configuration; an empty one must not
        // replace the last known.
        if (!loader.clientConfig().isEmpty())
            m_lastConfig = loader.clientConfig();
        // Traffic and changed prices are passed on before the error continues, since part of the
        // work may already be done.
        m_connect.DownloadedBytes += loader.byteCount();
        if (loader.priceDataChanged())
            m_connect.PriceDataChanged = true;
        throw;
    }
    m_lastConfig = loader.clientConfig();
    m_connect.DownloadedBytes += loader.byteCount();
    // The flag is only ever raised here, so a change reported earlier is not lost.
    if (loader.priceDataChanged())
        m_connect.PriceDataChanged = true;
}

void ProgramUpdateSteps::LoadAds()
{
    AdvertisingLoader loader(m_db, [this](const QString& key) { return m_connect.scriptUrl(key); }, m_progress);
    // Nothing is added if LoadAds raises.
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
    // Without a hook the step reports 0.
    return m_hooks.sendDataToDistrib ? m_hooks.sendDataToDistrib(distribId) : 0;
}

void ProgramUpdateSteps::LoadPriceRegistry()
{
    m_connect.LoadPriceRegistry(false);
}

void ProgramUpdateSteps::LoadRejectedBatches()
{
    m_connect.LoadRejectedBatches(false);
}

void ProgramUpdateSteps::LoadSupplierRefusals()
{
    m_connect.LoadSupplierRefusals();
}

void ProgramUpdateSteps::LoadReferenceCatalogue()
{
    m_connect.LoadReferenceCatalogue(false);
}

void ProgramUpdateSteps::MailExchange(bool receive, bool send)
{
    if (!m_connect.mail()) {
        // The qualified name calls the base class's step; a plain call would come back here
        // endlessly.
        TUnavailableSteps::MailExchange(receive, send);
        return;
    }
    m_connect.MailExchange(receive, send);
}

void ProgramUpdateSteps::LoadDistribInvoiceList(const QDateTime& day)
{
    m_connect.LoadDistribInvoiceList(day);
}

void ProgramUpdateSteps::LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to)
{
    m_connect.LoadInternalInvoiceList(from, to);
}
