// Archives made by real tools, mutated many times, each opened and every item
// extracted: a clean return is asked of our side of the bridge whatever the
// library hands it (names, sizes, results), and lying sizes are errors.

#include "tests/containers/archive/arc_fixture.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "foundation/operation_status.h"
#include "tests/support/peak_memory.h"

namespace containers::archive {
namespace {

using namespace arctest;

constexpr int kRounds = 300;

class ArcMutation : public ArchiveTest {};

size_t ExtractEverything(image::ImageContext& ctx, const std::string& scratch) {
    size_t items = 0;
    std::vector<image::ImageFolder*> work{ctx.rootFolder};
    while (!work.empty()) {
        image::ImageFolder* folder = work.back();
        work.pop_back();
        for (image::ImageItem* item = folder->firstItem; item; item = item->next) {
            ++items;
            if (item->ownFolder) {
                work.push_back(item->ownFolder);
                continue;
            }
            std::vector<uint8_t> bytes;
            foundation::ResetOperationStatus();
            ItemBytes(ctx, *item, bytes, scratch);
            // A failed item answers at once the next time, never retried for ever.
            foundation::ResetOperationStatus();
            ItemBytes(ctx, *item, bytes, scratch);
        }
    }
    return items;
}

TEST_F(ArcMutation, MutatedArchivesReturnCleanly) {
    MakeSourceTree();
    qvtest::RunOk("cd " + dir_.path() + " && head -c 20000 d/sub/b.bin > d/sub/b.bin.part && mv d/sub/b.bin.part d/sub/b.bin"
                  " && 7z a -bd -tzip z.zip ./d/* >/dev/null && 7z a -bd s.7z ./d/* >/dev/null"
                  " && tar -C d -cf t.tar . && gzip -kn t.tar");
    std::mt19937 random(12345);
    for (const char* name : {"z.zip", "s.7z", "t.tar.gz"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = qvtest::ReadFileBytes(*this / name);
        const std::string path = *this / (std::string("m_") + name);
        for (int round = 0; round < kRounds; ++round) {
            std::vector<uint8_t> bytes = original;
            const int flips = 1 + int(random() % 8);
            for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] = uint8_t(random());
            if (round % 10 == 9) bytes.resize(random() % bytes.size());
            qvtest::WriteFileBytes(path, bytes.data(), bytes.size());
            PasswordAnswer quiet(nullptr);
            ScopedAnswer dialogs{&quiet};
            int code = -1;
            image::DocumentPtr ctx(OpenArchiveAsImage(U(path), false, 0, &code));
            if (!ctx) continue;
            ExtractEverything(*ctx, *this / "scratch");
        }
    }
    foundation::ResetOperationStatus();
}

TEST_F(ArcMutation, LyingSizeIsADataErrorWithoutAHugeAllocation) {
    qvtest::RunOk("cd " + dir_.path() + " && printf 'twelve bytes' > f && zip -q0 -X z.zip f");
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(*this / "z.zip");
    // The uncompressed size of the local header ("PK\3\4" + 22) and of the
    // central directory ("PK\1\2" + 24) both claim nearly 4 GiB.
    for (const auto& [magic, offset] : {std::pair<uint8_t, size_t>{3, 22}, std::pair<uint8_t, size_t>{1, 24}}) {
        const uint8_t mark[] = {'P', 'K', magic, uint8_t(magic + 1)};
        auto at = std::search(bytes.begin(), bytes.end(), std::begin(mark), std::end(mark));
        ASSERT_NE(at, bytes.end());
        const size_t size = size_t(at - bytes.begin()) + offset;
        bytes[size] = 0xF0;
        bytes[size + 1] = bytes[size + 2] = bytes[size + 3] = 0xFF;
    }
    qvtest::WriteFileBytes(*this / "lie.zip", bytes.data(), bytes.size());
    qvtest::PeakMemory peak;
    int code = -1;
    image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / "lie.zip"), false, 0, &code));
    ASSERT_TRUE(ctx);
    image::ImageItem* item = image::FindItemByPath(ctx.get(), ctx->rootFolder, u"f");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, int64_t(0xFFFFFFF0));
    std::vector<uint8_t> out;
    foundation::ResetOperationStatus();
    EXPECT_FALSE(ItemBytes(*ctx, *item, out, *this / "out"));
    EXPECT_LT(out.size(), 4096u);
    uint8_t buffer[16];
    EXPECT_EQ(ReadArchiveItemData(*ctx, item->archiveIndex, buffer, 0, sizeof buffer), -1);
    EXPECT_LT(peak.GrowthBytes(), uint64_t(64) << 20);
    foundation::ResetOperationStatus();
}

