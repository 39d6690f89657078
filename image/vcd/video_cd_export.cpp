// A Video CD track exported as the MPEG stream it plays: the user data of the
// track's Mode 2 Form 2 frames that carry MPEG packs, in order. The empty
// frames a disc may hold around a stream (its margins) carry no pack and are
// left out; those between packs are part of the stream (a multiplexer puts
// them where a stream without sound has nothing to carry) and stay, as
// empty 2,324-byte slots. For a project the packs are the added file's own.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "image/document/image_context.h"
#include "image/document/pause_cancel.h"
#include "image/sectors/raw_sectors.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/staged_file.h"

namespace image {
namespace {

constexpr int32_t kPiece = 64;
constexpr size_t kSubmodeAt = 18;

int Fail(int32_t status) {
    if (foundation::OperationStatus.load() == foundation::kStatusNone) foundation::OperationStatus = status;
    return -1;
}

bool CarriesPack(const uint8_t* frame) {
    const uint8_t* data = frame + kMode2Form1DataOffset;
    return frame[15] == 2 && (frame[kSubmodeAt] & kSubmodeForm2) != 0 && data[0] == 0 && data[1] == 0 &&
           data[2] == 1 && data[3] == 0xBA;
}

}  // namespace

int ExportVideoCdTrack(ImageContext& ctx, int32_t position, std::u16string_view path,
                       foundation::ProgressCallbacks* progress) {
    const TrackList* list = ctx.trackList;
    if (ctx.videoCdKind == 0 || list == nullptr || position < 1 || position >= std::min(list->trackCount, kMaxTracks))
        return Fail(foundation::kStatusFailed);
    const TrackEntry& track = list->tracks[size_t(position)];
    if (track.mode != track_mode::kMode2Form2 || track.length <= 0) return Fail(foundation::kStatusFailed);
    platform::StagedFile staged;
    if (!staged.Begin(path)) return Fail(foundation::kStatusCannotCreate);
    std::vector<uint8_t> frames(size_t(kPiece) * kRawSectorSize);
    std::vector<uint8_t> packs;
    packs.reserve(size_t(kPiece) * kForm2DataSize);
    bool packSeen = false;
    int64_t emptyRun = 0;   // empty frames since the last pack, written when another pack follows
    for (int64_t done = 0; done < track.length; done += kPiece) {
        if (WaitIfPaused(progress) == 0) {
            Fail(foundation::kStatusCancelled);
            return 0;
        }
        const int32_t n = int32_t(std::min<int64_t>(kPiece, track.length - done));
        if (ReadRawSectors(ctx, int32_t(track.startSector + done), frames.data(), n) != n)
            return Fail(foundation::kStatusSourceReadFailed);
        packs.clear();
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* frame = frames.data() + size_t(i) * kRawSectorSize;
            if (!CarriesPack(frame)) {
                if (packSeen) ++emptyRun;
                continue;
            }
            if (emptyRun > 0) {
                if (!packs.empty() && !staged.Write(packs.data(), packs.size()))
                    return Fail(foundation::kStatusWriteFailed);
                packs.assign(kForm2DataSize, 0);
                for (; emptyRun > 0; --emptyRun)
                    if (!staged.Write(packs.data(), packs.size())) return Fail(foundation::kStatusWriteFailed);
                packs.clear();
            }
            packSeen = true;
            packs.insert(packs.end(), frame + kMode2Form1DataOffset, frame + kMode2Form1DataOffset + kForm2DataSize);
        }
        if (!packs.empty() && !staged.Write(packs.data(), packs.size())) return Fail(foundation::kStatusWriteFailed);
        if (progress && progress->AddDone) progress->AddDone(int64_t(n) * int64_t(kForm2DataSize));
    }
    if (!staged.Commit()) return Fail(foundation::kStatusWriteFailed);
    return 1;
}

}  // namespace image
