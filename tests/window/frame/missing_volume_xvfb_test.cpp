// The window program's question for a missing volume, under Xvfb with
// openbox: a command-file run opens a zip split set made by zip -s (z.z01,
// z.z02, z.z03, z.zip) whose z.z02 was moved away, and extracts it. The
// missing-volumes dialog comes up; the folder typed there (Return accepts
// it) lets the run extract the file whole (cmp) and end; Escape fails the
// open with a box and leaves nothing written.
// Screenshots of the dialog are kept when QV_SHOT_DIR names a folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

using qvtest::ShellQuote;

TEST(MissingVolumeUnderX, TheDialogAsksForTheMovedVolumeOfAZipSplitSet) {
    if (qvtest::Run("command -v xvfb-run && command -v xdotool && command -v openbox && command -v zip").exitCode != 0)
        FAIL() << "xvfb-run, xdotool, openbox or zip missing";
    const struct {
        const char* name;
        const char* answer;   // keys given to the dialog
        bool extracts;
    } rows[] = {
        {"folder", "typed", true},
        {"escape", "Escape", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir home;
        qvtest::RunOk("cd " + ShellQuote(home.path()) + " && mkdir -p config run tmp moved && chmod 700 run" +
                      " && head -c 400000 /dev/urandom > big.bin && zip -q -s 100k z.zip big.bin" +
                      " && test -e z.z03 && mv z.z02 moved/");
        // Command files are UTF-16LE.
        std::string text;
        for (const char c : "-c OPEN " + (home / "z.zip") + "\r\n-c EXTRACT_TO " + (home / "out") + "\r\n-c EXIT\r\n") {
            text += c;
            text += '\0';
        }
        qvtest::WriteFileBytes(home / "cmd.txt", text.data(), text.size());
        qvtest::RunOk("chmod 600 " + ShellQuote(home / "cmd.txt"));
        const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
"$PROGRAMS/quendravine" -pfh "$PWD/cmd.txt" >/dev/null 2>&1 &
pid=$!
# Until the dialog is mapped: before, it could not take the keys.
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Missing Volumes$' >/dev/null 2>&1 && break; sleep 0.1; done
win=$(xdotool search --onlyvisible --name '^Missing Volumes$' | head -1)
[ -n "$win" ] || echo no-dialog
xdotool windowactivate --sync "$win" 2>/dev/null; xdotool windowfocus --sync "$win" 2>/dev/null
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/missing_volume_x_$ROW.png"
if [ "$ANSWER" = typed ]; then
  # The volume path has the focus: its text replaced by the folder, then OK.
  xdotool key --clearmodifiers ctrl+a; xdotool type --delay 5 "$PWD/moved"; xdotool key --clearmodifiers Return
else
  xdotool key --clearmodifiers Escape
  # The failed open is told in a box titled with the program's name.
  for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine$' >/dev/null 2>&1 && break; sleep 0.1; done
  box=$(xdotool search --onlyvisible --name '^Quendravine$' | head -1)
  [ -n "$box" ] && echo failure-told
  xdotool windowactivate --sync "$box" 2>/dev/null; xdotool key --clearmodifiers Return
  for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine$' >/dev/null 2>&1 || break; sleep 0.1; done
  # A command that fails stops the run: the window stays, and is ended here.
  kill -TERM "$pid"
fi
# The run's end.
for _ in $(seq 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo still-running; kill "$pid"; }
wait "$pid"; echo "exit=$?"
)";
        qvtest::WriteFileText(home / "run.sh", script);
        const char* shots = std::getenv("QV_SHOT_DIR");
        const qvtest::CommandResult result = qvtest::Run(
            "cd " + ShellQuote(home.path()) + " && HOME=" + ShellQuote(home.path()) + " TMPDIR=" +
            ShellQuote(home / "tmp") + " QV_CONFIG_DIR=" + ShellQuote(home / "config") + " XDG_RUNTIME_DIR=" +
            ShellQuote(home / "run") + " XDG_CONFIG_HOME=" + ShellQuote(home / "xdg") + " PROGRAMS=" +
            ShellQuote(QV_PROGRAM_DIR) + " SHOTS=" + ShellQuote(shots ? shots : "") + " ROW=" + row.name +
            " ANSWER=" + row.answer + " QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1280x1024x24' bash run.sh 2>&1");
        const std::string& out = result.output;
        EXPECT_EQ(out.find("no-dialog"), std::string::npos) << out;
        EXPECT_EQ(out.find("still-running"), std::string::npos) << out;
        if (row.extracts) {
            EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
            qvtest::RunOk("cmp " + ShellQuote(home / "big.bin") + " " + ShellQuote(home / "out/big.bin"));
        } else {
            EXPECT_NE(out.find("failure-told"), std::string::npos) << out;
            EXPECT_NE(qvtest::Run("test -e " + ShellQuote(home / "out/big.bin")).exitCode, 0) << out;
        }
    }
}

}  // namespace
