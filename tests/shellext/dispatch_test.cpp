// The dispatch inside the extension object: what GetCommandString and
// InvokeCommand answer, and the run-from-archive command (an entry no menu
// builds) with the contents dialog's choice stood in, checked through a
// recording window program and recording openers.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "foundation/settings.h"
#include "platform/text.h"
#include "shellext/class_factory.h"
#include "shellext/shell_extension.h"
#include "shellext/verbs.h"
#include "tests/shellext/drop_list.h"
#include "tests/support/test_support.h"

namespace {

using namespace shellext;

class ChosenRun final : public IArchiveRunServices {
public:
    ArchiveRunChoice RunArchiveContentsDialog(const std::u16string& archivePath) override {
        asked = archivePath;
        return choice;
    }
    ArchiveRunChoice choice;
    std::u16string asked;
};

struct Fixture {
    qvtest::TempDir dir;
    // Outlives the extension, which holds a reference to it.
    const std::string archiveName;
    qvtest::DropList drop{std::vector<std::u16string>{platform::Utf8ToUtf16(dir / archiveName)}};
    CShellExtension* extension = nullptr;
    explicit Fixture(std::string archive = "a.zip") : archiveName(std::move(archive)) {
        setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        qvtest::RunOk("mkdir -m 700 " + qvtest::ShellQuote(dir / "run") + " && mkdir " + qvtest::ShellQuote(dir / "bin") +
                      " && touch " + qvtest::ShellQuote(dir / archiveName));
        qvtest::WriteFileText(dir / "bin/quendravine",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.args\"\niconv -f UTF-16LE -t UTF-8 \"$2\" >> \"$0.args\"\n"
                              "rm -f \"$2\"\ntouch \"$0.done\"\n");
        qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(dir / "bin/quendravine"));
        // The install folder holds the programs beside the window program:
        // a run's keeper is this build's qvshell.
        qvtest::RunOk("ln -s " + qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + "/qvshell") + " " +
                      qvtest::ShellQuote(dir / "bin/qvshell"));
        foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(dir / "bin"));
        IClassFactory* factory = nullptr;
        GetClassObject(&CLSID_ShellExtension, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
        IContextMenu* menu = nullptr;
        factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu));
        factory->Release();
        extension = static_cast<CShellExtension*>(menu);
        static_cast<IShellExtInit*>(extension)->Initialize(nullptr, &drop, nullptr);
        static_cast<IShellExtInit*>(extension)->Initialize(nullptr, nullptr, nullptr);
        static_cast<IShellExtInit*>(extension)->Initialize(nullptr, &drop, nullptr);
    }
    ~Fixture() {
        static_cast<IContextMenu*>(extension)->Release();
        unsetenv("QV_CONFIG_DIR");
    }
    std::string Recorded() {
        for (int i = 0; i < 200 && qvtest::Run("test -e " + qvtest::ShellQuote(dir / "bin/quendravine.done")).exitCode; ++i)
            qvtest::Run("sleep 0.05");
        const qvtest::CommandResult r = qvtest::Run("cat " + qvtest::ShellQuote(dir / "bin/quendravine.args"));
        qvtest::Run("rm -f " + qvtest::ShellQuote(dir / "bin/quendravine.args") + " " + qvtest::ShellQuote(dir / "bin/quendravine.done"));
        return r.exitCode == 0 ? r.output : std::string();
    }
};

