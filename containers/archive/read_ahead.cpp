/*
 * Serves reads through one 64 KiB window that is refilled from the asked offset whenever the asked
 * range falls outside it. Reads of a window or more go straight to the file.
 */
#include "containers/archive/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace containers::archive {

int64_t ReadAheadWindow::Read(platform::FileHandle file, uint64_t offset, uint8_t* data, size_t want) {
    if (want >= kWindowBytes) return platform::FileReadAtKeepPosition(file, offset, data, want);
    // On a miss the window is refilled from the asked offset, so a run of nearby forward reads
    // shares one system call.
    if (offset < windowAt_ || offset - windowAt_ + want > window_.size()) {
        window_.resize(kWindowBytes);
        const int64_t got = platform::FileReadAtKeepPosition(file, offset, window_.data(), window_.size());
        if (got < 0) {
            window_.clear();
            return got;
        }
        window_.resize(size_t(got));
        windowAt_ = offset;
    }
    const size_t from = size_t(offset - windowAt_);
    const size_t n = std::min(want, window_.size() - from);
    std::memcpy(data, window_.data() + from, n);
    return int64_t(n);
}

}  // namespace containers::archive
