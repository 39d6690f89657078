#pragma once
// The frames of a Video CD's MPEG track: each 2,324-byte MPEG pack of the
// stream fills the user data of one Mode 2 Form 2 frame, whose sub-header
// tells players what the pack carries (the CD-ROM XA / Video CD layout).

#include <cstdint>

namespace image {

// Sub-header values of a pack: video packs are real-time video sectors,
// audio packs real-time audio sectors, anything else (padding, an empty
// sector) a real-time sector of neither.
struct MpegPackSubheader {
    uint8_t channel = 0;
    uint8_t submode = 0;
    uint8_t coding = 0;
};
MpegPackSubheader ClassifyMpegPack(const uint8_t* pack, int64_t bytes);

// Builds one frame from a pack of up to 2,324 bytes (the rest is zero). The
// sub-header's file number is the track's place on the disc; the last frame
// of the track ends its record and file.
void MakeMpegForm2Frame(int32_t sector, uint8_t fileNumber, const uint8_t* pack, int64_t bytes, bool last,
                        uint8_t* out);

}  // namespace image
