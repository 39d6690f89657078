#include "app/extract_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/audio_track_services.h"
#include "app/extract_helpers.h"
#include "app/extract_name_question.h"
#include "app/extract_writer_pool.h"
#include "filesystems/wim/wim_archive.h"
#include "image/document/damage_note.h"
#include "image/document/item_bytes.h"
#include "app/safe_output.h"
#include "app/save_output.h"
#include "containers/archive/arc_extract.h"
#include "foundation/dates.h"
#include "foundation/deletion_queue.h"
#include "foundation/diagnostic_log.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/pause_cancel.h"
#include "image/iso/iso_reader.h"
#include "image/sectors/format_table.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace app {
namespace {

using foundation::OperationStatus;

constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr uint32_t kExtractFailedText = 1010;
constexpr uint32_t kSkippedItemsText = 1011;
constexpr uint32_t kDataErrorText = 1340;
// Names the last message lists; the log has them all.
constexpr size_t kMaxSkippedNamesShown = 50;
// Below the path limit every level costs at least two characters.
constexpr int32_t kMaxFolderDepth = int32_t(kExtractPathLimit / 2);
// Files up to this size go to the writer threads; larger ones are copied on
// the job's thread, where pause and cancel reach them between steps.
constexpr uint64_t kPooledFileLimit = uint64_t(64) << 20;
// Decoded files up to this size go to the writer threads; a larger one is
// decoded on every core by itself.
constexpr uint64_t kPooledDecodedFileLimit = uint64_t(1) << 20;
// The names handed to the writer threads are remembered until they are all
// written, to catch a second item of the same name; past this many the job
// waits for them and starts afresh.
constexpr size_t kQueuedNamesLimit = 65536;

std::atomic<CExtractJob*> g_currentExtractJob{nullptr};

void SetStatus(int32_t status) {
    if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = status;
}

// The status of a failed copy: the source's when it ended before the item
// did (so the file is told and left out, the others still written), else the
// output's.
int32_t CopyFailure(int32_t sourceStatus) {
    return SafeOutputFile::SourceEnded() ? sourceStatus : foundation::kStatusWriteFailed;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (b <= 0) return a;
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The item's time: its own, else its directory record's date.
int64_t ItemTime(const image::ImageItem& item) {
    if (item.time != 0) return int64_t(item.time);
    return foundation::IsoRecordDateToUnixTime(std::span<const uint8_t>(item.recordHeader.data() + image::dr::kDate, 7));
}

std::u16string ExtractFailureReason() {
    std::u16string reason = foundation::GetLastErrorText();
    if (!reason.empty()) return reason;
    // A reader or writer that failed without saying why: what kind of
    // failure it was, never an empty reason.
    switch (OperationStatus.load()) {
    case foundation::kStatusWriteFailed: return platform::ErrorText(platform::kErrorWriteFault);
    case foundation::kStatusCannotCreate:
    case foundation::kStatusSourceOpenFailed: return platform::ErrorText(platform::kErrorAccessDenied);
    default: return foundation::GetLangString(kDataErrorText, u"Data error!");
    }
}

}  // namespace

CExtractJob* CurrentExtractJob() { return g_currentExtractJob.load(); }

void ReportExtractError(std::u16string_view path) {
    const int32_t status = OperationStatus.load();
    if (status == foundation::kStatusNone || status == foundation::kStatusCancelled) return;
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s %s", std::u16string(path),
                                               foundation::GetLangString(kExtractFailedText, u"Extract failed!"),
                                               ExtractFailureReason()),
                              foundation::kMbIconStop);
    foundation::SetCurrentFileName(std::nullopt);
    // The reason was this item's: the next failure gives its own.
    foundation::SetLastErrorText(std::nullopt);
}

std::u16string GetNamePart(std::u16string_view path) {
    const size_t at = path.find_last_of(u"/\\");
    return std::u16string(at == std::u16string_view::npos ? path : path.substr(at + 1));
}

CExtractJob::CExtractJob(image::ImageContext* ctx, std::u16string_view destination, image::ImageFolder* baseFolder)
    : ctx_(ctx), destination_(destination), baseFolder_(baseFolder) {
    g_currentExtractJob.store(this);
}

CExtractJob::~CExtractJob() {
    CExtractJob* self = this;
    g_currentExtractJob.compare_exchange_strong(self, nullptr);
}

int CExtractJob::AddFolder(image::ImageItem* item) {
    entries_.push_back({EntryKind::Folder, 0, item, -1});
    return 0;
}

int CExtractJob::AddFile(image::ImageItem* item) {
    entries_.push_back({EntryKind::File, 0, item, -1});
    return 0;
}

int CExtractJob::AddTrack(int32_t index, uint8_t flag) {
    entries_.push_back({EntryKind::Track, flag, nullptr, index});
    return 0;
}

