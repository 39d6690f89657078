// A drive's file system driven through its callbacks, without a mount: the
// tree of an image made by genisoimage, its bytes, the ends of files, the
// mounted-image attribute, and refusals.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "containers/archive/arc_extract.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/work_folder.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"
#include "image/sectors/sector_io.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "vdrive/image_filesystem.h"

namespace {

using vdrive::ImageFileSystem;

class ImageFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::InstallReaders();
        qvtest::RunOk("mkdir -p " + (dir_ / "src/sub") + " && cd " + (dir_ / "src") +
                      " && head -c 70000 /dev/urandom > sub/data.bin && printf hi > 'two words.txt'");
        qvtest::RunOk("genisoimage -quiet -J -r -o " + iso_ + " " + (dir_ / "src"));
        // A date of its own, so the mounted root can show it is the image's.
        qvtest::RunOk("touch -d '2001-02-03 04:05:06 UTC' " + iso_);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(iso_), false, true, false));
        ASSERT_TRUE(doc);
        fs_ = std::make_unique<ImageFileSystem>(std::move(doc));
    }
    void TearDown() override { app::UninstallReaders(); }

    std::string ReadAll(const char* path, int64_t offset, size_t size) {
        uint64_t handle = 0;
        EXPECT_EQ(fs_->Open(path, O_RDONLY, handle), 0);
        std::string out(size, '\0');
        const int n = fs_->Read(handle, out.data(), size, offset);
        fs_->Release(handle);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

    qvtest::TempDir dir_;
    const std::string iso_ = dir_ / "t.iso";
    std::unique_ptr<ImageFileSystem> fs_;
};

TEST_F(ImageFileSystemTest, TreeBytesAndEnds) {
    std::vector<std::string> names;
    ASSERT_EQ(fs_->ReadDir("/", names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sub", "two words.txt"}));

    struct stat st {};
    ASSERT_EQ(fs_->GetAttr("/sub/data.bin", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 70000);
    ASSERT_EQ(fs_->GetAttr("/sub", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The root has no entry of its own in the image: it carries the image's date.
    ASSERT_EQ(fs_->GetAttr("/", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mtime, 981173106);

    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir_ / "src/sub/data.bin");
    const std::string source(bytes.begin(), bytes.end());
    const std::string whole = ReadAll("/sub/data.bin", 0, 100000);
    ASSERT_EQ(whole.size(), source.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), source.begin()));
    // A read across a sector boundary, and reads at and past the end.
    const std::string middle = ReadAll("/sub/data.bin", 2040, 20);
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), source.begin() + 2040));
    EXPECT_EQ(ReadAll("/sub/data.bin", 69990, 4096).size(), 10u);
    EXPECT_EQ(ReadAll("/sub/data.bin", 70000, 10).size(), 0u);
    EXPECT_EQ(ReadAll("/two words.txt", 0, 10), "hi");
}

// Files of an image that stores its sectors as they are are read from the
// image file itself; anything that would leave the file, or a document whose
// sectors are composed or shifted past the file's end, goes the readers' way.
TEST(PlainSectorFileOffset, OnlyRunsInsideAPlainImage) {
    app::InstallReaders();
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir -p " + (dir / "src") + " && head -c 50000 /dev/urandom > " + (dir / "src/a") +
                  " && genisoimage -quiet -o " + (dir / "t.iso") + " " + (dir / "src"));
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "t.iso"), false, true, false));
    ASSERT_TRUE(doc);
    const int64_t end = doc->endSector;
    ASSERT_EQ(doc->imageSize, end * 2048);
    struct Row {
        const char* what;
        int64_t first, count;
        int32_t dataOffset, composed;
        std::optional<int64_t> offset;
    };
    const Row rows[] = {
        {"the first sector", 0, 1, 0, 0, 0},
        {"the last sectors", end - 3, 3, 0, 0, (end - 3) * 2048},
        {"past the end", end - 1, 2, 0, 0, std::nullopt},
        {"before the start", -1, 1, 0, 0, std::nullopt},
        {"an empty run at the end", end, 0, 0, 0, end * 2048},
        {"shifted inside the file", 0, 1, 2048, 0, 2048},
        {"shifted past the file's end", end - 1, 1, 2048, 0, std::nullopt},
        {"a composed image", 0, 1, 0, 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        doc->dataOffset = row.dataOffset;
        doc->composedRead = row.composed;
        EXPECT_EQ(image::PlainSectorFileOffset(*doc, row.first, row.count), row.offset);
    }
    doc->dataOffset = 0;
    doc->composedRead = 0;
    doc.reset();
    app::UninstallReaders();
}

