// NRG images. No Debian tool writes NRG, so a small generator here wraps a
// genisoimage ISO (and synthetic audio) into the published layouts: footers
// "NERO" (32-bit offset) and "NER5" (64-bit), DAOI/DAOX with CUES/CUEX for
// disc-at-once, ETNF/ETN2 for track-at-once. Every generated file is first
// read by libcdio (`cd-info --nrg-file`), and nrg2iso must extract the ISO our
// reader sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "foundation/byte_order.h"
#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "image/document/document.h"
#include "image/sectors/container_services.h"
#include "image/detect/format_detect.h"
#include "image/document/image_context.h"
#include "image/sheets/nrg_reader.h"
#include "image/sectors/sector_io.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds NRG images in memory from a genisoimage ISO and synthetic audio, writes them to a
// temporary directory, checks them with cd-info and nrg2iso, and then opens them through the NRG
// reader, the reader's context entry point, format detection and the document open. MakeNrg lays
// out the track bytes, then a chunk block (cue points and DAO entries, or ETN entries, followed by
// SINF, MTYP and END!), then a 12-byte footer that points back to the block. SetUp builds the ISO
// once per test. Load keeps the file handle together with the parsed image, so sector reads go
// through it. The damage tests patch bytes at offsets counted from the footer's block offset, so
// they depend on the exact chunk order and entry sizes that MakeNrg writes.
std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Appends the value most significant byte first, as NRG chunks store it; for example, 0x930
// becomes 00 00 09 30.
void Be32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Be64(Bytes& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Packs two decimal digits into one byte, for example 59 -> 5*16+9 = 0x59; it holds only for
// 0..99.
uint8_t Bcd(int n) { return static_cast<uint8_t>((n / 10) * 16 + n % 10); }
// Each chunk is a 4-byte id, a 32-bit big-endian length of the data only, and then the data, so
// the chunk header is the 8 bytes the damage tests add as "8 +".
void Chunk(Bytes& out, const char* id, const Bytes& data) {
    out.insert(out.end(), id, id + 4);
    Be32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// The data length should be a whole number of `size` sectors, because MakeNrg divides by it to
// advance the LBA.
struct FixtureTrack {
    uint8_t mode;      // 0 Mode 1, 3 Mode 2 (2336), 7 audio
    uint16_t size;     // stored sector size
    Bytes data;
};

enum class Layout { Dao, Etn };

// The published layout: disc-at-once images keep the first track's 150-sector
// pregap in the file; track-at-once images start with the first track's data.
Bytes MakeNrg(int version, Layout layout, const std::vector<FixtureTrack>& tracks) {
    // Version 2 selects the 64-bit forms (NER5, CUEX, DAOX, ETN2) and plain LBAs in cue points;
    // any other value gives NERO, CUES, DAOI and ETNF with BCD addresses.
    bool v2 = version == 2;
    Bytes body;
    // Byte offsets within the body of the pregap start (index0), the data start (index1) and the
    // track end, plus the track's first LBA.
    struct Placed {
        uint64_t index0, index1, end;
        int32_t lba;
    };
    std::vector<Placed> placed;
    int32_t lba = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        Placed p{};
        p.index0 = body.size();
        // Only the first track of a DAO image gets a pregap: 150 zeroed sectors of that track's
        // own size, for example 150 * 2048 = 307200 bytes. For every other track, index0 equals
        // index1.
        if (layout == Layout::Dao && i == 0) body.resize(body.size() + 150u * tracks[i].size, 0);
        p.index1 = body.size();
        body.insert(body.end(), tracks[i].data.begin(), tracks[i].data.end());
        p.end = body.size();
        p.lba = lba;
        // The LBA advances only by the data sectors, not the pregap; two audio tracks of 200 and
        // 120 sectors therefore start at 0 and 200, and the lead-out is at 320.
        lba += static_cast<int32_t>((p.end - p.index1) / tracks[i].size);
        placed.push_back(p);
    }
    // CUEX stores the LBA as a signed 32-bit big-endian number, so -150 becomes FF FF FF 6A. CUES
    // stores a zero byte and then the BCD minutes, seconds and frames of LBA+150; for example, LBA
    // 200 -> 350 -> 00:04:50 -> 00 00 04 50.
    auto address = [&](Bytes& out, int32_t sector) {
        if (v2) {
            Be32(out, static_cast<uint32_t>(sector));
        } else {
            int32_t m = sector + 150;
            out.push_back(0);
            out.push_back(Bcd(m / 4500));
            out.push_back(Bcd(m / 75 % 60));
            out.push_back(Bcd(m % 75));
        }
    };
    Bytes chunks;
    if (layout == Layout::Dao) {
        Bytes cue;
        // Control 0x41 marks a data track and 0x01 an audio track. The first cue point is the
        // lead-in (track 0, index 0) at -150. Each cue point is 8 bytes, so n tracks make 8*(2n+2)
        // bytes: 32 for one track and 48 for two, as the damage tests count.
        uint8_t firstControl = tracks[0].mode == 7 ? 0x01 : 0x41;
        cue.insert(cue.end(), {firstControl, 0, 0, 0});
        address(cue, -150);
        for (size_t i = 0; i < tracks.size(); ++i) {
            uint8_t control = tracks[i].mode == 7 ? 0x01 : 0x41;
            cue.insert(cue.end(), {control, Bcd(static_cast<int>(i) + 1), 0, 0});
            // Track 1's INDEX 00 sits at -150, at the pregap kept in the file. Later tracks have
            // no pregap, so their INDEX 00 equals INDEX 01.
            address(cue, i == 0 ? -150 : placed[i].lba);
            cue.insert(cue.end(), {control, Bcd(static_cast<int>(i) + 1), 1, 0});
            address(cue, placed[i].lba);
        }
        // The lead-out (track 0xAA) follows at the total LBA counted above.
        cue.insert(cue.end(), {0x01, 0xAA, 1, 0});
        address(cue, lba);
        Chunk(chunks, v2 ? "CUEX" : "CUES", cue);

        Bytes dao;
        Bytes header(18, 0);   // catalog number and 3 bytes; byte 4 of them (disc mode) stays 0
        // Byte 15 is 0 when the first track is audio and 1 otherwise. Bytes 16 and 17 give the
        // first and last track numbers, which makes 1..n.
        header[15] = tracks[0].mode == 7 ? 0 : 1;
        header[16] = 1;
        header[17] = static_cast<uint8_t>(tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            // Each entry is 12 ISRC bytes, 2 bytes of sector size, 4 mode bytes, then three
            // offsets: 18 + 24 = 42 bytes in DAOX and 18 + 12 = 30 in DAOI. The tests find INDEX
            // 00, INDEX 01 and the end at entry + 18, + 26 and + 34.
            Bytes entry(12, 0);   // ISRC
            entry.push_back(static_cast<uint8_t>(tracks[i].size >> 8));
            entry.push_back(static_cast<uint8_t>(tracks[i].size));
            // The mode byte, repeated two bytes on where libcdio looks for it.
            entry.insert(entry.end(), {tracks[i].mode, 0, tracks[i].mode, 1});
            if (v2) {
                Be64(entry, placed[i].index0);
                Be64(entry, placed[i].index1);
                Be64(entry, placed[i].end);
            } else {
                Be32(entry, static_cast<uint32_t>(placed[i].index0));
                Be32(entry, static_cast<uint32_t>(placed[i].index1));
                Be32(entry, static_cast<uint32_t>(placed[i].end));
            }
            header.insert(header.end(), entry.begin(), entry.end());
        }
        // The leading length counts itself, so the chunk holds 4 + 18 bytes before the first
        // entry; the tests write that as "8 + 22" once the chunk header is added.
        Be32(dao, static_cast<uint32_t>(header.size() + 4));
        dao.insert(dao.end(), header.begin(), header.end());
        Chunk(chunks, v2 ? "DAOX" : "DAOI", dao);
    } else {
        Bytes etn;
        for (size_t i = 0; i < tracks.size(); ++i) {
            // Each ETN entry carries the data offset, the length in bytes, the mode, the start
            // sector (the offset divided by that track's own sector size) and a zero field. That
            // makes 32 bytes per entry in ETN2 and 20 in ETNF.
            uint64_t length = placed[i].end - placed[i].index1;
            int32_t start = static_cast<int32_t>(placed[i].index1 / tracks[i].size);
            if (v2) {
                Be64(etn, placed[i].index1);
                Be64(etn, length);
                Be32(etn, tracks[i].mode);
                Be32(etn, static_cast<uint32_t>(start));
                Be64(etn, 0);
            } else {
                Be32(etn, static_cast<uint32_t>(placed[i].index1));
                Be32(etn, static_cast<uint32_t>(length));
                Be32(etn, tracks[i].mode);
                Be32(etn, static_cast<uint32_t>(start));
                Be32(etn, 0);
            }
        }
        Chunk(chunks, v2 ? "ETN2" : "ETNF", etn);
    }
    Bytes four;
    // SINF holds the track count, MTYP the value 1, and END! with a zero length closes the chunk
    // list.
    Be32(four, static_cast<uint32_t>(tracks.size()));
    Chunk(chunks, "SINF", four);
    Bytes mtyp;
    Be32(mtyp, 1);
    Chunk(chunks, "MTYP", mtyp);
    chunks.insert(chunks.end(), {'E', 'N', 'D', '!', 0, 0, 0, 0});

    Bytes file = body;
    // The chunk block starts right after the track bytes; the footer records this offset.
    uint64_t blockOffset = file.size();
    file.insert(file.end(), chunks.begin(), chunks.end());
    // Both footers are 12 bytes: "NER5" plus an 8-byte offset, or four zero bytes, "NERO" and a
    // 4-byte offset. Tests read the block offset back from the last 8 or 4 bytes.
    if (v2) {
        file.insert(file.end(), {'N', 'E', 'R', '5'});
        Be64(file, blockOffset);
    } else {
        file.insert(file.end(), {0, 0, 0, 0, 'N', 'E', 'R', 'O'});
        Be32(file, static_cast<uint32_t>(blockOffset));
    }
    return file;
}

// Mode 2 Form 1 sectors without sync and header: sub-header twice, data, EDC/ECC room.
Bytes To2336(const Bytes& iso) {
    // Each 2048-byte ISO sector becomes 8 + 2048 + 280 = 2336 bytes, with the same four sub-header
    // bytes written twice. It relies on the ISO size being a multiple of 2048, which SetUp
    // asserts.
    Bytes out;
    for (size_t at = 0; at < iso.size(); at += 2048) {
        out.insert(out.end(), {0, 0, 8, 0, 0, 0, 8, 0});
        out.insert(out.end(), iso.begin() + static_cast<std::ptrdiff_t>(at),
                   iso.begin() + static_cast<std::ptrdiff_t>(at + 2048));
        out.resize(out.size() + 280, 0);
    }
    return out;
}

// Fills 2352-byte sectors with the low byte of i*13+seed. Tracks with different seeds differ, so a
// wrong offset reads bytes that fail the comparison.
Bytes Audio(int sectors, uint8_t seed) {
    Bytes out(static_cast<size_t>(sectors) * 2352);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
    return out;
}

class NrgFixture : public ::testing::Test {
protected:
    // A fixed file time, SOURCE_DATE_EPOCH and TZ=UTC make genisoimage produce the same ISO on
    // each run. Volume NRGTEST holds one file, hello.txt.
    void SetUp() override {
        qvtest::RunOk("mkdir " + qvtest::ShellQuote(dir / "src") + " && echo hello > " +
                      qvtest::ShellQuote(dir / "src/hello.txt") + " && touch -d @1000000000 " +
                      qvtest::ShellQuote(dir / "src/hello.txt"));
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && SOURCE_DATE_EPOCH=1000000000 TZ=UTC genisoimage -quiet -V NRGTEST -o d.iso src");
        iso = qvtest::ReadFileBytes(dir / "d.iso");
        // Everything downstream slices the ISO into 2048-byte sectors, so a partial sector stops
        // the test here.
        ASSERT_EQ(iso.size() % 2048, 0u);
    }

    // Rows that reuse a name overwrite the file from the previous row.
    std::string Write(const std::string& name, const Bytes& bytes) {
        std::string path = dir / name;
        qvtest::WriteFileBytes(path, bytes.data(), bytes.size());
        return path;
    }

    struct CdInfo {
        std::vector<int32_t> lsns;
        std::string output;
    };
    // Runs cd-info on the image as an NRG file and collects the LSN column from track-table rows,
    // "N: mm:ss:ff  LSN ". Rows numbered 100 or more, such as the lead-out, are skipped, so lsns
    // has one entry per track.
    static CdInfo RunCdInfo(const std::string& path) {
        CdInfo info;
        info.output = qvtest::RunOk("cd-info --no-header --no-device-info --no-cddb --nrg-file " +
                                    qvtest::ShellQuote(path) + " --iso9660");
        std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) )");
        std::istringstream in(info.output);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_search(l, m, line) && std::stoi(m[1]) < 100) info.lsns.push_back(std::stoi(m[2]));
        }
        return info;
    }

    qvtest::TempDir dir;
    Bytes iso;
};

