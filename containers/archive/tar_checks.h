#pragma once
// The open's checks of a tar against tar's own reading: a tar whose first
// header is damaged read from the next sound header, one whose later headers
// are damaged read on past them, and pax sparse members listed under their
// real names, as tar x makes them.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/archive/arc_com_object.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/tar_recovery.h"

namespace containers::archive {

class CArcCodecHost;

// A tar whose first member's header is damaged is read on by tar from the
// next sound header; the library refuses it, and another format might take
// its data for one of its own. The tar format's index when the head shows
// such a tar, else -1.
int32_t TarFormatForDamagedStart(const CArcCodecHost& host, std::span<const uint8_t> head);

// The tar the listing reads (the archive's file, or a compressed tar's
// content decompressed), read on past its damaged headers as tar reads it.
void ReadListedTarPastDamage(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                             const std::u16string& fileName, std::vector<StreamPiece>& innerPieces,
                             TarDamage& damage);

// A file no format took, read as a tar from the next sound header on when
// its first header is damaged; S_FALSE when it is no such tar.
HResult OpenTarWithDamagedStart(CArcCodecHost& host, ArchiveLinkState& link, void* stream,
                                const std::u16string& fileName, void* callback, TarDamage& damage);

// The pax sparse members of the tar the listing reads, each checked against
// the library's item of its place: their data are read from the tar, and
// they are listed under their real names with their real sizes, as tar x
// makes them. Returns the real paths by item index.
std::unordered_map<uint32_t, std::u16string> TakeTarSparseMembers(ArchiveLinkState& link,
                                                                  const std::vector<StreamPiece>& innerPieces);

// The items of the listed tar (read from `innerPieces` when it is a
// compressed tar's content) before each stretch that begins at a block that
// is no header at all (TarDamage::noHeaderAt): their sizes do not lead to
// the next header, so their data are read short or long. Folders are left
// out: they hold no data to be wrong.
std::vector<uint32_t> FindTarItemsBeforeNoHeader(const ArchiveLinkState& link, const std::vector<StreamPiece>& innerPieces,
                                                 const std::vector<uint64_t>& noHeaderAt);

}  // namespace containers::archive