TEST_F(ImageFileSystemTest, RefusalsAndAttribute) {
    struct stat st {};
    uint64_t handle = 0;
    std::vector<std::string> names;
    const struct {
        int result;
        int expected;
    } rows[] = {
        {fs_->GetAttr("/missing", &st), -ENOENT},
        {fs_->GetAttr("/two words.txt/below", &st), -ENOENT},
        {fs_->GetAttr("relative", &st), -ENOENT},
        {fs_->Open("/two words.txt", O_RDWR, handle), -EROFS},
        {fs_->Open("/sub", O_RDONLY, handle), -EISDIR},
        {fs_->ReadDir("/two words.txt", names), -ENOTDIR},
        {fs_->GetXattr("/sub", vdrive::kMountAttribute, nullptr, 0), -ENODATA},
        {fs_->GetXattr("/", "user.other", nullptr, 0), -ENODATA},
    };
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].result, rows[i].expected) << "row " << i;

    char value[4096];
    const int n = fs_->GetXattr("/", vdrive::kMountAttribute, value, sizeof value);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(value, size_t(n)), iso_);
    EXPECT_EQ(fs_->GetXattr("/", vdrive::kMountAttribute, value, 3), -ERANGE);
}

TEST(ImageFileSystemOtherReaders, FatItemsAreServedThroughTheirReader) {
    // Items of readers other than ISO 9660 come through the reader's own
    // extraction: a FAT volume made by mkfs.fat and mcopy.
    app::InstallReaders();
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + dir.path() + " && mkfs.fat -C f.img 4096 >/dev/null && head -c 30000 /dev/urandom > d.bin" +
                  " && mcopy -i f.img d.bin ::/d.bin");
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "f.img"), false, true, false));
    ASSERT_TRUE(doc);
    ImageFileSystem fs(std::move(doc));
    uint64_t handle = 0;
    ASSERT_EQ(fs.Open("/d.bin", O_RDONLY, handle), 0);
    std::string data(40000, '\0');
    const int n = fs.Read(handle, data.data(), data.size(), 0);
    fs.Release(handle);
    ASSERT_EQ(n, 30000);
    data.resize(size_t(n));
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / "d.bin");
    EXPECT_EQ(data, std::string(bytes.begin(), bytes.end()));
    app::UninstallReaders();
}

