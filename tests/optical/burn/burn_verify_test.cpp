// Verify after burn against the software drive holding an xorriso ISO: a
// byte that reads wrong once (retry heals it), one that stays wrong (ignore,
// abort), a cancelled pass, music that always passes, and the tolerance of
// Mode 2 tracks after the first.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "burn_test_support.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_source_reader.h"
#include "optical/burn/burn_verify.h"
#include "optical/drive/sector_read_state.h"
#include "soft_drive/soft_drive_fixture.h"

namespace optical {
namespace {

// Runs VerifyDisc against a software drive loaded with an ISO, and CompareVerifyData against byte
// buffers, checking the return value, the last status line logged, the message boxes shown and the
// progress bar. The queued answers of a scripted UI decide Retry, Ignore or Abort. HealingUi and
// MendingUi also repair the disc while their box is open, so a Retry that follows reads good data.
// ResetSectorReadState runs after the drive is loaded and before each pass. ScopedUi installs its
// scripted UI when it is built and puts the previous one back when it goes out of scope.
struct ScopedUi {
    foundation::ScriptedUiServices ui;
    foundation::UiServices* previous = foundation::SetUiServices(&ui);
    ~ScopedUi() { foundation::SetUiServices(previous); }
};

// Answers boxes from the queue; the first box also mends the disc file, so
// that a retry reads the byte right.
class HealingUi final : public foundation::ScriptedUiServices {
public:
    // The disc file, the offset of the byte to repair in it, and the value the source ISO has at
    // that offset.
    std::string discPath;
    size_t offset = 0;
    uint8_t good = 0;
    // One-shot: cleared after the first repair, so any later box leaves the file alone.
    bool heal = false;
    // Writes the good byte back into the disc file before answering, so the answer taken from the
    // queue (a Retry in the healing row) meets a disc that now matches the source.
    int ShowMessageBox(const foundation::MessageBoxRequest& request) override {
        if (heal) {
            std::FILE* f = std::fopen(discPath.c_str(), "r+b");
            std::fseek(f, long(offset), SEEK_SET);
            std::fputc(good, f);
            std::fclose(f);
            heal = false;
        }
        return ScriptedUiServices::ShowMessageBox(request);
    }
};

// A job that verifies the whole image in drive E.
void AimAtDriveE(BurnJob& job, image::ImageContext& ctx) {
    // Sets the source and end sector to the whole image and the drive letter to E.
    job.source = &ctx;
    job.endSector = ctx.endSector;
    job.driveLetter = u'E';
}

TEST(BurnVerify, MismatchAnswersDecideTheOutcome) {
    qvtest::TempDir dir;
    // The reference image; each row's disc file is a copy of it, changed or not.
    const std::string path = burntest::MakeIso(dir, "disc", 400);
    const burntest::Bytes iso = qvtest::ReadFileBytes(path);
    struct Row {
        const char* name;
        bool healsOnRetry;
        // The queued box answer; 0 means the disc is left intact and no box is expected.
        int answer;
        int result;
        const char16_t* outcome;
    } rows[] = {
        {"clean", false, 0, 1, u"Verifying successful."},
        {"retry heals", true, foundation::kIdRetry, 1, u"Verifying successful."},
        {"ignore", false, foundation::kIdIgnore, 1, u"Verifying completed with errors."},
        {"abort", false, foundation::kIdAbort, 0, u"Verifying failed."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The disc: the ISO with byte 100 of sector 37 changed.
        const std::string disc = dir / "disc.bin";
        burntest::Bytes bytes = iso;
        // Sector 37 of 2048-byte sectors starts at 75776, so the changed byte sits at 75876.
        const size_t offset = 37 * 2048 + 100;
        // XOR with the nonzero mask 0x5A always changes the byte.
        if (r.answer != 0) bytes[offset] ^= 0x5A;
        qvtest::WriteFileBytes(disc, bytes.data(), bytes.size());
        softdrive::ScopedSoftDrive drive;
        ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + disc + "\n")) << drive.lastError;
        ResetSectorReadState();
        HealingUi healing;
        healing.discPath = disc;
        healing.offset = offset;
        // The original value, which HealingUi restores when its box opens.
        healing.good = iso[offset];
        healing.heal = r.healsOnRetry;
        foundation::ScopedServices<foundation::SetUiServices> scopedUi{&healing};
        if (r.answer != 0) healing.QueueBoxAnswer(r.answer);
        auto ctx = burntest::OpenIso(path);
        BurnJob job;
        AimAtDriveE(job, *ctx);
        burntest::ScopedFace log;
        // A clean pass must leave the burn warning count where it was.
        const uint32_t warningsBefore = BurnWarningCount();
        EXPECT_EQ(VerifyDisc(drive.Handle(), job), r.result);
        const auto calls = log.face.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().text, r.outcome);
        // One box per mismatch row, so the single queued answer decides the outcome.
        EXPECT_EQ(healing.Boxes().size(), r.answer != 0 ? 1u : 0u);
        // The range in the message is the 16-sector block holding sector 37: 37 / 16 = 2, and 2 *
        // 16 = 32, so the block runs from 32 to 47.
        EXPECT_EQ(log.face.Has(u"Error verifying data on disc.(sector offset: 32-47)"), r.answer != 0);
        if (r.answer == 0) {
            EXPECT_EQ(BurnWarningCount(), warningsBefore);
        }
        // An abort leaves the bar where the last good chunk left it.
        EXPECT_EQ(log.face.progress.empty() ? -1 : log.face.progress.back(), r.result == 1 ? 100 : 32 * 100 / ctx->endSector);
    }
}

