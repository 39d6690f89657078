/*
 * Reads a UIF image by finding the trailer at the file's end and following it to a block table. It
 * inflates that table and turns each typed entry into a chunk of a chunk table that is bound to
 * the document's file handle. OpenUifImage builds and attaches one table per sector layout until a
 * file-system probe succeeds. ReadChunkImageSectors then cuts 2048-byte user data out of larger
 * raw sectors. The checks run in a fixed order: first the "bbis" and "blhr" marks, so damage is
 * reported only for files bearing both, then sizes against the file, then each entry.
 */
#include "containers/uif/uif_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/deflate_format.h"
#include "foundation/byte_cursor.h"
#include "image/detect/fs_probe.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "platform/format.h"

namespace containers {
namespace {

// Trailer, the last 64 bytes: +0 "bbis", +20 bytes per unit of the block
// table's counts (uint32), +28 offset of the block table (uint64).
constexpr size_t kTrailerBytes = 64;
// One unit stands for this many image bytes: an entry's decoded size is its unit count times this
// value.
constexpr size_t kTrailerUnitSize = 20;
constexpr size_t kTrailerTableOffset = 28;
// Block table header: +0 "blhr", +4 compressed length + 8, +12 entry count.
constexpr size_t kTableHeaderBytes = 16;
// Each entry as read below: +0 file offset (u64), +8 stored length (u32), +16 unit count (u32),
// +20 type (u32).
constexpr size_t kEntryBytes = 24;
// 64 MiB cap on the inflated table, which bounds the allocation an entry count can demand.
constexpr uint64_t kMaxTableBytes = 64ull << 20;
// Format code passed to AttachChunkTable and the file-system probe.
constexpr int32_t kUifFormat = 5;
// Raw sectors per batch when cutting out user data, so the scratch buffer holds 64 sectors however
// many the caller asks for.
constexpr size_t kPieceSectors = 64;

struct Layout {
    int32_t sectorSize;
    int32_t dataOffset;
};
// Layouts in the order OpenUifImage tries them: cooked 2048-byte sectors, then raw 2352-byte
// sectors with user data at offset 16 or 24.
constexpr std::array<Layout, 3> kLayouts = {{{2048, 0}, {2352, 16}, {2352, 24}}};

// Entry types map onto chunk kinds; 0 marks an unhandled type, which the table loop skips without
// adding a chunk.
uint32_t ChunkTypeOf(uint32_t entryType) {
    switch (entryType) {
        case 1:
        case 2: return kChunkStored;
        case 3: return kChunkZero;
        case 5:
        case 7: return kChunkZlib;
        default: return 0;
    }
}

// Inflates the packed table in a single call and succeeds only when the output is exactly
// table.size() bytes.
bool InflateTable(const std::vector<uint8_t>& packed, std::vector<uint8_t>& table) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(packed.data());
    stream.avail_in = uInt(packed.size());
    // One byte more than the entries: a table that fills it does not match its count.
    std::vector<uint8_t> out(table.size() + 1);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // Z_BUF_ERROR is accepted here because a shortfall or an overrun is judged by the produced
    // count, not by the return code.
    const int result = inflate(&stream, Z_FINISH);
    const uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if ((result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) || produced != table.size()) return false;
    std::memcpy(table.data(), out.data(), table.size());
    return true;
}

}  // namespace

