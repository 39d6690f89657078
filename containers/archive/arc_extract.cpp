#include "containers/archive/arc_extract.h"

#include <immintrin.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/tar_sparse.h"
#include "foundation/work_folder.h"
#include "foundation/language.h"
#include "foundation/operation_status.h"
#include "foundation/progress_log_services.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/pause_cancel.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"

namespace containers::archive {
namespace {

using foundation::OperationStatus;

// Makes the output an item is written into, when the item's data comes.
using TargetMaker = std::function<std::unique_ptr<OutputTarget>()>;

void SetStatus(int32_t status) {
    if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = status;
}

// Whether the archive's own file can be opened again for other threads: read
// from its file, not from inside a compressed stream, with nothing that could
// ask for a password on them.
bool ArchiveOpensAgain(const ArchiveLinkState& link) {
    return link.Listed() && !link.innerArchive && !link.anyEncrypted && link.outerFormat >= 0 &&
           link.items.size() > 1;
}

// Whether an item decodes apart from every other: any item of a non-solid
// archive, the only item of its block in a solid one.
bool ItemGoesBeside(const ArchiveLinkState& link, const ArchiveItemRecord& rec) {
    return ArchiveOpensAgain(link) && (!link.solid || rec.aloneInBlock) && !rec.stored && !rec.extractionFailed;
}

class CArcExtractCallback final : public ComObject {
public:
    CArcExtractCallback(image::ImageContext& ctx, ArchiveLinkState& link, StreamForItem streamFor, ItemResult onResult,
                        foundation::ProgressCallbacks* progress)
        : ctx_(ctx), link_(link), streamFor_(std::move(streamFor)), onResult_(std::move(onResult)),
          progress_(progress), extractView_{&kExtractTable, this}, passwordView_{&kPasswordTable, this} {
        TakeCallerOperation();
    }

    ComRef Callback() { return Ref(extractView_); }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidProgress) || SameGuid(iid, kIidArchiveExtractCallback))
            return &extractView_;
        if (SameGuid(iid, kIidCryptoGetTextPassword)) return &passwordView_;
        return nullptr;
    }

    HResult GetStream(uint32_t index, void** out, int32_t mode) {
        if (!out) return kInvalidArg;
        *out = nullptr;
        current_ = index;
        mode_ = mode;
        if (progress_ && image::WaitIfPaused(progress_) == 0) return kAbort;
        if (mode != ask_mode::kExtract) return kOk;
        ComRef stream;
        HResult r = streamFor_(index, stream);
        if (r != kOk) return r;
        if (stream && index < link_.items.size() && link_.items[index].sparse) {
            stream = WriteTarSparseItem(*link_.items[index].sparse, stream, r);
            if (r != kOk) return r;
        }
        *out = stream.Detach();
        return kOk;
    }
    HResult SetOperationResult(int32_t result) {
        JudgePassword(result);
        if (current_ != kNone && onResult_) onResult_(current_, result);
        if (result != op_result::kOk) {
            const bool encrypted = current_ < link_.items.size() && link_.items[current_].encrypted;
            const std::u16string message = OperationResultText(result, encrypted || link_.anyEncrypted);
            const std::u16string word = mode_ == ask_mode::kTest   ? foundation::GetLangString(1280, u"Testing")
                                        : mode_ == ask_mode::kSkip ? foundation::GetLangString(1290, u"Skipping")
                                                                   : foundation::GetLangString(1270, u"Extracting");
            std::u16string name;
            // The tree goes before the link when a document closes.
            if (ctx_.rootFolder && current_ < link_.items.size() && link_.items[current_].item)
                name = link_.items[current_].item->name.str();
            foundation::AddProgressLogLine(platform::Format(u"%s %s ...    %s", word, name, message));
        }
        current_ = kNone;
        return kOk;
    }
    HResult Password(wchar_t** password) { return GetLinkPassword(link_, ctx_, password); }

    // What an encrypted item's result says of the password given: one item
    // decoded proves it right; a failure before that, or one the library
    // names a wrong password, has it taken for wrong.
    void JudgePassword(int32_t result) {
        // A skipped item was not decoded; a tested one was.
        if (current_ >= link_.items.size() || !link_.passwordGiven || mode_ == ask_mode::kSkip) return;
        ArchiveItemRecord& rec = link_.items[current_];
        if (!rec.encrypted) return;
        if (result == op_result::kOk) {
            link_.passwordProven = true;
            return;
        }
        const bool dataFault = result == op_result::kDataError || result == op_result::kCrcError;
        if (result != op_result::kWrongPassword && !(dataFault && !link_.passwordProven.load())) return;
        link_.passwordRefused = true;
        rec.failedWithPassword = true;
    }

    static HResult TSetTotal(void*, uint64_t) { return kOk; }
    static HResult TSetCompleted(void*, const uint64_t*) { return kOk; }
    static HResult TGetStream(void* s, uint32_t i, void** o, int32_t m) {
        return Guarded(s, [&] { return OwnerOf<CArcExtractCallback>(s)->GetStream(i, o, m); });
    }
    static HResult TPrepare(void* s, int32_t m) {
        OwnerOf<CArcExtractCallback>(s)->mode_ = m;
        return kOk;
    }
    static HResult TResult(void* s, int32_t r) {
        return Guarded(s, [&] { return OwnerOf<CArcExtractCallback>(s)->SetOperationResult(r); });
    }
    static HResult TPassword(void* s, wchar_t** p) {
        return Guarded(s, [&] { return OwnerOf<CArcExtractCallback>(s)->Password(p); });
    }
    static constexpr ArchiveExtractCallbackVtbl kExtractTable{{kViewUnknown, TSetTotal, TSetCompleted}, TGetStream,
                                                              TPrepare, TResult};
    static constexpr CryptoGetTextPasswordVtbl kPasswordTable{kViewUnknown, TPassword};

    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    image::ImageContext& ctx_;
    ArchiveLinkState& link_;
    StreamForItem streamFor_;
    ItemResult onResult_;
    foundation::ProgressCallbacks* progress_;
    uint32_t current_ = kNone;
    int32_t mode_ = ask_mode::kExtract;
    ComView extractView_;
    ComView passwordView_;
};

