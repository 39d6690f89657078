/*
 * Recolours 32-bit ARGB bar pixels in place and keeps their alpha. Hot images darken each colour
 * channel along a 1.4 power curve read from a lookup table; disabled images turn grey from the
 * pixel's luminance, raised by a square root.
 */
#include "window/models/bar_image_rules.h"

#include <array>
#include <cmath>

namespace window {

namespace {

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFFu; }

uint32_t RoundByte(double value) {
    // Rounds half up and clamps the result into 0 to 255.
    const double rounded = std::floor(value + 0.5);
    return rounded <= 0 ? 0u : rounded >= 255 ? 255u : static_cast<uint32_t>(rounded);
}

// The power curve for every byte, once: a bar's images are made at start-up.
const std::array<uint8_t, 256>& HotTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> made{};
        // For example, channel 128 gives 255 × 0.502^1.4 ≈ 97.2, stored as 97.
        for (int c = 0; c < 256; ++c) made[static_cast<size_t>(c)] = static_cast<uint8_t>(RoundByte(255.0 * std::pow(c / 255.0, 1.4)));
        return made;
    }();
    return table;
}

}  // namespace

uint32_t HotPixel(uint32_t argb) {
    const auto& table = HotTable();
    return (argb & 0xFF000000u) | (uint32_t{table[Channel(argb, 16)]} << 16) | (uint32_t{table[Channel(argb, 8)]} << 8) |
           table[Channel(argb, 0)];
}

uint32_t DisabledPixel(uint32_t argb) {
    const double luminance = 0.299 * Channel(argb, 16) + 0.587 * Channel(argb, 8) + 0.114 * Channel(argb, 0);
    // For example, pure red 255 gives luminance 76.2, so 255 × √0.299 ≈ 139.4, and the pixel
    // becomes grey 139.
    const uint32_t v = RoundByte(255.0 * std::sqrt(luminance / 255.0));
    return (argb & 0xFF000000u) | (v << 16) | (v << 8) | v;
}

void MakeHotImage(std::span<uint32_t> pixels) {
    for (uint32_t& pixel : pixels) pixel = HotPixel(pixel);
}

void MakeDisabledImage(std::span<uint32_t> pixels) {
    for (uint32_t& pixel : pixels) pixel = DisabledPixel(pixel);
}

}  // namespace window
