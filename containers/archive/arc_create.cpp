/*
 * Builds a new ZIP or 7z archive from a document's item tree through the archive library.
 * CollectUpdateItems walks the tree into a flat list, and a list position is the index the library
 * later asks about. Fill gives each entry its attributes and times. CreateArchive gets a handler
 * for the chosen format, may set the level and header encryption, then calls UpdateItems with an
 * output stream and a CArcUpdateCallback that answers the library's per-index questions from that
 * same list. OperationStatus, which the streams and the callback also set, decides how the call
 * ends.
 */
#include "containers/archive/arc_create.h"

#include <sys/stat.h>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_values.h"
#include "foundation/dates.h"
#include "foundation/operation_status.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/pause_cancel.h"
#include "image/iso/iso_record_layout.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

using foundation::OperationStatus;

constexpr uint32_t kAttributeFolder = 16;
constexpr uint32_t kErrorModuleNotFound = 126;

// Seconds are first moved onto the FILETIME epoch, and a time before it becomes 0 instead of
// wrapping. Nanoseconds become 100 ns ticks by truncation: tv_nsec 1,234,567 adds 12,345 ticks.
uint64_t TicksOf(const struct timespec& t) {
    const int64_t seconds = t.tv_sec + foundation::kFileTimeEpochOffsetSeconds;
    if (seconds < 0) return 0;
    return uint64_t(seconds) * uint64_t(foundation::kFileTimeTicksPerSecond) + uint64_t(t.tv_nsec / 100);
}

// A nonzero Unix time on the item wins. Otherwise the date bytes of the item's ISO directory
// record header are tried, and 0 means no time when neither gives one.
uint64_t ItemTicks(const image::ImageItem& item) {
    if (item.time != 0) return foundation::FileTimeTicks(foundation::UnixTimeToFileTime(int64_t(item.time)));
    foundation::FILETIME ft;
    if (foundation::IsoRecordDateToFileTime(
            std::span<const uint8_t>(item.recordHeader.data() + image::dr::kDate, image::dr::kDateBytes), ft))
        return foundation::FileTimeTicks(ft);
    return 0;
}

// Made for one UpdateItems call. It holds references to the caller's item list and request, not
// copies. Its count starts at zero, so the first ComRef from Callback keeps it alive and the last
// Release deletes it.
class CArcUpdateCallback final : public ComObject {
public:
    CArcUpdateCallback(image::ImageContext& ctx, const std::vector<UpdateItem>& items,
                       const CreateArchiveRequest& request)
        : ctx_(ctx), items_(items), request_(request), updateView_{&kUpdateTable, this},
          passwordView_{&kPasswordTable, this} {
        // Entries may arrive on the library's threads. Taking the creating operation's record
        // makes Guarded run each entry under it, so status and errors land on this operation.
        TakeCallerOperation();
    }