TEST(ShellDispatch, CommandStringsAndVerbs) {
    Fixture f;
    Menu menu;
    static_cast<IContextMenu*>(f.extension)->QueryContextMenu(&menu, 0, 10, 100, CMF_NORMAL);
    ASSERT_FALSE(f.extension->Entries().empty());
    const MenuEntry& first = f.extension->Entries()[0];   // "Extract &to", its help text longer than 5
    char16_t buffer[64];
    auto ask = [&](uintptr_t id, uint32_t type, uint32_t cch) {
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(static_cast<IContextMenu*>(f.extension)->GetCommandString(id, type, nullptr,
                                                                             reinterpret_cast<char*>(buffer), cch),
                  S_OK);
        return std::u16string(buffer, std::find(std::begin(buffer), std::end(buffer), u'\0'));
    };
    EXPECT_EQ(ask(first.offset, GCS_VERBW, 64), u"Extract &to");
    EXPECT_EQ(ask(first.offset, GCS_HELPTEXTW, 10), first.help.substr(0, 5));
    EXPECT_EQ(ask(999, GCS_HELPTEXTW, 64), u"");
    ask(first.offset, GCS_VERBA, 64);
    EXPECT_EQ(buffer[0], u'#') << "narrow requests write nothing";
    ask(first.offset, GCS_VERBW, 0);
    EXPECT_EQ(buffer[0], u'#') << "no room writes nothing";

    static const char verbText[] = "open";
    CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, 0x1234, verbText, nullptr, nullptr, 1};
    EXPECT_EQ(static_cast<IContextMenu*>(f.extension)->InvokeCommand(&info), E_INVALIDARG);
    info.lpVerb = reinterpret_cast<const char*>(uintptr_t(0x10000 + first.offset));
    EXPECT_EQ(static_cast<IContextMenu*>(f.extension)->InvokeCommand(&info), E_INVALIDARG);
    info.lpVerb = reinterpret_cast<const char*>(uintptr_t(777));
    EXPECT_EQ(static_cast<IContextMenu*>(f.extension)->InvokeCommand(&info), E_INVALIDARG);
    EXPECT_EQ(OwnerWindow(), 0x1234u);
    info.lpVerb = reinterpret_cast<const char*>(uintptr_t(first.offset));
    EXPECT_EQ(static_cast<IContextMenu*>(f.extension)->InvokeCommand(&info), S_OK);
    EXPECT_EQ(f.Recorded(), "-pf\n-c OPEN " + (f.dir / "a.zip") + "\r\n-c EXTRACT_DLG " + f.dir.path() + "\r\n");
    SetOwnerWindow(0);
}

