// The extension's submenu: built anew from the selection at every request,
// its entries recorded with the kind InvokeCommand dispatches on.

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "foundation/language.h"
#include "optical/drive/drive_devices.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shellext/archive_programs.h"
#include "shellext/program_start.h"
#include "shellext/selection.h"
#include "shellext/shell_extension.h"
#include "shellext/verbs.h"
#include "vdrive/drive_options.h"
#include "vdrive/virtual_drives.h"

namespace shellext {
namespace {

// The English text is passed along with the id, so GetLangString has a fallback text for that id.
std::u16string Lang(uint32_t id, std::u16string_view text) { return foundation::GetLangString(id, text); }

// The conversions of a format text in order ("%%" none), so a translation
// that asks for other arguments than the English text is not used.
std::u16string Conversions(std::u16string_view text) {
    std::u16string out;
    // Example: "%d Drives" gives "d", "Mount %s to Drive %s" gives "ss", and "%-5d" gives "d"
    // because flags and widths are skipped; "100%%" gives nothing.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        ++i;
        while (i < text.size() && std::u16string_view(u"-+ #0123456789.*lhI").find(text[i]) != std::u16string_view::npos)
            ++i;
        if (i < text.size() && text[i] != u'%') out.push_back(text[i]);
    }
    return out;
}

template <typename... Args>
std::u16string LangFormat(uint32_t id, std::u16string_view english, const Args&... args) {
    std::u16string text = Lang(id, english);
    // If a translation's conversions differ from the English ones, for example "%s" where English
    // has "%d", the English text is used, so Format never reads an argument as the wrong type.
    if (Conversions(text) != Conversions(english)) text = std::u16string(english);
    return platform::Format(text, args...);
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    // A name that does not convert strictly becomes an empty string, and the callers treat that as
    // no path.
    return platform::Utf16ToUtf8Strict(text, out) ? out : std::string();
}

std::string RealPath(const std::string& path) {
    if (path.empty()) return {};
    // realpath with a null buffer allocates the result itself; it is copied out and then freed,
    // and a path that cannot be resolved gives an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    ::free(resolved);
    return out;
}

bool IsFolder(std::u16string_view path) {
    struct stat st {};
    const std::string utf8 = Utf8(path);
    // A drive's folder is one, and is not looked at: its helper may not answer.
    if (vdrive::DriveLetterOfFolder(utf8)) return true;
    // An empty conversion, meaning a name that could not be converted, counts as not a folder.
    return !utf8.empty() && ::stat(utf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mount points of the optical drives: the mount table's entries whose source
// is an sr device, with the decoded mount point.
std::string OpticalDeviceMountedAt(const std::string& folder) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, field;
        // Each mountinfo line holds an id, a parent id, major:minor, the root and the mount point,
        // then optional fields ended by "-", then the type and the source.
        fields >> id >> parent >> numbers >> root >> mountPoint;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        // A prefix test: rfind at position 0 matches only sources that start with /dev/sr.
        if (source.rfind("/dev/sr", 0) != 0) continue;
        // The table writes blanks and backslashes as octal escapes.
        std::string decoded;
        for (size_t i = 0; i < mountPoint.size(); ++i) {
            const auto octal = [&](size_t at) { return mountPoint[at] >= '0' && mountPoint[at] <= '7'; };
            // All four characters must fit in the string. For example "\040" decodes to
            // (0<<6)|(4<<3)|0 = 32, which is a blank.
            if (mountPoint[i] == '\\' && i + 3 < mountPoint.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                decoded.push_back(char(((mountPoint[i + 1] - '0') << 6) | ((mountPoint[i + 2] - '0') << 3) |
                                       (mountPoint[i + 3] - '0')));
                i += 3;
            } else {
                decoded.push_back(mountPoint[i]);
            }
        }
        // The folder is compared as given, so callers pass a realpath result; the first matching
        // line wins.
        if (decoded == folder) return source;
    }
    return {};
}

// A name as part of an item's text: a menu takes "&" for the mark of its
// access key, so each one of the name is doubled and shows as itself.
std::u16string AsMenuText(std::u16string_view name) {
    std::u16string text;
    for (char16_t c : name) {
        text.push_back(c);
        // Example: "A&B" becomes "A&&B".
        if (c == u'&') text.push_back(u'&');
    }
    return text;
}

std::u16string MountedOrNoMedia(const vdrive::VirtualDriveEntry& drive) {
    const std::u16string mounted = vdrive::GetMountedImagePath(drive);
    return mounted.empty() ? Lang(30270, u"<No media>") : AsMenuText(mounted);
}

}  // namespace

