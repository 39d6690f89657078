#pragma once
// The tuning values of the compressed-image writers that the console's "-OO"
// switch gives one save: E writes the writer's trailing data block, C
// compresses it first, H lets a DAA 0x110 chunk of type 0 start 14 bytes into
// its compressed output; the rest shape the chunks and their table. A save
// request carries them, so a switch given for one save never reaches another.

#include <cstdint>

namespace image {

struct WriterTunables {
    bool trailingBlock = false;        // E
    bool compressTrailingBlock = false;   // C
    bool headerlessChunks = true;      // H (on unless switched off)
    uint32_t chunkSizeOverride = 0;    // bytes; 0: the level's own
    uint32_t lengthBitsOverride = 0;   // 0: the bits of (chunk size - 1)
    int32_t typeBitsOverride = -1;     // -1: the writer's own
    int32_t deflateVariant = -1;       // -1: not given
    // What "DmFlags" bits 5, 11 and 8 ask of a DAA image.
    bool additiveMask = false;
    bool tableMask = false;
    bool deflateOnly = false;
};

}  // namespace image
