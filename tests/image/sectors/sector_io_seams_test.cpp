// Sector I/O through the services of other parts (containers, the composed
// image, the deflate variant), with a fake in their place: the container reader
// error policy, the container writer family's chunk collection and switches,
// compose output, the bypass of the composed read, and the output size limit.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/build/composed_image.h"
#include "image/sectors/writer_switches.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "image/sectors/container_services.h"
#include "image/sectors/format_table.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/sectors/raw_sectors.h"
#include "image/sectors/sector_io.h"
#include "image/sectors/sector_writers.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace image {
namespace {

using Bytes = std::vector<uint8_t>;
// Size in bytes of one user-data sector; every buffer, offset and pattern in this file is counted
// in whole sectors of this size.
constexpr size_t kS = 2048;

// Builds count sectors of deterministic bytes from the first sector number, the sector index and
// the byte's offset mod 251, so reads that start at different sectors give different contents.
// Example: byte 0 of Pattern(1003, 2) is uint8_t(1003 * 31) = uint8_t(31093) = 117.
Bytes Pattern(int32_t first, int32_t count) {
    Bytes b(size_t(count) * kS);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(first * 31 + int32_t(i / kS) * 7 + int32_t(i % 251));
    return b;
}

// Container writer family that records every call instead of building a container; the tests read
// its counters and vectors afterwards to see in what order and with what sizes the sector writer
// drove it.
class FakeFamily : public IContainerWriterFamily {
public:
    // Attaches only when createOk is true, so with createOk false Attached keeps answering false
    // after the failed Create.
    bool Create(const ImageContext&, SaveRequest&) override { ++created; attached = createOk; return createOk; }
    bool Begin(const ImageContext&, const WriterArguments&) override { ++begun; return true; }
    void Free(const ImageContext&, SaveRequest&) override { attached = false; }
    bool Attached(const ImageContext&, const SaveRequest&) const override { return attached; }
    // Fixed chunks of 4 sectors, so a 10-sector save splits into chunks of 4, 4 and 2 sectors.
    uint32_t ChunkSectors(const ImageContext&, const SaveRequest&) const override { return 4; }
    uint32_t ContainerFormat(const ImageContext&, const SaveRequest&) const override { return format; }
    // Records the chunk index and its uncompressed byte length, then writes a 14-byte 0xEE header
    // followed by the sector bytes unchanged and returns length + 14. The output buffer must hold
    // at least length + 14 bytes.
    int64_t CompressChunk(const ImageContext&, SaveRequest&, uint32_t chunkIndex, const uint8_t* sectors, size_t length,
                          uint8_t* output, uint32_t& type) override {
        chunks.push_back({chunkIndex, length});
        // "Compressed" = a 14-byte header, then the bytes as they are.
        std::memset(output, 0xEE, 14);
        std::memcpy(output + 14, sectors, length);
        type = chunkIndex % 2;   // chunk 0 and 2 of type 0
        return int64_t(length + 14);
    }
    // Keeps a copy of every block in call order: the chunk data first, then the trailing block if
    // the writer sends one.
    bool WriteData(const ImageContext&, SaveRequest&, const uint8_t* bytes, size_t length) override {
        writes.emplace_back(bytes, bytes + length);
        return true;
    }
    void SetChunkSize(const ImageContext&, SaveRequest&, uint32_t chunk, uint32_t length) override {
        sizes.push_back({chunk, length});
    }
    void SetChunkType(const ImageContext&, SaveRequest&, uint32_t chunk, uint32_t type) override {
        types.push_back({chunk, type});
    }
    // Hands out the family's own vector, {1, 2, 3, 4, 5} unless a test changes it, so a test can
    // compare the last write with it, either raw or transformed.
    std::vector<uint8_t>* TrailingBlock(const ImageContext&, SaveRequest&) override { return &trailing; }
    bool ScrambleTrailingBlock(const ImageContext&, const SaveRequest&) const override { return scramble; }
    void SetTrailingStoredLength(const ImageContext&, SaveRequest&, uint32_t length) override { trailingStored = length; }
    void ClearPending(const ImageContext&, SaveRequest&) override { ++cleared; }
    int Finish(const ImageContext&, SaveRequest&) override { ++finished; return 0; }

