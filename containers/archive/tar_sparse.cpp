/*
 * Finds the sparse members of a pax tar by walking its headers directly, and rebuilds their full
 * data from each member's map. FindTarSparseMembers reads each header through the TarReader. It
 * gathers the 'x' records and 'L' long names that apply to the next ordinary header, then builds a
 * TarSparseMap from whichever GNU.sparse form the records give, keeping it only when SoundMap
 * accepts it. A walk whose item count differs from the library's yields nothing.
 * WriteTarSparseItem replays a map into the library's output stream through WriteTarSparseData,
 * and hands back a DiscardingOutStream so the library's own copy of the stored bytes is dropped.
 */
#include "containers/archive/tar_sparse.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/tar_headers.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// ustar header fields.
constexpr size_t kNameAt = 0, kNameBytes = 100;
constexpr size_t kTypeAt = 156;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345, kPrefixBytes = 155;
// The old GNU sparse header: its extension flag, and the flag of each
// extension block after it.
constexpr size_t kGnuExtendedAt = 482;
// In each old GNU extension block, a nonzero byte here means another extension block follows.
constexpr size_t kGnuExtensionExtendedAt = 504;

// An extended header is read whole only up to this; a larger one is taken for
// a layout this walk does not know.
constexpr uint64_t kMaxExtendedHeaderBytes = uint64_t{16} << 20;
// Nor does a 1.0 map run past this.
constexpr uint64_t kMaxMapBytes = uint64_t{16} << 20;

using Block = std::array<uint8_t, kTarBlockBytes>;

// Rounds up to whole blocks: 0 stays 0, and any n above k-1 blocks and up to k blocks becomes k
// blocks.
uint64_t RoundUp(uint64_t n) { return (n + kTarBlockBytes - 1) / kTarBlockBytes * kTarBlockBytes; }

