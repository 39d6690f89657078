#include "containers/archive/member_recovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/read_ahead.h"
#include "foundation/file_io.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// ar: the file begins "!<arch>\n"; each member is a 60-byte header and its
// data, padded to an even length.
constexpr std::string_view kArMagic = "!<arch>\n";
constexpr size_t kArHeaderBytes = 60;
// +0 name 16, +16 mtime 12, +28 uid 6, +34 gid 6, +40 mode 8 (decimal,
// octal mode; digits then spaces), +48 size 10, +58 "`\n"
constexpr size_t kArNameAt = 0, kArNameBytes = 16;
constexpr size_t kArSizeAt = 48, kArSizeBytes = 10;
constexpr size_t kArTrailerAt = 58;
constexpr std::string_view kArTrailer = "`\n";

// newc ("070701", "070702" with checksums): a 110-byte header of 13 fields
// of 8 hex digits, the name, and the data, each padded to 4 bytes.
constexpr size_t kNewcHeaderBytes = 110;
constexpr size_t kNewcFileSizeAt = 54;   // the 7th field
constexpr size_t kNewcNameSizeAt = 94;   // the 12th field
// odc ("070707"): a 76-byte header of octal fields, the name and the data,
// unpadded: +6 dev 6, +12 ino 6, +18 mode 6, +24 uid 6, +30 gid 6, +36 nlink
// 6, +42 rdev 6, +48 mtime 11, +59 namesize 6, +65 filesize 11.
constexpr size_t kOdcHeaderBytes = 76;
constexpr size_t kOdcNameSizeAt = 59, kOdcNameSizeBytes = 6;
constexpr size_t kOdcFileSizeAt = 65, kOdcFileSizeBytes = 11;
constexpr std::string_view kCpioTrailerName = "TRAILER!!!";
constexpr size_t kCpioMagicBytes = 6;
// Longer names are no header's: both tools cap a path far below this.
constexpr uint64_t kMaxCpioNameBytes = 65536;

constexpr size_t kScanChunkBytes = 1u << 20;

// A member as its header gives it.
struct Member {
    uint64_t headerBytes = 0;   // header and name, padded: where the data begin
    uint64_t dataBytes = 0;     // the data, padded
    std::u16string name;
    bool trailer = false;       // cpio's end of archive
};

