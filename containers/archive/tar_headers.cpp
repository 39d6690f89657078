#include "containers/archive/tar_headers.h"

#include <algorithm>
#include <array>
#include <vector>

#include "containers/archive/read_ahead.h"

namespace containers::archive {
namespace {

// POSIX ustar header fields (the old tar's name field and GNU's alike).
constexpr size_t kNameAt = 0;          // +0 name, 100 bytes, NUL-terminated when shorter
constexpr size_t kNameBytes = 100;
constexpr size_t kChecksumAt = 148;    // +148 checksum, 8 bytes of octal text
constexpr size_t kChecksumBytes = 8;
constexpr size_t kSizeAt = 124;        // +124 size, 12 bytes of octal text (or GNU base-256)
constexpr size_t kSizeBytes = 12;

// Bytes read at once while looking for the next header: the next header is
// most often a block or two away, so the scan starts small and grows over a
// long damaged stretch.
constexpr size_t kFirstScanBytes = 16u << 10;
constexpr size_t kMaxScanBytes = 1u << 20;

// The checksum field as tar reads it: spaces, octal digits, then only
// spaces or NULs. Nothing when it holds no number.
std::optional<uint64_t> ParseChecksum(std::span<const uint8_t, kTarBlockBytes> block) {
    size_t at = kChecksumAt;
    const size_t end = kChecksumAt + kChecksumBytes;
    while (at < end && block[at] == ' ') ++at;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < end && block[at] >= '0' && block[at] <= '7'; ++at, ++digits) value = value * 8 + (block[at] - '0');
    if (digits == 0) return std::nullopt;
    for (; at < end; ++at)
        if (block[at] != ' ' && block[at] != 0) return std::nullopt;
    return value;
}

}  // namespace

TarBlockKind ClassifyTarBlock(std::span<const uint8_t, kTarBlockBytes> block) {
    // Every header of a listing is summed: the whole block in one pass the
    // compiler can vectorise, the checksum field then counted as spaces.
    uint32_t unsignedSum = 0;
    int32_t signedSum = 0;
    for (const uint8_t b : block) {
        unsignedSum += b;
        signedSum += int8_t(b);
    }
    if (unsignedSum == 0) return TarBlockKind::Zeros;
    for (size_t i = kChecksumAt; i < kChecksumAt + kChecksumBytes; ++i) {
        unsignedSum += uint32_t(' ') - block[i];
        signedSum += int32_t(' ') - int8_t(block[i]);
    }
    const std::optional<uint64_t> recorded = ParseChecksum(block);
    if (recorded && (*recorded == uint64_t(unsignedSum) || (signedSum >= 0 && *recorded == uint64_t(signedSum))))
        return TarBlockKind::Header;
    return TarBlockKind::Damaged;
}

bool HasTarHeaderLayout(std::span<const uint8_t, kTarBlockBytes> block) {
    static constexpr uint8_t kMagic[] = {'u', 's', 't', 'a', 'r'};
    constexpr size_t kMagicAt = 257;
    return ParseChecksum(block).has_value() ||
           std::equal(std::begin(kMagic), std::end(kMagic), block.begin() + kMagicAt);
}

std::u16string TarHeaderName(std::span<const uint8_t, kTarBlockBytes> block) {
    std::u16string name;
    for (size_t i = kNameAt; i < kNameAt + kNameBytes && block[i] != 0; ++i) {
        // Damage may have struck the name itself: only plain text names it.
        if (block[i] < 0x20 || block[i] >= 0x7F) return {};
        name += char16_t(block[i]);
    }
    return name;
}

std::optional<uint64_t> TarHeaderSize(std::span<const uint8_t, kTarBlockBytes> block) {
    if (block[kSizeAt] & 0x80) {
        uint64_t value = 0;
        for (size_t i = kSizeAt + 1; i < kSizeAt + kSizeBytes; ++i) {
            if (value >> 56) return std::nullopt;
            value = value << 8 | block[i];
        }
        return (block[kSizeAt] & 0x7F) == 0 ? std::optional<uint64_t>(value) : std::nullopt;
    }
    uint64_t value = 0;
    size_t at = kSizeAt;
    const size_t end = kSizeAt + kSizeBytes;
    while (at < end && block[at] == ' ') ++at;
    for (; at < end && block[at] >= '0' && block[at] <= '7'; ++at) value = value * 8 + (block[at] - '0');
    return value;
}

bool IsTarExtensionHeader(uint8_t typeFlag) {
    return typeFlag == 'x' || typeFlag == 'g' || typeFlag == 'L' || typeFlag == 'K';
}

