// Appending a session: to an image file made by genisoimage (read back by
// isoinfo through sector 16 and by xorriso at the session's own start), and to
// a drive served by an in-memory disc behind the optical seam.

#include "image/iso/append_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "image/document/document.h"
#include "image/iso/el_torito.h"
#include "image/build/image_build.h"
#include "image/document/image_context.h"
#include "image/iso/iso_layout.h"
#include "image/iso/iso_reader.h"
#include "image/document/item_tree.h"
#include "foundation/optical_services.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/fake_services.h"
#include "tests/support/test_support.h"
#include "image/document/save_request.h"

namespace {

using image::DocumentPtr;
using qvtest::RunOk;
using qvtest::ShellQuote;

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Each test gets a fresh temporary folder holding an old image built by genisoimage from a small
// tree and a 15-byte file to append, with the scripted UI services installed for the test's
// lifetime.
class AppendSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The code page, time zone and epoch are pinned so that name conversion and timestamps
        // come out the same on every host.
        setenv("QV_ANSI_CODEPAGE", "1252", 1);
        setenv("TZ", "UTC", 1);
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        // The operation status is cleared so that a status read later reflects only this test's
        // calls.
        foundation::ResetOperationStatus();
        std::string src = dir_ / "old";
        // The tree holds first.txt and docs/big.dat, which is 300000 bytes of 'x' (about 147
        // sectors of 2048). Every timestamp is set to the same epoch second.
        RunOk("mkdir -p " + ShellQuote(src + "/docs") + " && echo first > " + ShellQuote(src + "/first.txt") +
              " && head -c 300000 /dev/zero | tr '\\0' x > " + ShellQuote(src + "/docs/big.dat") +
              " && touch -d @1700000000 " + ShellQuote(src) + "/* " + ShellQuote(src) + "/docs/*");
        // The -J flag adds a Joliet descriptor, which is why the appended session's descriptor
        // area counts one.
        RunOk("genisoimage -quiet -J -R -o " + ShellQuote(dir_ / "old.iso") + " " + ShellQuote(src));
        // "second session\n" is 15 bytes, the size given to the new item below.
        qvtest::WriteFileText(dir_ / "second.txt", "second session\n");
    }

    // Opens the old image, adds a file and writes the new session at the old
    // image's end into a copy of it, then writes the head back.
    bool AppendTo(const std::string& out, bool preloadHead, int32_t* sessionStart, int32_t* areaSectors) {
        // The session is written into a copy, so old.iso stays available as the reference for byte
        // comparisons.
        RunOk("cp " + ShellQuote(dir_ / "old.iso") + " " + ShellQuote(out));
        const std::vector<uint8_t> old = qvtest::ReadFileBytes(dir_ / "old.iso");
        int code = -1;
        // On failure, code receives the open error, and that code is printed with the expectation.
        DocumentPtr doc(image::OpenImageDocument(W(dir_ / "old.iso"), u"",
                                                 foundation::OpenFileForRead(W(dir_ / "old.iso")), true, 2, &code));
        EXPECT_TRUE(doc) << code;
        if (!doc) return false;
        // The new item's size and time must match the file on disk, because the writer copies its
        // bytes from diskPath.
        image::ImageItem* item = image::NewItem();
        item->name = u"second.txt";
        item->diskPath = W(dir_ / "second.txt");
        item->size = 15;
        item->time = 1700000000;
        image::LinkItemAtHead(doc->rootFolder, item);

        // The session starts at the first sector after the old image. For example, an old image of
        // 200 sectors gives s = 200.
        const int32_t s = int32_t(old.size() / 2048);
        doc->discHeadSourcePath = W(dir_ / "old.iso");
        // With preloading, the mirror is taken from the first 320 sectors already in memory (fewer
        // if the image is shorter). Without it, LoadDiscHeadMirror must read the head from
        // discHeadSourcePath.
        if (preloadHead) {
            doc->preloadedHead.assign(old.begin(), old.begin() + std::min<size_t>(old.size(), 320 * 2048));
            doc->preloadedHeadSectors = int32_t(doc->preloadedHead.size() / 2048);
        }
        image::SaveRequest req;
        // LoadDiscHeadMirror returns 1 on success and fills the request's mirror, which
        // WriteDiscHeadMirror later writes back.
        EXPECT_EQ(image::LoadDiscHeadMirror(*doc, req.headMirror, image::HeadTarget::ImageFile, nullptr), 1);

        req.outputFormat = image::format_code::kIso;
        // The copy is opened read-write and not truncated, so the old sectors before s keep their
        // content while the session is written after them.
        req.outputHandle.reset(platform::FileOpen(W(out), platform::FileAccess::ReadWrite,
                                                  platform::FileDisposition::OpenExisting));
        EXPECT_TRUE(req.outputHandle);
        image::ImageBuild build;
        build.headMirrored = true;
        image::LayoutError error = image::LayoutError::None;
        image::WriterArguments args{req};
        // The build steps must run in this order, and && stops at the first one that fails.
        // WriteImageContents reports success as 0, while the other steps report it as 1.
        // BuildImageLayout is given s as the session's first sector.
        bool ok = image::PrepareTreeForWrite(*doc, build.iso, nullptr, &error) == 1 &&
                  image::BuildImageLayout(*doc, build, nullptr, s) == 1 &&
                  image::LayoutDirectoryTrees(*doc, build) == 1 && image::WriteImageContents(*doc, build, args) == 0;
        // The head goes back only after the contents are written. 32 is the block size in sectors,
        // as the single 32-sector write in the drive tests shows. The descriptor area and session
        // start tell the writer which head sectors to replace.
        ok = ok && image::WriteDiscHeadMirror(*doc, req.headMirror, image::HeadTarget::ImageFile, req.outputHandle.get(), 32,
                                              build.descriptorAreaSectors,
                                              {build.sessionStart, req.udfWrittenDescriptors}) == 1;
        // release() hands the handle to FileClose, so the owning pointer does not close it again.
        platform::FileClose(req.outputHandle.release());
        image::FreeImageWriter(req);
        *sessionStart = s;
        *areaSectors = build.descriptorAreaSectors;
        return ok;
    }

    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> scoped_{&ui_};
};

