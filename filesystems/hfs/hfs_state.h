#pragma once
// What a mounted HFS or HFS+ volume keeps in its document: where the volume
// and its allocation blocks lie in the image, and its two B-trees. Shared by
// the parts of the reader; nothing outside filesystems/hfs/ looks inside.

#include <cstdint>
#include <string>

#include "filesystems/hfs/hfs_btree.h"
#include "filesystems/hfs/hfs_fork.h"

namespace filesystems {

struct MacVolume {
    bool plus = false;                     // HFS+ or HFSX
    bool hfsx = false;
    bool binaryNames = false;              // HFSX with binary name order
    uint64_t volumeStartBytes = 0;         // byte position of the volume in the image
    HfsGeometry geometry;
    HfsBTree extentsTree;
    HfsBTree catalogTree;
    std::u16string volumeName;
    // The default clump of data forks (0 when the volume gives none): a
    // fork grows a clump at a time, so up to a clump of blocks may lie past
    // its size.
    uint32_t dataClumpBytes = 0;
    // Damage passed over while reading the tree.
    uint64_t skippedEntries = 0;
    uint64_t loopsRefused = 0;
    // Named damage: records no folder of the tree takes, and files whose
    // data forks do not agree with their sizes; the first of each is named.
    uint64_t unplacedEntries = 0;
    std::u16string firstUnplaced;
    uint64_t damagedForks = 0;
    std::u16string firstDamagedFork;
};

}  // namespace filesystems

namespace image {

struct HfsVolume : filesystems::MacVolume {};
struct HfsPlusVolume : filesystems::MacVolume {};

}  // namespace image
