// The CD writers: every CD is written session-at-once from a cue sheet. One
// writer for 2048-byte data jobs, one for 2352-byte jobs (audio, mixed, Video
// CD) with CD-TEXT in the lead-in, one for disc copies that repeats the
// 2352-byte sequence per session of the source disc. Everything that can be
// checked is checked before the first WRITE.

#include <algorithm>
#include <cstring>

#include "foundation/language.h"
#include "image/document/image_context.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "optical/burn/burn_buffer.h"
#include "optical/burn/burn_failure_log.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_log.h"
#include "optical/burn/burn_ring_write.h"
#include "optical/burn/burn_writers.h"
#include "optical/burn/cd_cue_sheet.h"
#include "optical/drive/drive_speed.h"
#include "optical/mmc/mmc_commands.h"
#include "optical/scsi/scsi_command.h"

namespace optical {

namespace {

// This is the size of a raw CD frame. The audio and copy writers send every sector at this size.
constexpr uint32_t kRawFrame = 2352;
// CD-TEXT lead-in units are written at this many bytes each, and the pack block must be a whole
// multiple of it.
constexpr uint32_t kLeadInUnit = 96;
// This is the number of sectors or lead-in units sent per WRITE command.
constexpr uint32_t kChunk = 16;

// Why CD-TEXT is left out: the drive's lack is told only for a drive that
// lacks it; a job without whole packs or a disc without a lead-in start says
// so instead.
enum class CdTextGap { Drive, Packs, LeadIn };

// Each reason is followed by the same second notice, that CD-TEXT will be ignored.
void LogCdTextIgnored(CdTextGap why) {
    switch (why) {
    case CdTextGap::Drive:
        BurnLogString(true, foundation::GetLangString(32390, u"The current drive does not support CD-Text."));
        break;
    case CdTextGap::Packs: BurnLogString(true, u"The job holds no whole CD-Text packs to write."); break;
    case CdTextGap::LeadIn: BurnLogString(true, u"The disc gives no lead-in start for CD-Text."); break;
    }
    BurnLogString(true, foundation::GetLangString(32400, u"The writing CD-Text shall be ignored."));
}

bool Synchronize(platform::FileHandle h) {
    BurnLogString(false, foundation::GetLangString(32510, u"Synchronizing cache..."));
    // Both the cache flush and the wait for the unit to become ready must succeed.
    if (ScsiSynchronizeCache(h, true) && WaitUnitReady(h, 1800)) return true;
    BurnLogString(true, foundation::GetLangString(32520, u"Synchronizing cache failed."));
    return false;
}

// A failed or cancelled recording leaves a closed track the tools can read.
void CloseAfterFailure(platform::FileHandle h, uint16_t track) { ScsiCloseTrackSession(h, false, 1, track); }

// The next track number of an appendable disc (the empty track in its last session).
int NextTrackNumber(platform::FileHandle h) {
    // Byte 11 must be present, so fewer than 12 returned bytes fall back to 1. Bytes 6 and 11 are
    // read as the low and high byte. Any result outside 1..99 also becomes 1.
    uint8_t info[42] = {};
    uint32_t len = sizeof info;
    if (!ScsiReadDiscInfo(h, 0, info, len) || len < 12) return 1;
    int n = info[6] | info[11] << 8;
    return n >= 1 && n <= 99 ? n : 1;
}

// Gap frames of a track's mode for the sectors the ring does not bring (the
// session pregap) and for frames the ring left empty: a zero frame is no
// valid data sector.
uint8_t GapMode(uint8_t listMode) {
    namespace tm = image::track_mode;
    // Sheet mode 1 maps to audio gaps and sheet mode 2 to Mode 1 gaps. Every other mode gets Mode
    // 2 gaps: Form 2 only for Form 2 tracks, otherwise Form 1.
    uint8_t sheet = CdSheetMode(listMode);
    if (sheet == 1) return tm::kAudio;
    if (sheet == 2) return tm::kMode1;
    return listMode == tm::kMode2Form2 ? tm::kMode2Form2 : tm::kMode2Form1;
}

void MakeGap(uint8_t gapMode, int64_t lba, uint8_t* frames, uint32_t count) {
    image::MakeGapFrames(gapMode, static_cast<int32_t>(lba), frames, static_cast<int32_t>(count));
}

// Each frame that does not start with kSync is rebuilt as a gap frame at its own address (lba +
// i). Frames that do start with it are kept as the ring wrote them.
void FillEmptyDataFrames(uint8_t gapMode, int64_t lba, uint8_t* frames, uint32_t count) {
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* frame = frames + size_t(i) * kRawFrame;
        if (std::memcmp(frame, kSync, sizeof kSync) != 0) MakeGap(gapMode, lba + i, frame, 1);
    }
}

std::string CdTextOf(const image::TrackList& list, size_t slot) {
    // Slot 0 holds the disc's detail and slot index+1 a track's. A missing slot or detail yields
    // an empty string.
    const image::TrackDetail* d = slot < list.details.size() ? list.details[slot].get() : nullptr;
    return d ? d->ansiTexts[image::cdtext_slot::kUpcIsrc] : std::string();
}

// Writes one planned session: the session pregap, then every track's
// sectors from the ring. Logs its own failure with the location code.
int WritePlannedSession(platform::FileHandle h, ReadAheadBuffer* buffer, BurnJob& job, const image::TrackList& list,
                        const CdSessionPlan& plan, int pregapCode, int writeCode) {
    const CdTrackPlan& head = plan.tracks.front();
    const uint8_t headGap = GapMode(list.tracks[size_t(head.listIndex)].mode);
    int64_t failed = 0;
    BurnShowWritingStatus(true, nullptr);
    // The pregap runs from pregapStart up to the first track. When it is zero or negative, no
    // pregap is written.
    const int64_t pregapFrames = head.first - plan.pregapStart;
    if (pregapFrames > 0 &&
        !WriteGenerated(h, job, plan.pregapStart, uint32_t(pregapFrames), kRawFrame, kChunk,
                        [&](int64_t lba, uint8_t* data, uint32_t n) { MakeGap(headGap, lba, data, n); }, failed)) {
        // A negative failed value marks a cancel. Any other value is the sector that failed.
        if (failed < 0) LogBurnCancelled();
        else LogWriteFailed(pregapCode, failed);
        CloseAfterFailure(h, 0);
        return 0;
    }
    // Progress for every track counts from the first track's start up to the lead-out.
    const int64_t total = plan.leadOut - head.first;
    for (const CdTrackPlan& t : plan.tracks) {
        const uint8_t listMode = list.tracks[size_t(t.listIndex)].mode;
        RingWrite w;
        w.h = h;
        w.buffer = buffer;
        w.job = &job;
        w.sectorSize = kRawFrame;
        w.chunk = kChunk;
        // Mode 1 in a plan is audio (as in HasMixedModes), so only data tracks get their empty
        // frames replaced.
        if (t.mode != 1) {
            const uint8_t gap = GapMode(listMode);
            w.fix = [gap](int64_t lba, uint8_t* data, uint32_t n) { FillEmptyDataFrames(gap, lba, data, n); };
        }
        w.progressBase = t.first - head.first;
        w.progressTotal = total;
        // The flag is set only for the length of each mode-1 track's write and is cleared after
        // it.
        g_WritingLeadIn = t.mode == 1;
        RingWriteResult r = WriteFromRing(w, t.first, uint32_t(t.end - t.first), failed);
        g_WritingLeadIn = false;
        if (r == RingWriteResult::Written) continue;
        if (r == RingWriteResult::WriteFailed) LogWriteFailed(writeCode, failed);
        if (r == RingWriteResult::Cancelled) LogBurnCancelled();
        // The failing track is closed under its own number before the session gives up.
        CloseAfterFailure(h, uint16_t(t.number));
        return 0;
    }
    // A session counts as written only after a successful cache flush.
    return Synchronize(h) ? 1 : 0;
}

// The lead-in start from the disc information (bytes 17..19, MSF); false when
// it does not lie in 90:00:00..99:59:74, where a lead-in can start.
bool ReadLeadInStart(platform::FileHandle h, int32_t& leadInStart, bool& readFailed) {
    uint8_t info[42] = {};
    uint32_t len = sizeof info;
    readFailed = !ScsiReadDiscInfo(h, 0, info, len) || len < 20;
    if (readFailed) return false;
    if (info[17] < 90 || info[17] > 99 || info[18] >= 60 || info[19] >= 75) return false;
    // Converts MSF to a negative address. For example, 97:26:66 gives (97×60+26)×75+66 = 438516,
    // and 438516 − 450150 = −11634.
    leadInStart = (int32_t(info[17]) * 60 + info[18]) * 75 + info[19] - 450150;
    return true;
}

// CD-TEXT for the job: the drive reads it, the lead-in has a start, the pack
// block is whole units. Turned off with the two notices otherwise; false only
// when a query failed (the job stops).
bool PrepareCdText(platform::FileHandle h, const image::TrackList& list, bool& cdText, int32_t& leadInStart) {
    // Checks run in order: drive support, then lead-in start, then packs. When both lead-in and
    // packs are missing, only the lead-in reason is logged.
    if (!cdText) return true;
    int readable = CanReadCdText(h);
    // A negative answer means the drive query itself failed, which stops the job. Any other answer
    // than 1 only turns CD-TEXT off.
    if (readable < 0) {
        BurnLogString(true, foundation::GetLangString(32150, u"Error reading drive information."));
        return false;
    }
    if (readable != 1) {
        LogCdTextIgnored(CdTextGap::Drive);
        cdText = false;
        return true;
    }
    bool readFailed = false;
    const bool leadIn = ReadLeadInStart(h, leadInStart, readFailed);
    if (readFailed) {
        BurnLogString(true, foundation::GetLangString(32160, u"Error reading media information."));
        return false;
    }
    const bool packs = !list.rwSubchannel.empty() && list.rwSubchannel.size() % kLeadInUnit == 0;
    if (!leadIn || !packs) {
        LogCdTextIgnored(leadIn ? CdTextGap::Packs : CdTextGap::LeadIn);
        cdText = false;
    }
    return true;
}

CdCueOptions CueOptions(const image::TrackList& list, const CdSessionPlan& plan, bool cdText, bool audioCtl) {
    CdCueOptions o;
    o.cdText = cdText;
    o.audioCtl = audioCtl;
    // Without CD-TEXT, no catalog number or ISRC is taken from the list.
    if (!cdText) return o;
    o.catalog = CdTextOf(list, 0);
    // An invalid catalog number is only logged here and stays in the options.
    if (!o.catalog.empty() && !IsCatalogNumber(o.catalog))
        BurnLog(true, u"The catalog number \"%hs\" is not 13 digits; it is not written.", o.catalog.c_str());
    for (const CdTrackPlan& t : plan.tracks) {
        std::string code = CdTextOf(list, size_t(t.listIndex) + 1);
        if (!code.empty() && !IsIsrc(code))
            BurnLog(true, u"The ISRC \"%hs\" of track %d is not 12 letters or digits; it is not written.",
                    code.c_str(), t.number);
        // isrc gets one entry per planned track in plan order, empty where the track has none, so
        // its indexes match plan.tracks.
        o.isrc.push_back(code);
    }
    return o;
}

bool SendSheet(platform::FileHandle h, std::vector<uint8_t>& sheet, int code) {
    uint32_t len = uint32_t(sheet.size());
    if (ScsiSendCueSheet(h, sheet.data(), len)) return true;
    LogBurnFailed(code);
    return false;
}

bool WriteLeadIn(platform::FileHandle h, const image::TrackList& list, int32_t leadInStart, bool mixed, int code) {
    BurnLogString(false, u"Writting Audio CD-Text...");
    if (WriteCdTextLeadIn(h, list, leadInStart)) return true;
    // Some drives refuse the lead-in of a mixed disc: then it goes without CD-TEXT.
    if (mixed && (g_ScsiLastSenseCode & 0xFFFFFF) == 0x052400) return true;
    LogWriteFailed(code, leadInStart);
    return false;
}

bool HasMixedModes(const CdSessionPlan& plan) {
    bool audio = false, data = false;
    // Mode 1 counts as audio and every other mode as data.
    for (const CdTrackPlan& t : plan.tracks) (t.mode == 1 ? audio : data) = true;
    return audio && data;
}

}  // namespace