// Writes an item's cache file, never past the room the cache has for it: an
// item of unknown size that outgrows it fails and is refused from then on.
class StoreTarget final : public OutputTarget {
public:
    StoreTarget(platform::FileHandle file, uint64_t room, std::shared_ptr<bool> overflow)
        : file_(file), room_(room), overflow_(std::move(overflow)) {}
    bool WriteAt(uint64_t position, const void* data, size_t size) override {
        if (position + size > room_) {
            *overflow_ = true;
            platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        if (platform::FileWriteAt(file_, position, data, size) != int64_t(size)) {
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorDiskFull);
            return false;
        }
        end_ = std::max(end_, position + size);
        return true;
    }
    bool SetSize(uint64_t size) override {
        end_ = size;
        return true;
    }
    uint64_t End() const override { return end_; }
    std::u16string Name() const override { return u"store"; }

private:
    platform::FileHandle file_;
    uint64_t room_;
    std::shared_ptr<bool> overflow_;
    uint64_t end_ = 0;
};

std::atomic<uint64_t> g_cacheLimit{kDefaultArchiveCacheLimit};

// A failure of the item or of the call, in the job's terms.
int Failed(int32_t status, std::u16string_view text) {
    if (!text.empty()) foundation::SetLastErrorText(text);
    if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
    SetStatus(status);
    return -1;
}

int CallResult(HResult r) {
    if (r == kAbort || OperationStatus.load() == foundation::kStatusCancelled) {
        SetStatus(foundation::kStatusCancelled);
        return 0;
    }
    return -1;
}

// The cache's side of one item being extracted into it.
struct StoreSlot {
    uint32_t index = 0;
    uint64_t reserved = 0;   // counted in the link's cacheBytes while it is written
    foundation::UniqueFile file;
    std::shared_ptr<uint64_t> written;
    std::shared_ptr<bool> overflow;
    bool cannotCreate = false;   // no cache file could be made
};

void Evict(ArchiveLinkState& link, ArchiveItemRecord& rec) {
    rec.cache.reset();
    link.cacheBytes -= std::min(link.cacheBytes, rec.storedBytes);
    rec.stored = false;
    rec.storedBytes = 0;
}