    ComRef Callback() { return Ref(updateView_); }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidProgress) || SameGuid(iid, kIidArchiveUpdateCallback) ||
            SameGuid(iid, kIidArchiveUpdateCallback2))
            return &updateView_;
        if (SameGuid(iid, kIidCryptoGetTextPassword2)) return &passwordView_;
        return nullptr;
    }

    HResult SetTotal(uint64_t total) {
        if (request_.progress && request_.progress->SetTotal) request_.progress->SetTotal(int64_t(total));
        return kOk;
    }
    // A null value is not an error. The pause check comes before reporting, and a wait that
    // returns 0 becomes kAbort, which CreateArchive reads as a cancel. Only a value larger than
    // the last one is passed on: reports of 100, 80, 120 show 100 and 120. last_ still follows
    // every value.
    HResult SetCompleted(const uint64_t* value) {
        if (!value) return kOk;
        if (request_.progress && image::WaitIfPaused(request_.progress) == 0) return kAbort;
        if (*value > last_ && request_.progress && request_.progress->SetDone) request_.progress->SetDone(int64_t(*value));
        last_ = *value;
        return kOk;
    }
    // Every index is new data with new properties, and all bits set in indexInArchive ties it to
    // no existing archive item.
    HResult GetUpdateItemInfo(uint32_t, int32_t* newData, int32_t* newProperties, uint32_t* indexInArchive) {
        if (newData) *newData = 1;
        if (newProperties) *newProperties = 1;
        if (indexInArchive) *indexInArchive = 0xFFFFFFFFu;
        return kOk;
    }
    // index is the position in items_ as CollectUpdateItems built it. Folders and items with a
    // negative size report 0 bytes. Any property the switch does not set is moved out empty.
    HResult GetProperty(uint32_t index, uint32_t propId, PropVariant* value) {
        if (!value) return kInvalidArg;
        if (index >= items_.size()) return kInvalidArg;
        const UpdateItem& u = items_[index];
        CPropVar v;
        switch (propId) {
            case pid::kIsAnti: v.SetBool(false); break;
            case pid::kPath: v.SetText(u.path); break;
            case pid::kIsDir: v.SetBool(u.item->ownFolder != nullptr); break;
            case pid::kSize: v.SetUInt64(u.item->ownFolder || u.item->size < 0 ? 0 : uint64_t(u.item->size)); break;
            case pid::kAttrib: v.SetUInt32(u.attributes); break;
            case pid::kCTime: v.SetFileTime(u.creationTime); break;
            case pid::kATime: v.SetFileTime(u.accessTime); break;
            case pid::kMTime: v.SetFileTime(u.writeTime); break;
            // Anything else has no value: the ZIP writer refuses a made-up one.
            default: break;
        }
        return v.MoveTo(value);
    }
    HResult GetStream(uint32_t index, void** stream) {
        if (!stream) return kInvalidArg;
        *stream = nullptr;
        // Once any status is set, for example a cancel or a failed write, no further stream is
        // opened: kFalse comes back with a null stream.
        if (OperationStatus.load() != foundation::kStatusNone) return kFalse;
        if (index >= items_.size()) return kInvalidArg;
        const UpdateItem& u = items_[index];
        // A folder has no data, so it gets success with a null stream.
        if (u.item->ownFolder) return kOk;
        if (request_.progress && request_.progress->SetCurrentItem) request_.progress->SetCurrentItem(u.item->name.str());
        ComRef in = MakeImageInStream(ctx_, *u.item, request_.progress);
        *stream = in.Detach();
        return kOk;
    }
    // defined is 0 for an empty password, yet a string is still allocated and handed over. Only a
    // failed allocation returns kOutOfMemory.
    HResult Password2(int32_t* defined, wchar_t** password) {
        if (!defined || !password) return kInvalidArg;
        *defined = request_.password.empty() ? 0 : 1;
        *password = AllocLibraryString(request_.password);
        return *password ? kOk : kOutOfMemory;
    }

    // Each entry goes through Guarded with its view: an exception becomes a code, and the body
    // runs under the operation recorded at construction.
    static HResult TSetTotal(void* s, uint64_t t) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->SetTotal(t); });
    }
    static HResult TSetCompleted(void* s, const uint64_t* v) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->SetCompleted(v); });
    }
    static HResult TInfo(void* s, uint32_t i, int32_t* a, int32_t* b, uint32_t* c) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->GetUpdateItemInfo(i, a, b, c); });
    }
    static HResult TProperty(void* s, uint32_t i, uint32_t id, PropVariant* v) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->GetProperty(i, id, v); });
    }
    static HResult TStream(void* s, uint32_t i, void** o) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->GetStream(i, o); });
    }
    // These three touch no state and cannot throw, so they skip Guarded. kFalse from TVolumeSize
    // and a null volume stream leave splitting to the output stream.
    static HResult TResult(void*, int32_t) { return kOk; }
    // Volumes are made by the output stream, not by the library.
    static HResult TVolumeSize(void*, uint32_t, uint64_t*) { return kFalse; }
    static HResult TVolumeStream(void*, uint32_t, void** o) {
        if (o) *o = nullptr;
        return kOk;
    }
    static HResult TPassword2(void* s, int32_t* d, wchar_t** p) {
        return Guarded(s, [&] { return OwnerOf<CArcUpdateCallback>(s)->Password2(d, p); });
    }
    static constexpr ArchiveUpdateCallback2Vtbl kUpdateTable{
        {{kViewUnknown, TSetTotal, TSetCompleted}, TInfo, TProperty, TStream, TResult}, TVolumeSize, TVolumeStream};
    static constexpr CryptoGetTextPassword2Vtbl kPasswordTable{kViewUnknown, TPassword2};

    image::ImageContext& ctx_;
    const std::vector<UpdateItem>& items_;
    const CreateArchiveRequest& request_;
    uint64_t last_ = 0;
    ComView updateView_;
    ComView passwordView_;
};

// An item backed by a disk file uses that file's own modification and access times, when its path
// converts to UTF-8 and stat succeeds; creation reuses the modification time. Anything else,
// folders included, gets one value from ItemTicks for all three times.
void Fill(const image::ImageContext& ctx, UpdateItem& u) {
    u.attributes = u.item->ownFolder ? kAttributeFolder : 0;
    if (!u.item->ownFolder && !u.item->diskPath.empty() && image::IsItemFromDiskFile(&ctx, u.item)) {
        std::string host;
        struct stat st {};
        if (platform::Utf16ToUtf8Strict(u.item->diskPath, host) && ::stat(host.c_str(), &st) == 0) {
            u.writeTime = TicksOf(st.st_mtim);
            u.accessTime = TicksOf(st.st_atim);
            u.creationTime = u.writeTime;
            return;
        }
    }
    u.writeTime = u.accessTime = u.creationTime = ItemTicks(*u.item);
}

}  // namespace

// Setting 0 gives level 5, 1 gives 7, and any other value gives 9, negative ones included; for
// example, setting 3 maps to 9.
uint32_t LevelForSetting(int32_t levelSetting) { return levelSetting == 0 ? 5 : levelSetting == 1 ? 7 : 9; }

