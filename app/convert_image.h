#pragma once
// Converting an image file into another format, the one road for the console's
// "convert" and the window's image tools. An image of disc sectors (ISO, BIN,
// DAA, XDI and the other sector images we read) written as ISO, BIN/CUE, DAA
// or XDI is copied sector by sector, so what comes back is the same disc; any
// other source (an archive, a disk's file system) or output type is written
// by the save engine from the document's files (app::SaveDocument). Both take
// the checks by file identity, the temporary-then-rename outputs and the
// volume sets of the save engine.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/convert_runner_services.h"
#include "image/document/image_context.h"

namespace image {
struct SaveRequest;
}

namespace app {

// The output's archive options, for a caller that sets them (the image-tool
// dialogs); a format that takes neither volumes nor a password gets neither,
// so an ".iso" never silently becomes a set of MZP volumes.
struct ConvertOptions {
    bool split = false;
    int64_t volumeSize = 0;
    std::string password;   // archive code page, checked by the caller; empty for none
    ConvertMode mode = ConvertMode::Convert;   // the tool, for the progress title
};

// True for the output formats that keep a password and volumes of their own.
bool FormatTakesArchiveOptions(int32_t format);

// Writes source as destination in format (-1: by the destination's
// extension). The destination's folder is made, or the failure told, before
// any work. 0 converted; -1 not (the user was told why, or cancelled).
int ConvertImageFile(image::ImageContext& source, std::u16string_view destination, int32_t format,
                     const ConvertOptions* options);
// The same with the caller's save request (the console's switches), to which
// options are applied; the request serves the conversion and is left with
// its settings.
int ConvertImageFile(image::ImageContext& source, image::SaveRequest& req, std::u16string_view destination,
                     int32_t format, const ConvertOptions* options);

}  // namespace app
