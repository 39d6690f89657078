/*
 * Opens an MZP archive for reading, either from the start of the file or after a self-extracting
 * stub that an end record at the file's tail points to. OpenMzp finds the base, OpenAt reads the
 * header and its records, maps archive offsets onto one or more volume files, derives the chunk
 * geometry, loads the packed chunk table, places the chunks and, for an encrypted archive, asks
 * for the password. ReadMzpArchive is the byte source behind all of this: it turns an archive
 * offset into a volume and a file offset, opening later volumes only as they are needed.
 * CopyMzpSector serialises readers on the container's lock, because ReadMzpArchive changes which
 * volume files are open.
 */
#include "containers/mzp/mzp_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/deflate_chain.h"
#include "codecs/deflate_decoder.h"
#include "containers/mzp/chunk_table.h"
#include "containers/mzp/mzp_volume_services.h"
#include "foundation/byte_order.h"
#include "foundation/name_lookup.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "platform/last_error.h"

namespace containers {

namespace {

using namespace mzp;

// Only files larger than this are checked for a trailing end record; smaller files open as plain
// archives at offset 0.
constexpr uint64_t kSfxMinFileBytes = 65536;
constexpr uint32_t kMaxLengthBits = 32;
constexpr int kPasswordAttempts = 3;
constexpr size_t kMaxPasswordBytes = 256;
// Upper bound on the declared chunk count, checked before the table's size is trusted.
constexpr uint64_t kMaxChunks = uint64_t(1) << 31;

// Key bytes for each encryption code: 16, 24 or 32, which are the AES key sizes. Any other code
// gives 0, and SetMzpPassword then refuses.
int KeyLength(uint8_t encryption) {
    switch (encryption) {
    case 1: return 16;
    case 2: return 24;
    case 3: return 32;
    default: return 0;
    }
}

// A null handle, a failed read and a short read all give false.
bool ReadAt(platform::FileHandle file, uint64_t offset, uint8_t* out, size_t n) {
    return file && foundation::ReadFileAtCount(file, out, offset, n) == int64_t(n);
}

// Later volumes are found beside the first, whatever the case of their names.
platform::FileHandle OpenVolumeFile(MzpContainer& c, size_t n) {
    // A later volume's name is derived once from the first volume's path and naming style, then
    // cached in v.path.
    MzpVolume& v = c.volumes[n];
    if (v.path.empty()) {
        const std::u16string& first = c.volumes[0].path;
        auto name = MzpVolumeNameAt(first, c.namingStyle, uint32_t(n));
        if (!name) return nullptr;
        v.path = *name;
    }
    // Looks for the name whatever its case first; only when that fails does OpenMzpVolumeFile get
    // its turn.
    platform::FileHandle file = foundation::OpenFileForRead(foundation::ResolvePathNoCase(v.path));
    if (!file) file = OpenMzpVolumeFile(&c, int32_t(n));
    return file;
}

// Returns the volume whose share holds offset. Example: shares [0,1000) and [1000,1500); offset
// 1200 gives index 1. Writing the test as offset - shareStart < shareBytes cannot overflow, and a
// volume with an empty share never matches.
MzpVolume* VolumeFor(MzpContainer& c, uint64_t offset, size_t& index) {
    // Volumes are few; their shares are in rising order.
    for (size_t i = 0; i < c.volumes.size(); ++i) {
        MzpVolume& v = c.volumes[i];
        if (offset >= v.shareStart && offset - v.shareStart < v.shareBytes) {
            index = i;
            return &v;
        }
    }
    return nullptr;
}

std::optional<Header> ReadHeaderAt(platform::FileHandle file, uint64_t base) {
    uint8_t bytes[kHeaderBytes];
    if (!ReadAt(file, base, bytes, sizeof bytes)) return std::nullopt;
    // ParseHeader decides whether the bytes form a header; a short read gives nullopt before it
    // runs.
    return ParseHeader(bytes);
}

// The last record of each type found in the header area, kept whole with its 8-byte head, so
// fields are read at offsets from the record's start.
struct Records {
    std::vector<uint8_t> volume;
    std::vector<uint8_t> sizes;
    std::vector<uint8_t> comment;
};

// Walks the records from base + 77 to base + header length; each record must
// hold its own head and stay inside the area.
bool ReadRecords(platform::FileHandle file, uint64_t base, uint32_t headerLength, Records& out) {
    // The records fill the area between the fixed header and headerLength.
    const uint32_t area = headerLength - uint32_t(kHeaderBytes);
    if (area > kMaxRecordsBytes) return false;
    std::vector<uint8_t> bytes(area);
    if (area != 0 && !ReadAt(file, base + kHeaderBytes, bytes.data(), area)) return false;
    size_t at = 0;
    while (at < area) {
        // Every record starts with a 4-byte type and a 4-byte length that includes the head. A
        // length below 8 would stop the walk from advancing, so it is refused, as is one running
        // past the area. Types not listed here are skipped.
        if (area - at < 8) return false;
        const uint32_t type = foundation::ReadLE32(&bytes[at]);
        const uint32_t length = foundation::ReadLE32(&bytes[at + 4]);
        if (length < 8 || length > area - at) return false;
        const auto first = bytes.begin() + ptrdiff_t(at);
        if (type == record::kVolume) out.volume.assign(first, first + length);
        if (type == record::kVolumeSizes) out.sizes.assign(first, first + length);
        if (type == record::kComment) out.comment.assign(first, first + length);
        at += length;
    }
    return true;
}

// Builds the volume list and each volume's share of the archive. sfxTail is the end record's size
// for a self-extracting file; that record is not part of any share.
bool SetUpVolumes(MzpContainer& c, const Records& r, uint64_t fileSize, uint64_t sfxTail) {
    // Without a volume record, one volume covers the whole file less its tail.
    if (r.volume.empty()) {
        MzpVolume& v = c.volumes.emplace_back();
        v.size = fileSize;
        v.shareBytes = fileSize - sfxTail;
        return true;
    }
    if (r.volume.size() < kVolumeRecordBytes || r.sizes.size() < 16) return false;
    // The volume count sits at offset 8 of the volume record, and the naming style in the low 4
    // bits of offset 48.
    const uint32_t count = foundation::ReadLE32(&r.volume[8]);
    c.namingStyle = int32_t(foundation::ReadLE32(&r.volume[48]) & 0xF);
    if (count == 0 || count > MaxVolumes(c.namingStyle) || (c.namingStyle != 0 && c.namingStyle != 1)) return false;
    // The sizes record must repeat the count, carry 1 at offset 12, and hold 5 bytes per volume
    // from offset 16.
    if (foundation::ReadLE32(&r.sizes[8]) != count || foundation::ReadLE32(&r.sizes[12]) != 1 || r.sizes.size() < 16 + 5 * size_t(count))
        return false;
    c.multiVolume = true;
    uint64_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &r.sizes[16 + 5 * size_t(i)];
        MzpVolume& v = c.volumes.emplace_back();
        // Each size has 40 bits: a little-endian 32-bit low part, then one high byte. Example: 00
        // 00 00 80 02 gives 0x280000000.
        v.size = uint64_t(foundation::ReadLE32(e)) | (uint64_t(e[4]) << 32);
        // Volumes map by their shares: the first holds its whole size, every
        // later one its size less its 100-byte header area.
        if (i == 0) {
            // The first volume is the open file: a size past it is a volume
            // cut short. Its declared size still places the later volumes'
            // shares; what it lacks fails to read, and is told.
            if (v.size < sfxTail) return false;
            // Kept for the damage text, so a refusal can say how much of the first volume is
            // missing.
            if (v.size > fileSize) {
                c.firstVolumeDeclared = v.size;
                c.firstVolumeHeld = fileSize;
            }
            v.shareBytes = v.size - sfxTail;
        } else {
            if (v.size < kLaterVolumeArea) return false;
            v.shareBytes = v.size - kLaterVolumeArea;
            v.dataOffset = kLaterVolumeArea;
        }
        // Shares follow each other with no gap. Example: volume 0 of 1000 bytes and volume 1 of
        // 600 give [0,1000) and [1000,1500); archive offset 1200 is then read at file offset 100 +
        // 200 in volume 1.
        v.shareStart = start;
        start += v.shareBytes;
    }
    return true;
}

void ReadComment(MzpContainer& c, const std::vector<uint8_t>& rec) {
    // A malformed record or a failed inflate leaves commentBytes empty; a bad comment never fails
    // the open.
    if (rec.size() < 16 || foundation::ReadLE32(&rec[8]) != 0 || foundation::ReadLE32(&rec[12]) > kMaxCommentBytes) return;
    std::vector<uint8_t> text;
    if (codecs::InflateBuffer(&rec[12], rec.size() - 12, text, nullptr) != 0) return;
    c.commentBytes.assign(text.begin(), text.end());
}

// lost is set when the files are cut short (cut) before the table's end.
bool ReadTable(MzpContainer& c, uint64_t archiveBytes, bool cut, std::u16string& lost) {
    const Header& h = c.header;
    // Example: 100 chunks of 19 length bits and 1 type bit take 2000 bits, that is 250 bytes.
    const uint64_t tableBytes = PackedTableBytes(c.chunkCount, c.lengthBits + c.typeBits);
    uint64_t at = 0;
    uint64_t stored = tableBytes;
    const bool atEnd = (h.offsetField & kTableAtEnd) != 0;
    const bool compressed = atEnd && (h.flags & kFlagTableCompressed) != 0;
    // The table lies either right behind the header or, when flagged, at the end of the archive.
    // Only a table at the end may be stored compressed, and then it takes compressedTableSize
    // bytes.
    if (!atEnd) {
        at = c.base + h.headerLength;
    } else {
        stored = compressed ? h.compressedTableSize : tableBytes;
        if (h.archiveSize < stored) return false;
        at = h.archiveSize - stored;
    }
    // A table lying past the bytes the volumes hold fails. For a file that was cut short, lost is
    // filled in so the refusal can say what is missing.
    if (at > archiveBytes || stored > archiveBytes - at) {
        if (cut) lost = image::CutTableText(at, stored, archiveBytes);
        return false;
    }
    // Later volumes' sizes are only declared: memory follows the bytes read.
    std::vector<uint8_t> raw;
    if (!ReadTableGrowing(raw, at, stored,
                          [&](uint64_t offset, uint8_t* out, size_t n) { return ReadMzpArchive(c, offset, out, n); }))
        return false;
    if (!compressed) {
        c.table = std::move(raw);
        return true;
    }
    // A compressed size too small to expand to the declared table is refused before any output
    // memory is allocated.
    if (tableBytes / codecs::kDeflateMaxExpansion > stored) return false;
    c.table.assign(size_t(tableBytes) + size_t(codecs::kDeflateDefaultOutputRoom), 0);
    auto decoder = std::make_unique<codecs::DeflateDecoder>();
    const int64_t got = codecs::DeflateDecompressSized(*decoder, raw.data(), c.table.data(), raw.size(),
                                                       int64_t(c.table.size()));
    // The output buffer has spare room beyond the table, so only an exact match with the declared
    // size proves the table is whole; the buffer is then trimmed to that size.
    if (got != int64_t(tableBytes)) return false;
    c.table.resize(size_t(tableBytes));
    return true;
}

// Up to kPasswordAttempts tries. If the user cancels, the loop stops at once. An empty or overlong
// entry uses up a try without being tested.
bool AskForPassword(image::ImageContext& ctx, MzpContainer& c) {
    for (int attempt = 0; attempt < kPasswordAttempts; ++attempt) {
        if (!image::AskPassword(&ctx, nullptr)) return false;
        const char* text = ctx.outputPassword.data();
        const size_t length = strnlen(text, ctx.outputPassword.size());
        if (length == 0 || length > kMaxPasswordBytes) continue;
        // A password counts as accepted only when chunk 0 can then be fetched with it.
        if (SetMzpPassword(c, text) && GetMzpChunk(c, 0) != nullptr) return true;
        // Clears the key and the error, so the next try and any later reads do not inherit this
        // one.
        c.passwordSet = false;
        c.coding.key = nullptr;
        c.lastError = 0;
    }
    return false;
}

// The archive at `base`: null when anything fails a check.
std::unique_ptr<MzpContainer> OpenAt(image::ImageContext& ctx, std::u16string_view path, platform::FileHandle file,
                                     uint64_t fileSize, uint64_t base, bool sfx) {
    const auto header = ReadHeaderAt(file, base);
    // headerLength must fit in the file after base. Callers keep base below fileSize, so the
    // subtraction cannot wrap.
    if (!header || header->headerLength > fileSize - base) return nullptr;
    auto c = std::make_unique<MzpContainer>();
    c->ctx = &ctx;
    c->header = *header;
    c->base = base;
    c->selfExtracting = sfx;
    Records records;
    if (!ReadRecords(file, base, header->headerLength, records)) return nullptr;
    if (!SetUpVolumes(*c, records, fileSize, sfx ? kEndRecordBytes : 0)) return nullptr;
    c->volumes[0].path.assign(path);
    c->volumes[0].borrowed = file;
    ReadComment(*c, records.comment);

    const Header& h = c->header;
    // An unknown version or encryption code still returns the container, flagged. The attach keeps
    // it without probing it.
    if (h.version != kVersion || h.encryption > 3) {
        c->unsupportedVersion = true;
        return c;
    }
    // A single file that holds less than the header declares was cut short
    // (a download that stopped).
    const bool cut = !c->multiVolume && !sfx && h.archiveSize > fileSize;
    // Past here files cut short that cannot be read are refused saying what
    // they lack; other damage as before.
    std::u16string lost;
    const auto refused = [&]() -> std::unique_ptr<MzpContainer> {
        if (c->firstVolumeDeclared != 0) lost = ArchiveDamageText(*c);
        if (!lost.empty()) image::RefuseDamaged(ctx, std::move(lost));
        return nullptr;
    };
    // The low 12 bits of flags count chunk units. The image size must be whole 2048-byte sectors.
    const uint32_t units = h.flags & 0xFFF;
    if (units == 0 || h.size % 2048 != 0) return refused();
    c->chunkSize = units * kChunkUnit;
    c->sectorsPerChunk = c->chunkSize / 2048;
    c->totalSectors = h.size / 2048;
    // Example: chunkSize 65536 and size 163840 give 3 chunks, the last one 32768 bytes long.
    c->chunkCount = (h.size + c->chunkSize - 1) / c->chunkSize;
    c->lastChunkSize = h.size % c->chunkSize == 0 ? c->chunkSize : uint32_t(h.size % c->chunkSize);
    const uint32_t lengthField = h.bitsByte >> 3;
    // A nonzero 5-bit field gives the length width as field + 10. Otherwise the width is that of
    // the largest in-chunk offset: a chunk of 65536 gives BitWidth(65535) = 16.
    c->lengthBits = lengthField != 0 ? lengthField + 10 : BitWidth(c->chunkSize - 1);
    c->typeBits = h.bitsByte & 7;
    if (c->lengthBits > kMaxLengthBits || c->totalSectors > uint64_t(INT32_MAX)) return refused();
    const uint64_t archiveBytes = c->volumes.back().shareStart + c->volumes.back().shareBytes;
    // Every stored chunk takes at least 5 bytes, since the table stores the length less 5, so a
    // chunk count the archive's bytes could not hold is refused. A file that was cut short is
    // exempt from this check.
    if (c->chunkCount > kMaxChunks || (c->chunkCount * 5 > archiveBytes && !cut)) return refused();
    if (!ReadTable(*c, archiveBytes, cut, lost) ||
        !PlaceArchiveChunks(*c, c->base + (h.offsetField & kOffsetMask), archiveBytes, h.encryption != 0, cut))
        return refused();
    c->coding.encryptionType = h.encryption;
    // Bits 23 and 24 of flags choose the deflate variant, the same place the writer puts them.
    c->coding.deflateVariant = int32_t((h.flags >> 23) & 3);
    c->coding.hoisted = (h.flags & kFlagHoistedPrefix) != 0;
    c->coding.prefix = h.prefix;
    c->cache = codecs::CreateChunkCache(4);
    if (!c->cache) return nullptr;
    // A refused password still returns the container, marked, so the document stays attached
    // without being probed.
    if (h.encryption != 0 && !AskForPassword(ctx, *c)) c->passwordRefused = true;
    return c;
}

}  // namespace

