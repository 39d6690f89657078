#pragma once
// Every desktop entry the program writes (the opener of its file types, the
// drive helper's autostart, the file managers' menus) is made and written
// here: the XDG folders of platform/folders.h, one quoting of Exec= arguments, and one
// check that refuses a value a key file cannot hold (a line break would start
// a key of its own).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XdgDataHome() and XdgConfigHome(), the XDG folders every entry goes under.
#include "platform/folders.h"

namespace platform {

// One argument of an Exec= value as it stands in the file: left bare when it
// holds nothing the desktop-entry rules reserve (some readers, xdg-mime among
// them, take a bare program word as it stands), else quoted, '"', '`', '$'
// and '\' escaped for the quoting rule and the backslashes escaped again for
// the string-value rule, '%' doubled. None for a control character.
std::optional<std::string> DesktopExecArgument(std::string_view argument);

// A key file built group by group. A value holding a control character makes
// the whole text refused.
class DesktopEntryText {
public:
    void Group(std::string_view name);
    // The value as written (no escaping).
    void Set(std::string_view key, std::string_view value);
    // Exec=: the arguments quoted one by one, then the field codes as given
    // ("%F", "%f" or nothing).
    void SetExec(const std::vector<std::string>& arguments, std::string_view fieldCodes);
    std::optional<std::string> Text() const;

private:
    std::string text_;
    bool refused_ = false;
};

// Writes a file whole under its final name (temporary, then rename), making
// its folders; `executable` gives it mode 0755 (file managers run only
// executable menus and scripts).
bool WriteDesktopFile(const std::string& path, std::string_view text, bool executable);

}  // namespace platform
