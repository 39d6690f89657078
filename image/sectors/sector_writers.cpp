/*
 * Stores the sectors of a save in its output format. WriteImageSectors picks the writer from the
 * output format's row, or the audio CD writer, and turns a short write into a reported error. The
 * ISO, BIN and audio CD writers put 2048-byte sectors or 2352-byte frames straight into the output
 * file or a composed image. The container writers gather sectors into chunks, compress a batch of
 * chunks (on several threads if the family allows it) and write them in order. All state between
 * calls (byte count, buffers, sectors collected) lives in the SaveRequest, and a save must begin
 * at sector 0 and go on in order.
 */
#include "image/sectors/sector_writers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/strings.h"
#include "image/sectors/container_services.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/sectors/raw_sectors.h"
#include "image/sectors/sector_io.h"
#include "platform/file.h"

namespace image {
namespace {

constexpr size_t kSector = kUserDataSize;
constexpr uint32_t kDaaFormat110 = 0x110;
constexpr size_t kHeaderlessSkip = 14;          // a type-0 chunk may be stored without its 14-byte header
constexpr size_t kCollectionSlack = 0x49800;    // room the compressors may need past the chunk
constexpr uint32_t kMaxChunkSectors = 1u << 16; // a sane cap before the buffers are sized
constexpr uint32_t kMaxCompressionThreads = 16;  // bounds the batch buffers (two per chunk)
constexpr size_t kBatchBytesPerThread = 1u << 20;

// True only when the request switches a limit on and the running count passes
// kOutputSizeLimitBytes; the request's own value is used as a switch, not as the bound.
bool OverLimit(const SaveRequest& req) {
    return req.outputSizeLimit != 0 && uint64_t(req.bytesWritten) > kOutputSizeLimitBytes;
}

void FailedWritingArchive() {
    foundation::SetLastErrorText(foundation::LangString(foundation::kStrFailedWritingArchive));
}

// A null handle or a short write both count as failure, so callers never need to check how many
// bytes went out.
bool WriteExact(platform::FileHandle file, uint64_t offset, const uint8_t* data, size_t size) {
    return file != nullptr && platform::FileWriteAt(file, offset, data, size) == int64_t(size);
}

// Starts the byte count of a save at its first sector and adds this write.
void CountBytes(SaveRequest& req, int32_t first, int64_t bytes) {
    // Writing sector 0 restarts the count, so a second save through the same request does not
    // inherit the first one's total.
    if (first == 0) req.bytesWritten = 0;
    req.bytesWritten += bytes;
}

// Zero means the count follows the hardware; SetChunkCompressionThreads stores any other value.
std::atomic<uint32_t> g_compressionThreads{0};

uint32_t CompressionThreads() {
    const uint32_t chosen = g_compressionThreads.load();
    if (chosen != 0) return chosen;
    // hardware_concurrency may return 0 when unknown, which becomes 1; a 32-core machine gets 16.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCompressionThreads);
}

// Compresses chunks [0, n) of a batch: chunk j's sectors at input + j x
// chunkBytes, its output at output + j x room. Chunks are independent, so a
// family that allows it has them compressed on several threads; the caller
// writes them in order, so the file does not depend on the thread count.
void CompressBatch(IContainerWriterFamily& family, const ImageContext& ctx, SaveRequest& req, uint32_t firstChunk,
                   size_t n, const uint8_t* input, size_t chunkBytes, size_t lastBytes, uint8_t* output, size_t room,
                   std::vector<int64_t>& stored, std::vector<uint32_t>& types) {
    // A slot left at -1 (a chunk never compressed) is caught by the caller's stored[j] < 0 check.
    stored.assign(n, -1);
    types.assign(n, 0);
    // Worker `from` takes every `step`-th chunk: with 3 threads and 7 chunks, thread 0 takes 0, 3,
    // 6, thread 1 takes 1, 4 and thread 2 takes 2, 5. Each writes only its own slots of stored,
    // types and output, so no lock is needed.
    auto work = [&](size_t from, size_t step) {
        for (size_t j = from; j < n; j += step) {
            // Only the batch's last chunk can be short, when the image ends inside it.
            const size_t length = j + 1 == n ? lastBytes : chunkBytes;
            stored[j] = family.CompressChunk(ctx, req, firstChunk + uint32_t(j), input + j * chunkBytes, length,
                                             output + j * room, types[j]);
        }
    };
    // Capped at n so that no helper starts with nothing to do.
    const size_t threads = family.ConcurrentChunks(ctx, req) ? std::min<size_t>(CompressionThreads(), n) : 1;
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            // The lambda captures `work` by reference; that holds because every helper is joined
            // before this function returns.
            helpers.emplace_back(foundation::CarryOperation([&work, t, threads] { work(t, threads); }));
        } catch (const std::system_error&) {
            // No thread to be had: this one does that share as well.
            work(t, threads);
        }
    }
    // The calling thread does share 0 itself, so a single-thread family starts no thread at all.
    work(0, threads);
    // The joins must finish before the caller reads stored and types.
    for (std::thread& helper : helpers) helper.join();
}

