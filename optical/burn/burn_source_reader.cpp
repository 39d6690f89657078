// The burn source's sectors by number: a disc copy from the source drive or
// from its temporary file, an image document of 2048-byte sectors, or
// 2352-byte frames (audio, mixed, Video CD) through the track list.

#include "optical/burn/burn_source_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/language.h"
#include "image/build/composed_image.h"
#include "image/sectors/audio_services.h"
#include "image/document/image_context.h"
#include "image/sectors/raw_sectors.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_log.h"
#include "optical/drive/sector_reader.h"
#include "platform/file.h"

namespace optical {

namespace {

// Sectors per read piece; the staging area holds this many sectors of the larger of read size and
// sector size.
constexpr uint32_t kPieceSectors = 64;
constexpr int kStringErrorReadingImageData = 32750;

// Audio and no-mode tracks are not data; every other mode counts as data.
bool IsDataMode(uint8_t mode) { return mode != image::track_mode::kAudio && mode != image::track_mode::kNone; }

// The retry policy of a disc-copy read by its distance from the track's data:
// retries fall off away from the data on both sides.
int32_t RetryPolicy(const image::TrackList* list, int32_t track, int64_t first, uint32_t count) {
    // Gives 0 when there is no track list, the track is out of range, or the run touches the data.
    // Otherwise it gives the gap in sectors between the run and the data, capped at 1000.
    if (!list || track < 0 || track >= std::min(list->trackCount, image::kMaxTracks)) return 0;
    const image::TrackEntry& t = list->tracks[size_t(track)];
    const int64_t dataStart = t.startSector;
    const int64_t dataEnd = int64_t(t.startSector) + std::max(t.length, 0);
    const int64_t last = first + int64_t(count) - 1;
    // Example: data starts at 150 and the run covers 100 to 119; the last sector is 31 short of
    // the data, so the result is 31.
    if (last < dataStart) return int32_t(std::min<int64_t>(dataStart - last, 1000));
    // A run that starts right at the data's end gives 1, the smallest value outside the data.
    if (first >= dataEnd) return int32_t(std::min<int64_t>(first - dataEnd + 1, 1000));
    return 0;
}

// One piece of at most 64 sectors of a disc copy into the staging area;
// unreadable sectors are zeros and reported.
void ReadDiscCopyPiece(BurnSourceReader& reader, int32_t track, int64_t sector, uint32_t count) {
    image::ImageContext& ctx = *reader.job->source;
    const size_t unit = size_t(reader.readSize);
    uint8_t* staging = reader.staging.data();
    // Zeroed up front so that any sector that stays unreadable is handed on as zeros.
    std::memset(staging, 0, size_t(count) * unit);
    if (reader.fromDrive) {
        auto readRun = [&](int64_t first, uint32_t n, uint8_t* into) {
            foundation::SectorReadRequest request;
            request.image = &ctx;
            request.trackList = ctx.trackList;
            request.device = ctx.sourceDriveHandle;
            request.buffer = into;
            request.bufferBytes = uint64_t(n) * unit;
            request.lba = uint32_t(first);
            request.count = n;
            request.raw = reader.readSize == int32_t(image::kRawSectorSize);
            // Reads made while burning never prompt the user.
            request.mayPrompt = false;
            request.policy = RetryPolicy(ctx.trackList, track, first, n);
            return optical::ReadSectorsWithRetry(request, nullptr) == 1;
        };
        // The whole piece is tried in one request first; only if that fails is each sector read on
        // its own.
        if (readRun(sector, count, staging)) return;
        // Find the sectors that really fail, so the good ones are kept.
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* at = staging + size_t(i) * unit;
            if (!readRun(sector + i, 1, at)) {
                std::memset(at, 0, unit);
                ReportSourceReadError(reader, ReadErrorSource::SourceDisc, sector + i);
            }
        }
        return;
    }
    // The temporary file holds sectors of readSize bytes back to back from sector 0, so sector s
    // starts at byte s times readSize.
    platform::FileHandle file = ctx.imageHandle.get();
    const uint64_t offset = uint64_t(sector) * unit;
    const size_t bytes = size_t(count) * unit;
    // A full read ends here. A short read falls back to single sectors, and with no file every
    // sector is reported.
    if (file && platform::FileReadAt(file, offset, staging, bytes) == int64_t(bytes)) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = staging + size_t(i) * unit;
        if (!file || platform::FileReadAt(file, offset + uint64_t(i) * unit, at, unit) != int64_t(unit)) {
            std::memset(at, 0, unit);
            ReportSourceReadError(reader, ReadErrorSource::TemporaryFile, sector + i);
        }
    }
}

