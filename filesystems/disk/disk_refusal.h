#pragma once
// Why a virtual-disk back end that recognised a file would not read it. The
// open then fails with a message instead of reading the file as a raw disk.

namespace filesystems {

enum class DiskRefusal {
    kNone,
    kDifferencing,   // its contents lie partly in a parent disk that is not opened
    kCompressed,     // compressed grains (stream-optimised VMDK)
    kDamaged,        // signed as a virtual disk, but its header or tables do not hold together
    kCutShort,       // begins as a virtual disk of a kind that ends in a footer, but the footer is missing
    kMissingExtent,  // a descriptor names an extent file that is not there (the name in ctx.warningText)
    kExtentOutside,  // a descriptor names an extent outside its folder ("../..", the name in ctx.warningText)
};

}  // namespace filesystems
