/*
 * Builds the item tree of a UDF volume breadth-first. The root's file entry is read and its
 * directory data parsed into file identifier descriptors. Each named one becomes an item, and each
 * subdirectory becomes a folder queued with its partition and block, so its entry is read again
 * when its turn comes. Damage is counted in the state (skipped entries, refused loops, files past
 * the end) and the walk goes on; only an unreadable root or a memory failure ends it. A visited
 * set, a depth cap and budgets for directory bytes and path units bound the work on a crafted
 * volume.
 */
#include "filesystems/udf/udf_directory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "filesystems/udf/udf_blocks.h"
#include "foundation/byte_cursor.h"
#include "foundation/byte_order.h"
#include "image/document/damage_note.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_record_layout.h"

namespace filesystems {
namespace {

using image::ImageContext;
using image::ImageFolder;
using image::ImageItem;
using image::UdfState;

// File identifier descriptor (ECMA-167 4/14.4).
constexpr size_t kFidCharacteristics = 18;
constexpr size_t kFidNameLength = 19;
constexpr size_t kFidIcbBlock = 24;
constexpr size_t kFidIcbPartition = 28;
constexpr size_t kFidImplementationUseLength = 36;
constexpr size_t kFidHeaderBytes = 38;
constexpr uint8_t kCharHidden = 1;
constexpr uint8_t kCharDirectory = 2;
constexpr uint8_t kCharDeleted = 4;
constexpr uint8_t kCharParent = 8;

// A directory deeper than any real disc holds is a crafted chain.
constexpr int32_t kMaxDepth = 255;
constexpr uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;

// A folder still to read: its entry is read again when its turn comes, so the
// list stays small however many folders wait.
struct Pending {
    ImageFolder* folder;
    int32_t partition;
    uint32_t block;
};

// Partition in the high 32 bits, block in the low 32, so one integer names an entry: partition 1,
// block 5 gives 0x100000005.
uint64_t Key(int32_t partition, uint32_t block) { return uint64_t(uint32_t(partition)) << 32 | block; }

// Times at or before the epoch become 0, and those past the 32-bit range saturate at UINT32_MAX.
uint32_t ItemSeconds(const UdfFileEntry& entry) {
    const int64_t t = UdfTimestampToUnixTime(entry.modified);
    return t <= 0 ? 0 : t >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(t);
}

// Fills the ISO 9660 directory record fields of the item: date, data length in both byte orders (0
// for directories, clamped to UINT32_MAX), volume sequence 1, and the directory and hidden flags.
void FillRecordHead(ImageItem& item, const UdfFileEntry& entry, bool directory, bool hidden) {
    uint8_t* head = item.recordHeader.data();
    UdfTimeToIsoDate(head + image::dr::kDate, entry.modified);
    const uint64_t size = directory ? 0 : entry.informationLength;
    foundation::WriteBothEndian32(head + image::dr::kDataLength, uint32_t(std::min<uint64_t>(size, UINT32_MAX)));
    foundation::WriteBothEndian16(head + image::dr::kVolumeSequence, 1);
    uint8_t flags = 0;
    if (directory) flags |= image::dirflag::kDirectory;
    if (hidden) flags |= image::dirflag::kHidden;
    head[image::dr::kFlags] = flags;
}

// The bytes a file's extents describe in their partitions: up to the first
// recorded extent whose blocks the partition does not hold. pastEnd tells
// that some of them lie past the end of the image: a cut image, whose files
// keep their size and fail to read, as those of a cut ISO 9660 image do,
// rather than being cut to nothing.
uint64_t HeldBytes(const UdfState& state, const std::vector<UdfExtent>& extents, bool& pastEnd) {
    uint64_t held = 0;
    pastEnd = false;
    for (const UdfExtent& e : extents) {
        // Extents with no partition or no length skip the translation check, but their lengths
        // still count toward held.
        if (e.partition >= 0 && e.lengthBytes > 0) {
            // Rounds up to whole blocks: with 2048-byte blocks a 5000-byte extent covers 3 blocks,
            // so blocks e.block to e.block + 2 are checked.
            const uint64_t blocks = (uint64_t(e.lengthBytes) + state.blockBytes - 1) / state.blockBytes;
            // The last block must fit the 32-bit block number that UdfMapBlock takes; otherwise
            // the count stops before this extent.
            if (uint64_t(e.block) + blocks - 1 > UINT32_MAX) return held;
            const int64_t first = UdfMapBlock(state, e.partition, e.block, 0);
            const int64_t last = UdfMapBlock(state, e.partition, uint32_t(e.block + blocks - 1), 0);
            // Only the first and last blocks are translated, not each block between them.
            if (first < 0 || last < 0) return held;
            // Checked only when the image's sector count is known.
            if (state.imageSectors > 0 && last >= state.imageSectors) pastEnd = true;
        }
        held += e.lengthBytes;
    }
    return held;
}

class TreeWalk {
public:
    TreeWalk(ImageContext& ctx, UdfState& state) : ctx_(ctx), state_(state) {
        // Uses the image's byte size, or UINT32_MAX when the sector count is unknown.
        const uint64_t imageBytes = state.imageSectors > 0 ? uint64_t(state.imageSectors) * state.blockBytes
                                                           : uint64_t(UINT32_MAX);
        // Each directory's size is taken from this budget, so the directory data read in total
        // cannot exceed the image.
        directoryBudget_ = imageBytes;
        // Every folder holds its whole path: a chain of long names must not
        // make the paths far larger than the image.
        pathBudget_ = std::max<uint64_t>(imageBytes, 1u << 20);
    }

