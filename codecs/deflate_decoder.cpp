#include "codecs/deflate_decoder.h"

#include <array>
#include <cstring>

#include "codecs/byte_order.h"
#include "codecs/deflate_format.h"

namespace codecs {
namespace {

// A table entry: bits 0-7 the bits the entry consumes in all (its code and,
// for a length or distance, the extra bits behind it), bits 8-11 for a
// symbol its code's own bits (where a length's or distance's extra bits
// start) and for a link the subtable's index bits, bits 12-15 flags, bits
// 16-31 the value: literal byte, length or distance base, subtable start.
// Folding the extra bits in lets one shift consume a whole length or
// distance.
constexpr uint32_t kInvalid = 0x1000;
constexpr uint32_t kEnd = 0x2000;
constexpr uint32_t kLink = 0x4000;
constexpr uint32_t kLiteral = 0x8000;
constexpr uint32_t kInvalidEntry = kInvalid;

constexpr uint32_t Entry(uint32_t value, uint32_t flags, uint32_t codeBits, uint32_t extraBits) {
    return value << 16 | flags | codeBits << 8 | (codeBits + extraBits);
}

// The extra bits of a length or distance entry, from the bits as they were
// before the entry was consumed.
inline uint32_t ExtraValue(uint64_t before, uint32_t e) {
    return static_cast<uint32_t>((before & ((uint64_t{1} << (e & 0xFF)) - 1)) >> ((e >> 8) & 0xF));
}

enum class CodeKind { LitLen, Distance, CodeLength };

// Each symbol's entry as it would be for a code of no bits: the code's
// length adds to its own bits and to the bits consumed alike, so a table
// build makes an entry with one load and one add.
template <CodeKind kind>
constexpr auto kEntryBases = [] {
    std::array<uint32_t, kind == CodeKind::LitLen     ? kDeflateFixedLitLenCodes
                         : kind == CodeKind::Distance ? 32
                                                      : kDeflateCodeLengthCodes>
        bases{};
    for (unsigned symbol = 0; symbol < bases.size(); ++symbol) {
        uint32_t& e = bases[symbol];
        switch (kind) {
            case CodeKind::LitLen:
                if (symbol < 256) {
                    e = Entry(symbol, kLiteral, 0, 0);
                } else if (symbol == 256) {
                    e = Entry(0, kEnd, 0, 0);
                } else if (symbol < 257 + kDeflateLengthCodes) {
                    e = Entry(kDeflateLengthBase[symbol - 257], 0, 0, kDeflateLengthExtra[symbol - 257]);
                } else {
                    e = Entry(0, kInvalid, 0, 0);
                }
                break;
            case CodeKind::Distance:
                e = symbol < kDeflateDistanceCodes
                        ? Entry(kDeflateDistanceBase[symbol], 0, 0, kDeflateDistanceExtra[symbol])
                        : Entry(0, kInvalid, 0, 0);
                break;
            case CodeKind::CodeLength:
                // Their extra bits are read apart: the symbol decides how many.
                e = Entry(symbol, 0, 0, 0);
                break;
        }
    }
    return bases;
}();

// symbol is below the count of lengths BuildTable was given, which is at
// most the size of its kind's bases.
template <CodeKind kind>
uint32_t SymbolEntry(unsigned symbol, unsigned bits) {
    return kEntryBases<kind>[symbol] + (bits << 8 | bits);
}

constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned b = 0; b < 8; ++b) r[i] |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
    return r;
}();

// The code's bits (at most 15) in the order the stream sends them.
unsigned Reverse(unsigned code, unsigned bits) {
    const unsigned r = unsigned{kReversedBytes[code & 0xFF]} << 8 | kReversedBytes[(code >> 8) & 0xFF];
    return r >> (16 - bits);
}

