#pragma once
// The bytes of small files that the identical-data search of a build has read
// whole, kept until the write pass takes them so that each such file is read
// from its source once. Kept in a few large blocks (not an allocation for
// each file of a few KiB), up to a budget; whatever does not fit is read
// again when it is written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace image {

struct ImageItem;

class HeldFileData {
public:
    explicit HeldFileData(uint64_t budget = kDefaultBudget) : budget_(budget) {}

    // Room for `bytes` to read into, or null when the budget is spent or
    // memory is short. The room is the item's once Keep names it.
    uint8_t* Room(size_t bytes);
    void Keep(const ImageItem* item, size_t bytes);
    // The kept bytes of an item, or null.
    const uint8_t* Find(const ImageItem* item) const;
    // The item needs its bytes no more (their room is freed by Clear).
    void Forget(const ImageItem* item) { where_.erase(item); }
    void Clear();

    static constexpr uint64_t kDefaultBudget = uint64_t(192) << 20;

private:
    struct BlockFree {
        size_t bytes;
        void operator()(uint8_t* block) const;
    };
    using Block = std::unique_ptr<uint8_t[], BlockFree>;

    uint64_t budget_;
    uint64_t taken_ = 0;        // bytes kept, over every block
    std::vector<Block> blocks_;
    size_t used_ = 0;           // bytes of the last block handed out
    std::unordered_map<const ImageItem*, const uint8_t*> where_;
};

}  // namespace image