// Copies in pieces through staging, converting each sector from readSize to sectorSize. Read
// errors have already become zero sectors, so the result is always 1.
int ReadDiscCopy(BurnSourceReader& reader, int32_t track, int64_t sector, uint32_t count, uint8_t* out) {
    const size_t outUnit = size_t(reader.sectorSize);
    const size_t inUnit = size_t(reader.readSize);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(kPieceSectors, count - done);
        const int64_t first = sector + done;
        uint8_t* dest = out + size_t(done) * outUnit;
        ReadDiscCopyPiece(reader, track, first, n);
        const uint8_t* src = reader.staging.data();
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* in = src + size_t(i) * inUnit;
            uint8_t* to = dest + size_t(i) * outUnit;
            if (inUnit == outUnit) {
                std::memcpy(to, in, outUnit);
            } else if (outUnit == image::kRawSectorSize) {
                // 2048 bytes of user data become a Mode 2 Form 1 frame addressed by its own sector
                // number, matching the Mode 2 that InitBurnSourceReader gave the tracks.
                image::MakeMode2Form1Sector(int32_t(first + i), in, to);
            } else {
                // Byte 15 of a raw sector tells where its user data lies.
                const size_t at = in[15] == 2 ? image::kMode2Form1DataOffset : image::kMode1DataOffset;
                std::memcpy(to, in + at, image::kUserDataSize);
            }
        }
        done += n;
    }
    return 1;
}

// Only the first track of a composed image with mixed tracks or a Video CD is read from the build
// instead of the track list.
bool IsComposedMixedFirstTrack(const image::ImageContext& ctx, int32_t track) {
    return track == 0 && ctx.composedImageMode != 0 && ctx.composedImage.get() != nullptr &&
           (ctx.mixedTracks != 0 || ctx.videoCdKind != 0) && ctx.trackList != nullptr;
}

bool ShortImageRead(BurnSourceReader& reader) {
    image::ImageContext& ctx = *reader.job->source;
    BurnLog(true, u"%s %s", foundation::GetLangString(kStringErrorReadingImageData, u"Error reading image data."),
            ctx.imagePath);
    // A short read is always logged; it is tolerated, with the zeros left in place, only when the
    // job ignores read errors.
    return reader.job->ignoreReadErrors;
}

