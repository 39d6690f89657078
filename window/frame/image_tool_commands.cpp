/*
 * Routes the three image tool commands to one dialog whose mode follows the command, then
 * converts. The handler registered for the range of tool ids opens CImageToolDlg with a starting
 * source and, after OK, hands its values to RunImageTool. RunImageTool opens the source as a
 * separate document, applies the chosen archive settings and options, and calls ConvertImageFile.
 */
#include "window/frame/image_tool_commands.h"

#include "window/models/archive_settings.h"
#include "app/convert_image.h"
#include "app/open_document.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "window/dialogs/image_tool_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"

namespace window {
namespace {

namespace fc = image::format_code;

// Any id other than compress or decompress maps to Convert.
window::dialogs::ImageToolMode ModeOf(uint32_t command) {
    return command == kCompressImageCommand     ? window::dialogs::ImageToolMode::Compress
           : command == kDecompressImageCommand ? window::dialogs::ImageToolMode::Decompress
                                                : window::dialogs::ImageToolMode::Convert;
}

// The range test relies on compress being the lowest of the three ids and convert the highest; any
// id between them counts as a tool command.
bool IsImageToolCommand(uint32_t id) { return id >= kCompressImageCommand && id <= kConvertImageCommand; }

}  // namespace

std::u16string InitialImageToolSource(uint32_t command) {
    const image::ImageContext* doc = image::g_CurrentDocument;
    // No document, a document with no image path, or one from a disc source starts the dialog with
    // no source.
    if (!doc || doc->imagePath.empty() || doc->discSource) return {};
    // Compressing starts empty for a DAA or XDI image.
    if (command == kCompressImageCommand && (doc->formatCode == fc::kDaa || doc->formatCode == fc::kXdi)) return {};
    return doc->imagePath;
}

int RunImageTool(const std::u16string& source, const std::u16string& destination, int32_t format,
                 const std::string& password, const window::dialogs::ArchiveSettings* settings, uint32_t command) {
    // The open document's unsaved changes are not in the file being read.
    const image::ImageContext* current = image::g_CurrentDocument;
    // The comparison ignores case; when the source is the open document's file, a nonzero
    // RequireSavedDocument result ends the run with -1.
    if (current && platform::EqualsNoCase(current->imagePath, source) && foundation::RequireSavedDocument() != 0)
        return -1;
    // The source is opened as its own document, owned by DocumentPtr and freed on every return; a
    // failed open gives -1.
    image::DocumentPtr doc(app::OpenImageByPath(source, false, true, false));
    if (!doc) return -1;
    app::ConvertOptions options;
    if (settings) {
        window::dialogs::ArchiveSettings chosen = *settings;
        // The password in the settings is switched off and zeroed before they are applied; the
        // password given to the call goes in through options.password instead.
        chosen.passwordEnabled = 0;
        chosen.password.fill(0);
        window::dialogs::SetArchiveSettings(*doc, chosen);
        options.split = chosen.splitVolumes != 0;
        options.volumeSize = chosen.volumeSize;
    }
    options.password = password;
    // The same mapping as ModeOf: any id other than compress or decompress converts.
    options.mode = command == kCompressImageCommand     ? app::ConvertMode::Compress
                   : command == kDecompressImageCommand ? app::ConvertMode::Decompress
                                                        : app::ConvertMode::Convert;
    return app::ConvertImageFile(*doc, destination, format, &options);
}

void InstallImageToolCommands(CMainFrame& frame) {
    CommandHandler handler;
    // The frame is captured by reference, so it must outlive the registration. The dialog runs
    // modally; a cancel ends the command, and RunImageTool's result is not used here.
    handler.run = [&frame](uint32_t id) {
        window::dialogs::CImageToolDlg dialog(ModeOf(id), InitialImageToolSource(id), &frame);
        if (dialog.exec() != QDialog::Accepted) return;
        RunImageTool(dialog.Source(), dialog.Destination(), dialog.Format(), dialog.Password(), &dialog.Settings(),
                     id);
    };
    RegisterCommandsWhile(&frame, IsImageToolCommand, std::move(handler));
}

}  // namespace window
