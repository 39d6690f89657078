// Damaged MZP archives: one table of the edits that once made readers loop,
// divide by zero or read past their buffers (each with the header CRC made
// right again, so the edit reaches the code behind the first check), then a
// few hundred random mutations. Every case ends quickly with no container or
// with sector reads that fail cleanly; the sanitizers watch every access.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "codecs/crc32.h"
#include "containers/mzp/container_install.h"
#include "containers/mzp/mzp_format.h"
#include "containers/mzp/mzp_reader.h"
#include "containers/mzp/mzp_volume_services.h"
#include "foundation/byte_order.h"
#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "image/build/add_disk_files.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "image/sectors/sector_io.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/image/item_tree_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/peak_memory.h"
#include "tests/support/test_support.h"

namespace {

std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

class GivePassword final : public image::IPasswordServices {
public:
    bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
        std::strcpy(ctx->outputPassword.data(), "pw");
        return true;
    }
};

void FixHeaderCrc(std::vector<uint8_t>& b) {
    if (b.size() >= 77) foundation::WriteLE32(&b[73], codecs::Crc32(b.data(), 73));
}

// Opens the bytes as an archive and reads every sector it claims (up to a cap).
// Returns whether a container came back.
bool OpenAndRead(const std::string& path, const std::vector<uint8_t>& bytes) {
    qvtest::WriteFileBytes(path, bytes.data(), bytes.size());
    image::ImageContext ctx;
    ctx.imagePath = U(path);
    ctx.imageHandle.reset(foundation::OpenFileForRead(ctx.imagePath));
    containers::MzpContainer* c = containers::OpenMzp(ctx, ctx.imagePath, ctx.imageHandle.get());
    if (!c) return false;
    std::vector<uint8_t> sector(2048);
    for (uint64_t s = 0; s < std::min<uint64_t>(c->totalSectors, 4096); s += 7)
        containers::CopyMzpSector(*c, uint32_t(s), sector.data());
    containers::CloseMzp(c);
    return true;
}

class MzpBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        app::InstallReaders();
        previous_ = image::SetPasswordServices(&password_);
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) +
                      " && mkdir src && seq 1 30000 > src/t && head -c 200000 /dev/urandom > src/r");
    }
    void TearDown() override {
        image::SetPasswordServices(previous_);
        app::UninstallReaders();
    }
    std::vector<uint8_t> Make(const std::string& name, int level, bool password, int64_t volumeSize = 0) {
        image::DocumentPtr doc(image::NewMzpDocument());
        image::AddDiskFolderContents(doc.get(), doc->rootFolder, U(dir_ / "src"), nullptr);
        doc->compressionLevel = level;
        if (password) {
            doc->passwordEnabled = 1;
            std::strcpy(doc->outputPassword.data(), "pw");
        }
        if (volumeSize != 0) {
            doc->splitOutput = 1;
            doc->volumeSize = volumeSize;
        }
        EXPECT_EQ(app::SaveDocument(*doc, U(dir_ / name), -1, nullptr), 0) << foundation::OperationStatus.load();
        return qvtest::ReadFileBytes(dir_ / name);
    }

    treetest::TreeDocument faces_;
    GivePassword password_;
    image::IPasswordServices* previous_ = nullptr;
    qvtest::TempDir dir_;
};

