// The DVD, BD and HD DVD writers: the medium is prepared by its type (blank
// checks, formats, reservations, time stamp), the data goes out in whole ECC
// blocks from the read-ahead ring, then the track, session or disc is closed
// by type. A failed preparation step ends the writing there.

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/diagnostic_log.h"
#include "foundation/language.h"
#include "image/document/image_context.h"
#include "image/iso/append_session.h"
#include "optical/burn/burn_buffer.h"
#include "optical/burn/burn_failure_log.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_log.h"
#include "optical/burn/burn_ring_write.h"
#include "optical/burn/burn_writers.h"
#include "optical/drive/disc_queries.h"
#include "optical/drive/drive_speed.h"
#include "optical/mmc/mmc_commands.h"
#include "optical/scsi/scsi_command.h"

namespace optical {

namespace {

// Failure code logged when the data write or a preparation step fails; the other three codes mark
// a failed close and failed write-parameter setups for the two DVD-R families.
constexpr int kCodeDvdWrite = 544;
constexpr int kCodeDvdClose = -110;
constexpr int kCodeDvdMinusParameters = 135;
constexpr int kCodeSequentialParameters = 169;
constexpr const char* kTimeStamp = "20070101000000";

// Reads the code of the last failed SCSI command, so it is meaningful only right after a command
// that returned failure.
uint32_t LastError() { return static_cast<uint32_t>(g_ScsiLastError); }

// Looks up the localized text by its id, falls back to the given English text, and sends it to the
// burn log flagged as an error.
void LogText(int id, const char16_t* text) { BurnLogString(true, foundation::GetLangString(uint32_t(id), text)); }

void LogNotBlank() { LogText(32350, u"Error verifying blank media."); }
void LogCapacityError() { LogText(32180, u"Error reading capacity information."); }
void LogFormatError() { LogText(32480, u"Error formatting the media."); }

// Sector count of one ECC block: media types 32 through 47 use 32 sectors, every other type uses
// 16.
uint32_t EccBlock(uint8_t type) { return type >= 32 && type <= 47 ? 32 : 16; }

// Rounds the job's end sector up to a whole ECC block, counting a negative end as 0. For example,
// end 1000 with ecc 16 gives (1000 + 15) / 16 * 16 = 1008. The sum is done in 64 bits, so an end
// near the top of the int range cannot wrap.
uint32_t RoundedEnd(const BurnJob& job, uint32_t ecc) {
    const uint64_t end = uint64_t(std::max(job.endSector, 0));
    return uint32_t((end + ecc - 1) / ecc * ecc);
}

// A format capacity a drive may report only when it means something: 0 and
// 0xFFFFFFFF are no size.
bool FindCapacity(platform::FileHandle h, uint8_t formatType, int choice, uint32_t& blocks, uint32_t& parameter) {
    return FindFormatCapacity(h, formatType, choice, blocks, parameter) && blocks != 0 && blocks != 0xFFFFFFFF;
}

// Sends the fixed time stamp string; the result is ignored, so a drive that refuses it does not
// stop the burn.
void SendTimeStamp(platform::FileHandle h) { ScsiSendTimeStamp(h, kTimeStamp); }

// Reserves a track of the given size and reports the outcome through reserved. A refusal is only
// logged with the SCSI error code, and each caller decides whether it matters.
void Reserve(platform::FileHandle h, uint32_t blocks, bool& reserved) {
    reserved = ScsiReserveTrack(h, blocks) != 0;
    if (!reserved) foundation::LogPrintf(true, true, u"%s: %08x\r\n", u"Reserve zone", LastError());
}

// Closes with the given close function and track, then waits up to wait seconds for the drive to
// become ready. Both must succeed.
bool Close(platform::FileHandle h, uint8_t function, uint16_t track, uint32_t wait) {
    return ScsiCloseTrackSession(h, true, function, track) && WaitUnitReady(h, wait);
}

// An overwritable medium's capacity against the job (DVD-RAM, formatted DVD+RW and BD-RE).
int CheckOverwriteCapacity(platform::FileHandle h, uint32_t size) {
    uint32_t capacity = 0;
    if (!ReadCapacity2048(h, capacity)) {
        LogCapacityError();
        return 0;
    }
    if (capacity < size) {
        BurnLogNotEnoughSpace(true, capacity, size);
        return 0;
    }
    return 1;
}

// Formats a BD-RE before writing. The spareless format (type 0x31, choice 0, parameter 2048) is
// used only when the configuration reply has the current bit in byte 10 and bit 0x08 in byte 12.
// Otherwise it uses type 0x30 with the second capacity descriptor. The chosen capacity is used as
// the format size, so it must already hold the job.
int FormatBdRe(platform::FileHandle h, uint32_t size) {
    uint8_t feature[20] = {};
    uint32_t len = sizeof feature;
    if (!ScsiGetConfiguration(h, 2, 0x23, feature, len)) {
        LogCapacityError();
        return 0;
    }
    const bool spareless = len >= 13 && (feature[10] & 1) && (feature[12] & 0x08);
    const uint8_t type = spareless ? 0x31 : 0x30;
    uint32_t blocks = 0, parameter = 0;
    if (!FindCapacity(h, type, spareless ? 0 : 1, blocks, parameter)) {
        LogCapacityError();
        return 0;
    }
    if (blocks < size) {
        BurnLogNotEnoughSpace(true, blocks, size);
        return 0;
    }
    if (!ScsiFormatUnit(h, blocks, type, 0, spareless ? 2048 : 0, 0x02, 600)) {
        LogFormatError();
        return 0;
    }
    return 1;
}

// Copies what the new session writes over its first sectors until the end of
// its descriptors (as the layout gave it; else its ISO 9660 volume descriptor
// set terminator), and hands that area to the disc head mirror.
class HeadCapture {
public:
    // known_ is the layout's descriptor-area length, kept only if it fits the head window; 0 means
    // the ISO 9660 terminator is searched for instead.
    HeadCapture(image::ImageContext& ctx, int64_t start)
        : ctx_(ctx), start_(start),
          known_(ctx.descriptorAreaSectors > 0 && ctx.descriptorAreaSectors <= image::kSessionHeadSectors
                     ? ctx.descriptorAreaSectors
                     : 0) {
        head_.resize(size_t(image::kSessionHeadSectors) * 2048);
    }
    // Called by the ring writer for each chunk written. It copies only sectors whose offset from
    // start_ falls inside the head window, and it stops copying once the end of the area is known.
    // Once area_ is set, the capture into the disc head is tried again on each call until it
    // succeeds.
    void Add(const uint8_t* data, int64_t lba, uint32_t count) {
        for (uint32_t i = 0; i < count && area_ == 0; ++i) {
            const int64_t index = lba + i - start_;
            if (index < 0 || index >= image::kSessionHeadSectors) continue;
            const uint8_t* sector = data + size_t(i) * 2048;
            std::memcpy(head_.data() + size_t(index) * 2048, sector, 2048);
            if (known_ > 0) {
                if (index + 1 == known_) area_ = known_;
            } else if (index >= 16 && sector[0] == 0xFF && std::memcmp(sector + 1, "CD001", 5) == 0) {
                area_ = int32_t(index + 1);
            }
        }
        if (area_ > 0 && !captured_) captured_ = image::CaptureSessionHead(ctx_.discHead, ctx_.sessionStartLba, area_, head_.data(), start_, area_) != 0;
    }
    // Stays 0 until the capture has succeeded, so a failed capture never leads to a mirror write.
    int32_t area() const { return captured_ ? area_ : 0; }

private:
    image::ImageContext& ctx_;
    int64_t start_;
    int32_t known_;
    std::vector<uint8_t> head_;
    int32_t area_ = 0;
    bool captured_ = false;
};

}  // namespace

// Timeout in seconds for the synchronize and close steps, chosen by media type. For type 21 it
// grows with the sectors still unwritten below 523744. For example, 100000 written leaves 423744,
// and 423744 / 600 = 706 s. From 462304 sectors on, the remainder counts as 61440, which gives 102
// s. The result is never below 240 s.
uint32_t GetFinalizeWaitSeconds(uint8_t type, uint32_t sectorsWritten) {
    switch (type) {
        case 17: case 18: case 19: return 1800;
        case 21: {
            const uint32_t left = sectorsWritten < 462304 ? 523744 - sectorsWritten : 61440;
            return std::max<uint32_t>(240, left / 600);
        }
        case 20: return 240;
        case 22: return 600;
        case 24: return 5400;
        case 23: return 3600;
        default: return 600;
    }
}

// Rewrites the write parameters mode page, read as current values. Appends and unfinalized writes
// get one set of fields; finalized new discs get another. Returns 1 when the drive accepts the
// page.
int SetDvdWriteParameters(platform::FileHandle h, bool finalize, bool testWrite, BurnJob& job) {
    std::vector<uint8_t> page;
    if (!ReadModePage(h, 0x05, 2, page)) return 0;
    // The packet fields (bytes 10..13) and byte 32 must lie inside the page.
    if (page.size() < 10 + 0x32 || page[9] < 0x32 || size_t(page[9]) + 10 > page.size()) return 0;
    // The mode parameter header is zeroed before MODE SELECT, and the page length is set from the
    // buffer size.
    std::fill(page.begin(), page.begin() + 8, 0);
    uint8_t* p = page.data() + 8;
    p[1] = static_cast<uint8_t>(page.size() - 10);
    if (job.appendSession || !finalize) {
        p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 0x20);
        // The multisession bits 0xC0 are set only when the disc is left open (finalize false).
        p[3] = static_cast<uint8_t>((p[3] & 0x10) | 5 | 0x20 | (finalize ? 0 : 0xC0));
        p[4] = 8;
        p[5] = 16;
        p[8] = 0;
        p[10] = p[11] = p[12] = 0;
        p[13] = 16;
    } else {
        p[2] = static_cast<uint8_t>((p[2] & 0xC0) | 2);
        p[3] = 4;
        p[4] = 8;
        p[8] = 0;
        p[16] = 0;
        p[32] = 0;
    }
    if (testWrite) p[2] |= 0x10;
    job.testWriteParametersSent = testWrite;
    // The page is first sent with bit 0x40 of byte 2 set. If the drive rejects it, it is sent
    // again with that bit cleared. len is reset because the call may change it.
    p[2] |= 0x40;
    uint32_t len = uint32_t(page.size());
    if (ScsiModeSelect10(h, page.data(), len)) return 1;
    p[2] &= static_cast<uint8_t>(~0x40);
    len = uint32_t(page.size());
    return ScsiModeSelect10(h, page.data(), len);
}

