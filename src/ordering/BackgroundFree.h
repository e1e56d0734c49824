// Frees large objects (a name index swapped out, the result of a read) in a thread of its own,
// so that the event loop never waits for tens of megabytes to be given back.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundFree {
public:
    BackgroundFree() = default;
    BackgroundFree(const BackgroundFree&) = delete;
    BackgroundFree& operator=(const BackgroundFree&) = delete;
    // Frees whatever is still queued, then lets the thread go.
    ~BackgroundFree();

    // Hands `garbage` to the thread (started on first use) and returns at once, also while the
    // thread is still freeing what came before.
    void retire(std::shared_ptr<const void> garbage);
    // Waits until everything handed over so far is freed.
    void drain();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<const void>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
