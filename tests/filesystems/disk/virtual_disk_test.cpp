// The virtual-disk back ends against qemu-img: the raw disk converted into each
// format qemu-img writes (VHD fixed and dynamic, VDI dynamic and static, VMDK
// monolithic and split, sparse and flat) reads back sector for sector as
// qemu-img's own raw conversion of it, in reads that start and end anywhere.
// Then the patched files: differencing disks refused with a message, zero
// blocks, sector bitmaps, descriptor rules and the names an extent line may
// give.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filesystems/disk/disk_image.h"
#include "filesystems/disk/partition_chooser_services.h"
#include "filesystems/disk/virtual_disk.h"
#include "foundation/messages_scripted.h"
#include "image/document/damage_note.h"
#include "tests/filesystems/disk/disk_fixtures.h"
#include "tests/support/damaged_extract.h"

namespace filesystems {
namespace {

using disktest::BackEnd;
using disktest::Convert;
using disktest::MakeRawDisk;
using disktest::OpenBackEnd;
using disktest::QemuRaw;
using disktest::SameSectors;
using qvtest::RunOk;
using qvtest::ShellQuote;

const std::vector<uint32_t> kChunks = {2048, 37, 4096, 1, 511, 130, 8192};

struct Format {
    const char* name;
    const char* qemuArgs;   // after -O
    const char* file;
    const char* qemuFormat;
};
const Format kFormats[] = {
    {"vhd dynamic", "vpc -o subformat=dynamic,force_size=on", "d.vhd", "vpc"},
    {"vhd fixed", "vpc -o subformat=fixed,force_size=on", "f.vhd", "vpc"},
    {"vdi dynamic", "vdi", "d.vdi", "vdi"},
    {"vdi static", "vdi -o static=on", "s.vdi", "vdi"},
    {"vmdk monolithic sparse", "vmdk", "m.vmdk", "vmdk"},
    {"vmdk monolithic flat", "vmdk -o subformat=monolithicFlat", "f.vmdk", "vmdk"},
    {"vmdk split sparse", "vmdk -o subformat=twoGbMaxExtentSparse", "s.vmdk", "vmdk"},
    {"vmdk split flat", "vmdk -o subformat=twoGbMaxExtentFlat", "sf.vmdk", "vmdk"},
};

std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint64_t ReadBe64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}
uint32_t ReadBe32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t FileSectors(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return uint32_t(info.st_size / 512);
}

TEST(VirtualDisk, EverySectorEqualsQemuImg) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 64);
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string disk = Convert(dir, raw, format.qemuArgs, format.file);
        const std::string oracle = QemuRaw(dir, disk, std::string(format.file) + ".raw", format.qemuFormat);
        // The conversion itself kept every byte.
        RunOk("cmp " + ShellQuote(oracle) + " " + ShellQuote(raw));
        BackEnd backEnd = OpenBackEnd(disk);
        ASSERT_EQ(backEnd.opened, 1);
        EXPECT_TRUE(SameSectors(*backEnd.ctx, oracle, kChunks));
        // Past the end nothing is delivered.
        std::vector<uint8_t> buffer(1024);
        const uint64_t sectors = DiskSizeBytes(*backEnd.ctx) / 512;
        EXPECT_EQ(ReadDiskSectors(*backEnd.ctx, sectors - 1, buffer.data(), 2), 0u);
        EXPECT_EQ(ReadDiskSectors(*backEnd.ctx, sectors, buffer.data(), 1), 0u);
        EXPECT_EQ(ReadDiskSectors(*backEnd.ctx, UINT64_MAX, buffer.data(), 1), 0u);
    }
    // The raw disk itself is no virtual disk: read as it is.
    BackEnd plain = OpenBackEnd(raw);
    EXPECT_EQ(plain.opened, 0);
    EXPECT_TRUE(SameSectors(*plain.ctx, raw, kChunks));
}

// Through the opener: the same partitions offered whatever the container, and
// the whole disk sized by the virtual disk, not by its file.
TEST(VirtualDisk, OpenerSeesTheSamePartitions) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 64);
    const std::vector<disktest::ToolRow> expected = disktest::SfdiskRows(raw);
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string disk = Convert(dir, raw, format.qemuArgs, format.file);
        struct Chooser final : IPartitionChooserServices {
            int ChooseDiskPartition(image::ImageContext&, const std::vector<DiskPartitionRow>& rows) override {
                offered = rows;
                return -1;
            }
            std::vector<DiskPartitionRow> offered;
        } chooser;
        foundation::ScopedServices<SetPartitionChooserServices> scoped(&chooser);
        foundation::UniqueFile file(foundation::OpenFileForRead(platform::Utf8ToUtf16(disk)));
        int reported = 0;
        image::DocumentPtr doc(OpenDiskImage(platform::Utf8ToUtf16(disk), file.get(), &reported));
        EXPECT_FALSE(doc);
        EXPECT_EQ(reported, 1);
        // The caller still owns its handle.
        EXPECT_GE(foundation::GetFileSize64(file.get()), 0);
        ASSERT_EQ(chooser.offered.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(chooser.offered[i].firstSector, expected[i].start);
    }
    // A whole-disk volume in a dynamic VHD: partitionSectors from the disk.
    RunOk("cd " + ShellQuote(dir.path()) + " && mkfs.fat -C -i 12345678 v.img 16384 >/dev/null");
    const std::string vhd = Convert(dir, dir / "v.img", "vpc -o subformat=dynamic,force_size=on", "v.vhd");
    foundation::UniqueFile file(foundation::OpenFileForRead(platform::Utf8ToUtf16(vhd)));
    int reported = 0;
    image::DocumentPtr doc(OpenDiskImage(platform::Utf8ToUtf16(vhd), file.release(), &reported));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->partitionSectors, 16384u * 2);
    EXPECT_EQ(doc->formatCode, image::format_code::kDisk);
}

