#include "codecs/huffman_table.h"

#include <algorithm>
#include <cstring>

namespace codecs {
namespace {

// span (a power of two) copies of entry: four at a time from four on.
inline void Fill(uint32_t* to, size_t span, uint32_t entry) {
    if (span < 4) {
        for (size_t i = 0; i < span; ++i) to[i] = entry;
        return;
    }
    const uint32_t four[4] = {entry, entry, entry, entry};
    for (size_t i = 0; i < span; i += 4) std::memcpy(to + i, four, sizeof four);
}

}  // namespace

bool HuffmanTable::Build(const uint8_t* lengths, size_t count, int tableBits) {
    if (count > kHuffmanMaxSymbols || tableBits < 1 || tableBits > kHuffmanMaxTableBits) return false;
    tableBits_ = tableBits;
    // Four sets of counters, summed after: one set would make every symbol
    // wait for the previous one's store to the same counter. Groups of eight
    // unused symbols, common in the big trees, are skipped whole.
    uint32_t counts[4][32] = {};
    uint32_t tooLong = 0;
    size_t s = 0;
    for (; s + 8 <= count; s += 8) {
        uint64_t group;
        std::memcpy(&group, lengths + s, 8);
        if (group == 0) continue;
        for (size_t j = 0; j < 8; ++j) {
            tooLong |= uint32_t(lengths[s + j] > kHuffmanMaxCodeBits);
            ++counts[j & 3][lengths[s + j] & 31];
        }
    }
    for (; s < count; ++s) {
        tooLong |= uint32_t(lengths[s] > kHuffmanMaxCodeBits);
        ++counts[s & 3][lengths[s] & 31];
    }
    if (tooLong) return false;
    for (int len = 0; len <= kHuffmanMaxCodeBits; ++len)
        lengthCount_[len] = uint16_t(counts[0][len] + counts[1][len] + counts[2][len] + counts[3][len]);
    // Kraft sum in units of 2^-16.
    uint32_t used = 0;
    for (int len = 1; len <= kHuffmanMaxCodeBits; ++len)
        used += uint32_t{lengthCount_[len]} << (kHuffmanMaxCodeBits - len);
    if (used > (1u << kHuffmanMaxCodeBits)) return false;

    uint32_t code = 0;
    uint16_t start = 0;
    for (int len = 1; len <= kHuffmanMaxCodeBits; ++len) {
        code = len == 1 ? 0 : (code + lengthCount_[len - 1]) << 1;
        firstCode_[len] = code;
        sortedStart_[len] = start;
        start = static_cast<uint16_t>(start + lengthCount_[len]);
    }
    const size_t coded = start;
    std::array<uint16_t, kHuffmanMaxCodeBits + 1> next = sortedStart_;
    for (size_t at = 0; at < count; at += 8) {
        const size_t groupEnd = std::min(count, at + 8);
        if (groupEnd - at == 8) {
            uint64_t group;
            std::memcpy(&group, lengths + at, 8);
            if (group == 0) continue;
        }
        for (size_t k = at; k < groupEnd; ++k)
            if (lengths[k] != 0) sorted_[next[lengths[k]]++] = static_cast<uint16_t>(k);
    }

    // Codes read from the top bit fill the direct table in code order: each
    // short code the next 2^(tableBits - length) entries.
    const size_t directSize = size_t{1} << tableBits;
    uint32_t* const table = table_.data();
    size_t at = 0;
    size_t k = 0;
    for (int len = 1; len <= tableBits; ++len) {
        const size_t span = size_t{1} << (tableBits - len);
        for (uint32_t i = 0; i < lengthCount_[len]; ++i, ++k) {
            Fill(table + at, span, uint32_t{sorted_[k]} << 8 | uint32_t(len));
            at += span;
        }
    }
    // The long codes, in code order, share direct entries: each entry's codes
    // go to a table indexed by the bits after the first tableBits, as many
    // as its longest code needs.
    const int tailBits = kHuffmanMaxCodeBits - tableBits;
    uint32_t units = uint32_t(at) << tailBits;   // code space used so far, in 2^-16
    size_t free = directSize;
    while (k < coded) {
        const size_t prefix = units >> tailBits;
        const uint32_t prefixEnd = uint32_t(prefix + 1) << tailBits;
        size_t last = k;
        uint32_t u = units;
        while (last < coded && u < prefixEnd) u += 1u << (kHuffmanMaxCodeBits - lengths[sorted_[last++]]);
        const int longest = lengths[sorted_[last - 1]];
        const int subBits = longest - tableBits;
        const size_t subSize = size_t{1} << subBits;
        if (free + subSize > kCapacity) {
            table[prefix] = kLink;   // walked by LookupSlow
        } else {
            table[prefix] = uint32_t(free) << 8 | kLink | uint32_t(subBits);
            size_t pos = free;
            for (size_t m = k; m < last; ++m) {
                const int len = lengths[sorted_[m]];
                const size_t span = size_t{1} << (longest - len);
                Fill(table + pos, span, uint32_t{sorted_[m]} << 8 | uint32_t(len));
                pos += span;
            }
            std::fill(table + pos, table + free + subSize, kNoCode);
            free += subSize;
        }
        units = u;
        k = last;
    }
    const size_t reached = (size_t(units) + (size_t{1} << tailBits) - 1) >> tailBits;
    std::fill(table + reached, table + directSize, kNoCode);
    return true;
}

uint32_t HuffmanTable::LookupSlow(uint64_t top) const {
    const uint32_t next16 = uint32_t(top >> 48);
    for (int len = tableBits_ + 1; len <= kHuffmanMaxCodeBits; ++len) {
        const uint32_t code = next16 >> (kHuffmanMaxCodeBits - len);
        // Codes below a length's first code are prefixes of shorter codes,
        // already ruled out by the direct table.
        if (code >= firstCode_[len] && code - firstCode_[len] < lengthCount_[len])
            return uint32_t{sorted_[sortedStart_[len] + (code - firstCode_[len])]} << 8 | uint32_t(len);
    }
    return kNoCode;
}

}  // namespace codecs
