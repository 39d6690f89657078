/*
 * Keeps the recent-file list and the menu actions that show it in step: each change to the list
 * rewrites the action texts, and each RecentFiles command maps to an entry by its offset from
 * kCmdFirstRecentFile. The options sheet's clear button is routed here for the object's lifetime
 * and detached in the destructor. Reopening an entry asks to save, clears the navigation history,
 * closes the current document and opens a new default document when the open fails.
 */
#include "window/frame/recent_files_menu.h"

#include <QAction>

#include "app/document_lifecycle.h"
#include "foundation/language.h"
#include "window/dialogs/option_sheet.h"
#include "window/faces/qt_text.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"

namespace window {

namespace {

constexpr uint32_t kStrNone = 1750;

}  // namespace

RecentFilesMenu::RecentFilesMenu(CMainFrame* frame) : QObject(frame), frame_(frame) {
    list_.Load();
    BuildReopenMenu();
    CommandHandler handler;
    handler.run = [this](uint32_t id) {
        // The subtraction is unsigned: an id below the first recent id wraps to a huge index and
        // fails the bound check, as it does in enabled.
        const size_t index = id - kCmdFirstRecentFile;
        if (index >= list_.Entries().size()) return;
        // A -1 from AskToSave stops the reopen and leaves the current document untouched.
        if (app::AskToSave() == -1) return;
        app::DocumentWindowServices().ClearNavigationHistory();
        OpenRecentFile(index);
    };
    handler.enabled = [this](uint32_t id) { return id - kCmdFirstRecentFile < list_.Entries().size(); };
    RegisterCommands(this, [](uint32_t id) { return GroupOfCommand(id) == CommandGroup::RecentFiles; },
                     std::move(handler));
    window::dialogs::SetClearRecentFilesHandler([this] { ClearRecentFiles(); });
}

RecentFilesMenu::~RecentFilesMenu() {
    UnregisterCommands(this);
    window::dialogs::SetClearRecentFilesHandler({});
}

void RecentFilesMenu::ClearRecentFiles() {
    list_.Clear();
    BuildReopenMenu();
}

void RecentFilesMenu::AddRecentFile(std::u16string_view path) {
    list_.Add(path);
    BuildReopenMenu();
}

void RecentFilesMenu::RemoveRecentFile(std::u16string_view path) {
    if (list_.Remove(path)) BuildReopenMenu();
}

void RecentFilesMenu::BuildReopenMenu() {
    if (!frame_) return;
    const std::vector<std::u16string>& entries = list_.Entries();
    const std::map<uint32_t, QList<QAction*>>& all = frame_->TableActions();   // the table's Recent Files items
    // Only kRecentFileCount items are filled, however long the list is; ids that the table lacks
    // are skipped.
    for (size_t n = 0; n < window::dialogs::kRecentFileCount; ++n) {
        const auto found = all.find(kCmdFirstRecentFile + static_cast<uint32_t>(n));
        if (found == all.end()) continue;
        for (QAction* action : found->second) {
            if (n < entries.size()) {
                // A "&" of the path is shown, not taken as the item's key.
                QString path = window::ToQString(entries[n]);
                path.replace(QLatin1Char('&'), QStringLiteral("&&"));
                // For example, the second entry "/a/b&c" reads "&2 /a/b&&c", so 2 is its shortcut
                // key.
                action->setText(QStringLiteral("&%1 ").arg(n + 1) + path);
                action->setVisible(true);
            } else if (n == 0) {
                action->setText(window::ToQString(foundation::GetLangString(kStrNone, u"<None>")));
                action->setVisible(true);
            } else {
                action->setVisible(false);
            }
        }
    }
}

void RecentFilesMenu::OpenRecentFile(size_t index) {
    // A copy: a successful open moves the entry, a failed one removes it.
    const std::u16string path = list_.Entries()[index];
    // The current document is closed before the open, so a failed open leaves no document until
    // the new default one is made.
    app::CloseDocument();
    if (!app::OpenDocument(path)) {
        // A sheet is listed by its own path while the open may name the image.
        RemoveRecentFile(path);
        app::NewDefaultDocument();
    }
    // Whether the open worked or not, the shown document starts unmodified.
    app::ClearDocumentModified();
    app::DocumentWindowServices().UpdateBarsForKind(false);
}

}  // namespace window
