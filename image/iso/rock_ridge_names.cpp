#include "image/iso/rock_ridge_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/byte_cursor.h"
#include "image/detect/quiet_read_scope.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_directory.h"
#include "image/iso/volume_descriptor.h"
#include "image/sectors/sector_io.h"
#include "platform/text.h"

namespace image {
namespace {

constexpr uint64_t kSector = 2048;
// Directories larger than this are not read again for their names.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(64) << 20;
// Continuation areas followed for one record: a name of 255 bytes needs one.
constexpr int kMaxContinuations = 8;
// NM flags (RRIP 4.1.4).
constexpr uint8_t kNmContinue = 0x01;
constexpr uint8_t kNmCurrentOrParent = 0x06;

// The name the NM entries of a record's system use area (and its
// continuation areas) spell; empty when there is none. Every entry length is
// checked against its area before it is read.
std::string RockRidgeName(ImageContext& ctx, std::span<const uint8_t> area, size_t skip) {
    std::string name;
    std::vector<uint8_t> continuation;
    bool named = false;
    for (int hop = 0; hop <= kMaxContinuations; ++hop) {
        const foundation::ByteCursor c(area);
        uint64_t nextBlock = 0, nextOffset = 0, nextLength = 0;
        for (uint64_t at = hop == 0 ? skip : 0; c.Has(at, 4);) {
            const uint8_t length = c.U8(at + 2);
            if (length < 4 || !c.Has(at, length)) break;
            const char a = char(c.U8(at)), b = char(c.U8(at + 1));
            if (a == 'S' && b == 'T') break;
            if (a == 'N' && b == 'M' && length >= 5) {
                const uint8_t flags = c.U8(at + 4);
                if ((flags & kNmCurrentOrParent) == 0) {
                    name.append(reinterpret_cast<const char*>(area.data() + at + 5), length - 5u);
                    named = true;
                }
            }
            if (a == 'C' && b == 'E' && length >= 28) {
                nextBlock = c.Le32(at + 4);
                nextOffset = c.Le32(at + 12);
                nextLength = c.Le32(at + 20);
            }
            at += length;
        }
        if (nextLength == 0 || nextOffset + nextLength > kSector * 4) break;
        const int32_t sectors = int32_t((nextOffset + nextLength + kSector - 1) / kSector);
        if (nextBlock > uint64_t(INT32_MAX - sectors)) break;
        continuation.assign(size_t(sectors) * kSector, 0);
        if (ReadImageSectors(ctx, int32_t(nextBlock), continuation.data(), sectors) != sectors) break;
        area = std::span<const uint8_t>(continuation).subspan(size_t(nextOffset), size_t(nextLength));
    }
    return named ? name : std::string();
}

// The system use area of a record: after its identifier and the pad byte
// that an even identifier length takes.
std::span<const uint8_t> SystemUseArea(const IsoDirectoryRecord& r) {
    const size_t start = dr::RecordBytes(r.identifier.size());
    return start < r.bytes.size() ? r.bytes.subspan(start) : std::span<const uint8_t>();
}

// The bytes to skip at the start of every system use area, which the SP
// entry of the root's "." record gives (SUSP 5.3).
size_t SuspSkip(std::span<const uint8_t> dotArea) {
    const foundation::ByteCursor c(dotArea);
    if (c.Has(0, 7) && c.U8(0) == 'S' && c.U8(1) == 'P' && c.U8(4) == 0xBE && c.U8(5) == 0xEF) return c.U8(6);
    return 0;
}

bool ReadDirectory(ImageContext& ctx, std::span<const uint8_t> record, std::vector<uint8_t>& data, uint64_t& bytes) {
    const auto head = DecodeRecordHead(record);
    if (!head || !head->lengthConsistent || head->dataBytes == 0 || head->dataBytes > kMaxDirectoryBytes) return false;
    bytes = head->dataBytes;
    const int32_t sectors = int32_t((bytes + kSector - 1) / kSector);
    if (head->extentLba > uint32_t(INT32_MAX - sectors)) return false;
    data.assign(size_t(sectors) * kSector, 0);
    QuietReadScope quiet(ctx);
    return ReadImageSectors(ctx, int32_t(head->extentLba), data.data(), sectors) == sectors;
}

ImageItem* ChildWithIdentifier(ImageFolder* folder, std::span<const uint8_t> identifier) {
    for (ImageItem* item = folder->firstItem; item; item = item->next)
        if (item->isoName.size() == identifier.size() &&
            std::equal(identifier.begin(), identifier.end(), item->isoName.begin()))
            return item;
    return nullptr;
}

// The primary tree's root record, from the primary volume descriptor.
std::span<const uint8_t> PrimaryRoot(const ImageContext& ctx) {
    return std::span<const uint8_t>(ctx.primaryDescriptor).subspan(vd::kRootRecord, vd::kRootRecordBytes);
}

// The skip of the system use areas when the primary tree carries Rock Ridge
// (its root's "." record starts with an SP entry), else none.
std::optional<size_t> RockRidgeSkip(ImageContext& ctx) {
    std::vector<uint8_t> data;
    uint64_t bytes = 0;
    if (!ReadDirectory(ctx, PrimaryRoot(ctx), data, bytes)) return std::nullopt;
    std::optional<size_t> skip;
    WalkDirectoryRecords(data, bytes, [&](const IsoDirectoryRecord& r) {
        if (r.IsDot()) {
            const auto area = SystemUseArea(r);
            const foundation::ByteCursor c(area);
            if (c.Has(0, 7) && c.U8(0) == 'S' && c.U8(1) == 'P') skip = SuspSkip(area);
        }
        return false;
    });
    return skip;
}

}  // namespace

bool CarriesRockRidge(ImageContext& ctx) { return RockRidgeSkip(ctx).has_value(); }

bool TakeRockRidgeNames(ImageContext& ctx) {
    if (!ctx.rootFolder || ctx.jolietLevel != 0) return false;
    const std::optional<size_t> skip = RockRidgeSkip(ctx);
    if (!skip) return false;
    std::vector<uint8_t> data;
    uint64_t bytes = 0;
    bool any = false;
    // Each folder with the record that describes its directory; the reader
    // keeps no directory extents in the tree, so they are taken from the
    // parents' records on the way down.
    struct Pending {
        ImageFolder* folder;
        std::array<uint8_t, dr::kHeadBytes> head;
    };
    std::vector<Pending> work(1, Pending{ctx.rootFolder, {}});
    std::copy_n(PrimaryRoot(ctx).begin(), dr::kHeadBytes, work.back().head.begin());
    // Bounded by the folders of the tree: each is queued once, from its parent.
    while (!work.empty()) {
        const Pending at = work.back();
        work.pop_back();
        ImageFolder* folder = at.folder;
        if (!ReadDirectory(ctx, at.head, data, bytes)) continue;
        WalkDirectoryRecords(data, bytes, [&](const IsoDirectoryRecord& r) {
            if (r.IsDot() || r.IsDotDot()) return true;
            ImageItem* item = ChildWithIdentifier(folder, r.identifier);
            if (!item) return true;
            if (r.IsDirectory()) {
                for (ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) {
                    if (sub->ownItem != item) continue;
                    work.push_back(Pending{sub, {}});
                    std::copy_n(r.bytes.begin(), dr::kHeadBytes, work.back().head.begin());
                    break;
                }
            }
            const auto area = SystemUseArea(r);
            if (area.size() <= *skip) return true;
            const std::string name = RockRidgeName(ctx, area, *skip);
            if (name.empty()) return true;
            std::u16string wide;
            if (!platform::Utf8ToUtf16Strict(name, wide)) wide = platform::Utf8ToUtf16(name);
            if (wide.find(u'/') != std::u16string::npos || wide.find(u'\0') != std::u16string::npos) return true;
            RenameItem(folder, item, wide);
            any = true;
            return true;
        });
    }
    if (!any) return false;
    // Folder paths are made of the names: parents before their subfolders.
    std::vector<ImageFolder*> paths;
    for (ImageFolder* sub = ctx.rootFolder->firstSubfolder; sub; sub = sub->next) paths.push_back(sub);
    while (!paths.empty()) {
        ImageFolder* folder = paths.back();
        paths.pop_back();
        if (folder->ownItem) folder->path = JoinFolderPath(folder->parent, folder->ownItem->name);
        for (ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) paths.push_back(sub);
    }
    return true;
}

}  // namespace image
