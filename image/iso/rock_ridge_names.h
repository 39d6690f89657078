#pragma once
// The Rock Ridge names (the NM entries that POSIX writers such as xorriso and
// genisoimage -R put in each directory record's system use area) of an ISO
// 9660 tree read without Joliet. A session appended to such an image writes
// its names with Joliet, so every earlier name must be known whole; the
// truncated ISO 9660 identifiers are all the plain read gives.

namespace image {

struct ImageContext;

// True when the primary ISO 9660 tree carries Rock Ridge entries (its root's
// "." record begins with the SUSP indicator).
bool CarriesRockRidge(ImageContext& ctx);

// Gives every item of the document's ISO 9660 tree whose record carries a
// Rock Ridge name that name (folder paths follow). True when any record
// carried one; the tree is left as it was when none did or the directories
// cannot be read again.
bool TakeRockRidgeNames(ImageContext& ctx);

}  // namespace image
