/*
 * Writes the FAT document's disk to a new file, with the volume's edits in place. A disk inside a
 * virtual-disk container is refused first. Otherwise each whole sector is read through the
 * document's sector reader, in pieces, and streamed into a staged file. Any bytes past the last
 * whole sector are copied straight from the image handle, and the file is committed last. Each
 * failure shows the last error, sets OperationStatus to say whether the image or the output
 * failed, and returns -1.
 */
#include "filesystems/fat/fat_save.h"

#include <algorithm>
#include <vector>

#include "filesystems/disk/disk_image.h"
#include "filesystems/fat/fat_layout.h"
#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "platform/format.h"
#include "platform/staged_file.h"

namespace filesystems {

using fat_layout::kSectorBytes;

std::u16string FatDiskSaveRefusal(const image::ImageContext& ctx) {
    // The first state that is set wins, checked in the order VHD, VDI, VMDK; with none set the
    // text is empty, which SaveFatDiskImage takes as leave to save.
    const char16_t* kind = ctx.vhdState ? u"VHD" : ctx.vdiState ? u"VDI" : ctx.vmdkState ? u"VMDK" : nullptr;
    if (!kind) return {};
    return platform::Format(u"This FAT volume lies inside a %s virtual disk, which cannot be written back. Its "
                            u"changes can be saved as an ISO image (.iso) instead, or its files extracted.",
                            kind);
}

int SaveFatDiskImage(const image::ImageContext& ctx, std::u16string_view path) {
    if (const std::u16string refusal = FatDiskSaveRefusal(ctx); !refusal.empty()) {
        foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), refusal),
                                  foundation::kMbIconStop);
        foundation::OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // Checked only after the refusal, so a virtual-disk document gets its explanation rather than
    // a bare failure.
    if (!ctx.fatState || !ctx.imageHandle) {
        foundation::OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    const int64_t size = foundation::GetFileSize64(ctx.imageHandle.get());
    if (size < 0) {
        foundation::ShowLastError(ctx.imagePath);
        foundation::OperationStatus = foundation::kStatusImageReadError;
        return -1;
    }
    platform::StagedFile out;
    if (!out.Begin(path)) {
        foundation::ShowLastError(path);
        foundation::OperationStatus = foundation::kStatusCannotCreate;
        return -1;
    }
    // Every sector goes through the document's sector reader, which gives
    // the overlay's copy of a changed sector and the image's bytes otherwise.
    constexpr uint32_t kPieceSectors = 2048;
    // One reusable buffer of 2048 sectors bounds memory use whatever the image size.
    std::vector<uint8_t> buffer(size_t(kPieceSectors) * kSectorBytes);
    const uint64_t sectors = uint64_t(size) / kSectorBytes;
    for (uint64_t at = 0; at < sectors;) {
        // The last piece is whatever remains: with 5000 sectors the pieces are 2048, 2048 and 904.
        const uint32_t n = uint32_t(std::min<uint64_t>(kPieceSectors, sectors - at));
        // A count short of n is treated the same as a failed read of the image.
        if (ReadDiskSectors(image::ReadingDocument(ctx), at, buffer.data(), n) != n) {
            foundation::ShowLastError(ctx.imagePath);
            foundation::OperationStatus = foundation::kStatusImageReadError;
            return -1;
        }
        if (!out.Write(buffer.data(), size_t(n) * kSectorBytes)) {
            foundation::ShowLastError(path);
            foundation::OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
        at += n;
    }
    // A tail shorter than a sector lies beyond every volume: copied as it is.
    const size_t tail = size_t(uint64_t(size) % kSectorBytes);
    if (tail) {
        // The tail starts at sectors * kSectorBytes, the first byte past the last whole sector.
        if (!foundation::ReadFileAt(ctx.imageHandle.get(), buffer.data(), sectors * kSectorBytes, tail)) {
            foundation::ShowLastError(ctx.imagePath);
            foundation::OperationStatus = foundation::kStatusImageReadError;
            return -1;
        }
        if (!out.Write(buffer.data(), tail)) {
            foundation::ShowLastError(path);
            foundation::OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
    }
    if (!out.Commit()) {
        foundation::ShowLastError(path);
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return -1;
    }
    return 0;
}

}  // namespace filesystems
