/*
 * Finds the installed help page and opens it, or a web link, through the desktop's opener, telling
 * the user with a message box, path included, whenever a page is missing or cannot be opened.
 */
#include "window/frame/help_command.h"

#include <sys/stat.h>

#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/programs.h"
#include "foundation/settings.h"
#include "platform/format.h"
#include "platform/text.h"

namespace window {

std::u16string HelpContentsPath() {
    const std::u16string folder = foundation::GetInstallDir();
    // An empty install folder gives an empty path, which OpenHelpContents reports as not
    // installed.
    if (folder.empty()) return {};
    return folder + u"/help/Overview.html";
}

void OpenHelpContents() {
    const std::u16string page = HelpContentsPath();
    std::string utf8;
    struct stat st {};
    // The page counts as present only when its path converts to UTF-8 and stat finds a regular
    // file; a directory of that name, or an unconvertible path, counts as missing.
    if (page.empty() || !platform::Utf16ToUtf8Strict(page, utf8) || ::stat(utf8.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        // With an empty path the message shows the relative page name instead.
        foundation::AppMessageBox(
            platform::Format(u"%s\r\n\r\nThe help of Quendravine is not installed here.",
                             page.empty() ? std::u16string(u"help/Overview.html") : page),
            foundation::kMbIconStop);
        return;
    }
    // xdg-open with the desktop's application for web pages; without one
    // nothing would show, so the user gets the page's path to open by hand.
    if (!foundation::LaunchFile(page, foundation::LaunchMode::Open)) {
        foundation::AppMessageBox(
            platform::Format(u"%s\r\n\r\nNo program here opens the help: open this page with a web browser.", page),
            foundation::kMbIconInformation);
    }
}

void OpenHelpLink(const std::u16string& link) {
    // On failure the link itself is shown so the user can open it by hand.
    if (!foundation::ShellOpen(link))
        foundation::AppMessageBox(platform::Format(u"%s\r\n\r\nNo program here opens web addresses (xdg-open is missing).",
                                                   link),
                                  foundation::kMbIconInformation);
}

}  // namespace window
