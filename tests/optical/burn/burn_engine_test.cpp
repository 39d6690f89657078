// The burn job's main sequence on the writable software drive: refusals that
// send no WRITE, the blank check's outcomes as job results (declined is not a
// failure, a refused disc is), an appended session never asked about or
// erased, an erase-only job, and everything released afterwards.

#include <gtest/gtest.h>

#include <string>

#include "burn_drive_support.h"
#include "foundation/operation_status.h"
#include "optical/burn/burn_engine.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/system_awake.h"
#include "optical/drive/disc_queries.h"
#include "optical/mmc/mmc_commands.h"

namespace optical {
namespace {

// The MMC opcodes of BLANK and WRITE(10), counted on the software drive to prove that no erase or
// write reached it.
constexpr uint8_t kBlank = 0xA1, kWrite = 0x2A;

// A job face that records what the engine reports back: each EraseFinished result in call order,
// and how many times controls were restored and completion was announced.
class FaceCalls final : public IBurnJobFace {
public:
    void EraseFinished(bool erased) override { erase.push_back(erased); }
    void RestoreControls() override { ++restored; }
    void BurnCompleted() override { ++completed; }
    std::vector<bool> erase;
    int restored = 0;
    int completed = 0;
};

// ISO sources burn as 2048-byte sectors. Audio, mixed and raw sources use 2352. A disc copy uses
// 2352 on a CD-R but 2048 on a DVD+R. Audio aimed at a DVD+R still gets 2352, because refusing it
// is a later step of BurnMain.
TEST(BurnEngine, SectorSizeBySourceAndMedium) {
    image::ImageContext iso, audio, mixed, raw;
    audio.formatCode = image::format_code::kAudioCd;
    mixed.mixedTracks = 1;
    raw.rawSectors = 1;
    struct Row {
        image::ImageContext* source;
        BurnJobKind kind;
        uint8_t type;
        int32_t size;
    } rows[] = {
        {&iso, BurnJobKind::ImageFile, media::kCdR, 2048},     {&audio, BurnJobKind::DataDisc, media::kCdR, 2352},
        {&mixed, BurnJobKind::DataDisc, media::kCdRw, 2352},   {&raw, BurnJobKind::ImageFile, media::kCdR, 2352},
        {&iso, BurnJobKind::DiscCopy, media::kCdR, 2352},      {&iso, BurnJobKind::DiscCopy, media::kDvdPlusR, 2048},
        {&audio, BurnJobKind::ImageFile, media::kDvdPlusR, 2352},
    };
    for (const Row& r : rows) {
        BurnJob job;
        job.source = r.source;
        job.kind = r.kind;
        EXPECT_EQ(ChooseBurnSectorSize(job, r.type), r.size) << int(r.type);
    }
}

// Each manifest gives the MMC profile (0x0009 CD-R, 0x000A CD-RW, 0x001B DVD+R), the disc status
// and last session, an optional ATIP and the write capacity.
TEST(BurnEngine, OutcomesBeforeAnyWrite) {
    const std::string blankCdR = "profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849\n";
    const std::string usedCdR = "profile 0x0009\ndisc status=2 last=3\natip\nwrite capacity=359849\n";
    const std::string usedCdRw = "profile 0x000A\ndisc status=2 last=3\natip rewritable=1\nwrite capacity=359849\n";
    const std::string blankDvdR = "profile 0x001B\ndisc status=0 last=0\nwrite capacity=4096\n";
    struct Row {
        const char* name;
        std::string manifest;
        char16_t letter;
        uint8_t type;
        bool audio;
        bool append;
        // A box answer queued before the job runs; 0 queues none.
        int answer;
        int result;
        // How many message boxes the row must raise.
        const char16_t* text;   // a row or a box holding it
        size_t boxes;
    } rows[] = {
        {"no device", blankCdR, u'Q', media::kCdR, false, false, 0, 0, u"Error opening device[Q:].", 0},
        {"no medium", blankCdR, u'E', 0, false, false, 0, 0, u"Media detect failed, or no media in the drive.", 0},
        {"BD-R in RRM", blankCdR, u'E', media::kBdRRandom, false, false, 0, 0, u"random recording mode (RRM)", 0},
        {"DVD-R DL appending", blankDvdR, u'E', media::kDvdRDl, false, true, foundation::kIdOk, 0,
         u"DVD-R DL multisession burning is not supported. Please check the 'Finalize Disc' option.", 1},
        {"music to a DVD", blankDvdR, u'E', media::kDvdPlusR, true, false, 0, 0,
         u"The current data can only be burned to a CD.", 0},
        {"used CD-R refused", usedCdR, u'E', media::kCdR, false, false, foundation::kIdOk, 0,
         u"Please insert a blank or rewritable disc and retry.", 1},
        {"used CD-RW declined", usedCdRw, u'E', media::kCdRw, false, false, foundation::kIdCancel, 1,
         u"Do you want to erase it now?", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        burntest::BurnDrive drive;
        ASSERT_TRUE(drive.Load(r.manifest)) << drive.soft.lastError;
        // Only rows that expect a box queue an answer, so a stray box in any other row shows up in
        // the box count.
        if (r.answer != 0) drive.ui.QueueBoxAnswer(r.answer);
        auto iso = std::make_unique<image::ImageContext>();
        if (r.audio) iso->formatCode = image::format_code::kAudioCd;
        BurnJob job;
        FaceCalls face;
        job.face = &face;
        job.driveLetter = r.letter;
        job.mediaType = r.type;
        job.appendSession = r.append;
        job.source = iso.get();
        EXPECT_EQ(BurnMain(job), r.result);
        const auto boxes = drive.ui.Boxes();
        ASSERT_EQ(boxes.size(), r.boxes);
        const bool logged = drive.log.face.Has(r.text);
        const bool boxed = !boxes.empty() && boxes[0].request.text.find(r.text) != std::u16string::npos;
        // The expected text may appear in either the burn log or the first box, so both places are
        // checked.
        EXPECT_TRUE(logged || boxed);
        // A burn that failed keeps its reason in the log, boxed or not.
        if (r.result == 0) {
            // Failed rows (result 0) must log their reason even when a box also showed it.
            EXPECT_TRUE(logged);
        }
        // None of these outcomes may send a WRITE or BLANK.
        EXPECT_EQ(drive.Count(kWrite), 0u);
        EXPECT_EQ(drive.Count(kBlank), 0u);
        // The job is back to Idle and stops keeping the system awake, even on refusal.
        EXPECT_EQ(job.phase.load(), BurnPhase::Idle);
        EXPECT_FALSE(SystemKeptAwake());
        // Controls are restored once whenever the drive letter is E; the unopenable letter Q skips
        // it.
        EXPECT_EQ(face.restored, r.letter == u'E' ? 1 : 0);
        // Not even the declined CD-RW (result 1) counts as a completed burn.
        EXPECT_EQ(face.completed, 0);
    }
}

// Status 1 with one session is an appendable disc. An OK answer is queued anyway, so a question
// about erasing would be answered rather than block, yet none may be shown and no BLANK sent.
TEST(BurnEngine, AppendedSessionIsNeverAskedAboutOrErased) {
    burntest::BurnDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x000A\ndisc status=1 last=1\natip rewritable=1\nwrite capacity=359849\n"));
    drive.ui.QueueBoxAnswer(foundation::kIdOk);
    image::ImageContext iso;
    BurnJob job;
    job.driveLetter = u'E';
    job.mediaType = media::kCdRw;
    job.appendSession = true;
    job.source = &iso;
    BurnMain(job);
    EXPECT_TRUE(drive.ui.Boxes().empty());
    EXPECT_EQ(drive.Count(kBlank), 0u);
}

// An erase-only job has no source. It must send exactly one BLANK, report EraseFinished(true)
// once, log the detected medium and success, and leave the disc reading as blank.
TEST(BurnEngine, EraseOnlyJob) {
    burntest::BurnDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x000A\ndisc status=2 last=3\natip rewritable=1\nwrite capacity=359849\n"));
    BurnJob job;
    FaceCalls face;
    job.face = &face;
    job.driveLetter = u'E';
    job.mediaType = media::kCdRw;
    job.eraseOnly = true;
    job.eraseKind = 1;
    EXPECT_EQ(BurnMain(job), 1);
    EXPECT_EQ(face.erase, std::vector<bool>{true});
    EXPECT_EQ(drive.Count(kBlank), 1u);
    EXPECT_TRUE(drive.log.face.Has(u"Media detected: CD-RW"));
    EXPECT_TRUE(drive.log.face.Has(u"Media erased successfully."));
    EXPECT_TRUE(IsDiscBlank(drive.soft.Handle()));
}

}  // namespace
}  // namespace optical
