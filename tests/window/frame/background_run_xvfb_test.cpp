// An unattended command-file run whose progress window goes to the
// notification area: the real window program under Xvfb, with openbox and
// trayer's notification area, extracts a 7z made by 7z; Alt+B sends its
// progress window to the background while it works, and the program still
// ends by itself once the run's EXIT is reached, the file whole (cmp).

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

TEST(BackgroundRunUnderX, ACommandFileRunEndsWithItsProgressWindowInTheBackground) {
    qvtest::TempDir home;
    // Half a gigabyte of zeros through bzip2: a few seconds of work, a tiny archive.
    qvtest::RunOk("cd " + ShellQuote(home.path()) + " && mkdir -p config run tmp out && chmod 700 run" +
                  " && truncate -s 512M z.bin && 7z a -bd -bso0 -m0=BZip2 -mx1 -mmt=4 z.7z z.bin");
    // Command files are UTF-16LE.
    std::string text;
    for (const char c : "-c OPEN " + (home / "z.7z") + "\r\n-c EXTRACT_TO " + (home / "out") + "\r\n-c EXIT\r\n") {
        text += c;
        text += '\0';
    }
    qvtest::WriteFileBytes(home / "cmd.txt", text.data(), text.size());
    qvtest::RunOk("chmod 600 " + ShellQuote(home / "cmd.txt"));
    const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 100 --height 24 >/dev/null 2>&1 &
# The notification area is there once its selection has an owner.
for _ in $(seq 600); do xdotool search --class trayer >/dev/null 2>&1 && break; sleep 0.1; done
"$PROGRAMS/quendravine" -pfh "$PWD/cmd.txt" >/dev/null 2>&1 &
pid=$!
# Until the progress window is mapped: before, it could not take the focus
# and the key would go astray.
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Extracting z.7z' >/dev/null 2>&1 && break; sleep 0.1; done
win=$(xdotool search --onlyvisible --name '^Extracting z.7z' | head -1)
[ -n "$win" ] || echo no-dialog
xdotool windowactivate --sync "$win" 2>/dev/null; xdotool key --clearmodifiers alt+b
# Until the dialog has gone to the notification area (or the run ended).
for _ in $(seq 300); do
  xwininfo -id "$win" 2>/dev/null | grep -q IsUnMapped && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/background_run_x.png"
if kill -0 "$pid" 2>/dev/null; then
  xwininfo -id "$win" 2>/dev/null | grep -q IsUnMapped && echo backgrounded-while-working
fi
# The run's end: on one loaded core the extraction alone takes minutes.
for _ in $(seq 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo still-running; kill "$pid"; }
wait "$pid"; echo "exit=$?"
)";
    qvtest::WriteFileText(home / "run.sh", script);
    const char* shots = std::getenv("QV_SHOT_DIR");
    const qvtest::CommandResult result = qvtest::Run(
        "cd " + ShellQuote(home.path()) + " && HOME=" + ShellQuote(home.path()) + " TMPDIR=" + ShellQuote(home / "tmp") +
        " QV_CONFIG_DIR=" + ShellQuote(home / "config") + " XDG_RUNTIME_DIR=" + ShellQuote(home / "run") +
        " XDG_CONFIG_HOME=" + ShellQuote(home / "xdg") + " PROGRAMS=" + ShellQuote(QV_PROGRAM_DIR) +
        " SHOTS=" + ShellQuote(shots ? shots : "") +
        " QT_QPA_PLATFORM=xcb " + qvtest::UnderX() + "bash run.sh 2>&1");
    const std::string& out = result.output;
    EXPECT_EQ(out.find("no-dialog"), std::string::npos) << out;
    EXPECT_NE(out.find("backgrounded-while-working"), std::string::npos) << out;
    EXPECT_EQ(out.find("still-running"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    qvtest::RunOk("cmp " + ShellQuote(home / "z.bin") + " " + ShellQuote(home / "out/z.bin"));
}

}  // namespace
