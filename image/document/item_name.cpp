/*
 * Stores item names as UTF-16 copies, either cut from a NameArena's shared blocks or in a heap
 * block of the name's own. Allocate fills one shared block at a time, and a name longer than a
 * quarter block gets a block to itself. Rewind keeps the shared block being filled for reuse.
 * AssignInArena falls back to assign's heap copy when the arena gives null.
 */
#include "image/document/item_name.h"

#include <algorithm>
#include <new>

#include "foundation/memory.h"

namespace image {

char16_t* NameArena::Allocate(size_t units) {
    if (units <= freeUnits_) {
        char16_t* at = free_;
        free_ += units;
        freeUnits_ -= units;
        return at;
    }
    // A long name gets a block of its own; the current block stays in use.
    const bool own = units > kBlockUnits / 4;
    std::unique_ptr<char16_t[]> block;
    if (!own && spare_) {
        block = std::move(spare_);
    } else {
        block.reset(new (std::nothrow) char16_t[own ? units : kBlockUnits]);
        if (!block) return nullptr;
        // A shared block fills name by name, as a tree of many names is read.
        if (!own) foundation::PrefaultForWriting(block.get(), kBlockUnits * sizeof(char16_t));
    }
    char16_t* at = block.get();
    try {
        blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!own) {
        filling_ = at;
        free_ = at + units;
        freeUnits_ = kBlockUnits - units;
    }
    return at;
}

void NameArena::Reset() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    spare_.reset();
    filling_ = nullptr;
    free_ = nullptr;
    freeUnits_ = 0;
}

void NameArena::Rewind() {
    // Only the shared block being filled is kept; blocks of long names are freed.
    for (std::unique_ptr<char16_t[]>& block : blocks_)
        if (block.get() == filling_) spare_ = std::move(block);
    blocks_.clear();
    filling_ = nullptr;
    free_ = nullptr;
    freeUnits_ = 0;
}

ItemName& ItemName::assign(std::u16string_view text) {
    if (text.empty()) {
        Release();
        return *this;
    }
    // The copy is made before Release, so text may view this name's own data, and a throwing new
    // keeps the old name.
    char16_t* copy = new char16_t[text.size()];
    std::copy(text.begin(), text.end(), copy);
    Release();
    data_ = copy;
    size_ = static_cast<uint32_t>(text.size());
    owned_ = true;
    return *this;
}

void ItemName::AssignInArena(NameArena& arena, std::u16string_view text) {
    char16_t* copy = text.empty() ? nullptr : arena.Allocate(text.size());
    if (!copy) {
        assign(text);
        return;
    }
    std::copy(text.begin(), text.end(), copy);
    // Release leaves owned_ false, so the arena copy is never deleted by this name.
    Release();
    data_ = copy;
    size_ = static_cast<uint32_t>(text.size());
}

}  // namespace image
