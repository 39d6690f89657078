#include "shellext/file_manager_entries.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <glob.h>
#include <set>
#include <unistd.h>

#include "app/desktop_associations.h"
#include "foundation/settings.h"
#include "platform/desktop_entry.h"
#include "platform/folders.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shellext/program_start.h"
#include "shellext/selection.h"

namespace shellext {
namespace {

constexpr unsigned kMaxDrives = 23;

// Where a verb is offered, as the menu builds it.
enum class Offer {
    Archives,     // one or more archives: the extract items, the contents dialog
    OneArchive,   // exactly one archive: mounting
    OneImage,     // exactly one image: burning
    Anything,     // files and folders: packing, drive settings
    OneFolder,    // a virtual drive's folder: its own items
};

struct Verb {
    std::string verb;
    std::string name;
    std::string id;   // desktop action id: letters and digits only
    Offer offer;
};

std::vector<Verb> Verbs(unsigned drives) {
    std::vector<Verb> verbs = {
        {"extract-to", "Extract to...", "ExtractTo", Offer::Archives},
        {"extract-here", "Extract here", "ExtractHere", Offer::Archives},
        {"extract-by-name", "Extract here using file names for folders", "ExtractByName", Offer::Archives},
        {"open-or-run", "Open or run a program of the archive...", "OpenOrRun", Offer::OneArchive},
    };
    for (unsigned n = 0; n < drives && n < kMaxDrives; ++n) {
        verbs.push_back({"mount-" + std::to_string(n), "Mount on Drive " + std::to_string(n),
                         "Mount" + std::to_string(n), Offer::OneArchive});
    }
    verbs.push_back({"burn", "Burn...", "Burn", Offer::OneImage});
    verbs.push_back({"add-to-archive", "Add to archive...", "AddToArchive", Offer::Anything});
    verbs.push_back({"add-to", "Add to an archive named after the selection", "AddTo", Offer::Anything});
    verbs.push_back({"mount-drive", "Mount an image on this drive...", "MountDrive", Offer::OneFolder});
    verbs.push_back({"unmount", "Unmount this drive", "Unmount", Offer::OneFolder});
    verbs.push_back({"configure-drives", "Virtual drive configuration...", "ConfigureDrives", Offer::Anything});
    return verbs;
}

// Extensions that files of other programs carry as well (raw data, the first
// piece of anything split, compress(1) output): a type of ours over them would
// take those files too, so they never get one.
constexpr std::u16string_view kSharedExtensions[] = {u".bin", u".img", u".001", u".z", u".split"};

// The extensions of our formats that get a type of ours with the entries, so
// Dolphin's menus can name their files: those the desktop's database has no
// glob for in any case, the shared ones left out.
std::vector<std::u16string_view> OwnTypeExtensions() {
    std::vector<std::u16string_view> own;
    for (std::u16string_view extension : ArchiveExtensions()) {
        bool shared = false;
        for (std::u16string_view s : kSharedExtensions) shared = shared || s == extension;
        if (!shared && !app::DesktopClaimsExtension(extension)) own.push_back(extension);
    }
    return own;
}

// The desktop's types of the extensions, and ours where the entries install one.
std::string MimeTypesOf(std::span<const std::u16string_view> extensions,
                        const std::vector<std::u16string_view>& ownTypes) {
    std::set<std::string> types;
    for (std::u16string_view extension : extensions) {
        const std::string desktop = app::DesktopTypeOfExtension(extension);
        if (!desktop.empty()) types.insert(desktop);
        else if (std::find(ownTypes.begin(), ownTypes.end(), extension) != ownTypes.end())
            types.insert(app::OwnMimeType(extension));
    }
    std::string list;
    for (const std::string& type : types) list += type + ";";
    return list;
}

constexpr char kMimePackage[] = "/mime/packages/quendravine-file-managers.xml";

// The desktop reads the compiled database: it is made again from the
// packages. A database whose packages are all gone is only what the tool
// made from them, and goes with them.
void UpdateMimeDatabase(const std::string& data) {
    const std::string mime = data + "/mime";
    std::error_code error;
    const std::filesystem::path packages(mime + "/packages");
    if (!std::filesystem::exists(packages, error) || std::filesystem::is_empty(packages, error)) {
        if (std::filesystem::exists(mime, error)) platform::RemoveFolderTree(platform::Utf8ToUtf16(mime));
        return;
    }
    if (auto process = platform::Process::Start({u"update-mime-database", platform::Utf8ToUtf16(mime)}))
        process->Wait(30000);
}

std::string ExtensionsOf(std::span<const std::u16string_view> extensions) {
    std::string list;
    for (std::u16string_view extension : extensions) list += platform::Utf16ToUtf8(extension.substr(1)) + ";";
    return list;
}

std::string ScriptText(const std::string& qvshell, const Verb& verb) {
    // qvshell checks the selection against the menu and shows a refusal in a dialog.
    return "#!/bin/sh\n# Quendravine: hands the selected files to qvshell.\nexec " + ShellWord(qvshell) +
           " --invoke " + verb.verb + " -- \"$@\"\n";
}

// The extension's own menu in Nautilus and Caja, through their Python
// extension loaders (python3-nautilus, python3-caja): the module asks qvshell
// for the menu the extension builds for the selection, so it shows what the
// extension offers there (the drive items on a drive's folder, packing on
// what is not a lone archive) with the texts of the program's language, and
// an item runs "qvshell --invoke VERB -- FILE...". qvshell's path goes in as
// hexadecimal bytes: no name can break out of the literal.
std::string PythonMenuModule(const std::string& qvshell, const char* module, const char* version) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : qvshell) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    const std::string name(module);
    return R"(# Quendravine: the shell extension's submenu in )" + name + R"('s context menu.
# Written by "qvshell --register", removed by "qvshell --unregister".
import os
import re
import subprocess

import gi

gi.require_version(")" + name + R"(", ")" + version + R"(")
from gi.repository import GObject, )" + name + R"( as FileManager

QVSHELL = os.fsdecode(bytes.fromhex(")" + hex + R"("))
# The file manager waits for its menu: a stuck drive helper costs this at
# most, not a hang (the menu takes a fraction of it; a slow disk, a busy
# machine or a sanitizer build of qvshell take seconds).
MENU_SECONDS = 10
LINE = re.compile(r"^(?P<indent>(?:  )*)(?P<text>.*?)(?P<sub> >)?(?:  \[(?P<verb>[a-z0-9-]+)\])?"
                  r"(?P<checked> checked)?(?P<grayed> grayed)?$")


def local_paths(files):
    paths = []
    for info in files:
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        paths.append(path)
    return paths


def menu_lines(paths):
    try:
        done = subprocess.run([QVSHELL, "--menu", "--"] + paths, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=MENU_SECONDS)
    except (OSError, subprocess.SubprocessError):
        return []
    if done.returncode != 0:
        return []
    # Lines end at "\n" only: splitlines() would also break at characters a
    # file name in an item's text may hold.
    lines = done.stdout.decode("utf-8", "replace").split("\n")
    return lines[:-1] if lines and lines[-1] == "" else lines


def caption(text):
    # The menu's access keys: "&&" is an ampersand, a lone "&" marks the key.
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def invoke(item, verb, paths):
    try:
        subprocess.Popen([QVSHELL, "--invoke", verb, "--"] + paths, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        pass


def build(lines, paths):
    top = []
    # (depth of a submenu's item, its menu); the file manager's menu is None.
    open_menus = [(-1, None)]
    for number, line in enumerate(lines):
        match = LINE.match(line)
        depth = len(match.group("indent")) // 2
        text, verb = match.group("text"), match.group("verb")
        while open_menus[-1][0] >= depth:
            open_menus.pop()
        parent = open_menus[-1][1]
        # These menus draw no separators.
        if text == "----" and not verb and not match.group("sub"):
            continue
        label = caption(text)
        if match.group("checked"):
            label = "\u2713 " + label
        item = FileManager.MenuItem(name="Quendravine::%s" % (verb or "menu%d" % number), label=label, tip="",
                                    icon="")
        if match.group("grayed"):
            item.set_property("sensitive", False)
        if match.group("sub"):
            submenu = FileManager.Menu()
            item.set_submenu(submenu)
            open_menus.append((depth, submenu))
        elif verb:
            item.connect("activate", invoke, verb, paths)
        if parent is None:
            top.append(item)
        else:
            parent.append_item(item)
    return top


class QuendravineMenu(GObject.GObject, FileManager.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus passes the files alone, Caja its window first.
        paths = local_paths(args[-1])
        return build(menu_lines(paths), paths) if paths else []
)";
}

// One Dolphin service menu per kind of selection: its types filter all its actions.
std::optional<std::string> DolphinMenu(const std::string& qvshell, const std::vector<Verb>& verbs, Offer a, Offer b,
                                       const std::string& mimeTypes, int maxUrls) {
    platform::DesktopEntryText entry;
    entry.Group("Desktop Entry");
    entry.Set("Type", "Application");
    entry.Set("Name", "Quendravine");
    entry.Set("NoDisplay", "true");
    entry.SetExec({qvshell, "--menu", "--"}, "%F");
    entry.Set("X-KDE-ServiceTypes", "KonqPopupMenu/Plugin");
    entry.Set("MimeType", mimeTypes);
    if (maxUrls > 0) entry.Set("X-KDE-MaxNumberOfUrls", std::to_string(maxUrls));
    entry.Set("X-KDE-Submenu", "Quendravine");
    std::string actions;
    for (const Verb& verb : verbs)
        if (verb.offer == a || verb.offer == b) actions += verb.id + ";";
    entry.Set("Actions", actions);
    for (const Verb& verb : verbs) {
        if (verb.offer != a && verb.offer != b) continue;
        entry.Group("Desktop Action " + verb.id);
        entry.Set("Name", verb.name);
        entry.SetExec({qvshell, "--invoke", verb.verb, "--"}, "%F");
    }
    return entry.Text();
}

std::optional<std::string> NemoAction(const std::string& qvshell, const Verb& verb) {
    platform::DesktopEntryText entry;
    entry.Group("Nemo Action");
    entry.Set("Name", "Quendravine: " + verb.name);
    entry.Set("Comment", "Quendravine: " + verb.name);
    entry.SetExec({qvshell, "--invoke", verb.verb, "--"}, "%F");
    switch (verb.offer) {
    case Offer::Archives:
        entry.Set("Selection", "notnone");
        entry.Set("Extensions", ExtensionsOf(ArchiveExtensions()));
        break;
    case Offer::OneArchive:
        entry.Set("Selection", "s");
        entry.Set("Extensions", ExtensionsOf(ArchiveExtensions()));
        break;
    case Offer::OneImage:
        entry.Set("Selection", "s");
        entry.Set("Extensions", ExtensionsOf(ImageExtensions()));
        break;
    case Offer::Anything:
        entry.Set("Selection", "notnone");
        entry.Set("Extensions", "any;");
        break;
    case Offer::OneFolder:
        entry.Set("Selection", "s");
        entry.Set("Extensions", "dir;");
        break;
    }
    return entry.Text();
}

std::string ScriptName(const Verb& verb) { return "Quendravine - " + verb.name; }

bool AnyFileMatches(const char* pattern) {
    glob_t found {};
    const bool any = ::glob(pattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

}  // namespace

std::string FileManagerVerbLabel(const std::string& verb) {
    for (const Verb& entry : Verbs(kMaxDrives))
        if (entry.verb == verb) return entry.name;
    return verb;
}

std::string ShellWord(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<FileManagerEntry> BuildFileManagerEntries(const std::string& qvshell, unsigned drives,
                                                      PythonLoaders loaders) {
    std::vector<FileManagerEntry> entries;
    const std::string data = platform::XdgDataHome();
    const std::string config = platform::XdgConfigHome();
    if (data.empty() || config.empty()) return entries;
    const std::vector<Verb> verbs = Verbs(drives);
    const std::vector<std::u16string_view> ownTypes = OwnTypeExtensions();

    const struct {
        const char* name;
        Offer a, b;
        std::string mimeTypes;
        int maxUrls;
    } menus[] = {
        {"quendravine-archives.desktop", Offer::Archives, Offer::Archives, MimeTypesOf(ArchiveExtensions(), ownTypes), 0},
        {"quendravine-archive.desktop", Offer::OneArchive, Offer::OneArchive, MimeTypesOf(ArchiveExtensions(), ownTypes),
         1},
        {"quendravine-image.desktop", Offer::OneImage, Offer::OneImage, MimeTypesOf(ImageExtensions(), ownTypes), 1},
        {"quendravine.desktop", Offer::Anything, Offer::Anything, "application/octet-stream;inode/directory;", 0},
        {"quendravine-drive.desktop", Offer::OneFolder, Offer::OneFolder, "inode/directory;", 1},
    };
    for (const auto& menu : menus) {
        const std::optional<std::string> text = DolphinMenu(qvshell, verbs, menu.a, menu.b, menu.mimeTypes, menu.maxUrls);
        if (!text) return {};
        entries.push_back({data + "/kio/servicemenus/" + menu.name, *text, true});
    }
    for (const Verb& verb : verbs) {
        const std::optional<std::string> action = NemoAction(qvshell, verb);
        if (!action) return {};
        entries.push_back({data + "/nemo/actions/quendravine-" + verb.verb + ".nemo_action", *action, false});
        if (!loaders.nautilus)
            entries.push_back({data + "/nautilus/scripts/" + ScriptName(verb), ScriptText(qvshell, verb), true});
        if (!loaders.caja)
            entries.push_back({config + "/caja/scripts/" + ScriptName(verb), ScriptText(qvshell, verb), true});
    }
    if (loaders.nautilus)
        entries.push_back({data + "/nautilus-python/extensions/quendravine.py",
                           PythonMenuModule(qvshell, "Nautilus", "4.0"), false});
    if (loaders.caja)
        entries.push_back(
            {data + "/caja-python/extensions/quendravine.py", PythonMenuModule(qvshell, "Caja", "2.0"), false});
    if (!ownTypes.empty()) entries.push_back({data + kMimePackage, app::OwnTypesPackage(ownTypes), false});
    return entries;
}

PythonLoaders InstalledPythonLoaders() {
    PythonLoaders loaders;
    // The loaders' own library folders, multiarch or not.
    for (const char* pattern : {"/usr/lib/*/nautilus/extensions-4/libnautilus-python.so",
                                "/usr/lib*/nautilus/extensions-4/libnautilus-python.so"})
        loaders.nautilus = loaders.nautilus || AnyFileMatches(pattern);
    for (const char* pattern :
         {"/usr/lib/*/caja/extensions-2.0/libcaja-python.so", "/usr/lib*/caja/extensions-2.0/libcaja-python.so"})
        loaders.caja = loaders.caja || AnyFileMatches(pattern);
    return loaders;
}

namespace {

// Removes the entries; the types' package too unless keepTypes.
bool RemoveEntries(bool keepTypes) {
    bool ok = true;
    std::vector<FileManagerEntry> entries = BuildFileManagerEntries("qvshell", kMaxDrives, {true, true});
    for (FileManagerEntry& script : BuildFileManagerEntries("qvshell", kMaxDrives, {false, false}))
        entries.push_back(std::move(script));
    // What earlier versions wrote under other names.
    const std::string data = platform::XdgDataHome();
    const std::string config = platform::XdgConfigHome();
    for (const char* old : {"Extract to...", "Add to archive", "Mount on the first virtual drive"}) {
        entries.push_back({data + "/nautilus/scripts/Quendravine - " + old, {}, false});
        entries.push_back({config + "/caja/scripts/Quendravine - " + old, {}, false});
    }
    entries.push_back({data + "/nemo/actions/quendravine-mount-0.nemo_action", {}, false});
    // The types' package, whatever extensions it held.
    const std::string package = data + kMimePackage;
    entries.push_back({package, {}, false});
    bool typesRemoved = false;
    for (const FileManagerEntry& entry : entries) {
        if (keepTypes && entry.path == package) continue;
        if (::unlink(entry.path.c_str()) == 0) typesRemoved = typesRemoved || entry.path == package;
        else if (errno != ENOENT) ok = false;
    }
    if (typesRemoved) UpdateMimeDatabase(data);
    return ok;
}

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool InstallFileManagerEntries(std::string* failed) {
    const std::u16string library = LibraryFilePath();
    const size_t slash = library.rfind(u'/');
    if (failed) failed->clear();
    if (slash == std::u16string::npos) return false;
    const std::string qvshell = platform::Utf16ToUtf8(library.substr(0, slash)) + "/qvshell";
    const unsigned drives = std::min(foundation::GetVirtualDriveDword(u"DiskCount", 1), kMaxDrives);
    // Entries of an earlier install (another number of drives) go first; the
    // types stay, and the database is made again only when they change.
    RemoveEntries(true);
    const std::vector<FileManagerEntry> entries = BuildFileManagerEntries(qvshell, drives, InstalledPythonLoaders());
    if (entries.empty()) return false;
    const std::string package = platform::XdgDataHome() + kMimePackage;
    bool typesChanged = false, typesWanted = false;
    for (const FileManagerEntry& entry : entries) {
        if (entry.path == package) {
            typesWanted = true;
            if (ReadText(package) == entry.text) continue;
            typesChanged = true;
        }
        if (!platform::WriteDesktopFile(entry.path, entry.text, entry.executable)) {
            if (failed) *failed = entry.path;
            return false;
        }
    }
    // Every extension has a desktop type now: ours go.
    if (!typesWanted && ::unlink(package.c_str()) == 0) typesChanged = true;
    if (typesChanged) UpdateMimeDatabase(platform::XdgDataHome());
    return true;
}

bool RemoveFileManagerEntries() { return RemoveEntries(false); }

}  // namespace shellext
