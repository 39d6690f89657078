#include "platform/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/set_commit_record.h"
#include "platform/staged_names.h"
#include "platform/staging_mark.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 16;
// The mode of a temporary while it is written.
constexpr mode_t kWritingMode = 0600;
// Temporaries carry the target's name while it leaves room for the suffix
// within the 255 bytes a name may have; a longer name gets a short one.
constexpr size_t kMaxNameInTemporary = 200;

bool Fail(int err) {
    SetLastErrorFromErrno(err);
    return false;
}

bool ValidComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Random bits for temporary names. The names are taken with O_EXCL, so they
// need to be hard to guess, not secret: a generator per thread, seeded once,
// spares a device read (and, in a virtual machine, a trapped cpuid) per file.
uint32_t NameRandom() {
    thread_local std::mt19937 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), unsigned(::getpid())};
        return std::mt19937(seed);
    }();
    return uint32_t(generator());
}

// A name beside `name` that nothing uses yet: made by trying, since only the
// file system knows which names are free.
std::string RandomSibling(std::string_view name, const char* kind) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".qv%s-%08x", kind, unsigned(NameRandom()));
    return name.size() <= kMaxNameInTemporary ? "." + std::string(name) + suffix : std::string(".qv") + suffix;
}

// What killed runs (SIGKILL, a power loss) left beside `name`: first the
// records of sets whose commit they did not finish, which are settled, then
// their temporaries of the name. A live writer's file is locked and stays,
// whatever process holds it; so does anything that is not a plain file with
// our mark, such as a file of the user's named like one of ours.
void SweepKilledRuns(int folderFd, std::string_view name) {
    const std::string prefix = "." + std::string(name) + ".qvtmp-";
    const bool ownTemporaries = name.size() <= kMaxNameInTemporary;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* folder = ::fdopendir(listFd);
    if (!folder) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> records, dead;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view found(entry->d_name);
        if (IsSetRecordName(found)) {
            records.emplace_back(found);
            continue;
        }
        if (!ownTemporaries || found.size() != prefix.size() + 8 || found.substr(0, prefix.size()) != prefix) continue;
        if (found.find_first_not_of("0123456789abcdef", prefix.size()) != std::string_view::npos) continue;
        dead.emplace_back(found);
    }
    ::closedir(folder);
    for (const std::string& record : records) SettleSetRecord(folderFd, record);
    for (const std::string& candidate : dead) {
        const int fd = ::openat(folderFd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, there {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && MarkedAsStaging(fd, st) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_ino == st.st_ino)
            ::unlinkat(folderFd, candidate.c_str(), 0);
        ::close(fd);
    }
}

// Tests hold a set's commit at one of its steps to signal or kill it there.
// The file named by QV_TEST_SET_COMMIT_GAP is made when the first new file of
// a set of more than one has its name, and the commit goes on a second later,
// to show that a termination signal waits for the rest. A step named by
// QV_TEST_SET_COMMIT_STEP ("moved": the first earlier file is aside;
// "renamed"; "whole": every new file has its name and the earlier files are
// not yet gone) holds there instead, until the test has removed the file (a
// minute at most): a test kills it there.
void HoldSetCommitGapForTests(std::string_view step) {
    static const char* const marker = std::getenv("QV_TEST_SET_COMMIT_GAP");
    if (!marker || !*marker) return;
    static const char* const chosen = std::getenv("QV_TEST_SET_COMMIT_STEP");
    const bool named = chosen && *chosen;
    if (step != std::string_view(named ? chosen : "renamed")) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    if (!named) {
        ::usleep(1000000);
        return;
    }
    for (int waited = 0; waited < 6000 && ::access(marker, F_OK) == 0; ++waited) ::usleep(10000);
}