// Bytes the store's file system can still take; all bits set when unknown.
uint64_t StoreRoom(platform::FileHandle store) {
    struct statvfs fs {};
    if (!store || ::fstatvfs(platform::FileDescriptor(store), &fs) != 0) return UINT64_MAX;
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

// Makes room for `need` more bytes by dropping the least recently read items
// no reader holds open; false when they cannot make enough.
bool MakeRoom(ArchiveLinkState& link, uint64_t need, uint64_t limit) {
    while (link.cacheBytes + need > limit) {
        ArchiveItemRecord* oldest = nullptr;
        for (ArchiveItemRecord& rec : link.items)
            if (rec.stored && rec.readers == 0 && (!oldest || rec.lastUse < oldest->lastUse)) oldest = &rec;
        if (!oldest) return false;
        Evict(link, *oldest);
    }
    return true;
}

// The slot's item did not reach the cache: its reservation and file go; an
// item that outgrew the cache is refused from then on, any other failure is
// remembered when `failed`.
void DropSlot(ArchiveLinkState& link, StoreSlot& slot, bool failed) {
    if (!slot.written) return;
    link.cacheBytes -= std::min(link.cacheBytes, slot.reserved);
    slot.reserved = 0;
    slot.file.reset();
    slot.written.reset();
    if (slot.index >= link.items.size()) return;
    if (slot.overflow && *slot.overflow)
        link.items[slot.index].tooLarge = true;
    else if (failed)
        link.items[slot.index].extractionFailed = true;
}

// An output stream into a new cache file for item index (nothing when it is
// cached already, cannot be, or there is no room). Only the item a reader
// asks for (`mayEvict`) pushes others out; items the library reaches on the
// way are kept while they fit.
ComRef BeginStoreItem(ArchiveLinkState& link, uint32_t index, StoreSlot& slot,
                      foundation::ProgressCallbacks* progress, bool mayEvict) {
    if (index >= link.items.size()) return {};
    ArchiveItemRecord& rec = link.items[index];
    if (rec.stored || rec.extractionFailed || rec.tooLarge) return {};
    // A folder's data, or an item with no place in the tree, is never asked for.
    if (!rec.item || image::IsFolderItem(rec.item)) return {};
    const uint64_t limit = g_cacheLimit.load();
    const uint64_t need = rec.sizeKnown ? rec.size : 0;
    if (need > limit) {
        rec.tooLarge = true;
        return {};
    }
    // An item of unknown size may need all the room there is.
    if (mayEvict && !rec.sizeKnown) MakeRoom(link, limit, limit);
    if (mayEvict ? !MakeRoom(link, need, limit) : link.cacheBytes + need > limit) return {};
    foundation::UniqueFile file = foundation::OpenPrivateTempFile();
    if (!file) {
        slot.cannotCreate = true;
        SetStatus(foundation::kStatusCannotCreate);
        return {};
    }
    // A small sparse disk or a bomb may declare more than the disk holds: such
    // an item fails at once, rather than after filling the disk for everyone.
    if (rec.sizeKnown && rec.size > StoreRoom(file.get())) {
        rec.extractionFailed = true;
        platform::SetLastError(platform::kErrorDiskFull);
        return {};
    }
    const uint64_t room = limit - link.cacheBytes;
    link.cacheBytes += need;
    slot.index = index;
    slot.reserved = need;
    slot.file = std::move(file);
    slot.written = std::make_shared<uint64_t>(0);
    slot.overflow = std::make_shared<bool>(false);
    OutStreamOptions options;
    options.errorKind = StreamErrorKind::Extracting;
    options.progress = progress;
    options.showErrors = false;
    return MakeOutStream(std::make_shared<StoreTarget>(slot.file.get(), room, slot.overflow), options,
                         slot.written);
}

void EndStoreItem(ArchiveLinkState& link, uint32_t index, int32_t result, StoreSlot& slot) {
    if (index >= link.items.size()) return;
    ArchiveItemRecord& rec = link.items[index];
    const bool encrypted = rec.encrypted || link.anyEncrypted;
    if (!slot.written || slot.index != index) {
        if (result != op_result::kOk) {
            rec.extractionFailed = true;
            if (rec.failureText.empty()) rec.failureText = OperationResultText(result, encrypted);
        }
        return;
    }
    const uint64_t delivered = *slot.written;
    // Delivered bytes must match a declared size (gzip declares it mod 2^32).
    if (result != op_result::kOk || (rec.sizeKnown && delivered != rec.size)) {
        if (rec.failureText.empty() && !*slot.overflow) rec.failureText = ItemFailureText(result, delivered, rec, encrypted);
        DropSlot(link, slot, true);
        return;
    }
    link.cacheBytes -= std::min(link.cacheBytes, slot.reserved);
    link.cacheBytes += delivered;
    rec.stored = true;
    rec.cache = std::move(slot.file);
    rec.storedBytes = delivered;
    rec.lastUse = ++link.useClock;
    slot.reserved = 0;
    slot.written.reset();
}

// Extracts the rows not yet cached into the cache (null: every item); `wanted`
// is the row a reader waits for.
HResult FillStore(image::ImageContext& ctx, ArchiveLinkState& link, const uint32_t* indices, uint32_t count,
                  uint32_t wanted, foundation::ProgressCallbacks* progress) {
    StopSolidPass(link);
    StoreSlot slot;
    auto streamFor = [&](uint32_t index, ComRef& stream) {
        stream = BeginStoreItem(link, index, slot, progress, index == wanted);
        return kOk;
    };
    auto onResult = [&](uint32_t index, int32_t result) { EndStoreItem(link, index, result, slot); };
    const HResult r = RunArchiveExtract(ctx, indices, count, streamFor, onResult, progress);
    // An item the library never finished is not extracted again.
    DropSlot(link, slot, r != kOk && r != kAbort);
    // Not the item's fault: it is tried again on the next read.
    return r == kOk && slot.cannotCreate ? kFail : r;
}

// The item in the cache: true, or false with the last error set. An item the
// cache cannot hold is refused with a message saying so, and logged.
bool EnsureStored(image::ImageContext& ctx, ArchiveLinkState& link, uint32_t row,
                  foundation::ProgressCallbacks* progress, HResult& callResult) {
    callResult = kOk;
    ArchiveItemRecord& rec = link.items[row];
    if (!rec.stored && !rec.extractionFailed && !rec.tooLarge) {
        if (link.solid && link.items.size() > 1 && !link.solidExtracted) {
            link.solidExtracted = true;
            callResult = FillStore(ctx, link, nullptr, 0, row, progress);
        } else {
            callResult = FillStore(ctx, link, &row, 1, row, progress);
        }
    }
    if (rec.stored) {
        rec.lastUse = ++link.useClock;
        return true;
    }
    const uint64_t limit = g_cacheLimit.load();
    const std::u16string name = rec.item ? rec.item->name.str() : std::u16string();
    std::u16string refusal;
    if (rec.tooLarge) {
        refusal = platform::Format(
            u"\"%s\" is larger than the %I64d bytes kept for the items of an open archive; extract it instead.",
            name, int64_t(limit));
    } else if (callResult == kOk && !rec.extractionFailed && rec.sizeKnown && link.cacheBytes + rec.size > limit) {
        refusal = platform::Format(
            u"\"%s\" does not fit beside the items open from this archive (%I64d bytes are kept for them).", name,
            int64_t(limit));
    } else if (callResult == kOk && !rec.extractionFailed) {
        rec.extractionFailed = true;
    }
    if (refusal.empty() && rec.extractionFailed && !rec.failureText.empty())
        foundation::SetLastErrorText(rec.failureText);
    if (!refusal.empty()) {
        foundation::SetLastErrorText(refusal);
        platform::SetLastError(platform::kErrorDiskFull);
        foundation::AddProgressLogLine(refusal);
    }
    return false;
}

// Waits under `guard` until `ready`: a short while by looking again, then
// asleep. The pass and the job hand each file to one another; a file of a
// few bytes is over in microseconds, and a sleep and a wake-up for each cost
// more than the files themselves.
template <typename Ready>
void WaitHandOver(std::unique_lock<std::mutex>& guard, std::condition_variable& changed, Ready ready) {
    constexpr int kLooks = 64;
    for (int look = 0; look < kLooks && !ready(); ++look) {
        guard.unlock();
        for (int i = 0; i < 32; ++i) _mm_pause();
        guard.lock();
    }
    changed.wait(guard, ready);
}

}  // namespace

