/*
 * Turns the symbol tallies of one block into the bits of that block. FlushBlock builds the
 * literal/length and distance Huffman trees from their frequencies, then builds a code-length tree
 * over the run-length coding of their lengths. It compares the bit cost of a dynamic block with a
 * fixed one and a stored one, writes the cheapest through BitWriter, and resets the tallies with
 * InitBlock. The heap, blCount_, depth_, optLen_ and staticLen_ are shared between these steps, so
 * they must run in this order. Once BuildTree has run, each tree's freq fields hold bit-reversed
 * codes, not counts.
 */
#include "codecs/deflate_trees.h"

#include <algorithm>
#include <cstring>

#include "codecs/byte_order.h"

namespace codecs::deflate_internal {
namespace {

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
// Code-length symbols: 16 repeats the previous length 3-6 times, 17 writes 3-10 zero lengths and
// 18 writes 11-138 zero lengths.
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;
constexpr int kMaxBits = kDeflateMaxCodeBits;
constexpr int kMaxBlBits = kDeflateMaxCodeLengthBits;

// Deflate sends Huffman codes from their high bit first, but the writer packs bits from the low
// end, so codes are stored reversed. For example, code 0b110 with len 3 comes back as 0b011. The
// loop runs at least once, so len must be 1 or more.
unsigned ReverseBits(unsigned code, int len) {
    unsigned r = 0;
    do {
        r |= code & 1;
        code >>= 1;
        r <<= 1;
    } while (--len > 0);
    return r >> 1;
}

// The run-length coding of a tree's code lengths (RFC 1951 3.2.7), shared by
// the pass that counts the code-length symbols and the pass that writes them,
// so both always agree. visit(symbol, extraBits, extra) is called for each
// code-length symbol in stream order. tree[maxCode + 1].len must hold a guard
// that equals no length.
template <typename Node, typename Visit>
void ForEachLengthSymbol(const Node* tree, int maxCode, Visit visit) {
    // A run of zeros may reach 138 (symbol 18). A run of one nonzero length reaches 7: the length
    // once, then 16 for 3-6 more.
    int prevLen = -1;
    int nextLen = tree[0].len;
    int count = 0;
    int maxCount = nextLen == 0 ? 138 : 7;
    int minCount = nextLen == 0 ? 3 : 4;
    for (int n = 0; n <= maxCode; ++n) {
        const int curLen = nextLen;
        nextLen = tree[n + 1].len;
        // The guard past maxCode differs from every length, so the final run always ends here.
        if (++count < maxCount && curLen == nextLen) continue;
        if (count < minCount) {
            for (; count > 0; --count) visit(curLen, 0, 0);
        } else if (curLen != 0) {
            // A run of a new length sends it once and repeats the rest with 16. For example,
            // 5,5,5,5,5 after a 4 gives 5, then 16 with extra 1 (four repeats).
            if (curLen != prevLen) {
                visit(curLen, 0, 0);
                --count;
            }
            visit(kRep3To6, 2, static_cast<uint32_t>(count - 3));
        } else if (count <= 10) {
            visit(kRepZero3To10, 3, static_cast<uint32_t>(count - 3));
        } else {
            visit(kRepZero11To138, 7, static_cast<uint32_t>(count - 11));
        }
        count = 0;
        prevLen = curLen;
        // A run cut at its maximum that carries on with the same length needs no leading literal,
        // so it allows 3-6 repeats at once.
        if (nextLen == 0) {
            maxCount = 138, minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6, minCount = 3;
        } else {
            maxCount = 7, minCount = 4;
        }
    }
}

// The fixed codes, made once for the process (read-only after).
struct StaticTables {
    // code is already bit-reversed and ready for BitWriter; len is its bit count.
    struct Code {
        uint32_t code;
        uint16_t len;
    };
    Code ltree[kDeflateFixedLitLenCodes];
    Code dtree[kDeflateDistanceCodes];