// Builds a canonical Huffman decoding table from code lengths. Accepts what
// zlib accepts: a complete code, no code at all, or (except for the
// code-length code) a single code of one bit. Returns false otherwise.
template <CodeKind kind>
bool BuildTable(const uint8_t* lengths, unsigned count, uint32_t* table, unsigned tableSize,
                unsigned primaryBits) {
    // The symbols are taken in four quarters side by side, each with its
    // own counters: one set would make every symbol wait for the store of
    // the previous one of its length. The quarters' counts also place each
    // quarter's symbols after those of the quarters before it.
    const unsigned quarter = count / 4;
    unsigned quarterCounts[4][kDeflateMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < quarter; ++s)
        for (unsigned q = 0; q < 4; ++q) ++quarterCounts[q][lengths[q * quarter + s]];
    for (unsigned s = 4 * quarter; s < count; ++s) ++quarterCounts[3][lengths[s]];
    unsigned counts[kDeflateMaxCodeBits + 1];
    for (unsigned len = 0; len <= kDeflateMaxCodeBits; ++len)
        counts[len] = quarterCounts[0][len] + quarterCounts[1][len] + quarterCounts[2][len] + quarterCounts[3][len];
    counts[0] = 0;
    int left = 1;
    unsigned maxLen = 0;
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(counts[len]);
        if (left < 0) return false;   // oversubscribed
        if (counts[len]) maxLen = len;
    }
    if (left > 0 && maxLen != 0 && (kind == CodeKind::CodeLength || maxLen != 1)) return false;   // incomplete

    const unsigned primarySize = 1u << primaryBits;
    // A complete code writes every entry it can reach; no code at all, or a
    // single code of one bit, leaves entries that must read as invalid.
    if (left > 0)
        for (unsigned i = 0; i < primarySize; ++i) table[i] = kInvalidEntry;
    if (maxLen == 0) return true;

    // The symbols in canonical order: by code length, then by value.
    // Unused symbols are sorted too, into a slot past the coded ones, so
    // that the loop has no branch.
    unsigned offset[4][kDeflateMaxCodeBits + 1];
    unsigned start = 0;
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len)
        for (unsigned q = 0; q < 4; ++q) {
            offset[q][len] = start;
            start += quarterCounts[q][len];
        }
    for (unsigned q = 0; q < 4; ++q) offset[q][0] = start;
    uint16_t sorted[kDeflateFixedLitLenCodes + 1];
    for (unsigned s = 0; s < quarter; ++s)
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned symbol = q * quarter + s;
            const unsigned len = lengths[symbol];
            sorted[offset[q][len]] = static_cast<uint16_t>(symbol);
            offset[q][len] += len != 0;
        }
    for (unsigned s = 4 * quarter; s < count; ++s) {
        const unsigned len = lengths[s];
        sorted[offset[3][len]] = static_cast<uint16_t>(s);
        offset[3][len] += len != 0;
    }

    unsigned code = 0;
    unsigned next = 0;
    if (left > 0) {
        // The one code of one bit: every other entry.
        for (unsigned k = 0; k < counts[1]; ++k, ++code) {
            const uint32_t e = SymbolEntry<kind>(sorted[next++], 1);
            for (unsigned i = Reverse(code, 1); i < primarySize; i += 2) table[i] = e;
        }
        return true;
    }
    // A code of len bits fills every 2^len-th entry from its own. Entries
    // [0, 2^len) are complete once the codes of len bits are in; doubling
    // that span before the next length repeats them where they belong, and
    // the codes of the next length land in entries no shorter code holds.
    for (unsigned len = 1; len <= primaryBits; ++len, code <<= 1) {
        if (len > 1) std::memcpy(table + (1u << (len - 1)), table, sizeof(uint32_t) << (len - 1));
        const unsigned n = len <= maxLen ? counts[len] : 0;
        for (unsigned k = 0; k < n; ++k, ++code) table[Reverse(code, len)] = SymbolEntry<kind>(sorted[next++], len);
    }
    // Longer codes: in canonical order those sharing their first primary
    // bits come together, and each such prefix gets one subtable.
    const unsigned subBits = maxLen > primaryBits ? maxLen - primaryBits : 0;
    const unsigned subSize = 1u << subBits;
    unsigned nextSub = primarySize;
    unsigned lastPrefix = primarySize;
    uint32_t* sub = nullptr;
    for (unsigned len = primaryBits + 1; len <= maxLen; ++len, code <<= 1) {
        const unsigned subLen = len - primaryBits;
        for (unsigned k = 0; k < counts[len]; ++k, ++code) {
            const unsigned rev = Reverse(code, len);
            const unsigned prefix = rev & (primarySize - 1);
            if (prefix != lastPrefix) {
                if (nextSub + subSize > tableSize) return false;
                table[prefix] = Entry(nextSub, kLink, subBits, primaryBits - subBits);
                sub = table + nextSub;
                nextSub += subSize;
                lastPrefix = prefix;
            }
            const uint32_t e = SymbolEntry<kind>(sorted[next++], subLen);
            for (unsigned i = rev >> primaryBits; i < subSize; i += 1u << subLen) sub[i] = e;
        }
    }
    return true;
}

