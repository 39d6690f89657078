// A Video CD project made from MPEG files that ffmpeg made: added tracks are
// probed and refused when they do not fit the kind; the project saved as
// BIN/CUE is read by vcd-info and ripped by vcdxrip to the very streams it was
// made of, and a track exported from the project or from the saved disc is
// the added stream again (ffprobe counts the same pictures).

#include "image/vcd/video_cd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/messages_scripted.h"
#include "image/build/add_disk_files.h"
#include "image/build/image_save.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sectors/raw_sectors.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using image::DocumentPtr;
using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

struct Kind {
    uint8_t kind;
    const char* target;
    const char* size;
    const char* otherTarget;   // a stream of the other kind: refused
    const char* otherSize;
    const char* detected;
    const char* trackFile;
};
const Kind kKinds[] = {
    {1, "pal-vcd", "352x288", "pal-svcd", "480x576", "VCD 2.0 detected", "/MPEGAV/AVSEQ0%d.DAT"},
    {2, "pal-svcd", "480x576", "pal-vcd", "352x288", "SVCD detected", "/MPEG2/AVSEQ0%d.MPG"},
};

class VideoCdProject : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_ANSI_CODEPAGE", "1252", 1);
        setenv("TZ", "UTC", 1);
    }
    std::string Mpeg(const std::string& name, const std::string& target, const std::string& size, int seconds,
                     const std::string& pattern) {
        const std::string path = dir_ / name;
        RunOk("ffmpeg -v error -f lavfi -i " + pattern + "=size=" + size + ":rate=25:duration=" +
              std::to_string(seconds) + " -f lavfi -i sine=duration=" + std::to_string(seconds) + " -target " + target +
              " -fflags +bitexact -y " + ShellQuote(path));
        return path;
    }
    static std::string Frames(const std::string& path) {
        return RunOk("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                     "csv=p=0 " +
                     ShellQuote(path));
    }
    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> scoped_{&ui_};
};

