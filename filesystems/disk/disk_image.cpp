#include "filesystems/disk/disk_image.h"

#include <array>
#include <memory>

#include "filesystems/disk/partition_chooser_services.h"
#include "filesystems/disk/partition_table.h"
#include "filesystems/disk/virtual_disk.h"
#include "filesystems/ext2/ext2_layout.h"
#include "filesystems/ext2/ext2_volume.h"
#include "filesystems/fat/fat_volume.h"
#include "filesystems/ntfs/ntfs_volume.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "image/document/damage_note.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/format.h"

namespace filesystems {
namespace {

constexpr uint32_t kStringCannotOpenPartition = 1660;
constexpr uint32_t kStringPartition = 1630;

// The context keeps the caller's handle only when the open succeeds.
struct GiveBackHandle {
    void operator()(image::ImageContext* ctx) const {
        (void)ctx->imageHandle.release();
        image::FreeImageDocument(ctx);
    }
};
using PendingDisk = std::unique_ptr<image::ImageContext, GiveBackHandle>;

void ReportRefusal(std::u16string_view path, DiskRefusal refusal, std::u16string_view extent) {
    if (refusal == DiskRefusal::kMissingExtent || refusal == DiskRefusal::kExtentOutside) {
        const char16_t* text = refusal == DiskRefusal::kMissingExtent
                                   ? u"%s\r\n\r\nThe extent file \"%s\" that this disk names is missing or cannot be read."
                                   : u"%s\r\n\r\nThe extent file \"%s\" that this disk names lies outside the disk's "
                                     u"folder, and is not read.";
        foundation::AppMessageBox(platform::Format(text, std::u16string(path), std::u16string(extent)),
                                  foundation::kMbIconStop);
        return;
    }
    const char16_t* text =
        refusal == DiskRefusal::kDifferencing
            ? u"%s\r\n\r\nThis is a differencing disk: its contents depend on a parent disk, "
              u"which is not opened with it."
        : refusal == DiskRefusal::kCompressed
            ? u"%s\r\n\r\nThis disk stores compressed grains, which cannot be read."
        : refusal == DiskRefusal::kCutShort
            ? u"%s\r\n\r\nThis virtual disk is cut short: it begins with a copy of its footer, but the "
              u"footer that must end it is missing, and the blocks past the cut cannot be read."
            : u"%s\r\n\r\nThis virtual disk is damaged: its header or its block tables do not agree with the file.";
    foundation::AppMessageBox(platform::Format(text, std::u16string(path)), foundation::kMbIconStop);
}

void ReportCutDiskWithoutVolume(std::u16string_view path, std::u16string_view damage) {
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s\r\n\r\nNo volume can be read from what is left of it.",
                                               std::u16string(path), std::u16string(damage)),
                              foundation::kMbIconStop);
}

void ReportInlineData(std::u16string_view path) {
    foundation::AppMessageBox(
        platform::Format(u"%s\r\n\r\nThis ext4 volume keeps file data inside its inodes (the inline_data feature), "
                         u"which cannot be read.",
                         std::u16string(path)),
        foundation::kMbIconStop);
}

void ReportUnreadablePartition(int chosen, int32_t partitionClass) {
    std::u16string className;
    GetPartitionClassName(partitionClass, className);
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s%d:    %s", foundation::LangString(kStringCannotOpenPartition),
                                               foundation::LangString(kStringPartition), chosen + 1, className),
                              foundation::kMbIconStop);
}

// A volume's own boot sector, not a partition table: a jump over the
// parameters (EB xx 90 or E9), then the volume's system named in eight
// printable characters ("NTFS    ", "EXFAT   ", "MSDOS5.0").
bool IsVolumeBootSector(const uint8_t* sector) {
    if (!((sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9)) return false;
    bool blank = true;
    for (size_t i = 3; i < 11; ++i) {
        if (sector[i] < 0x20 || sector[i] > 0x7E) return false;
        if (sector[i] != ' ') blank = false;
    }
    return !blank;
}

}  // namespace