int ReadRawImage(BurnSourceReader& reader, int32_t track, int64_t sector, uint32_t count, uint8_t* out) {
    image::ImageContext& ctx = *reader.job->source;
    // Zeroed first so that every sector a read does not reach stays zero.
    std::memset(out, 0, size_t(count) * image::kRawSectorSize);
    // Nothing lies before sector 0: those frames stay zero.
    if (sector < 0) {
        // Example: sector -150 with count 200 skips 150 frames and reads 50 from sector 0.
        const uint32_t skip = uint32_t(std::min<int64_t>(-sector, count));
        out += size_t(skip) * image::kRawSectorSize;
        sector += skip;
        count -= skip;
    }
    if (count == 0) return 1;
    // The image readers take 32-bit sector numbers, so a run that would pass INT32_MAX fails.
    if (sector > INT32_MAX - int64_t(count)) return 0;
    if (IsComposedMixedFirstTrack(ctx, track)) {
        const image::TrackEntry& t = ctx.trackList->tracks[0];
        const int64_t dataEnd = int64_t(t.startSector) + std::max(t.length, 0);
        // A Video CD's data track keeps the length its video tracks were placed
        // after; the build may hold fewer sectors than that.
        const image::ComposedImage& composed = *ctx.composedImage.get();
        // Example: with a data track from 150 to 10150 and a build of 8000 sectors from
        // sessionStart 150, builtEnd is 8150, and sectors 8150 to 10150 become gap frames.
        const int64_t builtEnd = std::min<int64_t>(dataEnd, int64_t(composed.sessionStart) + int64_t(composed.map.size()));
        const bool videoCd = ctx.videoCdKind != 0;
        // A Video CD build holds whole frames; a mixed build holds user data, which becomes Mode 1
        // frames below.
        const size_t unit = videoCd ? image::kRawSectorSize : image::kUserDataSize;
        // Staging is sized at init only for disc copies, so image jobs grow it here to 64 raw
        // frames, enough for either unit.
        reader.staging.resize(std::max(reader.staging.size(), size_t(kPieceSectors) * image::kRawSectorSize));
        uint32_t done = 0;
        while (done < count && sector + done < builtEnd) {
            // n stops at the piece size, the number of sectors still wanted, or the end of the
            // build, whichever comes first.
            const int32_t n = int32_t(std::min<int64_t>({int64_t(kPieceSectors), count - done, builtEnd - sector - done}));
            const int32_t first = int32_t(sector + done);
            uint8_t* dest = out + size_t(done) * image::kRawSectorSize;
            std::memset(reader.staging.data(), 0, size_t(n) * unit);
            const int32_t got = image::ReadImageSectors(ctx, first, reader.staging.data(), n);
            if (got < n && !ShortImageRead(reader)) return 0;
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t* in = reader.staging.data() + size_t(i) * unit;
                uint8_t* to = dest + size_t(i) * image::kRawSectorSize;
                if (videoCd) {
                    std::memcpy(to, in, image::kRawSectorSize);
                } else {
                    image::MakeMode1Sector(first + i, in, to);
                }
            }
            done += uint32_t(n);
        }
        // The rest of the data track after the build: empty frames of its mode.
        if (done < count && sector + done < dataEnd) {
            const int32_t n = int32_t(std::min<int64_t>(count - done, dataEnd - sector - done));
            const uint8_t mode = videoCd ? image::track_mode::kMode2Form1 : image::track_mode::kMode1;
            if (image::MakeGapFrames(mode, int32_t(sector + done), out + size_t(done) * image::kRawSectorSize, n) != n)
                return 0;
            done += uint32_t(n);
        }
        // The data track's run-out after its data comes from the track list.
        if (done < count) {
            // Whatever is still wanted lies past the end of the data track.
            const int32_t rest = int32_t(count - done);
            if (image::ReadRawSectors(ctx, int32_t(sector + done), out + size_t(done) * image::kRawSectorSize, rest) <
                    rest &&
                !ShortImageRead(reader))
                return 0;
        }
        return 1;
    }
    // Any other track reads its frames through ReadRawSectors, with the same tolerance for short
    // reads.
    const int32_t n = int32_t(count);
    if (image::ReadRawSectors(ctx, int32_t(sector), out, n) < n && !ShortImageRead(reader)) return 0;
    return 1;
}

int ReadCookedImage(BurnSourceReader& reader, int64_t sector, uint32_t count, uint8_t* out) {
    image::ImageContext& ctx = *reader.job->source;
    std::memset(out, 0, size_t(count) * image::kUserDataSize);
    if (sector < 0) {
        const uint32_t skip = uint32_t(std::min<int64_t>(-sector, count));
        out += size_t(skip) * image::kUserDataSize;
        sector += skip;
        count -= skip;
    }
    // Past the job's end the sectors are padding and stay zero.
    const int64_t end = reader.job->endSector;
    if (sector >= end || count == 0) return 1;
    // Example: with end 1000, sector 990 and count 32, ten sectors are read and 22 stay zero.
    const int32_t n = int32_t(std::min<int64_t>(count, end - sector));
    // Here a short read fails the call whatever ignoreReadErrors says.
    return image::ReadImageSectors(ctx, int32_t(sector), out, n) == n ? 1 : 0;
}

}  // namespace

