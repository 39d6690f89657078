#pragma once
// What MZP archives and XDI images share once their headers are read: a
// table of stored chunks, each decoded on demand through a small cache.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/aes.h"
#include "codecs/chunk_cache.h"
#include "containers/mzp/stored_chunk.h"

namespace containers {

// A stored chunk never exceeds the chunk by more.
constexpr uint32_t kChunkStoredSlack = 66560;

struct ChunkArchive {
    uint32_t chunkSize = 0;
    uint32_t sectorsPerChunk = 0;
    uint64_t chunkCount = 0;
    uint32_t lastChunkSize = 0;
    uint64_t totalSectors = 0;
    uint32_t lengthBits = 0;
    uint32_t typeBits = 0;
    std::vector<uint8_t> table;
    std::vector<uint64_t> offsets;     // chunkCount + 1: the last is the end of the last chunk

    ChunkCoding coding;
    codecs::AesKeySchedule key;
    bool passwordSet = false;
    codecs::ChunkCacheOwner cache;
    std::vector<uint8_t> readBuffer;
    ChunkWork work;

    bool unsupportedVersion = false;
    int32_t lastError = 0;             // 1 read failure or damage, 3 CRC mismatch

    // What files cut short lack: the chunks whose stored bytes lie past the
    // data they hold (those fail to read, never read as zeros), and the first
    // volume's declared size when its file holds less.
    uint64_t chunksPastData = 0;
    uint64_t firstChunkPastData = 0;
    uint64_t dataBytes = 0;
    uint64_t firstVolumeDeclared = 0;  // 0 when the first volume is whole
    uint64_t firstVolumeHeld = 0;
};

// Sets the chunks' offsets: back to back from firstChunk, by the stored
// lengths the table gives. A chunk that ends past the dataBytes the files
// hold is damage, unless the files are cut short (cut): then it is counted and
// fails to read, and the chunks before it still read. False on damage.
bool PlaceArchiveChunks(ChunkArchive& a, uint64_t firstChunk, uint64_t dataBytes, bool encrypted, bool cut);

// What the files of a cut archive lack, as chunk images tell it (the first
// volume cut, or the chunks lost); empty when they lack nothing.
std::u16string ArchiveDamageText(const ChunkArchive& a);

// Archive bytes at an offset; false on a failed or short read.
using ChunkArchiveRead = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;

// Chunk n, decoded (from the cache when it is there), or null: past the end,
// locked (encrypted without a password), unreadable or damaged.
const uint8_t* FetchArchiveChunk(ChunkArchive& a, uint64_t n, bool locked, const ChunkArchiveRead& read);

// Copies one 2048-byte sector; 0 done, -1 failed.
int CopyArchiveSector(ChunkArchive& a, uint32_t sector, uint8_t* destination, bool locked,
                      const ChunkArchiveRead& read);

}  // namespace containers
