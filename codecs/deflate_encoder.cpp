#include "codecs/deflate_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/byte_order.h"
#include "codecs/deflate_format.h"
#include "codecs/deflate_trees.h"

namespace codecs {
namespace {

using deflate_internal::BitWriter;
using deflate_internal::BlockCoder;

// Lazy LZ77 over hash chains of 4-byte prefixes. A match must be 4 bytes
// long: 3-byte matches save next to nothing and a table for them costs more
// time than they gain. The chain depth and lengths below keep the output
// within a few tenths of a percent of gzip -6's size at about twice its
// speed. A wide hash keeps the chains short of positions that merely share
// a hash.
constexpr unsigned kWSize = kDeflateWindowSize;
constexpr unsigned kWMask = kWSize - 1;
// A chain link at position p lives in prev_[p % 32768] until position
// p + 32768 is inserted, so a candidate is followed only while it is nearer
// than that.
constexpr uint32_t kMaxDistance = kWSize - 1;
constexpr unsigned kHashBits = 17;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHashBytes = 4;
constexpr unsigned kMinLength = 4;
constexpr unsigned kMaxLength = kDeflateMaxMatch;
constexpr unsigned kMaxChain = 24;      // candidates looked at from a position
constexpr unsigned kGoodLength = 8;     // a pending match this long quarters the search after it
constexpr unsigned kMaxLazy = 16;       // no search at the next position after a match this long
constexpr unsigned kNiceLength = 128;   // a match this long stops the search
// Positions are kept as 32-bit numbers that keep growing from one stream to
// the next, so the tables need no clearing between streams: every entry left
// by an earlier stream lies more than a window behind the new one's start.
// Near the top of the range the numbers are moved down.
constexpr uint32_t kRebaseAt = 0xF0000000u;
constexpr uint32_t kRestartAbove = 0x80000000u;
constexpr uint32_t kFirstPosition = kWSize + 1;

inline uint32_t Hash4(const uint8_t* p) { return (ReadLE32(p) * 0x1E35A7BDu) >> (32 - kHashBits); }

class EncoderState {
public:
    EncoderState() {
        std::memset(head_, 0, sizeof head_);
    }
    int64_t Compress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity, int32_t variant);
    void ResetWriter() { writer_.Start(nullptr, 0); }
    void ResetTrees() { coder_.InitBlock(); }

private:
    uint32_t Abs(size_t i) const { return static_cast<uint32_t>(static_cast<int64_t>(i) + offset_); }
    // Links position i (at least kHashBytes before the end) into its chain;
    // returns the chain's previous head.
    uint32_t Insert(size_t i) {
        uint32_t& head = head_[Hash4(in_ + i)];
        const uint32_t pos = Abs(i);
        const uint32_t candidate = head;
        head = pos;
        prev_[pos & kWMask] = candidate;
        return candidate;
    }
    unsigned LongestMatch(size_t i, uint32_t candidate, unsigned best, unsigned maxLength, unsigned depth,
                          uint32_t& distance) const;
    void Rebase(size_t i);
    void Deflate();

