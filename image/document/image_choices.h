#pragma once
// How an image build names and lays out the tree: the file systems it writes,
// the name limits and the file-space optimisation. A save takes them from the
// document (and what the dialog or switches asked) once, before it runs, and
// the build reads them from there, never from the document.

#include <cstdint>

namespace image {

struct ImageContext;

struct ImageChoices {
    bool udf = false;                 // UDF beside ISO 9660 (asked for, or read from a UDF volume)
    bool udfOnly = false;             // no ISO 9660 structures
    int32_t jolietLevel = 0;          // 0 none
    int32_t isoNameLimit = 0;
    int32_t jolietNameLimit = 0;
    bool allowLowerCase = false;
    bool fileSpaceOptimisation = false;   // identical files share one copy
};

// The document's own choices.
ImageChoices ImageChoicesOf(const ImageContext& ctx);

// ISO 9660 cannot describe a file of 4 GiB or more in one extent: with such a
// file in the tree (and UDF not asked for already) the image is UDF only.
void ApplyLargeFileRule(const ImageContext& ctx, ImageChoices& choices);

}  // namespace image
