#pragma once
// ISO 9660 directory records (ECMA-119 9.1) and the walk over a directory's
// bytes. Records come from the image, so every length is checked before it is
// used: a record is at least 34 bytes, its identifier fits inside it, and it
// never crosses a 2048-byte sector (ECMA-119 6.8.1.1). A record that breaks
// these rules is skipped and counted, never read past.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "foundation/byte_order.h"
#include "image/iso/iso_record_layout.h"

namespace image {

// A record decoded from bytes that were checked to hold it whole.
struct IsoDirectoryRecord : IsoRecordHead {
    std::span<const uint8_t> bytes;       // the whole record
    std::span<const uint8_t> identifier;  // name bytes

    bool IsDirectory() const { return (flags & dirflag::kDirectory) != 0; }
    bool IsAssociated() const { return (flags & dirflag::kAssociated) != 0; }
    bool IsMultiExtent() const { return (flags & dirflag::kMultiExtent) != 0; }
    bool IsDot() const { return identifier.size() == 1 && identifier[0] == 0; }
    bool IsDotDot() const { return identifier.size() == 1 && identifier[0] == 1; }
};

// Decodes a record from bytes that hold at least its length byte into r.
// False (r unspecified) when the record is shorter than 34 bytes, longer than
// the bytes given, or its identifier runs past its end. The directory walk
// calls it once per record, so it fills the caller's record in place rather
// than passing a copy back.
inline bool DecodeDirectoryRecordInto(std::span<const uint8_t> bytes, IsoDirectoryRecord& r) {
    if (bytes.empty()) return false;
    const size_t n = bytes[dr::kLength];
    if (n < dr::kMinRecordBytes || n > bytes.size()) return false;
    // An empty identifier breaks ECMA-119 9.1.10, but the record is taken, as
    // other readers take it: the file stays listed, under the "_" the name
    // decoder makes of an empty name.
    const size_t nameLength = bytes[dr::kNameLength];
    if (nameLength > n - dr::kName) return false;
    r.bytes = bytes.first(n);
    r.identifier = bytes.subspan(dr::kName, nameLength);
    return DecodeRecordHeadInto(r.bytes, r);
}

// Whether bytes begin with a whole record whose extent and data length each
// agree in both byte orders.
inline bool BeginsWithSoundRecord(std::span<const uint8_t> bytes) {
    IsoDirectoryRecord r;
    return DecodeDirectoryRecordInto(bytes, r) && r.extentConsistent && r.lengthConsistent;
}

// Where, in a decoded record's bytes, a sound record lies that the record's
// length grew over; none when it holds none.
inline std::optional<size_t> HeldRecordAt(const IsoDirectoryRecord& r) {
    const size_t systemUse = dr::kName + r.identifier.size() + (r.identifier.size() % 2 == 0 ? 1 : 0);
    if (systemUse >= r.bytes.size()) return std::nullopt;
    const auto letter = [](uint8_t c) { return c >= 'A' && c <= 'Z'; };
    size_t at = systemUse;
    for (;;) {
        const std::span<const uint8_t> rest = r.bytes.subspan(at);
        // The entries may be followed by a zero that makes the record's length even.
        if (BeginsWithSoundRecord(rest)) return at;
        if (!rest.empty() && rest[0] == 0 && BeginsWithSoundRecord(rest.subspan(1))) return at + 1;
        if (rest.size() < 4 || !letter(rest[0]) || !letter(rest[1]) || rest[2] < 4 || rest[2] > rest.size())
            return std::nullopt;
        at += rest[2];
    }
}

// Whether a decoded record is where a record can begin. Bytes from the middle
// of a record almost never hold an extent and a data length that both agree
// in both byte orders. And a record whose length byte grew over the records
// after it holds them in its system use area (after the identifier and its
// padding byte, ECMA-119 9.1.12): right at its start, or where the system use
// entries of its own end (SUSP: two letters, a length, a version), as a
// Rock Ridge record's do. A sound record there is the proof: no entry a
// writer puts there has both its fields agree in both byte orders.
inline bool IsStrayRecord(const IsoDirectoryRecord& r) {
    if (!r.extentConsistent && !r.lengthConsistent) return true;
    return HeldRecordAt(r).has_value();
}

// The same, as a value: empty when the record is not good.
inline std::optional<IsoDirectoryRecord> DecodeDirectoryRecord(std::span<const uint8_t> bytes) {
    IsoDirectoryRecord r;
    if (!DecodeDirectoryRecordInto(bytes, r)) return std::nullopt;
    return r;
}

// What a directory walk met besides good records.
struct DirectoryWalkCounts {
    uint32_t records = 0;
    uint32_t shortRecords = 0;      // length byte 1..33: the rest of the sector is skipped
    uint32_t crossingRecords = 0;   // would cross a sector or the directory's end
    uint32_t badNameRecords = 0;    // identifier runs past the record
    uint32_t hiddenRecords = 0;     // a zero length byte with bytes after it in its sector
    uint32_t strayRecords = 0;      // bytes in the middle of a record, or a record holding the next ones

