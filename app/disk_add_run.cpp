/*
 * Adds a list of disk paths under one folder on a worker thread and is the disk walk's callback
 * for every item the walk adds. Run passes each path in turn to AddDiskPathUnmarked, whose walk
 * calls ItemAdded back once per item and stops on a 0 return. ItemAdded updates the worker-only
 * counts, copies them under the mutex into published_ for the window thread, and drives view
 * refreshes. The gate both pauses the walk during the cancel question and carries its answer.
 */
#include "app/disk_add_run.h"

#include <utility>

#include "app/document_edits.h"
#include "foundation/operation_status.h"
#include "foundation/user_prompt.h"
#include "image/build/add_disk_files.h"
#include "image/document/current_document.h"
#include "image/document/item_tree.h"

namespace app {

// shown_ is taken from g_CurrentFolder here, so the window thread must make the run before the
// worker starts. The list refresh starts enabled only for fewer than 2000 shown rows.
DiskAddRun::DiskAddRun(image::ImageFolder* target, std::vector<std::u16string> paths, IDiskAddView* view,
                       int64_t shownRows, DiskAddPacing pacing)
    : target_(target),
      shown_(image::g_CurrentFolder),
      paths_(std::move(paths)),
      view_(view),
      pacing_(pacing),
      liveRefresh_(shownRows < kLiveRefreshRows) {}

void DiskAddRun::Run() {
    foundation::ResetOperationStatus();
    image::SetLastAddAnswer(-1);
    lastText_ = lastRefresh_ = Clock::now();
    for (const std::u16string& path : paths_) {
        if (foundation::OperationStatus.load() != foundation::kStatusNone) break;
        // A cancel answered to the add's own overwrite question ends the remaining paths too.
        if (image::GetLastAddAnswer() == foundation::overwrite_answer::kCancel) break;
        AddDiskPathUnmarked(target_, path);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Publishes the exact final counts, even when no throttled publish happened during the run.
    published_ = counts_;
}

void DiskAddRun::BeginCancelQuestion() { gate_.Begin(); }

void DiskAddRun::EndCancelQuestion(bool cancel) { gate_.End(cancel); }

DiskAddCounts DiskAddRun::PublishedCounts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return published_;
}

int DiskAddRun::ItemAdded(image::ImageContext*, image::ImageItem* item) {
    // The walk holds still while the user is asked whether to cancel, so it
    // never runs on past an answer it has not seen.
    gate_.WaitWhileAsking();
    // A null item adds nothing and only polls for cancel.
    if (!item) return gate_.CancelRequested() ? 0 : 1;
    itemsAdded_ = true;
    if (item->parent == shown_) {
        addedIntoShown_ = true;
        refreshPending_ = true;
    }
    if (item->ownFolder) {
        ++counts_.folders;
    } else {
        ++counts_.files;
        // A negative size counts as 0 bytes.
        counts_.bytes += uint64_t(item->size > 0 ? item->size : 0);
    }
    if (++calls_ < kCallsPerCheck) return 1;
    calls_ = 0;
    const Clock::time_point now = Clock::now();
    if (now - lastText_ >= pacing_.textEvery) {
        std::lock_guard<std::mutex> guard(lock_);
        published_ = counts_;
        lastText_ = now;
    }
    if (now - lastRefresh_ >= pacing_.refreshEvery) {
        if (view_) {
            // Once a refresh reports 2000 rows or more, only the status counts are refreshed from
            // then on. For example, 1999 rows at start, then 2000 returned, turns the list refresh
            // off.
            const bool list = liveRefresh_ && refreshPending_;
            const int64_t rows = view_->RefreshFileList(list);
            if (list) {
                refreshPending_ = false;
                if (rows >= kLiveRefreshRows) liveRefresh_ = false;
            }
        }
        // Read again instead of using now, so time spent in the refresh does not count toward the
        // next interval.
        lastRefresh_ = Clock::now();
    }
    return gate_.CancelRequested() ? 0 : 1;
}

int DiskAddRun::ReadEntryStatus(const std::string& utf8Path, bool followLinks, image::DiskEntryStatus& status) {
    return system_.ReadEntryStatus(utf8Path, followLinks, status);
}

}  // namespace app
