/*
 * Maps chunked archive data to sectors. PlaceArchiveChunks must run first: it turns the bit-packed
 * table of stored lengths into byte offsets and notes chunks lost to a cut file, and
 * ArchiveDamageText reports those losses. FetchArchiveChunk serves decoded chunks from the cache
 * or reads and decodes them into a cache slot, and CopyArchiveSector picks one sector out of a
 * chunk.
 */
#include "containers/mzp/chunk_archive.h"

#include <cstring>
#include <new>

#include "containers/mzp/chunk_table.h"
#include "image/document/damage_note.h"

namespace containers {

bool PlaceArchiveChunks(ChunkArchive& a, uint64_t firstChunk, uint64_t dataBytes, bool encrypted, bool cut) {
    a.dataBytes = dataBytes;
    a.offsets.resize(size_t(a.chunkCount) + 1);
    const uint32_t bits = a.lengthBits + a.typeBits;
    uint64_t at = firstChunk;
    for (uint64_t i = 0; i < a.chunkCount; ++i) {
        a.offsets[size_t(i)] = at;
        // Each table entry is lengthBits of length followed by typeBits of type; the stored size
        // adds 5 bytes, or 6 when encrypted. Example: with 17 + 2 bits, entry 3 starts at bit 57.
        const uint64_t stored = GetPackedBits(a.table, i * bits, a.lengthBits) + (encrypted ? 6 : 5);
        if (stored > uint64_t(a.chunkSize) + kChunkStoredSlack) return false;
        at += stored;
        // Once one chunk ends past the data, every later chunk does too, so all of them are
        // counted and only the first index is kept.
        if (at > dataBytes) {
            if (!cut) return false;
            if (a.chunksPastData++ == 0) a.firstChunkPastData = i;
        }
    }
    a.offsets[size_t(a.chunkCount)] = at;
    return true;
}

std::u16string ArchiveDamageText(const ChunkArchive& a) {
    // A cut first volume is reported in place of any lost chunks.
    if (a.firstVolumeDeclared != 0) return image::CutFirstVolumeText(a.firstVolumeHeld, a.firstVolumeDeclared);
    if (a.chunksPastData != 0) return image::CutChunksText(a.chunksPastData, a.chunkCount, a.firstChunkPastData, a.dataBytes);
    return {};
}

const uint8_t* FetchArchiveChunk(ChunkArchive& a, uint64_t n, bool locked, const ChunkArchiveRead& read) {
    if (n >= a.chunkCount || a.unsupportedVersion) return nullptr;
    int32_t size = 0;
    if (uint8_t* hit = codecs::LookupChunkCache(a.cache.get(), int32_t(n), &size)) {
        codecs::TouchChunkCache(a.cache.get(), int32_t(n));
        return hit;
    }
    // Locked archives still serve chunks already in the cache; only fresh decoding is refused.
    if (locked) return nullptr;
    const uint32_t expected = n + 1 == a.chunkCount ? a.lastChunkSize : a.chunkSize;
    const uint64_t stored = a.offsets[size_t(n) + 1] - a.offsets[size_t(n)];
    try {
        // The read buffer only grows and is reused across chunks.
        if (a.readBuffer.size() < stored) a.readBuffer.resize(size_t(stored));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!read(a.offsets[size_t(n)], a.readBuffer.data(), size_t(stored))) return nullptr;
    const uint32_t type =
        a.typeBits == 0 ? 0
                        : uint32_t(GetPackedBits(a.table, n * (a.lengthBits + a.typeBits) + a.lengthBits, a.typeBits));
    const int32_t slot = codecs::ReserveChunkCacheSlot(a.cache.get(), int32_t(expected));
    if (slot < 0) return nullptr;
    codecs::ChunkCacheSlot& s = a.cache->slots[slot];
    const ChunkResult result =
        DecodeStoredChunk(a.coding, a.readBuffer.data(), size_t(stored), type, s.buffer.get(), expected, a.work);
    // A failed decode empties the slot and never stores its key, so the chunk is not found in the
    // cache later.
    if (result != ChunkResult::Ok) {
        s.buffer.reset();
        s.dataSize = 0;
        a.lastError = result == ChunkResult::CrcMismatch ? 3 : 1;
        return nullptr;
    }
    codecs::StoreChunkCacheKey(a.cache.get(), slot, int32_t(n));
    return s.buffer.get();
}

int CopyArchiveSector(ChunkArchive& a, uint32_t sector, uint8_t* destination, bool locked,
                      const ChunkArchiveRead& read) {
    if (a.sectorsPerChunk == 0 || sector >= a.totalSectors) return -1;
    const uint8_t* chunk = FetchArchiveChunk(a, sector / a.sectorsPerChunk, locked, read);
    if (!chunk) return -1;
    // Example: with 16 sectors per chunk, sector 35 is chunk 2 at byte 3 * 2048 = 6144.
    std::memcpy(destination, chunk + size_t(sector % a.sectorsPerChunk) * 2048, 2048);
    return 0;
}

}  // namespace containers
