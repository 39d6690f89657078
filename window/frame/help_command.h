#pragma once
// The Help menu. Help Contents: the program's own help, the page installed beside
// the program (help/Overview.html in the install folder, which is the
// program's folder unless the settings name another), opened with the
// desktop's application for it.

#include <string>

namespace window {

// Where the help page is looked for.
std::u16string HelpContentsPath();

// Opens the page; a page that is missing, or that no program here opens, is
// told to the user with its path, so the command never does nothing.
void OpenHelpContents();

// The Help menu's web pages and mail address, through the desktop's opener;
// with no opener the user is given the address.
void OpenHelpLink(const std::u16string& link);

}  // namespace window
