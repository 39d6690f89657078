#pragma once
// The state every virtual-disk back end keeps in its ImageContext slot (vhdState,
// vdiState, vmdkState): one record tagged by the kind of disk, so the record
// frees any of them the same way. The back ends themselves live in vhd_disk,
// vdi_disk and vmdk_disk.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "filesystems/disk/disk_refusal.h"
#include "filesystems/disk/vdi_disk.h"
#include "filesystems/disk/vhd_disk.h"
#include "filesystems/disk/vmdk_disk.h"
#include "image/document/image_context.h"

namespace image {

struct VirtualDiskState {
    std::variant<filesystems::VhdImage, filesystems::VdiImage, filesystems::VmdkImage> disk;
};

}  // namespace image

namespace filesystems {

// Tries VHD, then VMDK, then VDI; 1 when one of them took the file. *refusal
// is set when a back end recognised the file but will not read it.
int OpenVirtualDisk(image::ImageContext& ctx, DiskRefusal* refusal);

// Bytes of the disk as its back end presents it (the image file's size when
// no back end holds the file).
uint64_t DiskSizeBytes(const image::ImageContext& ctx);

// The back end's read, 0 when no back end holds the file (the caller then
// reads the image file itself). Sets *handled.
uint32_t ReadVirtualDiskSectors(image::ImageContext& ctx, uint64_t sector, uint8_t* buffer, uint32_t count,
                                bool* handled);

// Attaches a back end's record to its slot.
void AttachVirtualDisk(image::StateSlot<image::VirtualDiskState>& slot, image::VirtualDiskState* state);

// The disk's sectors whose data, or the tables that place them, lie past the
// end of the file that holds them: a disk cut short. qemu-img reads such a
// disk (the missing data as zeros); we open it too, read what is there, and
// fail the reads of these sectors, never giving zeros for data that is gone.
struct MissingSectors {
    uint64_t count = 0;
    uint64_t first = UINT64_MAX;   // the lowest, in disk sectors
    void Add(uint64_t firstSector, uint64_t sectors);
};

// A disk with missing sectors is damaged: the document says so ("The virtual
// disk is cut short: ..."), so every route that reads it tells the damage,
// and the files whose reads fail are named by the file system above.
void NoteMissingSectors(image::ImageContext& ctx, const MissingSectors& missing);

}  // namespace filesystems