TEST_F(AppendSessionTest, ToolsSeeOldAndNewFilesThroughTheHeadAndTheSessionAtItsStart) {
    const std::string out = dir_ / "out.iso";
    int32_t s = 0, area = 0;
    ASSERT_TRUE(AppendTo(out, true, &s, &area));
    // The 16 sectors of system area plus four descriptors give 20.
    EXPECT_EQ(area, 20);   // system area, primary, Joliet, terminator, marker

    // Through sector 16: the new tree, with the old files where they were.
    std::string listing = RunOk("isoinfo -l -i " + ShellQuote(out));
    EXPECT_NE(listing.find("FIRST.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("SECOND.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BIG.DAT"), std::string::npos) << listing;
    // The extracted big.dat and second.txt must match their sources byte for byte. This shows the
    // old file's extents are still valid and the new file's bytes were written.
    RunOk("xorriso -osirrox on -indev " + ShellQuote(out) + " -extract / " + ShellQuote(dir_ / "x") + " 2>&1");
    RunOk("diff " + ShellQuote(dir_ / "old/docs/big.dat") + " " + ShellQuote(dir_ / "x/docs/big.dat"));
    RunOk("diff " + ShellQuote(dir_ / "second.txt") + " " + ShellQuote(dir_ / "x/second.txt"));
    // The session itself, read from its own start.
    std::string session = RunOk("xorriso -load sbsector " + std::to_string(s) + " -indev " + ShellQuote(out) +
                                " -ls / 2>&1");
    EXPECT_NE(session.find("second.txt"), std::string::npos) << session;
    EXPECT_NE(session.find("first.txt"), std::string::npos) << session;
    // The head outside the descriptor area is the old one.
    const std::vector<uint8_t> old = qvtest::ReadFileBytes(dir_ / "old.iso");
    const std::vector<uint8_t> now = qvtest::ReadFileBytes(out);
    // The output must reach at least 320 sectors past the session start.
    ASSERT_GE(now.size(), size_t(s + 320) * 2048);
    // Everything from the end of the descriptor area to the old image's end is unchanged. So, even
    // with a 320-sector preloaded head, only the first 20 sectors were rewritten.
    EXPECT_TRUE(std::equal(old.begin() + area * 2048, old.end(), now.begin() + area * 2048));
}

TEST_F(AppendSessionTest, WithoutAPreloadedHeadOnlyTheDescriptorAreaIsWritten) {
    const std::string out = dir_ / "out.iso";
    int32_t s = 0, area = 0;
    ASSERT_TRUE(AppendTo(out, false, &s, &area));
    const std::vector<uint8_t> now = qvtest::ReadFileBytes(out);
    // Sector 16 of the file is the session's primary descriptor.
    EXPECT_TRUE(std::equal(now.begin() + 16 * 2048, now.begin() + 17 * 2048, now.begin() + (s + 16) * 2048));
    const std::vector<uint8_t> old = qvtest::ReadFileBytes(dir_ / "old.iso");
    EXPECT_TRUE(std::equal(old.begin() + area * 2048, old.end(), now.begin() + area * 2048));
}

// Placing an old file inside the 20 sectors that the head rewrite will replace must make
// BuildImageLayout fail with a source-read status. The layout is built directly, without writing.
TEST_F(AppendSessionTest, AnOldFileInsideTheRewrittenHeadStopsTheLayout) {
    int code = -1;
    DocumentPtr doc(image::OpenImageDocument(W(dir_ / "old.iso"), u"",
                                             foundation::OpenFileForRead(W(dir_ / "old.iso")), true, 2, &code));
    ASSERT_TRUE(doc) << code;
    image::ImageItem* first = image::FindItemByPath(doc.get(), doc->rootFolder, u"/first.txt");
    ASSERT_NE(first, nullptr);
    first->startSector = 18;   // as another program may place a file
    doc->discHeadSourcePath = W(dir_ / "old.iso");
    image::DiscHeadMirror mirror;
    ASSERT_EQ(image::LoadDiscHeadMirror(*doc, mirror, image::HeadTarget::ImageFile, nullptr), 1);
    image::ImageBuild build;
    // Mirroring is turned on only when the load actually captured sectors.
    build.headMirrored = mirror.count > 0;
    image::LayoutError error = image::LayoutError::None;
    ASSERT_EQ(image::PrepareTreeForWrite(*doc, build.iso, nullptr, &error), 1);
    // 1000 serves as the session start. The layout returns 0 because first.txt now lies at sector
    // 18, inside the area being replaced.
    EXPECT_EQ(image::BuildImageLayout(*doc, build, nullptr, 1000), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusSourceReadFailed);
}

TEST_F(AppendSessionTest, ABootImagesInfoTableNamesTheSessionsPrimaryDescriptor) {
    std::vector<uint8_t> boot(10000);
    // The boot image is 10000 bytes, which is not a whole number of sectors, and its bytes follow
    // i * 13 so any shift or truncation is visible.
    for (size_t i = 0; i < boot.size(); ++i) boot[i] = uint8_t(i * 13);
    qvtest::WriteFileBytes(dir_ / "old/boot.img", boot.data(), boot.size());
    // This replaces the old.iso made in SetUp with a bootable one built from the same folder, now
    // holding boot.img, and with a boot-info table.
    RunOk("xorriso -as mkisofs -b boot.img -no-emul-boot -boot-load-size 4 -boot-info-table -o " +
          ShellQuote(dir_ / "old.iso") + " " + ShellQuote(dir_ / "old") + " 2>&1");
    const std::string out = dir_ / "out.iso";
    int32_t s = 0, area = 0;
    ASSERT_TRUE(AppendTo(out, true, &s, &area));
    // 16 sectors of system area plus four descriptors give 20 again, with the boot record taking
    // Joliet's place.
    EXPECT_EQ(area, 20);   // primary, boot record, terminator, marker (no Joliet here)
    std::string report = RunOk("xorriso -load sbsector " + std::to_string(s) + " -indev " + ShellQuote(out) +
                               " -report_el_torito plain 2>/dev/null");
    size_t at = report.find("El Torito boot img :   1  BIOS  y   none");
    ASSERT_NE(at, std::string::npos) << report;
    // The LBA is the last space-separated field on the matching report line, cut at that line's
    // newline.
    const uint32_t lba = uint32_t(std::stoul(report.substr(report.find_last_of(' ', report.find('\n', at)) + 1)));
    const std::vector<uint8_t> now = qvtest::ReadFileBytes(out);
    // Reads a little-endian 32-bit value at byte offset p of the output.
    auto le32 = [&](size_t p) {
        return uint32_t(now[p]) | uint32_t(now[p + 1]) << 8 | uint32_t(now[p + 2]) << 16 | uint32_t(now[p + 3]) << 24;
    };
    // The boot image must have been copied into the new session, past its start.
    EXPECT_GT(lba, uint32_t(s));
    // The boot-info table at offsets 8 and 12 must now name the session's primary descriptor (s +
    // 16) and the image's own new sector.
    EXPECT_EQ(le32(size_t(lba) * 2048 + 8), uint32_t(s + 16));
    EXPECT_EQ(le32(size_t(lba) * 2048 + 12), lba);
}

// A drive behind the optical seam: a disc of 400 sectors in memory.
class MemoryDisc final : public qvtest::NullOpticalServices {
public:
    // Each byte is i * 7 / 2048 truncated to 8 bits. The first byte of sector 17 is therefore 119
    // and that of sector 25 is 175, neither of which equals the 0xEE fill used by Capture.
    MemoryDisc() : bytes(400 * 2048, 0) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 / 2048);
    }
    // Locking and unlocking always succeed, so the head write reaches ScsiWrite10.
    int LockAndDismountVolume(platform::FileHandle, int) override { return 1; }
    int UnlockVolume(platform::FileHandle) override { return 1; }
    // Every log line is kept in order, so a test can read the first error text.
    void BurnLogString(bool, std::u16string_view text) override { log.push_back(std::u16string(text)); }
    // Copies count whole sectors from lba and reports the full length as transferred.
    int ScsiRead10(platform::FileHandle, uint32_t lba, uint16_t count, void* buffer, uint32_t, uint32_t* transferred)
        override {
        std::memcpy(buffer, bytes.data() + size_t(lba) * 2048, size_t(count) * 2048);
        *transferred = uint32_t(count) * 2048;
        return 1;
    }
    int ScsiWrite10(platform::FileHandle, uint32_t lba, const void* buffer, uint32_t byteLength, uint32_t) override {
        // The write is recorded before the failure check, so failed writes still appear in writes
        // as (lba, sector count).
        writes.push_back({lba, byteLength / 2048});
        if (failWrites) return 0;
        std::memcpy(bytes.data() + size_t(lba) * 2048, buffer, byteLength);
        return 1;
    }
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<std::u16string> log;
    // When set, ScsiWrite10 returns 0 and leaves bytes untouched.
    bool failWrites = false;
};

class DriveHeadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The drive target reads the head through the installed MemoryDisc. 1000 is the session
        // start that Capture and the writes below use.
        ctx_.discHeadSourcePath = u"/dev/sr0";
        ctx_.sessionStartLba = 1000;
        ASSERT_EQ(image::LoadDiscHeadMirror(ctx_, ctx_.discHead, image::HeadTarget::Drive, nullptr), 1);
        // The mirror must hold 320 sectors from the start of the disc.
        ASSERT_EQ(ctx_.discHead.count, 320);
    }
    // The session wrote sector S + at with new content.
    void Capture(int32_t at) {
        std::vector<uint8_t> sector(2048, 0xEE);
        // The session start is 1000 with a 20-sector descriptor area. The single 0xEE sector is
        // handed over as if written at 1000 + at, and CaptureSessionHead returns 1 whether or not
        // it lands in the area.
        ASSERT_EQ(image::CaptureSessionHead(ctx_.discHead, 1000, 20, sector.data(), 1000 + at, 1), 1);
    }
    MemoryDisc disc_;
    foundation::ScopedServices<foundation::SetOpticalServices> scopedDisc_{&disc_};
    image::ImageContext ctx_;
};

TEST_F(DriveHeadTest, AnUnchangedHeadWritesNothing) {
    // With no captured sector, WriteDiscHeadMirror still returns 1 but issues no write.
    EXPECT_EQ(image::WriteDiscHeadMirror(ctx_, ctx_.discHead, image::HeadTarget::Drive, nullptr, 32, 20, {1000, {}}), 1);
    EXPECT_TRUE(disc_.writes.empty());
}

