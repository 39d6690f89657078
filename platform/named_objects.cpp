#include "platform/named_objects.h"

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/text.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// `bytes` random bytes as lower-case hex: names nobody can guess, so nobody
// can make them first. False with the last error set.
bool RandomHex(size_t bytes, std::string& text) {
    unsigned char random[32];
    if (bytes > sizeof random) bytes = sizeof random;
    if (getrandom(random, bytes, 0) != static_cast<ssize_t>(bytes)) {
        SetLastErrorFromErrno();
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    text.clear();
    for (size_t i = 0; i < bytes; ++i) {
        text += kHex[random[i] >> 4];
        text += kHex[random[i] & 15];
    }
    return true;
}

void (*g_stepHook)(const char* path) = nullptr;

// Each step of opening or closing an object, for a test to stop the process at.
void Step(const std::string& path) {
    if (g_stepHook) g_stepHook(path.c_str());
}

// ---- names ---------------------------------------------------------------

// Object names become file and shared-memory names: letters, digits and
// ". _ -" stay, every other byte of the UTF-8 form becomes %XX, so no name
// can reach outside its folder or meet another name (each ends up after a
// fixed prefix, so a leading ".." is just part of one file name).
bool EncodeObjectName(std::u16string_view name, std::string& encoded) {
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string utf8;
    if (name.empty() || !Utf16ToUtf8Strict(name, utf8)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    static const char kHex[] = "0123456789ABCDEF";
    encoded.clear();
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    // Room for the per-user prefix within a file name.
    if (encoded.size() > 200) {
        SetLastError(kErrorFilenameTooLong);
        return false;
    }
    return true;
}

bool RuntimePathFor(std::u16string_view name, const char* kind, std::string& path) {
    std::string encoded;
    if (!EncodeObjectName(name, encoded)) return false;
    std::string folder;
    if (!GetRuntimeFolderUtf8(folder)) return false;
    path = folder + "/" + kind + "-" + encoded;
    return true;
}

int RetryFlock(int fd, int operation) {
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Open-file-description record locks, independent of flock on the same file
// and tied to our descriptor rather than the process. Only ever tried, never
// waited for: a process stopped while it holds one keeps nobody waiting.
bool RangeLock(int fd, short type, off_t start) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    int r;
    do {
        r = fcntl(fd, F_OFD_SETLK, &lock);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Byte 0 of a mutex's lock file: '1' while owned. Found '1' by the next owner
// means the last one ended without releasing.
constexpr off_t kMutexStateByte = 0;
// A shared lock per open handle: a new handle that can lock this exclusively
// is the first. Nothing is ever waited for on it: a handle that stopped in
// the middle of opening or closing (a stopped or killed process) holds
// nobody else up.
constexpr off_t kMutexPresenceByte = 1;

// ---- shared-memory objects ------------------------------------------------

enum class SharedKind : uint32_t { Event = 1, Mapping = 2 };

// Record locks on the object's file: a shared lock on the presence byte per
// holder. Only ever tried, never waited for, so no holder, stopped at any
// step of opening or closing, can make another process wait.
constexpr off_t kSharedPresenceByte = 0;
// Held exclusively by the process that put a mapping in place for as long as
// it keeps it: the system lets go when that process ends, however it ends.
constexpr off_t kSharedOwnerByte = 2;

// Changed whenever the header's layout changes: an object of another layout
// is never used.
constexpr uint32_t kSharedMagic = 0x32425651;   // "QVB2"
// The mapping's bytes start on a page of their own after the header.
constexpr uint64_t kSharedHeaderSize = 4096;

// An event is one futex word: no lock is ever held across processes, so a
// party that dies at any point leaves nothing that blocks the others (a
// process-shared condition variable keeps a dead waiter counted and hangs
// the next signaller).
struct SharedHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t dataSize;
    uint32_t signaled;
    uint32_t manualReset;
};
static_assert(sizeof(SharedHeader) <= kSharedHeaderSize);

// Whether fd is still the object the name refers to (a last holder may have
// removed the name between our open and our lock, or another object was put
// in its place).
bool SameFile(int fd, const std::string& path) {
    struct stat byFd {};
    struct stat byName {};
    if (fstat(fd, &byFd) != 0) return false;
    if (lstat(path.c_str(), &byName) != 0) return false;
    return byFd.st_ino == byName.st_ino && byFd.st_dev == byName.st_dev;
}

// Where an event or mapping lives: a file in the private runtime folder,
// which no other user can list, make or open.
bool ObjectPath(std::u16string_view name, std::string& path) { return RuntimePathFor(name, "object", path); }

struct SharedObject {
    int fd = -1;
    void* base = MAP_FAILED;
    uint64_t mappedSize = 0;
    std::string path;      // the name it is (or is staged) under
    bool holder = false;   // counted among the object's holders
    bool owner = false;    // holds the owner byte (put the mapping in place)

    SharedObject() = default;
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;
    ~SharedObject() {
        if (base != MAP_FAILED) munmap(base, mappedSize);
        if (fd >= 0) {
            // The owner lets go explicitly: a child forked meanwhile shares
            // the open file and would otherwise keep the object looking owned.
            if (owner) RangeLock(fd, F_UNLCK, kSharedOwnerByte);
            // Whoever can lock the presence byte exclusively is the last
            // holder and removes the name, as the last handle's close did.
            // An opener meanwhile finds the lock taken and the object gone.
            if (holder) {
                Step(path);
                // An object whose name went to a newer one takes nothing with it.
                const bool last = RangeLock(fd, F_WRLCK, kSharedPresenceByte);
                Step(path);
                if (last && SameFile(fd, path)) unlink(path.c_str());
                // Let go before the close: a child forked meanwhile shares the
                // open file and would otherwise keep the object looking held.
                RangeLock(fd, F_UNLCK, kSharedPresenceByte);
            }
            close(fd);
        }
    }
    SharedHeader* header() const { return static_cast<SharedHeader*>(base); }
};

void InitialiseEvent(SharedHeader* header, bool manual, bool initiallySet) {
    header->manualReset = manual ? 1 : 0;
    header->signaled = initiallySet ? 1 : 0;
}

std::atomic_ref<uint32_t> SignalWord(SharedHeader* header) { return std::atomic_ref<uint32_t>(header->signaled); }

long Futex(uint32_t* word, int operation, uint32_t value, const struct timespec* timeout) {
    // Not the private form: the word is shared with other processes.
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

struct OpenRequest {
    SharedKind kind;
    bool create;
    uint64_t dataSize;   // for a new mapping
    bool manual;         // for a new event
    bool initiallySet;
};

// A new object, whole (sized, its header written, held) under a staging name
// beside path that nobody else knows, ready to be linked or renamed into
// place: an opener never sees one half made.
std::unique_ptr<SharedObject> MakeStagedObject(const std::string& path, const OpenRequest& request) {
    auto object = std::make_unique<SharedObject>();
    for (int attempt = 0; attempt < 4 && object->fd < 0; ++attempt) {
        // The final names never hold '~' (it is encoded), so no staging name
        // is ever an object's name.
        std::string draw;
        if (!RandomHex(8, draw)) return nullptr;
        object->path = path + "~" + draw;
        object->fd = open(object->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (object->fd < 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return nullptr;
        }
    }
    if (object->fd < 0) {
        SetLastError(kErrorAlreadyExists);
        return nullptr;
    }
    auto fail = [&](uint32_t error) -> std::unique_ptr<SharedObject> {
        unlink(object->path.c_str());
        SetLastError(error);
        return nullptr;
    };
    const uint64_t total = kSharedHeaderSize + request.dataSize;
    // Reserving the memory now turns a full folder into an error here instead
    // of a fault when the bytes are first touched.
    const int reserved = posix_fallocate(object->fd, 0, static_cast<off_t>(total));
    if (reserved != 0) return fail(reserved == ENOSPC || reserved == EFBIG ? kErrorDiskFull : ErrorFromErrno(reserved));
    object->base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, 0);
    if (object->base == MAP_FAILED) return fail(ErrorFromErrno(errno));
    object->mappedSize = total;
    SharedHeader* header = object->header();
    header->kind = static_cast<uint32_t>(request.kind);
    header->dataSize = request.dataSize;
    if (request.kind == SharedKind::Event) InitialiseEvent(header, request.manual, request.initiallySet);
    std::atomic_thread_fence(std::memory_order_release);
    header->magic = kSharedMagic;
    if (!RangeLock(object->fd, F_RDLCK, kSharedPresenceByte)) return fail(ErrorFromErrno(errno));
    object->holder = true;
    return object;
}

enum class Found {
    Held,      // a live object, now held by us too
    Unheld,    // nobody holds it (its last holder ended or is ending): not an object any more
    Missing,
    Refused,   // with the last error set
};

// The object under path, held when another holds it too. Never waits: every
// lock is only tried.
Found OpenExisting(const std::string& path, SharedKind kind, std::unique_ptr<SharedObject>& out) {
    auto object = std::make_unique<SharedObject>();
    object->path = path;
    // Never blocking on the open either (a FIFO under the name).
    object->fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (object->fd < 0) {
        if (errno == ENOENT) return Found::Missing;
        SetLastError(errno == ELOOP ? kErrorAccessDenied : ErrorFromErrno(errno));
        return Found::Refused;
    }
    Step(path);
    struct stat st {};
    if (fstat(object->fd, &st) != 0) {
        SetLastErrorFromErrno();
        return Found::Refused;
    }
    // Nothing but our own object under our name is trusted.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        SetLastError(kErrorAccessDenied);
        return Found::Refused;
    }
    // Held only while someone else holds it too: a lock we cannot take, or
    // no other holder beside ours, is an object on its way out.
    if (!RangeLock(object->fd, F_RDLCK, kSharedPresenceByte)) return Found::Unheld;
    Step(path);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSharedPresenceByte;
    probe.l_len = 1;
    if (fcntl(object->fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
        RangeLock(object->fd, F_UNLCK, kSharedPresenceByte);
        return Found::Unheld;
    }
    if (!SameFile(object->fd, path)) {
        RangeLock(object->fd, F_UNLCK, kSharedPresenceByte);
        return Found::Missing;
    }
    if (fstat(object->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < kSharedHeaderSize) {
        RangeLock(object->fd, F_UNLCK, kSharedPresenceByte);
        SetLastError(kErrorInvalidHandle);
        return Found::Refused;
    }
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    object->base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, 0);
    if (object->base == MAP_FAILED) {
        SetLastErrorFromErrno();
        RangeLock(object->fd, F_UNLCK, kSharedPresenceByte);
        return Found::Refused;
    }
    object->mappedSize = total;
    object->holder = true;
    Step(path);
    std::atomic_thread_fence(std::memory_order_acquire);
    const SharedHeader* header = object->header();
    if (header->magic != kSharedMagic || header->kind != static_cast<uint32_t>(kind) ||
        header->dataSize > total - kSharedHeaderSize) {
        // The name belongs to an object of another kind.
        SetLastError(kErrorInvalidHandle);
        return Found::Refused;
    }
    out = std::move(object);
    return Found::Held;
}

std::unique_ptr<SharedObject> OpenShared(std::u16string_view name, const OpenRequest& request, bool* existed) {
    std::string path;
    if (!ObjectPath(name, path)) return nullptr;
    // A few rounds at most: each retry means the name changed hands while we
    // looked at it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::unique_ptr<SharedObject> object;
        const Found found = OpenExisting(path, request.kind, object);
        if (found == Found::Held) {
            if (existed) *existed = true;
            SetLastError(kErrorAlreadyExists);
            return object;
        }
        if (found == Found::Refused) return nullptr;
        if (!request.create) {
            SetLastError(kErrorFileNotFound);
            return nullptr;
        }
        std::unique_ptr<SharedObject> made = MakeStagedObject(path, request);
        if (!made) return nullptr;
        const std::string staged = made->path;
        // A free name is taken with a link, which never replaces anything; an
        // object nobody holds any more is replaced in one step.
        const bool placed = found == Found::Missing ? link(staged.c_str(), path.c_str()) == 0
                                                    : rename(staged.c_str(), path.c_str()) == 0;
        const int error = errno;
        unlink(staged.c_str());
        if (placed) {
            made->path = path;
            if (existed) *existed = false;
            SetLastError(kErrorSuccess);
            return made;
        }
        // Made meanwhile by another: that one is opened in the next round.
        made->holder = false;
        if (error != EEXIST) {
            SetLastErrorFromErrno(error);
            return nullptr;
        }
    }
    SetLastError(kErrorBusy);
    return nullptr;
}

void IgnoreBrokenPipeSignal() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

// ---- NamedMutex -------------------------------------------------------------

// flock belongs to the open file, not to a thread: two threads of this
// process sharing one object would both get it. Ownership among our own
// threads is therefore kept here, and the lock file only settles it between
// processes.
struct NamedMutex::State {
    int fd = -1;
    std::string path;
    std::mutex lock;
    std::condition_variable released;
    uint32_t ownerThread = 0;   // also set while that thread waits for the file lock
    uint32_t depth = 0;

    ~State() {
        // Closing while owning leaves the state byte set: the next owner hears
        // that the mutex was abandoned. The last handle removes the lock file,
        // so runs leave nothing behind in the runtime folder (a process that
        // was killed leaves its file to the next last holder, or to whoever
        // finds it held by no one).
        if (fd < 0) return;
        if (!path.empty()) {
            Step(path);
            const bool last = RangeLock(fd, F_WRLCK, kMutexPresenceByte);
            Step(path);
            if (last && SameFile(fd, path)) unlink(path.c_str());
        }
        close(fd);
    }
};

NamedMutex::NamedMutex() : state_(std::make_unique<State>()) {}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::u16string_view name, bool initialOwner, bool* alreadyExisted) {
    std::string path;
    if (!RuntimePathFor(name, "mutex", path)) return nullptr;
    std::unique_ptr<NamedMutex> mutex;
    bool existed = false;
    // Each retry means the file changed hands while we looked: its last
    // holder was removing it, or a first holder was between its two steps.
    // Both take a moment; one that stopped right there (a stopped process)
    // does not keep the name: after a while the file is left to it and a new
    // one made (it notices and keeps nothing of it).
    constexpr int kRounds = 400;
    constexpr int kRoundsBeforeTakingTheName = 40;
    for (int attempt = 0;; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            SetLastErrorFromErrno();
            return nullptr;
        }
        mutex.reset(new NamedMutex());
        mutex->state_->fd = fd;
        // First when nobody else holds it: taken exclusively, then shared
        // like every other handle's.
        const bool first = RangeLock(fd, F_WRLCK, kMutexPresenceByte);
        const bool held = RangeLock(fd, F_RDLCK, kMutexPresenceByte);
        if (held && SameFile(fd, path)) {
            existed = !first;
            break;
        }
        if (held) RangeLock(fd, F_UNLCK, kMutexPresenceByte);
        else if (attempt >= kRoundsBeforeTakingTheName && SameFile(fd, path)) unlink(path.c_str());
        if (attempt == kRounds) {
            SetLastError(kErrorBusy);
            return nullptr;
        }
        if (!held) platform::Sleep(1);
    }
    mutex->state_->path = path;
    if (initialOwner && !existed) mutex->Wait(kInfinite);
    if (alreadyExisted) *alreadyExisted = existed;
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
    return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name) {
    std::string path;
    if (!RuntimePathFor(name, "mutex", path)) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? kErrorFileNotFound : ErrorFromErrno(errno));
        return nullptr;
    }
    std::unique_ptr<NamedMutex> mutex(new NamedMutex());
    mutex->state_->fd = fd;
    Step(path);
    // Never waits: a lock file nobody holds open is a leftover, not a mutex
    // (removed here); one whose presence cannot be shared is being removed
    // by its last holder or made by its first, and is not there yet either.
    const bool nobody = RangeLock(fd, F_WRLCK, kMutexPresenceByte);
    Step(path);
    if (nobody && SameFile(fd, path)) unlink(path.c_str());
    const bool present = !nobody && RangeLock(fd, F_RDLCK, kMutexPresenceByte) && SameFile(fd, path);
    Step(path);
    if (!present) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    mutex->state_->path = path;
    SetLastError(kErrorSuccess);
    return mutex;
}

