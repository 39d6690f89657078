#pragma once
// An ISO 9660 or Joliet tree opened only to be listed. The walk keeps every
// folder but makes no item of a file: it notes where each folder's directory
// lies and what its files count and weigh; a folder's files are read again
// while that folder is listed and freed after it. A listing of a hundred
// thousand files then holds one folder's files at a time, not all of them,
// and the memory it touches stays small.
//
// A document opened this way lacks its files: it is marked read-only and is
// for listing only.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "image/document/item_tree.h"
#include "image/iso/iso_record_layout.h"

namespace image {

struct ImageContext;

// While one lives on this thread, an ISO 9660 or Joliet tree read on it leaves
// its files out (images whose open looks at file items, such as Video CDs,
// bootable images and discs, are read whole all the same).
class IsoFilesOnDemandScope {
public:
    IsoFilesOnDemandScope();
    ~IsoFilesOnDemandScope();
    IsoFilesOnDemandScope(const IsoFilesOnDemandScope&) = delete;
    IsoFilesOnDemandScope& operator=(const IsoFilesOnDemandScope&) = delete;

private:
    bool before_;
};

// Whether the tree about to be read for `ctx` leaves its files out.
bool IsoFilesOnDemandWanted(const ImageContext& ctx);

struct IsoFilesOnDemand {
    struct Folder {
        std::array<uint8_t, dr::kHeadBytes> directory{};   // the record head of the folder's directory
        TreeStatistics counts;   // of the files only
    };
    std::unordered_map<const ImageFolder*, Folder> folders;   // folders with files left out
};

// The files left out of `folder` (0 when the tree is whole).
int32_t FilesLeftOut(const ImageContext& ctx, const ImageFolder* folder);

// `whole` (counted over the tree) with the files left out of every folder added.
void AddFilesLeftOut(const ImageContext& ctx, TreeStatistics& whole);

// The files left out of a folder, linked into it while this lives and freed
// after, their names held in `names` (rewound after). Nothing happens for a
// folder with none. A directory that cannot be read again leaves the folder
// without its files: Failed() tells, for the caller to mark the document
// damaged, as the open marks a directory it cannot read.
class FolderFilesLoaded {
public:
    FolderFilesLoaded(ImageContext& ctx, ImageFolder* folder, NameArena& names);
    ~FolderFilesLoaded();
    FolderFilesLoaded(const FolderFilesLoaded&) = delete;
    FolderFilesLoaded& operator=(const FolderFilesLoaded&) = delete;

    bool Failed() const { return failed_; }

private:
    ImageContext& ctx_;
    ImageFolder* folder_;
    NameArena& names_;
    int32_t linked_ = 0;   // files linked at the head of the folder
    bool failed_ = false;
};

}  // namespace image
