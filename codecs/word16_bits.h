#pragma once
// The bit stream of LZX and XPRESS: 16-bit little-endian words, bits taken
// from each word's most significant end. Up to four words are loaded at once
// into a 64-bit buffer whose top bit is the stream's next; after Refill at
// least 48 bits are buffered. It never reads outside its span: words past the
// end read as zeros, and Overran() tells when any of their bits were used, so
// a stream that needs bits it does not have fails instead of decoding zeros.

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/byte_order.h"

namespace codecs {

class Word16Bits {
public:
    Word16Bits(std::span<const uint8_t> input, size_t start) : data_(input.data()), size_(input.size()), pos_(start) {}

    void Refill() {
        // Without a test of how many bits are left: that branch would go
        // either way at random. Only whole words count; at most 63 bits.
        if (pos_ <= size_ && size_ - pos_ >= 8) {
            // Four words, the first one brought to the top.
            uint64_t v = ReadLE64(data_ + pos_);
            v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
            v = (v >> 32) | (v << 32);
            // Bits of a word not counted yet may land below the buffered
            // ones: they are that word's own, loaded again with it.
            buffer_ |= v >> left_;
            const int words = (63 - left_) >> 4;
            pos_ += size_t(2 * words);
            left_ += 16 * words;
            return;
        }
        while (left_ < 48) {
            uint64_t word = 0;
            if (pos_ < size_ && size_ - pos_ >= 2) {
                word = ReadLE16(data_ + pos_);
            } else {
                if (pos_ < size_) word = data_[pos_];   // a lone last byte: its word's low half
                ++padWords_;
            }
            pos_ += 2;
            buffer_ |= word << (48 - left_);
            left_ += 16;
        }
    }

    // The next bits, from bit 63 down.
    uint64_t Top() const { return buffer_; }
    void Consume(int n) {
        buffer_ <<= n;
        left_ -= n;
    }
    // The next n (0..32) bits, taken; Refill must have left them buffered.
    uint32_t Take(int n) {
        const uint32_t value = uint32_t((buffer_ >> 1) >> (63 - n));
        Consume(n);
        return value;
    }
    // True when bits of the zero words past the end were consumed.
    bool Overran() const { return padWords_ * 16 > left_; }

protected:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
    uint64_t buffer_ = 0;
    int left_ = 0;
    int padWords_ = 0;
};

}  // namespace codecs
