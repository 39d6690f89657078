// The streams the library reads and writes through: seeks as its writers
// really use them, reads capped per call, volumes, and short sources.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "containers/archive/arc_streams.h"
#include "foundation/operation_status.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace containers::archive {
namespace {

// The stream and file openers in these tests take UTF-16 paths, so each UTF-8 test path passes
// through here first.
std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

TEST(ArcStreams, SeekRows) {
    // In each row, origin 0 counts from the start, 1 from current and 2 from end. With current 5
    // and end 100, an offset of -10 from the end gives 90. Seeking past the end is allowed (120).
    // A result below zero is refused with kNegativeSeek: 5 - 6 would be -1. Origin 3 is refused as
    // kInvalidFunction.
    const struct {
        uint64_t current, end;
        int64_t offset;
        uint32_t origin;
        bool ok;
        uint64_t result;
        HResult error;
    } rows[] = {
        {5, 100, 10, 0, true, 10, kOk},
        {5, 100, 10, 1, true, 15, kOk},
        {5, 100, -10, 2, true, 90, kOk},           // the ZIP writer seeks from the end
        {5, 100, 20, 2, true, 120, kOk},
        {5, 100, -6, 1, false, 0, kNegativeSeek},  // never a wrapped position
        {5, 100, -101, 2, false, 0, kNegativeSeek},
        {5, 100, 0, 3, false, 0, kInvalidFunction},
    };
    for (const auto& row : rows) {
        // Only result is checked on success and only error on failure, so each starts at a value
        // the call must overwrite to match.
        uint64_t result = 0;
        HResult error = kOk;
        EXPECT_EQ(ComputeSeek(row.current, row.end, row.offset, row.origin, result, error), row.ok);
        if (row.ok) EXPECT_EQ(result, row.result);
        else EXPECT_EQ(error, row.error);
    }
}

TEST(ArcStreams, FileInputReadsAtMostFourMebibytesPerCall) {
    qvtest::TempDir dir;
    // The file is 10 MiB (10485760 bytes), more than twice the 4 MiB one Read may return.
    qvtest::RunOk("head -c 10485760 /dev/urandom > " + dir / "big");
    HResult error = kFail;
    ComRef in = OpenFileInStream(U(dir / "big"), &error);
    ASSERT_TRUE(in);
    std::vector<uint8_t> buffer(10485760);
    uint32_t got = 0;
    // The single Read is offered the whole 10 MiB buffer yet returns 4194304 bytes (4 << 20),
    // without failing.
    ASSERT_EQ(in.Table<InStreamVtbl>().sequential.Read(in.get(), buffer.data(), uint32_t(buffer.size()), &got), kOk);
    EXPECT_EQ(got, 4u << 20);
    // Seek with a null position pointer, as the 7z writer passes.
    ASSERT_EQ(in.Table<InStreamVtbl>().Seek(in.get(), 0, 0, nullptr), kOk);
    // ReadStreamFull takes the wanted count in n and leaves the count read there. It keeps reading
    // past the 4 MiB cap until all 10 MiB from offset 0 are in the buffer.
    uint64_t n = buffer.size();
    ASSERT_EQ(ReadStreamFull(in.get(), buffer.data(), n), kOk);
    EXPECT_EQ(n, buffer.size());
    EXPECT_EQ(buffer, qvtest::ReadFileBytes(dir / "big"));
    // The size comes through a separately queried interface and must equal the file length,
    // 10485760.
    ComRef size = in.Query(kIidStreamGetSize);
    ASSERT_TRUE(size);
    uint64_t total = 0;
    ASSERT_EQ(size.Table<StreamGetSizeVtbl>().GetSize(size.get(), &total), kOk);
    EXPECT_EQ(total, buffer.size());
    EXPECT_TRUE(in.Query(kIidSequentialInStream));
    EXPECT_FALSE(in.Query(kIidOutStream));
    HResult missing = kOk;
    // A missing file gives a null stream and reports its error through the out parameter,
    // converted by FromWin32.
    EXPECT_FALSE(OpenFileInStream(U(dir / "none"), &missing));
    EXPECT_EQ(missing, FromWin32(2));
}

TEST(ArcStreams, VolumesSplitTheDataAndSeekFromTheirEnd) {
    qvtest::TempDir dir;
    std::vector<platform::FileHandle> files;
    // The volume index v is 0-based while the file names are 1-based: volume 0 is base.1. Each
    // handle is kept in files so the test can close it and count opens.
    auto open = [&](int32_t v) {
        platform::FileHandle f = platform::FileOpen(U(dir / ("base." + std::to_string(v + 1))),
                                                    platform::FileAccess::ReadWrite,
                                                    platform::FileDisposition::CreateAlways);
        files.push_back(f);
        return f;
    };
    // With 1000-byte volumes, 2500 bytes fill base.1 and base.2 and put 500 in base.3.
    ComRef out = MakeOutStream(std::shared_ptr<OutputTarget>(MakeVolumeTarget(1000, open, u"base")), {});
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    uint32_t written = 0;
    const auto& t = out.Table<OutStreamVtbl>();
    ASSERT_EQ(t.sequential.Write(out.get(), data.data(), 2500, &written), kOk);
    EXPECT_EQ(written, 2500u);
    uint64_t at = 0;
    // The end is the total across volumes, so -100 from 2500 gives 2400. Then -3000 would be -500
    // and is refused.
    ASSERT_EQ(t.Seek(out.get(), -100, 2, &at), kOk);
    EXPECT_EQ(at, 2400u);
    ASSERT_EQ(t.Seek(out.get(), -3000, 2, nullptr), kNegativeSeek);
    for (platform::FileHandle f : files) platform::FileClose(f);
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "base.1").size(), 1000u);
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "base.2").size(), 1000u);
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "base.3").size(), 500u);
    EXPECT_EQ(MakeVolumeTarget(0, open, u"zero"), nullptr);

    // The 1025th volume is refused, not a wrapped table. The target holds
    // every volume open: a normal user's session gives 1,024 descriptors
    // unless the process asks for more, as the test does here.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit is raised to 1100 when the hard limit allows it, and the test is skipped
    // otherwise.
    if (limit.rlim_cur < 1100) {
        if (limit.rlim_max < 1100) GTEST_SKIP() << "1,024 volumes need 1,100 open files; the hard limit is " << limit.rlim_max;
        struct rlimit more = limit;
        more.rlim_cur = 1100;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &more), 0);
    }
    // files is cleared so the count below holds only the volumes this second target opens.
    files.clear();
    // One-byte volumes mean 1025 bytes need 1025 volumes. The write fails after exactly 1024 are
    // opened.
    ComRef small = MakeOutStream(std::shared_ptr<OutputTarget>(MakeVolumeTarget(1, open, u"tiny")),
                                 OutStreamOptions{StreamErrorKind::Writing, nullptr, false, false});
    std::vector<uint8_t> many(1025, 1);
    // The status is reset on both sides of the failing write, so no status from earlier or from
    // this failure remains for later code.
    foundation::ResetOperationStatus();
    EXPECT_NE(small.Table<OutStreamVtbl>().sequential.Write(small.get(), many.data(), 1025, nullptr), kOk);
    EXPECT_EQ(files.size(), 1024u);
    for (platform::FileHandle f : files) platform::FileClose(f);
    foundation::ResetOperationStatus();
}

