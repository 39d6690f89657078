// DMG images around an xorriso ISO, written by the fixture writer in every
// chunk kind (zlib, bzip2, stored, ADC, zero runs; one or two block tables),
// first checked by dmg2img (gives back the exact ISO) and 7z, then opened
// through the open entry: our sectors equal the ISO's and the tree extracts.
// Hand-built block tables pin the rules real images do not reach: relative
// offsets, hostile sizes and counts, missing end entries, undecodable kinds.

#include "containers/dmg/dmg_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "tests/containers/chunk_image_fixture.h"

namespace {

using chunktest::U;
using qvtest::RunOk;
using qvtest::ShellQuote;

TEST(DmgReader, ImagesOfEveryChunkKindReadAsTheIso) {
    qvtest::TempDir dir;
    chunktest::MakeIso(dir);
    struct Row {
        const char* kinds;
        int chunkSectors;
        int blocks;
    };
    const Row rows[] = {
        {"zlib", 64, 1}, {"bzip2", 128, 1}, {"raw", 64, 1}, {"adc", 32, 1}, {"zlib,bzip2,raw,adc", 48, 2},
    };
    chunktest::Readers readers;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kinds);
        const std::string dmg = dir / "t.dmg";
        RunOk("python3 " + chunktest::FixtureScript() + " dmg " + ShellQuote(dir / "t.iso") + " " + ShellQuote(dmg) +
              " " + row.kinds + " " + std::to_string(row.chunkSectors) + " " + std::to_string(row.blocks));
        RunOk("cd " + ShellQuote(dir.path()) + " && rm -f back.img && dmg2img -i t.dmg -o back.img >/dev/null"
              " && cmp back.img t.iso && 7z t t.dmg >/dev/null");
        image::DocumentPtr doc = chunktest::Open(dmg);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kDmg);
        chunktest::ExpectSectorsOf(*doc, dir / "t.iso");
        // Reads of many whole chunks at once give what dmg2img wrote.
        const std::vector<uint8_t> peer = qvtest::ReadFileBytes(dir / "back.img");
        ASSERT_EQ(peer.size(), size_t(doc->endSector) * 2048);
        std::vector<uint8_t> whole(peer.size());
        for (int32_t s = 0; s < doc->endSector; s += 300) {
            const int32_t n = std::min(300, doc->endSector - s);
            ASSERT_EQ(image::ReadImageSectors(*doc, s, whole.data() + size_t(s) * 2048, n), n) << "sector " << s;
        }
        EXPECT_TRUE(whole == peer);
        chunktest::ExpectExtractsTree(*doc, dir);
    }
}

// --- Hand-built block tables ---

struct Entry {
    uint32_t type;
    uint64_t sectors;
    uint64_t offset;
    uint64_t length;
};

// The block declares the sectors of its entries, as real ones do, unless told
// otherwise.
std::vector<uint8_t> Mish(const std::vector<Entry>& entries, std::optional<uint64_t> sectors = std::nullopt) {
    std::vector<uint8_t> block(204 + 40 * entries.size());
    foundation::ByteWriter w(block);
    w.Put(0, "mish", 4);
    uint64_t declared = 0;
    for (const Entry& e : entries) declared += e.sectors;
    w.Be64(16, sectors.value_or(declared));
    w.Be32(200, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 204 + 40 * i;
        w.Be32(at, entries[i].type);
        w.Be64(at + 16, entries[i].sectors);
        w.Be64(at + 24, entries[i].offset);
        w.Be64(at + 32, entries[i].length);
    }
    return block;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        // Line breaks and tabs inside the text, as real property lists have them.
        if (i % 30 == 27) out += "\n\t\t";
    }
    return out;
}

// body, the property list of the blocks, and a "koly" trailer pointing at it.
// imageSectors: the trailer's sector count (0 declares none); blockSectors:
// the first blocks' own counts.
std::vector<uint8_t> Dmg(const std::vector<uint8_t>& body, const std::vector<std::vector<Entry>>& blocks,
                         bool trailer = true, uint64_t imageSectors = 0,
                         const std::vector<uint64_t>& blockSectors = {}) {
    std::string plist = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict><key>resource-fork</key><dict>"
                        "<key>blkx</key>\n<array>\n";
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto sectors = b < blockSectors.size() ? std::optional<uint64_t>(blockSectors[b]) : std::nullopt;
        plist += "<dict><key>Data</key><data>\n\t\t" + Base64(Mish(blocks[b], sectors)) + "\n</data></dict>\n";
    }
    plist += "</array></dict></dict>\n</plist>\n";
    std::vector<uint8_t> file = body;
    file.insert(file.end(), plist.begin(), plist.end());
    if (trailer) {
        std::vector<uint8_t> koly(512);
        foundation::ByteWriter w(koly);
        w.Put(0, "koly", 4);
        w.Be64(216, body.size());
        w.Be64(224, plist.size());
        w.Be64(492, imageSectors);
        file.insert(file.end(), koly.begin(), koly.end());
    }
    return file;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    uLongf n = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(n);
    compress(out.data(), &n, data.data(), uLong(data.size()));
    out.resize(n);
    return out;
}

