#define FUSE_USE_VERSION 31
#include "vdrive/image_filesystem.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/extract_helpers.h"
#include "foundation/dates.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/strings.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_reader.h"
#include "image/sectors/sector_io.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace vdrive {

struct ImageFileSystem::OpenFile {
    image::ImageItem* item = nullptr;
    // Every item that is not read straight from the image file's runs.
    std::unique_ptr<image::ItemByteReader> reader;
    int64_t size = 0;
    // Where the item's extents lie in the image file when the image stores
    // its sectors as they are: reads then go straight from the file into
    // the kernel's buffer, on every FUSE thread at once.
    struct Run {
        int64_t fileOffset = 0;
        uint64_t length = 0;
    };
    std::vector<Run> runs;
    bool failureLogged = false;
};

namespace {

// The name as the drive shows it; empty for names that cannot be shown.
std::string ShownName(const image::ImageItem* item) {
    std::u16string safe;
    if (!app::MakeSafeComponent(item->name.view(), safe)) return {};
    return platform::Utf16ToUtf8(safe);
}

int64_t ItemTime(const image::ImageItem* item) {
    if (item->time != 0) return item->time;
    return foundation::IsoRecordDateToUnixTime(
        std::span<const uint8_t>(item->recordHeader.data() + image::dr::kDate, image::dr::kDateBytes));
}

image::ImageItem* FindShownChild(image::ImageFolder* folder, const std::string& name) {
    // The index answers most names at once; names made safe or differing in
    // case are found by their shown form.
    if (image::ImageItem* quick = image::FindChildByName(folder, platform::Utf8ToUtf16(name)))
        if (!image::IsDotOrDotDot(quick) && ShownName(quick) == name) return quick;
    for (image::ImageItem* item = folder->firstItem; item; item = item->next)
        if (!image::IsDotOrDotDot(item) && ShownName(item) == name) return item;
    return nullptr;
}

ImageFileSystem* Self() { return static_cast<ImageFileSystem*>(fuse_get_context()->private_data); }

int OpGetAttr(const char* path, struct stat* st, fuse_file_info*) { return Self()->GetAttr(path, st); }

int OpReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    std::vector<std::string> names;
    const int r = Self()->ReadDir(path, names);
    if (r != 0) return r;
    for (const std::string& name : names)
        if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0)) != 0) break;
    return 0;
}

int OpReadLink(const char* path, char* buffer, size_t size) { return Self()->ReadLink(path, buffer, size); }

int OpOpen(const char* path, fuse_file_info* fi) {
    uint64_t handle = 0;
    const int r = Self()->Open(path, fi->flags, handle);
    if (r != 0) return r;
    fi->fh = handle;
    fi->keep_cache = 1;   // the image does not change under the drive
    return 0;
}

int OpRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Self()->Read(fi->fh, buffer, size, offset);
}

int OpRelease(const char*, fuse_file_info* fi) { return Self()->Release(fi->fh); }

int OpGetXattr(const char* path, const char* name, char* value, size_t size) {
    return Self()->GetXattr(path, name, value, size);
}

int OpListXattr(const char* path, char* list, size_t size) { return Self()->ListXattr(path, list, size); }

void* OpInit(fuse_conn_info*, fuse_config* config) {
    config->kernel_cache = 1;
    config->entry_timeout = config->attr_timeout = 3600;
    return fuse_get_context()->private_data;
}

fuse_operations MakeOperations() {
    fuse_operations ops{};
    ops.getattr = OpGetAttr;
    ops.readdir = OpReadDir;
    ops.readlink = OpReadLink;
    ops.open = OpOpen;
    ops.read = OpRead;
    ops.release = OpRelease;
    ops.getxattr = OpGetXattr;
    ops.listxattr = OpListXattr;
    ops.init = OpInit;
    return ops;
}

}  // namespace

