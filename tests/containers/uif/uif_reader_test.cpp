// UIF images built from the documented layout by the fixture writer (no Debian
// tool writes UIF): a zlib block table with stored (types 1, 2), zero (3) and
// zlib (5, 7) entries around an xorriso ISO, and around Mode 2 Form 1 frames
// of the same ISO, which open only with the third layout tried (2352-byte
// sectors, user data at 24). Damaged trailers and tables are refused.

#include "containers/uif/uif_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "containers/chunk/chunk_engine.h"
#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/sectors/raw_sectors.h"
#include "tests/containers/chunk_image_fixture.h"

namespace {

using chunktest::U;
using qvtest::RunOk;
using qvtest::ShellQuote;

TEST(UifReader, ImagesReadAsTheIso) {
    qvtest::TempDir dir;
    chunktest::MakeIso(dir);
    // The ISO as Mode 2 Form 1 frames.
    const std::vector<uint8_t> iso = qvtest::ReadFileBytes(dir / "t.iso");
    std::vector<uint8_t> frames(iso.size() / 2048 * 2352);
    for (size_t s = 0; s < iso.size() / 2048; ++s)
        image::MakeMode2Form1Sector(int32_t(s), iso.data() + s * 2048, frames.data() + s * 2352);
    qvtest::WriteFileBytes(dir / "frames.bin", frames.data(), frames.size());

    struct Row {
        const char* name;
        const char* source;
        const char* args;   // entry types, chunk bytes, unit
        int32_t sectorSize;
        int32_t dataOffset;
    };
    const Row rows[] = {
        {"2048-byte sectors, every entry type", "t.iso", "1,5,2,7 65536 2048", 2048, 0},
        {"frames: opens after two failed layouts", "frames.bin", "5,1 37632 2352", 2352, 24},
    };
    chunktest::Readers readers;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir.path()) + " && python3 " + chunktest::FixtureScript() + " uif " + row.source +
              " t.uif " + row.args);
        image::DocumentPtr doc = chunktest::Open(dir / "t.uif");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kUif);
        ASSERT_TRUE(doc->chunkTable);
        EXPECT_EQ(doc->chunkTable->sectorSize, row.sectorSize);
        EXPECT_EQ(doc->chunkTable->sectorDataOffset, row.dataOffset);
        chunktest::ExpectSectorsOf(*doc, dir / "t.iso");
        chunktest::ExpectExtractsTree(*doc, dir);
    }
}

// The image the damage tests start from: zlib and stored entries of 64 KB.
std::vector<uint8_t> MakeDamageSubject(const qvtest::TempDir& dir) {
    chunktest::MakeIso(dir);
    RunOk("cd " + ShellQuote(dir.path()) + " && python3 " + chunktest::FixtureScript() +
          " uif t.iso good.uif 5,1 65536 2048");
    return qvtest::ReadFileBytes(dir / "good.uif");
}

// Neither the chunk table nor the image opens from these bytes.
void ExpectRefused(const qvtest::TempDir& dir, const std::vector<uint8_t>& bad) {
    qvtest::WriteFileBytes(dir / "bad.uif", bad.data(), bad.size());
    image::ImageContext ctx;
    ctx.imageHandle.reset(foundation::OpenFileForRead(U(dir / "bad.uif")));
    ASSERT_TRUE(ctx.imageHandle);
    EXPECT_FALSE(containers::BuildUifChunkTable(ctx, 2048, 0));
    EXPECT_EQ(containers::OpenUifImage(ctx), -1);
    EXPECT_EQ(ctx.formatCode, image::format_code::kUnknown);
}