void InitBurnSourceReader(BurnSourceReader& reader, BurnJob& job, int32_t sectorSize) {
    // Reset in full; for anything but a disc copy, readSize and staging stay as reset.
    reader = BurnSourceReader{};
    reader.job = &job;
    reader.sectorSize = sectorSize;
    reader.discCopy = job.kind == BurnJobKind::DiscCopy;
    image::ImageContext* ctx = job.source;
    if (!reader.discCopy || !ctx) return;
    // Reads come from the drive only when the source is a disc and its drive handle is open;
    // otherwise the copy comes from the temporary file in 2048-byte sectors.
    reader.fromDrive = ctx->discSource != 0 && ctx->sourceDriveHandle != nullptr;
    if (reader.fromDrive) {
        const bool cooked = ctx->trackList && ctx->trackList->cookedReadsOnly;
        // Raw frames are read only when frames are burned and the track list allows raw reads.
        reader.readSize = sectorSize == int32_t(image::kRawSectorSize) && !cooked ? sectorSize : 2048;
    } else {
        reader.readSize = 2048;
    }
    reader.staging.assign(size_t(kPieceSectors) * size_t(std::max(reader.readSize, sectorSize)), 0);
    // User data built into frames becomes Mode 2 Form 1: the tracks say so
    // before anything is built or sent.
    if (reader.readSize != sectorSize && sectorSize == int32_t(image::kRawSectorSize) && ctx->trackList) {
        image::TrackList& list = *ctx->trackList;
        for (int32_t i = 0; i < std::clamp(list.trackCount, 0, image::kMaxTracks); ++i)
            if (IsDataMode(list.tracks[size_t(i)].mode)) list.tracks[size_t(i)].mode = image::track_mode::kMode2;
    }
}

int ReadBurnSource(BurnSourceReader& reader, int32_t track, int64_t sector, uint32_t count, uint8_t* out) {
    // Returns 1 on success and 0 on failure; a count of 0 succeeds without reading.
    if (!reader.job || !reader.job->source || !out) return 0;
    if (count == 0) return 1;
    if (reader.discCopy) {
        // Sectors before 0 are zero frames; nothing is read at a negative address.
        const size_t unit = size_t(reader.sectorSize);
        if (sector < 0) {
            const uint32_t skip = uint32_t(std::min<int64_t>(-sector, count));
            std::memset(out, 0, size_t(skip) * unit);
            out += size_t(skip) * unit;
            sector += skip;
            count -= skip;
            if (count == 0) return 1;
        }
        // A run that would reach past the 32-bit address range fails instead of wrapping.
        if (sector > int64_t(UINT32_MAX) - count) return 0;
        return ReadDiscCopy(reader, track, sector, count, out);
    }
    if (reader.sectorSize == int32_t(image::kRawSectorSize)) return ReadRawImage(reader, track, sector, count, out);
    return ReadCookedImage(reader, sector, count, out);
}

int OpenBurnMusicTrack(BurnSourceReader& reader, const image::TrackList& list, int32_t track) {
    if (track < 0 || track >= std::min(list.trackCount, image::kMaxTracks)) return 0;
    // The player is stopped once per reader, when the first music track is opened.
    if (!reader.playerStopped) {
        image::StopPlayerForReading();
        reader.playerStopped = true;
    }
    const image::TrackEntry& t = list.tracks[size_t(track)];
    // FillRawImage closes the decoder after the track's frames are in the ring.
    return image::OpenMusicDecoder(t.fileName, t.audioSourceKind, image::GetTrackSourceStart(&list, track));
}

// Folds consecutive unreadable sectors of one source into one growing row. Example: sectors 100,
// 101 and 102 give a row for 100 that is rewritten in place to read "from 100 to 102"; sector 105,
// or a change of source, starts a new single row.
void ReportSourceReadError(BurnSourceReader& reader, ReadErrorSource source, int64_t sector) {
    const bool disc = source == ReadErrorSource::SourceDisc;
    const char16_t* single = disc ? u"Error reading sector %d on the source disc."
                                  : u"Error reading sector %d in the temporary file.";
    const char16_t* run = disc ? u"Error reading sectors from %d to %d on the source disc."
                               : u"Error reading sectors from %d to %d in the temporary file.";
    if (reader.runSource == source && sector == reader.runLast + 1) {
        reader.runLast = sector;
        const std::u16string text = platform::Format(run, reader.runFirst, reader.runLast);
        // Another row came in between: the grown run gets a row of its own.
        if (!BurnLogReplaceRow(reader.runRow, true, text)) reader.runRow = BurnLogRow(true, text);
        return;
    }
    reader.runSource = source;
    reader.runFirst = reader.runLast = sector;
    reader.runRow = BurnLogRow(true, platform::Format(single, sector));
}

}  // namespace optical