void CShellExtension::ClassifySelection(const std::vector<vdrive::VirtualDriveEntry>& drives) {
    // Everything is reset on each call, so flags, a letter or a drive index from an earlier menu
    // never carry over.
    selectionFlags_ = 0;
    selectedLetter_ = 0;
    selectedDrive_ = -1;
    if (selection_.empty()) return;
    if (selection_.size() == 1) {
        // A drive's folder is known by its name: resolving it would ask the
        // drive, and a helper that does not answer would hold the menu.
        if (const char16_t letter = vdrive::DriveLetterOfFolder(Utf8(selection_[0]))) {
            for (size_t i = 0; i < drives.size(); ++i) {
                if (drives[i].letter != letter) continue;
                selectionFlags_ = kSelectPack | kSelectVirtualDriveRoot;
                selectedLetter_ = letter;
                // This is the position in drives, and AddSelectedDriveItems later uses it to index
                // the same list.
                selectedDrive_ = int32_t(i);
                return;
            }
        }
        const std::string real = RealPath(Utf8(selection_[0]));
        if (!real.empty()) {
            const std::string device = OpticalDeviceMountedAt(real);
            if (!device.empty()) {
                // The letter is the device's position among the optical devices, counted from D;
                // for example, the second device gives E. With no match the letter stays 0.
                selectionFlags_ = kSelectPack | kSelectOpticalDriveRoot;
                optical::SrDriveDevices devices;
                for (size_t i = 0; i < devices.Devices().size(); ++i)
                    if (devices.Devices()[i] == device) selectedLetter_ = char16_t(u'D' + i);
                return;
            }
        }
    }
    for (const std::u16string& path : selection_) {
        // A single folder, or any name without an archive extension, makes the whole selection
        // pack-only.
        if (IsFolder(path) || !IsArchiveExtension(ExtensionOf(path))) {
            selectionFlags_ = kSelectPack;
            return;
        }
    }
    // All archives: one archive may only be extracted, while several may also be packed.
    selectionFlags_ = selection_.size() > 1 ? kSelectPack | kSelectExtract : kSelectExtract;
}

bool CShellExtension::MakeArchiveName(std::u16string& archivePath, std::u16string& displayName) const {
    archivePath.clear();
    displayName.clear();
    if (selection_.empty()) return false;
    const std::u16string type = DefaultArchiveType();
    if (selection_.size() == 1) {
        const std::u16string path = WithoutTrailingSlash(selection_[0]);
        // The root folder has no name to give an archive.
        if (path.empty() || path == u"/") return false;
        // For example, folder "/home/u/docs" with type "zip" gives "/home/u/docs.zip"; a folder
        // name ending in a dot, such as "docs.", gives "docs.zip" without doubling the dot.
        if (IsFolder(path)) archivePath = path + (path.back() == u'.' ? u"" : u".") + type;
        else archivePath = WithoutExtension(path) + u"." + type;
        // If there is no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path
        // becomes the name.
        displayName = archivePath.substr(archivePath.rfind(u'/') + 1);
        return true;
    }
    // With several items, the archive is named after the folder holding the first item and is
    // placed inside that folder; the root folder is refused.
    const std::u16string folder = FolderOf(selection_[0]);
    if (folder.empty() || folder == u"/") return false;
    displayName = folder.substr(folder.rfind(u'/') + 1) + u"." + type;
    archivePath = folder + u"/" + displayName;
    return true;
}

bool CShellExtension::AddMenuItem(Menu* menu, uint32_t kind, std::u16string text, std::u16string help,
                                  std::u16string_view argument, bool grayed) {
    // Nothing is added once the entry table is full or the host's id range is used up.
    if (!menu || entries_.size() >= kMenuEntryCapacity || nextId_ > lastId_) return false;
    MenuEntry entry;
    entry.kind = kind;
    // The offset is the id minus the first id, and it is what InvokeCommand and GetCommandString
    // look up; for example, firstId_ 100 and nextId_ 103 give offset 3.
    entry.offset = nextId_ - firstId_;
    entry.text = text;
    entry.help = std::move(help);
    // An empty argument leaves the optional unset, so value_or then yields an empty text.
    if (!argument.empty()) entry.argument = std::u16string(argument);
    entries_.push_back(std::move(entry));
    MenuItem item;
    item.id = nextId_++;
    item.text = std::move(text);
    item.grayed = grayed;
    item.data = kind;
    // position_ is the insert index within the menu being filled; code that fills a submenu saves
    // it, resets it and restores it.
    menu->Insert(position_++, std::move(item));
    return true;
}

