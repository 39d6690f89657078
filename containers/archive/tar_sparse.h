#pragma once
// Sparse files in a POSIX (pax) tar, as GNU tar writes them (--format=pax
// -S): the extended header's GNU.sparse.* records give the file's real name
// and size and the map of its data; format 0.0 as a sequence of
// GNU.sparse.offset / GNU.sparse.numbytes records, 0.1 as one GNU.sparse.map
// record, 1.0 as decimal lines at the start of the member's data (padded to a
// whole block). The data holds only the map's stretches, one after another;
// the rest of the file is holes. The library takes such a member for a
// plain file of that data under the name the header gives (GNUSparseFile.N/
// for 0.1 and 1.0), so its data is read here from the tar itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace containers::archive {

// Reads `bytes` at `position` of the stream the tar is read from: all or false.
using TarReader = std::function<bool(uint64_t position, void* data, size_t bytes)>;

struct TarSparseMap {
    uint64_t realSize = 0;
    uint64_t dataPosition = 0;   // where the stretches' bytes start in the stream
    // Each stretch of the file that holds data: its offset in the file and
    // its length, in the order the data holds them.
    std::vector<std::pair<uint64_t, uint64_t>> stretches;
    TarReader read;
};

struct TarSparseMember {
    uint32_t index = 0;           // the member's place among the tar's items
    std::u16string path;          // its real path
    std::u16string storedPath;    // the path the header gives
    uint64_t storedBytes = 0;     // the bytes the member holds in the tar
    std::shared_ptr<const TarSparseMap> map;
};

// The pax sparse members of the tar of `streamBytes` bytes read by `read`,
// walked header by header; empty when the walk does not count `itemCount`
// items (a layout it does not know), or there are none.
std::vector<TarSparseMember> FindTarSparseMembers(const TarReader& read, uint64_t streamBytes, uint32_t itemCount);

// Writes the member's whole data, its holes as zeros, through `write`
// (a chunk at a time, in order); false when a read or a write fails or the
// map points past the file.
bool WriteTarSparseData(const TarSparseMap& map, const std::function<bool(const void*, size_t)>& write);

}  // namespace containers::archive

#include "containers/archive/arc_com_object.h"

namespace containers::archive {

// Whether the tar the library read (`archive`) may hold pax sparse members:
// false when the library read no pax header in it, so that the tar need not
// be walked again to look for them.
bool TarMayHoldPaxSparseMembers(void* archive);

// Writes the member's whole data into `target` (an output stream the library
// would write the member into) and gives the stream the library is to write
// the member's stored bytes into instead, which keeps none of them; empty
// with `error` set when a write fails. A read that fails leaves the data
// short.
ComRef WriteTarSparseItem(const TarSparseMap& map, const ComRef& target, HResult& error);

}  // namespace containers::archive
