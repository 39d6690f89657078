/*
 * Tests the BMP parser against netpbm and the progress animation that uses it. Fixtures come from
 * shell pipelines. Each is parsed, and its pixels are compared with what bmptopnm decodes from the
 * same file. Valid files are then patched with lying header fields or cut short, and each must be
 * refused with no pixels left in the reused image. Flipped bits in the header of the built-in
 * animation strip must either fail or give a pixel count equal to width times height. The last
 * test walks the strip's frame counter through held and free steps and checks each frame's cell.
 */
#include "window/models/bmp_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "window/models/progress_animation.h"
#include "tests/support/test_support.h"

namespace {

// `command -v` is chained with `&&`, so the exit code is zero only when all three tools are found.
bool HaveNetpbm() { return qvtest::Run("command -v ppmtobmp && command -v bmptopnm && command -v pgmramp").exitCode == 0; }

// The pixels of a BMP as bmptopnm reads them, as 0xRRGGBB rows top to bottom.
std::vector<uint32_t> NetpbmPixels(const std::string& bmp, int& width, int& height) {
    // Every stage's stderr is dropped, and the output is plain (ASCII) netpbm so the header and
    // samples can be read with `>>`. The magic read next decides how each sample is parsed.
    std::istringstream in(qvtest::RunOk("bmptopnm " + qvtest::ShellQuote(bmp) + " 2>/dev/null | ppmtoppm 2>/dev/null | pnmtoplainpnm"));
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    std::vector<uint32_t> pixels;
    // Reads exactly width*height samples. P3 gives three numbers per pixel; any other magic gives
    // one, which is copied into all three channels as grey.
    for (int i = 0; i < width * height; ++i) {
        unsigned r = 0, g = 0, b = 0;
        if (magic == "P3") {
            in >> r >> g >> b;
        } else {
            in >> r;
            if (magic == "P1") r = r ? 0 : 255;   // plain bitmap: 1 is black
            g = b = r;
        }
        // Packs the channels as 0xRRGGBB; for example r=0x12, g=0x34, b=0x56 gives 0x123456, the
        // same layout as the parser's pixels.
        pixels.push_back((r << 16) | (g << 8) | b);
    }
    return pixels;
}

// One generated BMP: a name for the file and failure messages, a pipeline writing the BMP to
// stdout, and the bit depth the parser must report.
struct Fixture {
    const char* name;
    const char* command;
    uint16_t bits;
};

// Each pipeline starts from a 31-pixel-wide left-to-right grey ramp, 4 rows high (5 for c24).
// `-windows` asks for the Windows header, and the four entries cover 1, 4, 8 and 24 bits per
// pixel.
const Fixture kFixtures[] = {
    {"g4", "pgmramp -lr 31 4 | pnmquant 16 2>/dev/null | ppmtobmp -bpp=4 -windows", 4},
    {"g1", "pgmramp -lr 31 4 | pgmtopbm 2>/dev/null | ppmtobmp -bpp=1 -windows", 1},
    {"g8", "pgmramp -lr 31 4 | ppmtobmp -bpp=8 -windows", 8},
    {"c24", "pgmramp -lr 31 5 | pgmtoppm rgb:20/80/c0 | ppmtobmp -bpp=24 -windows", 24},
};

TEST(BmpImage, PixelsMatchNetpbm) {
    // FAIL() ends the test, so missing tools show up as a failure rather than a silent pass.
    if (!HaveNetpbm()) FAIL() << "netpbm is not installed";
    qvtest::TempDir dir;
    for (const Fixture& f : kFixtures) {
        const std::string path = dir / (std::string(f.name) + ".bmp");
        qvtest::RunOk(std::string(f.command) + " > " + qvtest::ShellQuote(path) + " 2>/dev/null");
        const std::vector<uint8_t> file = qvtest::ReadFileBytes(path);
        window::dialogs::BmpImage image;
        // ASSERT stops here when a fixture fails to parse, because every later check would compare
        // against an empty image.
        ASSERT_TRUE(window::dialogs::ParseBmp(file, image)) << f.name;
        EXPECT_EQ(image.bitsPerPixel, f.bits) << f.name;
        int width = 0, height = 0;
        const std::vector<uint32_t> expected = NetpbmPixels(path, width, height);
        EXPECT_EQ(image.width, width) << f.name;
        EXPECT_EQ(image.height, height) << f.name;
        // The whole vectors are compared, so the parser's rows must come out top to bottom like
        // netpbm's, whatever row order the file stores.
        EXPECT_EQ(image.pixels, expected) << f.name;
        if (f.bits == 4) {
            // The file's own 16-entry table is kept, and the pixels start at 118.
            EXPECT_EQ(image.palette.size(), 16u);
            // Byte 10 is the low byte of the pixel-data offset. 118 = 14-byte file header +
            // 40-byte info header + 16 four-byte palette entries (14 + 40 + 64).
            EXPECT_EQ(file[10], 118);
        }
    }
}

TEST(BmpImage, RefusesOtherHeadersAndSignatures) {
    if (!HaveNetpbm()) FAIL() << "netpbm is not installed";
    qvtest::TempDir dir;
    // `-os2` writes the older header whose size field at byte 14 is 12.
    qvtest::RunOk("pgmramp -lr 31 4 | ppmtobmp -bpp=8 -os2 > " + qvtest::ShellQuote(dir / "os2.bmp") + " 2>/dev/null");
    window::dialogs::BmpImage image;
    const std::vector<uint8_t> os2 = qvtest::ReadFileBytes(dir / "os2.bmp");
    // This confirms the file really has the 12-byte header before checking the refusal, so the
    // refusal cannot pass on some other fault.
    ASSERT_EQ(os2[14], 12);   // the 12-byte core header
    EXPECT_FALSE(window::dialogs::ParseBmp(os2, image));
}

// Writes v little-endian; for example 0x76 at offset 10 sets bytes 10..13 to 76 00 00 00.
void Put32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
}
// The two-byte form of Put32, low byte first.
void Put16(std::vector<uint8_t>& file, size_t at, uint16_t v) {
    file[at] = uint8_t(v);
    file[at + 1] = uint8_t(v >> 8);
}

