#pragma once
// Save of an edited FAT document: the disk image with the volume's edits in
// place, written as a whole new file that replaces the old one only when
// complete. A save that fails leaves the old image and the document's edits
// as they were.

#include <string>
#include <string_view>

#include "image/document/image_context.h"

namespace filesystems {

// Why the document's disk cannot be written back, or an empty text when it
// can: a volume inside a virtual machine's disk (VHD, VDI, VMDK) would lose
// its container, so its edits are saved only as another type (an ISO image).
std::u16string FatDiskSaveRefusal(const image::ImageContext& ctx);

// Writes the disk as the document sees it (its FAT overlay first) to path:
// 0, or -1 with OperationStatus set (2 refused, 3 the output could not be
// written, 11 the image could not be read) and the user told why.
int SaveFatDiskImage(const image::ImageContext& ctx, std::u16string_view path);

}  // namespace filesystems
