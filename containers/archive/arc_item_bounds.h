#pragma once
// What an archive item's packed data can hold. The library lists the size an
// item's header gives, which damage or a crafted archive sets at will (a
// zip entry of 100 KB patched to claim 4 GiB); its packed bytes under its
// method bound what it can decode to. Methods whose largest ratio follows
// from their format are judged; encryption and the branch filters keep
// sizes; any other method (BZip2, PPMd, BCJ2, ...) and an item without a
// method (tar, gzip) are not judged. A tar's items are held to the bytes its
// file holds instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/arc_link.h"

namespace containers::archive {

// The most bytes `packedBytes` can give under the method as the library
// names it ("Store", "ZipCrypto Deflate", "LZMA2:24 BCJ"); nothing when the
// method is not judged.
std::optional<uint64_t> MostUnpackedBytes(std::u16string_view method, uint64_t packedBytes);

// Cuts each record's size (read already) to what the packed data of the
// listed archive's item can hold; the items of one solid block share the
// block's packed bytes in the listing's order. Returns the indices cut.
std::vector<uint32_t> CutSizesToPackedData(void* archive, std::vector<ArchiveItemRecord>& items);

// Whether the format keeps every item's data as they are, one item after
// the other in the listing's order, each behind a header of at least
// kStoredItemHeaderBytes (tar): what the archive's stream holds then bounds
// every item.
bool KeepsItemsInOrder(std::u16string_view formatName);
inline constexpr uint64_t kStoredItemHeaderBytes = 512;

// For such a format: cuts each record's size (read already) to the bytes
// the stream of `streamBytes` holds past the headers and data of the items
// before it and past its own header. A header's size is only what a lying
// or cut archive cannot change, so the bound never passes the stream's end.
// Returns the indices cut.
std::vector<uint32_t> CutSizesToStreamBytes(void* archive, uint64_t streamBytes, std::vector<ArchiveItemRecord>& items);

}  // namespace containers::archive