int64_t CExtractJob::ComputeTotal() const {
    int64_t total = 0;
    for (const Entry& e : entries_) {
        switch (e.kind) {
        case EntryKind::Folder:
            if (e.item && e.item->ownFolder) {
                image::TreeStatistics stats;
                image::GetTreeStatistics(ctx_, e.item->ownFolder, &stats, true);
                total = SaturatingAdd(total, stats.fileBytes);
            }
            break;
        case EntryKind::File:
            if (e.item) total = SaturatingAdd(total, image::GetItemDataSize(ctx_, e.item));
            break;
        case EntryKind::Track:
            if (ctx_ && ctx_->trackList && e.trackIndex >= 0 && e.trackIndex < ctx_->trackList->trackCount &&
                e.trackIndex < image::kMaxTracks)
            {
                // A saved track holds its gaps too.
                const image::TrackEntry& t = ctx_->trackList->tracks[size_t(e.trackIndex)];
                total = SaturatingAdd(total, (int64_t(std::max(t.pregap, 0)) + std::max(t.length, 0) +
                                              std::max(t.postgap, 0)) * 2352);
            }
            break;
        }
    }
    return total;
}

// One run of the job: the open destination, the document's files it must not
// overwrite, and the item data copy.
class CExtractJob::Worker {
public:
    Worker(CExtractJob& job, foundation::ProgressCallbacks* progress) : job_(job), ctx_(*job.ctx_), progress_(progress) {}

    int Run() {
        if (!destination_.Open(job_.destination_)) {
            SetStatus(foundation::kStatusCannotCreate);
            ReportExtractError(job_.destination_);
            return -1;
        }
        RememberDocumentFiles();
        for (const Entry& e : job_.entries_) {
            if (OperationStatus.load() != foundation::kStatusNone) break;
            switch (e.kind) {
            case EntryKind::File:
                if (e.item) ExtractFileInTurn(*e.item);
                break;
            case EntryKind::Folder:
                if (e.item && e.item->ownFolder) ExtractTree(e.item->ownFolder);
                break;
            case EntryKind::Track: ExtractTrack(e); break;
            }
        }
        ExtractArchiveFilesInOrder();
        if (!hardLinks_.empty()) {
            SettlePool();
            MakeHardLinks();
        }
        if (pool_) {
            SettlePool();
            job_.filesWritten_ += pool_->FilesWritten();
        }
        const int32_t status = OperationStatus.load();
        if (status == foundation::kStatusCancelled) return 0;
        if (status != foundation::kStatusNone) return -1;
        if (unreadable_ > 0) {
            // Each was told when it failed; the job still fails.
            SetStatus(foundation::kStatusSourceReadFailed);
            return -1;
        }
        if (job_.skipped_ > 0) {
            // Reported once for the whole job, naming the items; the rest has
            // been written.
            std::u16string text = platform::Format(
                u"%s\r\n\r\n%s %d", foundation::GetLangString(kExtractFailedText, u"Extract failed!"),
                foundation::GetLangString(kSkippedItemsText, u"Items that could not be written:"),
                int(std::min<int64_t>(job_.skipped_, INT32_MAX)));
            for (const std::u16string& name : job_.skippedNames_) text += u"\r\n" + name;
            if (job_.skipped_ > int64_t(job_.skippedNames_.size())) text += u"\r\n...";
            foundation::AppMessageBox(text, foundation::kMbIconStop);
            SetStatus(foundation::kStatusCannotCreate);
            return -1;
        }
        return 1;
    }

private:
    void RememberDocumentFiles() {
        documentFiles_ = DocumentFileIdentities(ctx_);
    }

    bool IsDocumentFile(const FileIdentity& id) const {
        return std::find(documentFiles_.begin(), documentFiles_.end(), id) != documentFiles_.end();
    }

    // The output folder of a path BuildExtractPath made, and its last name.
    int FolderOf(const std::u16string& path, std::u16string& name, bool createLast, uint64_t* madeSerial = nullptr) {
        if (!destination_.RelativeComponents(path, components_)) {
            platform::SetLastError(platform::kErrorInvalidName);
            return -1;
        }
        name = components_.back();
        if (!createLast) components_.pop_back();
        return destination_.Folder(components_, true, madeSerial);
    }

    // True when nothing can stand at the name: the job made its folder and
    // has not put this name there yet. Another program may still create one
    // meanwhile; the commit then replaces it, as it would a name that
    // appears between the look and the commit.
    bool NameFreeInMadeFolder(uint64_t madeSerial, const std::string& host) {
        if (madeSerial == 0) return false;
        if (madeSerial != madeFolderSerial_) {
            madeFolderSerial_ = madeSerial;
            namesInMadeFolder_.clear();
        }
        return namesInMadeFolder_.insert(host).second;
    }

    // An item left out because no output can take its name or path; named in
    // the log at once and in the job's last message.
    void Skip(std::u16string name) {
        ++job_.skipped_;
        for (char16_t& c : name)
            if (c == u'\\') c = u'/';
        foundation::LogPrintf(true, true, u"%s %s", foundation::GetLangString(kSkippedItemsText,
                                                                           u"Items that could not be written:"),
                              name);
        if (job_.skippedNames_.size() < kMaxSkippedNamesShown) job_.skippedNames_.push_back(std::move(name));
    }
    void Skip(const image::ImageItem& item) { Skip(image::JoinFolderPath(item.parent, item.name)); }

