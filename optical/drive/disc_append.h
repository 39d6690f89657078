#pragma once
// A disc opened from a writer that can take another session is opened for
// adding files: its document is writable, knows the sector the new session
// starts at, and, on a rewritable disc without real sessions, names the disc
// whose head is mirrored and written back after the burn. A disc that cannot
// take more data stays read-only.

#include "platform/file.h"

namespace image {
struct ImageContext;
}

namespace optical {

// h: the drive the document reads. True when the document was made writable.
bool PrepareDiscForAppend(image::ImageContext& doc, platform::FileHandle h);

// The document is a disc in a writer that a burn appends a session to.
bool AppendsSessionToDisc(const image::ImageContext* doc);

}  // namespace optical
