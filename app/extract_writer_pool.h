#pragma once
// Extracted files written on several threads at once. Most of the cost of
// writing many small files is the kernel's (making each file, copying its
// pages), and that work runs side by side for different files. Only files
// whose names were just found free come here, with bytes that lie in plain
// runs of one source file or that a reader made for reading on several
// threads at once writes; the job's own thread keeps every question,
// report, progress call and pause, and learns of failures through
// TakeFailures.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

// An open output folder shared by the files queued into it; closed with the
// last of them.
class SharedFolder {
public:
    explicit SharedFolder(int fd) : fd_(fd) {}
    ~SharedFolder();
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

struct ExtractWriteTask {
    std::shared_ptr<const SharedFolder> folder;
    std::string name;        // one host name in the folder
    std::u16string path;     // the whole path, for reports
    struct Run {
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };
    std::vector<Run> runs;   // the file's bytes in the source, in order
    // Else a reader writes the file's `bytes` to the descriptor: 1 done, -1
    // failed, the kind of failure in the operation status it ran under.
    std::function<int(int fd)> produce;
    uint64_t bytes = 0;
    int64_t modifiedSeconds = 0;
};

struct ExtractWriteFailure {
    std::u16string path;
    uint32_t lastError = 0;
    std::u16string lastErrorText;   // why its data could not be read, when the reader said
    bool writing = false;      // false: the file could not be started (its name)
    bool unreadable = false;   // its data could not be read (damaged, cut short)
    bool cancelled = false;    // its reader saw the job cancelled
};

class ExtractWriterPool {
public:
    ExtractWriterPool(int sourceFd, unsigned threads);
    ~ExtractWriterPool();   // drops what was not started and waits for the rest
    ExtractWriterPool(const ExtractWriterPool&) = delete;
    ExtractWriterPool& operator=(const ExtractWriterPool&) = delete;

    // Queues a file; waits while the queue is full.
    void Submit(ExtractWriteTask task);
    // True once every queued file is done; waits at most `milliseconds`.
    bool WaitIdle(int milliseconds);
    // Drops the files not yet started (a cancel or a failure).
    void Stop();

    int64_t TakeBytesDone();   // bytes copied since the last call
    std::vector<ExtractWriteFailure> TakeFailures();
    int64_t FilesWritten();

private:
    void Work();

    const int sourceFd_;
    std::mutex lock_;
    std::condition_variable wake_;    // a task came, or the pool ends
    std::condition_variable space_;   // a task was taken or finished
    std::deque<ExtractWriteTask> queue_;
    size_t busy_ = 0;
    bool ending_ = false;
    int64_t bytesDone_ = 0;
    int64_t filesWritten_ = 0;
    std::vector<ExtractWriteFailure> failures_;
    size_t queueLimit_;
    std::vector<std::thread> threads_;
};

// Writer threads worth starting for an extraction on this machine.
unsigned ExtractWriterThreads();

}  // namespace app
