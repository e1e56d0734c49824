// Freeing large objects off the event loop: handing one over never waits for the one before,
// and nothing handed over is lost when the freer goes.
#include "ordering/BackgroundFree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Its destructor holds the freeing thread until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

struct HeldGarbage {
    Gate& gate;
    std::atomic<int>& freed;
    ~HeldGarbage()
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        gate.changed.wait(lock, [this] { return gate.open; });
        ++freed;
    }
};

struct Garbage {
    std::atomic<int>& freed;
    ~Garbage() { ++freed; }
};

TEST(BackgroundFree, HandingOverDoesNotWaitForTheFreeingBefore)
{
    Gate gate;
    std::atomic<int> freed{0};
    std::atomic<bool> opened{false};
    BackgroundFree freer;
    freer.retire(std::make_shared<HeldGarbage>(gate, freed));
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    // The first object is being freed and stays so until the gate opens; should the second
    // hand-over wait for it, the watchdog opens the gate and the check below fails.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (!gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.open; })) {
            opened = true;
            gate.open = true;
            gate.changed.notify_all();
        }
    });
    freer.retire(std::make_shared<Garbage>(freed));
    const bool openedByWatchdog = opened;
    {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(openedByWatchdog) << "the hand-over waited for the freeing before";
    freer.drain();
    EXPECT_EQ(freed, 2);
}

TEST(BackgroundFree, EverythingHandedOverIsFreedWhenTheFreerGoes)
{
    std::atomic<int> freed{0};
    std::shared_ptr<Garbage> kept = std::make_shared<Garbage>(freed);
    {
        BackgroundFree freer;
        freer.retire(nullptr);   // nothing to free: no thread needed
        for (int i = 0; i < 50; ++i)
            freer.retire(std::make_shared<Garbage>(freed));
        freer.retire(kept);   // still owned here: freed only with its last owner
    }
    EXPECT_EQ(freed, 50);
    kept.reset();
    EXPECT_EQ(freed, 51);
}

} // namespace