// The field ends at its first NUL; a field that fills all its bytes with no NUL is taken whole.
std::string_view Field(const Block& h, size_t at, size_t bytes) {
    std::string_view f(reinterpret_cast<const char*>(h.data()) + at, bytes);
    const size_t nul = f.find('\0');
    return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// At most 19 digits, so value * 10 + digit cannot overflow 64 bits. A sign, a space or an empty
// text is refused, so "12 " fails.
std::optional<uint64_t> Decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

using Records = std::vector<std::pair<std::string, std::string>>;

// The records of an extended header ("<length> <key>=<value>\n" each);
// false when they do not read so.
bool ParseRecords(std::string_view data, Records& records) {
    while (!data.empty()) {
        // The records read before the padding are kept, and parsing ends as a success.
        if (data.front() == '\0') break;   // padding
        const size_t space = data.find(' ');
        const std::optional<uint64_t> length =
            space == std::string_view::npos ? std::nullopt : Decimal(data.substr(0, space));
        // The length counts the whole record: its digits, the space and the newline. For "10
        // path=a\n", space is 2 and the record is the 6 bytes "path=a". A length of space + 1 or
        // less would leave no room for the newline.
        if (!length || *length <= space + 1 || *length > data.size() || data[*length - 1] != '\n') return false;
        const std::string_view record = data.substr(space + 1, *length - space - 2);
        const size_t equals = record.find('=');
        if (equals == std::string_view::npos) return false;
        records.emplace_back(std::string(record.substr(0, equals)), std::string(record.substr(equals + 1)));
        data.remove_prefix(*length);
    }
    return true;
}

// Keys may repeat across merged 'x' headers, so the last value wins; 0.0's repeated
// offset/numbytes pairs are read in order elsewhere.
const std::string* Find(const Records& records, std::string_view key) {
    const std::string* found = nullptr;
    for (const auto& [k, v] : records)
        if (k == key) found = &v;   // the last one holds
    return found;
}

// A map given as "offset,bytes,offset,bytes,..." (0.1).
bool ParseMapText(std::string_view text, std::vector<std::pair<uint64_t, uint64_t>>& stretches) {
    std::vector<uint64_t> numbers;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::optional<uint64_t> n = Decimal(text.substr(0, comma));
        if (!n) return false;
        numbers.push_back(*n);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (numbers.size() % 2 != 0) return false;
    for (size_t k = 0; k < numbers.size(); k += 2) stretches.emplace_back(numbers[k], numbers[k + 1]);
    return true;
}

// The 1.0 map at the start of the member's data: its stretches and the
// bytes it takes, padding to a whole block included.
bool ReadDataMap(const TarReader& read, uint64_t position, uint64_t storedBytes,
                 std::vector<std::pair<uint64_t, uint64_t>>& stretches, uint64_t& mapBytes) {
    std::string text;
    Block block{};
    std::vector<uint64_t> numbers;
    std::optional<uint64_t> count;
    size_t at = 0;
    for (uint64_t taken = 0;;) {
        size_t line = text.find('\n', at);
        while (line == std::string::npos) {
            if (taken >= std::min(storedBytes, kMaxMapBytes) || !read(position + taken, block.data(), block.size()))
                return false;
            text.append(reinterpret_cast<const char*>(block.data()), block.size());
            taken += kTarBlockBytes;
            line = text.find('\n', at);
        }
        const std::optional<uint64_t> n = Decimal(std::string_view(text).substr(at, line - at));
        if (!n) return false;
        at = line + 1;
        if (!count) {
            // Each stretch needs two lines of at least two bytes each ("0\n"), so a larger count
            // could not fit within kMaxMapBytes.
            if (*n > kMaxMapBytes / 4) return false;
            count = n;
        } else {
            numbers.push_back(*n);
        }
        if (count && numbers.size() == *count * 2) break;
    }
    for (size_t k = 0; k < numbers.size(); k += 2) stretches.emplace_back(numbers[k], numbers[k + 1]);
    mapBytes = RoundUp(at);
    return true;
}

// Whether the stretches lie in order inside the file and the data holds them.
bool SoundMap(const TarSparseMap& map, uint64_t dataBytes) {
    uint64_t end = 0;
    uint64_t held = 0;
    for (const auto& [offset, bytes] : map.stretches) {
        // Stretches must ascend without overlap and stay inside realSize. The test is written as
        // bytes > realSize - offset so that offset + bytes cannot wrap. With realSize 100, the
        // stretches (0,10),(5,3) fail because 5 < 10.
        if (offset < end || offset > map.realSize || bytes > map.realSize - offset) return false;
        end = offset + bytes;
        held += bytes;
    }
    return held <= dataBytes;
}

std::u16string Text(std::string_view bytes) { return platform::Utf8ToUtf16(bytes); }

}  // namespace

