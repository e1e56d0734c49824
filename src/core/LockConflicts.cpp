/*
 * Runs a whole database write again when the engine reports a lock conflict, until it succeeds or
 * the time budget is spent. The policy and the counters are one static object each, handed out by
 * reference, so a changed policy applies at the next read. RetryOnLockConflict sets no transaction
 * options itself; a write that should wait for a lock takes them from WaitingWrite().
 */
#include "core/LockConflicts.h"

#include "kit/fb/error.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

namespace core {

LockConflictCounts& lockConflictCounts()
{
    static LockConflictCounts counts;
    return counts;
}

LockRetryPolicy& lockRetryPolicy()
{
    static LockRetryPolicy policy;
    return policy;
}

kit::fb::TransactionOptions WaitingWrite()
{
    kit::fb::TransactionOptions o;
    o.wait = true;
    o.lockTimeout = std::max(1, lockRetryPolicy().lockTimeoutSeconds);
    return o;
}

bool IsLockConflict(const std::exception& e)
{
    const auto* fb = dynamic_cast<const kit::fb::Error*>(&e);
    return fb && fb->kind() == kit::fb::Error::Kind::LockConflict;
}

void RetryOnLockConflict(const std::function<void()>& write, const QString& busyText)
{
    LockConflictCounts& counts = lockConflictCounts();
    QElapsedTimer clock;
    clock.start();
    bool conflicted = false;
    for (int attempt = 0;; ++attempt) {
        try {
            write();
            if (conflicted)
                ++counts.retried;
            return;
        } catch (const kit::fb::Error& e) {
            if (e.kind() != kit::fb::Error::Kind::LockConflict)
                throw;
            ++counts.met;
            conflicted = true;
            // The budget is checked after a failed attempt, so the write runs at least once even
            // with a budget of 0.
            if (clock.elapsed() >= lockRetryPolicy().budgetMs) {
                ++counts.told;
                throw LockBusyError(busyText);
            }
        }
        // A growing pause with a random part, so that two workplaces that met do not meet again
        // at the same moment.
        const int base = std::min(25 << std::min(attempt, 4), 400);
        // The base doubles from 25 ms to 400 ms at the fifth conflict and stays there; the third
        // pause, with base 100, lasts 100 to 199 ms.
        QThread::msleep(unsigned(base + QRandomGenerator::global()->bounded(base)));
    }
}

}  // namespace core