// Prepares the loaded medium for the job by type and returns 1 when writing may start. Each
// failure is logged before 0 is returned.
int PrepareDvdMedia(platform::FileHandle h, uint8_t type, ReadAheadBuffer*, BurnJob& job) {
    uint8_t info[42] = {};
    uint32_t len = sizeof info;
    if (!ScsiReadDiscInfo(h, 0, info, len) || len < 12) {
        LogText(32160, u"Error reading media information.");
        return 0;
    }
    BurnLogString(false, foundation::GetLangString(32360, u"Preparing media..."));
    SetDriveSpeed(h, g_SpeedIndex.load(), type, 0xFFFF, job.writeSpeed);
    // Set before any step that might format, so that closing knows a format may have begun. The
    // DVD-RW append path clears it when no format turns out to be needed.
    job.formatStarted = true;
    // size is the rounded end sector, an absolute address. The write-once paths reserve size -
    // start, the part of the job after the session start.
    uint32_t size = RoundedEnd(job, EccBlock(type));
    const uint32_t start = uint32_t(std::max(job.sessionStart, 0));
    if (size <= start) {
        LogBurnFailed(kCodeDvdWrite);
        return 0;
    }
    const bool append = job.appendSession;
    // First and last track numbers in the last session, each built from a low byte and a high byte
    // of the disc information.
    const int firstInLast = info[5] | info[10] << 8;
    const int lastInLast = info[6] | info[11] << 8;
    // A new disc must have a zero low nibble in disc status byte 2, meaning it is blank. An append
    // instead writes into the first track of the last session.
    auto blankOrNext = [&]() {
        if (!append) {
            if (info[2] & 0x0F) {
                LogNotBlank();
                return false;
            }
        } else {
            job.nextTrackNumber = firstInLast;
        }
        return true;
    };
    bool reserved = false;
    switch (type) {
        case media::kDvdR: case media::kDvdRDl:
            if (!blankOrNext()) return 0;
            if (!CheckNextWritableAddress(h, uint32_t(job.nextTrackNumber), true, start, size - start)) return 0;
            if (!SetDvdWriteParameters(h, job.finalize, job.testWrite, job)) {
                LogBurnFailed(kCodeDvdMinusParameters);
                return 0;
            }
            ScsiSendOpcInfo(h);
            SendTimeStamp(h);
            // A refused reservation is logged but does not stop the write.
            Reserve(h, size - start, reserved);
            return 1;
        case media::kDvdRwSequential: case media::kDvdRwRestricted: {
            uint8_t formatType = 0x15;
            if (append) {
                ScsiSendOpcInfo(h);
                uint8_t track[48] = {};
                uint32_t tlen = sizeof track;
                if (!ScsiReadTrackInfo(h, false, 1, 1, track, tlen) || tlen < 28) {
                    LogText(32170, u"Error reading track information.");
                    return 0;
                }
                const uint32_t trackSize = uint32_t(track[24]) << 24 | track[25] << 16 | track[26] << 8 | track[27];
                // The first track is already large enough, so no format is run. formatStarted is
                // cleared so the close step tolerates a failed session close.
                if (trackSize >= size) {
                    job.formatStarted = false;
                    SendTimeStamp(h);
                    return 1;
                }
                // Only the missing part is formatted, rounded up to 16 sectors. For example, size
                // 50000 with trackSize 29990 gives (20010 + 15) / 16 * 16 = 20016.
                size = (size - trackSize + 15) / 16 * 16;
                formatType = 0x13;
            } else if (job.finalize) {
                if (!IsDiscBlank(h)) {
                    LogNotBlank();
                    return 0;
                }
                if (!SetDvdWriteParameters(h, true, job.testWrite, job)) {
                    LogBurnFailed(kCodeSequentialParameters);
                    return 0;
                }
                ScsiSendOpcInfo(h);
                SendTimeStamp(h);
                Reserve(h, size, reserved);
                // Without a reservation, the write can go ahead only if track 1 accepts writing
                // from sector 0 for the whole size.
                if (!reserved && !CheckNextWritableAddress(h, 1, true, 0, size)) return 0;
                return 1;
            } else {
                ScsiSendOpcInfo(h);
            }
            uint32_t blocks = 0, parameter = 0;
            if (!FindCapacity(h, formatType, 0, blocks, parameter)) {
                LogCapacityError();
                return 0;
            }
            if (blocks < size) {
                BurnLogNotEnoughSpace(true, blocks, size);
                return 0;
            }
            // Reached for appends that must grow the track (format type 0x13) and for unfinalized
            // new discs (0x15). The format length is size, not the reported capacity.
            if (!ScsiFormatUnit(h, size, formatType, 0, 16, 0x02, 7200)) {
                LogFormatError();
                return 0;
            }
            SendTimeStamp(h);
            return 1;
        }
        case media::kDvdPlusR: case media::kDvdPlusRDl:
            if (!blankOrNext()) return 0;
            if (!CheckNextWritableAddress(h, uint32_t(job.nextTrackNumber), true, start, size - start)) return 0;
            Reserve(h, size - start, reserved);
            return 1;
        case media::kDvdPlusRw: {
            uint32_t blocks = 0, parameter = 0;
            // The space check is skipped when the capacity query fails; CheckOverwriteCapacity
            // still checks the space afterwards.
            if (FindCapacity(h, 0x26, 0, blocks, parameter) && blocks < size) {
                BurnLogNotEnoughSpace(true, blocks, size);
                return 0;
            }
            if (append) {
                // On append, a format is started only when the two low bits of byte 7 equal 1, and
                // its result is not checked.
                if ((info[7] & 3) == 1) ScsiFormatUnit(h, 0xFFFFFFFF, 0x26, 0, 1, 0x02, 600);
            } else {
                BurnLogString(false, foundation::GetLangString(32470, u"Formatting DVD+RW media..."));
                if (!ScsiFormatUnit(h, 0xFFFFFFFF, 0x26, 0, 0, 0x02, 600)) {
                    LogFormatError();
                    return 0;
                }
            }
            return CheckOverwriteCapacity(h, size);
        }
        case media::kDvdRam:
            return CheckOverwriteCapacity(h, size);
        case media::kBdR: case media::kBdRDl:
            if (!blankOrNext()) return 0;
            return CheckNextWritableAddress(h, uint32_t(job.nextTrackNumber), true, start, size - start);
        case media::kBdRPow: case media::kBdRDlPow:
            // A new pseudo-overwrite disc: one track, the last in the last session.
            if (!append) {
                // A new pseudo-overwrite disc must report exactly one track in its last session.
                // An append writes into that last track.
                if (lastInLast != 1) {
                    LogNotBlank();
                    return 0;
                }
            } else {
                job.nextTrackNumber = lastInLast;
            }
            return CheckNextWritableAddress(h, uint32_t(job.nextTrackNumber), false, start, size - start);
        case media::kBdRe: case media::kBdReDl:
            // Formats only when the two low bits of disc status byte 2 are 0.
            if ((info[2] & 3) == 0 && !FormatBdRe(h, size)) return 0;
            return CheckOverwriteCapacity(h, size);
        default:
            LogText(32070, u"Media detect failed, or no media in the drive.");
            return 0;
    }
}

