// The decoder against zlib's raw inflate on streams made by real encoders
// (gzip at several levels, 7-Zip's deflate, zlib and our own encoder), in
// every variant, over inputs large enough to keep the decoder in its fast
// loop for hundreds of thousands of symbols, and at output rooms and input
// lengths where it must hand over to its careful loop.

#include <gtest/gtest.h>

#include <random>

#include "tests/codecs/deflate_corpus.h"

namespace {

using namespace deflatetest;
using namespace codecs;

// Bytes whose frequencies halve from one value to the next, so the Huffman
// codes reach the 15-bit limit and the decoder's subtables are used.
Bytes Skewed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        const uint32_t r = rng() | 1u;   // never 0: at most 31 trailing zeros
        x = static_cast<uint8_t>('A' + __builtin_ctz(r));
    }
    return b;
}

// Runs of random length repeating a few random bytes (1 to 8 of them),
// between random bytes: matches at every short distance, of every length.
Bytes ShortPeriods(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const size_t period = 1 + rng() % 8;
        for (size_t i = 0; i < period + rng() % 4; ++i) b.push_back(static_cast<uint8_t>(rng()));
        const size_t run = 3 + rng() % 300;
        for (size_t i = 0; i < run; ++i) b.push_back(b[b.size() - period]);
    }
    b.resize(n);
    return b;
}

// The deflate body of a gzip member (RFC 1952): after the fixed header and
// the optional fields the flags announce.
Bytes GzipBody(const Bytes& gz) {
    if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8) return {};
    const uint8_t flags = gz[3];
    size_t at = 10;
    if (flags & 4) at += 2 + (gz[at] | gz[at + 1] << 8);   // FEXTRA
    for (int field : {8, 16})                               // FNAME, FCOMMENT
        if (flags & field)
            while (at < gz.size() && gz[at++] != 0) {
            }
    if (flags & 2) at += 2;   // FHCRC
    if (at + 8 > gz.size()) return {};
    return Bytes(gz.begin() + static_cast<long>(at), gz.end() - 8);
}

class DeflateDifferential : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new qvtest::TempDir();
        inputs_ = new std::vector<CorpusItem>(Corpus(*dir_, 3 << 19));
        inputs_->push_back({"skewed", Skewed(500000, 7)});
        inputs_->push_back({"short periods", ShortPeriods(500000, 11)});
    }
    static void TearDownTestSuite() {
        delete inputs_;
        delete dir_;
    }
    // Our decoder and zlib agree on the stream: the same bytes and the same
    // length of stream used, with trailing bytes after it. In every variant
    // (its block types rewritten) ours gives the same again.
    static void ExpectSameAsZlib(const Bytes& stream, const Bytes& original) {
        const ZlibResult z = ZlibInflateRaw(stream, original.size());
        ASSERT_EQ(z.status, Z_STREAM_END);
        ASSERT_TRUE(z.data == original);
        const std::vector<size_t> headers = BlockHeaderBits(stream);
        for (int32_t variant = 0; variant <= 3; ++variant) {
            SCOPED_TRACE(variant);
            Bytes patched = PatchVariant(stream, headers, variant);
            patched.insert(patched.end(), {0x5A, 0xA5, 0x00, 0xFF});
            const Decoded d = Decode(patched, variant, original.size());
            ASSERT_EQ(d.result, static_cast<int64_t>(original.size()));
            ASSERT_TRUE(d.data == original);
            ASSERT_EQ(d.consumed, z.totalIn);
        }
    }
    static qvtest::TempDir* dir_;
    static std::vector<CorpusItem>* inputs_;
};
qvtest::TempDir* DeflateDifferential::dir_ = nullptr;
std::vector<CorpusItem>* DeflateDifferential::inputs_ = nullptr;

