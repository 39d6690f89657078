#pragma once
// The Tools menu's image tools (Compress Disc Image File, Decompress XDI File,
// Convert Disc Image File): the dialog, then the conversion
// the console's "convert" runs too (app/convert_image.h).

#include <cstdint>
#include <string>

#include "window/models/command_ids.h"

class QWidget;

namespace window::dialogs {
struct ArchiveSettings;
}

namespace window {

class CMainFrame;

// Takes the three commands into the Tools group; the group's other commands
// stay with the handler installed before.
void InstallImageToolCommands(CMainFrame& frame);

// Converts as the dialog of the command chose (the steps after its OK), with
// the volumes, compression and comment of `settings` when given, under the
// progress title of the tool `command`. 0 converted, -1 not.
int RunImageTool(const std::u16string& source, const std::u16string& destination, int32_t format,
                 const std::string& password, const window::dialogs::ArchiveSettings* settings = nullptr,
                 uint32_t command = kConvertImageCommand);

// The source the dialog of a command starts with: the open document's image,
// unless it is a disc in a drive, or (compressing) already compressed.
std::u16string InitialImageToolSource(uint32_t command);

}  // namespace window
