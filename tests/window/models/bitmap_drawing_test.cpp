// The drawing routines laid beside ImageMagick: the gradient against its
// "gradient:" image (whose h + 2 rows step by 1/(h + 1), as ours do), the
// see-through copy against "-transparent" + "-sample" + "-composite", and the
// centred bitmap against "-gravity center" crops and composites.

#include "window/models/bitmap_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using window::dialogs::PixelRect;
using window::dialogs::PixelView;
using window::dialogs::Rgb;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Pixels are 0xAARRGGBB, stored row by row with a stride equal to the width; At reads column x of
// row y.
struct Image {
    int width, height;
    std::vector<uint32_t> pixels;
    Image(int w, int h, uint32_t fill = 0xFF000000u) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    PixelView View() { return PixelView{pixels.data(), width, height, width}; }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// A pattern with some pixels of the key colour (and of black).
Image Pattern(int w, int h, uint32_t seed, uint32_t key) {
    // Every pixel starts opaque black and is then overwritten.
    Image image(w, h);
    uint32_t state = seed;
    for (uint32_t& p : image.pixels) {
        // A linear congruential step. (state >> 28) % 4 == 0 holds for 4 of the 16 top-nibble
        // values, so about one pixel in four becomes the key.
        state = state * 1103515245u + 12345u;
        p = 0xFF000000u | (state >> 8 & 0xFFFFFFu);
        if ((state >> 28) % 4 == 0) p = key;
    }
    return image;
}

// Binary PPM carries only RGB, so alpha is dropped and the peer sees every pixel as opaque.
void WritePpm(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (uint32_t p : image.pixels) {
        const char rgb[3] = {char(p >> 16 & 0xFF), char(p >> 8 & 0xFF), char(p & 0xFF)};
        out.write(rgb, 3);
    }
}

// The peer's RGB bytes as our pixels.
Image ReadPeer(const std::string& command, int w, int h) {
    // These options make convert write raw 8-bit RGB triples to stdout. The size check flags
    // output of the wrong size, and the loop's guard keeps short output from being read past its
    // end.
    const std::string bytes = RunOk(command + " -depth 8 rgb:-");
    EXPECT_EQ(bytes.size(), size_t(w) * h * 3);
    Image image(w, h);
    for (size_t i = 0; i < image.pixels.size() && i * 3 + 2 < bytes.size(); ++i)
        image.pixels[i] = 0xFF000000u | uint32_t(uint8_t(bytes[i * 3])) << 16 | uint32_t(uint8_t(bytes[i * 3 + 1])) << 8 |
                          uint8_t(bytes[i * 3 + 2]);
    return image;
}

// The largest difference of any channel between two images of one size.
int WorstChannel(const Image& a, const Image& b, int x0, int y0, int w, int h) {
    // Compares a's rectangle at x0,y0 with b from its origin, over the red, green and blue bytes
    // only; alpha is ignored.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(int(a.At(x0 + x, y0 + y) >> shift & 0xFF) -
                                                 int(b.At(x, y) >> shift & 0xFF)));
    return worst;
}