bool MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// A fresh name of the kind beside `name` that nothing stands at now.
std::string FreeSibling(int folderFd, std::string_view name, const char* kind) {
    std::string sibling;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        sibling = RandomSibling(name, kind);
        struct stat st {};
        if (::fstatat(folderFd, sibling.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    }
    return sibling;
}

// Moves the earlier file at `name` to `aside` (noted in the record already)
// without ever replacing anything; a name taken in the meantime gives way to
// another, noted before it is used.
bool MoveAside(int folderFd, const std::string& name, std::string& aside, ino_t earlier, SetCommitRecord& record) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0) {
            aside = FreeSibling(folderFd, name, "old");
            const SetCommitRecord::Step step{SetCommitRecord::Step::Aside, name, aside, earlier};
            if (!record.Note({&step, 1})) return false;
        }
        if (RenameIfFree(folderFd, name, aside)) return true;
        if (errno != EEXIST) break;
    }
    aside.clear();
    return false;
}

// Renames a new file in where its name is free; where the file system has no
// no-replace rename, over whatever stands there.
bool RenameIn(int folderFd, const std::string& temp, const std::string& name) {
    return ::renameat2(folderFd, temp.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0 ||
           (errno == EINVAL && ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0);
}

// What stands at a name a commit is to take: 0 nothing, else its inode; false
// (with the last error set) for what no set is written over: a folder, a device.
bool EarlierAt(int folderFd, const std::string& name, ino_t& earlier) {
    earlier = 0;
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        return Fail(errno);
    }
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Fail(EEXIST);
    earlier = st.st_ino;
    return true;
}

// Files begun in an open folder start without a name until a link to an
// open descriptor turns out impossible in this process.
std::atomic<bool> g_unnamedFiles{true};
// Whether the descriptor itself can be linked (the right to name any
// descriptor, or a kernel that lets a file's opener name it): that spares the
// walk through /proc of every other link. Cleared at the first refusal.
std::atomic<bool> g_directLinks{true};
// Whether named temporaries are made without a name first, locked, then
// linked in (an unnamed file and a way to link it).
std::atomic<bool> g_lockBeforeNaming{true};

bool LinkThroughProc(int fd, int folderFd, const std::string& name) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the open file `fd` the name `name` in the folder; fails with EEXIST
// when the name is taken. Directly where this process may, else through
// /proc, which any process may use.
bool LinkDescriptor(int fd, int folderFd, const std::string& name) {
    if (g_directLinks.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        // A refused direct link says ENOENT, as a missing folder would: only
        // a link through /proc that works tells the refusal apart.
        if (errno != ENOENT) return false;
        if (!LinkThroughProc(fd, folderFd, name)) return false;
        g_directLinks.store(false, std::memory_order_relaxed);
        return true;
    }
    if (LinkThroughProc(fd, folderFd, name)) return true;
    if (errno != ENOENT) return false;
    // A missing folder would say ENOENT too; the direct link tells them apart.
    return ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

// The umask is read, not set: setting it would race with other threads that
// create files.
mode_t CurrentUmask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        }
        std::fclose(f);
    }
    return mask & 0777;
}


StagedFile::~StagedFile() { Abandon(); }

bool StagedFile::Begin(std::u16string_view target, const StagedFileOptions& options) {
    std::string host;
    if (!Utf16ToUtf8Strict(target, host)) {
        Abandon();
        SetLastError(kErrorInvalidName);
        return false;
    }
    return BeginUtf8(host, options);
}

bool StagedFile::BeginUtf8(std::string_view target, const StagedFileOptions& options) {
    Abandon();
    const size_t slash = target.rfind('/');
    const std::string name(slash == std::string_view::npos ? target : target.substr(slash + 1));
    const std::string folder =
        slash == std::string_view::npos ? std::string(".") : slash == 0 ? std::string("/") : std::string(target.substr(0, slash));
    if (!ValidComponent(name)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && options.createFolders && MakeFolders(folder))
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) SetLastError(kErrorPathNotFound);
        else SetLastErrorFromErrno(err);
        return false;
    }
    SweepKilledRuns(fd, name);
    if (!Start(fd, true, name, options)) return false;
    folderPath_ = folder;
    return true;
}

