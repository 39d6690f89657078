#include "app/safe_output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/extract_helpers.h"
#include "foundation/destination_path.h"
#include "foundation/operation_status.h"
#include "image/document/pause_cancel.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace app {
namespace {

// Extracted files never set their own mode: a new one is simply 0666 less the umask.
platform::StagedFileOptions ExtractedFileOptions() {
    platform::StagedFileOptions options;
    options.writerMaySetMode = false;
    return options;
}

constexpr size_t kStepBytes = size_t(1) << 20;
// Files up to this size start their disk writing when committed.
constexpr uint64_t kWriteBehindLimit = uint64_t(1) << 20;

bool Fail(int err) {
    platform::SetLastErrorFromErrno(err);
    return false;
}

// Starts the disk writing of whole small files on a thread of its own: the
// disk then works while the next files are made, and the file system's part
// of the hand-over (placing the blocks, queueing the writes) no longer holds
// the extraction. Each file comes as a second descriptor of its own, opened
// for reading only: a descriptor open for writing would outlive the commit
// on this thread, and a program just extracted could not be started
// (ETXTBSY) until it closed. A queue that falls behind leaves further files
// to the kernel's own writeback.
class WriteBehind {
public:
    // Never destroyed: its thread may still be at work when the program ends.
    static WriteBehind& Shared() {
        static WriteBehind* shared = new WriteBehind;
        return *shared;
    }

    void Start(int fd) {
        // The same file (unnamed ones too) opened anew through its
        // descriptor's entry; the writing needs no write access.
        char entry[32];
        std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
        const int copy = ::open(entry, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (copy < 0) return;
        std::unique_lock<std::mutex> hold(lock_);
        if (failed_ || waiting_.size() >= kMostWaiting) {
            hold.unlock();
            ::close(copy);
            return;
        }
        if (!started_) {
            try {
                std::thread([this] { Run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                failed_ = true;
                hold.unlock();
                ::close(copy);
                return;
            }
        }
        waiting_.push_back(copy);
        hold.unlock();
        changed_.notify_one();
    }

private:
    static constexpr size_t kMostWaiting = 1024;

    void Run() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return !waiting_.empty(); });
            const int fd = waiting_.front();
            waiting_.pop_front();
            hold.unlock();
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<int> waiting_;
    bool started_ = false;
    bool failed_ = false;
};

bool HostName(std::u16string_view name, std::string& host) {
    if (!platform::Utf16ToUtf8Strict(name, host) || host.empty() || host == "." || host == ".." ||
        host.find('/') != std::string::npos || host.find('\0') != std::string::npos) {
        platform::SetLastError(platform::kErrorInvalidName);
        return false;
    }
    return true;
}

}  // namespace

int OpenChildFolder(int parentFd, std::u16string_view name, bool create, bool* made) {
    if (made) *made = false;
    std::string host;
    if (!HostName(name, host)) return -1;
    if (create) {
        if (::mkdirat(parentFd, host.c_str(), 0777) == 0) {
            if (made) *made = true;
        } else if (errno != EEXIST) {
            platform::SetLastErrorFromErrno();
            return -1;
        }
    }
    // A link planted where a folder belongs is not entered: O_NOFOLLOW fails
    // on it, and O_DIRECTORY on anything else that is not a folder.
    const int fd = ::openat(parentFd, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        platform::SetLastErrorFromErrno(err == ELOOP || err == ENOTDIR ? EACCES : err);
        return -1;
    }
    return fd;
}

// --- ExtractDestination -------------------------------------------------------

ExtractDestination::~ExtractDestination() {
    DropCache();
    if (rootFd_ >= 0) ::close(rootFd_);
}

void ExtractDestination::DropCache() {
    if (cachedFd_ >= 0 && cachedFd_ != rootFd_) ::close(cachedFd_);
    cachedFd_ = -1;
    cachedComponents_.clear();
    cachedMadeSerial_ = 0;
}

bool ExtractDestination::Open(std::u16string_view folder) {
    DropCache();
    if (rootFd_ >= 0) ::close(rootFd_);
    rootFd_ = -1;
    // Whatever route named it, an address never becomes a folder of its own
    // name ("file:"): it is its local path, or no destination at all.
    const foundation::DestinationPath local =
        foundation::ResolveDestinationPath(folder, foundation::DestinationSource::CommandLine);
    if (!local.Taken()) {
        foundation::SetLastErrorText(local.refusal);
        platform::SetLastError(platform::kErrorInvalidName);
        return false;
    }
    path_ = local.path;
    while (path_.size() > 1 && path_.back() == u'/') path_.pop_back();
    std::string host;
    if (path_.empty() || !platform::Utf16ToUtf8Strict(path_, host)) {
        platform::SetLastError(platform::kErrorInvalidName);
        return false;
    }
    // Every missing folder of the chosen path is made, as the user asked for it.
    for (size_t at = host.find('/', 1); ; at = host.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? host : host.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
        if (at == std::string::npos) break;
    }
    rootFd_ = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) return Fail(errno);
    struct statfs volume {};
    onDisk_ = ::fstatfs(rootFd_, &volume) != 0 ||
              (volume.f_type != TMPFS_MAGIC && volume.f_type != RAMFS_MAGIC);
    return true;
}

