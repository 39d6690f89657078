// The image tools' conversion: an ISO made by genisoimage compressed into
// XDI (with and without a password) and decompressed again, and written as
// BIN/CUE split back by bchunk, each output's tree as 7z extracts it;
// archive options that the output format cannot keep are dropped; and the
// refusals that must come before any work and leave the source untouched.

#include <gtest/gtest.h>

#include <string>

#include "app/convert_image.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "foundation/scripted_prompts.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

class GivenPassword final : public image::IPasswordServices {
public:
    bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
        ctx->outputPassword.fill(0);
        std::string("Secret").copy(ctx->outputPassword.data(), 6);
        return true;
    }
};

class ConvertImage : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        app::InstallReaders();
        RunOk("mkdir -p " + ShellQuote(dir_ / "config") + " " + ShellQuote(dir_ / "src") + " && cd " +
              ShellQuote(dir_ / "src") + " && head -c 700000 /dev/urandom > r.bin && seq 1 20000 > t.txt");
        RunOk("genisoimage -quiet -o " + ShellQuote(dir_ / "s.iso") + " " + ShellQuote(dir_ / "src"));
    }
    void TearDown() override {
        app::UninstallReaders();
        unsetenv("QV_CONFIG_DIR");
    }
    // The ISO holds the source tree, as 7z extracts it.
    void ExpectTree(const std::string& iso) {
        const std::string x = dir_ / "x";
        RunOk("rm -rf " + ShellQuote(x) + " && 7z x -o" + ShellQuote(x) + " " + ShellQuote(iso) +
              " >/dev/null && cmp " + ShellQuote(x + "/R.BIN") + " " + ShellQuote(dir_ / "src/r.bin") + " && cmp " +
              ShellQuote(x + "/T.TXT") + " " + ShellQuote(dir_ / "src/t.txt"));
    }
    int Convert(const std::string& from, const std::string& to, int32_t format, const app::ConvertOptions& options) {
        image::DocumentPtr doc(app::OpenImageByPath(U(from), false, true, false));
        if (!doc) return -2;
        return app::ConvertImageFile(*doc, U(to), format, &options);
    }

    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_{&ui_};
    foundation::ScriptedPrompts prompts_;
    foundation::ScopedServices<foundation::SetPromptServices> promptScope_{&prompts_};
};

TEST_F(ConvertImage, CompressDecompressAndBinRoundTrips) {
    namespace fc = image::format_code;
    GivenPassword password;
    foundation::ScopedServices<image::SetPasswordServices> passwordScope{&password};
    const std::string iso = dir_ / "s.iso";
    app::ConvertOptions none;
    app::ConvertOptions locked;
    locked.password = "Secret";
    ASSERT_EQ(Convert(iso, dir_ / "out/plain.xdi", fc::kXdi, none), 0);
    ASSERT_EQ(Convert(iso, dir_ / "out/locked.xdi", fc::kXdi, locked), 0);
    for (const char* xdi : {"plain", "locked"}) {
        SCOPED_TRACE(xdi);
        const std::string back = dir_ / (std::string("out/") + xdi + ".iso");
        ASSERT_EQ(Convert(dir_ / (std::string("out/") + xdi + ".xdi"), back, fc::kIso, none), 0);
        RunOk("isovfy " + ShellQuote(back) + " >/dev/null");
        ExpectTree(back);
    }
    // The locked image does not give its bytes away: they differ from the plain one's.
    EXPECT_NE(qvtest::Run("cmp -s " + ShellQuote(dir_ / "out/plain.xdi") + " " + ShellQuote(dir_ / "out/locked.xdi"))
                  .exitCode,
              0);
    ASSERT_EQ(Convert(iso, dir_ / "out/b.bin", fc::kBin, none), 0);
    RunOk("cd " + ShellQuote(dir_ / "out") + " && test -s b.cue && bchunk b.bin b.cue split >/dev/null");
    ExpectTree(dir_ / "out/split01.iso");
}