    // The root is marked visited before its listing, so an identifier that points back to it is
    // refused as a loop. The queue is first in, first out, so folders are read level by level. A
    // queued entry that no longer reads is counted and skipped.
    bool Run() {
        UdfFileEntry root;
        if (!ReadUdfFileEntry(ctx_, state_, state_.rootPartition, state_.rootBlock, root)) return false;
        visited_.insert(Key(state_.rootPartition, state_.rootBlock));
        ctx_.rootItem.time = ItemSeconds(root);
        if (!ReadDirectory(ctx_.rootFolder, root)) return false;
        while (!queue_.empty()) {
            const Pending p = queue_.front();
            queue_.pop_front();
            UdfFileEntry entry;
            if (!ReadUdfFileEntry(ctx_, state_, p.partition, p.block, entry)) {
                ++state_.skippedEntries;
                continue;
            }
            if (!ReadDirectory(p.folder, entry)) return false;
        }
        return true;
    }

private:
    // False only when memory runs out.
    bool ReadDirectory(ImageFolder* folder, const UdfFileEntry& directory) {
        std::vector<UdfExtent> extents;
        std::vector<uint8_t> data;
        // Unreadable descriptors leave the folder empty and counted, and the walk goes on.
        if (!ReadUdfAllocationDescriptors(ctx_, state_, directory, extents, &data)) {
            ++state_.skippedEntries;
            return true;
        }
        // Kind 3 means the data sits in the entry, and the call above has already put it in data.
        // The other kinds read informationLength bytes through the extents.
        if (directory.adKind != 3) {
            const uint64_t size = directory.informationLength;
            // A directory over 256 MiB, or over what the budget has left, is skipped rather than
            // read.
            if (size > kMaxDirectoryBytes || size > directoryBudget_) {
                ++state_.skippedEntries;
                return true;
            }
            directoryBudget_ -= size;
            data.resize(size_t(size));
            // The second resize keeps only the bytes actually delivered.
            data.resize(size_t(ReadUdfExtentBytes(ctx_, state_, extents, 0, data.data(), size)));
            // A directory cut short lists the identifiers it holds; the rest is lost.
            if (data.size() < size) ++state_.skippedEntries;
        }
        foundation::ByteCursor all(data.data(), data.size());
        uint64_t pos = 0;
        // The padding skip can step past the end, so the position is checked
        // before the remaining length is taken.
        while (pos < all.Size() && all.Size() - pos >= kFidHeaderBytes) {
            if (data[size_t(pos)] == 0) {
                // Padding up to the next block.
                pos = (pos / state_.blockBytes + 1) * state_.blockBytes;
                continue;
            }
            auto head = all.Sub(pos, kFidHeaderBytes);
            const UdfTag tag = DecodeUdfTag(head->Bytes());
            if (tag.identifier != udf_tag::kFileIdentifier || !tag.checksumOk) {
                ++state_.skippedEntries;
                break;
            }
            const uint64_t nameLength = head->U8(kFidNameLength);
            const uint64_t useLength = head->Le16(kFidImplementationUseLength);
            // Record length rounded up to a multiple of 4: a 38-byte header, no implementation use
            // and a 13-byte name give 51, then 52.
            const uint64_t length = (kFidHeaderBytes + useLength + nameLength + 3) & ~uint64_t(3);
            // The last record may lack its padding, so the slice is capped at what remains. The
            // check below then requires only the unpadded content.
            auto fid = all.Sub(pos, std::min<uint64_t>(length, all.Size() - pos));
            if (!fid || fid->Size() < kFidHeaderBytes + useLength + nameLength) {
                ++state_.skippedEntries;
                break;
            }
            // The position moves on before the skip below, so parent and deleted records are
            // passed over too.
            pos += length;
            const uint8_t characteristics = fid->U8(kFidCharacteristics);
            if (characteristics & (kCharParent | kCharDeleted)) continue;
            auto name = fid->Span(kFidHeaderBytes + useLength, nameLength);
            if (!AddEntry(folder, *fid, characteristics, *name)) return false;
        }
        return true;
    }