TEST(UifReader, DamagedTrailersAndTablesAreRefused) {
    qvtest::TempDir dir;
    const std::vector<uint8_t> good = MakeDamageSubject(dir);
    const size_t trailer = good.size() - 64;
    size_t table = 0;
    for (int i = 7; i >= 0; --i) table = table << 8 | good[trailer + 28 + size_t(i)];
    struct Row {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        size_t keep;   // bytes of the file kept, 0 all
    };
    const Row rows[] = {
        {"no trailer magic", trailer, {'b', 'b', 'i', 'x'}, 0},
        {"unit size 0", trailer + 20, {0, 0, 0, 0}, 0},
        {"a table past the end of the file", trailer + 28, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"no table magic", table, {'x'}, 0},
        {"a stored length below 8", table + 4, {7, 0, 0, 0}, 0},
        {"a stored length past the end of the file", table + 4, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"more entries than the table holds", table + 12, {0xFF, 0x00, 0, 0}, 0},
        {"an absurd entry count", table + 12, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"a corrupt table", table + 18, {0xFF, 0xFF}, 0},
        {"64 bytes", 0, {}, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bad = good;
        std::copy(row.bytes.begin(), row.bytes.end(), bad.begin() + long(row.offset));
        if (row.keep) bad.resize(row.keep);
        ExpectRefused(dir, bad);
    }
}

// The image with its block table inflated, changed by edit (over the plain
// 24-byte entries; false when it found nothing to change) and deflated again.
std::vector<uint8_t> WithTableEdited(const std::vector<uint8_t>& good,
                                     const std::function<bool(std::vector<uint8_t>&)>& edit) {
    const size_t trailer = good.size() - 64;
    foundation::ByteCursor c(good);
    const size_t table = size_t(c.Le64(trailer + 28));
    const uint32_t entries = c.Le32(table + 12);
    std::vector<uint8_t> plain(size_t(entries) * 24);
    uLongf plainLength = uLongf(plain.size());
    EXPECT_EQ(uncompress(plain.data(), &plainLength, good.data() + table + 16, uLong(c.Le32(table + 4) - 8)), Z_OK);
    EXPECT_EQ(plainLength, plain.size());
    EXPECT_TRUE(edit(plain));
    std::vector<uint8_t> packed(compressBound(uLong(plain.size())));
    uLongf packedLength = uLongf(packed.size());
    EXPECT_EQ(compress(packed.data(), &packedLength, plain.data(), uLong(plain.size())), Z_OK);
    std::vector<uint8_t> bad(good.begin(), good.begin() + long(table) + 16);
    foundation::ByteWriter(bad.data(), bad.size()).Le32(table + 4, uint32_t(packedLength + 8));
    bad.insert(bad.end(), packed.begin(), packed.begin() + long(packedLength));
    bad.insert(bad.end(), good.begin() + long(trailer), good.end());
    return bad;
}

// A stored entry whose units reach past its stored bytes would read as zeros
// where the image has data: the table is refused.
TEST(UifReader, StoredEntriesShorterThanTheirUnitsAreRefused) {
    qvtest::TempDir dir;
    const std::vector<uint8_t> good = MakeDamageSubject(dir);
    ExpectRefused(dir, WithTableEdited(good, [](std::vector<uint8_t>& plain) {
                      for (size_t at = 0; at < plain.size(); at += 24) {
                          foundation::ByteCursor e(plain);
                          if (e.Le32(at + 20) != 1) continue;
                          foundation::ByteWriter(plain.data(), plain.size()).Le32(at + 16, e.Le32(at + 16) + 1);
                          return true;
                      }
                      return false;
                  }));
}

// A file that carries the UIF marks but whose block table cannot be taken is
// refused naming the damaged block: its stored blocks hold pieces of the disc
// image, which read as an image of their own gave folders of garbage names
// and dates such as "1900-240-125 54:109".
TEST(UifReader, DamagedBlocksAreNamedAndNothingElseReadsTheFile) {
    qvtest::TempDir dir;
    const std::vector<uint8_t> good = MakeDamageSubject(dir);
    // The last entry that stores data (zero runs have none).
    const auto lastEntry = [](uint32_t field, uint32_t value) {
        return [field, value](std::vector<uint8_t>& plain) {
            for (size_t at = plain.size(); at >= 24; at -= 24) {
                const uint32_t type = foundation::ByteCursor(plain).Le32(at - 24 + 20);
                if (type != 1 && type != 2 && type != 5 && type != 7) continue;
                foundation::ByteWriter(plain.data(), plain.size()).Le32(at - 24 + field, value);
                return true;
            }
            return false;
        };
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        const char* said;
        const char* starts = "Block ";
    };
    const Row rows[] = {
        {"the last block, a run of zeros, claims 0x7FFFFFFF units",
         WithTableEdited(good,
                         [](std::vector<uint8_t>& plain) {
                             foundation::ByteWriter w(plain.data(), plain.size());
                             w.Le32(plain.size() - 24 + 16, 0x7FFFFFFF);
                             w.Le32(plain.size() - 24 + 20, 3);
                             return true;
                         }),
         "units of 2048 bytes: more sectors than an image can hold."},
        {"the last data block claims 0x7FFFFFFF units", WithTableEdited(good, lastEntry(16, 0x7FFFFFFF)),
         "bytes of the image but stores"},
        {"the last block's data past the file", WithTableEdited(good, lastEntry(0, 0x7FFFFFF0)),
         "places its data past the end of the file"},
        {"a cut file", std::vector<uint8_t>(), "places its data past the end of the file"},
        // Cut before its trailer, as a download that stopped halfway: once
        // the stock "invalid or unsupported".
        {"a file cut in half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
         "does not end in its trailer", "The UIF image is cut short: "},
    };
    chunktest::Readers readers;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = row.file;
        if (bytes.empty()) {
            // The first half of the blocks kept, the table and trailer after them.
            const size_t trailer = good.size() - 64;
            const size_t table = size_t(foundation::ByteCursor(good).Le64(trailer + 28));
            const size_t cut = table / 2;
            bytes.assign(good.begin(), good.begin() + long(cut));
            bytes.insert(bytes.end(), good.begin() + long(table), good.end());
            foundation::ByteWriter(bytes.data(), bytes.size()).Le64(bytes.size() - 64 + 28, cut);
        }
        const std::string path = dir / "bad.uif";
        qvtest::WriteFileBytes(path, bytes.data(), bytes.size());
        int code = -1;
        image::DocumentPtr doc(image::OpenImageDocument(U(path), u"", foundation::OpenFileForRead(U(path)), true, 0,
                                                        &code));
        EXPECT_FALSE(doc);
        EXPECT_EQ(code, image::open_result::kRefusedDamaged);
        const std::string text = platform::Utf16ToUtf8(foundation::GetLastErrorText());
        EXPECT_NE(text.find(row.said), std::string::npos) << text;
        EXPECT_EQ(text.rfind(row.starts, 0), 0u) << text;
        foundation::SetLastErrorText(std::nullopt);
    }
}

}  // namespace
