// ext2 volumes through the disk opener, as a user opens them: a volume alone
// whose unused boot block carries the boot signature (the whole disk: the
// opener takes nothing without the signature), the second partition of an sfdisk disk, the same disk
// as a dynamic VHD made by qemu-img, and a volume 100 sectors into a Linux
// LVM partition. ext4 volumes (extents, 64-bit descriptors, flexible groups)
// as mke2fs makes them, with no signature: alone, in an MBR partition, and as
// the whole of a VHD and of a VMDK that qemu-img made of the bare volume.
// The tree equals fls -r -p -u, and files extract as icat reads them (a
// sparse one holds more extents than its inode, so a tree block is read).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filesystems/disk/disk_image.h"
#include "filesystems/disk/partition_chooser_services.h"
#include "filesystems/ext2/ext2_volume.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "platform/text.h"
#include "tests/filesystems/ext2/ext2_fixtures.h"

namespace filesystems {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

class RowChooser final : public IPartitionChooserServices {
public:
    explicit RowChooser(int row) : row_(row) {}
    int ChooseDiskPartition(image::ImageContext&, const std::vector<DiskPartitionRow>&) override { return row_; }

private:
    int row_;
};

struct Case {
    const char* name;
    const char* layout;          // sfdisk input; empty: the volume alone, signed
    uint64_t volumeSector;       // where mke2fs puts the volume
    int row;                     // the chooser's answer
    const char* disk;            // "": the raw file; else qemu-img's output format for the disk
    const char* type = "-t ext2"; // mke2fs's type and features
    bool sign = true;            // a volume alone gets the boot signature
};

TEST(Ext2OpenDisk, OpenedThroughTheDiskOpener) {
    const Case cases[] = {
        {"alone", "", 0, 0, ""},
        {"second partition", "start=2048,size=4096,type=6\nstart=8192,size=40960,type=83\n", 8192, 1, ""},
        {"second partition of a VHD", "start=2048,size=4096,type=6\nstart=8192,size=40960,type=83\n", 8192, 1, "vpc"},
        {"LVM partition", "start=2048,size=40960,type=8e\n", 2148, 0, ""},
        {"ext4 alone", "", 0, 0, "", "-t ext4", false},
        {"ext4 in an MBR partition", "start=2048,size=40960,type=83\n", 2048, 0, "", "-t ext4"},
        {"ext4, the whole of a VHD", "", 0, 0, "vpc", "-t ext4", false},
        {"ext4, the whole of a VMDK", "", 0, 0, "vmdk", "-t ext4", false},
        {"ext4 without 64-bit descriptors or flexible groups", "", 0, 0, "", "-t ext4 -O ^flex_bg,^64bit", false},
        {"ext2 with flexible groups", "", 0, 0, "", "-t ext2 -O flex_bg", false},
    };
    qvtest::TempDir dir;
    RunOk("mkdir -p " + ShellQuote(dir / "src/a/b") + " && cd " + ShellQuote(dir / "src") +
          " && seq 1 50000 > a/b/numbers && ln -s a/b/numbers link && echo x > top" +
          " && for k in $(seq 0 11); do seq $k 900 | dd of=sparse bs=1024 seek=$((k * 40)) conv=notrunc status=none; done");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir / "disk.img";
        RunOk("rm -f " + ShellQuote(raw));
        if (*c.layout) {
            RunOk("truncate -s 32M " + ShellQuote(raw) + " && printf " + ShellQuote(std::string("label: dos\n") + c.layout) +
                  " | sfdisk -q " + ShellQuote(raw));
        }
        RunOk(std::string("mke2fs -q -F ") + c.type + " -b 1024 -E offset=" + std::to_string(c.volumeSector * 512) + " -d " +
              ShellQuote(dir / "src") + " " + ShellQuote(raw) + " 8M 2>&1");
        if (!*c.layout && c.sign) {
            RunOk("printf '\\125\\252' | dd of=" + ShellQuote(raw) + " bs=1 seek=510 conv=notrunc status=none");
        }
        std::string opened = raw;
        if (*c.disk) {
            opened = dir / (std::string("disk.") + c.disk);
            RunOk("rm -f " + ShellQuote(opened) + " && qemu-img convert -f raw -O " + c.disk + " " + ShellQuote(raw) +
                  " " + ShellQuote(opened));
        }
        RowChooser chooser(c.row);
        foundation::ScopedServices<SetPartitionChooserServices> scoped(&chooser);
        foundation::UniqueFile file(foundation::OpenFileForRead(platform::Utf8ToUtf16(opened)));
        ASSERT_TRUE(file);
        int reported = 0;
        image::DocumentPtr doc(OpenDiskImage(platform::Utf8ToUtf16(opened), file.get(), &reported));
        ASSERT_TRUE(doc);
        (void)file.release();
        ASSERT_TRUE(doc->ext2State);
        EXPECT_EQ(doc->partitionStart, c.volumeSector);

        const auto tree = ext2test::ListTree(*doc);
        const auto fls = ext2test::FlsListing(raw, c.volumeSector);
        std::set<std::string> ours, theirs;
        for (const auto& [path, entry] : tree) ours.insert(path);
        for (const auto& [path, entry] : fls) theirs.insert(path);
        EXPECT_EQ(ours, theirs);
        for (const char* path : {"a/b/numbers", "sparse"}) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(tree.count(path));
            ASSERT_EQ(ext2test::ExtractTo(*doc, *tree.at(path).item, dir / "out"), 1);
            RunOk("icat -o " + std::to_string(c.volumeSector) + " " + ShellQuote(raw) + " " +
                  std::to_string(tree.at(path).item->startSector) + " | cmp - " + ShellQuote(dir / "out"));
            RunOk("cmp " + ShellQuote(dir / (std::string("src/") + path)) + " " + ShellQuote(dir / "out"));
        }
    }
}

}  // namespace
}  // namespace filesystems