NamedMutex::~NamedMutex() = default;

uint32_t NamedMutex::Wait(uint32_t timeoutMs) {
    State& state = *state_;
    uint32_t self = CurrentThreadId();
    uint64_t deadline = GetTickCount64() + timeoutMs;
    {
        std::unique_lock<std::mutex> guard(state.lock);
        if (state.ownerThread == self && state.depth > 0) {
            ++state.depth;
            return kWaitObject0;
        }
        auto free = [&] { return state.ownerThread == 0; };
        if (timeoutMs == kInfinite) {
            state.released.wait(guard, free);
        } else if (!state.released.wait_for(guard, std::chrono::milliseconds(timeoutMs), free)) {
            SetLastError(kErrorWaitTimeout);
            return kWaitTimeout;
        }
        state.ownerThread = self;
    }
    auto giveBack = [&](uint32_t result) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.ownerThread = 0;
        state.released.notify_one();
        return result;
    };
    if (timeoutMs == kInfinite) {
        if (RetryFlock(state.fd, LOCK_EX) != 0) {
            SetLastErrorFromErrno();
            return giveBack(kWaitFailed);
        }
    } else {
        // flock has no timed form: poll it, finely enough for the waits the
        // program makes (a few to a few thousand milliseconds).
        while (flock(state.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                SetLastErrorFromErrno();
                return giveBack(kWaitFailed);
            }
            uint64_t now = GetTickCount64();
            if (now >= deadline) {
                SetLastError(kErrorWaitTimeout);
                return giveBack(kWaitTimeout);
            }
            platform::Sleep(static_cast<uint32_t>(deadline - now < 5 ? deadline - now : 5));
        }
    }
    char byte = '0';
    bool abandoned = pread(state.fd, &byte, 1, kMutexStateByte) == 1 && byte == '1';
    byte = '1';
    if (pwrite(state.fd, &byte, 1, kMutexStateByte) != 1) {
        SetLastErrorFromErrno();
        RetryFlock(state.fd, LOCK_UN);
        return giveBack(kWaitFailed);
    }
    std::lock_guard<std::mutex> guard(state.lock);
    state.depth = 1;
    return abandoned ? kWaitAbandoned : kWaitObject0;
}

