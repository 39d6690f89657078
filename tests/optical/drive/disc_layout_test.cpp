// Disc layouts read through the drive layer from the software drive: discs
// made by xorriso and sox, read back sector for sector, written out as BIN/CUE
// and checked by cd-info and bchunk; media codes and capacities by manifest;
// and TOC replies that lie.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "image/sectors/raw_sectors.h"
#include "image/sheets/track_list.h"
#include "foundation/optical_services.h"
#include "optical/drive/disc_queries.h"
#include "optical/drive/drive_services.h"
#include "optical/drive/sector_read_state.h"
#include "optical/drive/sector_reader.h"
#include "optical/scsi/scsi_command.h"
#include "soft_drive/soft_drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

using softdrive::Fault;

// The suite builds its source files once, in one temporary directory shared by every test. Each
// test resets the global sector-read state first, so retry or access state left by one test cannot
// change what the next one reads.
class DiscLayoutTest : public ::testing::Test {
protected:
    // SOURCE_DATE_EPOCH pins xorriso's timestamps, so the ISO of 30000 numbered lines is the same
    // on each run. The sox file is two seconds of 44.1 kHz, 16-bit, stereo, little-endian PCM:
    // 176400 bytes a second over 2352-byte frames is 75 frames a second, so 150 audio sectors.
    static void SetUpTestSuite() {
        dir_ = new qvtest::TempDir;
        std::string tree = *dir_ / "tree";
        qvtest::RunOk("mkdir -p " + tree + " && seq 1 30000 > " + tree + "/numbers.txt");
        qvtest::RunOk("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -R -V DATA -o " + *dir_ / "d.iso" + " " +
                      tree + " 2>&1");
        qvtest::RunOk("sox -n -L -r 44100 -c 2 -b 16 -e signed " + *dir_ / "a.raw" + " synth 2 sine 440");
    }
    // dir_ is allocated in SetUpTestSuite and freed here, once, after the suite's last test.
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { optical::ResetSectorReadState(); }
    // Counts whole sectors only, rounding down: a 10000-byte file with a unit of 2048 gives 4.
    static uint32_t Sectors(const std::string& file, uint32_t unit) {
        return static_cast<uint32_t>(qvtest::ReadFileBytes(file).size() / unit);
    }
    static qvtest::TempDir* dir_;
};
qvtest::TempDir* DiscLayoutTest::dir_ = nullptr;

// Formats an LBA as mm:ss:ff at 75 frames a second and 4500 frames a minute, with no 150-frame
// offset added, as CUE index times count from the start of the file. Example: 1000 gives 00:13:25,
// since 1000/4500 is 0, 1000/75%60 is 13 and 1000%75 is 25.
std::string Msf(int32_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
    return text;
}