// Every reader's items read at offsets that fall inside sectors, clusters and
// blocks, in pieces of an odd size, as the kernel asks a drive: FAT, UDF,
// NTFS and ext2 read ranges in place, HFS reads its forks' runs, WIM decodes
// the chunks a piece lies in. Each volume made by its own tool.
TEST(ImageFileSystemOtherReaders, ItemsReadInPiecesAtAnyOffset) {
    struct Row {
        const char* name;
        const char* image;
        const char* make;   // run in the test folder; the file is d.bin
    };
    const Row rows[] = {
        {"FAT", "f.img", "mkfs.fat -C f.img 4096 >/dev/null && mcopy -i f.img d.bin ::/d.bin"},
        {"UDF", "u.iso", "mkdir t && cp d.bin t/ && genisoimage -quiet -udf -o u.iso t 2>/dev/null"},
        {"NTFS", "n.img", "truncate -s 8M n.img && mkntfs -q -F -Q n.img && ntfscp -q n.img d.bin d.bin"},
        // Compressed by ntfs-3g in a folder marked compressed: a piece starting
        // inside a compression unit decodes the unit and drops its head.
        {"NTFS compressed", "n.img",
         "truncate -s 8M n.img && mkntfs -q -F -Q n.img && mkdir m && { ntfs-3g -o no_detach,compression n.img m"
         " >/dev/null 2>&1 & } && for i in $(seq 600); do mountpoint -q m && break; sleep 0.1; done"
         " && setfattr -h -v 0x00000800 -n system.ntfs_attrib_be m && cp d.bin m/ && umount m && wait"},
        {"ext2", "e.img",
         "mkdir -p x && cp d.bin x/ && mke2fs -q -t ext2 -b 1024 -d x e.img 4M"
         " && printf '\\125\\252' | dd of=e.img bs=1 seek=510 conv=notrunc 2>/dev/null"},
        {"HFS", "h.img",
         "export HOME=$PWD && dd if=/dev/zero of=h.img bs=1k count=2048 2>/dev/null && hformat -l V h.img >/dev/null"
         " && hmount h.img >/dev/null && hcopy -r d.bin : && humount >/dev/null"},
        {"WIM", "w.wim", "mkdir t && cp d.bin t/ && wimlib-imagex capture t w.wim --compress=LZX >/dev/null"},
    };
    app::InstallReaders();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        // Half random, half text: compressed units and stored ones.
        qvtest::RunOk("cd " + dir.path() + " && (head -c 150000 /dev/urandom; yes hello | head -c 150001) > d.bin && " +
                      row.make);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / row.image), false, true, false));
        ASSERT_TRUE(doc);
        ImageFileSystem fs(std::move(doc));
        uint64_t handle = 0;
        ASSERT_EQ(fs.Open("/d.bin", O_RDONLY, handle), 0);
        const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / "d.bin");
        std::string data;
        std::string piece(7001, '\0');
        // From the end backwards: no piece is served by what the one before read.
        for (int64_t at = int64_t(bytes.size() / piece.size()) * int64_t(piece.size()); at >= 0;
             at -= int64_t(piece.size())) {
            const int n = fs.Read(handle, piece.data(), piece.size(), at);
            ASSERT_GE(n, 0) << at;
            data.insert(0, piece.data(), size_t(n));
        }
        fs.Release(handle);
        EXPECT_TRUE(data == std::string(bytes.begin(), bytes.end()));
    }
    app::UninstallReaders();
}

// A read near the end of a large file reads only what it asks for: nothing
// of the file is first written to a temporary, so a file of zeros but for its
// last bytes is served with no work folder made. NTFS (2 GiB) through
// ntfs-3g, ext2 (2 GiB) through mke2fs -d, WIM (256 MiB) through wimlib.
TEST(ImageFileSystemOtherReaders, ALargeFileIsReadByRangesWithoutATemporary) {
    struct Row {
        const char* name;
        const char* image;
        const char* make;   // run in the test folder; the file is big.bin in x/
        int64_t size;
    };
    const Row rows[] = {
        // ntfs-3g in the foreground, waited for: the volume is whole once it ends.
        {"NTFS", "n.img", "truncate -s 8M n.img && mkntfs -q -F -Q n.img && mkdir m && { ntfs-3g -o no_detach n.img m >/dev/null 2>&1 & }"
                          " && for i in $(seq 600); do mountpoint -q m && break; sleep 0.1; done && cp --sparse=always x/big.bin m/"
                          " && umount m && wait", int64_t(1) << 31},
        {"ext2", "e.img", "mke2fs -q -t ext2 -d x e.img 8M", int64_t(1) << 31},
        {"WIM", "w.wim", "wimlib-imagex capture x w.wim --compress=XPRESS >/dev/null", int64_t(1) << 28},
    };
    app::InstallReaders();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        qvtest::RunOk("cd " + dir.path() + " && mkdir x tmp && truncate -s " + std::to_string(row.size) +
                      " x/big.bin && printf 'the end' >> x/big.bin && " + row.make);
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / row.image), false, true, false));
        ASSERT_TRUE(doc);
        ImageFileSystem fs(std::move(doc));
        uint64_t handle = 0;
        ASSERT_EQ(fs.Open("/big.bin", O_RDONLY, handle), 0);
        const int64_t size = row.size + 7;
        std::string piece(4096, 'x');
        EXPECT_EQ(fs.Read(handle, piece.data(), 11, size - 11), 11);
        EXPECT_EQ(piece.substr(0, 11), std::string("\0\0\0\0the end", 11));
        EXPECT_EQ(fs.Read(handle, piece.data(), piece.size(), row.size / 2), int(piece.size()));
        EXPECT_EQ(piece, std::string(piece.size(), '\0'));
        fs.Release(handle);
        EXPECT_EQ(qvtest::RunOk("ls -A " + (dir / "tmp")), "");
        ::unsetenv("TMPDIR");
    }
    app::UninstallReaders();
}