// The image is parsed from the handle, and later sector reads take that same handle, so both
// travel together.
struct Loaded {
    image::NrgImage image;
    foundation::UniqueFile file;
};

// EXPECT rather than ASSERT, so LoadNrgImage still runs on a failed open and the caller's
// formatCode check reports the result.
Loaded Load(const std::string& path) {
    Loaded loaded;
    loaded.file.reset(platform::FileOpen(U16(path), platform::FileAccess::Read, platform::FileDisposition::OpenExisting));
    EXPECT_TRUE(loaded.file);
    image::LoadNrgImage(loaded.file.get(), U16(path), loaded.image);
    return loaded;
}

// Each sector is read back as 2048 bytes, whatever its stored size, and compared with the ISO. A
// sector one past the end and sector -1 must both return -1.
void ExpectReadsIso(const Loaded& loaded, const Bytes& iso) {
    ASSERT_TRUE(loaded.image.state);
    Bytes sector(2048);
    int32_t sectors = static_cast<int32_t>(iso.size() / 2048);
    for (int32_t s = 0; s < sectors; ++s) {
        ASSERT_EQ(image::ReadNrgSector(*loaded.image.state, loaded.file.get(), s, sector.data()), 2048) << s;
        ASSERT_TRUE(std::equal(sector.begin(), sector.end(), iso.begin() + s * 2048)) << "sector " << s;
    }
    EXPECT_EQ(image::ReadNrgSector(*loaded.image.state, loaded.file.get(), sectors, sector.data()), -1);
    EXPECT_EQ(image::ReadNrgSector(*loaded.image.state, loaded.file.get(), -1, sector.data()), -1);
}