// Reads mode page 5, sets its write fields and writes it back with MODE SELECT (10). Returns 1 on
// success and 0 when the page cannot be read or is too short. When the first MODE SELECT fails, it
// is sent once more with bit 0x40 of byte 2 cleared, and that second result is returned.
int SetCdWriteParameters(platform::FileHandle h, bool testWrite, uint8_t writeType, uint8_t multiSession,
                         uint8_t dataBlockType, uint8_t sessionFormat) {
    std::vector<uint8_t> page;
    if (!ReadModePage(h, 0x05, 0, page)) return 0;
    // A page shorter than the fields set below is refused instead of written past.
    if (page.size() < 10 + 0x32 || page[9] < 0x32 || size_t(page[9]) + 10 > page.size()) return 0;
    // Clears the header's length fields before the page is sent back.
    page[0] = page[1] = 0;
    std::fill(page.begin() + 3, page.begin() + 8, 0);
    uint8_t* p = page.data() + 8;
    // The page length counts the bytes after the page's own two-byte header. A 60-byte buffer
    // gives 50 (0x32).
    p[1] = static_cast<uint8_t>(page.size() - 10);
    // Keeps the top two bits and sets 0x40, then adds 0x10 for a test write and the write type in
    // the low nibble. Every caller in this file passes write type 2.
    p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 0x40 | (testWrite ? 0x10 : 0) | (writeType & 0x0F));
    // The multi-session value goes in the top two bits. Callers pass 0 when finalizing and 3
    // otherwise.
    p[3] = static_cast<uint8_t>(multiSession << 6 | 4);
    p[4] = static_cast<uint8_t>((p[4] & 0xF0) | (dataBlockType & 0x0F));
    p[8] = sessionFormat;
    p[16] &= 0x7F;
    p[32] &= 0x7F;
    uint32_t len = uint32_t(page.size());
    if (ScsiModeSelect10(h, page.data(), len)) return 1;
    p[2] &= static_cast<uint8_t>(~0x40);
    len = uint32_t(page.size());
    return ScsiModeSelect10(h, page.data(), len);
}