    StaticTables() {
        uint16_t count[kMaxBits + 1] = {};
        int n = 0;
        while (n <= 143) ltree[n++].len = 8, ++count[8];
        while (n <= 255) ltree[n++].len = 9, ++count[9];
        while (n <= 279) ltree[n++].len = 7, ++count[7];
        while (n <= 287) ltree[n++].len = 8, ++count[8];
        uint16_t next[kMaxBits + 1];
        unsigned c = 0;
        // next[bits] is the first canonical code of each length; count[0] is 0, so the codes of
        // length 1 start at 0.
        for (int bits = 1; bits <= kMaxBits; ++bits) next[bits] = static_cast<uint16_t>(c = (c + count[bits - 1]) << 1);
        for (n = 0; n < kDeflateFixedLitLenCodes; ++n) ltree[n].code = ReverseBits(next[ltree[n].len]++, ltree[n].len);
        for (n = 0; n < kDeflateDistanceCodes; ++n) {
            dtree[n].len = 5;
            dtree[n].code = ReverseBits(static_cast<unsigned>(n), 5);
        }
    }
};

const StaticTables& Tables() {
    static const StaticTables tables;
    return tables;
}

}  // namespace

// Empties the pending bits into whole bytes. This is needed before a stored block's LEN and at the
// end of the stream; the last byte carries the remaining bits at its low end.
void BitWriter::Windup() {
    while (count_ > 0) {
        PutByte(static_cast<uint8_t>(bits_));
        bits_ >>= 8;
        count_ = count_ > 8 ? count_ - 8 : 0;
    }
    bits_ = 0;
}

void BitWriter::PutBytes(const uint8_t* data, size_t n) {
    // The check is written as capacity_ - pos_ so that pos_ + n cannot wrap. On a shortfall
    // nothing is copied, pos_ is pinned at capacity and the overflow flag makes Compress return
    // -1.
    if (capacity_ - pos_ < n) {
        overflow_ = true;
        pos_ = capacity_;
        return;
    }
    std::memcpy(out_ + pos_, data, n);
    pos_ += n;
}

BlockCoder::BlockCoder() {
    const FixedNodes& fixed = Fixed();
    // Extra bits start at symbol 257 for lengths and at 0 for distances. The code-length tree has
    // no fixed counterpart and its lengths are limited to 7 bits.
    lDesc_ = {dynLTree_, fixed.l, kDeflateLengthExtra, kLiterals + 1, kLCodes, kMaxBits, 0};
    dDesc_ = {dynDTree_, fixed.d, kDeflateDistanceExtra, 0, kDCodes, kMaxBits, 0};
    blDesc_ = {blTree_, nullptr, kDeflateCodeLengthExtra, 0, kBlCodes, kMaxBlBits, 0};
    InitBlock();
}

// The fixed codes in the node shape of the dynamic trees: they estimate a
// block's fixed-code size and code fixed blocks.
const BlockCoder::FixedNodes& BlockCoder::Fixed() {
    // Each fixed code sits in freq, which is where GenCodes leaves dynamic codes, so SendCode
    // reads both kinds of tree alike. len feeds staticLen_.
    static const FixedNodes fixed = [] {
        FixedNodes f;
        const StaticTables& t = Tables();
        for (int n = 0; n < kDeflateFixedLitLenCodes; ++n) f.l[n].freq = t.ltree[n].code, f.l[n].len = t.ltree[n].len;
        for (int n = 0; n < kDeflateDistanceCodes; ++n) f.d[n].freq = t.dtree[n].code, f.d[n].len = t.dtree[n].len;
        return f;
    }();
    return fixed;
}

void BlockCoder::InitBlock() {
    for (int n = 0; n < kLCodes; ++n) dynLTree_[n].freq = 0;
    for (int n = 0; n < kDCodes; ++n) dynDTree_[n].freq = 0;
    for (int n = 0; n < kBlCodes; ++n) blTree_[n].freq = 0;
    // Every block ends with symbol 256, so it is counted once up front.
    dynLTree_[kEndBlock].freq = 1;
    optLen_ = staticLen_ = 0;
    lastLit_ = lastDist_ = lastFlags_ = 0;
    flags_ = 0;
    flagBit_ = 1;
}

// Every 4096 symbols: end the block early when it is mostly literals and
// already codes to less than half its input, as the statistics are then
// likely to change.
bool BlockCoder::EndEarly(uint64_t inLength) const {
    // A rough size in bits: 8 for every tallied symbol, plus 5 and the extra bits for each
    // distance. It is then turned into bytes.
    uint64_t outLength = uint64_t{lastLit_} * 8;
    for (int dcode = 0; dcode < kDCodes; ++dcode)
        outLength += uint64_t{dynDTree_[dcode].freq} * (5 + kDeflateDistanceExtra[dcode]);
    outLength >>= 3;
    return lastDist_ < lastLit_ / 2 && outLength < inLength / 2;
}

// Sifts node k down the 1-based heap in the order given by Smaller.
void BlockCoder::DownHeap(const Node* tree, int k) {
    const int v = heap_[k];
    int j = k << 1;
    while (j <= heapLen_) {
        if (j < heapLen_ && Smaller(tree, heap_[j + 1], heap_[j])) ++j;
        if (Smaller(tree, v, heap_[j])) break;
        heap_[k] = heap_[j];
        k = j;
        j <<= 1;
    }
    heap_[k] = v;
}

// BuildTree left the nodes in heap_[heapMax_..kHeapSize) from the root downward, so a parent's
// length is always set before its children's.
void BlockCoder::GenBitLengths(TreeDesc& desc) {
    Node* tree = desc.tree;
    const int maxCode = desc.maxCode;
    const int maxLength = desc.maxLength;
    int overflow = 0;
    for (int bits = 0; bits <= kMaxBits; ++bits) blCount_[bits] = 0;

    // Optimal lengths first, walking the heap from the root; a length past
    // the limit is clipped and counted.
    tree[heap_[heapMax_]].len = 0;
    int h;
    for (h = heapMax_ + 1; h < kHeapSize; ++h) {
        const int n = heap_[h];
        int bits = tree[tree[n].dad].len + 1;
        if (bits > maxLength) bits = maxLength, ++overflow;
        tree[n].len = static_cast<uint16_t>(bits);
        if (n > maxCode) continue;   // not a leaf
        ++blCount_[bits];
        int xbits = n >= desc.extraBase ? desc.extraBits[n - desc.extraBase] : 0;
        const int64_t f = tree[n].freq;
        // optLen_ and staticLen_ add up the block's bits under the dynamic and the fixed code,
        // extra bits included.
        optLen_ += f * (bits + xbits);
        if (desc.staticTree) staticLen_ += f * (desc.staticTree[n].len + xbits);
    }
    if (overflow == 0) return;

    // Move leaves down until the clipped ones fit (Kraft sum back to 1).
    do {
        int bits = maxLength - 1;
        while (blCount_[bits] == 0) --bits;
        --blCount_[bits];
        blCount_[bits + 1] += 2;
        --blCount_[maxLength];
        overflow -= 2;
    } while (overflow > 0);

    // Hand the lengths out again, longest to the least frequent.
    for (int bits = maxLength; bits != 0; --bits) {
        int n = blCount_[bits];
        while (n != 0) {
            const int m = heap_[--h];
            if (m > maxCode) continue;
            if (tree[m].len != bits) {
                optLen_ += (int64_t{bits} - tree[m].len) * int64_t{tree[m].freq};
                tree[m].len = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

// Canonical codes from blCount_, which GenBitLengths has just set for this tree. They overwrite
// freq, so the counts are gone after this.
void BlockCoder::GenCodes(Node* tree, int maxCode) {
    uint16_t next[kMaxBits + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) next[bits] = static_cast<uint16_t>(code = (code + blCount_[bits - 1]) << 1);
    for (int n = 0; n <= maxCode; ++n) {
        const int len = tree[n].len;
        if (len == 0) continue;
        tree[n].freq = ReverseBits(next[len]++, len);
    }
}

void BlockCoder::BuildTree(TreeDesc& desc) {
    Node* tree = desc.tree;
    const Node* stree = desc.staticTree;
    const int elems = desc.elems;
    int maxCode = -1;
    int node = elems;

    heapLen_ = 0;
    heapMax_ = kHeapSize;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].freq != 0) {
            // maxCode ends as the highest symbol with a nonzero count.
            heap_[++heapLen_] = maxCode = n;
            depth_[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }
    // A decoder needs at least two codes (a one-code tree has no bits), so
    // add symbol 0 or 1 with a nominal frequency.
    while (heapLen_ < 2) {
        // For example, a literal tree with only 256 used gains symbol 0, and an empty distance
        // tree gains 0 and 1. Each added leaf gets a 1-bit code in a two-leaf tree, and the
        // decrements cancel the cost that GenBitLengths will charge for it.
        const int added = heap_[++heapLen_] = (maxCode < 2 ? ++maxCode : 0);
        tree[added].freq = 1;
        depth_[added] = 0;
        --optLen_;
        if (stree) staticLen_ -= stree[added].len;
    }
    desc.maxCode = maxCode;

    for (int n = heapLen_ / 2; n >= 1; --n) DownHeap(tree, n);

    // The two least frequent nodes are merged under a new node. They are stored downward from
    // heapMax_, which leaves the root at the lowest index.
    do {
        const int n = heap_[1];
        heap_[1] = heap_[heapLen_--];
        DownHeap(tree, 1);
        const int m = heap_[1];
        heap_[--heapMax_] = n;
        heap_[--heapMax_] = m;
        tree[node].freq = tree[n].freq + tree[m].freq;
        depth_[node] = static_cast<uint8_t>(std::max(depth_[n], depth_[m]) + 1);
        tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
        heap_[1] = node++;
        DownHeap(tree, 1);
    } while (heapLen_ >= 2);
    heap_[--heapMax_] = heap_[1];

    GenBitLengths(desc);
    GenCodes(tree, maxCode);
}

void BlockCoder::ScanTree(Node* tree, int maxCode) {
    // The guard ends the last run. SendTree walks the same lengths with the same guard, so its
    // symbols match the counts made here.
    tree[maxCode + 1].len = 0xFFFF;   // guard, read by SendTree too
    ForEachLengthSymbol(tree, maxCode, [&](int symbol, unsigned, uint32_t) { ++blTree_[symbol].freq; });
}

void BlockCoder::SendTree(const Node* tree, int maxCode, BitWriter& out) {
    ForEachLengthSymbol(tree, maxCode, [&](int symbol, unsigned extraBits, uint32_t extra) {
        SendCode(symbol, blTree_, out);
        if (extraBits != 0) out.Send(extra, extraBits);
    });
}

int BlockCoder::BuildBitLengthTree() {
    ScanTree(dynLTree_, lDesc_.maxCode);
    ScanTree(dynDTree_, dDesc_.maxCode);
    BuildTree(blDesc_);
    // At least four code-length lengths are always sent (HCLEN counts from 4).
    int maxIndex;
    // The code-length lengths are sent in kDeflateCodeLengthOrder, and trailing zeros are dropped
    // down to a minimum of four.
    for (maxIndex = kBlCodes - 1; maxIndex >= 3; --maxIndex)
        if (blTree_[kDeflateCodeLengthOrder[maxIndex]].len != 0) break;
    // This adds 3 bits per code-length length plus the HLIT, HDIST and HCLEN fields. BuildTree has
    // already charged the code-length symbols themselves.
    optLen_ += 3 * (maxIndex + 1) + 5 + 5 + 4;
    return maxIndex;
}

void BlockCoder::SendAllTrees(int lcodes, int dcodes, int blcodes, BitWriter& out) {
    out.Send(static_cast<uint32_t>(lcodes - 257), 5);
    out.Send(static_cast<uint32_t>(dcodes - 1), 5);
    out.Send(static_cast<uint32_t>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank) out.Send(blTree_[kDeflateCodeLengthOrder[rank]].len, 3);
    SendTree(dynLTree_, lcodes - 1, out);
    SendTree(dynDTree_, dcodes - 1, out);
}

void BlockCoder::CompressBlock(const Node* ltree, const Node* dtree, BitWriter& out) {
    const SymbolCodes& t = kSymbolCodes;
    unsigned lx = 0;
    unsigned dx = 0;
    unsigned fx = 0;
    uint8_t flag = 0;
    if (lastLit_ != 0) {
        do {
            // One flag bit per symbol, taken from the low end of each byte, and a new byte every 8
            // symbols. A set bit means a match, with lBuf_ holding length - 3 and dBuf_ holding
            // distance - 1.
            if ((lx & 7) == 0) flag = flagBuf_[fx++];
            unsigned lc = lBuf_[lx++];
            if ((flag & 1) == 0) {
                SendCode(static_cast<int>(lc), ltree, out);
            } else {
                unsigned code = t.lengthCode[lc];
                SendCode(static_cast<int>(code + kLiterals + 1), ltree, out);
                unsigned extra = kDeflateLengthExtra[code];
                if (extra != 0) out.Send(lc + kDeflateMinMatch - kDeflateLengthBase[code], extra);
                unsigned dist = dBuf_[dx++];
                code = t.DistCode(dist);
                SendCode(static_cast<int>(code), dtree, out);
                extra = kDeflateDistanceExtra[code];
                if (extra != 0) out.Send(dist + 1 - kDeflateDistanceBase[code], extra);
            }
            flag >>= 1;
        } while (lx < lastLit_);
    }
    SendCode(kEndBlock, ltree, out);
}

void BlockCoder::FlushBlock(const uint8_t* stored, uint64_t storedLength, bool last, BitWriter& out,
                            const DeflateBlockTypeCodes& codes) {
    // Saves the partly filled flag byte so that CompressBlock can read the last symbols.
    flagBuf_[lastFlags_] = flags_;
    BuildTree(lDesc_);
    BuildTree(dDesc_);
    const int maxBlIndex = BuildBitLengthTree();

    // Adds the 3 header bits and rounds up to whole bytes.
    uint64_t optLenBytes = static_cast<uint64_t>(optLen_ + 3 + 7) >> 3;
    const uint64_t staticLenBytes = static_cast<uint64_t>(staticLen_ + 3 + 7) >> 3;
    // On a tie the fixed code wins, since it needs no header.
    if (staticLenBytes <= optLenBytes) optLenBytes = staticLenBytes;

    const uint32_t lastBit = last ? 1 : 0;
    // A stored block costs its bytes plus LEN and NLEN. LEN holds at most 0xFFFF, so a longer
    // block is never stored.
    if (stored && storedLength + 4 <= optLenBytes && storedLength <= 0xFFFF) {
        out.Send(uint32_t{codes.stored} << 1 | lastBit, 3);
        out.Windup();
        const uint16_t len = static_cast<uint16_t>(storedLength);
        out.PutByte(static_cast<uint8_t>(len));
        out.PutByte(static_cast<uint8_t>(len >> 8));
        out.PutByte(static_cast<uint8_t>(~len));
        out.PutByte(static_cast<uint8_t>(~len >> 8));
        out.PutBytes(stored, len);
    } else if (staticLenBytes == optLenBytes) {
        out.Send(uint32_t{codes.fixed} << 1 | lastBit, 3);
        CompressBlock(Fixed().l, Fixed().d, out);
    } else {
        out.Send(uint32_t{codes.dynamic} << 1 | lastBit, 3);
        SendAllTrees(lDesc_.maxCode + 1, dDesc_.maxCode + 1, maxBlIndex + 1, out);
        CompressBlock(dynLTree_, dynDTree_, out);
    }
    // The tallies are cleared for the next block; the trees are rebuilt from them at the next
    // flush.
    InitBlock();
    if (last) out.Windup();
}

}  // namespace codecs::deflate_internal
