#pragma once
// A UDF volume opened for what its descriptors say, not for its files: a
// temporary document over a drive (or over the session of an open document)
// whose partition maps tell where the recorded UDF area ends. The burn code
// uses it to size a rewritable disc that holds UDF without ISO 9660.

#include <cstdint>

#include "image/document/image_context.h"
#include "platform/file.h"

namespace filesystems {

// A fresh document with the UDF-only flag and quiet reads, mounted without a
// tree from the session starting at sessionStart. With a parent it reads what
// the parent reads (its handle, geometry, format and track list); without one
// it reads the drive `device` laid out by `trackList`. Nothing of the parent
// or the drive is kept: the handle and the track list stay their owners'.
// Null when no UDF volume is found. Free with image::FreeImageDocument.
image::ImageContext* OpenUdfSession(const image::ImageContext* parent, platform::FileHandle device,
                                    const image::TrackList* trackList, int32_t sessionStart);

// The sector after the partition that holds the file set descriptor (its
// start plus its length): the end of the recorded UDF area; -1 when unknown.
int64_t UdfRecordedAreaEnd(const image::ImageContext& session);

}  // namespace filesystems