TEST_F(VideoCdProject, MpegFilesBecomeTracksThatTheToolsReadBack) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.target);
        const std::string here = dir_ / kind.target;
        RunOk("mkdir -p " + ShellQuote(here));
        const std::string first = Mpeg(std::string(kind.target) + "-1.mpg", kind.target, kind.size, 2, "testsrc");
        const std::string second = Mpeg(std::string(kind.target) + "-2.mpg", kind.target, kind.size, 3, "testsrc2");
        const std::string other =
            Mpeg(std::string(kind.target) + "-other.mpg", kind.otherTarget, kind.otherSize, 1, "testsrc");
        const std::string text = here + "/notes.mpg";
        qvtest::WriteFileText(text, "not a stream\n");
        // The right pictures in packs of 2,048 bytes: a sector would cut them.
        const std::string packs = here + "/packs.mpg";
        RunOk("ffmpeg -v error -i " + ShellQuote(first) + " -c copy -f mpeg -packetsize 2048 -y " + ShellQuote(packs));

        // Sound alone: a program stream, but nothing to show.
        const std::string sound = here + "/sound.mpg";
        RunOk("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a mp2 -f vcd -y " + ShellQuote(sound));

        DocumentPtr doc(image::NewVideoCdDocument(kind.kind));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(image::IsVideoCdProject(*doc));
        EXPECT_EQ(image::AddVideoFile(*doc, W(first)), 0);
        const std::pair<std::string, std::string> refusals[] = {
            {other, "pictures are " + std::string(kind.otherSize).replace(3, 1, " x ") + " at 25 frames a second"},
            {text, "not an MPEG program stream"},
            {sound, "holds no video"},
            {packs, "not 2,324 bytes long"}};
        for (const auto& [refused, why] : refusals) {
            const size_t boxes = ui_.Boxes().size();
            EXPECT_EQ(image::AddVideoFile(*doc, W(refused)), -1) << refused;
            ASSERT_EQ(ui_.Boxes().size(), boxes + 1);
            EXPECT_NE(platform::Utf16ToUtf8(ui_.Boxes().back().request.text).find(why), std::string::npos)
                << platform::Utf16ToUtf8(ui_.Boxes().back().request.text);
        }
        EXPECT_EQ(doc->trackList->trackCount, 2) << "nothing refused was added";
        EXPECT_EQ(image::AddVideoFile(*doc, W(second)), 0);
        ASSERT_EQ(doc->trackList->trackCount, 3);
        EXPECT_EQ(doc->trackList->tracks[2].displayName, W(std::string(kind.target) + "-2.mpg"));
        // A user's own file travels in the data track.
        const std::string readme = here + "/README.TXT";
        qvtest::WriteFileText(readme, "made by a test\n");
        ASSERT_NE(image::AddDiskItem(doc.get(), doc->rootFolder, W(readme), u"README.TXT"), nullptr);

        // Exported from the project: the added streams, pack for pack.
        for (int t = 1; t <= 2; ++t) {
            const std::string out = here + "/export" + std::to_string(t) + ".mpg";
            ASSERT_EQ(image::ExportVideoCdTrack(*doc, t, W(out), nullptr), 1);
            EXPECT_EQ(qvtest::ReadFileBytes(out), qvtest::ReadFileBytes(t == 1 ? first : second)) << t;
        }

        const std::string bin = here + "/ours.bin";
        const std::string cue = here + "/ours.cue";
        ASSERT_EQ(image::SaveImageFile(*doc, W(bin), image::format_code::kBin, nullptr), 1);
        const std::vector<uint8_t> raw = qvtest::ReadFileBytes(bin);
        // The video frames are Mode 2 Form 2: sub-header with the Form 2 bit,
        // EDC over 16..2347 as the standard says.
        const image::TrackEntry& video = doc->trackList->tracks[1];
        const size_t at = size_t(video.startSector) * 2352;
        ASSERT_GT(raw.size(), at + 2352);
        EXPECT_EQ(raw[at + 15], 2);
        EXPECT_NE(raw[at + 18] & image::kSubmodeForm2, 0);
        EXPECT_EQ(image::CheckRawSector(raw.data() + at), image::RawSectorCheck::Ok);

        if (kind.kind == 1) {
            // vcdimager's frames of the same stream, after its empty margin:
            // the same packs under the same sub-headers (the end-of-record
            // and end-of-file marks aside, which it puts on its margin).
            RunOk("cd " + ShellQuote(here) + " && vcdimager -t vcd2 -c theirs.cue -b theirs.bin " + ShellQuote(first) +
                  " >/dev/null 2>&1");
            const std::vector<uint8_t> theirs = qvtest::ReadFileBytes(here + "/theirs.bin");
            size_t from = 450 * 2352;
            while (from + 2352 <= theirs.size() && !(theirs[from + 24] == 0 && theirs[from + 25] == 0 &&
                                                    theirs[from + 26] == 1 && theirs[from + 27] == 0xBA))
                from += 2352;
            const size_t packs = qvtest::ReadFileBytes(first).size() / 2324;
            ASSERT_LE(from + packs * 2352, theirs.size());
            for (size_t k = 0; k < packs; ++k) {
                const uint8_t* a = raw.data() + at + k * 2352;
                const uint8_t* b = theirs.data() + from + k * 2352;
                EXPECT_EQ(a[16], b[16]) << k;
                EXPECT_EQ(a[17], b[17]) << k;
                EXPECT_EQ(a[18] & ~0x81, b[18] & ~0x81) << k;
                EXPECT_EQ(a[19], b[19]) << k;
                EXPECT_TRUE(std::equal(a + 24, a + 2348, b + 24)) << k;
            }
        }

        const std::string report = RunOk("vcd-info -c " + ShellQuote(cue) + " 2>&1");
        EXPECT_NE(report.find(kind.detected), std::string::npos) << report;
        EXPECT_NE(report.find("entries: 2"), std::string::npos) << report;
        for (int t = 1; t <= 2; ++t) {
            char name[64];
            std::snprintf(name, sizeof name, kind.trackFile, t);
            const std::string file = std::string(name).substr(std::string(name).rfind('/') + 1);
            EXPECT_NE(report.find(file), std::string::npos) << file << report;
        }
        EXPECT_NE(report.find("README.TXT"), std::string::npos) << report;

        // vcdxrip takes the streams back off the disc (stamping its own
        // pack clocks): the same pictures.
        RunOk("cd " + ShellQuote(here) + " && vcdxrip -c ours.cue 2>&1");
        EXPECT_EQ(Frames(here + "/avseq01.mpg"), Frames(first));
        EXPECT_EQ(Frames(here + "/avseq02.mpg"), Frames(second));
        EXPECT_NE(Frames(first), Frames(second));

        // The saved disc opened again: its tracks export as the same streams.
        int code = -1;
        DocumentPtr saved(image::OpenImageDocument(W(bin), W(cue), foundation::OpenFileForRead(W(bin)), true, 1, &code));
        ASSERT_TRUE(saved) << code;
        ASSERT_EQ(image::DetectVideoCdLayout(*saved), 1);
        image::AttachVideoCdTracks(*saved);
        EXPECT_EQ(saved->videoCdKind, kind.kind);
        const std::string again = here + "/again1.mpg";
        ASSERT_EQ(image::ExportVideoCdTrack(*saved, 1, W(again), nullptr), 1);
        EXPECT_EQ(Frames(again), Frames(first));
        EXPECT_EQ(qvtest::ReadFileBytes(again), qvtest::ReadFileBytes(first));
    }
}

