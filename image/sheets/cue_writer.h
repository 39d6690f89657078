#pragma once
// CUE sheets written beside saved BIN images, images written by the burn
// engine and saved audio tracks, so that they open again with their tracks.
// The sheet is built in full, written to a temporary file beside it and
// renamed over the old sheet only when complete.

#include <cstdint>
#include <span>
#include <string>

#include "image/sheets/track_list.h"

namespace platform {
class StagedFile;
}

namespace image {

struct ImageContext;

// The sheet beside an image: its name with ".cue" for its extension.
std::u16string CueSheetPathOf(const std::u16string& imagePath);

// Whether the sheet writer asks before it replaces a sheet, or the caller
// has asked already (a save asks about every file it will replace before it
// writes any of them).
enum class SheetOverwrite { Ask, Agreed };

// 0 written, -1 not (refused overwrite, a name a sheet cannot carry, or a
// failed write, which is shown with the image path).
// With stageInto the sheet is written but not yet under its name: the caller
// commits it together with its image (platform::CommitStagedSet), so the
// pair changes together or not at all.
int WriteCueSheet(const std::u16string& imagePath, ImageContext& ctx);
int WriteSingleTrackCueSheet(const std::u16string& imagePath, SheetOverwrite overwrite = SheetOverwrite::Ask,
                             platform::StagedFile* stageInto = nullptr);
// With wave set the sheet names a WAVE file and lists the chosen track
// positions (all when chosen is empty), numbered from 1, one after another.
int WriteFullCueSheet(const std::u16string& imagePath, const TrackList& list, bool wave,
                      std::span<const int32_t> chosen = {}, SheetOverwrite overwrite = SheetOverwrite::Ask,
                      platform::StagedFile* stageInto = nullptr);
int WriteSessionCueSheet(const std::u16string& imagePath, const ImageContext& ctx,
                         SheetOverwrite overwrite = SheetOverwrite::Ask, platform::StagedFile* stageInto = nullptr);

// The sheet of a BIN image our BIN writer made from the document: whatever
// sector size and mode the source's own sheet named, its data tracks are
// now raw 2352-byte frames of the mode that writer makes (Mode 2 Form 1 for
// a Video CD, else Mode 1), and the sheet says so.
int WriteRawImageCueSheet(const std::u16string& imagePath, const ImageContext& ctx,
                          SheetOverwrite overwrite = SheetOverwrite::Ask, platform::StagedFile* stageInto = nullptr);
// A list's data tracks as that writer leaves them, for a sheet of such an image.
void SetWrittenRawModes(TrackList& list, const ImageContext& ctx);

// The sheet's lines for a FILE name; false when the name holds a double quote
// or a control character, which no sheet line can carry.
bool BuildSingleTrackCueText(std::u16string_view fileName, std::u16string& text);
bool BuildFullCueText(std::u16string_view fileName, const TrackList& list, bool wave,
                      std::span<const int32_t> chosen, std::u16string& text);

}  // namespace image