image::ImageContext* OpenDiskImage(std::u16string_view path, foundation::FileHandle file, int* reported) {
    int ignored = 0;
    int& told = reported ? *reported : ignored;
    told = 0;
    if (!file) return nullptr;
    PendingDisk ctx(new image::ImageContext());
    ctx->imageHandle.reset(file);
    ctx->imagePath.assign(path);
    const int64_t fileSize = foundation::GetFileSize64(file);
    ctx->imageSize = fileSize < 0 ? 0 : fileSize;
    ctx->primaryDescriptorSector = -1;
    ctx->jolietDescriptorSector = -1;
    ctx->bootRecordSector = -1;

    DiskRefusal refusal = DiskRefusal::kNone;
    OpenVirtualDisk(*ctx, &refusal);
    if (refusal != DiskRefusal::kNone) {
        ReportRefusal(path, refusal, ctx->warningText);
        told = 1;
        return nullptr;
    }
    // A virtual disk cut short opens with its damage noted; what lies on it
    // is read as far as what is left allows.
    const bool diskCut = (ctx->vdiState || ctx->vmdkState) && image::DamageTold(*ctx);

    std::array<uint8_t, kDiskSectorBytes> bootRecord{};
    if (ReadDiskSectors(*ctx, 0, bootRecord.data(), 1) != 1) {
        if (diskCut) {
            ReportCutDiskWithoutVolume(path, ctx->warningText);
            told = 1;
        }
        return nullptr;
    }
    // FAT and NTFS boot sectors and partition tables end in 0x55AA; an ext2
    // volume that fills the disk has no such mark (its superblock lies at
    // byte 1024), so a disk without one is still probed for it as a whole.
    const bool bootSigned = bootRecord[kBootSignatureOffset] == 0x55 && bootRecord[kBootSignatureOffset + 1] == 0xAA;

    const uint64_t diskSectors = DiskSizeBytes(*ctx) / kDiskSectorBytes;
    bool wholeDisk = !bootSigned || UsesWholeDisk(bootRecord.data());
    std::vector<DiskPartitionRow> rows;
    if (!wholeDisk) {
        rows = ListDiskPartitions(*ctx, bootRecord.data(), diskSectors);
        // A table with nothing to offer (only an empty extended chain) leaves
        // the disk as a whole, as an empty table does.
        wholeDisk = rows.empty();
    }
    int chosen = -1;
    if (wholeDisk) {
        ctx->partitionStart = 0;
        ctx->partitionSectors = diskSectors;
        ctx->partitionClass = 0;
        ctx->partitionCount = 0;
    } else {
        chosen = PartitionChooserServices().ChooseDiskPartition(*ctx, rows);
        if (chosen < 0 || static_cast<size_t>(chosen) >= rows.size()) {
            told = 1;
            return nullptr;
        }
        ctx->partitionStart = rows[static_cast<size_t>(chosen)].firstSector;
        ctx->partitionSectors = rows[static_cast<size_t>(chosen)].sectorCount;
        ctx->partitionClass = rows[static_cast<size_t>(chosen)].partitionClass;
        ctx->partitionCount = static_cast<int32_t>(rows.size());
    }

    if (image::CreateRootFolder(ctx.get()) != 0) return nullptr;
    ctx->ownsTree = 1;
    Ext2MountReport ext2;
    const bool mounted = bootSigned ? MountFat(*ctx) == 1 || MountNtfs(*ctx) == 1 || MountExt2(*ctx, &ext2) == 1
                                    : MountExt2(*ctx, &ext2) == 1;
    // Volumes with other features we do not read go on to the archive library;
    // one with inline data it cannot open either, so it is refused here,
    // saying why.
    if (!mounted && ext2.refusal == Ext2Refusal::kUnknownFeatures &&
        (ext2.unknownFeatures & ext2::incompat::kInlineData) != 0) {
        ReportInlineData(path);
        told = 1;
        return nullptr;
    }
    // A disk cut short whose volume cannot be read from what is left: said,
    // never handed on to be listed as a disk of nothing.
    if (!mounted && diskCut) {
        ReportCutDiskWithoutVolume(path, ctx->warningText);
        told = 1;
        return nullptr;
    }
    // Not a disk at all: the other openers may know the file.
    if (!mounted && !bootSigned) return nullptr;
    // The boot sector of a volume no reader here takes (exFAT, ReFS) is no
    // empty disk: the other openers may know it, else it is refused as
    // unsupported. A volume found damaged lists empty, its damage told.
    if (!mounted && wholeDisk && !(ctx->warningBits & foundation::image_warning::kDirectoryError) &&
        IsVolumeBootSector(bootRecord.data()))
        return nullptr;
    if (!mounted && !wholeDisk) {
        ReportUnreadablePartition(chosen, ctx->partitionClass);
        told = 1;
        return nullptr;
    }
    if (mounted) {
        // These volumes keep long names: an image made of one keeps them as
        // Joliet names, not as ISO 9660 names cut to 8.3.
        ctx->isoNameLimit = 12;
        ctx->jolietNameLimit = 127;
        ctx->jolietLevel = 1;
    }
    if (ctx->partitionCount > 1) ctx->readOnly = 1;
    ctx->formatCode = image::format_code::kDisk;
    return ctx.release();
}

uint32_t ReadDiskSectors(image::ImageContext& ctx, uint64_t sector, uint8_t* buffer, uint32_t count) {
    // Edits of a FAT volume live in its overlay until a save, so it is asked
    // first, whatever disk lies below it.
    if (ctx.fatState) return ReadFatOverlaySectors(ctx, sector, buffer, count);
    return ReadBackingSectors(ctx, sector, buffer, count);
}

bool IsPlainDiskFile(const image::ImageContext& ctx) {
    return ctx.imageHandle && !ctx.fatState && !ctx.vhdState && !ctx.vmdkState && !ctx.vdiState;
}

uint32_t ReadBackingSectors(image::ImageContext& ctx, uint64_t sector, uint8_t* buffer, uint32_t count) {
    if (!ctx.imageHandle || count == 0) return 0;
    bool handled = false;
    const uint32_t got = ReadVirtualDiskSectors(ctx, sector, buffer, count, &handled);
    if (handled) return got;
    const size_t bytes = size_t(count) * kDiskSectorBytes;
    if (sector > UINT64_MAX / kDiskSectorBytes) return 0;
    return foundation::ReadFileAt(ctx.imageHandle.get(), buffer, sector * kDiskSectorBytes, bytes) ? count : 0;
}

}  // namespace filesystems
