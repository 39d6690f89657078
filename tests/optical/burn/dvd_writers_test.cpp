// The DVD and BD writers on the recording software drive: each medium's
// preparation, whole ECC blocks, closing functions and waits as the drive
// logged them, the exported disc read back by isoinfo, 7z, udfinfo and xorriso,
// and the refusals that must come before any WRITE.

#include <gtest/gtest.h>

#include <functional>

#include "filesystems/filesystem_readers.h"
#include "foundation/operation_status.h"
#include "image/build/add_disk_files.h"
#include "image/build/image_save.h"
#include "image/document/document.h"
#include "image/iso/append_session.h"
#include "image/sheets/track_list.h"
#include "burn_drive_support.h"
#include "optical/drive/disc_document_opener.h"
#include "optical/burn/burn_buffer.h"
#include "optical/burn/burn_job.h"
#include "optical/burn/burn_writers.h"
#include "optical/mmc/mmc_commands.h"
#include "writer_rig.h"

namespace {

using optical::BurnJob;
using optical::ReadAheadBufferPtr;

// Runs WriteDvdImage against the recording software drive for each DVD and BD medium and checks
// what the drive logged and exported. Burn loads a manifest into a WriterRig, fills a BurnJob from
// an ISO and writes through a 2048-byte burn buffer. Field then picks one CDB byte from each
// logged command with a given opcode, Writes counts WRITE commands, and export= leaves the
// finished disc at disc.iso in the temp folder. Refusal rows pass no buffer and must log their
// reason before any WRITE or CLOSE. Appended sessions are built with genisoimage -C and -M against
// the exported disc and placed with dd.
std::string Q(const std::string& s) { return qvtest::ShellQuote(s); }

// An ISO of exactly `sectors` sectors (xorriso's image, padded).
std::string PaddedIso(const qvtest::TempDir& dir, const std::string& name, int kilobytes, int sectors,
                      const std::string& maker = "xorriso -as mkisofs -quiet") {
    const std::string src = dir / (name + ".src");
    const std::string iso = dir / (name + ".iso");
    qvtest::RunOk("mkdir -p " + Q(src) + " && head -c " + std::to_string(kilobytes * 1024) + " /dev/urandom > " +
                  Q(src + "/" + name + ".bin"));
    qvtest::RunOk(maker + " -V " + name + " -o " + Q(iso) + " " + Q(src) + " 2>&1");
    qvtest::RunOk("truncate -s " + std::to_string(sectors * 2048) + " " + Q(iso));
    return iso;
}

// Keeps the rig, the open image and the job alive after Run, so a test can read the drive's log
// and reuse the rig for a second session.
struct Burn {
    qvtest::TempDir& dir;
    burntest::WriterRig rig;
    std::unique_ptr<image::ImageContext> ctx;
    BurnJob job;
    explicit Burn(qvtest::TempDir& d) : dir(d) {}
    // Loads the manifest, points the job at the ISO from start to its end sector, derives
    // overwritableMedia from the medium type and writes through a fresh 2048-byte buffer; it
    // returns false if the buffer could not be made or the write failed.
    bool Run(const std::string& manifest, const std::string& iso, uint8_t type, int32_t start = 0) {
        EXPECT_TRUE(rig.Load(manifest)) << rig.drive.lastError;
        ctx = burntest::OpenIso(iso);
        job.source = ctx.get();
        job.endSector = ctx->endSector;
        job.sessionStart = start;
        job.mediaType = type;
        job.overwritableMedia = optical::IsOverwritableMedia(type);
        ReadAheadBufferPtr buffer(optical::CreateBurnBuffer(job, 2048));
        EXPECT_TRUE(buffer);
        return buffer && optical::WriteDvdImage(rig.h(), buffer.get(), type, job);
    }
};

// The drive records with capacity 2295104 and exports what it recorded into dir as disc.iso; more
// adds options to the same line.
std::string Write(const qvtest::TempDir& dir, const std::string& more = "") {
    return "write capacity=2295104 export=" + dir.path() + " " + more + "\n";
}

TEST(DvdWriters, EachMediumIsPreparedWrittenInWholeBlocksAndClosed) {
    struct Row {
        const char* name;
        uint8_t type;
        std::string manifest;
        uint32_t written;              // sectors on the disc
        std::vector<int> closes;       // CLOSE TRACK/SESSION functions
        std::vector<int> reserved;     // RESERVE TRACK sizes (low byte)
        std::vector<int> formats;      // FORMAT UNIT format types
    };
    qvtest::TempDir dir;
    // 1000 sectors are not whole ECC blocks, so every medium pads: 63 blocks of 16 sectors give
    // 1008, and 32 clusters of 32 sectors give 1024.
    const std::string iso = PaddedIso(dir, "disc", 1500, 1000);
    // 1008 & 0xFF is 240, the low byte of the 1008-sector reservation; DVD+R closes with functions
    // 1 and 5, BD-R with 1 and 6, DVD+RW with 2 alone.
    const Row rows[] = {
        {"DVD+R", 21, "profile 0x001B\ndisc status=0 last=0\n" + Write(dir), 1008, {1, 5}, {1008 & 0xFF}, {}},
        {"DVD-R", 17, "profile 0x0011\ndisc status=0 last=0\n" + Write(dir), 1008, {}, {1008 & 0xFF}, {}},
        {"DVD-RW", 18, "profile 0x0014\nprofiles 0x0013,0x0014\ndisc status=0 last=0 erasable=1\n" + Write(dir), 1008,
         {}, {1008 & 0xFF}, {}},
        {"DVD+RW", 22, "profile 0x001A\ndisc status=0 last=0\nformat type=0x26 blocks=2295104\n" + Write(dir), 1008,
         {2}, {}, {0x26}},
        {"DVD-RAM", 20, "profile 0x0012\n" + Write(dir, "formatted=1"), 1008, {}, {}, {}},
        {"BD-R", 33, "profile 0x0041\ndisc status=0 last=0 bd=BDR\n" + Write(dir), 1024, {1, 6}, {}, {}},
        {"BD-R POW", 34, "profile 0x0041\ndisc status=0 last=0 bd=BDR\nfeature code=0x38 current=1\n" + Write(dir), 1024,
         {1, 6}, {}, {}},
        {"BD-RE", 39, "profile 0x0043\ndisc status=0 last=0 bd=BDW\nformat type=0x30 blocks=11826176\n" + Write(dir),
         1024, {}, {}, {0x30}},
    };
    for (const Row& row : rows) {
        Burn b(dir);
        // Rows() dumps the drive log into the failure message.
        ASSERT_TRUE(b.Run(row.manifest, iso, row.type)) << row.name << "\n" << b.rig.Rows();
        EXPECT_EQ(b.rig.Field(0x5B, 2), row.closes) << row.name;
        EXPECT_EQ(b.rig.Field(0x53, 8), row.reserved) << row.name;
        std::vector<int> formats;
        // FORMAT UNIT (0x04) carries its format type in the parameter list rather than the CDB, so
        // only the number of such commands is compared.
        for (const auto& c : b.rig.drive.drive.Log())
            if (c.cdb[0] == 0x04) formats.push_back(0);   // the type is in the parameter list
        EXPECT_EQ(formats.size(), row.formats.size()) << row.name;
        // Every WRITE is one whole ECC block.
        for (int count : b.rig.Field(0x2A, 8)) EXPECT_EQ(count, row.type >= 32 ? 32 : 16) << row.name;
        // WRITE count times block size: 63 * 16 = 1008 and 32 * 32 = 1024.
        EXPECT_EQ(b.rig.Writes() * (row.type >= 32 ? 32 : 16), row.written) << row.name;
        const std::string out = dir / "disc.iso";
        // The exported disc holds every written sector, padding included, and its first 1000
        // sectors equal the image.
        ASSERT_EQ(qvtest::ReadFileBytes(out).size(), size_t(row.written) * 2048) << row.name;
        qvtest::RunOk("cmp -n " + std::to_string(1000 * 2048) + " " + Q(iso) + " " + Q(out));
        EXPECT_NE(qvtest::RunOk("isoinfo -d -i " + Q(out)).find("Volume id: disc"), std::string::npos) << row.name;
        qvtest::RunOk("7z t " + Q(out) + " >/dev/null");
    }
}

TEST(DvdWriters, UdfImageReadsBackWithUdfinfoAnd7z) {
    qvtest::TempDir dir;
    // genisoimage with -udf makes an ISO 9660 and UDF image, padded to 800 sectors.
    const std::string iso = PaddedIso(dir, "udf", 500, 800, "genisoimage -quiet -udf");
    Burn b(dir);
    ASSERT_TRUE(b.Run("profile 0x001B\ndisc status=0 last=0\n" + Write(dir), iso, 21)) << b.rig.Rows();
    const std::string out = dir / "disc.iso";
    EXPECT_NE(qvtest::Run("udfinfo " + Q(out) + " 2>&1").output.find("udfrev"), std::string::npos);
    EXPECT_NE(qvtest::RunOk("7z l " + Q(out)).find("udf.bin"), std::string::npos);
}

TEST(DvdWriters, RefusalsComeBeforeAnyWrite) {
    qvtest::TempDir dir;
    const std::string iso = PaddedIso(dir, "disc", 1500, 1000);
    qvtest::RunOk("cp " + Q(iso) + " " + Q(dir / "old.iso"));
    // Each row is a state the writer must refuse: a used DVD+R, too little capacity, a next
    // writable address other than the session start, a page5 value the DVD-R setup rejects, DVD-RW
    // capacities of 0 or 0xFFFFFFFF, too small a format, or no medium (type 255).
    struct Row {
        const char* name;
        uint8_t type;
        std::string manifest;
        // Adjusts the job before the write; nullptr leaves it as built.
        std::function<void(BurnJob&)> setup;
        const char* row;
    } rows[] = {
        {"used DVD+R", 21, "profile 0x001B\ndisc status=2 last=3\ntrack file=" + dir / "old.iso" + "\n" + Write(dir),
         nullptr, "Error verifying blank media."},
        {"DVD+R too small", 21, "profile 0x001B\ndisc status=0 last=0\nwrite capacity=500\n", nullptr,
         "There is no enough free blocks on media"},
        {"NWA elsewhere", 21, "profile 0x001B\ndisc status=0 last=0\n" + Write(dir),
         [](BurnJob& j) { j.appendSession = true; j.sessionStart = 5008; j.endSector = 6000; },
         "Read next writable address failed(5008 needed, 0 available)."},
        {"DVD-R page length", 17, "profile 0x0011\ndisc status=0 last=0\n" + Write(dir, "page5=0x10"), nullptr,
         "Burning failed (135, "},
        {"DVD-RW capacity 0", 18, "profile 0x0014\ndisc status=0 last=0 erasable=1\nformat type=0x15 blocks=0\n" + Write(dir),
         [](BurnJob& j) { j.finalize = false; }, "Error reading capacity information."},
        {"DVD-RW capacity FFFFFFFF", 18,
         "profile 0x0014\ndisc status=0 last=0 erasable=1\nformat type=0x15 blocks=0xFFFFFFFF\n" + Write(dir),
         [](BurnJob& j) { j.finalize = false; }, "Error reading capacity information."},
        {"DVD-RW too small", 18, "profile 0x0014\ndisc status=0 last=0 erasable=1\nformat type=0x15 blocks=512\n" + Write(dir),
         [](BurnJob& j) { j.finalize = false; }, "There is no enough free blocks on media"},
        {"BD-RE too small", 39, "profile 0x0043\ndisc status=0 last=0 bd=BDW\nformat type=0x30 blocks=512\n" + Write(dir),
         nullptr, "There is no enough free blocks on media"},
        {"no medium", 255, "profile 0x001B\ndisc status=0 last=0\n" + Write(dir), nullptr,
         "Media detect failed, or no media in the drive."},
    };
    for (const Row& row : rows) {
        // A fresh rig per row, so its command counts start at zero.
        burntest::WriterRig rig;
        ASSERT_TRUE(rig.Load(row.manifest)) << row.name << rig.drive.lastError;
        auto ctx = burntest::OpenIso(iso);
        BurnJob job;
        job.source = ctx.get();
        job.endSector = ctx->endSector;
        job.mediaType = row.type;
        if (row.setup) row.setup(job);
        // No ring: nothing may be taken from it.
        EXPECT_FALSE(optical::WriteDvdImage(rig.h(), nullptr, row.type, job)) << row.name;
        // Neither a WRITE nor a CLOSE TRACK/SESSION (0x5B) reached the drive.
        EXPECT_EQ(rig.Writes(), 0u) << row.name;
        EXPECT_EQ(rig.drive.drive.Count(0x5B), 0u) << row.name;
        // The reason for the refusal appears in the logged rows.
        EXPECT_NE(rig.Rows().find(row.row), std::string::npos) << row.name << ":\n" << rig.Rows();
    }
}

TEST(DvdWriters, FailedWriteOnDvdPlusRwLeavesNoBackgroundFormatRunning) {
    // Once with a failing write, once with a cancel raised during that same write.
    for (bool cancel : {false, true}) {
        qvtest::TempDir dir;
        const std::string iso = PaddedIso(dir, "disc", 1500, 1000);
        Burn b(dir);
        softdrive::Fault fault;
        // The fault hits WRITE(10) at LBA 500, partway into the 1000-sector image.
        fault.opcode = 0x2A;
        fault.lba = 500;
        if (cancel) {
            // With the latency kind the hook runs at that write and sets job.cancel, so the burn
            // ends as cancelled.
            fault.kind = softdrive::Fault::Kind::Latency;
            b.rig.drive.drive.latencyHook = [&](uint32_t) { b.job.cancel = true; };
        }
        b.rig.drive.drive.AddFault(fault);
        EXPECT_FALSE(b.Run("profile 0x001A\ndisc status=0 last=0\nformat type=0x26 blocks=2295104\n" + Write(dir), iso, 22));
        const std::string rows = b.rig.Rows();
        // The log names either the cancel or the failed write.
        EXPECT_NE(rows.find(cancel ? "Burning cancelled." : "Error writing data. (544-000001f0"), std::string::npos) << rows;
        // The session is closed, which stops the background format.
        EXPECT_EQ(b.rig.Field(0x5B, 2), (std::vector<int>{2}));
        uint8_t info[42] = {};
        uint32_t len = sizeof info;
        // READ DISC INFORMATION into a 42-byte buffer; 1 is success.
        ASSERT_EQ(optical::ScsiReadDiscInfo(b.rig.h(), 0, info, len), 1);
        // In MMC the low two bits of byte 7 hold the background format status, and 2 would mean
        // the format is still running.
        EXPECT_NE(info[7] & 3, 2);
    }
}

TEST(DvdWriters, AppendedDvdPlusRSessionReadsBackWithIsoinfoAndXorriso) {
    qvtest::TempDir dir;
    const std::string first = PaddedIso(dir, "one", 300, 160);
    Burn one(dir);
    // Left unfinalized, so the disc stays appendable; its track and its session are closed with
    // functions 1 and 2.
    one.job.finalize = false;
    ASSERT_TRUE(one.Run("profile 0x001B\ndisc status=0 last=0\n" + Write(dir), first, 21)) << one.rig.Rows();
    EXPECT_EQ(one.rig.Field(0x5B, 2), (std::vector<int>{1, 2}));
    // The next session starts behind the first one's last ECC block.
    const int start = 160;
    qvtest::RunOk("mkdir -p " + Q(dir / "two.src") + " && echo second > " + Q(dir / "two.src/second.txt"));
    // With -C 0,160 and -M, genisoimage lays out a session starting at sector 160 that imports the
    // first session's tree from the exported disc.
    qvtest::RunOk("genisoimage -quiet -R -C 0," + std::to_string(start) + " -M " + Q(dir / "disc.iso") + " -o " +
                  Q(dir / "two.part") + " " + Q(dir / "two.src") + " 2>&1");
    // The session's sectors at their place on the disc.
    qvtest::RunOk("dd if=" + Q(dir / "two.part") + " of=" + Q(dir / "two.iso") + " bs=2048 seek=" +
                  std::to_string(start) + " status=none");

    // The same rig, so the second write lands on the disc the first one left.
    burntest::WriterRig& rig = one.rig;
    auto ctx = burntest::OpenIso(dir / "two.iso");
    BurnJob job;
    job.source = ctx.get();
    job.endSector = ctx->endSector;
    // Appends at 160 on DVD+R (type 21), the medium of the first burn.
    job.sessionStart = start;
    job.appendSession = true;
    job.mediaType = 21;
    ReadAheadBufferPtr buffer(optical::CreateBurnBuffer(job, 2048));
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(optical::WriteDvdImage(rig.h(), buffer.get(), 21, job)) << rig.Rows();
    EXPECT_FALSE(job.headMirrorWritten);   // a write-once disc keeps its head
    const std::string out = dir / "disc.iso";
    // -T 160 reads the descriptors of the session at 160, which must list the first session's file
    // as well as its own.
    std::string listed = qvtest::RunOk("isoinfo -R -f -T " + std::to_string(start) + " -i " + Q(out));
    EXPECT_NE(listed.find("one.bin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("second.txt"), std::string::npos) << listed;
    // xorriso loads the same session by its start sector.
    std::string found = qvtest::RunOk("xorriso -load sbsector " + std::to_string(start) + " -indev " + Q(out) +
                                      " -find / 2>/dev/null");
    EXPECT_NE(found.find("second.txt"), std::string::npos) << found;
    EXPECT_NE(found.find("one.bin"), std::string::npos) << found;
}

// Finalize wait in seconds per medium type and sector count; for type 21 the wait shrinks as more
// is written, 706 s at 100000 sectors against 240 s at 500000.
TEST(DvdWriters, FinalizeWaits) {
    struct Row {
        uint8_t type;
        uint32_t sectors;
        uint32_t seconds;
    } rows[] = {{21, 100000, 706}, {21, 500000, 240}, {17, 1, 1800}, {20, 1, 240}, {22, 1, 600},
                {24, 1, 5400},     {23, 1, 3600},     {33, 1, 600}};
    for (const Row& r : rows) EXPECT_EQ(optical::GetFinalizeWaitSeconds(r.type, r.sectors), r.seconds) << int(r.type);
}

}  // namespace

namespace {

// On a DVD+RW the appended session's volume descriptors are also written to
// the head of the disc, so a plain reader sees both sessions' files.
TEST(DvdWriters, AppendedDvdPlusRwSessionIsMirroredToTheDiscHead) {
    qvtest::TempDir dir;
    const std::string first = PaddedIso(dir, "one", 300, 160);
    const std::string manifest = "profile 0x001A\ndisc status=0 last=0\nformat type=0x26 blocks=2295104\n" + Write(dir);
    Burn one(dir);
    ASSERT_TRUE(one.Run(manifest, first, 22)) << one.rig.Rows();
    // Where the second session begins; genisoimage, dd and the job below all use this number.
    const int start = 176;
    qvtest::RunOk("mkdir -p " + Q(dir / "two.src") + " && echo second > " + Q(dir / "two.src/second.txt"));
    qvtest::RunOk("genisoimage -quiet -R -C 0," + std::to_string(start) + " -M " + Q(dir / "disc.iso") + " -o " +
                  Q(dir / "two.part") + " " + Q(dir / "two.src") + " 2>&1");
    qvtest::RunOk("dd if=" + Q(dir / "two.part") + " of=" + Q(dir / "two.iso") + " bs=2048 seek=" +
                  std::to_string(start) + " status=none");
    auto ctx = burntest::OpenIso(dir / "two.iso");
    ctx->discHeadSourcePath = u"disc";
    ctx->sessionStartLba = start;
    // Reads the disc's head from the drive through the rig's handle into ctx->discHead, for a
    // session starting at 176; 1 is success.
    ASSERT_EQ(image::LoadDiscHeadMirror(*ctx, ctx->discHead, image::HeadTarget::Drive, one.rig.h()), 1) << one.rig.Rows();
    BurnJob job;
    job.source = ctx.get();
    job.endSector = ctx->endSector;
    job.sessionStart = start;
    job.appendSession = true;
    job.mediaType = 22;
    ReadAheadBufferPtr buffer(optical::CreateBurnBuffer(job, 2048));
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(optical::WriteDvdImage(one.rig.h(), buffer.get(), 22, job)) << one.rig.Rows();
    // On DVD+RW the writer also rewrites the head and reports that it did.
    EXPECT_TRUE(job.headMirrorWritten);
    // Without -T, isoinfo reads the descriptors at the head of the disc, which now list both
    // sessions.
    std::string listed = qvtest::RunOk("isoinfo -R -f -i " + Q(dir / "disc.iso"));
    EXPECT_NE(listed.find("one.bin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("second.txt"), std::string::npos) << listed;
}

// A DVD+RW holding a UDF bridge disc made by genisoimage gets a second
// session of ours: the new session's ISO 9660 and UDF descriptors are copied to
// the head of the disc with their UDF tags made for their new sectors, so
// udfinfo and 7z's UDF reader find the files of both sessions.
TEST(DvdWriters, AppendedUdfSessionOnDvdPlusRwIsReadByUdfTools) {
    burntest::BurnDrive drive;
    qvtest::TempDir& dir = drive.dir;
    qvtest::RunOk("mkdir -p " + Q(dir / "one.src") + " && head -c 70000 /dev/urandom > " +
                  Q(dir / "one.src/first.bin") + " && echo second session > " + Q(dir / "second.txt"));
    qvtest::RunOk("genisoimage -quiet -udf -R -J -V ONE -o " + Q(dir / "one.iso") + " " + Q(dir / "one.src") + " 2>&1");
    ASSERT_TRUE(drive.Load("profile 0x001A\ndisc status=0 last=0\nformat type=0x26 blocks=2295104\n" + Write(dir)))
        << drive.soft.lastError;
    // Burns one image onto the same drive; a start above 0 makes an appended session, and the head
    // mirror must be written then and only then.
    auto burn = [&](image::ImageContext& source, int32_t start, int32_t end) {
        BurnJob job;
        job.source = &source;
        job.endSector = end;
        job.sessionStart = start;
        job.appendSession = start > 0;
        job.mediaType = 22;
        job.overwritableMedia = true;
        ReadAheadBufferPtr buffer(optical::CreateBurnBuffer(job, 2048));
        return buffer && optical::WriteDvdImage(drive.soft.Handle(), buffer.get(), 22, job) &&
               job.headMirrorWritten == (start > 0);
    };
    {
        auto first = burntest::OpenIso(dir / "one.iso");
        // The first session, genisoimage's UDF bridge image, burned from sector 0.
        ASSERT_TRUE(burn(*first, 0, first->endSector));
    }

    // The disc opener needs the file system readers; Uninstall removes them when the test leaves,
    // an early ASSERT return included.
    filesystems::InstallFilesystemReaders();
    struct Uninstall {
        ~Uninstall() { filesystems::UninstallFilesystemReaders(); }
    } uninstall;
    // The disc opened from the drive, as the user opens it to add a file.
    optical::DiscDocumentOpener opener;
    image::ImageContext* opened = nullptr;
    int code = 0;
    // Opens the drive's device path as a document; on failure, code holds the reason the next
    // assertion prints.
    ASSERT_TRUE(opener.OpenDisc(platform::Utf8ToUtf16(dir / "device"), true, &opened, &code));
    image::DocumentPtr doc(opened);
    ASSERT_TRUE(doc) << code;
    // The opened disc is a single track whose length is where the next session may start.
    ASSERT_TRUE(doc->trackList && doc->trackList->trackCount == 1);
    const int32_t used = doc->trackList->tracks[0].length;   // where the file system ends, in whole ECC blocks
    ASSERT_TRUE(image::AddDiskItem(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(dir / "second.txt"), u"second.txt"));
    // Compose a UDF image for session 1, starting at the first free sector, with the head taken
    // from the opened disc's path.
    doc->udfFlag = true;
    doc->chosenSession = 1;
    doc->nextWritableSector = used;
    doc->discHeadSourcePath = doc->imagePath;
    // 1 is success; on failure the status is printed.
    ASSERT_EQ(image::ComposeImage(*doc, nullptr), 1) << foundation::OperationStatus;
    ASSERT_EQ(doc->sessionStartLba, used);
    EXPECT_EQ(doc->descriptorAreaSectors, 257) << "the UDF anchor at 256 belongs to the head";
    // Reads the disc's head from the drive into doc->discHead before the burn; 1 is success.
    ASSERT_EQ(image::LoadDiscHeadMirror(*doc, doc->discHead, image::HeadTarget::Drive, drive.soft.Handle()), 1);
    // Writes from sector used up to the composed image's sectorCount.
    ASSERT_TRUE(burn(*doc, used, doc->sectorCount));

    const std::string disc = dir / "disc.iso";
    const std::string info = qvtest::RunOk("udfinfo " + Q(disc) + " 2>&1");
    // numfiles=2: first.bin and second.txt are both in the UDF tree found at the head.
    EXPECT_NE(info.find("numfiles=2"), std::string::npos) << info;
    // 7z's UDF reader lists both files too.
    const std::string listed = qvtest::RunOk("7z l -tudf " + Q(disc));
    EXPECT_NE(listed.find("first.bin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("second.txt"), std::string::npos) << listed;
    // Both files extract through the UDF reader and equal their sources.
    qvtest::RunOk("7z x -tudf -y -o" + Q(dir / "out") + " " + Q(disc) + " >/dev/null && cmp " +
                  Q(dir / "out/first.bin") + " " + Q(dir / "one.src/first.bin") + " && cmp " +
                  Q(dir / "out/second.txt") + " " + Q(dir / "second.txt"));
    // The ISO 9660 side at the head describes the same tree.
    const std::string iso = qvtest::RunOk("isoinfo -f -i " + Q(disc));
    // Plain ISO 9660 names, as isoinfo lists them without -R or -J.
    EXPECT_NE(iso.find("/FIRST.BIN"), std::string::npos) << iso;
    EXPECT_NE(iso.find("/SECOND.TXT"), std::string::npos) << iso;
}

}  // namespace

namespace {

// A restricted-overwrite DVD-RW (profile 0x0013, type 19) formatted to 2048 blocks takes the
// 1000-sector image as it is; formatted to 512 blocks it gets one FORMAT UNIT first.
TEST(DvdWriters, RestrictedOverwriteDvdRwIsFormattedOnlyWhenTooSmall) {
    struct Row {
        uint32_t formatted;   // blocks the disc is formatted to
        size_t formats;       // FORMAT UNIT commands expected
    } rows[] = {{2048, 0}, {512, 1}};
    for (const Row& row : rows) {
        qvtest::TempDir dir;
        const std::string iso = PaddedIso(dir, "disc", 1500, 1000);
        Burn b(dir);
        // Set before Run, which leaves appendSession as it finds it.
        b.job.appendSession = true;
        ASSERT_TRUE(b.Run("profile 0x0013\nprofiles 0x0013,0x0014\ndisc erasable=1\nformat type=0x13 blocks=2295104\n"
                          "write capacity=" + std::to_string(row.formatted) + " export=" + dir.path() + "\n",
                          iso, 19))
            << b.rig.Rows();
        EXPECT_EQ(b.rig.drive.drive.Count(0x04), row.formats) << row.formatted;
        // In both rows the disc holds the image.
        qvtest::RunOk("cmp -n " + std::to_string(1000 * 2048) + " " + Q(iso) + " " + Q(dir / "disc.iso"));
    }
}

}  // namespace
