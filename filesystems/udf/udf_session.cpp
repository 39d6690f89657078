/*
 * Opens a temporary UDF-only document over either a parent document's image or a drive with its
 * track list. It mounts the volume at a session start and reports where the partition holding the
 * file set descriptor ends. The document borrows the handle, path and track list only while it
 * mounts. A guard takes them back whether the mount succeeds or not, so freeing the document never
 * touches what belongs to the caller.
 */
#include "filesystems/udf/udf_session.h"

#include <algorithm>
#include <memory>
#include <new>

#include "filesystems/udf/udf_state.h"
#include "filesystems/udf/udf_volume.h"
#include "image/document/document.h"
#include "image/sheets/track_list.h"

namespace filesystems {
namespace {

// The end is the largest track start plus length over the first trackCount tracks, bounded by the
// vector's size. Tracks at 0 with 1000 sectors and at 1150 with 500 give 1650. The result is
// clamped to INT32_MAX.
int32_t TrackListEnd(const image::TrackList& list) {
    int64_t end = 0;
    for (int32_t i = 0; i < std::clamp(list.trackCount, 0, int32_t(list.tracks.size())); ++i)
        end = std::max<int64_t>(end, int64_t(list.tracks[size_t(i)].startSector) + list.tracks[size_t(i)].length);
    return int32_t(std::min<int64_t>(end, INT32_MAX));
}

// Gives back what the session borrowed before the document is freed.
struct Borrowed {
    image::ImageContext* ctx;
    ~Borrowed() {
        if (!ctx) return;
        (void)ctx->imageHandle.release();
        ctx->trackList = nullptr;
        ctx->imagePath.clear();
    }
};

}  // namespace

image::ImageContext* OpenUdfSession(const image::ImageContext* parent, platform::FileHandle device,
                                    const image::TrackList* trackList, int32_t sessionStart) {
    auto ctx = std::unique_ptr<image::ImageContext>(new (std::nothrow) image::ImageContext);
    if (!ctx) return nullptr;
    ctx->endOfFileAnswered = true;
    ctx->quietReads = true;
    ctx->udfOnly = true;
    ctx->ownsTree = false;
    if (parent) {
        ctx->discSource = parent->discSource;
        ctx->virtualDrive = parent->virtualDrive;
        ctx->imageHandle.reset(parent->imageHandle.get());
        ctx->imagePath = parent->imagePath;
        ctx->sectorSize = parent->sectorSize;
        ctx->userDataOffset = parent->userDataOffset;
        ctx->dataOffset = parent->dataOffset;
        ctx->trackList = parent->trackList;
        ctx->formatCode = parent->formatCode;
        ctx->imageSize = parent->imageSize;
        ctx->endSector = parent->endSector;
        ctx->chosenSession = parent->chosenSession;
        ctx->sessionStartLba = parent->sessionStartLba;
    } else {
        // Without a parent both the drive and its track list are needed; the sector size is 2048
        // and the end comes from the tracks.
        if (!device || !trackList) return nullptr;
        ctx->discSource = true;
        ctx->imageHandle.reset(device);
        ctx->trackList = const_cast<image::TrackList*>(trackList);   // read, never changed or freed
        ctx->formatCode = image::format_code::kIso;
        ctx->sectorSize = 2048;
        ctx->endSector = TrackListEnd(*trackList);
    }
    bool found = false;
    {
        Borrowed borrowed{ctx.get()};
        if (ctx->imageHandle) found = MountUdfVolume(*ctx, sessionStart);
    }
    if (!found) {
        // The borrowed handle, path and track list have been taken back by now, so freeing the
        // document leaves them alone.
        image::FreeImageDocument(ctx.release());
        return nullptr;
    }
    ctx->udfPresent = true;
    return ctx.release();
}

int64_t UdfRecordedAreaEnd(const image::ImageContext& session) {
    const image::UdfState* state = session.udfState.get();
    // -1 when the session has no UDF state, the descriptor's partition index is out of range, or
    // that map was not placed.
    if (!state || state->fsdPartition >= state->maps.size()) return -1;
    const UdfPartitionMap& map = state->maps[state->fsdPartition];
    if (!map.placed) return -1;
    // A map starting at sector 256 with 100000 blocks ends at 100256.
    return int64_t(map.start) + map.lengthBlocks;
}

}  // namespace filesystems
