#include "app/desktop_associations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/settings.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace app {
namespace {

constexpr char kDesktopId[] = "quendravine.desktop";
constexpr char kDefaultSection[] = "[Default Applications]";
constexpr char kOwnTypePrefix[] = "application/x-quendravine-";
constexpr std::u16string_view kSnapshotValue = u"ConfExtData";
constexpr size_t kSnapshotMaxBytes = 0x40000;
// Kept defaults: one "<mime type> <earlier value>" line per taken type; an
// earlier value of "-" means the type had no line. A line for kSectionMark
// says the [Default Applications] section was ours: it goes with our last line.
constexpr char kNoEarlierLine[] = "-";
constexpr char kSectionMark[] = "x-quendravine/section";

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string ExtensionWithoutDot(std::u16string_view extension) {
    if (!extension.empty() && extension[0] == u'.') extension.remove_prefix(1);
    return platform::Utf16ToUtf8(platform::ToLower(extension));
}

std::vector<std::string> DataFolders() {
    std::vector<std::string> folders;
    if (std::string home = platform::XdgDataHome(); !home.empty()) folders.push_back(home);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream in(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(in, dir, ':'))
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir);
    return folders;
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

bool WriteWhole(const std::string& path, const std::string& text) {
    platform::StagedFile file;
    return file.BeginUtf8(path, {.durable = true, .createFolders = true}) && file.Write(text.data(), text.size()) &&
           file.Commit();
}

std::string MimeAppsPath() {
    const std::string config = platform::XdgConfigHome();
    return config.empty() ? config : config + "/mimeapps.list";
}

// The file the desktop's list is kept in: a link is followed, as the
// desktop's own tools write through it (a list kept in a dotfiles folder).
// Nothing when it leads nowhere or to something that is no file.
std::optional<std::string> MimeAppsTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &st) != 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        return std::string(resolved);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

// The lines of mimeapps.list, and where the default line of a type is.
struct MimeApps {
    std::vector<std::string> lines;
    bool endsWithNewline = true;
    std::optional<size_t> sectionStart;   // the [Default Applications] line
    std::optional<size_t> defaultLine;    // the type's line in that section
    std::optional<size_t> sectionEnd;     // one past the section's last line
};

MimeApps ParseMimeApps(const std::string& text, const std::string& mime) {
    MimeApps apps;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) apps.lines.push_back(line);
    apps.endsWithNewline = text.empty() || text.back() == '\n';
    bool inDefaults = false;
    for (size_t i = 0; i < apps.lines.size(); ++i) {
        const std::string& l = apps.lines[i];
        if (!l.empty() && l[0] == '[') {
            if (inDefaults) apps.sectionEnd = i;
            inDefaults = l == kDefaultSection && !apps.sectionStart;
            if (inDefaults) apps.sectionStart = i;
            continue;
        }
        if (inDefaults && l.rfind(mime + "=", 0) == 0) apps.defaultLine = i;
    }
    if (inDefaults) apps.sectionEnd = apps.lines.size();
    return apps;
}

std::string JoinMimeApps(const MimeApps& apps) {
    std::string text;
    for (size_t i = 0; i < apps.lines.size(); ++i) {
        text += apps.lines[i];
        if (i + 1 < apps.lines.size() || apps.endsWithNewline) text += "\n";
    }
    return text;
}

bool IsOurDefault(const MimeApps& apps, const std::string& mime) {
    if (!apps.defaultLine) return false;
    const std::string value = apps.lines[*apps.defaultLine].substr(mime.size() + 1);
    return value == kDesktopId || value == std::string(kDesktopId) + ";";
}

// The types whose default is the program in the list's text.
std::vector<std::string> HeldTypes(const std::string& text) {
    std::set<std::string> held;
    for (std::u16string_view extension : foundation::AssociationExtensions()) {
        const std::string mime = AssociationMimeType(extension);
        if (IsOurDefault(ParseMimeApps(text, mime), mime)) held.insert(mime);
    }
    return {held.begin(), held.end()};
}

// The kept earlier defaults; nothing when the stored value is damaged.
std::optional<std::map<std::string, std::string>> LoadSnapshots() {
    std::map<std::string, std::string> kept;
    std::vector<uint8_t> buffer(kSnapshotMaxBytes);
    size_t length = 0;
    if (!foundation::ReadSettingBinary(kSnapshotValue, buffer, &length)) return kept;
    const std::string text(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) return std::nullopt;
        const std::string mime = line.substr(0, blank);
        if (mime.find('/') == std::string::npos) return std::nullopt;
        kept[mime] = line.substr(blank + 1);
    }
    return kept;
}

