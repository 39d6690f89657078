#pragma once
// The volumes of a set as the open sees them: the one the library says it
// misses, the question for the folder that holds it, and the text that says
// why a set cannot be opened.

#include <cstdint>
#include <string>

namespace containers::archive {

// The archive's kpidErrorFlags (0 when it gives none).
uint32_t ReadArchiveErrorFlags(void* archive);

// The volume the library says itself the set misses ("Missing volume : z.z01"),
// empty when it names none. A zip split set (z.z01 ... z.zip) read from its
// last file lists whole from its central directory and only names the volume
// it could not find; read from its first, it looks for volumes past the last
// one there is before it names the one it needs (z.zip, not z.z04).
std::u16string LibraryMissingVolume(void* archive);

// Asks for the folder that holds the missing volume until one does (true,
// found is that folder) or the user cancels (false).
bool AskForMissingVolume(const std::u16string& folder, const std::u16string& missing, std::u16string& found);

// Why the set cannot be opened: the volume it misses, when it is one, and
// what the library found.
std::u16string MissingVolumeText(const std::u16string& missing, bool innerOpened);

}  // namespace containers::archive
