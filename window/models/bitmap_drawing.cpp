/*
 * Fills, copies and centres pictures in PixelView buffers. Every write goes through a rectangle
 * that Clip has cut to the target first. GradientFillRect groups runs of equal GradientStep
 * colours into bands that FillBand paints opaque. DrawTransparentBitmap maps each clipped target
 * pixel back to a source pixel and skips the key colour. DrawBitmapCentered only works out two
 * matching centred rectangles and passes them on at one-to-one scale.
 */
#include "window/models/bitmap_drawing.h"

#include <algorithm>

namespace window::dialogs {

namespace {

uint32_t Opaque(Rgb c) { return 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue; }

// The rectangle cut to the image.
PixelRect Clip(PixelRect rect, const PixelView& view) {
    // The far edges are summed in 64 bits so that x + width cannot overflow an int. A rectangle
    // lying wholly outside comes back with a zero or negative size, which Empty() reports.
    const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    const int right = std::min<int64_t>(int64_t(rect.x) + rect.width, view.width);
    const int bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, view.height);
    return PixelRect{left, top, right - left, bottom - top};
}

void FillBand(const PixelView& target, PixelRect band, uint32_t colour) {
    const PixelRect clipped = Clip(band, target);
    if (clipped.Empty()) return;
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y)
        std::fill_n(target.Row(y) + clipped.x, clipped.width, colour);
}

}  // namespace

// Each channel is worked in double and truncated toward zero: from 0 to 255 with n = 256, i = 128
// gives 127.5, so 127.
Rgb GradientStep(int i, int n, Rgb from, Rgb to) {
    const auto channel = [&](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(static_cast<int>(double(a) + (double(b) - double(a)) * i / n));
    };
    return Rgb{channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

void GradientFillRect(const PixelView& target, PixelRect rect, Rgb from, Rgb to, bool vertical) {
    if (!target.pixels) return;
    if (from == to || rect.Empty()) {
        FillBand(target, rect, Opaque(from));
        return;
    }
    const int lines = vertical ? rect.height : rect.width;
    // n is one more than the line count, so the last line gets step lines − 1 and never reaches
    // `to` exactly: three lines from red 0 to 200 are 0, 50 and 100.
    const int n = lines + 1;
    int bandStart = 0;
    Rgb bandColour = GradientStep(0, n, from, to);
    for (int i = 1; i <= lines; ++i) {
        // At i == lines the band colour itself stands in, so the last open band is always flushed.
        const Rgb colour = i < lines ? GradientStep(i, n, from, to) : bandColour;
        if (colour == bandColour && i < lines) continue;
        const PixelRect band = vertical ? PixelRect{rect.x, rect.y + bandStart, rect.width, i - bandStart}
                                        : PixelRect{rect.x + bandStart, rect.y, i - bandStart, rect.height};
        FillBand(target, band, Opaque(bandColour));
        bandStart = i;
        bandColour = colour;
    }
}

void DrawTransparentBitmap(const PixelView& target, PixelRect targetRect, const PixelView& source,
                           PixelRect sourceRect, Rgb transparent) {
    if (!target.pixels || !source.pixels || targetRect.Empty() || sourceRect.Empty()) return;
    const PixelRect clipped = Clip(targetRect, target);
    const uint32_t key = Opaque(transparent) & 0xFFFFFFu;
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
        // After clipping, y is never above targetRect.y, so the scaled offset truncates to the
        // lower source row: a 4-row target over 2 source rows reads rows 0, 0, 1, 1. Rows outside
        // the source are skipped, which clips the source side.
        const int64_t sy = sourceRect.y + int64_t(y - targetRect.y) * sourceRect.height / targetRect.height;
        if (sy < 0 || sy >= source.height) continue;
        const uint32_t* from = source.Row(int(sy));
        uint32_t* to = target.Row(y);
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
            const int64_t sx = sourceRect.x + int64_t(x - targetRect.x) * sourceRect.width / targetRect.width;
            if (sx < 0 || sx >= source.width) continue;
            const uint32_t pixel = from[sx];
            // Only the 24 colour bits are compared with the key, and each copied pixel is written
            // fully opaque.
            if ((pixel & 0xFFFFFFu) != key) to[x] = pixel | 0xFF000000u;
        }
    }
}

void DrawBitmapCentered(const PixelView& target, PixelRect box, const PixelView& source) {
    if (box.Empty() || source.width <= 0 || source.height <= 0) return;
    // Per axis: the part of the source that fits, taken around its centre,
    // and where it lands in the box.
    const int width = std::min(box.width, source.width), height = std::min(box.height, source.height);
    // A 16-wide source in a 10-wide box is cut from source x 3 and lands at box.x. A 6-wide source
    // starts at 0 and lands at box.x + 2.
    const PixelRect from{(source.width - width) / 2, (source.height - height) / 2, width, height};
    const PixelRect to{box.x + (box.width - width) / 2, box.y + (box.height - height) / 2, width, height};
    DrawTransparentBitmap(target, to, source, from, Rgb{0, 0, 0});
}

}  // namespace window::dialogs