int WriteCdTextLeadIn(platform::FileHandle h, const image::TrackList& trackList, int32_t leadInStart) {
    const std::vector<uint8_t>& block = trackList.rwSubchannel;
    // The lead-in runs from leadInStart up to −150. A start of −11634 gives 11484 units.
    const int64_t count = -int64_t(leadInStart) - 150;
    // Nothing is written when the lead-in is empty or the pack block is not whole units. The
    // result is then 0, which WriteLeadIn treats as a failed write.
    if (count <= 0 || block.empty() || block.size() % kLeadInUnit != 0) return 0;
    g_WritingLeadIn = true;
    std::vector<uint8_t> units(size_t(kChunk) * kLeadInUnit);
    size_t at = 0;
    int64_t done = 0;
    int ok = 1;
    while (done < count) {
        const uint32_t n = uint32_t(std::min<int64_t>(kChunk, count - done));
        for (uint32_t u = 0; u < n; ++u) {
            std::memcpy(units.data() + size_t(u) * kLeadInUnit, block.data() + at, kLeadInUnit);
            // The pack block is repeated from its start as often as the lead-in needs.
            at = (at + kLeadInUnit) % block.size();
        }
        if (!ScsiWrite10(h, uint32_t(leadInStart + done), units.data(), n * kLeadInUnit, kLeadInUnit)) {
            ok = 0;
            break;
        }
        done += n;
    }
    // The flag is cleared on failure as well, because the loop only breaks and still reaches this
    // line.
    g_WritingLeadIn = false;
    return ok;
}

