#include "containers/archive/tar_recovery.h"

#include <array>
#include <optional>
#include <string>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/tar_headers.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// Where the library stopped a reading at a damaged header: its position in
// the stream read, when it says one that can be a header's.
struct Stop {
    bool damaged = false;
    std::optional<uint64_t> at;
};

Stop StoppedAt(void* archive) {
    Stop stop;
    CPropVar flags;
    if (!archive || TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kErrorFlags, flags.Out()) != kOk ||
        flags.type() != vt::kUi4 || (flags.get().ulVal & error_flag::kHeadersError) == 0)
        return stop;
    stop.damaged = true;
    CPropVar v;
    uint64_t stopped = 0;
    if (TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kPhySize, v.Out()) == kOk &&
        ConvertPropVariantToUInt64(v.get(), stopped) && stopped % kTarBlockBytes == 0)
        stop.at = stopped;
    return stop;
}

// The file offset of a position of the stream made of pieces.
std::optional<uint64_t> PieceOffset(const std::vector<StreamPiece>& pieces, uint64_t position) {
    for (const StreamPiece& piece : pieces) {
        if (position < piece.bytes) return piece.offset + position;
        position -= piece.bytes;
    }
    return std::nullopt;
}

// The first `bytes` of the stream made of `from`, added to `to`.
void AppendHead(const std::vector<StreamPiece>& from, uint64_t bytes, std::vector<StreamPiece>& to) {
    for (const StreamPiece& piece : from) {
        if (bytes == 0) break;
        const uint64_t take = std::min(bytes, piece.bytes);
        // A stretch that goes on where the last ended stays one piece.
        if (!to.empty() && to.back().offset + to.back().bytes == piece.offset) to.back().bytes += take;
        else to.push_back({piece.offset, take});
        bytes -= take;
    }
}

uint64_t StreamBytes(const std::vector<StreamPiece>& pieces) {
    uint64_t bytes = 0;
    for (const StreamPiece& piece : pieces) bytes += piece.bytes;
    return bytes;
}

bool SamePieces(const std::vector<StreamPiece>& a, const std::vector<StreamPiece>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].offset != b[k].offset || a[k].bytes != b[k].bytes) return false;
    return true;
}

void CloseReading(ComRef& archive) {
    if (archive) archive.Table<InArchiveVtbl>().Close(archive.get());
    archive.Reset();
}

void CountStretch(TarDamage& damage, uint64_t offset, std::u16string name) {
    if (damage.stretches++ == 0) {
        damage.firstOffset = offset;
        damage.firstName = std::move(name);
    }
}

// One pass over the stream made of `pieces`, whose reading stopped at a
// damaged header: the pieces that leave out every damaged stretch, each found
// by walking or reading only the stretch before it. With the last stretch's
// rest lost, that rest is kept, so the whole is read to where the library
// stops, as it was.
std::vector<StreamPiece> PassOver(platform::FileHandle file, uint64_t fileBytes, const TarOpener& open, Stop stop,
                                  const std::vector<StreamPiece>& pieces, TarDamage& damage) {
    std::vector<StreamPiece> joined;
    std::vector<StreamPiece> current = pieces;
    ComRef reading;
    // Each round leaves the stream past one damaged header, never to come
    // back: bounded by the file's blocks.
    for (;;) {
        const std::optional<uint64_t> at = stop.at ? PieceOffset(current, *stop.at) : std::nullopt;
        std::array<uint8_t, kTarBlockBytes> block{};
        if (!at || platform::FileReadAt(file, *at, block.data(), block.size()) != int64_t(block.size())) {
            // Damage the library names but does not place: told all the same.
            CountStretch(damage, at.value_or(stop.at.value_or(0)), {});
            damage.restLost = true;
            AppendHead(current, UINT64_MAX, joined);
            break;
        }
        const bool noHeader = ClassifyTarBlock(block) == TarBlockKind::Damaged && !HasTarHeaderLayout(block);
        if (noHeader) damage.noHeaderAt.push_back(*at);
        CountStretch(damage, *at, noHeader ? std::u16string() : TarHeaderName(block));
        if (noHeader && damage.stretches == 1) damage.firstNoHeader = true;
        const std::optional<uint64_t> next = FindNextTarHeader(file, *at + kTarBlockBytes, fileBytes);
        if (!next) {
            damage.restLost = true;
            AppendHead(current, UINT64_MAX, joined);
            break;
        }
        AppendHead(current, *stop.at, joined);
        current = {{*next, fileBytes - *next}};
        // Headers whose size field alone says where the next one is are
        // walked here, as tar walks them, up to the next damaged one; the
        // library reads the stretch only from a header the walk cannot size.
        // The whole's reading at the end checks what was walked.
        const TarWalkStop walked = WalkTarHeaders(file, *next, fileBytes);
        if (walked.kind == TarWalkStop::Kind::Damaged) {
            stop = {true, walked.at - *next};
            continue;
        }
        if (walked.kind == TarWalkStop::Kind::Sound) {
            AppendHead(current, UINT64_MAX, joined);
            break;
        }
        CloseReading(reading);
        reading = open(current);
        if (!reading) {
            // The library takes no tar from there: the whole is read up to
            // the damaged header, and stops there as it did.
            damage.restLost = true;
            joined.push_back({*at, fileBytes - *at});
            break;
        }
        stop = StoppedAt(reading.get());
        if (!stop.damaged) {
            AppendHead(current, UINT64_MAX, joined);
            break;
        }
    }
    CloseReading(reading);
    return joined;
}

}  // namespace