    int64_t unreadable_ = 0;   // files told and left out because their data could not be read

    // Folders and their files without recursion: a work list, and a depth
    // below which no path fits the limit anyway.
    void ExtractTree(image::ImageFolder* top) {
        std::vector<image::ImageFolder*> work{top};
        std::unordered_set<const image::ImageFolder*> seen;
        while (!work.empty() && OperationStatus.load() == foundation::kStatusNone) {
            image::ImageFolder* folder = work.back();
            work.pop_back();
            if (!seen.insert(folder).second) continue;
            if (folder != Base() && folder->ownItem) {
                if (folder->depth - BaseDepth() > kMaxFolderDepth) {
                    Skip(*folder->ownItem);
                    continue;
                }
                // A name that holds a separator is refused with its reason.
                if (!CheckExtractName(folder->ownItem->name.view(), true)) return;
                const std::u16string path = BuildExtractPath(&ctx_, folder->ownItem, Base(), destination_.Path());
                std::u16string name;
                if (path.empty()) {
                    Skip(*folder->ownItem);
                    continue;   // its contents cannot be placed either
                }
                std::u16string folderPath = path;
                if (!folderPath.empty() && folderPath.back() == u'/') folderPath.pop_back();
                // A file of this very name may still be on its way.
                if (queued_.count(folderPath)) SettlePool();
                if (FolderOf(folderPath, name, true) < 0) {
                    if (platform::GetLastError() == platform::kErrorFilenameTooLong) {
                        Skip(*folder->ownItem);
                        continue;
                    }
                    SetStatus(foundation::kStatusCannotCreate);
                    ReportExtractError(folderPath);
                    return;
                }
            }
            for (image::ImageItem* item = folder->firstItem; item; item = item->next) {
                if (OperationStatus.load() != foundation::kStatusNone) return;
                if (!image::IsPlainFileItem(item)) continue;
                ExtractFileInTurn(*item);
            }
            for (image::ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) {
                const std::u16string_view name = image::FolderName(sub);
                if (name == u"." || name == u"..") continue;
                work.push_back(sub);
            }
        }
    }

    // An archive's files are written in the archive's own order once the
    // folders are made: the library then decodes a solid block once and
    // hands each file straight to its output, where files asked for in the
    // tree's order had the library set most of them aside first and copy
    // them again later.
    void ExtractFileInTurn(image::ImageItem& item) {
        if (item.archiveIndex >= 0 && image::ReaderKindOf(ctx_, item) == image::ItemReaderKind::Archive)
            archiveFiles_.push_back(&item);
        else
            ExtractFile(item);
    }

    void ExtractArchiveFilesInOrder() {
        std::stable_sort(archiveFiles_.begin(), archiveFiles_.end(),
                         [](const image::ImageItem* a, const image::ImageItem* b) {
                             return a->archiveIndex < b->archiveIndex;
                         });
        for (image::ImageItem* item : archiveFiles_) {
            if (OperationStatus.load() != foundation::kStatusNone) break;
            ExtractFile(*item);
        }
        archiveFiles_.clear();
    }

    // A link is made as a link, its target as it stands, never followed:
    // every folder we enter and every name we replace is opened without
    // following links, so one whose target leaves the output folder leads
    // nothing we write out of it.
    void WriteSymbolicLink(image::ImageItem& item, const std::u16string& path, const std::string& host, int folderFd,
                           bool nameFree) {
        std::string target;
        if (!ReadSymbolicLinkTarget(ctx_, item, target)) {
            // Told and left out, as a file whose data cannot be read.
            SetStatus(foundation::kStatusSourceReadFailed);
            ReportExtractError(path);
            ++unreadable_;
            OperationStatus = foundation::kStatusNone;
            return;
        }
        // The name was confirmed free or to be replaced; a folder there stays.
        if (!nameFree && ::unlinkat(folderFd, host.c_str(), 0) != 0 && errno != ENOENT) {
            platform::SetLastErrorFromErrno();
            SetStatus(foundation::kStatusCannotCreate);
            ReportExtractError(path);
            return;
        }
        if (::symlinkat(target.c_str(), folderFd, host.c_str()) != 0) {
            platform::SetLastErrorFromErrno();
            SetStatus(foundation::kStatusCannotCreate);
            ReportExtractError(path);
            return;
        }
        ++job_.filesWritten_;
    }

