// The verify pass after a burn.

#include "optical/burn/burn_verify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/build/composed_image.h"
#include "image/document/image_context.h"
#include "image/sectors/audio_services.h"
#include "image/sectors/raw_sectors.h"
#include "image/sheets/track_list.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_log.h"
#include "optical/burn/burn_source_reader.h"
#include "optical/burn/system_awake.h"
#include "optical/burn/verify_read_ahead.h"
#include "optical/drive/sector_reader.h"
#include "optical/scsi/drive_clock.h"

namespace optical {

namespace {

// Retries, the mismatch question and the Mode 2 tolerance in CompareVerifyData all work on chunks
// of this many sectors. At 2352 bytes a chunk is 37632 bytes.
constexpr uint32_t kChunkSectors = 16;
// This is the number of sectors per source read and per read-ahead request. Each of VerifyRange's
// two buffers holds exactly one such piece.
constexpr uint32_t kReadPieceSectors = 256;   // a whole number of chunks

// Builds a log line from the message and the sector range. With the fallback texts, a 16-sector
// chunk at 100 gives the message followed by "(sector offset: 100-115)".
std::u16string RangeText(int id, const char16_t* fallback, int64_t first, int64_t last) {
    return platform::Format(u"%s(%s%d-%d)", foundation::GetLangString(uint32_t(id), fallback),
                            foundation::GetLangString(kStringSectorOffset, u"sector offset: "), first, last);
}

// Returns null when the reader has no job, the job has no source, or the source has no track list.
// It also returns null when the index lies outside both trackCount and kMaxTracks.
// CompareVerifyData treats null as a track with no known mode.
const image::TrackEntry* TrackAt(const BurnSourceReader& reader, int32_t track) {
    const image::ImageContext* ctx = reader.job ? reader.job->source : nullptr;
    if (!ctx || !ctx->trackList || track < 0 || track >= std::min(ctx->trackList->trackCount, image::kMaxTracks))
        return nullptr;
    return &ctx->trackList->tracks[size_t(track)];
}

// Counts the positions where the bytes differ. Only the Mode 2 tolerance in CompareVerifyData uses
// this count.
size_t CountDifferences(const uint8_t* a, const uint8_t* b, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) n += a[i] != b[i];
    return n;
}

// The status row's detail: the track's title for music, else the item the
// sector belongs to. Two buffers in turn, as the status compares pointers.
struct StatusNames {
    std::u16string names[2];
    int current = 0;
    const char16_t* Show(std::u16string name) {
        // The same text keeps the same pointer, so the status sees no change. A new text goes into
        // the other buffer. The pointer handed out just before it stays untouched until the next
        // new text arrives.
        if (name == names[current]) return names[current].c_str();
        current ^= 1;
        names[current] = std::move(name);
        return names[current].c_str();
    }
};

std::u16string DetailFor(BurnSourceReader& reader, int32_t track, int64_t sector) {
    image::ImageContext* ctx = reader.job->source;
    // A range counts as music when its sectors are raw and either the track index is above 0 or
    // the whole source is an audio CD.
    const bool music = reader.sectorSize == int32_t(image::kRawSectorSize) &&
                       (track > 0 || ctx->formatCode == image::format_code::kAudioCd);
    if (music && ctx->trackList && track >= 0) {
        const image::TrackList& list = *ctx->trackList;
        // details is indexed one past the track, because slot 0 belongs to the disc (CueOptions
        // reads the catalog there). The title comes first, then the track's display name.
        const auto& detail = list.details[size_t(track) + 1];
        if (detail && !detail->texts[image::cdtext_slot::kTitle].empty())
            return detail->texts[image::cdtext_slot::kTitle];
        return list.tracks[size_t(track)].displayName;
    }
    // Data ranges name the item that owns the sector. This needs a composed image and a sector
    // that fits the int32 the lookup takes; otherwise the detail is empty.
    if (ctx->composedImage.get() && sector >= 0 && sector <= INT32_MAX)
        return image::GetSectorOwnerName(*ctx, int32_t(sector));
    return {};
}

// The job's cancel flag is set: asks whether to abort. OK ends the pass as
// cancelled; Cancel clears the flag and the pass goes on.
bool AbortConfirmed(VerifyPass& pass) {
    const int answer = foundation::AppMessageBox(
        foundation::GetLangString(kStringVerifyAbortQuestion,
                                  u"Would you really like to abort the data verification process?"),
        foundation::kMbOkCancel | foundation::kMbIconQuestion);
    if (answer == foundation::kIdOk) {
        pass.cancelled = true;
        return true;
    }
    // Clearing the flag lets the pass resume. A later cancel asks the question again.
    pass.job->cancel = false;
    return false;
}

}  // namespace