// The chunked container family (DAA/HXI, MZP, XDI): sectors are collected into
// whole chunks, compressed a batch of chunks at a time and written in order,
// the last (shorter) chunk when the image's last sector arrives.
int32_t WriteContainerSectors(ContainerKind kind, const ImageContext& ctx, int32_t first, const uint8_t* buffer,
                              int32_t count, const WriterArguments& args) {
    SaveRequest& req = args.request;
    IContainerWriterFamily* family = ContainerServices().ContainerWriter(kind);
    if (family == nullptr || first < 0) {
        FailedWritingArchive();
        return 0;
    }
    // Sector 0 opens a new container; any later first sector needs a writer already attached, so a
    // save that does not start at 0 fails.
    if (first == 0) {
        if (!family->Create(ctx, req)) {
            FailedWritingArchive();
            return 0;
        }
        req.bytesWritten = 0;
        if (!family->Begin(ctx, args)) {
            // A failed Begin frees what Create made, so no half-made writer stays attached.
            family->Free(ctx, req);
            return 0;
        }
        req.collectedSectors = 0;
    } else if (!family->Attached(ctx, req)) {
        return 0;
    }

    const uint32_t chunkSectors = family->ChunkSectors(ctx, req);
    // Bounds chunkSectors before it sizes the buffers below.
    if (chunkSectors == 0 || chunkSectors > kMaxChunkSectors) return 0;
    const size_t chunkBytes = size_t(chunkSectors) * kSector;
    // Each chunk's output slot allows 4096 bytes per sector (twice the input) plus the slack.
    const size_t room = size_t(chunkSectors) * 4096 + kCollectionSlack;
    // A batch holds a few chunks per thread, so small chunks do not cost a
    // thread start each.
    const size_t perThread = std::max<size_t>(1, kBatchBytesPerThread / chunkBytes);
    const size_t batchChunks = family->ConcurrentChunks(ctx, req) ? CompressionThreads() * perThread : 1;
    const uint64_t batchSectors = uint64_t(batchChunks) * chunkSectors;
    try {
        // The buffers only grow and stay in the request, so later calls reuse them.
        if (req.collectionBuffer.size() < batchChunks * chunkBytes + kCollectionSlack)
            req.collectionBuffer.assign(batchChunks * chunkBytes + kCollectionSlack, 0);
        if (req.outputBuffer.size() < batchChunks * room) req.outputBuffer.assign(batchChunks * room, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const uint32_t format = family->ContainerFormat(ctx, req);
    const bool headerlessAllowed = req.tunables.headerlessChunks &&
                                   (kind == ContainerKind::Mzp || (kind == ContainerKind::Daa && format == kDaaFormat110));
    std::vector<int64_t> stored;
    std::vector<uint32_t> types;

    for (int32_t i = 0; i < count; ++i) {
        const int64_t sector = int64_t(first) + i;
        // collectedSectors carries over between calls; a value outside the batch would write past
        // collectionBuffer.
        if (req.collectedSectors < 0 || uint64_t(req.collectedSectors) >= batchSectors) return 0;
        std::memcpy(req.collectionBuffer.data() + size_t(req.collectedSectors) * kSector,
                    buffer + size_t(i) * kSector, kSector);
        ++req.collectedSectors;
        // A build gives the output's size; a copy of an image has its source's.
        const bool last = sector + 1 == int64_t(req.imageSectors > 0 ? req.imageSectors : ctx.endSector);
        if (uint64_t(req.collectedSectors) < batchSectors && !last) continue;

        const size_t collected = size_t(req.collectedSectors);
        req.collectedSectors = 0;
        // Batches hold whole chunks except at the end, so the batch's first sector is a chunk
        // boundary. Example: 16-sector chunks, 64-sector batches, last sector 99: 36 collected,
        // first chunk 4, n = 3, lastBytes = 73,728 - 65,536 = 8,192 (4 sectors).
        const uint32_t firstChunk = uint32_t((sector + 1 - int64_t(collected)) / chunkSectors);
        const size_t n = (collected + chunkSectors - 1) / chunkSectors;
        const size_t lastBytes = collected * kSector - (n - 1) * chunkBytes;
        CompressBatch(*family, ctx, req, firstChunk, n, req.collectionBuffer.data(), chunkBytes, lastBytes,
                      req.outputBuffer.data(), room, stored, types);
        for (size_t j = 0; j < n; ++j) {
            const uint32_t chunk = firstChunk + uint32_t(j);
            if (stored[j] < 0 || uint64_t(stored[j]) > room) {
                FailedWritingArchive();
                return 0;
            }
            const uint8_t* out = req.outputBuffer.data() + j * room;
            // The 14-byte header is dropped only for type-0 chunks, only for MZP or DAA format
            // 0x110, and only when the tunable allows it.
            const size_t skip =
                headerlessAllowed && types[j] == 0 && size_t(stored[j]) >= kHeaderlessSkip ? kHeaderlessSkip : 0;
            const size_t length = size_t(stored[j]) - skip;
            if (!family->WriteData(ctx, req, out + skip, length)) return 0;
            if (OverLimit(req)) return 0;
            // The size recorded is the length actually written, after any skipped header.
            family->SetChunkSize(ctx, req, chunk, uint32_t(length));
            // Chunk types are recorded for MZP, XDI and DAA format 0x110; other DAA formats keep
            // no type.
            if (kind != ContainerKind::Daa || format == kDaaFormat110)
                family->SetChunkType(ctx, req, chunk, types[j]);
        }

        if (!last) continue;
        // The trailing block comes only after the last chunk, and never for XDI.
        if (kind != ContainerKind::Xdi && req.tunables.trailingBlock) {
            if (std::vector<uint8_t>* block = family->TrailingBlock(ctx, req); block != nullptr) {
                std::vector<uint8_t> packed;
                const std::vector<uint8_t>* toWrite = block;
                if (req.tunables.compressTrailingBlock) {
                    // Output room is twice the block plus 64 KiB; a result of 0 or one too large
                    // ends the save.
                    packed.resize(block->size() * 2 + 65536);
                    const size_t n = ContainerServices().DeflateCompressBlock(block->data(), block->size(),
                                                                                packed.data(), packed.size());
                    if (n == 0 || n > packed.size()) return 0;
                    packed.resize(n);
                    if (kind == ContainerKind::Daa && family->ScrambleTrailingBlock(ctx, req)) {
                        // Each byte is XORed with the low byte of the inverted compressed length,
                        // then 7 × its index is added, modulo 256.
                        const uint8_t notLength = uint8_t(~uint32_t(n));
                        for (size_t b = 0; b < n; ++b) packed[b] = uint8_t((packed[b] ^ notLength) + 7 * b);
                    }
                    toWrite = &packed;
                }
                if (!family->WriteData(ctx, req, toWrite->data(), toWrite->size())) return 0;
                // The recorded length is that of the bytes written, compressed or not.
                family->SetTrailingStoredLength(ctx, req, uint32_t(toWrite->size()));
            }
        }
        family->ClearPending(ctx, req);
        // Finish returning -1 fails the last call, so the last sector's write reports the failure.
        if (family->Finish(ctx, req) == -1) return 0;
    }
    return count;
}

}  // namespace

// Values above 16 are capped; 0 restores the hardware-based count.
void SetChunkCompressionThreads(uint32_t count) { g_compressionThreads = std::min(count, kMaxCompressionThreads); }

int32_t WriteImageSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                          const WriterArguments& args) {
    SaveRequest& req = args.request;
    int32_t result = 0;
    if (buffer != nullptr && count > 0) {
        // The format table's writer comes first; the audio CD output has no row and is handled
        // here.
        if (const ImageFormatRow* row = GetImageFormatRow(req.outputFormat); row != nullptr && row->writer != nullptr) {
            result = row->writer(ctx, first, buffer, count, args);
        } else if (req.outputFormat == format_code::kAudioCd) {
            result = WriteAudioCdSectors(ctx, first, buffer, count, args);
        }
    }
    // Going over the limit sets the failure status but shows no error box.
    if (OverLimit(req)) {
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return result;
    }
    // A write the user stopped (Cancel at a question of the writer's) is
    // no failure to report.
    if (result != count && foundation::OperationStatus.load() != foundation::kStatusCancelled) {
        // The output path being written comes first, then the document's; if both are empty, the
        // error shows with no name.
        const std::u16string& path = !req.writingPath.empty() ? req.writingPath : ctx.documentPath;
        foundation::ShowLastError(path.empty() ? std::nullopt : std::optional<std::u16string_view>(path));
        foundation::OperationStatus = foundation::kStatusWriteFailed;
    }
    return result;
}

