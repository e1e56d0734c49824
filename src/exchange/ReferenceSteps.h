// The reference downloads of the exchange: the registry of maximum prices, the rejected
// batches, the suppliers' refusals, the reference catalogue and the trade-name and producer
// names. TmdConnect runs them as steps of the full update and for the windows that ask.
//
// Each download reads and checks its whole package before it touches the database, then
// deletes and writes in one transaction, and moves its download mark only after the commit;
// on an error the old data stays.
#pragma once

#include "core/ProgressSink.h"
#include "exchange/ReferenceFormats.h"

#include <QString>

#include <functional>
#include <span>
#include <vector>

namespace kit::fb {
class Database;
class Transaction;
}

// Protocol rows and statuses of the reference downloads.
namespace reference_msg {
inline const QString RegistryCheck = QStringLiteral("Проверка актуальности реестра цен");
inline const QString RegistryUpdate = QStringLiteral("Обновление реестра цен");
inline const QString BrakCheck = QStringLiteral("Проверка актуальности забракованных серий");
inline const QString BrakClear = QStringLiteral("Очистка забракованных серий");
inline const QString BrakUpdate = QStringLiteral("Обновление забракованных серий");
inline const QString RefusalsLoad = QStringLiteral("Загрузка дефектуры поставщиков");
inline const QString RefusalsFailed = QStringLiteral("при загрузке дефектуры");
inline const QString CatalogueClear = QStringLiteral("Очистка эталонного справочника");
inline const QString CatalogueCheck = QStringLiteral("Проверка актуальности эталонного справочника");
inline const QString CatalogueUpdate = QStringLiteral("Обновление эталонного справочника");
inline const QString CatalogueUnpackFailed = QStringLiteral("Ошибка при распаковки пакета: ");
inline const QString CataloguePacket = QStringLiteral("Загрузка пакета №%1");
inline const QString NamesCheckTrade = QStringLiteral("Проверка новых наименований");
inline const QString NamesCheckFabr = QStringLiteral("Проверка новых производителей");
inline const QString NamesClearTrade = QStringLiteral("Очистка справочника наименований");
inline const QString NamesClearFabr = QStringLiteral("Очистка справочника производителей");
inline const QString NamesLoadTrade = QStringLiteral("Загрузка новых наименований");
inline const QString NamesLoadFabr = QStringLiteral("Загрузка новых производителей");
inline const QString NamesPacketLoad = QStringLiteral("Загрузка пакета №");
inline const QString NamesPacketWrite = QStringLiteral("Запись пакета №");
inline const QString BadServerReply = QStringLiteral("Получен неверный ответ от сервера.");
// The notice of new refusals: the action that opens the refusals window, its button, title, text.
inline const QString RefusalsAction = QStringLiteral("ActDistribDefectura");
inline const QString RefusalsButton = QStringLiteral("Смотреть отказы");
inline const QString RefusalsTitle = QStringLiteral(" Есть новые отказы поставщиков");
inline const QString RefusalsText = QStringLiteral("Есть новые отказы проставщиков. Нажмите на кнопку для просмотра.");
}  // namespace reference_msg

// What the downloads need from the exchange module and the rest of the program.
struct ReferenceHooks {
    // The URL of the server script of an operation key. Required.
    std::function<QString(const QString& key)> scriptUrl;
    // The data module's clean-up of catalogue duplicates; empty: the same statement here.
    std::function<void()> prepareReestrNames;
    // A notice for an action of the main window (action, button caption, title, text).
    std::function<void(const QString&, const QString&, const QString&, const QString&)> actionNotice;
    // Resets the main window's status line.
    std::function<void()> resetStatus;
};

// Which name dictionary a names operation works on.
enum class NameKind { Trade, Producer };

class ReferenceLoader {
public:
    ReferenceLoader(kit::fb::Database& db, ReferenceHooks hooks, ProgressSink progress = {});

    // Registry download and replacement. Any error is shown on the protocol row and raised
    // again with the same message.
    void LoadPriceRegistry(bool Full);
    // Rejected-batch download and merge; the number of items read. Errors are raised.
    int LoadRejectedBatches(bool Full);
    // New suppliers' refusals; their number. Catches every error (shown on its row).
    int LoadSupplierRefusals();
    // The catalogue, packet by packet; the number of entries read. Catches every error.
    int LoadReferenceCatalogue(bool Full);
    // Names for the trade-name and producer ids the local tables lack. Each half catches its
    // own errors. `replaceAll` first deletes the server's names of each dictionary, in the
    // transaction of the first packet that replaces them (the full reload of the names).
    void LoadMissingNames(bool replaceAll = false);
    // The single-name look-up (GET get_tn_by_id / get_fn_by_id) and storing of its reply.
    void LoadName(NameKind kind, qint64 id);

    // Where the program keeps a name id: table and column, in the order the check reads them.
    struct NameSource {
        const char* table;
        const char* column;
    };
    static std::span<const NameSource> NameSources(NameKind kind);
    // Up to 5000 ids that some table refers to and the dictionary has no name for, each once,
    // in the order of the sources.
    // Read in `within` when given (it sees that transaction's own changes).
    std::vector<qint64> MissingIds(NameKind kind, kit::fb::Transaction* within = nullptr);
    // Stores a name by its server id (update or insert); committed with the transaction given.
    static void StoreName(kit::fb::Transaction& tr, NameKind kind, qint64 id, const QString& name);

    // The largest id a names packet holds.
    static constexpr int MaxIdsPerPacket = 5000;

private:
    void loadMissing(NameKind kind, bool replaceAll);
    std::vector<NamedServerId> downloadNames(NameKind kind, const QString& packet, int number);
    void storeNames(kit::fb::Transaction& tr, NameKind kind, const std::vector<NamedServerId>& names);
    void prepareReestrNames();

    kit::fb::Database& m_db;
    ReferenceHooks m_hooks;
    ProgressSink m_progress;
};
