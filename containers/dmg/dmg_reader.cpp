#include "containers/dmg/dmg_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "foundation/byte_cursor.h"
#include "image/detect/fs_probe.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "platform/format.h"

namespace containers {
namespace {

constexpr int32_t kDmgFormat = 4;
constexpr uint64_t kTailBytes = 6291456;   // the property list sits in the last 6 MB
// The "koly" trailer, the last 512 bytes of an image: +216 offset and +224
// length of the XML property list, both big-endian 64-bit.
constexpr uint64_t kTrailerBytes = 512;
constexpr size_t kTrailerXmlOffset = 216;
constexpr size_t kTrailerXmlLength = 224;
// +492 the image's sector count (512-byte units), big-endian 64-bit.
constexpr size_t kTrailerSectorCount = 492;
constexpr uint64_t kMaxPlistBytes = 64ull << 20;
// Block table: +16 the sectors the block covers (big-endian 64-bit), then
// entries of 40 bytes from byte 204 of the decoded block.
constexpr size_t kBlockSectorCount = 16;
constexpr size_t kFirstEntry = 204;
constexpr size_t kEntryBytes = 40;
// Compressed entries larger than this are no image we can take apart chunk by chunk.
constexpr uint64_t kMaxCompressedChunk = 0x40000;

constexpr std::string_view kPlistTag = "<plist version=\"1.0\">";
constexpr std::string_view kPlistEnd = "</plist>";
constexpr std::string_view kBlkxKey = "<key>blkx</key>";
constexpr std::string_view kArray = "<array>";
constexpr std::string_view kArrayEnd = "</array>";
constexpr std::string_view kData = "<data>";
constexpr std::string_view kDataEnd = "</data>";

int64_t Find(std::string_view text, std::string_view pattern, size_t from = 0) {
    if (from > text.size()) return -1;
    const size_t at = text.find(pattern, from);
    return at == std::string_view::npos ? -1 : int64_t(at);
}

// Whether `pattern` is within the `length` bytes from `from`, read a piece at
// a time.
bool TailHolds(platform::FileHandle file, uint64_t from, uint64_t length, std::string_view pattern) {
    constexpr size_t kPieceBytes = 256u << 10;
    std::vector<uint8_t> piece(kPieceBytes + pattern.size());
    size_t carried = 0;   // the previous piece's last bytes, where a match may begin
    for (uint64_t at = from, end = from + length; at < end;) {
        const size_t n = size_t(std::min<uint64_t>(kPieceBytes, end - at));
        if (!foundation::ReadFileAt(file, piece.data() + carried, at, n)) return false;
        const std::string_view text(reinterpret_cast<const char*>(piece.data()), carried + n);
        if (text.find(pattern) != std::string_view::npos) return true;
        at += n;
        carried = std::min(text.size(), pattern.size() - 1);
        std::memmove(piece.data(), piece.data() + text.size() - carried, carried);
    }
    return false;
}

// The property list's bytes: where the trailer says, else the file's last 6 MB.
// declaredSectors: the trailer's sector count, 0 when it gives none.
bool ReadPlistBytes(platform::FileHandle file, uint64_t size, std::vector<uint8_t>& bytes, uint64_t& declaredSectors) {
    declaredSectors = 0;
    if (size >= kTrailerBytes) {
        uint8_t trailer[kTrailerBytes];
        if (foundation::ReadFileAt(file, trailer, size - kTrailerBytes, kTrailerBytes) &&
            std::memcmp(trailer, "koly", 4) == 0) {
            foundation::ByteCursor t(trailer, sizeof trailer);
            declaredSectors = t.Be64(kTrailerSectorCount);
            const uint64_t offset = t.Be64(kTrailerXmlOffset);
            const uint64_t length = t.Be64(kTrailerXmlLength);
            if (length != 0 && length <= kMaxPlistBytes && offset < size && length <= size - offset) {
                try {
                    bytes.resize(size_t(length));
                } catch (const std::bad_alloc&) {
                    return false;
                }
                return foundation::ReadFileAt(file, bytes.data(), offset, bytes.size());
            }
        }
    }
    const uint64_t length = std::min(size, kTailBytes);
    // Every file the detection tries comes here, most of them no image at
    // all: only a tail that holds the list's tag is taken into memory whole.
    if (!TailHolds(file, size - length, length, kPlistTag)) return false;
    try {
        bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return foundation::ReadFileAt(file, bytes.data(), size - length, bytes.size());
}

uint32_t ChunkTypeOf(uint32_t entryType) {
    switch (entryType) {
        case dmg_entry::kStored: return kChunkStored;
        case dmg_entry::kZlib: return kChunkZlib;
        case dmg_entry::kBzip2: return kChunkBzip2;
        case dmg_entry::kAdc: return kChunkAdc;
        case dmg_entry::kLzfse:
        case dmg_entry::kLzma: return kChunkUndecodable;
        default: return kChunkZero;
    }
}

// Where the chunks of the blocks read so far end, for blocks whose offsets
// count from there.
struct BlockBase {
    uint64_t base = 0;
    uint64_t runningEnd = 0;
};

// Sectors a run of zeros may still add: what the block and the image declare
// they hold (0 declares nothing). A count the file makes up costs no bytes of
// the file, so only the declared sizes keep a 10 KB image from listing
// terabytes of zeros.
struct SectorRoom {
    uint64_t imageLeft = UINT64_MAX;
    uint64_t blockLeft = UINT64_MAX;

    uint64_t ZeroRun(uint64_t sectors) const { return std::min({sectors, imageLeft, blockLeft}); }
    void Use(uint64_t sectors) {
        imageLeft -= std::min(sectors, imageLeft);
        blockLeft -= std::min(sectors, blockLeft);
    }
};

// Entries whose data the table places past the end of the file: their
// sectors cannot be read, and the first is named.
struct PastTheFile {
    uint64_t entries = 0;
    uint64_t firstEnd = 0;   // where the first such entry's data would end
};

// zlib gives at most 1032 bytes for each byte it stores (RFC 1951: a match of
// 258 bytes costs at least two bits): a zlib entry that claims more sectors
// than that lies about its data.
constexpr uint64_t kZlibMaxExpansion = 1032;
constexpr uint64_t kZlibStreamOverhead = 1024;

// Entries of data that claim more sectors than the block and the image
// declare, or zlib entries more than their stored bytes can give: the
// first is named.
struct Overclaimed {
    uint64_t entries = 0;
    uint64_t firstClaimed = 0;   // bytes
};

bool AddBlock(ChunkTable& table, const std::vector<uint8_t>& block, uint64_t fileSize, BlockBase& place,
              SectorRoom& room, PastTheFile& past, Overclaimed& over) {
    foundation::ByteCursor c(block);
    if (c.Has(kBlockSectorCount, 8)) {
        const uint64_t declared = c.Be64(kBlockSectorCount);
        room.blockLeft = declared != 0 ? declared : UINT64_MAX;
    }
    bool first = true;
    for (size_t at = kFirstEntry; c.Has(at, kEntryBytes); at += kEntryBytes) {
        const uint32_t type = c.Be32(at);
        // Only the low 32 bits of the count are the count.
        const uint64_t sectors = c.Be32(at + 20);
        const uint64_t offset = c.Be64(at + 24);
        const uint64_t stored = c.Be64(at + 32);
        if (first) {
            // A block whose first entry starts at 0 counts its offsets from the
            // end of the blocks before it.
            if ((offset & 0xFFFFFFFFu) != 0) place = {};
            first = false;
        }
        if (type == dmg_entry::kEnd) {
            const uint64_t zeros = room.ZeroRun(sectors);
            if (zeros != 0 && !AddChunk(table, kChunkZero, 0, 0, zeros * 512)) return false;
            room.Use(zeros);
            place.base += place.runningEnd;
            return true;
        }
        uint32_t chunkType = ChunkTypeOf(type);
        const bool carriesBytes = chunkType != kChunkZero;
        // Runs of data are bounded by the bytes that hold them; runs of zeros
        // by what the image declares. A run of data past what the block or the
        // image declares (a count damaged to 134 MB in a file of kilobytes)
        // reads no further than that, and fails.
        const uint64_t runSectors = room.ZeroRun(sectors);
        const bool pastDeclared = carriesBytes && runSectors < sectors;
        const uint64_t decoded = runSectors * 512;
        if (offset > UINT64_MAX - place.base) return false;
        const uint64_t fileOffset = place.base + offset;
        if (pastDeclared) {
            if (over.entries++ == 0) over.firstClaimed = sectors * 512;
            chunkType = kChunkUndecodable;
        } else if (carriesBytes && (fileOffset > fileSize || stored > fileSize - fileOffset)) {
            // A cut or damaged image: the sectors before and after still read;
            // these fail, never read as zeros, and the damage is told. Told
            // before any size rule turns the file away unnamed.
            if (past.entries++ == 0) past.firstEnd = stored > UINT64_MAX - fileOffset ? UINT64_MAX : fileOffset + stored;
            chunkType = kChunkUndecodable;
        } else if (chunkType == kChunkZlib && stored <= kMaxChunkBytes &&
                   decoded > stored * kZlibMaxExpansion + kZlibStreamOverhead) {
            if (over.entries++ == 0) over.firstClaimed = decoded;
            chunkType = kChunkUndecodable;
        }
        if ((chunkType == kChunkZlib || chunkType == kChunkBzip2) &&
            (stored > kMaxCompressedChunk || decoded > kMaxCompressedChunk))
            return false;
        if (carriesBytes && chunkType != kChunkStored && chunkType != kChunkUndecodable && stored > kMaxChunkBytes)
            return false;
        if (runSectors != 0 && !AddChunk(table, chunkType, fileOffset, stored, decoded)) return false;
        room.Use(runSectors);
        if (offset <= UINT64_MAX - stored) place.runningEnd = offset + stored;
    }
    // Without its end entry the block cannot say where the next one's offsets start.
    return false;
}

}  // namespace

int64_t FindBytesForward(const uint8_t* data, const char* pattern, size_t length, size_t patternLength) {
    return Find(std::string_view(reinterpret_cast<const char*>(data), length), std::string_view(pattern, patternLength));
}

int64_t FindBytesBackward(const uint8_t* data, const char* pattern, size_t length, size_t patternLength) {
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    const size_t at = text.rfind(std::string_view(pattern, patternLength));
    return at == std::string_view::npos ? -1 : int64_t(at);
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

std::string FilterBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (IsBase64Char(c)) out.push_back(c);
    return out;
}

std::vector<uint8_t> DecodeBase64(std::string_view text) {
    const size_t groups = text.size() / 4;
    std::vector<uint8_t> out;
    out.reserve(groups * 3);
    for (size_t g = 0; g < groups; ++g) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 6 | uint32_t(Base64Value(text[g * 4 + i]));
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    const size_t used = groups * 4;
    for (size_t i = 1; i <= 2 && used >= i; ++i)
        if (text[used - i] == '=' && !out.empty()) out.pop_back();
    return out;
}

int ReadDmgBlockTables(image::ImageContext& ctx) {
    ctx.chunkTable.Reset();
    if (ctx.trackList) return -1;
    platform::FileHandle file = ctx.imageHandle.get();
    const int64_t fileSize = foundation::GetFileSize64(file);
    if (fileSize <= 0) return -1;
    const uint64_t size = uint64_t(fileSize);

    std::vector<uint8_t> bytes;
    uint64_t declaredSectors = 0;
    if (!ReadPlistBytes(file, size, bytes, declaredSectors)) return -1;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const int64_t plist = Find(text, kPlistTag);
    if (plist < 0) return -1;
    const size_t plistEnd = text.rfind(kPlistEnd);
    if (plistEnd == std::string_view::npos || plistEnd < size_t(plist)) return -1;
    const std::string_view body = text.substr(0, plistEnd);
    const int64_t key = Find(body, kBlkxKey, size_t(plist));
    if (key < 0) return -1;
    const int64_t array = Find(body, kArray, size_t(key));
    if (array < 0) return -1;
    const size_t arrayStart = size_t(array) + kArray.size();
    const int64_t arrayEnd = Find(body, kArrayEnd, arrayStart);
    if (arrayEnd < 0 || size_t(arrayEnd) == arrayStart) return -1;
    const std::string_view items = body.substr(arrayStart, size_t(arrayEnd) - arrayStart);

    ChunkTableOwner table = NewChunkTable();
    if (!table) return -1;
    table->file = file;
    table->sectorSize = 2048;
    BlockBase place;
    SectorRoom room;
    PastTheFile past;
    Overclaimed over;
    if (declaredSectors != 0) room.imageLeft = declaredSectors;
    for (size_t from = 0;;) {
        const int64_t open = Find(items, kData, from);
        if (open < 0) break;
        const size_t start = size_t(open) + kData.size();
        const int64_t close = Find(items, kDataEnd, start);
        if (close < 0) break;
        const std::vector<uint8_t> block = DecodeBase64(FilterBase64(items.substr(start, size_t(close) - start)));
        if (!AddBlock(*table, block, size, place, room, past, over)) return -1;
        from = size_t(close) + kDataEnd.size();
    }
    if (!AttachChunkTable(ctx, std::move(table), kDmgFormat)) return -1;
    if (past.entries != 0) {
        image::NoteDamage(ctx, platform::Format(u"Entries of the image's block tables place data past the end of "
                                                u"the file (%I64u of them, the first ending at byte %I64u of a file "
                                                u"of %I64u bytes): the sectors they hold cannot be read.",
                                                past.entries, past.firstEnd, size));
    }
    if (over.entries != 0) {
        image::NoteDamage(ctx, platform::Format(u"Entries of the image's block tables claim more sectors than the "
                                                u"image declares or their data can hold (%I64u of them, the first "
                                                u"claiming %I64u bytes): the sectors they hold cannot be read.",
                                                over.entries, over.firstClaimed));
    }
    return 0;
}

int OpenDmgImage(image::ImageContext& ctx) {
    if (ReadDmgBlockTables(ctx) == 0 && image::ProbeFileSystem(ctx, kDmgFormat) == 0) return 0;
    // A table that lies about the file leaves nothing readable: refused, saying
    // why, rather than handed on to be listed from the same lying table.
    const bool damaged = ctx.chunkTable && !ctx.warningText.empty();
    ctx.chunkTable.Reset();
    ctx.endSector = 0;
    ctx.formatCode = image::format_code::kUnknown;
    if (damaged) image::RefuseDamaged(ctx, std::move(ctx.warningText));
    return -1;
}

}  // namespace containers