int WriteDataCd(platform::FileHandle h, ReadAheadBuffer* buffer, int32_t endSector, BurnJob& job) {
    const int64_t start = job.sessionStart;
    // Counts the sectors from the session start up to endSector. None or fewer fails as a cue
    // sheet error.
    const int64_t data = int64_t(endSector) - start;
    if (data <= 0) {
        LogBurnFailed(cd_code::kDataCueSheet);
        return 0;
    }
    // The track gets at least 300 sectors and at least 2 sectors of padding. Data 100 gives
    // padding 200 (300 total), data 297 gives 3 (300), and data 1000 gives 2 (1002).
    const int64_t padding = data + 2 < 300 ? 300 - data : 2;
    const int64_t sectors = data + padding;
    // Data block type 8 and session format 0 are used for 2048-byte data. The disc is closed only
    // when finalizing.
    if (!SetCdWriteParameters(h, job.testWrite, 2, job.finalize ? 0 : 3, 8, 0)) {
        LogBurnFailed(cd_code::kDataParameters);
        return 0;
    }
    // Appending continues the disc's track numbering, while a new disc starts at track 1.
    const int number = job.appendSession ? NextTrackNumber(h) : 1;
    if (!CheckNextWritableAddress(h, 255, true, uint32_t(start), uint32_t(sectors))) return 0;
    std::vector<uint8_t> sheet = BuildDataCueSheet(start, sectors, number);
    if (!SendSheet(h, sheet, cd_code::kDataCueSheet)) return 0;
    BurnShowWritingStatus(true, nullptr);
    int64_t failed = 0;
    // The 150 sectors before the session start are written first, then the data and padding from
    // the ring.
    if (!WriteGenerated(h, job, start - 150, 150, 2048, kChunk, nullptr, failed)) {
        if (failed < 0) LogBurnCancelled();
        else LogWriteFailed(cd_code::kDataPregap, failed);
        CloseAfterFailure(h, uint16_t(number));
        return 0;
    }
    RingWrite w;
    w.h = h;
    w.buffer = buffer;
    w.job = &job;
    w.sectorSize = 2048;
    w.chunk = kChunk;
    w.progressTotal = sectors;
    RingWriteResult r = WriteFromRing(w, start, uint32_t(sectors), failed);
    if (r != RingWriteResult::Written) {
        if (r == RingWriteResult::WriteFailed) LogWriteFailed(cd_code::kDataWrite, failed);
        if (r == RingWriteResult::Cancelled) LogBurnCancelled();
        CloseAfterFailure(h, uint16_t(number));
        return 0;
    }
    return Synchronize(h) ? 1 : 0;
}

