#pragma once
// One add of disk files and folders into the current document, run on a
// worker thread while a dialog shows how far it got. The run is the disk
// walk's item callback: it counts what was added, publishes the counts and
// has the window refresh its file list and status counts now and then, and
// stops the walk when the user cancelled. Only one add runs at a time.
//
// Throttling keeps large trees fast: the clocks are read only every 17th
// item; the counts are published at most every 2 s, the file list refreshed
// at most every 5 s and only while it holds fewer than 2000 items.
//
// A cancelled add keeps what was added before the stop: every added item is
// whole and linked, so the document stays consistent and is marked modified.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/add_run.h"
#include "image/build/disk_add_services.h"

namespace image {
struct ImageFolder;
}

namespace app {

// What the run asks of the window, from the worker thread. Each call returns
// only when the window has done it (the walk waits meanwhile, so the window
// reads a tree that does not change under it).
class IDiskAddView {
public:
    virtual ~IDiskAddView() = default;
    // Shows the target folder's rows again when fileList is set, and recounts
    // the status bar either way. The number of rows the file list holds.
    virtual int64_t RefreshFileList(bool fileList) = 0;
};

// How often the counts are published and the window refreshed.
struct DiskAddPacing {
    std::chrono::milliseconds textEvery{2000};
    std::chrono::milliseconds refreshEvery{5000};
};

class DiskAddRun final : public image::IDiskAddServices, public IAddRun {
public:
    static constexpr int kCallsPerCheck = 17;
    static constexpr int64_t kLiveRefreshRows = 2000;

    // Made on the window thread. shownRows: the rows of the file list when
    // the add starts. The view may be null (no window to refresh).
    DiskAddRun(image::ImageFolder* target, std::vector<std::u16string> paths, IDiskAddView* view, int64_t shownRows,
               DiskAddPacing pacing = {});

    // The worker's routine: adds each path under the target in turn, until
    // the paths end, the user cancels or an answer stops the add. The operation
    // status and the add's standing answer are reset first.
    void Run() override;

    // The window's side of Cancel: while the question is open every added
    // item waits; a yes stops the add at the next check.
    void BeginCancelQuestion() override;
    void EndCancelQuestion(bool cancel) override;
    bool CancelRequested() const override { return gate_.CancelRequested(); }

    // The counts last published (every 2 s), and the exact ones, which the
    // window reads once the worker has ended.
    DiskAddCounts PublishedCounts() const override;
    DiskAddCounts FinalCounts() const override { return counts_; }
    // Whether anything was added; whether anything went into the folder the
    // file list shows (the list is then shown again at the end).
    bool ItemsAdded() const { return itemsAdded_.load(); }
    bool AddedIntoShownFolder() const { return addedIntoShown_.load(); }

    // image::IDiskAddServices
    int ItemAdded(image::ImageContext* ctx, image::ImageItem* item) override;
    int ReadEntryStatus(const std::string& utf8Path, bool followLinks, image::DiskEntryStatus& status) override;

private:
    using Clock = std::chrono::steady_clock;

    image::ImageFolder* target_;
    image::ImageFolder* shown_;   // the folder the file list showed at the start
    std::vector<std::u16string> paths_;
    IDiskAddView* view_;
    DiskAddPacing pacing_;
    image::DiskAddStandIn system_;

    // Worker-only state.
    DiskAddCounts counts_;
    int calls_ = 0;
    Clock::time_point lastText_;
    Clock::time_point lastRefresh_;
    bool refreshPending_ = false;
    bool liveRefresh_;

    CancelQuestionGate gate_;
    std::atomic<bool> itemsAdded_{false};
    std::atomic<bool> addedIntoShown_{false};

    mutable std::mutex lock_;
    DiskAddCounts published_;
};

}  // namespace app