// An explicit stack of (folder, prefix) pairs replaces recursion. Subfolders are pushed in
// reverse, so for a root with items a, b and subfolders S, T the order is a, b, then S's items as
// "S/...", then S's own subfolders, and only after those T.
std::vector<UpdateItem> CollectUpdateItems(const image::ImageContext& ctx) {
    std::vector<UpdateItem> items;
    if (!ctx.rootFolder) return items;
    struct Work {
        image::ImageFolder* folder;
        std::u16string prefix;
    };
    std::vector<Work> work{{ctx.rootFolder, {}}};
    std::vector<Work> subfolders;
    // Cancellation is checked once per folder. The list returned after a cancel is partial, and
    // CreateArchive tests the status before using it.
    while (!work.empty() && OperationStatus.load() != foundation::kStatusCancelled) {
        Work w = std::move(work.back());
        work.pop_back();
        for (image::ImageItem* item = w.folder->firstItem; item; item = item->next) {
            if (image::IsDotOrDotDot(item)) continue;
            UpdateItem u;
            u.item = item;
            u.path = w.prefix + item->name.str();
            Fill(ctx, u);
            items.push_back(std::move(u));
        }
        // Subfolders in list order: pushed last to first.
        subfolders.clear();
        for (image::ImageFolder* sub = w.folder->firstSubfolder; sub; sub = sub->next) {
            const std::u16string_view name = image::FolderName(sub);
            if (name == u"." || name == u"..") continue;
            subfolders.push_back({sub, w.prefix + std::u16string(name) + u"/"});
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) work.push_back(std::move(*it));
    }
    return items;
}

int CreateArchive(const image::ImageContext& ctx, const CreateArchiveRequest& request) {
    // The status is reset first because every later decision reads it, and streams and callbacks
    // set it during UpdateItems.
    foundation::ResetOperationStatus();
    const std::u16string outputName = request.target ? request.target->Name() : std::u16string();
    CArcCodecHost* host = ArchiveHost(0);
    // Kind 2 selects 7z, and every other kind, 1 included, selects ZIP. A missing host leaves -1,
    // and so does an unregistered format (a negative value).
    const int32_t format = !host ? -1 : request.archiveKind == 2 ? host->sevenZipFormat : host->zipFormat;
    if (!request.target || format < 0) {
        platform::SetLastError(kErrorModuleNotFound);
        ShowArchiveStreamError(StreamErrorKind::Writing, outputName);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    const std::vector<UpdateItem> items = CollectUpdateItems(ctx);
    // A cancel during the walk returns 0 before any handler exists.
    if (OperationStatus.load() == foundation::kStatusCancelled) return 0;

    ComRef handler;
    if (CreateArchiveHandler(*host, format, true, handler) != kOk) {
        ShowArchiveStreamError(StreamErrorKind::Writing, outputName);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // A handler without ISetProperties keeps its defaults. Both names and values are filled, but
    // count limits the library to "x" alone unless the 7z, password and encrypted-names case
    // raises it to 2.
    if (ComRef setProperties = handler.Query(kIidSetProperties)) {
        CPropVar values[2];
        values[0].SetUInt32(LevelForSetting(request.levelSetting));
        values[1].SetBool(true);
        PropVariant raw[2] = {values[0].get(), values[1].get()};
        const wchar_t* names[] = {L"x", L"he"};
        // Only 7z keeps its names encrypted ("he": the headers).
        const uint32_t count =
            request.encryptNames && request.archiveKind == 2 && !request.password.empty() ? 2 : 1;
        if (setProperties.Table<SetPropertiesVtbl>().SetProperties(setProperties.get(), names, raw, count) != kOk) {
            ShowArchiveStreamError(StreamErrorKind::Writing, outputName);
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
    }
    OutStreamOptions options;
    options.errorKind = StreamErrorKind::Writing;
    options.progress = request.progress;
    ComRef out = MakeOutStream(request.target, options);
    // The callback gets its first reference from Callback. The local ComRef, plus any references
    // the library takes, keep it alive until all are released.
    auto* callbackObject = new CArcUpdateCallback(image::ReadingDocument(ctx), items, request);
    ComRef callback = callbackObject->Callback();
    const HResult r = handler.Table<OutArchiveVtbl>().UpdateItems(handler.get(), out.get(), uint32_t(items.size()),
                                                                  callback.get());
    // Finish is called whatever UpdateItems returned.
    if (request.progress && request.progress->Finish) request.progress->Finish();
    const int32_t status = OperationStatus.load();
    // Success needs both a kOk call and no status raised by a stream or the callback along the
    // way.
    if (r == kOk && status == foundation::kStatusNone) return 1;
    if (r == kAbort || status == foundation::kStatusCancelled) {
        OperationStatus = foundation::kStatusCancelled;
        return 0;
    }
    // A status set earlier is kept, and no message is added here. Only a failure the library
    // returned with no status set gets a message, with a write fault as the last error when none
    // is set.
    if (status == foundation::kStatusNone) {
        // The library's own failure (a source it could not read, a method it refused).
        if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorWriteFault);
        ShowArchiveStreamError(StreamErrorKind::Writing, outputName);
        OperationStatus = foundation::kStatusFailed;
    }
    return -1;
}

}  // namespace containers::archive