// Returns 0 when the data count as equal and 1 otherwise. Leniency applies only to raw 2352-byte
// sectors of a known track. Audio tracks never report a difference. Mode 1 and Mode 2 tracks
// compare only each sector's kUserDataSize bytes from their mode's offset. Bytes before and after
// that span are ignored.
int CompareVerifyData(const BurnSourceReader& reader, int32_t track, const uint8_t* source, const uint8_t* disc,
                      size_t length) {
    if (std::memcmp(source, disc, length) == 0) return 0;
    // Cooked sectors and range-wide calls (track -1, as for 2048-byte jobs and the whole-disc
    // case) get no leniency beyond exact equality.
    if (reader.sectorSize != int32_t(image::kRawSectorSize) || track < 0) return 1;
    const image::TrackEntry* t = TrackAt(reader, track);
    if (!t) return 1;
    size_t offset;
    switch (t->mode) {
    case image::track_mode::kAudio:
        return 0;
    case image::track_mode::kMode1:
    case image::track_mode::kMode1Raw:
    case image::track_mode::kNrgData:
        offset = image::kMode1DataOffset;
        break;
    case image::track_mode::kMode2:
    case image::track_mode::kMode2Form1:
    case image::track_mode::kMode2Form2:
    case 7:
    case image::track_mode::kMode2Raw:
    case image::track_mode::kMode2Mixed:
        offset = image::kMode2Form1DataOffset;
        break;
    default:
        return 1;
    }
    bool equal = true;
    // Steps one raw sector at a time and stops at the first sector whose user data differ. Bytes
    // after the last whole sector are not looked at.
    for (size_t at = 0; at + image::kRawSectorSize <= length && equal; at += image::kRawSectorSize)
        equal = std::memcmp(source + at + offset, disc + at + offset, image::kUserDataSize) == 0;
    if (equal) return 0;
    const bool mode2 = offset == image::kMode2Form1DataOffset;
    // Mode 2 tracks after the first still pass when at most one byte in twenty differs over the
    // whole length. For a 16-sector chunk of 37632 bytes that allows up to 1881 bytes, since 1881
    // × 20 = 37620.
    if (mode2 && track > 0 && CountDifferences(source, disc, length) * 20 <= length) return 0;
    return 1;
}

