// Adding disk files and folders to the item tree; new folders, placeholder
// entries, tree paths and folder dates.

#include "image/build/add_disk_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "image/document/fat_volume_services.h"
#include "image/document/main_window_services.h"
#include "foundation/console.h"
#include "foundation/user_prompt.h"
#include "foundation/byte_order.h"
#include "foundation/dates.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "foundation/sizes.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/item_tree_internal.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/dir_handle.h"
#include "platform/text.h"

namespace image {
namespace {

// Language strings.
constexpr uint32_t kStrCannotAccess = 32810;
// The two numbers are keys into the language table; GetLangString falls back to the English text
// passed with them when the table has no entry.
constexpr uint32_t kStrContinue = 32820;

// These messages are shown as they stand, never looked up in the language table; each %s takes the
// full disk path of the entry.
constexpr char16_t kTextSpecialEntry[] = u"A special entry already present on the target location.";
constexpr char16_t kTextFourGiB[] = u"The maximum allowed file size on disc is 4GB if ISO 9660 is enabled.";
constexpr char16_t kTextLinkSkipped[] =
    u"%s\r\n\r\nThis symbolic link does not point to a file inside the added folder and was skipped.";
constexpr char16_t kTextSpecialFileSkipped[] = u"%s\r\n\r\nThis is neither a file nor a folder and was skipped.";

// 2^32 = 4294967296 is the first size that no longer fits the 32-bit data length of a record:
// 4294967295 still fits, 4294967296 does not.
constexpr int64_t kFourGiB = int64_t{1} << 32;
// UniqueCaseName tries "~1" up to "~999999" and gives up after that.
constexpr uint32_t kMaxUniqueNumber = 999999;

using foundation::overwrite_answer::kCancel;
using foundation::overwrite_answer::kNo;
using foundation::overwrite_answer::kNoToAll;
using foundation::overwrite_answer::kYesToAll;

// The last answer to the same-name question during an add, -1 until one is given; ShowAddError
// sets it to kCancel, and GetLastAddAnswer and SetLastAddAnswer read and reset it.
std::atomic<int32_t> g_lastAddAnswer{-1};

// --- The walk -----------------------------------------------------------

struct PendingFolder {
    // The tree folder to fill, paired with the disk folder whose listing fills it.
    ImageFolder* folder = nullptr;
    std::u16string diskPath;
};

// One add from disk: the folders still to list and what the rules need.
struct DiskWalk {
    // Used as a stack (the back is taken first), so subfolders are listed depth first.
    std::vector<PendingFolder> pending;
    std::string rootReal;  // real path of the added tree, empty when unknown
    bool useCreationTime = false;
    // Items made while listing the current disk folder: a same-name clash with
    // one of them is two names of one disk folder that differ only in case.
    std::unordered_set<ImageItem*> listingItems;
};

// The walk running on this thread; a nested call (the add-files dialog adding
// more) joins it instead of starting a second one.
thread_local DiskWalk* t_walk = nullptr;

// Makes a walk the thread's current one for its lifetime and puts the previous pointer back on
// exit, so t_walk never outlives the DiskWalk it points at.
class ScopedWalk {
public:
    explicit ScopedWalk(DiskWalk* walk) : previous_(t_walk) { t_walk = walk; }
    ~ScopedWalk() { t_walk = previous_; }
    ScopedWalk(const ScopedWalk&) = delete;
    ScopedWalk& operator=(const ScopedWalk&) = delete;

private:
    DiskWalk* previous_;
};

// Any status other than none (a cancel, out of memory) ends both the listing loop and the walk
// loop.
bool Stopped() { return foundation::OperationStatus.load() != foundation::kStatusNone; }

// The setting is read within 0..1 with 0 as default; only 1 selects birth times.
bool ReadUseCreationTime() { return foundation::ReadSettingDwordInRange(u"UseFileCreationTime", 0, 0, 1) == 1; }

// realpath allocates its result with malloc, so the deleter frees it; a missing target, a link
// loop or an unreadable step gives an empty string.
std::string RealPath(const std::string& utf8) {
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> resolved(realpath(utf8.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

// True only strictly below the root: with root "/a", "/a/b" is inside, while "/a" and "/ab" are
// not. An empty (unknown) root rejects every path, so every link is skipped then.
bool IsInside(const std::string& real, const std::string& root) {
    if (root.empty() || real.size() <= root.size()) return false;
    if (root == "/") return real.front() == '/';
    return real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// Fits a signed time into the unsigned 32-bit item time: before 1970 gives 0, past 2^32-1 gives
// UINT32_MAX.
uint32_t ClampItemTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > int64_t{UINT32_MAX}) return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

// The record fields every new entry gets: its date and volume sequence number 1.
void StampRecord(ImageContext* ctx, ImageItem* item, int64_t itemTime) {
    item->time = ClampItemTime(itemTime);
    // A non-zero fixed time replaces only the record date; item->time keeps the disk time.
    const int64_t recordTime = (ctx && ctx->fixedItemTime) ? ctx->fixedItemTime : itemTime;
    foundation::UnixTimeToIsoRecordDate(recordTime,
                                        std::span<uint8_t>(item->recordHeader).subspan(dr::kDate, dr::kDateBytes));
    foundation::WriteBothEndian16(item->recordHeader.data() + dr::kVolumeSequence, 1);
}

void MarkFolderItem(ImageItem* item) {
    item->recordHeader[dr::kFlags] |= dirflag::kDirectory;
    item->kindByte = 2;
}

// Example: a 5 GiB file keeps its full size in item->size while the record holds UINT32_MAX.
void SetFileSize(ImageItem* item, int64_t size) {
    item->size = size;
    // A file of 4 GiB or more is written by UDF only; its ISO length is held.
    uint32_t recorded = size >= kFourGiB ? UINT32_MAX : static_cast<uint32_t>(size);
    foundation::WriteBothEndian32(item->recordHeader.data() + dr::kDataLength, recorded);
}

// Anything added to an excluded folder is excluded too, so an add never brings content back into
// an excluded branch.
void InheritExclusion(const ImageFolder* folder, ImageItem* item) {
    if (folder && (folder->flags & folder_flag::kExcluded)) item->flags |= item_flag::kExcluded;
}

// --- Messages -----------------------------------------------------------

// "cannot be accessed ... continue?"; any answer but Yes cancels the add.
void AskCannotAccess(std::u16string_view path) {
    // Three paragraphs: the localized lead-in, the path, and the localized question.
    std::u16string text = platform::Format(
        u"%s\r\n\r\n%s\r\n\r\n%s",
        foundation::GetLangString(kStrCannotAccess,
                                  u"The following file/folder cannot be accessed from the specified path:"),
        path, foundation::GetLangString(kStrContinue, u"Do you want to continue?"));
    // No and closing the box both count as not Yes and set the cancelled status, which Stopped
    // sees at the next entry.
    if (foundation::AppMessageBox(text, foundation::kMbYesNo | foundation::kMbIconExclamation) != foundation::kIdYes) {
        foundation::OperationStatus = foundation::kStatusCancelled;
    }
}

// Only informs: the entry is left out and the walk goes on.
void ShowSkipped(const char16_t* format, std::u16string_view path) {
    foundation::AppMessageBox(platform::Format(format, path), foundation::kMbOk | foundation::kMbIconExclamation);
}

// "Cannot copy %s: %s" with the stop icon; the add's last answer becomes 4.
void ShowAddError(std::u16string_view name, std::u16string_view reason) {
    // The format takes the name then the reason; the box has only the stop icon and the add
    // continues with the next entry.
    const std::u16string format = EditErrorFormat(false);
    foundation::AppMessageBox(platform::Format(format, name, reason), foundation::kMbIconStop);
    g_lastAddAnswer = kCancel;
}

// The same-name question, with the document's item and the disk file it
// would be replaced with side by side. True when the answer lets the add go on.
bool MayReplace(ImageContext* ctx, std::u16string_view name, const ImageItem* existing = nullptr,
                std::u16string_view diskPath = {}) {
    int32_t answer = 0;
    // With a known item the full question compares both sides; without one (placeholders) only the
    // name is asked about.
    if (existing) {
        foundation::FileExistsSubject subject;
        subject.direction = 0;
        subject.diskPath = std::u16string(diskPath);
        subject.itemName = JoinFolderPath(existing->parent, existing->name.view());
        subject.itemSize = existing->size;
        uint8_t date[7] = {};
        // The date line is left empty when the item has no time or the conversion fails.
        if (existing->time != 0 && foundation::UnixTimeToIsoRecordDate(int64_t(existing->time), date))
            subject.itemTime = foundation::FormatRecordDateText(date);
        answer = foundation::AskOverwrite(subject);
    } else {
        answer = foundation::AskOverwriteName(ctx, name);
    }
    g_lastAddAnswer = answer;
    // "to all" and cancel stand for the rest of the command.
    if (answer == kYesToAll || answer == kNoToAll || answer == kCancel) foundation::StandingOverwriteAnswer = answer;
    // Only No, No to all and Cancel stop this entry; Yes, Yes to all and any other value let it go
    // on.
    return !(answer == kNo || answer == kNoToAll || answer == kCancel);
}

// True when the document appends a session (multisession, a start sector, a disc head source, or a
// disc source with written sectors), has mixed tracks, allows track operations or has a video CD
// kind; then a large file cannot switch the document to UDF only.
bool IsRestrictedToIso(const ImageContext* ctx) {
    const bool appendsSession = ctx->multiSession || ctx->sessionStartLba > 0 || !ctx->discHeadSourcePath.empty() ||
                                (ctx->discSource && ctx->nextWritableSector > 0);
    return appendsSession || ctx->mixedTracks || ctx->trackOperationsAllowed || ctx->videoCdKind != 0;
}

// ISO 9660 counts as on unless the document is UDF only or has it turned off.
bool IsIsoOn(const ImageContext* ctx) { return !ctx->udfOnly && !ctx->noIso9660; }

// "name~N.ext" (or "name~N") with the first N the folder does not hold yet.
std::optional<std::u16string> UniqueCaseName(ImageFolder* folder, std::u16string_view name) {
    // A dot at position 0 (".profile") or no dot makes the whole name the stem: "Readme.TXT" gives
    // "Readme~1.TXT", ".profile" gives ".profile~1", "a.b.c" gives "a.b~1.c".
    size_t dot = name.find_last_of(u'.');
    if (dot == 0 || dot == std::u16string_view::npos) dot = name.size();
    std::u16string_view stem = name.substr(0, dot);
    std::u16string_view extension = name.substr(dot);
    for (uint32_t n = 1; n <= kMaxUniqueNumber; ++n) {
        std::u16string candidate(stem);
        candidate += u'~';
        candidate += platform::Format(u"%u", n);
        candidate += extension;
        if (!FindChildByName(folder, candidate)) return candidate;
    }
    return std::nullopt;
}

// Two names of one disk folder that differ only in case meet in the tree.
bool IsCaseOnlyTwin(const DiskWalk& walk, const ImageItem* existing, std::u16string_view name,
                    std::u16string_view fullPath) {
    // An identical name is a true clash, not a twin; a twin was either made during this listing or
    // came from the same disk folder.
    if (existing->name == name) return false;
    // The set holds non-const pointers; the lookup does not change the item.
    if (walk.listingItems.count(const_cast<ImageItem*>(existing))) return true;
    return !existing->diskPath.empty() && foundation::FolderOfPath(existing->diskPath) == foundation::FolderOfPath(fullPath);
}

// --- One entry ----------------------------------------------------------

// What the checks of one disk entry found out.
struct EntryFacts {
    bool isFolder = false;
    int64_t size = 0;
    int64_t time = 0;
    std::u16string sourcePath;  // what a save reads (a link's target)
};

// Steps 2-4: status, links, dates and the 4 GiB rule. False when the entry is
// not added.
bool CheckEntry(ImageContext* ctx, ImageFolder* folder, const DiskWalk& walk, std::u16string_view fullPath, bool isDot,
                EntryFacts& facts) {
    std::string utf8;
    DiskEntryStatus status;
    // A path that is not valid UTF-8 or cannot be statted (without following links) is asked
    // about, which may cancel the add, and is not added.
    if (!platform::Utf16ToUtf8Strict(fullPath, utf8) || ReadDiskEntryStatus(utf8, false, status) != 0) {
        AskCannotAccess(fullPath);
        return false;
    }
    facts.sourcePath = fullPath;
    // A link is kept only when it resolves to a regular file inside the added tree; links to
    // folders are skipped too. Size and time then come from the target, and sourcePath becomes the
    // target so a save reads the real file.
    if (status.isSymlink) {
        std::string target = RealPath(utf8);
        DiskEntryStatus targetStatus;
        if (target.empty() || ReadDiskEntryStatus(target, true, targetStatus) != 0 || !targetStatus.isRegular ||
            !IsInside(target, walk.rootReal)) {
            ShowSkipped(kTextLinkSkipped, fullPath);
            return false;
        }
        status = targetStatus;
        facts.sourcePath = platform::Utf8ToUtf16(target);
    } else if (!status.isDirectory && !status.isRegular) {
        ShowSkipped(kTextSpecialFileSkipped, fullPath);
        return false;
    }
    facts.isFolder = status.isDirectory;
    // Clamped so the unsigned size fits the signed field.
    facts.size = facts.isFolder ? 0 : static_cast<int64_t>(std::min<uint64_t>(status.sizeBytes, INT64_MAX));
    // A file system without birth times gives the modification time.
    facts.time = (walk.useCreationTime && status.creationTime != 0) ? status.creationTime : status.modifiedTime;
    // The "." entry of the root folder (its own parent) takes the document's modification time
    // instead of the disk date.
    if (isDot && folder->parent == folder) facts.time = ctx->modificationTime;

    // Only a file of 4 GiB or more matters, and only while ISO 9660 is on; folders and smaller
    // files pass unchanged.
    if (!facts.isFolder && facts.size >= kFourGiB && IsIsoOn(ctx)) {
        if (IsRestrictedToIso(ctx)) {
            std::u16string text = platform::Format(u"%s (%s)\r\n\r\n%s", fullPath,
                                                   foundation::FormatSizeAuto(static_cast<uint64_t>(facts.size)),
                                                   std::u16string_view(kTextFourGiB));
            foundation::AppMessageBox(text, foundation::kMbOk | foundation::kMbIconExclamation);
            return false;
        }
        // ISO 9660 cannot record the file; UDF alone can.
        ctx->udfOnly = true;
        ctx->jolietLevel = 0;
        ctx->udfFlag = true;
    }
    return true;
}

// None: no clash, or a twin renamed; Refused: leave the entry out; Merged: list into the existing
// folder; Replace: delete the existing file first.
enum class ClashOutcome { None, Refused, Merged, Replace };

// Step 5. May change name (a case-only twin) or give the folder to merge into.
ClashOutcome ResolveClash(ImageContext* ctx, ImageFolder* folder, DiskWalk& walk, std::u16string_view fullPath,
                          bool isFolder, std::u16string& name, ImageItem** existingOut) {
    ImageItem* existing = FindChildByName(folder, name);
    if (!existing) return ClashOutcome::None;
    // The twin test comes before the folder/file tests, so a twin is renamed even when one side is
    // a file and the other a folder.
    if (IsCaseOnlyTwin(walk, existing, name, fullPath)) {
        std::optional<std::u16string> unique = UniqueCaseName(folder, name);
        if (!unique) {
            // All 999999 numbered names are taken: refused with the "exists" reason.
            ShowAddError(name, EditReasonText(IsFolderItem(existing) ? edit_text::kFolderExists : edit_text::kFileExists));
            return ClashOutcome::Refused;
        }
        // The caller's name is changed in place and None lets AddEntry go on under the new name.
        image::ShowNameChangedNotice(name, *unique, isFolder);
        name = std::move(*unique);
        return ClashOutcome::None;
    }
    const bool existingFolder = IsFolderItem(existing);
    // A folder never replaces a file and a file never replaces a folder; each way is refused with
    // its own reason.
    if (existingFolder && !isFolder) {
        ShowAddError(name, EditReasonText(edit_text::kFolderExists));
        return ClashOutcome::Refused;
    }
    if (!existingFolder && isFolder) {
        ShowAddError(name, EditReasonText(edit_text::kFileExists));
        return ClashOutcome::Refused;
    }
    // Placeholder entries (non-zero marker, set by AddPlaceholderItem) are never replaced from
    // disk.
    if (existing->sourceMarker != 0) {
        ShowAddError(name, kTextSpecialEntry);
        return ClashOutcome::Refused;
    }
    // The question is asked only after every refusal above has been ruled out.
    if (!MayReplace(ctx, name, existing, fullPath)) return ClashOutcome::Refused;
    *existingOut = existing;
    if (existingFolder) {
        // A folder item without its own folder record cannot receive the disk folder's contents.
        if (!existing->ownFolder) {
            ShowAddError(name, EditReasonText(edit_text::kFolderExists));
            return ClashOutcome::Refused;
        }
        // The existing folder item is kept as it is, date included; only its contents grow.
        return ClashOutcome::Merged;
    }
    return ClashOutcome::Replace;
}

ImageItem* AddEntry(ImageContext* ctx, ImageFolder* folder, DiskWalk& walk, std::u16string_view fullPath,
                    std::u16string_view requestedName) {
    if (!ctx || !folder) return nullptr;
    // One progress tick per entry in console mode, whatever the outcome.
    if (foundation::ConsoleMode) foundation::ConsoleProgressTick();
    // "." and ".." skip the clash check and become the folder's dot entries.
    const bool isDot = requestedName == u"." || requestedName == u"..";
    EntryFacts facts;
    if (!CheckEntry(ctx, folder, walk, fullPath, isDot, facts)) return nullptr;

    std::u16string name(requestedName);
    if (!isDot) {
        ImageItem* existing = nullptr;
        switch (ResolveClash(ctx, folder, walk, fullPath, facts.isFolder, name, &existing)) {
        case ClashOutcome::Refused: return nullptr;
        case ClashOutcome::Merged:
            // A merge makes no new item and sends no added notice; the disk folder is queued to be
            // listed into the existing folder.
            walk.pending.push_back({existing->ownFolder, std::u16string(fullPath)});
            return existing;
        case ClashOutcome::Replace:
            // The views are told of the removal, a pending cut is detached, and the pointer leaves
            // listingItems before DeleteItem frees it, so no later twin test reads a freed item.
            image::NotifyItemAddedOrRemoved(ctx, folder, existing, false);
            if (existing->cutSlot > 0) image::DetachFromCutTransfer(existing, nullptr);
            walk.listingItems.erase(existing);
            DeleteItem(ctx, existing);
            break;
        case ClashOutcome::None: break;
        }
    }

    ImageItem* item = NewItem();
    // Out of memory sets the status, which stops the walk at the next entry.
    if (!item) {
        foundation::OperationStatus = foundation::kStatusOutOfMemory;
        return nullptr;
    }
    item->name = name;
    item->diskPath = facts.sourcePath;
    StampRecord(ctx, item, facts.time);
    if (facts.isFolder) {
        MarkFolderItem(item);
    } else {
        SetFileSize(item, facts.size);
    }
    InheritExclusion(folder, item);
    // The item is linked before its folder record is made, so NewFolderRecord finds it in the
    // parent.
    LinkItemAtHead(folder, item);
    // Flagging the folder makes ListDiskFolder skip these names on a later listing, so the dot
    // entries are never made twice; they are not tracked as twins, notified or written to a FAT
    // volume.
    if (isDot) {
        if (name == u".") {
            folder->flags |= folder_flag::kDotRead;
        } else {
            folder->flags |= folder_flag::kDotDotRead;
            // ".." takes the folder's parent as its own parent.
            item->parent = folder->parent;
        }
        return item;
    }
    // Kept for the twin test of the later names in this listing.
    walk.listingItems.insert(item);

    ImageFolder* made = nullptr;
    if (facts.isFolder) {
        // With reuse set, a subfolder whose item name matches, ignoring case, is returned instead
        // of a new record.
        made = NewFolderRecord(ctx, folder, JoinFolderPath(folder, name), item, true);
        // A returned record that belongs to another item means the name is already used by a
        // subfolder.
        if (!made || made->ownItem != item) {
            // No record, or a stray subfolder of that name that the item list
            // did not show: the new item would be a folder no one can open.
            walk.listingItems.erase(item);
            UnlinkItem(folder, item);
            FreeItem(ctx, item);
            if (!made) {
                foundation::OperationStatus = foundation::kStatusOutOfMemory;
                return nullptr;
            }
            // The stray subfolder still receives this disk folder's contents, and its item stands
            // for the add.
            walk.pending.push_back({made, std::u16string(fullPath)});
            return made->ownItem;
        }
    }
    // With a FAT volume the new folder or file is also written to it; anything but 1 undoes the
    // item, and a folder goes with its record through RemoveEmptyFolderRecord.
    if (ctx->fatState) {
        IFatVolumeServices& fat = FatVolumeServices();
        const bool written = facts.isFolder ? fat.CreateFolder(ctx, made) == 1 : fat.WriteFile(ctx, item) == 1;
        if (!written) {
            walk.listingItems.erase(item);
            if (made) {
                RemoveEmptyFolderRecord(folder, made);
            } else {
                UnlinkItem(folder, item);
                FreeItem(ctx, item);
            }
            return nullptr;
        }
    }
    image::NotifyItemAddedOrRemoved(ctx, folder, item, true);
    // A zero from ItemAdded cancels the rest of the add; this item stays in the tree.
    if (DiskAddServices().ItemAdded(ctx, item) == 0) {
        foundation::OperationStatus = foundation::kStatusCancelled;
    }
    // Queued last, so the folder's contents are listed only after it is fully set up and
    // announced.
    if (made) walk.pending.push_back({made, std::u16string(fullPath)});
    return item;
}

// Lists one disk folder into its tree folder. Subfolders go to the work list.
void ListDiskFolder(ImageContext* ctx, DiskWalk& walk, const PendingFolder& job) {
    std::string utf8;
    // An invalid disk path is asked about; the tree folder is left as it is.
    if (!platform::Utf16ToUtf8Strict(job.diskPath, utf8)) {
        AskCannotAccess(job.diskPath);
        return;
    }
    std::vector<std::string> names;
    {
        // The names are collected and the folder closed before any entry is added, so adding never
        // runs with the disk folder open.
        platform::DirHandle dir(opendir(utf8.c_str()));
        if (!dir) {
            // An unreadable folder would otherwise end up empty without a word.
            platform::SetLastErrorFromErrno();
            AskCannotAccess(job.diskPath);
            return;
        }
        while (dirent* entry = readdir(dir.get())) {
            std::string_view entryName(entry->d_name);
            // Dot entries already present (made by NewFolderRecord or an earlier listing) are
            // skipped; otherwise they are added as the folder's dot entries.
            if (entryName == "." && (job.folder->flags & folder_flag::kDotRead)) continue;
            if (entryName == ".." && (job.folder->flags & folder_flag::kDotDotRead)) continue;
            names.emplace_back(entryName);
        }
    }
    // Name order, so that which of two case twins keeps its name never
    // depends on the directory's hash order.
    std::sort(names.begin(), names.end());
    // Cleared before and after, so twins are detected only between names of this one disk folder.
    walk.listingItems.clear();
    for (const std::string& entryName : names) {
        // Checked before each entry, so a cancel ends the listing at once.
        if (Stopped()) break;
        std::u16string name;
        // A name that is not valid UTF-8 is shown through a lossy conversion in the question and
        // left out.
        if (!platform::Utf8ToUtf16Strict(entryName, name)) {
            AskCannotAccess(foundation::CombinePath(job.diskPath, platform::Utf8ToUtf16(entryName)));
            continue;
        }
        std::u16string fullPath = foundation::CombinePath(job.diskPath, name);
        // Paths longer than kMaxDiskPathChars are left out without a message.
        if (fullPath.size() > kMaxDiskPathChars) continue;
        AddEntry(ctx, job.folder, walk, fullPath, name);
    }
    walk.listingItems.clear();
}

void RunWalk(ImageContext* ctx, DiskWalk& walk) {
    // Each pass takes the last queued folder; folders still queued when the status stops the walk
    // are dropped with the walk.
    while (!walk.pending.empty() && !Stopped()) {
        PendingFolder job = std::move(walk.pending.back());
        walk.pending.pop_back();
        ListDiskFolder(ctx, walk, job);
    }
}

// statx is asked for birth time too; a file system that does not give it leaves its mask bit clear
// and the creation time 0, and CheckEntry then uses the modification time. Without followLinks a
// link is described itself, not its target.
int SystemStatus(const std::string& utf8Path, bool followLinks, DiskEntryStatus& status) {
    struct statx sx {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (statx(AT_FDCWD, utf8Path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        // The error is kept as the last error and -1 is returned, leaving status untouched.
        platform::SetLastErrorFromErrno();
        return -1;
    }
    // Cleared so no field of an earlier status survives.
    status = DiskEntryStatus{};
    status.isSymlink = S_ISLNK(sx.stx_mode);
    status.isDirectory = S_ISDIR(sx.stx_mode);
    status.isRegular = S_ISREG(sx.stx_mode);
    status.sizeBytes = sx.stx_size;
    status.modifiedTime = sx.stx_mtime.tv_sec;
    status.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
    return 0;
}

// A dot entry copies the time, record header and flags of its folder's item and gets the folder
// kind byte; the caller links it.
ImageItem* NewDotItem(std::u16string_view name, const ImageItem& model) {
    ImageItem* dot = NewItem();
    if (!dot) return nullptr;
    dot->name = name;
    dot->time = model.time;
    dot->recordHeader = model.recordHeader;
    dot->flags = model.flags;
    dot->kindByte = 2;
    return dot;
}

}  // namespace

// --- Public entries -----------------------------------------------------------

int32_t GetLastAddAnswer() { return g_lastAddAnswer.load(); }
void SetLastAddAnswer(int32_t answer) { g_lastAddAnswer.store(answer); }

// The default service reads the real file system.
int DiskAddStandIn::ReadEntryStatus(const std::string& utf8Path, bool followLinks, DiskEntryStatus& status) {
    return SystemStatus(utf8Path, followLinks, status);
}

// Goes through the disk-add services, so CheckEntry and any replacement of the service see the
// same status reads.
int ReadDiskEntryStatus(const std::string& utf8Path, bool followLinks, DiskEntryStatus& status) {
    return DiskAddServices().ReadEntryStatus(utf8Path, followLinks, status);
}

// Always returns 1. Inside a running walk the folder is only queued and listed when the outer loop
// reaches it, after this call has returned.
int AddDiskFolderContents(ImageContext* ctx, ImageFolder* folder, std::u16string_view diskPath,
                          ImageItem* /*folderItem*/) {
    if (!ctx || !folder) return 1;
    if (t_walk) {
        t_walk->pending.push_back({folder, std::u16string(diskPath)});
        return 1;
    }
    DiskWalk walk;
    walk.useCreationTime = ReadUseCreationTime();
    std::string utf8;
    // The added folder itself is the root for links; if the path is not valid UTF-8 the root stays
    // unknown and every link is skipped.
    if (platform::Utf16ToUtf8Strict(diskPath, utf8)) walk.rootReal = RealPath(utf8);
    // Installed before the first job, so the dialog's nested calls join this walk.
    ScopedWalk scope(&walk);
    walk.pending.push_back({folder, std::u16string(diskPath)});
    RunWalk(ctx, walk);
    return 1;
}

ImageItem* AddDiskItem(ImageContext* ctx, ImageFolder* folder, std::u16string_view fullPath, std::u16string_view name) {
    if (!ctx || !folder) return nullptr;
    // Inside a walk the entry is added at once; a folder's contents wait for the outer loop.
    if (t_walk) return AddEntry(ctx, folder, *t_walk, fullPath, name);
    DiskWalk walk;
    walk.useCreationTime = ReadUseCreationTime();
    std::string utf8;
    if (platform::Utf16ToUtf8Strict(fullPath, utf8)) {
        // The added tree: a folder itself, or the folder a single file was
        // chosen from.
        struct stat st {};
        // lstat: a link to a folder is not taken as a folder, so the root becomes the link's
        // parent folder.
        const bool isFolder = lstat(utf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const std::u16string parent = foundation::FolderOfPath(fullPath);
        // A bare file name with no folder part uses the current directory "."; "/home/u/a.txt"
        // gives the real path of "/home/u".
        walk.rootReal = RealPath(isFolder ? utf8 : parent.empty() ? std::string(".") : platform::Utf16ToUtf8(parent));
    }
    ScopedWalk scope(&walk);
    ImageItem* item = AddEntry(ctx, folder, walk, fullPath, name);
    // The chosen entry is not part of a disk listing, so it is dropped from the twin set before
    // the walk.
    walk.listingItems.clear();
    // Lists a chosen folder's contents; the top item is returned even when the walk was stopped.
    RunWalk(ctx, walk);
    return item;
}

// A folder made in the tree with no disk source: its time comes from GetNewItemTime, and without
// reuse it always gets a new record; on failure the linked item is unlinked and freed, returning
// null.
ImageItem* AddNewFolder(ImageContext* ctx, ImageFolder* parent, std::u16string_view name) {
    if (!parent || name.empty()) return nullptr;
    ImageItem* item = NewItem();
    if (!item) return nullptr;
    item->name = name;
    MarkFolderItem(item);
    StampRecord(ctx, item, foundation::GetNewItemTime(ctx ? ctx->fixedItemTime : 0));
    InheritExclusion(parent, item);
    LinkItemAtHead(parent, item);
    if (!NewFolderRecord(ctx, parent, JoinFolderPath(parent, name), item, false)) {
        UnlinkItem(parent, item);
        FreeItem(ctx, item);
        return nullptr;
    }
    return item;
}

ImageFolder* NewFolderRecord(ImageContext* ctx, ImageFolder* parent, std::u16string_view path, ImageItem* item,
                             bool reuse) {
    std::u16string_view displayName;
    // The display name is what follows the last backslash: "\A\B" gives "B"; a trailing backslash
    // or an empty path falls back to the item's name.
    size_t slash = path.find_last_of(u'\\');
    if (slash == std::u16string_view::npos) {
        displayName = path;
    } else if (slash + 1 < path.size()) {
        displayName = path.substr(slash + 1);
    }
    if (displayName.empty() && item) displayName = item->name;
    // Reuse matches a subfolder by its item's name, ignoring case.
    if (reuse && parent) {
        for (ImageFolder* sub = parent->firstSubfolder; sub; sub = sub->next) {
            if (sub->ownItem && platform::EqualsNoCase(sub->ownItem->name, displayName)) return sub;
        }
    }
    bool madeItem = false;
    // Without an item, a missing parent means the context's root item; otherwise a new folder item
    // is built here, and only then are dot entries made and the item linked into the parent.
    if (!item) {
        if (!parent) {
            if (!ctx) return nullptr;
            item = &ctx->rootItem;
        } else {
            if (displayName.empty()) return nullptr;
            item = NewItem();
            if (!item) return nullptr;
            item->name = displayName;
            MarkFolderItem(item);
            StampRecord(ctx, item, foundation::GetNewItemTime(ctx ? ctx->fixedItemTime : 0));
            InheritExclusion(parent, item);
            madeItem = true;
        }
    }
    ImageFolder* folder = NewFolderRecord();
    if (!folder) {
        if (madeItem) FreeItem(ctx, item);
        return nullptr;
    }
    folder->ownItem = item;
    folder->path = path;
    item->ownFolder = folder;
    if (madeItem) {
        ImageItem* dotDot = NewDotItem(u"..", *item);
        ImageItem* dot = dotDot ? NewDotItem(u".", *item) : nullptr;
        // If either dot entry cannot be made, everything made here is released and null returned.
        if (!dot) {
            FreeItem(ctx, dotDot);
            FreeItem(ctx, item);
            folder->ownItem = nullptr;
            FreeFolderTree(nullptr, folder);
            return nullptr;
        }
        // ".." is linked first and "." after it at the head, so "." comes first; the flags keep a
        // listing from adding them again.
        LinkItemAtHead(folder, dotDot);
        LinkItemAtHead(folder, dot);
        folder->flags |= folder_flag::kDotRead | folder_flag::kDotDotRead;
        LinkItemAtHead(parent, item);
    }
    if (parent) {
        AppendSubfolder(parent, folder);
        FixDotDotParent(folder);
    } else {
        // A root folder is its own parent at depth 0; the first one made becomes the context's
        // root folder.
        folder->parent = folder;
        folder->depth = 0;
        item->parent = folder;
        if (ctx && !ctx->rootFolder) ctx->rootFolder = folder;
    }
    return folder;
}

// Removes a record only when it is not the root and holds no subfolder and no item but dot
// entries; returns 1 then, else 0 and changes nothing.
int RemoveEmptyFolderRecord(ImageFolder* parent, ImageFolder* folder) {
    // The root stays.
    if (!parent || !folder || folder->parent == folder || folder->firstSubfolder) return 0;
    for (ImageItem* item = folder->firstItem; item; item = item->next) {
        if (!IsDotOrDotDot(item)) return 0;
    }
    UnlinkSubfolder(parent, folder);
    if (folder->cutSlot > 0) image::DetachFromCutTransfer(nullptr, folder);
    // A folder item without its folder would be a folder no one can open.
    if (ImageItem* own = std::exchange(folder->ownItem, nullptr)) {
        own->ownFolder = nullptr;
        if (own->cutSlot > 0) image::DetachFromCutTransfer(own, nullptr);
        UnlinkItem(parent, own);
        FreeItem(nullptr, own);
    }
    FreeFolderTree(nullptr, folder);
    return 1;
}

// An existing entry of that name (dot entries excepted) is replaced after the name-only question;
// a folder goes with its whole tree. A negative size becomes 0, and the marker is stored both as
// source marker and start sector.
ImageItem* AddPlaceholderItem(ImageContext* ctx, ImageFolder* folder, std::u16string_view name, int64_t size,
                              uint32_t marker) {
    if (!ctx || !folder || name.empty()) return nullptr;
    if (foundation::ConsoleMode) foundation::ConsoleProgressTick();
    if (ImageItem* existing = FindChildByName(folder, name); existing && !IsDotOrDotDot(existing)) {
        if (!MayReplace(ctx, name)) return nullptr;
        image::NotifyItemAddedOrRemoved(ctx, folder, existing, false);
        if (IsFolderItem(existing) && existing->ownFolder) {
            DeleteFolder(ctx, existing->ownFolder);
        } else {
            if (existing->cutSlot > 0) image::DetachFromCutTransfer(existing, nullptr);
            DeleteItem(ctx, existing);
        }
    }
    ImageItem* item = NewItem();
    if (!item) return nullptr;
    item->name = name;
    StampRecord(ctx, item, foundation::GetNewItemTime(ctx->fixedItemTime));
    SetFileSize(item, size < 0 ? 0 : size);
    item->sourceMarker = marker;
    item->startSector = marker;
    InheritExclusion(folder, item);
    LinkItemAtHead(folder, item);
    image::NotifyItemAddedOrRemoved(ctx, folder, item, true);
    if (DiskAddServices().ItemAdded(ctx, item) == 0) {
        foundation::OperationStatus = foundation::kStatusCancelled;
    }
    return item;
}

// Walks up to top (or the root) through at most kMaxFolderPathLevels levels, else nothing; folder
// C in \A\B gives "\A\B\C", the stop folder itself gives "\", and extraChars only reserves room
// for the caller's additions.
std::optional<std::u16string> GetFolderPath(ImageContext* ctx, ImageFolder* folder, ImageFolder* top,
                                            size_t extraChars) {
    if (!folder) return std::nullopt;
    ImageFolder* stop = top ? top : (ctx ? ctx->rootFolder : nullptr);
    std::vector<const ImageFolder*> chain;
    // A folder that is its own parent is a root and ends the chain even when it is not the stop
    // folder.
    for (ImageFolder* f = folder; f && f != stop && f->parent != f; f = f->parent) {
        if (chain.size() >= static_cast<size_t>(kMaxFolderPathLevels)) return std::nullopt;
        chain.push_back(f);
    }
    size_t length = 1 + extraChars;
    for (const ImageFolder* f : chain) length += FolderName(f).size() + 1;
    std::u16string path;
    path.reserve(length);
    path += u'\\';
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A separator goes before each name except right after the leading one.
        if (path.back() != u'\\') path += u'\\';
        path += FolderName(*it);
    }
    return path;
}

// The root item is "/"; an item x in folder B under A gives "/A/B/x".
std::optional<std::u16string> GetItemArchivePath(ImageContext* ctx, ImageItem* item) {
    if (!item) return std::nullopt;
    if (ctx && item == &ctx->rootItem) return std::u16string(u"/");
    std::vector<std::u16string_view> names{item->name};
    ImageFolder* stop = ctx ? ctx->rootFolder : nullptr;
    for (ImageFolder* f = item->parent; f && f != stop && f->parent != f; f = f->parent) {
        // The list already holds the item's name, so this allows one more entry than
        // GetFolderPath.
        if (names.size() > static_cast<size_t>(kMaxFolderPathLevels)) return std::nullopt;
        names.push_back(FolderName(f));
    }
    // Joined with "/" from the names themselves: a Linux name may hold a "\",
    // which is part of the name, not a separator.
    std::u16string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += u'/';
        path += *it;
    }
    return path;
}

// Sets the folder's own item (the root item for the root) and, when recursive, every item below,
// dot entries included. Only items whose seconds or date differ are written and refreshed; returns
// 1 when any changed.
int SetFolderTime(ImageContext* ctx, ImageFolder* folder, int64_t time, bool recursive) {
    if (!folder) return 0;
    std::array<uint8_t, 7> date{};
    // The date is worked out once and compared byte by byte with each record.
    foundation::UnixTimeToIsoRecordDate(time, date);
    const uint32_t seconds = ClampItemTime(time);
    int changed = 0;
    auto apply = [&](ImageFolder* holder, ImageItem* item) {
        if (!item) return;
        uint8_t* field = item->recordHeader.data() + dr::kDate;
        if (item->time == seconds && std::equal(date.begin(), date.end(), field)) return;
        item->time = seconds;
        std::copy(date.begin(), date.end(), field);
        image::RefreshListItemDate(ctx, holder, item);
        changed = 1;
    };
    ImageItem* own = folder->ownItem ? folder->ownItem : (ctx ? &ctx->rootItem : nullptr);
    // The own item is refreshed in its parent's list.
    apply(folder->parent, own);
    if (!recursive) return changed;
    std::vector<ImageFolder*> work{folder};
    while (!work.empty()) {
        ImageFolder* current = work.back();
        work.pop_back();
        for (ImageItem* item = current->firstItem; item; item = item->next) {
            apply(current, item);
        }
        for (ImageFolder* sub = current->firstSubfolder; sub; sub = sub->next) {
            // Excluded subfolders are not entered; their contents keep their dates.
            if (!(sub->flags & folder_flag::kExcluded)) work.push_back(sub);
        }
    }
    return changed;
}

}  // namespace image