TEST(ArcStreams, ItemInputFailsOnAShortSource) {
    image::DocumentPtr ctx(image::NewArchiveDocument(1));
    ASSERT_TRUE(ctx);
    image::ImageItem* item = image::NewItem();
    ASSERT_NE(item, nullptr);
    item->name = u"short";
    item->size = 10;
    // The item declares 10 bytes but holds 3. A read fails with kFail and sets got to 0,
    // overwriting the 99.
    item->memoryData = {1, 2, 3};   // declares 10, holds 3
    image::LinkItemAtHead(ctx->rootFolder, item);
    ComRef in = MakeImageInStream(*ctx, *item, nullptr);
    uint8_t buffer[16];
    uint32_t got = 99;
    foundation::ResetOperationStatus();
    EXPECT_EQ(in.Table<InStreamVtbl>().sequential.Read(in.get(), buffer, sizeof buffer, &got), kFail);
    EXPECT_EQ(got, 0u);
    foundation::ResetOperationStatus();
    // Filling the data out to 10 bytes lets the same stream read all 10, then 0 at the end.
    // Seeking -4 from the declared end gives 6.
    item->memoryData.resize(10, 9);
    ASSERT_EQ(in.Table<InStreamVtbl>().sequential.Read(in.get(), buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(got, 10u);
    ASSERT_EQ(in.Table<InStreamVtbl>().sequential.Read(in.get(), buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(got, 0u);
    uint64_t at = 0;
    ASSERT_EQ(in.Table<InStreamVtbl>().Seek(in.get(), -4, 2, &at), kOk);
    EXPECT_EQ(at, 6u);
}

}  // namespace
}  // namespace containers::archive