// One pass of the library over a solid archive, on a worker thread, for the
// extraction job: the item the job asks for is written straight into its
// file; an item the library reaches first goes to the store, to be copied
// when the job asks for it. A solid block is thus decoded once, and the data
// of an archive extracted in the library's order are written once.
struct SolidPass {
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
    // The record of the operation that started the worker, which it works under.
    std::shared_ptr<foundation::OperationRecord> record;
    bool running = false;
    bool stop = false;
    HResult passResult = kOk;
    // The request of the job: wanted < 0 when none.
    int64_t wanted = -1;
    TargetMaker makeTarget;   // the job's output of the item wanted
    foundation::ProgressCallbacks* progress = nullptr;
    bool answered = false;
    bool reached = false;
    int32_t itemResult = -1;
    std::shared_ptr<uint64_t> written;
    int64_t direct = -1;              // the item being written into the job's file
    std::vector<bool> delivered;      // written into a job's file (not in the store)
    StoreSlot slot;

    ~SolidPass() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }

    void Run(image::ImageContext* ctx, ArchiveLinkState* link) {
        auto streamFor = [&](uint32_t index, ComRef& stream) -> HResult {
            std::unique_lock<std::mutex> guard(lock);
            if (index >= link->items.size() || index >= delivered.size()) return kOk;
            const ArchiveItemRecord& rec = link->items[index];
            if (rec.stored || rec.extractionFailed || delivered[index]) return kOk;
            // Nothing is decoded ahead of what the job asks for.
            WaitHandOver(guard, changed, [&] { return stop || wanted >= 0; });
            if (stop) return kAbort;
            if (wanted == int64_t(index)) {
                direct = index;
                written = std::make_shared<uint64_t>(0);
                OutStreamOptions options;
                options.errorKind = StreamErrorKind::Extracting;
                options.progress = progress;
                options.reportWrites = true;
                options.showErrors = false;
                stream = MakeOutStream(makeTarget(), options, written);
                return kOk;
            }
            stream = BeginStoreItem(*link, index, slot, nullptr, false);
            return kOk;
        };
        auto onResult = [&](uint32_t index, int32_t result) {
            std::lock_guard<std::mutex> guard(lock);
            if (direct == int64_t(index)) {
                direct = -1;
                if (index < delivered.size()) delivered[index] = true;
                itemResult = result;
                reached = true;
                answered = true;
                wanted = -1;
                changed.notify_all();
                return;
            }
            EndStoreItem(*link, index, result, slot);
        };
        // Items of a block of their own are extracted beside the pass, each
        // through an instance of its own: the pass leaves their blocks alone.
        std::vector<uint32_t> indices;
        bool some = false;
        for (uint32_t i = 0; i < link->items.size(); ++i) {
            if (ItemGoesBeside(*link, link->items[i])) some = true;
            else indices.push_back(i);
        }
        const HResult r = some ? RunArchiveExtract(*ctx, indices.data(), uint32_t(indices.size()), streamFor, onResult,
                                                   nullptr)
                               : RunArchiveExtract(*ctx, nullptr, 0, streamFor, onResult, nullptr);
        std::lock_guard<std::mutex> guard(lock);
        DropSlot(*link, slot, r != kOk && r != kAbort);
        // An item cut off by a cancel is no item of the next pass.
        direct = -1;
        passResult = r;
        running = false;
        if (wanted >= 0) answered = true;
        changed.notify_all();
    }
};