    uint32_t Damaged() const { return shortRecords + crossingRecords + badNameRecords + hiddenRecords + strayRecords; }
};

// Whether any byte of data from `from` to `to` is not zero.
inline bool AnyByteSet(std::span<const uint8_t> data, uint64_t from, uint64_t to) {
    return std::any_of(data.begin() + static_cast<ptrdiff_t>(from), data.begin() + static_cast<ptrdiff_t>(to),
                       [](uint8_t b) { return b != 0; });
}

// Where the walk picks up again after a damaged record at `from`: the next
// place before limit where a sound record begins, else limit. A sound record
// here is one that can stand on its own: a name, an extent past the volume's
// start, both fields agreeing in both byte orders, and no sound record held
// in its own system use area. Zeros and the middle of another record never
// pass. The scan is bounded by the sector, one pass, no record read twice.
inline uint64_t NextSoundRecordAt(std::span<const uint8_t> data, uint64_t from, uint64_t limit) {
    IsoDirectoryRecord r;
    for (uint64_t at = from; at + dr::kMinRecordBytes <= limit; ++at) {
        const uint8_t n = data[at];
        if (n < dr::kMinRecordBytes || n > limit - at) continue;
        if (!DecodeDirectoryRecordInto(data.subspan(at, n), r)) continue;
        if (!r.extentConsistent || !r.lengthConsistent || r.identifier.empty() || r.extentLba < 16) continue;
        if (!IsStrayRecord(r)) return at;
    }
    return limit;
}

// A record at pos whose length byte alone is damaged: its head still reads
// (extent and data length agreeing in both byte orders, past the volume's
// start) and its name fits the sector. It is taken as ending where the next
// sound record begins (or at limit); that end, or none.
inline std::optional<uint64_t> RecordByItsHead(std::span<const uint8_t> data, uint64_t pos, uint64_t limit,
                                               IsoDirectoryRecord& r) {
    if (limit - pos < dr::kMinRecordBytes) return std::nullopt;
    const size_t nameLength = data[pos + dr::kNameLength];
    const size_t least = dr::kName + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (nameLength == 0 || least > limit - pos) return std::nullopt;
    // A name that would hold a sound record is no name: its length is damaged too.
    if (NextSoundRecordAt(data, pos + 1, pos + least) < pos + least) return std::nullopt;
    const uint64_t next = NextSoundRecordAt(data, pos + least, limit);
    r.bytes = data.subspan(pos, next - pos);
    r.identifier = r.bytes.subspan(dr::kName, nameLength);
    if (!DecodeRecordHeadInto(r.bytes, r) || !r.extentConsistent || !r.lengthConsistent || r.extentLba < 16)
        return std::nullopt;
    return next;
}

// Walks the records of a directory of dirBytes bytes held in data (which may
// be longer: whole sectors). A zero length byte moves to the next sector; one
// right at a sector start ends the walk, as every writer pads the last sector
// of a directory with zeros. Calls onRecord for each good record; onRecord
// returns false to stop.
//
// Records never cross a sector and the bytes after the last record of a
// sector are zeros (ECMA-119 6.8.1.1, 9.1), so a damaged length byte is found
// where it leads: to a length no record can have, or into the middle of
// another record, whose zero bytes would read as the padding. Either way the
// length cannot be trusted: the walk goes on at the next sound record of the
// sector (NextSoundRecordAt), or at the next sector; the damaged records are
// counted, never passed over unsaid.
template <typename OnRecord>
DirectoryWalkCounts WalkDirectoryRecords(std::span<const uint8_t> data, uint64_t dirBytes,
                                         OnRecord&& onRecord) {
    DirectoryWalkCounts counts;
    const uint64_t end = dirBytes < data.size() ? dirBytes : data.size();
    uint64_t pos = 0;
    IsoDirectoryRecord record;
    // After a damaged length byte: the record itself when its head still
    // reads, else the walk goes on at the next sound record.
    bool stop = false;
    const auto readPast = [&](uint64_t limit) {
        if (const std::optional<uint64_t> next = RecordByItsHead(data, pos, limit, record)) {
            ++counts.records;
            stop = !onRecord(std::as_const(record));
            return *next;
        }
        return NextSoundRecordAt(data, pos + 1, limit);
    };
    while (pos < end && !stop) {
        const uint64_t sectorEnd = ((pos / 2048) + 1) * 2048;
        const uint64_t limit = sectorEnd < end ? sectorEnd : end;
        const uint8_t n = data[pos];
        if (n == 0) {
            const bool padding = !AnyByteSet(data, pos, limit);
            if (!padding) ++counts.hiddenRecords;
            if (pos % 2048 == 0 && padding) break;
            pos = padding ? sectorEnd : readPast(limit);
            continue;
        }
        if (n < dr::kMinRecordBytes) {
            // The length byte cannot be trusted to find the next record.
            ++counts.shortRecords;
            pos = readPast(limit);
            continue;
        }
        if (n > limit - pos) {
            ++counts.crossingRecords;
            pos = readPast(limit);
            continue;
        }
        if (!DecodeDirectoryRecordInto(data.subspan(pos, n), record)) {
            // Its name's length is damaged, not only its own: not read by its head.
            ++counts.badNameRecords;
            pos = NextSoundRecordAt(data, pos + 1, limit);
            continue;
        }
        if (IsStrayRecord(record)) {
            ++counts.strayRecords;
            // A length grown over the records after it leaves the record's
            // own head sound: it is taken, ending where the next begins.
            const std::optional<size_t> held =
                record.extentConsistent && record.lengthConsistent ? HeldRecordAt(record) : std::nullopt;
            if (!held) {
                pos = NextSoundRecordAt(data, pos + 1, limit);
                continue;
            }
            record.bytes = record.bytes.first(*held);
            ++counts.records;
            if (!onRecord(std::as_const(record))) break;
            pos += *held;
            continue;
        }
        ++counts.records;
        if (!onRecord(std::as_const(record))) break;
        pos += n;
    }
    return counts;
}

enum class RecordNameKind { Iso, Joliet };

// Longest identifiers taken from a record: 220 bytes (110 UCS-2 units) for
// Joliet, 221 bytes for ISO 9660 names.
constexpr size_t kMaxJolietNameBytes = 220;
constexpr size_t kMaxIsoNameBytes = 221;

// The displayed name of a record that is neither "." nor "..": Joliet names
// are UCS-2 big-endian with ";1" and trailing dots removed; ISO names come
// from the ANSI code page; then a final ";" and one digit are cut. The result
// is made safe as a path component (see SanitizeItemName).
std::u16string DecodeRecordName(std::span<const uint8_t> identifier, RecordNameKind kind);
// The same into units; the name's length. The tree reader puts names into its
// document's name arena from here, without a string of their own.
constexpr size_t kMaxRecordNameUnits = kMaxIsoNameBytes;
size_t DecodeRecordNameInto(std::span<const uint8_t> identifier, RecordNameKind kind,
                            std::span<char16_t, kMaxRecordNameUnits> units);

// Item names end up as components of disk paths when files are extracted.
// Path separators ("/" and "\"), NUL and other control characters become "_",
// unpaired surrogates become U+FFFD, and names that are empty or are "." or
// ".." as text become underscores, so no name can leave its folder.
void SanitizeItemName(std::u16string& name);

}  // namespace image
