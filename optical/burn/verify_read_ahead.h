#pragma once
// The disc side of the verify pass, read ahead on a thread of its own: the
// drive keeps streaming while the source is read and compared. The thread
// reads without questions; a piece it could not read is read again by the
// caller, who asks them.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/optical_services.h"

namespace optical {

class VerifyReadAhead {
public:
    // Pieces read ahead of the one the caller holds.
    static constexpr uint32_t kAhead = 3;

    // `base` names the drive and the frame kind; each piece sets its sectors
    // and buffer. Pieces hold up to `pieceBytes`.
    VerifyReadAhead(const foundation::SectorReadRequest& base, size_t pieceBytes);
    ~VerifyReadAhead();
    VerifyReadAhead(const VerifyReadAhead&) = delete;
    VerifyReadAhead& operator=(const VerifyReadAhead&) = delete;

    // Asks for `count` sectors from `lba`, read in the order asked; false
    // when kAhead pieces are asked for and not taken yet.
    bool Ask(uint32_t lba, uint32_t count);
    // The oldest piece asked for, once read; null when it could not be read.
    // Its bytes stay the caller's, to write over as well, until the next Take.
    uint8_t* Take();
    // Returns once no read is under way: the caller may use the drive.
    void Settle();

private:
    struct Piece {
        std::vector<uint8_t> bytes;
        uint32_t lba = 0;
        uint32_t count = 0;
        bool ok = false;
    };
    void Run();

    foundation::SectorReadRequest base_;
    Piece pieces_[kAhead + 1];
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t asked_ = 0;   // pieces asked for, read and taken, counted from the start
    uint64_t read_ = 0;
    uint64_t taken_ = 0;
    bool reading_ = false;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace optical
