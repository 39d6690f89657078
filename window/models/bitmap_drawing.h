#pragma once
// The small drawing routines of the buttons, bars and banners, on 32-bit
// pixels 0xAARRGGBB in rows (a QImage of format ARGB32 or RGB32 fits as it
// is): a two-colour gradient laid down in bands, a copy that leaves one
// colour of the source see-through, and a bitmap centred in a box (cut around
// its centre when larger). Every routine clips to both images.

#include <cstdint>

#include "window/models/dialog_colours.h"

namespace window::dialogs {

struct PixelView {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;   // pixels per row
    uint32_t* Row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

// Fills the rectangle from `from` to `to`, top to bottom (vertical) or left
// to right. With n = height + 1 (or width + 1) steps, line i takes
// from + (to − from) × i / n per channel, truncated; equal colours or an
// empty rectangle give one solid fill of `from`. Lines of one colour are
// filled as one band.
void GradientFillRect(const PixelView& target, PixelRect rect, Rgb from, Rgb to, bool vertical);
// The colour of line i of such a fill of n − 1 lines.
Rgb GradientStep(int i, int n, Rgb from, Rgb to);

// Copies `sourceRect` of the source onto `targetRect` of the target,
// stretched (nearest pixel) when the sizes differ; source pixels of the
// transparent colour (alpha ignored) leave the target as it was.
void DrawTransparentBitmap(const PixelView& target, PixelRect targetRect, const PixelView& source,
                           PixelRect sourceRect, Rgb transparent);

// Draws the whole source centred in `box` with black see-through: a source
// larger than the box is cut around its centre, a smaller one centred.
void DrawBitmapCentered(const PixelView& target, PixelRect box, const PixelView& source);

}  // namespace window::dialogs