TEST(BmpImage, LyingFieldsAreRefused) {
    if (!HaveNetpbm()) FAIL() << "netpbm is not installed";
    qvtest::TempDir dir;
    qvtest::RunOk("pgmramp -lr 31 4 | pnmquant 16 2>/dev/null | ppmtobmp -bpp=4 -windows > " +
                  qvtest::ShellQuote(dir / "g4.bmp") + " 2>/dev/null");
    const std::vector<uint8_t> good = qvtest::ReadFileBytes(dir / "g4.bmp");
    window::dialogs::BmpImage image;
    ASSERT_TRUE(window::dialogs::ParseBmp(good, image));
    // The true file length, used below to build an offset one byte past the end.
    const uint32_t size = uint32_t(good.size());
    // One lying header field, by BMP layout: 2 file size, 10 pixel offset, 14 header size, 18
    // width, 22 height, 26 planes, 28 bits, 30 compression, 46 colours used.
    struct Patch {
        const char* what;
        size_t at;
        int width;   // 2 or 4 bytes
        uint32_t value;
    } patches[] = {
        {"signature BA", 0, 2, 0x4142},  {"size 0", 2, 4, 0},          {"size huge", 2, 4, 0xFFFFFFFF},
        {"size below offset", 2, 4, 100}, {"offset 0", 10, 4, 0},      {"offset 53", 10, 4, 53},
        {"offset past size", 10, 4, size + 1}, {"header 12", 14, 4, 12}, {"header 124", 14, 4, 124},
        {"width 0", 18, 4, 0},           {"width -1", 18, 4, 0xFFFFFFFF}, {"height 0", 22, 4, 0},
        {"height min", 22, 4, 0x80000000}, {"planes 2", 26, 2, 2},     {"bits 0", 28, 2, 0},
        {"bits 7", 28, 2, 7},            {"compression 1", 30, 4, 1},   {"colours 2^31", 46, 4, 0x80000000},
        {"colours 17", 46, 4, 17},       {"width 32769", 18, 4, 32769}, {"height 5 rows", 22, 4, 5},
    };
    // Each patch goes into a fresh copy of the valid file. The same image object, filled by the
    // good parse above, is reused, so the empty-pixels check shows that a refusal clears earlier
    // output.
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        if (p.width == 2) {
            Put16(bad, p.at, uint16_t(p.value));
        } else {
            Put32(bad, p.at, p.value);
        }
        EXPECT_FALSE(window::dialogs::ParseBmp(bad, image)) << p.what;
        EXPECT_TRUE(image.pixels.empty()) << p.what;
    }
    // Every truncation, with the size field left as it was, and with it following the cut.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Every prefix, from empty up to one byte short of the whole file.
        std::vector<uint8_t> shorter(good.begin(), good.begin() + cut);
        EXPECT_FALSE(window::dialogs::ParseBmp(shorter, image)) << cut;
        // The size field is bytes 2..5, so a prefix must reach 6 bytes before Put32 at offset 2
        // can be written.
        if (cut >= 6) {
            // With the size field agreeing with the cut, the parser must catch the shortage from
            // the header and pixel layout alone, not from a size mismatch.
            Put32(shorter, 2, uint32_t(cut));
            EXPECT_FALSE(window::dialogs::ParseBmp(shorter, image)) << "size follows " << cut;
        }
    }
    // Top-down rows (negative height) are the same picture.
    std::vector<uint8_t> flipped = good;
    window::dialogs::BmpImage upright;
    ASSERT_TRUE(window::dialogs::ParseBmp(good, upright));
    // Writes -4 in two's complement: the same 4 rows, stored top-down.
    Put32(flipped, 22, uint32_t(-4));
    ASSERT_TRUE(window::dialogs::ParseBmp(flipped, image));
    // Row y of the top-down parse must equal row 3-y of the bottom-up parse, across all 31
    // columns.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 31; ++x) EXPECT_EQ(image.pixels[y * 31 + x], upright.pixels[(3 - y) * 31 + x]);
}