TEST_F(NrgFixture, SingleDataTrackInEveryLayout) {
    struct Row {
        const char* name;
        int version;
        Layout layout;
        bool mode2;
        bool libcdioReadsFileSystem;   // libcdio reads 2048-byte NRG sectors 16 bytes off
        bool nrg2iso;                  // nrg2iso knows only the disc-at-once 2048-byte layout
    };
    const Row rows[] = {
        {"NER5 DAOX CUEX mode 2", 2, Layout::Dao, true, true, false},
        {"NERO ETNF mode 2", 1, Layout::Etn, true, true, false},
        {"NER5 DAOX CUEX mode 1", 2, Layout::Dao, false, false, true},
        {"NERO DAOI CUES mode 1", 1, Layout::Dao, false, false, true},
        {"NER5 ETN2 mode 1", 2, Layout::Etn, false, false, false},
        {"NERO ETNF mode 1", 1, Layout::Etn, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Mode 3 tracks carry 2336-byte sectors from To2336; mode 0 tracks carry the plain
        // 2048-byte ISO.
        FixtureTrack track = row.mode2 ? FixtureTrack{3, 2336, To2336(iso)} : FixtureTrack{0, 2048, iso};
        std::string path = Write("d.nrg", MakeNrg(row.version, row.layout, {track}));

        CdInfo theirs = RunCdInfo(path);
        // Whichever layout is used, cd-info must see exactly one track starting at LSN 0, even
        // though a DAO file keeps 150 pregap sectors before it.
        ASSERT_EQ(theirs.lsns.size(), 1u) << theirs.output;
        EXPECT_EQ(theirs.lsns[0], 0);
        if (row.libcdioReadsFileSystem) {
            EXPECT_NE(theirs.output.find("ISO 9660: " + std::to_string(iso.size() / 2048) + " blocks"),
                      std::string::npos)
                << theirs.output;
        }
        if (row.nrg2iso) {
            // Only the ISO-sized prefix of nrg2iso's output is compared; the output may be longer.
            qvtest::RunOk("nrg2iso " + qvtest::ShellQuote(path) + " " + qvtest::ShellQuote(dir / "out.iso"));
            Bytes extracted = qvtest::ReadFileBytes(dir / "out.iso");
            ASSERT_GE(extracted.size(), iso.size());
            EXPECT_TRUE(std::equal(iso.begin(), iso.end(), extracted.begin()));
        }

        Loaded loaded = Load(path);
        EXPECT_EQ(loaded.image.formatCode, image::format_code::kNrg);
        EXPECT_FALSE(loaded.image.list) << "one data track needs no track list";
        ExpectReadsIso(loaded, iso);
    }
}

TEST_F(NrgFixture, AudioTracksMakeAnAudioCd) {
    // DAO places 150 pregap sectors of 2352 bytes before track 1. Track 1's data therefore starts
    // at 150*2352, track 2's at (150+200)*2352, and the end is (350+120)*2352 = 470*2352. The
    // sector count is 200 + 120 = 320.
    Bytes t1 = Audio(200, 1), t2 = Audio(120, 2);
    std::string path = Write("a.nrg", MakeNrg(2, Layout::Dao, {{7, 2352, t1}, {7, 2352, t2}}));
    CdInfo theirs = RunCdInfo(path);
    ASSERT_EQ(theirs.lsns.size(), 2u) << theirs.output;
    EXPECT_EQ(theirs.lsns[0], 0);

    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.image.formatCode, image::format_code::kAudioCd);
    ASSERT_TRUE(loaded.image.list);
    const image::TrackList& list = *loaded.image.list;
    ASSERT_EQ(list.trackCount, 2);
    EXPECT_EQ(list.firstFilePath, U16(path));
    EXPECT_EQ(list.tracks[0].mode, image::track_mode::kAudio);
    EXPECT_EQ(list.tracks[0].startSector, 0);
    EXPECT_EQ(list.tracks[0].length, 200);
    EXPECT_EQ(list.tracks[0].dataOffset, 150 * 2352);
    EXPECT_EQ(list.tracks[1].startSector, 200);
    EXPECT_EQ(list.tracks[1].length, 120);
    EXPECT_EQ(list.tracks[1].dataOffset, 350 * 2352);
    EXPECT_EQ(list.tracks[1].endOffset, 470 * 2352);
    EXPECT_EQ(image::GetTrackListEndSector(&list), 320);
    // The track's bytes are where the list says.
    Bytes file = qvtest::ReadFileBytes(path);
    EXPECT_TRUE(std::equal(t2.begin(), t2.end(), file.begin() + list.tracks[1].dataOffset));
}

