// Extraction of one file's data from a mounted NTFS volume.

#include <vector>

#include "filesystems/disk/disk_image.h"
#include "filesystems/ntfs/ntfs_data.h"
#include "filesystems/ntfs/ntfs_file.h"
#include "filesystems/ntfs/ntfs_state.h"
#include "filesystems/ntfs/ntfs_volume.h"
#include "foundation/operation_status.h"
#include "image/document/pause_cancel.h"

namespace filesystems {

// Re-reads the item's record (startSector holds its record number) and streams its default data
// value into file at the current position. Returns 1 when done, 0 when paused-then-cancelled, and
// -1 with OperationStatus set.
int ExtractNtfsFile(foundation::ProgressCallbacks* progress, image::ImageContext& ctx, const image::ImageItem& item,
                    std::u16string_view /*path*/, foundation::FileHandle file) {
    auto readFailed = [] {
        foundation::OperationStatus = foundation::kStatusSourceReadFailed;
        return -1;
    };
    if (!ctx.ntfsState || !file) return readFailed();
    // Each extraction parses the record into facts of its own, so extractions
    // and the views never share a parse.
    NtfsFileFacts facts;
    std::vector<uint8_t> listBuffer;
    // Extension records or records no longer in use are refused; only base records carry the
    // listing's name and sizes.
    if (!ReadNtfsFile(ctx, item.startSector, facts, listBuffer) || !facts.inUse || facts.baseRecord != 0) {
        return readFailed();
    }
    // With no data pieces, only an item listed as empty counts as extracted.
    if (facts.data.empty()) return item.size == 0 ? 1 : readFailed();
    NtfsDataLayout layout;
    if (!MakeNtfsDataLayout(facts.data, ctx.ntfsState->volumeClusters, layout)) return readFailed();

    // Set only inside the sinks, so that a -1 result can be reported as a write failure rather
    // than a read failure.
    bool writeFailed = false;
    const int result = ReadNtfsAttribute(ctx, layout, [&](std::span<const uint8_t> bytes) {
        // WaitIfPaused returning 0 means cancellation, and 0 propagates out of ReadNtfsAttribute
        // as a stop, not a failure.
        if (image::WaitIfPaused(progress) == 0) return 0;
        const int64_t written = foundation::WriteFileAt(file, bytes.data(), foundation::kCurrentPosition, bytes.size());
        if (written != static_cast<int64_t>(bytes.size())) {
            writeFailed = true;
            return -1;
        }
        if (progress && progress->AddDone) progress->AddDone(written);
        return 1;
    }, [&](uint64_t bytes) {
        // A sparse file's holes stay holes.
        if (image::WaitIfPaused(progress) == 0) return 0;
        // Holes are sent here only for uncompressed values; compressed units arrive as ordinary
        // bytes.
        if (!foundation::WriteZeros(file, bytes)) {
            writeFailed = true;
            return -1;
        }
        if (progress && progress->AddDone) progress->AddDone(static_cast<int64_t>(bytes));
        return 1;
    });
    if (result == 1) return 1;
    if (result == 0) return 0;
    if (writeFailed) {
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return -1;
    }
    return readFailed();
}

int64_t ReadNtfsFileRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                          uint64_t count) {
    if (!ctx.ntfsState) return -1;
    NtfsFileFacts facts;
    std::vector<uint8_t> listBuffer;
    if (!ReadNtfsFile(ctx, item.startSector, facts, listBuffer) || !facts.inUse || facts.baseRecord != 0) return -1;
    // No data attribute reads as zero bytes here, unlike extraction, which checks the listed size.
    if (facts.data.empty()) return 0;
    NtfsDataLayout layout;
    if (!MakeNtfsDataLayout(facts.data, ctx.ntfsState->volumeClusters, layout)) return -1;
    return ReadNtfsAttributeInto(ctx, layout, offset, count, buffer);
}

// Maps the value to image-file byte ranges only when each byte is stored as-is in one place on a
// plain disk file.
bool ListNtfsImageRuns(image::ImageContext& ctx, const image::ImageItem& item, std::vector<image::ItemImageRun>& runs) {
    runs.clear();
    const image::NtfsState* volume = ctx.ntfsState.get();
    if (!volume || volume->clusterBytes == 0 || !IsPlainDiskFile(ctx)) return false;
    NtfsFileFacts facts;
    std::vector<uint8_t> listBuffer;
    if (!ReadNtfsFile(ctx, item.startSector, facts, listBuffer) || !facts.inUse || facts.baseRecord != 0) return false;
    if (facts.data.empty()) return false;
    NtfsDataLayout layout;
    if (!MakeNtfsDataLayout(facts.data, volume->volumeClusters, layout)) return false;
    // Resident, compressed or partly initialized values have bytes the image does not hold
    // verbatim.
    if (layout.resident || layout.compressionUnit != 0 || layout.initializedBytes < layout.dataBytes) return false;
    const uint64_t cb = volume->clusterBytes;
    uint64_t pos = 0;
    for (const NtfsRun& run : layout.runs) {
        if (pos >= layout.dataBytes) break;
        // Runs follow each other from VCN 0, none sparse, all inside the volume.
        if (run.lcn == kNtfsHole || run.vcn != pos / cb || run.clusters > volume->volumeClusters ||
            uint64_t(run.lcn) > volume->volumeClusters - run.clusters) {
            runs.clear();
            return false;
        }
        // The last run is clipped to the data size, e.g. 4096-byte clusters, 3 clusters at LCN
        // 100, dataBytes 10000: a run at partitionOffset + 409600 of 10000 bytes.
        const uint64_t bytes = std::min(run.clusters * cb, layout.dataBytes - pos);
        runs.push_back({volume->partitionOffset + uint64_t(run.lcn) * cb, bytes});
        pos += bytes;
    }
    // Runs ending short of the data, or a zero-length value, give no usable list.
    if (pos == layout.dataBytes && pos != 0) return true;
    runs.clear();
    return false;
}

}  // namespace filesystems
