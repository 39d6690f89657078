#include "image/build/held_file_data.h"

#include <sys/mman.h>

#include <algorithm>

namespace image {
namespace {

// A block is a few huge pages: a build that keeps 80 MB of small files then
// takes some 40 page faults for them instead of 20,000.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kBlockBytes = 4 * kHugePage;

}  // namespace

void HeldFileData::BlockFree::operator()(uint8_t* block) const {
    if (block) ::munmap(block, bytes);
}

uint8_t* HeldFileData::Room(size_t bytes) {
    if (bytes == 0 || taken_ + bytes > budget_) return nullptr;
    if (!blocks_.empty() && blocks_.back().get_deleter().bytes - used_ >= bytes) return blocks_.back().get() + used_;
    // One aligned to a huge page, so that the kernel can back it with them.
    const size_t size = std::max(kBlockBytes, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(mapped);
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > raw) ::munmap(raw, size_t(aligned - raw));
    const size_t tail = size_t(raw + size + kHugePage - (aligned + size));
    if (tail > 0) ::munmap(aligned + size, tail);
    (void)::madvise(aligned, size, MADV_HUGEPAGE);
    blocks_.push_back(Block(aligned, BlockFree{size}));
    used_ = 0;
    return aligned;
}

void HeldFileData::Keep(const ImageItem* item, size_t bytes) {
    where_[item] = blocks_.back().get() + used_;
    used_ += bytes;
    taken_ += bytes;
}

const uint8_t* HeldFileData::Find(const ImageItem* item) const {
    auto it = where_.find(item);
    return it == where_.end() ? nullptr : it->second;
}

void HeldFileData::Clear() {
    where_.clear();
    blocks_.clear();
    used_ = 0;
    taken_ = 0;
}

}  // namespace image
