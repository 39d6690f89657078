#pragma once
// Going on past a damaged tar header as tar does. The library stops listing a
// tar at the first header whose checksum does not hold; GNU tar says
// "Skipping to next header", tries each following 512-byte block as a
// header, and goes on from the first whose checksum holds (a block of zeros,
// or the file's end, ends the archive there). The archive is then read
// through a stream that leaves the damaged stretch out, so the library lists
// and extracts the later items as tar does.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/file.h"

namespace containers::archive {

inline constexpr uint64_t kTarBlockBytes = 512;
inline constexpr size_t kTarTypeAt = 156;   // a header's type flag, 1 byte

enum class TarBlockKind { Zeros, Header, Damaged };

// What tar takes a block for: all zeros, a header whose checksum holds
// (summed with the checksum field as spaces, as unsigned or as signed bytes),
// or neither.
TarBlockKind ClassifyTarBlock(std::span<const uint8_t, kTarBlockBytes> block);

// Whether a block that is no sound header still has a tar header's layout:
// its checksum field reads as one, or it holds the ustar magic. Damage to a
// tar's first header leaves it so; another format's first block seldom is.
bool HasTarHeaderLayout(std::span<const uint8_t, kTarBlockBytes> block);

// The name field of a header block as text (up to its first NUL), for
// naming a damaged header; empty when it holds no printable name.
std::u16string TarHeaderName(std::span<const uint8_t, kTarBlockBytes> block);

// The size field of a header: octal text, or (GNU) a base-256 number when its
// first byte's high bit is set; nothing when that number does not fit.
std::optional<uint64_t> TarHeaderSize(std::span<const uint8_t, kTarBlockBytes> block);

// Whether a header's type flag makes it a header of the member after it (pax
// per-file and global records, GNU long names and long link targets) rather
// than a member of its own.
bool IsTarExtensionHeader(uint8_t typeFlag);

// Reads the block at a position of the tar into `block`: false when it cannot.
using TarBlockReader = std::function<bool(uint64_t at, std::span<uint8_t, kTarBlockBytes> block)>;

// Where a tar of `bytes` bytes read from its start meets a damaged header
// before its first member: the first block, when it is damaged but laid out
// as a tar header, or the first damaged block after sound extension headers
// (a pax tar's records lead each member). Nothing when the first member's
// header is sound, or the data are no tar's. tar skips to the next sound
// header from there; the library refuses the whole.
std::optional<uint64_t> FindDamagedTarStart(const TarBlockReader& read, uint64_t bytes);
// The same in the first bytes of the tar.
std::optional<uint64_t> FindDamagedTarStart(std::span<const uint8_t> head);
// The same in a file.
std::optional<uint64_t> FindDamagedTarStart(platform::FileHandle file, uint64_t fileBytes);

// Where a walk of the headers from the sound header at `from` on stops, as tar
// walks them (each header, then its data): at a block of zeros or the file's
// end (Sound), at a damaged header (Damaged, `at` its offset), or at a header
// whose data the walk cannot size alone (Unknown: pax and old GNU sparse
// headers, whose records or extension blocks say where the next header is),
// where the library is to read on.
struct TarWalkStop {
    enum class Kind { Sound, Damaged, Unknown } kind = Kind::Unknown;
    uint64_t at = 0;
};
TarWalkStop WalkTarHeaders(platform::FileHandle file, uint64_t from, uint64_t fileBytes);

// The offset of the first block from `from` on (a multiple of the block size
// away) that holds a sound header, before any block of zeros and before the
// end of the file's `fileBytes`; nothing when there is none or a read fails.
std::optional<uint64_t> FindNextTarHeader(platform::FileHandle file, uint64_t from, uint64_t fileBytes);

}  // namespace containers::archive