int ExtractDestination::Folder(const std::vector<std::u16string>& components, bool create, uint64_t* madeSerial) {
    if (madeSerial) *madeSerial = 0;
    if (rootFd_ < 0) {
        platform::SetLastError(platform::kErrorInvalidHandle);
        return -1;
    }
    if (components.empty()) return rootFd_;
    if (cachedFd_ >= 0 && components == cachedComponents_) {
        if (madeSerial) *madeSerial = cachedMadeSerial_;
        return cachedFd_;
    }
    // The cached folder is reused when it lies on the way (files of a folder,
    // then its subfolders, come one after another).
    size_t common = 0;
    if (cachedFd_ >= 0 && cachedComponents_.size() <= components.size() &&
        std::equal(cachedComponents_.begin(), cachedComponents_.end(), components.begin()))
        common = cachedComponents_.size();
    int fd = common > 0 ? ::fcntl(cachedFd_, F_DUPFD_CLOEXEC, 0) : rootFd_;
    if (fd < 0) {
        platform::SetLastErrorFromErrno();
        return -1;
    }
    bool made = false;
    for (size_t i = common; i < components.size(); ++i) {
        const int next = OpenChildFolder(fd, components[i], create, &made);
        if (fd != rootFd_) ::close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    DropCache();
    cachedFd_ = fd;
    cachedComponents_ = components;
    if (made) cachedMadeSerial_ = ++lastMadeSerial_;
    if (madeSerial) *madeSerial = cachedMadeSerial_;
    return fd;
}

bool ExtractDestination::RelativeComponents(std::u16string_view path, std::vector<std::u16string>& components) const {
    components.clear();
    const std::u16string_view base = path_ == u"/" ? std::u16string_view{} : std::u16string_view(path_);
    if (path.size() <= base.size() + 1 || path.substr(0, base.size()) != base || path[base.size()] != u'/')
        return false;
    std::u16string_view rest = path.substr(base.size() + 1);
    while (!rest.empty()) {
        const size_t slash = rest.find(u'/');
        const std::u16string_view part = rest.substr(0, slash);
        if (part.empty() || part == u"." || part == u"..") return false;
        components.emplace_back(part);
        if (slash == std::u16string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return !components.empty();
}

// --- SafeOutputFile -----------------------------------------------------------

bool SafeOutputFile::Begin(int folderFd, std::u16string_view name) {
    Abandon();
    std::string host;
    if (!HostName(name, host)) return false;
    struct stat status {};
    if (::fstatat(folderFd, host.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Fail(errno);
    } else if (!S_ISREG(status.st_mode)) {
        return Fail(S_ISDIR(status.st_mode) ? EISDIR : EEXIST);
    }
    return file_.BeginAt(folderFd, host, ExtractedFileOptions());
}

bool SafeOutputFile::BeginFree(int folderFd, std::string_view name) {
    Abandon();
    return file_.BeginAt(folderFd, name, ExtractedFileOptions());
}

bool SafeOutputFile::Write(const void* data, size_t bytes) {
    written_ += bytes;
    return file_.Write(data, bytes);
}

int SafeOutputFile::CopyFrom(int sourceFd, uint64_t offset, uint64_t bytes, foundation::ProgressCallbacks* progress,
                             CopyState& state) {
    while (bytes > 0) {
        if (image::WaitIfPaused(progress) == 0) return 0;
        const size_t step = size_t(std::min<uint64_t>(bytes, kStepBytes));
        size_t done = 0;
        while (done < step) {
            ssize_t n = -1;
            if (state.kernelCopy) {
                loff_t from = loff_t(offset + done);
                n = ::copy_file_range(sourceFd, &from, Fd(), nullptr, step - done, 0);
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    state.kernelCopy = false;   // not between these file systems: sendfile from now on
                    continue;
                }
            } else if (state.sendFile) {
                // Between file systems the kernel still copies once, where
                // reading and writing would copy twice through our buffer.
                off_t from = off_t(offset + done);
                n = ::sendfile(Fd(), sourceFd, &from, step - done);
                if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    state.sendFile = false;
                    continue;
                }
            } else {
                if (state.buffer.size() < kStepBytes) state.buffer.resize(kStepBytes);
                n = ::pread(sourceFd, state.buffer.data(), step - done, off_t(offset + done));
                if (n > 0 && !Write(state.buffer.data(), size_t(n))) return -1;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                platform::SetLastErrorFromErrno();
                return -1;
            }
            if (n == 0) {
                // The source ends before the item does: an error, never zeros.
                platform::SetLastError(platform::kErrorHandleEof);
                return -1;
            }
            if (state.kernelCopy || state.sendFile) written_ += uint64_t(n);
            done += size_t(n);
        }
        offset += step;
        bytes -= step;
        if (progress && progress->AddDone) progress->AddDone(int64_t(step));
    }
    return 1;
}

bool SafeOutputFile::SourceEnded() { return platform::GetLastError() == platform::kErrorHandleEof; }

bool SafeOutputFile::Commit(int64_t modifiedSeconds, bool toDisk) {
    if (!file_.Active()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
        return false;
    }
    // A small file is handed to the disk as soon as it is whole. A large one
    // is left to the kernel's own writeback: starting it would keep the disk
    // queue full of one file's pages for as long as the write takes.
    if (toDisk && written_ <= kWriteBehindLimit) WriteBehind::Shared().Start(file_.Fd());
    SetFileTimes(file_.Fd(), modifiedSeconds);
    return file_.Commit();
}

}  // namespace app
