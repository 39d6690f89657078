// The real window read by outside X tools: its title (xprop), its placement
// across two starts (xwininfo) and the tracing key (xdotool), under Xvfb with
// the openbox window manager.
#include <gtest/gtest.h>

#include <zlib.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

bool HaveTools() {
    return qvtest::Run("command -v Xvfb && command -v xprop && command -v xwininfo && command -v xdotool && "
                       "command -v openbox")
               .exitCode == 0;
}

std::vector<std::string> LogsIn(const std::string& folder) {
    std::vector<std::string> logs;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("Quendravine-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
                logs.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return logs;
}

// The first record of a log: deflated, then scrambled with a key growing by 17.
std::string FirstRecordText(const std::vector<uint8_t>& file) {
    if (file.size() < 12) return {};
    std::vector<uint8_t> block(file);
    uint8_t key = block[3];
    for (size_t i = 4; i < block.size(); ++i) {
        block[i] ^= key;
        key = static_cast<uint8_t>(key + 17);
    }
    const uint32_t n = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    if (n + 12 > block.size()) return {};
    std::string out(4096, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = block.data() + 8;
    z.avail_in = n;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Runs a script under Xvfb in `home`, with a configuration, runtime and work
// folder of its own and the program as $PROGRAM; `env` adds variables
// ("NAME=value " each, quoted).
std::string RunScriptUnderX(const qvtest::TempDir& home, const std::string& script, const std::string& env = {}) {
    qvtest::WriteFileText(home / "run.sh", script);
    return qvtest::Run("cd " + qvtest::ShellQuote(home.path()) + " && mkdir -p config run tmp && chmod 700 run && TMPDIR=" +
                       qvtest::ShellQuote(home / "tmp") + " HOME=" + qvtest::ShellQuote(home.path()) +
                       " QV_CONFIG_DIR=" + qvtest::ShellQuote(home / "config") + " XDG_RUNTIME_DIR=" +
                       qvtest::ShellQuote(home / "run") + " XDG_CONFIG_HOME=" + qvtest::ShellQuote(home / "xdg") +
                       " PROGRAM=" + qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + "/quendravine") + " " + env +
                       qvtest::UnderX() + "bash run.sh 2>&1")
        .output;
}

TEST(MainFrameUnderX, TitlePlacementAndTracingKey) {
    if (!HaveTools()) FAIL() << "Xvfb, x11-utils, xdotool or openbox missing";
    qvtest::TempDir home;
    // Every wait polls with a generous limit: a loaded machine (the whole suite
    // runs in parallel under the sanitizers) can take many seconds to show a
    // window, a message box or to end, and a fixed sleep then races the program.
    const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
# The window manager is up once it names itself on the root window.
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
frame='Quendravine - New Archive.zip'
wait_for() {  # name: until a window of exactly that name is mapped
  for _ in $(seq 600); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
wait_gone() {
  for _ in $(seq 600); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0; sleep 0.1; done
  return 1
}
# The placement is applied before the window is shown: mapped, it has its size.
run_once() {
  QT_QPA_PLATFORM=xcb "$PROGRAM" >/dev/null 2>&1 &
  pid=$!
  wait_for "$frame"
}
press_tracing_key() {
  xdotool windowactivate --sync "$win" 2>/dev/null; xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --clearmodifiers ctrl+shift+F8
}
run_once
xprop -name "$frame" _NET_WM_NAME
xwininfo -name "$frame" | grep -E 'Width|Height' | tr -d ' ' | sed 's/^/first-/'
win=$(xdotool search --name "$frame" | head -1)
press_tracing_key
# The first press says where the log goes, in a message box titled with the program's name.
if wait_for Quendravine; then xdotool key Return; wait_gone Quendravine; else echo no-tracing-box; fi
press_tracing_key
# The second press shows nothing. Alt+F4 comes after it: the program ends only
# when no box took the focus and blocked the window (a box would take the
# Alt+F4 itself), so its end tells the press was handled without a box.
xdotool key --clearmodifiers alt+F4
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  xdotool search --onlyvisible --name '^Quendravine$' >/dev/null 2>&1 && echo second-tracing-box
  echo still-running; kill $pid
fi
wait $pid; echo "exit=$?"
run_once
xwininfo -name "$frame" | grep -E 'Width|Height' | tr -d ' ' | sed 's/^/second-/'
kill -TERM $pid; wait $pid; echo "terminated=$?"
ls -d "$XDG_RUNTIME_DIR"/quendravine/frame-* 2>/dev/null | sed 's/^/socket-left:/'
ls -A "$TMPDIR" | sed 's/^/work-left:/'
)";
    const std::string out = RunScriptUnderX(home, script);
    EXPECT_NE(out.find("_NET_WM_NAME(UTF8_STRING) = \"Quendravine - New Archive.zip\""), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("still-running"), std::string::npos) << out;
    EXPECT_EQ(out.find("no-tracing-box"), std::string::npos) << out;
    EXPECT_EQ(out.find("second-tracing-box"), std::string::npos) << out;
    // A termination signal still runs the shutdown: no socket, no work folder
    // left; then the program ends by the signal (128 + 15 in the shell).
    EXPECT_NE(out.find("terminated=143"), std::string::npos) << out;
    EXPECT_EQ(out.find("socket-left:"), std::string::npos) << out;
    EXPECT_EQ(out.find("work-left:"), std::string::npos) << out;
    // The placement saved at the first close gives the same size at the second start.
    auto value = [&](const std::string& key) {
        const size_t at = out.find(key);
        return at == std::string::npos ? std::string() : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    };
    EXPECT_FALSE(value("first-Width:").empty()) << out;
    EXPECT_EQ(value("first-Width:"), value("second-Width:")) << out;
    EXPECT_EQ(value("first-Height:"), value("second-Height:")) << out;
    // One key press started one log; the second press did nothing.
    const std::vector<std::string> logs = LogsIn(home.path());
    ASSERT_EQ(logs.size(), 1u) << out;
    EXPECT_NE(FirstRecordText(qvtest::ReadFileBytes(logs.front())).find("Quendravine Log Start"), std::string::npos);
}

}  // namespace

namespace {

// A termination signal to the window of a changed document: the program
// ends without asking whether to save it (nobody may be there to answer),
// leaves the document's file as it was and runs its shutdown. It once asked
// and waited for an answer.
TEST(MainFrameUnderX, TerminationSignalEndsAChangedDocumentsWindowWithoutAQuestion) {
    if (!HaveTools()) FAIL() << "Xvfb, x11-utils, xdotool or openbox missing";
    qvtest::TempDir home;
    qvtest::RunOk("cd " + qvtest::ShellQuote(home.path()) +
                  " && mkdir src && echo one > src/a.txt && echo two > src/b.txt"
                  " && (cd src && 7z a -tzip -bd ../doc.zip a.txt b.txt >/dev/null) && cp doc.zip before.zip");
    const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
wait_for() {  # a visible window whose name matches
  for _ in $(seq 600); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
QT_QPA_PLATFORM=xcb "$PROGRAM" "$IMAGE" >/dev/null 2>&1 &
pid=$!
# The title names the document once it is open and listed.
wait_for '^Quendravine - .*/doc\.zip' || echo no-window
win=$(xdotool search --onlyvisible --name '^Quendravine - ' | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null; xdotool windowfocus --sync "$win" 2>/dev/null
eval $(xdotool getwindowgeometry --shell "$win")
# Everything in the list deleted: the document is changed.
# The program handles the click and keys in the order they came; the
# question and the changed title below are the states waited for.
xdotool mousemove --sync $((X+700)) $((Y+450)) click 1; xdotool key --clearmodifiers ctrl+a
xdotool key Delete
wait_for '^Quendravine$' && xdotool key --clearmodifiers alt+y
wait_for '^Quendravine - .*\*$' || echo not-changed
kill -TERM $pid
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo term-ignored; kill -KILL $pid; }
wait $pid; echo "terminated=$?"
ls -A "$TMPDIR" | sed 's/^/work-left:/'
)";
    const std::string out = RunScriptUnderX(home, script, "IMAGE=" + qvtest::ShellQuote(home / "doc.zip") + " ");
    for (const char* fault : {"no-window", "not-changed", "term-ignored", "work-left:"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    EXPECT_NE(out.find("terminated=143"), std::string::npos) << out;
    EXPECT_EQ(qvtest::ReadFileBytes(home / "doc.zip"), qvtest::ReadFileBytes(home / "before.zip"));
}

}  // namespace

namespace {

// A termination signal while a command-file run extracts: the extraction is
// cancelled, its half-made file taken back, and the program ends. The window
// refused the first close while the command ran, and nothing asked again, so
// the program stayed open after the command had stopped.
TEST(MainFrameUnderX, TerminationSignalDuringACommandEndsTheProgramOnceTheCommandStops) {
    if (!HaveTools()) FAIL() << "Xvfb, x11-utils, xdotool or openbox missing";
    qvtest::TempDir home;
    // Two gigabytes of zeros through bzip2: seconds of work, a tiny archive.
    qvtest::RunOk("cd " + qvtest::ShellQuote(home.path()) + " && mkdir -p out && truncate -s 2G z.bin" +
                  " && 7z a -bd -bso0 -m0=BZip2 -mx1 -mmt=4 z.7z z.bin && rm z.bin");
    std::string text;   // command files are UTF-16LE
    for (const char c : "-c OPEN " + (home / "z.7z") + "\r\n-c EXTRACT_TO " + (home / "out") + "\r\n-c EXIT\r\n") {
        text += c;
        text += '\0';
    }
    qvtest::WriteFileBytes(home / "cmd.txt", text.data(), text.size());
    qvtest::RunOk("chmod 600 " + qvtest::ShellQuote(home / "cmd.txt"));
    const std::string script = R"(
set -u
openbox >/dev/null 2>&1 &
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb "$PROGRAM" -pfh "$PWD/cmd.txt" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Extracting z.7z' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --onlyvisible --name '^Extracting z.7z' >/dev/null 2>&1 || echo no-progress-window
# Until the extraction holds its output file open in the folder (unnamed until
# it is whole): the signal then comes with a half-made file to take back.
for _ in $(seq 600); do ls -l /proc/$pid/fd 2>/dev/null | grep -q -- "-> $PWD/out/" && break; sleep 0.1; done
ls -l /proc/$pid/fd 2>/dev/null | grep -q -- "-> $PWD/out/" || echo nothing-written
kill -0 $pid 2>/dev/null || echo ended-before-the-signal
kill -TERM $pid
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo term-ignored; kill -KILL $pid; }
wait $pid; echo "terminated=$?"
ls -A out | sed 's/^/output-left:/'
ls -A "$TMPDIR" | sed 's/^/work-left:/'
)";
    const std::string out = RunScriptUnderX(home, script);
    for (const char* fault : {"no-progress-window", "nothing-written", "ended-before-the-signal", "term-ignored",
                              "output-left:", "work-left:"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    EXPECT_NE(out.find("terminated=143"), std::string::npos) << out;
}

}  // namespace