TEST_F(DriveHeadTest, OneChangedSectorWritesItsWholeBlockFromZero) {
    // Sector 17 falls in the 20-sector area, so it is captured into the mirror.
    Capture(17);
    Capture(25);   // outside the 20-sector descriptor area: not captured
    EXPECT_EQ(image::WriteDiscHeadMirror(ctx_, ctx_.discHead, image::HeadTarget::Drive, nullptr, 32, 20, {1000, {}}), 1);
    ASSERT_EQ(disc_.writes.size(), 1u);
    // The whole first 32-sector block is written as one write starting at sector 0, not just
    // sector 17.
    EXPECT_EQ(disc_.writes[0], std::make_pair(0u, 32u));
    EXPECT_EQ(disc_.bytes[17 * 2048], 0xEE);
    // Sector 25 keeps the disc's own byte, 175.
    EXPECT_NE(disc_.bytes[25 * 2048], 0xEE);
}

TEST_F(DriveHeadTest, ALargerDescriptorAreaThanTheMirrorIsRefused) {
    std::vector<uint8_t> sectors(2048 * 4, 0xEE);
    // A 321-sector area exceeds the 320-sector mirror, so the capture returns 0.
    EXPECT_EQ(image::CaptureSessionHead(ctx_.discHead, 1000, 321, sectors.data(), 1000, 4), 0);
}

TEST_F(DriveHeadTest, AFailedWriteIsLoggedWithItsSector) {
    Capture(3);
    disc_.failWrites = true;
    // With a 16-sector block, the failed write makes WriteDiscHeadMirror return 0 and log an error
    // line.
    EXPECT_EQ(image::WriteDiscHeadMirror(ctx_, ctx_.discHead, image::HeadTarget::Drive, nullptr, 16, 20, {1000, {}}), 0);
    ASSERT_FALSE(disc_.log.empty());
    EXPECT_EQ(platform::Utf16ToUtf8(disc_.log[0]), "Error writing data. (301-00000000)");
}

}  // namespace