// Writes sectors from the session start to the rounded end in ECC-block chunks taken from the
// ring, and reports progress over that span. Returns 1 only when every chunk was written and any
// needed head mirror was written too.
int WriteDvdData(platform::FileHandle h, ReadAheadBuffer* buffer, BurnJob& job) {
    const uint32_t ecc = EccBlock(job.mediaType);
    const int64_t start = std::max(job.sessionStart, 0);
    const int64_t end = RoundedEnd(job, ecc);
    if (end <= start) return 0;
    RingWrite w;
    w.h = h;
    w.buffer = buffer;
    w.job = &job;
    w.sectorSize = 2048;
    w.chunk = ecc;
    w.progressTotal = end - start;
    // The head of a disc without real sessions is mirrored only where it can
    // be written again: on overwritable media.
    image::ImageContext* ctx = job.source;
    std::unique_ptr<HeadCapture> capture;
    // The head is captured only when appending to overwritable media whose document holds a disc
    // head. The callback is set just then, so other writes copy nothing.
    if (job.appendSession && IsOverwritableMedia(job.mediaType) && ctx && ctx->discHead.count > 0) {
        capture = std::make_unique<HeadCapture>(*ctx, start);
        w.written = [&](const uint8_t* data, int64_t lba, uint32_t count) { capture->Add(data, lba, count); };
    }
    int64_t failed = 0;
    // On a write failure, failed receives the address where writing stopped, and it is logged with
    // the failure code.
    RingWriteResult r = WriteFromRing(w, start, uint32_t(end - start), failed);
    if (r == RingWriteResult::WriteFailed)
        LogWriteFailed(kCodeDvdWrite, failed);
    if (r == RingWriteResult::Cancelled) LogBurnCancelled();
    if (r != RingWriteResult::Written) return 0;
    if (capture && capture->area() > 0) {
        // The composed image's build kept its UDF descriptors in the document for the burn.
        const image::SessionDescriptors session{ctx->sessionStartLba, ctx->udfWrittenDescriptors};
        if (!image::WriteDiscHeadMirror(*ctx, ctx->discHead, image::HeadTarget::Drive, h, int32_t(ecc), capture->area(), session))
            return 0;
        job.headMirrorWritten = true;
    }
    return 1;
}