TEST_F(NrgFixture, DataAndAudioIsMixed) {
    Bytes audio = Audio(100, 7);
    // A Mode 2 ISO track followed by 100 audio sectors. Each ISO sector is one 2336-byte sector,
    // so the audio track starts at LSN isoSectors.
    std::string path = Write("m.nrg", MakeNrg(2, Layout::Dao, {{3, 2336, To2336(iso)}, {7, 2352, audio}}));
    CdInfo theirs = RunCdInfo(path);
    ASSERT_EQ(theirs.lsns.size(), 2u) << theirs.output;
    int32_t isoSectors = static_cast<int32_t>(iso.size() / 2048);
    EXPECT_EQ(theirs.lsns[1], isoSectors);
    EXPECT_NE(theirs.output.find("ISO 9660"), std::string::npos);

    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.image.formatCode, image::format_code::kNrg);
    EXPECT_TRUE(loaded.image.mixed);
    ASSERT_TRUE(loaded.image.list);
    EXPECT_EQ(loaded.image.list->trackCount, 2);
    EXPECT_EQ(loaded.image.list->tracks[0].mode, image::track_mode::kMode2);
    EXPECT_EQ(loaded.image.list->tracks[1].startSector, theirs.lsns[1]);
    EXPECT_EQ(image::HasMixedTracks(loaded.image.list.get(), 0), 1);
    ExpectReadsIso(loaded, iso);
}