ImageFileSystem::ImageFileSystem(image::DocumentPtr document) : document_(std::move(document)) {
    if (document_) imagePath_ = document_->imagePath;
    imagePathUtf8_ = platform::Utf16ToUtf8(imagePath_);
    struct stat st {};
    if (!imagePathUtf8_.empty() && ::stat(imagePathUtf8_.c_str(), &st) == 0) imageTime_ = st.st_mtime;
    const uint32_t warnings = document_ ? uint32_t(document_->warningBits) : 0;
    if (warnings & (foundation::image_warning::kDirectoryError | foundation::image_warning::kUnexpectedEnd)) {
        const std::u16string text =
            !document_->warningText.empty() ? document_->warningText
            : foundation::LangString((warnings & foundation::image_warning::kDirectoryError)
                                         ? foundation::kStrDirectoryError
                                         : foundation::kStrUnexpectedEnd);
        damageUtf8_ = platform::Utf16ToUtf8(text);
    }
}

ImageFileSystem::~ImageFileSystem() = default;

bool ImageFileSystem::Resolve(const char* path, image::ImageFolder*& folder, image::ImageItem*& item) {
    folder = document_ ? document_->rootFolder : nullptr;
    item = nullptr;
    if (!folder || !path || path[0] != '/') return false;
    std::string_view rest(path + 1);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty()) continue;
        if (!folder) return false;   // a name below a file
        image::ImageItem* child = FindShownChild(folder, name);
        if (!child) return false;
        if (image::IsFolderItem(child) && child->ownFolder) {
            folder = child->ownFolder;
            item = nullptr;
        } else if (image::IsFolderItem(child)) {
            return false;
        } else {
            folder = nullptr;
            item = child;
        }
    }
    return true;
}

int ImageFileSystem::GetAttr(const char* path, struct stat* st) {
    const foundation::OperationScope request;
    std::memset(st, 0, sizeof *st);
    image::ImageFolder* folder = nullptr;
    image::ImageItem* item = nullptr;
    if (!Resolve(path, folder, item)) return -ENOENT;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    if (folder) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        const image::ImageItem* own = folder->ownItem;
        st->st_mtime = own ? ItemTime(own) : 0;
        // The root folder rarely has a dated entry of its own in the image.
        if (st->st_mtime == 0 && folder == document_->rootFolder) st->st_mtime = imageTime_;
    } else if (app::IsSymbolicLinkItem(*item)) {
        // The size of a link is the length of its target, as lstat gives it.
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        st->st_size = std::max<int64_t>(image::GetItemDataSize(document_.get(), item), 0);
        st->st_mtime = ItemTime(item);
    } else {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = std::max<int64_t>(image::GetItemDataSize(document_.get(), item), 0);
        st->st_mtime = ItemTime(item);
        st->st_blocks = (st->st_size + 511) / 512;
    }
    st->st_atime = st->st_ctime = st->st_mtime;
    return 0;
}

