// Archives made by real tools, mutated many times, each opened and every item
// extracted: a clean return is asked of our side of the bridge whatever the
// library hands it (names, sizes, results), and lying sizes are errors.

#include "tests/containers/archive/arc_fixture.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <tuple>

#include "foundation/messages.h"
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
                  " && tar -C d -cf t.tar . && gzip -kn t.tar"
                  " && (cd d && find . | cpio -o -H newc > ../c.newc 2>/dev/null && find . | cpio -o -H odc > ../c.odc"
                  " 2>/dev/null) && ar rc r.a d/a.txt d/sub/b.bin d/sub/deep/c.txt");
    std::mt19937 random(12345);
    for (const char* name : {"z.zip", "s.7z", "t.tar.gz", "c.newc", "c.odc", "r.a"}) {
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

// Every uncompressed size of a zip, local header ("PK\3\4" + 22) and central
// directory ("PK\1\2" + 24), made to claim `claim` bytes: in the zip64 extra
// field (id 1, the uncompressed size first) where the record's own field is
// 0xFFFFFFFF, as zip -fz writes them.
void ClaimZipSize(std::vector<uint8_t>& bytes, uint64_t claim) {
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(at + size_t(i));
        return v;
    };
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.at(at + size_t(i)) = uint8_t(v >> (8 * i));
    };
    int records = 0;
    for (const auto& [magic, sizeAt, nameAt, fixedBytes] :
         {std::tuple<uint8_t, size_t, size_t, size_t>{3, 22, 26, 30}, {1, 24, 28, 46}}) {
        const uint8_t mark[] = {'P', 'K', magic, uint8_t(magic + 1)};
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(mark), std::end(mark))) != bytes.end();
             ++at) {
            const size_t r = size_t(at - bytes.begin());
            ++records;
            if (le(r + sizeAt, 4) != 0xFFFFFFFFu) {
                ASSERT_LT(claim, uint64_t(0xFFFFFFFFu));
                put(r + sizeAt, claim, 4);
                continue;
            }
            const size_t nameBytes = le(r + nameAt, 2), extraBytes = le(r + nameAt + 2, 2);
            size_t e = r + fixedBytes + nameBytes;
            while (e + 4 <= r + fixedBytes + nameBytes + extraBytes && le(e, 2) != 1) e += 4 + le(e + 2, 2);
            ASSERT_EQ(le(e, 2), 1u);
            put(e + 4, claim, 8);
        }
    }
    ASSERT_EQ(records, 2);
}