bool StagedFile::BeginAt(int folderFd, std::string_view name, const StagedFileOptions& options) {
    Abandon();
    if (!ValidComponent(name)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    return Start(folderFd, false, name, options, g_unnamedFiles.load(std::memory_order_relaxed));
}

bool StagedFile::Start(int folderFd, bool ownsFolder, std::string_view name, const StagedFileOptions& options,
                       bool unnamed) {
    folderFd_ = folderFd;
    ownsFolder_ = ownsFolder;
    name_.assign(name);
    options_ = options;
    if (SyncSkippedForTests()) options_.durable = false;
    unnamed_ = false;
    createdFinalMode_ = false;
    createdMode_ = kWritingMode;
    if (unnamed) {
        // Nobody can open a file without a name, so it gets its final mode at
        // once and needs neither the private mode nor the umask read back.
        fd_ = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options.newFileMode & 07777);
        struct stat st {};
        // Its mode is only needed to see whether the writer changed it.
        if (fd_ >= 0 && (!options.writerMaySetMode || ::fstat(fd_, &st) == 0)) {
            unnamed_ = true;
            createdFinalMode_ = true;
            createdMode_ = st.st_mode & 07777;
            return true;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // A file system without unnamed files: a named temporary, as below.
    }
    fd_ = CreateNamedTemporary();
    if (fd_ >= 0) return true;
    const int err = errno;
    Reset();
    return Fail(err);
}

int StagedFile::CreateNamedTemporary() {
    // Another run's sweep (SweepKilledRuns) takes every unlocked temporary
    // of the name with our mark for a dead one: the file is marked and locked
    // while it has no name yet, then linked in.
    if (g_lockBeforeNaming.load(std::memory_order_relaxed)) {
        const int fd = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kWritingMode);
        // A umask that takes the owner's own bits would leave a file its writer cannot reopen.
        if (fd >= 0 && ::fchmod(fd, kWritingMode) == 0) {
            // A file system without locks keeps it unlocked, and the sweep,
            // which cannot lock it either, leaves it; one without extended
            // attributes keeps it unmarked, and the sweep leaves it too.
            marked_ = MarkAsStaging(fd);
            ::flock(fd, LOCK_EX | LOCK_NB);
            int err = 0;
            for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
                tempName_ = RandomSibling(name_, kind_);
                const auto names = LockStagedNames();
                if (LinkDescriptor(fd, folderFd_, tempName_)) {
                    noted_ = NoteStagedName(folderFd_, tempName_);
                    return fd;
                }
                err = errno;
                if (err != EEXIST) break;
            }
            ::close(fd);
            tempName_.clear();
            if (err != ENOENT && err != EPERM && err != EACCES) {
                errno = err;
                return -1;
            }
            // No way to name an open descriptor here: named files, checked
            // after their lock.
            if (::access("/proc/self/fd", X_OK) != 0) g_lockBeforeNaming.store(false, std::memory_order_relaxed);
        } else if (fd >= 0) {
            ::close(fd);
        }
        // A file system without unnamed files: named ones, as below.
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        tempName_ = RandomSibling(name_, kind_);
        const auto names = LockStagedNames();
        // 0600 until the commit: a half-written copy of a private file is
        // never readable by others.
        const int fd =
            ::openat(folderFd_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kWritingMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        if (::fchmod(fd, kWritingMode) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlinkat(folderFd_, tempName_.c_str(), 0);
            errno = err;
            break;
        }
        // Another run's sweep may have taken it for a dead one in the instant
        // between its mark and its lock: it holds the lock, or has removed the
        // name already.
        marked_ = MarkAsStaging(fd);
        struct stat mine {}, there {};
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (locked && ::fstat(fd, &mine) == 0 &&
            ::fstatat(folderFd_, tempName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
            noted_ = NoteStagedName(folderFd_, tempName_);
            return fd;
        }
        ::close(fd);
    }
    const int err = errno;
    tempName_.clear();
    errno = err;
    return -1;
}

void StagedFile::ForgetTemporary() {
    ForgetStagedName(noted_);
    noted_ = 0;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

bool StagedFile::Write(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) return Fail(ENOSPC);
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

std::string StagedFile::TemporaryPathUtf8() const {
    if (tempName_.empty() || folderPath_.empty()) return {};
    return folderPath_ == "/" ? "/" + tempName_ : folderPath_ + "/" + tempName_;
}

bool StagedFile::Seal() {
    if (fd_ < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // The output under its own name is no staging file.
    if (marked_) UnmarkStaging(fd_);
    marked_ = false;
    // File systems that keep nothing to flush say EINVAL.
    if (options_.durable && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Fail(errno);
    // The file it replaces decides the mode, owner and group: saving over a
    // private image keeps it private. Owner and group go first, as changing
    // them clears the set-id bits.
    // A writer that set the mode itself (a self-extracting program makes
    // itself executable) has said what the file is.
    struct stat temp {};
    if (::fstat(fd_, &temp) != 0) return Fail(errno);
    const mode_t writerMode = temp.st_mode & 07777;
    const bool writerSetMode = options_.writerMaySetMode && writerMode != createdMode_;
    struct stat old {};
    if (::fstatat(folderFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        // Only root may give a file away; anyone may keep a group they are in.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, uid_t(-1), old.st_gid) != 0) {
            // Neither: the file keeps its maker's group, as any new file would.
        }
        // A program replacing a file may be run by whoever may read it.
        const mode_t run = writerSetMode ? ((old.st_mode & 0444) >> 2) & writerMode : 0;
        if (::fchmod(fd_, (old.st_mode & 07777) | run) != 0) return Fail(errno);
    } else if (!writerSetMode && !createdFinalMode_ &&
               ::fchmod(fd_, options_.newFileMode & ~CurrentUmask() & 07777) != 0) {
        return Fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    // The lock stays with a second descriptor until the name is gone (one a
    // file while it is written, as a set of many volumes has many open).
    if (noted_ != 0 && lockFd_ < 0) lockFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // A delayed write failure shows at close on some file systems.
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
}

bool StagedFile::CommitUnnamed() {
    auto fail = [this](int err) {
        Abandon();
        return Fail(err);
    };
    // File systems that keep nothing to flush say EINVAL.
    if (options_.durable && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
    // The name itself, only while it is free: nothing is replaced by this step.
    if (LinkDescriptor(fd_, folderFd_, name_)) {
        unnamed_ = false;
        const int fd = fd_;
        fd_ = -1;
        // A delayed write failure shows at close on some file systems: the
        // name then does not keep the incomplete file.
        if (::close(fd) != 0 && errno != EINTR) {
            const int err = errno;
            ::unlinkat(folderFd_, name_.c_str(), 0);
            Reset();
            return Fail(err);
        }
        if (options_.durable) ::fsync(folderFd_);
        Reset();
        return true;
    }
    if (errno != EEXIST) {
        if (errno != ENOENT && errno != EPERM && errno != EACCES) return fail(errno);
        // No way to name an open descriptor here: this file is copied to a
        // named temporary, and later files are named from the start.
        if (::access("/proc/self/fd", X_OK) != 0) g_unnamedFiles.store(false, std::memory_order_relaxed);
        if (!NameByCopy()) return fail(errno);
        return Commit();
    }
    // Something stands at the name: the file takes a temporary name and
    // replaces it as a named temporary would, keeping a replaced file's mode.
    if (!NameUnnamed()) return fail(errno);
    return Commit();
}

bool StagedFile::NameUnnamed() {
    // Marked and locked before its name can be seen: another run's sweep leaves it.
    marked_ = MarkAsStaging(fd_);
    ::flock(fd_, LOCK_EX | LOCK_NB);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        tempName_ = RandomSibling(name_, kind_);
        const auto names = LockStagedNames();
        if (LinkDescriptor(fd_, folderFd_, tempName_)) {
            noted_ = NoteStagedName(folderFd_, tempName_);
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int err = errno;
    tempName_.clear();
    errno = err;
    return false;
}

bool StagedFile::NameByCopy() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const int named = CreateNamedTemporary();
    if (named < 0) return false;
    const bool writerSetMode = options_.writerMaySetMode && (st.st_mode & 07777) != createdMode_;
    bool ok = ::fchmod(named, writerSetMode ? st.st_mode & 07777 : kWritingMode) == 0;
    std::vector<char> buffer;
    for (off_t at = 0; ok && at < st.st_size;) {
        ssize_t n = ::copy_file_range(fd_, &at, named, nullptr, size_t(st.st_size - at), 0);
        if (n < 0 && errno != EINTR) {
            // Between file systems the kernel may not copy: plain reads.
            if (buffer.empty()) buffer.resize(size_t(1) << 20);
            n = ::pread(fd_, buffer.data(), buffer.size(), at);
            if (n > 0 && ::pwrite(named, buffer.data(), size_t(n), at) != n) n = -1;
            if (n > 0) at += n;
        }
        if (n == 0) break;
        if (n < 0 && errno != EINTR) ok = false;
    }
    const int err = errno;
    ::close(fd_);
    fd_ = named;
    unnamed_ = false;
    createdMode_ = kWritingMode;
    createdFinalMode_ = false;
    errno = err;
    return ok;
}

bool StagedFile::Commit() {
    if (unnamed_) return CommitUnnamed();
    if (!Seal()) {
        const uint32_t error = GetLastError();
        Abandon();
        SetLastError(error);
        return false;
    }
    {
        const auto names = LockStagedNames();
        if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
            const int err = errno;
            Abandon();
            return Fail(err);
        }
        ForgetTemporary();
    }
    tempName_.clear();
    if (options_.durable) ::fsync(folderFd_);
    Reset();
    return true;
}

bool StagedFile::CommitKeepingEarlier(SetAsideFile& earlier, SetCommitRecord& record) {
    if (earlier.Held()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto fail = [this, &earlier](uint32_t error) {
        if (earlier.Held()) earlier.Restore(true);
        Abandon();
        SetLastError(error);
        return false;
    };
    if (unnamed_ && !NameUnnamed()) return fail(SetLastErrorFromErrno());
    struct stat mine {};
    ino_t before = 0;
    if (::fstat(fd_, &mine) != 0) return fail(SetLastErrorFromErrno());
    if (!EarlierAt(folderFd_, name_, before)) return fail(GetLastError());
    // The new file is on disk before the earlier one leaves its name.
    if (before != 0 && !SyncSkippedForTests()) options_.durable = true;
    if (!Seal()) return fail(GetLastError());
    // The record starts with the first earlier file to move: a volume that
    // takes a free name puts nothing of the user's at stake.
    std::string aside = before != 0 ? FreeSibling(folderFd_, name_, "old") : std::string();
    if (before != 0 || record.Active()) {
        if (!record.Active() && !record.Open(folderFd_, name_)) return fail(GetLastError());
        std::vector<SetCommitRecord::Step> steps;
        if (before != 0) steps.push_back({SetCommitRecord::Step::Aside, name_, aside, before});
        steps.push_back({SetCommitRecord::Step::New, name_, tempName_, mine.st_ino});
        if (!record.Note(steps)) return fail(GetLastError());
    }
    {
        const auto names = LockStagedNames();
        if (before != 0) {
            if (!MoveAside(folderFd_, name_, aside, before, record)) return fail(SetLastErrorFromErrno());
            earlier.Hold(folderFd_, folderPath_, std::move(aside), name_);
        }
        if (!RenameIn(folderFd_, tempName_, name_)) return fail(SetLastErrorFromErrno());
        ForgetTemporary();
    }
    tempName_.clear();
    if (options_.durable) ::fsync(folderFd_);
    Reset();
    return true;
}

void StagedFile::Abandon() {
    // An unnamed file is gone with its last descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    // Only the temporary goes, never the file it was to replace.
    if (!tempName_.empty() || noted_ != 0 || lockFd_ >= 0) {
        const auto names = LockStagedNames();
        if (folderFd_ >= 0 && !tempName_.empty()) ::unlinkat(folderFd_, tempName_.c_str(), 0);
        ForgetTemporary();
    }
    tempName_.clear();
    Reset();
}

void StagedFile::Reset() {
    if (noted_ != 0 || lockFd_ >= 0) {
        const auto names = LockStagedNames();
        ForgetTemporary();
    }
    if (ownsFolder_ && folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    ownsFolder_ = false;
    folderPath_.clear();
    name_.clear();
    marked_ = false;
}

bool CommitStagedSet(std::span<StagedFile* const> files, std::span<const std::u16string> removeAfter,
                     SetCommitRecord* record) {
    struct Step {
        StagedFile* file;
        ino_t inode = 0;     // the new file's
        ino_t earlier = 0;   // the file standing at its name, 0 none
        std::string aside;   // where that earlier file waits
        bool movedAside = false;
        bool published = false;
    };
    std::vector<Step> steps;
    for (StagedFile* file : files) steps.push_back({file, 0, 0, {}, false, false});
    SetCommitRecord own;
    SetCommitRecord& kept = record ? *record : own;

    // Puts every earlier file back under its name and drops every temporary.
    auto restore = [&steps, record, &own](uint32_t error) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            StagedFile& f = *it->file;
            if (it->published) ::unlinkat(f.folderFd_, f.name_.c_str(), 0);
            if (it->movedAside) ::renameat(f.folderFd_, it->aside.c_str(), f.folderFd_, f.name_.c_str());
            if (it->published) f.tempName_.clear();
            f.Abandon();
        }
        // The earlier set stands as it was: nothing is left to settle.
        if (!record) own.Close();
        SetLastError(error);
        return false;
    };

    // What stands at each name, and that every name lies in one folder, the
    // record's: inodes are what the record goes by.
    struct stat folder {};
    bool displaces = !removeAfter.empty();
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (f.unnamed_ && !f.NameUnnamed()) return restore(SetLastErrorFromErrno());
        struct stat st {}, here {};
        if (f.fd_ < 0 || ::fstat(f.fd_, &st) != 0 || ::fstat(f.folderFd_, &here) != 0)
            return restore(f.fd_ < 0 ? uint32_t(kErrorInvalidHandle) : SetLastErrorFromErrno());
        if (&s == &steps.front()) folder = here;
        if (here.st_dev != folder.st_dev || here.st_ino != folder.st_ino) return restore(kErrorInvalidParameter);
        s.inode = st.st_ino;
        // A folder (or a device) where a volume belongs is no earlier volume:
        // the set is not written over it.
        if (!EarlierAt(f.folderFd_, f.name_, s.earlier)) return restore(GetLastError());
        displaces |= s.earlier != 0;
    }
    // The caller's record lies in the same folder.
    struct stat recorded {};
    if (!steps.empty() && kept.Active() &&
        (::fstat(kept.FolderFd(), &recorded) != 0 || recorded.st_dev != folder.st_dev ||
         recorded.st_ino != folder.st_ino))
        return restore(kErrorInvalidParameter);
    // A set whose files all took their names earlier (volumes handed over
    // at pauses) has only its tail to drop, and its record to call it whole.
    const int folderFd = !steps.empty() ? steps.front().file->folderFd_ : kept.Active() ? kept.FolderFd() : -1;
    // The files of a longer earlier set that go once this one is whole; one
    // outside the set's folder goes unrecorded.
    std::vector<SetCommitRecord::Step> notes;
    for (const std::u16string& path : removeAfter) {
        std::string host;
        struct stat st {}, there {};
        if (!Utf16ToUtf8Strict(path, host) || ::lstat(host.c_str(), &st) != 0) continue;
        const std::string name = host.substr(host.rfind('/') + 1);
        if (::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
            there.st_ino == st.st_ino)
            notes.push_back({SetCommitRecord::Step::Trailing, name, {}, st.st_ino});
    }
    // The new set is on disk before the earlier files leave their names.
    if (displaces && !SyncSkippedForTests())
        for (Step& s : steps) s.file->options_.durable = true;
    for (Step& s : steps)
        if (!s.file->Seal()) return restore(GetLastError());
    if (folderFd >= 0 && !kept.Active() && !kept.Open(folderFd, steps.front().file->name_))
        return restore(GetLastError());
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (s.earlier != 0) {
            s.aside = FreeSibling(folderFd, f.name_, "old");
            notes.push_back({SetCommitRecord::Step::Aside, f.name_, s.aside, s.earlier});
        }
        notes.push_back({SetCommitRecord::Step::New, f.name_, f.tempName_, s.inode});
    }
    if (kept.Active() && !kept.Note(notes)) return restore(GetLastError());
    // From the first move aside to the last rename, the termination cleanup
    // waits: it finds the earlier set or the new one, never half of each.
    const auto names = LockStagedNames();
    for (Step& s : steps) {
        if (s.earlier == 0) continue;
        if (!MoveAside(folderFd, s.file->name_, s.aside, s.earlier, kept)) return restore(SetLastErrorFromErrno());
        s.movedAside = true;
        HoldSetCommitGapForTests("moved");
    }
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (!RenameIn(folderFd, f.tempName_, f.name_)) return restore(SetLastErrorFromErrno());
        s.published = true;
        if (&s == &steps.front() && steps.size() > 1) HoldSetCommitGapForTests("renamed");
    }
    bool durable = false;
    for (Step& s : steps) durable |= s.file->options_.durable;
    if (durable) ::fsync(folderFd);
    // Only a set the record calls whole may let its earlier files go.
    if (kept.Active() && !kept.NoteWhole()) return restore(GetLastError());
    HoldSetCommitGapForTests("whole");
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (s.movedAside) ::unlinkat(f.folderFd_, s.aside.c_str(), 0);
        f.ForgetTemporary();
        f.tempName_.clear();
        f.Reset();
    }
    for (const std::u16string& path : removeAfter) {
        std::string host;
        if (Utf16ToUtf8Strict(path, host)) ::unlink(host.c_str());
    }
    if (!record) own.Close();
    return true;
}

SetAsideFile::~SetAsideFile() {
    if (Held()) Restore(false);
    Release();
}

void SetAsideFile::Hold(int folderFd, const std::string& folderPath, std::string aside, std::string name) {
    Release();
    // Its own descriptor: the staged file that moved it closes the folder.
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    folderPath_ = folderPath;
    aside_ = std::move(aside);
    name_ = std::move(name);
    noted_ = NoteSetAsideName(folderFd_ >= 0 ? folderFd_ : folderFd, aside_, name_);
}

void SetAsideFile::Release() {
    if (noted_ != 0) {
        const auto names = LockStagedNames();
        ForgetStagedName(noted_);
        noted_ = 0;
    }
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    aside_.clear();
    name_.clear();
    folderPath_.clear();
}

bool SetAsideFile::Restore(bool replace) {
    if (!Held() || folderFd_ < 0) return Held() ? Fail(EBADF) : true;
    const auto names = LockStagedNames();
    const bool moved = replace ? ::renameat(folderFd_, aside_.c_str(), folderFd_, name_.c_str()) == 0
                               : RenameIfFree(folderFd_, aside_, name_);
    if (!moved) {
        const int err = errno;
        // It stays where it waits, which the cleanup no longer touches.
        ForgetStagedName(noted_);
        noted_ = 0;
        return Fail(err);
    }
    Release();
    return true;
}

void SetAsideFile::Discard() {
    if (!Held()) return;
    {
        const auto names = LockStagedNames();
        if (folderFd_ >= 0) ::unlinkat(folderFd_, aside_.c_str(), 0);
    }
    Release();
}

std::string SetAsideFile::AsidePathUtf8() const {
    if (!Held()) return {};
    if (folderPath_.empty()) return aside_;
    return folderPath_ == "/" ? "/" + aside_ : folderPath_ + "/" + aside_;
}

}  // namespace platform