struct FixedTables {
    DeflateHuffmanTables tables;
    FixedTables() {
        uint8_t lengths[kDeflateFixedLitLenCodes];
        for (int i = 0; i < 144; ++i) lengths[i] = 8;
        for (int i = 144; i < 256; ++i) lengths[i] = 9;
        for (int i = 256; i < 280; ++i) lengths[i] = 7;
        for (int i = 280; i < 288; ++i) lengths[i] = 8;
        BuildTable<CodeKind::LitLen>(lengths, kDeflateFixedLitLenCodes, tables.litLen,
                   DeflateHuffmanTables::kLitLenEntries, DeflateHuffmanTables::kLitLenPrimaryBits);
        uint8_t distances[32];
        for (auto& d : distances) d = 5;
        BuildTable<CodeKind::Distance>(distances, 32, tables.distance, DeflateHuffmanTables::kDistanceEntries,
                   DeflateHuffmanTables::kDistancePrimaryBits);
    }
};

const DeflateHuffmanTables& Fixed() {
    static const FixedTables fixed;
    return fixed.tables;
}

// For a match distance below 8, the step of its word copies: the largest
// multiple of the distance not above 8.
constexpr uint8_t kPatternStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// Where the fast loop stopped.
enum class FastEnd { Room, EndOfBlock, Invalid };

// The bit buffer and positions the fast loop takes over and hands back.
struct FastState {
    uint64_t bits;
    unsigned bitCount;
    const uint8_t* in;
    uint8_t* out;
};

