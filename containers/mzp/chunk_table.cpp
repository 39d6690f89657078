/*
 * Helpers for the bit-packed chunk table: bit widths, reading and writing fields of any width
 * least-significant bit first, and reading the table in pieces.
 */
#include "containers/mzp/chunk_table.h"

#include <algorithm>
#include <new>

namespace containers {

// Number of bits needed to hold v: 0 for 0, 3 for 5.
uint32_t BitWidth(uint64_t v) {
    uint32_t bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

uint64_t GetPackedBits(const std::vector<uint8_t>& table, uint64_t firstBit, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t bit = firstBit + i;
        // Bits past the end of the table read as 0.
        if (bit / 8 >= table.size()) break;
        if (table[size_t(bit / 8)] & (1u << (bit % 8))) value |= uint64_t(1) << i;
    }
    return value;
}

void SetPackedBits(std::vector<uint8_t>& table, uint64_t firstBit, uint32_t width, uint64_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t bit = firstBit + i;
        // Bits past the end of the table are dropped.
        if (bit / 8 >= table.size()) return;
        uint8_t& byte = table[size_t(bit / 8)];
        const uint8_t mask = uint8_t(1u << (bit % 8));
        if ((value >> i) & 1) byte |= mask;
        else byte &= uint8_t(~mask);
    }
}

bool ReadTableGrowing(std::vector<uint8_t>& out, uint64_t offset, uint64_t total,
                      const std::function<bool(uint64_t offset, uint8_t* out, size_t n)>& read) {
    // Grows the buffer a MiB at a time, so a declared total larger than the file fails at a short
    // read before all of it is allocated. On failure out keeps whatever was read.
    constexpr uint64_t kPieceBytes = 1u << 20;
    out.clear();
    try {
        while (out.size() < total) {
            const size_t have = out.size();
            const size_t piece = size_t(std::min<uint64_t>(kPieceBytes, total - have));
            out.resize(have + piece);
            if (!read(offset + have, out.data() + have, piece)) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace containers
