/*
 * Writes the document as an MZP archive: one file, a set of volumes, or a stub with the archive
 * behind it. CreateMzpWriter checks the settings, fixes the chunk geometry, the table size and the
 * header length, then opens the output volume set; the container it builds is owned through
 * req.mzpWriter. The Family adapter is how the image core drives a save. Begin writes the stub, a
 * header area of placeholders and, when the table lies behind the header, a zeroed table. Chunks
 * are compressed on several threads, appended through WriteData, and recorded in the packed table
 * through SetChunkSize and SetChunkType. Finish writes the real header, the volume records and the
 * sizes record, and rewrites the table in place.
 */
#include "containers/mzp/mzp_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "codecs/deflate_chain.h"
#include "containers/lzma86/lzma86.h"
#include "containers/mzp/chunk_table.h"
#include "containers/sfx/sfx_settings.h"
#include "containers/sfx/sfx_stub.h"
#include "foundation/byte_order.h"
#include "foundation/operation_status.h"
#include "foundation/settings.h"
#include "foundation/volume_set_services.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "platform/thread_priority.h"

namespace containers {

using namespace mzp;

// The writing state hung off the container. A chunk whose length cannot be stored sets failed, and
// Finish then refuses.
struct MzpWriter {
    int32_t level = 0;
    bool hoist = true;
    bool tableAtEnd = false;
    bool split = false;
    // 0 means each volume fills its disk.
    uint64_t volumeLimit = 0;
    uint32_t maxVolumes = 1;
    bool sfx = false;
    std::vector<uint8_t> commentChain;    // the comment as a deflate-variant chain, empty when none
    SfxHead sfxHead;                      // self-extracting output only