constexpr uint32_t kEnd = 0xFFFFFFFF;

TEST(DmgReader, HandBuiltBlockTables) {
    std::vector<uint8_t> a(1024, 'a'), b(2048, 'b');
    const std::vector<uint8_t> zb = Compress(b);
    std::vector<uint8_t> body = a;   // stored 'a' then zlib 'b'
    body.insert(body.end(), zb.begin(), zb.end());
    const uint64_t zl = zb.size();
    std::vector<uint8_t> huge((0x40001 + 511) & ~size_t(511), 'h');
    const std::vector<uint8_t> zh = Compress(huge);

    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        bool opens;
        std::string expect;   // bytes of the image, '?' where a read must fail, '0' a zero byte
        bool damageTold = false;
    };
    const Row rows[] = {
        {"absolute offsets in two blocks",
         Dmg(body, {{{1, 2, 0, 1024}, {kEnd, 0, 0, 0}}, {{0x80000005, 4, 1024, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(2048, 'b')},
        // The second block's offsets count from the end of the first one's data.
        {"relative offsets continue after the first block",
         Dmg(body, {{{1, 2, 0, 1024}, {kEnd, 0, 1024, 0}}, {{0x80000005, 4, 0, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(2048, 'b')},
        {"a comment adds nothing, an unknown kind with sectors reads zeros",
         Dmg(body, {{{0x7FFFFFFE, 0, 0, 0}, {1, 2, 0, 1024}, {0x12345, 2, 0, 0}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(1024, '0')},
        {"an end entry with sectors adds zeros",
         Dmg(body, {{{1, 2, 0, 1024}, {kEnd, 2, 0, 0}}}), true, std::string(1024, 'a') + std::string(1024, '0')},
        {"no trailer: the property list is searched for",
         Dmg(body, {{{1, 2, 0, 1024}, {kEnd, 0, 0, 0}}}, false), true, std::string(1024, 'a')},
        {"LZFSE chunks fail to read, never read as zeros",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000007, 4, 1024, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(2048, '?')},
        {"a zlib stream longer than its sectors fails to read",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 2, 1024, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(1024, '?')},
        {"a zlib stream shorter than its sectors reads zeros after it",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 6, 1024, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(2048, 'b') + std::string(1024, '0')},
        // One read of all sectors decodes these zlib chunks side by side.
        {"zlib chunks read together",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 4, 1024, zl}, {0x80000005, 4, 1024, zl},
                     {0x80000005, 4, 1024, zl}, {kEnd, 0, 0, 0}}}),
         true, std::string(1024, 'a') + std::string(6144, 'b')},
        {"a short zlib stream among others read together reads zeros after it",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 4, 1024, zl}, {0x80000005, 6, 1024, zl},
                     {0x80000005, 4, 1024, zl}, {kEnd, 0, 0, 0}}}),
         true, std::string(1024, 'a') + std::string(4096, 'b') + std::string(1024, '0') + std::string(2048, 'b')},
        {"a long zlib stream among others read together fails the read",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 4, 1024, zl}, {0x80000005, 2, 1024, zl},
                     {0x80000005, 4, 1024, zl}, {kEnd, 0, 0, 0}}}),
         true, std::string(1024, 'a') + std::string(2048, 'b') + std::string(1024, '?') + std::string(2048, 'b')},
        {"a stored chunk shorter than its sectors reads zeros after it",
         Dmg(body, {{{1, 4, 0, 1024}, {kEnd, 0, 0, 0}}}), true, std::string(1024, 'a') + std::string(1024, '0')},
        {"a zlib chunk over 256 KB fails the open",
         Dmg(zh, {{{0x80000005, huge.size() / 512, 0, zh.size()}, {kEnd, 0, 0, 0}}}), false, ""},
        {"a block without an end entry fails the open", Dmg(body, {{{1, 2, 0, 1024}}}), false, ""},
        // A cut or damaged image: what lies in the file reads, the rest fails,
        // and the damage is told.
        {"a chunk past the end of the file fails to read",
         Dmg(body, {{{1, 2, 0, 1024}, {1, 2, 0, 1u << 30}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(1024, '?'), true},
        // A zlib chunk's length past the file once failed the open unsaid, and
        // the archive library listed the file whole.
        {"a zlib chunk whose length runs past the file fails to read",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 4, 1024, 1u << 30}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(2048, '?'), true},
        // A count damaged to 134 MB in a block that declares 6 sectors once
        // failed the open unsaid, and the archive library listed 134 MB.
        {"a zlib chunk claiming sectors past its block's fails to read",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 262144, 1024, zl}, {kEnd, 0, 0, 0}}}, true, 0, {6}), true,
         std::string(1024, 'a') + std::string(2048, '?'), true},
        // zlib gives at most 1032 bytes a byte: these sectors are not in the file.
        {"a zlib chunk claiming more than its stored bytes can give fails to read",
         Dmg(body, {{{1, 2, 0, 1024}, {0x80000005, 128, 1024, zl}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(65536, '?'), true},
        // Only the low 32 bits of an entry's count are its count.
        {"a sector count beyond any disc counts its low 32 bits",
         Dmg(body, {{{1, 2, 0, 1024}, {2, (1ull << 50) + 2, 0, 0}, {kEnd, 0, 0, 0}}}), true,
         std::string(1024, 'a') + std::string(1024, '0')},
        {"sectors beyond a document's reach count their low 32 bits",
         Dmg(body, {{{2, 1ull << 33, 0, 0}, {1, 2, 0, 1024}, {kEnd, 0, 0, 0}}}), true, std::string(1024, 'a')},
        // Zeros cost the file nothing: what the image declares bounds them.
        {"a zero run past the image's declared sectors is cut",
         Dmg(body, {{{1, 2, 0, 1024}, {0, 0xFFFFFFFF, 0, 0}, {kEnd, 0, 0, 0}}}, true, 6), true,
         std::string(1024, 'a') + std::string(2048, '0')},
        {"zero runs past a block's declared sectors are cut",
         Dmg(body, {{{1, 2, 0, 1024}, {2, 0xFFFFFFFF, 0, 0}, {kEnd, 0xFFFFFFFF, 0, 0}},
                    {{0x80000005, 4, 1024, zl}, {kEnd, 0, 0, 0}}},
             true, 0, {4}),
         true, std::string(1024, 'a') + std::string(1024, '0') + std::string(2048, 'b')},
    };
    qvtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / "h.dmg";
        qvtest::WriteFileBytes(path, row.file.data(), row.file.size());
        image::ImageContext ctx;
        ctx.imageHandle.reset(foundation::OpenFileForRead(U(path)));
        ASSERT_TRUE(ctx.imageHandle);
        const int result = containers::ReadDmgBlockTables(ctx);
        ASSERT_EQ(result == 0, row.opens);
        if (!row.opens) {
            EXPECT_FALSE(ctx.chunkTable);
            continue;
        }
        ASSERT_EQ(size_t(ctx.endSector), (row.expect.size() + 2047) / 2048);
        EXPECT_EQ(ctx.warningText.empty(), !row.damageTold) << platform::Utf16ToUtf8(ctx.warningText);
        // All sectors in one read, first (nothing cached yet): the same bytes, or
        // a failure when any fails.
        std::vector<uint8_t> all(size_t(ctx.endSector) * 2048, 0xEE);
        const bool anyFails = row.expect.find('?') != std::string::npos;
        ASSERT_EQ(containers::ReadChunkedSectors(ctx, 0, all.data(), ctx.endSector), anyFails ? 0 : ctx.endSector);
        for (size_t i = 0; !anyFails && i < all.size(); ++i) {
            const uint8_t expected = i < row.expect.size() && row.expect[i] != '0' ? uint8_t(row.expect[i]) : 0;
            ASSERT_EQ(all[i], expected) << "byte " << i << " of one read";
        }
        for (size_t s = 0; s * 2048 < row.expect.size(); ++s) {
            std::vector<uint8_t> sector(2048, 0xEE);
            const std::string want = row.expect.substr(s * 2048, 2048);
            const bool fails = want.find('?') != std::string::npos;
            ASSERT_EQ(containers::ReadChunkedSectors(ctx, int32_t(s), sector.data(), 1), fails ? 0 : 1);
            if (fails) continue;
            for (size_t i = 0; i < 2048; ++i) {
                const uint8_t expected = i < want.size() && want[i] != '0' ? uint8_t(want[i]) : 0;
                ASSERT_EQ(sector[i], expected) << "byte " << s * 2048 + i;
            }
        }
    }
}