Menu* CShellExtension::AddSubmenu(Menu* menu, std::u16string text) {
    // Submenus and separators use up an id but record no entry, so their offsets never match in
    // FindMenuItem.
    if (!menu || nextId_ > lastId_) return nullptr;
    MenuItem item;
    item.id = nextId_++;
    item.text = std::move(text);
    item.submenu = std::make_unique<Menu>();
    Menu* sub = item.submenu.get();
    menu->Insert(position_++, std::move(item));
    return sub;
}

void CShellExtension::AddSeparator(Menu* menu) {
    if (!menu || nextId_ > lastId_) return;
    MenuItem item;
    item.id = nextId_++;
    item.separator = true;
    menu->Insert(position_++, std::move(item));
}

void CShellExtension::AddDriveCountSubmenu(Menu* menu, uint32_t count) {
    Menu* sub = AddSubmenu(menu, Lang(30230, u"&Set Number of Drives"));
    if (!sub) return;
    const size_t outer = position_;
    // The submenu fills from its own index 0, and position_ is restored at the end so the outer
    // menu continues where it left off.
    position_ = 0;
    auto countItem = [&](Menu* where, uint32_t n) {
        // The kind is kKindDriveCountFirst + n, so DispatchCommand gets n back by subtracting.
        const std::u16string text = n == 0 ? Lang(30240, u"Disable") : LangFormat(30250, u"%d Drives", int(n));
        if (AddMenuItem(where, kKindDriveCountFirst + n, text, LangFormat(30160, u"Set Number of Drives to %d", int(n)), {}) &&
            n == count)
            where->At(position_ - 1)->checked = true;
    };
    countItem(sub, 0);
    AddSeparator(sub);
    // With 8 drives or fewer, 1 to 8 are listed directly and 9 upward sit under "More". With more
    // drives, every count up to kMaxMenuDrives is listed directly; for example, with 12 drives the
    // checked item shows with no extra submenu.
    const uint32_t shown = count <= 8 ? 8 : kMaxMenuDrives;
    for (uint32_t n = 1; n <= shown; ++n) countItem(sub, n);
    AddSeparator(sub);
    if (count <= 8) {
        Menu* more = AddSubmenu(sub, Lang(30520, u"More"));
        if (more) {
            const size_t subPosition = position_;
            position_ = 0;
            for (uint32_t n = 9; n <= kMaxMenuDrives; ++n) countItem(more, n);
            position_ = subPosition;
        }
    }
    position_ = outer;
}

void CShellExtension::AddDriveOptionsSubmenu(Menu* menu) {
    Menu* sub = AddSubmenu(menu, Lang(30170, u"Set Drive Options"));
    if (!sub) return;
    const size_t outer = position_;
    position_ = 0;
    // The options are read once, and each toggle's check mark comes from its own bit.
    const uint32_t options = vdrive::GetVirtualDriveOptions();
    if (AddMenuItem(sub, kKindAutostart, Lang(30290, u"Auto&start"), Lang(30180, u"Auto Start on Bootup"), {}))
        sub->At(position_ - 1)->checked = (options & vdrive::kOptionAutostart) != 0;
    if (AddMenuItem(sub, kKindAutomount, Lang(30300, u"Auto&mount"), Lang(30190, u"Auto Mount Archive on Bootup"), {}))
        sub->At(position_ - 1)->checked = (options & vdrive::kOptionAutomount) != 0;
    AddSeparator(sub);
    AddMenuItem(sub, kKindConfiguration, Lang(30450, u"&Configuration..."), Lang(30460, u"Change Virtual Drive Settings"), {});
    position_ = outer;
}

