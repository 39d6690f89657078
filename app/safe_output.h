#pragma once
// The one way extracted data reach the disk, for every extractor: the chosen
// folder is held open and everything below it is reached from that descriptor
// one component at a time, never through a link; every file is written as a
// temporary beside its name and renamed over it only when complete, so a
// failed or cancelled file leaves the old one (or none) as it was.
// Names handed in are single components already made safe (MakeSafeComponent).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/progress_callbacks.h"
#include "platform/staged_file.h"

namespace app {

// The folder the user chose, open for the life of an extraction.
class ExtractDestination {
public:
    ExtractDestination() = default;
    ~ExtractDestination();
    ExtractDestination(const ExtractDestination&) = delete;
    ExtractDestination& operator=(const ExtractDestination&) = delete;

    // Creates the chosen folder with its parents when missing and opens it.
    // The chosen folder itself may be reached through links: the user named
    // it. False with the last error set.
    bool Open(std::u16string_view folder);
    const std::u16string& Path() const { return path_; }
    int RootFd() const { return rootFd_; }
    // False when the chosen folder lies in memory (tmpfs, ramfs): nothing
    // written there goes to a disk. Folders mounted below it are taken alike.
    bool OnDisk() const { return onDisk_; }

    // The folder below the destination named by the components, created (mode
    // 0777 less the umask) when missing and create is set. The descriptor is the
    // destination's and stays valid until the next call. -1 with the last error
    // set when a component is a link or not a folder, or cannot be made.
    // madeSerial (when given) becomes nonzero when this destination made the
    // folder and has held it open since: the same number for as long as it
    // does, so a caller that notes the names it put there knows every other
    // name in it is free.
    int Folder(const std::vector<std::u16string>& components, bool create, uint64_t* madeSerial = nullptr);

    // The components of a path below Path() (as BuildExtractPath makes them);
    // false when the path does not lie below it.
    bool RelativeComponents(std::u16string_view path, std::vector<std::u16string>& components) const;

private:
    void DropCache();

    int rootFd_ = -1;
    bool onDisk_ = true;
    std::u16string path_;
    std::vector<std::u16string> cachedComponents_;
    int cachedFd_ = -1;
    uint64_t cachedMadeSerial_ = 0;   // nonzero: the cached folder was made here
    uint64_t lastMadeSerial_ = 0;
};

// One file being written into an open folder: a temporary beside its name,
// renamed over it at Commit (platform::StagedFile), so the name never holds
// a half-written file.
class SafeOutputFile {
public:
    SafeOutputFile() = default;
    ~SafeOutputFile() = default;   // an uncommitted file is abandoned
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    // Starts `name` in the folder. Whatever stands at the name that is not a
    // regular file is refused: the overwrite question (ConfirmOverwriteAt) has
    // removed it when the user agreed. A new file gets mode 0666 less the
    // umask; a replaced one keeps its mode and group. False with the last
    // error set.
    bool Begin(int folderFd, std::u16string_view name);
    // Starts the host name `name` where the caller has just found nothing,
    // sparing a second look; what appears there meanwhile is replaced at
    // Commit as a planted link would be (a folder makes Commit fail).
    bool BeginFree(int folderFd, std::string_view name);
    int Fd() const { return file_.Fd(); }

    // Writes all of data at the file's current end; false with the last error
    // set (a full disk is kErrorDiskFull).
    bool Write(const void* data, size_t bytes);
    // What a run of copies learns once: how the kernel copies between the two
    // file systems, and the buffer of the copies it does not.
    struct CopyState {
        bool kernelCopy = true;   // copy_file_range: one file system (or one kind)
        bool sendFile = true;     // sendfile: the page cache straight into the file
        std::vector<uint8_t> buffer;
    };
    // Copies bytes from a descriptor at an offset (copy_file_range where the
    // kernel can, else sendfile, else read and write in 1 MiB steps),
    // reporting progress and polling pause and cancel between steps. 1 done,
    // 0 cancelled, -1 failed (last error set; a short source is
    // kErrorHandleEof).
    int CopyFrom(int sourceFd, uint64_t offset, uint64_t bytes, foundation::ProgressCallbacks* progress,
                 CopyState& state);
    // After a failed CopyFrom: whether its source ended before the bytes asked
    // for (an image cut short, a disk file that shrank). That is the item's
    // damage, told and left out while the other files are still written;
    // any other failure is the output's.
    static bool SourceEnded();

    // Starts the file's writing to the disk (unless toDisk is false: a folder
    // in memory has no disk to write to), sets the times (seconds since
    // 1970, 0 none) and renames the file over its name. False with the last error set; an old file is then untouched
    // and nothing is left behind.
    bool Commit(int64_t modifiedSeconds, bool toDisk = true);
    // Removes what was written; an old file is untouched.
    void Abandon() { file_.Abandon(); }

private:
    platform::StagedFile file_;
    uint64_t written_ = 0;
};

// A folder entry below an open folder: created when missing, then opened
// without following a link. The new descriptor, or -1 with the last error set.
// made (when given) tells whether this call created it.
int OpenChildFolder(int parentFd, std::u16string_view name, bool create, bool* made = nullptr);

}  // namespace app
