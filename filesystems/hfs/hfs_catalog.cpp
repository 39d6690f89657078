/*
 * Turns the catalog records gathered by an HFS or HFS+ leaf walk into the document's item tree.
 * `KeepCatalogEntry` is called per record during the walk: it tags each record with its place in
 * the walk's parent-id list and takes the volume name and root time from records under the root
 * parent. `FinishMacMount` then calls `BuildMacTree`, which groups records by parent id and places
 * them breadth-first from the root folder. It completes each file's fork through the extents tree,
 * counts what could not be placed, and tells the user about the damage. Date conversion and the
 * volume label helper serve the mount as well.
 */
#include "filesystems/hfs/hfs_catalog.h"

#include <algorithm>
#include <deque>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "foundation/byte_order.h"
#include "foundation/dates.h"
#include "foundation/messages.h"
#include "image/document/damage_note.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_record_layout.h"

namespace filesystems {
namespace {

using image::ImageFolder;
using image::ImageItem;

// Deeper than any real volume: a longer chain is crafted.
constexpr int32_t kMaxDepth = 255;
// Seconds from the Mac epoch of 1904 to the Unix epoch of 1970.
constexpr int64_t kMacEpochToUnix = 2082844800;

// Clamps to the 32-bit item time: zero or negative becomes 0, and anything past UINT32_MAX becomes
// UINT32_MAX.
uint32_t ItemSeconds(int64_t t) { return t <= 0 ? 0 : t >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(t); }

// Fills the ISO 9660 style directory record kept in the item: date, data length clamped to 32 bits
// in both byte orders, volume sequence 1, and the directory flag. Folders get length 0.
void FillRecordHead(ImageItem& item, const MacCatalogEntry& e) {
    uint8_t* head = item.recordHeader.data();
    foundation::UnixTimeToIsoRecordDate(e.modified, std::span<uint8_t>(head + image::dr::kDate, image::dr::kDateBytes));
    const uint64_t size = e.folder ? 0 : e.dataFork.logicalBytes;
    foundation::WriteBothEndian32(head + image::dr::kDataLength, uint32_t(std::min<uint64_t>(size, UINT32_MAX)));
    foundation::WriteBothEndian16(head + image::dr::kVolumeSequence, 1);
    head[image::dr::kFlags] = e.folder ? image::dirflag::kDirectory : 0;
}

// A record whose parent id breaks the order its neighbours keep (they agree,
// it lies outside them) had its key changed: its parent, even one the tree
// holds, cannot be trusted.
bool OutOfOrder(const std::vector<uint32_t>& parents, size_t i) {
    // A position outside the list is treated as out of order.
    if (i >= parents.size()) return true;
    const uint32_t before = i > 0 ? parents[i - 1] : 0;
    const uint32_t after = i + 1 < parents.size() ? parents[i + 1] : UINT32_MAX;
    // Example: parents 5, 9, 6 at i = 1 give before 5 and after 6, and 9 lies above 6, so the
    // record is misplaced. For 5, 3, 2 the neighbours disagree (5 > 2), and nothing is judged.
    return before <= after && (parents[i] < before || parents[i] > after);
}

class TreeBuild {
public:
    TreeBuild(image::ImageContext& ctx, MacVolume& volume, std::vector<MacCatalogEntry>& entries,
              const std::vector<uint32_t>& parents, const MacForkCompleter& complete, uint64_t pathBudget)
        : ctx_(ctx), volume_(volume), entries_(entries), parents_(parents), complete_(complete),
          pathBudget_(pathBudget) {}

