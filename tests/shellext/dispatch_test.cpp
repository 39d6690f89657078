// The dispatch inside the extension object: what GetCommandString and
// InvokeCommand answer, and the run-from-archive command (an entry no menu
// builds) with the contents dialog's choice stood in, checked through a
// recording window program and recording openers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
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
    qvtest::DropList drop{std::vector<std::u16string>{platform::Utf8ToUtf16(dir / "a.zip")}};
    CShellExtension* extension = nullptr;
    Fixture() {
        setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        qvtest::RunOk("mkdir -m 700 " + qvtest::ShellQuote(dir / "run") + " && mkdir " + qvtest::ShellQuote(dir / "bin") +
                      " && touch " + qvtest::ShellQuote(dir / "a.zip"));
        qvtest::WriteFileText(dir / "bin/quendravine",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.args\"\niconv -f UTF-16LE -t UTF-8 \"$2\" >> \"$0.args\"\n"
                              "rm -f \"$2\"\ntouch \"$0.done\"\n");
        qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(dir / "bin/quendravine"));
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

// Run in the contents dialog: the chosen program alone is extracted into a
// private folder of its own (the archive made by 7z also holds a file it does
// not need), gets its executable bit, is run directly when the system can
// run it, else handed to the desktop's opener (stand-ins for xdg-mime and
// xdg-open record what they see), and the folder is gone once it has ended.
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
         "755\nsetup.exe\n", ""},
        {"a Windows program: handed to the opener", "MZ", opener + ":/usr/bin:/bin", true, "755\nsetup.exe\n", ""},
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

}  // namespace