bool NamedMutex::Release() {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.depth == 0 || state.ownerThread != CurrentThreadId()) {
        SetLastError(kErrorNotOwner);
        return false;
    }
    if (--state.depth > 0) return true;
    char byte = '0';
    bool written = pwrite(state.fd, &byte, 1, kMutexStateByte) == 1;
    int err = errno;
    RetryFlock(state.fd, LOCK_UN);
    state.ownerThread = 0;
    state.released.notify_one();
    if (!written) {
        SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

// ---- NamedEvent -------------------------------------------------------------

struct NamedEvent::Object {
    std::unique_ptr<SharedObject> shared;
    SharedHeader* header() const { return shared->header(); }
};

std::unique_ptr<NamedEvent> NamedEvent::Create(std::u16string_view name, EventReset reset, bool initiallySet,
                                               bool* alreadyExisted) {
    OpenRequest request{SharedKind::Event, true, 0, reset == EventReset::Manual, initiallySet};
    std::unique_ptr<SharedObject> shared = OpenShared(name, request, alreadyExisted);
    if (!shared) return nullptr;
    uint32_t error = GetLastError();
    std::unique_ptr<NamedEvent> event(new NamedEvent());
    event->object_ = std::make_unique<Object>();
    event->object_->shared = std::move(shared);
    SetLastError(error);
    return event;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::u16string_view name) {
    OpenRequest request{SharedKind::Event, false, 0, false, false};
    std::unique_ptr<SharedObject> shared = OpenShared(name, request, nullptr);
    if (!shared) return nullptr;
    std::unique_ptr<NamedEvent> event(new NamedEvent());
    event->object_ = std::make_unique<Object>();
    event->object_->shared = std::move(shared);
    SetLastError(kErrorSuccess);
    return event;
}

NamedEvent::~NamedEvent() = default;

bool NamedEvent::Set() {
    SharedHeader* header = object_->header();
    SignalWord(header).store(1, std::memory_order_release);
    // Every waiter wakes; for an auto-reset event one of them takes the
    // signal and the others wait again.
    Futex(&header->signaled, FUTEX_WAKE, INT_MAX, nullptr);
    return true;
}

bool NamedEvent::Reset() {
    SignalWord(object_->header()).store(0, std::memory_order_release);
    return true;
}

uint32_t NamedEvent::Wait(uint32_t timeoutMs) {
    SharedHeader* header = object_->header();
    std::atomic_ref<uint32_t> word = SignalWord(header);
    const bool manual = header->manualReset != 0;
    const uint64_t deadline = GetTickCount64() + (timeoutMs == kInfinite ? 0 : timeoutMs);
    for (;;) {
        uint32_t value = word.load(std::memory_order_acquire);
        if (value != 0) {
            if (manual || word.compare_exchange_strong(value, 0, std::memory_order_acq_rel)) return kWaitObject0;
            continue;
        }
        struct timespec left {};
        if (timeoutMs != kInfinite) {
            const uint64_t now = GetTickCount64();
            if (now >= deadline) {
                SetLastError(kErrorWaitTimeout);
                return kWaitTimeout;
            }
            left.tv_sec = static_cast<time_t>((deadline - now) / 1000);
            left.tv_nsec = static_cast<long>((deadline - now) % 1000) * 1000000L;
        }
        if (Futex(&header->signaled, FUTEX_WAIT, 0, timeoutMs == kInfinite ? nullptr : &left) != 0 &&
            errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            SetLastErrorFromErrno();
            return kWaitFailed;
        }
    }
}

// ---- SharedMapping ----------------------------------------------------------

struct SharedMapping::Object {
    std::unique_ptr<SharedObject> shared;
};

std::unique_ptr<SharedMapping> SharedMapping::Create(std::u16string_view name, uint64_t size, bool* alreadyExisted) {
    if (size == 0 || size > (1ull << 40)) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::unique_ptr<SharedMapping> mapping(new SharedMapping());
    mapping->object_ = std::make_unique<Object>();
    mapping->object_->shared = std::make_unique<SharedObject>();
    if (name.empty()) {
        void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            SetLastErrorFromErrno();
            return nullptr;
        }
        mapping->object_->shared->base = base;
        mapping->object_->shared->mappedSize = size;
        mapping->data_ = base;
        mapping->size_ = size;
        if (alreadyExisted) *alreadyExisted = false;
        SetLastError(kErrorSuccess);
        return mapping;
    }
    OpenRequest request{SharedKind::Mapping, true, size, false, false};
    std::unique_ptr<SharedObject> shared = OpenShared(name, request, alreadyExisted);
    if (!shared) return nullptr;
    uint32_t error = GetLastError();
    mapping->data_ = static_cast<char*>(shared->base) + kSharedHeaderSize;
    mapping->size_ = shared->header()->dataSize;
    mapping->object_->shared = std::move(shared);
    SetLastError(error);
    return mapping;
}

