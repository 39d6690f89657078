#pragma once
// Items leaving an archive opened through the library: an item written whole
// into a file (the extraction job's reader), and byte ranges of an item for
// the readers and writers that want them (a new archive made from an opened
// one). Ranges are served from a cache: one private temporary file per item in
// the work folder, under a limit on their total size, the least recently read
// items no reader holds open dropped to make room; an item larger than the
// limit is refused. A solid archive is extracted into it in one pass, keeping
// what fits, since each item of a solid block would otherwise decode the
// block from its start again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/archive/arc_com_object.h"
#include "foundation/progress_callbacks.h"
#include "platform/file.h"

namespace image {
struct ArchiveLink;
struct ImageContext;
struct ImageItem;
}  // namespace image

namespace containers::archive {

struct ArchiveItemRecord;

// The message of a per-item result of the library (1 unsupported method, 2
// data error, 3 CRC, 4 unavailable, 5 unexpected end, 6 data after the end,
// 7 not an archive, 8 headers error, 9 wrong password; others by number);
// "" for 0.
std::u16string OperationResultText(int32_t result, bool encrypted);

// Why an item's extraction failed: the library's result for it (0 when the
// library found nothing wrong), or the bytes its data held against the size
// it declares ("Wrong size: ...").
std::u16string ItemFailureText(int32_t result, uint64_t written, const ArchiveItemRecord& rec, bool encrypted);

// Drives the library's Extract over the listed archive. streamFor(index,
// stream) gives the output stream of an item (left empty: the item is
// skipped; a failure code ends the Extract); onResult(index, result) hears
// each item's result. Null indices: every item.
using StreamForItem = std::function<HResult(uint32_t index, ComRef& stream)>;
using ItemResult = std::function<void(uint32_t index, int32_t result)>;
HResult RunArchiveExtract(image::ImageContext& ctx, const uint32_t* indices, uint32_t count, StreamForItem streamFor,
                          ItemResult onResult, foundation::ProgressCallbacks* progress);

// Writes the whole data of an archive item into out (at offset 0). 1 done,
// 0 cancelled (OperationStatus 1), -1 failed (OperationStatus set, the last
// error text says why). An item that failed once is not extracted again.
int ExtractArchiveItem(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                       foundation::ProgressCallbacks* progress);

// Whether the item of a solid archive, of known size within `limit`, may be
// taken into memory with ExtractArchiveItemToMemory: the job then writes
// small files on its writer threads while the library's pass goes on.
bool ArchiveItemDecodesIntoMemory(image::ImageContext& ctx, const image::ImageItem& item, uint64_t limit);

// ExtractArchiveItem into `bytes` (at most `limit` of them) instead of a file.
int ExtractArchiveItemToMemory(image::ImageContext& ctx, const image::ImageItem& item, std::vector<uint8_t>& bytes,
                               uint64_t limit, foundation::ProgressCallbacks* progress);

// Ends the pass that extracts a solid archive for the extraction job (a
// worker thread), waiting for it. Called before the link closes.
void StopSolidPass(image::ArchiveLink& link);

// Whether an encrypted item failed under the password the archive was given
// before any decoded with it: the password is taken for wrong, and every
// other encrypted item would fail the same way.
bool ArchivePasswordRefused(const image::ImageContext& ctx);

// Lets go of a password found wrong, or of the user's refusal to give one, so
// that the next extraction asks again (the user is first asked whether to try
// again); the items that failed with it may then be extracted once more.
// Nothing changes for a password that works or was never asked for.
void ForgetRefusedArchivePassword(image::ImageContext& ctx);

// Whether the document's archive items may be extracted on several threads
// at once through ExtractArchiveItemBeside: a non-solid archive read from
// its own file (not from inside a compressed stream), with no encrypted item
// (nothing can ask for a password on those threads).
bool ArchiveExtractsBeside(const image::ImageContext& ctx);

// Whether this item may go through ExtractArchiveItemBeside: any item of
// such an archive, and in a solid 7z the only item of its block (a large file
// has one of its own), which decodes apart from the job's pass over the rest.
bool ArchiveItemExtractsBeside(image::ImageContext& ctx, const image::ImageItem& item);

// ExtractArchiveItem for a thread beside others: the item is decoded by an
// instance of the archive this call has to itself (one kept from an earlier
// call, or the archive opened again), so calls on several threads run side
// by side. Results as ExtractArchiveItem; `progress` is only polled for
// pause and cancel (its callbacks are the job's thread's), and the bytes
// written are added to `written` as they are.
int ExtractArchiveItemBeside(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                             foundation::ProgressCallbacks* progress, std::atomic<int64_t>* written);

// Closes the archive instances opened for ExtractArchiveItemBeside. Called
// before the link closes.
void CloseSideArchives(image::ArchiveLink& link);

// Bytes of item `row` from offset: the count copied (cut at the item's end),
// -1 when the item cannot be extracted or the cache cannot hold it (last
// error 112 and the last error text saying which; the refusal is logged).
int64_t ReadArchiveItemData(image::ImageContext& ctx, int32_t row, uint8_t* buffer, uint64_t offset, uint64_t count);

// A reader opens (held) or closes the item: an item held open is never
// dropped from the cache.
void HoldArchiveItem(image::ImageContext& ctx, const image::ImageItem& item, bool held);

// The limit on the cache of each opened archive; returns the one before.
inline constexpr uint64_t kDefaultArchiveCacheLimit = uint64_t(4) << 30;
uint64_t SetArchiveCacheLimit(uint64_t bytes);

}  // namespace containers::archive
