#include "image/build/held_file_data.h"

#include <sys/mman.h>

#include <algorithm>

namespace image {
namespace {

constexpr size_t kBlockBytes = size_t(8) << 20;
constexpr size_t kPage = 4096;

}  // namespace

void HeldFileData::BlockFree::operator()(uint8_t* block) const {
    if (block) ::munmap(block, bytes);
}

uint8_t* HeldFileData::Room(size_t bytes) {
    if (bytes == 0 || taken_ + bytes > budget_) return nullptr;
    if (!blocks_.empty() && blocks_.back().get_deleter().bytes - used_ >= bytes) return blocks_.back().get() + used_;
    // Mapped, not taken from the heap: the pages are given back whole at the
    // end, and each is first touched by whoever reads a file into it.
    const size_t size = std::max(kBlockBytes, (bytes + kPage - 1) / kPage * kPage);
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    blocks_.push_back(Block(static_cast<uint8_t*>(mapped), BlockFree{size}));
    used_ = 0;
    return blocks_.back().get();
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