void CShellExtension::AddMountItems(Menu* menu, const std::vector<vdrive::VirtualDriveEntry>& drives) {
    const std::u16string& path = selection_[0];
    auto help = [&](char16_t letter) {
        return LangFormat(30150, u"Mount %s to Drive %s", path, std::u16string(1, letter));
    };
    // No drive gives one grayed entry, one drive gives a single entry, and more drives give a
    // submenu. Each kind is kKindMountFirst + n, so dispatch recovers the index.
    if (driveCount_ == 0) {
        const std::u16string text = Lang(30220, u"<No Drive>");
        AddMenuItem(menu, kKindNoDrive, text, text, {}, true);
    } else if (driveCount_ == 1) {
        AddMenuItem(menu, kKindMountFirst,
                    LangFormat(30200, u"Mount Archive to Drive [%c:] ", drives[0].letter) + MountedOrNoMedia(drives[0]),
                    help(drives[0].letter), {});
    } else {
        Menu* sub = AddSubmenu(menu, LangFormat(30140, u"Mount %s to", AsMenuText(path)));
        if (!sub) return;
        const size_t outer = position_;
        position_ = 0;
        for (uint32_t n = 0; n < driveCount_; ++n) {
            AddMenuItem(sub, kKindMountFirst + n,
                        LangFormat(30260, u"Drive [%c:] ", drives[n].letter) + MountedOrNoMedia(drives[n]),
                        help(drives[n].letter), {});
        }
        position_ = outer;
    }
}

void CShellExtension::AddSelectedDriveItems(Menu* menu, const std::vector<vdrive::VirtualDriveEntry>& drives) {
    // This relies on selectedDrive_ having been set by ClassifySelection from this same list; it
    // is called only when the selection is a virtual drive root.
    const vdrive::VirtualDriveEntry& drive = drives[size_t(selectedDrive_)];
    const std::u16string mounted = vdrive::GetMountedImagePath(drive);
    AddMenuItem(menu, kKindMountSelectedDrive,
                LangFormat(30200, u"Mount Archive to Drive [%c:] ", selectedLetter_) +
                    (mounted.empty() ? Lang(30270, u"<No media>") : AsMenuText(mounted)),
                LangFormat(30200, u"Mount Archive to Drive [%c:] ", selectedLetter_), {});
    const std::u16string unmount = LangFormat(30210, u"Unmount Drive [%c:]", selectedLetter_);
    // With nothing mounted, the unmount entry is grayed and gets its own kind.
    if (mounted.empty()) AddMenuItem(menu, kKindUnmountDriveGrayed, unmount, unmount, {}, true);
    else AddMenuItem(menu, kKindUnmountDrive, unmount, unmount, {});
}

