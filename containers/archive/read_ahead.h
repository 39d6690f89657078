#pragma once
// Small reads of a file served from one window read ahead. A tar's readers ask
// for one 512-byte header, then skip the member's data: for an archive of
// small files that is tens of thousands of reads, which cost more in system
// calls than the listing itself.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace containers::archive {

class ReadAheadWindow {
public:
    // Up to `want` bytes at `offset` (fewer only at the file's end); -1 when
    // the file cannot be read, with the system's error set. Leaves the file's
    // position alone.
    int64_t Read(platform::FileHandle file, uint64_t offset, uint8_t* data, size_t want);

private:
    static constexpr size_t kWindowBytes = 64u << 10;
    std::vector<uint8_t> window_;   // the file's bytes from windowAt_
    uint64_t windowAt_ = 0;
};

}  // namespace containers::archive