// Only the first 54 bytes (file header plus 40-byte info header) of the generated strip are
// mutated. Each byte is XORed with its low bit, its high bit, and all bits.
TEST(BmpImage, EveryByteFlipIsSafe) {
    const std::vector<uint8_t> strip = window::dialogs::MakeAnimationStrip();
    const std::vector<uint8_t> head(strip.begin(), strip.begin() + 54);
    window::dialogs::BmpImage image;
    for (size_t at = 0; at < head.size(); ++at) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = strip;
            bad[at] ^= flip;
            if (window::dialogs::ParseBmp(bad, image)) {
                // Widening to size_t before multiplying keeps a huge accepted width*height from
                // overflowing int in the comparison.
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height));
            }
        }
    }
}

// Frame() is -1 before any step. Step(true) returns true and holds on frame 0. Step(false) returns
// false and advances, wrapping from frame 30 back to 0.
TEST(ProgressAnimation, StripFramesAndSteps) {
    window::dialogs::ProgressAnimation animation;
    ASSERT_TRUE(animation.Load(window::dialogs::MakeAnimationStrip()));
    // The frames sit side by side in one strip, so its width is the frame count times the frame
    // side.
    EXPECT_EQ(animation.Strip().width, window::dialogs::kAnimationFrames * window::dialogs::kAnimationFrameSide);
    EXPECT_EQ(animation.Frame(), -1);
    EXPECT_TRUE(animation.Step(true));   // held: stands on frame 0, drops the sample
    EXPECT_EQ(animation.Frame(), 0);
    EXPECT_TRUE(animation.Step(true));
    EXPECT_EQ(animation.Frame(), 0);
    for (int i = 1; i <= 30; ++i) {
        EXPECT_FALSE(animation.Step(false));
        EXPECT_EQ(animation.Frame(), i);
    }
    animation.Step(false);
    EXPECT_EQ(animation.Frame(), 0);   // 31 frames, then round again

    window::dialogs::ProgressAnimation broken;
    // A bare two-byte signature cannot be loaded; Step(true) still returns true without a strip.
    EXPECT_FALSE(broken.Load({'B', 'M'}));
    EXPECT_TRUE(broken.Step(true));   // no strip, still drops the sample
    const int width = animation.Strip().width;
    // Cell x is the frame index times the side. Indexes outside 0..30, such as -1 and 31, give a
    // zero-width cell.
    EXPECT_EQ(window::dialogs::AnimationFrameCell(0, width).x, 0);
    EXPECT_EQ(window::dialogs::AnimationFrameCell(30, width).x, 30 * window::dialogs::kAnimationFrameSide);
    EXPECT_EQ(window::dialogs::AnimationFrameCell(-1, width).width, 0);
    EXPECT_EQ(window::dialogs::AnimationFrameCell(31, width).width, 0);
}

}  // namespace
