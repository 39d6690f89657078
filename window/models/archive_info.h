#pragma once
// What the archive sheet knows of a document before it builds any page: which
// pages it has (audio discs carry no archive comment; only documents that can
// be written as ISO images have the ISO pages) and the texts of its
// Information page.

#include <cstdint>
#include <string>

namespace image {
struct ImageContext;
}

namespace window::dialogs {

// An audio CD (or audio project), a mixed audio and data disc, or a Video CD.
bool IsAudioDocument(const image::ImageContext* ctx);
// An ISO image, or a document with any file system or source the ISO pages
// describe (Mac, UDF, NRG, Xbox, Wii, a chunk table, HFS or HFS+).
bool IsIsoCapableDocument(const image::ImageContext* ctx);
// The archive properties are offered for a document that is not audio, not a
// WIM image, and is not busy being added to, ripped or burnt.
bool ArchivePropertiesAllowed(const image::ImageContext* ctx);

struct ArchiveInfoTexts {
    std::u16string type;
    std::u16string counts;     // "%d Files, %d Folders"
    std::u16string totalSize;  // "1.50 MB (1,572,864 bytes)"
    std::u16string packedSize; // empty when the packed size is unknown
    std::u16string ratio;      // "%d%%"; empty when it cannot be told
};

inline constexpr uint64_t kUnknownPackedSize = ~uint64_t{0};

// The packed size as a whole percentage of the total, truncated: empty for
// an empty document (nothing to divide by) or an unknown packed size.
std::u16string ArchiveRatioText(uint64_t packed, uint64_t total);

// The Information page of the document: its type, what its tree holds, and
// what the file it came from takes on disk.
ArchiveInfoTexts MakeArchiveInfoTexts(image::ImageContext* ctx);

}  // namespace window::dialogs