// Reads may span volumes: each pass reads what the current volume holds, then moves on. Example:
// with the shares above, 100 bytes at offset 950 take 50 from volume 0, then 50 from volume 1
// starting at file offset 100. The caller must hold the container's lock, or be the only user of
// the container.
bool ReadMzpArchive(MzpContainer& c, uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        size_t index = 0;
        MzpVolume* v = VolumeFor(c, offset, index);
        if (!v) {
            // lastError is 2 when the offset lies in no volume or a read comes up short, and 1
            // when a volume will not open or the read itself fails.
            c.lastError = 2;
            return false;
        }
        if (!v->Handle()) {
            // One later volume open at a time.
            for (size_t i = 1; i < c.volumes.size(); ++i) c.volumes[i].file.reset();
            v->file.reset(OpenVolumeFile(c, index));
            if (!v->file) {
                c.lastError = 1;
                return false;
            }
        }
        const uint64_t within = offset - v->shareStart;
        const size_t take = size_t(std::min<uint64_t>(n, v->shareBytes - within));
        const int64_t got = foundation::ReadFileAtCount(v->Handle(), out, v->dataOffset + within, take);
        if (got != int64_t(take)) {
            c.lastError = got < 0 ? 1 : 2;
            return false;
        }
        offset += take;
        out += take;
        n -= take;
    }
    return true;
}

