/*
 * Opens an XDI image for reading and serves its blocks and sectors. OpenXdi checks the header by
 * CRC, unpacks the comment, maps part files onto one joint address space by their shares, derives
 * the block geometry, loads the bit-packed table and places the blocks. AttachXdi then hangs the
 * result on the document. Every archive read goes through ReadArchive, which opens later parts on
 * demand and keeps at most one of them open. An encrypted image is unlocked only by a password
 * whose key decodes block 0.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/crc32.h"
#include "codecs/deflate_chain.h"
#include "containers/mzp/chunk_table.h"
#include "containers/mzp/mzp_format.h"
#include "containers/xdi/xdi_container.h"
#include "containers/xdi/xdi_volume_services.h"
#include "foundation/byte_order.h"
#include "foundation/name_lookup.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"

namespace containers {
namespace {

constexpr uint64_t kMaxBlocks = uint64_t(1) << 31;
// Each AskForPassword call allows this many tries, and a wrong, empty or overlong entry uses one
// up.
constexpr int kPasswordAttempts = 3;

bool ReadAt(platform::FileHandle file, uint64_t offset, uint8_t* out, size_t n) {
    return file && foundation::ReadFileAtCount(file, out, offset, n) == int64_t(n);
}

// Key length for encryption types 1 to 3 is 16, 24 or 32 (type 3 gives 8 + 24). Any other type
// gets 0, which SetXdiPassword refuses.
int KeyLength(uint8_t encryption) { return encryption >= 1 && encryption <= 3 ? 8 + 8 * encryption : 0; }

// The header is taken by value, so zeroing the CRC field leaves the caller's copy intact. The CRC
// covers the whole header with that field zero, the way the writer stamps it.
bool HeaderCrcMatches(std::vector<uint8_t> header) {
    // The main header and a part header keep their CRC at the same place.
    static_assert(xdi_header::kCrc == xdi_part::kCrc);
    const uint32_t stored = foundation::ReadLE32(&header[xdi_header::kCrc]);
    std::memset(&header[xdi_header::kCrc], 0, 4);
    return codecs::Crc32(header.data(), header.size()) == stored;
}

// The name is made from part 0's path once and kept in the part. The result is null when the name
// cannot be made (index 99 and up), or when neither the case-insensitive open nor OpenXdiPartFile
// gives a file.
platform::FileHandle OpenPartFile(XdiContainer& c, size_t n) {
    MzpVolume& v = c.parts[n];
    if (v.path.empty()) {
        auto name = GetXdiPartName(c.parts[0].path, uint32_t(n));
        if (!name) return nullptr;
        v.path = *name;
    }
    platform::FileHandle file = foundation::OpenFileForRead(foundation::ResolvePathNoCase(v.path));
    if (!file) file = OpenXdiPartFile(&c, int32_t(n));
    return file;
}

// Reads n bytes of the joint address space, crossing part boundaries as needed. Example: part 0
// shares 1000 bytes and 100 bytes are read from offset 950, so 50 come from part 0 and 50 from
// part 1 just past its header. lastError is 2 for an unmapped offset or a short read, and 1 for a
// part that will not open.
bool ReadArchive(XdiContainer& c, uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        MzpVolume* v = nullptr;
        size_t index = 0;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            if (offset >= c.parts[i].shareStart && offset - c.parts[i].shareStart < c.parts[i].shareBytes) {
                v = &c.parts[i];
                index = i;
                break;
            }
        }
        if (!v) {
            c.lastError = 2;
            return false;
        }
        // Every later part is closed before one opens, so at most one later part is open at a
        // time.
        if (!v->Handle()) {
            for (size_t i = 1; i < c.parts.size(); ++i) c.parts[i].file.reset();
            v->file.reset(OpenPartFile(c, index));
            if (!v->file) {
                c.lastError = 1;
                return false;
            }
        }
        const uint64_t within = offset - v->shareStart;
        const size_t take = size_t(std::min<uint64_t>(n, v->shareBytes - within));
        if (foundation::ReadFileAtCount(v->Handle(), out, v->dataOffset + within, take) != int64_t(take)) {
            c.lastError = 2;
            return false;
        }
        offset += take;
        out += take;
        n -= take;
    }
    return true;
}

// Part files map by their shares: the first its whole size, each later one its size
// less its 40-byte header. Each later part's header is checked first.
bool SetUpParts(XdiContainer& c, uint16_t count, uint64_t firstSize, uint64_t fileSize, std::u16string_view path) {
    // A count of 0 is a single file: its whole size is the share, starting at offset 0.
    if (count == 0) {
        MzpVolume& v = c.parts.emplace_back();
        v.size = fileSize;
        v.shareBytes = fileSize;
        return true;
    }
    if (count > kXdiMaxParts) return false;
    // A first part that says it is larger than its file is cut short. Its
    // declared size still places the later parts' shares; what it lacks fails
    // to read, and is told.
    if (firstSize > fileSize) {
        c.firstVolumeDeclared = firstSize;
        c.firstVolumeHeld = fileSize;
    }
    c.parts.reserve(count);
    MzpVolume& first = c.parts.emplace_back();
    first.path.assign(path);
    first.size = firstSize;
    first.shareBytes = firstSize;
    uint64_t start = firstSize;
    // Each later part is opened, checked and closed again; ReadArchive reopens it when a read
    // reaches its share.
    for (uint16_t n = 1; n < count; ++n) {
        c.parts.emplace_back();
        MzpVolume& v = c.parts.back();
        v.file.reset(OpenPartFile(c, n));
        if (!v.file) return false;
        std::vector<uint8_t> head(kXdiPartHeaderBytes);
        if (!ReadAt(v.file.get(), 0, head.data(), head.size()) || !IsXdiMagic(head.data(), head.size()) ||
            foundation::ReadLE32(&head[xdi_part::kHeaderLength]) != kXdiPartHeaderBytes || !HeaderCrcMatches(head))
            return false;
        v.size = foundation::ReadLE64(&head[xdi_part::kFileBytes]);
        const int64_t held = foundation::GetFileSize64(v.file.get());
        // Example: a part declaring 1000040 bytes shares 1000000 of them, starting where the
        // previous share ended.
        if (v.size <= kXdiPartHeaderBytes || held < 0 || v.size > uint64_t(held)) return false;
        v.shareBytes = v.size - kXdiPartHeaderBytes;
        v.dataOffset = kXdiPartHeaderBytes;
        v.shareStart = start;
        start += v.shareBytes;
        v.file.reset();
    }
    return true;
}

// A password counts only if block 0 decodes with its key. A failed try clears the key, the set
// flag and the error before the next one, and a cancelled prompt stops at once.
bool AskForPassword(image::ImageContext& ctx, XdiContainer& c) {
    for (int attempt = 0; attempt < kPasswordAttempts; ++attempt) {
        if (!image::AskPassword(&ctx, nullptr)) return false;
        const char* text = ctx.outputPassword.data();
        const size_t length = strnlen(text, ctx.outputPassword.size());
        if (length == 0 || length > kXdiMaxPasswordBytes) continue;
        if (SetXdiPassword(c, text) && ReadXdiBlock(c, 0) != nullptr) return true;
        c.passwordSet = false;
        c.coding.key = nullptr;
        c.lastError = 0;
    }
    return false;
}

}  // namespace



bool IsXdiMagic(const uint8_t* bytes, size_t length) {
    return length >= xdi_header::kMagicBytes &&
           std::memcmp(bytes + xdi_header::kMagic, xdi_header::kMagicText, xdi_header::kMagicBytes) == 0;
}

// Returns null, without telling the user, for anything that is not a sound XDI header. From the
// geometry checks on, damage is told through refused. A newer version or unknown encryption still
// yields a container, marked unsupportedVersion. The caller keeps the file, and part 0 only
// borrows it.
XdiContainer* OpenXdi(image::ImageContext& ctx, std::u16string_view path, platform::FileHandle file) {
    const int64_t signedSize = foundation::GetFileSize64(file);
    if (signedSize < int64_t(kXdiHeaderBytes)) return nullptr;
    const uint64_t fileSize = uint64_t(signedSize);
    try {
        uint8_t fixed[kXdiHeaderBytes];
        if (!ReadAt(file, 0, fixed, sizeof fixed) || !IsXdiMagic(fixed, sizeof fixed)) return nullptr;
        namespace f = xdi_header;
        const uint32_t headerLength = foundation::ReadLE32(fixed + f::kHeaderLength);
        // The declared header length must cover the fixed fields and stay within both 8 MiB and
        // the file.
        if (headerLength < kXdiHeaderBytes || headerLength > kXdiMaxHeaderBytes || headerLength > fileSize)
            return nullptr;
        std::vector<uint8_t> header(headerLength);
        if (!ReadAt(file, 0, header.data(), header.size()) || !HeaderCrcMatches(header)) return nullptr;
        auto c = std::make_unique<XdiContainer>();
        c->ctx = &ctx;
        c->headerLength = headerLength;
        c->version = foundation::ReadLE32(&header[f::kVersion]);
        c->encryption = header[f::kEncryption];
        const uint32_t units = foundation::ReadLE32(&header[f::kBlockUnits]) & 0xFFF;
        const uint32_t commentAt = foundation::ReadLE32(&header[f::kCommentOffset]);
        const uint32_t commentBytes = foundation::ReadLE32(&header[f::kCommentBytes]);
        const uint64_t size = foundation::ReadLE64(&header[f::kImageBytes]);
        c->archiveSize = foundation::ReadLE64(&header[f::kArchiveBytes]);
        c->level = header[f::kLevel];
        const uint8_t bits = header[f::kTableBits];
        const uint16_t partCount = foundation::ReadLE16(&header[f::kPartCount]);
        const uint64_t firstPartSize = foundation::ReadLE64(&header[f::kFirstPartBytes]);
        // Header checks come before any part is opened.
        if (commentAt != 0) {
            // The comment must lie inside the header after the fixed fields, be at least 4 bytes
            // long, and open with a 32-bit value within the MZP comment limit.
            if (commentAt < kXdiHeaderBytes || commentAt > headerLength || commentBytes > headerLength - commentAt ||
                commentBytes < 4 || foundation::ReadLE32(&header[commentAt]) > mzp::kMaxCommentBytes)
                return nullptr;
            std::vector<uint8_t> text;
            if (codecs::InflateBuffer(&header[commentAt], commentBytes, text, nullptr) != 0) return nullptr;
            c->commentBytes.assign(text.begin(), text.end());
        }
        if (partCount > kXdiMaxParts) return nullptr;
        if (!SetUpParts(*c, partCount, firstPartSize, fileSize, path)) return nullptr;
        c->parts[0].path.assign(path);
        c->parts[0].borrowed = file;
        if (c->version != f::kCurrentVersion || c->encryption > 3) {
            c->unsupportedVersion = true;
            return c.release();
        }
        // A single file that holds less than the header declares was cut
        // short (a download that stopped).
        const bool cut = partCount == 0 && c->archiveSize > fileSize;
        // Past here a file cut short that cannot be read is refused saying
        // what it lacks; other damage as before.
        const auto refused = [&](std::u16string cutText) -> XdiContainer* {
            // For a first part shorter than it declares, the text is replaced by what the archive
            // lacks. An empty text refuses with no message.
            if (c->firstVolumeDeclared != 0) cutText = ArchiveDamageText(*c);
            if (!cutText.empty()) image::RefuseDamaged(ctx, std::move(cutText));
            return nullptr;
        };
        // A zero unit count would make the block size 0, and the divisions below would then divide
        // by zero.
        if (units == 0 || size % 2048 != 0) return refused({});
        c->chunkSize = units * mzp::kChunkUnit;
        c->sectorsPerChunk = c->chunkSize / 2048;
        c->totalSectors = size / 2048;
        // Example: a 100 KiB image in 64 KiB blocks gives 2 blocks, the last one 36 KiB.
        c->chunkCount = (size + c->chunkSize - 1) / c->chunkSize;
        c->lastChunkSize = size % c->chunkSize == 0 ? c->chunkSize : uint32_t(size % c->chunkSize);
        // The top five bits, when set, give the length width less 10 (6 gives 16). The writer
        // leaves them 0, so the width then follows the block size.
        c->lengthBits = (bits >> 3) != 0 ? (bits >> 3) + 10 : BitWidth(c->chunkSize - 1);
        c->typeBits = bits & 7;
        const uint64_t archiveBytes = c->parts.back().shareStart + c->parts.back().shareBytes;
        // The writer stores lengths less 5 (6 when enciphered), so each block takes at least 5
        // bytes. A cut file is spared this bound.
        if (c->lengthBits > 32 || c->totalSectors > uint64_t(INT32_MAX) || c->chunkCount > kMaxBlocks ||
            (c->chunkCount * 5 > archiveBytes && !cut))
            return refused({});
        const uint64_t tableBytes = PackedTableBytes(c->chunkCount, c->lengthBits + c->typeBits);
        if (headerLength + tableBytes > archiveBytes)
            return refused(cut ? image::CutTableText(headerLength, tableBytes, archiveBytes) : std::u16string());
        // Later parts may be missing until asked for: memory follows the bytes read.
        if (!ReadTableGrowing(c->table, headerLength, tableBytes,
                              [&](uint64_t offset, uint8_t* out, size_t n) { return ReadArchive(*c, offset, out, n); }))
            return refused({});
        const uint32_t firstBlock = foundation::ReadLE32(&header[f::kFirstBlock]) & 0xFFFFFF;
        if (firstBlock < headerLength + tableBytes) return refused({});
        if (!PlaceArchiveChunks(*c, firstBlock, archiveBytes, c->encryption != 0, cut)) return refused({});
        c->coding.encryptionType = c->encryption;
        c->coding.deflateVariant = 0;
        c->coding.hoisted = false;
        // Four blocks are cached; if the cache cannot be made, the open fails without a message.
        c->cache = codecs::CreateChunkCache(4);
        if (!c->cache) return nullptr;
        // A refused password still returns the container, marked passwordRefused.
        if (c->encryption != 0 && !AskForPassword(ctx, *c)) c->passwordRefused = true;
        return c.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CloseXdi(XdiContainer* c) { delete c; }

int SetXdiPassword(XdiContainer& c, const char* password) {
    const int length = KeyLength(c.encryption);
    if (length == 0 || !password || strnlen(password, kXdiMaxPasswordBytes + 1) > kXdiMaxPasswordBytes) return 0;
    if (codecs::AesSetKey(c.key, password, length) != 0) return 0;
    c.coding.key = &c.key;
    c.passwordSet = true;
    return 1;
}

// Takes no lock, unlike CopyXdiSector. The flag tells FetchArchiveChunk that the image is
// enciphered and no key is set.
const uint8_t* ReadXdiBlock(XdiContainer& c, uint64_t n) {
    return FetchArchiveChunk(c, n, c.encryption != 0 && !c.passwordSet,
                             [&](uint64_t offset, uint8_t* out, size_t bytes) { return ReadArchive(c, offset, out, bytes); });
}

int CopyXdiSector(XdiContainer& c, uint32_t sector, uint8_t* destination) {
    // Sector copies are serialized because reads reopen part handles held in the container.
    std::lock_guard<std::mutex> guard(c.lock);
    return CopyArchiveSector(c, sector, destination, c.encryption != 0 && !c.passwordSet,
                             [&](uint64_t offset, uint8_t* out, size_t bytes) { return ReadArchive(c, offset, out, bytes); });
}

namespace {
void FreeReader(image::XdiContainerState* state) { CloseXdi(state); }
}  // namespace

// On success the container is attached with FreeReader as its release. A split set reports part
// 0's declared size as the volume size, and the compression level is capped at 2.
int AttachXdi(image::ImageContext& ctx) {
    XdiContainer* c = OpenXdi(ctx, ctx.imagePath, ctx.imageHandle.get());
    if (!c) return -1;
    ctx.xdiReader.Attach(static_cast<image::XdiContainerState*>(c), FreeReader);
    if (!c->commentBytes.empty()) {
        ctx.archiveComment = c->commentBytes;
        ctx.archiveCommentPresent = 1;
    }
    if (c->parts.size() > 1) {
        ctx.splitOutput = 1;
        ctx.volumeSize = int64_t(c->parts[0].size);
    }
    ctx.compressionLevel = std::min<int32_t>(c->level, 2);
    ctx.formatCode = image::format_code::kXdi;
    return 0;
}

}  // namespace containers
