#include "filesystems/wim/wim_resource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/lzx_decoder.h"
#include "codecs/xpress_decoder.h"
#include "filesystems/wim/wim_decode_pool.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "image/document/pause_cancel.h"
#include "platform/file.h"

namespace filesystems::wim {
namespace {

// Stored resources are copied in pieces of this size, compressed ones decoded
// in batches of this many chunks: one read per batch, and the batch's chunks
// shared among the decoding threads.
constexpr size_t kCopyPieceBytes = 1 << 20;
constexpr uint64_t kBatchChunks = 128;
// On one thread a batch is hashed and written while its bytes are still in
// the core's cache.
constexpr uint64_t kSingleThreadBatchChunks = 8;
// Below this many chunks in a batch a second thread costs more than it saves.
constexpr uint64_t kChunksPerThread = 16;

// pread: the extraction and the virtual drive may read one part at once.
bool ReadAt(foundation::FileHandle file, void* buffer, uint64_t offset, size_t size) {
    return platform::FileReadAtKeepPosition(file, offset, buffer, size) == static_cast<int64_t>(size);
}

// Small resources lie side by side in a WIM, in about the order a tree is
// extracted (a folder's files one after another, either way round): each
// thread keeps the last block of a part it read them from, so a folder of
// small files costs one read per block instead of one per file. Whole-resource
// reads only; reads by range (the virtual drive's, in any order) go straight
// to the file.
constexpr size_t kNearbyBlockBytes = 256 * 1024;
constexpr size_t kNearbyReadLimit = 16 * 1024;

struct NearbyBlock {
    uint64_t partKey = 0;
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
};

bool ReadNearby(const WimPart& part, uint8_t* buffer, uint64_t offset, size_t size) {
    if (size > kNearbyReadLimit) return ReadAt(part.file, buffer, offset, size);
    thread_local NearbyBlock block;
    const bool inside = block.partKey == part.key && offset >= block.start &&
                        offset - block.start <= block.bytes.size() && size <= block.bytes.size() - (offset - block.start);
    if (!inside) {
        // The aligned block holding the read; one that would cut it starts at it.
        uint64_t start = offset / kNearbyBlockBytes * kNearbyBlockBytes;
        if (offset + size > start + kNearbyBlockBytes) start = offset;
        // The caller checked the read lies inside the part file.
        const size_t n = size_t(std::min<uint64_t>(kNearbyBlockBytes, part.fileBytes - start));
        block.partKey = 0;
        block.bytes.resize(n);
        if (!ReadAt(part.file, block.bytes.data(), start, n)) return ReadAt(part.file, buffer, offset, size);
        block.partKey = part.key;
        block.start = start;
    }
    std::memcpy(buffer, block.bytes.data() + (offset - block.start), size);
    return true;
}

bool Cancelled(foundation::ProgressCallbacks* progress) {
    if (foundation::OperationStatus.load() == foundation::kStatusCancelled) return true;
    return image::WaitIfPaused(progress) == 0;
}

uint64_t DecodeThreadCount(uint32_t asked) {
    if (asked != 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// The bytes of one resource, the chunk table aside, as its part file holds them.
class ChunkedResource {
public:
    ChunkedResource(const WimPart& part, const ResourceEntry& resource) : part_(part), resource_(resource) {}

    // Reads and checks the chunk table (a small one through the thread's
    // block when nearby).
    ReadResult Open(bool nearby) {
        const uint64_t u = resource_.uncompressedBytes;
        chunkCount_ = u / kChunkBytes + (u % kChunkBytes != 0 ? 1 : 0);
        // Offsets need 8 bytes once the resource reaches 4 GiB.
        const uint64_t entryBytes = u > 0xFFFFFFFFull ? 8 : 4;
        const uint64_t entries = chunkCount_ - 1;
        if (entries > resource_.storedBytes / entryBytes) return ReadResult::kDamaged;
        const uint64_t tableBytes = entries * entryBytes;
        std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
        if (tableBytes > 0 && !(nearby ? ReadNearby(part_, table.data(), resource_.offset, table.size())
                                       : ReadAt(part_.file, table.data(), resource_.offset, table.size())))
            return ReadResult::kReadFailed;
        dataStart_ = resource_.offset + tableBytes;
        dataBytes_ = resource_.storedBytes - tableBytes;
        starts_.resize(static_cast<size_t>(chunkCount_ + 1));
        starts_[0] = 0;
        for (uint64_t i = 0; i < entries; ++i) {
            uint64_t v = 0;
            for (uint64_t b = 0; b < entryBytes; ++b) v |= uint64_t{table[size_t(i * entryBytes + b)]} << (8 * b);
            starts_[size_t(i + 1)] = v;
        }
        starts_[size_t(chunkCount_)] = dataBytes_;
        for (uint64_t i = 0; i < chunkCount_; ++i) {
            const uint64_t start = starts_[size_t(i)], end = starts_[size_t(i + 1)];
            // In order, inside the resource, never more than the chunk gives.
            if (end < start || end > dataBytes_ || end - start > ChunkSize(i)) return ReadResult::kDamaged;
        }
        return ReadResult::kOk;
    }

    uint64_t ChunkCount() const { return chunkCount_; }
    uint64_t ChunkSize(uint64_t i) const {
        return i + 1 < chunkCount_ ? kChunkBytes : resource_.uncompressedBytes - (chunkCount_ - 1) * kChunkBytes;
    }
    uint64_t Start(uint64_t i) const { return starts_[size_t(i)]; }
    uint64_t DataStart() const { return dataStart_; }

private:
    const WimPart& part_;
    const ResourceEntry& resource_;
    uint64_t chunkCount_ = 0;
    uint64_t dataStart_ = 0;
    uint64_t dataBytes_ = 0;
    std::vector<uint64_t> starts_;
};

// Decodes chunks [first, first + count) of the batch whose stored bytes begin
// at stored[0] (chunk `base` starts there). Every stride-th chunk from
// `offset` is this caller's.
bool DecodeChunks(const ChunkedResource& chunks, Compression kind, std::span<const uint8_t> stored,
                  std::span<uint8_t> out, uint64_t base, uint64_t count, uint64_t offset, uint64_t stride) {
    // Each thread keeps its decoders: every chunk is decoded afresh, and making
    // the tables again for every small file cost more than decoding it.
    thread_local std::unique_ptr<codecs::LzxDecoder> lzx;
    thread_local std::unique_ptr<codecs::XpressDecoder> xpress;
    for (uint64_t k = offset; k < count; k += stride) {
        const uint64_t i = base + k;
        const uint64_t from = chunks.Start(i) - chunks.Start(base);
        const uint64_t span = chunks.Start(i + 1) - chunks.Start(i);
        const uint64_t size = chunks.ChunkSize(i);
        auto in = stored.subspan(size_t(from), size_t(span));
        auto to = out.subspan(size_t(k * kChunkBytes), size_t(size));
        if (span == size) {
            std::copy(in.begin(), in.end(), to.begin());
            continue;
        }
        bool ok = false;
        if (kind == Compression::kLzx) {
            if (!lzx) lzx = std::make_unique<codecs::LzxDecoder>();
            ok = lzx->DecodeChunk(in, to);
        } else if (kind == Compression::kXpress) {
            if (!xpress) xpress = std::make_unique<codecs::XpressDecoder>();
            ok = xpress->DecodeChunk(in, to);
        }
        if (!ok) return false;
    }
    return true;
}

// The batch buffers of ReadResource. Each thread keeps the last ones it
// used, so a tree of many files allocates them once; a read nested inside
// another's sink finds them taken and makes its own.
struct BatchBuffers {
    std::vector<uint8_t> stored;
    std::vector<uint8_t> decoded[2];
};

class BatchLease {
public:
    BatchLease(size_t bytes, bool twoDecoded)
        : buffers_(Kept() ? std::move(Kept()) : std::make_unique<BatchBuffers>()) {
        // Grown only: a later, smaller resource uses part of what an earlier one made.
        if (buffers_->stored.size() < bytes) buffers_->stored.resize(bytes);
        if (buffers_->decoded[0].size() < bytes) buffers_->decoded[0].resize(bytes);
        if (twoDecoded && buffers_->decoded[1].size() < bytes) buffers_->decoded[1].resize(bytes);
    }
    ~BatchLease() {
        if (!Kept()) Kept() = std::move(buffers_);
    }
    BatchLease(const BatchLease&) = delete;
    BatchLease& operator=(const BatchLease&) = delete;
    BatchBuffers& operator*() { return *buffers_; }

private:
    static std::unique_ptr<BatchBuffers>& Kept() {
        thread_local std::unique_ptr<BatchBuffers> kept;
        return kept;
    }
    std::unique_ptr<BatchBuffers> buffers_;
};

class Output {
public:
    Output(const ResourceSink& sink, const ResourceRead& how) : sink_(sink), how_(how) {}
    bool Put(std::span<const uint8_t> bytes) {
        if (how_.expectedHash) sha_.Update(bytes.data(), bytes.size());
        if (!sink_(bytes)) return false;
        if (how_.reportProgress && how_.progress && how_.progress->AddDone) how_.progress->AddDone(int64_t(bytes.size()));
        return true;
    }
    bool HashMatches() { return !how_.expectedHash || sha_.Finish() == *how_.expectedHash; }

private:
    const ResourceSink& sink_;
    const ResourceRead& how_;
    codecs::Sha1 sha_;
};

}  // namespace

uint64_t NewPartKey() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ReadResult ReadResource(const WimPart& part, const ResourceEntry& resource, const ResourceSink& sink,
                        const ResourceRead& how) {
    // The stored bytes must lie inside the part file.
    if (resource.offset > part.fileBytes || resource.storedBytes > part.fileBytes - resource.offset)
        return ReadResult::kDamaged;
    Output output(sink, how);
    const bool compressed = (resource.flags & kResourceCompressed) != 0;

    if (!compressed || resource.uncompressedBytes == 0) {
        if (!compressed && resource.storedBytes != resource.uncompressedBytes) return ReadResult::kDamaged;
        const uint64_t total = compressed ? 0 : resource.storedBytes;
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(total, kCopyPieceBytes)));
        for (uint64_t done = 0; done < total;) {
            if (Cancelled(how.progress)) return ReadResult::kCancelled;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(total - done, kCopyPieceBytes));
            if (!ReadNearby(part, piece.data(), resource.offset + done, n)) return ReadResult::kReadFailed;
            if (!output.Put({piece.data(), n})) return ReadResult::kSinkFailed;
            done += n;
        }
        return output.HashMatches() ? ReadResult::kOk : ReadResult::kDamaged;
    }