TEST_F(NrgFixture, OpensAsDocumentAndProbesTheFileSystem) {
    // Exercises the context entry point rather than LoadNrgImage; imageSize is taken from the
    // whole written file.
    std::string path = Write("d.nrg", MakeNrg(2, Layout::Dao, {{0, 2048, iso}}));
    auto ctx = std::make_unique<image::ImageContext>();
    ctx->imagePath = U16(path);
    ctx->imageHandle.reset(platform::FileOpen(ctx->imagePath, platform::FileAccess::Read,
                                              platform::FileDisposition::OpenExisting));
    ctx->imageSize = static_cast<int64_t>(qvtest::ReadFileBytes(path).size());
    EXPECT_EQ(image::OpenNrgImageReader(*ctx), 0);
    EXPECT_EQ(ctx->formatCode, image::format_code::kNrg);
    EXPECT_EQ(ctx->endSector, static_cast<int32_t>(iso.size() / 2048));
    EXPECT_TRUE(ctx->nrgState);
    EXPECT_EQ(ctx->nrgSource, 1);
}

// Format detection reaches the reader by the image's name and by its footer,
// and the document's sector reads go through the NRG row.
TEST_F(NrgFixture, FormatDetectionOpensItAndSectorsReadThroughIt) {
    struct Row {
        const char* name;
        std::string file;
        std::vector<FixtureTrack> tracks;
        int32_t format;
        bool readsIso;
    };
    const std::vector<Row> rows = {
        {"Mode 2 data", "m2.nrg", {{3, 2336, To2336(iso)}}, image::format_code::kNrg, true},
        {"data and audio", "mixed.nrg", {{0, 2048, iso}, {7, 2352, Audio(100, 3)}}, image::format_code::kNrg, true},
        {"audio only", "audio.nrg", {{7, 2352, Audio(100, 3)}, {7, 2352, Audio(50, 4)}}, image::format_code::kAudioCd,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = Write(row.file, MakeNrg(2, Layout::Dao, row.tracks));
        CdInfo theirs = RunCdInfo(path);
        ASSERT_EQ(theirs.lsns.size(), row.tracks.size()) << theirs.output;
        auto ctx = std::make_unique<image::ImageContext>();
        ctx->imagePath = U16(path);
        ctx->imageHandle.reset(platform::FileOpen(ctx->imagePath, platform::FileAccess::Read,
                                                  platform::FileDisposition::OpenExisting));
        ctx->imageSize = static_cast<int64_t>(qvtest::ReadFileBytes(path).size());
        // All three descriptor sectors start at -1 before detection runs.
        ctx->primaryDescriptorSector = ctx->jolietDescriptorSector = ctx->bootRecordSector = -1;
        image::DetectImageFormat(*ctx, -1);
        EXPECT_EQ(ctx->formatCode, row.format);
        EXPECT_TRUE(ctx->nrgState);
        // Audio-only images have no file system to read, so only the two-track list is checked.
        if (!row.readsIso) {
            ASSERT_TRUE(ctx->trackList);
            EXPECT_EQ(ctx->trackList->trackCount, 2);
            continue;
        }
        // Only the two-track row counts as mixed.
        EXPECT_EQ(ctx->mixedTracks, row.tracks.size() > 1 ? 1 : 0);
        Bytes sectors(2048 * 2);
        // Sectors 16 and 17 are where ISO 9660 starts its volume descriptors, so matching them
        // shows that reads map through the track's offset and sector size.
        ASSERT_EQ(image::ReadImageSectors(*ctx, 16, sectors.data(), 2), 2);
        EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), iso.begin() + 16 * 2048));
    }
}