    // Further names of a file written under its first name: made as hard
    // links to it, as tar and debugfs rdump make them. Neither name is
    // followed if a link: both folders are opened as every other, and the
    // link is made to the name itself. Where the output's file system makes
    // no hard links, or the first name could not be written, the name gets a
    // copy of the data instead.
    void MakeHardLinks() {
        for (const PendingHardLink& link : hardLinks_) {
            if (OperationStatus.load() != foundation::kStatusNone) break;
            const auto first = firstNames_.find(link.item->Side().linkGroup);
            if (first == firstNames_.end()) continue;
            std::u16string firstName;
            const int firstFolder = FolderOf(first->second, firstName, false);
            std::string firstHost;
            const int firstFd = firstFolder < 0 || !platform::Utf16ToUtf8Strict(firstName, firstHost)
                                    ? -1
                                    : ::fcntl(firstFolder, F_DUPFD_CLOEXEC, 0);
            std::u16string name;
            const int folderFd = FolderOf(link.path, name, false);
            std::string host;
            if (folderFd < 0 || !platform::Utf16ToUtf8Strict(name, host)) {
                if (firstFd >= 0) ::close(firstFd);
                Skip(*link.item);
                continue;
            }
            bool linked = false;
            if (firstFd >= 0) {
                // The name was confirmed free or to be replaced; a folder there stays.
                if (!link.nameFree) ::unlinkat(folderFd, host.c_str(), 0);
                linked = ::linkat(firstFd, firstHost.c_str(), folderFd, host.c_str(), 0) == 0;
                ::close(firstFd);
            }
            if (linked) {
                ++job_.filesWritten_;
                continue;
            }
            struct stat st {};
            const bool nameFree = ::fstatat(folderFd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
            if (IsSymbolicLinkItem(*link.item)) WriteSymbolicLink(*link.item, link.path, host, folderFd, nameFree);
            else WriteFile(*link.item, link.path, name, host, folderFd, nameFree);
        }
        hardLinks_.clear();
    }

    image::ImageFolder* Base() const { return job_.baseFolder_ ? job_.baseFolder_ : ctx_.rootFolder; }
    int32_t BaseDepth() const { return Base() ? Base()->depth : 0; }

    void ExtractFile(image::ImageItem& item) {
        // A hard link whose target is not in the tree has no data to write:
        // named with the items that could not be written, never made empty.
        if (item.flags & image::item_flag::kLinkToNowhere) {
            Skip(item);
            return;
        }
        // A name that holds a separator takes the part after it once the user agrees.
        const std::optional<std::u16string> ownName = CheckExtractName(item.name.view(), false);
        if (!ownName) return;
        const std::u16string path = BuildExtractPath(&ctx_, &item, Base(), destination_.Path(), *ownName);
        if (path.empty()) {
            Skip(item);
            return;
        }
        // A second item of a name still being written waits for the first,
        // so it is asked about as it would be one after the other.
        if (queued_.count(path)) SettlePool();
        std::u16string name;
        uint64_t madeSerial = 0;
        const int folderFd = FolderOf(path, name, false, &madeSerial);
        if (folderFd < 0) {
            if (platform::GetLastError() == platform::kErrorFilenameTooLong) {
                Skip(item);
                return;
            }
            SetStatus(foundation::kStatusCannotCreate);
            ReportExtractError(path);
            return;
        }
        std::string host;
        if (!platform::Utf16ToUtf8Strict(name, host)) {
            Skip(item);
            return;
        }
        // One look at the name: a free one (the common case) needs no question
        // and no second look.
        struct stat st {};
        const bool nameFree = NameFreeInMadeFolder(madeSerial, host) ||
                              (::fstatat(folderFd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
        if (!nameFree) {
            if (S_ISREG(st.st_mode)) {
                const FileIdentity existing{st.st_dev, st.st_ino};
                FileIdentity source;
                // Extracting an item over the disk file it was added from: nothing to do.
                if (!item.diskPath.empty() && IdentityOfPath(item.diskPath, source) && source == existing) return;
                if (IsDocumentFile(existing)) {
                    // The document reads this very file: replacing it would lose the image.
                    platform::SetLastError(platform::kErrorSharingViolation);
                    SetStatus(foundation::kStatusSourceOpenFailed);
                    ReportExtractError(path);
                    return;
                }
            }
            if (ConfirmOverwriteAt(folderFd, host, path, &item) != 0) return;   // skipped, or cancelled
        }
        if (OperationStatus.load() != foundation::kStatusNone) return;
        // The first name of a file with several is written; the others are
        // linked to it once every file is written. A symbolic link with
        // several names (a tar's hard link to it) is linked so too.
        if (const uint64_t group = item.Side().linkGroup; group != 0) {
            if (!firstNames_.try_emplace(group, path).second) {
                hardLinks_.push_back({&item, path, nameFree});
                return;
            }
        }
        if (IsSymbolicLinkItem(item)) {
            WriteSymbolicLink(item, path, host, folderFd, nameFree);
            return;
        }
        WriteFile(item, path, name, host, folderFd, nameFree);
    }

    void WriteFile(image::ImageItem& item, const std::u16string& path, const std::u16string& name,
                   const std::string& host, int folderFd, bool nameFree) {
        if (nameFree && QueueFile(item, path, host, folderFd)) return;

        SafeOutputFile out;
        if (!(nameFree ? out.BeginFree(folderFd, host) : out.Begin(folderFd, name))) {
            if (platform::GetLastError() == platform::kErrorFilenameTooLong) {
                Skip(item);
                return;
            }
            SetStatus(foundation::kStatusSourceOpenFailed);
            ReportExtractError(path);
            return;
        }
        if (progress_ && progress_->SetCurrentItem) progress_->SetCurrentItem(GetNamePart(path));
        const int written = WriteItemData(item, out);
        if (written != 1) {
            out.Abandon();
            if (written == 0) {
                SetStatus(foundation::kStatusCancelled);
                return;
            }
            ReportExtractError(path);
            LeaveOutUnreadable();
            return;
        }
        if (!out.Commit(ItemTime(item), destination_.OnDisk())) {
            SetStatus(foundation::kStatusWriteFailed);
            ReportExtractError(path);
            return;
        }
        ++job_.filesWritten_;
    }

    int Failed(int32_t status) {
        SetStatus(status);
        return -1;
    }

    // A file whose data cannot be read (cut short, damaged, in an unknown
    // method), once told, is left out and the others are still written;
    // writing, cancelling and placing failures stop the job. So does an
    // archive password found wrong: every other encrypted file would fail
    // the same way, each with a message of its own.
    void LeaveOutUnreadable() {
        const int32_t status = OperationStatus.load();
        if (status != foundation::kStatusImageReadError && status != foundation::kStatusSourceReadFailed) return;
        if (containers::archive::ArchivePasswordRefused(ctx_)) return;
        ++unreadable_;
        OperationStatus = foundation::kStatusNone;
    }

    int WriteItemData(image::ImageItem& item, SafeOutputFile& out) {
        const uint64_t size = item.size > 0 ? uint64_t(item.size) : 0;
        if (!item.memoryData.empty()) {
            const size_t n = size_t(std::min<uint64_t>(size, item.memoryData.size()));
            if (!out.Write(item.memoryData.data(), n)) return Failed(foundation::kStatusWriteFailed);
            if (progress_ && progress_->AddDone) progress_->AddDone(int64_t(n));
            return 1;
        }
        if (!item.diskPath.empty() && image::IsItemFromDiskFile(&ctx_, &item)) return CopyDiskFile(item, out, size);

        const image::ItemReaderKind kind = image::ReaderKindOf(ctx_, item);
        if (kind != image::ItemReaderKind::Iso && image::ItemImageRuns(ctx_, item, imageRuns_)) {
            return CopyImageRuns(out);
        }
        if (kind != image::ItemReaderKind::Iso) {
            // The reader writes at the file's position through a handle
            // over the output's own descriptor: no dup, fstat and close per file.
            platform::FileHandle handle = platform::FileBorrowDescriptor(out.Fd());
            if (!handle) return Failed(foundation::kStatusWriteFailed);
            const int result = image::WriteItemData(ctx_, item, handle, progress_);
            platform::FileClose(handle);
            if (result == -1) SetStatus(foundation::kStatusSourceReadFailed);
            return result;
        }
        return CopyIsoExtents(item, out, size);
    }

    // A file's runs (FAT clusters, ext2 blocks, NTFS clusters, HFS
    // allocation blocks) straight from the image file, so the kernel copies
    // them without a pass through our memory.
    int CopyImageRuns(SafeOutputFile& out) {
        const int fd = platform::FileDescriptor(ctx_.imageHandle.get());
        for (const image::ItemImageRun& run : imageRuns_) {
            const int result = out.CopyFrom(fd, run.offset, run.bytes, progress_, copyState_);
            if (result != 1) {
                if (result == -1) SetStatus(CopyFailure(foundation::kStatusImageReadError));
                return result;
            }
        }
        return 1;
    }

    int CopyDiskFile(const image::ImageItem& item, SafeOutputFile& out, uint64_t size) {
        std::string host;
        if (!platform::Utf16ToUtf8Strict(item.diskPath, host)) return Failed(foundation::kStatusSourceOpenFailed);
        const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            platform::SetLastErrorFromErrno();
            return Failed(foundation::kStatusSourceOpenFailed);
        }
        struct stat st {};
        int result = -1;
        if (::fstat(fd, &st) != 0) {
            platform::SetLastErrorFromErrno();
            SetStatus(foundation::kStatusSourceReadFailed);
        } else {
            result = out.CopyFrom(fd, 0, uint64_t(st.st_size), progress_, copyState_);
            if (result == -1) SetStatus(CopyFailure(foundation::kStatusSourceReadFailed));
        }
        (void)size;
        ::close(fd);
        return result;
    }

    // Plain 2048-byte-sector images are copied straight from the image file
    // by the kernel; every other layout reads through the sector readers.
    // Asked once a job: the layout and the image's size do not change under it.
    bool PlainImage() {
        if (plainState_ == 0) {
            const image::ImageFormatRow* row = image::GetImageFormatRow(ctx_.formatCode);
            const bool plain = row && row->reader == image::ReadPlainSectors && ctx_.sectorSize == 2048 &&
                               ctx_.userDataOffset == 0 && ctx_.composedRead == 0 &&
                               (ctx_.discSource == 0 || ctx_.virtualDrive != 0) && ctx_.preloadedHead.empty() &&
                               ctx_.imageHandle && platform::FileGetSize(ctx_.imageHandle.get(), imageBytes_);
            plainState_ = plain ? 1 : -1;
        }
        return plainState_ == 1;
    }

    // The runs of the image file that hold a plain image's file item, or false
    // when its records claim more than its extents hold or reach past the
    // image's end (the copy on the job's thread reports those).
    bool PlainRuns(const image::ImageItem& item, uint64_t size, std::vector<ExtractWriteTask::Run>& runs) {
        uint64_t left = size;
        for (const image::IsoExtent& e : image::IsoItemExtents(item)) {
            if (left == 0) break;
            const uint64_t n = std::min(left, e.length);
            const int64_t start = int64_t(e.lba) * 2048 + ctx_.dataOffset;
            if (start < 0 || uint64_t(start) > imageBytes_ || n > imageBytes_ - uint64_t(start)) return false;
            runs.push_back({uint64_t(start), n});
            left -= n;
        }
        return left == 0;
    }

    // Hands a new file whose bytes lie in plain runs of the image file (a
    // plain ISO image's extents, the runs a file system lists) to the writer
    // threads.
    // False when it is not one for them: the caller writes it itself.
    bool QueueFile(image::ImageItem& item, const std::u16string& path, const std::string& host, int folderFd) {
        if (!item.memoryData.empty() || (!item.diskPath.empty() && image::IsItemFromDiskFile(&ctx_, &item)))
            return false;
        const uint64_t size = item.size > 0 ? uint64_t(item.size) : 0;
        const image::ItemReaderKind kind = image::ReaderKindOf(ctx_, item);
        // A non-solid archive's items, and a solid 7z's blocks of one file,
        // decode apart from each other: each goes to a writer thread,
        // whatever its size, which polls the job's pause and cancel between
        // its writes.
        const bool archiveItem =
            kind == image::ItemReaderKind::Archive && containers::archive::ArchiveItemExtractsBeside(ctx_, item);
        // A small file of a solid archive is decoded here, by the library's
        // one pass, into memory; making and writing its file is the writer
        // threads', so the pass never waits for the file system.
        const bool solidItem = !archiveItem && kind == image::ItemReaderKind::Archive &&
                               containers::archive::ArchiveItemDecodesIntoMemory(ctx_, item, kPooledDecodedFileLimit);
        if (!archiveItem && !solidItem && (size > kPooledFileLimit || !ctx_.imageHandle)) return false;
        ExtractWriteTask task;
        if (solidItem) {
            if (image::WaitIfPaused(progress_) == 0) return true;   // cancelled: nothing more is written
            auto bytes = std::make_shared<std::vector<uint8_t>>();
            const int result =
                containers::archive::ExtractArchiveItemToMemory(ctx_, item, *bytes, kPooledDecodedFileLimit, nullptr);
            if (result == 0) return true;   // cancelled
            if (result != 1) {
                // Told as the job's own thread tells a file it cannot read.
                ReportExtractError(path);
                LeaveOutUnreadable();
                return true;
            }
            task.produce = [bytes](int fd) {
                platform::FileHandle handle = platform::FileBorrowDescriptor(fd);
                const bool written =
                    handle && platform::FileWriteAt(handle, 0, bytes->data(), bytes->size()) == int64_t(bytes->size());
                if (handle) platform::FileClose(handle);
                if (written) return 1;
                OperationStatus = foundation::kStatusWriteFailed;
                return -1;
            };
            task.bytes = bytes->size();
        } else if (archiveItem) {
            image::ImageContext* ctx = &ctx_;
            const image::ImageItem* source = &item;
            foundation::ProgressCallbacks* progress = progress_;
            std::atomic<int64_t>* tally = &sideBytes_;
            task.produce = [ctx, source, progress, tally](int fd) {
                platform::FileHandle handle = platform::FileBorrowDescriptor(fd);
                if (!handle) {
                    OperationStatus = foundation::kStatusWriteFailed;
                    return -1;
                }
                const int result = containers::archive::ExtractArchiveItemBeside(*ctx, *source, handle, progress, tally);
                platform::FileClose(handle);
                return result;
            };
            // Its bytes reach the progress as they are written.
            task.bytes = 0;
        } else if (kind == image::ItemReaderKind::Iso) {
            if (!PlainImage() || !PlainRuns(item, size, task.runs)) return false;
        } else if (kind == image::ItemReaderKind::Wim) {
            // The WIM reader keeps its decoders and read blocks per thread and
            // reads by position, so files are decoded side by side. A larger
            // file stays here, where its chunks are decoded on every core;
            // one decoding thread asked for means one thread for the whole job.
            const image::WimState* wim = ctx_.wimState.get();
            if (!wim || wim->decodeThreads == 1 || size > kPooledDecodedFileLimit) return false;
            image::ImageContext* ctx = &ctx_;
            const image::ImageItem* source = &item;
            task.produce = [ctx, source](int fd) {
                platform::FileHandle handle = platform::FileBorrowDescriptor(fd);
                if (!handle) {
                    OperationStatus = foundation::kStatusWriteFailed;
                    return -1;
                }
                const int result = image::WriteItemData(*ctx, *source, handle, nullptr);
                platform::FileClose(handle);
                return result;
            };
            task.bytes = size;
        } else {
            // FAT clusters, ext2 blocks, NTFS clusters, HFS allocation blocks.
            if (!image::ItemImageRuns(ctx_, item, imageRuns_)) return false;
            for (const image::ItemImageRun& run : imageRuns_) task.runs.push_back({run.offset, run.bytes});
        }
        if (image::WaitIfPaused(progress_) == 0) return true;   // cancelled: nothing more is written
        if (!poolFolder_ || components_ != poolFolderKey_) {
            const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return false;
            poolFolder_ = std::make_shared<SharedFolder>(fd);
            poolFolderKey_ = components_;
        }
        if (!pool_)
            pool_ = std::make_unique<ExtractWriterPool>(platform::FileDescriptor(ctx_.imageHandle.get()),
                                                        ExtractWriterThreads());
        if (progress_ && progress_->SetCurrentItem) progress_->SetCurrentItem(GetNamePart(path));
        task.folder = poolFolder_;
        task.name = host;
        task.path = path;
        task.modifiedSeconds = ItemTime(item);
        queued_.insert(path);
        pool_->Submit(std::move(task));
        PumpPool();
        if (queued_.size() > kQueuedNamesLimit) SettlePool();
        return true;
    }

    // What the writer threads did since the last look: their bytes to the
    // progress, their failures reported here as the job's own (the first
    // failure stops the job, as it would one file after the other).
    void PumpPool() {
        if (!pool_) return;
        const int64_t bytes = pool_->TakeBytesDone() + sideBytes_.exchange(0);
        if (bytes > 0 && progress_ && progress_->AddDone) progress_->AddDone(bytes);
        for (const ExtractWriteFailure& f : pool_->TakeFailures()) {
            if (f.cancelled) {
                // The user's cancel, seen by the writer first: no failure to tell.
                SetStatus(foundation::kStatusCancelled);
                continue;
            }
            if (!f.writing && f.lastError == platform::kErrorFilenameTooLong) {
                Skip(f.path);
                continue;
            }
            if (f.unreadable) {
                // Told and left out, as on the job's own thread; the others are still written.
                if (OperationStatus.load() != foundation::kStatusNone) continue;
                platform::SetLastError(f.lastError);
                if (!f.lastErrorText.empty()) foundation::SetLastErrorText(f.lastErrorText);
                OperationStatus = foundation::kStatusImageReadError;
                ReportExtractError(f.path);
                if (!f.lastErrorText.empty()) foundation::SetLastErrorText(std::nullopt);
                OperationStatus = foundation::kStatusNone;
                ++unreadable_;
                continue;
            }
            if (OperationStatus.load() != foundation::kStatusNone) continue;
            platform::SetLastError(f.lastError);
            SetStatus(f.writing ? foundation::kStatusWriteFailed : foundation::kStatusSourceOpenFailed);
            ReportExtractError(f.path);
        }
        if (OperationStatus.load() != foundation::kStatusNone) pool_->Stop();
    }

    // Waits until every handed-over file is written, passing on progress,
    // pause and cancel meanwhile.
    void SettlePool() {
        if (pool_) {
            while (!pool_->WaitIdle(50)) {
                PumpPool();
                if (image::WaitIfPaused(progress_) == 0) pool_->Stop();
            }
            PumpPool();
        }
        queued_.clear();
    }

    int CopyIsoExtents(const image::ImageItem& item, SafeOutputFile& out, uint64_t size) {
        const std::vector<image::IsoExtent> extents = image::IsoItemExtents(item);
        uint64_t listed = 0;
        for (const image::IsoExtent& e : extents) listed += e.length;
        if (listed < size) {
            // The record claims more than its extents hold: an error, not zeros.
            platform::SetLastError(platform::kErrorHandleEof);
            return Failed(foundation::kStatusImageReadError);
        }
        if (PlainImage()) {
            const int fd = platform::FileDescriptor(ctx_.imageHandle.get());
            const uint64_t imageBytes = imageBytes_;
            uint64_t left = size;
            for (const image::IsoExtent& e : extents) {
                if (left == 0) break;
                const uint64_t n = std::min(left, e.length);
                const int64_t start = int64_t(e.lba) * 2048 + ctx_.dataOffset;
                if (start < 0 || uint64_t(start) > imageBytes || n > imageBytes - uint64_t(start)) {
                    // "Unexpected end of file": the item's data lie past the image's end.
                    platform::SetLastError(platform::kErrorHandleEof);
                    return Failed(foundation::kStatusImageReadError);
                }
                const int result = out.CopyFrom(fd, uint64_t(start), n, progress_, copyState_);
                if (result != 1) {
                    if (result == -1) SetStatus(CopyFailure(foundation::kStatusImageReadError));
                    return result;
                }
                left -= n;
            }
            return 1;
        }
        if (chunk_.empty()) chunk_.resize(kChunkBytes);
        for (uint64_t done = 0; done < size;) {
            if (image::WaitIfPaused(progress_) == 0) return 0;
            const uint64_t n = std::min<uint64_t>(kChunkBytes, size - done);
            const int64_t got = image::ReadIsoItemBytes(ctx_, item, done, chunk_.data(), n);
            if (got != int64_t(n)) {
                image::NameDamageOfFailedRead(ctx_);
                if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
                return Failed(foundation::kStatusSourceReadFailed);
            }
            if (!out.Write(chunk_.data(), size_t(n))) return Failed(foundation::kStatusWriteFailed);
            done += n;
            if (progress_ && progress_->AddDone) progress_->AddDone(int64_t(n));
        }
        return 1;
    }

    void ExtractTrack(const Entry& e) {
        // The track writer names its own file in its one error report.
        const int result =
            AudioTrackServices().ExtractAudioTrack(ctx_, e.trackIndex, e.trackFlag, destination_.Path(), progress_);
        if (result == 0) SetStatus(foundation::kStatusCancelled);
        if (result == -1) SetStatus(foundation::kStatusWriteFailed);
    }

    CExtractJob& job_;
    image::ImageContext& ctx_;
    foundation::ProgressCallbacks* progress_;
    ExtractDestination destination_;
    std::vector<FileIdentity> documentFiles_;
    std::vector<std::u16string> components_;
    std::vector<image::ImageItem*> archiveFiles_;   // waiting for the archive's order
    // Files of several names: where each group's first name was written, and
    // the further names waiting to be linked to it.
    struct PendingHardLink {
        image::ImageItem* item;
        std::u16string path;
        bool nameFree;
    };
    std::unordered_map<uint64_t, std::u16string> firstNames_;
    std::vector<PendingHardLink> hardLinks_;
    std::vector<uint8_t> chunk_;
    SafeOutputFile::CopyState copyState_;
    std::vector<image::ItemImageRun> imageRuns_;
    int plainState_ = 0;   // 0 not asked yet, 1 a plain image, -1 not
    uint64_t imageBytes_ = 0;
    // The bytes the writer threads decoding archive items wrote, for the
    // job's progress. Declared before the pool, which ends first.
    std::atomic<int64_t> sideBytes_{0};
    // The writer threads, made at the first file for them.
    std::unique_ptr<ExtractWriterPool> pool_;
    std::shared_ptr<const SharedFolder> poolFolder_;
    std::vector<std::u16string> poolFolderKey_;
    std::unordered_set<std::u16string> queued_;
    // The names the job put in the folder it made and holds open now.
    uint64_t madeFolderSerial_ = 0;
    std::unordered_set<std::string> namesInMadeFolder_;
};

int ExtractItems(image::ImageContext* ctx, image::ImageFolder* baseFolder, const std::vector<image::ImageItem*>& items,
                 const ExtractRequest& request, foundation::ProgressCallbacks* progress) {
    if (!ctx) return -1;
    image::ImageFolder* base = baseFolder ? baseFolder : ctx->rootFolder;
    CExtractJob job(ctx, request.destination, base);
    job.options = request.options;
    auto add = [&job](image::ImageItem* item) {
        if (!item || image::IsDotOrDotDot(item)) return;
        if (image::IsFolderItem(item)) job.AddFolder(item);
        else job.AddFile(item);
    };
    if (request.allFiles) {
        for (image::ImageItem* item = base ? base->firstItem : nullptr; item; item = item->next) add(item);
    } else {
        for (image::ImageItem* item : items) add(item);
    }
    return job.Run(progress);
}

int CExtractJob::Run(foundation::ProgressCallbacks* progress) {
    foundation::ResetOperationStatus();
    skipped_ = 0;
    skippedNames_.clear();
    filesWritten_ = 0;
    // A command-file run overwrites without asking; otherwise the standing
    // answer of an earlier job does not carry over.
    if (foundation::OverwriteAll.load() || options.overwriteWithoutAsking || options.overwriteSilently)
        foundation::StandingOverwriteAnswer = 2;
    else
        foundation::StandingOverwriteAnswer = -1;
    if (!ctx_) {
        foundation::OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // A password an earlier extraction found wrong is asked for again.
    containers::archive::ForgetRefusedArchivePassword(*ctx_);
    if (progress && progress->SetTotal) progress->SetTotal(ComputeTotal());
    Worker worker(*this, progress);
    const int result = worker.Run();
    foundation::DeleteQueuedFiles();
    if (progress && progress->Finish) progress->Finish();
    return result;
}

}  // namespace app
