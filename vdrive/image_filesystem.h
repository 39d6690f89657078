#pragma once
// One virtual drive's file system: the item tree of an opened document served
// read-only through FUSE 3. Every reader the program has is served this way:
// ISO 9660 and Joliet items straight from their extents, items of the other
// readers by ranges through the item reader (only the blocks a read asks for
// are read; an archive item, which the archive library can only unpack
// whole, goes through the archive's cache when first read: a read of an item
// the cache cannot hold fails with EFBIG, logged on stderr). Names are shown
// as the extraction writes them ("/" in a name becomes "_"); "." and ".." of
// the tree are left out. The root answers
// the extended attribute "user.quendravine.mount" with the image's path, and
// for an image whose listing found damage "user.quendravine.damage" with the
// text that names it; a link to nowhere, and an item whose data its listing
// named damaged, fail to open (EIO), as a damaged item's data fails to read,
// never reads as an empty or short file. A symbolic link
// is shown as one, its target as the extraction writes it: text the drive
// hands to whoever reads the link, never followed by the drive itself.
//
// Each request runs under an operation record of its own: the FUSE threads of
// every drive serve at once, and one request's failure or cancel is no other's.
// The callbacks are public so that they can be driven without a mount.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/document/document.h"

struct fuse;

namespace image {
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace vdrive {

inline constexpr const char* kMountAttribute = "user.quendravine.mount";
inline constexpr const char* kDamageAttribute = "user.quendravine.damage";

class ImageFileSystem {
public:
    explicit ImageFileSystem(image::DocumentPtr document);
    ~ImageFileSystem();
    ImageFileSystem(const ImageFileSystem&) = delete;
    ImageFileSystem& operator=(const ImageFileSystem&) = delete;

    // 0 or a negative errno, as FUSE wants them.
    int GetAttr(const char* path, struct stat* st);
    int ReadDir(const char* path, std::vector<std::string>& names);
    // The target of a symbolic link, NUL-terminated and cut to size as
    // readlink(2) asks of FUSE; -EINVAL for anything else, -EIO when its
    // target cannot be read.
    int ReadLink(const char* path, char* buffer, size_t size);
    int Open(const char* path, int flags, uint64_t& handle);
    int Read(uint64_t handle, char* buffer, size_t size, int64_t offset);
    int Release(uint64_t handle);
    int GetXattr(const char* path, const char* name, char* value, size_t size);
    int ListXattr(const char* path, char* list, size_t size);

    const std::u16string& ImagePath() const { return imagePath_; }
    // What the listing found damaged, as it named it; empty when whole.
    const std::string& DamageText() const { return damageUtf8_; }

private:
    struct OpenFile;
    // The folder node or file item at the path; false when there is none.
    bool Resolve(const char* path, image::ImageFolder*& folder, image::ImageItem*& item);
    // Bytes of a file stored plainly in the image, read from the image file
    // without the readers; -1 when the file does not give them.
    int ReadRuns(const OpenFile& file, char* buffer, size_t size, int64_t offset);

    image::DocumentPtr document_;
    std::u16string imagePath_;
    std::string imagePathUtf8_;
    std::string damageUtf8_;
    // The root folder has no item of its own: it carries the image file's date.
    int64_t imageTime_ = 0;
    std::mutex readLock_;   // the document's readers are used by one thread at a time
};

// A FUSE 3 mount of a file system on a folder, served by its own threads.
// Unmounting ends the mount's FUSE connection too: a copy of the mount that
// another mount namespace holds (a sandbox, a service) then fails with an
// error instead of keeping the connection, and the threads, alive.
class MountedDrive {
public:
    // Null with errno set when the folder cannot be mounted.
    static std::unique_ptr<MountedDrive> Mount(std::unique_ptr<ImageFileSystem> fs, const std::string& folder);
    ~MountedDrive();
    MountedDrive(const MountedDrive&) = delete;
    MountedDrive& operator=(const MountedDrive&) = delete;

    // Not lazy: false (errno EBUSY) while a program works inside the drive,
    // which then stays mounted.
    bool Unmount();
    const ImageFileSystem& FileSystem() const { return *fs_; }
    // The file system back from a drive that was unmounted, to be mounted
    // again as it is (the drive's image put back without opening it again).
    std::unique_ptr<ImageFileSystem> TakeFileSystem();

private:
    MountedDrive() = default;
    // Stops the serving threads (each wakes at once, whatever the kernel
    // still has to send) and ends the connection.
    void EndConnection();

    std::unique_ptr<ImageFileSystem> fs_;
    std::string folder_;
    ::fuse* fuse_ = nullptr;
    std::vector<std::thread> workers_;
    int wake_ = -1;          // an eventfd: readable once the threads are to stop
    uint64_t device_ = 0;    // the mount's st_dev: its connection's number
    bool mounted_ = false;
};

}  // namespace vdrive