// A size past what the item's packed data can hold under its method is
// damage: the item is listed no larger than that, the damage is told, and its
// extraction fails at once, without a huge allocation. The peers list the
// size as given (7z l) and fail to extract it (7z t).
TEST_F(ArcMutation, LyingSizeIsADataErrorWithoutAHugeAllocation) {
    qvtest::RunOk("cd " + dir_.path() + " && printf 'twelve bytes' > f && seq 1 20000 > s && touch -d 2020-01-01 f s");
    const struct {
        const char* name;
        const char* recipe;   // makes the archive from f and s
        const char* item;
        uint64_t claim;
        uint64_t listed;      // 0: below the claim, past the item's real size
    } rows[] = {
        {"stored", "zip -q0 -X a.zip f", "f", 0xFFFFFFF0u, 12},
        {"stored, zip64 fields", "zip -q0 -X -fz a.zip f", "f", uint64_t{1} << 40, 12},
        {"deflated", "zip -q9 -X a.zip s", "s", 0xFFFFFFF0u, 0},
        {"deflated, zip64 fields", "zip -q9 -X -fz a.zip s", "s", uint64_t{1} << 40, 0},
        {"encrypted, stored", "zip -q0 -X -P pw a.zip f", "f", 0xFFFFFFF0u, 24},
        {"7z stored", "7z a -bd -bso0 -m0=Copy -mhc=off a.7z f", "f", 127, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string archive = std::string(row.recipe).find(" a.7z ") != std::string::npos ? "a.7z" : "a.zip";
        qvtest::RunOk("cd " + dir_.path() + " && rm -f a.zip a.7z && " + row.recipe);
        std::vector<uint8_t> bytes = qvtest::ReadFileBytes(*this / archive);
        if (archive == "a.zip") {
            ClaimZipSize(bytes, row.claim);
            qvtest::WriteFileBytes(*this / archive, bytes.data(), bytes.size());
        } else {
            // The 7z header, written plain (-mhc=off), gives the folder's
            // unpacked size after its id 0x0C, one byte for 12; both CRCs
            // of the start header are made again.
            qvtest::RunOk("cd " + dir_.path() + " && python3 -c \"import struct,zlib;b=bytearray(open('a.7z','rb').read());"
                          "o,n=struct.unpack_from('<QQ',b,12);h=32+o;i=b.index(bytes([12,12]),h,h+n);b[i+1]=" +
                          std::to_string(row.claim) + ";struct.pack_into('<I',b,28,zlib.crc32(b[h:h+n]));"
                          "struct.pack_into('<I',b,8,zlib.crc32(b[12:32]));open('a.7z','wb').write(b)\"");
        }
        const std::string peer = qvtest::RunOk("7z l -slt -ppw " + qvtest::ShellQuote(*this / archive));
        EXPECT_NE(peer.find("Size = " + std::to_string(row.claim) + "\n"), std::string::npos) << peer;
        EXPECT_NE(qvtest::Run("7z t -ppw " + qvtest::ShellQuote(*this / archive)).exitCode, 0);

        qvtest::PeakMemory peak;
        PasswordAnswer answer("pw");
        ScopedAnswer dialogs{&answer};
        int code = -1;
        image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / archive), false, 0, &code));
        ASSERT_TRUE(ctx) << code;
        image::ImageItem* item = image::FindItemByPath(ctx.get(), ctx->rootFolder, U(row.item));
        ASSERT_NE(item, nullptr);
        if (row.listed != 0) {
            EXPECT_EQ(item->size, int64_t(row.listed));
        }
        EXPECT_LT(uint64_t(item->size), row.claim);
        EXPECT_GE(uint64_t(item->size), qvtest::ReadFileBytes(*this / row.item).size());
        EXPECT_TRUE(ctx->warningBits & foundation::image_warning::kDirectoryError);
        EXPECT_EQ(N(ctx->warningText), "\"" + std::string(row.item) +
                                           "\" claims more bytes than its packed data can hold: it is listed no "
                                           "larger and cannot be extracted.");
        std::vector<uint8_t> out;
        foundation::ResetOperationStatus();
        EXPECT_FALSE(ItemBytes(*ctx, *item, out, *this / "out"));
        EXPECT_LT(out.size(), 4096u);
        uint8_t buffer[16];
        EXPECT_EQ(ReadArchiveItemData(*ctx, item->archiveIndex, buffer, 0, sizeof buffer), -1);
        EXPECT_LT(peak.GrowthBytes(), uint64_t(64) << 20);
        foundation::ResetOperationStatus();
    }
}

// Items packed as tightly as their method allows are no damage: 200 MB of
// zeros, deflated by zip (1,030:1), in Deflate64 and in LZMA by 7z at its
// best (7,072:1), list whole and extract whole.
TEST_F(ArcMutation, HighlyCompressedItemsListAndExtractWhole) {
    const uint64_t kBytes = 200000000;
    qvtest::RunOk("cd " + dir_.path() + " && head -c " + std::to_string(kBytes) + " /dev/zero > z" +
                  " && zip -q9 -X z.zip z && 7z a -bd -bso0 -tzip -mm=Deflate64 -mx=1 z64.zip z" +
                  " && 7z a -bd -bso0 -m0=LZMA -mx=9 z.7z z" +
                  // Two names of the zeros in one solid block, whose packed
                  // size the first item carries.
                  " && mkdir two && ln z two/a && ln z two/b && 7z a -bd -bso0 -ms=on zz.7z ./two/*");
    const struct {
        const char* archive;
        std::vector<const char*> items;
    } rows[] = {{"z.zip", {"z"}}, {"z64.zip", {"z"}}, {"z.7z", {"z"}}, {"zz.7z", {"a", "b"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        int code = -1;
        image::DocumentPtr ctx(OpenArchiveAsImage(U(*this / row.archive), false, 0, &code));
        ASSERT_TRUE(ctx) << code;
        EXPECT_FALSE(ctx->warningBits & foundation::image_warning::kDirectoryError) << N(ctx->warningText);
        for (const char* name : row.items) {
            image::ImageItem* item = image::FindItemByPath(ctx.get(), ctx->rootFolder, U(name));
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->size, int64_t(kBytes));
            platform::FileHandle out = platform::FileOpen(U(*this / "out"), platform::FileAccess::ReadWrite,
                                                          platform::FileDisposition::CreateAlways);
            ASSERT_NE(out, nullptr);
            foundation::ResetOperationStatus();
            EXPECT_EQ(ExtractArchiveItem(*ctx, *item, out, nullptr), 1) << name;
            platform::FileClose(out);
            qvtest::RunOk("cmp " + qvtest::ShellQuote(*this / "out") + " " + qvtest::ShellQuote(*this / "z"));
        }
    }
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