// A field of digits in `base`: all of them (fixed), or digits then spaces
// (at least one digit unless emptyOk).
std::optional<uint64_t> Number(std::span<const uint8_t> field, unsigned base, bool fixed, bool emptyOk = false) {
    uint64_t value = 0;
    size_t k = 0;
    for (; k < field.size(); ++k) {
        const uint8_t c = field[k];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    if (fixed) return k == field.size() ? std::optional<uint64_t>(value) : std::nullopt;
    if (k == 0 && !emptyOk) return std::nullopt;
    for (; k < field.size(); ++k)
        if (field[k] != ' ') return std::nullopt;
    return value;
}

std::u16string NameText(std::span<const uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    return platform::Utf8ToUtf16(text);
}

class MemberWalk {
public:
    MemberWalk(platform::FileHandle file, uint64_t fileBytes, MemberArchiveKind kind)
        : file_(file), fileBytes_(fileBytes), kind_(kind) {}

    uint64_t Start() const { return kind_ == MemberArchiveKind::Ar ? kArMagic.size() : 0; }

    // The member whose header begins at `at`, when the header is sound.
    std::optional<Member> Parse(uint64_t at) {
        switch (kind_) {
            case MemberArchiveKind::Ar: return ParseAr(at);
            case MemberArchiveKind::CpioNewc: return ParseNewc(at);
            case MemberArchiveKind::CpioOdc: return ParseOdc(at);
        }
        return std::nullopt;
    }

    // The first sound header at `from` or after; nothing when none follows.
    // Scans go forward only and a scan's answer serves every later start
    // before it, so the file is scanned once however many stretches it has.
    std::optional<uint64_t> NextHeader(uint64_t from) {
        if (scanned_ && from >= scannedFrom_ && (!found_ || from <= *found_)) return found_;
        scannedFrom_ = from;
        scanned_ = true;
        found_ = Scan(from);
        return found_;
    }

    // Whether the bytes at `at`, no sound header, still have most of a
    // header's fields: a header damaged in a byte or two, not data.
    bool LooksLikeHeader(uint64_t at) {
        std::array<uint8_t, kNewcHeaderBytes> h{};
        const size_t bytes = kind_ == MemberArchiveKind::Ar          ? kArHeaderBytes
                             : kind_ == MemberArchiveKind::CpioNewc ? kNewcHeaderBytes
                                                                    : kOdcHeaderBytes;
        if (!Read(at, h.data(), bytes)) return false;
        const std::span<const uint8_t> s(h.data(), bytes);
        int sound = 0;
        int fields = 0;
        const auto count = [&](bool ok) {
            ++fields;
            sound += ok ? 1 : 0;
        };
        if (kind_ == MemberArchiveKind::Ar) {
            count(std::memcmp(h.data() + kArTrailerAt, kArTrailer.data(), kArTrailer.size()) == 0);
            for (const auto& [from, length, base] : {std::tuple<size_t, size_t, unsigned>{16, 12, 10}, {28, 6, 10},
                                                     {34, 6, 10}, {40, 8, 8}, {kArSizeAt, kArSizeBytes, 10}})
                count(Number(s.subspan(from, length), base, false, true).has_value());
        } else if (kind_ == MemberArchiveKind::CpioNewc) {
            count(std::memcmp(h.data(), "0707", 4) == 0);
            for (size_t field = kCpioMagicBytes; field < kNewcHeaderBytes; field += 8)
                count(Number(s.subspan(field, 8), 16, true).has_value());
        } else {
            count(std::memcmp(h.data(), "0707", 4) == 0);
            for (const auto& [from, length] : {std::pair<size_t, size_t>{6, 6}, {12, 6}, {18, 6}, {24, 6}, {30, 6},
                                               {36, 6}, {42, 6}, {48, 11}, {59, 6}, {65, 11}})
                count(Number(s.subspan(from, length), 8, true).has_value());
        }
        // Random data pass a field or two by chance, seldom most of them.
        return sound * 4 >= fields * 3;
    }

    // The name in a header that is not sound, for telling which is lost.
    // A damage that spared the name's size still leaves the name.
    std::u16string DamagedName(uint64_t at) {
        if (kind_ == MemberArchiveKind::Ar) {
            std::array<uint8_t, kArNameBytes> name{};
            if (!Read(at + kArNameAt, name.data(), name.size())) return {};
            return ArName(name);
        }
        const bool newc = kind_ == MemberArchiveKind::CpioNewc;
        std::array<uint8_t, 8> field{};
        const size_t fieldBytes = newc ? 8 : kOdcNameSizeBytes;
        if (!Read(at + (newc ? kNewcNameSizeAt : kOdcNameSizeAt), field.data(), fieldBytes)) return {};
        const std::optional<uint64_t> nameSize =
            Number(std::span<const uint8_t>(field.data(), fieldBytes), newc ? 16 : 8, true);
        Member m;
        if (!nameSize || !CpioName(at + (newc ? kNewcHeaderBytes : kOdcHeaderBytes), *nameSize, m)) return {};
        for (const char16_t c : m.name)
            if (c < 0x20 || c == 0x7F) return {};
        return m.name;
    }

private:
    bool Read(uint64_t at, uint8_t* to, size_t bytes) {
        if (at > fileBytes_ || bytes > fileBytes_ - at) return false;
        return window_.Read(file_, at, to, bytes) == int64_t(bytes);
    }

    static std::u16string ArName(std::span<const uint8_t> field) {
        size_t end = field.size();
        while (end > 0 && field[end - 1] == ' ') --end;
        // GNU ends a short name with "/"; "/" and "//" are its own tables.
        if (end > 1 && field[end - 1] == '/') --end;
        for (size_t k = 0; k < end; ++k)
            if (field[k] < 0x20 || field[k] == 0x7F) return {};
        return NameText(field.first(end));
    }

    std::optional<Member> ParseAr(uint64_t at) {
        std::array<uint8_t, kArHeaderBytes> h{};
        if (!Read(at, h.data(), h.size())) return std::nullopt;
        const std::span<const uint8_t> s(h);
        if (std::memcmp(h.data() + kArTrailerAt, kArTrailer.data(), kArTrailer.size()) != 0) return std::nullopt;
        // mtime, uid, gid (decimal) and mode (octal): digits, or blank as
        // some writers leave them in their own tables.
        if (!Number(s.subspan(16, 12), 10, false, true) || !Number(s.subspan(28, 6), 10, false, true) ||
            !Number(s.subspan(34, 6), 10, false, true) || !Number(s.subspan(40, 8), 8, false, true))
            return std::nullopt;
        const std::optional<uint64_t> size = Number(s.subspan(kArSizeAt, kArSizeBytes), 10, false);
        if (!size) return std::nullopt;
        Member m;
        m.headerBytes = kArHeaderBytes;
        m.dataBytes = *size + (*size & 1);
        m.name = ArName(s.subspan(kArNameAt, kArNameBytes));
        return m;
    }

    // The name of nameBytes (its NUL last) at `at`; false when it is none.
    bool CpioName(uint64_t at, uint64_t nameBytes, Member& m) {
        if (nameBytes == 0 || nameBytes > kMaxCpioNameBytes) return false;
        std::vector<uint8_t> name(size_t(nameBytes), 0);
        if (!Read(at, name.data(), name.size()) || name.back() != 0) return false;
        name.pop_back();
        m.trailer = std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) == kCpioTrailerName;
        m.name = NameText(name);
        return true;
    }

    std::optional<Member> ParseNewc(uint64_t at) {
        std::array<uint8_t, kNewcHeaderBytes> h{};
        if (!Read(at, h.data(), h.size())) return std::nullopt;
        const std::span<const uint8_t> s(h);
        if (std::memcmp(h.data(), "07070", 5) != 0 || (h[5] != '1' && h[5] != '2')) return std::nullopt;
        for (size_t field = kCpioMagicBytes; field < kNewcHeaderBytes; field += 8)
            if (!Number(s.subspan(field, 8), 16, true)) return std::nullopt;
        const uint64_t fileSize = *Number(s.subspan(kNewcFileSizeAt, 8), 16, true);
        const uint64_t nameSize = *Number(s.subspan(kNewcNameSizeAt, 8), 16, true);
        Member m;
        if (!CpioName(at + kNewcHeaderBytes, nameSize, m)) return std::nullopt;
        m.headerBytes = (kNewcHeaderBytes + nameSize + 3) & ~uint64_t{3};
        m.dataBytes = (fileSize + 3) & ~uint64_t{3};
        return m;
    }

    std::optional<Member> ParseOdc(uint64_t at) {
        std::array<uint8_t, kOdcHeaderBytes> h{};
        if (!Read(at, h.data(), h.size())) return std::nullopt;
        const std::span<const uint8_t> s(h);
        if (std::memcmp(h.data(), "070707", kCpioMagicBytes) != 0 ||
            !Number(s.subspan(kCpioMagicBytes), 8, true))
            return std::nullopt;
        const uint64_t nameSize = *Number(s.subspan(kOdcNameSizeAt, kOdcNameSizeBytes), 8, true);
        Member m;
        if (!CpioName(at + kOdcHeaderBytes, nameSize, m)) return std::nullopt;
        m.headerBytes = kOdcHeaderBytes + nameSize;
        m.dataBytes = *Number(s.subspan(kOdcFileSizeAt, kOdcFileSizeBytes), 8, true);
        return m;
    }

    // Headers lie where the format's padding puts them: a stretch left out
    // must keep the stream's alignment, or the library's padding goes wrong.
    uint64_t Alignment() const {
        switch (kind_) {
            case MemberArchiveKind::Ar: return 2;
            case MemberArchiveKind::CpioNewc: return 4;
            case MemberArchiveKind::CpioOdc: return 1;
        }
        return 1;
    }

    std::optional<uint64_t> Scan(uint64_t from) {
        // Each header has bytes of its own at a fixed place: ar's trailer,
        // cpio's magic. Only where they stand is the header parsed.
        const bool ar = kind_ == MemberArchiveKind::Ar;
        const std::string_view anchor = ar ? kArTrailer : std::string_view("07070");
        const uint64_t anchorAt = ar ? kArTrailerAt : 0;
        const uint64_t align = Alignment();
        std::vector<uint8_t> chunk(kScanChunkBytes);
        for (uint64_t at = from + anchorAt; at < fileBytes_;) {
            const size_t want = size_t(std::min<uint64_t>(chunk.size(), fileBytes_ - at));
            const int64_t got = platform::FileReadAtKeepPosition(file_, at, chunk.data(), want);
            if (got < int64_t(anchor.size())) return std::nullopt;
            const auto end = chunk.begin() + got;
            for (auto hit = chunk.begin();
                 (hit = std::search(hit, end, anchor.begin(), anchor.end())) != end; ++hit) {
                const uint64_t header = at + uint64_t(hit - chunk.begin()) - anchorAt;
                if (header % align == 0 && Parse(header)) return header;
            }
            // The next chunk overlaps this one by what an anchor cut at its
            // end needs.
            at += uint64_t(got) - (anchor.size() - 1);
            if (uint64_t(got) < want) break;
        }
        return std::nullopt;
    }

    platform::FileHandle file_;
    uint64_t fileBytes_;
    MemberArchiveKind kind_;
    ReadAheadWindow window_;
    bool scanned_ = false;
    uint64_t scannedFrom_ = 0;
    std::optional<uint64_t> found_;
};