// A WIM file whose data fail their hash (one byte of its stored resource
// changed, as wimlib-imagex made it): read whole, in order or in pieces from
// the end back, the read that completes it fails with EIO, as extraction
// fails it, and so does every later read; a range read alone is served as
// the image holds it; a sound file read whole is served whole.
TEST(ImageFileSystemOtherReaders, AWimFileThatFailsItsHashFailsTheReadThatCompletesIt) {
    app::InstallReaders();
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + dir.path() + " && mkdir t && (head -c 100000 /dev/urandom; yes hello | head -c 100000) > " +
                  "t/d.bin && head -c 50000 /dev/urandom > t/e.bin && wimlib-imagex capture t w.wim " +
                  "--compress=none >/dev/null && python3 -c \"import sys; b = bytearray(open('w.wim', 'rb').read()); " +
                  "b[b.find(b'hello\\nhello\\n') + 5000] ^= 1; open('w.wim', 'wb').write(b)\"");
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "w.wim"), false, true, false));
    ASSERT_TRUE(doc);
    ImageFileSystem fs(std::move(doc));
    constexpr int64_t kSize = 200000, kPiece = 7001;
    std::string piece(size_t(kPiece), '\0');
    const auto readAll = [&](const char* path, bool backwards) {
        uint64_t handle = 0;
        EXPECT_EQ(fs.Open(path, O_RDONLY, handle), 0);
        std::vector<int> results;
        const int64_t last = (kSize - 1) / kPiece * kPiece;
        for (int64_t i = 0; i <= last; i += kPiece)
            results.push_back(fs.Read(handle, piece.data(), piece.size(), backwards ? last - i : i));
        results.push_back(fs.Read(handle, piece.data(), piece.size(), 0));
        fs.Release(handle);
        return results;
    };
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "in order");
        const std::vector<int> results = readAll("/d.bin", backwards);
        for (size_t i = 0; i + 2 < results.size(); ++i) EXPECT_GT(results[i], 0) << i;
        EXPECT_EQ(results[results.size() - 2], -EIO);
        EXPECT_EQ(results.back(), -EIO);
    }
    uint64_t handle = 0;
    ASSERT_EQ(fs.Open("/d.bin", O_RDONLY, handle), 0);
    EXPECT_EQ(fs.Read(handle, piece.data(), piece.size(), kSize - kPiece), int(kPiece));
    fs.Release(handle);
    ASSERT_EQ(fs.Open("/e.bin", O_RDONLY, handle), 0);
    const std::vector<uint8_t> sound = qvtest::ReadFileBytes(dir / "t/e.bin");
    std::string got;
    for (int64_t at = 0; at < int64_t(sound.size()); at += kPiece) {
        const int n = fs.Read(handle, piece.data(), piece.size(), at);
        ASSERT_GT(n, 0) << at;
        got.append(piece.data(), size_t(n));
    }
    fs.Release(handle);
    EXPECT_TRUE(got == std::string(sound.begin(), sound.end()));
    app::UninstallReaders();
}