// Returns 1 when every chunk matched or was ignored, and also when the user confirmed an abort
// (pass.cancelled is then set). Returns 0 for a bad range, a failed read or a mismatch the user
// did not ignore. When preloaded is given, it replaces the source reader and must hold count
// sectors starting at first.
int VerifyRange(VerifyPass& pass, BurnSourceReader& reader, int32_t track, int64_t first, uint32_t count,
                int64_t progressBase, int64_t progressTotal, const uint8_t* preloaded) {
    const size_t unit = size_t(reader.sectorSize);
    const bool raw = unit == image::kRawSectorSize;
    if (count == 0) return 1;
    // The last sector must fit the 32-bit LBA of a read request. For example, first 4294967290
    // with count 16 is refused before any read.
    if (first < 0 || first + count - 1 > int64_t(UINT32_MAX)) {
        BurnLogString(true, RangeText(kStringVerifyDiscError, u"Error reading data on disc.", first, first + count - 1));
        return 0;
    }
    std::vector<uint8_t> source(kReadPieceSectors * unit), ownDisc(kReadPieceSectors * unit);
    StatusNames names;
    const std::u16string driveName = platform::Format(u"%c:", pass.job->driveLetter ? pass.job->driveLetter : u'?');
    foundation::SectorReadRequest base;
    base.device = pass.drive;
    base.raw = raw;
    base.mayPrompt = true;
    base.policy = 0;
    base.title = driveName;
    // The disc is read ahead while the source is read and compared.
    VerifyReadAhead ahead(base, kReadPieceSectors * unit);
    // at is the sector offset inside the piece buffer. Preloaded data are indexed from first, so a
    // retried chunk copies only its own sectors.
    auto readSource = [&](int64_t sector, uint32_t n, uint32_t at) {
        uint8_t* src = source.data() + size_t(at) * unit;
        if (preloaded) {
            std::memcpy(src, preloaded + size_t(sector - first) * unit, size_t(n) * unit);
        } else if (!ReadBurnSource(reader, track < 0 ? 0 : track, sector, n, src)) {
            BurnLogString(true, RangeText(kStringVerifySourceError, u"Error reading source data.", sector, sector + n - 1));
            return false;
        }
        return true;
    };
    // The disc's sectors read here, with the questions a failed read asks.
    auto readDisc = [&](int64_t sector, uint32_t n, uint8_t* into) {
        foundation::SectorReadRequest request = base;
        request.buffer = into;
        request.bufferBytes = uint64_t(n) * unit;
        request.lba = uint32_t(sector);
        request.count = n;
        // Any result other than 1 counts as a failed read and ends the range.
        if (optical::ReadSectorsWithRetry(request, nullptr) != 1) {
            BurnLogString(true, RangeText(kStringVerifyDiscError, u"Error reading data on disc.", sector, sector + n - 1));
            return false;
        }
        return true;
    };
    uint32_t done = 0;
    uint32_t asked = 0;   // sectors of the range asked of the read-ahead
    // Queues pieces in order until the whole range has been asked or the read-ahead refuses more.
    // asked advances in the same piece sizes as done, so requests and pieces line up.
    auto askAhead = [&] {
        while (asked < count && ahead.Ask(uint32_t(first + asked), std::min(kReadPieceSectors, count - asked)))
            asked += std::min(kReadPieceSectors, count - asked);
    };
    while (done < count) {
        // Large reads keep the drive streaming; the questions and a retry go
        // by chunks of 16 sectors.
        const uint32_t piece = std::min(kReadPieceSectors, count - done);
        const int64_t pieceFirst = first + done;
        if (pass.job->Cancelled() && AbortConfirmed(pass)) return 1;
        // After the cancel is looked at: a pass cancelled before it began
        // reads nothing.
        askAhead();
        KeepSystemAwake(true);
        // The detail is taken at the piece's first sector. A mismatch later updates it to the
        // failing chunk's sector.
        BurnShowVerifyStatus(false, names.Show(DetailFor(reader, track, pieceFirst)));
        if (!readSource(pieceFirst, piece, 0)) return 0;
        // When Take yields nothing, the piece is read directly into ownDisc instead.
        uint8_t* disc = ahead.Take();
        if (!disc) {
            // Read again here, where a failure may ask: the reads ahead end
            // first, so that the drive is this thread's alone.
            ahead.Settle();
            disc = ownDisc.data();
            if (!readDisc(pieceFirst, piece, disc)) return 0;
        }
        askAhead();
        // A piece equal byte for byte is done at once; any other is judged
        // chunk by chunk, as each chunk's tolerance and question go.
        const bool whole = std::memcmp(source.data(), disc, size_t(piece) * unit) == 0;
        // Setting at to piece skips the chunk loop, so an equal piece only advances progress.
        uint32_t at = whole ? piece : 0;
        while (at < piece) {
            const uint32_t n = std::min(kChunkSectors, piece - at);
            const int64_t sector = pieceFirst + at;
            const int64_t last = sector + n - 1;
            if (pass.job->Cancelled() && AbortConfirmed(pass)) return 1;
            const size_t offset = size_t(at) * unit;
            // A chunk that fails the comparison is logged, and the user chooses between retry,
            // ignore and stopping.
            if (CompareVerifyData(reader, track, source.data() + offset, disc + offset, size_t(n) * unit) != 0) {
                BurnShowVerifyStatus(false, names.Show(DetailFor(reader, track, sector)));
                const std::u16string text =
                    RangeText(kStringVerifyMismatch, u"Error verifying data on disc.", sector, last);
                BurnLogString(true, text);
                // The reads ahead end first: the question and the retry have
                // the drive to themselves.
                ahead.Settle();
                const int answer = foundation::AskRetryOnError(text, std::nullopt);
                if (answer == foundation::kIdRetry) {
                    // A retry re-reads both sides of this chunk in place. Without advancing at, it
                    // compares the chunk again, so the question repeats until the chunk matches or
                    // gets another answer.
                    if (!readSource(sector, n, at) || !readDisc(sector, n, disc + offset)) return 0;
                    continue;
                }
                // Any answer other than retry or ignore fails the whole range.
                if (answer != foundation::kIdIgnore) return 0;
                ++pass.ignoredMismatches;
            }
            at += n;
            // Progress is the sectors done from first, plus progressBase. With progressBase 16,
            // first 0 and a chunk at 32..47, it reports 64.
            BurnSetProgress(sector + n - first + progressBase, progressTotal);
        }
        done += piece;
        BurnSetProgress(int64_t(done) + progressBase, progressTotal);
    }
    return 1;
}

