// The programs' route from the extraction job to saving audio tracks:
// tracks of a sox-made BIN/CUE disc opened as the program opens it are written
// by the job as music files named from the template, and a track that cannot
// be renamed into place is reported once, naming its file; a Video CD track
// file is extracted as RIFF CDXA.

#include "app/audio_save_routes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "audio/tracks/music_file_names.h"
#include "audio/tracks/save_tracks.h"
#include "foundation/progress_callbacks.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/settings.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The programs' routes installed over a scripted face, and a sox-made BIN of
// two audio tracks (the first titled "One") with its sheet, opened as the
// program opens it.
class AudioSaveRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::ResetProcessStateForTests();
        app::InstallReaders();
        cmdline::InstallAudioSaveRoutes();
        RunOk("cd " + ShellQuote(dir.path()) +
              " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw disc.bin synth 4 sine 440 vol 0.5");
        qvtest::WriteFileText(dir / "disc.cue",
                              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
        doc.reset(app::OpenImageByPath(U(dir / "disc.cue"), false, true, false));
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->trackList);
    }
    void TearDown() override {
        doc.reset();
        cmdline::RemoveAudioSaveRoutes();
        app::UninstallReaders();
    }

    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> face{&ui};
    qvtest::TempDir dir;
    image::DocumentPtr doc;
};

TEST_F(AudioSaveRoutes, TheExtractionJobSavesTracksAndReportsAFailureOnce) {
    foundation::WriteSettingString(u"AudioFileNameFormat", u"|#-|t");
    const std::string out = dir / "out";
    {
        app::CExtractJob job(doc.get(), U(out), nullptr);
        job.AddTrack(0, audio::kAudioWav);
        job.AddTrack(1, audio::kAudioFlac);
        EXPECT_EQ(job.ComputeTotal(), 300 * 2352);
        EXPECT_EQ(job.Run(nullptr), 1);
    }
    RunOk("cd " + ShellQuote(dir.path()) + " && dd status=none if=disc.bin bs=2352 count=150 of=exp.raw"
          " && tail -c +45 out/01-One.wav | cmp - exp.raw && flac -s -t out/02-Track02.flac");
    EXPECT_TRUE(ui.Boxes().empty());

    // A folder standing at the name: the finished temporary cannot take its place.
    ASSERT_EQ(::mkdir((out + "/01-One.mp3").c_str(), 0755), 0);
    foundation::ResetProcessStateForTests();
    {
        app::CExtractJob job(doc.get(), U(out), nullptr);
        job.AddTrack(0, audio::kAudioMp3);
        EXPECT_EQ(job.Run(nullptr), -1);
    }
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].request.text.find(U(out + "/01-One.mp3")), std::u16string::npos);
    EXPECT_NE(boxes[0].request.text.find(u"Extract failed!"), std::u16string::npos);

    // A Video CD track file is extracted as RIFF CDXA with the track's raw sectors.
    RunOk("cd " + ShellQuote(dir.path()) + " && ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=1"
          " -f lavfi -i sine=duration=1 -target pal-vcd -y v.mpg && vcdimager -t vcd2 -c v.cue -b v.bin v.mpg >/dev/null 2>&1");
    image::DocumentPtr vcd(app::OpenImageByPath(U(dir / "v.cue"), false, true, false));
    ASSERT_TRUE(vcd);
    image::ImageItem* track = image::FindItemByPath(vcd.get(), vcd->rootFolder, u"/MPEGAV/AVSEQ01.DAT");
    ASSERT_NE(track, nullptr);
    app::ExtractRequest request;
    request.destination = U(dir / "vcd");
    EXPECT_EQ(app::ExtractItems(vcd.get(), track->parent, {track}, request, nullptr), 1);
    EXPECT_EQ(RunOk("head -c 12 " + ShellQuote(dir / "vcd/AVSEQ01.DAT") + " | tail -c 4"), "CDXA");
    EXPECT_EQ(int64_t(qvtest::ReadFileBytes(dir / "vcd/AVSEQ01.DAT").size()), track->size / 2048 * 2352 + 44);
}

// The one-file save of the chosen tracks with its sheet, as the programs
// install it: the music file and the sheet beside it are asked about before
// any track is read, so a "No" to the sheet throws no finished encoding away
// and leaves both earlier files as they were.
TEST_F(AudioSaveRoutes, TheOneFileSaveAsksAboutItsSheetBeforeReadingATrack) {
    RunOk("mkdir " + ShellQuote(dir / "out"));
    const struct Row {
        const char* name;
        std::vector<int> answers;   // to the music file, then the sheet
        size_t questions;
        int result;
    } rows[] = {
        {"no to the sheet", {foundation::kIdYes, foundation::kIdNo}, 2, -1},
        {"no to the music file", {foundation::kIdNo}, 1, -1},
        {"yes to both", {foundation::kIdYes, foundation::kIdYes}, 2, 1},
    };
    const int32_t both[] = {0, 1};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::WriteFileText(dir / "out/all.wav", "an earlier music file");
        qvtest::WriteFileText(dir / "out/all.cue", "an earlier sheet");
        for (int answer : row.answers) ui.QueueBoxAnswer(answer);
        const size_t before = ui.Boxes().size();
        // The questions asked by the time the first track's bytes are counted.
        size_t askedWhenReading = 0;
        int64_t done = 0;
        foundation::ProgressCallbacks progress;
        progress.AddDone = [&](int64_t n) {
            if (done == 0) askedWhenReading = ui.Boxes().size() - before;
            done += n;
        };
        EXPECT_EQ(audio::SaveTracksToMusicFile(&progress, *doc, both, audio::kAudioWav, U(dir / "out/all.wav")),
                  row.result);
        EXPECT_EQ(ui.Boxes().size() - before, row.questions);
        if (row.result == 1) {
            EXPECT_EQ(askedWhenReading, row.questions);
            EXPECT_EQ(done, 300 * 2352);
            EXPECT_NE(RunOk("cat " + ShellQuote(dir / "out/all.cue")).find("WAVE"), std::string::npos);
            continue;
        }
        EXPECT_EQ(done, 0) << "tracks were read";
        EXPECT_EQ(RunOk("cat " + ShellQuote(dir / "out/all.wav")), "an earlier music file");
        EXPECT_EQ(RunOk("cat " + ShellQuote(dir / "out/all.cue")), "an earlier sheet");
        EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir / "out")), "all.cue\nall.wav\n");
    }
}

}  // namespace