    bool createOk = true;
    bool attached = false;
    // Reported container format; the parameterized cases overwrite it before any write.
    uint32_t format = 0x110;
    bool scramble = false;
    int created = 0, begun = 0, cleared = 0, finished = 0;
    uint32_t trailingStored = 0;
    // One (chunk index, uncompressed length in bytes) pair per CompressChunk call.
    std::vector<std::pair<uint32_t, size_t>> chunks;
    std::vector<Bytes> writes;
    std::vector<std::pair<uint32_t, uint32_t>> sizes, types;
    Bytes trailing = Bytes{1, 2, 3, 4, 5};
};

// One object implements the composed-image, chunk-image and container interfaces, so a single
// instance can sit behind all three seams; the chunked and chunk-image reads always answer 0
// sectors.
class FakeServices : public IComposedImageServices, public IChunkImageServices, public IContainerServices {
public:
    int32_t ReadChunkedSectors(ImageContext&, int32_t, uint8_t*, int32_t) override { return 0; }
    int32_t ReadChunkImageSectors(ImageContext&, int32_t, uint8_t*, int32_t) override { return 0; }
    // Answers with Pattern(first + 1000, count), which differs from the file bytes a test writes
    // with Pattern(0, 8), so the caller can tell which path served a read; composedReads counts
    // the calls.
    int32_t ReadComposedSectors(ImageContext&, int32_t first, uint8_t* buffer, int32_t count) override {
        ++composedReads;
        const Bytes p = Pattern(first + 1000, count);
        std::memcpy(buffer, p.data(), p.size());
        return count;
    }
    // Appends every byte it receives to composed and ignores the sector number, so a test compares
    // the concatenation of all writes with its input.
    bool AppendComposedSectors(const ImageContext&, ComposedImage&, int32_t, const uint8_t* bytes,
                               size_t length) override {
        composed.insert(composed.end(), bytes, bytes + length);
        return true;
    }
    // Notes the requested kind, then fails with -1 for any sector at or beyond failFrom; below it
    // copies Pattern(sector, 1). With failFrom 5, a read of sectors 2 to 9 gets 2, 3 and 4, then
    // fails.
    int CopyContainerSector(ContainerKind kind, ImageContext&, uint32_t sector, uint8_t* destination) override {
        lastKind = kind;
        if (int32_t(sector) >= failFrom) return -1;
        const Bytes p = Pattern(int32_t(sector), 1);
        std::memcpy(destination, p.data(), kS);
        return 0;
    }
    // Returns the same family for every kind after noting the kind, so counters collect across
    // kinds.
    IContainerWriterFamily* ContainerWriter(ContainerKind kind) override {
        lastKind = kind;
        return &family;
    }
    // Returns 0 when output cannot hold length + 1 bytes. Example: {1, 2, 3, 4, 5} becomes {5, 4,
    // 3, 2, 1, 0x99}, six bytes.
    size_t DeflateCompressBlock(const uint8_t* input, size_t length, uint8_t* output, size_t capacity) override {
        // Stands for the deflate variant: the block reversed, plus one byte.
        if (length + 1 > capacity) return 0;
        for (size_t i = 0; i < length; ++i) output[i] = input[length - 1 - i];
        output[length] = 0x99;
        return length + 1;
    }

