/*
 * Keeps the drive table as the file "table" in a "drives" folder under the runtime folder, one
 * line per drive: its number, its letter and, when mounted, the image path escaped so that a line
 * never splits. ReadDriveTable parses leniently, skipping malformed, out-of-range or repeated
 * rows, and sorts by number. WriteDriveTable rewrites the whole file through a staged file.
 * DriveFolder and DriveLetterOfFolder map between letters and folders inside that drives folder.
 */
#include "vdrive/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/folders.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace vdrive {
namespace {

// A path may hold any byte but NUL: the line's end and the escape itself are
// written as %XX, so one line stays one drive.
std::string EscapePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // A newline (0x0A) becomes "%0A" and '%' becomes "%25"; bytes from 0x80 up pass unchanged,
        // so UTF-8 text stays as it is.
        if (u == '%' || u < 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// None for an escape that is not two hex digits: the row is not the helper's.
std::optional<std::string> UnescapePath(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after '%': in "ab%4", i=2 and i+2=4 reaches the size 4,
        // so the row is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "%0A", hi=0 and lo=10 give a newline; i += 2 then skips both digits.
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

std::string DrivesFolder() {
    std::string runtime;
    if (!platform::GetRuntimeFolderUtf8(runtime)) return {};
    const std::string folder = runtime + "/drives";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string DriveFolder(char16_t letter) {
    const std::string folder = DrivesFolder();
    // Only A to Z get a folder, e.g. 'E' gives ".../drives/E".
    if (folder.empty() || letter < u'A' || letter > u'Z') return {};
    return folder + "/" + char(letter);
}

namespace {

std::string Resolved(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    ::free(resolved);
    return out;
}

}  // namespace

char16_t DriveLetterOfFolder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return 0;
    const std::string name = trimmed.substr(slash + 1);
    if (name.size() != 1) return 0;
    // Both parents go through realpath, so links and ".." still match; a path that does not exist
    // resolves to empty and is refused.
    const std::string folder = Resolved(slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    const std::string drives = Resolved(DrivesFolder());
    if (folder.empty() || folder != drives) return 0;
    // The letter counts only if the table lists it.
    for (const VirtualDriveEntry& d : ReadDriveTable())
        if (char(d.letter) == name[0]) return d.letter;
    return 0;
}

std::vector<VirtualDriveEntry> ReadDriveTable() {
    std::vector<VirtualDriveEntry> drives;
    const std::string folder = DrivesFolder();
    if (folder.empty()) return drives;
    std::ifstream in(folder + "/table");
    std::string line;
    // Indexed by number (0 to 22) and by letter minus 'A'; the first valid row wins for each.
    bool seenNumber[32] = {}, seenLetter[32] = {};
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long number = -1;
        std::string letter;
        if (!(fields >> number >> letter) || letter.size() != 1) continue;
        const char l = letter[0];
        // The 23 letters D to Z match the 23 numbers 0 to 22.
        if (number < 0 || number > 22 || l < 'D' || l > 'Z') continue;
        if (seenNumber[number] || seenLetter[l - 'A']) continue;
        std::string rest;
        // What follows the letter is the escaped path; an empty rest means an unmounted drive.
        std::getline(fields >> std::ws, rest);
        const std::optional<std::string> mounted = UnescapePath(rest);
        // A row with a bad escape marks nothing as seen, so a later row may take its number and
        // letter.
        if (!mounted) continue;
        seenNumber[number] = seenLetter[l - 'A'] = true;
        drives.push_back({uint32_t(number), char16_t(l), platform::Utf8ToUtf16(*mounted)});
    }
    std::sort(drives.begin(), drives.end(), [](auto& a, auto& b) { return a.number < b.number; });
    return drives;
}

bool WriteDriveTable(const std::vector<VirtualDriveEntry>& drives) {
    const std::string folder = DrivesFolder();
    if (folder.empty()) return false;
    std::string text;
    for (const VirtualDriveEntry& d : drives) {
        // E.g. "3 G" for an unmounted drive, "3 G /img%25.iso" for one mounting "/img%.iso".
        text += std::to_string(d.number) + ' ' + char(d.letter);
        if (!d.mounted.empty()) text += ' ' + EscapePath(platform::Utf16ToUtf8(d.mounted));
        text += '\n';
    }
    // The table lives in the runtime folder, which no crash outlives: no fsync.
    platform::StagedFile file;
    // False at the first of begin, write or commit that fails.
    return file.BeginUtf8(folder + "/table") && file.Write(text.data(), text.size()) && file.Commit();
}

}  // namespace vdrive
