#include "containers/archive/zip_local_headers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/byte_cursor.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// Record layouts as PKWARE's APPNOTE gives them (sections 4.3.7, 4.3.12,
// 4.3.14-4.3.16).
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr size_t kEndBytes = 22;          // +4 disk, +6 directory's disk, +10 entries, +12 size, +16 offset, +20 comment length
constexpr size_t kMaxCommentBytes = 65535;
constexpr size_t kZip64LocatorBytes = 20;   // +4 record's disk, +8 record's offset, +16 disks
constexpr size_t kZip64EndBytes = 56;       // +16 disk, +20 directory's disk, +32 entries, +40 size, +48 offset
constexpr size_t kCentralBytes = 46;      // +8 flags, +20 packed size, +24 size, +28 name, +30 extra, +32 comment,
                                          // +34 disk, +42 local offset
constexpr size_t kLocalBytes = 30;        // +6 flags, +18 packed size, +22 size
constexpr size_t kLocalSizesOffset = 18;  // packed size then size, 4 bytes each
constexpr uint16_t kZip64ExtraId = 1;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;   // the sizes follow the data, not in the local header
constexpr uint16_t kFlagUtf8Names = 1u << 11;
constexpr uint32_t kZip64Mark = 0xFFFFFFFF;

// A central directory is read into memory whole; one past this is left to
// the library (a zip of some millions of entries).
constexpr uint64_t kMaxCentralDirectoryBytes = uint64_t{256} << 20;

struct EndRecord {
    uint64_t entries = 0;
    uint64_t directoryBytes = 0;
    uint64_t directoryOffset = 0;   // as recorded: from the zip's own start
    uint64_t directoryEnd = 0;      // where the directory ends in the file
};

// The end record from the file's last bytes (its comment may be followed by
// more): the last signature whose record and comment fit.
bool ReadEndRecord(platform::FileHandle file, uint64_t fileBytes, EndRecord& end) {
    if (fileBytes < kEndBytes) return false;
    const uint64_t tailBytes = std::min<uint64_t>(fileBytes, kEndBytes + kMaxCommentBytes);
    std::vector<uint8_t> tail(static_cast<size_t>(tailBytes));
    const uint64_t tailStart = fileBytes - tailBytes;
    if (platform::FileReadAt(file, tailStart, tail.data(), tail.size()) != int64_t(tail.size())) return false;
    const foundation::ByteCursor bytes(tail);
    for (size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
        if (bytes.Le32(at) != kEndSignature || !bytes.Has(at + kEndBytes, bytes.Le16(at + 20))) continue;
        const uint16_t disk = bytes.Le16(at + 4);
        const uint16_t directoryDisk = bytes.Le16(at + 6);
        end.entries = bytes.Le16(at + 10);
        end.directoryBytes = bytes.Le32(at + 12);
        end.directoryOffset = bytes.Le32(at + 16);
        end.directoryEnd = tailStart + at;
        const bool zip64 = end.entries == 0xFFFF || end.directoryBytes == kZip64Mark ||
                           end.directoryOffset == kZip64Mark || disk == 0xFFFF || directoryDisk == 0xFFFF;
        if (!zip64) return disk == 0 && directoryDisk == 0;   // else a volume of a split set
        if (at < kZip64LocatorBytes || bytes.Le32(at - kZip64LocatorBytes) != kZip64LocatorSignature) return false;
        const uint64_t recordAt = bytes.Le64(at - kZip64LocatorBytes + 8);
        if (bytes.Le32(at - kZip64LocatorBytes + 4) != 0 || bytes.Le32(at - kZip64LocatorBytes + 16) > 1 ||
            recordAt > fileBytes || fileBytes - recordAt < kZip64EndBytes)
            return false;
        std::array<uint8_t, kZip64EndBytes> record{};
        if (platform::FileReadAt(file, recordAt, record.data(), record.size()) != int64_t(record.size())) return false;
        const foundation::ByteCursor r(record);
        if (r.Le32(0) != kZip64EndSignature || r.Le32(16) != 0 || r.Le32(20) != 0) return false;
        end.entries = r.Le64(32);
        end.directoryBytes = r.Le64(40);
        end.directoryOffset = r.Le64(48);
        end.directoryEnd = recordAt;
        return true;
    }
    return false;
}

std::u16string EntryName(std::span<const uint8_t> name, uint16_t flags) {
    const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
    std::u16string text;
    if ((flags & kFlagUtf8Names) != 0 || !platform::MultiByteToUtf16(platform::OemCodePage(), bytes, text))
        text = platform::Utf8ToUtf16(bytes);
    return text;
}