void CShellExtension::FillProductSubmenu(Menu* menu) {
    const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
    // The drive count is capped at kMaxMenuDrives, so mount and count kinds stay inside their
    // ranges.
    driveCount_ = uint32_t(std::min<size_t>(drives.size(), kMaxMenuDrives));
    ClassifySelection(drives);
    const bool installed = IsVirtualDriveInstalledHere();
    bool driveGroupShown = false;
    bool installWanted = false;

    // Burn is offered only for a single image file that classification marked as extractable.
    if ((selectionFlags_ & kSelectExtract) && selection_.size() == 1 && IsImageExtension(ExtensionOf(selection_[0]))) {
        AddMenuItem(menu, kKindBurn, Lang(30132, u"Burn..."), Lang(30133, u"Burn the selected image file to CD, DVD, or BD..."), {});
        AddSeparator(menu);
    }
    // Later groups compare position_ with this mark: a higher position means something is already
    // in the menu, so a separator comes first.
    const size_t afterBurn = position_;

    if (selectionFlags_ & kSelectVirtualDriveRoot) {
        if (installed) {
            AddSelectedDriveItems(menu, drives);
            AddSeparator(menu);
            const std::u16string all = Lang(30280, u"&Unmount All Drives");
            AddMenuItem(menu, kKindUnmountAll, all, all, {});
            AddDriveCountSubmenu(menu, driveCount_);
            AddDriveOptionsSubmenu(menu);
            driveGroupShown = true;
        } else {
            // The drive root is selected but drive support is not installed here, so the install
            // entry is added at the end.
            installWanted = true;
        }
    }

    if (selectionFlags_ & kSelectPack) {
        std::u16string archivePath, displayName;
        if (MakeArchiveName(archivePath, displayName)) {
            // A separator is needed only when the drive group came before.
            if (driveGroupShown) AddSeparator(menu);
            AddMenuItem(menu, kKindAddArchive, Lang(30040, u"Add to archive..."),
                        Lang(30130, u"Add selected items to an archive."), archivePath);
            AddMenuItem(menu, kKindAddTo, LangFormat(30050, u"&Add to %s", AsMenuText(displayName)),
                        LangFormat(30060, u"Add selected items to %s", archivePath), archivePath);
        }
    }

    if (selectionFlags_ & kSelectExtract) {
        if (position_ > afterBurn) AddSeparator(menu);
        AddMenuItem(menu, kKindExtractTo, Lang(30070, u"Extract &to"), Lang(30110, u"Extract all files in the archive."), {});
        const std::u16string folder = FolderOf(selection_[0]);
        if (!folder.empty()) {
            AddMenuItem(menu, kKindExtractHere, Lang(30080, u"E&xtract here"),
                        Lang(30100, u"Extract all files in the archive to this folder"), folder);
        }
        AddMenuItem(menu, kKindExtractNames, Lang(30090, u"Extract here using file names for folders"),
                    Lang(30120, u"Extract all files in the archive, using file names for folders"), {});
        // The archive contents dialog, for an archive with a program to run.
        if (selection_.size() == 1 && ArchiveMayHoldPrograms(selection_[0])) {
            AddMenuItem(menu, kKindOpenOrRun, u"Open or run a program of the archive...",
                        u"Run a program of the archive, or open it from a virtual drive.", {});
        }
        // One archive that is not a drive root also gets the mount items and drive settings.
        if (selection_.size() == 1 && !driveGroupShown) {
            if (installed) {
                AddSeparator(menu);
                AddMountItems(menu, drives);
                AddSeparator(menu);
                AddDriveCountSubmenu(menu, driveCount_);
                AddDriveOptionsSubmenu(menu);
                if (installWanted) {
                    AddSeparator(menu);
                    const std::u16string text = Lang(30530, u"Install Quendravine Virtual Drive(Freeware)...");
                    AddMenuItem(menu, kKindInstallDrive, text, text, {});
                }
                // Returning here keeps the drive group from being added a second time below.
                return;
            }
            installWanted = true;
        }
    }

    // When no drive group was shown, the settings submenus still appear if drives are installed;
    // otherwise the install entry is offered.
    if (!driveGroupShown) {
        if (installed) {
            if (position_ > afterBurn) AddSeparator(menu);
            AddDriveCountSubmenu(menu, driveCount_);
            AddDriveOptionsSubmenu(menu);
        } else {
            installWanted = true;
        }
    }
    if (installWanted) {
        if (position_ > afterBurn) AddSeparator(menu);
        const std::u16string text = Lang(30530, u"Install Quendravine Virtual Drive(Freeware)...");
        AddMenuItem(menu, kKindInstallDrive, text, text, {});
    }
}

HRESULT CShellExtension::QueryContextMenu(Menu* menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                          uint32_t flags) {
    // If any of the low four flag bits is set and neither the verbs-only bit nor the explore bit
    // is, no items are added.
    if ((flags & 0xF) != 0 && (flags & (CMF_VERBSONLY | CMF_EXPLORE)) == 0) return MakeCountResult(0);
    // Each build starts a new table: entries of an earlier menu would answer
    // for ids the file manager now gives to other items.
    entries_.clear();
    selectionFlags_ = 0;
    if (!menu || selection_.empty() || idCmdLast < idCmdFirst) return MakeCountResult(0);
    // Language files are reloaded when the setting differs from the table that was loaded.
    if (foundation::GetLanguageSetting() != foundation::GetLanguageTable().uiLanguageId) foundation::LoadLanguageFiles();

    size_t position = size_t(indexMenu) + 1;
    // Starting below indexMenu, the item goes before the first following item with empty text, if
    // one exists.
    if (position + 1 < menu->Count()) {
        size_t at = position;
        while (at < menu->Count() && !menu->At(at)->text.empty()) ++at;
        if (at < menu->Count()) position = at;
    }
    firstId_ = idCmdFirst;
    lastId_ = idCmdLast;
    nextId_ = idCmdFirst;
    MenuItem top;
    // The top item takes the first id, so entry offsets start at 1.
    top.id = nextId_++;
    top.text = u"Quendravine";
    top.hasBitmap = true;
    top.submenu = std::make_unique<Menu>();
    Menu* sub = top.submenu.get();
    menu->Insert(position, std::move(top));
    position_ = 0;
    FillProductSubmenu(sub);
    // The count covers every id used, including the top item, submenus and separators.
    return MakeCountResult(nextId_ - idCmdFirst);
}

}  // namespace shellext
