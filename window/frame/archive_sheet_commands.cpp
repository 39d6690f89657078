/*
 * Connects the archive-properties and archive-settings commands on the main frame to the archive
 * property sheet, with each command's enabled state taken from the current document. The same
 * check runs again when a command runs.
 */
#include "window/frame/archive_sheet_commands.h"

#include <QPointer>

#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "window/dialogs/archive_sheet.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/archive_info.h"

namespace window {

namespace {

bool IsOwnCommand(uint32_t id) {
    return id == kCmdArchivePropertiesMenu || id == kCmdArchiveSettings || id == kCmdArchiveProperties;
}

bool Enabled(uint32_t id) {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    // Archive Settings needs only a document; the two properties ids also need the sheet's own
    // permission.
    if (id == kCmdArchiveSettings) return ctx != nullptr;
    return window::dialogs::ArchivePropertiesAllowed(ctx);
}

void Run(CMainFrame* frame, uint32_t id) {
    // Checked again at run time, so a command that arrives with its check false opens nothing.
    if (!Enabled(id)) return;
    // Settings opens on the comment page, and the other ids open on the properties page.
    window::dialogs::RunArchivePropertiesCommand(
        frame, id == kCmdArchiveSettings ? window::dialogs::kSheetCommentFirst : window::dialogs::kSheetProperties);
}

}  // namespace

void InstallArchiveSheetCommands(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    RegisterCommandsWhile(frame, IsOwnCommand,
                          {[owner](uint32_t id) { Run(owner, id); }, [](uint32_t id) { return Enabled(id); }, nullptr});
}

}  // namespace window