    FakeFamily family;
    ContainerKind lastKind = ContainerKind::Xdi;
    // 1 << 30 lies far past any sector the tests read, so container copies succeed unless a test
    // lowers it.
    int32_t failFrom = 1 << 30;
    int composedReads = 0;
    Bytes composed;
};

// The fake behind all three seams for a scope.
struct Installed {
    // The same pointer goes to all three setters, so calls through any seam reach one FakeServices
    // and its single FakeFamily.
    explicit Installed(FakeServices& services) : composed(&services), chunks(&services), containers(&services) {}
    foundation::ScopedServices<SetComposedImageServices> composed;
    foundation::ScopedServices<SetChunkImageServices> chunks;
    foundation::ScopedServices<SetContainerServices> containers;
};

// Resets process-wide state before and after each test, so status and error text from one test do
// not carry into the next; ui_ captures message boxes and is declared before scopedUi_, so it
// exists when its address is handed over.
class SectorSeams : public ::testing::Test {
protected:
    void SetUp() override { foundation::ResetProcessStateForTests(); }
    void TearDown() override { foundation::ResetProcessStateForTests(); }
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> scopedUi_{&ui_};
};

// With no services installed, a container read returns 0 sectors, sets the image-read status and
// shows one box of the path, a blank line and the archive error; a container write returns 0 and
// sets the write-failed status.
TEST_F(SectorSeams, ContainersAnswerNotAvailableUntilInstalled) {
    auto ctx = std::make_unique<ImageContext>();
    ctx->formatCode = format_code::kDaa;
    ctx->endSector = 100;
    ctx->imagePath = u"/x/image.daa";
    Bytes buf(2 * kS);
    EXPECT_EQ(ReadImageSectors(*ctx, 0, buf.data(), 2), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusImageReadError);
    ASSERT_EQ(ui_.Boxes().size(), 1u);
    EXPECT_EQ(ui_.Boxes()[0].request.text, u"/x/image.daa\r\n\r\nError reading archive. ");

    // Only the status is reset; the box list keeps the read's box, so the write's box is at index
    // 1.
    foundation::ResetOperationStatus();
    SaveRequest req;
    req.outputFormat = format_code::kMzp;
    EXPECT_EQ(WriteImageSectors(*ctx, 0, buf.data(), 2, WriterArguments{req}), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusWriteFailed);
    ASSERT_EQ(ui_.Boxes().size(), 2u);
    EXPECT_NE(ui_.Boxes()[1].request.text.find(u"Failed writing archive."), std::u16string::npos);
}

// For each container code the reader copies sector by sector through CopyContainerSector and must
// report how many came back before the first failure, and must pick the container kind matching
// the format code.
TEST_F(SectorSeams, ContainerReaderStopsAtTheFirstFailure) {
    FakeServices services;
    Installed installed(services);
    services.failFrom = 5;
    for (int32_t code : {format_code::kDaa, format_code::kMzp, format_code::kXdi}) {
        foundation::ResetOperationStatus();
        auto ctx = std::make_unique<ImageContext>();
        ctx->formatCode = code;
        ctx->endSector = 100;
        // Even with quietReads set, the failure further down is expected to set the image-read
        // status and the archive error text.
        ctx->quietReads = 1;
        // Eight sectors of room so the second, failing read of 8 sectors fits.
        Bytes buf(8 * kS);
        EXPECT_EQ(ReadImageSectors(*ctx, 0, buf.data(), 4), 4);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(Bytes(buf.begin() + i * kS, buf.begin() + (i + 1) * kS) == Pattern(i, 1)) << i;
        // Sectors 2, 3 and 4 copy; sector 5 is at failFrom, so the count is 3 and the sectors
        // after the failure are not tried.
        EXPECT_EQ(ReadImageSectors(*ctx, 2, buf.data(), 8), 3);
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusImageReadError);
        EXPECT_EQ(foundation::GetLastErrorTextOverride(), u"Error reading archive. ");
        EXPECT_EQ(services.lastKind, code == format_code::kDaa   ? ContainerKind::Daa
                                     : code == format_code::kMzp ? ContainerKind::Mzp
                                                                 : ContainerKind::Xdi);
    }
}

// With composedRead set, a default read goes to the composed service, while ImageSource::Stored
// reads the file bytes directly and leaves the flag and the composed read count alone.
TEST_F(SectorSeams, ComposedReadAndItsStoredBypass) {
    FakeServices services;
    Installed installed(services);
    qvtest::TempDir dir;
    const Bytes stored = Pattern(0, 8);
    qvtest::WriteFileBytes(dir / "s.iso", stored.data(), stored.size());
    auto ctx = std::make_unique<ImageContext>();
    ctx->imageHandle.reset(platform::FileOpenUtf8(dir / "s.iso", platform::FileAccess::Read,
                                                  platform::FileDisposition::OpenExisting));
    ctx->formatCode = format_code::kIso;
    ctx->endSector = 8;
    ctx->composedRead = 1;
    Bytes buf(2 * kS);
    ASSERT_EQ(ReadImageSectors(*ctx, 3, buf.data(), 2), 2);
    // Pattern(1003, 2) because the service adds 1000 to the first sector, 3.
    EXPECT_TRUE(buf == Pattern(1003, 2));
    ASSERT_EQ(ReadImageSectors(*ctx, 3, buf.data(), 2, ImageSource::Stored), 2);
    // The stored read returns file bytes at offset 3 * 2048.
    EXPECT_EQ(std::memcmp(buf.data(), stored.data() + 3 * kS, 2 * kS), 0);
    EXPECT_EQ(services.composedReads, 1);
    EXPECT_EQ(ctx->composedRead, 1);
}