std::vector<TarSparseMember> FindTarSparseMembers(const TarReader& read, uint64_t streamBytes, uint32_t itemCount) {
    std::vector<TarSparseMember> found;
    Records pax;
    std::string longName;
    uint32_t items = 0;
    Block h{};
    // Blocks that are not headers, such as the zero end blocks or damage, end the walk; the item
    // count below then decides whether the result is kept.
    for (uint64_t at = 0; at + kTarBlockBytes <= streamBytes;) {
        if (!read(at, h.data(), h.size())) return {};
        const TarBlockKind kind = ClassifyTarBlock(h);
        if (kind != TarBlockKind::Header) break;
        const std::optional<uint64_t> size = TarHeaderSize(h);
        // A size larger than the whole stream is taken for a layout this walk does not know.
        if (!size || *size > streamBytes) return {};
        const char type = char(h[kTypeAt]);
        const uint64_t dataAt = at + kTarBlockBytes;
        // Extension headers are not items; their records and long name apply to the next ordinary
        // header.
        if (IsTarExtensionHeader(h[kTypeAt])) {
            if (type == 'x' || type == 'L') {
                if (*size > kMaxExtendedHeaderBytes) return {};
                std::string data(size_t(*size), '\0');
                if (!read(dataAt, data.data(), data.size())) return {};
                if (type == 'x' && !ParseRecords(data, pax)) return {};
                // The long name is taken up to its first NUL, so trailing NULs in the data are
                // dropped.
                if (type == 'L') longName = std::string(std::string_view(data.c_str()));
            }
            at = dataAt + RoundUp(*size);
            continue;
        }
        uint64_t next = dataAt;
        // Old GNU sparse extension blocks take no map here, but they must be stepped over, and
        // they end early at the stream's end.
        if (type == 'S' && h[kGnuExtendedAt] != 0) {
            // Old GNU sparse: extension blocks follow the header.
            Block e{};
            do {
                if (!read(next, e.data(), e.size())) return {};
                next += kTarBlockBytes;
            } while (e[kGnuExtensionExtendedAt] != 0 && next + kTarBlockBytes <= streamBytes);
        }
        uint64_t stored = *size;
        // A pax size record replaces the header's size field.
        if (const std::string* s = Find(pax, "size")) {
            const std::optional<uint64_t> n = Decimal(*s);
            if (!n) return {};
            stored = *n;
        }
        // Links and special files hold no data, whatever their size says.
        const bool holdsData = type != '1' && type != '2' && type != '3' && type != '4' && type != '5' && type != '6';
        const uint64_t dataBytes = holdsData ? stored : 0;

        std::string headerName;
        // The prefix counts only under the POSIX magic "ustar" followed by NUL. The name comes
        // from the pax path first, then the GNU long name, then prefix/name.
        if (Field(h, kMagicAt, 6) == "ustar" && h[kMagicAt + 5] == 0 && !Field(h, kPrefixAt, kPrefixBytes).empty())
            headerName = std::string(Field(h, kPrefixAt, kPrefixBytes)) + "/";
        headerName += std::string(Field(h, kNameAt, kNameBytes));
        const std::string* paxPath = Find(pax, "path");
        const std::string storedName = paxPath ? *paxPath : !longName.empty() ? longName : headerName;

        const std::string* major = Find(pax, "GNU.sparse.major");
        const std::string* mapText = Find(pax, "GNU.sparse.map");
        const std::string* realSize = Find(pax, "GNU.sparse.realsize");
        if (!realSize) realSize = Find(pax, "GNU.sparse.size");
        const bool hasOffsets = Find(pax, "GNU.sparse.offset") != nullptr;
        // A member counts as sparse only when it holds data, has a real size, and gives a map in
        // one of the three forms.
        if (holdsData && realSize && (major || mapText || hasOffsets)) {
            auto map = std::make_shared<TarSparseMap>();
            const std::optional<uint64_t> real = Decimal(*realSize);
            bool sound = real.has_value();
            if (sound) map->realSize = *real;
            uint64_t mapBytes = 0;
            if (sound && major) {
                // 1.0 is taken only with major "1"; any other value leaves the member as the plain
                // file the library lists.
                sound = *major == "1" && ReadDataMap(read, dataAt, dataBytes, map->stretches, mapBytes);
            } else if (sound && mapText) {
                sound = ParseMapText(*mapText, map->stretches);
            } else if (sound) {
                // 0.0: each offset, then the bytes from it.
                std::optional<uint64_t> offset;
                // Each numbytes pairs with the offset just before it. A numbytes with no offset,
                // or a number that does not read, marks the map unsound.
                for (const auto& [k, v] : pax) {
                    if (k == "GNU.sparse.offset") {
                        offset = Decimal(v);
                        if (!offset) sound = false;
                    } else if (k == "GNU.sparse.numbytes") {
                        const std::optional<uint64_t> n = Decimal(v);
                        if (!n || !offset) sound = false;
                        else map->stretches.emplace_back(*offset, *n);
                        offset.reset();
                    }
                }
            }
            // The map's own blocks come off the data first, and the stretches' bytes start right
            // after them.
            if (sound && mapBytes <= dataBytes && SoundMap(*map, dataBytes - mapBytes)) {
                map->dataPosition = dataAt + mapBytes;
                map->read = read;
                const std::string* sparseName = Find(pax, "GNU.sparse.name");
                TarSparseMember m;
                // The index counts ordinary headers only, in the order the walk meets them.
                m.index = items;
                m.path = Text(sparseName ? *sparseName : storedName);
                m.storedPath = Text(storedName);
                m.storedBytes = dataBytes;
                m.map = std::move(map);
                found.push_back(std::move(m));
            }
        }
        // Records and long names apply to one member only, so they must not carry over to the
        // next.
        pax.clear();
        longName.clear();
        ++items;
        // `next` is already past any old GNU extension blocks.
        at = next + RoundUp(dataBytes);
    }
    // A count that differs from the library's listing would give wrong indexes, so nothing is
    // kept.
    if (items != itemCount) return {};
    return found;
}