// Run in the contents dialog: the whole archive (made by 7z, a file beside
// the program) is extracted into a private folder of its own, the program
// gets its executable bit, is run directly when the system can run it, else
// handed to the desktop's opener (stand-ins for xdg-mime and xdg-open record
// what they see), and the folder is gone once it has ended.
TEST(ShellDispatch, RunFromArchive) {
    Fixture f;
    ChosenRun chosen;
    foundation::ScopedServices<SetArchiveRunServices> scope(&chosen);
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&ui);
    // The archive readers, as the extension's module installs them.
    app::InstallReaders();
    f.extension->AddEntryForTest(kKindOpenOrRun, u"");
    const uint32_t offset = f.extension->Entries().back().offset;
    const std::string temp = f.dir / "temp";
    const std::string seen = f.dir / "seen";
    const std::string opener = f.dir / "opener";
    qvtest::RunOk("mkdir " + qvtest::ShellQuote(temp) + " " + qvtest::ShellQuote(opener));
    // What the started program or the opener finds: its mode, the folder's files.
    const std::string look = "{ stat -c %a \"$P\"; ls -A \"$(dirname \"$P\")\"; } > " + qvtest::ShellQuote(seen) + "\n";
    qvtest::WriteFileText(opener + "/xdg-mime", "#!/bin/sh\ncase $2 in filetype) echo application/x-ms-dos-executable;; "
                                                "*) echo wine.desktop;; esac\n");
    qvtest::WriteFileText(opener + "/xdg-open", "#!/bin/sh\nP=$1\n" + look);
    qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(opener + "/xdg-mime") + " " + qvtest::ShellQuote(opener + "/xdg-open"));
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* hadTemp = std::getenv("TMPDIR");
    const std::string savedTemp = hadTemp ? hadTemp : "";
    ::setenv("TMPDIR", temp.c_str(), 1);

    struct Row {
        const char* name;
        std::string program;    // the bytes of pack/setup.exe
        std::string path;       // PATH while it runs
        bool done;
        std::string seen;       // what the program or the opener saw
        std::string told;       // a message box
    };
    const std::vector<Row> rows = {
        {"a program the system runs: run in its folder", "#!/bin/sh\nP=$0\n" + look, oldPath, true,
         "755\nreadme.txt\nsetup.exe\n", ""},
        {"a Windows program: handed to the opener", "MZ", opener + ":/usr/bin:/bin", true,
         "755\nreadme.txt\nsetup.exe\n", ""},
        {"nothing runs or opens it: said", "MZ", "/nonexistent", false, "",
         "setup.exe\r\n\r\nNothing on this system runs this program, and the desktop has no application to open it "
         "with.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::RunOk("cd " + qvtest::ShellQuote(f.dir.path()) + " && rm -rf a.zip pack " + qvtest::ShellQuote(seen) +
                      " && mkdir pack && printf x > pack/readme.txt");
        qvtest::WriteFileText(f.dir / "pack/setup.exe", row.program);
        qvtest::RunOk("cd " + qvtest::ShellQuote(f.dir.path()) + " && 7z a -tzip a.zip pack >/dev/null");
        chosen.choice = ArchiveRunChoice{true, true, -1, u"pack/setup.exe"};
        const size_t boxes = ui.Boxes().size();
        ::setenv("PATH", row.path.c_str(), 1);
        EXPECT_EQ(f.extension->DispatchCommand(offset), row.done);
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_EQ(chosen.asked, platform::Utf8ToUtf16(f.dir / "a.zip"));
        EXPECT_EQ(qvtest::Run("cat " + qvtest::ShellQuote(seen) + " 2>/dev/null").output, row.seen);
        std::string told;
        for (size_t i = boxes; i < ui.Boxes().size(); ++i) told += platform::Utf16ToUtf8(ui.Boxes()[i].request.text) + "\n";
        EXPECT_EQ(told, row.told);
        // No window program is needed for a run, and nothing is left behind.
        EXPECT_NE(qvtest::Run("test -e " + qvtest::ShellQuote(f.dir / "bin/quendravine.args")).exitCode, 0);
        EXPECT_EQ(qvtest::RunOk("find " + qvtest::ShellQuote(temp) + " -mindepth 1"), "");
    }

    // An item path that climbs out of the folder, or a cancelled dialog:
    // nothing runs, and no folder is made.
    for (const ArchiveRunChoice& refused : {ArchiveRunChoice{true, true, -1, u"../../bin/sh"}, ArchiveRunChoice{}}) {
        chosen.choice = refused;
        EXPECT_FALSE(f.extension->DispatchCommand(offset));
    }
    if (hadTemp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(qvtest::RunOk("find " + qvtest::ShellQuote(temp) + " -mindepth 1"), "");
    EXPECT_EQ(qvtest::RunOk("find " + qvtest::ShellQuote(f.dir / "run") + " -name 'command-*'"), "");
}