bool SaveSnapshots(const std::map<std::string, std::string>& kept) {
    std::string text;
    for (const auto& [mime, earlier] : kept) text += mime + " " + earlier + "\n";
    if (text.size() > kSnapshotMaxBytes) return false;
    return foundation::WriteSettingBinary(kSnapshotValue, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Our own types (for the held extensions the desktop has no type for) and
// the program's desktop entry listing the held types (a desktop takes any
// program that lists a type as an opener, so a type given back leaves the
// list). Written at each change, so a moved program is found again and types
// an older version made for every extension go.
bool WriteTypeFiles(const std::vector<std::string>& held) {
    const std::string data = platform::XdgDataHome();
    if (data.empty()) return false;
    std::vector<std::u16string_view> own;
    for (std::u16string_view extension : foundation::AssociationExtensions()) {
        const std::string mime = OwnMimeType(extension);
        bool isHeld = false;
        for (const std::string& h : held) isHeld = isHeld || h == mime;
        if (isHeld) own.push_back(extension);
    }
    platform::DesktopEntryText entry;
    entry.Group("Desktop Entry");
    entry.Set("Type", "Application");
    entry.Set("Name", "Quendravine");
    entry.SetExec({platform::Utf16ToUtf8(foundation::GetInstallDir()) + "/quendravine"}, "%f");
    entry.Set("Terminal", "false");
    entry.Set("Categories", "Utility;Archiving;");
    std::string types;
    for (const std::string& mime : held) types += mime + ";";
    if (!types.empty()) entry.Set("MimeType", types);
    const std::optional<std::string> entryText = entry.Text();
    if (!entryText) return false;

    const std::string package = data + "/mime/packages/quendravine.xml";
    const std::optional<std::string> before = ReadWhole(package);
    std::optional<std::string> after;
    if (!own.empty()) after = OwnTypesPackage(own);
    if (after != before) {
        if (after ? !WriteWhole(package, *after) : (::unlink(package.c_str()) != 0 && errno != ENOENT)) return false;
        // The desktop reads the compiled database; without the tool the
        // types change once it runs.
        if (auto process = platform::Process::Start({u"update-mime-database", platform::Utf8ToUtf16(data + "/mime")}))
            process->Wait(30000);
    }
    return platform::WriteDesktopFile(data + "/applications/" + kDesktopId, *entryText, false);
}

}  // namespace

namespace {

// Each glob of the desktop's database (the user's and the system's data
// folders) that names "*.<name>" ignoring case, ours left out: its type,
// weight and whether it is case-sensitive.
template <typename Visit>
void ForEachDesktopGlobOf(const std::string& name, Visit visit) {
    for (const std::string& folder : DataFolders()) {
        const std::optional<std::string> globs = ReadWhole(folder + "/mime/globs2");
        if (!globs) continue;
        std::istringstream in(*globs);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // weight:type:glob[:flags[:...]]
            const size_t a = line.find(':');
            const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            const size_t c = line.find(':', b + 1);
            const std::string type = line.substr(a + 1, b - a - 1);
            const std::string glob = line.substr(b + 1, c == std::string::npos ? c : c - b - 1);
            const std::string flags = c == std::string::npos ? std::string() : line.substr(c + 1);
            if (type.rfind(kOwnTypePrefix, 0) == 0) continue;
            if (Lower(glob) != "*." + name) continue;
            visit(type, std::atoi(line.c_str()), flags.find("cs") != std::string::npos, glob);
        }
    }
}

}  // namespace

std::string DesktopTypeOfExtension(std::u16string_view extension) {
    const std::string name = ExtensionWithoutDot(extension);
    if (name.empty()) return {};
    std::string best;
    int bestWeight = -1;
    ForEachDesktopGlobOf(name, [&](const std::string& type, int weight, bool caseSensitive, const std::string& glob) {
        if (caseSensitive && glob != "*." + name) return;
        if (weight > bestWeight) {
            bestWeight = weight;
            best = type;
        }
    });
    return best;
}

bool DesktopClaimsExtension(std::u16string_view extension) {
    const std::string name = ExtensionWithoutDot(extension);
    if (name.empty()) return false;
    bool claimed = false;
    ForEachDesktopGlobOf(name, [&](const std::string&, int, bool, const std::string&) { claimed = true; });
    return claimed;
}

std::string OwnMimeType(std::u16string_view extension) { return kOwnTypePrefix + ExtensionWithoutDot(extension); }