// The main loop of a Huffman block while far from both buffers' ends.
// Compiled twice on x86-64: with BMI2 its variable shifts and masks are one
// instruction each.
template <bool kBmi2>
[[gnu::always_inline]] inline FastEnd FastCodes(const DeflateHuffmanTables& t, const uint8_t* inEnd,
                                                uint8_t* outStart, uint8_t* outEnd, FastState& state) {
    constexpr unsigned kLitBits = DeflateHuffmanTables::kLitLenPrimaryBits;
    constexpr unsigned kDistBits = DeflateHuffmanTables::kDistancePrimaryBits;
    constexpr uint64_t kLitMask = (uint64_t{1} << kLitBits) - 1;
    constexpr uint64_t kDistMask = (uint64_t{1} << kDistBits) - 1;
    // Output one turn may touch: four literals, the longest match and the
    // overshoot of 32-byte copies.
    constexpr size_t kFastOutRoom = 4 + kDeflateMaxMatch + 32;
    const uint32_t* litLen = t.litLen;
    const uint32_t* distance = t.distance;
    uint64_t bits = state.bits;
    // Only the low 6 bits count: consuming subtracts whole entries, whose
    // upper bits never borrow into them.
    uint32_t bitCount = state.bitCount;
    const uint8_t* in = state.in;
    uint8_t* out = state.out;
    auto leave = [&](FastEnd how) {
        state.bits = bits;
        state.bitCount = bitCount & 63;
        state.in = in;
        state.out = out;
        return how;
    };

    // The fast loop runs while whole words of input can be loaded and the
    // output has room for one turn. A refill leaves 56-63 bits: four
    // literals and the primary index of the next symbol, or a length (at
    // most 15 + 5 bits) and the primary index of its distance. A match
    // refills again between its length and its distance (the distance's
    // entry is looked up from the bits before, so that its load does not
    // wait for the refill), which leaves at least 28 bits after the
    // distance (at most 15 + 13): enough to look up the next symbol before
    // a third refill, which is then off the path from one entry to the
    // next. The next symbol's entry is always looked up before the current
    // one's bytes are stored, so its load overlaps the stores and the match
    // copy; a refill keeps the low bits it was looked up from.
    auto refill = [&] {
        bits |= ReadLE64(in) << (bitCount & 63);
        in += 7 - ((bitCount >> 3) & 7);
        bitCount |= 56;
    };
    auto consume = [&](uint32_t e) {
        bits >>= e & 63;
        bitCount -= e;
    };
    // A turn refills at most twice, each reading 8 bytes and moving on at
    // most 7: 16 bytes leave room for a turn, and 24 for the refill before
    // the first turn as well.
    if (static_cast<size_t>(inEnd - in) >= 24 && static_cast<size_t>(outEnd - out) >= kFastOutRoom) {
        const uint8_t* const inLast = inEnd - 16;
        uint8_t* const outLast = outEnd - kFastOutRoom;
        auto fast = [&] { return in <= inLast && out <= outLast; };
        refill();
        uint32_t e = litLen[bits & kLitMask];
        do {
            // Every entry consumes its bits (a link its primary bits), so
            // that happens before the branch on its kind, and so does the
            // lookup of the entry after a literal: after a mispredicted
            // branch it is already under way.
            uint64_t before = bits;
            consume(e);
            const uint32_t next = litLen[bits & kLitMask];
            if (e & kLiteral) {
                // Up to three more literals (a primary entry holds at most
                // 11 bits), and the entry after them.
                *out++ = static_cast<uint8_t>(e >> 16);
                e = next;
                auto literal = [&] {
                    consume(e);
                    const uint8_t byte = static_cast<uint8_t>(e >> 16);
                    e = litLen[bits & kLitMask];
                    *out++ = byte;
                };
                if (e & kLiteral) {
                    literal();
                    if (e & kLiteral) {
                        literal();
                        if (e & kLiteral) literal();
                    }
                }
                refill();
                continue;
            }
            if (e & (kLink | kEnd | kInvalid)) {
                if (e & kInvalid) return leave(FastEnd::Invalid);
                if (e & kEnd) return leave(FastEnd::EndOfBlock);
                e = litLen[(e >> 16) + (bits & ((uint64_t{1} << ((e >> 8) & 0xF)) - 1))];
                before = bits;
                consume(e);
                if (e & kLiteral) {
                    *out++ = static_cast<uint8_t>(e >> 16);
                    refill();
                    e = litLen[bits & kLitMask];
                    continue;
                }
                if (e & kInvalid) return leave(FastEnd::Invalid);
                if (e & kEnd) return leave(FastEnd::EndOfBlock);
            }
            // The extra bits: what the shift dropped, above the code.
            auto extra = [&](uint64_t from, uint32_t entry) {
#if defined(__x86_64__)
                if constexpr (kBmi2) {
                    // BZHI keeps the low (entry & 0xFF) bits in one step,
                    // off the chain of the shifted buffer. The compiler
                    // does not find it here by itself.
                    uint64_t low;
                    asm("bzhi %2, %1, %0" : "=r"(low) : "r"(from), "r"(uint64_t{entry}));
                    return static_cast<size_t>(low >> ((entry >> 8) & 63));
                }
#endif
                const uint64_t dropped = from ^ (bits << (entry & 63));
                return static_cast<size_t>(dropped >> ((entry >> 8) & 63));
            };
            const size_t length = (e >> 16) + extra(before, e);
            uint32_t d = distance[bits & kDistMask];
            refill();
            if (d & (kLink | kInvalid)) {
                if (d & kLink) {
                    bits >>= kDistBits;
                    bitCount -= kDistBits;
                    d = distance[(d >> 16) + (bits & ((uint64_t{1} << ((d >> 8) & 0xF)) - 1))];
                }
                if (d & kInvalid) return leave(FastEnd::Invalid);
            }
            before = bits;
            consume(d);
            const size_t dist = (d >> 16) + extra(before, d);
            if (dist > static_cast<size_t>(out - outStart)) return leave(FastEnd::Invalid);
            e = litLen[bits & kLitMask];
            refill();
            const uint8_t* from = out - dist;
            uint8_t* const end = out + length;
            // Whole-word copies may run up to 31 bytes past the match; the
            // room check leaves that slack, and later bytes overwrite it.
            if (dist >= 8) {
                // Most matches are short: 32 bytes without a branch. Whole
                // words rather than wider moves: a source just written by
                // earlier words (or literals) is read back sooner.
                do {
                    std::memcpy(out, from, 8);
                    std::memcpy(out + 8, from + 8, 8);
                    std::memcpy(out + 16, from + 16, 8);
                    std::memcpy(out + 24, from + 24, 8);
                    from += 32;
                } while ((out += 32) < end);
            } else if (dist == 1) {
                const uint64_t v = uint64_t{*from} * 0x0101010101010101u;
                do {
                    std::memcpy(out, &v, 8);
                    std::memcpy(out + 8, &v, 8);
                    std::memcpy(out + 16, &v, 8);
                    std::memcpy(out + 24, &v, 8);
                } while ((out += 32) < end);
            } else {
                // The dist bytes before out repeat: spread them over a word
                // and store it at steps of the largest multiple of dist that
                // fits in 8 bytes, so every word starts in phase.
                const unsigned shift = static_cast<unsigned>(dist) * 8;
                uint64_t v = ReadLE64(from) & ((uint64_t{1} << shift) - 1);
                v |= v << shift;
                if (dist < 4) v |= v << (2 * shift);
                const size_t step = kPatternStep[dist];
                do {
                    WriteLE64(out, v);
                    WriteLE64(out + step, v);
                    WriteLE64(out + 2 * step, v);
                    WriteLE64(out + 3 * step, v);
                } while ((out += 4 * step) < end);
            }
            out = end;
        } while (fast());
    }

    return leave(FastEnd::Room);
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) FastEnd FastCodesBmi2(const DeflateHuffmanTables& t, const uint8_t* inEnd,
                                                      uint8_t* outStart, uint8_t* outEnd, FastState& state) {
    return FastCodes<true>(t, inEnd, outStart, outEnd, state);
}
#endif

