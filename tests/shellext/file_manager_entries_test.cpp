// The file managers' entries as a desktop sees them, in a private XDG home and
// settings store: "qvshell --register" writes them and turns the program's
// switch on, so the program's start (its shell-integration step) keeps them;
// every desktop entry passes desktop-file-validate; Dolphin's menus and Nemo's
// actions offer the extract, burn and mount verbs only for the files the
// extension's own menu offers them for (real files made by genisoimage and
// 7z, a text file and a folder, typed by gio); a refused verb exits non-zero
// with its text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/shell_integration_services.h"
#include "platform/text.h"
#include "shellext/file_manager_entries.h"
#include "shellext/shell_integration.h"
#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

const std::string kPrograms = QV_PROGRAM_DIR;

struct Home {
    qvtest::TempDir dir;
    std::string data = dir / "data";
    std::string config = dir / "xdgconfig";
    std::string store = dir / "config";
    std::string files = dir / "files";
    std::string env;
    Home() {
        qvtest::RunOk("mkdir -p " + ShellQuote(files + "/folder") + " " + ShellQuote(store) + " && mkdir -m 700 " +
                      ShellQuote(dir / "run"));
        ::setenv("QV_CONFIG_DIR", store.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Nobody sees a box here: refusals go to standard error.
        env = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen QV_CONFIG_DIR=" + ShellQuote(store) +
              " XDG_DATA_HOME=" + ShellQuote(data) + " XDG_CONFIG_HOME=" + ShellQuote(config) +
              " XDG_RUNTIME_DIR=" + ShellQuote(dir / "run") + " ";
    }
    ~Home() {
        for (const char* name : {"QV_CONFIG_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    }
    qvtest::CommandResult Qvshell(const std::string& arguments) const {
        return qvtest::Run(env + ShellQuote(kPrograms + "/qvshell") + " " + arguments + " 2>&1");
    }
    std::string Entries() const {
        return qvtest::Run("cd " + ShellQuote(dir.path()) + " && find data xdgconfig -type f 2>/dev/null | sort").output;
    }
};

TEST(FileManagerEntries, RegisterTurnsTheSwitchOnAndAStartKeepsTheEntries) {
    Home home;
    ASSERT_TRUE(foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(kPrograms)));
    shellext::InstallShellIntegration();
    EXPECT_FALSE(foundation::IsShellIntegrationOn());
    ASSERT_EQ(home.Qvshell("--register").exitCode, 0);
    EXPECT_TRUE(foundation::IsShellIntegrationOn());
    const std::string registered = home.Entries();
    EXPECT_NE(registered.find("kio/servicemenus/quendravine-archives.desktop"), std::string::npos) << registered;
    // The program's start applies the switch: the entries stay.
    foundation::ApplyShellIntegration();
    EXPECT_EQ(home.Entries(), registered);

    ASSERT_EQ(home.Qvshell("--unregister").exitCode, 0);
    EXPECT_FALSE(foundation::IsShellIntegrationOn());
    EXPECT_EQ(home.Entries(), "");
    foundation::ApplyShellIntegration();
    EXPECT_EQ(home.Entries(), "");
    // The Options switch and the entries agree the other way too.
    ASSERT_TRUE(foundation::SetShellIntegration(true));
    EXPECT_EQ(home.Entries(), registered);
    foundation::SetShellIntegrationServices(nullptr);
}

// A registration that cannot write says what and why, not only a number.
TEST(FileManagerEntries, AFailedRegistrationNamesWhatWasNotWritten) {
    Home home;
    const std::string qvshell = ShellQuote(kPrograms + "/qvshell");
    const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY -u QV_CONFIG_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME "
                             "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + ShellQuote(home.dir / "run") + " ";
    const struct {
        const char* name;
        std::string environment;
        std::string said;
    } rows[] = {
        {"a home that is no folder", "HOME=/dev/null ",
         "The shell extension could not be registered: the settings store /dev/null/.config/quendravine/user.reg.\n\n"},
        {"a data folder that cannot be made", "QV_CONFIG_DIR=" + ShellQuote(home.store) + " XDG_DATA_HOME=/dev/null/data ",
         "The shell extension could not be registered: the file managers' entry "
         "/dev/null/data/kio/servicemenus/quendravine-archives.desktop.\n\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qvtest::CommandResult r = qvtest::Run(bare + row.environment + qvshell + " --register 2>&1");
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const size_t said = r.output.find(row.said);
        ASSERT_NE(said, std::string::npos) << r.output;
        // Then the reason, in words.
        const std::string reason = r.output.substr(said + row.said.size());
        EXPECT_GT(reason.find('\n'), 5u) << r.output;
        EXPECT_NE(r.output.find("qvshell: register failed (80040201)\n"), std::string::npos) << r.output;
    }
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ';'))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The verbs of a file's "qvshell --invoke VERB" lines that apply to it.
std::set<std::string> DolphinVerbs(const std::string& folder, const std::string& type, bool isFolder) {
    std::set<std::string> verbs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line;
        bool applies = false;
        while (std::getline(in, line)) {
            if (line.rfind("MimeType=", 0) == 0) {
                for (const std::string& t : Split(line.substr(9)))
                    applies = applies || t == type || (!isFolder && t == "application/octet-stream");
            }
            const size_t at = line.find(" --invoke ");
            if (applies && line.rfind("Exec=", 0) == 0 && at != std::string::npos)
                verbs.insert(line.substr(at + 10, line.find(' ', at + 10) - at - 10));
        }
    }
    return verbs;
}

std::set<std::string> NemoVerbs(const std::string& folder, const std::string& name, bool isFolder) {
    std::set<std::string> verbs;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line, verb;
        bool applies = false;
        while (std::getline(in, line)) {
            const size_t at = line.find(" --invoke ");
            if (line.rfind("Exec=", 0) == 0 && at != std::string::npos)
                verb = line.substr(at + 10, line.find(' ', at + 10) - at - 10);
            if (line.rfind("Extensions=", 0) == 0) {
                for (const std::string& e : Split(line.substr(11)))
                    applies = applies || e == "any" || (isFolder ? e == "dir" : e == extension);
            }
        }
        if (applies) verbs.insert(verb);
    }
    return verbs;
}

TEST(FileManagerEntries, EntriesValidateAndOfferVerbsWhereTheMenuDoes) {
    Home home;
    qvtest::RunOk("cd " + ShellQuote(home.files) + " && printf hi > folder/a.txt && genisoimage -quiet -o disc.iso folder" +
                  " && 7z a -bd pack.zip folder >/dev/null && printf 'notes\\n' > notes.txt" +
                  " && mkdir prog && printf 'MZ' > prog/setup.exe && (cd prog && 7z a -bd ../setup.zip setup.exe >/dev/null)" +
                  " && " + ShellQuote(kPrograms + "/zarn") + " convert disc.iso -o disc.daa >/dev/null");
    ASSERT_EQ(home.Qvshell("--register").exitCode, 0);
    // Our formats that no desktop type claims get a type of ours with the
    // entries, so Dolphin names them; an extension other files carry too
    // never does, nor one the desktop has a type for.
    const std::string package =
        qvtest::Run("cat " + ShellQuote(home.data + "/mime/packages/quendravine-file-managers.xml")).output;
    for (const char* own : {"*.daa\"", "*.nrg\"", "*.isz\"", "*.uif\"", "*.mds\"", "*.mdf\"", "*.xdi\""})
        EXPECT_NE(package.find(own), std::string::npos) << own << package;
    for (const char* shared : {"*.bin\"", "*.img\"", "*.iso\"", "*.zip\"", "*.z\"", "*.001\""})
        EXPECT_EQ(package.find(shared), std::string::npos) << shared << package;
    const std::string menus = home.data + "/kio/servicemenus";
    for (const auto& entry : std::filesystem::directory_iterator(menus))
        EXPECT_EQ(qvtest::Run("desktop-file-validate " + ShellQuote(entry.path()) + " 2>&1").output, "") << entry.path();

    // Verbs whose place depends on what is selected.
    const std::set<std::string> bySelection = {"extract-to", "extract-here", "extract-by-name", "burn",
                                               "open-or-run", "mount-0"};
    const struct {
        const char* name;
        bool isFolder;
        std::set<std::string> offered;   // of bySelection
        std::set<std::string> menu;      // what qvshell --menu must offer of them
    } rows[] = {
        {"disc.iso", false, {"extract-to", "extract-here", "extract-by-name", "burn", "open-or-run", "mount-0"},
         {"extract-to", "extract-here", "extract-by-name", "burn"}},
        {"pack.zip", false, {"extract-to", "extract-here", "extract-by-name", "open-or-run", "mount-0"},
         {"extract-to", "extract-here", "extract-by-name"}},
        // The contents dialog where the archive holds a program to run.
        {"setup.zip", false, {"extract-to", "extract-here", "extract-by-name", "open-or-run", "mount-0"},
         {"extract-to", "extract-here", "extract-by-name", "open-or-run"}},
        // Our own format, typed by the desktop through the type installed.
        {"disc.daa", false, {"extract-to", "extract-here", "extract-by-name", "burn", "open-or-run", "mount-0"},
         {"extract-to", "extract-here", "extract-by-name", "burn"}},
        {"notes.txt", false, {}, {}},
        {"folder", true, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = home.files + "/" + row.name;
        std::string type = qvtest::Run("gio info -a standard::content-type " + ShellQuote(path) +
                                       " 2>/dev/null | sed -n 's/^ *standard::content-type: //p'")
                               .output;
        if (!type.empty()) type.pop_back();
        std::set<std::string> dolphin, nemo, menu;
        for (const std::string& verb : DolphinVerbs(menus, type, row.isFolder))
            if (bySelection.count(verb)) dolphin.insert(verb);
        for (const std::string& verb : NemoVerbs(home.data + "/nemo/actions", row.name, row.isFolder))
            if (bySelection.count(verb)) nemo.insert(verb);
        EXPECT_EQ(dolphin, row.offered) << type;
        EXPECT_EQ(nemo, row.offered);
        const qvtest::CommandResult dump = home.Qvshell("--menu -- " + ShellQuote(path));
        ASSERT_EQ(dump.exitCode, 0) << dump.output;
        for (const std::string& verb : bySelection)
            if (dump.output.find("[" + verb + "]") != std::string::npos) menu.insert(verb);
        EXPECT_EQ(menu, row.menu) << dump.output;
        // Packing is offered for plain files and folders.
        if (row.offered.empty()) {
            EXPECT_NE(dump.output.find("[add-to-archive]"), std::string::npos) << dump.output;
            EXPECT_TRUE(DolphinVerbs(menus, type, row.isFolder).count("add-to-archive"));
        }
    }
    // A verb the selection does not offer is refused, seen and not zero.
    const qvtest::CommandResult refused =
        home.Qvshell("--invoke extract-here -- " + ShellQuote(home.files + "/notes.txt"));
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_NE(refused.output.find("notes.txt\n\n\"Extract here\" is not offered for this selection.\n"),
              std::string::npos)
        << refused.output;
}

// On a display the refusal is a message box the user answers; qvshell ends
// once it is closed, still saying the command was not done.
TEST(FileManagerEntries, ARefusalIsShownOnTheDisplay) {
    Home home;
    qvtest::WriteFileText(home.files + "/note.txt", "hi\n");
    const std::string script = home.dir / "show.sh";
    qvtest::WriteFileText(script, "QV_CONFIG_DIR=" + ShellQuote(home.store) + " XDG_RUNTIME_DIR=" +
                                      ShellQuote(home.dir / "run") + " QT_QPA_PLATFORM=xcb " +
                                      ShellQuote(kPrograms + "/qvshell") + " --invoke burn -- " +
                                      ShellQuote(home.files + "/note.txt") + R"( 2>/dev/null & Q=$!
# Until the box is mapped: before, it can take neither the focus nor the key.
for i in $(seq 600); do W=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1); [ -n "$W" ] && break; sleep 0.1; done
echo "shown=${W:+yes}"
xdotool windowfocus --sync "$W" key --window "$W" Return
wait $Q; echo "exit=$?"
)");
    const qvtest::CommandResult r =
        qvtest::Run("timeout 120 " + qvtest::UnderX("1024x768x24") + "sh " + ShellQuote(script) + " 2>&1");
    EXPECT_NE(r.output.find("shown=yes\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("exit=255\n"), std::string::npos) << r.output;
}

}  // namespace

// Nautilus and Caja get the extension's own menu through their Python
// extension loaders: the module "qvshell --register" writes is loaded here
// against the real Nautilus 4.0 and Caja 2.0 bindings (python3-nautilus,
// python3-caja; the file managers themselves are not run) and asked for its
// items as each file manager asks, with the selection as GFiles. Its items are
// the verbs "qvshell --menu" offers for that selection, no more (packing not
// on a lone archive, burning only on an image), with the menu's texts; an
// item hands the selection to "qvshell --invoke VERB".
TEST(FileManagerEntries, NautilusAndCajaShowTheExtensionsMenuForTheSelection) {
    Home home;
    qvtest::RunOk("cd " + ShellQuote(home.files) + " && printf hi > folder/a.txt && genisoimage -quiet -o disc.iso folder" +
                  " && 7z a -bd pack.zip folder >/dev/null && 7z a -bd other.7z folder >/dev/null" +
                  " && printf 'notes\\n' > notes.txt && printf x > \"$(printf 'n\\v  [burn]\\vm.txt')\"");
    const shellext::PythonLoaders loaders = shellext::InstalledPythonLoaders();
    ASSERT_TRUE(loaders.nautilus && loaders.caja) << "python3-nautilus and python3-caja are needed (scripts/deps)";
    ASSERT_EQ(home.Qvshell("--register").exitCode, 0);
    const std::string entries = home.Entries();
    EXPECT_NE(entries.find("data/nautilus-python/extensions/quendravine.py"), std::string::npos) << entries;
    EXPECT_NE(entries.find("data/caja-python/extensions/quendravine.py"), std::string::npos) << entries;
    // Their scripts would show the same verbs again, on every selection.
    EXPECT_EQ(entries.find("/scripts/"), std::string::npos) << entries;

    const std::string recorder = home.dir / "recorder";
    qvtest::WriteFileText(recorder, "#!/bin/sh\nprintf '<%s>' \"$@\" > \"$0.args\"\n");
    qvtest::RunOk("chmod 755 " + ShellQuote(recorder));
    const std::string driver = home.dir / "driver.py";
    qvtest::WriteFileText(driver, R"(import importlib.util, os, sys, time
import gi
from gi.repository import Gio

class FileInfo:
    def __init__(self, path):
        self.path = path
    def get_location(self):
        return Gio.File.new_for_path(self.path)

def dump(items, depth):
    for item in items:
        grayed = "" if item.props.sensitive else " grayed"
        print("  " * depth + item.props.label + " <" + item.props.name + ">" + grayed)
        if item.props.menu is not None:
            dump(item.props.menu.get_items(), depth + 1)

def find(items, name):
    for item in items:
        if item.props.name == name:
            return item
        if item.props.menu is not None:
            found = find(item.props.menu.get_items(), name)
            if found:
                return found

module_path, kind, recorder = sys.argv[1:4]
spec = importlib.util.spec_from_file_location("quendravine_" + kind, module_path)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
# What is shown is checked here, not how long a sanitizer build on a busy
# machine takes to build it.
module.MENU_SECONDS = 300
provider = module.QuendravineMenu()
shown = {}
for selection in sys.argv[4:]:
    files = [FileInfo(p) for p in selection.split("|")]
    items = provider.get_file_items(files) if kind == "nautilus" else provider.get_file_items(None, files)
    shown[selection] = items
    print("== " + selection)
    dump(items, 0)
# An item runs qvshell with its verb and the selection.
module.QVSHELL = recorder
find(shown[sys.argv[5]], "Quendravine::extract-here").activate()
for i in range(600):
    if os.path.exists(recorder + ".args") and os.path.getsize(recorder + ".args"):
        break
    time.sleep(0.1)
print("ran " + open(recorder + ".args").read())
os.unlink(recorder + ".args")
)");
    const std::string f = home.files + "/";
    // A name whose line breaks (for Python's splitlines()) would forge a Burn
    // item and move the packing items out of the submenu.
    const std::vector<std::string> selections = {f + "disc.iso", f + "pack.zip", f + "notes.txt",
                                                 f + "pack.zip|" + f + "other.7z", f + "pack.zip|" + f + "notes.txt",
                                                 f + "n\v  [burn]\vm.txt"};
    std::string args;
    for (const std::string& selection : selections) args += " " + ShellQuote(selection);
    // The verbs qvshell's own menu has for each selection.
    std::vector<std::set<std::string>> expected;
    for (const std::string& selection : selections) {
        std::string quoted;
        for (size_t from = 0;;) {
            const size_t bar = selection.find('|', from);
            quoted += " " + ShellQuote(selection.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        const qvtest::CommandResult menu = home.Qvshell("--menu --" + quoted);
        ASSERT_EQ(menu.exitCode, 0) << menu.output;
        // Each line's verb ends it, before its states.
        std::set<std::string> verbs;
        std::istringstream lines(menu.output);
        for (std::string line; std::getline(lines, line);) {
            for (const std::string state : {" grayed", " checked"})
                if (line.ends_with(state)) line.resize(line.size() - state.size());
            const size_t v = line.rfind("  [");
            if (v != std::string::npos && line.back() == ']') verbs.insert(line.substr(v + 3, line.size() - v - 4));
        }
        expected.push_back(verbs);
        if (selection == selections.back()) {
            // The odd name's menu has the plain text file's shape, line for line.
            const qvtest::CommandResult plain = home.Qvshell("--menu -- " + ShellQuote(f + "notes.txt"));
            EXPECT_EQ(std::count(menu.output.begin(), menu.output.end(), '\n'),
                      std::count(plain.output.begin(), plain.output.end(), '\n'))
                << menu.output;
            EXPECT_EQ(verbs.count("burn"), 0u) << menu.output;
        }
    }
    for (const std::string kind : {"nautilus", "caja"}) {
        SCOPED_TRACE(kind);
        const qvtest::CommandResult r =
            qvtest::Run(home.env + "/usr/bin/python3 " + ShellQuote(driver) + " " +
                        ShellQuote(home.data + "/" + kind + "-python/extensions/quendravine.py") + " " + kind + " " +
                        ShellQuote(recorder) + args + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (size_t i = 0; i < selections.size(); ++i) {
            SCOPED_TRACE(selections[i]);
            const size_t at = r.output.find("== " + selections[i] + "\n");
            ASSERT_NE(at, std::string::npos) << r.output;
            const size_t end = r.output.find("\n==", at + 3);
            const std::string shown = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // The verbs of qvshell's menu for the selection, and only those.
            std::set<std::string> got;
            for (size_t v = shown.find("<Quendravine::"); v != std::string::npos; v = shown.find("<Quendravine::", v + 1)) {
                const std::string name = shown.substr(v + 14, shown.find('>', v) - v - 14);
                if (name.rfind("menu", 0) != 0) got.insert(name);
            }
            EXPECT_FALSE(got.empty()) << shown;
            EXPECT_EQ(got, expected[i]) << shown;
        }
        const auto shownFor = [&](const std::string& selection) {
            const size_t at = r.output.find("== " + selection + "\n");
            return r.output.substr(at, r.output.find("\n==", at + 3) - at);
        };
        // The Part's choices, as the menu makes them: a lone archive is
        // extracted, not packed; an image is burnt; plain files are packed.
        EXPECT_NE(shownFor(f + "disc.iso").find("  Burn... <Quendravine::burn>"), std::string::npos) << r.output;
        EXPECT_NE(shownFor(f + "pack.zip").find("  Extract here <Quendravine::extract-here>"), std::string::npos)
            << r.output;
        EXPECT_EQ(shownFor(f + "pack.zip").find("add-to-archive"), std::string::npos) << r.output;
        EXPECT_EQ(shownFor(f + "notes.txt").find("extract-here"), std::string::npos) << r.output;
        EXPECT_NE(shownFor(f + "notes.txt").find("<Quendravine::add-to-archive>"), std::string::npos) << r.output;
        EXPECT_NE(shownFor(f + "pack.zip|" + f + "other.7z").find("<Quendravine::add-to-archive>"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("ran <--invoke><extract-here><--><" + f + "pack.zip>"), std::string::npos) << r.output;
    }
}
