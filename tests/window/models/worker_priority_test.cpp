/*
 * Checks on a live thread that LowerThreadPriority puts it in the idle I/O class and, where
 * allowed, at nice 19. It also checks that RestoreThreadPriority puts back what ps and ionice
 * reported before. The worker reports its kernel thread id through one latch and then blocks on a
 * second, so it is still alive while the commands read it.
 */
#include "window/models/worker_priority.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// Drops the trailing newline and padding from command output before it is compared.
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

// What ps and ionice say of one thread.
std::string NiceOf(int tid) {
    return Trim(qvtest::RunOk("ps -L -o tid=,ni= -p " + std::to_string(getpid()) + " | awk '$1==" +
                              std::to_string(tid) + " {print $2}'"));
}
std::string IoClassOf(int tid) { return Trim(qvtest::RunOk("ionice -p " + std::to_string(tid))); }

TEST(WorkerPriority, LoweredInTheBackgroundAndRestored) {
    if (qvtest::Run("command -v ionice && command -v ps").exitCode != 0) FAIL() << "ionice or ps missing";
    std::atomic<int> tid{0};
    std::latch started(1);
    std::latch stop(1);
    std::thread worker([&] {
        tid = static_cast<int>(syscall(SYS_gettid));
        started.count_down();
        stop.wait();
    });
    started.wait();
    const std::string niceBefore = NiceOf(tid);
    const std::string ioBefore = IoClassOf(tid);

    const window::dialogs::SavedThreadPriority saved = window::dialogs::LowerThreadPriority(tid);
    EXPECT_TRUE(saved.ioLowered);
    EXPECT_EQ(IoClassOf(tid), "idle");
    // niceLowered says whether the nice value was changed; when it is false the thread keeps its
    // old value.
    if (saved.niceLowered) {
        EXPECT_EQ(NiceOf(tid), "19");
    } else {
        EXPECT_EQ(NiceOf(tid), niceBefore);   // not allowed to come back: left alone
    }
    window::dialogs::RestoreThreadPriority(saved);
    EXPECT_EQ(NiceOf(tid), niceBefore);
    EXPECT_EQ(IoClassOf(tid), ioBefore);
    // The process itself is untouched.
    EXPECT_EQ(IoClassOf(getpid()), ioBefore);
    stop.count_down();
    worker.join();
}

TEST(WorkerPriority, NoThreadNoChange) {
    // Thread id 0 names no thread, so nothing is lowered, and the record can still be passed to
    // RestoreThreadPriority.
    const window::dialogs::SavedThreadPriority saved = window::dialogs::LowerThreadPriority(0);
    EXPECT_FALSE(saved.ioLowered);
    EXPECT_FALSE(saved.niceLowered);
    window::dialogs::RestoreThreadPriority(saved);
}

}  // namespace