namespace {

// The item through the pass: 1, 0 or -1 as ExtractArchiveItem; 2 when the
// pass did not write it (it is in the store now, or it must be extracted on
// its own).
int ExtractThroughPass(image::ImageContext& ctx, ArchiveLinkState& link, uint32_t row, const TargetMaker& makeTarget,
                       foundation::ProgressCallbacks* progress, HResult& passResult, int32_t& itemResult,
                       uint64_t& written) {
    if (!link.solidPass) link.solidPass = std::make_shared<SolidPass>();
    SolidPass& pass = *link.solidPass;
    std::unique_lock<std::mutex> guard(pass.lock);
    if (link.items[row].stored || link.items[row].extractionFailed) return 2;
    if (pass.delivered.size() > row && pass.delivered[row]) return 2;
    // A pass another operation started reports its failures and cancel to
    // that one: this operation starts a pass of its own.
    if (pass.running && pass.record != foundation::CurrentOperationRecord()) {
        guard.unlock();
        pass.Stop();
        guard.lock();
    }
    if (!pass.running) {
        if (pass.worker.joinable()) {
            guard.unlock();
            pass.worker.join();
            guard.lock();
        }
        pass.delivered.resize(link.items.size(), false);
        pass.stop = false;
        pass.direct = -1;
        pass.passResult = kOk;
        pass.running = true;
        pass.record = foundation::CurrentOperationRecord();
        pass.worker = std::thread(foundation::CarryOperation([&pass, &ctx, &link] { pass.Run(&ctx, &link); }));
    }
    pass.wanted = row;
    pass.makeTarget = makeTarget;
    pass.progress = progress;
    pass.answered = false;
    pass.reached = false;
    pass.itemResult = -1;
    pass.changed.notify_all();
    WaitHandOver(guard, pass.changed, [&] { return pass.answered; });
    pass.wanted = -1;
    pass.makeTarget = nullptr;
    passResult = pass.passResult;
    if (!pass.reached) return pass.running || passResult == kOk ? 2 : 3;
    itemResult = pass.itemResult;
    written = pass.written ? *pass.written : 0;
    return 1;
}

}  // namespace

std::u16string OperationResultText(int32_t result, bool encrypted) {
    switch (result) {
        case op_result::kOk: return {};
        case op_result::kUnsupportedMethod: return foundation::GetLangString(1320, u"Unsupported method!");
        case op_result::kDataError:
            return encrypted ? foundation::GetLangString(30660, u"Data error or wrong password!")
                             : foundation::GetLangString(1340, u"Data error!");
        case op_result::kCrcError: return foundation::GetLangString(1330, u"CRC failed!");
        case op_result::kWrongPassword: return foundation::GetLangString(30660, u"Data error or wrong password!");
        // The library's own texts for these; a number says more than "Unknown error!".
        case op_result::kUnavailable: return u"Unavailable data: a volume of the set is missing!";
        case op_result::kUnexpectedEnd: return u"Unexpected end of data!";
        case op_result::kDataAfterEnd: return u"There are some data after the end of the payload data!";
        case op_result::kIsNotArc: return u"Is not archive!";
        case op_result::kHeadersError: return u"Headers error!";
        default: return platform::Format(u"The archive library reported error %d!", int(result));
    }
}

std::u16string ItemFailureText(int32_t result, uint64_t written, const ArchiveItemRecord& rec, bool encrypted) {
    // Data that end early, or that run on, against the size the item
    // declares: its size is wrong, whatever else the library says of it.
    if (rec.sizeKnown && written != rec.size &&
        (result == op_result::kOk || (result == op_result::kUnexpectedEnd && written < rec.size)))
        return platform::Format(u"Wrong size: the item declares %I64d bytes, its data hold %I64d.", int64_t(rec.size),
                                int64_t(written));
    return OperationResultText(result == op_result::kOk ? op_result::kDataError : result, encrypted);
}

HResult RunArchiveExtract(image::ImageContext& ctx, const uint32_t* indices, uint32_t count, StreamForItem streamFor,
                          ItemResult onResult, foundation::ProgressCallbacks* progress) {
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || !link->Listed()) return kFail;
    auto* callback = new CArcExtractCallback(ctx, *link, std::move(streamFor), std::move(onResult), progress);
    ComRef ref = callback->Callback();
    void* archive = link->Listed();
    return TableOf<InArchiveVtbl>(archive).Extract(archive, indices, indices ? count : 0xFFFFFFFFu, 0, ref.get());
}

