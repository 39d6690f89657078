#pragma once
// The archive inside a compressed single stream (a tar in a gzip, bzip2, xz
// or zstd stream, the content of a split set): found as the outer archive's
// only item, read through the handler's sub-stream or decompressed once into
// a private temporary, and opened as the archive the document lists.

#include <cstdint>
#include <string>
#include <vector>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/tar_recovery.h"

namespace image {
struct ImageContext;
}

namespace containers::archive {

class CArcCodecHost;
class CArcOpenCallback;

// What reading the content of a compressed single stream met.
struct InnerReading {
    // The decompression's result, and the bytes it gave: a stream cut short
    // or damaged gives what comes before the damage.
    int32_t streamResult = op_result::kOk;
    uint64_t streamBytes = 0;
    std::u16string contentName;
    // A tar read from there past its damaged first header: the stretch read.
    std::vector<StreamPiece> tarPieces;
    TarDamage tarDamage;
};

// The archive inside a compressed single stream (gzip, bzip2, xz, zstd, a
// split set): only when the outer archive holds exactly one item and that
// item's name has an extension some format claims. False when an inner
// archive was looked for and could not be opened.
bool OpenInner(CArcCodecHost& host, image::ImageContext& ctx, ArchiveLinkState& link, CArcOpenCallback& callback,
               void* callbackRef, InnerReading& reading);

// Whether what a compressed stream that fails gave may be wrong: it failed
// its check or its data, so any byte it gave may be, where a stream cut
// short gives right bytes up to its cut.
bool StreamGaveSuspectBytes(const InnerReading& reading);

// How far a compressed stream that fails reads; `suspects` names the items
// read from it whose bytes may be wrong (StreamGaveSuspectBytes), of
// `suspectCount` in all.
std::u16string CompressedStreamDamageText(const std::u16string& fileName, const InnerReading& reading,
                                          const std::vector<std::u16string>& suspects = {}, uint64_t suspectCount = 0);

}  // namespace containers::archive
