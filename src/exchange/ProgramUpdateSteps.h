// The download steps of the full update as this program has them: the price lists through
// PriceListLoader (with the missing names completed), the registry, the rejected batches, the
// suppliers' refusals, the reference catalogue and the invoice lists through the exchange module's
// downloads, and the hand-over of pending data through the distributors' connector libraries.
// Every step whose module is not part of the program yet stays with TUnavailableSteps, which
// says so in the progress protocol.
#pragma once

#include "core/ProgressSink.h"
#include "exchange/PriceImport.h"
#include "exchange/UDataConnect.h"
#include "exchange/PrintFormCatalogue.h"
#include "exchange/VersionCheck.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace kit::fb {
class Database;
class Transaction;
}

// Default of Params/MaxUnpackedMB.
inline constexpr int DefaultMaxUnpackedMB = 512;

struct ProgramStepHooks {
    // Brings the consolidated price rows up to date (TDataPrices::MakePriceCross); raises on
    // failure.
    std::function<void()> rebuildPriceCross;
    // The same for only the distributors whose lists were replaced or withdrawn.
    std::function<void(const std::vector<int>& distribIds)> rebuildChangedPriceCross;
    // The transaction rebuildPriceCross commits (the data module's Tr).
    std::function<kit::fb::Transaction*()> rebuildTransaction;
    // Each imported price file (TDataPrices::PriceListTakenIn).
    std::function<void()> priceFileImported;
    // After a rebuild: the main window's price-list groups and the price-list status window.
    std::function<void()> afterRebuild;
    // The distributor's connector library sends its pending data; its result.
    std::function<int(qint64 distribId)> sendDataToDistrib;
    // The program file, its folder and version, for the program and library updates.
    ProgramUpdateEnvironment programFiles;
};

class ProgramUpdateSteps : public TUnavailableSteps {
public:
    // The URLs come from the exchange module's URL builder; `progress` is the protocol the
    // price step reports to.
    ProgramUpdateSteps(TmdConnect& connect, kit::fb::Database& db, ProgressSink progress, ProgramStepHooks hooks);

    // The price-list step; sets the exchange module's PriceDataChanged when price lists were
    // added, replaced or withdrawn and adds the bytes received to its DownloadedBytes.
    void LoadPriceLists() override;
    // Advertising pictures (handles its own errors).
    void LoadAds() override;
    // The version check, and the program update when the server has a newer build.
    void CheckVersion() override;
    // The print-template and script catalogue (handles its own errors).
    void CheckNewPrintForms() override;

    // The catalogue, with the local files the last refresh found newer versions of.
    PrintFormCatalogue& catalogue() { return m_catalogue; }
    // 0 without a connector hand-over.
    int SendDataToDistrib(qint64 distribId) override;
    // Incremental registry and rejected batches (their errors end the update), refusals and
    // catalogue (they catch their own).
    void LoadPriceRegistry() override;
    void LoadRejectedBatches() override;
    void LoadSupplierRefusals() override;
    void LoadReferenceCatalogue() override;
    // The mail pass of the exchange module (its own mail part; unavailable without one).
    void MailExchange(bool receive, bool send) override;
    // The invoice lists waiting on the server (their errors end the update).
    void LoadDistribInvoiceList(const QDateTime& day) override;
    void LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to) override;

    // At start-up: the rebuild that an error or a kill cut short (see PriceListLoader).
    void RebuildPriceCrossIfMarked();
    // The client configuration list the last price step of this run read ("p" + distributor
    // code = the newest price file on the server); empty before the first one.
    const QStringList& lastClientConfig() const { return m_lastConfig; }

private:
    PriceStepHooks priceHooks() const;
    TmdConnect& m_connect;
    kit::fb::Database& m_db;
    ProgressSink m_progress;
    ProgramStepHooks m_hooks;
    QStringList m_lastConfig;
    PrintFormCatalogue m_catalogue;
};
