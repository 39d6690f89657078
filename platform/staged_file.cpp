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
#include "platform/staged_names.h"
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

// Temporaries of `name` that a killed run left (SIGKILL, a power loss): their
// writer's lock went with it. A live writer's, in this process or another,
// is locked and stays; so does anything that is not a plain file.
void RemoveDeadTemporaries(int folderFd, std::string_view name) {
    if (name.size() > kMaxNameInTemporary) return;
    const std::string prefix = "." + std::string(name) + ".qvtmp-";
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* folder = ::fdopendir(listFd);
    if (!folder) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view found(entry->d_name);
        if (found.size() != prefix.size() + 8 || found.substr(0, prefix.size()) != prefix) continue;
        if (found.find_first_not_of("0123456789abcdef", prefix.size()) != std::string_view::npos) continue;
        dead.emplace_back(found);
    }
    ::closedir(folder);
    for (const std::string& candidate : dead) {
        const int fd = ::openat(folderFd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, candidate.c_str(), 0);
        ::close(fd);
    }
}

// Tests hold a set's commit open between its first and second rename, to
// show that a termination signal then waits for the rest: the file named by
// QV_TEST_SET_COMMIT_GAP is made, and the commit goes on a second later.
void HoldSetCommitGapForTests() {
    static const char* const marker = std::getenv("QV_TEST_SET_COMMIT_GAP");
    if (!marker || !*marker) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::usleep(1000000);
}

bool MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Moves the entry at `name` to a fresh name without ever replacing one.
bool MoveAside(int folderFd, const std::string& name, std::string& aside) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        aside = RandomSibling(name, "old");
        if (::renameat2(folderFd, name.c_str(), folderFd, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EINVAL) {
            // A file system without the no-replace rename: the random name is
            // checked free first, which is as good as its randomness.
            struct stat st {};
            if (::fstatat(folderFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) == 0) return true;
        }
        if (errno != EEXIST) break;
    }
    aside.clear();
    return false;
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
    RemoveDeadTemporaries(fd, name);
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
    // Another run's sweep (RemoveDeadTemporaries) takes every unlocked
    // temporary of the name for a dead one: the file is locked while it has
    // no name yet, then linked in.
    if (g_lockBeforeNaming.load(std::memory_order_relaxed)) {
        const int fd = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kWritingMode);
        // A umask that takes the owner's own bits would leave a file its writer cannot reopen.
        if (fd >= 0 && ::fchmod(fd, kWritingMode) == 0) {
            // A file system without locks keeps it unlocked, and the sweep,
            // which cannot lock it either, leaves it.
            ::flock(fd, LOCK_EX | LOCK_NB);
            int err = 0;
            for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
                tempName_ = RandomSibling(name_, "tmp");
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
        tempName_ = RandomSibling(name_, "tmp");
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
        // before the lock: it holds the lock, or has removed the name already.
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
    // Locked before its name can be seen: another run's sweep leaves it.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        tempName_ = RandomSibling(name_, "tmp");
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

bool StagedFile::CommitKeepingEarlier(SetAsideFile& earlier) {
    if (earlier.Held()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (unnamed_ && !NameUnnamed()) {
        const int err = errno;
        Abandon();
        return Fail(err);
    }
    if (!Seal()) {
        const uint32_t error = GetLastError();
        Abandon();
        SetLastError(error);
        return false;
    }
    {
        const auto names = LockStagedNames();
        auto fail = [this, &earlier](uint32_t error) {
            if (earlier.Held()) earlier.Restore(true);
            Abandon();
            SetLastError(error);
            return false;
        };
        struct stat st {};
        if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) return fail(SetLastErrorFromErrno(EISDIR));
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(SetLastErrorFromErrno(EEXIST));
            std::string aside;
            if (!MoveAside(folderFd_, name_, aside)) return fail(SetLastErrorFromErrno());
            earlier.Hold(folderFd_, folderPath_, std::move(aside), name_);
        } else if (errno != ENOENT) {
            return fail(SetLastErrorFromErrno());
        }
        if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0)
            return fail(SetLastErrorFromErrno());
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
}

bool CommitStagedSet(std::span<StagedFile* const> files, std::span<const std::u16string> removeAfter) {
    struct Step {
        StagedFile* file;
        std::string aside;   // where the earlier file at its name waits
        bool published = false;
    };
    std::vector<Step> steps;
    for (StagedFile* file : files) steps.push_back({file, {}, false});

    // Puts every earlier file back under its name and drops every temporary.
    auto restore = [&steps](uint32_t error) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            StagedFile& f = *it->file;
            if (it->published) ::unlinkat(f.folderFd_, f.name_.c_str(), 0);
            if (!it->aside.empty()) ::renameat(f.folderFd_, it->aside.c_str(), f.folderFd_, f.name_.c_str());
            if (it->published) f.tempName_.clear();
            f.Abandon();
        }
        SetLastError(error);
        return false;
    };

    // Every file is whole on disk before the first earlier file moves.
    for (Step& s : steps)
        if (!s.file->Seal()) return restore(GetLastError());
    // From the first move aside to the last rename, the termination cleanup
    // waits: it finds the earlier set or the new one, never half of each.
    const auto names = LockStagedNames();
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        struct stat st {};
        if (::fstatat(f.folderFd_, f.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return restore(SetLastErrorFromErrno());
        }
        // A folder (or a device) where a volume belongs is no earlier volume:
        // the set is not written over it.
        if (S_ISDIR(st.st_mode)) return restore(SetLastErrorFromErrno(EISDIR));
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return restore(SetLastErrorFromErrno(EEXIST));
        if (!MoveAside(f.folderFd_, f.name_, s.aside)) return restore(SetLastErrorFromErrno());
    }
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (::renameat2(f.folderFd_, f.tempName_.c_str(), f.folderFd_, f.name_.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || ::renameat(f.folderFd_, f.tempName_.c_str(), f.folderFd_, f.name_.c_str()) != 0))
            return restore(SetLastErrorFromErrno());
        s.published = true;
        if (&s == &steps.front() && steps.size() > 1) HoldSetCommitGapForTests();
    }
    for (Step& s : steps) {
        StagedFile& f = *s.file;
        if (f.options_.durable) ::fsync(f.folderFd_);
        if (!s.aside.empty()) ::unlinkat(f.folderFd_, s.aside.c_str(), 0);
        f.ForgetTemporary();
        f.tempName_.clear();
        f.Reset();
    }
    for (const std::u16string& path : removeAfter) {
        std::string host;
        if (Utf16ToUtf8Strict(path, host)) ::unlink(host.c_str());
    }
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
    bool moved = false;
    if (replace) {
        moved = ::renameat(folderFd_, aside_.c_str(), folderFd_, name_.c_str()) == 0;
    } else {
        moved = ::renameat2(folderFd_, aside_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && errno == EINVAL) {
            // A file system without the no-replace rename: the name is checked free first.
            struct stat st {};
            if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
            else moved = ::renameat(folderFd_, aside_.c_str(), folderFd_, name_.c_str()) == 0;
        }
    }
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
