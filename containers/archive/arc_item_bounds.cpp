#include "containers/archive/arc_item_bounds.h"

#include <algorithm>
#include <map>

#include "codecs/deflate_format.h"
#include "containers/archive/arc_values.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// Largest ratios of output to packed bytes.
// Deflate (RFC 1951): see kDeflateMaxExpansion.
constexpr uint64_t kDeflateRatio = codecs::kDeflateMaxExpansion;
// Deflate64: a match of up to 65,538 bytes costs at least 1 + 16 extra + 1 bits.
constexpr uint64_t kDeflate64Ratio = 29128;
// LZMA and LZMA2: a 273-byte repeat match is 14 range-coded decisions, each
// of at least log2(2048 / 2017) = 0.022 bits, about 7,090:1 (7-Zip packs a
// file of zeros at 7,072:1); the margin keeps every real archive inside.
constexpr uint64_t kLzmaRatio = 8000;

struct MethodRatio {
    std::u16string_view name;
    uint64_t ratio;   // 1: keeps sizes
};
constexpr MethodRatio kRatios[] = {
    {u"Store", 1},   {u"Copy", 1},     {u"ZipCrypto", 1},  {u"AES-128", 1}, {u"AES-192", 1}, {u"AES-256", 1},
    {u"7zAES", 1},   {u"BCJ", 1},      {u"ARM", 1},        {u"ARMT", 1},    {u"ARM64", 1},   {u"PPC", 1},
    {u"SPARC", 1},   {u"IA64", 1},     {u"Delta", 1},      {u"Deflate", kDeflateRatio},
    {u"Deflate64", kDeflate64Ratio},   {u"LZMA", kLzmaRatio}, {u"LZMA2", kLzmaRatio},
};

}  // namespace

std::optional<uint64_t> MostUnpackedBytes(std::u16string_view method, uint64_t packedBytes) {
    // Words of the method, each a coder's name with its settings after ":".
    uint64_t ratio = 1;
    bool named = false;
    for (size_t at = 0; at < method.size();) {
        size_t end = method.find(u' ', at);
        if (end == std::u16string_view::npos) end = method.size();
        const std::u16string_view word = method.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const std::u16string_view name = word.substr(0, word.find(u':'));
        const auto known = std::find_if(std::begin(kRatios), std::end(kRatios),
                                        [&](const MethodRatio& r) { return r.name == name; });
        if (known == std::end(kRatios)) return std::nullopt;
        // One compressing coder: two would multiply beyond what we know.
        if (known->ratio > 1 && ratio > 1) return std::nullopt;
        ratio = std::max(ratio, known->ratio);
        named = true;
    }
    if (!named) return std::nullopt;
    if (ratio == 1) return packedBytes;
    // One packed byte more covers the last match's bits.
    if (packedBytes >= UINT64_MAX / ratio - 1) return UINT64_MAX;
    return (packedBytes + 1) * ratio;
}

std::vector<uint32_t> CutSizesToPackedData(void* archive, std::vector<ArchiveItemRecord>& items) {
    struct Group {
        uint64_t packedBytes = 0;
        bool packedKnown = false;   // some formats give a solid stream's packed size to no item
        std::u16string method;
        std::vector<uint32_t> members;
    };
    // Items of a solid block by the block's number; the others each alone.
    std::map<uint64_t, Group> blocks;
    std::vector<Group> alone;
    for (uint32_t i = 0; i < items.size(); ++i) {
        if (!items[i].sizeKnown || items[i].size == 0) continue;
        uint64_t block = 0;
        Group& group = ReadArchiveItemBlock(archive, i, block) ? blocks[block] : alone.emplace_back();
        CPropVar v;
        uint64_t packed = 0;
        if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, i, pid::kPackSize, v.Out()) == kOk &&
            ConvertPropVariantToUInt64(v.get(), packed)) {
            group.packedBytes = packed > UINT64_MAX - group.packedBytes ? UINT64_MAX : group.packedBytes + packed;
            group.packedKnown = true;
        }
        if (group.method.empty()) group.method = ReadArchiveItemText(archive, i, pid::kMethod);
        group.members.push_back(i);
    }
    std::vector<uint32_t> cut;
    auto judge = [&](const Group& group) {
        if (!group.packedKnown) return;
        const std::optional<uint64_t> most = MostUnpackedBytes(group.method, group.packedBytes);
        if (!most) return;
        uint64_t left = *most;
        for (const uint32_t i : group.members) {
            ArchiveItemRecord& rec = items[i];
            if (rec.size > left) {
                rec.size = left;
                cut.push_back(i);
            }
            left -= rec.size;
        }
    };
    for (const auto& [block, group] : blocks) judge(group);
    for (const Group& group : alone) judge(group);
    std::sort(cut.begin(), cut.end());
    return cut;
}

bool KeepsItemsInOrder(std::u16string_view formatName) { return platform::EqualsNoCase(formatName, u"tar"); }

std::vector<uint32_t> CutSizesToStreamBytes(void* archive, uint64_t streamBytes, std::vector<ArchiveItemRecord>& items) {
    const auto add = [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
    std::vector<uint32_t> cut;
    uint64_t before = 0;   // the stream's bytes before this item's data, at least
    for (uint32_t i = 0; i < items.size(); ++i) {
        ArchiveItemRecord& rec = items[i];
        before = add(before, kStoredItemHeaderBytes);
        const uint64_t held = streamBytes > before ? streamBytes - before : 0;
        // The data as stored: a sparse file stores less than its size, and
        // the padding after the data is no part of them.
        uint64_t stored = rec.sizeKnown ? rec.size : 0;
        CPropVar v;
        uint64_t packed = 0;
        if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, i, pid::kPackSize, v.Out()) == kOk &&
            ConvertPropVariantToUInt64(v.get(), packed)) {
            stored = std::min(stored, packed);
        } else {
            packed = stored;
        }
        if (rec.sizeKnown && stored > held) {
            rec.size = std::min(rec.size, held);
            cut.push_back(i);
        }
        before = add(before, packed);
    }
    return cut;
}

}  // namespace containers::archive
