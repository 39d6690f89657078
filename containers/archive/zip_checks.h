#pragma once
// The open's checks of a zip against unzip's reading: the local headers held
// against the central directory (see zip_local_headers.h), the archive read
// again by the central directory's sizes where they differ, and what the
// library lists short of the central directory told.

#include <cstdint>
#include <string>

#include "containers/archive/arc_link.h"
#include "containers/archive/zip_local_headers.h"

namespace image {
struct ImageContext;
}

namespace containers::archive {

class CArcCodecHost;

// A zip read from its file whose local headers give other sizes than its
// central directory is opened again on a stream that gives the central
// directory's, as unzip reads it: the library would else read the file as a
// chain of local headers, which the damaged one ends. `check.patches` stays
// set when the archive was opened so. False when the archive is no zip read
// from its file, or its central directory is not read here.
bool ReadZipByItsCentralDirectory(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                                  const std::u16string& fileName, ZipLocalHeaderCheck& check);

// Tells, as damage of the document, local headers that differ from the
// central directory and a listing of fewer items (listedCount) than it holds.
void TellZipChecks(image::ImageContext& ctx, const ZipLocalHeaderCheck& check, bool checked, uint32_t listedCount);

}  // namespace containers::archive