// A CD holding a mode-1 data track and then an audio track is read back raw, written out as
// BIN/CUE and checked by two external tools against the files it was built from.
TEST_F(DiscLayoutTest, MixedDiscReadsBackAsTheSourcesHoldIt) {
    softdrive::ScopedSoftDrive fixture;
    // The audio track is described by control=0, mode=0 and 2352-byte sectors in its file. Its
    // start is left out, so Load places it right after the data track.
    ASSERT_TRUE(fixture.Load("profile 0x0008\ndisc status=2 last=3\n"
                             "track mode=1 file=" + *dir_ / "d.iso" + "\n"
                             "track control=0 mode=0 sector=2352 file=" + *dir_ / "a.raw" + "\n"))
        << fixture.lastError;
    image::TrackList list;
    ASSERT_TRUE(optical::ReadDiscLayout(fixture.Handle(), list, u'E'));
    uint32_t dataSectors = Sectors(*dir_ / "d.iso", 2048);
    EXPECT_EQ(list.mediaCode, optical::media::kCdRom);
    ASSERT_EQ(list.trackCount, 2);
    EXPECT_EQ(list.sessionCount, 1);
    // The image sector size is 2352 because this disc holds an audio track and can be read raw.
    EXPECT_EQ(list.imageSectorSize, 2352);
    EXPECT_EQ(list.tracks[0].mode, image::track_mode::kMode1);
    EXPECT_EQ(list.tracks[0].startSector, 0);
    EXPECT_EQ(list.tracks[0].length, static_cast<int32_t>(dataSectors));
    EXPECT_EQ(list.tracks[1].mode, image::track_mode::kAudio);
    EXPECT_EQ(list.tracks[1].startSector, static_cast<int32_t>(dataSectors));
    EXPECT_EQ(list.tracks[1].length, 150);
    EXPECT_FALSE(list.cookedReadsOnly);

    // The whole disc, raw, through the retry layer, as a BIN with its CUE.
    uint32_t total = dataSectors + 150;
    // One buffer for the whole raw disc, filled in runs of 64 sectors. The last run is cut to
    // total - lba, so no read goes past the lead-out.
    std::vector<uint8_t> bin(static_cast<size_t>(total) * 2352);
    for (uint32_t lba = 0; lba < total; lba += 64) {
        foundation::SectorReadRequest r;
        r.device = fixture.Handle();
        r.buffer = bin.data() + static_cast<size_t>(lba) * 2352;
        r.count = std::min<uint32_t>(64, total - lba);
        r.lba = lba;
        r.raw = true;
        r.policy = 5;
        // hadError starts at 1, so the check below proves that the call cleared it.
        int hadError = 1;
        ASSERT_EQ(optical::ReadSectorsWithRetry(r, &hadError), 1);
        ASSERT_EQ(hadError, 0);
    }
    // The drive builds these raw sectors from 2048-byte user data (ReadRaw, then EncodeMode1), so
    // each data sector must pass the raw check. Audio frames have no such structure and are not
    // checked.
    for (uint32_t lba = 0; lba < dataSectors; ++lba) {
        image::RawSectorInfo info;
        ASSERT_EQ(image::CheckRawSector(bin.data() + static_cast<size_t>(lba) * 2352, &info), image::RawSectorCheck::Ok)
            << "sector " << lba;
    }
    qvtest::WriteFileBytes(*dir_ / "out.bin", bin.data(), bin.size());
    // Track 2's INDEX 01 is its start sector in MSF, counted from the start of the BIN.
    qvtest::WriteFileText(*dir_ / "out.cue", "FILE \"out.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                             "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(list.tracks[1].startSector) + "\n");
    std::string info = qvtest::RunOk("cd " + dir_->path() +
                                     " && cd-info --no-header --no-device-info --no-cddb --cue-file out.cue 2>&1");
    // The regex picks track rows from cd-info's listing: the track number, the LSN and the kind.
    // stoi drops any zero padding of the LSN, so the rows compare as plain numbers.
    std::regex row(R"(^\s*(\d+): \S+\s+(\d+) (data|audio|leadout))");
    std::vector<std::string> listed;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) listed.push_back(m[1].str() + " " + std::to_string(std::stoi(m[2])) + " " + m[3].str());
    }
    // 170 is the track number cd-info gives the lead-out. The lead-out must sit at total, right
    // after the 150 audio sectors.
    EXPECT_EQ(listed, (std::vector<std::string>{"1 0 data", "2 " + std::to_string(dataSectors) + " audio",
                                                "170 " + std::to_string(total) + " leadout"}))
        << info;
    // bchunk -w writes the data track as t01.iso and the audio track as t02.wav. The ISO must
    // match the source byte for byte.
    qvtest::RunOk("cd " + dir_->path() + " && bchunk -w out.bin out.cue t 2>&1");
    EXPECT_EQ(qvtest::ReadFileBytes(*dir_ / "t01.iso"), qvtest::ReadFileBytes(*dir_ / "d.iso"));
    std::vector<uint8_t> wav = qvtest::ReadFileBytes(*dir_ / "t02.wav");
    std::vector<uint8_t> pcm = qvtest::ReadFileBytes(*dir_ / "a.raw");
    // The WAV's samples come after a 44-byte header and must equal the raw PCM that sox wrote.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), pcm.begin(), pcm.end()));
}