struct Stretch {
    uint64_t from;
    uint64_t to;
};

void CountStretch(MemberDamage& damage, uint64_t at, std::u16string name, bool overruns) {
    if (damage.stretches++ == 0) {
        damage.firstOffset = at;
        damage.firstName = std::move(name);
        damage.firstOverruns = overruns;
    }
}

// A .deb begins with the member "debian-binary", named as BSD ar names
// (no "/" after it). The library takes such an ar for a package and leaves
// that member out of its listing, where ar x and bsdtar extract it as any
// other. Its name given in GNU's form ("debian-binary/") in the stream the
// library reads, the library lists it under its name like the rest. The
// patch, at its place in the stream made of `pieces` (the whole file when
// none); none when the archive does not begin so, or that header is left out.
std::vector<StreamPatch> ShowDebianBinary(platform::FileHandle file, uint64_t fileBytes, MemberArchiveKind kind,
                                          const std::vector<StreamPiece>& pieces) {
    static constexpr std::string_view kBsdName = "debian-binary   ";
    static_assert(kBsdName.size() == kArNameBytes);
    constexpr uint64_t kNameAt = kArMagic.size() + kArNameAt;
    constexpr uint64_t kSlashAt = kNameAt + std::string_view("debian-binary").size();
    std::array<uint8_t, kArNameBytes> name{};
    if (kind != MemberArchiveKind::Ar || fileBytes < kNameAt + kArHeaderBytes ||
        platform::FileReadAtKeepPosition(file, kNameAt, name.data(), name.size()) != int64_t(name.size()) ||
        std::memcmp(name.data(), kBsdName.data(), kBsdName.size()) != 0)
        return {};
    // The stream keeps the file's start, or the header was passed over.
    if (!pieces.empty() && (pieces.front().offset != 0 || pieces.front().bytes < kNameAt + kArHeaderBytes)) return {};
    return {{kSlashAt, {uint8_t('/')}}};
}

}  // namespace

