#include "codecs/lzx_decoder.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/byte_order.h"
#include "codecs/lz_copy.h"
#include "codecs/word16_bits.h"

namespace codecs {

// The LZX bit stream (Word16Bits): after Refill at least 48 bits are
// buffered, enough for a main code, a length code and 13 offset bits (an
// aligned offset, up to 17 bits, refills once more); the decoder asks
// Overran() at its checkpoints.
class LzxBits : public Word16Bits {
public:
    explicit LzxBits(std::span<const uint8_t> input) : Word16Bits(input, 0) {}

    // Starts afresh with the word at byte offset at.
    void Restart(size_t at) {
        pos_ = at;
        buffer_ = 0;
        left_ = 0;
        padWords_ = 0;
    }
    uint32_t RefillTake(int n) {
        Refill();
        return Take(n);
    }
    // Byte offset of the word after the one the next bit lies in.
    size_t NextWordAfterConsumed() const { return (pos_ * 8 - size_t(left_)) / 16 * 2 + 2; }
};

namespace {

constexpr int kMainTableBits = 11;
constexpr int kLengthTableBits = 9;
constexpr int kAlignedTableBits = 7;
constexpr int kPretreeTableBits = 6;
constexpr int kMinMatch = 2;
constexpr int kLengthHeaderEscape = 7;   // the length tree supplies the rest

enum BlockType : uint32_t { kVerbatim = 1, kAligned = 2, kUncompressed = 3 };

// The symbol of the next code (the buffer refilled first by the caller), or
// -1 when no code matches.
template <int TableBits>
inline int TakeSymbol(LzxBits& bits, const HuffmanTable& table) {
    const uint32_t entry = table.Lookup<TableBits>(bits.Top());
    const int length = int(entry & HuffmanTable::kLengthMask);
    if (length == 0) return -1;
    bits.Consume(length);
    return int(entry >> 8);
}

// The same without the check: a code no symbol has comes out as a symbol
// past every tree's (HuffmanTable::kNoCode), which the caller refuses where
// it handles the rare symbols.
template <int TableBits>
inline uint32_t TakeAnySymbol(LzxBits& bits, const HuffmanTable& table) {
    const uint32_t entry = table.Lookup<TableBits>(bits.Top());
    bits.Consume(int(entry & HuffmanTable::kLengthMask));
    return entry >> 8;
}

// A match from at least 16 bytes back, 16 bytes at a time: most matches
// take one step. The caller leaves 16 bytes of room past the match for the
// overshoot, which later output writes again.
inline void CopyFar(uint8_t* to, size_t distance, size_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        from += 16;
        to += 16;
    } while (to < end);
}

}  // namespace

bool LzxDecoder::ReadLengths(LzxBits& bits, uint8_t* lengths, int start, int end) {
    for (int i = 0; i < kPretreeSymbols; ++i) pretreeLengths_[size_t(i)] = static_cast<uint8_t>(bits.RefillTake(4));
    if (!pretree_.Build(pretreeLengths_.data(), kPretreeSymbols, kPretreeTableBits)) return false;
    int i = start;
    while (i < end) {
        // One code, its run bits and a second code: at most 15 + 5 + 15 bits.
        bits.Refill();
        const int code = TakeSymbol<kPretreeTableBits>(bits, pretree_);
        if (code < 0) return false;
        if (code <= 16) {
            lengths[i] = static_cast<uint8_t>((lengths[i] + 17 - code) % 17);
            ++i;
            continue;
        }
        int run = 0;
        uint8_t value = 0;
        if (code == 17) {
            run = 4 + int(bits.Take(4));
        } else if (code == 18) {
            run = 20 + int(bits.Take(5));
        } else {
            run = 4 + int(bits.Take(1));
            const int same = TakeSymbol<kPretreeTableBits>(bits, pretree_);
            if (same < 0 || same > 16) return false;
            value = static_cast<uint8_t>((lengths[i] + 17 - same) % 17);
        }
        // A run may not reach past the range it describes.
        if (run > end - i) run = end - i;
        std::memset(lengths + i, value, size_t(run));
        i += run;
    }
    return !bits.Overran();
}