// A two-session CD-R: the second ISO is a continuation of the first, made with -M and placed by -C
// at secondStart. secondStart leaves 11400 sectors after the end of the first session.
TEST_F(DiscLayoutTest, TwoSessionsFromAnAppendedIso) {
    std::string first = *dir_ / "first.iso";
    std::string tree2 = *dir_ / "tree2";
    qvtest::RunOk("mkdir -p " + tree2 + " && echo two > " + tree2 + "/two.txt");
    qvtest::RunOk("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -R -o " + first + " " + tree2 + " 2>&1");
    uint32_t firstSectors = Sectors(first, 2048);
    uint32_t secondStart = firstSectors + 11400;
    qvtest::RunOk("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -R -C 0," + std::to_string(secondStart) +
                  " -M " + first + " -o " + *dir_ / "second.iso" + " " + *dir_ / "tree" + " 2>&1");
    softdrive::ScopedSoftDrive fixture;
    // start= puts the second track at secondStart, rather than right after the first track. disc
    // status=1 describes a disc that is not closed.
    ASSERT_TRUE(fixture.Load("profile 0x0009\ndisc status=1 last=3\natip rewritable=0\n"
                             "track session=1 mode=1 file=" + first + "\n"
                             "track session=2 mode=1 start=" + std::to_string(secondStart) + " file=" + *dir_ / "second.iso" + "\n"))
        << fixture.lastError;
    image::TrackList list;
    ASSERT_TRUE(optical::ReadDiscLayout(fixture.Handle(), list, u'E'));
    EXPECT_EQ(list.mediaCode, optical::media::kCdR);
    ASSERT_EQ(list.trackCount, 2);
    EXPECT_EQ(list.sessionCount, 2);
    // Session numbers in the manifest start at 1, and in the TrackList they start at 0.
    EXPECT_EQ(list.tracks[0].session, 0);
    EXPECT_EQ(list.tracks[1].session, 1);
    EXPECT_EQ(list.tracks[1].startSector, static_cast<int32_t>(secondStart));
    EXPECT_EQ(list.tracks[1].length, static_cast<int32_t>(Sectors(*dir_ / "second.iso", 2048)));
}