// A split disk of more than one extent: reads across the extents' seam.
TEST(VirtualDisk, SplitExtentsAcrossTheirSeam) {
    qvtest::TempDir dir;
    const uint64_t seam = 4194304 - 4096;   // qemu-img's extents hold 2 GiB less a 2 MiB step
    const std::vector<std::pair<uint64_t, uint64_t>> runs = {{2048, 64}, {seam - 300, 600}, {4194304 - 5, 10},
                                                             {4300000, 4096}};
    const std::string raw = MakeRawDisk(dir, "d.img", 2200, "label: dos\nstart=2048,type=83\n", runs);
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    for (const auto& [first, count] : runs) windows.push_back({first - 64, count + 2048});
    for (const char* args : {"vmdk -o subformat=twoGbMaxExtentSparse", "vmdk -o subformat=twoGbMaxExtentFlat"}) {
        SCOPED_TRACE(args);
        const std::string disk = Convert(dir, raw, args, "s.vmdk");
        const std::string oracle = QemuRaw(dir, disk, "s.raw", "vmdk");
        BackEnd backEnd = OpenBackEnd(disk);
        ASSERT_EQ(backEnd.opened, 1);
        ASSERT_GE(std::get<VmdkImage>(backEnd.ctx->vmdkState->disk).extents.size(), 2u);
        EXPECT_TRUE(SameSectors(*backEnd.ctx, oracle, kChunks, windows));
        RunOk("rm -f " + ShellQuote(dir.path()) + "/s*");
    }
}

