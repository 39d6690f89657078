#pragma once
// Canonical Huffman decoding of the LZX and XPRESS chunk decoders: codes of up
// to 16 bits read most significant bit first. A code no longer than the
// table's bits resolves in one lookup of the direct table; a longer one takes
// a second lookup in the small table that its first bits lead to. Both are
// filled in code order, which for codes read from the top bit is table order,
// so a build writes each entry once. Code-length sets that oversubscribe the
// code space, or carry a length above 16, are refused; an incomplete set is
// accepted (a compressor may leave the code space unfilled), and the unused
// codes decode to -1, as does every code of an empty set.

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

constexpr int kHuffmanMaxCodeBits = 16;
constexpr size_t kHuffmanMaxSymbols = 656;   // LZX main tree: 256 + 8 x 50 position slots
constexpr int kHuffmanMaxTableBits = 11;

class HuffmanTable {
public:
    // Entry of Lookup: a symbol (bits 8 and up) with the whole length of its
    // code (bits 0..4); kNoCode where no code matches.
    static constexpr uint32_t kLengthMask = 31;
    // The entry of a code no symbol has: length 0 and a symbol above every
    // tree's, so a decode loop may take it for a match and refuse it there.
    static constexpr uint32_t kNoCode = 0xFFFFu << 8;

    // lengths[0..count): 0 = symbol unused. tableBits 1..kHuffmanMaxTableBits.
    // False when the set oversubscribes, a length passes 16, or count is too big.
    bool Build(const uint8_t* lengths, size_t count, int tableBits);

    // top: the stream's next bits from bit 63 down (at least 16 of them
    // real). The entry of the code they start with.
    uint32_t Lookup(uint64_t top) const { return LookupIn(top, tableBits_); }
    // The same where the caller built the table with TableBits: a constant
    // shift in the decode loops.
    template <int TableBits>
    uint32_t Lookup(uint64_t top) const {
        return LookupIn(top, TableBits);
    }

    // next16: the next 16 bits of the stream, first bit in bit 15. Returns the
    // symbol and sets codeBits, or -1 when no code matches.
    int Decode(uint32_t next16, int& codeBits) const {
        const uint32_t entry = Lookup(uint64_t{next16} << 48);
        codeBits = int(entry & kLengthMask);
        return codeBits == 0 ? -1 : int(entry >> 8);
    }

private:
    // Entry that leads to a second table: its start (bits 8 and up) and index
    // bits (bits 0..4); with 0 index bits the long code is found by walking
    // the lengths instead (only a sparse, incomplete code needs more room
    // for second tables than the capacity leaves).
    static constexpr uint32_t kLink = 0x80;
    static constexpr size_t kCapacity = (size_t{1} << kHuffmanMaxTableBits) + 4096;

    uint32_t LookupIn(uint64_t top, int tableBits) const {
        uint32_t entry = table_[size_t(top >> (64 - tableBits))];
        if (entry & kLink) [[unlikely]] {
            const int subBits = int(entry & kLengthMask);
            if (subBits == 0) return LookupSlow(top);
            entry = table_[(entry >> 8) + size_t((top << tableBits) >> (64 - subBits))];
        }
        return entry;
    }
    uint32_t LookupSlow(uint64_t top) const;

    int tableBits_ = 1;
    std::array<uint32_t, kCapacity> table_{};
    std::array<uint32_t, kHuffmanMaxCodeBits + 1> firstCode_{};   // canonical first code of each length
    std::array<uint16_t, kHuffmanMaxCodeBits + 1> lengthCount_{};
    std::array<uint16_t, kHuffmanMaxCodeBits + 1> sortedStart_{};  // index of each length's first symbol
    std::array<uint16_t, kHuffmanMaxSymbols> sorted_{};           // symbols by code length, then value
};

}  // namespace codecs