TEST_F(MzpBadInput, EditsOfTheEdgesFailCleanly) {
    const std::vector<uint8_t> plain = Make("p.mzp", 0, false);
    const std::vector<uint8_t> secret = Make("s.mzp", 0, true);
    ASSERT_TRUE(OpenAndRead(dir_ / "x.mzp", plain));
    ASSERT_TRUE(OpenAndRead(dir_ / "x.mzp", secret));

    struct Edit {
        const char* name;
        bool encrypted;
        void (*apply)(std::vector<uint8_t>&);
        bool opens;   // a container may come back, but its reads must fail or succeed cleanly
    };
    const Edit edits[] = {
        {"header CRC wrong", false, [](std::vector<uint8_t>& b) { b[73] ^= 1; }, false},
        {"chunk size 0", false, [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[37], foundation::ReadLE32(&b[37]) & ~0xFFFu); }, false},
        {"length bits 41", false, [](std::vector<uint8_t>& b) { b[62] = uint8_t(31 << 3 | 1); }, false},
        {"size 2^63", false, [](std::vector<uint8_t>& b) { foundation::WriteLE64(&b[41], uint64_t(1) << 63); }, false},
        {"size off 2048", false, [](std::vector<uint8_t>& b) { foundation::WriteLE64(&b[41], 2049); }, false},
        {"header length below 77", false, [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[16], 20); }, false},
        {"header length past the file", false, [](std::vector<uint8_t>& b) { foundation::WriteLE32(&b[16], 0x7FFFFFFF); }, false},
        {"encryption type 9", false, [](std::vector<uint8_t>& b) { b[28] = 9; }, true},
        {"a record of length 0", false,
         [](std::vector<uint8_t>& b) {
             // A comment record slot made from the table's first bytes.
             foundation::WriteLE32(&b[16], 77 + 8);
             b.insert(b.begin() + 77, 8, 0);
             foundation::WriteLE32(&b[77], 4);
         },
         false},
        {"a record of length 7", false,
         [](std::vector<uint8_t>& b) {
             foundation::WriteLE32(&b[16], 77 + 8);
             b.insert(b.begin() + 77, 8, 0);
             foundation::WriteLE32(&b[77], 4);
             foundation::WriteLE32(&b[81], 7);
         },
         false},
        {"5000 volumes", false,
         [](std::vector<uint8_t>& b) {
             std::vector<uint8_t> rec(60 + 16, 0);
             foundation::WriteLE32(&rec[0], 1);
             foundation::WriteLE32(&rec[4], 60);
             foundation::WriteLE32(&rec[8], 5000);
             foundation::WriteLE32(&rec[60], 2);
             foundation::WriteLE32(&rec[64], 16);
             foundation::WriteLE32(&rec[68], 5000);
             foundation::WriteLE32(&rec[72], 1);
             b.insert(b.begin() + 77, rec.begin(), rec.end());
             foundation::WriteLE32(&b[16], foundation::ReadLE32(&b[16]) + uint32_t(rec.size()));
         },
         false},
        {"first chunk length beyond any chunk", false,
         [](std::vector<uint8_t>& b) {
             const uint32_t table = foundation::ReadLE32(&b[16]);
             foundation::WriteLE32(&b[table], 0xFFFFFFFFu);
         },
         false},
        {"pad count 200", true,
         [](std::vector<uint8_t>& b) { b[foundation::ReadLE32(&b[24]) & 0xFFFFFF] = 200; }, true},
        {"cut to the header", false, [](std::vector<uint8_t>& b) { b.resize(77); }, false},
    };
    for (const Edit& e : edits) {
        std::vector<uint8_t> bytes = e.encrypted ? secret : plain;
        e.apply(bytes);
        if (std::string(e.name) != "header CRC wrong") FixHeaderCrc(bytes);
        EXPECT_EQ(OpenAndRead(dir_ / "x.mzp", bytes), e.opens) << e.name;
    }
}

// Volume sizes are declared by the first volume; they bound every chunk and
// the table, so they are held to the files: a first volume larger than its
// file is told as cut short (what it holds still reads), and a later volume
// of 1 TB with an image of 2^31 sectors (a table of about 150 MB) costs no
// more memory than the files hold.
TEST_F(MzpBadInput, VolumeSizesAreHeldToTheFiles) {
    const std::vector<uint8_t> plain = Make("p.mzp", 0, false);
    // A volume record and a sizes record for two volumes, put in front of the table.
    const auto withVolumes = [](std::vector<uint8_t> b, uint64_t firstExtra, uint64_t second) {
        std::vector<uint8_t> rec(60 + 26, 0);
        foundation::WriteLE32(&rec[0], 1);
        foundation::WriteLE32(&rec[4], 60);
        foundation::WriteLE32(&rec[8], 2);
        foundation::WriteLE32(&rec[60], 2);
        foundation::WriteLE32(&rec[64], 26);
        foundation::WriteLE32(&rec[68], 2);
        foundation::WriteLE32(&rec[72], 1);
        const uint64_t first = b.size() + rec.size() + firstExtra;
        foundation::WriteLE32(&rec[76], uint32_t(first));
        rec[80] = uint8_t(first >> 32);
        foundation::WriteLE32(&rec[81], uint32_t(second));
        rec[85] = uint8_t(second >> 32);
        b.insert(b.begin() + 77, rec.begin(), rec.end());
        foundation::WriteLE32(&b[16], foundation::ReadLE32(&b[16]) + uint32_t(rec.size()));
        return b;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool cutTold;   // opened or refused, the first volume is told as cut short
    };
    std::vector<Row> rows = {
        {"a first volume 4 KB larger than its file", withVolumes(plain, 4096, 1000), true},
        {"a second volume of 1 TB and an image of 2^31 sectors", withVolumes(plain, 0, (uint64_t(1) << 40) - 1),
         false},
    };
    foundation::WriteLE64(&rows[1].bytes[41], uint64_t(INT32_MAX) * 2048);
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixHeaderCrc(row.bytes);
        qvtest::PeakMemory peak;
        if (!row.cutTold) {
            EXPECT_FALSE(OpenAndRead(dir_ / "v.mzp", row.bytes));
            EXPECT_LT(peak.GrowthBytes(), uint64_t(32) << 20);
            continue;
        }
        qvtest::WriteFileBytes(dir_ / "v.mzp", row.bytes.data(), row.bytes.size());
        image::ImageContext ctx;
        ctx.imagePath = U(dir_ / "v.mzp");
        ctx.imageHandle.reset(foundation::OpenFileForRead(ctx.imagePath));
        const int attached = containers::AttachMzpDocument(ctx);
        EXPECT_LT(peak.GrowthBytes(), uint64_t(32) << 20);
        EXPECT_EQ(platform::Utf16ToUtf8(ctx.warningText).rfind("The first volume is cut short: it holds ", 0), 0u)
            << platform::Utf16ToUtf8(ctx.warningText);
        EXPECT_EQ(attached == 0, bool(ctx.mzpReader));
        EXPECT_EQ(attached != 0, ctx.reportRefusal);
    }
}