int WriteAudioCd(platform::FileHandle h, ReadAheadBuffer* buffer, BurnJob& job) {
    const image::TrackList* list = job.source ? job.source->trackList : nullptr;
    if (!list) {
        LogBurnFailed(cd_code::kAudioCueSheet);
        return 0;
    }
    bool cdText = job.writeCdText;
    int32_t leadInStart = 0;
    if (!PrepareCdText(h, *list, cdText, leadInStart)) return 0;
    CdSessionPlan plan;
    std::string why;
    // The whole list is planned as one session starting at sector 0 with track number 1.
    if (!PlanCdSession(*list, 0, list->trackCount - 1, 0, 1, plan, why)) {
        BurnLog(true, u"%s (%d, %08x): %hs.", foundation::GetLangString(32580, u"Burning failed"),
                cd_code::kAudioCueSheet, 0u, why.c_str());
        return 0;
    }
    std::vector<uint8_t> sheet = BuildCdCueSheet(plan, CueOptions(*list, plan, cdText, true));
    // Session format 0x20 is used when the source has a Video CD kind, and 0 otherwise.
    const uint8_t sessionFormat = job.source->videoCdKind != 0 ? 0x20 : 0;
    if (!SetCdWriteParameters(h, job.testWrite, 2, job.finalize ? 0 : 3, 0, sessionFormat)) {
        LogBurnFailed(cd_code::kAudioParameters);
        return 0;
    }
    // Every check and the cue sheet come before the first WRITE, so a refused parameter leaves the
    // disc untouched.
    if (!CheckNextWritableAddress(h, 255, true, 0, uint32_t(plan.leadOut))) return 0;
    if (!SendSheet(h, sheet, cd_code::kAudioCueSheet)) return 0;
    if (cdText && !WriteLeadIn(h, *list, leadInStart, HasMixedModes(plan), cd_code::kAudioLeadIn)) {
        // A failed lead-in closes track 1 before the job stops.
        CloseAfterFailure(h, 1);
        return 0;
    }
    return WritePlannedSession(h, buffer, job, *list, plan, cd_code::kAudioPregap, cd_code::kAudioWrite);
}

