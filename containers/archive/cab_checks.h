#pragma once
// A cab whose file entries claim overlapping bytes of their folder. The
// archive library checks that the entries of a folder, in the order of their
// offsets, never run into each other, and refuses the whole cab when one
// does: a size field changed by one bit lost every file. cabextract reads
// each entry by its own offset and size, and recovers every other file.
// Here the file entries are walked once: an entry whose size runs past the
// start of the next entry of its folder is given the size up to that start,
// on a stream the library reads instead of the file, and the damage is told,
// naming the entry and the one it ran into.

#include <cstdint>
#include <string>
#include <vector>

#include "containers/archive/arc_link.h"
#include "containers/archive/arc_streams.h"
#include "platform/file.h"

namespace containers::archive {

class CArcCodecHost;

struct CabOverrun {
    uint32_t entries = 0;          // entries whose sizes run into the next entry of their folder
    std::u16string firstName;      // the first of them
    std::u16string firstNextName;  // the entry it runs into
    uint64_t firstClaimed = 0;     // its size field
    uint64_t firstRead = 0;        // the size it is read with
    bool refused = false;          // the library refuses the cab even so
    std::vector<StreamPatch> patches;
};

// Walks the cab's file entries (a single cab: one that continues another or
// is continued is left to the library); false when the file is no cab read
// here or no entry runs into the next.
bool FindCabOverruns(platform::FileHandle file, uint64_t fileBytes, CabOverrun& overrun);

// A cab the library refused, opened again with its overrunning entries cut:
// kOk with link.outerArchive, its format and link.patches set; S_FALSE when
// the file is no such cab, or the library refuses it even so (overrun.refused).
HResult OpenCabWithOverrunsCut(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                               const std::u16string& fileName, CabOverrun& overrun);

// The text that tells the damage, for a walk that met any.
std::u16string CabOverrunText(const CabOverrun& overrun);

}  // namespace containers::archive
