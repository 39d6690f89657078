/*
 * Runs a fixed set of writer threads over a bounded queue of files. Submit blocks while the queue
 * is full. Each worker takes a task, creates the file in its shared folder, fills it through the
 * task's produce function and its source runs, then commits or abandons it. Counters for bytes,
 * files written and failures live under one mutex, and the job's thread drains them with the Take
 * calls. wake_ signals workers, and space_ signals both Submit waiters and WaitIdle whenever a
 * task is taken or finished.
 */
#include "app/extract_writer_pool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/safe_output.h"
#include "foundation/operation_status.h"
#include "platform/last_error.h"

namespace app {

SharedFolder::~SharedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

unsigned ExtractWriterThreads() {
    // Past four the kernel's own locks on one folder tree gain little.
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when unknown; the clamp turns that into one thread and
    // caps many cores at four.
    return std::clamp(cores, 1u, 4u);
}

ExtractWriterPool::ExtractWriterPool(int sourceFd, unsigned threads)
    : sourceFd_(sourceFd), queueLimit_(size_t(std::max(threads, 1u)) * 8) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { Work(); });
}

ExtractWriterPool::~ExtractWriterPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
        // Unstarted tasks are dropped. A worker in the middle of a task finishes it, then sees
        // ending_ with an empty queue and returns, so join does not hang.
        queue_.clear();
    }
    wake_.notify_all();
    space_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ExtractWriterPool::Submit(ExtractWriteTask task) {
    std::unique_lock<std::mutex> guard(lock_);
    space_.wait(guard, [this] { return queue_.size() < queueLimit_ || ending_; });
    // Woken by the destructor, the task is dropped, not queued.
    if (ending_) return;
    queue_.push_back(std::move(task));
    guard.unlock();
    wake_.notify_one();
}

bool ExtractWriterPool::WaitIdle(int milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return space_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [this] { return queue_.empty() && busy_ == 0; });
}

void ExtractWriterPool::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    // Tasks already taken keep running, and WaitIdle still waits for them through busy_.
    queue_.clear();
    space_.notify_all();
}

int64_t ExtractWriterPool::TakeBytesDone() {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t bytes = bytesDone_;
    bytesDone_ = 0;
    return bytes;
}

std::vector<ExtractWriteFailure> ExtractWriterPool::TakeFailures() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ExtractWriteFailure> failures;
    failures.swap(failures_);
    return failures;
}

int64_t ExtractWriterPool::FilesWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    return filesWritten_;
}

void ExtractWriterPool::Work() {
    SafeOutputFile::CopyState state;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return !queue_.empty() || ending_; });
        if (ending_ && queue_.empty()) return;
        ExtractWriteTask task = std::move(queue_.front());
        queue_.pop_front();
        // busy_ rises under the same lock that pops the task, so WaitIdle never sees an empty
        // queue and zero busy while a file is still being written.
        ++busy_;
        guard.unlock();
        space_.notify_all();

        ExtractWriteFailure failure;
        bool ok = true;
        uint64_t copied = 0;
        SafeOutputFile out;
        if (!out.BeginFree(task.folder->Fd(), task.name)) {
            ok = false;
        } else {
            failure.writing = true;
            if (task.produce) {
                // A record of its own: this file's failure is told through the
                // job, never set on the record other files share.
                foundation::OperationScope scope;
                if (task.produce(out.Fd()) == 1) {
                    copied = task.bytes;
                } else {
                    ok = false;
                    const int32_t status = scope.Record().status.load();
                    failure.unreadable =
                        status == foundation::kStatusImageReadError || status == foundation::kStatusSourceReadFailed;
                    failure.lastErrorText = scope.Record().LastErrorText();
                    failure.cancelled = status == foundation::kStatusCancelled;
                }
            }
            for (const ExtractWriteTask::Run& run : task.runs) {
                // copied counts only runs that finished, so the bytes of a file that fails partway
                // still reach TakeBytesDone.
                if (out.CopyFrom(sourceFd_, run.offset, run.bytes, nullptr, state) != 1) {
                    ok = false;
                    // Whichever writer meets it first, a file the image does
                    // not hold whole is the same damage.
                    failure.unreadable = SafeOutputFile::SourceEnded();
                    break;
                }
                copied += run.bytes;
            }
            if (ok && !out.Commit(task.modifiedSeconds)) ok = false;
            if (!ok) out.Abandon();
        }
        if (!ok) {
            failure.path = std::move(task.path);
            // Read right after the failure on this thread, before other calls can change it.
            failure.lastError = platform::GetLastError();
        }
        task.folder.reset();   // the folder closes outside the lock

        guard.lock();
        --busy_;
        bytesDone_ += int64_t(copied);
        if (ok) ++filesWritten_;
        else failures_.push_back(std::move(failure));
        space_.notify_all();
    }
}

}  // namespace app