void StopSolidPass(image::ArchiveLink& link) {
    if (link.solidPass) link.solidPass->Stop();
    link.solidPass.reset();
}

bool ArchivePasswordRefused(const image::ImageContext& ctx) {
    const ArchiveLinkState* link = LinkOf(ctx);
    return link && link->passwordRefused.load();
}

void ForgetRefusedArchivePassword(image::ImageContext& ctx) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link) return;
    const bool declined = link->passwordAsked && !link->passwordGiven;
    if (!link->passwordRefused.load() && !declined) return;
    StopSolidPass(*link);
    link->passwordGiven = false;
    link->passwordAsked = false;
    foundation::WipeSecretText(link->password);
    link->passwordRefused = false;
    link->passwordProven = false;
    link->solidExtracted = false;
    for (ArchiveItemRecord& rec : link->items) {
        if (!rec.failedWithPassword) continue;
        rec.failedWithPassword = false;
        rec.extractionFailed = false;
        rec.failureText.clear();
    }
}

namespace {

// How an item extracted on its own is written: progress polled for pause and
// cancel; its writes reported to that progress, or, on a thread beside the
// job's, added to `tally`.
OutStreamOptions ItemStreamOptions(foundation::ProgressCallbacks* progress, std::atomic<int64_t>* tally) {
    OutStreamOptions options;
    options.errorKind = StreamErrorKind::Extracting;
    options.progress = progress;
    options.tally = tally;
    options.reportWrites = tally == nullptr;
    options.showErrors = false;
    return options;
}

// Item `row` extracted alone by `archive` (the link's own or one opened
// again) into the target `makeTarget` makes.
HResult ExtractAlone(image::ImageContext& ctx, ArchiveLinkState& link, void* archive, uint32_t row,
                     const TargetMaker& makeTarget, const OutStreamOptions& options,
                     foundation::ProgressCallbacks* progress, int32_t& itemResult, uint64_t& written) {
    auto count = std::make_shared<uint64_t>(0);
    itemResult = -1;
    auto streamFor = [&](uint32_t index, ComRef& stream) {
        if (index != row) return kOk;
        stream = MakeOutStream(makeTarget(), options, count);
        return kOk;
    };
    auto onResult = [&](uint32_t index, int32_t result) {
        if (index == row) itemResult = result;
    };
    auto* callback = new CArcExtractCallback(ctx, link, std::move(streamFor), std::move(onResult), progress);
    ComRef ref = callback->Callback();
    const HResult r = TableOf<InArchiveVtbl>(archive).Extract(archive, &row, 1, 0, ref.get());
    written = *count;
    return r;
}

// The library's answer for one item, in the job's terms; `markFailed` notes
// the item as one never to extract again.
template <typename Mark>
int JudgeItem(HResult r, int32_t itemResult, uint64_t written, const ArchiveItemRecord& rec, bool encrypted,
              Mark markFailed) {
    if (r != kOk && itemResult == -1) {
        if (CallResult(r) == 0) return 0;
        if (OperationStatus.load() == foundation::kStatusWriteFailed) {
            // The output's fault, not the item's: the system's text says why.
            markFailed(std::u16string());
            return -1;
        }
        const std::u16string text = OperationResultText(op_result::kDataError, encrypted);
        markFailed(text);
        return Failed(foundation::kStatusSourceReadFailed, text);
    }
    if (itemResult != op_result::kOk || (rec.sizeKnown && written != rec.size)) {
        const std::u16string text =
            ItemFailureText(itemResult < 0 ? op_result::kDataError : itemResult, written, rec, encrypted);
        markFailed(text);
        return Failed(foundation::kStatusSourceReadFailed, text);
    }
    return 1;
}

// ExtractArchiveItem into the target `makeTarget` makes (once, or not at all).
int ExtractArchiveItemInto(image::ImageContext& ctx, const image::ImageItem& item, const TargetMaker& makeTarget,
                           foundation::ProgressCallbacks* progress) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || item.archiveIndex < 0 || size_t(item.archiveIndex) >= link->items.size())
        return Failed(foundation::kStatusSourceReadFailed, {});
    const uint32_t row = uint32_t(item.archiveIndex);
    ArchiveItemRecord& rec = link->items[row];
    const bool encrypted = rec.encrypted || link->anyEncrypted;
    const auto failedText = [&] {
        return rec.failureText.empty() ? OperationResultText(op_result::kDataError, encrypted) : rec.failureText;
    };
    // The library's answer for the item, in the job's terms (under the
    // document's lock already).
    const auto judge = [&](HResult r, int32_t itemResult, uint64_t written) {
        const int result = JudgeItem(r, itemResult, written, rec, encrypted, [&](std::u16string text) {
            rec.extractionFailed = true;
            if (rec.failureText.empty()) rec.failureText = std::move(text);
        });
        // A solid block decoded with a wrong password may fail as a whole,
        // with no result for the item: before any item proved the password,
        // that too is taken for a wrong one.
        if (result == -1 && encrypted && link->passwordGiven && !link->passwordProven.load() &&
            OperationStatus.load() == foundation::kStatusSourceReadFailed) {
            link->passwordRefused = true;
            rec.failedWithPassword = true;
        }
        return result;
    };

    if (rec.extractionFailed) return Failed(foundation::kStatusSourceReadFailed, failedText());
    if (!rec.stored && link->solid && link->items.size() > 1) {
        HResult passResult = kOk;
        int32_t itemResult = -1;
        uint64_t written = 0;
        const int through = ExtractThroughPass(ctx, *link, row, makeTarget, progress, passResult, itemResult, written);
        if (through == 1) return judge(kOk, itemResult, written);
        if (through == 3) return judge(passResult, -1, 0);
        if (through == -1) return Failed(foundation::kStatusCannotCreate, {});
    }
    if (rec.extractionFailed) return Failed(foundation::kStatusSourceReadFailed, failedText());
    if (rec.stored) {
        std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(rec.storedBytes, 1u << 20)));
        const std::unique_ptr<OutputTarget> target = makeTarget();
        for (uint64_t done = 0; done < rec.storedBytes;) {
            if (image::WaitIfPaused(progress) == 0) return 0;
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), rec.storedBytes - done));
            if (platform::FileReadAt(rec.cache.get(), done, buffer.data(), n) != int64_t(n))
                return Failed(foundation::kStatusSourceReadFailed, {});
            if (!target->WriteAt(done, buffer.data(), n)) return Failed(foundation::kStatusWriteFailed, {});
            done += n;
            if (progress && progress->AddDone) progress->AddDone(int64_t(n));
        }
        return 1;
    }

    // On its own: straight into the file.
    StopSolidPass(*link);
    if (!link->Listed()) return Failed(foundation::kStatusSourceReadFailed, {});
    int32_t itemResult = -1;
    uint64_t written = 0;
    const HResult r = ExtractAlone(ctx, *link, link->Listed(), row, makeTarget, ItemStreamOptions(progress, nullptr),
                                   progress, itemResult, written);
    return judge(r, r == kOk && itemResult == -1 ? op_result::kDataError : itemResult, written);
}

}  // namespace