FastEnd FastCodesPlain(const DeflateHuffmanTables& t, const uint8_t* inEnd, uint8_t* outStart, uint8_t* outEnd,
                       FastState& state) {
    return FastCodes<false>(t, inEnd, outStart, outEnd, state);
}

// The bit buffer of the careful paths. It holds bitCount valid bits from the
// low end; bits above them may hold the next input bits already (the fast
// refill loads whole words), never anything else. A plain value, so that a
// loop may work on a local copy that the compiler keeps in registers: the
// byte stores of the loops around it could alias any member it reads.
struct BitReader {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint64_t bits = 0;
    unsigned bitCount = 0;
    size_t overrun = 0;

    // Tops the buffer up to 56-63 bits; past the input it adds 0xFF bytes
    // and counts them, so reading them can be detected.
    void Refill() {
        if (static_cast<size_t>(inEnd - in) >= 8) {
            // A whole word; the bits above the count are the bytes at in.
            bits |= ReadLE64(in) << bitCount;
            in += (63 - bitCount) >> 3;
            bitCount |= 56;
            return;
        }
        while (bitCount < 56) {
            uint64_t byte;
            if (in < inEnd) {
                byte = *in++;
            } else {
                byte = 0xFF;
                ++overrun;
            }
            bits |= byte << bitCount;
            bitCount += 8;
        }
    }
    // True once bits beyond the input were consumed.
    bool PastEnd() const { return overrun * 8 > bitCount; }
    uint32_t Take(unsigned n) {
        uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        bitCount -= n;
        return v;
    }
    // The entry of the next symbol, through its subtable when it has one;
    // consumes only the primary bits of a link. Needs 15 bits.
    uint32_t Lookup(const uint32_t* table, unsigned primaryBits) {
        uint32_t e = table[bits & ((1u << primaryBits) - 1)];
        if (e & kLink) {
            Take(primaryBits);
            e = table[(e >> 16) + (bits & ((1u << ((e >> 8) & 0xF)) - 1))];
        }
        return e;
    }
    // Consumes an entry's bits; returns its value with the extra bits added.
    uint32_t Consume(uint32_t e) {
        const uint64_t before = bits;
        Take(e & 0xFF);
        return (e >> 16) + ExtraValue(before, e);
    }
};

// The decoding state of one call.
class Inflater {
public:
    Inflater(const uint8_t* in, size_t inSize, uint8_t* out, size_t room)
        : inStart_(in), r_{in, in + inSize}, outStart_(out), out_(out), outEnd_(out + room) {}