// A disc image converted between the sector formats is copied sector by
// sector: ISO -> XDI -> ISO and ISO -> DAA -> ISO give back the very bytes
// of the source (with its Rock Ridge records), and a BIN made from an ISO, or
// from the ISO opened through a sheet of 2048-byte sectors, has a sheet of
// 2352-byte Mode 1 frames whose data track bchunk cuts out equal to the ISO.
TEST_F(ConvertImage, SectorImagesAreCopiedSectorBySector) {
    namespace fc = image::format_code;
    RunOk("cd " + ShellQuote(dir_.path()) + " && genisoimage -quiet -R -J -o rr.iso src" +
          " && printf 'FILE \"rr.iso\" BINARY\\n  TRACK 01 MODE1/2048\\n    INDEX 01 00:00:00\\n' > rr.cue");
    const std::string iso = dir_ / "rr.iso";
    const struct {
        const char* via;
        int32_t format;
    } trips[] = {{"t.xdi", fc::kXdi}, {"t.daa", fc::kDaa}};
    for (const auto& trip : trips) {
        SCOPED_TRACE(trip.via);
        const std::string back = dir_ / (std::string("back-") + trip.via + ".iso");
        ASSERT_EQ(Convert(iso, dir_ / trip.via, trip.format, app::ConvertOptions{}), 0);
        ASSERT_EQ(Convert(dir_ / trip.via, back, fc::kIso, app::ConvertOptions{}), 0);
        RunOk("cmp " + ShellQuote(iso) + " " + ShellQuote(back));
    }
    for (const char* source : {"rr.iso", "rr.cue"}) {
        SCOPED_TRACE(source);
        RunOk("cd " + ShellQuote(dir_.path()) + " && rm -rf b && mkdir b");
        ASSERT_EQ(Convert(dir_ / source, dir_ / "b/o.bin", fc::kBin, app::ConvertOptions{}), 0);
        RunOk("cd " + ShellQuote(dir_ / "b") + " && grep -q 'TRACK 01 MODE1/2352' o.cue" +
              " && bchunk o.bin o.cue t >/dev/null && cmp t01.iso " + ShellQuote(iso));
        // cd-info reads the sheet as one Mode 1 track of the ISO's sectors.
        const std::string info = RunOk("cd " + ShellQuote(dir_ / "b") +
                                       " && cd-info --no-header --no-device-info --no-analyze --cue-file o.cue 2>&1");
        EXPECT_NE(info.find("CD-DATA (Mode 1)"), std::string::npos) << info;
        const std::string sectors = RunOk("printf %06d $(( $(stat -c %s " + ShellQuote(iso) + ") / 2048 ))");
        EXPECT_NE(info.find(" " + sectors + " leadout"), std::string::npos) << info;
    }
}

