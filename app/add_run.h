#pragma once
// What the adding dialog drives, whatever is added: a run whose work goes on
// a worker thread, counted as it goes, that holds still while the user is
// asked whether to cancel and stops at its next check after a yes.

#include <cstdint>

namespace app {

struct DiskAddCounts {
    int64_t folders = 0;
    int64_t files = 0;
    uint64_t bytes = 0;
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
