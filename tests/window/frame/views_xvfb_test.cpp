// The window moved through by a user under Xvfb (openbox, xdotool): a click
// in the file list, Down and Enter into two folders, Enter on a file that is
// opened by the desktop's application (a recording stand-in for xdg-open on
// PATH), Backspace and Alt+Left, and a right click that opens the list's menu.
// Screenshots of each step are kept when QV_SCREENSHOT_DIR names a folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

TEST(ViewsUnderX, KeyboardMouseAndOpeningAFile) {
    // All five tools must be present, or the test fails.
    if (qvtest::Run("command -v Xvfb && command -v xdotool && command -v openbox && command -v import && "
                    "command -v xorriso")
            .exitCode != 0)
        FAIL() << "Xvfb, xdotool, openbox, ImageMagick or xorriso missing";
    qvtest::TempDir home;
    const std::string src = home / "src";
    // The empty suffix creates src itself first, so each parent exists before its child.
    for (const char* sub : {"", "/Beta", "/Beta/Inner"}) mkdir((src + sub).c_str(), 0700);
    qvtest::WriteFileText(src + "/Beta/Inner/note.txt", "a note\n");
    qvtest::WriteFileText(src + "/b.txt", "bb\n");
    // Volume NAV, with Joliet and Rock Ridge names, holding Beta/Inner/note.txt and b.txt.
    ASSERT_EQ(qvtest::Run("xorriso -as mkisofs -quiet -J -R -V NAV -o " + qvtest::ShellQuote(home / "nav.iso") + " " +
                          qvtest::ShellQuote(src))
                  .exitCode,
              0);
    const std::string bin = home / "bin";
    mkdir(bin.c_str(), 0700);
    // The fake xdg-open writes the path it was given, then that file's contents, to a temporary
    // name and renames it. The record therefore appears complete in one step, and the script's
    // wait for it never reads half a file.
    qvtest::WriteFileText(bin + "/xdg-open", "#!/bin/sh\n{ printf '%s\\n' \"$1\"; cat \"$1\"; } > \"$RECORD.tmp\" && "
                                             "mv \"$RECORD.tmp\" \"$RECORD\"\n");
    // The fake xdg-mime answers text/plain when its second argument is filetype, and x.desktop for
    // anything else.
    qvtest::WriteFileText(bin + "/xdg-mime",
                          "#!/bin/sh\ncase \"$2\" in filetype) echo text/plain;; *) echo x.desktop;; esac\n");
    chmod((bin + "/xdg-open").c_str(), 0700);
    chmod((bin + "/xdg-mime").c_str(), 0700);
    // When this is unset, SHOTS is empty and the script's shot() does nothing.
    const char* shots = std::getenv("QV_SCREENSHOT_DIR");
    const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
# The window manager is up once it names itself on the root window.
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
PATH="$BIN:$PATH" QT_QPA_PLATFORM=xcb "$PROGRAM" "$IMAGE" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do xdotool search --onlyvisible --name 'Quendravine - ' >/dev/null 2>&1 && break; sleep 0.1; done
win=$(xdotool search --name 'Quendravine - ' | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null; xdotool windowfocus --sync "$win" 2>/dev/null
# The program handles clicks and keys in the order they came, so a key needs
# no pause before the next; what is checked is the record the program
# writes, waited for. Only the screenshots (taken when asked for) pause: a
# view redrawn shows nothing outside the program to wait for.
shot() { [ -n "$SHOTS" ] && { sleep 0.4; import -window root "$SHOTS/$1.png"; }; }
k() { xdotool key --clearmodifiers "$@"; }
eval $(xdotool getwindowgeometry --shell "$win")
xdotool mousemove --sync $((X+600)) $((Y+400)) click 1
k Down; k Return; shot x_beta
k Down; k Return; shot x_inner
k Down; k Return
for _ in $(seq 600); do [ -e "$RECORD" ] && break; sleep 0.1; done
k BackSpace; k BackSpace; shot x_root
k alt+Left; shot x_back
# The pointer is on that spot already: --sync would wait for a move that
# never comes, and one xdotool moves and clicks in order without it.
xdotool mousemove $((X+600)) $((Y+400)) click 3; shot x_menu
k Escape
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key --clearmodifiers alt+F4
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo still-running; kill $pid; }
wait $pid; echo "exit=$?"
)";
    // The script is run from home by bash, behind the prefix that qvtest::UnderX returns.
    qvtest::WriteFileText(home / "run.sh", script);
    const std::string record = home / "opened";
    // HOME, TMPDIR, config, runtime and XDG config all point inside the temporary home, and run is
    // made mode 700. The script puts BIN's fakes first on PATH only for the program itself.
    const std::string command =
        "cd " + qvtest::ShellQuote(home.path()) + " && mkdir -p config run tmp && chmod 700 run && TMPDIR=" +
        qvtest::ShellQuote(home / "tmp") + " HOME=" + qvtest::ShellQuote(home.path()) +
        " QV_CONFIG_DIR=" + qvtest::ShellQuote(home / "config") + " XDG_RUNTIME_DIR=" + qvtest::ShellQuote(home / "run") +
        " XDG_CONFIG_HOME=" + qvtest::ShellQuote(home / "xdg") + " BIN=" + qvtest::ShellQuote(bin) +
        " RECORD=" + qvtest::ShellQuote(record) + " IMAGE=" + qvtest::ShellQuote(home / "nav.iso") +
        " SHOTS=" + qvtest::ShellQuote(shots ? shots : "") +
        " PROGRAM=" + qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + "/quendravine") +
        " " + qvtest::UnderX() + "bash run.sh 2>&1";
    const qvtest::CommandResult result = qvtest::Run(command);
    // exit=0 is printed only when the program quits with status 0 after Alt+F4; otherwise the
    // script's whole output is shown.
    EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(record);
    const std::string opened(bytes.begin(), bytes.end());
    ASSERT_FALSE(opened.empty()) << "the file was not opened\n" << result.output;
    // The first line is the path the program handed to xdg-open; the rest is the bytes read from
    // that path.
    const std::string path = opened.substr(0, opened.find('\n'));
    EXPECT_EQ(opened.substr(opened.find('\n') + 1), "a note\n");
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "note.txt");
    // The opened file lies in a folder whose path contains /open-.
    EXPECT_NE(path.find("/open-"), std::string::npos) << path;
    // The work folder goes with the program.
    EXPECT_NE(qvtest::Run("test -e " + qvtest::ShellQuote(path)).exitCode, 0) << path;
}

}  // namespace