// With a composed image attached, written sectors are handed to AppendComposedSectors: unchanged
// for ISO output, framed as raw sectors for BIN output.
TEST_F(SectorSeams, ComposeOutputAppendsSectorsAndFrames) {
    FakeServices services;
    Installed installed(services);
    auto ctx = std::make_unique<ImageContext>();
    const Bytes data = Pattern(0, 3);
    SaveRequest req;
    // Attach takes the new image and the function that frees it, so the request owns the image.
    req.composedImage.Attach(NewComposedImage(*ctx, 0), FreeComposedImage);
    req.outputFormat = format_code::kIso;
    EXPECT_EQ(WriteImageSectors(*ctx, 0, data.data(), 3, WriterArguments{req}), 3);
    EXPECT_TRUE(services.composed == data);
    // Cleared so the BIN write is checked on its own.
    services.composed.clear();
    req.outputFormat = format_code::kBin;
    EXPECT_EQ(WriteImageSectors(*ctx, 5, data.data(), 3, WriterArguments{req}), 3);
    // Three 2048-byte sectors become three raw sectors of kRawSectorSize bytes.
    ASSERT_EQ(services.composed.size(), 3 * kRawSectorSize);
    RawSectorInfo info;
    EXPECT_EQ(CheckRawSector(services.composed.data() + 2 * kRawSectorSize, &info), RawSectorCheck::Ok);
    // The write starts at sector 5, so the third frame carries address 5 + 2 = 7.
    EXPECT_EQ(info.address, 7);
    EXPECT_EQ(foundation::OperationStatus.load(), 0);
}

// One row of the parameterized writer check: output and container formats, the headerless-chunks
// switch, and which effects the writer is expected to show.
struct FamilyCase {
    const char* name;
    int32_t outputFormat;
    uint32_t containerFormat;
    bool switchH;
    bool expectSkip;        // type-0 chunks written without their first 14 bytes
    bool expectTypes;       // SetChunkType called
    bool expectTrailing;    // E: the trailing block is written
};

class ContainerFamily : public SectorSeams, public ::testing::WithParamInterface<FamilyCase> {};

// Writes of 3, 3, 3 and 1 sectors do not line up with the 4-sector chunks; the writer must gather
// them into chunks 0 and 1 and a final 2-sector chunk 2, calling Create and Begin once and
// ClearPending and Finish once.
TEST_P(ContainerFamily, CollectsWholeChunksAndTheShorterLast) {
    const FamilyCase c = GetParam();
    FakeServices services;
    Installed installed(services);
    services.family.format = c.containerFormat;
    auto ctx = std::make_unique<ImageContext>();
    SaveRequest req;
    req.tunables.headerlessChunks = c.switchH;
    req.tunables.trailingBlock = true;
    req.outputFormat = c.outputFormat;
    ctx->endSector = 10;   // chunks of 4: 4 + 4 + 2
    const Bytes data = Pattern(0, 10);
    // s runs 0, 3, 6, 9 with n = 3, 3, 3, 1.
    for (int32_t s = 0; s < 10; s += 3) {
        const int32_t n = std::min(3, 10 - s);
        ASSERT_EQ(WriteImageSectors(*ctx, s, data.data() + size_t(s) * kS, n, WriterArguments{req}), n) << s;
    }
    FakeFamily& f = services.family;
    EXPECT_EQ(f.created, 1);
    EXPECT_EQ(f.begun, 1);
    ASSERT_EQ(f.chunks.size(), 3u);
    EXPECT_EQ(f.chunks[0], (std::pair<uint32_t, size_t>{0, 4 * kS}));
    EXPECT_EQ(f.chunks[1], (std::pair<uint32_t, size_t>{1, 4 * kS}));
    EXPECT_EQ(f.chunks[2], (std::pair<uint32_t, size_t>{2, 2 * kS}));
    Bytes joined;
    // A chunk whose header was skipped is written at exactly its uncompressed length, otherwise 14
    // bytes longer; the header is dropped before joining. The fake gives type 0 to even chunks, so
    // only chunks 0 and 2 can be skipped, and the size reported to SetChunkSize must match the
    // bytes written.
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& w = f.writes[i];
        const bool skipped = c.expectSkip && i % 2 == 0;
        ASSERT_EQ(w.size(), f.chunks[i].second + (skipped ? 0 : 14)) << i;
        joined.insert(joined.end(), w.begin() + (skipped ? 0 : 14), w.end());
        EXPECT_EQ(f.sizes[i].second, uint32_t(w.size()));
    }
    // With headers removed, the chunk writes put back together must equal the input in order.
    EXPECT_TRUE(joined == data);
    EXPECT_EQ(f.types.size(), c.expectTypes ? 3u : 0u);
    // With a trailing block there is a fourth write after the three chunk writes.
    EXPECT_EQ(f.writes.size(), c.expectTrailing ? 4u : 3u);
    if (c.expectTrailing) {
        EXPECT_EQ(f.writes[3], (Bytes{1, 2, 3, 4, 5}));
    }
    EXPECT_EQ(f.cleared, 1);
    EXPECT_EQ(f.finished, 1);
    EXPECT_EQ(foundation::OperationStatus.load(), 0);
}

