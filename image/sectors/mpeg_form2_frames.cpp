#include "image/sectors/mpeg_form2_frames.h"

#include <algorithm>
#include <cstring>

#include "image/sectors/raw_sectors.h"

namespace image {
namespace {

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kSystemHeader = 0xBB;
constexpr uint8_t kPadding = 0xBE;
constexpr uint8_t kCodingVideo = 0x0F;
constexpr uint8_t kCodingAudio = 0x7F;

bool StartCodeAt(const uint8_t* p, int64_t at, int64_t bytes) {
    return at + 4 <= bytes && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

}  // namespace

MpegPackSubheader ClassifyMpegPack(const uint8_t* pack, int64_t bytes) {
    MpegPackSubheader empty{0, uint8_t(kSubmodeRealTime | kSubmodeForm2), 0};
    if (pack == nullptr || !StartCodeAt(pack, 0, bytes) || pack[3] != kPackStart || bytes < 14) return empty;
    // MPEG-2 pack headers are marked '01' in their first bits and carry
    // stuffing; MPEG-1 pack headers are 12 bytes.
    int64_t at = (pack[4] >> 6) == 1 ? 14 + (pack[13] & 7) : 12;
    // A pack that holds a system header (and padding) belongs to the first
    // stream that header lists, as the Video CD layout marks such packs.
    uint8_t listed = 0;
    while (StartCodeAt(pack, at, bytes) && pack[at + 3] == kSystemHeader && at + 6 <= bytes) {
        if (listed == 0 && at + 13 <= bytes) listed = pack[at + 12];
        at += 6 + ((int64_t(pack[at + 4]) << 8) | pack[at + 5]);
    }
    uint8_t stream = StartCodeAt(pack, at, bytes) ? pack[at + 3] : 0;
    if ((stream == 0 || stream == kPadding) && listed != 0) stream = listed;
    if (stream >= 0xE0 && stream <= 0xEF)
        return {1, uint8_t(kSubmodeRealTime | kSubmodeForm2 | kSubmodeVideo), kCodingVideo};
    if ((stream >= 0xC0 && stream <= 0xDF) || stream == 0xBD)
        return {1, uint8_t(kSubmodeRealTime | kSubmodeForm2 | kSubmodeAudio), kCodingAudio};
    return empty;
}

void MakeMpegForm2Frame(int32_t sector, uint8_t fileNumber, const uint8_t* pack, int64_t bytes, bool last,
                        uint8_t* out) {
    uint8_t data[kForm2DataSize] = {};
    const int64_t n = std::clamp<int64_t>(bytes, 0, int64_t(kForm2DataSize));
    if (pack != nullptr && n > 0) std::memcpy(data, pack, size_t(n));
    MpegPackSubheader sub = ClassifyMpegPack(data, n);
    if (last) sub.submode |= kSubmodeEndOfRecord | kSubmodeEndOfFile;
    MakeMode2Form2Sector(sector, fileNumber, sub.channel, sub.submode, sub.coding, data, out);
}

}  // namespace image