// The bytes this process holds in deleted files below a folder: the cache
// files of an archive's items, which are unlinked as soon as they are made.
int64_t HeldDeletedBytes(const std::string& folder) {
    int64_t total = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string name(target, size_t(n));
        struct stat st {};
        if (name.rfind(folder, 0) == 0 && name.find(" (deleted)") != std::string::npos && ::stat(link.c_str(), &st) == 0)
            total += st.st_size;
    }
    if (fds) ::closedir(fds);
    return total;
}

// Items of archives made by 7z (a solid 7z and a zip) read through the drive
// in pieces, more of them than the cache may hold: each arrives whole (cmp
// against its source), the cache files never hold more than the limit, items
// held open are never dropped (a read that needs their room is refused until
// one closes), and an item larger than the whole cache is refused with EFBIG
// and a logged message naming it.
TEST(ImageFileSystemArchives, ItemsShareACacheOfBoundedSize) {
    constexpr int64_t kLimit = 600000;
    const struct {
        const char* name;
        const char* archive;
    } rows[] = {{"7z", "t.7z"}, {"zip", "t.zip"}};
    app::InstallReaders();
    const uint64_t previousLimit = containers::archive::SetArchiveCacheLimit(kLimit);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        qvtest::RunOk("cd " + dir.path() + " && mkdir src out tmp && cd src && head -c 300000 /dev/urandom > a.bin" +
                      " && head -c 200000 /dev/urandom > b.bin && head -c 250000 /dev/urandom > c.bin" +
                      " && yes 'some text' | head -c 100000 > d.txt && head -c 700000 /dev/urandom > big.bin" +
                      " && 7z a -bd -bso0 ../" + row.archive + " a.bin b.bin c.bin d.txt big.bin");
        foundation::DeleteTempWorkFolder();
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        {
            image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / row.archive), false, true, false));
            ASSERT_TRUE(doc);
            ImageFileSystem fs(std::move(doc));
            int64_t most = 0;
            const auto readWhole = [&](uint64_t handle) {
                std::string data;
                std::string piece(65536, '\0');
                for (int64_t at = 0;; at += int64_t(piece.size())) {
                    const int n = fs.Read(handle, piece.data(), piece.size(), at);
                    most = std::max(most, HeldDeletedBytes(dir / "tmp"));
                    if (n <= 0) return n == 0 ? data : std::string("failed");
                    data.append(piece.data(), size_t(n));
                }
                return data;
            };
            const auto readAndCompare = [&](const std::string& name) {
                uint64_t handle = 0;
                ASSERT_EQ(fs.Open(("/" + name).c_str(), O_RDONLY, handle), 0);
                const std::string data = readWhole(handle);
                fs.Release(handle);
                qvtest::WriteFileBytes(dir / ("out/" + name), data.data(), data.size());
                qvtest::RunOk("cmp " + (dir / ("src/" + name)) + " " + (dir / ("out/" + name)));
            };
            // Each in turn, then backwards: every later item pushes earlier ones out.
            for (const char* name : {"a.bin", "b.bin", "c.bin", "d.txt", "c.bin", "b.bin", "a.bin"})
                readAndCompare(name);
            EXPECT_GT(most, 0);

            // a and c held open fill the cache: b waits for one of them to close.
            uint64_t a = 0, b = 0, c = 0;
            ASSERT_EQ(fs.Open("/a.bin", O_RDONLY, a), 0);
            ASSERT_EQ(fs.Open("/c.bin", O_RDONLY, c), 0);
            char byte = 0;
            EXPECT_EQ(fs.Read(a, &byte, 1, 0), 1);
            EXPECT_EQ(fs.Read(c, &byte, 1, 0), 1);
            ASSERT_EQ(fs.Open("/b.bin", O_RDONLY, b), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(fs.Read(b, &byte, 1, 0), -EFBIG);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("\"b.bin\" does not fit"), std::string::npos);
            fs.Release(a);
            EXPECT_EQ(readWhole(b).size(), 200000u);
            fs.Release(b);
            fs.Release(c);

            uint64_t big = 0;
            ASSERT_EQ(fs.Open("/big.bin", O_RDONLY, big), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(fs.Read(big, &byte, 1, 0), -EFBIG);
            EXPECT_EQ(fs.Read(big, &byte, 1, 100), -EFBIG);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find("\"big.bin\" is larger than the 600000 bytes"), std::string::npos) << log;
            EXPECT_EQ(log.find("is larger", log.find("is larger") + 1), std::string::npos) << "logged once per open file";
            fs.Release(big);
            EXPECT_LE(most, kLimit);
        }
        foundation::DeleteTempWorkFolder();
        ::unsetenv("TMPDIR");
    }
    containers::archive::SetArchiveCacheLimit(previousLimit);
    app::UninstallReaders();
}