// Flushes the drive cache, waits, and then closes the track, session or disc by media type. A new
// DVD-R or sequential DVD-RW that is finalized needs no close commands after the flush. Types not
// listed need only the flush.
int CloseDvdMedia(platform::FileHandle h, uint8_t type, ReadAheadBuffer*, BurnJob& job) {
    const bool finalize = job.finalize;
    BurnLogString(false, finalize ? foundation::GetLangString(32550, u"Finalizing media, this may take several minutes...")
                                  : foundation::GetLangString(32540, u"Closing session, this may take several minutes..."));
    // Sectors written by this session, the rounded end minus the session start, counted as 0 when
    // negative; this sets the timeout.
    const uint32_t written = uint32_t(std::max<int64_t>(0, int64_t(RoundedEnd(job, EccBlock(type))) - job.sessionStart));
    const uint32_t wait = GetFinalizeWaitSeconds(type, written);
    if (!ScsiSynchronizeCache(h, true) || !WaitUnitReady(h, wait)) return 0;
    const uint16_t track = uint16_t(job.nextTrackNumber);
    const bool newFinalized = !job.appendSession && finalize;
    switch (type) {
        case media::kDvdR: case media::kDvdRDl:
            if (newFinalized) return 1;
            return Close(h, 1, track, wait) && Close(h, 2, 0, wait);
        case media::kDvdRwSequential: case media::kDvdRwRestricted:
            if (newFinalized && type == media::kDvdRwSequential) return 1;
            // A failed session close is still success when no format was started, as in an append
            // whose track was already large enough.
            return Close(h, 2, 0, wait) || !job.formatStarted;
        case media::kDvdPlusR: case media::kDvdPlusRDl:
            return Close(h, 1, track, wait) && Close(h, finalize ? 5 : 2, 0, wait);
        case media::kBdR: case media::kBdRDl:
            return Close(h, 1, track, wait) && Close(h, finalize ? 6 : 2, 0, wait);
        case media::kBdRPow: case media::kBdRDlPow:
            // The track is always closed, and the disc is closed too only when finalizing.
            return Close(h, 1, track, wait) && (!finalize || Close(h, 6, 0, wait));
        case media::kDvdPlusRw:
            return Close(h, 2, 0, wait);
        default:
            return 1;
    }
}

