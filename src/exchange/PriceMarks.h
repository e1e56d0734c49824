// Two database marks that keep the price lists whole:
//
// - the update mark: one connection at a time runs a full update or a price-list download.
//   The generator PRICE_UPDATE_IN_PROCESS holds the holder's attachment id; it is taken in one
//   generator step, and a mark whose holder's attachment is gone (a killed program) is taken
//   over. A second workplace is told "Обновление уже выполняется на другом рабочем месте".
// - the rebuild mark: TBL_PRICE_CROSS_STATE.REBUILD_NEEDED is set in the transaction that
//   imports or withdraws a price list and cleared in the one that finishes the rebuild of the
//   consolidated price rows, so a rebuild cut short by an error or a kill is done again at the
//   next start or update.
#pragma once

#include <QString>

#include <functional>

namespace kit::fb {
class Database;
class Transaction;
}

inline const QString MsgUpdateRunsElsewhere = QStringLiteral("Обновление уже выполняется на другом рабочем месте");

// Seconds a price-step statement waits for a row another workplace has locked.
inline constexpr int PriceLockTimeoutSeconds = 60;

class UpdateMark {
public:
    enum class Take {
        Taken,       // this connection took it now
        AlreadyOurs, // this connection holds it already (a step inside a full update)
        Busy,        // another live connection holds it
    };

    // Tries to take the mark for the connection of `db`.
    static Take tryTake(kit::fb::Database& db);
    // Gives it back when this connection holds it.
    static void release(kit::fb::Database& db);
    // The attachment id of the holder, 0 when free.
    static std::int64_t holder(kit::fb::Database& db);

    // Takes the mark for the life of the object (raises MsgUpdateRunsElsewhere when another
    // workplace holds it); gives it back at the end unless it was already ours.
    explicit UpdateMark(kit::fb::Database& db);
    ~UpdateMark();
    UpdateMark(const UpdateMark&) = delete;
    UpdateMark& operator=(const UpdateMark&) = delete;

private:
    kit::fb::Database& m_db;
    bool m_release = false;
};

namespace price_cross_mark {

// The consolidated price rows may not match the price lists.
bool isSet(kit::fb::Transaction& tr);
bool isSet(kit::fb::Database& db);
// Sets the mark in the transaction that changes a price list.
void set(kit::fb::Transaction& tr);
// Clears the mark in `tr` and runs `rebuild`, which must commit `tr` when it succeeds; when it
// raises, the clearing is undone (the mark stays set) and the error goes on.
void clearAndRebuild(kit::fb::Transaction& tr, const std::function<void()>& rebuild);

}  // namespace price_cross_mark
