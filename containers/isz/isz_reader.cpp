/*
 * Builds a chunk table for an ISZ image and attaches it to the image context. ReadIszTable decodes
 * the header, switches to the first part when opened on a later one, and takes the part layout
 * from the segment table or from equal splits by segment size. It checks each part against its
 * real file, then walks the unmasked pointer table and places each chunk at a running offset in
 * the parts' joined data. Encrypted images then get the password as an AES key. OpenIszImage
 * probes the result for a file system and clears the table when either step fails.
 */
#include "containers/isz/isz_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/aes.h"
#include "foundation/byte_cursor.h"
#include "foundation/name_lookup.h"
#include "foundation/paths.h"
#include "foundation/volume_names.h"
#include "image/detect/fs_probe.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "platform/text.h"

namespace containers {
namespace {

// Format code handed to AttachChunkTable and ProbeFileSystem.
constexpr int32_t kIszFormat = 6;
// Each segment record: +0 part size (LE64), +8 chunk count, +16 chunk offset, +20 bytes left (all
// LE32).
constexpr size_t kSegmentRecordBytes = 24;
constexpr size_t kPointerBytes = 3;
// Flags are the top two bits of a pointer's third byte; the fourth value, 0xC0, falls to the
// default case of ChunkTypeOf.
constexpr uint32_t kFlagZero = 0x00;
constexpr uint32_t kFlagStored = 0x40;
constexpr uint32_t kFlagZlib = 0x80;

// Naming style 0: x.isz, x.i01, x.i02 ...; 1: x.part01.isz ...; 2: x.part001.isz ...
// A first part of another extension still numbers its later parts in place
// of the extension's last two letters; finding the first part from a later
// one needs to know it ends in isz.
constexpr std::u16string_view kExtensions[] = {u"isz"};
// Indexed by the style number GetIszNamingStyle returns, so its order must match those numbers.
constexpr foundation::VolumeStyle kNamingStyles[] = {
    {foundation::VolumeNumbering::Extension, 2, 1, {}},
    {foundation::VolumeNumbering::PartWord, 2, 1, kExtensions},
    {foundation::VolumeNumbering::PartWord, 3, 1, kExtensions},
};
constexpr foundation::VolumeStyle kFirstPartStyles[] = {
    kNamingStyles[1],
    kNamingStyles[2],
    {foundation::VolumeNumbering::Extension, 2, 1, kExtensions},
};

// The file must be strictly larger than the header; one of exactly header size is refused.
bool ReadHeaderOf(platform::FileHandle file, std::array<uint8_t, kIszHeaderBytes>& bytes) {
    const int64_t size = foundation::GetFileSize64(file);
    return size > int64_t(kIszHeaderBytes) && foundation::ReadFileAt(file, bytes.data(), 0, bytes.size());
}

// Any value other than the three flags, in practice 0xC0, is taken as bzip2.
uint32_t ChunkTypeOf(uint32_t flags) {
    switch (flags) {
        case kFlagZero: return kChunkZero;
        case kFlagStored: return kChunkStored;
        case kFlagZlib: return kChunkZlib;
        default: return kChunkBzip2;
    }
}

// Part records of the segment table; false for a table we cannot trust.
bool ReadSegmentParts(ChunkTable& table, platform::FileHandle file, const IszHeader& h, uint64_t fileSize) {
    // The segment table runs from segmentTableOffset up to dataOffset, which must follow it and
    // lie within the file.
    if (h.dataOffset <= h.segmentTableOffset || h.dataOffset > fileSize) return false;
    const size_t length = h.dataOffset - h.segmentTableOffset;
    // The record count is bounded before the allocation; a trailing partial record is skipped by
    // Has.
    if (length / kSegmentRecordBytes > kMaxPartFiles + 1) return false;
    std::vector<uint8_t> bytes(length);
    if (!foundation::ReadFileAt(file, bytes.data(), h.segmentTableOffset, length)) return false;
    // Masked the same way as the pointer table.
    UnmaskIszTable(bytes.data(), length);
    foundation::ByteCursor c(bytes);
    uint64_t previousLeft = 0;
    for (size_t at = 0; c.Has(at, kSegmentRecordBytes); at += kSegmentRecordBytes) {
        const uint64_t size = c.Le64(at);
        const uint32_t chunks = c.Le32(at + 8);
        const uint64_t chunkOffset = c.Le32(at + 16);
        const uint64_t left = c.Le32(at + 20);
        // A record with no chunks ends the table.
        if (chunks == 0) break;
        if (table.parts.size() == kMaxPartFiles) return false;
        ChunkPart part;
        part.fileSize = size;
        if (table.parts.empty()) {
            part.dataBytes = size;
        } else {
            // Part i's data begins where the previous part's last chunk continues.
            if (chunkOffset < previousLeft || chunkOffset - previousLeft > size) return false;
            part.dataBytes = size - (chunkOffset - previousLeft);
        }
        // Each part must add bytes, or offsets could not advance through it.
        if (part.dataBytes == 0 || part.fileSize == 0) return false;
        table.parts.push_back(std::move(part));
        previousLeft = left;
    }
    // False when the first record already holds no chunks.
    return !table.parts.empty();
}

// Parts of equal size, each after a header of its own.
bool SplitEqualParts(ChunkTable& table, const IszHeader& h) {
    // Each part needs room beyond its header, and the first beyond its data offset.
    if (h.segmentSize <= h.headerSize || h.segmentSize <= h.dataOffset) return false;
    uint64_t remaining = uint64_t(h.sectorSize) * h.totalSectors;
    // Example: segment 1000, data offset 100, header 64, image 2500 bytes: the first part takes
    // 900, then parts of 936 and 664 data bytes in files of 1000 and 728.
    table.parts.push_back({u"", h.segmentSize, h.segmentSize});
    remaining -= std::min(remaining, h.segmentSize - h.dataOffset);
    const uint64_t room = h.segmentSize - h.headerSize;
    while (remaining != 0) {
        // Caps the part count, which a tiny segment size would otherwise blow up.
        if (table.parts.size() == kMaxPartFiles) return false;
        const uint64_t data = std::min(room, remaining);
        table.parts.push_back({u"", data + h.headerSize, data});
        remaining -= data;
    }
    return true;
}

// Every part's size is only declared by the first part's header or segment
// table, yet bounds the chunks: each must be held by its file, or a 64-byte
// file would list terabytes and fill gigabytes with chunk entries.
bool PartsHeldByTheirFiles(const ChunkTable& table, uint64_t firstFileSize) {
    for (size_t i = 0; i < table.parts.size(); ++i) {
        const ChunkPart& part = table.parts[i];
        if (i == 0) {
            // The first part is checked against the size already read, not reopened.
            if (part.fileSize > firstFileSize) return false;
            continue;
        }
        // A later part that cannot be opened counts as too small and fails the table.
        foundation::UniqueFile file(foundation::OpenFileForRead(part.name));
        const int64_t size = file ? foundation::GetFileSize64(file.get()) : -1;
        if (size < 0 || part.fileSize > uint64_t(size)) return false;
    }
    return true;
}

// Offsets start at dataOffset inside the first file, so it counts its whole size; later parts add
// only their data bytes, summed with saturation at UINT64_MAX.
uint64_t JointSize(const ChunkTable& table, uint64_t fileSize) {
    if (table.parts.empty()) return fileSize;
    uint64_t total = 0;
    for (size_t i = 0; i < table.parts.size(); ++i) {
        const uint64_t n = i == 0 ? table.parts[i].fileSize : table.parts[i].dataBytes;
        total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
    }
    return total;
}

// The password of the document (the one it was given, else asked for) as the
// AES key of the chunks. No record checks it: a wrong one shows when the
// chunks do not decode.
bool TakeIszPassword(image::ImageContext& ctx, ChunkTable& table, uint32_t encryption) {
    // Encryption 3 gives a 24-byte key, 4 a 32-byte one, any other value 16 bytes.
    const int keyLength = encryption == 3 ? 24 : encryption == 4 ? 32 : 16;
    // Recomputed at each call because AskPassword may fill outputPassword.
    auto given = [&ctx]() { return strnlen(ctx.outputPassword.data(), ctx.outputPassword.size()); };
    // Asks only when no password was given; a refusal marks the password missing.
    if (given() == 0 && !image::AskPassword(&ctx, nullptr)) {
        ctx.passwordMissing = 1;
        return false;
    }
    // An empty answer counts as missing too.
    if (given() == 0) {
        ctx.passwordMissing = 1;
        return false;
    }
    // The password is copied into a zeroed key, cut to the key's size; a shorter one is padded
    // with zeros.
    table.key.fill(0);
    std::memcpy(table.key.data(), ctx.outputPassword.data(), std::min(given(), table.key.size()));
    table.keyLength = keyLength;
    if (codecs::AesSetKeyBytes(table.aes, reinterpret_cast<const uint8_t*>(table.key.data()), keyLength) != 0)
        return false;
    table.decryptBlocks = DecryptIszBlocks;
    ctx.passwordGiven = 1;
    return true;
}

// Returns 0 with the table attached, -1 otherwise; images with a track list are not taken.
int ReadIszTable(image::ImageContext& ctx) {
    if (ctx.trackList) return -1;
    std::array<uint8_t, kIszHeaderBytes> bytes{};
    if (!ReadHeaderOf(ctx.imageHandle.get(), bytes)) return -1;
    std::optional<IszHeader> header = DecodeIszHeader(bytes);
    if (!header) return -1;

    // When opened on a later part, the header and handle switch to the first part, since only its
    // header describes the image.
    const std::u16string first = FindFirstIszPart(ctx.imagePath);
    if (!first.empty()) {
        foundation::UniqueFile file(foundation::OpenFileForRead(first));
        if (!file || !ReadHeaderOf(file.get(), bytes)) return -1;
        header = DecodeIszHeader(bytes);
        if (!header) return -1;
        ctx.imagePath = first;
        ctx.imageHandle = std::move(file);
        ctx.imageSize = foundation::GetFileSize64(ctx.imageHandle.get());
    }
    const IszHeader& h = *header;
    platform::FileHandle file = ctx.imageHandle.get();
    const uint64_t fileSize = uint64_t(foundation::GetFileSize64(file));

    // Zero sizes would divide the image into nothing, and chunkSize is bounded by kMaxChunkBytes.
    if (h.sectorSize == 0 || h.chunkSize == 0 || h.chunkCount == 0 || h.chunkSize > kMaxChunkBytes) return -1;
    if (h.pointerLength != kPointerBytes) return -1;

    ChunkTableOwner table = NewChunkTable();
    if (!table) return -1;
    table->file = file;
    table->sectorSize = 2048;

    const uint64_t imageBytes = uint64_t(h.sectorSize) * h.totalSectors;
    // A segment table wins; equal splits apply only without a pointer table and with a segment
    // smaller than image plus header, the same test IsFirstIszPart uses.
    if (h.segmentTableOffset != 0) {
        if (!ReadSegmentParts(*table, file, h, fileSize)) return -1;
    } else if (h.pointerTableOffset == 0 && h.segmentSize != 0 && h.segmentSize < imageBytes + h.headerSize) {
        if (!SplitEqualParts(*table, h)) return -1;
    }
    // A single part is treated as none, so offsets are bounded by the file's own size.
    if (table->parts.size() == 1) table->parts.clear();
    if (!table->parts.empty()) {
        // Later part names come from the first part's path in its naming style, resolved without
        // regard to case.
        table->partNaming = GetIszNamingStyle(ctx.imagePath);
        table->parts[0].name = ctx.imagePath;
        for (size_t i = 1; i < table->parts.size(); ++i)
            table->parts[i].name = foundation::ResolvePathNoCase(GetIszPartName(ctx.imagePath, table->partNaming, int(i)));
        if (!PartsHeldByTheirFiles(*table, fileSize)) return -1;
    }
    const uint64_t jointSize = JointSize(*table, fileSize);

    // The chunks the image's size asks for; the last one may be shorter.
    const uint64_t chunks = h.chunkCount;
    // chunkCount is nonzero here, so chunks - 1 cannot wrap. Example: chunk 65536, image 200000: 4
    // chunks leave a last one of 3392 bytes, 5 chunks are rejected here and 3 at the next check.
    if (imageBytes == 0 || (chunks - 1) * h.chunkSize >= imageBytes) return -1;
    const uint64_t lastDecoded = imageBytes - (chunks - 1) * h.chunkSize;
    if (lastDecoded > h.chunkSize) return -1;

    std::vector<uint8_t> pointers;
    if (h.pointerTableOffset != 0) {
        // The pointer table must lie within the first file, checked without overflow.
        if (chunks * kPointerBytes > fileSize || h.pointerTableOffset > fileSize - chunks * kPointerBytes) return -1;
        pointers.resize(size_t(chunks * kPointerBytes));
        if (!foundation::ReadFileAt(file, pointers.data(), h.pointerTableOffset, pointers.size())) return -1;
        UnmaskIszTable(pointers.data(), pointers.size());
    }
    uint64_t offset = h.dataOffset;
    uint64_t firstPast = 0, past = 0;
    for (uint64_t k = 0; k < chunks; ++k) {
        const uint64_t decoded = k + 1 == chunks ? lastDecoded : h.chunkSize;
        // Without a pointer table every chunk is stored at its decoded length.
        uint32_t stored = uint32_t(decoded);
        uint32_t flags = kFlagStored;
        // Example: bytes 00 80 81 give length 0x18000 and flags 0x80, a zlib chunk.
        if (!pointers.empty()) DecodeIszPointer(pointers.data() + k * kPointerBytes, stored, flags);
        uint32_t type = ChunkTypeOf(flags);
        // A stored chunk shorter than its share of the image would read as
        // zeros where the image has data.
        if (type == kChunkStored && stored < decoded) return -1;
        // Zero chunks read no bytes and skip this bound.
        if (type != kChunkZero && (offset > jointSize || stored > jointSize - offset)) {
            // An image cut short (a download that stopped): the chunks the
            // file still holds read, these fail and are named.
            if (past++ == 0) firstPast = k;
            type = kChunkUndecodable;
        }
        if (!AddChunk(*table, type, offset, stored, decoded)) return -1;
        // Tested on the flags, not on type, so a chunk made undecodable still moves the offset
        // past its stored bytes.
        if (ChunkTypeOf(flags) != kChunkZero) offset += stored;
    }
    // The password is taken only once the table is known to be well formed.
    if (h.encryption != 0 && !TakeIszPassword(ctx, *table, h.encryption)) return -1;
    ctx.userDataOffset = 0;
    if (!AttachChunkTable(ctx, std::move(table), kIszFormat)) return -1;
    if (past != 0) {
        image::NoteDamage(ctx, image::CutChunksText(past, chunks, firstPast, jointSize));
    }
    return 0;
}

}  // namespace

// Empty unless the four-byte signature matches; every field is little-endian at a fixed offset.
std::optional<IszHeader> DecodeIszHeader(const std::array<uint8_t, kIszHeaderBytes>& bytes) {
    if (std::memcmp(bytes.data(), "IsZ!", 4) != 0) return std::nullopt;
    foundation::ByteCursor c(bytes);
    IszHeader h;
    h.headerSize = c.U8(4);
    h.sectorSize = c.Le16(10);
    h.totalSectors = c.Le32(12);
    h.encryption = c.U8(16);
    h.segmentSize = c.Le64(17);
    h.chunkCount = c.Le32(25);
    h.chunkSize = c.Le32(29);
    h.pointerLength = c.U8(33);
    h.segmentNumber = c.U8(34);
    h.pointerTableOffset = c.Le32(35);
    h.segmentTableOffset = c.Le32(39);
    h.dataOffset = c.Le32(43);
    return h;
}

// A first part either has a pointer table together with a segment table and segment number 0, or
// is split by a segment size smaller than image plus header.
bool IsFirstIszPart(const IszHeader& h) {
    if (h.pointerTableOffset != 0) return h.segmentTableOffset != 0 && h.segmentNumber == 0;
    return h.segmentSize != 0 && h.segmentSize < uint64_t(h.sectorSize) * h.totalSectors + h.headerSize;
}

// Compared in lower case; any other name uses style 0.
int GetIszNamingStyle(std::u16string_view name) {
    const std::u16string lower = platform::ToLower(name);
    if (lower.ends_with(u".part01.isz")) return 1;
    if (lower.ends_with(u".part001.isz")) return 2;
    return 0;
}

// An unknown style or a negative index yields an empty name.
std::u16string GetIszPartName(std::u16string_view name, int style, int i) {
    if (style < 0 || style > 2 || i < 0) return {};
    return foundation::VolumeName(name, kNamingStyles[style], uint32_t(i)).value_or(std::u16string());
}

std::u16string FindFirstIszPart(std::u16string_view path) {
    const std::u16string candidate = foundation::FindFirstVolume(path, kFirstPartStyles);
    // Empty when the first part is the given path itself, so the caller keeps its own header.
    if (platform::EqualsNoCase(candidate, path)) return {};
    foundation::UniqueFile file(foundation::OpenFileForRead(candidate));
    std::array<uint8_t, kIszHeaderBytes> bytes{};
    // The candidate must open and hold a header that decodes and marks a first part.
    if (!file || !ReadHeaderOf(file.get(), bytes)) return {};
    const std::optional<IszHeader> header = DecodeIszHeader(bytes);
    return header && IsFirstIszPart(*header) ? candidate : std::u16string();
}

void DecryptIszBlocks(ChunkTable& table, uint8_t* bytes, size_t length) {
    // Trailing bytes of fewer than 16 are stored as they are.
    codecs::AesDecryptBlocks(table.aes, bytes, bytes, length / 16);
}

void UnmaskIszTable(uint8_t* bytes, size_t length) {
    // The mask is the bitwise complement of the signature's four bytes, repeated; XOR makes a
    // second pass restore the bytes.
    static constexpr uint8_t kKey[4] = {uint8_t(~'I'), uint8_t(~'s'), uint8_t(~'Z'), uint8_t(~'!')};
    for (size_t i = 0; i < length; ++i) bytes[i] ^= kKey[i % 4];
}

void DecodeIszPointer(const uint8_t* entry, uint32_t& length, uint32_t& flags) {
    // A 22-bit little-endian length: two bytes plus the low six bits of the third.
    length = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2] & 0x3F) << 16;
    flags = entry[2] & 0xC0u;
}

int ReadIszImage(image::ImageContext& ctx) {
    // Cleared on both sides so a failed read leaves no partial table behind.
    ctx.chunkTable.Reset();
    if (ReadIszTable(ctx) == 0) return 0;
    ctx.chunkTable.Reset();
    return -1;
}

int OpenIszImage(image::ImageContext& ctx) {
    if (ReadIszImage(ctx) == 0 && image::ProbeFileSystem(ctx, kIszFormat) == 0) return 0;
    // Cut so short that no file system reads: refused, saying so.
    const bool cut = ctx.chunkTable && !ctx.warningText.empty();
    // Table, end sector and format code are all cleared so nothing of this reader stays on the
    // context.
    ctx.chunkTable.Reset();
    ctx.endSector = 0;
    ctx.formatCode = image::format_code::kUnknown;
    if (cut) image::RefuseDamaged(ctx, std::move(ctx.warningText));
    return -1;
}

}  // namespace containers