// Each row gives a manifest, the media code GetDiscMediaType must report, its name, and the track
// count and image sector size the layout must have. Two rows show that the code comes from more
// than the profile: a pressed CD whose ATIP says rewritable reads as CD-RW, and a DVD+RW whose
// track is longer than its file system is cut back.
TEST_F(DiscLayoutTest, MediaCodesByManifest) {
    std::string iso = *dir_ / "d.iso";
    uint32_t isoSectors = Sectors(iso, 2048);
    struct Row {
        const char* name;
        std::string manifest;
        uint8_t code;
        const char16_t* mediaName;
        int tracks;
        int sectorSize;
    } rows[] = {
        {"CD-ROM", "profile 0x0008\ntrack mode=1 file=" + iso, 1, u"CD-ROM", 1, 2352},
        {"pressed CD with a rewritable ATIP", "profile 0x0008\natip rewritable=1\ntrack mode=1 file=" + iso, 3, u"CD-RW", 1, 2352},
        {"blank CD-R", "profile 0x0009\ndisc status=0 last=0 nwa=0 free=359849\natip rewritable=0", 2, u"CD-R", 0, 2048},
        {"DVD-ROM", "profile 0x0010\nprofiles 0x0010,0x001A\ndisc book=0\ntrack mode=1 file=" + iso +
                        "\nfeature code=0x2A current=0 data=01000000", 16, u"DVD-ROM", 1, 2048},
        {"DVD-R", "profile 0x0011\ntrack mode=1 file=" + iso, 17, u"DVD-R", 1, 2048},
        {"DVD+RW cut to its file system", "profile 0x001A\ndisc status=2\ntrack mode=1 length=" +
                        std::to_string(isoSectors + 5000) + " file=" + iso, 22, u"DVD+RW", 1, 2048},
        {"DVD-RW restricted overwrite", "profile 0x0013\ndisc status=1 last=1\ntrack mode=1 file=" + iso, 19, u"DVD-RW", 1, 2048},
        {"BD-ROM", "profile 0x0040\ndisc bd=BDO\ntrack mode=1 file=" + iso, 32, u"BD-ROM", 1, 2048},
        {"BD-R with pseudo-overwrite", "profile 0x0041\ndisc bd=BDR\nfeature code=0x38 current=1\ntrack mode=1 file=" + iso,
         34, u"BD-R", 1, 2048},
        {"BD-R DL with pseudo-overwrite", "profile 0x0041\ndisc bd=BDR layers=2\nfeature code=0x38 current=1\ntrack mode=1 file=" + iso,
         37, u"BD-R DL", 1, 2048},
        {"BD-R random recording stays random", "profile 0x0042\ndisc bd=BDR\ntrack mode=1 file=" + iso, 35, u"BD-R", 1, 2048},
        {"BD-RE", "profile 0x0043\ndisc bd=BDW\ntrack mode=1 file=" + iso, 39, u"BD-RE", 1, 2048},
        {"no disc", "profile 0", 0, u"No Disc", 0, 0},
    };
    // Each row gets its own drive, and SCOPED_TRACE names the row in any failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        softdrive::ScopedSoftDrive fixture;
        ASSERT_TRUE(fixture.Load(row.manifest)) << fixture.lastError;
        EXPECT_EQ(optical::GetDiscMediaType(fixture.Handle()), row.code);
        EXPECT_EQ(std::u16string(optical::GetMediaTypeName(row.code)), row.mediaName);
        image::TrackList list;
        bool built = optical::ReadDiscLayout(fixture.Handle(), list, u'E');
        // For "no disc" only the empty track list is checked; whether ReadDiscLayout reports
        // success is not.
        if (row.code == 0) {
            EXPECT_EQ(list.trackCount, 0);
            continue;
        }
        ASSERT_TRUE(built);
        EXPECT_EQ(list.trackCount, row.tracks);
        EXPECT_EQ(list.imageSectorSize, row.sectorSize);
        if (row.tracks == 1) {
            // Only code 22 expects rounding, and its unit is 16, because that row's track is 5000
            // sectors longer than the ISO. Example: 3001 ISO sectors round up to 3008.
            uint32_t unit = row.code >= 32 ? 32 : 16;
            uint32_t expected = row.code == 22 ? (isoSectors + unit - 1) / unit * unit : isoSectors;
            EXPECT_EQ(list.tracks[0].length, static_cast<int32_t>(expected));
        }
    }
}

// Capabilities come from the capabilities mode page (read and write bits, speeds), from the
// profile list and features of GET CONFIGURATION, and from INQUIRY's vendor and revision.
TEST_F(DiscLayoutTest, CapabilitiesFromPageAndFeatures) {
    softdrive::ScopedSoftDrive fixture;
    ASSERT_TRUE(fixture.Load("profile 0x0008\nprofiles 0x0008,0x0009,0x000A,0x0010,0x001B\n"
                             "drive vendor=QVSOFT product=WRITER revision=2.10\n"
                             "speeds read=7056 write=1764,3528 readcaps=0x3B writecaps=0x03\n"
                             "feature code=0x1E current=1 data=03000000\n"
                             "feature code=0x2B current=0 data=01000000\n"));
    optical::DriveCapabilities c;
    ASSERT_TRUE(optical::GetDriveCapabilities(fixture.Handle(), c, 3, false));
    // INQUIRY fields are space-padded to their width (8 for the vendor), so "QVSOFT" comes back
    // with two trailing spaces. "2.10" fills its 4-byte field exactly.
    EXPECT_STREQ(c.vendor, "QVSOFT  ");
    EXPECT_STREQ(c.revision, "2.10");
    EXPECT_TRUE(c.writer);
    EXPECT_TRUE(c.cdRead && c.cdRRead && c.cdRWrite && c.cdRwWrite && c.dvdRead);
    EXPECT_TRUE(c.cdTextRead && c.c2Pointers);
    EXPECT_TRUE(c.dvdPlusRWrite);
    // No BD profile is listed, so BD reading stays off.
    EXPECT_FALSE(c.bdRead);
    EXPECT_TRUE(optical::IsDriveWriter(fixture.Handle()));
}