// Disks whose contents lie partly in a parent, and compressed grains, are
// refused with a message rather than read as if complete.
TEST(VirtualDisk, RefusedKinds) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    struct Row {
        const char* name;
        const char* qemuArgs;
        const char* file;
        std::function<void(const std::string&)> patch;
        DiskRefusal refusal;
        const char* said;
        // What qemu-img says of the same file, where it sees the damage:
        // the command after "qemu-img", and a piece of its answer.
        const char* peerCommand = nullptr;
        const char* peerSays = nullptr;
    };
    // A block pointing past the file: the entry patched to the file's end
    // plus one block, or to the last sector, so that the data starts inside
    // the file and runs out of it.
    auto vhdTable = [](const std::string& p) {
        const std::vector<uint8_t> b = qvtest::ReadFileBytes(p);
        return ReadBe64(b, ReadBe64(b, b.size() - 512 + 16) + 16);
    };
    const Row rows[] = {
        {"vhd differencing", "vpc -o subformat=dynamic,force_size=on", "d.vhd",
         [](const std::string& p) {
             struct stat info {};
             ::stat(p.c_str(), &info);
             Patch(p, uint64_t(info.st_size) - 512 + 60, Be32(4));
         },
         DiskRefusal::kDifferencing, "differencing"},
        {"vdi differencing", "vdi", "d.vdi", [](const std::string& p) { Patch(p, 76, Le32(4)); },
         DiskRefusal::kDifferencing, "differencing"},
        {"vmdk with a parent", "vmdk -o subformat=monolithicFlat", "f.vmdk",
         [](const std::string& p) { RunOk("sed -i 's/parentCID=ffffffff/parentCID=12345678/' " + ShellQuote(p)); },
         DiskRefusal::kDifferencing, "differencing"},
        {"vmdk monolithic with a parent", "vmdk", "m.vmdk",
         [](const std::string& p) { RunOk("sed -i 's/parentCID=ffffffff/parentCID=0badf00d/' " + ShellQuote(p)); },
         DiskRefusal::kDifferencing, "differencing"},
        {"vmdk stream-optimised", "vmdk -o subformat=streamOptimized", "o.vmdk", nullptr, DiskRefusal::kCompressed,
         "compressed"},
        {"vmdk grain directory past the file", "vmdk", "g.vmdk",
         [](const std::string& p) { Patch(p, 56, {0, 0, 0, 0, 0, 1, 0, 0}); }, DiskRefusal::kDamaged, "damaged"},
        {"vhd of an unknown kind", "vpc -o subformat=dynamic,force_size=on", "k.vhd",
         [](const std::string& p) {
             struct stat info {};
             ::stat(p.c_str(), &info);
             Patch(p, uint64_t(info.st_size) - 512 + 60, Be32(9));
         },
         DiskRefusal::kDamaged, "damaged"},
        {"vhd block past the file", "vpc -o subformat=dynamic,force_size=on", "b.vhd",
         [&](const std::string& p) { Patch(p, vhdTable(p), Be32(FileSectors(p) + 4096)); }, DiskRefusal::kDamaged,
         "damaged", "info -f vpc", "points after the end of file"},
        {"vhd block running out of the file", "vpc -o subformat=dynamic,force_size=on", "r.vhd",
         [&](const std::string& p) { Patch(p, vhdTable(p), Be32(FileSectors(p) - 2)); }, DiskRefusal::kDamaged,
         "damaged", "info -f vpc", "points after the end of file"},
        {"vdi block index past the block count", "vdi", "i.vdi",
         [](const std::string& p) {
             const std::vector<uint8_t> b = qvtest::ReadFileBytes(p);
             Patch(p, ReadLe32(b, 340), Le32(ReadLe32(b, 384)));
         },
         DiskRefusal::kDamaged, "damaged", "check -f vdi", "too large"},
        // Sizes beyond what the tables or the file can address.
        {"vhd dynamic, size past its table", "vpc -o subformat=dynamic,force_size=on", "z.vhd",
         [&](const std::string& p) {
             std::vector<uint8_t> size = Be32(1u << 8);
             size.resize(8, 0);   // 2^40 bytes against a table of 8 blocks
             Patch(p, uint64_t(FileSectors(p)) * 512 - 512 + 48, size);
         },
         DiskRefusal::kDamaged, "damaged"},
        // A dynamic disk cut short has lost the footer that ends it: its copy
        // at the start tells what it was.
        {"vhd dynamic cut at 25 %", "vpc -o subformat=dynamic,force_size=on", "c.vhd",
         [&](const std::string& p) {
             RunOk("truncate -s " + std::to_string(FileSectors(p) / 4 * 512) + " " + ShellQuote(p));
         },
         DiskRefusal::kCutShort, "cut short", "info -f vpc", "truncated"},
        {"vhd dynamic cut at 90 %", "vpc -o subformat=dynamic,force_size=on", "c.vhd",
         [&](const std::string& p) {
             RunOk("truncate -s " + std::to_string(FileSectors(p) * 9 / 10 * 512) + " " + ShellQuote(p));
         },
         DiskRefusal::kCutShort, "cut short", "info -f vpc", "truncated"},
        {"vhd fixed, size past the file", "vpc -o subformat=fixed,force_size=on", "z.vhd",
         [&](const std::string& p) {
             Patch(p, uint64_t(FileSectors(p)) * 512 - 512 + 48, {0, 0, 0, 0, 0x10, 0, 0, 0});
         },
         DiskRefusal::kDamaged, "damaged"},
        {"vmdk extent line past its capacity", "vmdk", "c.vmdk",
         [](const std::string& p) { RunOk("sed -i 's/RW 32768 SPARSE/RW 99999 SPARSE/' " + ShellQuote(p)); },
         DiskRefusal::kDamaged, "damaged"},
        // A descriptor whose extent is not there: the extent is named, as
        // qemu-img names it, instead of the file going on to be listed as an
        // empty disk.
        {"vmdk flat extent missing", "vmdk -o subformat=monolithicFlat", "x.vmdk",
         [](const std::string& p) {
             RunOk("sed -i 's|\"x-flat.vmdk\"|\"sub/x-flat.vmdk\"|' " + ShellQuote(p));
         },
         DiskRefusal::kMissingExtent, "The extent file \"sub/x-flat.vmdk\" that this disk names is missing",
         "info", "sub/x-flat.vmdk"},
        {"vmdk flat extent outside its folder", "vmdk -o subformat=monolithicFlat", "y.vmdk",
         [](const std::string& p) {
             RunOk("sed -i 's|\"y-flat.vmdk\"|\"../../../../etc/passwd\"|' " + ShellQuote(p));
         },
         DiskRefusal::kExtentOutside, "The extent file \"../../../../etc/passwd\" that this disk names lies outside"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string disk = Convert(dir, raw, row.qemuArgs, row.file);
        if (row.patch) row.patch(disk);
        BackEnd backEnd = OpenBackEnd(disk);
        EXPECT_EQ(backEnd.opened, 0);
        EXPECT_EQ(backEnd.refusal, row.refusal);

        foundation::ScriptedUiServices ui;
        foundation::ScopedServices<foundation::SetUiServices> scoped(&ui);
        foundation::UniqueFile file(foundation::OpenFileForRead(platform::Utf8ToUtf16(disk)));
        int reported = 0;
        image::DocumentPtr doc(OpenDiskImage(platform::Utf8ToUtf16(disk), file.get(), &reported));
        EXPECT_FALSE(doc);
        EXPECT_EQ(reported, 1);
        EXPECT_EQ(ui.Boxes().size(), 1u);
        if (ui.Boxes().size() != 1) continue;
        const std::string text = platform::Utf16ToUtf8(ui.Boxes()[0].request.text);
        EXPECT_EQ(text.rfind(disk + "\r\n\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(row.said), std::string::npos) << text;
        if (row.peerCommand) {
            const qvtest::CommandResult peer = qvtest::Run("qemu-img " + std::string(row.peerCommand) + " " + ShellQuote(disk));
            EXPECT_NE(peer.exitCode, 0) << peer.output;
            EXPECT_NE(peer.output.find(row.peerSays), std::string::npos) << peer.output;
        }
    }
}

// What qemu-img's map places past the end of the one file that holds the
// disk's data (each range's "offset" in it): the sectors a cut disk has lost.
struct MissingRuns {
    uint64_t count = 0;
    uint64_t first = UINT64_MAX;
};

MissingRuns MissingByQemuMap(const std::string& disk, const std::string& format, const std::string& dataFile) {
    MissingRuns missing;
    const std::string map = RunOk("qemu-img map -f " + format + " --output=json " + ShellQuote(disk));
    struct stat info {};
    EXPECT_EQ(::stat(dataFile.c_str(), &info), 0);
    const uint64_t fileBytes = uint64_t(info.st_size);
    auto field = [](const std::string& line, const char* name, unsigned long long& value) {
        const size_t at = line.find(std::string("\"") + name + "\": ");
        return at != std::string::npos && std::sscanf(line.c_str() + at + std::strlen(name) + 4, "%llu", &value) == 1;
    };
    uint64_t countedTo = 0;   // the ranges come in the disk's order
    for (size_t at = 0; at < map.size();) {
        size_t end = map.find('\n', at);
        if (end == std::string::npos) end = map.size();
        const std::string line = map.substr(at, end - at);
        at = end + 1;
        unsigned long long start = 0, length = 0, offset = 0;
        if (!field(line, "start", start) || !field(line, "length", length) || !field(line, "offset", offset)) continue;
        // In bytes: qemu-img's ranges end where the file does. A sector
        // with any byte lost is lost.
        const uint64_t held = offset >= fileBytes ? 0 : std::min<uint64_t>(length, fileBytes - offset);
        if (held == length) continue;
        const uint64_t from = std::max<uint64_t>((start + held) / 512, countedTo);
        const uint64_t to = uint64_t(start + length + 511) / 512;
        if (to <= from) continue;
        missing.count += to - from;
        missing.first = std::min(missing.first, from);
        countedTo = to;
    }
    return missing;
}

// The whole disk read in runs of up to 2048 sectors; a run that fails part
// way goes on one sector past the sector that failed. Every sector delivered
// must equal the peer's raw reading of the same file.
struct ReadWithGaps {
    bool same = true;
    uint64_t failed = 0;
    uint64_t firstFailed = UINT64_MAX;
};

ReadWithGaps ReadAroundMissingSectors(image::ImageContext& ctx, const std::string& oracle) {
    ReadWithGaps result;
    const std::vector<uint8_t> expected = qvtest::ReadFileBytes(oracle);
    const uint64_t sectors = DiskSizeBytes(ctx) / 512;
    std::vector<uint8_t> buffer(2048 * 512);
    for (uint64_t at = 0; at < sectors;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(2048, sectors - at));
        const uint32_t got = ReadDiskSectors(ctx, at, buffer.data(), n);
        if (got > n || (at + got) * 512 > expected.size() ||
            std::memcmp(buffer.data(), expected.data() + at * 512, size_t(got) * 512) != 0) {
            result.same = false;
        }
        at += got;
        if (got < n) {
            ++result.failed;
            result.firstFailed = std::min(result.firstFailed, at);
            ++at;
        }
    }
    return result;
}

// A VDI or VMDK cut at 25, 50 or 90 %, as qemu-img wrote it: it opens, as
// qemu-img reads it; every sector still in the file reads as qemu-img reads
// it; every sector whose data lie past the cut, as qemu-img's map places
// them, fails to read (qemu-img gives zeros there), and the document tells
// how many and from where.
TEST(VirtualDisk, CutDisksReadWhatIsLeft) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    struct Row {
        const char* name;
        const char* qemuArgs;
        const char* file;
        const char* cut;   // the file cut: the disk, or its flat extent
    };
    const Row rows[] = {
        {"vdi dynamic", "vdi", "c.vdi", "c.vdi"},
        {"vdi static", "vdi -o static=on", "c.vdi", "c.vdi"},
        {"vmdk monolithic sparse", "vmdk", "c.vmdk", "c.vmdk"},
        {"vmdk monolithic flat", "vmdk -o subformat=monolithicFlat", "c.vmdk", "c-flat.vmdk"},
    };
    for (const Row& row : rows) {
        for (int percent : {25, 50, 90}) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(percent) + " %");
            RunOk("rm -f " + ShellQuote(dir.path()) + "/c*");
            const std::string disk = Convert(dir, raw, row.qemuArgs, row.file);
            const std::string cut = dir / row.cut;
            RunOk("truncate -s $(( $(stat -c %s " + ShellQuote(cut) + ") * " + std::to_string(percent) + " / 100 )) " +
                  ShellQuote(cut));
            const std::string format = std::string(row.qemuArgs).substr(0, std::string(row.qemuArgs).find(' '));
            const MissingRuns lost = MissingByQemuMap(disk, format, cut);
            const std::string oracle = QemuRaw(dir, disk, "c.raw", format);
            BackEnd backEnd = OpenBackEnd(disk);
            ASSERT_EQ(backEnd.opened, 1);
            EXPECT_EQ(backEnd.refusal, DiskRefusal::kNone);
            const ReadWithGaps read = ReadAroundMissingSectors(*backEnd.ctx, oracle);
            EXPECT_TRUE(read.same);
            EXPECT_EQ(read.failed, lost.count);
            if (lost.count == 0) {
                EXPECT_FALSE(image::DamageTold(*backEnd.ctx));
                continue;
            }
            EXPECT_EQ(read.firstFailed, lost.first);
            EXPECT_TRUE(image::DamageTold(*backEnd.ctx));
            EXPECT_EQ(platform::Utf16ToUtf8(backEnd.ctx->warningText),
                      "The virtual disk is cut short: " + std::to_string(lost.count) + " of its sectors, from sector " +
                          std::to_string(lost.first) +
                          " on, cannot be read, as their data or the tables that place them lie past the end of its "
                          "file.");
        }
    }
}