// What cannot be converted is refused before anything is written, with the
// reason, for every output, BIN too: a Video CD made by vcdimager, an audio
// CD, a disc of a Rock Ridge data track (genisoimage) and music, a copy into
// the source's own type, and a conversion whose destination is its own source.
TEST_F(ConvertImage, DiscsThatCannotBeCopiedAreRefused) {
    namespace fc = image::format_code;
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i sine=duration=1"
          " -target pal-vcd -y v.mpg && vcdimager -t vcd2 -c v.cue -b v.bin v.mpg >/dev/null 2>&1" +
          " && genisoimage -quiet -R -o rr.iso src && head -c 176400 /dev/urandom > a.raw" +
          " && printf 'FILE \"rr.iso\" BINARY\\n  TRACK 01 MODE1/2048\\n    INDEX 01 00:00:00\\n"
          "FILE \"a.raw\" BINARY\\n  TRACK 02 AUDIO\\n    INDEX 01 00:00:00\\n' > m.cue" +
          " && printf 'FILE \"a.raw\" BINARY\\n  TRACK 01 AUDIO\\n    INDEX 01 00:00:00\\n' > a.cue");
    ASSERT_EQ(Convert(dir_ / "s.iso", dir_ / "s.xdi", fc::kXdi, app::ConvertOptions{}), 0);
    ASSERT_EQ(Convert(dir_ / "s.iso", dir_ / "s.daa", fc::kDaa, app::ConvertOptions{}), 0);
    const std::u16string video = u"This is a Video CD image file, and can not be converted.";
    const std::u16string audio = u"This is an Audio CD image file, and can not be converted.";
    const std::u16string tracks = u"This image file can not be converted.";
    const std::u16string identical =
        u"The type of the source and destination image file is identical. No conversion is needed.";
    const struct {
        const char* source;
        const char* destination;
        int32_t format;
        std::u16string message;
    } rows[] = {
        {"v.cue", "v.iso", fc::kIso, video},
        {"v.cue", "v2.bin", fc::kBin, video},
        {"a.cue", "a.iso", fc::kIso, audio},
        {"a.cue", "a2.bin", fc::kBin, audio},
        {"m.cue", "m.iso", fc::kIso, tracks},
        {"m.cue", "m.xdi", fc::kXdi, tracks},
        {"m.cue", "m.bin", fc::kBin, tracks},
        {"s.iso", "s2.iso", fc::kIso, identical},
        {"s.iso", "s3.iso", -1, identical},
        {"s.daa", "s2.daa", fc::kDaa, identical},
        {"s.xdi", "s.xdi", fc::kIso, u"The source file name and destination file name can not be same."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.destination);
        const std::string before = RunOk("ls -l --time-style=full-iso " + ShellQuote(dir_.path()));
        const size_t boxes = ui_.Boxes().size();
        EXPECT_EQ(Convert(dir_ / row.source, dir_ / row.destination, row.format, app::ConvertOptions{}), -1);
        ASSERT_GT(ui_.Boxes().size(), boxes);
        EXPECT_NE(ui_.Boxes().back().request.text.find(row.message), std::u16string::npos)
            << platform::Utf16ToUtf8(ui_.Boxes().back().request.text);
        EXPECT_EQ(RunOk("ls -l --time-style=full-iso " + ShellQuote(dir_.path())), before);
    }
    // An XDI image is compressed again.
    EXPECT_EQ(Convert(dir_ / "s.xdi", dir_ / "again.xdi", fc::kXdi, app::ConvertOptions{}), 0);
}

TEST_F(ConvertImage, OptionsTheFormatCannotKeepAreDropped) {
    app::ConvertOptions options;
    options.split = true;
    options.volumeSize = 256 * 1024;
    options.password = "Secret";
    ASSERT_EQ(Convert(dir_ / "s.iso", dir_ / "o.bin", image::format_code::kBin, options), 0);
    // One plain BIN, not a set of MZP volumes under a ".bin" name.
    RunOk("cd " + ShellQuote(dir_.path()) + " && bchunk o.bin o.cue o >/dev/null && cmp o01.iso s.iso");
    RunOk("test -z \"$(ls " + ShellQuote(dir_.path()) + " | grep -i part)\"");
}

TEST_F(ConvertImage, RefusalsComeFirstAndTouchNothing) {
    RunOk("cp " + ShellQuote(dir_ / "s.iso") + " " + ShellQuote(dir_ / "keep.iso") + " && ln -s s.iso " +
          ShellQuote(dir_ / "link.xdi") + " && printf x > " + ShellQuote(dir_ / "file"));
    struct Row {
        const char* name;
        std::string destination;
        int32_t format;
    };
    const Row rows[] = {
        {"a folder that cannot be made", dir_ / "file/sub/o.xdi", image::format_code::kXdi},
        {"onto its own input through a link", dir_ / "link.xdi", image::format_code::kIso},
        {"onto its own input", dir_ / "s.iso", image::format_code::kIso},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Convert(dir_ / "s.iso", row.destination, row.format, app::ConvertOptions{}), -1);
        RunOk("cmp " + ShellQuote(dir_ / "s.iso") + " " + ShellQuote(dir_ / "keep.iso"));
        EXPECT_FALSE(ui_.Boxes().empty());
    }
    RunOk("test -z \"$(ls -A " + ShellQuote(dir_.path()) + " | grep -v -x -e s.iso -e keep.iso -e link.xdi -e file "
          "-e src -e config)\"");
}

}  // namespace