int ImageFileSystem::ReadDir(const char* path, std::vector<std::string>& names) {
    const foundation::OperationScope request;
    image::ImageFolder* folder = nullptr;
    image::ImageItem* item = nullptr;
    if (!Resolve(path, folder, item)) return -ENOENT;
    if (!folder) return -ENOTDIR;
    names = {".", ".."};
    for (const image::ImageItem* child = folder->firstItem; child; child = child->next) {
        if (image::IsDotOrDotDot(child)) continue;
        std::string name = ShownName(child);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return 0;
}

int ImageFileSystem::ReadLink(const char* path, char* buffer, size_t size) {
    const foundation::OperationScope request;
    image::ImageFolder* folder = nullptr;
    image::ImageItem* item = nullptr;
    if (!Resolve(path, folder, item)) return -ENOENT;
    if (!item || !app::IsSymbolicLinkItem(*item)) return -EINVAL;
    if (size == 0) return -EINVAL;
    std::string target;
    bool read = false;
    {
        std::lock_guard<std::mutex> guard(readLock_);
        read = app::ReadSymbolicLinkTarget(*document_, *item, target);
    }
    if (!read) {
        std::fprintf(stderr, "quendravine drive %s: the target of the link %s cannot be read\n",
                     imagePathUtf8_.c_str(), platform::Utf16ToUtf8(item->name.view()).c_str());
        return -EIO;
    }
    const size_t n = std::min(target.size(), size - 1);
    std::memcpy(buffer, target.data(), n);
    buffer[n] = '\0';
    return 0;
}

int ImageFileSystem::Open(const char* path, int flags, uint64_t& handle) {
    const foundation::OperationScope request;
    if ((flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    image::ImageFolder* folder = nullptr;
    image::ImageItem* item = nullptr;
    if (!Resolve(path, folder, item)) return -ENOENT;
    if (!item) return -EISDIR;
    // A hard link whose target is not in the image has no data, and an item
    // whose listing named its data damaged has only part of them: each fails
    // to open, as a read of a damaged item fails, never opens as an empty or
    // short file that looks whole (the kernel reads nothing past the size
    // the listing gave).
    if (item->flags & (image::item_flag::kLinkToNowhere | image::item_flag::kDamagedData)) {
        std::fprintf(stderr, "quendravine drive %s: %s %s\n", imagePathUtf8_.c_str(),
                     platform::Utf16ToUtf8(item->name.view()).c_str(),
                     (item->flags & image::item_flag::kLinkToNowhere)
                         ? "is a hard link to an item not in the image"
                         : "has damaged data: its listing holds only part of them");
        return -EIO;
    }
    auto file = std::make_unique<OpenFile>();
    file->item = item;
    file->size = std::max<int64_t>(image::GetItemDataSize(document_.get(), item), 0);
    if (image::ReaderKindOf(*document_, *item) == image::ItemReaderKind::Iso && item->sourceMarker == 0 &&
        item->memoryData.empty() && !image::IsItemFromDiskFile(document_.get(), item)) {
        for (const image::IsoExtent& e : image::IsoItemExtents(*item)) {
            const std::optional<int64_t> at =
                image::PlainSectorFileOffset(*document_, e.lba, int64_t((e.length + 2047) / 2048));
            if (!at) {
                file->runs.clear();
                break;
            }
            file->runs.push_back({*at, e.length});
        }
    }
    file->reader = std::make_unique<image::ItemByteReader>(*document_, *item);
    handle = reinterpret_cast<uint64_t>(file.release());
    return 0;
}

int ImageFileSystem::Read(uint64_t handle, char* buffer, size_t size, int64_t offset) {
    auto* file = reinterpret_cast<OpenFile*>(handle);
    if (!file || offset < 0) return -EINVAL;
    // Never past the item's end, whatever the image holds after it.
    if (offset >= file->size) return 0;
    size = size_t(std::min<int64_t>(int64_t(size), file->size - offset));
    if (!file->runs.empty()) {
        if (const int n = ReadRuns(*file, buffer, size, offset); n >= 0) return n;
    }
    // A request of its own: what another drive's or another reader's request
    // fails or cancels is never this one's result.
    const foundation::OperationScope request;
    std::lock_guard<std::mutex> guard(readLock_);
    platform::SetLastError(platform::kErrorSuccess);
    const int64_t n = file->reader->Read(uint64_t(offset), reinterpret_cast<uint8_t*>(buffer), size);
    if (n >= 0) return int(n);
    // The program reading sees only the errno; why is in the helper's log,
    // once per open file.
    if (!file->failureLogged) {
        file->failureLogged = true;
        std::fprintf(stderr, "quendravine drive %s: %s\n", imagePathUtf8_.c_str(),
                     platform::Utf16ToUtf8(foundation::GetLastErrorText()).c_str());
    }
    // An item the archive cache cannot hold.
    return platform::IsNoRoomError(platform::GetLastError()) ? -EFBIG : -EIO;
}

int ImageFileSystem::ReadRuns(const OpenFile& file, char* buffer, size_t size, int64_t offset) {
    const int fd = platform::FileDescriptor(document_->imageHandle.get());
    size_t done = 0;
    uint64_t runStart = 0;
    for (const OpenFile::Run& run : file.runs) {
        const uint64_t runEnd = runStart + run.length;
        while (done < size && uint64_t(offset) + done < runEnd) {
            const uint64_t inRun = uint64_t(offset) + done - runStart;
            const size_t want = size_t(std::min<uint64_t>(size - done, runEnd - (uint64_t(offset) + done)));
            const ssize_t n = ::pread(fd, buffer + done, want, run.fileOffset + int64_t(inRun));
            // A failed or short read goes the readers' way, which says why.
            if (n <= 0) return -1;
            done += size_t(n);
        }
        runStart = runEnd;
        if (done == size) break;
    }
    return int(done);
}

int ImageFileSystem::Release(uint64_t handle) {
    const foundation::OperationScope request;
    auto* file = reinterpret_cast<OpenFile*>(handle);
    delete file;
    return 0;
}

int ImageFileSystem::GetXattr(const char* path, const char* name, char* value, size_t size) {
    if (std::strcmp(path, "/") != 0) return -ENODATA;
    const std::string* text = std::strcmp(name, kMountAttribute) == 0 ? &imagePathUtf8_
                              : std::strcmp(name, kDamageAttribute) == 0 && !damageUtf8_.empty() ? &damageUtf8_
                                                                                                  : nullptr;
    if (!text) return -ENODATA;
    if (size == 0) return int(text->size());
    if (size < text->size()) return -ERANGE;
    std::memcpy(value, text->data(), text->size());
    return int(text->size());
}

int ImageFileSystem::ListXattr(const char* path, char* list, size_t size) {
    if (std::strcmp(path, "/") != 0) return 0;
    std::string names(kMountAttribute, std::strlen(kMountAttribute) + 1);
    if (!damageUtf8_.empty()) names.append(kDamageAttribute, std::strlen(kDamageAttribute) + 1);
    if (size == 0) return int(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(list, names.data(), names.size());
    return int(names.size());
}

namespace {

// Threads serving one drive: the document's readers take one request at a
// time, so more would only wait; these keep a listing or an attribute query
// answered while a long read runs.
constexpr int kServingThreads = 4;

// One serving thread. The device is non-blocking and polled together with
// the wake-up: a request another thread took first costs a look, and a stop
// is seen at once even while the kernel has nothing to send (a copy of the
// mount in another namespace keeps the connection open; a read blocked on it
// would never return).
void ServeConnection(fuse_session* session, int device, int wake) {
    fuse_buf buffer{};
    while (!fuse_session_exited(session)) {
        pollfd watch[2] = {{device, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fuse_session_exit(session);
            break;
        }
        if (watch[1].revents != 0) break;
        if ((watch[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // The connection has ended (unmounted or aborted).
            fuse_session_exit(session);
            break;
        }
        const int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR || got == -EAGAIN) continue;
        if (got <= 0) {
            if (got < 0) fuse_session_exit(session);
            break;
        }
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
}

// The kernel's own abort of the connection, where its control file system
// is mounted: whatever still waits on it, in any namespace, fails at once.
// Without it the connection ends when the device is closed.
void AbortConnection(uint64_t device) {
    if (device == 0 || major(device) != 0) return;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/fs/fuse/connections/%u/abort", minor(device));
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "1", 1);
    ::close(fd);
}

}  // namespace

std::unique_ptr<MountedDrive> MountedDrive::Mount(std::unique_ptr<ImageFileSystem> fs, const std::string& folder) {
    static const fuse_operations ops = MakeOperations();
    std::unique_ptr<MountedDrive> drive(new MountedDrive());
    drive->fs_ = std::move(fs);
    drive->folder_ = folder;
    const char* argv[] = {"qvhelper", "-o", "ro,fsname=quendravine,subtype=quendravine", nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    drive->fuse_ = fuse_new(&args, &ops, sizeof ops, drive->fs_.get());
    fuse_opt_free_args(&args);
    if (!drive->fuse_) {
        errno = EINVAL;
        return nullptr;
    }
    drive->wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (drive->wake_ < 0) {
        const int error = errno;
        fuse_destroy(drive->fuse_);
        drive->fuse_ = nullptr;
        errno = error;
        return nullptr;
    }
    if (fuse_mount(drive->fuse_, folder.c_str()) != 0) {
        fuse_destroy(drive->fuse_);
        drive->fuse_ = nullptr;
        errno = EPERM;
        return nullptr;
    }
    drive->mounted_ = true;
    fuse_session* session = fuse_get_session(drive->fuse_);
    const int device = fuse_session_fd(session);
    // Only our own threads hold the device: a program the helper starts
    // never keeps a drive's connection alive after the drive has gone.
    ::fcntl(device, F_SETFD, FD_CLOEXEC);
    ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
    const int wake = drive->wake_;
    for (int i = 0; i < kServingThreads; ++i)
        drive->workers_.emplace_back([session, device, wake] { ServeConnection(session, device, wake); });
    // The mount's device number names its connection. Asked without a
    // round trip to the file system where the kernel allows it.
    struct statx root {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_DONT_SYNC, 0, &root) == 0)
        drive->device_ = makedev(root.stx_dev_major, root.stx_dev_minor);
    return drive;
}

namespace {

// The folder goes to the helper as one argument, never through a shell: a
// quote or any other character in the runtime path stays part of the name.
bool UnmountThroughFuseHelper(const std::string& folder) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::ProcessStartOptions options;
    options.stdoutFd = quiet;
    options.stderrFd = quiet;
    const std::unique_ptr<platform::Process> helper =
        platform::Process::Start({u"fusermount3", u"-u", u"-q", platform::Utf8ToUtf16(folder)}, options);
    if (quiet >= 0) ::close(quiet);
    return helper && helper->Wait(platform::kInfinite) == platform::kWaitObject0 && helper->ExitCode() == 0;
}

}  // namespace

void MountedDrive::EndConnection() {
    if (!fuse_) return;
    AbortConnection(device_);
    fuse_session* session = fuse_get_session(fuse_);
    fuse_session_exit(session);
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    // Letting go of the device, which nothing else holds, ends the connection
    // for every namespace that still has a copy of the mount. It is let go
    // here, in one step, for a pipe nobody reads: the library's unmount then
    // sees the connection ended (the pipe polls as an error), closes the pipe
    // and leaves the folder alone; on a connection it found open it would
    // try a lazy unmount of the folder, no longer ours.
    const int device = fuse_session_fd(session);
    int ends[2];
    if (device >= 0 && ::pipe2(ends, O_CLOEXEC) == 0) {
        ::close(ends[0]);
        ::dup3(ends[1], device, O_CLOEXEC);
        ::close(ends[1]);
    }
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
    fuse_ = nullptr;
}

bool MountedDrive::Unmount() {
    if (!mounted_) return true;
    if (::umount2(folder_.c_str(), 0) != 0) {
        if (errno == EBUSY) return false;
        // Without the right to unmount directly the FUSE helper does it, and
        // it too refuses a busy drive (no lazy unmount).
        if (!UnmountThroughFuseHelper(folder_)) {
            errno = EBUSY;
            return false;
        }
    }
    mounted_ = false;
    EndConnection();
    return true;
}

std::unique_ptr<ImageFileSystem> MountedDrive::TakeFileSystem() {
    // Its serving threads and connection are gone with the unmount: nothing
    // reaches the file system through this drive any more.
    if (mounted_ || fuse_) return nullptr;
    return std::move(fs_);
}

MountedDrive::~MountedDrive() {
    if (mounted_ && !Unmount()) {
        // Leaving: a busy drive is detached so nothing is left behind serving no one.
        ::umount2(folder_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    EndConnection();
    if (wake_ >= 0) ::close(wake_);
}

}  // namespace vdrive