TEST_F(NrgFixture, DamagedImagesAreRefused) {
    Bytes good = MakeNrg(2, Layout::Dao, {{0, 2048, iso}});
    // Reads the last 8 bytes big-endian, which is the NER5 block offset.
    auto footerOffset = [](const Bytes& b) {
        uint64_t v = 0;
        for (size_t i = b.size() - 8; i < b.size(); ++i) v = (v << 8) | b[i];
        return v;
    };
    uint64_t block = footerOffset(good);
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Row> rows = {
        {"chunk block of 4097 bytes", [&](Bytes& b) {
             // Rewrites the offset to point 4097 bytes before the end of the file, inside the
             // track data, so the bytes taken as the chunk block are the last 4097.
             uint64_t at = b.size() - 4097;
             for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<uint8_t>(at >> (8 * (7 - i)));
         }},
        {"footer offset past the file", [&](Bytes& b) { b[b.size() - 8] = 0x7F; }},
        {"no footer", [&](Bytes& b) { b[b.size() - 12] = 'X'; }},
        {"DAOX length runs past the block", [&](Bytes& b) {
             // CUEX (8 + 8 * 4 bytes) comes first, then DAOX.
             size_t dao = static_cast<size_t>(block) + 8 + 32;
             // dao + 4 is the first byte of DAOX's 32-bit length, which gives a length of nearly
             // 2^31.
             b[dao + 4] = 0x7F;
         }},
        {"track start past the chunk block", [&](Bytes& b) {
             // This is the first DAO entry's INDEX 01 field (entry + 26). Setting byte 2 of it and
             // of the end field 8 bytes later adds 0x7F << 40 to both.
             size_t index1 = static_cast<size_t>(block) + 8 + 32 + 8 + 22 + 18 + 8;
             b[index1 + 2] = 0x7F;
             b[index1 + 8 + 2] = 0x7F;
         }},
        {"unknown track mode", [&](Bytes& b) {
             // entry + 14 is the first mode byte; 0x42 is none of the modes 0, 3 or 7 used here.
             size_t mode = static_cast<size_t>(block) + 8 + 32 + 8 + 22 + 14;
             b[mode] = 0x42;
         }},
        {"CUEX lead-in not at -150", [&](Bytes& b) {
             // The last byte of the lead-in address FF FF FF 6A becomes 00, so it reads -256. The
             // entry's sector size high byte then goes from 0x08 to 0x09, making 0x0900 = 2304
             // bytes.
             b[static_cast<size_t>(block) + 8 + 7] = 0;
             // Without its CUE points the layout still reads from the DAO
             // entries; damage those too to leave nothing.
             b[static_cast<size_t>(block) + 8 + 32 + 8 + 22 + 12] = 0x09;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bad = good;
        row.damage(bad);
        std::string path = Write("bad.nrg", bad);
        Loaded loaded = Load(path);
        // A refused image has format -1 and no reader state.
        EXPECT_EQ(loaded.image.formatCode, -1);
        EXPECT_FALSE(loaded.image.state);
    }
}

// A DAO image whose track entry puts INDEX 01 inside the pregap and its end
// 4 GB past the file: the NRG reader finds no file system where the entry
// places the track, and the document that reads the data anyway (as the ISO
// it holds) says the track table is damaged; a file that nothing reads is
// refused with that text.
TEST_F(NrgFixture, DamagedTrackTableIsToldWhateverReadsTheData) {
    struct Row {
        const char* name;
        std::vector<FixtureTrack> tracks;
    } rows[] = {
        {"2048-byte data track", {{0, 2048, iso}}},
        {"Mode 2 track", {{3, 2336, To2336(iso)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = MakeNrg(2, Layout::Dao, row.tracks);
        size_t block = 0;
        // The NER5 block offset from the last 8 bytes.
        for (size_t i = bytes.size() - 8; i < bytes.size(); ++i) block = (block << 8) | bytes[i];
        // CUEX (8 + 32 bytes), the DAOX header (8 + 22), then the entry's
        // INDEX 00, INDEX 01 and end offsets from byte 18.
        const size_t entry = block + 8 + 32 + 8 + 22;
        // Clears the 8-byte INDEX 01 field before setting byte 6, so it reads 0x0800 = 2048
        // exactly.
        for (size_t i = 0; i < 8; ++i) bytes[entry + 18 + 8 + i] = 0;
        bytes[entry + 18 + 8 + 6] = 0x08;   // INDEX 01 at byte 2048, inside the 150-sector pregap
        bytes[entry + 18 + 16 + 3] = 0x01;  // the end 4 GiB on
        const std::string path = Write("bad.nrg", bytes);
        // The open reports a refusal through `code`; it starts at -1 so a missing report cannot
        // pass as kRefusedDamaged.
        int code = -1;
        image::DocumentPtr doc(image::OpenImageDocument(U16(path), u"", foundation::OpenFileForRead(U16(path)), true, 0,
                                                        &code));
        // When something else opens the data, the format must not be NRG, and the warning text
        // must begin with the damaged-table message (rfind at 0 tests the prefix).
        if (doc) {
            EXPECT_NE(doc->formatCode, image::format_code::kNrg);
            EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
            EXPECT_EQ(platform::Utf16ToUtf8(doc->warningText).rfind("The NRG track table is damaged", 0), 0u);
        } else {
            EXPECT_EQ(code, image::open_result::kRefusedDamaged);
        }
        // The 2048-byte track must always open as a document; the Mode 2 row may take either
        // branch.
        if (std::string(row.name) == "2048-byte data track") {
            EXPECT_TRUE(doc);
        }
    }
}

// A track whose length or end the chunks put past the file keeps the whole
// sectors before the chunk block, and the open says the file ends early.
TEST_F(NrgFixture, TracksRunningIntoTheChunkBlockAreCut) {
    // Reads the block offset from the last 8 bytes for NER5 or the last 4 for NERO.
    auto blockOf = [](const Bytes& b, int version) {
        uint64_t v = 0;
        for (size_t i = b.size() - (version == 2 ? 8 : 4); i < b.size(); ++i) v = (v << 8) | b[i];
        return static_cast<size_t>(v);
    };
    // Writes v big-endian into `bytes` bytes at `at`, overwriting in place.
    auto putBe = [](Bytes& b, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    };
    const Bytes t1 = Audio(200, 1), t2 = Audio(120, 2);
    const int32_t isoSectors = static_cast<int32_t>(iso.size() / 2048);
    struct Row {
        const char* name;
        int version;
        Layout layout;
        std::vector<FixtureTrack> tracks;
        std::function<void(Bytes&, size_t)> damage;   // the bytes and the chunk block's offset
        int32_t format;
        int32_t endSector;
    };
    // The first row sets a high byte of the DAOX entry's 8-byte end field (entry + 34). The ETNF
    // row sets the first entry's 4-byte length (block + 8 + 4), and the ETN2 row its 8-byte length
    // (block + 8 + 8). The audio row uses 48 bytes of CUEX, so the second 42-byte entry's end is
    // at + 42 + 34. The data rows still end at isoSectors, and the audio row at 200 + 120.
    const std::vector<Row> rows = {
        {"NER5 DAOX: the track's end 2^54 bytes on", 2, Layout::Dao, {{0, 2048, iso}},
         [&](Bytes& b, size_t block) { b[block + 8 + 32 + 8 + 22 + 18 + 16 + 2] = 0x7F; }, image::format_code::kNrg,
         isoSectors},
        {"NERO ETNF: a length 1000 sectors past the file", 1, Layout::Etn, {{0, 2048, iso}},
         [&](Bytes& b, size_t block) { putBe(b, block + 8 + 4, iso.size() + 1000 * 2048, 4); },
         image::format_code::kNrg, isoSectors},
        {"NER5 ETN2: a length of 2^40 bytes", 2, Layout::Etn, {{0, 2048, iso}},
         [&](Bytes& b, size_t block) { putBe(b, block + 8 + 8, uint64_t(1) << 40, 8); }, image::format_code::kNrg,
         isoSectors},
        {"NER5 DAOX: the second audio track's end past the file", 2, Layout::Dao, {{7, 2352, t1}, {7, 2352, t2}},
         // CUEX of six entries, then DAOX; the second entry's end.
         [&](Bytes& b, size_t block) { b[block + 8 + 48 + 8 + 22 + 42 + 34 + 2] = 0x7F; },
         image::format_code::kAudioCd, 320},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = MakeNrg(row.version, row.layout, row.tracks);
        row.damage(bytes, blockOf(bytes, row.version));
        std::string path = Write("cut.nrg", bytes);
        {
            Loaded loaded = Load(path);
            ASSERT_EQ(loaded.image.formatCode, row.format);
            ASSERT_TRUE(loaded.image.state);
            EXPECT_TRUE(loaded.image.state->cutShort);
            EXPECT_EQ(loaded.image.state->endSector, row.endSector);
            if (row.format == image::format_code::kNrg) ExpectReadsIso(loaded, iso);
        }
        auto ctx = std::make_unique<image::ImageContext>();
        ctx->imagePath = U16(path);
        ctx->imageHandle.reset(platform::FileOpen(ctx->imagePath, platform::FileAccess::Read,
                                                  platform::FileDisposition::OpenExisting));
        ctx->imageSize = static_cast<int64_t>(bytes.size());
        ASSERT_EQ(image::OpenNrgImageReader(*ctx), 0);
        EXPECT_EQ(ctx->formatCode, row.format);
        EXPECT_EQ(ctx->endSector, row.endSector);
        // "Unexpected end of file found."
        EXPECT_TRUE(ctx->warningBits & foundation::image_warning::kUnexpectedEnd);
        // Only the audio row has a list. The second track's bytes do reach the chunk block, so it
        // keeps all 120 sectors and ends at (150+200+120)*2352.
        if (ctx->trackList) {
            EXPECT_EQ(ctx->trackList->tracks[1].length, 120);
            EXPECT_EQ(ctx->trackList->tracks[1].endOffset, 470 * 2352);
        }
    }
}

// The ISO inside may claim more sectors than its track holds: the document
// ends with the track, and a file past it is told, as in an ISO image cut
// short; a file past the volume too is cut to what the track holds.
TEST_F(NrgFixture, FilesPastTheDataTrackAreTold) {
    const std::string name = "HELLO.TXT;1";
    const auto found = std::search(iso.begin(), iso.end(), name.begin(), name.end());
    ASSERT_NE(found, iso.end());
    // An ISO 9660 directory record holds its file name from byte 33. Byte 2 holds the extent's
    // little-endian LBA and byte 10 the data length.
    const size_t record = static_cast<size_t>(found - iso.begin()) - 33;
    const uint32_t extent = foundation::ReadLE32(iso.data() + record + 2);
    const int32_t isoSectors = static_cast<int32_t>(iso.size() / 2048);
    struct Row {
        const char* name;
        uint32_t volumeSectors;   // 0: kept
        int64_t listed;
        uint32_t warning;
    };
    // With a huge volume, the size stays as claimed and the open warns of an unexpected end. With
    // the real volume, the size is cut to the track's sectors from the extent onward, (isoSectors
    // - extent) * 2048, with a directory warning.
    const Row rows[] = {
        {"a volume of 2^31 sectors", 0x7FFFFFF0u, 0xFFFFF000, foundation::image_warning::kUnexpectedEnd},
        {"the volume the track holds", 0, int64_t(isoSectors - int32_t(extent)) * 2048,
         foundation::image_warning::kDirectoryError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes patched = iso;
        // ISO 9660 stores these numbers in both byte orders, little-endian first, so both copies
        // are patched.
        const auto both = [&](size_t offset, uint32_t v) {
            foundation::WriteLE32(patched.data() + offset, v);
            foundation::WriteBE32(patched.data() + offset + 4, v);
        };
        // The file claims 0xFFFFF000 bytes, far past the track.
        both(record + 10, 0xFFFFF000u);
        // Offset 80 of the primary volume descriptor at sector 16 is the volume space size.
        if (row.volumeSectors) both(16 * 2048 + 80, row.volumeSectors);
        const std::string path = Write("v.nrg", MakeNrg(2, Layout::Dao, {{0, 2048, patched}}));
        const std::u16string wide = U16(path);
        int code = -1;
        image::DocumentPtr doc(image::OpenImageDocument(wide, u"", foundation::OpenFileForRead(wide), true, 2, &code));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->formatCode, image::format_code::kNrg);
        EXPECT_EQ(doc->endSector, isoSectors);
        EXPECT_TRUE(doc->warningBits & row.warning);
        // Walks the root folder's item list to find the file by name.
        const image::ImageItem* item = doc->rootFolder->firstItem;
        while (item && item->name != u"HELLO.TXT") item = item->next;
        ASSERT_TRUE(item);
        EXPECT_EQ(item->size, row.listed);
    }
}

TEST_F(NrgFixture, TwoDataTracksWithoutAudioAreNotRead) {
    // Two mode-0 data tracks and no audio are refused, whereas one data track and audio were
    // accepted as mixed above.
    std::string path = Write("dd.nrg", MakeNrg(1, Layout::Etn, {{0, 2048, iso}, {0, 2048, iso}}));
    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.image.formatCode, -1);
}

}  // namespace