// Symbolic links of every reader whose items carry a link's target, each
// archive or volume made by its own tool: the drive shows them as links
// (lstat's type and size) with the targets the extraction writes, one
// pointing outside the drive among them, as text and never followed; a
// regular file beside them stays one.
TEST(ImageFileSystemLinks, LinksAreShownAsTheExtractionWritesThem) {
    struct Row {
        const char* name;
        const char* image;
        const char* make;   // run in the test folder; the tree is in src
    };
    const Row rows[] = {
        {"tar", "t.tar", "tar -cf t.tar -C src ."},
        {"cpio", "t.cpio", "cd src && find . | cpio -o -H newc --quiet > ../t.cpio"},
        {"zip", "t.zip", "cd src && zip -q -y -r ../t.zip ."},
        {"7z", "t.7z", "cd src && 7z a -bd -bso0 -snl ../t.7z ."},
        {"ext2", "e.img",
         "mke2fs -q -t ext2 -b 1024 -d src e.img 4M"
         " && printf '\\125\\252' | dd of=e.img bs=1 seek=510 conv=notrunc 2>/dev/null"},
        {"WIM", "w.wim", "wimlib-imagex capture src w.wim --norpfix >/dev/null"},
    };
    // A short target, one past the 60 bytes ext2 keeps in the inode, and one
    // that leaves the drive.
    const std::string deep = "sub/" + std::string(70, 'd') + "/../../file.txt";
    const struct {
        const char* name;
        std::string target;
    } links[] = {{"near", "file.txt"}, {"far", deep}, {"outside", "/etc/passwd"}};
    app::InstallReaders();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        std::string make = "mkdir -p " + (dir / "src/sub") + " && cd " + (dir / "src") + " && printf text > file.txt";
        for (const auto& link : links) make += " && ln -s " + qvtest::ShellQuote(link.target) + " " + link.name;
        qvtest::RunOk(make + " && cd " + dir.path() + " && " + row.make);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / row.image), false, true, false));
        ASSERT_TRUE(doc);
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(dir / "out");
        request.allFiles = true;
        ASSERT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr), 1);
        ImageFileSystem fs(std::move(doc));
        struct stat st {};
        ASSERT_EQ(fs.GetAttr("/file.txt", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        char buffer[4096];
        EXPECT_EQ(fs.ReadLink("/file.txt", buffer, sizeof buffer), -EINVAL);
        for (const auto& link : links) {
            SCOPED_TRACE(link.name);
            const std::string path = std::string("/") + link.name;
            ASSERT_EQ(fs.GetAttr(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(st.st_size, off_t(link.target.size()));
            ASSERT_EQ(fs.ReadLink(path.c_str(), buffer, sizeof buffer), 0);
            EXPECT_EQ(std::string(buffer), link.target);
            EXPECT_EQ(qvtest::RunOk("readlink " + qvtest::ShellQuote(dir / ("out/" + std::string(link.name)))),
                      link.target + "\n");
            // readlink(2)'s buffer cut short: what fits, ended.
            ASSERT_EQ(fs.ReadLink(path.c_str(), buffer, 4), 0);
            EXPECT_EQ(std::string(buffer), link.target.substr(0, 3));
        }
    }
    app::UninstallReaders();
}

// The same on a mounted drive, as a program sees it: a tar made by tar and an
// ext2 volume made by mke2fs, each with a link in a folder and one that
// leaves the drive. readlink and stat tell a link, and reading through the
// near one gives the file it names. Real FUSE mounts, in a mount namespace
// of the test's own (it runs itself again under unshare).
TEST(ImageFileSystemLinks, LinksAreLinksOnAMountedDrive) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    if (qvtest::RanInPrivateMounts(120)) return;
    const struct {
        const char* name;
        const char* image;
        const char* make;
    } rows[] = {
        {"tar", "t.tar", "tar -cf t.tar -C src ."},
        {"ext2", "e.img",
         "mke2fs -q -t ext2 -b 1024 -d src e.img 4M"
         " && printf '\\125\\252' | dd of=e.img bs=1 seek=510 conv=notrunc 2>/dev/null"},
    };
    app::InstallReaders();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir dir;
        qvtest::RunOk("mkdir -p " + (dir / "src/sub") + " " + (dir / "drive") + " && cd " + (dir / "src") +
                      " && printf text > sub/file.txt && ln -s file.txt sub/near && ln -s /etc/hostname outside" +
                      " && cd .. && " + row.make);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / row.image), false, true, false));
        ASSERT_TRUE(doc);
        std::unique_ptr<vdrive::MountedDrive> drive =
            vdrive::MountedDrive::Mount(std::make_unique<ImageFileSystem>(std::move(doc)), dir / "drive");
        ASSERT_TRUE(drive);
        EXPECT_EQ(qvtest::RunOk("cd " + (dir / "drive") + " && readlink sub/near outside && stat -c %F sub/near" +
                                " outside sub/file.txt && cat sub/near"),
                  "file.txt\n/etc/hostname\nsymbolic link\nsymbolic link\nregular file\ntext");
        EXPECT_TRUE(drive->Unmount());
    }
    app::UninstallReaders();
}

