#pragma once
// An ISO image file that was grown session by session in place (as a
// program writes to a file it treats as a rewritable disc): each session lies
// after the one before it with its own volume descriptors, and the file's
// first sectors hold a copy of the last session's descriptors, so that a
// reader starting at sector 16 finds the newest tree. Such a file takes
// another session the same way: laid out after the last one, its files kept
// where they are, and its descriptors copied to the file's head.

#include <cstdint>

namespace image {

struct ImageContext;

// Sessions begin on these boundaries (64 KiB), where readers of such files
// look for the next one.
constexpr int32_t kImageSessionAlign = 32;

struct ImageSessionFacts {
    int32_t lastSessionStart = 0;   // sector of the last session, which the head copies
    int32_t nextSessionStart = 0;   // where a new session goes
};

// Looks for the last session of a plain ISO image file whose head holds the
// copy of its descriptors (also when that is its only session, as a program
// that grows files in place writes the first one). False for an image made
// whole from sector 0, or one that is not a plain 2048-byte ISO file.
bool FindImageSessions(ImageContext& ctx, ImageSessionFacts& facts);

// For a multisession image file opened for editing: the document appends a
// session to its image (next writable sector, the file whose head is
// rewritten) and its files are marked as those of an earlier session. True
// when the document was prepared.
bool PrepareImageForAppend(ImageContext& ctx);

// The document is an image file a save appends a session to.
bool AppendsSessionToImage(const ImageContext& ctx);

}  // namespace image
