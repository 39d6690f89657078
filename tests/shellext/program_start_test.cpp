// How the extension starts the window program as its mount helper: the
// command line a recording stand-in receives, the owner window's text, and
// how the program's end makes the answer and what is shown: its own words,
// or why it said none, could not start or was ended.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/messages_scripted.h"
#include "foundation/messages_ui.h"
#include "foundation/services.h"
#include "foundation/settings.h"
#include "platform/text.h"
#include "shellext/program_start.h"
#include "shellext/shell_extension.h"
#include "tests/support/test_support.h"

namespace {

using namespace shellext;

TEST(ShellProgramStart, OwnerWindowText) {
    EXPECT_EQ(OwnerWindowText(0x000A0B2C), u"2c0b0a00");
    EXPECT_EQ(OwnerWindowText(0), u"00000000");
    EXPECT_EQ(OwnerWindowText(uintptr_t(0x1234567890ABCDEFull)), u"efcdab90");
}

TEST(ShellProgramStart, MountCommandLineAndOutcome) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    qvtest::RunOk("mkdir -m 700 " + qvtest::ShellQuote(dir / "run") + " && mkdir " + qvtest::ShellQuote(dir / "bin"));
    const std::string program = dir / "bin/quendravine";
    ASSERT_TRUE(foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(dir / "bin/")));
    EXPECT_EQ(GetMainProgramDir(), platform::Utf8ToUtf16(dir / "bin"));

    // The program's end is the answer, and what it said (kept, since it
    // writes on no console anyone reads) is the box; the extension adds its
    // own words only where the program had none.
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&ui);
    const std::string path = dir / "bin/quendravine";
    struct Case {
        const char* name;
        const char* body;
        int expected;
        std::string box;   // the text shown, empty for none
        uint32_t icon;
    };
    const std::vector<Case> cases = {
        {"the program ends well", "exit 0", 0, "", 0},
        {"the program fails and says why", "echo 'Mount failed.'; exit 1", -1, "Mount failed.", foundation::kMbIconStop},
        {"the program fails saying nothing", "exit 1", -1,
         path + "\r\n\r\nThe program ended with exit status 1 and said nothing of why.", foundation::kMbIconStop},
        {"the mount went on with damage", "echo 'x.iso: The image was mounted with damage: a.txt'; exit 1", 0,
         "x.iso: The image was mounted with damage: a.txt", foundation::kMbIconExclamation},
        {"a signal ends the program", "kill -TERM $$", -1,
         path + "\r\n\r\nThe program was ended by signal 15 (SIGTERM) before its work was done.", foundation::kMbIconStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::WriteFileText(program, std::string("#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$0.args\"\n") +
                                           c.body + "\n");
        qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(program));
        SetOwnerWindow(0x000A0B2C);
        const size_t shown = ui.Boxes().size();
        EXPECT_EQ(MountImageOnDrive(u'E', u"/images/a b\".iso"), c.expected);
        const std::string args = qvtest::RunOk("cat " + qvtest::ShellQuote(program + ".args"));
        EXPECT_EQ(args, "<-ii2><-hwnd><2c0b0a00><mount></images/a b\".iso><E:>");
        ASSERT_EQ(ui.Boxes().size(), shown + (c.box.empty() ? 0 : 1));
        if (!c.box.empty()) {
            EXPECT_EQ(platform::Utf16ToUtf8(ui.Boxes().back().request.text), c.box);
            EXPECT_EQ(ui.Boxes().back().request.flags & foundation::kMbIconMask, c.icon);
        }
    }
    SetOwnerWindow(0);
    // No program where the install folder says: nothing starts, failure.
    qvtest::RunOk("rm " + qvtest::ShellQuote(program));
    EXPECT_EQ(MountImageOnDrive(u'E', u"/x.iso"), -1);
    // A drive the list does not have mounts nothing.
    EXPECT_FALSE(MountFileThroughMainProgram(3, u"/x.iso"));
    unsetenv("QV_CONFIG_DIR");
}

}  // namespace