// A null result without damage text means "not UIF", so other readers may try the file; damage
// text is set only after both marks have matched.
ChunkTableOwner BuildUifChunkTable(image::ImageContext& ctx, int32_t sectorSize, int32_t dataOffset,
                                   std::u16string* damage) {
    const auto damaged = [damage](std::u16string text) -> ChunkTableOwner {
        if (damage) *damage = std::move(text);
        return nullptr;
    };
    // Documents that carry a track list are never read as UIF.
    if (ctx.trackList) return nullptr;
    platform::FileHandle file = ctx.imageHandle.get();
    const int64_t fileSize = foundation::GetFileSize64(file);
    // A file no longer than the trailer has no room for a table.
    if (fileSize <= int64_t(kTrailerBytes)) return nullptr;
    const uint64_t size = uint64_t(fileSize);

    std::array<uint8_t, kTrailerBytes> trailer{};
    if (!foundation::ReadFileAt(file, trailer.data(), size - kTrailerBytes, trailer.size())) return nullptr;
    foundation::ByteCursor t(trailer);
    if (std::memcmp(trailer.data(), "bbis", 4) != 0) return nullptr;
    const uint64_t unitSize = t.Le32(kTrailerUnitSize);
    const uint64_t tableOffset = t.Le64(kTrailerTableOffset);
    // The table header must lie wholly inside the file; a unit size of 0 would make every entry
    // decode to nothing.
    if (unitSize == 0 || tableOffset >= size || size - tableOffset < kTableHeaderBytes) return nullptr;

    std::array<uint8_t, kTableHeaderBytes> header{};
    if (!foundation::ReadFileAt(file, header.data(), tableOffset, header.size())) return nullptr;
    foundation::ByteCursor h(header);
    if (std::memcmp(header.data(), "blhr", 4) != 0) return nullptr;
    const uint64_t lengthField = h.Le32(4);
    const uint64_t entries = h.Le32(12);
    // Past both marks the file is UIF: what does not fit is damage.
    const uint64_t packedLength = lengthField >= 8 ? lengthField - 8 : 0;
    if (packedLength == 0 || packedLength > size - tableOffset - kTableHeaderBytes)
        return damaged(platform::Format(u"The UIF block table's length (%I64u bytes) does not fit the file of "
                                        u"%I64u bytes.",
                                        packedLength, size));
    // The entry count must be non-zero, reachable by inflating packedLength bytes at deflate's
    // maximum expansion, and within 64 MiB, all checked before allocating; 1000 entries need 24000
    // table bytes.
    if (entries == 0 || entries * kEntryBytes > packedLength * codecs::kDeflateMaxExpansion ||
        entries * kEntryBytes > kMaxTableBytes)
        return damaged(platform::Format(u"The UIF block table's entry count (%I64u) does not fit its %I64u bytes.",
                                        entries, packedLength));

    std::vector<uint8_t> packed;
    std::vector<uint8_t> table;
    // An allocation failure is treated as "not UIF" rather than as damage.
    try {
        packed.resize(size_t(packedLength));
        table.resize(size_t(entries * kEntryBytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!foundation::ReadFileAt(file, packed.data(), tableOffset + kTableHeaderBytes, packed.size())) return nullptr;
    if (!InflateTable(packed, table)) return damaged(u"The UIF block table cannot be unpacked.");

    ChunkTableOwner chunks = NewChunkTable();
    if (!chunks) return nullptr;
    // Chunks read through the document's own handle, so the table is usable only while that handle
    // stays open.
    chunks->file = file;
    chunks->sectorSize = sectorSize;
    chunks->sectorDataOffset = dataOffset;
    foundation::ByteCursor e(table);
    for (uint64_t i = 0; i < entries; ++i) {
        const size_t at = size_t(i * kEntryBytes);
        const uint64_t offset = e.Le64(at);
        const uint64_t stored = e.Le32(at + 8);
        const uint64_t units = e.Le32(at + 16);
        const uint32_t type = ChunkTypeOf(e.Le32(at + 20));
        if (type == 0) continue;
        const uint64_t decoded = units * unitSize;   // both below 2^32: no wrap
        // Zero chunks hold no file data, so only other types must lie inside the file; comparing
        // stored with size - offset avoids overflowing offset + stored.
        if (type != kChunkZero && (offset > size || stored > size - offset))
            return damaged(platform::Format(u"Block %I64u of the UIF block table places its data past the end of "
                                            u"the file (%I64u bytes at byte %I64u of %I64u).",
                                            i, stored, offset, size));
        // A stored chunk shorter than its share of the image would read as
        // zeros where the image has data.
        if (type == kChunkStored && stored < decoded)
            return damaged(platform::Format(u"Block %I64u of the UIF block table claims %I64u bytes of the image "
                                            u"but stores %I64u.",
                                            i, decoded, stored));
        // An inflated or stored size above kMaxChunkBytes cannot fit one chunk buffer.
        if (type == kChunkZlib && (decoded > kMaxChunkBytes || stored > kMaxChunkBytes))
            return damaged(platform::Format(u"Block %I64u of the UIF block table claims a compressed block of "
                                            u"%I64u bytes, more than a block can hold.",
                                            i, std::max(decoded, stored)));
        if (!AddChunk(*chunks, type, offset, stored, decoded)) return nullptr;
        // Checked after each entry is added, so a table whose total passes INT32_MAX sectors stops
        // at the entry that pushes it over.
        if (chunks->sectorCount > uint64_t(INT32_MAX))
            return damaged(platform::Format(u"Block %I64u of the UIF block table claims %I64u units of %I64u "
                                            u"bytes: more sectors than an image can hold.",
                                            i, units, unitSize));
    }
    return chunks;
}

int OpenUifImage(image::ImageContext& ctx) {
    std::u16string damage;
    bool tableRead = false;
    for (const Layout& layout : kLayouts) {
        ChunkTableOwner table = BuildUifChunkTable(ctx, layout.sectorSize, layout.dataOffset, &damage);
        // A layout whose table cannot be built or attached ends the loop; the remaining layouts
        // are not tried.
        if (!table || !AttachChunkTable(ctx, std::move(table), kUifFormat)) break;
        tableRead = true;
        // A probe result of 0 means a file system was found, and the attached table stays for
        // later reads.
        if (image::ProbeFileSystem(ctx, kUifFormat) == 0) return 0;
        // The next layout builds its own table.
        ctx.chunkTable.Reset();
    }
    // On failure the context is left with no table, no sectors and an unknown format, so nothing
    // later sees a half-opened UIF.
    ctx.chunkTable.Reset();
    ctx.endSector = 0;
    ctx.formatCode = image::format_code::kUnknown;
    // A table that built but showed no file system under any layout counts as damage too; text
    // already set by a failed build is kept instead.
    if (tableRead && damage.empty())
        damage = u"The UIF image's blocks hold no file system that can be read: its data is damaged.";
    // Refuses the file only when damage was found; a file without the marks returns -1 quietly.
    if (!damage.empty()) image::RefuseDamaged(ctx, std::move(damage));
    return -1;
}

int32_t ReadChunkImageSectors(image::ImageContext& ctx, int32_t first, uint8_t* buffer, int32_t count) {
    ChunkTable* table = ctx.chunkTable.get();
    if (!table || !buffer || count <= 0 || first < 0) return 0;
    const int32_t size = table->sectorSize;
    const int32_t offset = table->sectorDataOffset;
    // Cooked 2048-byte sectors are read straight into the caller's buffer.
    if (size == 2048) return ReadChunkedSectors(ctx, first, buffer, count);
    // The user-data window [offset, offset + 2048) must fit inside the raw sector; 2352 with
    // offset 24 ends at 2072.
    if (size < 2048 || offset < 0 || offset > size - 2048) return 0;
    std::vector<uint8_t> raw;
    try {
        raw.resize(kPieceSectors * size_t(size));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min<int32_t>(int32_t(kPieceSectors), count - done);
        // A short batch fails the whole call with 0, even when earlier batches were already
        // copied.
        if (ReadChunkedSectors(ctx, first + done, raw.data(), n) != n) return 0;
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(buffer + size_t(done + i) * 2048, raw.data() + size_t(i) * size_t(size) + size_t(offset), 2048);
        done += n;
    }
    return count;
}

}  // namespace containers