[[gnu::always_inline]] inline bool LzxDecoder::DecodeChunkBody(std::span<const uint8_t> in, std::span<uint8_t> out) {
    const size_t n = out.size();
    if (n == 0 || n > kLzxChunkBytes) return false;
    mainLengths_.fill(0);
    lengthLengths_.fill(0);
    uint32_t r0 = 1, r1 = 1, r2 = 1;
    LzxBits reader(in);
    uint8_t* const dst = out.data();
    size_t pos = 0;

    while (pos < n) {
        reader.Refill();
        const uint32_t type = reader.Take(3);
        uint32_t blockSize = 0;
        if (reader.Take(1)) {
            blockSize = uint32_t(kLzxChunkBytes);
        } else {
            blockSize = reader.Take(16);
        }
        if (type < kVerbatim || type > kUncompressed || blockSize == 0) return false;

        if (type == kUncompressed) {
            if (reader.Overran()) return false;
            // The raw part starts at the next word boundary of the stream; an
            // already aligned stream skips a whole word of padding.
            size_t raw = reader.NextWordAfterConsumed();
            if (blockSize > n - pos || raw > in.size() || in.size() - raw < 12) return false;
            r0 = ReadLE32(&in[raw]);
            r1 = ReadLE32(&in[raw + 4]);
            r2 = ReadLE32(&in[raw + 8]);
            // Distance 0 would copy bytes not yet written.
            if (r0 == 0 || r1 == 0 || r2 == 0) return false;
            raw += 12;
            if (in.size() - raw < blockSize) return false;
            std::memcpy(dst + pos, &in[raw], blockSize);
            pos += blockSize;
            raw += blockSize + (blockSize & 1);
            reader.Restart(raw);
            continue;
        }

        if (type == kAligned) {
            reader.Refill();
            for (int i = 0; i < kAlignedSymbols; ++i) alignedLengths_[size_t(i)] = static_cast<uint8_t>(reader.Take(3));
            if (!aligned_.Build(alignedLengths_.data(), kAlignedSymbols, kAlignedTableBits)) return false;
        }
        if (!ReadLengths(reader, mainLengths_.data(), 0, 256)) return false;
        if (!ReadLengths(reader, mainLengths_.data(), 256, kMainSymbols)) return false;
        if (!main_.Build(mainLengths_.data(), kMainSymbols, kMainTableBits)) return false;
        if (!ReadLengths(reader, lengthLengths_.data(), 0, kLengthSymbols)) return false;
        if (!length_.Build(lengthLengths_.data(), kLengthSymbols, kLengthTableBits)) return false;

        // A block that claims more than the chunk holds ends with the chunk;
        // a match may run on into the next block.
        const size_t blockEnd = blockSize > n - pos ? n : pos + blockSize;
        const bool aligned = type == kAligned;
        // A copy of the reader the compiler can keep in registers.
        LzxBits bits = reader;
        while (pos < blockEnd) {
            // Enough bits for a whole match; a literal and the symbol after
            // it are decoded without refilling, a match after a literal
            // refills first.
            bits.Refill();
            uint32_t symbol = TakeAnySymbol<kMainTableBits>(bits, main_);
            if (symbol < 256) {
                dst[pos++] = static_cast<uint8_t>(symbol);
                if (pos == blockEnd) break;
                symbol = TakeAnySymbol<kMainTableBits>(bits, main_);
                if (symbol < 256) {
                    dst[pos++] = static_cast<uint8_t>(symbol);
                    continue;
                }
                bits.Refill();
            }
            if (symbol >= uint32_t(kMainSymbols)) return false;
            const uint32_t c = symbol - 256;
            size_t matchLength = (c & 7) + kMinMatch;
            if ((c & 7) == kLengthHeaderEscape) {
                // A code of no symbol gives a length past every chunk's end.
                matchLength += TakeAnySymbol<kLengthTableBits>(bits, length_);
            }
            const uint32_t slot = c >> 3;
            uint32_t distance = 0;
            if (slot == 0) {
                distance = r0;
            } else if (slot == 1) {
                distance = r1;
                r1 = r0;
                r0 = distance;
            } else if (slot == 2) {
                distance = r2;
                r2 = r0;
                r0 = distance;
            } else {
                const int extraBits = int(slot >> 1) - 1;
                const uint32_t base = (2u | (slot & 1)) << extraBits;
                uint32_t extra = 0;
                if (aligned && extraBits >= 3) {
                    bits.Refill();
                    extra = bits.Take(extraBits - 3) << 3;
                    const int low = TakeSymbol<kAlignedTableBits>(bits, aligned_);
                    if (low < 0) return false;
                    extra += uint32_t(low);
                } else {
                    extra = bits.Take(extraBits);
                }
                distance = base + extra - 2;
                r2 = r1;
                r1 = r0;
                r0 = distance;
            }
            // Nothing before the chunk's first byte, nothing past its end.
            if (distance == 0 || distance > pos || matchLength > n - pos) return false;
            if (distance >= 16 && n - pos >= matchLength + 16) [[likely]] {
                CopyFar(dst + pos, distance, matchLength);
            } else {
                CopyMatch(dst, pos, distance, matchLength, n);
            }
            pos += matchLength;
        }
        if (bits.Overran()) return false;
        reader = bits;
    }
    if (reader.Overran()) return false;
    UndoLzxE8Translation(out);
    return true;
}