// The fourth argument picks the source. With 0 the total is the blocks of the format descriptor of
// type 0x26, and with 1 it is the recorded track's 5000 sectors.
TEST_F(DiscLayoutTest, CapacityByMedium) {
    softdrive::ScopedSoftDrive fixture;
    ASSERT_TRUE(fixture.Load("profile 0x001A\ntrack mode=1 length=5000\nformat type=0x26 blocks=2295104\n"));
    uint32_t total = 0, nwa = 0, freeBlocks = 0;
    ASSERT_TRUE(optical::GetMediaCapacity(fixture.Handle(), 22, 0, total, nwa, freeBlocks));
    EXPECT_EQ(total, 2295104u);
    ASSERT_TRUE(optical::GetMediaCapacity(fixture.Handle(), 22, 1, total, nwa, freeBlocks));
    EXPECT_EQ(total, 5000u);
    softdrive::ScopedSoftDrive blank;
    // A blank CD-R reports its next writable address and free blocks from the invisible track that
    // TRACK INFORMATION describes.
    ASSERT_TRUE(blank.Load("profile 0x0009\ndisc status=0 last=0 nwa=0 free=359849\natip rewritable=0\n"));
    ASSERT_TRUE(optical::GetMediaCapacity(blank.Handle(), 2, 0, total, nwa, freeBlocks));
    EXPECT_EQ(nwa, 0u);
    EXPECT_EQ(freeBlocks, 359849u);
    // Media code 200 matches no medium, so GetMediaCapacity must fail.
    EXPECT_FALSE(optical::GetMediaCapacity(blank.Handle(), 200, 0, total, nwa, freeBlocks));
}

