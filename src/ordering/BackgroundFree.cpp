/*
 * A mutex-guarded queue passes shared pointers from callers to one worker thread, which drops them
 * in batches. One condition variable wakes the worker for work or stop; the other tells waiting
 * callers that the queue is empty and no batch is in progress.
 */
#include "ordering/BackgroundFree.h"

BackgroundFree::~BackgroundFree()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundFree::retire(std::shared_ptr<const void> garbage)
{
    if (!garbage)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(garbage));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void BackgroundFree::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void BackgroundFree::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            if (m_stop)
                return;
            continue;
        }
        std::vector<std::shared_ptr<const void>> batch;
        batch.swap(m_queue);
        // Set before unlocking: the swap has emptied the queue, so drain() would otherwise return
        // while this batch is still being freed.
        m_busy = true;
        lock.unlock();
        batch.clear();   // the last owner's destructors run here, off the caller's thread
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