// Inputs the fuzzers found: headers whose sizes make the library's own
// handlers ask for gigabytes before reading anything. None may open. The
// allocations are never touched, so the release build refuses both at once;
// under the address sanitizer each one costs a shadow fill of half a gigabyte,
// tens of seconds on a loaded machine, so no clock is kept here (the suite's
// time limit still catches a hang).
TEST_F(ArcMutation, HeadersClaimingGigabytesAreRefused) {
    // An installer's first header: flags, signature, then a header and an
    // archive size of 4 GiB - 1, padded with 0xFF as the fuzzer left it.
    std::vector<uint8_t> installer = {0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    for (char c : std::string("NullsoftInst")) installer.push_back(uint8_t(c));
    installer.resize(0x5E, 0xFF);
    installer.resize(117, 0);
    qvtest::WriteFileBytes(*this / "installer.bin", installer.data(), installer.size());
    // A sparse VMware extent from qemu-img whose capacity claims 2^46 sectors:
    // its grain directory would be gigabytes.
    qvtest::RunOk("cd " + dir_.path() + " && qemu-img create -q -f vmdk huge.vmdk 1M");
    std::vector<uint8_t> extent = qvtest::ReadFileBytes(*this / "huge.vmdk");
    ASSERT_GT(extent.size(), 20u);
    const uint64_t capacity = 0x0000736962620200;
    for (int i = 0; i < 8; ++i) extent[12 + size_t(i)] = uint8_t(capacity >> (8 * i));
    qvtest::WriteFileBytes(*this / "huge.vmdk", extent.data(), extent.size());

    for (const char* name : {"installer.bin", "huge.vmdk"}) {
        SCOPED_TRACE(name);
        int code = -1;
        image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / name), false, 0, &code));
        EXPECT_FALSE(ctx);
    }
    foundation::ResetOperationStatus();
}

// A fuzzer's find: a 95 KB sparse VMware extent whose disk the library gives
// as a 152 GB item; reading its first bytes wrote zeros into the store until
// the disk was full. The same from qemu-img, its capacity raised to 1 TiB
// (more than this machine's temporary folder holds) and its grain directory
// made room for: the read fails at once and the store stays small.
TEST_F(ArcMutation, ItemLargerThanTheFreeDiskFailsAtOnce) {
    qvtest::RunOk("cd " + dir_.path() + " && qemu-img create -q -f vmdk disk.vmdk 1M");
    std::vector<uint8_t> extent = qvtest::ReadFileBytes(*this / "disk.vmdk");
    ASSERT_GT(extent.size(), 72u);
    const uint64_t capacity = uint64_t(1) << 31;   // sectors
    for (int i = 0; i < 8; ++i) extent[12 + size_t(i)] = uint8_t(capacity >> (8 * i));
    uint64_t directorySector = 0, grainSectors = 0;
    for (int i = 7; i >= 0; --i) directorySector = (directorySector << 8) | extent[56 + size_t(i)];
    for (int i = 7; i >= 0; --i) grainSectors = (grainSectors << 8) | extent[20 + size_t(i)];
    extent.resize(std::max<size_t>(extent.size(), size_t(directorySector * 512 + capacity / (grainSectors * 512) * 4)));
    qvtest::WriteFileBytes(*this / "tib.vmdk", extent.data(), extent.size());
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir_.path().c_str(), &fs), 0);
    ASSERT_LT(uint64_t(fs.f_bavail) * fs.f_frsize, capacity * 512) << "the temporary folder holds a terabyte";

    int code = -1;
    image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / "tib.vmdk"), false, 0, &code));
    ASSERT_TRUE(ctx);
    image::ImageItem* item = ctx->rootFolder->firstItem;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(uint64_t(item->size), capacity * 512);
    const auto start = std::chrono::steady_clock::now();
    uint8_t buffer[16];
    foundation::ResetOperationStatus();
    EXPECT_EQ(ReadArchiveItemData(*ctx, item->archiveIndex, buffer, 0, sizeof buffer), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    foundation::ResetOperationStatus();
}

}  // namespace
}  // namespace containers::archive