bool LzxDecoder::DecodeChunkPortable(std::span<const uint8_t> in, std::span<uint8_t> out) {
    return DecodeChunkBody(in, out);
}

__attribute__((target("bmi2"))) bool LzxDecoder::DecodeChunkBmi2(std::span<const uint8_t> in,
                                                          std::span<uint8_t> out) {
    return DecodeChunkBody(in, out);
}

bool LzxDecoder::DecodeChunk(std::span<const uint8_t> in, std::span<uint8_t> out) {
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? DecodeChunkBmi2(in, out) : DecodeChunkPortable(in, out);
}

namespace {

// The call at i (p[i] == 0xE8) back to its relative target.
inline void UndoE8At(uint8_t* p, size_t i) {
    const int32_t value = static_cast<int32_t>(ReadLE32(p + i + 1));
    const int32_t position = static_cast<int32_t>(i);
    if (value >= -position && value < int32_t(kLzxE8TranslationSize)) {
        const int32_t relative = value < 0 ? value + int32_t(kLzxE8TranslationSize) : value - position;
        WriteLE32(p + i + 1, static_cast<uint32_t>(relative));
    }
}

// Calls found 32 bytes at a time; returns where the byte loop goes on. The
// four operand bytes after a call are never a call themselves, so the bits of
// a block's mask below the next possible call are dropped (the block after
// may hold operand bytes already rewritten: they are dropped the same way).
__attribute__((target("avx2,bmi"))) size_t UndoE8Wide(uint8_t* p, size_t end) {
    const __m256i e8 = _mm256_set1_epi8(static_cast<char>(0xE8));
    size_t next = 0;   // first position that may hold a call
    size_t block = 0;
    for (; block + 32 <= end; block += 32) {
        uint32_t mask = uint32_t(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + block)), e8)));
        if (next > block) mask = next - block >= 32 ? 0 : mask & (~0u << (next - block));
        while (mask != 0) {
            const size_t at = block + size_t(__builtin_ctz(mask));
            UndoE8At(p, at);
            next = at + 5;
            mask = next - block >= 32 ? 0 : mask & (~0u << (next - block));
        }
    }
    return std::max(next, block);
}

}  // namespace

void UndoLzxE8Translation(std::span<uint8_t> data) {
    const size_t n = data.size();
    if (n <= 10) return;
    uint8_t* p = data.data();
    const size_t end = n - 10;
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    for (size_t i = wide ? UndoE8Wide(p, end) : 0; i < end; ++i) {
        if (p[i] != 0xE8) {
            const void* found = std::memchr(p + i, 0xE8, end - i);
            if (!found) break;
            i = size_t(static_cast<const uint8_t*>(found) - p);
        }
        UndoE8At(p, i);
        i += 4;
    }
}

bool DecodeLzxChunk(std::span<const uint8_t> in, std::span<uint8_t> out) {
    auto decoder = std::make_unique<LzxDecoder>();
    return decoder->DecodeChunk(in, out);
}

}  // namespace codecs