    bool Run(const DeflateBlockTypeCodes& codes, DeflateHuffmanTables& scratch);
    size_t Produced() const { return static_cast<size_t>(out_ - outStart_); }
    // Input bytes the stream occupied: whole unused bytes go back.
    size_t Consumed() const { return static_cast<size_t>(r_.in - inStart_) + r_.overrun - r_.bitCount / 8; }

private:
    bool Stored();
    bool ReadDynamicTables(DeflateHuffmanTables& t);
    bool Codes(const DeflateHuffmanTables& t);

    const uint8_t* inStart_;
    BitReader r_;
    uint8_t* outStart_;
    uint8_t* out_;
    uint8_t* outEnd_;
};

bool Inflater::Run(const DeflateBlockTypeCodes& codes, DeflateHuffmanTables& scratch) {
    for (;;) {
        r_.Refill();
        const uint32_t last = r_.Take(1);
        const uint32_t type = r_.Take(2);
        if (r_.PastEnd()) return false;
        bool ok;
        if (type == codes.stored) {
            ok = Stored();
        } else if (type == codes.fixed) {
            ok = Codes(Fixed());
        } else if (type == codes.dynamic) {
            ok = ReadDynamicTables(scratch) && Codes(scratch);
        } else {
            ok = false;   // code 3, or a code of another variant
        }
        if (!ok || r_.PastEnd()) return false;
        if (last) return true;
    }
}

bool Inflater::Stored() {
    r_.Take(r_.bitCount & 7);
    r_.Refill();
    const uint32_t len = r_.Take(16);
    const uint32_t nlen = r_.Take(16);
    if (r_.PastEnd() || (len ^ 0xFFFF) != nlen) return false;
    if (len > static_cast<size_t>(outEnd_ - out_)) return false;
    uint32_t left = len;
    // The buffer is byte aligned here: its whole bytes come first.
    while (left > 0 && r_.bitCount >= 8) {
        *out_++ = static_cast<uint8_t>(r_.Take(8));
        --left;
    }
    if (r_.PastEnd()) return false;
    if (left == 0) return true;
    // The buffer is empty now; bits it may hold above its count are the
    // bytes copied next.
    r_.bits = 0;
    r_.bitCount = 0;
    if (left > static_cast<size_t>(r_.inEnd - r_.in)) return false;
    std::memcpy(out_, r_.in, left);
    out_ += left;
    r_.in += left;
    return true;
}

bool Inflater::ReadDynamicTables(DeflateHuffmanTables& t) {
    BitReader r = r_;
    r.Refill();
    const unsigned nlen = r.Take(5) + 257;
    const unsigned ndist = r.Take(5) + 1;
    const unsigned ncode = r.Take(4) + 4;
    // RFC 1951 defines only 286 literal/length and 30 distance codes.
    if (nlen > kDeflateLitLenCodes || ndist > kDeflateDistanceCodes) return false;
    uint8_t codeLengths[kDeflateCodeLengthCodes] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        r.Refill();
        codeLengths[kDeflateCodeLengthOrder[i]] = static_cast<uint8_t>(r.Take(3));
    }
    if (r.PastEnd()) return false;
    uint32_t codeLengthTable[1 << kDeflateMaxCodeLengthBits];
    if (!BuildTable<CodeKind::CodeLength>(codeLengths, kDeflateCodeLengthCodes, codeLengthTable,
                    1 << kDeflateMaxCodeLengthBits, kDeflateMaxCodeLengthBits))
        return false;

    uint8_t lengths[kDeflateLitLenCodes + kDeflateDistanceCodes];
    const unsigned total = nlen + ndist;
    unsigned n = 0;
    // The code-length code has no subtables (its codes fit the table's 7
    // bits) and no extra bits in its entries. Reading past the input is
    // checked once after the loop: the loop ends after total symbols
    // whatever the bits, and bits past the input read as 0xFF bytes.
    while (n < total) {
        r.Refill();
        const uint32_t e = codeLengthTable[r.bits & ((1u << kDeflateMaxCodeLengthBits) - 1)];
        if (e & kInvalid) return false;
        r.Take(e & 0xFF);
        const unsigned symbol = e >> 16;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0) return false;   // nothing to repeat
            value = lengths[n - 1];
            repeat = 3 + r.Take(2);
        } else if (symbol == 17) {
            repeat = 3 + r.Take(3);
        } else {
            repeat = 11 + r.Take(7);
        }
        if (repeat > total - n) return false;
        std::memset(lengths + n, value, repeat);
        n += repeat;
    }
    if (r.PastEnd()) return false;
    r_ = r;
    if (lengths[kDeflateEndOfBlock] == 0) return false;   // a block must be able to end
    return BuildTable<CodeKind::LitLen>(lengths, nlen, t.litLen, DeflateHuffmanTables::kLitLenEntries,
                      DeflateHuffmanTables::kLitLenPrimaryBits) &&
           BuildTable<CodeKind::Distance>(lengths + nlen, ndist, t.distance, DeflateHuffmanTables::kDistanceEntries,
                      DeflateHuffmanTables::kDistancePrimaryBits);
}