    if (part.header.compression == Compression::kNone) return ReadResult::kDamaged;
    ChunkedResource chunks(part, resource);
    if (ReadResult r = chunks.Open(true); r != ReadResult::kOk) return r;
    // A resource too small to share among threads is decoded on the calling
    // thread: handing it to the pool costs more than decoding it.
    const uint64_t threads =
        chunks.ChunkCount() < 2 * kChunksPerThread ? 1 : DecodeThreadCount(how.decodeThreads);
    const Compression kind = part.header.compression;
    // Buffers of a whole batch, kept by the thread for its next resource and
    // never cleared: every byte is read or decoded into before it is used.
    const uint64_t batchChunks =
        std::min<uint64_t>(threads > 1 ? kBatchChunks : kSingleThreadBatchChunks, chunks.ChunkCount());
    const size_t batchBytes = size_t(batchChunks * kChunkBytes);
    BatchLease lease(batchBytes, threads > 1);
    BatchBuffers& buffers = *lease;
    uint8_t* const storedBuffer = buffers.stored.data();
    // With threads, batch k is decoded while the calling thread hashes and
    // hands on batch k - 1.
    uint8_t* const decodedBuffers[2] = {buffers.decoded[0].data(), buffers.decoded[1].data()};
    std::span<uint8_t> decoded[2];
    int current = 0;
    bool pending = false;
    for (uint64_t first = 0; first < chunks.ChunkCount();) {
        if (Cancelled(how.progress)) return ReadResult::kCancelled;
        const uint64_t count = std::min<uint64_t>(batchChunks, chunks.ChunkCount() - first);
        const uint64_t storedFrom = chunks.Start(first);
        const uint64_t storedBytes = chunks.Start(first + count) - storedFrom;
        // Each chunk's span is at most its size, so the batch's fits.
        const std::span<const uint8_t> stored(storedBuffer, size_t(storedBytes));
        if (storedBytes > 0 && !ReadNearby(part, storedBuffer, chunks.DataStart() + storedFrom, stored.size()))
            return ReadResult::kReadFailed;
        const uint64_t outBytes = (count - 1) * kChunkBytes + chunks.ChunkSize(first + count - 1);
        decoded[current] = std::span<uint8_t>(decodedBuffers[current], size_t(outBytes));
        const std::span<uint8_t> out = decoded[current];

        const uint64_t workers = std::min<uint64_t>(threads, std::max<uint64_t>(1, count / kChunksPerThread));
        if (threads <= 1) {
            if (!DecodeChunks(chunks, kind, stored, out, first, count, 0, 1)) return ReadResult::kDamaged;
            if (!output.Put(out)) return ReadResult::kSinkFailed;
        } else {
            std::vector<char> results(size_t(workers), 0);
            std::latch done{static_cast<std::ptrdiff_t>(workers)};
            for (uint64_t w = 0; w < workers; ++w)
                DecodePool::Shared().Submit([&, w] {
                    results[size_t(w)] = DecodeChunks(chunks, kind, stored, out, first, count, w, workers) ? 1 : 0;
                    done.count_down();
                });
            const bool handedOn = !pending || output.Put(decoded[1 - current]);
            done.wait();
            if (!handedOn) return ReadResult::kSinkFailed;
            if (!std::all_of(results.begin(), results.end(), [](char r) { return r != 0; })) return ReadResult::kDamaged;
            pending = true;
            current = 1 - current;
        }
        first += count;
    }
    if (pending && !output.Put(decoded[1 - current])) return ReadResult::kSinkFailed;
    return output.HashMatches() ? ReadResult::kOk : ReadResult::kDamaged;
}

