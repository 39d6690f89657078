#pragma once
// Building an image from a document: the allocation pass that gives every
// descriptor, path table, directory and file its sectors, the search for files
// with identical content (which then share one copy), and the write pass that
// emits every sector in rising order through the output format's writer.
//
// One ImageBuild holds everything of one build; builds of different documents
// may run at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "image/sectors/format_table.h"
#include "image/iso/iso_layout.h"
#include "image/build/held_file_data.h"
#include "image/document/item_tree.h"
#include "image/build/udf_writer_services.h"

namespace foundation {
struct ProgressCallbacks;
}

namespace image {

struct ImageContext;
struct SaveRequest;
struct ImageItem;
struct ElToritoState;

// What the identical-data search knows of a file's data checksum.
namespace compare_state {
constexpr uint32_t kUnknown = 0;      // not taken yet
constexpr uint32_t kHashed = 1;       // the hash holds it
constexpr uint32_t kUnreadable = 2;   // the data could not be read: never identical to another
}  // namespace compare_state

struct ItemChecksum {
    uint32_t state = compare_state::kUnknown;
    uint32_t hash = 0;
};

struct ImageBuild {
    // The save's choices; a build run without them takes the document's.
    std::optional<ImageChoices> choices;
    // The save has given the progress its whole total (of which this build's
    // sectors are a part): the write pass only counts.
    bool progressTotalGiven = false;
    IsoLayout iso;
    UdfPlacement udf;
    bool isoOn = true;                       // false for a UDF-only image: no ISO 9660 structures
    foundation::ProgressCallbacks* progress = nullptr;
    int32_t sessionStart = 0;
    uint32_t primarySector = 0;
    int64_t bootRecordSector = -1;
    int64_t jolietSector = -1;
    uint32_t terminatorSector = 0;
    uint32_t markerSector = 0;
    // Appending a session: sectors from the session start to the end of its
    // volume descriptors (the part a mirrored disc head takes over).
    int32_t descriptorAreaSectors = 0;
    // A disc head is mirrored for the session: files of earlier sessions
    // inside the descriptor area it rewrites cannot be kept.
    bool headMirrored = false;
    // A build for burning: its sectors are recorded, not written.
    bool composing = false;
    uint32_t fileAreaSector = 0;
    uint32_t endSector = 0;
    bool writeBoot = false;
    StateSlot<ElToritoState> boot;           // this build's boot images (a copy of the document's)
    std::vector<const ImageItem*> priorityFiles;   // allocation order, placed first
    std::vector<const ImageItem*> treeFiles;       // the other files in tree order
    std::unordered_map<const ImageItem*, uint32_t> dataStart;
    // Identical-data search.
    bool optimise = false;
    std::vector<const ImageItem*> bySize;          // files of non-zero size by size, then source sector
    // Files of a size that several share, by size and data checksum, each
    // list in bySize order; a size is entered when its first file is placed.
    std::unordered_map<uint64_t, std::vector<const ImageItem*>> byChecksum;   // key: SizeChecksumKey
    std::unordered_set<int64_t> checksummedSizes;
    // Each file's checksum, taken at most once per build.
    std::unordered_map<const ImageItem*, ItemChecksum> checksums;
    int32_t filesDone = 0;
    // Small files the search read whole (padded to whole sectors), for the
    // write; only a build that writes its sectors keeps them.
    HeldFileData held;
};

// The item's allocated first sector (0 when it has none).
uint32_t ItemDataStart(const ImageBuild& build, const ImageItem* item);
// The sectors of the laid-out image (its end sector), as a save request
// keeps them; INT32_MAX at most.
int32_t ImageSectorsOf(const ImageBuild& build);
// The bytes the write pass writes (from the session start to the end sector).
int64_t SessionBytes(const ImageBuild& build);

// Names and records (PrepareTreeForWrite), then sector allocation. 1 on
// success; 0 on failure, with OperationStatus telling why (1 cancelled).
// sessionStart -1 takes the document's session start.
int BuildImageLayout(const ImageContext& ctx, ImageBuild& build, foundation::ProgressCallbacks* progress,
                     int32_t sessionStart);
// Record extents, root records and path tables once sectors are allocated: 1 or 0.
int LayoutDirectoryTrees(const ImageContext& ctx, ImageBuild& build);
// Writes every sector: 0 done, -1 failed or cancelled (OperationStatus says which).
int WriteImageContents(const ImageContext& ctx, ImageBuild& build, const WriterArguments& args);

// The identical-data search (with file-space optimisation on).
void BeginTreeLayout(const ImageContext& ctx, ImageBuild& build);
void LinkIdenticalFiles(const ImageContext& ctx, ImageBuild& build, const ImageItem* item);
void EndTreeLayout(const ImageContext& ctx, ImageBuild& build);

// Frees the writer buffers of the save.
void FreeImageWriter(SaveRequest& req);

}  // namespace image
