#pragma once
// A zip's local headers held against its central directory. unzip takes each
// entry's sizes and place from the central directory and only warns where a
// local header gives other sizes. The library compares the first local header
// with the central directory and, when they differ, reads the file from its
// start as a chain of local headers instead, which the damaged header ends:
// one wrong byte there hid every entry after it. Given a stream in which the
// local headers' size fields carry the central directory's sizes, the library
// lists and extracts the file as unzip does.

#include <cstdint>
#include <string>
#include <vector>

#include "containers/archive/arc_streams.h"
#include "platform/file.h"

namespace containers::archive {

struct ZipLocalHeaderCheck {
    uint32_t entries = 0;       // entries of the central directory
    uint32_t mismatched = 0;    // local headers whose sizes differ from their entry's
    uint64_t firstOffset = 0;   // the file offset of the first of them
    std::u16string firstName;   // its entry's name
    // Those local sizes put right, laid over the file for the library to
    // read; empty when no local header needed it.
    std::vector<StreamPatch> patches;
};

// False when the file has no central directory read here (none found, a
// split set, entries past the file): nothing is put right then, and the
// library's own reading stands.
bool CheckZipLocalHeaders(platform::FileHandle file, uint64_t fileBytes, ZipLocalHeaderCheck& check);

}  // namespace containers::archive