ReadResult ReadResourceRange(const WimPart& part, const ResourceEntry& resource, uint64_t offset, uint8_t* buffer,
                             uint64_t count, uint64_t& read) {
    read = 0;
    if (resource.offset > part.fileBytes || resource.storedBytes > part.fileBytes - resource.offset)
        return ReadResult::kDamaged;
    if (offset >= resource.uncompressedBytes || count == 0) return ReadResult::kOk;
    const uint64_t n = std::min(count, resource.uncompressedBytes - offset);
    if (!(resource.flags & kResourceCompressed)) {
        if (resource.storedBytes != resource.uncompressedBytes) return ReadResult::kDamaged;
        if (!ReadAt(part.file, buffer, resource.offset + offset, size_t(n))) return ReadResult::kReadFailed;
        read = n;
        return ReadResult::kOk;
    }
    if (part.header.compression == Compression::kNone) return ReadResult::kDamaged;
    ChunkedResource chunks(part, resource);
    if (ReadResult r = chunks.Open(false); r != ReadResult::kOk) return r;
    // Only the chunks the range touches are read and decoded, a batch at a time.
    const uint64_t last = (offset + n - 1) / kChunkBytes;
    std::vector<uint8_t> stored, decoded;
    for (uint64_t first = offset / kChunkBytes; first <= last;) {
        const uint64_t batch = std::min<uint64_t>(kBatchChunks, last + 1 - first);
        const uint64_t storedFrom = chunks.Start(first);
        stored.resize(size_t(chunks.Start(first + batch) - storedFrom));
        if (!stored.empty() && !ReadAt(part.file, stored.data(), chunks.DataStart() + storedFrom, stored.size()))
            return ReadResult::kReadFailed;
        decoded.resize(size_t((batch - 1) * kChunkBytes + chunks.ChunkSize(first + batch - 1)));
        if (!DecodeChunks(chunks, part.header.compression, stored, decoded, first, batch, 0, 1))
            return ReadResult::kDamaged;
        const uint64_t batchStart = first * kChunkBytes;
        const uint64_t from = std::max(offset, batchStart);
        const uint64_t to = std::min(offset + n, batchStart + decoded.size());
        std::copy_n(decoded.data() + (from - batchStart), size_t(to - from), buffer + (from - offset));
        first += batch;
    }
    read = n;
    return ReadResult::kOk;
}

