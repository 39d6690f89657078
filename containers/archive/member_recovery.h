#pragma once
// Reading an ar archive (a .deb too) or a cpio archive (newc, odc) on past a
// damaged member header. The library stops listing either format at the first
// member header it cannot read and only warns that data follow it, so every
// member after one damaged header was lost without a word; bsdtar skips to
// the next valid header magic and reads on. Here the members are walked once:
// a header that is not sound, and a member whose size runs past the end, over
// the next member's header or onto no header (its size field is damaged), are
// left out of the stream the library reads, from there up to the next sound
// header, and the damage is told. The library also leaves a .deb's first
// member, "debian-binary", out of its listing; it is listed here too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/arc_link.h"
#include "containers/archive/arc_streams.h"
#include "platform/file.h"

namespace containers::archive {

enum class MemberArchiveKind { Ar, CpioNewc, CpioOdc };

// Whether the library's format is one read past damaged members here (ar,
// cpio).
bool ReadsPastDamagedMembers(std::u16string_view formatName);

// The kind of archive the library's format reads, told by the archive's
// first bytes; nothing for any other format (a binary cpio included).
std::optional<MemberArchiveKind> MemberArchiveKindOf(std::u16string_view formatName, std::span<const uint8_t> head);

// What the walk passed over.
struct MemberDamage {
    int32_t stretches = 0;       // damaged stretches left out
    uint64_t firstOffset = 0;    // the byte where the first begins
    std::u16string firstName;    // the member its header names, when it names one
    bool firstOverruns = false;  // the first is a member whose size does not end at a header or the end
    bool restLost = false;       // no sound header follows the last: the rest is not listed
};

// Walks the archive's members (the file's first fileBytes); with damage, the
// pieces of the file that leave every damaged stretch out. False when the
// walk met no damage (pieces and damage are then left alone).
bool FindMemberDamage(platform::FileHandle file, uint64_t fileBytes, MemberArchiveKind kind,
                      std::vector<StreamPiece>& pieces, MemberDamage& damage);

class CArcCodecHost;

// The ar or cpio archive the listing reads (the archive's file, or a
// compressed archive's content decompressed) read again past its damaged
// stretches, as bsdtar reads it, and a .deb's "debian-binary" member listed
// as ar x lists it; damage says what was passed over (no stretches when
// nothing was, or the archive is neither). True when the archive inside the
// file was let go: read on, the file lists more than that one member.
bool ReadListedMembersPastDamage(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                                 const std::u16string& fileName, MemberDamage& damage);

// The text that tells the damage, for a walk that met any.
std::u16string MemberDamageText(const MemberDamage& damage);

}  // namespace containers::archive