// A zero run whose count has high bits set once listed an item of 512 TiB
// through the archive library; the low 32 bits count, and the ISO before it
// is found.
TEST(DmgReader, ZeroRunOfTwoToTheFortySectorsLeavesTheIsoFound) {
    qvtest::TempDir dir;
    chunktest::MakeIso(dir);
    const std::vector<uint8_t> iso = qvtest::ReadFileBytes(dir / "t.iso");
    ASSERT_EQ(iso.size() % 512, 0u);
    const std::string path = dir / "z.dmg";
    const std::vector<uint8_t> file = Dmg(iso, {{{1, iso.size() / 512, 0, iso.size()}, {2, 1ull << 40, 0, 0},
                                                 {kEnd, 0, 0, 0}}});
    qvtest::WriteFileBytes(path, file.data(), file.size());
    chunktest::Readers readers;
    image::DocumentPtr doc = chunktest::Open(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->formatCode, image::format_code::kDmg);
    chunktest::ExpectSectorsOf(*doc, dir / "t.iso");
    chunktest::ExpectExtractsTree(*doc, dir);
}

// Block tables that place data past the end of the file (a cut download):
// the image still opens as a DMG and lists what its readable sectors hold,
// and the damage is told; when nothing of it reads, it is refused with that
// reason, never handed on to be listed from the same lying tables.
TEST(DmgReader, DataPastTheFileIsToldOrRefused) {
    qvtest::TempDir dir;
    chunktest::MakeIso(dir);
    const std::vector<uint8_t> iso = qvtest::ReadFileBytes(dir / "t.iso");
    const uint64_t half = iso.size() / 2 / 2048 * 2048;
    chunktest::Readers readers;
    {
        // The first half stored in the file, the second declared 128 MiB on.
        const std::string path = dir / "cut.dmg";
        const std::vector<uint8_t> file =
            Dmg(iso, {{{1, half / 512, 0, half}, {1, (iso.size() - half) / 512, half + (128u << 20), iso.size() - half},
                       {kEnd, 0, 0, 0}}});
        qvtest::WriteFileBytes(path, file.data(), file.size());
        image::DocumentPtr doc = chunktest::Open(path);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kDmg);
        EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
        EXPECT_NE(platform::Utf16ToUtf8(doc->warningText).find("past the end of the file (1 of them"),
                  std::string::npos)
            << platform::Utf16ToUtf8(doc->warningText);
        std::vector<uint8_t> sector(2048);
        EXPECT_EQ(image::ReadImageSectors(*doc, 16, sector.data(), 1), 1);
        EXPECT_EQ(image::ReadImageSectors(*doc, int32_t(half / 2048), sector.data(), 1), 0);
    }
    {
        // The last chunk, zlib, its length patched to run 1 GB past the file
        // (7z fails it): listed as a DMG, the damage told.
        const uint64_t head = iso.size() - 65536;
        const std::vector<uint8_t> tail = Compress(std::vector<uint8_t>(iso.begin() + long(head), iso.end()));
        std::vector<uint8_t> stored(iso.begin(), iso.begin() + long(head));
        stored.insert(stored.end(), tail.begin(), tail.end());
        const std::string path = dir / "long.dmg";
        const std::vector<uint8_t> file =
            Dmg(stored, {{{1, head / 512, 0, head}, {0x80000005, 128, head, 1u << 30}, {kEnd, 0, 0, 0}}});
        qvtest::WriteFileBytes(path, file.data(), file.size());
        EXPECT_NE(qvtest::Run("7z t " + ShellQuote(path) + " >/dev/null 2>&1").exitCode, 0);
        image::DocumentPtr doc = chunktest::Open(path);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kDmg);
        EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
        EXPECT_NE(platform::Utf16ToUtf8(doc->warningText).find("past the end of the file (1 of them"),
                  std::string::npos)
            << platform::Utf16ToUtf8(doc->warningText);
    }
    {
        const std::string path = dir / "gone.dmg";
        const std::vector<uint8_t> file = Dmg(iso, {{{1, iso.size() / 512, 1u << 27, iso.size()}, {kEnd, 0, 0, 0}}});
        qvtest::WriteFileBytes(path, file.data(), file.size());
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        image::DocumentPtr doc = chunktest::Open(path);
        EXPECT_FALSE(doc);
        ASSERT_EQ(ui.Boxes().size(), 1u);
        const std::string text = platform::Utf16ToUtf8(ui.Boxes()[0].request.text);
        EXPECT_EQ(text.rfind(path + "\r\n\r\nEntries of the image's block tables place data past the end", 0), 0u)
            << text;
    }
}

TEST(DmgReader, Base64AsPropertyListsWriteIt) {
    EXPECT_EQ(containers::FilterBase64(" QU\n\tJD\r\nRA== "), "QUJDRA==");
    const std::vector<uint8_t> abcd = containers::DecodeBase64("QUJDRA==");
    EXPECT_EQ(std::string(abcd.begin(), abcd.end()), "ABCD");
    const std::vector<uint8_t> abc = containers::DecodeBase64("QUJDRA");   // a tail of 2 ignored
    EXPECT_EQ(std::string(abc.begin(), abc.end()), "ABC");
    EXPECT_TRUE(containers::DecodeBase64("").empty());
}

}  // namespace