ResourceHolding ResourceHeldBytes(const WimPart& part, const ResourceEntry& resource) {
    ResourceHolding held;
    if (resource.offset > part.fileBytes) return held;
    held.inFile = resource.storedBytes <= part.fileBytes - resource.offset;
    const uint64_t stored = std::min(resource.storedBytes, part.fileBytes - resource.offset);
    const uint64_t u = resource.uncompressedBytes;
    if (!(resource.flags & kResourceCompressed)) {
        held.bytes = std::min(u, stored);
        return held;
    }
    // Every chunk after the first has an entry in the table, of the width
    // the chunk reader takes for this size.
    const uint64_t entryBytes = u > 0xFFFFFFFFull ? 8 : 4;
    const uint64_t chunks = stored / entryBytes + 1;
    held.bytes = chunks > u / kChunkBytes ? u : chunks * kChunkBytes;
    return held;
}

ReadResult ReadResourceToMemory(const WimPart& part, const ResourceEntry& resource, uint64_t limitBytes,
                                std::vector<uint8_t>& out, const codecs::Sha1Digest* expectedHash) {
    out.clear();
    if (resource.uncompressedBytes > limitBytes) return ReadResult::kDamaged;
    // A stored resource cannot hold more than the file; a compressed one is
    // capped by the limit alone.
    if (!(resource.flags & kResourceCompressed) && resource.uncompressedBytes > part.fileBytes) return ReadResult::kDamaged;
    try {
        out.reserve(static_cast<size_t>(resource.uncompressedBytes));
    } catch (const std::bad_alloc&) {
        return ReadResult::kSinkFailed;
    }
    ResourceRead how;
    how.expectedHash = expectedHash;
    return ReadResource(part, resource, [&](std::span<const uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }, how);
}

}  // namespace filesystems::wim
