/*
 * Turns the little-endian WIM structures into plain records by reading fixed offsets through
 * ByteCursor. DecodeHeader reads a part's header and decodes its three resource headers with
 * DecodeResourceEntry, and DecodeLookupEntry does the same for one table entry. A metadata
 * resource is walked one entry at a time: RootEntryOffset gives the first offset, and each
 * DecodeDirectoryEntry call returns in nextOffset where the caller goes on. ReparseLinkTarget
 * turns a link's reparse buffer into a slash-separated UTF-8 path.
 */
#include "filesystems/wim/wim_layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_cursor.h"
#include "platform/text.h"

namespace filesystems::wim {
namespace {

constexpr uint8_t kMagic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
constexpr uint64_t kMaxEntryBytes = uint64_t{1} << 62;

uint64_t Align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

}  // namespace

ResourceEntry DecodeResourceEntry(std::span<const uint8_t, kResourceHeaderBytes> bytes) {
    foundation::ByteCursor c(bytes);
    ResourceEntry r;
    // The size field is 7 bytes and byte 7 holds the flags, so the top byte is masked off: a raw
    // value of 0x0400000000001000 gives storedBytes 0x1000 and flags 0x04.
    r.storedBytes = c.Le64(0) & 0x00FFFFFFFFFFFFFFull;
    r.flags = c.U8(7);
    r.offset = c.Le64(8);
    r.uncompressedBytes = c.Le64(16);
    return r;
}

HeaderError DecodeHeader(std::span<const uint8_t> bytes, WimHeader& h) {
    if (bytes.size() < kHeaderReadBytes) return HeaderError::kTooShort;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return HeaderError::kNotWim;
    foundation::ByteCursor c(bytes);
    h.headerBytes = c.Le32(8);
    h.version = c.Le32(12);
    h.flags = c.Le32(16);
    h.chunkBytes = c.Le32(20);
    std::copy_n(bytes.begin() + 24, 16, h.guid.begin());
    h.partNumber = c.Le16(40);
    h.totalParts = c.Le16(42);
    // The three 24-byte resource headers start at +44, or at +48 from the version that stores the
    // image count.
    size_t resources = 44;
    if (h.version >= kVersionWithImageCount) {
        h.imageCount = c.Le32(44);
        resources = 48;
    }
    // The size check at the top keeps these fixed-size subspans in range: the last one ends at
    // most at 120 of the 208 bytes.
    h.lookupTable = DecodeResourceEntry(bytes.subspan(resources).first<kResourceHeaderBytes>());
    h.xmlData = DecodeResourceEntry(bytes.subspan(resources + 24).first<kResourceHeaderBytes>());
    h.bootMetadata = DecodeResourceEntry(bytes.subspan(resources + 48).first<kResourceHeaderBytes>());
    // The fields are decoded before any check, so a refused header still leaves h filled in.
    if (h.headerBytes < kMinHeaderBytes) return HeaderError::kTooShort;
    if (h.version == kSolidVersion) return HeaderError::kSolid;
    // A chunk size of 0 is taken as the default, and any other size but kChunkBytes is refused.
    if (h.chunkBytes != 0 && h.chunkBytes != kChunkBytes) return HeaderError::kBadChunkSize;
    h.compression = Compression::kNone;
    if (h.flags & kHeaderCompressed) {
        // LZMS or XPRESS2 refuses the header even when LZX is also set, and LZX wins over XPRESS
        // when both are set.
        if (h.flags & (kHeaderLzms | kHeaderXpress2)) return HeaderError::kUnsupportedKind;
        if (h.flags & kHeaderLzx) {
            h.compression = Compression::kLzx;
        } else if (h.flags & kHeaderXpress) {
            h.compression = Compression::kXpress;
        } else {
            return HeaderError::kNoCompressionKind;
        }
    }
    return HeaderError::kNone;
}

LookupEntry DecodeLookupEntry(std::span<const uint8_t, kLookupEntryBytes> bytes) {
    foundation::ByteCursor c(bytes);
    LookupEntry e;
    e.resource = DecodeResourceEntry(bytes.first<kResourceHeaderBytes>());
    e.partNumber = c.Le16(24);
    e.referenceCount = c.Le32(26);
    std::copy_n(bytes.begin() + 30, 20, e.hash.begin());
    return e;
}

EntryResult DecodeDirectoryEntry(std::span<const uint8_t> metadata, uint64_t offset, DirectoryEntry& e) {
    foundation::ByteCursor all(metadata);
    if (!all.Has(offset, 8)) return EntryResult::kDamaged;
    const uint64_t length = all.Le64(offset);
    if (length == 0) return EntryResult::kEndOfDirectory;
    // Capping length at 2^62 keeps Align8 and the offset sums below from wrapping.
    if (length < kEntryMinBytes || length > kMaxEntryBytes || !all.Has(offset, length)) return EntryResult::kDamaged;
    auto entry = all.Sub(offset, length);
    if (!entry) return EntryResult::kDamaged;
    e.lengthBytes = length;
    e.attributes = entry->Le32(8);
    e.subdirectoryOffset = entry->Le64(16);
    e.lastWriteTime = entry->Le64(56);
    // The 20-byte hash ends at +84, inside the 102 bytes every entry has.
    if (!entry->CopyTo(64, e.hash.data(), e.hash.size())) return EntryResult::kDamaged;
    // A reparse point's own data comes first: in the entry's hash, or else in
    // its first unnamed stream; the file's data follows in the next.
    const bool reparse = (e.attributes & kAttributeReparsePoint) != 0;
    // The entry's hash is moved to reparseHash and cleared, so an unnamed stream can still supply
    // the file's data.
    if (reparse) {
        e.reparseTag = entry->Le32(88);
        e.reparseHash = e.hash;
        e.hash = {};
    } else {
        e.linkGroup = entry->Le64(88);
    }
    e.streamCount = entry->Le16(96);
    const uint16_t nameBytes = entry->Le16(100);
    // The name must end inside its entry.
    auto name = entry->Span(kEntryMinBytes, nameBytes);
    if (!name || !entry->Ok()) return EntryResult::kDamaged;
    e.name = *name;

    // Stream entries follow, each rounded up to 8 bytes like the entry; an
    // unnamed one carries the file's data when the entry's own hash is zero.
    uint64_t next = offset + Align8(length);
    for (uint32_t i = 0; i < e.streamCount; ++i) {
        if (!all.Has(next, 8)) return EntryResult::kDamaged;
        const uint64_t streamLength = all.Le64(next);
        if (streamLength < kStreamEntryMinBytes || streamLength > kMaxEntryBytes || !all.Has(next, streamLength))
            return EntryResult::kDamaged;
        auto stream = all.Sub(next, streamLength);
        const uint16_t streamNameBytes = stream->Le16(36);
        if (!stream->Has(kStreamEntryMinBytes, streamNameBytes)) return EntryResult::kDamaged;
        if (streamNameBytes == 0) {
            // Only the first unnamed stream fills each hash, because later ones find it nonzero.
            // For a reparse point with no hash of its own, the first stream gives the reparse data
            // and the second the file's data.
            if (reparse && IsZeroHash(e.reparseHash)) stream->CopyTo(16, e.reparseHash.data(), e.reparseHash.size());
            else if (IsZeroHash(e.hash)) stream->CopyTo(16, e.hash.data(), e.hash.size());
        }
        next += Align8(streamLength);
    }
    // This is where the next sibling entry, or the directory's terminating zero, starts.
    e.nextOffset = next;
    return EntryResult::kEntry;
}

std::optional<std::string> ReparseLinkTarget(uint32_t tag, std::span<const uint8_t> buffer) {
    // Both buffers start with the substitute name's offset and length; a
    // symbolic link's names follow a flags word, a junction's follow at once.
    size_t namesAt = 0;
    if (tag == kReparseTagSymbolicLink) namesAt = 12;
    else if (tag == kReparseTagMountPoint) namesAt = 8;
    else return std::nullopt;
    foundation::ByteCursor c(buffer);
    if (!c.Has(0, namesAt)) return std::nullopt;
    // The offset counts from the names, so a symbolic link with offset 0 and length 20 reads 10
    // UTF-16 units from byte 12.
    const uint64_t offset = namesAt + uint64_t{c.Le16(0)};
    const uint16_t bytes = c.Le16(2);
    if (bytes % 2 != 0 || !c.Has(offset, bytes)) return std::nullopt;
    std::u16string name;
    for (uint64_t i = 0; i < bytes; i += 2) name.push_back(char16_t(c.Le16(offset + i)));
    if (name.starts_with(u"\\??\\")) name.erase(0, 4);
    if (name.size() >= 2 && name[1] == u':' && ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')))
        name.erase(0, 2);
    for (char16_t& ch : name)
        if (ch == u'\\') ch = u'/';
    std::string target;
    // An empty name, an embedded NUL or invalid UTF-16 gives no target.
    if (name.empty() || name.find(u'\0') != std::u16string::npos || !platform::Utf16ToUtf8Strict(name, target))
        return std::nullopt;
    return target;
}

std::optional<uint64_t> RootEntryOffset(std::span<const uint8_t> metadata) {
    foundation::ByteCursor c(metadata);
    if (!c.Has(0, 4)) return std::nullopt;
    // A security length of 44 gives a root entry at 48, and a length of 0 gives 8.
    uint64_t offset = Align8(c.Le32(0));
    if (offset == 0) offset = 8;
    if (!c.Has(offset, 8)) return std::nullopt;
    return offset;
}

bool IsZeroHash(const codecs::Sha1Digest& hash) {
    // A hash of all-zero bytes stands for no stream.
    return std::all_of(hash.begin(), hash.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace filesystems::wim