// A block, grain or grain table placed past the end of its file, or running
// out of it: the disk opens with that damage told, the sectors it places
// fail to read, and every other sector reads as qemu-img reads it (which
// gives zeros past the end of the file).
TEST(VirtualDisk, DataPlacedPastTheFileFailToRead) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    auto vmdkFirstTable = [](const std::string& p, size_t directoryField) {
        const std::vector<uint8_t> b = qvtest::ReadFileBytes(p);
        return uint64_t(ReadLe32(b, size_t(ReadLe32(b, directoryField)) * 512)) * 512;
    };
    // Both copies of the tables changed alike, so that only the pointer is wrong.
    auto patchVmdkTables = [&](const std::string& p, uint32_t value) {
        Patch(p, vmdkFirstTable(p, 56), Le32(value));
        Patch(p, vmdkFirstTable(p, 48), Le32(value));
    };
    auto patchVmdkDirectories = [&](const std::string& p, uint32_t value) {
        const std::vector<uint8_t> b = qvtest::ReadFileBytes(p);
        Patch(p, uint64_t(ReadLe32(b, 56)) * 512, Le32(value));
        Patch(p, uint64_t(ReadLe32(b, 48)) * 512, Le32(value));
    };
    struct Row {
        const char* name;
        const char* qemuArgs;
        const char* file;
        std::function<void(const std::string&)> patch;
        // What qemu-img says of the same file, where it sees the damage.
        const char* peerCommand = nullptr;
        const char* peerSays = nullptr;
    };
    const Row rows[] = {
        {"vdi block running out of the file", "vdi", "r.vdi",
         [](const std::string& p) {
             // Block 0 names the last block the count allows, which was never written.
             const std::vector<uint8_t> b = qvtest::ReadFileBytes(p);
             Patch(p, ReadLe32(b, 340), Le32(ReadLe32(b, 384) - 1));
         }},
        {"vmdk grain past the file", "vmdk", "g.vmdk",
         [&](const std::string& p) { patchVmdkTables(p, FileSectors(p) + 1000); }, "check -f vmdk",
         "points after EOF"},
        {"vmdk grain running out of the file", "vmdk", "r.vmdk",
         [&](const std::string& p) { patchVmdkTables(p, FileSectors(p) - 1); }},
        {"vmdk grain table past the file", "vmdk", "t.vmdk",
         [&](const std::string& p) { patchVmdkDirectories(p, FileSectors(p) + 1000); }},
        {"vmdk split sparse, grain past its extent", "vmdk -o subformat=twoGbMaxExtentSparse", "s.vmdk",
         [&](const std::string& p) {
             const std::string extent = p.substr(0, p.size() - 5) + "-s001.vmdk";
             patchVmdkTables(extent, FileSectors(extent) + 1000);
         },
         "check -f vmdk", "points after EOF"},
        {"vmdk flat extent longer than its file", "vmdk -o subformat=monolithicFlat", "l.vmdk",
         [](const std::string& p) { RunOk("truncate -s 8M " + ShellQuote(p.substr(0, p.size() - 5) + "-flat.vmdk")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string disk = Convert(dir, raw, row.qemuArgs, row.file);
        row.patch(disk);
        const std::string format = std::string(row.qemuArgs).substr(0, std::string(row.qemuArgs).find(' '));
        const std::string oracle = QemuRaw(dir, disk, "p.raw", format);
        BackEnd backEnd = OpenBackEnd(disk);
        ASSERT_EQ(backEnd.opened, 1);
        EXPECT_EQ(backEnd.refusal, DiskRefusal::kNone);
        EXPECT_TRUE(image::DamageTold(*backEnd.ctx));
        EXPECT_NE(platform::Utf16ToUtf8(backEnd.ctx->warningText).find("The virtual disk is cut short: "),
                  std::string::npos);
        const ReadWithGaps read = ReadAroundMissingSectors(*backEnd.ctx, oracle);
        EXPECT_TRUE(read.same);
        EXPECT_GT(read.failed, 0u);
        if (row.peerCommand) {
            const qvtest::CommandResult peer =
                qvtest::Run("qemu-img " + std::string(row.peerCommand) + " " + ShellQuote(disk));
            EXPECT_NE(peer.exitCode, 0) << peer.output;
            EXPECT_NE(peer.output.find(row.peerSays), std::string::npos) << peer.output;
        }
    }
}

// A dynamic VHD of an ext2 volume cut at 25, 50 or 90 %: zarn extract
// refuses it, saying it is cut short, as qemu-img refuses it, writes
// nothing and ends with 255, where it once listed the file as one raw item.
TEST(VirtualDisk, CutDynamicVhdIsRefusedOnExtract) {
    qvtest::TempDir dir;
    qvtest::MakeDamageTree(dir.path(), 50000);
    RunOk("cd " + ShellQuote(dir.path()) +
          " && mke2fs -q -F -t ext2 -b 1024 -d src e.img 2M 2>&1"
          " && qemu-img convert -f raw -O vpc -o subformat=dynamic e.img whole.vhd");
    const qvtest::DamagedExtract sound =
        qvtest::ExtractDamaged(QV_PROGRAM_DIR, dir.path(), dir / "whole.vhd", dir / "out", dir / "src");
    EXPECT_EQ(sound.exitCode, 0) << sound.output;
    EXPECT_EQ(sound.written.size(), 6u) << sound.output;
    for (const auto& [path, same] : sound.written) EXPECT_TRUE(same) << path;
    for (int percent : {25, 50, 90}) {
        SCOPED_TRACE(percent);
        const std::string image = dir / "cut.vhd";
        RunOk("cd " + ShellQuote(dir.path()) + " && head -c $(( $(stat -c %s whole.vhd) * " + std::to_string(percent) +
              " / 100 )) whole.vhd > cut.vhd");
        const qvtest::CommandResult peer = qvtest::Run("qemu-img info " + ShellQuote(image) + " 2>&1");
        EXPECT_NE(peer.exitCode, 0) << peer.output;
        const qvtest::DamagedExtract got =
            qvtest::ExtractDamaged(QV_PROGRAM_DIR, dir.path(), image, dir / "out", dir / "src");
        EXPECT_EQ(got.exitCode, 255) << got.output;
        EXPECT_NE(got.output.find("This virtual disk is cut short"), std::string::npos) << got.output;
        EXPECT_TRUE(got.written.empty()) << got.output;
    }
}

// The same ext2 volume in a VDI and a VMDK cut at 25, 50 or 90 %: qemu-img
// reads them, and so does zarn extract: it writes every file it can read
// equal to its source, names every other, says the disk is cut short and
// ends with 255; a disk cut inside the volume's own tables is refused,
// saying it is cut short.
TEST(VirtualDisk, CutVdiAndVmdkAreReadOnExtract) {
    qvtest::TempDir dir;
    qvtest::MakeDamageTree(dir.path(), 50000);
    RunOk("cd " + ShellQuote(dir.path()) + " && mke2fs -q -F -t ext2 -b 1024 -d src e.img 2M 2>&1");
    int volumesRead = 0;
    for (const char* format : {"vdi", "vmdk"}) {
        const std::string whole = std::string("whole.") + format, cut = std::string("cut.") + format;
        RunOk("cd " + ShellQuote(dir.path()) + " && qemu-img convert -f raw -O " + format + " e.img " + whole);
        for (int percent : {25, 50, 90}) {
            SCOPED_TRACE(std::string(format) + " cut at " + std::to_string(percent) + " %");
            RunOk("cd " + ShellQuote(dir.path()) + " && head -c $(( $(stat -c %s " + whole + ") * " +
                  std::to_string(percent) + " / 100 )) " + whole + " > " + cut);
            RunOk("qemu-img convert -f " + std::string(format) + " -O raw " + ShellQuote(dir / cut) + " " +
                  ShellQuote(dir / "peer.raw"));
            const qvtest::DamagedExtract got =
                qvtest::ExtractDamaged(QV_PROGRAM_DIR, dir.path(), dir / cut, dir / "out", dir / "src");
            EXPECT_EQ(got.exitCode, 255) << got.output;
            EXPECT_NE(got.output.find("The virtual disk is cut short"), std::string::npos) << got.output;
            // Cut inside the volume's own tables: refused, saying so, with nothing written.
            if (got.output.find("No volume can be read from what is left of it.") != std::string::npos) {
                EXPECT_TRUE(got.written.empty()) << got.output;
                continue;
            }
            ++volumesRead;
            for (const char* file : {"a.txt", "b.txt", "c.bin", "sub/d.txt", "sub/e.txt", "z_last.txt"}) {
                const auto written = got.written.find(file);
                if (written != got.written.end() && written->second) continue;
                const std::string name = std::string(file).substr(std::string(file).rfind('/') + 1);
                EXPECT_NE(got.output.find(name), std::string::npos) << file << " lost without its name\n" << got.output;
            }
        }
    }
    EXPECT_GE(volumesRead, 3);
}

// A version 2 disk marks grains of zeros by the table entry 1 (qemu-io's
// write -z over written grains): they read as zeros, as qemu-img reads them.
TEST(VirtualDisk, ZeroedGrainsOfAVersionTwoDisk) {
    qvtest::TempDir dir;
    const std::string disk = dir / "z.vmdk";
    RunOk("qemu-img create -q -f vmdk -o zeroed_grain=on " + ShellQuote(disk) + " 8M && qemu-io -c 'write -P 0x41 0 3M' -c 'write -z 1M 1M' " + ShellQuote(disk) + " >/dev/null");
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(disk);
    ASSERT_EQ(ReadLe32(bytes, 4), 2u);
    const std::string oracle = QemuRaw(dir, disk, "z.raw", "vmdk");
    BackEnd backEnd = OpenBackEnd(disk);
    ASSERT_EQ(backEnd.opened, 1);
    EXPECT_TRUE(SameSectors(*backEnd.ctx, oracle, kChunks));
    std::vector<uint8_t> buffer(2048 * 512);
    ASSERT_EQ(ReadDiskSectors(*backEnd.ctx, 2048, buffer.data(), 2048), 2048u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), ptrdiff_t(buffer.size()));
}

// Blocks and sectors with no data read as zeros, wherever they lie.
TEST(VirtualDisk, ZeroBlocksAndClearBitmapBits) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    const std::vector<uint8_t> rawBytes = qvtest::ReadFileBytes(raw);
    std::vector<uint8_t> buffer(4096 * 512);

    // VDI: block 1 (sectors 2048..4095, all data) marked as a zero block.
    const std::string vdi = Convert(dir, raw, "vdi", "d.vdi");
    const std::vector<uint8_t> head = qvtest::ReadFileBytes(vdi);
    Patch(vdi, ReadLe32(head, 340) + 4, Le32(0xFFFFFFFEu));
    BackEnd vdiDisk = OpenBackEnd(vdi);
    ASSERT_EQ(vdiDisk.opened, 1);
    // One read across the block boundaries on both sides.
    ASSERT_EQ(ReadDiskSectors(*vdiDisk.ctx, 2000, buffer.data(), 2200), 2200u);
    EXPECT_EQ(std::memcmp(buffer.data(), rawBytes.data() + 2000 * 512, 48 * 512), 0);
    EXPECT_EQ(std::count(buffer.begin() + 48 * 512, buffer.begin() + 2096 * 512, 0), 2048 * 512);
    EXPECT_EQ(std::memcmp(buffer.data() + 2096 * 512, rawBytes.data() + 4096 * 512, 104 * 512), 0);

    // VHD: in block 1 (sectors 4096..8191) the bit of sector 4196 cleared, so
    // the run 4195..4197 is set, clear, set.
    const std::string vhd = Convert(dir, raw, "vpc -o subformat=dynamic,force_size=on", "d.vhd");
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(vhd);
    const uint64_t header = ReadBe64(bytes, bytes.size() - 512 + 16);
    const uint64_t table = ReadBe64(bytes, header + 16);
    const uint32_t block1 = ReadBe32(bytes, table + 4);
    ASSERT_NE(block1, 0xFFFFFFFFu);
    const uint64_t bitmapByte = uint64_t(block1) * 512 + 100 / 8;
    Patch(vhd, bitmapByte, {uint8_t(bytes[bitmapByte] & ~(0x80u >> (100 % 8)))});
    BackEnd vhdDisk = OpenBackEnd(vhd);
    ASSERT_EQ(vhdDisk.opened, 1);
    std::fill(buffer.begin(), buffer.end(), 0xCC);
    ASSERT_EQ(ReadDiskSectors(*vhdDisk.ctx, 4195, buffer.data(), 3), 3u);
    EXPECT_EQ(std::memcmp(buffer.data(), rawBytes.data() + 4195 * 512, 512), 0);
    EXPECT_EQ(std::count(buffer.begin() + 512, buffer.begin() + 1024, 0), 512);
    EXPECT_EQ(std::memcmp(buffer.data() + 1024, rawBytes.data() + 4197 * 512, 512), 0);
    // A read that starts inside an unallocated block (block 7, 28672..32767)
    // gets zeros up to its end, the end of the disk.
    std::fill(buffer.begin(), buffer.end(), 0xCC);
    ASSERT_EQ(ReadDiskSectors(*vhdDisk.ctx, 29000, buffer.data(), 3768), 3768u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 3768 * 512, 0), 3768 * 512);
}

