/*
 * Builds desktop-entry key files in memory and writes them to disk. DesktopEntryText appends
 * groups and key=value lines to one string. It sets a sticky refused flag when a name, key or
 * value cannot be held, so Text() yields nothing once any bad input went in. SetExec quotes each
 * argument through DesktopExecArgument first, and WriteDesktopFile then stores the text through a
 * StagedFile.
 */
#include "platform/desktop_entry.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/staged_file.h"

namespace platform {
namespace {

bool HasControl(std::string_view text) {
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only ASCII control bytes and DEL count; bytes of 0x80 and above, as in UTF-8 text, pass.
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> DesktopExecArgument(std::string_view argument) {
    if (HasControl(argument)) return std::nullopt;
    // An empty argument is quoted, so it stays a word of its own as "".
    if (!argument.empty() && argument.find_first_of(" \"'\\><~|&;$*?#()`%=") == std::string_view::npos)
        return std::string(argument);
    std::string value = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            // Two backslashes and then the character, so $HOME becomes \\$HOME inside the quotes.
            value += "\\\\";
            value += c;
            break;
        case '\\':
            value += "\\\\\\\\";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value + "\"";
}

void DesktopEntryText::Group(std::string_view name) {
    if (HasControl(name) || name.find_first_of("[]") != std::string_view::npos) refused_ = true;
    if (!text_.empty()) text_ += "\n";
    text_ += "[";
    text_ += name;
    text_ += "]\n";
}

void DesktopEntryText::Set(std::string_view key, std::string_view value) {
    if (HasControl(key) || HasControl(value) || key.find('=') != std::string_view::npos) refused_ = true;
    text_ += key;
    text_ += "=";
    text_ += value;
    text_ += "\n";
}

void DesktopEntryText::SetExec(const std::vector<std::string>& arguments, std::string_view fieldCodes) {
    std::string value;
    for (const std::string& argument : arguments) {
        const std::optional<std::string> word = DesktopExecArgument(argument);
        if (!word) {
            refused_ = true;
            // The Exec line is left out, but the refused flag already makes Text() return nothing.
            return;
        }
        if (!value.empty()) value += " ";
        value += *word;
    }
    if (!fieldCodes.empty()) {
        value += " ";
        value += fieldCodes;
    }
    Set("Exec", value);
}

std::optional<std::string> DesktopEntryText::Text() const {
    if (refused_) return std::nullopt;
    return text_;
}

bool WriteDesktopFile(const std::string& path, std::string_view text, bool executable) {
    StagedFile file;
    StagedFileOptions options;
    options.newFileMode = executable ? 0755 : 0644;
    options.createFolders = true;
    if (!file.BeginUtf8(path, options)) return false;
    // A replaced file keeps its mode: one that lost its executable bit gets it back.
    if (executable && ::fchmod(file.Fd(), 0755) != 0) return false;
    // Commit runs only after the whole text was written.
    return file.Write(text.data(), text.size()) && file.Commit();
}

}  // namespace platform