ComRef OpenTarPastDamagedStart(platform::FileHandle file, uint64_t fileBytes, const TarOpener& open,
                               std::vector<StreamPiece>& pieces, TarDamage& damage) {
    const std::optional<uint64_t> damaged = FindDamagedTarStart(file, fileBytes);
    std::array<uint8_t, kTarBlockBytes> block{};
    if (!damaged || platform::FileReadAt(file, *damaged, block.data(), block.size()) != int64_t(block.size())) return {};
    const std::optional<uint64_t> next = FindNextTarHeader(file, *damaged + kTarBlockBytes, fileBytes);
    if (!next) return {};
    // The extension headers before the damaged one belong to its member,
    // which is lost with it, as tar drops them.
    std::vector<StreamPiece> rest{{*next, fileBytes - *next}};
    ComRef archive = open(rest);
    if (!archive) return {};
    pieces = std::move(rest);
    CountStretch(damage, *damaged, TarHeaderName(block));
    return archive;
}

void ReadTarPastDamagedHeaders(platform::FileHandle file, uint64_t fileBytes, const TarOpener& open, ComRef& archive,
                               std::vector<StreamPiece>& pieces, TarDamage& damage) {
    // The whole reads again where the stretches meet only when the library
    // reads a seam otherwise than the stretch alone; each time the stream
    // loses a damaged header, so this too ends.
    for (Stop stop = StoppedAt(archive.get()); stop.damaged && !damage.restLost; stop = StoppedAt(archive.get())) {
        const std::vector<StreamPiece> from =
            pieces.empty() ? std::vector<StreamPiece>{{0, fileBytes}} : pieces;
        std::vector<StreamPiece> joined = PassOver(file, fileBytes, open, stop, from, damage);
        if (SamePieces(joined, from) || StreamBytes(joined) >= StreamBytes(from)) return;
        uint32_t before = 0;
        uint32_t after = 0;
        archive.Table<InArchiveVtbl>().GetNumberOfItems(archive.get(), &before);
        ComRef whole = open(joined);
        if (!whole || whole.Table<InArchiveVtbl>().GetNumberOfItems(whole.get(), &after) != kOk || after < before) {
            CloseReading(whole);
            damage.restLost = true;
            return;
        }
        CloseReading(archive);
        archive = std::move(whole);
        pieces = std::move(joined);
    }
}

std::u16string TarDamageText(const TarDamage& damage) {
    const auto number = [](uint64_t n) { return platform::Utf8ToUtf16(std::to_string(n)); };
    std::u16string text = damage.firstNoHeader
                              ? u"No tar header follows the member before byte " + number(damage.firstOffset) +
                                    u", where its size says the next begins"
                              : u"The tar header at byte " + number(damage.firstOffset);
    if (!damage.firstName.empty()) text += u" (\"" + damage.firstName + u"\")";
    if (!damage.firstNoHeader) text += u" is damaged";
    if (damage.stretches <= 1)
        return text + (damage.restLost ? u": the items from there on are not listed."
                                       : u": the items up to the next sound header are not listed.");
    text += damage.firstNoHeader ? u"; " : u", as are " + number(uint64_t(damage.stretches - 1)) + u" more: ";
    text += number(uint64_t(damage.stretches)) + u" damaged stretches were passed over, each up to the next sound header, and their items are not listed";
    return text + (damage.restLost ? u"; nor are the items past the last." : u".");
}

}  // namespace containers::archive
