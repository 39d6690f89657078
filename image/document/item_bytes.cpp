/*
 * Reads a document item's bytes from wherever they live: its memory copy, its disk file, the
 * document's ISO 9660 extents, or the entry a file-system or archive kind installed in a
 * process-wide table indexed by ItemReaderKind. ItemByteReader is the per-item worker. It pairs
 * the kind's hold calls with its own lifetime, turns a stream-only kind into a temporary file read
 * in ranges, and feeds completed reads to the item's whole-data check in offset order.
 * WriterItemSource wraps it for the writers: Open must come before Read for each item, and
 * failures are reported through the shared OperationStatus and message boxes. WriteItemData copies
 * a whole item in one-megabyte steps with pause, cancel and progress.
 */
#include "image/document/item_bytes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/work_folder.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/pause_cancel.h"
#include "image/iso/iso_reader.h"
#include "platform/format.h"
#include "platform/last_error.h"

namespace image {
namespace {

// Bytes read and written per step when an item is copied in ranges: large
// enough that a contiguous file costs few requests, small enough that cancel
// answers at once.
constexpr uint64_t kCopyStepBytes = uint64_t(1) << 20;

// Ranges of an item kept for its whole-data check while the bytes before
// them are not yet read: a kernel's read-ahead out of order fits many times;
// a reader that jumps about leaves the item unchecked rather than held.
constexpr uint64_t kCheckAheadLimitBytes = uint64_t(16) << 20;

// Each pointer is loaded and exchanged on its own, so an entry is not replaced as one unit.
struct AtomicEntry {
    std::atomic<ReadItemRange> readRange{nullptr};
    std::atomic<StreamItemData> stream{nullptr};
    std::atomic<HoldItem> hold{nullptr};
    std::atomic<ListItemImageRuns> imageRuns{nullptr};
    std::atomic<BeginItemDataCheck> check{nullptr};
};

// A function-local static, built on first use; slot i belongs to the kind whose enum value is i.
std::array<AtomicEntry, size_t(ItemReaderKind::Count)>& Table() {
    static std::array<AtomicEntry, size_t(ItemReaderKind::Count)> table;
    return table;
}

// Language-table id of the size-changed message; the English text at its use is the fallback.
constexpr uint32_t kStringFileSizeChanged = 1430;

// The first failure of an operation is the one reported.
void Fail(int32_t status) {
    // Later failures leave an already recorded status in place.
    if (foundation::OperationStatus.load() == foundation::kStatusNone) foundation::OperationStatus = status;
}

// Callers compare the -1 with 0 or return it; the last error says why.
int64_t NotSupported() {
    platform::SetLastError(platform::kErrorNotSupported);
    return -1;
}

}  // namespace

// The order of the tests decides mixed cases. A Video CD track file goes first; a document holding
// both an NTFS and a UDF state reads through NTFS; anything unmatched falls back to ISO 9660.
ItemReaderKind ReaderKindOf(const ImageContext& ctx, const ImageItem& item) {
    if (item.sourceMarker > kVideoCdMarker) return ItemReaderKind::VideoCdTrack;
    if (ctx.formatCode == format_code::kWim || ctx.wimState) return ItemReaderKind::Wim;
    if (ctx.formatCode == format_code::kArchive || ctx.archiveLink) return ItemReaderKind::Archive;
    if (ctx.ntfsState) return ItemReaderKind::Ntfs;
    if (ctx.ext2State) return ItemReaderKind::Ext2;
    if (ctx.fatState) return ItemReaderKind::Fat;
    // A hybrid disc keeps its Mac volume while its ISO 9660 tree is shown.
    if (ctx.hfsPlusVolume && ctx.macFileSystem == 2) return ItemReaderKind::HfsPlus;
    if (ctx.hfsVolume && ctx.macFileSystem == 1) return ItemReaderKind::Hfs;
    if (ctx.udfState) return ItemReaderKind::Udf;
    return ItemReaderKind::Iso;
}

ItemReaderEntry GetItemReader(ItemReaderKind kind) {
    // An out-of-range kind yields an empty entry, which callers treat as no reader.
    if (kind >= ItemReaderKind::Count) return {};
    const AtomicEntry& e = Table()[size_t(kind)];
    return {e.readRange.load(), e.stream.load(), e.hold.load(), e.imageRuns.load(), e.check.load()};
}

ItemReaderEntry SetItemReader(ItemReaderKind kind, ItemReaderEntry entry) {
    if (kind >= ItemReaderKind::Count) return {};
    AtomicEntry& e = Table()[size_t(kind)];
    // The previous entry is returned so that a caller can put it back.
    return {e.readRange.exchange(entry.readRange), e.stream.exchange(entry.stream), e.hold.exchange(entry.hold),
            e.imageRuns.exchange(entry.imageRuns), e.check.exchange(entry.check)};
}

bool ItemImageRuns(ImageContext& ctx, const ImageItem& item, std::vector<ItemImageRun>& runs) {
    runs.clear();
    // Items in memory or in a disk file have no runs in the image.
    if (!item.memoryData.empty() || IsItemFromDiskFile(&ctx, &item)) return false;
    const ListItemImageRuns list = GetItemReader(ReaderKindOf(ctx, item)).imageRuns;
    if (list && list(ctx, item, runs)) {
        // Runs that do not add up to the item would write a file of another size.
        uint64_t total = 0;
        for (const ItemImageRun& run : runs) total += run.bytes;
        // For example, runs of 4096 and 1000 bytes pass for a 5096-byte item, while a single
        // 4096-byte run is discarded.
        if (total == ItemDataBytes(ctx, item)) return true;
    }
    runs.clear();
    return false;
}

uint64_t ItemDataBytes(ImageContext& ctx, const ImageItem& item) {
    const int64_t size = GetItemDataSize(&ctx, &item);
    // A negative size becomes 0, so every reader treats the item as empty.
    return size > 0 ? uint64_t(size) : 0;
}

ItemByteReader::ItemByteReader(ImageContext& ctx, const ImageItem& item) : ctx_(ctx), item_(item) {
    // Memory and disk items need no hold and no check.
    if (!item_.memoryData.empty() || IsItemFromDiskFile(&ctx_, &item_)) return;
    const ItemReaderEntry entry = GetItemReader(ReaderKindOf(ctx_, item_));
    hold_ = entry.hold;
    // Paired with the hold(false) in the destructor, so the kind keeps the item for as long as
    // this reader lives.
    if (hold_) hold_(ctx_, item_, true);
    // A kind read in ranges checks its items here; one read through its
    // stream is checked by the stream.
    if (entry.check && entry.readRange) check_ = entry.check(ctx_, item_);
}

ItemByteReader::~ItemByteReader() {
    if (hold_) hold_(ctx_, item_, false);
}

bool ItemByteReader::OpenDiskFile() {
    if (!disk_) disk_.reset(foundation::OpenFileForRead(item_.diskPath));
    return bool(disk_);
}

// The whole item is streamed once into a private temporary file and kept in temp_, so later reads
// reuse it. A stream result other than 1, including a cancel, fails the read.
bool ItemByteReader::Materialise() {
    if (temp_) return true;
    const StreamItemData stream = GetItemReader(ReaderKindOf(ctx_, item_)).stream;
    if (!stream) return NotSupported() == 0;
    foundation::UniqueFile temp = foundation::OpenPrivateTempFile();
    if (!temp) return false;
    if (stream(ctx_, item_, temp.get(), nullptr) != 1) {
        if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
        return false;
    }
    temp_ = std::move(temp);
    return true;
}

int64_t ItemByteReader::Read(uint64_t offset, uint8_t* buffer, uint64_t count) {
    const uint64_t size = ItemDataBytes(ctx_, item_);
    // A read at or past the end, or of zero bytes, returns 0 and is not a failure.
    if (offset >= size || count == 0) return 0;
    // For example, with size 5000, offset 4096 and count 4096, want is 904.
    const uint64_t want = std::min(count, size - offset);
    int64_t got = -1;
    if (!item_.memoryData.empty()) {
        // A memory copy shorter than the size yields fewer bytes than wanted, which fails below.
        const uint64_t have = item_.memoryData.size() > offset ? item_.memoryData.size() - offset : 0;
        got = int64_t(std::min(want, have));
        std::memcpy(buffer, item_.memoryData.data() + offset, size_t(got));
    } else if (IsItemFromDiskFile(&ctx_, &item_)) {
        if (!OpenDiskFile()) return -1;
        got = foundation::ReadFileAtCount(disk_.get(), buffer, offset, size_t(want));
    } else {
        const ItemReaderKind kind = ReaderKindOf(ctx_, item_);
        const ItemReaderEntry entry = GetItemReader(kind);
        // ISO 9660 items always go through ReadIsoItemBytes, whatever entry is installed for the
        // kind.
        if (kind == ItemReaderKind::Iso) {
            got = ReadIsoItemBytes(ctx_, item_, offset, buffer, want);
        } else if (entry.readRange) {
            got = entry.readRange(ctx_, item_, offset, buffer, want);
        } else if (entry.stream) {
            if (!Materialise()) return -1;
            got = foundation::ReadFileAtCount(temp_.get(), buffer, offset, size_t(want));
        } else {
            return NotSupported();
        }
    }
    // Fewer bytes than the item holds is a failure, never a short file that
    // looks complete; so are bytes that fail the item's check.
    if (got >= 0 && uint64_t(got) == want && !Check(offset, buffer, want)) {
        platform::SetLastError(platform::kErrorCrc);
        return -1;
    }
    if (got < 0 || uint64_t(got) < want) {
        NameDamageOfFailedRead(ctx_);
        if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
        return -1;
    }
    return got;
}

// Once the check has failed, every later read fails. A range beyond checkedBytes_ is held only
// while the held total stays within 16 MiB and no range at that offset is held yet; otherwise it
// is dropped. If the gap is never read again, the item stays unchecked.
bool ItemByteReader::Check(uint64_t offset, const uint8_t* data, uint64_t bytes) {
    if (checkFailed_) return false;
    if (!check_) return true;
    if (offset > checkedBytes_) {
        if (aheadBytes_ + bytes <= kCheckAheadLimitBytes && !ahead_.count(offset)) {
            ahead_.emplace(offset, std::vector<uint8_t>(data, data + bytes));
            aheadBytes_ += bytes;
        }
        return true;
    }
    Feed(offset, data, bytes);
    // Held ranges that the in-order bytes now reach are drained. For example, after reading 0–1
    // MiB, then 2–3 MiB (held), then 1–2 MiB, the held range is fed right after.
    while (!ahead_.empty() && ahead_.begin()->first <= checkedBytes_) {
        auto node = ahead_.extract(ahead_.begin());
        aheadBytes_ -= node.mapped().size();
        Feed(node.key(), node.mapped().data(), node.mapped().size());
    }
    if (checkedBytes_ < ItemDataBytes(ctx_, item_)) return true;
    // Matches is asked exactly once, when checkedBytes_ reaches the item's size; the check is then
    // released.
    checkFailed_ = !check_->Matches();
    check_.reset();
    ahead_.clear();
    aheadBytes_ = 0;
    return !checkFailed_;
}

void ItemByteReader::Feed(uint64_t offset, const uint8_t* data, uint64_t bytes) {
    // The caller guarantees offset <= checkedBytes_. Only the part past checkedBytes_ is added:
    // with 4096 checked, a range at 0 of 8192 bytes adds its last 4096.
    if (offset + bytes <= checkedBytes_) return;
    const uint64_t skip = checkedBytes_ - offset;
    check_->Add(data + skip, size_t(bytes - skip));
    checkedBytes_ = offset + bytes;
}

// ReadingDocument drops const, so reading can move file positions and fill caches.
WriterItemSource::WriterItemSource(const ImageContext& ctx) : ctx_(ReadingDocument(ctx)) {}

bool WriterItemSource::Open(const ImageItem* item, bool checkSize) {
    item_ = item;
    // A fresh reader for each item releases the previous item's hold and check.
    reader_ = std::make_unique<ItemByteReader>(ctx_, *item);
    // The disk file is opened here so that a failure can name the path and the size can be
    // compared; the reader then adopts the handle instead of opening the file again.
    if (item->memoryData.empty() && IsItemFromDiskFile(&ctx_, item)) {
        foundation::UniqueFile file(foundation::OpenFileForRead(item->diskPath));
        if (!file) {
            Fail(foundation::kStatusSourceOpenFailed);
            foundation::ShowLastError(item->diskPath);
            return false;
        }
        if (checkSize && foundation::GetFileSize64(file.get()) != item->size) {
            Fail(foundation::kStatusSourceReadFailed);
            foundation::AppMessageBox(
                platform::Format(u"%s\r\n\r\n%s", item->diskPath,
                                 foundation::GetLangString(kStringFileSizeChanged, u"File size changed.")),
                foundation::kMbIconStop);
            return false;
        }
        reader_->AdoptDiskFile(std::move(file));
    }
    return true;
}

bool WriterItemSource::Read(uint64_t offset, uint8_t* out, size_t n) {
    // Writers place the item's recorded size, whatever form a reader shows.
    const uint64_t size = item_->size > 0 ? uint64_t(item_->size) : 0;
    // For example, with item size 3000 and a 2048-byte sector at offset 2048, avail is 952 and
    // 1096 zero bytes follow.
    const size_t avail = offset >= size ? 0 : size_t(std::min<uint64_t>(n, size - offset));
    std::memset(out + avail, 0, n - avail);
    if (avail == 0) return true;
    if (reader_->Read(offset, out, avail) != int64_t(avail)) {
        Fail(foundation::kStatusSourceReadFailed);
        if (IsItemFromDiskFile(&ctx_, item_)) foundation::ShowLastError(item_->diskPath);
        return false;
    }
    return true;
}

int64_t ReadItemBytes(ImageContext& ctx, const ImageItem& item, uint64_t offset, uint8_t* buffer, uint64_t count) {
    // Each call gets its own reader, so a check completes only if this one range covers the whole
    // item from offset 0.
    ItemByteReader reader(ctx, item);
    return reader.Read(offset, buffer, count);
}

int WriteItemData(ImageContext& ctx, const ImageItem& item, platform::FileHandle out,
                  foundation::ProgressCallbacks* progress) {
    if (item.memoryData.empty() && !IsItemFromDiskFile(&ctx, &item)) {
        const ItemReaderKind kind = ReaderKindOf(ctx, item);
        const ItemReaderEntry entry = GetItemReader(kind);
        // For non-ISO kinds the stream is preferred even when the kind also reads ranges.
        if (kind != ItemReaderKind::Iso && entry.stream) return entry.stream(ctx, item, out, progress);
        if (kind != ItemReaderKind::Iso && !entry.readRange) {
            platform::SetLastError(platform::kErrorNotSupported);
            foundation::OperationStatus = foundation::kStatusSourceReadFailed;
            return -1;
        }
    }
    const uint64_t size = ItemDataBytes(ctx, item);
    ItemByteReader reader(ctx, item);
    // An empty item skips the loop and returns 1 with nothing written.
    std::vector<uint8_t> buffer(size_t(std::min(size, kCopyStepBytes)));
    for (uint64_t done = 0; done < size;) {
        // A result of 0 means cancelled, which is passed on as 0.
        if (WaitIfPaused(progress) == 0) return 0;
        const uint64_t n = std::min(kCopyStepBytes, size - done);
        if (reader.Read(done, buffer.data(), n) != int64_t(n)) {
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorReadFault);
            foundation::OperationStatus = foundation::kStatusSourceReadFailed;
            return -1;
        }
        // Writes are positional at done, so out is filled from offset 0 in order.
        if (platform::FileWriteAt(out, done, buffer.data(), size_t(n)) != int64_t(n)) {
            if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorDiskFull);
            foundation::OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
        done += n;
        if (progress && progress->AddDone) progress->AddDone(int64_t(n));
    }
    return 1;
}

}  // namespace image