int CopyCdSessions(platform::FileHandle h, ReadAheadBuffer* buffer, BurnJob& job) {
    const image::TrackList* list = job.source ? job.source->trackList : nullptr;
    const int32_t count = list ? std::min(list->trackCount, image::kMaxTracks) : 0;
    if (count <= 0) {
        LogBurnFailed(cd_code::kAudioCueSheet);
        return 0;
    }
    bool cdText = job.writeCdText;
    int32_t leadInStart = 0;
    if (!PrepareCdText(h, *list, cdText, leadInStart)) return 0;
    // The last session's number decides which session may close the disc.
    const int32_t lastSession = list->tracks[size_t(count - 1)].session;
    int32_t first = 0;
    while (first < count) {
        int32_t last = first;
        while (last + 1 < count && list->tracks[size_t(last + 1)].session == list->tracks[size_t(first)].session) ++last;
        const bool finalSession = list->tracks[size_t(first)].session == lastSession;
        const int64_t start = list->tracks[size_t(first)].startSector + 0;
        CdSessionPlan plan;
        std::string why;
        // The first session starts at 0. Each later one starts at its first track, with track
        // numbers continuing from first+1.
        const int64_t sessionStart = first == 0 ? 0 : start;
        if (!PlanCdSession(*list, first, last, sessionStart, first + 1, plan, why)) {
            BurnLog(true, u"%s (%d, %08x): %hs.", foundation::GetLangString(32580, u"Burning failed"),
                    cd_code::kAudioCueSheet, 0u, why.c_str());
            return 0;
        }
        // CD-TEXT goes only into the first session's lead-in.
        const bool withText = cdText && first == 0;
        std::vector<uint8_t> sheet = BuildCdCueSheet(plan, CueOptions(*list, plan, withText, false));
        // The disc is closed only with the final session, and only when the source's discStatus is
        // 2.
        const uint8_t multi = finalSession && list->discStatus == 2 ? 0 : 3;
        if (!SetCdWriteParameters(h, job.testWrite, 2, multi, 0, plan.xa ? 0x20 : 0)) {
            LogBurnFailed(cd_code::kAudioParameters);
            return 0;
        }
        // The source session must start where this disc can take it.
        if (!CheckNextWritableAddress(h, 255, true, uint32_t(sessionStart), uint32_t(plan.leadOut - sessionStart)))
            return 0;
        if (!SendSheet(h, sheet, cd_code::kAudioCueSheet)) return 0;
        if (withText && !WriteLeadIn(h, *list, leadInStart, HasMixedModes(plan), cd_code::kCopyLeadIn)) {
            CloseAfterFailure(h, 0);
            return 0;
        }
        // The copy passes its write code as the pregap code too.
        if (!WritePlannedSession(h, buffer, job, *list, plan, cd_code::kCopyWrite, cd_code::kCopyWrite)) return 0;
        first = last + 1;
    }
    return 1;
}

int WriteCdImage(platform::FileHandle h, ReadAheadBuffer* buffer, BurnJob& job) {
    // Only an appended session may go to a disc that is not blank.
    if (!job.appendSession && !IsDiscBlank(h)) {
        BurnLogString(true, foundation::GetLangString(32350, u"Error verifying blank media."));
        return 0;
    }
    SetDriveSpeed(h, g_SpeedIndex.load(), job.mediaType, 0xFFFF, job.writeSpeed);
    ScsiSendOpcInfo(h);
    // The sector size of the ring buffer picks the writer. A 2352-byte buffer goes to the audio
    // writer and anything else to the data writer.
    if (GetBurnBufferSectorSize(buffer) == int32_t(kRawFrame)) return WriteAudioCd(h, buffer, job);
    return WriteDataCd(h, buffer, job.endSector, job);
}

}  // namespace optical