// Running stays inside the run's folder, with archives made by tar: an
// installer finds the file beside it; when it leaves a process running (in
// a session of its own, waiting on a FIFO the test holds) the run ends with
// the installer, says where the files stay, and the folder stays until that
// process has ended too. A program that is a link out of the folder (to a
// file of the user's), or lies in a linked folder, is neither made
// executable nor run.
TEST(ShellDispatch, RunFromArchiveStaysInItsFolder) {
    Fixture f("a.tar");
    ChosenRun chosen;
    foundation::ScopedServices<SetArchiveRunServices> scope(&chosen);
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&ui);
    app::InstallReaders();
    f.extension->AddEntryForTest(kKindOpenOrRun, u"");
    const uint32_t offset = f.extension->Entries().back().offset;
    const std::string temp = f.dir / "temp";
    const std::string seen = f.dir / "seen";
    const std::string hold = f.dir / "hold";
    const std::string outside = f.dir / "outside";
    const std::string victim = outside + "/victim.exe";
    qvtest::RunOk("mkdir " + qvtest::ShellQuote(temp) + " " + qvtest::ShellQuote(outside) + " && mkfifo " +
                  qvtest::ShellQuote(hold));
    qvtest::WriteFileText(victim, "#!/bin/sh\ntouch " + qvtest::ShellQuote(outside + "/ran") + "\n");
    qvtest::RunOk("chmod 644 " + qvtest::ShellQuote(victim));
    const char* hadTemp = std::getenv("TMPDIR");
    const std::string savedTemp = hadTemp ? hadTemp : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("SEEN", seen.c_str(), 1);
    ::setenv("HOLD", hold.c_str(), 1);
    const std::string archive = f.dir / "a.tar";
    const auto read = [](const std::string& path) { return qvtest::Run("cat " + qvtest::ShellQuote(path) + " 2>/dev/null").output; };
    const auto left = [&] { return qvtest::RunOk("find " + qvtest::ShellQuote(temp) + " -mindepth 1 -maxdepth 1"); };
    // Waits, bounded, for a state.
    const auto reached = [](const std::function<bool()>& state) {
        for (int i = 0; i < 1500 && !state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return state();
    };

    struct Row {
        const char* name;
        std::string pack;     // makes pack/ in the archive's folder
        std::string script;   // then written as pack/setup.exe, when given
        bool done;
        std::string seen;     // when the run has returned
        std::string told;     // $F: the run's folder
        std::string later;    // seen once the process left behind has ended; "": none is left
    };
    const std::vector<Row> rows = {
        {"an installer reading the file beside it, leaving a process behind", "mkdir pack && printf x > pack/readme.txt",
         "#!/bin/sh\ncat readme.txt > \"$SEEN\"\n"
         "setsid sh -c 'cat \"$HOLD\" > /dev/null; cat readme.txt >> \"$SEEN\"' </dev/null >/dev/null 2>&1 &\n",
         true, "x", "setup.exe has ended; the files stay in $F until the programs it started have ended.\n", "xx"},
        {"a program that is a link out of the folder",
         "mkdir pack && printf x > pack/readme.txt && ln -s " + qvtest::ShellQuote(victim) + " pack/setup.exe", "",
         false, "", archive + "\r\n\r\npack/setup.exe is a link or no regular file of the archive: it is not run.\n", ""},
        {"a program in a folder that is a link out of the folder", "ln -s " + qvtest::ShellQuote(outside) + " pack", "",
         false, "", archive + "\r\n\r\npack/setup.exe is a link or no regular file of the archive: it is not run.\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::RunOk("cd " + qvtest::ShellQuote(f.dir.path()) + " && rm -rf a.tar pack " + qvtest::ShellQuote(seen) +
                      " && " + row.pack);
        if (!row.script.empty()) qvtest::WriteFileText(f.dir / "pack/setup.exe", row.script);
        qvtest::RunOk("cd " + qvtest::ShellQuote(f.dir.path()) + " && tar cf a.tar pack");
        chosen.choice = ArchiveRunChoice{true, true, -1, u"pack/setup.exe"};
        const size_t boxes = ui.Boxes().size();
        EXPECT_EQ(f.extension->DispatchCommand(offset), row.done);
        EXPECT_EQ(read(seen), row.seen);
        std::string folder = left();
        if (!folder.empty()) folder.pop_back();
        std::string told;
        for (size_t i = boxes; i < ui.Boxes().size(); ++i) told += platform::Utf16ToUtf8(ui.Boxes()[i].request.text) + "\n";
        std::string expected = row.told;
        if (const size_t at = expected.find("$F"); at != std::string::npos) expected.replace(at, 2, folder);
        EXPECT_EQ(told, expected);
        if (!row.later.empty()) {
            // The folder stays while the process lives, and goes once it has ended.
            EXPECT_NE(folder, "");
            EXPECT_EQ(read(folder + "/pack/readme.txt"), "x");
            qvtest::RunOk("timeout 30 sh -c " + qvtest::ShellQuote("echo go > " + qvtest::ShellQuote(hold)));
            EXPECT_TRUE(reached([&] { return read(seen) == row.later; })) << read(seen);
            EXPECT_TRUE(reached([&] { return left().empty(); })) << left();
        }
        // The user's file outside is as it was, and never ran.
        EXPECT_EQ(qvtest::RunOk("stat -c %a " + qvtest::ShellQuote(victim)), "644\n");
        EXPECT_NE(qvtest::Run("test -e " + qvtest::ShellQuote(outside + "/ran")).exitCode, 0);
        EXPECT_EQ(left(), "");
    }
    ::unsetenv("SEEN");
    ::unsetenv("HOLD");
    if (hadTemp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// A program just extracted is started while another thread of this process
// forks over and over: each child holds, for a while, whatever was open at
// its fork (the program's file while it was being written among them), and
// the system refuses to start a file open for writing (ETXTBSY). Every run
// still starts the program; the refusal is only for what nothing can run.
TEST(ShellDispatch, RunFromArchiveWhileAnotherThreadForks) {
    Fixture f;
    ChosenRun chosen;
    foundation::ScopedServices<SetArchiveRunServices> scope(&chosen);
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&ui);
    app::InstallReaders();
    f.extension->AddEntryForTest(kKindOpenOrRun, u"");
    const uint32_t offset = f.extension->Entries().back().offset;
    const std::string temp = f.dir / "temp";
    const std::string seen = f.dir / "seen";
    qvtest::RunOk("mkdir " + qvtest::ShellQuote(temp));
    // A large program: its writing lasts long enough for children to be
    // forked while it is open.
    qvtest::RunOk("cd " + qvtest::ShellQuote(f.dir.path()) + " && rm a.zip && mkdir pack && printf x > pack/readme.txt && " +
                  "{ printf '#!/bin/sh\\necho ran >> \"$SEEN\"\\nexit 0\\n'; head -c 4000000 /dev/zero | tr '\\0' '#'; } "
                  "> pack/setup.exe && 7z a -tzip -mx=0 a.zip pack >/dev/null");
    const char* hadTemp = std::getenv("TMPDIR");
    const std::string savedTemp = hadTemp ? hadTemp : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("SEEN", seen.c_str(), 1);
    chosen.choice = ArchiveRunChoice{true, true, -1, u"pack/setup.exe"};

    std::atomic<bool> stop{false};
    std::atomic<int> forks{0};
    std::thread forker([&] {
        // Bounded: at most this many children, each gone within 100 ms; only
        // its own are reaped (the run's waiter reaps the run's).
        std::vector<pid_t> children;
        while (!stop && forks < 1500) {
            const pid_t child = ::fork();
            if (child == 0) {
                const timespec pause{0, 100 * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
                ::_exit(0);
            }
            if (child < 0) break;
            ++forks;
            children.push_back(child);
            const timespec gap{0, 500 * 1000};
            ::nanosleep(&gap, nullptr);
            std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
        }
        for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    });
    constexpr int kRuns = 4;
    int started = 0;
    for (int run = 0; run < kRuns; ++run) started += f.extension->DispatchCommand(offset) ? 1 : 0;
    stop = true;
    forker.join();
    EXPECT_GT(forks.load(), 0);
    EXPECT_EQ(started, kRuns);
    std::string told;
    for (const auto& box : ui.Boxes()) told += platform::Utf16ToUtf8(box.request.text) + "\n";
    EXPECT_EQ(told, "");
    std::string ran;
    for (int run = 0; run < kRuns; ++run) ran += "ran\n";
    EXPECT_EQ(qvtest::Run("cat " + qvtest::ShellQuote(seen)).output, ran);
    EXPECT_EQ(qvtest::RunOk("find " + qvtest::ShellQuote(temp) + " -mindepth 1"), "");
    ::unsetenv("SEEN");
    if (hadTemp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
