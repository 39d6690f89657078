#include "codecs/xpress_decoder.h"

#include <array>
#include <cstring>
#include <memory>

#include "codecs/lz_copy.h"
#include "codecs/byte_order.h"
#include "codecs/word16_bits.h"

namespace codecs {
namespace {

constexpr int kTableBits = 11;
constexpr int kMinMatch = 3;

// The XPRESS bit stream (Word16Bits). The format's reference reader holds
// two words at first and loads one more whenever fewer than 16 bits are left
// after a step; the raw bytes of long match lengths sit where its next word
// would be. This reader runs ahead of it, so for raw bytes it finds that
// place from how many bits the reference would hold (16..31: the same count
// modulo 16), drops what it read beyond, and goes on after the raw bytes.
class XpressBits : public Word16Bits {
public:
    XpressBits(std::span<const uint8_t> input, size_t start) : Word16Bits(input, start) {}

    // The match length's raw byte, and the two after it when it is 255 (the
    // length is then theirs); false past the input's end. At least 16 bits
    // must be buffered (the reference never holds fewer).
    bool TakeRawLength(uint32_t& length) {
        const int held = 16 + left_ % 16;
        const size_t at = pos_ - size_t(2 * (left_ / 16 - 1));
        if (at >= size_) return false;
        size_t used = 1;
        length = data_[at];
        if (length == 255) {
            if (size_ - at < 3) return false;
            length = uint32_t{data_[at + 1]} | uint32_t{data_[at + 2]} << 8;
            used = 3;
        } else {
            length += 15;
        }
        buffer_ &= ~uint64_t{0} << (64 - held);
        left_ = held;
        pos_ = at + used;
        padWords_ = 0;   // the held bits lie before the raw bytes, inside the input
        return true;
    }
};

}  // namespace

[[gnu::always_inline]] inline bool XpressDecoder::DecodeChunkBody(std::span<const uint8_t> in, std::span<uint8_t> out) {
    const size_t n = out.size();
    if (n == 0 || n > kXpressChunkBytes || in.size() < kXpressCodeLengthBytes) return false;
    std::array<uint8_t, kSymbols> lengths{};
    for (size_t i = 0; i < kXpressCodeLengthBytes; ++i) {
        lengths[2 * i] = in[i] & 15;
        lengths[2 * i + 1] = in[i] >> 4;
    }
    if (!table_.Build(lengths.data(), kSymbols, kTableBits)) return false;

    XpressBits bits(in, kXpressCodeLengthBytes);
    uint8_t* const dst = out.data();
    size_t pos = 0;
    while (pos < n) {
        // Two codes (at most 15 bits each) and 15 offset bits: a literal
        // and the symbol after it are decoded without refilling.
        bits.Refill();
        // A code no symbol has comes out as a symbol past the tree's,
        // refused with the matches.
        uint32_t entry = table_.Lookup<kTableBits>(bits.Top());
        bits.Consume(int(entry & HuffmanTable::kLengthMask));
        uint32_t symbol = entry >> 8;
        if (symbol < 256) {
            dst[pos++] = static_cast<uint8_t>(symbol);
            if (pos == n) break;
            entry = table_.Lookup<kTableBits>(bits.Top());
            bits.Consume(int(entry & HuffmanTable::kLengthMask));
            symbol = entry >> 8;
            if (symbol < 256) {
                dst[pos++] = static_cast<uint8_t>(symbol);
                continue;
            }
        }
        if (symbol >= uint32_t(kSymbols)) return false;
        const uint32_t c = symbol - 256;
        const int offsetBits = int(c >> 4);
        uint32_t lengthCode = c & 15;
        if (lengthCode == 15 && !bits.TakeRawLength(lengthCode)) return false;
        const size_t matchLength = size_t(lengthCode) + kMinMatch;
        const size_t distance = (size_t{1} << offsetBits) | bits.Take(offsetBits);
        if (distance > pos || matchLength > n - pos) return false;
        CopyMatch(dst, pos, distance, matchLength, n);
        pos += matchLength;
    }
    // The reader runs ahead; only bits actually used must be real.
    return !bits.Overran();
}

bool XpressDecoder::DecodeChunkPortable(std::span<const uint8_t> in, std::span<uint8_t> out) {
    return DecodeChunkBody(in, out);
}

__attribute__((target("bmi2"))) bool XpressDecoder::DecodeChunkBmi2(std::span<const uint8_t> in,
                                                          std::span<uint8_t> out) {
    return DecodeChunkBody(in, out);
}

bool XpressDecoder::DecodeChunk(std::span<const uint8_t> in, std::span<uint8_t> out) {
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? DecodeChunkBmi2(in, out) : DecodeChunkPortable(in, out);
}

bool DecodeXpressChunk(std::span<const uint8_t> in, std::span<uint8_t> out) {
    auto decoder = std::make_unique<XpressDecoder>();
    return decoder->DecodeChunk(in, out);
}

}  // namespace codecs
