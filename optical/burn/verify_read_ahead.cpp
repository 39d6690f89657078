/*
 * Runs one worker thread over a ring of kAhead + 1 pieces, shared with the caller under one mutex
 * and one condition variable. Three counters only ever grow, and taken_ ≤ read_ ≤ asked_ always
 * holds. Ask fills the slot at asked_. The worker reads each slot from read_ onward with the
 * retrying reader, outside the lock. Take hands back the slot at taken_ once read_ has passed it.
 * Settle waits until every asked piece is read, and the destructor stops and joins the worker.
 */
#include "optical/burn/verify_read_ahead.h"

#include "foundation/operation_status.h"
#include "optical/drive/sector_reader.h"

namespace optical {

namespace {
// One slot more than kAhead, so the piece from the last Take keeps its slot. With kAhead 3, at
// most three pieces wait and the fourth slot is the held one.
constexpr uint64_t kSlots = VerifyReadAhead::kAhead + 1;
}

VerifyReadAhead::VerifyReadAhead(const foundation::SectorReadRequest& base, size_t pieceBytes) : base_(base) {
    // The worker never prompts. A piece it fails on comes back null from Take, and the caller
    // reads it again.
    base_.mayPrompt = false;
    // Buffers are sized once here, and Run passes the whole size as bufferBytes, so every count
    // asked for must fit in pieceBytes.
    for (Piece& piece : pieces_) piece.bytes.resize(pieceBytes);
    // Under the verify's operation: its cancel and its read status are the
    // thread's as well.
    worker_ = std::thread(foundation::CarryOperation([this] { Run(); }));
}

VerifyReadAhead::~VerifyReadAhead() {
    {
        // stop_ is set under the lock so the worker's wait sees it. Run checks it only between
        // reads, so join waits for a read already under way.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool VerifyReadAhead::Ask(uint32_t lba, uint32_t count) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The slot of the piece the caller holds is not read into.
        if (asked_ - taken_ >= kAhead) return false;
        // With four slots and asked_ - taken_ below 3, this slot is never the held one (index
        // taken_ - 1). For example, asked_ 5 with taken_ 3 writes slot 1 while the caller holds
        // slot 2.
        Piece& piece = pieces_[asked_ % kSlots];
        piece.lba = lba;
        piece.count = count;
        // Clears the result left by the slot's previous piece.
        piece.ok = false;
        ++asked_;
    }
    changed_.notify_all();
    return true;
}

uint8_t* VerifyReadAhead::Take() {
    std::unique_lock<std::mutex> hold(lock_);
    // With nothing asked, it returns null at once rather than wait forever; the caller sees the
    // same null as for an unreadable piece.
    if (taken_ == asked_) return nullptr;
    changed_.wait(hold, [this] { return read_ > taken_; });
    Piece& piece = pieces_[taken_ % kSlots];
    ++taken_;
    changed_.notify_all();
    return piece.ok ? piece.bytes.data() : nullptr;
}

void VerifyReadAhead::Settle() {
    std::unique_lock<std::mutex> hold(lock_);
    // The drive is free once every asked piece has been read and no read is in flight.
    changed_.wait(hold, [this] { return read_ == asked_ && !reading_; });
}

void VerifyReadAhead::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // Sleeps until a piece is pending or the object is being destroyed.
        changed_.wait(hold, [this] { return stop_ || read_ < asked_; });
        if (stop_) return;
        Piece& piece = pieces_[read_ % kSlots];
        // The request is built from base_ and the slot while the lock is still held.
        foundation::SectorReadRequest request = base_;
        request.lba = piece.lba;
        request.count = piece.count;
        request.buffer = piece.bytes.data();
        request.bufferBytes = piece.bytes.size();
        reading_ = true;
        // Ask writes slot asked_ and Take reads only slots below read_, so neither touches this
        // slot while the lock is released for the read.
        hold.unlock();
        const bool ok = optical::ReadSectorsWithRetry(request, nullptr) == 1;
        hold.lock();
        reading_ = false;
        // ok and read_ change together under the lock, so a Take that sees read_ > taken_ also
        // sees this piece's ok.
        piece.ok = ok;
        ++read_;
        changed_.notify_all();
    }
}

}  // namespace optical