int ExtractArchiveItem(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                       foundation::ProgressCallbacks* progress) {
    // The only item of its solid block is decoded beside the job's pass
    // over the other blocks, never by stopping that pass.
    if (ArchiveItemExtractsBeside(ctx, item)) {
        const ArchiveLinkState* link = LinkOf(ctx);
        if (link && link->solid) return ExtractArchiveItemBeside(ctx, item, out, progress, nullptr);
    }
    const std::u16string name = item.name.str();
    return ExtractArchiveItemInto(ctx, item, [out, &name] { return MakeFileTarget(out, name, FileTargetKind::Sparse); }, progress);
}

bool ArchiveItemDecodesIntoMemory(image::ImageContext& ctx, const image::ImageItem& item, uint64_t limit) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    const ArchiveLinkState* link = LinkOf(ctx);
    if (!link || !link->solid || link->items.size() < 2 || item.archiveIndex < 0 ||
        size_t(item.archiveIndex) >= link->items.size())
        return false;
    const ArchiveItemRecord& rec = link->items[size_t(item.archiveIndex)];
    return rec.sizeKnown && rec.size <= limit && !rec.extractionFailed;
}

int ExtractArchiveItemToMemory(image::ImageContext& ctx, const image::ImageItem& item, std::vector<uint8_t>& bytes,
                               uint64_t limit, foundation::ProgressCallbacks* progress) {
    const std::u16string name = item.name.str();
    return ExtractArchiveItemInto(ctx, item,
                                  [&bytes, limit, &name] {
                                      bytes.clear();
                                      return MakeMemoryTarget(bytes, limit, name);
                                  },
                                  progress);
}

// Instances of the archive opened again for items that decode apart, each
// used by one call at a time; kept for the next call until the link closes.
struct SideArchives {
    std::mutex lock;
    std::vector<ComRef> free;
};

bool ArchiveExtractsBeside(const image::ImageContext& ctx) {
    const ArchiveLinkState* link = LinkOf(ctx);
    return link && !link->solid && ArchiveOpensAgain(*link);
}

bool ArchiveItemExtractsBeside(image::ImageContext& ctx, const image::ImageItem& item) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    const ArchiveLinkState* link = LinkOf(ctx);
    return link && item.archiveIndex >= 0 && size_t(item.archiveIndex) < link->items.size() &&
           ItemGoesBeside(*link, link->items[size_t(item.archiveIndex)]);
}