int32_t WriteIsoSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                        const WriterArguments& args) {
    SaveRequest& req = args.request;
    // Plain output goes to first × 2048 with no header offset; a composed image appends in call
    // order and ignores `first`.
    if (count <= 0 || first < 0) return 0;
    const size_t bytes = size_t(count) * kSector;
    if (req.composedImage)
        return ComposedImageServices().AppendComposedSectors(ctx, *req.composedImage.get(), req.outputFormat, buffer,
                                                             bytes)
                   ? count
                   : 0;
    // The bytes are counted before the check, so the write that would cross the limit is refused
    // and not written.
    CountBytes(req, first, int64_t(bytes));
    if (OverLimit(req)) return 0;
    return WriteExact(req.outputHandle.get(), uint64_t(first) * kSector, buffer, bytes) ? count : 0;
}

int32_t WriteBinSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                        const WriterArguments& args) {
    SaveRequest& req = args.request;
    if (count <= 0 || first < 0) return 0;
    // Appends to a composed image are not counted against the limit.
    if (!req.composedImage) {
        CountBytes(req, first, int64_t(count) * int64_t(kRawSectorSize));
        if (OverLimit(req)) return 0;
    }
    // The calling thread's raw buffer is reused, so frames are built and written kRawPieceSectors
    // at a time.
    uint8_t* work = ThreadRawWorkBuffer();
    if (work == nullptr) return 0;
    // Video CD output gets Mode 2 Form 1 frames; anything else gets Mode 1.
    const bool videoCd = ctx.videoCdKind != 0;
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min<int32_t>(kRawPieceSectors, count - done);
        for (int32_t i = 0; i < piece; ++i) {
            // Each frame carries the address of its place in the image, so a save
            // written in order numbers its frames 0, 1, 2 ...
            const int32_t frame = int32_t(int64_t(first) + done + i);
            const uint8_t* data = buffer + size_t(done + i) * kSector;
            uint8_t* out = work + size_t(i) * kRawSectorSize;
            if (videoCd) {
                MakeMode2Form1Sector(frame, data, out);
            } else {
                MakeMode1Sector(frame, data, out);
            }
        }
        const size_t bytes = size_t(piece) * kRawSectorSize;
        const bool ok = req.composedImage
                            ? ComposedImageServices().AppendComposedSectors(ctx, *req.composedImage.get(),
                                                                            req.outputFormat, work, bytes)
                            : WriteExact(req.outputHandle.get(), (uint64_t(first) + uint64_t(done)) * kRawSectorSize, work, bytes);
        if (!ok) return 0;
        done += piece;
    }
    return count;
}

int32_t WriteAudioCdSectors(const ImageContext&, int32_t, const uint8_t* buffer, int32_t count,
                            const WriterArguments& args) {
    if (count <= 0) return 0;
    // Writes at the file's current position and ignores `first`, so audio frames must arrive in
    // order; each count is one 2352-byte frame.
    return WriteExact(args.request.outputHandle.get(), platform::kCurrentPosition, buffer, size_t(count) * kRawSectorSize)
               ? count
               : 0;
}

int32_t WriteDaaSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                        const WriterArguments& args) {
    return WriteContainerSectors(ContainerKind::Daa, ctx, first, buffer, count, args);
}
int32_t WriteMzpSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                        const WriterArguments& args) {
    return WriteContainerSectors(ContainerKind::Mzp, ctx, first, buffer, count, args);
}
int32_t WriteXdiSectors(const ImageContext& ctx, int32_t first, const uint8_t* buffer, int32_t count,
                        const WriterArguments& args) {
    return WriteContainerSectors(ContainerKind::Xdi, ctx, first, buffer, count, args);
}

}  // namespace image
