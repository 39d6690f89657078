#pragma once
// What the adding dialog drives, whatever is added: a run whose work goes on
// a worker thread, counted as it goes, that holds still while the user is
// asked whether to cancel and stops at its next check after a yes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace app {

struct DiskAddCounts {
    int64_t folders = 0;
    int64_t files = 0;
    uint64_t bytes = 0;
};

// The Cancel question between the window and the worker: while it is open
// the worker waits at its next check; a yes is seen there.
class CancelQuestionGate {
public:
    void Begin() {
        std::lock_guard<std::mutex> guard(lock_);
        asking_ = true;
    }
    void End(bool cancel) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (cancel) cancelRequested_ = true;
            asking_ = false;
        }
        asked_.notify_all();
    }
    void WaitWhileAsking() {
        std::unique_lock<std::mutex> guard(lock_);
        asked_.wait(guard, [this] { return !asking_; });
    }
    bool CancelRequested() const { return cancelRequested_.load(); }

private:
    std::atomic<bool> cancelRequested_{false};
    std::mutex lock_;
    std::condition_variable asked_;
    bool asking_ = false;
};

class IAddRun {
public:
    virtual ~IAddRun() = default;
    // The worker's routine; returns when the add has ended.
    virtual void Run() = 0;
    // The window's side of Cancel.
    virtual void BeginCancelQuestion() = 0;
    virtual void EndCancelQuestion(bool cancel) = 0;
    virtual bool CancelRequested() const = 0;
    // The counts last published while the worker runs, and the exact ones
    // once it has ended.
    virtual DiskAddCounts PublishedCounts() const = 0;
    virtual DiskAddCounts FinalCounts() const = 0;
};

}  // namespace app