// Daa with 0x110 and the switch on skips headers; without the switch it does not; 0x100 neither
// skips nor sets types; Mzp skips for any container format value; Xdi sets types but writes no
// trailing block.
INSTANTIATE_TEST_SUITE_P(
    Writers, ContainerFamily,
    ::testing::Values(FamilyCase{"Daa110", format_code::kDaa, 0x110, true, true, true, true},
                      FamilyCase{"Daa110NoH", format_code::kDaa, 0x110, false, false, true, true},
                      FamilyCase{"Daa100", format_code::kDaa, 0x100, true, false, false, true},
                      FamilyCase{"MzpAnyFormat", format_code::kMzp, 0x999, true, true, true, true},
                      FamilyCase{"Xdi", format_code::kXdi, 0x110, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With trailingBlock and compressTrailingBlock set and the family asking for scrambling, the
// trailing block goes through DeflateCompressBlock, is scrambled and is written after the single
// chunk; the stored length recorded is the compressed length.
TEST_F(SectorSeams, TrailingBlockCompressedAndScrambled) {
    FakeServices services;
    Installed installed(services);
    services.family.scramble = true;
    auto ctx = std::make_unique<ImageContext>();
    SaveRequest req;
    req.tunables.trailingBlock = true;
    req.tunables.compressTrailingBlock = true;
    req.outputFormat = format_code::kDaa;
    ctx->endSector = 1;
    const Bytes data = Pattern(0, 1);
    ASSERT_EQ(WriteImageSectors(*ctx, 0, data.data(), 1, WriterArguments{req}), 1);
    const Bytes packed = {5, 4, 3, 2, 1, 0x99};   // the fake's "compression"
    Bytes expected(packed.size());
    // ~6 truncated to a byte is 0xF9.
    const uint8_t notLength = uint8_t(~uint32_t(packed.size()));
    // Each compressed byte is XORed with that value and i * 7 is added mod 256: byte 0 is 5 ^ 0xF9
    // = 0xFC; byte 1 is (4 ^ 0xF9) + 7 = 0xFD + 7 = 0x104, which truncates to 0x04.
    for (size_t i = 0; i < packed.size(); ++i) expected[i] = uint8_t((packed[i] ^ notLength) + 7 * i);
    ASSERT_EQ(services.family.writes.size(), 2u);
    EXPECT_EQ(services.family.writes[1], expected);
    // The compressed length, 6, is recorded, not the 5 raw bytes.
    EXPECT_EQ(services.family.trailingStored, uint32_t(packed.size()));
}

// A Create that fails makes the Xdi write return 0 with the write-failed status.
TEST_F(SectorSeams, CreateFailureAndOutputSizeLimit) {
    FakeServices services;
    Installed installed(services);
    services.family.createOk = false;
    auto ctx = std::make_unique<ImageContext>();
    SaveRequest req;
    req.outputFormat = format_code::kXdi;
    ctx->endSector = 4;
    const Bytes data = Pattern(0, 2);
    EXPECT_EQ(WriteImageSectors(*ctx, 0, data.data(), 2, WriterArguments{req}), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusWriteFailed);

    // A save past 2^60 bytes with the limit set fails without writing.
    foundation::ResetOperationStatus();
    qvtest::TempDir dir;
    auto iso = std::make_unique<ImageContext>();
    SaveRequest isoReq;
    isoReq.outputHandle.reset(platform::FileOpenUtf8(dir / "o.iso", platform::FileAccess::ReadWrite,
                                                     platform::FileDisposition::CreateAlways));
    isoReq.outputFormat = format_code::kIso;
    isoReq.outputSizeLimit = 1;
    // 2048 bytes below the limit: one sector would still fit, but the two-sector write would pass
    // it, so the whole write is refused and not even the first sector goes out.
    isoReq.bytesWritten = int64_t(kOutputSizeLimitBytes) - 2048;
    const size_t boxes = ui_.Boxes().size();
    EXPECT_EQ(WriteImageSectors(*iso, 7, data.data(), 2, WriterArguments{isoReq}), 0);
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusWriteFailed);
    // The refusal shows no box; only the status records it.
    EXPECT_EQ(ui_.Boxes().size(), boxes);
    // The output file stays empty.
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "o.iso").size(), 0u);
}

}  // namespace
}  // namespace image