// A local header's sizes written over with its entry's.
struct SizePatch {
    uint64_t offset = 0;
    std::array<uint8_t, 8> bytes{};
};

}  // namespace

bool CheckZipLocalHeaders(platform::FileHandle file, uint64_t fileBytes, ZipLocalHeaderCheck& check) {
    check = {};
    EndRecord end;
    if (!file || !ReadEndRecord(file, fileBytes, end)) return false;
    // A self-extracting zip's offsets count from the zip, which follows the
    // program: the directory ends where the end record begins.
    if (end.directoryBytes > end.directoryEnd || end.directoryOffset > end.directoryEnd - end.directoryBytes ||
        end.directoryBytes > kMaxCentralDirectoryBytes || end.entries > end.directoryBytes / kCentralBytes)
        return false;
    const uint64_t base = end.directoryEnd - end.directoryBytes - end.directoryOffset;
    std::vector<uint8_t> directory(static_cast<size_t>(end.directoryBytes));
    if (platform::FileReadAt(file, base + end.directoryOffset, directory.data(), directory.size()) !=
        int64_t(directory.size()))
        return false;

    foundation::ByteCursor cursor(directory);
    std::vector<SizePatch> patches;
    for (uint64_t k = 0; k < end.entries; ++k) {
        const std::optional<foundation::ByteCursor> fixed = cursor.Take(kCentralBytes);
        if (!fixed || fixed->Le32(0) != kCentralSignature) return false;
        const uint16_t flags = fixed->Le16(8);
        uint64_t packed = fixed->Le32(20);
        uint64_t size = fixed->Le32(24);
        uint64_t local = fixed->Le32(42);
        const uint32_t disk = fixed->Le16(34);
        const std::optional<std::span<const uint8_t>> name = cursor.TakeBytes(fixed->Le16(28));
        const std::optional<foundation::ByteCursor> extra = cursor.Take(fixed->Le16(30));
        if (!name || !extra || !cursor.Skip(fixed->Le16(32))) return false;
        // The zip64 extra field holds, in this order, each 32-bit field that
        // reads all ones.
        for (foundation::ByteCursor e = *extra; e.Remaining() >= 4;) {
            const uint16_t id = e.ReadLe16();
            const std::optional<foundation::ByteCursor> body = e.Take(e.ReadLe16());
            if (!body) break;
            if (id != kZip64ExtraId) continue;
            foundation::ByteCursor b = *body;
            if (size == kZip64Mark && b.Remaining() >= 8) size = b.ReadLe64();
            if (packed == kZip64Mark && b.Remaining() >= 8) packed = b.ReadLe64();
            if (local == kZip64Mark && b.Remaining() >= 8) local = b.ReadLe64();
            break;
        }
        if (disk != 0 && disk != 0xFFFF) return false;
        ++check.entries;
        std::array<uint8_t, kLocalBytes> header{};
        if (local > fileBytes - base || fileBytes - base - local < kLocalBytes ||
            platform::FileReadAt(file, base + local, header.data(), header.size()) != int64_t(header.size()))
            continue;
        const foundation::ByteCursor h(header);
        // A header that is not there, or whose sizes follow its data or lie in
        // its own zip64 field, is left to the library, which tells it.
        if (h.Le32(0) != kLocalSignature || (h.Le16(6) & kFlagDataDescriptor) != 0 || (flags & kFlagDataDescriptor) != 0)
            continue;
        const uint32_t localPacked = h.Le32(kLocalSizesOffset);
        const uint32_t localSize = h.Le32(kLocalSizesOffset + 4);
        if (packed >= kZip64Mark || size >= kZip64Mark || localPacked == kZip64Mark || localSize == kZip64Mark ||
            (localPacked == packed && localSize == size))
            continue;
        SizePatch patch;
        patch.offset = base + local + kLocalSizesOffset;
        foundation::ByteWriter w(patch.bytes);
        w.Le32(0, uint32_t(packed));
        w.Le32(4, uint32_t(size));
        if (patches.empty() || patch.offset < patches.front().offset) {
            check.firstOffset = base + local;
            check.firstName = EntryName(*name, flags);
        }
        patches.push_back(patch);
    }

    std::sort(patches.begin(), patches.end(), [](const SizePatch& a, const SizePatch& b) { return a.offset < b.offset; });
    patches.erase(std::unique(patches.begin(), patches.end(),
                              [](const SizePatch& a, const SizePatch& b) { return a.offset == b.offset; }),
                  patches.end());
    check.mismatched = uint32_t(patches.size());
    for (const SizePatch& patch : patches)
        check.patches.push_back({patch.offset, std::vector<uint8_t>(patch.bytes.begin(), patch.bytes.end())});
    return true;
}

}  // namespace containers::archive