    bool Run() {
        // Each entry's `position` indexes `parents_`; entries that pass are grouped under their
        // parent id in walk order.
        std::vector<bool> misplaced(entries_.size(), false);
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (OutOfOrder(parents_, entries_[i].position)) misplaced[i] = true;
            else children_[entries_[i].parentId].push_back(i);
        }
        // The root id starts as visited, so a folder record that claims the root's id is refused
        // as a loop.
        visited_.insert(kHfsRootFolderId);
        // Breadth-first: a folder's children are placed only after it is dequeued. `visited_`
        // stops any folder id from being queued twice.
        queue_.push_back({ctx_.rootFolder, kHfsRootFolderId});
        while (!queue_.empty()) {
            const auto [folder, id] = queue_.front();
            queue_.pop_front();
            auto children = children_.find(id);
            if (children == children_.end()) continue;
            for (const size_t i : children->second) {
                // `AddEntry` fails only when allocation fails, and that abandons the whole build.
                if (!AddEntry(folder, entries_[i])) return false;
            }
        }
        // Records out of order, and those whose folder was never reached (its
        // record lost, refused, or not a folder), are missing from the tree.
        for (size_t i = 0; i < entries_.size(); ++i) {
            // An entry counts as placed when it is in order and its parent was reached. A nameless
            // entry that is not placed counts as skipped; a named one counts as unplaced, and the
            // first such name is kept.
            if (!misplaced[i] && visited_.count(entries_[i].parentId)) continue;
            if (entries_[i].name.empty()) ++volume_.skippedEntries;
            else if (volume_.unplacedEntries++ == 0) volume_.firstUnplaced = entries_[i].name;
        }
        return true;
    }

private:
    bool AddEntry(ImageFolder* parent, MacCatalogEntry& e) {
        // A nameless record under a reached folder is simply not listed.
        if (e.name.empty()) return true;
        if (e.folder) {
            // A folder beyond the depth cap, or one whose id was already seen, is refused, so its
            // children are never reached.
            if (parent->depth >= kMaxDepth || !visited_.insert(e.id).second) {
                ++volume_.loopsRefused;
                return true;
            }
            // Each folder costs its full path length (parent path, separator, name) from a budget
            // shared by the whole tree. This bounds the memory used by paths; a folder over budget
            // is skipped.
            const uint64_t units = parent->path.size() + 1 + e.name.size();
            if (units > pathBudget_) {
                ++volume_.skippedEntries;
                return true;
            }
            pathBudget_ -= units;
        }
        bool forkOk = false;
        if (!e.folder) {
            // `complete_` adds the extents beyond the catalog record, and the blocks must then
            // agree with the fork's logical size.
            forkOk = complete_(e.id, e.dataFork) &&
                     ForkBlocksFitSize(volume_.geometry, e.dataFork, volume_.dataClumpBytes);
            if (!forkOk) {
                if (volume_.damagedForks++ == 0) volume_.firstDamagedFork = image::ItemPathForDamage(parent, e.name);
                // A fork that cannot be mapped may claim more than the volume
                // holds: it is listed no larger than the volume (and fails to read).
                const uint64_t volumeBytes = uint64_t(volume_.geometry.totalBlocks) * volume_.geometry.blockBytes;
                // Example: a 10 GiB claim on a 1 GiB volume is listed as 1 GiB.
                e.dataFork.logicalBytes = std::min(e.dataFork.logicalBytes, volumeBytes);
            }
        }
        ImageItem* item = image::NewItem();
        if (!item) return false;
        try {
            item->name.AssignInArena(ctx_.nameArena, e.name);
            FillRecordHead(*item, e);
            item->time = ItemSeconds(e.modified);
            if (!e.folder) {
                item->size = int64_t(std::min<uint64_t>(e.dataFork.logicalBytes, INT64_MAX));
                // A fork that cannot be mapped keeps no reader data: reading it
                // fails instead of giving another file's blocks.
                if (!forkOk) item->flags |= image::item_flag::kDamagedData;
                if (forkOk) {
                    StoreHfsFork(e.dataFork, item->EditSide().readerData);
                    if (!e.dataFork.extents.empty()) {
                        // The first extent's byte position divided into 2048-byte sectors.
                        // Example: allocStartBytes 1536, startBlock 10, blockBytes 4096 gives
                        // (1536 + 40960) / 2048 = 20.
                        const uint64_t sector = (volume_.geometry.allocStartBytes +
                                                 uint64_t(e.dataFork.extents.front().startBlock) *
                                                     volume_.geometry.blockBytes) / 2048;
                        item->startSector = uint32_t(std::min<uint64_t>(sector, UINT32_MAX));
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            // The item is not linked yet, so it is freed here instead of being left in the tree.
            image::FreeItem(&ctx_, item);
            return false;
        }
        image::LinkItemAtHead(parent, item);
        if (!e.folder) return true;
        // The folder record is linked to its item and to its parent before its path is built; if
        // path building later fails, it stays in the tree without a path.
        ImageFolder* folder = image::NewFolderRecord();
        if (!folder) return false;
        folder->ownItem = item;
        item->ownFolder = folder;
        image::AppendSubfolder(parent, folder);
        try {
            folder->path = image::JoinFolderPath(parent, item->name);
            queue_.push_back({folder, e.id});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    image::ImageContext& ctx_;
    MacVolume& volume_;
    std::vector<MacCatalogEntry>& entries_;
    const std::vector<uint32_t>& parents_;
    const MacForkCompleter& complete_;
    uint64_t pathBudget_;
    std::unordered_map<uint32_t, std::vector<size_t>> children_;
    std::unordered_set<uint32_t> visited_;
    std::deque<std::pair<ImageFolder*, uint32_t>> queue_;
};

}  // namespace

bool BuildMacTree(image::ImageContext& ctx, MacVolume& volume, std::vector<MacCatalogEntry>& entries,
                  const std::vector<uint32_t>& parents, const MacForkCompleter& complete, uint64_t pathBudget) {
    // The tree is built under an existing root folder only.
    if (!ctx.rootFolder) return false;
    try {
        return TreeBuild(ctx, volume, entries, parents, complete, pathBudget).Run();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void KeepCatalogEntry(image::ImageContext& ctx, MacVolume& volume, MacCatalogEntry&& entry, MacCatalogWalk& walk) {
    // Each record's parent id is expected to be the last one pushed to `walk.parents`; this
    // position is what `OutOfOrder` checks later.
    entry.position = walk.parents.empty() ? 0 : walk.parents.size() - 1;
    // Records under the root parent are never listed: the first name seen becomes the volume name,
    // and the root folder's own record gives the root item's time.
    if (entry.parentId == kHfsRootParentId) {
        if (volume.volumeName.empty()) volume.volumeName = entry.name;
        if (entry.folder && entry.id == kHfsRootFolderId)
            ctx.rootItem.time = uint32_t(std::clamp<int64_t>(entry.modified, 0, UINT32_MAX));
        return;
    }
    walk.entries.push_back(std::move(entry));
}

int FinishMacMount(image::ImageContext& ctx, MacVolume& volume, MacCatalogWalk& walk, int macFileSystem,
                   MacExtentLookUp lookUp) {
    HfsBTree& extents = volume.extentsTree;
    const HfsGeometry geometry = volume.geometry;
    // The geometry copy and the extents tree are captured so that each fork's overflow extents are
    // looked up by file id and block.
    const bool built = BuildMacTree(
        ctx, volume, walk.entries, walk.parents,
        [&](uint32_t fileId, HfsFork& fork) {
            return CompleteHfsFork(geometry, fork, [&](uint32_t block, std::vector<HfsExtent>& out) {
                return lookUp(extents, fileId, block, out);
            });
        },
        std::max<uint64_t>(uint64_t(volume.catalogTree.TotalNodes()) * volume.catalogTree.NodeSize(), 1u << 20));
    // The file system kind and label are set even when the build fails.
    ctx.macFileSystem = macFileSystem;
    SetMacVolumeLabel(ctx, volume.volumeName);
    if (!built) return -1;
    // What could be read is listed; the user is told the rest is missing,
    // naming the first file of each kind of damage.
    if (!walk.ok) ++volume.skippedEntries;
    std::u16string text;
    if (volume.unplacedEntries > 0) {
        text = image::DamagedItemsText(volume.firstUnplaced, volume.unplacedEntries,
                                       u"has a catalog record out of the catalog's order or in a folder the catalog "
                                       u"does not hold: it is not listed.",
                                       u"have catalog records out of the catalog's order or in folders the catalog "
                                       u"does not hold: they are not listed.");
    }
    if (volume.damagedForks > 0) {
        if (!text.empty()) text += u" ";
        text += image::DamagedItemsText(volume.firstDamagedFork, volume.damagedForks,
                                        u"has a data fork whose blocks do not agree with its size: it cannot be read.",
                                        u"have data forks whose blocks do not agree with their sizes: they cannot be "
                                        u"read.");
    }
    if (!text.empty()) image::NoteDamage(ctx, std::move(text));
    if (volume.skippedEntries > 0 || volume.loopsRefused > 0)
        ctx.warningBits |= foundation::image_warning::kDirectoryError;
    return 0;
}

// A Mac date of 0 means no date and stays 0.
int64_t MacDateToUnix(uint32_t macSeconds, bool localTime) {
    if (macSeconds == 0) return 0;
    int64_t t = int64_t(macSeconds) - kMacEpochToUnix;
    // The zone's offset now, not at that date: hfsutils and genisoimage write
    // dates so, and a date read back must equal the one written.
    if (localTime) t -= foundation::GetUtcOffsetSeconds();
    return t;
}

}  // namespace filesystems

namespace filesystems {

void SetMacVolumeLabel(image::ImageContext& ctx, const std::u16string& name) {
    if (name.empty()) return;
    // The label is also written as the descriptor's volume identifier. Names longer than 32 units
    // are cut, shorter ones are padded with spaces, and non-ASCII units become '_'.
    ctx.volumeTexts[image::volume_text::kVolumeLabel] = name;
    // Volume identifier: 32 d-characters at +40 of the descriptor.
    constexpr size_t kVolumeIdentifier = 40;
    constexpr size_t kVolumeIdentifierBytes = 32;
    for (size_t i = 0; i < kVolumeIdentifierBytes; ++i) {
        const char16_t c = i < name.size() ? name[i] : u' ';
        ctx.primaryDescriptor[kVolumeIdentifier + i] = c < 0x80 ? uint8_t(c) : uint8_t('_');
    }
}

}  // namespace filesystems
