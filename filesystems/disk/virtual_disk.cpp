/*
 * Opening and reading are routed to the VHD, VMDK and VDI back ends, each of which keeps its
 * record in its own ImageContext slot. Opening tries the back ends in turn and stops at the first
 * one that takes the file or refuses it. Size and reads go to whichever slot is set. A disk's
 * missing sectors are tallied and written to the document as damage.
 */
#include "filesystems/disk/virtual_disk.h"

#include <algorithm>

#include "image/document/damage_note.h"
#include "platform/format.h"

namespace filesystems {
namespace {

// Deleter the slot runs on the records the back ends build with make_unique and release into it.
void FreeVirtualDisk(image::VirtualDiskState* state) { delete state; }

}  // namespace

void AttachVirtualDisk(image::StateSlot<image::VirtualDiskState>& slot, image::VirtualDiskState* state) {
    slot.Attach(state, &FreeVirtualDisk);
}

int OpenVirtualDisk(image::ImageContext& ctx, DiskRefusal* refusal) {
    DiskRefusal ignored = DiskRefusal::kNone;
    // A null refusal is sent to a local, so the checks below still see each back end's verdict.
    DiskRefusal& why = refusal ? *refusal : ignored;
    why = DiskRefusal::kNone;
    if (OpenVhdImage(ctx, &why)) return 1;
    // A back end that recognised the file but refused it ends the search, so a damaged VHD is
    // never read again as VMDK or VDI.
    if (why != DiskRefusal::kNone) return 0;
    if (OpenVmdkImage(ctx, &why)) return 1;
    if (why != DiskRefusal::kNone) return 0;
    return OpenVdiImage(ctx, &why);
}

void MissingSectors::Add(uint64_t firstSector, uint64_t sectors) {
    // Empty runs are skipped, so first stays UINT64_MAX until a real run arrives. For example,
    // Add(100, 8) then Add(40, 2) gives count 10 and first 40.
    if (sectors == 0) return;
    count += sectors;
    first = std::min(first, firstSector);
}

void NoteMissingSectors(image::ImageContext& ctx, const MissingSectors& missing) {
    if (missing.count == 0) return;
    image::NoteDamage(ctx, platform::Format(u"The virtual disk is cut short: %I64u of its sectors, from sector %I64u "
                                            u"on, cannot be read, as their data or the tables that place them lie "
                                            u"past the end of its file.",
                                            missing.count, missing.first));
}

uint64_t DiskSizeBytes(const image::ImageContext& ctx) {
    if (ctx.vhdState) return std::get<VhdImage>(ctx.vhdState->disk).sizeBytes;
    if (ctx.vmdkState) return std::get<VmdkImage>(ctx.vmdkState->disk).totalBytes;
    if (ctx.vdiState) return std::get<VdiImage>(ctx.vdiState->disk).diskBytes;
    return ctx.imageSize > 0 ? static_cast<uint64_t>(ctx.imageSize) : 0;
}

uint32_t ReadVirtualDiskSectors(image::ImageContext& ctx, uint64_t sector, uint8_t* buffer, uint32_t count,
                                bool* handled) {
    *handled = true;
    if (ctx.vhdState) return ReadVhdSectors(ctx, sector, buffer, count);
    if (ctx.vmdkState) return ReadVmdkSectors(ctx, sector, buffer, count);
    if (ctx.vdiState) return ReadVdiSectors(ctx, sector, buffer, count);
    *handled = false;
    return 0;
}

}  // namespace filesystems