bool ReadsPastDamagedMembers(std::u16string_view formatName) {
    return platform::EqualsNoCase(formatName, u"ar") || platform::EqualsNoCase(formatName, u"cpio");
}

std::optional<MemberArchiveKind> MemberArchiveKindOf(std::u16string_view formatName, std::span<const uint8_t> head) {
    const auto starts = [&](std::string_view magic) {
        return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
    };
    if (platform::EqualsNoCase(formatName, u"ar"))
        return starts(kArMagic) ? std::optional(MemberArchiveKind::Ar) : std::nullopt;
    if (!platform::EqualsNoCase(formatName, u"cpio")) return std::nullopt;
    if (starts("070701") || starts("070702")) return MemberArchiveKind::CpioNewc;
    if (starts("070707")) return MemberArchiveKind::CpioOdc;
    return std::nullopt;
}

bool FindMemberDamage(platform::FileHandle file, uint64_t fileBytes, MemberArchiveKind kind,
                      std::vector<StreamPiece>& pieces, MemberDamage& damage) {
    MemberWalk walk(file, fileBytes, kind);
    MemberDamage met;
    std::vector<Stretch> lost;
    // Each round goes forward, past a member or a damaged stretch.
    for (uint64_t at = walk.Start(); at < fileBytes;) {
        const std::optional<Member> m = walk.Parse(at);
        if (m && m->trailer) break;   // what follows is no member: the library reads it as it did
        if (m) {
            uint64_t next = at + m->headerBytes + m->dataBytes;
            // A last member of odd size whose padding byte was never written.
            if (kind == MemberArchiveKind::Ar && next == fileBytes + 1) next = fileBytes;
            if (next == fileBytes || (next < fileBytes && walk.Parse(next))) {
                at = next;
                continue;
            }
            // Its size leads past the end, over the next sound header, or
            // onto bytes that are no header at all: the size is damaged, and
            // the member is left out with it. Onto a header of which a byte
            // or two are damaged, it is whole, and that header the damage.
            const std::optional<uint64_t> header = walk.NextHeader(at + 1);
            if (next > fileBytes || (header && *header < next) || !walk.LooksLikeHeader(next)) {
                CountStretch(met, at, m->name, true);
                lost.push_back({at, header.value_or(fileBytes)});
                if (!header) {
                    met.restLost = true;
                    break;
                }
                at = *header;
                continue;
            }
            at = next;
            continue;
        }
        const std::optional<uint64_t> header = walk.NextHeader(at + 1);
        CountStretch(met, at, walk.DamagedName(at), false);
        lost.push_back({at, header.value_or(fileBytes)});
        if (!header) {
            met.restLost = true;
            break;
        }
        at = *header;
    }
    if (met.stretches == 0) return false;
    std::vector<StreamPiece> kept;
    uint64_t from = 0;
    for (const Stretch& s : lost) {
        if (s.from > from) kept.push_back({from, s.from - from});
        from = s.to;
    }
    if (from < fileBytes) kept.push_back({from, fileBytes - from});
    pieces = std::move(kept);
    damage = std::move(met);
    return true;
}