// Verifies the written disc against the job's source and logs one outcome line. The branch follows
// the job kind: disc copy, 2048-byte data, a raw job with a track list, or a raw job without one.
// Each branch stops at the first failed range or a confirmed abort.
int VerifyDisc(platform::FileHandle h, BurnJob& job) {
    VerifyPass pass;
    pass.job = &job;
    pass.drive = h;
    BurnShowVerifyStatus(true, nullptr);
    DriveSleep(1000);
    if (job.face) job.face->SetCancelEnabled(true);

    BurnSourceReader reader;
    InitBurnSourceReader(reader, job, job.sectorSize);
    image::ImageContext& ctx = *job.source;
    image::TrackList* list = ctx.trackList;
    // A negative or too large trackCount is clamped, so the track loops stay inside tracks[].
    const int32_t tracks = list ? std::clamp(list->trackCount, 0, image::kMaxTracks) : 0;
    bool ok = true;

    if (reader.discCopy) {
        const image::TrackEntry& lastTrack = list->tracks[size_t(std::max(tracks - 1, 0))];
        // The progress total ends after the last track's postgap. A last track at 200000 with
        // length 30000 and postgap 150 gives 230150.
        const int64_t total = int64_t(lastTrack.startSector) + std::max(lastTrack.length, 0) + std::max(lastTrack.postgap, 0);
        for (int32_t i = 0; i < tracks && ok && !pass.cancelled; ++i) {
            const image::TrackEntry& t = list->tracks[size_t(i)];
            if (t.pregap > 0) BurnSetProgress(t.startSector, total);
            ok = VerifyRange(pass, reader, i, t.startSector, uint32_t(std::max(t.length, 0)), t.startSector, total,
                             nullptr) == 1;
            BurnSetProgress(int64_t(t.startSector) + std::max(t.length, 0) + std::max(t.postgap, 0), total);
        }
    } else if (job.sectorSize == 2048) {
        // The 2048-byte case compares the optional head first, then the session from sessionStart
        // to endSector.
        const int64_t start = job.sessionStart;
        const int64_t end = job.endSector;
        // The new head was written back to the start of the disc only on
        // overwritable media; only there is it compared.
        int64_t head = 0;
        if (job.appendSession && job.headMirrorWritten)
            head = std::min<int64_t>(ctx.preloadedHeadSectors, int64_t(ctx.preloadedHead.size() / 2048));
        const int64_t total = std::max<int64_t>(end - start, 0) + head;
        if (head > 0) ok = VerifyRange(pass, reader, -1, 0, uint32_t(head), 0, total, ctx.preloadedHead.data()) == 1;
        // The session's progress starts after the head, and both count toward one total.
        if (ok && !pass.cancelled && end > start)
            ok = VerifyRange(pass, reader, -1, start, uint32_t(end - start), head, total, nullptr) == 1;
    } else if (list) {
        const image::TrackEntry& lastTrack = list->tracks[size_t(std::max(tracks - 1, 0))];
        const int64_t total = int64_t(lastTrack.startSector) + std::max(lastTrack.length, 0) + std::max(lastTrack.postgap, 0);
        for (int32_t i = 0; i < tracks && ok && !pass.cancelled; ++i) {
            const image::TrackEntry& t = list->tracks[size_t(i)];
            // Decoded audio needs its decoder open while the source is read. It is closed after
            // the track whatever the result, and a failure to open ends the pass.
            const bool decoded = t.audioSourceKind == image::kAudioSourceDecoder;
            if (decoded && !OpenBurnMusicTrack(reader, *list, i)) {
                ok = false;
                break;
            }
            BurnSetProgress(t.startSector, total);
            ok = VerifyRange(pass, reader, i, t.startSector, uint32_t(std::max(t.length, 0)), t.startSector, total,
                             nullptr) == 1;
            BurnSetProgress(int64_t(t.startSector) + std::max(t.length, 0) + std::max(t.postgap, 0), total);
            if (decoded) image::CloseMusicDecoder();
        }
    } else {
        // Without a track list, the disc is compared from sector 0 to endSector. A negative
        // endSector makes the count 0, which VerifyRange reports as success.
        ok = VerifyRange(pass, reader, -1, 0, uint32_t(std::max(job.endSector, 0)), 0, job.endSector, nullptr) == 1;
    }

    // Cancellation outranks failure, and failure outranks ignored mismatches. Only a pass with
    // nothing ignored logs success.
    if (pass.cancelled) {
        BurnLogString(false, foundation::GetLangString(kStringVerifyCancelled, u"Verifying cancelled."));
    } else if (!ok) {
        BurnLogString(true, foundation::GetLangString(kStringVerifyFailed, u"Verifying failed."));
    } else if (pass.ignoredMismatches > 0) {
        BurnLogString(true, foundation::GetLangString(kStringVerifyWithErrors, u"Verifying completed with errors."));
    } else {
        BurnLogString(false, foundation::GetLangString(kStringVerifySuccessful, u"Verifying successful."));
    }
    if (job.face) job.face->SetCancelEnabled(false);
    // This reads as (cancelled || ok) ? 1 : 0, so a cancelled verify is not reported as a failure.
    return pass.cancelled || ok ? 1 : 0;
}

}  // namespace optical