TEST_F(DeflateDifferential, StreamsOfGzipAnd7ZipDecodeAsZlibInflatesThem) {
    struct Maker {
        const char* name;
        const char* command;   // %s: the input file; writes a gzip member to stdout
    };
    const Maker makers[] = {
        {"gzip -1", "gzip -1 -n -c %s"},
        {"gzip -6", "gzip -6 -n -c %s"},
        {"gzip -9", "gzip -9 -n -c %s"},
        {"7z -mx=9", "7z a -tgzip -mx=9 -so -bd dummy.gz %s 2>/dev/null"},
    };
    for (const CorpusItem& item : *inputs_) {
        SCOPED_TRACE(item.name);
        const std::string path = *dir_ / ("in-" + item.name);
        qvtest::WriteFileBytes(path, item.data.data(), item.data.size());
        for (const Maker& maker : makers) {
            SCOPED_TRACE(maker.name);
            std::string command = maker.command;
            command.replace(command.find("%s"), 2, qvtest::ShellQuote(path));
            qvtest::RunOk("cd " + qvtest::ShellQuote(dir_->path()) + " && " + command + " > out.gz");
            const Bytes body = GzipBody(qvtest::ReadFileBytes(*dir_ / "out.gz"));
            ASSERT_FALSE(body.empty());
            ExpectSameAsZlib(body, item.data);
        }
    }
}

TEST_F(DeflateDifferential, StreamsOfZlibAndOfOurEncoderDecodeAsZlibInflatesThem) {
    for (const CorpusItem& item : *inputs_) {
        SCOPED_TRACE(item.name);
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE(level);
            ExpectSameAsZlib(ZlibDeflateRaw(item.data, level, Z_DEFAULT_STRATEGY), item.data);
        }
        ExpectSameAsZlib(ZlibDeflateRaw(item.data, 6, Z_FIXED), item.data);
        // Ours, as the containers and chains store it.
        ExpectSameAsZlib(Encode(item.data, 0), item.data);
    }
}

// The fast loop must stop in time for the end of the output room and of the
// input: a room a little short, anywhere in the stream, fails without
// touching anything beyond it (the sanitizer build sees any stray access),
// exact room succeeds, and a stream cut short fails. Text, text repeated
// (matches of the longest length at a long distance), zeros (the longest
// at distance 1) and short periods (distances 2 to 8) end their rooms in
// every kind of copy.
TEST_F(DeflateDifferential, EveryRoomAndCutNearTheEndIsHandled) {
    const Bytes& text = (*inputs_)[0].data;
    const Bytes head(text.begin(), text.begin() + 60000);
    Bytes repeated;
    for (int i = 0; i < 3; ++i) repeated.insert(repeated.end(), text.begin(), text.begin() + 20000);
    const Bytes zeros(60000, 0);
    const Bytes periods = ShortPeriods(60000, 3);
    for (const Bytes* input : {&head, const_cast<const Bytes*>(&repeated), &zeros, &periods}) {
        for (const Bytes& stream : {Encode(*input, 0), ZlibDeflateRaw(*input, 9, Z_DEFAULT_STRATEGY),
                                    ZlibDeflateRaw(*input, 6, Z_FIXED)}) {
            const Decoded whole = Decode(stream, 0, input->size());
            ASSERT_EQ(whole.result, static_cast<int64_t>(input->size()));
            ASSERT_TRUE(whole.data == *input);
            // Rooms ending mid-stream, where plenty of input is left.
            for (size_t room = input->size() / 2 - 320; room <= input->size() / 2; ++room) {
                SCOPED_TRACE(room);
                ASSERT_EQ(Decode(stream, 0, room).result, -1);
            }
            for (size_t less = 1; less <= 40; ++less) ASSERT_EQ(Decode(stream, 0, input->size() - less).result, -1);
            for (size_t cut = 1; cut <= 40 && cut <= stream.size(); ++cut) {
                SCOPED_TRACE(cut);
                const Bytes shorter(stream.begin(), stream.end() - static_cast<long>(cut));
                ASSERT_EQ(Decode(shorter, 0, input->size() + 65536).result, -1);
                ASSERT_NE(ZlibInflateRaw(shorter, input->size()).status, Z_STREAM_END);
            }
        }
    }
}

}  // namespace
