#pragma once
// Reading a tar on past its damaged headers, as GNU tar reads it. The library
// stops a tar's listing at the first damaged header and refuses a tar whose
// first header is damaged; tar skips to the next sound header each time. The
// tar is read here through a stream that leaves each damaged stretch out.
//
// One pass over the file: from each damaged header on, only the stretch up to
// the next damaged header is read again (walked header by header where each
// size field says where the next header is, else the library's reading of
// that stretch alone, which says where it stops); the whole is opened once
// more at the end. However many stretches there are, the work is bounded by
// the file's size.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/archive/arc_com_object.h"
#include "containers/archive/arc_streams.h"
#include "platform/file.h"

namespace containers::archive {

// What was passed over: the stretches from a damaged header to the next sound
// one, and the first of them.
struct TarDamage {
    int32_t stretches = 0;
    uint64_t firstOffset = 0;
    std::u16string firstName;
    bool firstNoHeader = false;   // the first begins at a block that is no header at all
    bool restLost = false;   // no sound header follows the last: the rest is not listed
    // Where a stretch begins at a block that is no header at all (no tar
    // header's layout, not zeros), by offset in the tar's file: the member
    // before it was read by a size that does not lead to a header, so its
    // size is damaged and its data read short or long. A damaged header
    // keeps its layout, and the member before it is sound.
    std::vector<uint64_t> noHeaderAt;
};

// The library's reading, as a tar, of the stream made of the pieces of the
// tar's file; empty when it does not open.
using TarOpener = std::function<ComRef(const std::vector<StreamPiece>& pieces)>;

// A tar whose first member's header is damaged (FindDamagedTarStart), read
// from the next sound header on: the archive, with pieces the stretch read,
// or empty when the start is sound, no sound header follows or the library
// does not take it.
ComRef OpenTarPastDamagedStart(platform::FileHandle file, uint64_t fileBytes, const TarOpener& open,
                               std::vector<StreamPiece>& pieces, TarDamage& damage);

// The archive (read from pieces, empty for the whole file), when the library
// stopped it at a damaged header, is read again past every damaged stretch;
// archive and pieces are replaced by the reading that goes furthest.
void ReadTarPastDamagedHeaders(platform::FileHandle file, uint64_t fileBytes, const TarOpener& open, ComRef& archive,
                               std::vector<StreamPiece>& pieces, TarDamage& damage);

// The text that tells the damage, for a tar with any stretch passed over.
std::u16string TarDamageText(const TarDamage& damage);

}  // namespace containers::archive