// Each row corrupts one reply of a three-track CD. Whatever the layout code makes of it, the
// number of commands must stay bounded. Any layout it does build must have at most 99 tracks,
// non-negative starts, positive lengths and no overlaps.
TEST_F(DiscLayoutTest, LyingTocsEndInALayoutOrARefusal) {
    std::string base = "profile 0x0008\ntrack mode=1 length=1000\ntrack mode=1 length=1000\ntrack mode=1 length=1000\n";
    // Full TOC: header 4 bytes, then per session A0, A1, A2 and the tracks, 11 bytes each.
    auto point = [](int descriptor, int byte) { return static_cast<uint32_t>(4 + 11 * descriptor + byte); };
    struct Row {
        const char* name;
        std::vector<Fault> faults;
    };
    // Patch overwrites chosen reply bytes after the reply is built. BadLength rewrites only the
    // leading length field, 32-bit for opcodes 0x46 and 0xAC and 16-bit otherwise, while the bytes
    // moved stay as built.
    auto patch = [](uint8_t opcode, std::vector<std::pair<uint32_t, uint8_t>> bytes) {
        Fault f;
        f.kind = Fault::Kind::Patch;
        f.opcode = opcode;
        f.patch = std::move(bytes);
        return f;
    };
    auto length = [](uint8_t opcode, uint32_t value) {
        Fault f;
        f.kind = Fault::Kind::BadLength;
        f.opcode = opcode;
        f.value = value;
        return f;
    };
    // Rows in order: every descriptor gets session 0; track 1 starts at MSF 00:01:00; track 3
    // moves back to 00:02:00; the lead-out (A2) moves to 00:03:00; READ TOC, READ TRACK
    // INFORMATION and GET CONFIGURATION claim huge lengths. Bytes 6 and 11 of DISC INFORMATION are
    // the low and high bytes of the last track number.
    const Row rows[] = {
        {"session 0", {patch(0x43, {{point(0, 0), 0}, {point(1, 0), 0}, {point(2, 0), 0}, {point(3, 0), 0}, {point(4, 0), 0}, {point(5, 0), 0}})}},
        {"start below 150 (MSF 00:01:00)", {patch(0x43, {{point(3, 8), 0}, {point(3, 9), 1}})}},
        {"starts going backwards", {patch(0x43, {{point(5, 8), 0}, {point(5, 9), 2}, {point(5, 10), 0}})}},
        {"lead-out before the last start", {patch(0x43, {{point(2, 8), 0}, {point(2, 9), 3}})}},
        {"TOC length 0", {length(0x43, 0)}},
        {"TOC length 0xFFFF", {length(0x43, 0xFFFF)}},
        {"track info length 0xFFFF", {length(0x52, 0xFFFF)}},
        {"disc info says 200 tracks", {patch(0x51, {{6, 200}, {11, 0}})}},
        {"disc info says 0xFFFF tracks", {patch(0x51, {{6, 0xFF}, {11, 0xFF}})}},
        {"configuration length 0xFFFFFFFF", {length(0x46, 0xFFFFFFFF)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        softdrive::ScopedSoftDrive fixture;
        ASSERT_TRUE(fixture.Load(base));
        for (const Fault& f : row.faults) fixture.drive.AddFault(f);
        image::TrackList list;
        bool built = optical::ReadDiscLayout(fixture.Handle(), list, u'E');
        // The bound allows two commands for each of 99 tracks plus ten more. A length or track
        // count that the layout code follows blindly would run past it.
        EXPECT_LE(fixture.drive.Log().size(), 2u * 99 + 10);
        EXPECT_LE(list.trackCount, 99);
        if (built) {
            for (int j = 0; j < list.trackCount; ++j) {
                EXPECT_GE(list.tracks[j].startSector, 0);
                EXPECT_GT(list.tracks[j].length, 0);
                if (j > 0) {
                    EXPECT_GE(list.tracks[j].startSector, list.tracks[j - 1].startSector + list.tracks[j - 1].length);
                }
            }
        }
    }
}

// 120 tracks on a DVD-R: the full TOC fails because the drive serves it for CDs only, and the
// injected fault makes the plain TOC fail too. Building from track information must then refuse
// rather than keep the first 99 tracks, and it must stay within the command bound.
TEST_F(DiscLayoutTest, DvdWithMoreThanNinetyNineTracksHasNoLayout) {
    std::string manifest = "profile 0x0011\ndisc status=2 last=3\n";
    for (int i = 0; i < 120; ++i) manifest += "track mode=1 length=16\n";
    softdrive::ScopedSoftDrive fixture;
    ASSERT_TRUE(fixture.Load(manifest));
    Fault plain;   // no full TOC on this DVD: the plain one fails too, so track information builds it
    plain.opcode = 0x43;
    plain.key = 5;
    plain.asc = 0x24;
    fixture.drive.AddFault(plain);
    image::TrackList list;
    EXPECT_FALSE(optical::ReadDiscLayout(fixture.Handle(), list, u'E'));
    EXPECT_EQ(list.trackCount, 0);
    EXPECT_LE(fixture.drive.Log().size(), 2u * 99 + 10);
}

// With both READ TOC and READ TRACK INFORMATION failing, the only track's length must come from
// the ISO's volume size rather than the manifest's 5000 sectors.
TEST_F(DiscLayoutTest, OneSectorPathTakesTheVolumeSize) {
    softdrive::ScopedSoftDrive fixture;
    ASSERT_TRUE(fixture.Load("profile 0x0010\ntrack mode=1 length=5000 file=" + *dir_ / "d.iso"));
    Fault noToc;
    noToc.opcode = 0x43;
    noToc.key = 5;
    noToc.asc = 0x24;
    fixture.drive.AddFault(noToc);
    Fault noTrackInfo = noToc;
    noTrackInfo.opcode = 0x52;
    fixture.drive.AddFault(noTrackInfo);
    optical::g_DeviceAccessMode = 1;
    image::TrackList list;
    bool built = optical::ReadDiscLayout(fixture.Handle(), list, u'E');
    // The access mode is set back before the asserts, so a failing assert cannot leave mode 1 set
    // for the tests after it.
    optical::g_DeviceAccessMode = 6;
    ASSERT_TRUE(built);
    ASSERT_EQ(list.trackCount, 1);
    EXPECT_EQ(list.tracks[0].length, static_cast<int32_t>(Sectors(*dir_ / "d.iso", 2048)));
}

// A hand-made primary volume descriptor at sector 16 holds type 1, "CD001" and a little-endian
// volume size of 0xFFFFFFF9 at offset 80. Rounding that up to 16 in 32 bits gives 0xFFFFFFF9 + 15,
// which wraps to 8 and rounds to 0, and the track would shrink to 0. In 64 bits it gives
// 0x100000000, which is larger than the track, so 32 stays.
TEST_F(DiscLayoutTest, VolumeSizeRoundsInSixtyFourBits) {
    std::vector<uint8_t> pvd(32 * 2048, 0);
    uint8_t* d = pvd.data() + 16 * 2048;
    d[0] = 1;
    std::memcpy(d + 1, "CD001", 5);
    const uint32_t blocks = 0xFFFFFFF9;
    for (int i = 0; i < 4; ++i) d[80 + i] = static_cast<uint8_t>(blocks >> (8 * i));
    qvtest::WriteFileBytes(*dir_ / "pvd.iso", pvd.data(), pvd.size());
    softdrive::ScopedSoftDrive fixture;
    ASSERT_TRUE(fixture.Load("profile 0x001A\ntrack mode=1 file=" + *dir_ / "pvd.iso"));
    image::TrackList list;
    // The list is prefilled with one 32-sector track, as the image has 32 sectors.
    list.trackCount = 1;
    list.tracks[0].length = 32;
    ASSERT_TRUE(optical::GetDataLengthFromVolume(fixture.Handle(), 22, list));
    EXPECT_EQ(list.tracks[0].length, 32) << "a huge volume never shrinks the track";
    // isoinfo's volume size, rounded up to 16, is what a DVD+RW layout keeps.
    std::string iso = *dir_ / "d.iso";
    std::string info = qvtest::RunOk("isoinfo -d -i " + iso);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Volume size is: (\d+))")));
    uint32_t volume = static_cast<uint32_t>(std::stoul(m[1]));
    softdrive::ScopedSoftDrive plus;
    // The track is given far more sectors than the ISO holds, so only the volume size found on the
    // disc can limit its length.
    ASSERT_TRUE(plus.Load("profile 0x001A\ntrack mode=1 length=100000 file=" + iso));
    image::TrackList layout;
    ASSERT_TRUE(optical::ReadDiscLayout(plus.Handle(), layout, u'E'));
    EXPECT_EQ(layout.tracks[0].length, static_cast<int32_t>((volume + 15) / 16 * 16));
}

// A rewritable disc with UDF and no ISO 9660 ends where the partition of its
// file set ends (udfinfo's partition space), in whole ECC blocks; a disc whose
// first sectors were never written has no track at all.
TEST_F(DiscLayoutTest, UdfOnlyDvdPlusRwEndsWithItsPartition) {
    optical::DriveServices services;   // the file system is read through the drive's sector reader
    foundation::ScopedServices<foundation::SetOpticalServices> installed{&services};
    const std::string udf = *dir_ / "udf.img";
    const std::string zero = *dir_ / "zero.img";
    // Both images are 3000 sectors of zeros, and only udf.img is then formatted with UDF in
    // 2048-byte blocks.
    qvtest::RunOk("truncate -s " + std::to_string(3000 * 2048) + " " + udf + " " + zero + " && mkudffs --media-type=hd -b 2048 " +
                  udf + " >/dev/null");
    std::smatch m;
    const std::string info = qvtest::RunOk("udfinfo " + udf);
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(start=(\d+), blocks=(\d+), type=PSPACE)"))) << info;
    // The partition ends at start + blocks from udfinfo's PSPACE line. The layout must round that
    // up to a multiple of 16 sectors: an end of 2957 would give 2960.
    const int32_t end = std::stoi(m[1]) + std::stoi(m[2]);
    // The all-zero image holds no file system, so the layout is still built but has no track.
    struct Row {
        std::string file;
        int32_t tracks;
        int32_t length;
    } rows[] = {{udf, 1, (end + 15) / 16 * 16}, {zero, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        softdrive::ScopedSoftDrive plus;
        ASSERT_TRUE(plus.Load("profile 0x001A\ntrack mode=1 length=100000 file=" + r.file));
        image::TrackList layout;
        ASSERT_TRUE(optical::ReadDiscLayout(plus.Handle(), layout, u'E'));
        ASSERT_EQ(layout.trackCount, r.tracks);
        if (r.tracks > 0) {
            EXPECT_EQ(layout.tracks[0].length, r.length);
        }
    }
}

}  // namespace
