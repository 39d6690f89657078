#pragma once
// Going on past a damaged tar header as tar does. The library stops listing a
// tar at the first header whose checksum does not hold; GNU tar says
// "Skipping to next header", tries each following 512-byte block as a
// header, and goes on from the first whose checksum holds (a block of zeros,
// or the file's end, ends the archive there). The archive is then read
// through a stream that leaves the damaged stretch out, so the library lists
// and extracts the later items as tar does.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file.h"

namespace containers::archive {

inline constexpr uint64_t kTarBlockBytes = 512;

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

// The offset of the first block from `from` on (a multiple of the block size
// away) that holds a sound header, before any block of zeros and before the
// end of the file's `fileBytes`; nothing when there is none or a read fails.
std::optional<uint64_t> FindNextTarHeader(platform::FileHandle file, uint64_t from, uint64_t fileBytes);

}  // namespace containers::archive