// Runs the prepare, write and close steps in order and returns true only if all of them succeeded.
// The per-job flags are reset first, so results left by an earlier job cannot leak in.
bool WriteDvdImage(platform::FileHandle h, ReadAheadBuffer* buffer, uint8_t type, BurnJob& job) {
    job.nextTrackNumber = 1;
    job.testWriteParametersSent = false;
    job.headMirrorWritten = false;
    // Nothing is written, and nothing closed, after a failed preparation.
    bool ok = PrepareDvdMedia(h, type, buffer, job) != 0;
    bool prepared = ok;
    if (ok) {
        BurnShowWritingStatus(true, nullptr);
        ok = WriteDvdData(h, buffer, job) != 0;
    }
    // A cut-short recording is still closed, so the disc stays readable.
    if (prepared && !CloseDvdMedia(h, type, buffer, job)) {
        LogBurnFailed(kCodeDvdClose);
        ok = false;
    }
    // A drive left in test-write mode gets the same parameters again with test writing off,
    // whatever the outcome.
    if (job.testWriteParametersSent) SetDvdWriteParameters(h, job.finalize, false, job);
    if (!ok && type == media::kDvdPlusRw) {
        uint8_t info[42] = {};
        uint32_t len = sizeof info;
        // After a failed DVD+RW burn, a background format still running is stopped with a session
        // close. This happens only when the two low bits of byte 7 equal 2.
        if (ScsiReadDiscInfo(h, 0, info, len) && len >= 8 && (info[7] & 3) == 2) {
            BurnLogString(false, foundation::GetLangString(32420, u"Stopping background format..."));
            ScsiCloseTrackSession(h, true, 2, 0);
            WaitUnitReady(h, 480);
            BurnLogString(false, foundation::GetLangString(32430, u"Background format stopped."));
        }
    }
    return ok;
}

}  // namespace optical