int ExtractArchiveItemBeside(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                             foundation::ProgressCallbacks* progress, std::atomic<int64_t>* tally) {
    ArchiveLinkState* link = nullptr;
    std::shared_ptr<SideArchives> sides;
    {
        std::lock_guard<std::mutex> guard(ctx.lock);
        link = LinkOf(ctx);
        if (!link || item.archiveIndex < 0 || size_t(item.archiveIndex) >= link->items.size())
            return Failed(foundation::kStatusSourceReadFailed, {});
        // An item in the cache or refused already goes the usual way.
        if (!ItemGoesBeside(*link, link->items[size_t(item.archiveIndex)])) sides.reset();
        else {
            if (!link->sideArchives) link->sideArchives = std::make_shared<SideArchives>();
            sides = link->sideArchives;
        }
    }
    // The usual way reports through the progress's callbacks, which are the
    // job thread's: it gets none here, and the bytes are counted after.
    const std::u16string name = item.name.str();
    const auto usualWay = [&] {
        const int result = ExtractArchiveItemInto(
            ctx, item, [out, &name] { return MakeFileTarget(out, name, FileTargetKind::Sparse); }, tally ? nullptr : progress);
        if (result == 1 && tally) tally->fetch_add(item.size > 0 ? item.size : 0, std::memory_order_relaxed);
        return result;
    };
    if (!sides) return usualWay();
    ComRef archive;
    {
        std::lock_guard<std::mutex> guard(sides->lock);
        if (!sides->free.empty()) {
            archive = std::move(sides->free.back());
            sides->free.pop_back();
        }
    }
    if (!archive) archive = OpenArchiveAgain(ctx);
    // The file could not be opened again: the usual way, one item at a time.
    if (!archive) return usualWay();

    const uint32_t row = uint32_t(item.archiveIndex);
    ArchiveItemRecord& rec = link->items[row];
    const bool encrypted = rec.encrypted || link->anyEncrypted;
    int32_t itemResult = -1;
    uint64_t written = 0;
    const HResult r = ExtractAlone(ctx, *link, archive.get(), row, [out, &name] { return MakeFileTarget(out, name, FileTargetKind::Sparse); },
                                   ItemStreamOptions(progress, tally), progress, itemResult, written);
    {
        std::lock_guard<std::mutex> guard(sides->lock);
        sides->free.push_back(std::move(archive));
    }
    return JudgeItem(r, itemResult, written, rec, encrypted, [&](std::u16string text) {
        std::lock_guard<std::mutex> guard(ctx.lock);
        rec.extractionFailed = true;
        if (rec.failureText.empty()) rec.failureText = std::move(text);
    });
}

void CloseSideArchives(image::ArchiveLink& link) {
    if (!link.sideArchives) return;
    std::lock_guard<std::mutex> guard(link.sideArchives->lock);
    // Close before release, as the link's own archive.
    for (ComRef& archive : link.sideArchives->free) archive.Table<InArchiveVtbl>().Close(archive.get());
    link.sideArchives->free.clear();
}

int64_t ReadArchiveItemData(image::ImageContext& ctx, int32_t row, uint8_t* buffer, uint64_t offset, uint64_t count) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || row < 0 || size_t(row) >= link->items.size()) return -1;
    ArchiveItemRecord& rec = link->items[size_t(row)];
    // An item refused at listing (a link to nowhere) is no empty file either.
    if (rec.sizeKnown && rec.size == 0 && !rec.extractionFailed) return 0;
    // An item whose decoded bytes may be wrong is not served as sound data.
    if (rec.streamSuspect) {
        const std::u16string name = rec.item ? rec.item->name.str() : std::u16string();
        foundation::SetLastErrorText(u"\"" + name + u"\" was read from damaged compressed data: its bytes may be wrong.");
        platform::SetLastError(platform::kErrorCrc);
        return -1;
    }
    HResult r = kOk;
    if (!EnsureStored(ctx, *link, uint32_t(row), nullptr, r)) return -1;
    if (offset >= rec.storedBytes) return 0;
    const uint64_t n = std::min(count, rec.storedBytes - offset);
    if (n > uint64_t(SIZE_MAX)) return -1;
    if (platform::FileReadAt(rec.cache.get(), offset, buffer, size_t(n)) != int64_t(n)) return -1;
    return int64_t(n);
}

void HoldArchiveItem(image::ImageContext& ctx, const image::ImageItem& item, bool held) {
    std::lock_guard<std::mutex> guard(ctx.lock);
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || item.archiveIndex < 0 || size_t(item.archiveIndex) >= link->items.size()) return;
    int32_t& readers = link->items[size_t(item.archiveIndex)].readers;
    readers = held ? readers + 1 : std::max(readers - 1, 0);
}

uint64_t SetArchiveCacheLimit(uint64_t bytes) { return g_cacheLimit.exchange(bytes); }

}  // namespace containers::archive