bool Inflater::Codes(const DeflateHuffmanTables& t) {
    constexpr unsigned kLitBits = DeflateHuffmanTables::kLitLenPrimaryBits;
    constexpr unsigned kDistBits = DeflateHuffmanTables::kDistancePrimaryBits;
    const uint32_t* litLen = t.litLen;
    const uint32_t* distance = t.distance;
    FastState state{r_.bits, r_.bitCount, r_.in, out_};
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    const FastEnd end = bmi2 ? FastCodesBmi2(t, r_.inEnd, outStart_, outEnd_, state)
                             : FastCodesPlain(t, r_.inEnd, outStart_, outEnd_, state);
#else
    const FastEnd end = FastCodesPlain(t, r_.inEnd, outStart_, outEnd_, state);
#endif
    r_.bits = state.bits;
    r_.bitCount = state.bitCount;
    r_.in = state.in;
    out_ = state.out;
    if (end == FastEnd::Invalid) return false;
    if (end == FastEnd::EndOfBlock) return true;

    // Careful loop for the last bytes of input and output, on local copies
    // of the state (see BitReader), handed back however it ends.
    BitReader r = r_;
    uint8_t* out = out_;
    const bool ok = [&] {
        for (;;) {
            r.Refill();
            if (r.PastEnd()) return false;
            const uint32_t e = r.Lookup(litLen, kLitBits);
            if (e & kLiteral) {
                if (out == outEnd_) return false;
                r.Take(e & 0xFF);
                *out++ = static_cast<uint8_t>(e >> 16);
                continue;
            }
            if (e & kInvalid) return false;
            if (e & kEnd) {
                r.Consume(e);
                return !r.PastEnd();
            }
            const size_t length = r.Consume(e);
            const uint32_t d = r.Lookup(distance, kDistBits);
            if (d & kInvalid) return false;
            const size_t dist = r.Consume(d);
            if (r.PastEnd()) return false;
            if (dist > static_cast<size_t>(out - outStart_)) return false;
            if (length > static_cast<size_t>(outEnd_ - out)) return false;
            const uint8_t* from = out - dist;
            for (size_t i = 0; i < length; ++i) out[i] = from[i];
            out += length;
        }
    }();
    r_ = r;
    out_ = out;
    return ok;
}

}  // namespace

int64_t DeflateDecompress(DeflateDecoder& decoder, const uint8_t* input, uint8_t* output, size_t inputLength) {
    const int64_t room = decoder.outputRoom == 0 ? kDeflateDefaultOutputRoom : decoder.outputRoom;
    decoder.input = input;
    decoder.inputSize = inputLength;
    decoder.inputPosition = 0;
    decoder.produced = 0;
    if ((!input && inputLength > 0) || !output || room < 0) return -1;
    Inflater inflater(input, inputLength, output, static_cast<size_t>(room));
    const bool ok = inflater.Run(DeflateCodesForVariant(decoder.variant), decoder.tables);
    decoder.produced = static_cast<int64_t>(inflater.Produced());
    if (!ok) return -1;
    decoder.inputPosition = inflater.Consumed();
    return decoder.produced;
}

int64_t DeflateDecompressSized(DeflateDecoder& decoder, const uint8_t* input, uint8_t* output, size_t inputLength,
                               int64_t room) {
    decoder.outputRoom = room;
    const int64_t result = DeflateDecompress(decoder, input, output, inputLength);
    decoder.outputRoom = 0;
    return result;
}

}  // namespace codecs
