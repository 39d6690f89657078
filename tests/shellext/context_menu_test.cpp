// The extension's submenu for each kind of selection, made of real files,
// folders and FIFOs, with a stand-in drive table and the drive helper present
// or not: the whole menu is compared as text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/settings.h"
#include "platform/text.h"
#include "shellext/class_factory.h"
#include "shellext/menu_dump.h"
#include "shellext/shell_extension.h"
#include "tests/shellext/drop_list.h"
#include "tests/support/test_support.h"
#include "vdrive/drive_table.h"

namespace {

using namespace shellext;

// One settings store, runtime folder and work folder for the whole program:
// the runtime folder is taken once per process.
struct Place {
    // Holds the config, run, work and helper folders. It is destroyed at process exit.
    qvtest::TempDir root;
    std::string work;
    std::string helperDir;
    Place() {
        // The environment is set before any settings or drive-table call reads it, and it is never
        // reset, so every test in the process shares these folders.
        setenv("QV_CONFIG_DIR", (root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        // The run folder gets mode 700. qvhelper is an empty executable file whose presence in the
        // Install_Dir folder is what separates the installed rows from the uninstalled ones.
        qvtest::RunOk("mkdir -m 700 " + qvtest::ShellQuote(root / "run") + " && mkdir -p " +
                      qvtest::ShellQuote(root / "work") + " " + qvtest::ShellQuote(root / "helper") +
                      " && touch " + qvtest::ShellQuote(root / "helper/qvhelper") + " && chmod 755 " +
                      qvtest::ShellQuote(root / "helper/qvhelper"));
        work = root / "work";
        helperDir = root / "helper";
    }
};

// A function-local static, so the Place is built on first use and then shared by every test.
Place& ThePlace() {
    static Place place;
    return place;
}

// result is QueryContextMenu's return, the number of ids it used; initialized is Initialize's
// return.
struct Built {
    std::string dump;
    HRESULT result = 0;
    HRESULT initialized = 0;
    std::vector<MenuEntry> entries;
};

// Creates the object through the class factory and releases the factory at once. The caller holds
// the only reference it takes, which BuildMenu releases.
CShellExtension* NewExtension() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(GetClassObject(&CLSID_ShellExtension, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IContextMenu* menu = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    factory->Release();
    return static_cast<CShellExtension*>(menu);
}

// Ids start at 100 and lastId bounds them. The default 0x7FFF leaves room for every item. The dump
// and entries are copied before Release, and afterwards the drop list must be back to one
// reference, so the extension released anything it took on it.
Built BuildMenu(const std::vector<std::string>& selection, uint32_t flags = CMF_NORMAL, uint32_t lastId = 0x7FFF) {
    std::vector<std::u16string> names;
    for (const std::string& s : selection) names.push_back(platform::Utf8ToUtf16(s));
    qvtest::DropList drop(names);
    CShellExtension* extension = NewExtension();
    Built built;
    built.initialized = static_cast<IShellExtInit*>(extension)->Initialize(nullptr, &drop, nullptr);
    Menu menu;
    built.result = extension->QueryContextMenu(&menu, 0, 100, lastId, flags);
    built.dump = DumpMenu(menu);
    built.entries = extension->Entries();
    static_cast<IContextMenu*>(extension)->Release();
    EXPECT_EQ(drop.References(), 1u);
    return built;
}

// The search resumes after the inserted text, so a replacement that contains from cannot loop. For
// example, ("a$Wb$W", "$W", "/w") gives "a/wb/w".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Drive i gets index i and the given letter, and its folder is created. An empty string writes an
// empty table, clearing drives left by earlier rows or tests.
void SetDrives(const std::string& letters) {
    std::vector<vdrive::VirtualDriveEntry> drives;
    for (size_t i = 0; i < letters.size(); ++i) {
        drives.push_back({uint32_t(i), char16_t(letters[i]), {}});
        qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(vdrive::DriveFolder(char16_t(letters[i]))));
    }
    ASSERT_TRUE(vdrive::WriteDriveTable(drives));
}

// The drive-count submenu as dumped: two spaces per level, the id in brackets, then flags. Counts
// 9 to 23 sit under More.
const char* const kCountMenuSmall = R"(  &Set Number of Drives >
    Disable  [drives-0]
    ----
    1 Drives  [drives-1]
    2 Drives  [drives-2]
    3 Drives  [drives-3]
    4 Drives  [drives-4]
    5 Drives  [drives-5]
    6 Drives  [drives-6]
    7 Drives  [drives-7]
    8 Drives  [drives-8]
    ----
    More >
      9 Drives  [drives-9]
      10 Drives  [drives-10]
      11 Drives  [drives-11]
      12 Drives  [drives-12]
      13 Drives  [drives-13]
      14 Drives  [drives-14]
      15 Drives  [drives-15]
      16 Drives  [drives-16]
      17 Drives  [drives-17]
      18 Drives  [drives-18]
      19 Drives  [drives-19]
      20 Drives  [drives-20]
      21 Drives  [drives-21]
      22 Drives  [drives-22]
      23 Drives  [drives-23]
)";

// Automount shows as checked because of the Flags value the row test writes before its rows.
const char* const kOptionsMenu = R"(  Set Drive Options >
    Auto&start  [autostart]
    Auto&mount  [automount] checked
    ----
    &Configuration...  [configure-drives]
)";

// Matching on item plus "]\n" keeps "drives-2" from also checking "drives-20" to "drives-23".
std::string CountMenuChecking(const std::string& item) {
    return Replace(kCountMenuSmall, item + "]\n", item + "] checked\n");
}

// Rows run in order in one shared work folder, so files made by earlier setups remain.
struct Row {
    std::string name;
    std::string setup;                    // shell commands run in the work folder
    std::vector<std::string> selection;   // names in the work folder ("/" alone: the root)
    std::string drives;                   // letters of the stand-in drive table
    bool installed;
    // Written as DefaultFileType. In the expectations, 0 names a .zip, 1 a .7z and 3 a .iso.
    uint32_t defaultType;
    std::string expected;                 // $W is the work folder
};

TEST(ShellContextMenu, MenuBySelection) {
    Place& place = ThePlace();
    // Used when no drives exist: a separator, the count submenu with Disable checked, then the
    // options.
    const std::string installedTail = "  ----\n" + CountMenuChecking("drives-0") + kOptionsMenu;
    // The root row drops the first 7 characters (two spaces, four dashes, a line break), keeping
    // only the install item.
    const std::string install = "  ----\n  Install Quendravine Virtual Drive(Freeware)...  [install-drive]\n";
    const std::vector<Row> rows = {
        {"one image: burn, extract, no drive yet", "touch a.iso", {"a.iso"}, "", true, 0,
         "Quendravine >\n  Burn...  [burn]\n  ----\n  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n  ----\n  <No Drive>  [no-drive] grayed\n" +
             installedTail},
        {"one archive, one drive, helper missing", "touch a.zip", {"a.zip"}, "D", false, 0,
         "Quendravine >\n  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n" + install},
        {"one archive, two drives: a mount submenu", "touch a.7z", {"a.7z"}, "DE", true, 0,
         "Quendravine >\n  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n  ----\n  Mount $W/a.7z to >\n"
         "    Drive [D:] <No media>  [mount-0]\n    Drive [E:] <No media>  [mount-1]\n  ----\n" +
             CountMenuChecking("drives-2") + kOptionsMenu},
        {"a folder with 7z as the default type", "mkdir -p pics", {"pics"}, "", false, 1,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to pics.7z  [add-to]\n" + install},
        {"two files in one folder", "mkdir -p a && touch a/x.txt a/y.txt", {"a/x.txt", "a/y.txt"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to a.zip  [add-to]\n" + install},
        {"an archive and a text file: packing only", "touch m.zip m.txt", {"m.zip", "m.txt"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to work.zip  [add-to]\n" + install},
        {"two archives: packing and extracting", "touch p.zip q.rar", {"p.zip", "q.rar"}, "", false, 3,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to work.iso  [add-to]\n  ----\n"
         "  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n" + install},
        {"a FIFO named like an archive is no folder", "rm -f f.zip && mkfifo f.zip", {"f.zip"}, "", false, 0,
         "Quendravine >\n  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n" + install},
        {"a folder named like an archive is packed", "mkdir -p dir.zip", {"dir.zip"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to dir.zip.zip  [add-to]\n" + install},
        {"a leading dot starts no extension", "touch .zip", {".zip"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to .zip.zip  [add-to]\n" + install},
        {"the root folder gets no packing items", "", {"/"}, "", false, 0, "Quendravine >\n" +
         install.substr(7)},
        {"names with &, %s and a line break", "touch 'R&D %s' \"$(printf 'l\\nf.txt')\"", {"R&D %s"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to R&&D %s.zip  [add-to]\n" + install},
        {"an & of a name in the mount submenu shows as itself", "touch 'x&y.7z'", {"x&y.7z"}, "DE", true, 0,
         "Quendravine >\n  Extract &to  [extract-to]\n  E&xtract here  [extract-here]\n"
         "  Extract here using file names for folders  [extract-by-name]\n  ----\n  Mount $W/x&&y.7z to >\n"
         "    Drive [D:] <No media>  [mount-0]\n    Drive [E:] <No media>  [mount-1]\n  ----\n" +
             CountMenuChecking("drives-2") + kOptionsMenu},
        {"a line break in a name stays on its line", "", {"l\nf.txt"}, "", false, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to l f.zip  [add-to]\n" + install},
        {"a virtual-drive root with nothing mounted", "", {"$DRIVE_E"}, "DE", true, 0,
         "Quendravine >\n  Mount Archive to Drive [E:] <No media>  [mount-drive]\n"
         "  Unmount Drive [E:]  [unmount-empty] grayed\n  ----\n  &Unmount All Drives  [unmount-all]\n" +
             CountMenuChecking("drives-2") + kOptionsMenu + "  ----\n  Add to archive...  [add-to-archive]\n"
             "  &Add to E.zip  [add-to]\n"},
        {"five drives: the count is checked, More follows", "touch n.txt", {"n.txt"}, "DEFGH", true, 0,
         "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to n.zip  [add-to]\n  ----\n" +
             CountMenuChecking("drives-5") + kOptionsMenu},
    };
    // DefaultFileType and Flags are set once for every row. Later rows overwrite DefaultFileType.
    foundation::WriteSettingDword(u"DefaultFileType", 0);
    foundation::SetVirtualDriveDword(u"Flags", 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.setup.empty()) qvtest::RunOk("cd " + qvtest::ShellQuote(place.work) + " && " + row.setup);
        SetDrives(row.drives);
        // Uninstalled rows point Install_Dir at a folder that is never created.
        foundation::SetVirtualDriveString(u"Install_Dir", row.installed ? platform::Utf8ToUtf16(place.helperDir)
                                                                        : platform::Utf8ToUtf16(place.root / "none"));
        foundation::WriteSettingDword(u"DefaultFileType", row.defaultType);
        std::vector<std::string> selection;
        // "/" stays the root, "$DRIVE_E" becomes drive E's folder, and every other name is joined
        // to the work folder.
        for (const std::string& name : row.selection) {
            if (name == "/") selection.push_back("/");
            else if (name == "$DRIVE_E") selection.push_back(vdrive::DriveFolder(u'E'));
            else selection.push_back(place.work + "/" + name);
        }
        const Built built = BuildMenu(selection);
        EXPECT_EQ(built.initialized, S_OK);
        // Two files selected together are named after their folder ("a.zip"). An archive plus a
        // text file are named after the work folder ("work.zip").
        EXPECT_EQ(built.dump, Replace(row.expected, "$W", place.work));
    }
}

// Twelve drives list every count at once and end with a separator.
TEST(ShellContextMenu, TwelveDrivesListEveryCount) {
    Place& place = ThePlace();
    qvtest::RunOk("touch " + qvtest::ShellQuote(place.work + "/t.txt"));
    // With twelve drives, the whole count list is flat, with no More branch.
    SetDrives("DEFGHIJKLMNO");
    foundation::SetVirtualDriveString(u"Install_Dir", platform::Utf8ToUtf16(place.helperDir));
    const Built built = BuildMenu({place.work + "/t.txt"});
    // Counts 1 to 23 in a single list with 12 checked, closed by a separator and followed directly
    // by the options submenu.
    std::string counts = "  &Set Number of Drives >\n    Disable  [drives-0]\n    ----\n";
    for (int n = 1; n <= 23; ++n)
        counts += "    " + std::to_string(n) + " Drives  [drives-" + std::to_string(n) + "]" + (n == 12 ? " checked" : "") + "\n";
    counts += "    ----\n";
    EXPECT_NE(built.dump.find(counts + "  Set Drive Options >\n"), std::string::npos) << built.dump;
}

// What the packing items carry, the flags that build nothing, the count of ids.
TEST(ShellContextMenu, ArgumentsFlagsAndIds) {
    Place& place = ThePlace();
    SetDrives("");
    foundation::SetVirtualDriveString(u"Install_Dir", platform::Utf8ToUtf16(place.root / "none"));
    foundation::WriteSettingDword(u"DefaultFileType", 9);   // out of range: zip
    qvtest::RunOk("mkdir -p " + qvtest::ShellQuote(place.work + "/d/pack"));
    // A trailing slash still names the archive after the folder, placing pack.zip beside it in d.
    Built built = BuildMenu({place.work + "/d/pack/"});
    ASSERT_EQ(built.entries.size(), 3u);
    EXPECT_EQ(built.entries[0].kind, 1u);
    EXPECT_EQ(built.entries[0].argument.value_or(u""), platform::Utf8ToUtf16(place.work + "/d/pack.zip"));
    EXPECT_EQ(built.entries[1].help, u"Add selected items to " + platform::Utf8ToUtf16(place.work + "/d/pack.zip"));
    // The submenu, two items, a separator and the install item: five ids.
    EXPECT_EQ(built.result, 5);

    // CMF_DEFAULTONLY builds nothing, CMF_NOVERBS uses no ids, and CMF_EXPLORE still builds the
    // menu.
    EXPECT_EQ(BuildMenu({place.work + "/d/pack"}, CMF_DEFAULTONLY).dump, "");
    EXPECT_EQ(BuildMenu({place.work + "/d/pack"}, CMF_NOVERBS).result, 0);
    EXPECT_NE(BuildMenu({place.work + "/d/pack"}, CMF_EXPLORE).dump, "");
    // The file manager's last id is never passed: the submenu and two items.
    const Built narrow = BuildMenu({place.work + "/d/pack"}, CMF_NORMAL, 102);
    EXPECT_EQ(narrow.result, 3);
    EXPECT_EQ(narrow.dump, "Quendravine >\n  Add to archive...  [add-to-archive]\n  &Add to pack.zip  [add-to]\n");

    // An empty drop list is no selection: nothing to build on.
    const Built none = BuildMenu({});
    EXPECT_EQ(none.initialized, E_FAIL);
    EXPECT_EQ(none.dump, "");
}

// A translation whose conversions differ from the English text is not used.
TEST(ShellContextMenu, TranslationWithOtherConversionsFallsBack) {
    Place& place = ThePlace();
    SetDrives("");
    foundation::WriteSettingDword(u"DefaultFileType", 0);
    qvtest::RunOk("touch " + qvtest::ShellQuote(place.work + "/lang.txt"));
    // The language id is taken from the current setting, so the file is treated as the active
    // translation.
    auto file = std::make_shared<foundation::CLangFile>();
    file->languageId = foundation::GetLanguageSetting();
    // Its conversions ("%s%s%n") do not match the English text, so the dump keeps "&Add to
    // lang.zip". Entry 30040 has none and is used.
    file->entries.push_back({0, 30050, false, u"", u"%s%s%n"});
    file->entries.push_back({0, 30040, false, u"", u"Zum Archiv..."});
    foundation::SetCurrentLangFile(file);
    const Built built = BuildMenu({place.work + "/lang.txt"});
    // Cleared right after building, before the checks, so no later test sees the translation.
    foundation::SetCurrentLangFile(nullptr);
    EXPECT_NE(built.dump.find("  Zum Archiv...  [add-to-archive]\n  &Add to lang.zip  [add-to]\n"), std::string::npos)
        << built.dump;
}

}  // namespace