// The rules of the descriptor and of the names its extent lines give, on the
// descriptor of a monolithic flat disk.
TEST(VirtualDisk, DescriptorRulesAndExtentNames) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    const std::string disk = Convert(dir, raw, "vmdk -o subformat=monolithicFlat", "f.vmdk");
    std::string original;
    {
        std::vector<uint8_t> bytes = qvtest::ReadFileBytes(disk);
        original.assign(bytes.begin(), bytes.end());
        original.resize(std::strlen(original.c_str()));
    }
    RunOk("mkdir " + ShellQuote(dir / "sub") + " && mkfifo " + ShellQuote(dir / "fifo.vmdk") + " && cp " +
          ShellQuote(dir / "f-flat.vmdk") + " " + ShellQuote(dir / "sub/Inner-Flat.VMDK"));
    auto replace = [&](std::string from, std::string to) {
        std::string text = original;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    std::string comments99 = original, comments100;
    size_t lines = std::count(original.begin(), original.end(), '\n');
    while (lines < 99) {
        comments99 += "# padding\n";
        ++lines;
    }
    comments100 = comments99 + "\n";
    const std::string folderName = dir.path().substr(dir.path().rfind('/') + 1);
    struct Row {
        const char* name;
        std::string text;
        bool opens;
        DiskRefusal refusal = DiskRefusal::kNone;
    };
    const Row rows[] = {
        {"as written", original, true},
        {"CRLF lines", [&] {
             std::string t;
             for (char c : original) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return t;
         }(), true},
        {"99 lines", comments99, true},
        {"100 lines", comments100, false},
        {"ddb line first", replace("version=1\n", "ddb.adapterType = \"ide\"\nversion=1\n"), false},
        {"header line after the extents", replace("# The Disk Data Base", "CID=12345678"), false},
        {"wrong first line", replace("# Disk DescriptorFile", "# Disk File"), false},
        {"upper-cased name", replace("\"f-flat.vmdk\"", "\"F-FLAT.VMDK\""), true},
        {"windows path", replace("\"f-flat.vmdk\"", "\"C:\\\\Users\\\\x\\\\f-flat.vmdk\""), true},
        {"absolute path", replace("\"f-flat.vmdk\"", "\"/somewhere/else/f-flat.vmdk\""), true},
        {"subfolder, any case", replace("\"f-flat.vmdk\"", "\"SUB\\\\inner-flat.vmdk\""), true},
        {"parent folder", replace("\"f-flat.vmdk\"", "\"../f-flat.vmdk\""), false, DiskRefusal::kExtentOutside},
        {"out through the parent and back", replace("\"f-flat.vmdk\"", "\"../" + folderName + "/f-flat.vmdk\""),
         false, DiskRefusal::kExtentOutside},
        {"a file outside", replace("\"f-flat.vmdk\"", "\"../../../../../../../../etc/passwd\""), false,
         DiskRefusal::kExtentOutside},
        {"a fifo", replace("\"f-flat.vmdk\"", "\"fifo.vmdk\""), false, DiskRefusal::kMissingExtent},
        {"missing file", replace("\"f-flat.vmdk\"", "\"none.vmdk\""), false, DiskRefusal::kMissingExtent},
        {"a folder", replace("\"f-flat.vmdk\"", "\"sub\""), false, DiskRefusal::kMissingExtent},
        {"zero extent", replace("FLAT \"f-flat.vmdk\" 0", "ZERO"), true},
        {"bad kind", replace("FLAT", "FLOT"), false},
        {"unquoted name", replace("\"f-flat.vmdk\"", "f-flat.vmdk"), false},
        {"huge count", replace("RW 32768", "RW 99999999999999999999"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / "e.vmdk";
        qvtest::WriteFileText(path, row.text);
        BackEnd backEnd = OpenBackEnd(path);
        EXPECT_EQ(backEnd.opened, row.opens ? 1 : 0);
        EXPECT_EQ(backEnd.refusal, row.refusal);
        if (backEnd.opened && std::string(row.name) != "zero extent") {
            EXPECT_TRUE(SameSectors(*backEnd.ctx, raw, kChunks));
        }
    }
}

// The two copies of the grain tables of a monolithic sparse disk must agree.
TEST(VirtualDisk, RedundantGrainTablesMustAgree) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    const std::string disk = Convert(dir, raw, "vmdk", "m.vmdk");
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(disk);
    ASSERT_EQ(ReadLe32(bytes, 8) & 2u, 2u);
    const uint64_t redundant = ReadLe32(bytes, 48);   // sectors; qemu-img's fit 32 bits
    const uint64_t directory = ReadLe32(bytes, 56);
    const uint32_t firstTable = ReadLe32(bytes, redundant * 512);
    ASSERT_NE(firstTable, ReadLe32(bytes, directory * 512));   // two different tables, same contents
    ASSERT_EQ(OpenBackEnd(disk).opened, 1);
    // One entry of the redundant copy changed.
    Patch(disk, uint64_t(firstTable) * 512 + 16 * 4, Le32(ReadLe32(bytes, uint64_t(firstTable) * 512 + 64) + 1));
    EXPECT_EQ(OpenBackEnd(disk).opened, 0);
}

// Header fields no tool writes: a quiet refusal, or a disk that reads within
// its own file, never an allocation sized by the field.
TEST(VirtualDisk, HostileHeaderFields) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    auto le64 = [](uint64_t v) {
        std::vector<uint8_t> b;
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    auto be64 = [](uint64_t v) {
        std::vector<uint8_t> b;
        for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    struct Row {
        const char* name;
        const char* qemuArgs;
        uint64_t offset;   // of the field; the VHD's dynamic header is at 512
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Row rows[] = {
        {"vhd block size 0", "vpc -o subformat=dynamic,force_size=on", 512 + 32, Be32(0), false},
        {"vhd block size 3", "vpc -o subformat=dynamic,force_size=on", 512 + 32, Be32(3), false},
        {"vhd block size 512 MiB", "vpc -o subformat=dynamic,force_size=on", 512 + 32, Be32(512u << 20), false},
        // The table's blocks, 2 MiB apart, would now run past the file.
        {"vhd block size 16 MiB", "vpc -o subformat=dynamic,force_size=on", 512 + 32, Be32(16u << 20), false},
        {"vhd no table entries", "vpc -o subformat=dynamic,force_size=on", 512 + 28, Be32(0), false},
        {"vhd table past the file", "vpc -o subformat=dynamic,force_size=on", 512 + 16, be64(1ull << 40), false},
        {"vdi block count 2^32 - 1", "vdi", 384, Le32(0xFFFFFFFFu), false},
        {"vdi block size 3", "vdi", 376, Le32(3), false},
        {"vdi disk size 2^63", "vdi", 368, le64(1ull << 63), false},
        {"vdi map offset past the file", "vdi", 340, Le32(0x7FFFFFFF), false},
        {"vmdk grain 2^40", "vmdk", 20, le64(1ull << 40), false},
        {"vmdk capacity 2^63", "vmdk", 12, le64(1ull << 63), false},
        {"vmdk 2^31 entries a table", "vmdk", 44, Le32(0x80000000u), false},
        {"vmdk directory past the file", "vmdk", 56, le64(1ull << 40), false},
        {"vmdk version 4", "vmdk", 4, Le32(4), false},
        {"vmdk version 2", "vmdk", 4, Le32(2), true},
    };
    std::vector<uint8_t> buffer(2048 * 512);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string disk = Convert(dir, raw, row.qemuArgs, "h.img");
        Patch(disk, row.offset, row.bytes);
        BackEnd backEnd = OpenBackEnd(disk);
        EXPECT_EQ(backEnd.opened, row.opens ? 1 : 0);
        // Signed as a virtual disk, so never handed on to be read as something else.
        EXPECT_EQ(backEnd.refusal, row.opens ? DiskRefusal::kNone : DiskRefusal::kDamaged);
        if (!backEnd.opened) continue;
        const uint64_t sectors = DiskSizeBytes(*backEnd.ctx) / 512;
        for (uint64_t at = 0; at < sectors; at += 2048) {
            ReadDiskSectors(*backEnd.ctx, at, buffer.data(), uint32_t(std::min<uint64_t>(2048, sectors - at)));
        }
        RunOk("rm -f " + ShellQuote(disk));
    }
}

// A dynamic VHD of small blocks, which qemu-img does not write: made here from
// the raw disk (footer, dynamic header, table, each block's one-sector bitmap
// and data), checked by qemu-img's reading of it, then read by ours. With 4 KiB
// blocks the bitmap is one byte, still padded to a whole sector before the data.
std::vector<uint8_t> MakeSmallBlockVhd(const std::vector<uint8_t>& raw, uint32_t blockBytes) {
    auto putBe = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
    };
    auto checksum = [](const std::vector<uint8_t>& b, size_t from, size_t length, size_t field) {
        uint32_t sum = 0;
        for (size_t i = from; i < from + length; ++i) {
            if (i < field || i >= field + 4) sum += b[i];
        }
        return ~sum;
    };
    const uint64_t blocks = raw.size() / blockBytes;
    const uint64_t tableBytes = (blocks * 4 + 511) / 512 * 512;
    std::vector<uint8_t> out(512 + 1024 + tableBytes, 0);
    std::vector<uint8_t> footer(512, 0);
    std::memcpy(footer.data(), "conectix", 8);
    putBe(footer, 8, 2, 4);
    putBe(footer, 12, 0x00010000, 4);
    putBe(footer, 16, 512, 8);
    std::memcpy(footer.data() + 28, "qem2", 4);
    std::memcpy(footer.data() + 36, "Wi2k", 4);
    putBe(footer, 40, raw.size(), 8);
    putBe(footer, 48, raw.size(), 8);
    putBe(footer, 56, (uint64_t(1024) << 16) | (16 << 8) | 63, 4);
    putBe(footer, 60, 3, 4);
    putBe(footer, 64, checksum(footer, 0, 512, 64), 4);
    std::memcpy(out.data(), footer.data(), 512);
    std::memcpy(out.data() + 512, "cxsparse", 8);
    putBe(out, 512 + 8, ~uint64_t(0), 8);
    putBe(out, 512 + 16, 1536, 8);
    putBe(out, 512 + 24, 0x00010000, 4);
    putBe(out, 512 + 28, blocks, 4);
    putBe(out, 512 + 32, blockBytes, 4);
    putBe(out, 512 + 36, checksum(out, 512, 1024, 512 + 36), 4);
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint8_t* data = raw.data() + b * blockBytes;
        const bool empty = std::all_of(data, data + blockBytes, [](uint8_t x) { return x == 0; });
        putBe(out, 1536 + b * 4, empty ? 0xFFFFFFFFu : out.size() / 512, 4);
        if (empty) continue;
        const size_t at = out.size();
        out.resize(at + 512 + blockBytes, 0);
        std::memset(out.data() + at, 0xFF, std::max<size_t>(1, blockBytes / 512 / 8));
        std::memcpy(out.data() + at + 512, data, blockBytes);
    }
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

TEST(VirtualDisk, SmallBlockVhdMadeByHand) {
    qvtest::TempDir dir;
    const std::string raw = MakeRawDisk(dir, "d.img", 16);
    const std::vector<uint8_t> rawBytes = qvtest::ReadFileBytes(raw);
    for (const uint32_t blockBytes : {4096u, 512u * 1024}) {
        SCOPED_TRACE(blockBytes);
        const std::vector<uint8_t> vhd = MakeSmallBlockVhd(rawBytes, blockBytes);
        const std::string path = dir / "small.vhd";
        qvtest::WriteFileBytes(path, vhd.data(), vhd.size());
        const std::string oracle = QemuRaw(dir, path, "small.raw", "vpc");
        RunOk("cmp " + ShellQuote(oracle) + " " + ShellQuote(raw));
        BackEnd backEnd = OpenBackEnd(path);
        ASSERT_EQ(backEnd.opened, 1);
        EXPECT_TRUE(SameSectors(*backEnd.ctx, raw, kChunks));
    }
}

}  // namespace
}  // namespace filesystems