std::string OwnTypesPackage(std::span<const std::u16string_view> extensions) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (std::u16string_view extension : extensions) {
        const std::string name = ExtensionWithoutDot(extension);
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        text += "  <mime-type type=\"" + OwnMimeType(extension) + "\">\n    <comment>Quendravine " + upper +
                " File</comment>\n    <glob pattern=\"*." + name + "\"/>\n  </mime-type>\n";
    }
    return text + "</mime-info>\n";
}

std::string AssociationMimeType(std::u16string_view extension) {
    std::string desktop = DesktopTypeOfExtension(extension);
    return desktop.empty() ? OwnMimeType(extension) : desktop;
}

bool DesktopAssociations::IsAssociated(std::u16string_view extension) {
    const std::optional<std::string> target = MimeAppsTarget(MimeAppsPath());
    if (!target) return false;
    const std::string mime = AssociationMimeType(extension);
    return IsOurDefault(ParseMimeApps(ReadWhole(*target).value_or(""), mime), mime);
}

bool DesktopAssociations::SetAssociation(std::u16string_view extension, bool on) {
    if (foundation::FindAssociationRow(extension) < 0) return false;
    const std::string mime = AssociationMimeType(extension);
    const std::string listPath = MimeAppsPath();
    if (listPath.empty()) return false;
    const std::optional<std::string> path = MimeAppsTarget(listPath);
    if (!path) return false;
    std::optional<std::map<std::string, std::string>> kept = LoadSnapshots();
    if (!kept) return false;
    struct stat st {};
    std::optional<std::string> text = ::stat(path->c_str(), &st) == 0 ? ReadWhole(*path) : std::string();
    if (!text) return false;
    MimeApps apps = ParseMimeApps(*text, mime);
    const bool ours = IsOurDefault(apps, mime);
    if (on) {
        if (ours) return true;
        std::vector<std::string> held = HeldTypes(*text);
        held.push_back(mime);
        if (!WriteTypeFiles(held)) return false;
        const std::string earlier =
            apps.defaultLine ? apps.lines[*apps.defaultLine].substr(mime.size() + 1) : std::string(kNoEarlierLine);
        (*kept)[mime] = earlier.empty() ? std::string(kNoEarlierLine) : earlier;
        if (!apps.sectionStart) (*kept)[kSectionMark] = "made";
        // The earlier default is kept before the desktop's file changes.
        if (!SaveSnapshots(*kept)) return false;
        const std::string line = mime + "=" + kDesktopId;
        if (apps.defaultLine) {
            apps.lines[*apps.defaultLine] = line;
        } else if (apps.sectionEnd) {
            // After the section's last entry, before the blank lines that part it from the next.
            size_t at = *apps.sectionEnd;
            while (at > *apps.sectionStart + 1 && apps.lines[at - 1].empty()) --at;
            apps.lines.insert(apps.lines.begin() + std::ptrdiff_t(at), line);
        } else {
            apps.endsWithNewline = true;
            apps.lines.push_back(kDefaultSection);
            apps.lines.push_back(line);
        }
        return WriteWhole(*path, JoinMimeApps(apps));
    }
    // Giving back: only a type that is ours now.
    if (!ours) return true;
    const auto found = kept->find(mime);
    const std::string earlier = found == kept->end() ? std::string(kNoEarlierLine) : found->second;
    bool sectionGone = false;
    if (earlier == kNoEarlierLine) {
        apps.lines.erase(apps.lines.begin() + std::ptrdiff_t(*apps.defaultLine));
        // The section we made goes with its last line.
        const size_t start = *apps.sectionStart;
        const bool emptySection = start + 1 >= apps.lines.size() || (!apps.lines[start + 1].empty() &&
                                                                      apps.lines[start + 1][0] == '[');
        if (emptySection && kept->count(kSectionMark)) {
            apps.lines.erase(apps.lines.begin() + std::ptrdiff_t(start));
            sectionGone = true;
        }
    } else {
        apps.lines[*apps.defaultLine] = mime + "=" + earlier;
    }
    const std::string given = JoinMimeApps(apps);
    if (!WriteWhole(*path, given)) return false;
    WriteTypeFiles(HeldTypes(given));
    if (found != kept->end()) kept->erase(found);
    if (sectionGone) kept->erase(kSectionMark);
    SaveSnapshots(*kept);
    return true;
}

void InstallDesktopAssociations() {
    static DesktopAssociations associations;
    foundation::SetFileAssociationServices(&associations);
}

}  // namespace app
