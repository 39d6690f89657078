// Images made from discs in the software drive: compared with the source by
// cmp, read by isoinfo, bchunk and cueprint; unreadable sectors counted; refusals and
// cancels leave nothing under the destination.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../burn/burn_drive_support.h"
#include "optical/disc_image/make_image_job.h"
#include "platform/text.h"

namespace optical {
namespace {

// Runs MakeImageFromDisc on discs held by a software drive on letter E and checks the outcome, the
// message, the count of lost sectors and the files left in the destination folder. ISO rows
// compare the result with the source byte for byte, and audio rows check the BIN and cue sheet
// with bchunk and cueprint. RecordingOutput implements IMakeImageOutput to watch how the job asks,
// opens, writes and commits a compressed image. Refusals, cancels and declined replacements must
// leave the folder as it was; Q shell-quotes the paths passed to the commands.
std::string Q(const std::string& s) { return qvtest::ShellQuote(s); }

// The whole file as a byte string.
std::string ReadText(const std::string& path) {
    const burntest::Bytes bytes = qvtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Counts entries directly in the folder, not below it; the iterator throws if the folder is
// missing.
size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(MakeImageJob, IsoEqualsTheDiscAndCountsUnreadableSectors) {
    struct Row {
        const char* name;
        // LBAs made unreadable; each one becomes a lost sector.
        std::vector<int64_t> bad;
        MakeImageOutcome outcome;
    } rows[] = {
        {"clean disc", {}, MakeImageOutcome::Done},
        {"three unreadable sectors", {20, 21, 40}, MakeImageOutcome::DoneWithLoss},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        burntest::BurnDrive drive;
        const std::string iso = burntest::MakeIso(drive.dir, "disc", 600);
        ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
        for (int64_t lba : r.bad) {
            softdrive::Fault fault;
            fault.lba = lba;
            drive.soft.drive.AddFault(fault);
        }
        const std::string outDir = drive.dir / "out";
        MakeImageRequest request;
        request.letter = u'E';
        request.destination = platform::Utf8ToUtf16(outDir + "/copy.iso");
        uint64_t lastDone = 0, lastTotal = 0;
        // Keeps only the last report, whose done must equal its total.
        request.progress = [&](uint64_t done, uint64_t total) { lastDone = done, lastTotal = total; };
        const MakeImageResult result = MakeImageFromDisc(request);
        EXPECT_EQ(result.outcome, r.outcome) << platform::Utf16ToUtf8(result.message);
        EXPECT_EQ(result.lostSectors, r.bad.size());
        EXPECT_EQ(lastDone, lastTotal);
        const burntest::Bytes source = qvtest::ReadFileBytes(iso);
        burntest::Bytes made = qvtest::ReadFileBytes(outDir + "/copy.iso");
        // Lost sectors keep their place, so the image is as long as the disc.
        ASSERT_EQ(made.size(), source.size());
        if (r.bad.empty()) {
            qvtest::RunOk("cmp " + Q(iso) + " " + Q(outDir + "/copy.iso"));
            EXPECT_NE(qvtest::RunOk("isoinfo -d -i " + Q(outDir + "/copy.iso")).find("Volume id: BURNTEST"),
                      std::string::npos);
        } else {
            for (int64_t lba : r.bad)
                for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(made[size_t(lba) * 2048 + i], 0);
            // The message counts the three lost sectors.
            EXPECT_NE(result.message.find(u"3 sectors"), std::u16string::npos);
        }
        // copy.iso is the only entry in out.
        EXPECT_EQ(FilesIn(outDir), 1u);
    }
}

TEST(MakeImageJob, AudioDiscBecomesBinAndCueThatBchunkSplits) {
    burntest::BurnDrive drive;
    // sox writes raw 16-bit stereo at 44100 Hz, 176400 bytes a second: the 2 s track is 352800
    // bytes, 150 sectors of 2352, and the 1 s track is 75 sectors.
    qvtest::RunOk("sox -n -L -r 44100 -c 2 -b 16 -e signed " + Q(drive.dir / "a.raw") + " synth 2 sine 440");
    qvtest::RunOk("sox -n -L -r 44100 -c 2 -b 16 -e signed " + Q(drive.dir / "b.raw") + " synth 1 sine 660");
    // Two audio tracks, with CD-TEXT for the album and for each track.
    ASSERT_TRUE(drive.Load("profile 0x0008\ntrack session=1 control=0 mode=0 sector=2352 file=" + drive.dir / "a.raw" +
                           "\ntrack session=1 control=0 mode=0 sector=2352 file=" + drive.dir / "b.raw" +
                           "\ncdtext track=0 title=Album performer=Band\ncdtext track=1 title=One\ncdtext track=2 title=Two\n"))
        << drive.soft.lastError;
    const std::string outDir = drive.dir / "out";
    MakeImageRequest request;
    request.letter = u'E';
    request.destination = platform::Utf8ToUtf16(outDir + "/music.iso");
    // ISO is refused for a multi-track disc before the file is made.
    MakeImageResult refused = MakeImageFromDisc(request);
    EXPECT_EQ(refused.outcome, MakeImageOutcome::Failed);
    EXPECT_EQ(refused.message, u"This is a multi-track disc, please select BIN image file format.");
    EXPECT_FALSE(std::filesystem::exists(outDir + "/music.iso"));
    EXPECT_TRUE(DiscNeedsBinFormat(u'E'));

    // BIN writes music.bin and the cue sheet music.cue beside it.
    request.format = MakeImageFormat::Bin;
    request.destination = platform::Utf8ToUtf16(outDir + "/music.bin");
    const MakeImageResult made = MakeImageFromDisc(request);
    ASSERT_EQ(made.outcome, MakeImageOutcome::Done) << platform::Utf16ToUtf8(made.message);
    const std::string cue = ReadText(outDir + "/music.cue");
    EXPECT_NE(cue.find("TRACK 02 AUDIO"), std::string::npos) << cue;
    // The disc's CD-TEXT is kept in the sheet, as cueprint reads it.
    const std::string titles = qvtest::RunOk("cueprint -d '%T|%P\\n' -t '%t\\n' " + Q(outDir + "/music.cue"));
    EXPECT_NE(titles.find("Album|Band"), std::string::npos) << titles;
    EXPECT_NE(titles.find("One"), std::string::npos) << titles;
    EXPECT_NE(titles.find("Two"), std::string::npos) << titles;
    // With -w, bchunk writes one WAV file per track, t01.wav and t02.wav.
    qvtest::RunOk("cd " + Q(outDir) + " && bchunk -w music.bin music.cue t 2>&1");
    EXPECT_TRUE(std::filesystem::exists(outDir + "/t01.wav"));
    EXPECT_TRUE(std::filesystem::exists(outDir + "/t02.wav"));
    // The first track's frames are the first sound, byte for byte.
    const burntest::Bytes a = qvtest::ReadFileBytes(drive.dir / "a.raw");
    const burntest::Bytes bin = qvtest::ReadFileBytes(outDir + "/music.bin");
    ASSERT_GE(bin.size(), a.size());
    // The BIN starts with the first track, equal to a.raw over its whole length.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), bin.begin()));
}

TEST(MakeImageJob, FailuresAndCancelLeaveNothingBehind) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 300);
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
    const std::string outDir = drive.dir / "out";
    qvtest::RunOk("mkdir -p " + Q(outDir));
    // An earlier file at the destination, which no failure or cancel may touch.
    qvtest::WriteFileText(outDir + "/kept.iso", "the user's earlier file");
    // True from the start, so the cancelled row stops at its first check.
    std::atomic<bool> cancel{true};
    struct Row {
        const char* name;
        char16_t letter;
        const std::atomic<bool>* cancel;
        MakeImageOutcome outcome;
        std::u16string message;
    } rows[] = {
        {"no drive on the letter", u'Q', nullptr, MakeImageOutcome::Failed, u"Error opening device[Q:]."},
        {"cancelled", u'E', &cancel, MakeImageOutcome::Cancelled, u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MakeImageRequest request;
        request.letter = r.letter;
        // Reads the flag through the pointer copied into the lambda.
        if (r.cancel) request.cancelled = [c = r.cancel] { return c->load(); };
        request.destination = platform::Utf8ToUtf16(outDir + "/kept.iso");
        // The user agrees to replace the earlier file; the copy is cancelled.
        drive.ui.QueueBoxAnswer(foundation::kIdYes);
        const MakeImageResult result = MakeImageFromDisc(request);
        EXPECT_EQ(result.outcome, r.outcome);
        EXPECT_EQ(result.message, r.message);
        // The earlier file is unchanged and is still the folder's only entry.
        EXPECT_EQ(ReadText(outDir + "/kept.iso"), "the user's earlier file");
        EXPECT_EQ(FilesIn(outDir), 1u);
    }
}

// A compressed image's writer as the job drives it: what it was opened for,
// the sectors it got in order, whether it was committed.
struct RecordingOutput final : IMakeImageOutput {
    // The sector count passed to Open; 0 if Open was never called.
    uint32_t opened = 0;
    // Where the next Write should start, which is the end of the last one.
    uint32_t next = 0;
    bool inOrder = true;
    int commits = 0;
    uint32_t failAt = UINT32_MAX;   // a Write that reaches this sector fails
    // Called with the end of each write, before failAt is checked.
    std::function<void(uint32_t)> onWrite;
    burntest::Bytes data;
    bool agrees = true;             // the answer about the files it would replace
    int asked = 0;
    bool AgreeToReplace(std::u16string_view) override {
        ++asked;
        return agrees;
    }
    bool Open(std::u16string_view, uint32_t sectors) override {
        opened = sectors;
        return true;
    }
    // Notes whether each write starts where the last one ended, then fails once its end passes
    // failAt: with failAt 100, a write ending at 96 is kept and one ending at 128 fails. Data is
    // kept only from writes that succeed.
    bool Write(uint32_t first, const uint8_t* sectors, uint32_t count) override {
        inOrder &= first == next;
        next = first + count;
        if (onWrite) onWrite(next);
        if (next > failAt) return false;
        data.insert(data.end(), sectors, sectors + size_t(count) * 2048);
        return true;
    }
    // True for the first commit only.
    bool Commit() override { return ++commits == 1; }
};

TEST(MakeImageJob, CompressedOutputGetsEverySectorAndIsCommittedOnlyWhole) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 500);
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
    const burntest::Bytes disc = qvtest::ReadFileBytes(iso);
    struct Row {
        const char* name;
        bool cancelHalfway;
        // A write whose end passes this sector fails.
        uint32_t failAt;
        MakeImageOutcome outcome;
        int commits;
        bool agrees = true;   // the user agrees to replace what the image would
    } rows[] = {
        {"whole", false, UINT32_MAX, MakeImageOutcome::Done, 1},
        {"cancelled halfway", true, UINT32_MAX, MakeImageOutcome::Cancelled, 0},
        {"a write that fails", false, 100, MakeImageOutcome::Failed, 0},
        {"an earlier image kept", false, UINT32_MAX, MakeImageOutcome::Cancelled, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingOutput output;
        output.failAt = r.failAt;
        output.agrees = r.agrees;
        bool cancel = false;
        const uint32_t sectors = uint32_t(disc.size() / 2048);
        // Cancel turns on once the writes reach half of the disc's sectors.
        if (r.cancelHalfway) output.onWrite = [&](uint32_t done) { cancel = done >= sectors / 2; };
        MakeImageRequest request;
        request.letter = u'E';
        request.format = MakeImageFormat::Xdi;
        request.compressedOutput = &output;
        // The job polls this callback to learn of a cancel.
        request.cancelled = [&] { return cancel; };
        // c.xdi under out, a folder that must never be created because the output object does the
        // writing.
        request.destination = platform::Utf8ToUtf16(drive.dir / "out/c.xdi");
        const MakeImageResult result = MakeImageFromDisc(request);
        EXPECT_EQ(result.outcome, r.outcome) << platform::Utf16ToUtf8(result.message);
        EXPECT_EQ(output.commits, r.commits);
        // Asked once, before the writer was opened or the disc read.
        EXPECT_EQ(output.asked, 1);
        // Open gets the disc's sector count, or is never called when the user declines.
        EXPECT_EQ(output.opened, r.agrees ? sectors : 0u);
        if (!r.agrees) {
            EXPECT_EQ(output.next, 0u) << "sectors were written";
        }
        // Every row writes in order, the failing and cancelled ones included.
        EXPECT_TRUE(output.inOrder);
        if (r.outcome == MakeImageOutcome::Done) {
            // The data written is the disc, byte for byte.
            EXPECT_TRUE(output.data == disc);
        } else {
            // The writer says why it failed; the job adds no second message.
            EXPECT_TRUE(result.message.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(drive.dir / "out"));
    }
}

// Every file the image would replace, the sheet beside a BIN included, is
// asked about before one sector of the disc is read: a "No" leaves the
// earlier files as they were and nothing read, nothing written.
TEST(MakeImageJob, EveryFileItReplacesIsAskedAboutBeforeTheDiscIsRead) {
    burntest::BurnDrive drive;
    qvtest::RunOk("sox -n -L -r 44100 -c 2 -b 16 -e signed " + Q(drive.dir / "a.raw") + " synth 2 sine 440");
    // Two tracks from the same raw sound, so the disc must be saved as BIN with a cue sheet.
    ASSERT_TRUE(drive.Load("profile 0x0008\ntrack session=1 control=0 mode=0 sector=2352 file=" + drive.dir / "a.raw" +
                           "\ntrack session=1 control=0 mode=0 sector=2352 file=" + drive.dir / "a.raw" + "\n"))
        << drive.soft.lastError;
    const std::string outDir = drive.dir / "out";
    struct Row {
        const char* name;
        std::vector<int> answers;   // to each question, in order
        size_t questions;
        MakeImageOutcome outcome;
    } rows[] = {
        {"no to the sheet", {foundation::kIdYes, foundation::kIdNo}, 2, MakeImageOutcome::Cancelled},
        {"no to the image", {foundation::kIdNo}, 1, MakeImageOutcome::Cancelled},
        {"yes to both", {foundation::kIdYes, foundation::kIdYes}, 2, MakeImageOutcome::Done},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh folder each row, with an earlier d.bin and d.cue for the job to ask about.
        qvtest::RunOk("rm -rf " + Q(outDir) + " && mkdir " + Q(outDir) + " && printf 'an earlier image' > " +
                      Q(outDir + "/d.bin") + " && printf 'an earlier sheet' > " + Q(outDir + "/d.cue"));
        // Answers go in the order the questions come: the image first, then the sheet.
        for (int answer : r.answers) drive.ui.QueueBoxAnswer(answer);
        const size_t boxesBefore = drive.ui.Boxes().size();
        MakeImageRequest request;
        request.letter = u'E';
        request.format = MakeImageFormat::Bin;
        request.destination = platform::Utf8ToUtf16(outDir + "/d.bin");
        // What the job had read when the questions were over: nothing.
        size_t chunks = 0, questionsAtFirstChunk = 0;
        // READ CD (0xBE) and READ(10) (0x28) commands sent so far, to show whether any follow.
        const size_t readsBefore = drive.Count(0xBE) + drive.Count(0x28);
        request.cancelled = [&] {
            // The first call records how many boxes had been shown by then; the callback never
            // cancels.
            if (chunks++ == 0) questionsAtFirstChunk = drive.ui.Boxes().size() - boxesBefore;
            return false;
        };
        const MakeImageResult result = MakeImageFromDisc(request);
        EXPECT_EQ(result.outcome, r.outcome) << platform::Utf16ToUtf8(result.message);
        EXPECT_EQ(drive.ui.Boxes().size() - boxesBefore, r.questions);
        if (r.outcome == MakeImageOutcome::Done) {
            // Every question came before the first check of the read.
            EXPECT_EQ(questionsAtFirstChunk, r.questions);
            EXPECT_NE(ReadText(outDir + "/d.cue").find("TRACK 02 AUDIO"), std::string::npos);
            continue;
        }
        // Declined: the callback was never called and no read command was sent.
        EXPECT_EQ(chunks, 0u);
        EXPECT_EQ(drive.Count(0xBE) + drive.Count(0x28), readsBefore);
        EXPECT_EQ(ReadText(outDir + "/d.bin"), "an earlier image");
        EXPECT_EQ(ReadText(outDir + "/d.cue"), "an earlier sheet");
        // Both earlier files are intact and nothing was added.
        EXPECT_EQ(FilesIn(outDir), 2u);
    }
}

// Going by the rows, slashes and backslashes become underscores, control characters are dropped,
// leading dots go, a label that is empty or only dots gives no name, and the extension follows the
// format.
TEST(MakeImageJob, DiscLabelsBecomeOneSafeFileName) {
    struct Row {
        std::u16string label;
        MakeImageFormat format;
        std::u16string name;
    } rows[] = {
        {u"MY DISC", MakeImageFormat::Iso, u"MY DISC.iso"},
        {u"../x", MakeImageFormat::Iso, u"_x.iso"},
        {u"a/b\\c", MakeImageFormat::Bin, u"a_b_c.bin"},
        {u"\x01" u"BACKUP\x1f\x7f", MakeImageFormat::Iso, u"BACKUP.iso"},
        {u"...", MakeImageFormat::Iso, u""},
        {u"", MakeImageFormat::Bin, u""},
        {u"ARCHIVE", MakeImageFormat::Xdi, u"ARCHIVE.xdi"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ImageFileNameForLabel(r.label, r.format), r.name) << platform::Utf16ToUtf8(r.label);
}

}  // namespace
}  // namespace optical
