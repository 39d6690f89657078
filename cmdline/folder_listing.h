#pragma once
// The console's folder listing ("list"): a block per folder, "Objects in
// <path>:", a line per entry (date, "<DIR>" or the size, name) and the
// folder's counts, folders before files, each group by name without case.

#include <string>

#include "image/document/item_tree.h"

namespace cmdline {

// Writes the block of `top` and, when recursive, of every folder below it,
// parents before their subfolders. True with `sum` holding the counts of
// every folder written (AddFolderCounts) when the walk met each folder a
// recursive GetTreeStatistics of `top` counts, so that `sum` stands for it.
bool WriteFolderListing(image::ImageContext* ctx, image::ImageFolder* top, bool recursive,
                        image::TreeStatistics& sum);

// "N Files, M Folders  B bytes": a folder's counts as a block ends with them
// (M counts "." and "..").
std::u16string ListingCountsLine(const image::TreeStatistics& stats);

}  // namespace cmdline
