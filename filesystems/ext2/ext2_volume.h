#pragma once
// ext2, ext3 and ext4 volumes in a hard-disk image, read-only: the mount that
// builds the document's item tree, and the extraction of one item's data.
//
// Every sector is read through ReadDiskSectors from ctx.partitionStart on.
// Items of the tree carry their inode number in startSector. Volumes that use
// features this reader does not know (inline data, encryption, ...) are
// refused rather than read as garbage.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/file_io.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"

namespace foundation {
struct ProgressCallbacks;
}

namespace filesystems {

// Why a mount gave 0, for an opener that words its own message.
enum class Ext2Refusal {
    kNone,
    kNotExt2,               // no superblock magic
    kUnknownFeatures,       // incompatible feature bits beyond what the reader knows
    kDamaged,               // a superblock or group field out of its bounds
    kUnreadable,            // the descriptors or the root directory cannot be read
};

// What the mount met besides good entries; recoverable oddities are counted
// and the tree is built from the rest.
struct Ext2MountReport {
    Ext2Refusal refusal = Ext2Refusal::kNone;
    uint32_t unknownFeatures = 0;       // the incompatible bits that refused the volume
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t droppedEntries = 0;        // inode unreadable or out of range, name empty
    uint64_t badDirectoryBlocks = 0;    // a broken record: the rest of its block is skipped
    uint64_t unreadableDirectories = 0; // extents, too large for the volume, or a block unreadable
    uint64_t repeatedDirectories = 0;   // a directory met a second time (hard link or loop)
    uint64_t tooDeepDirectories = 0;
    uint64_t missingDirectoryBlocks = 0; // a folder block of 0, past the volume or unreadable
    uint64_t directoryBytesRead = 0;
    uint64_t oversizedFiles = 0;        // a size past what the block map reaches, cut to it
    uint64_t damagedBlockMaps = 0;      // a map pointing back into itself or past the volume, cut before it
    std::u16string firstDamagedMap;     // the path of the first such file
    uint64_t unusedInodes = 0;          // entries naming an inode not in use or out of range: not listed
    std::u16string firstUnusedInode;    // the path of the first such entry

    // Whether part of the tree was lost (the user is told).
    bool Damaged() const {
        return droppedEntries || badDirectoryBlocks || unreadableDirectories || repeatedDirectories ||
               tooDeepDirectories || missingDirectoryBlocks || oversizedFiles || damagedBlockMaps || unusedInodes;
    }
};

// 1 mounted with its tree, 0 otherwise (state freed, slot cleared). An ext2
// volume in a Linux LVM partition may sit a little way in: the partition's
// first 4096 sectors are searched, and ctx.partitionStart moves to it.
int MountExt2(image::ImageContext& ctx, Ext2MountReport* report = nullptr);

// Writes the whole data of a file item (for a symbolic link: its target) to
// output. 1 done, 0 cancelled (OperationStatus 1), -1 failed with
// OperationStatus set: 4 the volume could not be read or the inode is not one
// this reader can read, 3 the output could not be written. Progress is
// reported in bytes through progress->AddDone; progress may be null. path
// names the output for the caller's messages; the reader shows none.
int ExtractExt2File(foundation::ProgressCallbacks* progress, image::ImageContext& ctx, const image::ImageItem& item,
                    std::u16string_view path, foundation::FileHandle output);

// Up to count bytes of a file item's data (a symbolic link's target) at
// offset: the bytes read, fewer only at its end; -1 when the inode is not one
// this reader can read or the volume cannot be read. Only the blocks of the
// range are read; holes read as zeros.
int64_t ReadExt2FileRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                          uint64_t count);

// A regular file's blocks as runs of the image file (image::ListItemImageRuns):
// false when the disk is not the image file itself, the file has a hole, or
// its block map is damaged or unreadable.
bool ListExt2ImageRuns(image::ImageContext& ctx, const image::ImageItem& item, std::vector<image::ItemImageRun>& runs);

void FreeExt2Volume(image::ImageContext& ctx);

}  // namespace filesystems