// One drive's read stops with a status (the reader sets it and waits) while
// another drive serves a read; the reader is a stand-in for a volume's reader
// that fails or is cancelled half-way.
struct StoppedRead {
    int32_t status = 0;
    std::promise<void> stopped;
    std::shared_future<void> mayReturn;
};
StoppedRead* g_stoppedRead = nullptr;

int64_t ReadThatStops(image::ImageContext&, const image::ImageItem&, uint64_t, uint8_t*, uint64_t) {
    foundation::OperationStatus = g_stoppedRead->status;
    foundation::SetLastErrorText(u"stopped on purpose");
    g_stoppedRead->stopped.set_value();
    g_stoppedRead->mayReturn.wait_for(std::chrono::seconds(120));
    return -1;
}

// Two drives served at once, each read on a thread of its own as FUSE serves
// them: while a FAT drive's read stands cancelled or failed, a WIM drive (made
// by wimlib) reads its file whole, as a kind with only a stream is read, which
// stops at a cancel. The WIM bytes come out right, the stopped read fails with
// its own reason, and neither drive's status reaches the helper's own.
TEST(ImageFileSystemConcurrentDrives, OneDrivesFailureOrCancelIsNoOtherDrivesResult) {
    struct Row {
        const char* name;
        int32_t status;
    };
    const Row rows[] = {
        {"cancelled", foundation::kStatusCancelled},
        {"read failed", foundation::kStatusSourceReadFailed},
    };
    app::InstallReaders();
    foundation::ResetProcessStateForTests();
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + dir.path() + " && mkdir t && (head -c 1000000 /dev/urandom; yes hello | head -c 3000000) >"
                  " t/d.bin && wimlib-imagex capture t w.wim --compress=LZX >/dev/null && printf abc > a.txt"
                  " && mkfs.fat -C f.img 1024 >/dev/null && mcopy -i f.img a.txt ::/a.txt");
    const image::ItemReaderEntry wim = image::GetItemReader(image::ItemReaderKind::Wim);
    image::SetItemReader(image::ItemReaderKind::Wim, {nullptr, wim.stream, wim.hold});
    image::SetItemReader(image::ItemReaderKind::Fat, {ReadThatStops, nullptr, nullptr});
    image::DocumentPtr fatDoc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "f.img"), false, true, false));
    image::DocumentPtr wimDoc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "w.wim"), false, true, false));
    ASSERT_TRUE(fatDoc);
    ASSERT_TRUE(wimDoc);
    ImageFileSystem stopping(std::move(fatDoc));
    ImageFileSystem reading(std::move(wimDoc));
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / "t/d.bin");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoppedRead stop;
        stop.status = row.status;
        std::promise<void> release;
        stop.mayReturn = release.get_future().share();
        g_stoppedRead = &stop;
        std::future<void> stopped = stop.stopped.get_future();
        int stoppedResult = 0;
        testing::internal::CaptureStderr();
        std::thread first([&] {
            uint64_t handle = 0;
            if (stopping.Open("/a.txt", O_RDONLY, handle) != 0) return stop.stopped.set_value();
            char byte[3];
            stoppedResult = stopping.Read(handle, byte, sizeof byte, 0);
            stopping.Release(handle);
        });
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        std::string data;
        std::thread second([&] {
            uint64_t handle = 0;
            if (reading.Open("/d.bin", O_RDONLY, handle) != 0) return;
            std::string piece(131072, '\0');
            for (int64_t at = 0;; at += int64_t(piece.size())) {
                const int n = reading.Read(handle, piece.data(), piece.size(), at);
                if (n <= 0) break;
                data.append(piece.data(), size_t(n));
            }
            reading.Release(handle);
        });
        second.join();
        release.set_value();
        first.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(data == std::string(bytes.begin(), bytes.end())) << data.size() << " bytes read";
        EXPECT_EQ(stoppedResult, -EIO);
        EXPECT_NE(log.find("stopped on purpose"), std::string::npos) << log;
        EXPECT_EQ(foundation::OperationStatus, foundation::kStatusNone);
        EXPECT_EQ(foundation::GetLastErrorTextOverride(), u"");
    }
    g_stoppedRead = nullptr;
    app::UninstallReaders();
}