bool ReadListedMembersPastDamage(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                                 const std::u16string& fileName, MemberDamage& damage) {
    // An ar or cpio whose damage hid every member but one was taken for the
    // single stream of an archive inside it (a .deb's control.tar.xz when
    // the next header is damaged): the file itself is read on first.
    const bool outerOfMembers =
        link.outerFormat >= 0 && ReadsPastDamagedMembers(host.formats[size_t(link.outerFormat)].name);
    const bool inner = link.innerArchive && !outerOfMembers;
    const int32_t format = inner ? link.innerFormat : link.outerFormat;
    if (format < 0 || !ReadsPastDamagedMembers(host.formats[size_t(format)].name) ||
        (!inner && (!link.pieces.empty() || !link.patches.empty())) || (inner && !link.innerTemp))
        return false;
    foundation::UniqueFile own(inner ? nullptr : foundation::OpenFileForRead(link.path));
    const platform::FileHandle file = inner ? link.innerTemp.get() : own.get();
    uint64_t fileBytes = 0;
    std::array<uint8_t, kArMagic.size()> head{};
    if (!file || !platform::FileGetSize(file, fileBytes) ||
        platform::FileReadAtKeepPosition(file, 0, head.data(), head.size()) != int64_t(head.size()))
        return false;
    const std::optional<MemberArchiveKind> kind = MemberArchiveKindOf(host.formats[size_t(format)].name, head);
    if (!kind) return false;
    std::vector<StreamPiece> pieces;
    MemberDamage met;
    const bool damaged = FindMemberDamage(file, fileBytes, *kind, pieces, met);
    std::vector<StreamPatch> patches = inner ? std::vector<StreamPatch>() : ShowDebianBinary(file, fileBytes, *kind, pieces);
    if (!damaged && patches.empty()) return false;
    if (damaged) damage = std::move(met);
    const PiecesOpener open = inner ? InnerPiecesOpener(host, link, format, link.innerDefaultName, callback)
                                    : FilePiecesOpener(host, link.path, format, fileName, callback, patches);
    ComRef& archive = inner ? link.innerArchive : link.outerArchive;
    uint32_t before = 0;
    uint32_t after = 0;
    archive.Table<InArchiveVtbl>().GetNumberOfItems(archive.get(), &before);
    ComRef again = open(pieces);
    // A reading that lists less than the library's own is not taken: the
    // damage is told all the same.
    if (!again || again.Table<InArchiveVtbl>().GetNumberOfItems(again.get(), &after) != kOk || after < before) {
        if (again) again.Table<InArchiveVtbl>().Close(again.get());
        return false;
    }
    archive.Table<InArchiveVtbl>().Close(archive.get());
    archive = std::move(again);
    if (inner) return false;
    link.pieces = std::move(pieces);
    link.patches = std::move(patches);
    if (!link.innerArchive || after == 1) return false;
    // Read whole, it holds more than the one member: it is the listed archive.
    link.innerArchive.Table<InArchiveVtbl>().Close(link.innerArchive.get());
    link.innerArchive.Reset();
    link.innerTemp.reset();
    link.innerFormat = -1;
    link.innerDefaultName.clear();
    return true;
}

std::u16string MemberDamageText(const MemberDamage& damage) {
    const auto number = [](uint64_t n) { return platform::Utf8ToUtf16(std::to_string(n)); };
    const std::u16string name = damage.firstName.empty() ? std::u16string() : u" (\"" + damage.firstName + u"\")";
    std::u16string text = damage.firstOverruns
                              ? u"The member at byte " + number(damage.firstOffset) + name +
                                    u" has a damaged size: its data do not end at the next member's header or the archive's end"
                              : u"The member header at byte " + number(damage.firstOffset) + name + u" is damaged";
    if (damage.stretches <= 1)
        return text + (damage.restLost ? u": the items from there on are not listed."
                                       : u": the items up to the next sound header are not listed.");
    text += u"; " + number(uint64_t(damage.stretches)) +
            u" damaged stretches were passed over, each up to the next sound header, and their items are not listed";
    return text + (damage.restLost ? u"; nor are the items past the last." : u".");
}

}  // namespace containers::archive