std::string RgbText(Rgb c) {
    return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

TEST(BitmapDrawing, GradientMatchesImageMagick) {
    const struct {
        Rgb from, to;
        int lines;
        bool vertical;
    } rows[] = {
        {{10, 200, 30}, {250, 20, 128}, 37, true},
        {{252, 252, 254}, {240, 240, 240}, 300, true},   // the dialogs' soft gradient: few bands
        {{0, 0, 0}, {255, 255, 255}, 64, false},
        {{255, 0, 0}, {0, 0, 255}, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(RgbText(row.from) + " " + RgbText(row.to) + " " + std::to_string(row.lines));
        const int across = 3;
        // A 2-pixel border of 0xFF123456 surrounds the rectangle, so any stray write shows.
        Image ours(row.vertical ? across + 4 : row.lines + 4, row.vertical ? row.lines + 4 : across + 4, 0xFF123456u);
        const PixelRect rect = row.vertical ? PixelRect{2, 2, across, row.lines} : PixelRect{2, 2, row.lines, across};
        window::dialogs::GradientFillRect(ours.View(), rect, row.from, row.to, row.vertical);
        // The peer's gradient is lines + 2 tall, and only its first lines rows are kept. Row i
        // then lies at i/(lines + 1) of the way, as ours do: the first row is exactly the first
        // colour, and the last row stops short of the second. With lines = 1, the peer has 3 rows
        // at 0, 1/2 and 1, and only the red row is kept.
        const std::string size = std::to_string(across) + "x" + std::to_string(row.lines + 2);
        // Rotating by -90 degrees moves the top row to the left column, so a horizontal gradient
        // starts on the left.
        const Image peer = ReadPeer("convert -size " + size + " " + ShellQuote("gradient:" + RgbText(row.from) + "-" +
                                                                               RgbText(row.to)) +
                                        (row.vertical ? "" : " -rotate -90") + " -crop " +
                                        (row.vertical ? std::to_string(across) + "x" + std::to_string(row.lines)
                                                      : std::to_string(row.lines) + "x" + std::to_string(across)) +
                                        "+0+0 +repage",
                                    rect.width, rect.height);
        // A difference of 1 per channel allows for rounding.
        EXPECT_LE(WorstChannel(ours, peer, 2, 2, rect.width, rect.height), 1);
        // Nothing outside the rectangle is touched.
        EXPECT_EQ(ours.At(1, 1), 0xFF123456u);
        EXPECT_EQ(ours.At(ours.width - 1, ours.height - 1), 0xFF123456u);
    }
    // Equal colours, or an empty rectangle, give one solid fill of the first.
    Image solid(4, 4, 0xFF000000u);
    window::dialogs::GradientFillRect(solid.View(), {0, 0, 4, 4}, {9, 8, 7}, {9, 8, 7}, true);
    EXPECT_TRUE(std::all_of(solid.pixels.begin(), solid.pixels.end(), [](uint32_t p) { return p == 0xFF090807u; }));
    // An empty rectangle changes nothing: (0,0) keeps the 9,8,7 fill.
    window::dialogs::GradientFillRect(solid.View(), {0, 0, 0, 4}, {1, 2, 3}, {200, 200, 200}, true);
    EXPECT_EQ(solid.At(0, 0), 0xFF090807u);
    // A rectangle reaching past the image is cut to it.
    window::dialogs::GradientFillRect(solid.View(), {-5, 2, 100, 100}, {1, 2, 3}, {200, 200, 200}, true);
    // The rectangle starting at -5,2 is cut to x 0..3, y 2..3. Row 1 keeps the old fill, and row
    // 2, the gradient's first row, takes the first colour 1,2,3.
    EXPECT_EQ(solid.At(0, 1), 0xFF090807u);
    EXPECT_EQ(solid.At(3, 2), 0xFF010203u);
}

TEST(BitmapDrawing, TransparentCopyMatchesImageMagick) {
    qvtest::TempDir dir;
    const uint32_t magenta = 0xFFFF00FFu;
    // The magenta pixels in the source are the ones the copy must skip.
    Image source = Pattern(8, 6, 7, magenta);
    WritePpm(dir / "s.ppm", source);
    const struct {
        const char* name;
        PixelRect to;
        const char* sample;   // the peer's stretch of the whole source
        const char* at;
    } rows[] = {
        {"same size", {3, 2, 8, 6}, "8x6!", "+3+2"},
        {"twice as large", {1, 1, 16, 12}, "16x12!", "+1+1"},
        {"three times as wide", {0, 4, 24, 6}, "24x6!", "+0+4"},
        {"past the edge", {14, 10, 8, 6}, "8x6!", "+14+10"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The target's own keyed pixels are green, not magenta, and must not be treated as
        // see-through.
        Image target = Pattern(20, 14, 99, 0xFF00FF00u);
        // The target is written before drawing, so the peer composites onto the untouched
        // original.
        WritePpm(dir / "t.ppm", target);
        // -sample stretches by repeating pixels, and "!" ignores the aspect ratio. In "past the
        // edge", only 6×4 of the 8×6 placed at 14,10 fall inside the 20×14 target, and both sides
        // must drop the rest.
        window::dialogs::DrawTransparentBitmap(target.View(), row.to, source.View(), {0, 0, 8, 6}, {255, 0, 255});
        const Image peer = ReadPeer("convert " + ShellQuote(dir / "t.ppm") + " \\( " + ShellQuote(dir / "s.ppm") +
                                        " -transparent 'rgb(255,0,255)' -sample " + row.sample + " \\) -geometry " +
                                        row.at + " -composite",
                                    20, 14);
        // Copying, stretching and the key test must agree exactly, with no tolerance.
        EXPECT_EQ(WorstChannel(target, peer, 0, 0, 20, 14), 0);
    }
}

TEST(BitmapDrawing, CenteredBitmapMatchesImageMagick) {
    qvtest::TempDir dir;
    const struct {
        const char* name;
        int sw, sh;
        PixelRect box;
    } rows[] = {
        {"smaller: centred", 4, 6, {2, 2, 12, 10}},
        {"larger: cut around its centre", 18, 14, {4, 2, 8, 6}},
        {"wider, lower", 16, 2, {0, 0, 10, 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The source's key is black, and the peer makes black transparent, so black source pixels
        // must leave the target showing through.
        Image source = Pattern(row.sw, row.sh, 3, 0xFF000000u);
        Image target = Pattern(16, 14, 5, 0xFFFFFFFFu);
        WritePpm(dir / "s.ppm", source);
        WritePpm(dir / "t.ppm", target);
        // Trace: 4×6 in the 12×10 box at 2,2 lands at 2 + (12 − 4)/2 = 6 and 2 + (10 − 6)/2 = 4.
        // An 18×14 source in an 8×6 box shows source columns 5..12 and rows 4..9. Every size
        // difference is even, so no half-pixel rounding is involved.
        window::dialogs::DrawBitmapCentered(target.View(), row.box, source.View());
        // The peer: the box cut out of the target, the source laid in its
        // centre, the box put back.
        const std::string box = std::to_string(row.box.width) + "x" + std::to_string(row.box.height);
        const Image peer = ReadPeer(
            "convert " + ShellQuote(dir / "t.ppm") + " \\( +clone -crop " + box + "+" + std::to_string(row.box.x) +
                "+" + std::to_string(row.box.y) + " +repage \\( " + ShellQuote(dir / "s.ppm") +
                " -transparent black \\) -gravity center -composite \\) -gravity northwest -geometry +" +
                std::to_string(row.box.x) + "+" + std::to_string(row.box.y) + " -composite",
            16, 14);
        // Outside the box the target must be unchanged, and inside it must match the peer exactly.
        EXPECT_EQ(WorstChannel(target, peer, 0, 0, 16, 14), 0);
    }
}

}  // namespace
