#pragma once
// Reading an NTFS attribute's value: clusters of the volume through the disk's
// sector reader, sparse runs as zeros, compressed units through LZNT1, bytes
// past the initialized size as zeros. The value goes to a sink piece by piece
// (a file being extracted, or memory for the reader's own tables).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "filesystems/ntfs/ntfs_runs.h"
#include "image/document/image_context.h"

namespace filesystems {

// Bytes read at once from a contiguous run.
constexpr uint32_t kNtfsReadPieceBytes = 1u << 20;

// How one attribute's value lies on the volume.
struct NtfsDataLayout {
    bool resident = false;
    std::span<const uint8_t> residentValue;
    uint64_t dataBytes = 0;
    uint64_t initializedBytes = 0;
    uint8_t compressionUnit = 0;
    std::vector<NtfsRun> runs;
};

// The layout of an attribute from its pieces (the one at VCN 0 gives the
// sizes). False when there is none at VCN 0, the runs are corrupt, or the
// file is compressed in units other than 16 clusters.
bool MakeNtfsDataLayout(const std::vector<NtfsDataPiece>& pieces, uint64_t volumeClusters, NtfsDataLayout& layout);

// Takes a piece of the value: 1 go on, 0 stop (cancelled), -1 failed.
using NtfsSink = std::function<int(std::span<const uint8_t> bytes)>;

// Takes a stretch of zeros the volume does not store (a sparse run, bytes
// past the initialized size) by its length: 1 go on, 0 stop, -1 failed.
using NtfsHoleSink = std::function<int(uint64_t bytes)>;

// Sends the whole value to the sink: 1 done, 0 the sink stopped, -1 failed
// (a read failed, the runs end before the data does, a compressed unit is
// corrupt; or the sink failed). With a hole sink, the zeros of a value that
// is not compressed that the volume does not store go there, not to the sink.
int ReadNtfsAttribute(image::ImageContext& ctx, const NtfsDataLayout& layout, const NtfsSink& sink,
                      const NtfsHoleSink& holes = {});
// The same for bytes [offset, offset + bytes) of the value, clipped at its
// end: nothing before the range reaches the sink (a compressed unit the range
// starts inside is still decoded whole).
int ReadNtfsAttributeRange(image::ImageContext& ctx, const NtfsDataLayout& layout, uint64_t offset, uint64_t bytes,
                           const NtfsSink& sink, const NtfsHoleSink& holes = {});

// The same bytes straight into out (a value that is not compressed is read
// into it without a buffer between): the bytes given, or -1 as above.
int64_t ReadNtfsAttributeInto(image::ImageContext& ctx, const NtfsDataLayout& layout, uint64_t offset, uint64_t bytes,
                              uint8_t* out);

// Reads bytes from the volume, from cluster lcn on: bytes, or 0 when the range
// leaves the volume or a sector cannot be read. LCN -1 (a hole) gives zeros.
uint64_t ReadNtfsClusters(image::ImageContext& ctx, int64_t lcn, uint8_t* buffer, uint64_t bytes);

// Reads bytes at a byte offset of the volume (any alignment): bytes or 0.
uint64_t ReadNtfsBytes(image::ImageContext& ctx, uint64_t offset, uint8_t* buffer, uint64_t bytes);

}  // namespace filesystems