// FUSE serves a drive on several threads, and each request looks its path up
// in the tree: in a folder of more than 32 items the first lookups build the
// folder's name index while others read it. Threads that start together all
// find every item, and a name spelled in another case none (the
// ThreadSanitizer build runs this to show the lookups take the index's lock
// for everything they read).
TEST(ImageFileSystemConcurrentLookups, ThreadsLookUpNamesInALargeFolderAtOnce) {
    app::InstallReaders();
    qvtest::TempDir dir;
    constexpr int kItems = 100;
    qvtest::RunOk("mkdir -p " + (dir / "src/big") + " && cd " + (dir / "src/big") + " && for i in $(seq 1 " +
                  std::to_string(kItems) + "); do printf $i > f$i.txt; done && mkdir -p sub/inner && cd " +
                  (dir / "src") + " && genisoimage -quiet -J -r -o " + (dir / "t.iso") + " .");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "t.iso"), false, true, false));
        ASSERT_TRUE(doc);
        ImageFileSystem fs(std::move(doc));
        constexpr int kThreads = 6;
        std::atomic<int> waiting{kThreads};
        std::atomic<int> found{0}, sized{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Every thread asks at once, each from another item onwards.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                for (int k = 0; k < kItems; ++k) {
                    const int i = (k + t * 17) % kItems + 1;
                    struct stat st {};
                    const std::string path = "/big/f" + std::to_string(i) + ".txt";
                    if (fs.GetAttr(path.c_str(), &st) != 0) continue;
                    found.fetch_add(1);
                    if (st.st_size == off_t(std::to_string(i).size())) sized.fetch_add(1);
                }
                struct stat st {};
                if (fs.GetAttr("/big/sub/inner", &st) == 0 && S_ISDIR(st.st_mode)) found.fetch_add(1);
                // The drive's names are case-sensitive: the index's match
                // without case is looked at and refused.
                if (fs.GetAttr("/big/F1.TXT", &st) == -ENOENT) found.fetch_add(1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(found.load(), kThreads * (kItems + 2));
        EXPECT_EQ(sized.load(), kThreads * kItems);
    }
    app::UninstallReaders();
}

}  // namespace