// The disc is read ahead on a thread that asks nothing: a sector it cannot
// read is read again by the pass itself, which asks once, and only then.
TEST(BurnVerify, UnreadableSectorIsAskedAboutOnce) {
    qvtest::TempDir dir;
    const std::string path = burntest::MakeIso(dir, "disc", 400);
    struct Row {
        const char* name;
        int answer;
        int result;
        const char16_t* outcome;
    } rows[] = {
        {"retry reads it", foundation::kIdRetry, 1, u"Verifying successful."},
        {"abort", foundation::kIdAbort, 0, u"Verifying failed."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        softdrive::ScopedSoftDrive drive;
        ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + path + "\n")) << drive.lastError;
        softdrive::Fault unreadable;
        // READ(10) at LBA 37 fails until the faults are cleared.
        unreadable.opcode = 0x28;
        unreadable.lba = 37;
        drive.drive.AddFault(unreadable);
        ResetSectorReadState();
        // The question mends the sector: a retry then reads it.
        class MendingUi final : public foundation::ScriptedUiServices {
        public:
            softdrive::SoftDrive* drive = nullptr;
            int ShowMessageBox(const foundation::MessageBoxRequest& request) override {
                // Clears every fault before answering, so the Retry that follows reads sector 37
                // normally.
                drive->ClearFaults();
                return ScriptedUiServices::ShowMessageBox(request);
            }
        } ui;
        ui.drive = &drive.drive;
        ui.QueueBoxAnswer(r.answer);
        foundation::ScopedServices<foundation::SetUiServices> scopedUi{&ui};
        auto ctx = burntest::OpenIso(path);
        BurnJob job;
        AimAtDriveE(job, *ctx);
        burntest::ScopedFace log;
        EXPECT_EQ(VerifyDisc(drive.Handle(), job), r.result);
        EXPECT_EQ(log.face.Calls().back().text, r.outcome);
        // One box in both rows: the failed read-ahead does not ask by itself.
        EXPECT_EQ(ui.Boxes().size(), 1u);
        // Only the abort logs the read error, and it names sectors 0-255 rather than the 16-sector
        // block a mismatch reports.
        EXPECT_EQ(log.face.Has(u"Error reading data on disc.(sector offset: 0-255)"), r.result == 0);
    }
}

TEST(BurnVerify, CancelConfirmedCountsAsVerified) {
    qvtest::TempDir dir;
    const std::string path = burntest::MakeIso(dir, "disc", 400);
    softdrive::ScopedSoftDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + path + "\n")) << drive.lastError;
    ScopedUi ui;
    ui.ui.QueueBoxAnswer(foundation::kIdOk);
    auto ctx = burntest::OpenIso(path);
    BurnJob job;
    job.source = ctx.get();
    job.endSector = ctx->endSector;
    // Already cancelled when VerifyDisc starts, so the confirmation comes before any sector is
    // read, as the READ(10) count of 0 below shows.
    job.cancel = true;
    burntest::ScopedFace log;
    EXPECT_EQ(VerifyDisc(drive.Handle(), job), 1);
    EXPECT_EQ(log.face.Calls().back().text, u"Verifying cancelled.");
    ASSERT_EQ(ui.ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.ui.Boxes()[0].request.text, u"Would you really like to abort the data verification process?");
    EXPECT_EQ(drive.drive.Count(0x28), 0u);
}

