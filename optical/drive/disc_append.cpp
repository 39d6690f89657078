#include "optical/drive/disc_append.h"

#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "optical/drive/disc_queries.h"
#include "optical/mmc/mmc_commands.h"

namespace optical {
namespace {

constexpr uint32_t kInvisibleTrack = 255;   // READ TRACK INFORMATION: the track that takes the next data

// Rewritable media written in place: one file system from sector 0, no
// sessions; a new tree is written after it and its head copied to sector 0.
bool IsRewrittenInPlace(uint8_t code) {
    return code == media::kDvdRwRestricted || code == media::kDvdRam || code == media::kDvdPlusRw ||
           code == media::kDvdPlusRwDl || code == media::kBdRe || code == media::kBdReDl;
}

}  // namespace

bool PrepareDiscForAppend(image::ImageContext& doc, platform::FileHandle h) {
    const image::TrackList* list = doc.trackList;
    if (!h || !list || list->trackCount <= 0 || !doc.rootFolder || doc.videoCdKind != 0 || !IsDriveWriter(h))
        return false;
    // Audio tracks leave no file system to add to.
    for (int i = 0; i < list->trackCount; ++i)
        if (list->tracks[i].mode == image::track_mode::kAudio) return false;
    const uint8_t code = static_cast<uint8_t>(list->mediaCode);
    int64_t start = 0;
    if (IsRewrittenInPlace(code)) {
        if (list->trackCount != 1) return false;
        // The file system's end, in whole ECC blocks (the layout cut the track to it).
        start = int64_t(list->tracks[0].startSector) + list->tracks[0].length;
        doc.discHeadSourcePath = doc.imagePath;
    } else {
        // Sequential media take a session only while the disc is open and its
        // last session is closed.
        if (list->discStatus != 1 || list->lastSessionState != 0) return false;
        uint32_t nwa = 0, freeBlocks = 0;
        if (ReadNextWritableAddress(h, kInvisibleTrack, false, nwa, freeBlocks) != 1 || nwa == 0 || freeBlocks == 0)
            return false;
        start = nwa;
    }
    if (start <= 0 || start > 0x7FFFFFFF) {
        doc.discHeadSourcePath.clear();
        return false;
    }
    doc.nextWritableSector = int32_t(start);
    // The new session is laid out from the next writable sector only for a
    // chosen session; a disc opened without the question counts as its last.
    if (doc.chosenSession < 1) doc.chosenSession = list->tracks[list->trackCount - 1].session + 1;
    doc.readOnly = false;
    return true;
}

bool AppendsSessionToDisc(const image::ImageContext* doc) {
    return doc && doc->discSource && !doc->readOnly && !doc->virtualDrive && doc->nextWritableSector > 0 &&
           doc->rootFolder;
}

}  // namespace optical
