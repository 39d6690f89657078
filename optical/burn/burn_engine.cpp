// The burn job's main sequence.

#include "optical/burn/burn_engine.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/drive_device_services.h"
#include "foundation/drive_handles.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/image_context.h"
#include "image/iso/append_session.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "optical/burn/burn_buffer.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_log.h"
#include "optical/burn/burn_verify.h"
#include "optical/burn/burn_writers.h"
#include "optical/burn/media_erase.h"
#include "optical/burn/system_awake.h"
#include "optical/drive/disc_queries.h"
#include "optical/drive/drive_speed.h"
#include "optical/mmc/mmc_commands.h"
#include "optical/scsi/scsi_command.h"
#include "platform/text.h"

namespace optical {

namespace {

// The target drive for the job: the shared handle, locked (refused while
// the disc is mounted: nothing is unmounted), and on a real device an
// exclusive open that keeps anyone from mounting it until the job ends.
class HeldDrive {
public:
    // The shared handle is opened and locked first. The exclusive open is tried only after a
    // successful lock, and if it is refused the lock is undone, so locked() reports false and
    // BurnMain stops with the lock warning. A failed open leaves handle_ null and nothing else
    // held.
    explicit HeldDrive(char16_t letter) {
        handle_ = foundation::OpenDriveHandle(letter);
        if (!handle_) return;
        // Only a result of 1 counts as locked; any other result skips the exclusive open.
        locked_ = foundation::LockDriveHandle(handle_) == 1;
        if (!locked_) return;
        const std::string path = platform::Utf16ToUtf8(foundation::DriveDeviceServices().DevicePath(letter));
        struct stat st{};
        // An empty path, a failed stat or a path that is not a block device gets no exclusive
        // open: exclusive_ stays -1 and the lock alone holds the drive.
        if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            // On a block device, O_EXCL makes the open fail while the device is mounted or already
            // opened exclusively.
            exclusive_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
            if (exclusive_ < 0) {
                foundation::UnlockDriveHandle(handle_);
                locked_ = false;
            }
        }
    }
    ~HeldDrive() {
        if (exclusive_ >= 0) close(exclusive_);
        if (locked_) foundation::UnlockDriveHandle(handle_);
        if (handle_) foundation::CloseDriveHandle(handle_);
    }
    HeldDrive(const HeldDrive&) = delete;
    HeldDrive& operator=(const HeldDrive&) = delete;
    platform::FileHandle handle() const { return handle_; }
    bool locked() const { return locked_; }

private:
    platform::FileHandle handle_ = nullptr;
    bool locked_ = false;
    int exclusive_ = -1;
};

// Everything the job holds, released in every case.
struct JobCleanup {
    BurnJob& job;
    ReadAheadBufferPtr buffer;
    // Runs on every return of BurnMain that follows its declaration, whether the job succeeded or
    // failed, so the job leaves with phase Idle and no drive handle.
    ~JobCleanup() {
        buffer.reset();
        image::SetBurnReadPolicy(false, false);
        if (job.face) job.face->RestoreControls();
        KeepSystemAwake(false);
        // Cleared here because the handle it points to is closed right after, when HeldDrive is
        // destroyed.
        job.drive = nullptr;
        job.phase = BurnPhase::Idle;
    }
};

// True at the first audio track, or as soon as two neighbouring tracks carry different session
// numbers; a source without a track list gives false.
bool IsAudioOrSeveralSessions(const image::ImageContext& source) {
    const image::TrackList* list = source.trackList;
    if (!list) return false;
    int32_t lastSession = -1;
    for (int32_t i = 0; i < std::min(list->trackCount, image::kMaxTracks); ++i) {
        const image::TrackEntry& t = list->tracks[size_t(i)];
        if (t.mode == image::track_mode::kAudio) return true;
        if (lastSession >= 0 && t.session != lastSession) return true;
        lastSession = t.session;
    }
    return false;
}

void Warn(int id, const char16_t* text) { BurnLogString(true, foundation::GetLangString(uint32_t(id), text)); }

}  // namespace

// Types 1 to 15 are the CD media, as in BurnMain's cdMedium test, so a disc copy uses 2352-byte
// frames only on a CD. An image asks for frames when it is a Video CD, an audio CD, has mixed
// tracks or has raw sectors.
int32_t ChooseBurnSectorSize(const BurnJob& job, uint8_t type) {
    if (job.kind == BurnJobKind::DiscCopy) return type >= 1 && type <= 15 ? 2352 : 2048;
    const image::ImageContext* s = job.source;
    if (!s) return 2048;
    const bool raw = s->videoCdKind != 0 || s->formatCode == image::format_code::kAudioCd || s->mixedTracks != 0 ||
                     s->rawSectors != 0;
    return raw ? 2352 : 2048;
}

