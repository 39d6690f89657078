#pragma once
// The stub program that self-extracting output starts with (the file
// "Quendravine.SFX" in the install folder), and the one way the DAA and MZP
// writers put it in front of their archive: the stub, the entry table of the
// self-extracting settings right behind it, zeros up to the next 1024-byte
// boundary, where the archive's header starts.

#include <cstdint>
#include <optional>
#include <vector>

#include "containers/sfx/sfx_settings.h"

namespace image {
struct ImageContext;
}

namespace containers {

struct OutputVolume;

inline constexpr char16_t kSfxStubName[] = u"Quendravine.SFX";

// The whole stub; nothing when the install folder is unknown or the file is
// missing, empty or implausibly large.
std::optional<std::vector<uint8_t>> ReadSfxStub();

struct SfxHead {
    std::vector<uint8_t> stub;
    std::vector<uint8_t> entryTable;   // the type-7 record
    uint64_t EntryTableOffset() const { return stub.size(); }
    // The archive's header position: the end of the table, padded.
    uint64_t Base() const {
        return (stub.size() + entryTable.size() + kSfxAlignment - 1) / kSfxAlignment * kSfxAlignment;
    }
};

// The stub and the table of the settings (none: an empty table). Nothing
// when the stub cannot be read.
std::optional<SfxHead> PrepareSfxHead(const SfxSettings* settings);

// Writes the head at the start of the volume. The file is a program: it is
// made executable as the user's file-creation mask allows (the mask is read,
// never set: setting it would race with every thread that creates a file).
bool WriteSfxHead(OutputVolume& volume, const SfxHead& head);

// The settings of the self-extracting file a document was read from (DAA or
// MZP), which a save of it as a program keeps; null when it has none.
const SfxSettings* DocumentSfxSettings(const image::ImageContext& ctx);

}  // namespace containers
