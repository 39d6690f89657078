#pragma once
// Saving a document read from a multisession ISO image file (see
// image/iso/image_sessions.h) as that image with one more session: the
// image's sectors unchanged, the new session after its last one (the files of
// earlier sessions kept where they are), and the new session's descriptors
// copied to the head of the file. Everything goes to a temporary file beside
// the target, renamed over it only when complete: a save over the document's
// own file keeps the old image whole until the new one is.

#include <string_view>

namespace foundation {
struct ProgressCallbacks;
}

namespace image {

struct ImageContext;
struct SaveRequest;

// The request's output file and byte count are this save's meanwhile. Returns
// 1 saved, 0 cancelled, -1 failed (the user has been told why; OperationStatus
// holds the reason).
int SaveSessionToImageFile(const ImageContext& ctx, SaveRequest& req, std::u16string_view path,
                           foundation::ProgressCallbacks* progress);
// The same with a request of the document's own writing settings.
int SaveSessionToImageFile(const ImageContext& ctx, std::u16string_view path, foundation::ProgressCallbacks* progress);

}  // namespace image