    uint32_t head_[kHashSize];
    uint32_t prev_[kWSize];
    int64_t offset_ = 0;                    // Abs(0) of the current stream
    uint32_t nextStart_ = kFirstPosition;   // Abs(0) of the next stream
    BlockCoder coder_;
    BitWriter writer_;
    DeflateBlockTypeCodes codes_{};
    const uint8_t* in_ = nullptr;
    size_t length_ = 0;
};

// The longest match at position i among the chain from candidate that is
// longer than best (at most maxLength, which is > best and >= kMinLength).
// Returns best when none is.
[[gnu::always_inline]] inline unsigned EncoderState::LongestMatch(size_t i, uint32_t candidate, unsigned best,
                                                                 unsigned maxLength, unsigned depth,
                                                                 uint32_t& distance) const {
    const uint8_t* const scan = in_ + i;
    const uint32_t pos = Abs(i);
    const unsigned nice = std::min(kNiceLength, maxLength);
    const uint32_t first = ReadLE32(scan);
    // A longer match agrees on the four bytes that end the best one so far.
    uint32_t last = ReadLE32(scan + best - 3);
    while (pos - candidate <= kMaxDistance && depth-- != 0) {
        const uint8_t* const match = scan - (pos - candidate);
        if (ReadLE32(match + best - 3) == last && ReadLE32(match) == first) {
            unsigned len = kMinLength;
            while (len + 8 <= maxLength) {
                const uint64_t diff = ReadLE64(scan + len) ^ ReadLE64(match + len);
                if (diff != 0) {
                    len += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
                    goto measured;
                }
                len += 8;
            }
            while (len < maxLength && scan[len] == match[len]) ++len;
        measured:
            if (len > best) {
                best = len;
                distance = pos - candidate;
                if (len >= nice) break;
                last = ReadLE32(scan + best - 3);
            }
        }
        candidate = prev_[candidate & kWMask];
    }
    return best;
}

// Moves every position down so that the current window starts low again;
// entries older than the window become 0, which is never within reach.
void EncoderState::Rebase(size_t i) {
    const uint32_t shift = Abs(i) - 2 * kWSize;
    for (uint32_t& e : head_) e = e >= shift ? e - shift : 0;
    for (uint32_t& e : prev_) e = e >= shift ? e - shift : 0;
    offset_ -= shift;
}

void EncoderState::Deflate() {
    const uint8_t* const in = in_;
    const size_t n = length_;
    size_t blockStart = 0;
    auto endBlock = [&](size_t end) {
        coder_.FlushBlock(in + blockStart, end - blockStart, false, writer_, codes_);
        blockStart = end;
    };
    auto literal = [&](size_t at) {
        if (coder_.Tally(0, in[at], at + 1 - blockStart)) endBlock(at + 1);
    };
    size_t i = 0;
    // Every position with kHashBytes bytes from it is linked in.
    const size_t hashable = n >= kHashBytes ? n - kHashBytes + 1 : 0;
    while (i < hashable) {
        if (Abs(i) >= kRebaseAt) Rebase(i);
        unsigned maxLength = static_cast<unsigned>(std::min<size_t>(kMaxLength, n - i));
        // The next position's chain head is needed next; its load overlaps
        // this position's search.
        if (i + 1 < hashable) __builtin_prefetch(&head_[Hash4(in + i + 1)]);
        uint32_t distance = 0;
        unsigned length = LongestMatch(i, Insert(i), kMinLength - 1, maxLength, kMaxChain, distance);
        if (length < kMinLength) {
            literal(i++);
            continue;
        }
        // Lazy evaluation: a longer match from the next position makes this
        // one a literal.
        size_t linked = i + 1;
        while (length < kMaxLazy && i + 1 < hashable) {
            maxLength = static_cast<unsigned>(std::min<size_t>(kMaxLength, n - i - 1));
            const unsigned depth = length >= kGoodLength ? kMaxChain / 4 : kMaxChain;
            uint32_t nextDistance = 0;
            const unsigned next = length < maxLength
                                      ? LongestMatch(i + 1, Insert(i + 1), length, maxLength, depth, nextDistance)
                                      : (Insert(i + 1), length);
            linked = i + 2;
            if (next <= length) break;
            literal(i++);
            length = next;
            distance = nextDistance;
        }
        const size_t end = i + length;
        const bool full = coder_.Tally(distance, length - kDeflateMinMatch, end - blockStart);
        for (const size_t stop = std::min(end, hashable); linked < stop; ++linked) Insert(linked);
        i = end;
        if (full) endBlock(i);
    }
    while (i < n) literal(i++);
    coder_.FlushBlock(in + blockStart, n - blockStart, true, writer_, codes_);
}

int64_t EncoderState::Compress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity,
                               int32_t variant) {
    codes_ = DeflateCodesForVariant(variant);
    if (nextStart_ >= kRestartAbove) {
        std::memset(head_, 0, sizeof head_);
        nextStart_ = kFirstPosition;
    }
    offset_ = nextStart_;
    in_ = input;
    length_ = length;
    writer_.Start(output, capacity);
    coder_.InitBlock();
    Deflate();
    // The next stream starts more than a window beyond this one's end (in
    // 64-bit arithmetic: a long stream may pass the restart point).
    const int64_t next = static_cast<int64_t>(length) + offset_ + kWSize + 1;
    nextStart_ = next >= static_cast<int64_t>(kRestartAbove) ? kRestartAbove : static_cast<uint32_t>(next);
    in_ = nullptr;
    if (writer_.Overflowed()) return -1;
    return static_cast<int64_t>(writer_.Position());
}

thread_local std::unique_ptr<EncoderState> t_encoder;

EncoderState* ThreadEncoder() {
    if (!t_encoder) {
        try {
            t_encoder = std::make_unique<EncoderState>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return t_encoder.get();
}

}  // namespace

int64_t DeflateCompressBlock(const uint8_t* input, uint8_t* output, size_t length, int32_t variant,
                             size_t outputCapacity) {
    if ((!input && length > 0) || !output) return -1;
    EncoderState* state = ThreadEncoder();
    if (!state) return -1;
    return state->Compress(input, length, output, outputCapacity, variant);
}

int64_t DeflateCompress(const uint8_t* input, uint8_t* output, size_t length, size_t outputCapacity) {
    if (length > kDeflateMaxDirectInput) return -1;
    return DeflateCompressBlock(input, output, length, 0, outputCapacity);
}

void ResetDeflateEncoder() {
    if (EncoderState* state = ThreadEncoder()) state->ResetWriter();
}

void InitDeflateTrees() {
    if (EncoderState* state = ThreadEncoder()) state->ResetTrees();
}

}  // namespace codecs