    VolumeSetWriter output;
    std::vector<OutputVolume>& outs() { return output.Volumes(); }
    const std::vector<OutputVolume>& outs() const { return output.Volumes(); }
    uint64_t tableBytes = 0;
    // Chunks are compressed on several threads: what they leave in the
    // header (the CRCs of chunks 0 and 1, the hoisted LZMA header) is set
    // under this lock.
    std::mutex chunkLock;
    // The CRCs of chunks 0 and 1, used at Finish for one bit of the offset field and one bit of
    // the flags.
    uint32_t crc0 = 0, crc1 = 0;
    bool prefixTaken = false;
    std::array<uint8_t, 6> prefix{};
    // A copy of the table that the core stores at the end of the archive; trailingStored is its
    // stored size.
    std::vector<uint8_t> trailing;
    uint32_t trailingStored = 0;
    bool trailingCompressed = false;
    uint32_t entryTableOffset = 0;
    uint32_t entryTableLength = 0;
    bool failed = false;
};

// Defined here, where MzpWriter is complete, so the container's unique_ptr<MzpWriter> can destroy
// it.
MzpContainer::MzpContainer() = default;
MzpContainer::~MzpContainer() = default;

namespace {

constexpr uint32_t kChunkLevel0 = 64 * 1024;
constexpr uint32_t kChunkLevel1 = 512 * 1024;
constexpr uint32_t kChunkLevel2 = 4 * 1024 * 1024;
// The header's flags hold the chunk size in units in 12 bits.
constexpr uint32_t kMaxChunkUnits = 0xFFF;
// The offset field holds the first chunk's offset in 24 bits.
constexpr uint32_t kOffsetLimit = 1u << 24;

using foundation::Refuse;

MzpContainer* WriterOf(image::SaveRequest& req) { return req.mzpWriter.get(); }

// Laid out to match the reader: count at 8, index at 12, the bytes of earlier volumes at 32, this
// volume's size at 40, and the naming-style field at 48.
std::array<uint8_t, kVolumeRecordBytes> VolumeRecord(const MzpWriter& w, size_t index, uint32_t count) {
    std::array<uint8_t, kVolumeRecordBytes> r{};
    foundation::WriteLE32(&r[0], record::kVolume);
    foundation::WriteLE32(&r[4], uint32_t(kVolumeRecordBytes));
    foundation::WriteLE32(&r[8], count);
    foundation::WriteLE32(&r[12], uint32_t(index));
    uint64_t before = 0;
    for (size_t i = 0; i < index; ++i) before += w.outs()[i].size;
    foundation::WriteLE64(&r[32], before);
    foundation::WriteLE64(&r[40], w.outs()[index].size);
    foundation::WriteLE32(&r[48], uint32_t(w.maxVolumes == 999 ? 1 : 0));
    return r;
}

std::vector<uint8_t> VolumeSizesRecord(const MzpWriter& w) {
    // Always sized for maxVolumes entries, so the header length is known before the number of
    // volumes is. The count at 8 is the number written so far.
    std::vector<uint8_t> r(16 + 5 * size_t(w.maxVolumes), 0);
    foundation::WriteLE32(&r[0], record::kVolumeSizes);
    foundation::WriteLE32(&r[4], uint32_t(r.size()));
    foundation::WriteLE32(&r[8], uint32_t(w.outs().size()));
    foundation::WriteLE32(&r[12], 1);
    for (size_t i = 0; i < w.outs().size(); ++i) {
        foundation::WriteLE32(&r[16 + 5 * i], uint32_t(w.outs()[i].size));
        // The fifth byte holds bits 32 to 39. Example: size 0x123456789 is stored as LE32
        // 0x23456789, then 0x01.
        r[16 + 5 * i + 4] = uint8_t(w.outs()[i].size >> 32);
    }
    return r;
}

// Goes through the volume set, which decides where each byte lands and when a new volume opens.
bool Append(MzpContainer& c, const uint8_t* bytes, size_t n) { return c.writer->output.Append(bytes, n); }

// The record that points back from the end of a file holding the stub at
// the entry table and at the archive's base.
std::array<uint8_t, kEndRecordBytes> EndRecord(const MzpContainer& c) {
    std::array<uint8_t, kEndRecordBytes> end{};
    foundation::WriteLE32(&end[0], record::kEnd);
    foundation::WriteLE32(&end[4], uint32_t(kEndRecordBytes));
    foundation::WriteLE32(&end[12], c.writer->entryTableOffset);
    foundation::WriteLE32(&end[16], c.writer->entryTableLength);
    // A 32-bit base; the reader keeps the low 31 bits of it.
    foundation::WriteLE32(&end[20], uint32_t(c.base));
    return end;
}

bool BeginMzpWrite(MzpContainer& c, const image::SaveRequest& req) {
    MzpWriter& w = *c.writer;
    uint64_t at = 0;
    // The stub and its entry table come first; the archive starts at c.base.
    if (w.sfx) {
        if (!WriteSfxHead(w.outs()[0], w.sfxHead)) return false;
        at = c.base;
    }
    std::vector<uint8_t> area(kHeaderBytes, 0);
    // A placeholder header holding only the magic and the header length. Finish writes the real
    // one over it with BuildHeader.
    std::memcpy(area.data(), "MZP", 3);
    foundation::WriteLE32(&area[16], c.header.headerLength);
    if (w.split) {
        // A split header gets an empty volume record with only its type and length, and a sizes
        // record with every size at zero. Finish fills both in. Volume 0's size is zeroed first so
        // the sizes record starts empty.
        const std::array<uint8_t, kVolumeRecordBytes> volume{};
        area.insert(area.end(), volume.begin(), volume.end());
        foundation::WriteLE32(&area[kHeaderBytes], record::kVolume);
        foundation::WriteLE32(&area[kHeaderBytes + 4], uint32_t(kVolumeRecordBytes));
        w.outs()[0].size = 0;
        const std::vector<uint8_t> sizes = VolumeSizesRecord(w);
        area.insert(area.end(), sizes.begin(), sizes.end());
    }
    if (!w.commentChain.empty()) {
        const size_t r = area.size();
        // A 12-byte head whose field at 8 stays zero, which the reader requires, then the deflated
        // comment.
        area.resize(r + 12, 0);
        foundation::WriteLE32(&area[r], record::kComment);
        foundation::WriteLE32(&area[r + 4], uint32_t(12 + w.commentChain.size()));
        area.insert(area.end(), w.commentChain.begin(), w.commentChain.end());
    }
    if (w.sfx) {
        // The reader walks this end record as one more header record, and skips it.
        const auto end = EndRecord(c);
        area.insert(area.end(), end.begin(), end.end());
    }
    // CreateMzpWriter added up the same parts to get headerLength, so any mismatch means the two
    // disagree and the write fails.
    if (area.size() != c.header.headerLength) return false;
    w.outs()[0].size = at;
    if (!Append(c, area.data(), area.size())) return false;
    if (c.header.encryption != 0 &&
        (codecs::AesSetKey(c.key, req.outputPassword.data(), 32) != 0)) return false;
    c.coding.key = c.header.encryption != 0 ? &c.key : nullptr;
    if (!w.tableAtEnd) {
        // A zeroed table stands in until Finish rewrites it with the chunk lengths.
        const std::vector<uint8_t> zeros(size_t(w.tableBytes), 0);
        if (!Append(c, zeros.data(), zeros.size())) return false;
    }
    return true;
}

int FinishMzpWrite(MzpContainer& c) {
    MzpWriter& w = *c.writer;
    if (w.sfx) {
        // Split: volume 0 got its own when volume 1 was opened.
        const auto end = EndRecord(c);
        // The end record goes after the last volume's data, which is where the stub looks for it.
        if (!WriteVolumeAt(w.outs().back(), w.outs().back().size, end.data(), end.size())) return -1;
    }
    uint64_t archiveSize = 0;
    for (const auto& out : w.outs()) archiveSize += out.size;
    Header& h = c.header;
    // With the table at the end, chunks follow the header and the flag marks where the table is;
    // otherwise they start after the table. Bit 24 comes from crc0 - crc1. Example: crc0
    // 0x01000000 and crc1 0 set it.
    h.offsetField = (w.tableAtEnd ? (h.headerLength | kTableAtEnd) : uint32_t(h.headerLength + w.tableBytes)) |
                    kWriterOffsetBits | (((w.crc0 - w.crc1) >> 24) & 1) << 24;
    h.flags = (c.chunkSize / kChunkUnit) | (((w.crc0 + w.crc1) >> 12) & 1) << 12 | kWriterFlagBits;
    // Clears the bits decided below, so only the ones this archive uses end up set.
    h.flags &= ~(kFlagTableCompressed | kFlagHoistedPrefix | (3u << 23));
    if (w.tableAtEnd && w.trailingCompressed) {
        h.flags |= kFlagTableCompressed;
        h.compressedTableSize = w.trailingStored;
    }
    if (w.prefixTaken && w.hoist) {
        h.flags |= kFlagHoistedPrefix;
        h.prefix = w.prefix;
    }
    h.flags |= uint32_t(c.coding.deflateVariant & 3) << 23;
    h.archiveSize = archiveSize;
    const auto bytes = BuildHeader(h);
    if (!WriteVolumeAt(w.outs()[0], c.base, bytes.data(), bytes.size())) return -1;
    if (w.split) {
        const uint32_t count = uint32_t(w.outs().size());
        for (size_t i = 0; i < w.outs().size(); ++i) {
            // Volume 0's record gives the full count; each later volume's record gives its own
            // index + 1. Example: three volumes get 3, 2 and 3.
            const auto rec = VolumeRecord(w, i, i == 0 ? count : uint32_t(i + 1));
            // Volume 0's record follows the header at base; a later volume's record follows its
            // volume header.
            const uint64_t at = i == 0 ? c.base + kHeaderBytes : kVolumeHeaderBytes;
            if (platform::FileWriteAt(w.outs()[i].file, at, rec.data(), rec.size()) != int64_t(rec.size())) return -1;
        }
        const std::vector<uint8_t> sizes = VolumeSizesRecord(w);
        if (platform::FileWriteAt(w.outs()[0].file, c.base + kHeaderBytes + kVolumeRecordBytes, sizes.data(),
                                  sizes.size()) != int64_t(sizes.size()))
            return -1;
    }
    // The table filled in by SetChunkSize goes over the zeroed placeholder behind the header.
    if (!w.tableAtEnd && !w.output.Rewrite(c.base + h.headerLength, c.table.data(), c.table.size())) return -1;
    return 0;
}

class Family final : public image::IContainerWriterFamily {
public:
    bool Create(const image::ImageContext& ctx, image::SaveRequest& req) override {
        // SaveMzpArchive creates the writer beforehand with its own opener. Without one, the
        // single output handle serves every name asked for.
        if (req.mzpWriter) return true;
        // Without a prepared writer: one file, the document's output handle.
        platform::FileHandle out = req.outputHandle.get();
        if (!out) return false;
        return CreateMzpWriter(ctx, req, req.writingPath, [out](std::u16string_view) { return out; });
    }
    bool Begin(const image::ImageContext&, const image::WriterArguments& args) override {
        MzpContainer* c = WriterOf(args.request);
        return c && BeginMzpWrite(*c, args.request);
    }
    void Free(const image::ImageContext&, image::SaveRequest& req) override { req.mzpWriter.Reset(); }
    bool Attached(const image::ImageContext&, const image::SaveRequest& req) const override {
        return bool(req.mzpWriter);
    }
    uint32_t ChunkSectors(const image::ImageContext&, const image::SaveRequest& req) const override {
        return req.mzpWriter ? req.mzpWriter->sectorsPerChunk : 0;
    }
    uint32_t ContainerFormat(const image::ImageContext&, const image::SaveRequest&) const override { return kVersion; }
    int64_t CompressChunk(const image::ImageContext&, image::SaveRequest& req, uint32_t chunkIndex, const uint8_t* sectors,
                          size_t length, uint8_t* output, uint32_t& type) override {
        MzpContainer* c = WriterOf(req);
        if (!c) return -1;
        MzpWriter& w = *c->writer;
        CompressedChunk result;
        // Room for the chunk plus the slack and LZMA header the compressor may add.
        const size_t capacity = length + kChunkSlack + kLzma86HeaderBytes;
        // Each call has its own scratch; the coding and key are only read.
        ChunkWork work;
        if (!containers::CompressChunk(c->coding, w.level != 0, sectors, length, output, capacity, result, work))
            return -1;
        std::lock_guard<std::mutex> hold(w.chunkLock);
        if (result.lzmaHeaderTaken) {
            std::array<uint8_t, 6> prefix;
            std::memcpy(prefix.data(), result.header.data(), prefix.size());
            // The reader rebuilds every hoisted header from the first one;
            // they are all alike, so the order the threads finish in does not
            // change what is kept.
            if (w.prefixTaken && prefix != w.prefix) return -1;
            w.prefix = prefix;
            w.prefixTaken = true;
        }
        if (chunkIndex == 0) w.crc0 = result.crc;
        if (chunkIndex == 1) w.crc1 = result.crc;
        type = result.type;
        // The bytes to append: the skipped prefix plus the stored data.
        return int64_t(result.skip + result.stored);
    }
    bool ConcurrentChunks(const image::ImageContext&, const image::SaveRequest&) const override { return true; }
    bool WriteData(const image::ImageContext&, image::SaveRequest& req, const uint8_t* bytes, size_t length) override {
        MzpContainer* c = WriterOf(req);
        if (!c || !Append(*c, bytes, length)) return false;
        req.bytesWritten += int64_t(length);
        return true;
    }
    void SetChunkSize(const image::ImageContext&, image::SaveRequest& req, uint32_t chunkIndex,
                      uint32_t storedLength) override {
        MzpContainer* c = WriterOf(req);
        if (!c) return;
        // The table stores each length less 5, or less 6 when encrypted.
        const uint32_t less = c->header.encryption != 0 ? 6 : 5;
        const uint64_t value = storedLength >= less ? storedLength - less : 0;
        // A length too short, or too wide for lengthBits, marks the save failed. Example: with 16
        // bits, 70000 less 5 gives 69995, whose bit 16 is set. The entry is still written, masked
        // by SetPackedBits, and Finish refuses.
        if (storedLength < less || (c->lengthBits < 64 && value >> c->lengthBits) != 0) c->writer->failed = true;
        SetPackedBits(c->table, uint64_t(chunkIndex) * (c->lengthBits + c->typeBits), c->lengthBits, value);
    }
    void SetChunkType(const image::ImageContext&, image::SaveRequest& req, uint32_t chunkIndex, uint32_t type) override {
        MzpContainer* c = WriterOf(req);
        if (!c || c->typeBits == 0) return;
        // The type bits follow the length bits. Example: with 16 length bits and 1 type bit, chunk
        // 3's type is at bit 67.
        SetPackedBits(c->table, uint64_t(chunkIndex) * (c->lengthBits + c->typeBits) + c->lengthBits, c->typeBits,
                      type);
    }
    std::vector<uint8_t>* TrailingBlock(const image::ImageContext&, image::SaveRequest& req) override {
        MzpContainer* c = WriterOf(req);
        if (!c || !c->writer->tableAtEnd) return nullptr;
        // The core stores this copy at the end of the archive, compressed when the tunable asks
        // for it, and reports its stored size through SetTrailingStoredLength.
        c->writer->trailing = c->table;
        c->writer->trailingCompressed = req.tunables.compressTrailingBlock;
        return &c->writer->trailing;
    }
    bool ScrambleTrailingBlock(const image::ImageContext&, const image::SaveRequest&) const override { return false; }
    void SetTrailingStoredLength(const image::ImageContext&, image::SaveRequest& req, uint32_t length) override {
        if (MzpContainer* c = WriterOf(req)) c->writer->trailingStored = length;
    }
    void ClearPending(const image::ImageContext&, image::SaveRequest&) override {}
    int Finish(const image::ImageContext&, image::SaveRequest& req) override {
        MzpContainer* c = WriterOf(req);
        if (!c || c->writer->failed) return -1;
        return FinishMzpWrite(*c);
    }
};

// The state is an MzpContainerState with no members of its own, deleted as the container it
// derives from.
void FreeWriter(image::MzpContainerState* state) { delete static_cast<MzpContainer*>(state); }

}  // namespace

bool CreateMzpWriter(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view firstPath,
                     VolumeOpener opener) {
    // The save gives way to the user's other work unless told to run at
    // normal priority (Status flag 0x20000).
    if (!(foundation::GetStatusFlags() & foundation::kStatusNormalPriority)) platform::LowerCurrentThreadPriority();
    const image::WriterTunables& options = req.tunables;
    auto state = std::make_unique<image::MzpContainerState>();
    MzpContainer& c = *state;
    c.ctx = &image::ReadingDocument(ctx);
    c.writer = std::make_unique<MzpWriter>();
    MzpWriter& w = *c.writer;
    // Level 0, 1 or 2 chooses the default chunk size and whether chunks are compressed.
    w.level = std::clamp(req.compressionLevel, 0, 2);
    w.hoist = req.tunables.headerlessChunks;
    w.sfx = req.selfExtracting != 0;
    w.split = req.splitOutput != 0;
    // Level 0, split and self-extracting output keep the table behind the
    // header: at the end it could not be found again.
    w.tableAtEnd = req.tunables.trailingBlock && w.level != 0 && !w.split && !w.sfx;

    const size_t passwordLength = strnlen(req.outputPassword.data(), req.outputPassword.size());
    if (req.passwordEnabled && passwordLength > 256) {
        Refuse(u"The password is too long.");
        return false;
    }
    // Any nonempty password means encryption code 3, a 32-byte key.
    c.header.encryption = req.passwordEnabled && passwordLength > 0 ? 3 : 0;
    req.outputEncrypted = c.header.encryption != 0;
    c.coding.encryptionType = c.header.encryption;
    c.coding.hoisted = w.hoist;
    c.coding.deflateVariant = options.deflateVariant >= 0 ? options.deflateVariant & 3 : 0;
    c.header.level = uint8_t(w.level);

    uint32_t chunk = w.level == 0 ? kChunkLevel0 : w.level == 1 ? kChunkLevel1 : kChunkLevel2;
    // An override applies only at levels 1 and 2 and only to unsplit output.
    if (options.chunkSizeOverride != 0 && w.level != 0 && !w.split) chunk = options.chunkSizeOverride;
    // The size must be a whole number of units, and the unit count must fit the flags' 12 bits.
    if (chunk == 0 || chunk % kChunkUnit != 0 || chunk / kChunkUnit > kMaxChunkUnits) {
        Refuse(u"The chunk size must be a multiple of 16 KB below 64 MB.");
        return false;
    }
    c.chunkSize = chunk;
    c.sectorsPerChunk = chunk / 2048;
    // Example: a 524288-byte chunk needs BitWidth(524287) = 19 bits.
    const uint32_t needed = BitWidth(chunk - 1);
    c.lengthBits = options.lengthBitsOverride != 0 ? options.lengthBitsOverride : needed;
    // A stored chunk may be the chunk plus its CRC and padding: L must hold it.
    if (c.lengthBits < needed || c.lengthBits > 32) {
        Refuse(u"The length bits cannot hold a chunk of this size.");
        return false;
    }
    c.typeBits = options.typeBitsOverride >= 0 ? uint32_t(options.typeBitsOverride) : 1;
    // Without type bits every chunk reads as LZMA: deflate and plain chunks would be misread.
    if (c.typeBits == 0 || c.typeBits > 7) {
        Refuse(u"The type bits must be 1 to 7.");
        return false;
    }
    // The length width is written, less 10, only when it was overridden. Otherwise the reader
    // derives it from the chunk size, as needed was here.
    c.header.bitsByte = uint8_t(c.typeBits | (options.lengthBitsOverride != 0 ? (c.lengthBits - 10) << 3 : 0));

    const int64_t sectors = req.imageSectors;
    if (sectors <= 0) {
        Refuse(u"Nothing to write.");
        return false;
    }
    c.totalSectors = uint64_t(sectors);
    c.header.size = c.totalSectors * 2048;
    c.chunkCount = (c.header.size + chunk - 1) / chunk;
    // Example: 1000 sectors are 2,048,000 bytes. With 524288-byte chunks that is 4 chunks, the
    // last one 475,136 bytes, and a table of 4 × 20 bits = 10 bytes.
    c.lastChunkSize = c.header.size % chunk == 0 ? chunk : uint32_t(c.header.size % chunk);
    w.tableBytes = PackedTableBytes(c.chunkCount, c.lengthBits + c.typeBits);
    try {
        c.table.assign(size_t(w.tableBytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The header length adds up the parts BeginMzpWrite will write, in the same order: volume and
    // sizes records, comment record, end record.
    uint64_t headerLength = kHeaderBytes;
    if (w.split) {
        c.namingStyle = req.volumeNamingStyle;
        w.maxVolumes = MaxVolumes(c.namingStyle);
        // No size (-1, "Autodetect"): each volume fills its disk.
        w.volumeLimit = req.volumeSize > 0 ? uint64_t(req.volumeSize) : 0;
        if (c.namingStyle != 0 && c.namingStyle != 1) {
            Refuse(u"Unknown volume naming style.");
            return false;
        }
        headerLength += kVolumeRecordBytes + 16 + 5 * uint64_t(w.maxVolumes);
    }
    if (ctx.archiveCommentPresent && !ctx.archiveComment.empty()) {
        const size_t n = std::min<size_t>(ctx.archiveComment.size(), kMaxCommentBytes);
        // The output buffer is the capped comment plus spare room for the deflate stream.
        w.commentChain.resize(n + 65536 + 64);
        const int64_t packed = codecs::DeflateCompressBuffer(reinterpret_cast<const uint8_t*>(ctx.archiveComment.data()),
                                                             w.commentChain.data(), n, w.commentChain.size());
        if (packed < 0) return false;
        w.commentChain.resize(size_t(packed));
        headerLength += 12 + w.commentChain.size();
    }
    if (w.sfx) {
        // A program saved again keeps the settings its stub reads.
        std::optional<SfxHead> head = PrepareSfxHead(DocumentSfxSettings(ctx));
        if (!head) {
            Refuse(u"The self-extracting stub Quendravine.SFX cannot be read from the install folder.");
            return false;
        }
        w.sfxHead = std::move(*head);
        w.entryTableOffset = uint32_t(w.sfxHead.EntryTableOffset());
        w.entryTableLength = uint32_t(w.sfxHead.entryTable.size());
        c.base = w.sfxHead.Base();
        headerLength += kEndRecordBytes;
    }
    c.header.headerLength = uint32_t(headerLength);
    // The first chunk's offset has 24 bits.
    if (headerLength + (w.tableAtEnd ? 0 : w.tableBytes) >= kOffsetLimit) {
        Refuse(u"The image is too large for this chunk size.");
        return false;
    }
    // Volume 0 of a self-extracting set holds the stub, its entry table and
    // padding before the archive, and its end record after it.
    const uint64_t stubArea = w.sfx ? w.sfxHead.Base() + kEndRecordBytes : 0;
    // Volume 0 must hold the stub, the header and the table; each later volume must exceed its own
    // header area. The refusal gives the smallest size that works.
    if (w.split && w.volumeLimit != 0 &&
        (w.volumeLimit <= stubArea + headerLength + w.tableBytes || w.volumeLimit <= kLaterVolumeArea)) {
        RefuseVolumeSizeBelow(std::max<uint64_t>(stubArea + headerLength + w.tableBytes, kLaterVolumeArea) + 1, w.sfx);
        return false;
    }
    std::u16string first(firstPath);
    if (w.split) {
        auto name = GetMzpVolumeName(firstPath, c.namingStyle);
        if (!name) return false;
        first = *name;
    }
    VolumeSetLayout layout;
    layout.split = w.split;
    layout.limit = w.volumeLimit;
    layout.maxVolumes = w.maxVolumes;
    layout.laterAreaBytes = kLaterVolumeArea;
    if (w.sfx) {
        // The stub finds the archive from the end of its own file.
        layout.firstTrailerBytes = kEndRecordBytes;
        // c lives on the heap in state, and is then owned by req.mzpWriter, so the references
        // these lambdas capture stay valid as long as the writer.
        layout.firstTrailer = [&c] {
            const auto end = EndRecord(c);
            return std::vector<uint8_t>(end.begin(), end.end());
        };
    }
    layout.nameOf = [&c](uint32_t index) {
        return MzpVolumeNameAt(c.writer->outs()[0].path, c.namingStyle, index);
    };
    // A save that pauses between volumes may change the size as it goes.
    image::SaveRequest* sizes = &req;
    // The size is read again from the request each time a volume opens, so a change made during a
    // pause applies to the next volume.
    layout.limitAfterOpen = [sizes] { return sizes->volumeSize > 0 ? uint64_t(sizes->volumeSize) : uint64_t{0}; };
    // The volume record is filled in when the archive is finished.
    layout.laterArea = [](uint32_t) {
        // Each later volume starts with its header padded to kLaterVolumeArea; FinishMzpWrite
        // later writes the volume record into it.
        const auto head = BuildVolumeHeader();
        std::vector<uint8_t> area(head.begin(), head.end());
        area.resize(kLaterVolumeArea, 0);
        return area;
    };
    if (!w.output.Open(first, std::move(opener), std::move(layout))) return false;
    // Ownership passes to the request only once the output is open; on any earlier return, state
    // frees the container.
    req.mzpWriter.Attach(state.release(), FreeWriter);
    return true;
}

image::IContainerWriterFamily& MzpWriterFamily() {
    // One shared adapter; every call takes its state from the request it is given.
    static Family family;
    return family;
}

std::vector<std::u16string> MzpWrittenVolumes(const image::SaveRequest& req) {
    std::vector<std::u16string> names;
    // Empty when no writer exists; otherwise the paths of the volumes opened so far.
    if (req.mzpWriter && req.mzpWriter->writer)
        for (const auto& out : req.mzpWriter->writer->outs()) names.push_back(out.path);
    return names;
}

}  // namespace containers