std::unique_ptr<SharedMapping> SharedMapping::Open(std::u16string_view name) {
    OpenRequest request{SharedKind::Mapping, false, 0, false, false};
    std::unique_ptr<SharedObject> shared = OpenShared(name, request, nullptr);
    if (!shared) return nullptr;
    std::unique_ptr<SharedMapping> mapping(new SharedMapping());
    mapping->object_ = std::make_unique<Object>();
    mapping->data_ = static_cast<char*>(shared->base) + kSharedHeaderSize;
    mapping->size_ = shared->header()->dataSize;
    mapping->object_->shared = std::move(shared);
    SetLastError(kErrorSuccess);
    return mapping;
}

std::unique_ptr<SharedMapping> SharedMapping::CreateInPlaceOf(std::u16string_view name, uint64_t size,
                                                             const std::function<void(void*)>& fill) {
    std::string path;
    if (name.empty() || size == 0 || size > (1ull << 40) || !ObjectPath(name, path)) {
        if (GetLastError() == kErrorSuccess) SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // Made whole under a name of its own, then renamed over the old one in a
    // single step: an opener gets either the old object or the finished new one.
    OpenRequest request{SharedKind::Mapping, true, size, false, false};
    std::unique_ptr<SharedObject> shared = MakeStagedObject(path, request);
    if (!shared) return nullptr;
    // Its maker owns it from before anyone can open it by name.
    if (!RangeLock(shared->fd, F_WRLCK, kSharedOwnerByte)) {
        SetLastErrorFromErrno();
        unlink(shared->path.c_str());
        shared->holder = false;
        return nullptr;
    }
    shared->owner = true;
    void* data = static_cast<char*>(shared->base) + kSharedHeaderSize;
    if (fill) fill(data);
    if (rename(shared->path.c_str(), path.c_str()) != 0) {
        SetLastErrorFromErrno();
        unlink(shared->path.c_str());
        shared->holder = false;
        return nullptr;
    }
    shared->path = path;
    std::unique_ptr<SharedMapping> mapping(new SharedMapping());
    mapping->object_ = std::make_unique<Object>();
    mapping->data_ = data;
    mapping->size_ = size;
    mapping->object_->shared = std::move(shared);
    SetLastError(kErrorSuccess);
    return mapping;
}

SharedMapping::~SharedMapping() = default;

bool SharedMapping::OwnerAlive() const {
    const SharedObject* shared = object_ ? object_->shared.get() : nullptr;
    if (!shared || shared->fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSharedOwnerByte;
    probe.l_len = 1;
    if (fcntl(shared->fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool SharedObjectPath(std::u16string_view name, std::string& path) { return ObjectPath(name, path); }

void SetObjectStepHookForTests(void (*hook)(const char* path)) { g_stepHook = hook; }

// ---- named pipes --------------------------------------------------------------

bool NamedPipePath(std::u16string_view name, std::string& path) {
    constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";
    if (name.size() >= kPrefix.size() && EqualsNoCase(name.substr(0, kPrefix.size()), kPrefix)) {
        name.remove_prefix(kPrefix.size());
    }
    return RuntimePathFor(name, "pipe", path);
}

bool CreateNamedPipe(std::u16string_view name) {
    std::string path;
    if (!NamedPipePath(name, path)) return false;
    if (mkfifo(path.c_str(), 0600) != 0) {
        SetLastError(errno == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool DeleteNamedPipe(std::u16string_view name) {
    std::string path;
    if (!NamedPipePath(name, path)) return false;
    if (unlink(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

FileHandle OpenNamedPipe(std::u16string_view name, FileAccess access, uint32_t timeoutMs) {
    std::string path;
    if (!NamedPipePath(name, path)) return nullptr;
    if (access == FileAccess::ReadWrite) {
        // Both ends in one handle would never see the other end close.
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    IgnoreBrokenPipeSignal();
    uint64_t deadline = GetTickCount64() + (timeoutMs == kInfinite ? 0 : timeoutMs);
    int fd = -1;
    if (access == FileAccess::Write) {
        // Without a reader a non-blocking open fails with ENXIO; try again
        // until one comes.
        for (;;) {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) break;
            if (errno != ENXIO && errno != EINTR) {
                SetLastErrorFromErrno();
                return nullptr;
            }
            if (timeoutMs != kInfinite && GetTickCount64() >= deadline) {
                SetLastError(kErrorWaitTimeout);
                return nullptr;
            }
            platform::Sleep(5);
        }
    } else {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            SetLastErrorFromErrno();
            return nullptr;
        }
        // Until a writer has been there, a read would see end of file at once;
        // wait for the first data (or a writer that came and went).
        for (;;) {
            struct pollfd watch {fd, POLLIN, 0};
            uint64_t now = GetTickCount64();
            int left = timeoutMs == kInfinite ? -1 : static_cast<int>(deadline > now ? deadline - now : 0);
            int r = poll(&watch, 1, left);
            if (r > 0) break;
            if (r < 0 && errno != EINTR) {
                SetLastErrorFromErrno();
                close(fd);
                return nullptr;
            }
            if (r == 0) {
                close(fd);
                SetLastError(kErrorWaitTimeout);
                return nullptr;
            }
        }
    }
    // Transfers after the open wait as ordinary blocking ones.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return FileFromDescriptor(fd);
}

}  // namespace platform