// With realSize 100 and stretches (10,5),(50,20), this writes 10 zeros, 5 stored bytes, 35 zeros,
// 20 stored bytes, then 30 zeros. The stored bytes are read consecutively from dataPosition.
// SoundMap's order check keeps every gap from going negative.
bool WriteTarSparseData(const TarSparseMap& map, const std::function<bool(const void*, size_t)>& write) {
    constexpr size_t kChunk = size_t{1} << 20;
    std::vector<uint8_t> buffer(kChunk);
    const std::vector<uint8_t> zeros(kChunk, 0);
    const auto writeZeros = [&](uint64_t bytes) {
        for (; bytes > 0;) {
            const size_t n = size_t(std::min<uint64_t>(bytes, kChunk));
            if (!write(zeros.data(), n)) return false;
            bytes -= n;
        }
        return true;
    };
    uint64_t position = 0;
    uint64_t from = map.dataPosition;
    for (const auto& [offset, bytes] : map.stretches) {
        if (!writeZeros(offset - position)) return false;
        for (uint64_t left = bytes; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, kChunk));
            if (!map.read(from, buffer.data(), n) || !write(buffer.data(), n)) return false;
            from += n;
            left -= n;
        }
        position = offset + bytes;
    }
    return writeZeros(map.realSize - position);
}

}  // namespace containers::archive

namespace containers::archive {
namespace {

// What the library writes of a sparse member goes nowhere: its data was
// written from the map.
class DiscardingOutStream final : public ComObject {
public:
    DiscardingOutStream() : view_{&kTable, this} {}
    ComRef OutStream() { return Ref(view_); }

private:
    // Only IUnknown and the sequential output stream are answered.
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidSequentialOutStream)) return &view_;
        return nullptr;
    }
    // Every byte is reported as written, so the library carries on through the member's stored
    // bytes.
    static HResult TWrite(void*, const void*, uint32_t size, uint32_t* processed) {
        if (processed) *processed = size;
        return kOk;
    }
    static constexpr SequentialOutStreamVtbl kTable{kViewUnknown, TWrite};
    ComView view_;
};

}  // namespace

bool TarMayHoldPaxSparseMembers(void* archive) {
    // The library names the kinds of header it met ("GNU ASCII", "POSIX PAX
    // mtime atime ctime ASCII"); a sparse map of these kinds is only ever in
    // a pax header. Without that word, or the property, the tar is walked.
    CPropVar v;
    // With no such property, or a property that is not a string, the tar is walked anyway.
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kCharacts, v.Out()) != kOk ||
        v.type() != vt::kBstr)
        return true;
    return LibraryStringText(v.get().bstrVal).find(u"PAX") != std::u16string::npos;
}

ComRef WriteTarSparseItem(const TarSparseMap& map, const ComRef& target, HResult& error) {
    error = kOk;
    const auto write = [&](const void* data, size_t bytes) {
        const auto* at = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            uint32_t processed = 0;
            // Each write is capped so its length fits the interface's uint32_t.
            const uint32_t n = uint32_t(std::min<size_t>(bytes, uint32_t{1} << 30));
            error = target.Table<SequentialOutStreamVtbl>().Write(target.get(), at, n, &processed);
            if (error != kOk) return false;
            // A write that takes nothing is treated as a failure, so the loop cannot spin forever.
            if (processed == 0) {
                error = kFail;
                return false;
            }
            at += processed;
            bytes -= processed;
        }
        return true;
    };
    // A stretch the tar does not hold whole leaves the item short, judged
    // as any item whose data end early; a failed write ends the extraction.
    if (!WriteTarSparseData(map, write) && error != kOk) return {};
    return (new DiscardingOutStream)->OutStream();
}

}  // namespace containers::archive
