// The names of an incoming invoice's lines: mapping each line's trade-name and producer ids
// to the platform's standard entries ("К стандарту"), the per-line step of the first opening
// of a loaded invoice, and the fetching of names the local dictionaries lack.
//
// The invoice window calls it with its invoice transaction; the server, the name loading of
// the exchange module and the internet client's look-ups come in as hooks, so the class runs
// without a window.
#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kit::fb {
class Statement;
class Transaction;
}

namespace name_mapping_msg {
inline const QString Mapping = QStringLiteral("Приведение к стандартным наименованиям");
inline const QString Updating = QStringLiteral("Обновление наименований");
}  // namespace name_mapping_msg

struct NameMappingHooks {
    // The URL of an operation key ("convert_to_standart").
    std::function<QString(const QString& key)> scriptUrl;
    // The exchange module's loading of one name by id into the local dictionary
    // (TmdConnect.LoadTradeName / LoadProducerName).
    std::function<void(qint64 id)> loadTradeName;
    std::function<void(qint64 id)> loadProducerName;
    // The internet client's look-ups by id: "id;name", or empty.
    std::function<QString(qint64 id)> tradeNameById;
    std::function<QString(qint64 id)> producerById;
    // Params/"Автомат. сопостав. позиций в накл. при откр.".
    std::function<bool()> autoMatch;
    // The progress of "К стандарту": the text and the bar over the lines; finished() hides it.
    std::function<void(const QString& text, int position, int maximum)> progress;
    std::function<void()> finished;
};

class InvoiceNameMapping {
public:
    InvoiceNameMapping(kit::fb::Transaction& invoiceTransaction, NameMappingHooks hooks);
    ~InvoiceNameMapping();

    // "К стандарту": every line of the document mapped, then the missing names loaded; the
    // invoice transaction is committed and kept open.
    void ToStandard(int docId);
    // The first opening of a loaded invoice, for one line: the trade name mapped when the
    // setting is on, then a missing trade name and producer looked up and stored. The names
    // are stored apart from the invoice's own work, in a transaction of their own that
    // CommitNames commits (the destructor too, when the pass ended without it): one commit for
    // the whole invoice instead of one per name.
    void FirstOpeningLine(qint64 lineId);
    void CommitNames();

    // "12;Аспирин; таб" -> {12, "Аспирин; таб"}: the id before the first ';', the rest
    // trimmed. nullopt for an empty reply, an id that is no positive number or an empty name.
    static std::optional<std::pair<qint64, QString>> ParseNameReply(const QString& reply);

private:
    // The standard ids of the reply: each when it is an integer above 0.
    std::pair<std::optional<qint64>, std::optional<qint64>> askStandard(const QString& url, qint64 tradeId, qint64 fabrId);
    bool hasTradeName(qint64 id);
    bool hasProducer(qint64 id);
    void progress(const QString& text, int position, int maximum) const;

    // The value of the one-row look-up `sql` (prepared at its first use and kept: the first
    // opening asks them once per line), NULL when there is no row.
    bool exists(std::unique_ptr<kit::fb::Statement>& statement, const QString& sql, qint64 id);

    kit::fb::Transaction& m_tr;
    NameMappingHooks m_hooks;
    std::unique_ptr<kit::fb::Statement> m_lineIds, m_tradeName, m_producer;
    std::unique_ptr<kit::fb::Transaction> m_names;
    QSet<qint64> m_storedTrade, m_storedProducers;   // stored in m_names, not committed yet
};