// ffmpeg's Video CD stream of pictures alone puts empty (all-zero) sectors
// where the sound would go; vcdimager takes it with a warning, and so does a
// project: saved as BIN/CUE it is read by vcd-info, and its track exports as
// the stream, empty sectors included.
TEST_F(VideoCdProject, AStreamWithoutSoundIsATrack) {
    const std::string stream = dir_ / "a.mpg";
    RunOk("ffmpeg -v error -f lavfi -i testsrc=duration=5:size=352x288:rate=25 -target pal-vcd -y " +
          ShellQuote(stream));
    DocumentPtr doc(image::NewVideoCdDocument(1));
    ASSERT_TRUE(doc);
    ASSERT_EQ(image::AddVideoFile(*doc, W(stream)), 0)
        << (ui_.Boxes().empty() ? std::string() : platform::Utf16ToUtf8(ui_.Boxes().back().request.text));
    EXPECT_TRUE(ui_.Boxes().empty());
    const std::string bin = dir_ / "video.bin";
    const std::string cue = dir_ / "video.cue";
    ASSERT_EQ(image::SaveImageFile(*doc, W(bin), image::format_code::kBin, nullptr), 1);
    const std::string report = RunOk("vcd-info -c " + ShellQuote(cue) + " 2>&1");
    EXPECT_NE(report.find("VCD 2.0 detected"), std::string::npos) << report;
    EXPECT_NE(report.find("entries: 1"), std::string::npos) << report;
    EXPECT_NE(report.find("AVSEQ01.DAT"), std::string::npos) << report;
    RunOk("cd " + ShellQuote(dir_.path()) + " && vcdxrip -c video.cue 2>&1");
    EXPECT_EQ(Frames(dir_ / "avseq01.mpg"), Frames(stream));
    const std::string back = dir_ / "back.mpg";
    ASSERT_EQ(image::ExportVideoCdTrack(*doc, 1, W(back), nullptr), 1);
    EXPECT_EQ(qvtest::ReadFileBytes(back), qvtest::ReadFileBytes(stream));
}

}  // namespace