MzpContainer* OpenMzp(image::ImageContext& ctx, std::u16string_view path, platform::FileHandle file) {
    const int64_t signedSize = foundation::GetFileSize64(file);
    if (signedSize < int64_t(kHeaderBytes)) return nullptr;
    const uint64_t fileSize = uint64_t(signedSize);
    try {
        if (fileSize > kSfxMinFileBytes) {
            uint8_t end[kEndRecordBytes];
            // The end record's type and its own length must both match before its fields are
            // trusted.
            if (ReadAt(file, fileSize - kEndRecordBytes, end, sizeof end) && foundation::ReadLE32(end) == record::kEnd &&
                foundation::ReadLE32(end + 4) == kEndRecordBytes) {
                const uint32_t tableAt = foundation::ReadLE32(end + 12);
                const uint32_t tableLength = foundation::ReadLE32(end + 16);
                // The base is read from the low 31 bits of the field at offset 20.
                const uint32_t base = foundation::ReadLE32(end + 20) & 0x7FFFFFFFu;
                // The entry table lies between the stub and the archive.
                if (base < fileSize - kEndRecordBytes && tableAt < base && tableLength <= base - tableAt &&
                    tableLength <= kMaxEntryTableBytes) {
                    // If the archive does not open at the stub's base, the file is tried as a
                    // plain archive at 0. Once it has opened there, a bad entry table fails the
                    // whole open.
                    if (auto c = OpenAt(ctx, path, file, fileSize, base, true)) {
                        std::vector<uint8_t> record(tableLength);
                        if (!ReadAt(file, tableAt, record.data(), record.size())) return nullptr;
                        c->sfx = ParseEntryTable(record.data(), record.size());
                        if (!c->sfx) return nullptr;
                        c->sfx->entryTableOffset = tableAt;
                        c->sfx->base = base;
                        return c.release();
                    }
                }
            }
        }
        return OpenAt(ctx, path, file, fileSize, 0, false).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CloseMzp(MzpContainer* container) { delete container; }

int SetMzpPassword(MzpContainer& c, const char* password) {
    const int length = KeyLength(c.header.encryption);
    // Refuses a null password, one longer than kMaxPasswordBytes, and any archive whose encryption
    // code has no key length.
    if (length == 0 || password == nullptr || strnlen(password, kMaxPasswordBytes + 1) > kMaxPasswordBytes) return 0;
    if (codecs::AesSetKey(c.key, password, length) != 0) return 0;
    c.coding.key = &c.key;
    c.passwordSet = true;
    return 1;
}

// Takes no lock, unlike CopyMzpSector. Its third argument tells the fetch that the archive is
// encrypted and no key has been set yet.
const uint8_t* GetMzpChunk(MzpContainer& c, uint64_t n) {
    return FetchArchiveChunk(c, n, c.header.encryption != 0 && !c.passwordSet,
                             [&](uint64_t offset, uint8_t* out, size_t bytes) { return ReadMzpArchive(c, offset, out, bytes); });
}

int CopyMzpSector(MzpContainer& c, uint32_t sector, uint8_t* destination) {
    std::lock_guard<std::mutex> guard(c.lock);
    return CopyArchiveSector(c, sector, destination, c.header.encryption != 0 && !c.passwordSet,
                             [&](uint64_t offset, uint8_t* out, size_t bytes) { return ReadMzpArchive(c, offset, out, bytes); });
}

}  // namespace containers
