/*
 * Copies the document's writing settings into a save request and tears down what a save holds.
 * Release resets the container writer states before it closes the output handle, then frees the
 * buffers. The destructor runs that release and wipes both passwords.
 */
#include "image/document/save_request.h"

#include <string.h>

namespace image {
namespace {

// Swapping with a fresh value gives up a vector's capacity as well, which clear() would keep.
template <typename T>
void Drop(T& value) {
    T empty{};
    std::swap(value, empty);
}

}  // namespace

void TakeDocumentSettings(SaveRequest& request, const ImageContext& ctx) {
    request.archiveKind = ctx.archiveKind;
    request.splitOutput = ctx.splitOutput;
    request.volumeSize = ctx.volumeSize;
    request.volumeNamingStyle = ctx.volumeNamingStyle;
    request.pauseAfterVolume = ctx.pauseAfterVolume;
    request.passwordEnabled = ctx.passwordEnabled;
    request.encryptionWanted = ctx.encryptionWanted;
    request.writePassword = ctx.writePassword;
    request.outputPassword = ctx.outputPassword;
    request.compressionLevel = ctx.compressionLevel;
    request.selfExtracting = ctx.selfExtracting;
    request.imageChoices = ImageChoicesOf(ctx);
}

void ReleaseSaveOutput(SaveRequest& request) {
    // The writers may still reach their files through the output handle.
    request.daaWriter.Reset();
    request.mzpWriter.Reset();
    request.xdiWriter.Reset();
    request.outputHandle.reset();
    Drop(request.collectionBuffer);
    Drop(request.outputBuffer);
    Drop(request.writerBuffer);
    for (auto& buffer : request.furtherBuffers) Drop(buffer);
    request.collectedSectors = 0;
}

SaveRequest::~SaveRequest() {
    ReleaseSaveOutput(*this);
    // explicit_bzero is not dropped as a dead store the way a plain memset before destruction
    // could be.
    explicit_bzero(writePassword.data(), writePassword.size());
    explicit_bzero(outputPassword.data(), outputPassword.size());
}

}  // namespace image