    bool AddEntry(ImageFolder* parent, const foundation::ByteCursor& fid, uint8_t characteristics,
                  std::span<const uint8_t> nameBytes) {
        std::u16string name;
        // Empty names, and names that do not decode or decode to nothing, are counted and not
        // listed.
        if (nameBytes.empty() || !DecodeOstaCs0(nameBytes, name) || name.empty()) {
            ++state_.skippedEntries;
            return true;
        }
        const uint32_t block = fid.Le32(kFidIcbBlock);
        const int32_t partition = fid.Le16(kFidIcbPartition);
        const bool directory = (characteristics & kCharDirectory) != 0;
        UdfFileEntry entry;
        // The entry is read for files too, for its time, size and descriptors.
        if (!ReadUdfFileEntry(ctx_, state_, partition, block, entry)) {
            ++state_.skippedEntries;
            return true;
        }
        if (directory) {
            // The insert runs first, so a directory refused at the depth cap stays marked visited,
            // and later links to it are refused as well. Files are not tracked, so a file linked
            // twice is listed twice.
            if (!visited_.insert(Key(partition, block)).second || parent->depth >= kMaxDepth) {
                ++state_.loopsRefused;
                return true;
            }
            // In path units: parent path, separator and name. Each folder stores its full path, so
            // the sum is charged against the path budget.
            const uint64_t units = parent->path.size() + 1 + name.size();
            if (units > pathBudget_) {
                ++state_.skippedEntries;
                return true;
            }
            pathBudget_ -= units;
        }
        std::vector<UdfExtent> extents;
        std::vector<uint8_t> embedded;
        // Only files read their descriptors here; a directory's are read when ReadDirectory takes
        // its turn.
        if (!directory && !ReadUdfAllocationDescriptors(ctx_, state_, entry, extents, &embedded)) {
            ++state_.skippedEntries;
            return true;
        }
        ImageItem* item = image::NewItem();
        if (!item) return false;
        try {
            item->name.AssignInArena(ctx_.nameArena, name);
            FillRecordHead(*item, entry, directory, (characteristics & kCharHidden) != 0);
            item->time = ItemSeconds(entry);
            item->earlierSession = (ctx_.discSource || !ctx_.discHeadSourcePath.empty()) ? 1 : 0;
            if (!directory) {
                // A size past what the entry or its extents hold is cut to
                // what they hold, and told as damage.
                uint64_t size = entry.informationLength;
                bool pastEnd = false;
                // Kind 3 holds the embedded bytes, and kinds 0 and 1 hold what HeldBytes finds.
                // Other kinds are taken at their information length, so they are never cut.
                const uint64_t held = entry.adKind == 3 ? embedded.size()
                                      : entry.adKind <= 1 ? HeldBytes(state_, extents, pastEnd) : size;
                // Past the end, the file keeps its size and is flagged as damaged. Only the first
                // such path is recorded.
                if (pastEnd && size > 0) {
                    item->flags |= image::item_flag::kDamagedData;
                    if (state_.filesPastEnd++ == 0) state_.firstFilePastEnd = image::ItemPathForDamage(parent, name);
                }
                // FillRecordHead wrote the uncut length, so the record's length is written again
                // with the cut size.
                if (size > held) {
                    size = held;
                    item->flags |= image::item_flag::kDamagedData;
                    ++state_.skippedEntries;
                    foundation::WriteBothEndian32(item->recordHeader.data() + image::dr::kDataLength,
                                                  uint32_t(std::min<uint64_t>(size, UINT32_MAX)));
                }
                item->size = int64_t(std::min<uint64_t>(size, INT64_MAX));
                if (entry.adKind == 3) {
                    item->memoryData = std::move(embedded);
                    // Embedded data starts at the entry's own sector, or 0 when that is negative.
                    item->startSector = uint32_t(std::max<int64_t>(entry.sector, 0));
                } else if (!extents.empty()) {
                    const UdfExtent& first = extents.front();
                    // The start sector is the first extent's translated sector, or 0 when it
                    // cannot be translated. The whole extent list is kept for reading the file
                    // later.
                    const int64_t sector = first.partition < 0 ? -1 : UdfMapBlock(state_, first.partition, first.block, 0);
                    item->startSector = sector < 0 ? 0 : uint32_t(sector);
                    item->EditSide().extentList = EncodeUdfExtentList(extents);
                }
            }
        } catch (const std::bad_alloc&) {
            // The item is freed before it is linked, so no half-built item reaches the tree.
            image::FreeItem(&ctx_, item);
            return false;
        }
        image::LinkItemAtHead(parent, item);
        if (!directory) return true;
        // A directory item gets its own folder, linked both ways and appended to the parent. The
        // folder is queued with its partition and block, so its entry is read again when its turn
        // comes.
        ImageFolder* folder = image::NewFolderRecord();
        if (!folder) return false;
        folder->ownItem = item;
        item->ownFolder = folder;
        image::AppendSubfolder(parent, folder);
        try {
            folder->path = image::JoinFolderPath(parent, item->name);
            queue_.push_back({folder, partition, block});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    ImageContext& ctx_;
    UdfState& state_;
    std::deque<Pending> queue_;
    std::unordered_set<uint64_t> visited_;
    uint64_t directoryBudget_ = 0;
    uint64_t pathBudget_ = 0;
};

}  // namespace

bool ReadUdfTree(ImageContext& ctx, UdfState& state) {
    // Without a root folder there is nothing to attach the tree to. A memory failure while
    // building or running the walk becomes false.
    if (!ctx.rootFolder) return false;
    try {
        return TreeWalk(ctx, state).Run();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace filesystems