std::optional<uint64_t> FindDamagedTarStart(const TarBlockReader& read, uint64_t bytes) {
    std::array<uint8_t, kTarBlockBytes> block{};
    // Each round moves on by at least a block: bounded by the tar's blocks.
    for (uint64_t at = 0; at <= bytes && bytes - at >= kTarBlockBytes;) {
        if (!read(at, block)) return std::nullopt;
        switch (ClassifyTarBlock(block)) {
            case TarBlockKind::Zeros: return std::nullopt;
            // After a sound header, the damaged block is a tar's whatever
            // damage struck it; as the first, only when it is laid out as one.
            case TarBlockKind::Damaged:
                return at > 0 || HasTarHeaderLayout(block) ? std::optional<uint64_t>(at) : std::nullopt;
            case TarBlockKind::Header: break;
        }
        if (!IsTarExtensionHeader(block[kTarTypeAt])) return std::nullopt;
        const std::optional<uint64_t> size = TarHeaderSize(block);
        const uint64_t room = bytes - at - kTarBlockBytes;
        if (!size || *size > room) return std::nullopt;
        at += kTarBlockBytes + (*size + kTarBlockBytes - 1) / kTarBlockBytes * kTarBlockBytes;
    }
    return std::nullopt;
}

std::optional<uint64_t> FindDamagedTarStart(std::span<const uint8_t> head) {
    return FindDamagedTarStart(
        [head](uint64_t at, std::span<uint8_t, kTarBlockBytes> block) {
            if (at > head.size() || head.size() - at < block.size()) return false;
            std::copy_n(head.begin() + ptrdiff_t(at), block.size(), block.begin());
            return true;
        },
        head.size());
}

std::optional<uint64_t> FindDamagedTarStart(platform::FileHandle file, uint64_t fileBytes) {
    return FindDamagedTarStart(
        [file](uint64_t at, std::span<uint8_t, kTarBlockBytes> block) {
            return platform::FileReadAtKeepPosition(file, at, block.data(), block.size()) == int64_t(block.size());
        },
        fileBytes);
}

TarWalkStop WalkTarHeaders(platform::FileHandle file, uint64_t from, uint64_t fileBytes) {
    ReadAheadWindow window;
    std::array<uint8_t, kTarBlockBytes> block{};
    // Each round moves on by at least a block: bounded by the file's blocks.
    for (uint64_t at = from;;) {
        if (at >= fileBytes || fileBytes - at < kTarBlockBytes) return {TarWalkStop::Kind::Sound, at};
        if (window.Read(file, at, block.data(), block.size()) != int64_t(block.size())) return {};
        switch (ClassifyTarBlock(block)) {
            case TarBlockKind::Zeros: return {TarWalkStop::Kind::Sound, at};
            case TarBlockKind::Damaged: return {TarWalkStop::Kind::Damaged, at};
            case TarBlockKind::Header: break;
        }
        const std::optional<uint64_t> size = TarHeaderSize(block);
        const uint8_t type = block[kTarTypeAt];
        // Files, links, devices, folders and fifos, and GNU long names: the
        // size field alone says where the next header is. A link or special
        // file that claims data is left to the library, whose reading of it
        // counts.
        const bool noData = type >= '1' && type <= '6';
        const bool sized = type == '0' || type == 0 || type == '7' || type == 'L' || type == 'K';
        if (!size || (noData && *size != 0) || (!noData && !sized)) return {TarWalkStop::Kind::Unknown, at};
        const uint64_t data = (*size + kTarBlockBytes - 1) / kTarBlockBytes * kTarBlockBytes;
        if (data > fileBytes - at - kTarBlockBytes) return {TarWalkStop::Kind::Unknown, at};
        at += kTarBlockBytes + data;
    }
}

std::optional<uint64_t> FindNextTarHeader(platform::FileHandle file, uint64_t from, uint64_t fileBytes) {
    std::vector<uint8_t> buffer(kFirstScanBytes);
    for (uint64_t at = from; at < fileBytes && fileBytes - at >= kTarBlockBytes;) {
        const uint64_t whole = (fileBytes - at) / kTarBlockBytes * kTarBlockBytes;
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), whole));
        if (platform::FileReadAtKeepPosition(file, at, buffer.data(), want) != int64_t(want)) return std::nullopt;
        for (size_t k = 0; k < want; k += kTarBlockBytes) {
            switch (ClassifyTarBlock(std::span<const uint8_t, kTarBlockBytes>(buffer.data() + k, kTarBlockBytes))) {
                case TarBlockKind::Zeros: return std::nullopt;
                case TarBlockKind::Header: return at + k;
                case TarBlockKind::Damaged: break;
            }
        }
        at += want;
        if (buffer.size() < kMaxScanBytes) buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

}  // namespace containers::archive
