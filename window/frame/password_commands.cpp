/*
 * Handles the Encrypt drop-down and the set and remove password commands for
 * image::g_CurrentDocument through one handler, registered for an id range. The drop-down builds a
 * short-lived menu from the frame's own actions for the two password commands, so their texts and
 * states come from the command table. After any id the frame's password items are refreshed and
 * the status bar timer restarted. An absent or read-only document disables both commands, and the
 * functions also return early in that case.
 */
#include "window/frame/password_commands.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

#include <cstring>

#include "app/document_password.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "window/dialogs/password_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_status_bar.h"

namespace window {

namespace {

constexpr uint32_t kStrConfirmRemove = 950;

// Every id from the Encrypt menu id to the Remove Password id, inclusive, is claimed; an id
// numbered between them also lands here and falls to the default branch.
bool IsPasswordCommand(uint32_t id) { return id >= kCmdEncryptMenu && id <= kCmdClearPassword; }

// Either flag counts as a password being present.
bool HasPassword(const image::ImageContext* ctx) { return ctx && (ctx->passwordEnabled || ctx->passwordSet); }

void SetPassword(CMainFrame* frame) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx || ctx->readOnly) return;
    // The first argument tells the dialog whether this is a first password or a change of an
    // existing one.
    window::dialogs::CPasswordDlg dialog(!HasPassword(ctx), frame);
    dialog.SetMaxLength(app::DocumentPasswordLimit(*ctx));
    if (dialog.exec() == QDialog::Accepted) {
        const auto& bytes = dialog.Password();
        // The dialog's buffer may hold padding after the text; strnlen ends the password at its
        // first NUL, or at the buffer size when there is none.
        app::SetDocumentPassword(*ctx, std::string_view(bytes.data(), strnlen(bytes.data(), bytes.size())));
    }
}

void ClearPassword() {
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx || !HasPassword(ctx) || ctx->readOnly) return;
    const int answer = foundation::AppMessageBox(
        foundation::GetLangString(kStrConfirmRemove, u"Do you want to remove the password?"),
        foundation::kMbYesNo | foundation::kMbIconQuestion | foundation::kMbDefButton2);
    if (answer == foundation::kIdYes) app::RemoveDocumentPassword(*ctx);
}

}  // namespace

void InstallPasswordCommands(CMainFrame* frame) {
    // QPointer reads null once the frame is destroyed, so a later command does nothing.
    QPointer<CMainFrame> owner(frame);
    CommandHandler handler;
    handler.run = [owner](uint32_t id) {
        if (!owner) return;
        switch (id) {
        case kCmdEncryptMenu: {
            QMenu menu(owner);
            for (uint32_t item : {kCmdSetPassword, kCmdClearPassword})
                if (const QList<QAction*> found = owner->ActionsOf(item); !found.isEmpty())
                    menu.addAction(found.front());
            // States are updated before the menu opens so both items show the right enabled state.
            owner->UpdateCommandStates();
            menu.exec(QCursor::pos());
            break;
        }
        case kCmdSetPassword: SetPassword(owner); break;
        case kCmdClearPassword: ClearPassword(); break;
        default: break;
        }
        // This runs for every id, including the drop-down and a cancelled dialog.
        owner->UpdatePasswordItems();
        if (CMainStatusBar* bar = owner->StatusBar()) bar->StartTimer();
    };
    handler.enabled = [](uint32_t id) {
        const image::ImageContext* ctx = image::g_CurrentDocument;
        if (!ctx || ctx->readOnly) return false;
        // Set Password works on any writable document; Remove Password also needs a password to be
        // present.
        return id == kCmdClearPassword ? HasPassword(ctx) : true;
    };
    RegisterCommandsWhile(frame, IsPasswordCommand, std::move(handler));
}

}  // namespace window