// Returns 1 on success and 0 on failure; the erase-only path passes EraseMedia's result on
// unchanged.
int BurnMain(BurnJob& job) {
    // Cleared first so that a code left by an earlier command is not reported as this job's.
    g_ScsiLastError = 0;
    HeldDrive drive(job.driveLetter);
    if (!drive.handle()) {
        BurnLog(true, foundation::GetLangString(kStringErrorOpeningDevice, u"Error opening device[%C:]."),
                char(job.driveLetter));
        return 0;
    }
    // Declared after drive, so it is destroyed first and its cleanup runs while the drive is still
    // open and locked. The open failure above returns before this object exists.
    JobCleanup cleanup{job, nullptr};
    if (!drive.locked()) {
        Warn(kStringCannotLockDrive, u"Can't lock the drive for exclusive access.");
        return 0;
    }
    platform::FileHandle h = drive.handle();
    job.drive = h;
    KeepSystemAwake(true);
    uint8_t type = job.mediaType;
    if (type < 1 || type > 254) {
        Warn(kStringMediaDetectFailed, u"Media detect failed, or no media in the drive.");
        return 0;
    }
    BurnLog(false, u"%s %s", foundation::GetLangString(kStringMediaDetected, u"Media detected:"),
            GetMediaTypeName(type));

    if (job.eraseOnly) {
        const int erased = EraseMedia(h, job, job.eraseKind, job.writeSpeed);
        if (job.face) job.face->EraseFinished(erased == 1);
        return erased;
    }
    if (!job.source) return 0;
    image::ImageContext& source = *job.source;

    // A DVD-R DL is burned only as one finalized session.
    if (type == media::kDvdRDl && (job.appendSession || !job.finalize)) {
        // Told in the log as well: the box is gone once answered, the log
        // is what the user reads back after a failed burn.
        constexpr std::u16string_view kDlRefused =
            u"DVD-R DL multisession burning is not supported. Please check the 'Finalize Disc' option.";
        BurnLogString(true, kDlRefused);
        foundation::AppMessageBox(kDlRefused, foundation::kMbOk | foundation::kMbIconStop);
        return 0;
    }
    if (type == media::kBdRRandom || type == media::kBdRDlRandom) {
        BurnLog(true,
                foundation::GetLangString(kStringRrmRefused, u"The disc (%s) in the drive has been formatted as "
                                                             u"random recording mode (RRM), burning is not supported."),
                GetMediaTypeName(type));
        return 0;
    }

    const bool discCopy = job.kind == BurnJobKind::DiscCopy;
    // An appended session goes onto a used disc on purpose: the writers check
    // the next writable address instead, and nothing is erased under the
    // files the new session refers to.
    const bool overwritable = type == media::kDvdRam || type == media::kDvdPlusRw || type == media::kBdRe ||
                              type == media::kBdReDl;
    // The blank check runs only for a first session whose source is a disc copy or has no disc
    // source; a disc copy onto rewritable media skips it. A result of 0 lets the burn go on, 1
    // ends the job as a success, and any other value ends it as a failure.
    if (!job.appendSession && (discCopy || source.discSource == 0) && !(discCopy && overwritable)) {
        const int blank = CheckDestinationBlank(h, type, job);
        if (blank != 0) return blank == 1 ? 1 : 0;
        // The medium type is read again after the check; an answer outside 1 to 254 keeps the type
        // already known.
        const uint8_t now = GetDiscMediaType(h);
        if (now >= 1 && now <= 254) type = now;
    }

    job.phase = BurnPhase::Burning;
    job.sectorSize = ChooseBurnSectorSize(job, type);
    // sessionStart and endSector also set the range that the buffer's reader thread reads for
    // 2048-byte images.
    job.sessionStart = job.appendSession ? source.sessionStartLba : 0;
    job.endSector = source.endSector;
    job.nextTrackNumber = 1;
    job.testWriteParametersSent = false;
    job.formatStarted = false;
    job.headMirrorWritten = false;
    const uint32_t warningsBefore = BurnWarningCount();
    ResetSpeedLog();

    // Only CD media take 2352-byte frames, audio tracks or several sessions.
    const bool cdMedium = type <= 15;
    if (!cdMedium && (job.sectorSize == 2352 || (discCopy && IsAudioOrSeveralSessions(source)))) {
        BurnLog(true, u"%s", foundation::GetLangString(kStringOnlyCd, u"The current data can only be burned to a CD."));
        return 0;
    }
    // Set before the buffer exists, because CreateBurnBuffer starts reading the source at once and
    // waits for the ring to fill before it returns; if that pre-fill fails, it returns null.
    image::SetBurnReadPolicy(true, job.ignoreReadErrors);
    cleanup.buffer.reset(CreateBurnBuffer(job, job.sectorSize));
    if (!cleanup.buffer) return 0;

    bool written;
    if (!cdMedium) {
        // For an appended session, LoadDiscHeadMirror from the target drive must succeed before
        // anything is written.
        if (job.appendSession && !image::LoadDiscHeadMirror(source, source.discHead, image::HeadTarget::Drive, h)) return 0;
        written = WriteDvdImage(h, cleanup.buffer.get(), type, job);
    } else if (discCopy) {
        written = CopyCdSessions(h, cleanup.buffer.get(), job) == 1;
    } else {
        written = WriteCdImage(h, cleanup.buffer.get(), job) == 1;
    }
    // A cancelled job counts as failed even when the writer returned success.
    if (!written || job.Cancelled()) return 0;
    // Any warning logged since the count was taken turns the message into "success with warnings".
    if (BurnWarningCount() == warningsBefore) {
        BurnLogString(false, foundation::GetLangString(kStringBurnSuccessful, u"Burning successful."));
    } else {
        BurnLogString(false, foundation::GetLangString(kStringBurnWithWarnings, u"Burning successful with warnings."));
    }
    // The reader thread ends before the verify pass reads the source again.
    cleanup.buffer.reset();
    image::SetBurnReadPolicy(false, false);

    if (job.verify) {
        job.phase = BurnPhase::Verifying;
        if (VerifyDisc(h, job) != 1) return 0;
    }
    if (job.face) job.face->BurnCompleted();
    if (job.eject) ScsiStartStopUnit(h, false, true);
    return 1;
}

}  // namespace optical