// An archive cut short (a download that stopped, a first volume cut) opens
// with the chunks its files still hold: its tree is listed, sectors past the
// cut fail to read (never as zeros), and the damage is told naming the first
// chunk lost or the volume cut. One cut inside its chunk table is refused
// with that text, and nothing else reads the file.
TEST_F(MzpBadInput, CutArchivesListWhatTheyHold) {
    // Halfway between the header's end and the first chunk.
    constexpr auto MiddleOfTable = [](const std::vector<uint8_t>& b) {
        return (size_t(foundation::ReadLE32(&b[16])) + (foundation::ReadLE32(&b[24]) & 0xFFFFFF)) / 2;
    };
    struct Row {
        const char* name;
        int64_t volumeSize;                           // 0: one file
        size_t (*keep)(const std::vector<uint8_t>&);  // bytes kept of the first file
        bool opens;
        const char* told;
    };
    const Row rows[] = {
        {"cut at three quarters", 0, [](const std::vector<uint8_t>& b) { return b.size() * 3 / 4; }, true,
         "The image is cut short: "},
        {"cut inside its chunk table", 0,
         MiddleOfTable, false, "The image is cut short: its chunk table (bytes "},
        {"the first of three volumes cut by 20 KB", 131072,
         [](const std::vector<uint8_t>& b) { return b.size() - 20000; }, true,
         "The first volume is cut short: it holds 111072 of the 131072 bytes declared for it"},
        {"the first of three volumes cut inside its chunk table", 131072, MiddleOfTable, false,
         "The first volume is cut short: it holds "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::RunOk("rm -f " + qvtest::ShellQuote(dir_.path()) + "/c.*");
        // Each row starts as a new command does: the failed reads of the row
        // before leave their status behind.
        foundation::OperationStatus = foundation::kStatusNone;
        Make("c.mzp", 0, false, row.volumeSize);
        const std::string volumes = qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) + " && ls c.*");
        EXPECT_EQ(volumes, row.volumeSize ? "c.part01.mzp\nc.part02.mzp\nc.part03.mzp\n" : "c.mzp\n");
        const std::string path = dir_ / volumes.substr(0, volumes.find('\n'));
        const std::vector<uint8_t> good = qvtest::ReadFileBytes(path);
        qvtest::WriteFileBytes(path, good.data(), row.keep(good));
        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        image::DocumentPtr doc(app::OpenImageByPath(U(path), false, true, false));
        EXPECT_EQ(bool(doc), row.opens);
        if (bool(doc) != row.opens) continue;
        std::string text;
        if (doc) {
            EXPECT_EQ(doc->formatCode, image::format_code::kMzp);
            EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
            EXPECT_TRUE(doc->rootFolder && doc->rootFolder->firstItem);
            text = platform::Utf16ToUtf8(doc->warningText);
            std::vector<uint8_t> sector(2048);
            EXPECT_EQ(image::ReadImageSectors(*doc, 0, sector.data(), 1), 1);
            int32_t failing = 0;
            for (int32_t s = 0; s < doc->endSector; ++s) failing += image::ReadImageSectors(*doc, s, sector.data(), 1) != 1;
            EXPECT_GT(failing, 0);
        } else {
            ASSERT_EQ(ui.Boxes().size(), 1u);
            text = platform::Utf16ToUtf8(ui.Boxes()[0].request.text);
        }
        EXPECT_NE(text.find(row.told), std::string::npos) << text;
    }
}

TEST_F(MzpBadInput, RandomMutationsEndCleanly) {
    const std::vector<std::vector<uint8_t>> seeds = {Make("p.mzp", 0, false), Make("l.mzp", 1, false),
                                                     Make("s.mzp", 0, true)};
    std::mt19937 rng(20261211);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = seeds[size_t(round) % seeds.size()];
        const int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and the records and table behind it.
            const size_t span = rng() % 4 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 400);
            bytes[rng() % span] ^= uint8_t(1u << (rng() % 8));
        }
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        FixHeaderCrc(bytes);
        OpenAndRead(dir_ / "m.mzp", bytes);
    }
}

TEST(MzpVolumes, StandInOpensNoMissingVolume) {
    platform::SetLastError(0);
    EXPECT_EQ(containers::OpenMzpVolumeFile(nullptr, 2), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotSupported);
}

}  // namespace