TEST(BurnVerify, MusicPassesWhateverTheDiscHolds) {
    qvtest::TempDir dir;
    burntest::PcmDecoder decoder;
    // Decoded PCM comes from this decoder while the scope lasts; its count of opens is checked at
    // the end.
    foundation::ScopedServices<image::SetAudioServices> audio{&decoder};
    const std::string flac = burntest::MakeFlacTone(dir, "t1", "2.0", 440);
    // Whole 2352-byte sectors, rounded up: a raw file of 352801 bytes gives (352801 + 2351) / 2352
    // = 151.
    const int32_t length = int32_t((qvtest::ReadFileBytes(flac + ".raw").size() + 2351) / 2352);
    // The disc holds other music of the same length.
    qvtest::RunOk("head -c " + std::to_string(length * 2352) + " /dev/urandom > " + qvtest::ShellQuote(dir / "disc.bin"));
    softdrive::ScopedSoftDrive drive;
    // A one-track audio disc (mode=0, control=0) of 2352-byte sectors whose content is random.
    ASSERT_TRUE(drive.Load("profile 0x0009\ntrack mode=0 control=0 sector=2352 file=" + dir / "disc.bin" + "\n"))
        << drive.lastError;
    ResetSectorReadState();
    image::ImageContext ctx;
    image::TrackListPtr list = image::NewTrackList();
    list->trackCount = 1;
    list->tracks[0].mode = image::track_mode::kAudio;
    list->tracks[0].audioSourceKind = image::kAudioSourceDecoder;
    list->tracks[0].fileName = platform::Utf8ToUtf16(flac);
    list->tracks[0].length = length;
    ctx.trackList = list.release();
    ctx.formatCode = image::format_code::kAudioCd;
    BurnJob job;
    // A data-disc job of 2352-byte sectors; the track's audio mode is what the pass has to honour.
    job.kind = BurnJobKind::DataDisc;
    job.source = &ctx;
    job.sectorSize = 2352;
    burntest::ScopedFace log;
    EXPECT_EQ(VerifyDisc(drive.Handle(), job), 1);
    EXPECT_EQ(log.face.Calls().back().text, u"Verifying successful.");
    // The source was still decoded, exactly once, although nothing it yields can fail the compare.
    EXPECT_EQ(decoder.opens, 1);
}

TEST(BurnVerify, CompareByTrackMode) {
    image::ImageContext ctx;
    image::TrackListPtr list = image::NewTrackList();
    // Track 1 is the second Mode 2 track, the only one here that gets a tolerance; track 2 is Mode
    // 1.
    list->trackCount = 3;
    list->tracks[0].mode = image::track_mode::kMode2;
    list->tracks[1].mode = image::track_mode::kMode2;
    list->tracks[2].mode = image::track_mode::kMode1;
    ctx.trackList = list.release();
    BurnJob job;
    job.source = &ctx;
    BurnSourceReader raw;
    raw.job = &job;
    raw.sectorSize = 2352;
    // A copy of the raw reader that reads 2048-byte sectors.
    BurnSourceReader cooked = raw;
    cooked.sectorSize = 2048;
    struct Row {
        const char* name;
        const BurnSourceReader* reader;
        // An index into the track list; -1 compares across the whole image and gets no tolerance.
        int32_t track;
        // Tolerance is 5 % of the chunk: 16 sectors are 37632 bytes, limit 1881.6, so 100 passes
        // and 2000 fails; 5 sectors are 11760 bytes, limit 588, so 580 passes and 600 fails.
        uint32_t sectors;
        size_t differing;   // bytes changed inside the user data, spread out
        // 0 means equal, 1 a mismatch.
        int result;
    } rows[] = {
        {"equal", &raw, 1, 16, 0, 0},
        {"video track 2, 100 bytes", &raw, 1, 16, 100, 0},
        {"video track 2, 2000 bytes", &raw, 1, 16, 2000, 1},
        {"first track gets no tolerance", &raw, 0, 16, 100, 1},
        {"short chunk, 5 % of its own length", &raw, 1, 5, 580, 0},
        {"short chunk, above 5 %", &raw, 1, 5, 600, 1},
        {"Mode 1: user data compared", &raw, 2, 16, 1, 1},
        {"whole-image range", &raw, -1, 16, 1, 1},
        {"2048-byte job", &cooked, 0, 16, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t unit = size_t(r.reader->sectorSize);
        burntest::Bytes a(r.sectors * unit, 0x11), b = a;
        for (size_t i = 0; i < r.differing; ++i) {
            const size_t sector = i % r.sectors;
            // Changes go round-robin over the sectors and move one byte further into the user data
            // each round; raw sectors skip their first 24 bytes, the sync, header and subheader of
            // a Mode 2 sector.
            const size_t at = sector * unit + (unit == 2352 ? 24 : 0) + (i / r.sectors) % 2048;
            b[at] ^= 0xFF;
        }
        EXPECT_EQ(CompareVerifyData(*r.reader, r.track, a.data(), b.data(), a.size()), r.result);
    }
    // Outside the user data a data track is equal.
    burntest::Bytes a(16 * 2352, 0), b = a;
    // Byte 2100 lies past the 2048 user bytes of a raw sector, whether those start at offset 16 or
    // 24.
    b[2352 * 3 + 2100] = 1;
    EXPECT_EQ(CompareVerifyData(raw, 2, a.data(), b.data(), a.size()), 0);
    // Music is never a mismatch.
    ctx.trackList->tracks[2].mode = image::track_mode::kAudio;
    // Byte 5 sits in sector 0's sync field; once the track is audio, neither this difference nor
    // the earlier one counts.
    b[5] = 9;
    EXPECT_EQ(CompareVerifyData(raw, 2, a.data(), b.data(), a.size()), 0);
}

}  // namespace
}  // namespace optical
