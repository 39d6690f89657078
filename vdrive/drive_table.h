#pragma once
// Where the virtual drives live: the folder "drives" of the runtime folder,
// one folder per drive letter ("drives/D") that a mount covers, and the table
// "drives/table" of "<number> <letter> [<image path>]" lines that the helper
// writes (atomically) and every client reads. The table is how a client
// learns what a drive holds: a drive's own folder is served by the helper,
// and a helper that stops answering would hold whoever looked there.

#include <cstdint>
#include <string>
#include <vector>

namespace vdrive {

struct VirtualDriveEntry {
    uint32_t number = 0;     // 0..22
    char16_t letter = 0;     // 'D'..'Z'
    std::u16string mounted;  // the image on the drive; empty for none
};

// Empty when the runtime folder cannot be used.
std::string DrivesFolder();
std::string DriveFolder(char16_t letter);

// The letter of the drive whose folder the path names, 0 for none. Found by
// the names alone (the path's folder resolved, its last name compared): the
// drive's folder itself is never looked at, so a helper that does not answer
// holds no one here.
char16_t DriveLetterOfFolder(const std::string& path);

// Rows with a number 0..22 and a letter D..Z, each number and letter once,
// ordered by number; empty when there is no table.
std::vector<VirtualDriveEntry> ReadDriveTable();
bool WriteDriveTable(const std::vector<VirtualDriveEntry>& drives);

}  // namespace vdrive
