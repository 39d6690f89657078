#include "foundation/secret_wipe.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace foundation {
namespace {

struct Region {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The pages of the private writable mappings of this process that hold
// anything (in memory or swapped out), as runs: a page never written reads as
// zeros and is passed over. A mapping of over 1 GiB is a reservation (the
// sanitizers' shadow), not a heap that holds a buffer.
std::vector<Region> WrittenRegions() {
    std::vector<Region> regions;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return regions;
    std::vector<Region> mappings;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, end = 0;
        char mode[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &start, &end, mode) != 3) continue;
        if (mode[0] != 'r' || mode[1] != 'w' || mode[3] != 'p') continue;
        if (end <= start || end - start > (1ull << 30)) continue;
        mappings.push_back({start, end});
    }
    std::fclose(maps);
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::vector<uint64_t> entries;
    for (const Region& m : mappings) {
        // Without the page map every page is read.
        if (pagemap < 0) {
            regions.push_back(m);
            continue;
        }
        const uint64_t pages = (m.end - m.start) / page;
        entries.resize(size_t(pages));
        const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * 8, off_t(m.start / page * 8));
        const uint64_t known = got > 0 ? uint64_t(got) / 8 : 0;
        for (uint64_t i = 0; i < pages; ++i) {
            // Bit 63: in memory; bit 62: swapped out. Past what the map told, read.
            const bool used = i >= known || (entries[size_t(i)] >> 62) != 0;
            if (!used) continue;
            const uint64_t at = m.start + i * page;
            if (!regions.empty() && regions.back().end == at) regions.back().end = at + page;
            else regions.push_back({at, at + page});
        }
    }
    if (pagemap >= 0) ::close(pagemap);
    return regions;
}

// Calls look(address, bytes, count) for each piece of every region, read
// through /proc/self/mem (so memory the sanitizers keep poisoned is read
// too); each piece carries `overlap` bytes of the next, which look must not
// start a match in.
template <typename Look>
void ReadRegions(int memory, const std::vector<Region>& regions, size_t overlap, std::vector<uint8_t>& piece, Look look) {
    constexpr size_t kPiece = 1 << 20;
    piece.resize(kPiece + overlap);
    for (const Region& r : regions) {
        for (uint64_t at = r.start; at < r.end; at += kPiece) {
            const size_t want = size_t(std::min<uint64_t>(kPiece + overlap, r.end - at));
            const ssize_t got = ::pread(memory, piece.data(), want, off_t(at));
            if (got <= 0) break;
            look(at, piece.data(), size_t(got), std::min<size_t>(kPiece, size_t(got)));
        }
    }
    explicit_bzero(piece.data(), piece.size());
}

}  // namespace

void WipeSecretText(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void WipeSecretText(std::u16string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

size_t WipeBufferCopies(std::u16string_view secret) {
    if (secret.empty()) return 0;
    const int memory = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
    if (memory < 0) return 0;
    std::vector<uint8_t> form(2 * secret.size());
    for (size_t i = 0; i < secret.size(); ++i) {
        form[2 * i] = uint8_t(secret[i]);
        form[2 * i + 1] = uint8_t(secret[i] >> 8);
    }
    const std::vector<Region> regions = WrittenRegions();
    std::vector<uint8_t> piece;
    // Where the form stands, but for the caller's copy and this one.
    std::vector<uint64_t> blocks;
    // A secret that stands everywhere (a short one in a large memory) costs
    // the second look no more than this many blocks.
    constexpr size_t kMostBlocks = 256;
    const auto own = [&](uint64_t at) {
        return at == reinterpret_cast<uintptr_t>(form.data()) || at == reinterpret_cast<uintptr_t>(secret.data());
    };
    ReadRegions(memory, regions, form.size() - 1, piece, [&](uint64_t base, const uint8_t* bytes, size_t count, size_t starts) {
        for (size_t i = 0; i < starts && i + form.size() <= count && blocks.size() < kMostBlocks; ++i) {
            if (bytes[i] != form[0] || std::memcmp(bytes + i, form.data(), form.size()) != 0) continue;
            if (!own(base + i)) blocks.push_back(base + i);
        }
    });
    size_t wiped = 0;
    if (!blocks.empty()) {
        // The records that own a block: its address and its byte count side
        // by side, 8-byte aligned as the library's buffer records are.
        std::vector<uint64_t> owned;
        ReadRegions(memory, regions, 8, piece, [&](uint64_t, const uint8_t* bytes, size_t count, size_t starts) {
            for (size_t i = 0; i < starts && i + 16 <= count; i += 8) {
                uint64_t address = 0, size = 0;
                std::memcpy(&address, bytes + i, 8);
                std::memcpy(&size, bytes + i + 8, 8);
                if (size != form.size()) continue;
                for (uint64_t block : blocks)
                    if (block == address) owned.push_back(block);
            }
        });
        std::sort(owned.begin(), owned.end());
        owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
        const std::vector<uint8_t> zeros(form.size(), 0);
        for (uint64_t block : owned)
            if (::pwrite(memory, zeros.data(), zeros.size(), off_t(block)) == ssize_t(zeros.size())) ++wiped;
    }
    explicit_bzero(form.data(), form.size());
    ::close(memory);
    return wiped;
}

[[gnu::noinline]] void WipeUnusedStack() {
    constexpr size_t kDepth = 256 * 1024;
    uint8_t below[kDepth];
    explicit_bzero(below, sizeof below);
    // The zeroed array must not be taken for a store nobody reads.
    asm volatile("" : : "r"(below) : "memory");
}

}  // namespace foundation
