// Damaged ext2 volumes, one rule a row: a small mke2fs volume patched in its
// superblock, group descriptor, inodes (through debugfs -w) or directory
// entries. Each mounts to 0 with the reason, or to a tree without what is
// broken; extraction of a broken file fails with status 4; nothing allocates
// by a damaged size.

#include "filesystems/ext2/ext2_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "platform/text.h"
#include "tests/filesystems/ext2/ext2_fixtures.h"
#include "tests/support/damaged_extract.h"
#include "tests/support/peak_memory.h"

namespace filesystems {
namespace {

using ext2test::Document;
using ext2test::ListTree;
using ext2test::OpenImage;
using qvtest::RunOk;
using qvtest::ShellQuote;

constexpr size_t kSuperblock = 1024;
constexpr size_t kBlock = 1024;   // the volume's block size
constexpr size_t kDescriptors = 2 * kBlock;

struct Patch {
    enum Kind { kSuperblockField, kDescriptorField, kRootInodeField, kEntryField, kDebugfs } kind;
    size_t offset = 0;      // of the field within its record
    uint32_t value = 0;
    size_t width = 4;       // bytes
    std::string debugfs;    // kDebugfs: the request
};

Patch Field(Patch::Kind kind, size_t offset, uint32_t value, size_t width = 4) {
    return Patch{kind, offset, value, width, std::string()};
}
Patch Debugfs(const char* request) { return Patch{Patch::kDebugfs, 0, 0, 0, request}; }

struct Case {
    const char* name;
    Patch patch;
    int mounted;
    Ext2Refusal refusal;
    std::function<void(image::ImageContext&, const Ext2MountReport&, const std::string& dir)> check;
};

void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, size_t width) {
    ASSERT_LE(at + width, bytes.size());
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The entry named victim_entry, found by its name bytes.
size_t EntryOffset(const std::vector<uint8_t>& bytes) {
    const std::string name = "victim_entry";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    EXPECT_NE(at, bytes.end());
    return static_cast<size_t>(at - bytes.begin()) - 8;
}

void ApplyPatch(const std::string& image, const Patch& p) {
    if (p.kind == Patch::kDebugfs) {
        RunOk("debugfs -w -R " + ShellQuote(p.debugfs) + " " + ShellQuote(image) + " 2>&1");
        return;
    }
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(image);
    size_t base = 0;
    switch (p.kind) {
        case Patch::kSuperblockField: base = kSuperblock; break;
        case Patch::kDescriptorField: base = kDescriptors; break;
        case Patch::kRootInodeField: {
            const uint32_t table = foundation::ReadLE32(&bytes[kDescriptors + 8]);
            const uint32_t inodeBytes = foundation::ReadLE16(&bytes[kSuperblock + 88]);
            base = size_t{table} * kBlock + inodeBytes;   // inode 2
            break;
        }
        case Patch::kEntryField: base = EntryOffset(bytes); break;
        case Patch::kDebugfs: break;
    }
    Put(bytes, base + p.offset, p.value, p.width);
    qvtest::WriteFileBytes(image, bytes.data(), bytes.size());
}

void HasVictim(image::ImageContext& ctx, bool expected) {
    const auto tree = ListTree(ctx);
    EXPECT_EQ(tree.count("a/victim_entry") == 1, expected);
}

// Extraction of the named file fails with status 4.
void ExtractionFails(image::ImageContext& ctx, const std::string& name, const std::string& dir) {
    const auto tree = ListTree(ctx);
    ASSERT_TRUE(tree.count(name));
    foundation::ResetOperationStatus();
    EXPECT_EQ(ext2test::ExtractTo(ctx, *tree.at(name).item, dir + "/out"), -1);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusSourceReadFailed);
}

const Case kCases[] = {
    {"log block size 7", Field(Patch::kSuperblockField, 24, 7), 0, Ext2Refusal::kDamaged, nullptr},
    {"blocks per group 0", Field(Patch::kSuperblockField, 32, 0), 0, Ext2Refusal::kDamaged, nullptr},
    {"inodes per group 0", Field(Patch::kSuperblockField, 40, 0), 0, Ext2Refusal::kDamaged, nullptr},
    {"blocks count at the first data block", Field(Patch::kSuperblockField, 4, 1), 0, Ext2Refusal::kDamaged, nullptr},
    {"inodes count past the groups", Field(Patch::kSuperblockField, 0, 0x7FFFFFFF), 0, Ext2Refusal::kDamaged, nullptr},
    {"inode size 64", Field(Patch::kSuperblockField, 88, 64, 2), 0, Ext2Refusal::kDamaged, nullptr},
    {"inode size past the block", Field(Patch::kSuperblockField, 88, 2048, 2), 0, Ext2Refusal::kDamaged, nullptr},
    {"inode size not a power of two", Field(Patch::kSuperblockField, 88, 200, 2), 0, Ext2Refusal::kDamaged, nullptr},
    {"first inode among the reserved", Field(Patch::kSuperblockField, 84, 5), 0, Ext2Refusal::kDamaged, nullptr},
    {"encryption feature", Field(Patch::kSuperblockField, 96, 0x10002), 0, Ext2Refusal::kUnknownFeatures, nullptr},
    {"no magic", Field(Patch::kSuperblockField, 56, 0, 2), 0, Ext2Refusal::kNotExt2, nullptr},
    {"inode table past the volume", Field(Patch::kDescriptorField, 8, 0xFFFFFFF0), 0, Ext2Refusal::kDamaged, nullptr},
    {"block bitmap outside its group", Field(Patch::kDescriptorField, 0, 0x100000), 0, Ext2Refusal::kDamaged, nullptr},
    {"root not a folder", Field(Patch::kRootInodeField, 0, 0x81A4, 2), 0, Ext2Refusal::kUnreadable, nullptr},
    {"root folder past the volume", Field(Patch::kRootInodeField, 4, 0xFFFFF000), 0, Ext2Refusal::kUnreadable, nullptr},
    // An entry whose inode is not one in use: told by its name, never listed
    // as an empty file or folder (e2fsck: "has deleted/unused inode").
    {"entry inode past the table", Field(Patch::kEntryField, 0, 0xFFFFFFFF), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.unusedInodes, 1u);
         EXPECT_TRUE(ListTree(ctx).count("a/after_victim"));
         EXPECT_TRUE(ctx.warningBits & foundation::image_warning::kDirectoryError);
         EXPECT_EQ(ctx.warningText, u"\"a/victim_entry\" names an inode that is not in use: nothing is read for it.");
     }},
    {"entry inode reserved", Field(Patch::kEntryField, 0, 7), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.unusedInodes, 1u);
     }},
    {"entry inode cleared", Debugfs("clri /a/victim_entry"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.unusedInodes, 1u);
         EXPECT_TRUE(ListTree(ctx).count("a/after_victim"));
         EXPECT_EQ(ctx.warningText, u"\"a/victim_entry\" names an inode that is not in use: nothing is read for it.");
     }},
    {"entry inode without links", Debugfs("sif /a/victim_entry links_count 0"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.unusedInodes, 1u);
     }},
    {"folder inode cleared", Debugfs("clri /a"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         const auto tree = ListTree(ctx);
         EXPECT_FALSE(tree.count("a"));
         EXPECT_TRUE(tree.count("one"));
         EXPECT_EQ(r.unusedInodes, 1u);
         EXPECT_EQ(ctx.warningText, u"\"a\" names an inode that is not in use: nothing is read for it.");
     }},
    {"record length 0", Field(Patch::kEntryField, 4, 0, 2), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.badDirectoryBlocks, 1u);
     }},
    {"record length past the block", Field(Patch::kEntryField, 4, 0xFFFC, 2), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.badDirectoryBlocks, 1u);
     }},
    {"name past its record", Field(Patch::kEntryField, 4, 12, 2), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.badDirectoryBlocks, 1u);
     }},
    {"folder linked into itself", Debugfs("link /a /a/b/loop"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, true);
         EXPECT_EQ(r.repeatedDirectories, 1u);
         EXPECT_FALSE(ListTree(ctx).count("a/b/loop"));
     }},
    // The folder lists empty, and the user is told files were lost (e2fsck
    // and 7z call both damage).
    {"folder block past the volume", Debugfs("sif /a block[0] 0x7FFFFFF"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_TRUE(ListTree(ctx).count("a"));
         EXPECT_EQ(r.missingDirectoryBlocks, 1u);
         EXPECT_TRUE(ctx.warningBits & foundation::image_warning::kDirectoryError);
     }},
    {"folder block 0", Debugfs("sif /a block[0] 0"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.missingDirectoryBlocks, 1u);
         EXPECT_TRUE(ctx.warningBits & foundation::image_warning::kDirectoryError);
         EXPECT_TRUE(ListTree(ctx).count("one"));
     }},
    {"folder of 4 GiB", Debugfs("sif /a size 0xFFFFF000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         EXPECT_FALSE(ListTree(ctx).count("a"));
         EXPECT_EQ(r.unreadableDirectories, 1u);
     }},
    // Block pointers read as an extent tree: no tree header, nothing read.
    {"folder of extents without a tree", Debugfs("sif /a flags 0x80000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string&) {
         HasVictim(ctx, false);
         EXPECT_EQ(r.unreadableDirectories, 1u);
     }},
    {"file of extents without a tree", Debugfs("sif /one flags 0x80000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport&, const std::string& dir) {
         ExtractionFails(ctx, "one", dir);
         // A broken file is told when it is extracted; the tree is whole.
         EXPECT_FALSE(ctx.warningBits & foundation::image_warning::kDirectoryError);
     }},
    // A size past what the block map reaches is cut to the map, and told.
    {"file of 512 TiB", Debugfs("sif /one size 0x2000000000000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string& dir) {
         const auto tree = ListTree(ctx);
         ASSERT_TRUE(tree.count("one"));
         EXPECT_GT(tree.at("one").item->size, 0);
         EXPECT_LT(tree.at("one").item->size, int64_t{1} << 45);
         EXPECT_EQ(r.oversizedFiles, 1u);
         EXPECT_TRUE(ctx.warningBits & foundation::image_warning::kDirectoryError);
         ExtractionFails(ctx, "one", dir);
     }},
    {"block past the volume", Debugfs("sif /one block[0] 0x7FFFFFF"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport&, const std::string& dir) {
         ExtractionFails(ctx, "one", dir);
     }},
    {"indirect block past the volume", Debugfs("sif /indirect.txt block[IND] 0x7FFFFFF"), 1,
     Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport&, const std::string& dir) {
         ExtractionFails(ctx, "indirect.txt", dir);
     }},
    // 1 KiB blocks reach 16 GiB: the file is listed no larger, the damage is
    // told, and it fails to extract.
    {"file past what its pointers reach", Debugfs("sif /one size 0x10000000000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport& r, const std::string& dir) {
         EXPECT_EQ(ListTree(ctx).at("one").item->size, int64_t{12 + 256 + 65536 + 16777216} * 1024);
         EXPECT_EQ(r.oversizedFiles, 1u);
         EXPECT_TRUE(ctx.warningBits & foundation::image_warning::kDirectoryError);
         ExtractionFails(ctx, "one", dir);
     }},
    {"file of 4 GiB", Debugfs("sif /one size 0x100000000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport&, const std::string& dir) {
         const auto tree = ListTree(ctx);
         ASSERT_TRUE(tree.count("one"));
         EXPECT_EQ(tree.at("one").item->size, int64_t{1} << 32);
         // Read as holes after the first block; stopped after the first step.
         foundation::ProgressCallbacks progress;
         progress.AddDone = [&](int64_t) { progress.cancelEvent.Set(); };
         qvtest::PeakMemory peak;
         EXPECT_EQ(ext2test::ExtractTo(ctx, *tree.at("one").item, dir + "/out", &progress), 0);
         EXPECT_LT(peak.GrowthBytes(), uint64_t{64} << 20);
     }},
    // The holes stay holes in the output: the whole file, on no disk.
    {"file of 4 GiB extracted whole", Debugfs("sif /one size 0x100000000"), 1, Ext2Refusal::kNone,
     [](image::ImageContext& ctx, const Ext2MountReport&, const std::string& dir) {
         const auto tree = ListTree(ctx);
         ASSERT_TRUE(tree.count("one"));
         EXPECT_EQ(ext2test::ExtractTo(ctx, *tree.at("one").item, dir + "/whole"), 1);
         EXPECT_EQ(RunOk("stat -c %s " + ShellQuote(dir + "/whole")), "4294967296\n");
         EXPECT_LT(std::stoull(RunOk("du -k " + ShellQuote(dir + "/whole") + " | cut -f1")), 1024u);
         EXPECT_EQ(RunOk("head -c 4 " + ShellQuote(dir + "/whole")), "one\n");
         RunOk("rm " + ShellQuote(dir + "/whole"));
     }},
};

