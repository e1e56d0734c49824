// Lock conflicts between workplaces on one database: two clerks reserving the same stock line,
// storing the same order line or saving the same document at the same moment. The engine
// refuses the second writer; the program waits a little and runs the whole write again, and
// only when the other workplace keeps the rows longer than that tells the clerk in Russian what
// happened and what to do. A change is never dropped silently: either it is stored or the clerk
// is told that it was not.
#pragma once

#include "kit/fb/database.h"

#include <QString>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace core {

// How often this program met a lock conflict and what became of it (the load runs read them).
struct LockConflictCounts {
    std::atomic<long> met{0};       // conflicts the engine reported
    std::atomic<long> retried{0};   // writes run again after a conflict that then succeeded
    std::atomic<long> told{0};      // writes given up: the clerk got the Russian message
};
LockConflictCounts& lockConflictCounts();

// The write was not stored because another workplace held the rows; what() is the Russian
// message for the clerk.
class LockBusyError : public std::runtime_error {
public:
    explicit LockBusyError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// How long a write waits for another workplace's lock, and how long in total it keeps trying
// after conflicts before the clerk is told. One for the program; tests shorten it.
struct LockRetryPolicy {
    int lockTimeoutSeconds = 3;
    int budgetMs = 8000;
};
LockRetryPolicy& lockRetryPolicy();

// A write transaction that waits for another workplace's lock (up to the policy's time-out)
// instead of failing at once.
kit::fb::TransactionOptions WaitingWrite();

// Runs `write` (a whole write: it starts its own transaction, commits it, and rolls back
// whatever it started when it throws). When it fails on a lock conflict it runs again after a
// short pause, until it succeeds or the budget is spent; then LockBusyError(busyText) is
// thrown. Any other error passes through unchanged.
void RetryOnLockConflict(const std::function<void()>& write, const QString& busyText);

// True for the engine's lock conflict (update conflict, deadlock, lock time-out).
bool IsLockConflict(const std::exception& e);

}  // namespace core
