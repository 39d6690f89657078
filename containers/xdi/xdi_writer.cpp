/*
 * Writes an XDI image through the sector writer's family interface. CreateXdiWriter fixes the
 * block geometry from the compression level, sizes the packed table and the header (with a
 * deflated comment), and opens the volume set. Begin then appends a placeholder header and a
 * zeroed table. Compressed blocks are appended next, while SetChunkSize and SetChunkType fill the
 * table in memory. Finish writes the real main header, each later part's header and the table over
 * the placeholders, unless a length that did not fit its field has marked the writer failed.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/crc32.h"
#include "codecs/deflate_chain.h"
#include "containers/lzma86/lzma86.h"
#include "containers/mzp/chunk_table.h"
#include "containers/mzp/mzp_format.h"
#include "containers/volume_set_writer.h"
#include "containers/xdi/xdi_container.h"
#include "foundation/byte_order.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/volume_names.h"
#include "foundation/volume_set_services.h"
#include "image/build/image_save.h"
#include "image/build/image_build.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/iso/iso_layout.h"
#include "platform/text.h"

namespace containers {

// Holds the state of one save. failed is set by SetChunkSize and checked by Finish, and partLimit
// stays UINT64_MAX unless the output is split.
struct XdiWriter {
    bool split = false;
    uint64_t partLimit = UINT64_MAX;
    std::vector<uint8_t> commentChain;
    VolumeSetWriter output;
    std::vector<OutputVolume>& outs() { return output.Volumes(); }
    const std::vector<OutputVolume>& outs() const { return output.Volumes(); }
    uint64_t tableBytes = 0;
    bool failed = false;
};

XdiContainer::XdiContainer() = default;
XdiContainer::~XdiContainer() = default;

namespace {

// Block sizes for compression levels 0, 1 and 2; each is a whole number of 2048-byte sectors.
constexpr uint32_t kBlockLevel0 = 64 * 1024;
constexpr uint32_t kBlockLevel1 = 512 * 1024;
constexpr uint32_t kBlockLevel2 = 4 * 1024 * 1024;

constexpr std::u16string_view kPartExtensions[] = {u"xdi"};
// Both styles number parts by a part word, in 2 and 3 digits. Names are made with the first style,
// and FindFirstXdiPart accepts either.
constexpr foundation::VolumeStyle kPartStyles[] = {
    {foundation::VolumeNumbering::PartWord, 2, 1, kPartExtensions},
    {foundation::VolumeNumbering::PartWord, 3, 1, kPartExtensions},
};

using foundation::Refuse;

XdiContainer* WriterOf(image::SaveRequest& req) { return req.xdiWriter.get(); }

// Built at finish, when sizes are final: the bytes-before field sums the earlier volumes' whole
// file sizes, headers included. The vector starts zeroed and the CRC goes in last, so the CRC is
// computed with its own field zero, as HeaderCrcMatches checks.
std::vector<uint8_t> PartHeader(const XdiWriter& w, size_t index) {
    namespace f = xdi_part;
    std::vector<uint8_t> h(f::kBytes, 0);
    std::memcpy(&h[f::kMagic], xdi_header::kMagicText, xdi_header::kMagicBytes);
    foundation::WriteLE32(&h[f::kHeaderLength], uint32_t(f::kBytes));
    foundation::WriteLE32(&h[f::kVersion], xdi_header::kCurrentVersion);
    foundation::WriteLE32(&h[f::kMark], f::kMarkWritten);
    foundation::WriteLE32(&h[f::kDataOffset], uint32_t(f::kBytes));
    uint64_t before = 0;
    for (size_t i = 0; i < index; ++i) before += w.outs()[i].size;
    foundation::WriteLE64(&h[f::kBytesBefore], before);
    foundation::WriteLE64(&h[f::kFileBytes], w.outs()[index].size);
    foundation::WriteLE32(&h[f::kCrc], codecs::Crc32(h.data(), h.size()));
    return h;
}

// Every append goes through the volume set, which opens a new part when the limit is reached.
bool Append(XdiContainer& c, const uint8_t* bytes, size_t n) { return c.writer->output.Append(bytes, n); }

// Appends a header of the final length that holds only the magic and the length, then a zeroed
// table, so blocks start at headerLength + tableBytes as Finish records. The key length 32 matches
// what the reader uses for encryption type 3.
bool BeginXdiWrite(XdiContainer& c, const image::SaveRequest& req) {
    XdiWriter& w = *c.writer;
    std::vector<uint8_t> head(c.headerLength, 0);
    std::memcpy(&head[xdi_header::kMagic], xdi_header::kMagicText, xdi_header::kMagicBytes);
    foundation::WriteLE32(&head[xdi_header::kHeaderLength], c.headerLength);
    if (!Append(c, head.data(), head.size())) return false;
    if (c.encryption != 0 && codecs::AesSetKey(c.key, req.outputPassword.data(), 32) != 0) return false;
    c.coding.key = c.encryption != 0 ? &c.key : nullptr;
    const std::vector<uint8_t> zeros(size_t(w.tableBytes), 0);
    return Append(c, zeros.data(), zeros.size());
}

// archiveSize sums every volume's file size, part headers included. The part count is 0 for
// unsplit output, so the reader maps the one file whole.
int FinishXdiWrite(XdiContainer& c) {
    XdiWriter& w = *c.writer;
    uint64_t archiveSize = 0;
    for (const auto& out : w.outs()) archiveSize += out.size;
    namespace f = xdi_header;
    std::vector<uint8_t> h(c.headerLength, 0);
    std::memcpy(&h[f::kMagic], xdi_header::kMagicText, xdi_header::kMagicBytes);
    foundation::WriteLE32(&h[f::kHeaderLength], c.headerLength);
    foundation::WriteLE32(&h[f::kVersion], f::kCurrentVersion);
    foundation::WriteLE32(&h[f::kSplit], w.split ? 1 : 0);
    foundation::WriteLE32(&h[f::kFirstBlock], uint32_t(c.headerLength + w.tableBytes));
    h[f::kEncryption] = c.encryption;
    foundation::WriteLE32(&h[f::kBlockUnits], c.chunkSize / mzp::kChunkUnit);
    if (!w.commentChain.empty()) {
        // The deflated comment goes right after the fixed fields.
        foundation::WriteLE32(&h[f::kCommentOffset], uint32_t(f::kBytes));
        foundation::WriteLE32(&h[f::kCommentBytes], uint32_t(w.commentChain.size()));
        std::memcpy(&h[f::kBytes], w.commentChain.data(), w.commentChain.size());
    }
    foundation::WriteLE64(&h[f::kImageBytes], c.totalSectors * 2048);
    foundation::WriteLE64(&h[f::kArchiveBytes], archiveSize);
    h[f::kLevel] = c.level;
    // Only the type width goes here, which leaves the length bits 0, so the reader derives the
    // length width from the block size.
    h[f::kTableBits] = uint8_t(c.typeBits);
    foundation::WriteLE16(&h[f::kPartCount], w.split ? uint16_t(w.outs().size()) : 0);
    foundation::WriteLE64(&h[f::kFirstPartBytes], w.outs()[0].size);
    foundation::WriteLE32(&h[f::kCrc], codecs::Crc32(h.data(), h.size()));
    // Headers are written straight into each volume at offset 0. The table goes in by its joint
    // offset, whichever volume holds it.
    if (platform::FileWriteAt(w.outs()[0].file, 0, h.data(), h.size()) != int64_t(h.size())) return -1;
    for (size_t i = 1; i < w.outs().size(); ++i) {
        const std::vector<uint8_t> part = PartHeader(w, i);
        if (platform::FileWriteAt(w.outs()[i].file, 0, part.data(), part.size()) != int64_t(part.size())) return -1;
    }
    return w.output.Rewrite(c.headerLength, c.table.data(), c.table.size()) ? 0 : -1;
}

class Family final : public image::IContainerWriterFamily {
public:
    bool Create(const image::ImageContext& ctx, image::SaveRequest& req) override {
        // A writer already made by SaveXdiImage is kept. Otherwise the opener hands back the
        // request's output handle whatever name it is given.
        if (req.xdiWriter) return true;
        platform::FileHandle out = req.outputHandle.get();
        if (!out) return false;
        return CreateXdiWriter(ctx, req, req.writingPath, [out](std::u16string_view) { return out; });
    }
    bool Begin(const image::ImageContext&, const image::WriterArguments& args) override {
        XdiContainer* c = WriterOf(args.request);
        return c && BeginXdiWrite(*c, args.request);
    }
    void Free(const image::ImageContext&, image::SaveRequest& req) override { req.xdiWriter.Reset(); }
    bool Attached(const image::ImageContext&, const image::SaveRequest& req) const override {
        return bool(req.xdiWriter);
    }
    uint32_t ChunkSectors(const image::ImageContext&, const image::SaveRequest& req) const override {
        return req.xdiWriter ? req.xdiWriter->sectorsPerChunk : 0;
    }
    uint32_t ContainerFormat(const image::ImageContext&, const image::SaveRequest&) const override { return 1; }
    int64_t CompressChunk(const image::ImageContext&, image::SaveRequest& req, uint32_t, const uint8_t* sectors,
                          size_t length, uint8_t* output, uint32_t& type) override {
        XdiContainer* c = WriterOf(req);
        if (!c) return -1;
        CompressedChunk result;
        // The output buffer is taken to hold the input plus the slack and an LZMA86 header. The
        // returned count includes the skipped bytes.
        if (!containers::CompressChunk(c->coding, c->level != 0, sectors, length, output,
                                       length + kChunkSlack + kLzma86HeaderBytes, result, c->work))
            return -1;
        type = result.type;
        return int64_t(result.skip + result.stored);
    }
    bool WriteData(const image::ImageContext&, image::SaveRequest& req, const uint8_t* bytes, size_t length) override {
        XdiContainer* c = WriterOf(req);
        if (!c || !Append(*c, bytes, length)) return false;
        // Counts only the block data handed in here, not the header or the table.
        req.bytesWritten += int64_t(length);
        return true;
    }
    void SetChunkSize(const image::ImageContext&, image::SaveRequest& req, uint32_t index, uint32_t storedLength) override {
        XdiContainer* c = WriterOf(req);
        if (!c) return;
        // Lengths are stored less 5, or less 6 when enciphered. A shorter length, or one too wide
        // for lengthBits, marks the save failed. Example: with 16 length bits, a stored 65541
        // bytes gives 65536, which needs 17 bits.
        const uint32_t less = c->encryption != 0 ? 6 : 5;
        const uint64_t value = storedLength >= less ? storedLength - less : 0;
        if (storedLength < less || (value >> c->lengthBits) != 0) c->writer->failed = true;
        // Entry i starts at bit i × (length width + type width), with the length first. Example:
        // widths 16 and 1, entry 3: the length is at bit 51 and the type at bit 67.
        SetPackedBits(c->table, uint64_t(index) * (c->lengthBits + c->typeBits), c->lengthBits, value);
    }
    void SetChunkType(const image::ImageContext&, image::SaveRequest& req, uint32_t index, uint32_t type) override {
        XdiContainer* c = WriterOf(req);
        if (!c) return;
        SetPackedBits(c->table, uint64_t(index) * (c->lengthBits + c->typeBits) + c->lengthBits, c->typeBits, type);
    }
    // XDI has no trailing block, so these hooks do nothing.
    std::vector<uint8_t>* TrailingBlock(const image::ImageContext&, image::SaveRequest&) override { return nullptr; }
    bool ScrambleTrailingBlock(const image::ImageContext&, const image::SaveRequest&) const override { return false; }
    void SetTrailingStoredLength(const image::ImageContext&, image::SaveRequest&, uint32_t) override {}
    void ClearPending(const image::ImageContext&, image::SaveRequest&) override {}
    int Finish(const image::ImageContext&, image::SaveRequest& req) override {
        XdiContainer* c = WriterOf(req);
        // A failed table entry ends the save before any header is written.
        if (!c || c->writer->failed) return -1;
        return FinishXdiWrite(*c);
    }
};

void FreeWriter(image::XdiContainerState* state) { delete static_cast<XdiContainer*>(state); }

}  // namespace

std::u16string GetXdiFirstPartName(std::u16string_view path) { return foundation::FirstVolumeName(path, kPartStyles[0]); }

std::optional<std::u16string> GetXdiPartName(std::u16string_view first, uint32_t n) {
    // Parts 0 to 98 can be named: n = 98 gives a name, n = 99 gives none.
    if (n + 1 > kXdiMaxParts) return std::nullopt;
    return foundation::VolumeName(first, kPartStyles[0], n);
}

// The writer numbers parts in two digits; three are taken too, as MZP volumes.
std::u16string FindFirstXdiPart(std::u16string_view name) { return foundation::FirstVolumeOf(name, kPartStyles); }

image::IContainerWriterFamily& XdiWriterFamily() {
    static Family family;
    return family;
}

bool CreateXdiWriter(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view firstPath,
                     std::function<platform::FileHandle(std::u16string_view)> opener) {
    // The container lives on the heap and is attached only after the volume set opens; any earlier
    // return frees it.
    auto state = std::make_unique<image::XdiContainerState>();
    XdiContainer& c = *state;
    c.ctx = &image::ReadingDocument(ctx);
    c.writer = std::make_unique<XdiWriter>();
    XdiWriter& w = *c.writer;
    c.level = uint8_t(std::clamp(req.compressionLevel, 0, 2));
    const size_t passwordLength = strnlen(req.outputPassword.data(), req.outputPassword.size());
    // A password over 64 bytes is refused. An enabled but empty password writes an image without
    // encryption.
    if (req.passwordEnabled && passwordLength > kXdiMaxPasswordBytes) {
        Refuse(u"The password of an XDI image is at most 64 bytes.");
        return false;
    }
    c.encryption = req.passwordEnabled && passwordLength > 0 ? 3 : 0;
    req.outputEncrypted = c.encryption != 0;
    c.coding.encryptionType = c.encryption;
    c.version = 1;
    c.chunkSize = c.level == 0 ? kBlockLevel0 : c.level == 1 ? kBlockLevel1 : kBlockLevel2;
    c.sectorsPerChunk = c.chunkSize / 2048;
    c.lengthBits = BitWidth(c.chunkSize - 1);
    c.typeBits = 1;
    // The build's image size takes precedence over the document's end sector.
    const int32_t sectors = req.imageSectors > 0 ? req.imageSectors : ctx.endSector;
    if (sectors <= 0) {
        Refuse(u"Nothing to write.");
        return false;
    }
    c.totalSectors = uint64_t(sectors);
    const uint64_t size = c.totalSectors * 2048;
    c.chunkCount = (size + c.chunkSize - 1) / c.chunkSize;
    c.lastChunkSize = size % c.chunkSize == 0 ? c.chunkSize : uint32_t(size % c.chunkSize);
    w.tableBytes = PackedTableBytes(c.chunkCount, c.lengthBits + c.typeBits);
    c.table.assign(size_t(w.tableBytes), 0);
    uint64_t headerLength = kXdiHeaderBytes;
    if (ctx.archiveCommentPresent && !ctx.archiveComment.empty()) {
        const size_t n = std::min<size_t>(ctx.archiveComment.size(), mzp::kMaxCommentBytes);
        // The deflate buffer leaves room for a comment that does not shrink. A failed deflate
        // fails the save without a message.
        w.commentChain.resize(n + 65536 + 64);
        const int64_t packed = codecs::DeflateCompressBuffer(reinterpret_cast<const uint8_t*>(ctx.archiveComment.data()),
                                                             w.commentChain.data(), n, w.commentChain.size());
        if (packed < 0) return false;
        w.commentChain.resize(size_t(packed));
        headerLength += w.commentChain.size();
    }
    c.headerLength = uint32_t(headerLength);
    // The first block's offset has 24 bits.
    if (headerLength + w.tableBytes >= (1u << 24)) {
        Refuse(u"The image is too large for this block size.");
        return false;
    }
    w.split = req.splitOutput != 0;
    if (w.split) {
        // No size (-1, "Autodetect"): the part fills its disk.
        w.partLimit = req.volumeSize > 0 ? uint64_t(req.volumeSize) : 0;
        // A part limit must leave volume 0 room past the header and table, and leave a later part
        // room past its header. The least size offered is one byte more than the larger of the
        // two.
        if (w.partLimit != 0 && (w.partLimit <= headerLength + w.tableBytes || w.partLimit <= kXdiPartHeaderBytes)) {
            RefuseVolumeSizeBelow(std::max<uint64_t>(headerLength + w.tableBytes, kXdiPartHeaderBytes) + 1, false);
            return false;
        }
    }
    VolumeSetLayout layout;
    layout.split = w.split;
    layout.limit = w.partLimit;
    layout.maxVolumes = kXdiMaxParts;
    // A later part's header is written when the image is finished.
    layout.laterAreaBytes = kXdiPartHeaderBytes;
    // Capturing c by reference is valid because the container stays at its heap address once
    // attached.
    layout.nameOf = [&c](uint32_t index) { return GetXdiPartName(c.writer->outs()[0].path, index); };
    if (!w.output.Open(firstPath, std::move(opener), std::move(layout))) return false;
    req.xdiWriter.Attach(state.release(), FreeWriter);
    return true;
}

int SaveXdiImage(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view path,
                 std::function<platform::FileHandle(std::u16string_view)> opener,
                 foundation::ProgressCallbacks* progress) {
    // Frees the XDI writer and the image writer on every return, including a failed or cancelled
    // save.
    struct Release {
        image::SaveRequest& req;
        ~Release() {
            req.xdiWriter.Reset();
            image::FreeImageWriter(req);
        }
    } release{req};
    // The build has set the request's image size by the time the writer is made.
    return image::SaveThroughWriter(
        ctx, req, path, image::format_code::kXdi,
        [&](image::ImageBuild&) { return CreateXdiWriter(ctx, req, path, std::move(opener)); }, progress);
}

}  // namespace containers