TEST(Ext2VolumeBadInput, EachDamageRefusedOrSkipped) {
    qvtest::TempDir dir;
    RunOk("mkdir -p " + ShellQuote(dir / "src/a/b") + " && cd " + ShellQuote(dir / "src") +
          " && echo one > one && echo v > a/victim_entry && echo w > a/after_victim && seq 1 60000 > indirect.txt");
    const std::string base = dir / "base.img";
    RunOk("mke2fs -q -F -t ext2 -b 1024 -d " + ShellQuote(dir / "src") + " " + ShellQuote(base) + " 2M 2>&1");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir / "d.img";
        RunOk("cp " + ShellQuote(base) + " " + ShellQuote(image));
        ApplyPatch(image, c.patch);
        Document doc = OpenImage(image, 0);
        Ext2MountReport report;
        qvtest::PeakMemory peak;
        EXPECT_EQ(MountExt2(*doc, &report), c.mounted);
        EXPECT_LT(peak.GrowthBytes(), uint64_t{64} << 20);
        EXPECT_EQ(report.refusal, c.refusal);
        EXPECT_EQ(doc->ext2State.get() != nullptr, c.mounted == 1);
        if (c.check) c.check(*doc, report, dir.path());
    }
}

// A file never holds one volume block twice: pointers that all lead to one
// block (an indirect block filled with its own number, direct pointers
// repeated) would make a 2 MiB volume extract a file as large as the inode
// claims. The file is listed no larger than the blocks mapped before the
// damage, the damage is told when the volume is opened, naming the file (e2fsck
// calls the volume damaged too), and extraction fails at the second use, in
// bounded memory.
TEST(Ext2VolumeBadInput, BlocksMappedTwiceEndTheFile) {
    qvtest::TempDir dir;
    RunOk("mkdir -p " + ShellQuote(dir / "src") + " && seq 1 60000 > " + ShellQuote(dir / "src/indirect.txt"));
    const std::string base = dir / "base.img";
    RunOk("mke2fs -q -F -t ext2 -b 1024 -d " + ShellQuote(dir / "src") + " " + ShellQuote(base) + " 2M 2>&1");
    auto number = [&](const std::string& request) {
        return uint32_t(std::stoul(RunOk("debugfs -R " + ShellQuote(request) + " " + ShellQuote(base) + " 2>/dev/null")));
    };
    const uint32_t first = number("bmap /indirect.txt 0");
    const std::string stat = RunOk("debugfs -R 'stat /indirect.txt' " + ShellQuote(base) + " 2>/dev/null");
    const size_t at = stat.find("(IND):");
    ASSERT_NE(at, std::string::npos);
    const uint32_t indirect = uint32_t(std::stoul(stat.substr(at + 6)));
    struct Row {
        const char* name;
        std::string debugfs;        // a change through debugfs, or empty
        bool fillIndirect;          // every pointer of the indirect block is its own number
        int64_t listedBytes;        // the size listed: the blocks before the damage
    } rows[] = {
        {"direct pointers to one block", "sif /indirect.txt block[1] " + std::to_string(first), false, 1024},
        {"indirect block pointing at itself", "", true, 12 * 1024},
        {"indirect block pointing at itself in a file of 1 TiB", "sif /indirect.txt size 0x10000000000", true,
         12 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = dir / "d.img";
        RunOk("cp " + ShellQuote(base) + " " + ShellQuote(image));
        if (!row.debugfs.empty()) ApplyPatch(image, Debugfs(row.debugfs.c_str()));
        if (row.fillIndirect) {
            std::vector<uint8_t> bytes = qvtest::ReadFileBytes(image);
            for (size_t i = 0; i < kBlock / 4; ++i) Put(bytes, size_t{indirect} * kBlock + 4 * i, indirect, 4);
            qvtest::WriteFileBytes(image, bytes.data(), bytes.size());
        }
        EXPECT_NE(qvtest::Run("e2fsck -n -f " + ShellQuote(image) + " 2>&1").exitCode, 0);
        Document doc = OpenImage(image, 0);
        Ext2MountReport report;
        ASSERT_EQ(MountExt2(*doc, &report), 1);
        EXPECT_EQ(ListTree(*doc).at("indirect.txt").item->size, row.listedBytes);
        EXPECT_EQ(report.damagedBlockMaps, 1u);
        EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
        EXPECT_EQ(platform::Utf16ToUtf8(doc->warningText).rfind("\"indirect.txt\" has a block map that points back", 0),
                  0u)
            << platform::Utf16ToUtf8(doc->warningText);
        qvtest::PeakMemory peak;
        ExtractionFails(*doc, "indirect.txt", dir.path());
        EXPECT_LT(peak.GrowthBytes(), uint64_t{64} << 20);
        EXPECT_LE(qvtest::ReadFileBytes(dir / "out").size(), size_t{2} << 20);
    }
}

// A sparse file of 1 TiB on a 9 MB volume of 4 KiB blocks is sound and listed
// whole, as debugfs lists it, and extracts in moments with its holes kept;
// the same file whose triple-indirect block points back at itself is listed
// no larger than its first blocks, and told, and its extraction stops there.
TEST(Ext2VolumeBadInput, SparseFileIsSoundAndALoopIsNot) {
    qvtest::TempDir dir;
    RunOk("mkdir -p " + ShellQuote(dir / "src") + " && cd " + ShellQuote(dir / "src") +
          " && truncate -s 1T big && echo tail | dd of=big bs=1 seek=1099511627770 conv=notrunc 2>/dev/null && "
          "seq 1 2000 | dd of=big conv=notrunc 2>/dev/null");
    const std::string base = dir / "base.img";
    RunOk("mke2fs -q -F -t ext2 -b 4096 -d " + ShellQuote(dir / "src") + " " + ShellQuote(base) + " 9M 2>&1");
    const std::string listed = RunOk("debugfs -R 'ls -l /' " + ShellQuote(base) + " 2>/dev/null");
    ASSERT_NE(listed.find("1099511627776"), std::string::npos) << listed;
    const std::string stat = RunOk("debugfs -R 'stat /big' " + ShellQuote(base) + " 2>/dev/null");
    const size_t at = stat.find("(TIND):");
    ASSERT_NE(at, std::string::npos) << stat;
    const uint32_t triple = uint32_t(std::stoul(stat.substr(at + 7)));
    {
        Document doc = OpenImage(base, 0);
        Ext2MountReport report;
        ASSERT_EQ(MountExt2(*doc, &report), 1);
        EXPECT_EQ(ListTree(*doc).at("big").item->size, int64_t{1} << 40);
        EXPECT_EQ(report.damagedBlockMaps, 0u);
        EXPECT_EQ(doc->warningBits, 0);
        const std::string out = dir / "big.out";
        EXPECT_EQ(ext2test::ExtractTo(*doc, *ListTree(*doc).at("big").item, out), 1);
        EXPECT_EQ(RunOk("stat -c %s " + ShellQuote(out)), "1099511627776\n");
        EXPECT_LT(std::stoull(RunOk("stat -c %b " + ShellQuote(out))), 4096u);
        RunOk("head -c 8893 " + ShellQuote(out) + " | cmp - " + ShellQuote(dir / "src/big") + " -n 8893");
        EXPECT_EQ(RunOk("tail -c 6 " + ShellQuote(out) + " | od -An -c | tr -s ' '"), " t a i l \\n \\0\n");
        RunOk("rm " + ShellQuote(out));
    }
    const std::string image = dir / "d.img";
    RunOk("cp " + ShellQuote(base) + " " + ShellQuote(image));
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(image);
    // The triple-indirect block's one pointer (to the last 1 GiB) names the
    // block itself.
    size_t used = 4096;
    for (size_t i = 0; i < 4096; i += 4) {
        if (foundation::ReadLE32(&bytes[size_t{triple} * 4096 + i]) != 0) {
            used = i;
            break;
        }
    }
    ASSERT_LT(used, 4096u);
    Put(bytes, size_t{triple} * 4096 + used, triple, 4);
    qvtest::WriteFileBytes(image, bytes.data(), bytes.size());
    EXPECT_NE(qvtest::Run("e2fsck -n -f " + ShellQuote(image) + " 2>&1").exitCode, 0);
    Document doc = OpenImage(image, 0);
    Ext2MountReport report;
    ASSERT_EQ(MountExt2(*doc, &report), 1);
    // Direct, single and double indirect blocks reach 12 + 1024 + 1024^2
    // blocks, and each pointer of the triple-indirect block 1024^2 more.
    EXPECT_EQ(ListTree(*doc).at("big").item->size,
              int64_t(12 + 1024 + 1024 * 1024 + int64_t(used / 4) * 1024 * 1024) * 4096);
    EXPECT_EQ(report.damagedBlockMaps, 1u);
    EXPECT_TRUE(doc->warningBits & foundation::image_warning::kDirectoryError);
    EXPECT_NE(doc->warningText.find(u"\"big\""), std::u16string::npos);
    ExtractionFails(*doc, "big", dir.path());
}

// An entry whose inode was cleared (debugfs clri), of a file or of a folder:
// zarn extract names the entry, as e2fsck does, writes nothing for it and
// ends with 255; every other file is written equal to its source.
TEST(Ext2VolumeBadInput, UnusedInodesAreToldOnExtract) {
    qvtest::TempDir dir;
    qvtest::MakeDamageTree(dir.path());
    RunOk("cd " + ShellQuote(dir.path()) + " && mke2fs -q -F -t ext2 -b 1024 -d src base.img 2M 2>&1");
    struct Row {
        const char* what;
        const char* request;   // for debugfs -w, or none
        int exitCode;
        const char* told;      // by us and by e2fsck -fn, or none
        std::vector<std::string> written;
    } rows[] = {
        {"sound", nullptr, 0, nullptr, {"a.txt", "b.txt", "c.bin", "sub/d.txt", "sub/e.txt", "z_last.txt"}},
        {"a file's inode cleared", "clri /b.txt", 255, "b.txt",
         {"a.txt", "c.bin", "sub/d.txt", "sub/e.txt", "z_last.txt"}},
        {"a folder's inode cleared", "clri /sub", 255, "sub", {"a.txt", "b.txt", "c.bin", "z_last.txt"}},
        {"a file's inode without links", "sif /z_last.txt links_count 0", 255, "z_last.txt",
         {"a.txt", "b.txt", "c.bin", "sub/d.txt", "sub/e.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string image = dir / "d.img";
        RunOk("cp " + ShellQuote(dir / "base.img") + " " + ShellQuote(image));
        if (row.request) RunOk("debugfs -w -R " + ShellQuote(row.request) + " " + ShellQuote(image) + " 2>&1");
        const qvtest::CommandResult peer = qvtest::Run("e2fsck -fn " + ShellQuote(image) + " 2>&1");
        const qvtest::DamagedExtract got =
            qvtest::ExtractDamaged(QV_PROGRAM_DIR, dir.path(), image, dir / "out", dir / "src");
        EXPECT_EQ(got.exitCode, row.exitCode) << got.output;
        if (row.told) {
            EXPECT_NE(peer.output.find("Entry '" + std::string(row.told) + "'"), std::string::npos) << peer.output;
            EXPECT_NE(got.output.find("\"" + std::string(row.told) + "\" names an inode that is not in use"),
                      std::string::npos)
                << got.output;
        } else {
            EXPECT_EQ(peer.exitCode, 0) << peer.output;
        }
        std::map<std::string, bool> expected;
        for (const std::string& f : row.written) expected[f] = true;
        EXPECT_EQ(got.written, expected) << got.output;
    }
}

}  // namespace
}  // namespace filesystems
