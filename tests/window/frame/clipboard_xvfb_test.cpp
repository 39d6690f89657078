// The window's Copy and Paste with the real X clipboard, read and set by
// xclip under Xvfb (openbox, xdotool): items copied from a zip in the window
// reach xclip in the three formats file managers read (the files compared
// with `diff -r` against the tree the zip was made from); files offered by
// xclip in each of those formats are pasted into the zip; Ctrl+S writes it and
// 7z tests and extracts the saved zip.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

// Reads the whole file and keeps its bytes unchanged in the string, so the line ends xclip wrote
// (with or without \r) reach the checks as they are.
std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Builds a tree and a zip of it in a temporary home, drives the window through a bash script under
// X, then checks the files and the printed lines the script left there.
TEST(ClipboardUnderX, CopyToXclipAndPasteFromXclipInEveryFormat) {
    // The test stops at once when any tool the script calls is missing, rather than failing later
    // inside the script; `import` is ImageMagick's and serves only the screenshots.
    ASSERT_EQ(qvtest::Run("command -v Xvfb && command -v xdotool && command -v openbox && command -v xclip && "
                          "command -v 7z && command -v import")
                  .exitCode,
              0)
        << "Xvfb, xdotool, openbox, xclip, 7z and ImageMagick are needed";
    qvtest::TempDir home;
    // doc.zip is made from inside src, so its root holds a.txt and sub under the same paths as
    // src, which lets `diff -r` compare against src later; each file in `in` is pasted by a
    // different clipboard format.
    qvtest::RunOk("cd " + ShellQuote(home.path()) +
                  " && mkdir -p src/sub in && seq 1 3000 > src/a.txt && echo c > src/sub/c.txt"
                  " && echo one > in/by-uri-list.txt && echo two > in/by-gnome.txt && echo three > in/by-text.txt"
                  " && (cd src && 7z a -tzip -bd ../doc.zip a.txt sub >/dev/null)");
    // With the variable unset, SHOTS is empty and the script's shot() takes no pictures.
    const char* shots = std::getenv("QV_SCREENSHOT_DIR");
    // The script ends by printing "exit=N" with the program's exit status, and prints
    // "not-pasted:NAME" for each file whose paste never showed; the checks below look for these
    // lines in its output.
    const std::string script = R"SH(
set -u
openbox >/dev/null 2>&1 &
# The window manager is up once it names itself on the root window.
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb "$PROGRAM" "$IMAGE" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do xdotool search --onlyvisible --name 'Quendravine - ' >/dev/null 2>&1 && break; sleep 0.1; done
win=$(xdotool search --name 'Quendravine - ' | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null; xdotool windowfocus --sync "$win" 2>/dev/null
shot() { [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png"; }
# The program handles clicks and keys in the order they came: a key needs no
# pause before the next input; the states checked are waited for.
k() { xdotool key --clearmodifiers "$@"; }
# Until the clipboard offers a type (its owner has taken it).
offered() { for _ in $(seq 600); do xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx "$1" && return 0; sleep 0.05; done; }
eval $(xdotool getwindowgeometry --shell "$win")
# The server moves the pointer before it clicks; --sync would wait for a
# move that never comes when the pointer is there already.
list() { xdotool mousemove $((X+700)) $((Y+450)) click 1; }

# Out: everything of the zip's root, read back by xclip in each format.
list; k ctrl+a; xdotool key --clearmodifiers ctrl+c; offered text/uri-list
xclip -o -selection clipboard -t TARGETS > targets.txt
xclip -o -selection clipboard -t text/uri-list > uris.txt
xclip -o -selection clipboard -t x-special/gnome-copied-files > gnome.txt
xclip -o -selection clipboard -t UTF8_STRING > plain.txt
# The files named go with the program's work folder: kept while it runs.
mkdir out
sed 's|^file://||; s|\r$||' uris.txt | while read -r p; do [ -n "$p" ] && cp -r "$p" out/; done

# In: one file by each format, each pasted with Ctrl+V.
# Each offer is waited for until the clipboard gives back its own text.
offer() {
  printf '%s' "$2" | xclip -i -selection clipboard -t "$1"
  for _ in $(seq 600); do [ "$(xclip -o -selection clipboard -t "$1" 2>/dev/null)" = "$2" ] && break; sleep 0.05; done
  list; k ctrl+v
}
# Until the file NAME is in the list: the paste selects what it added, so
# Ctrl+C puts it back on the clipboard, in the window's own formats (which
# xclip's offer lacks). A Ctrl+C that came while the adding dialog held the
# window is lost: it is pressed again until the window answers.
pasted() {
  for _ in $(seq 60); do
    k ctrl+c
    for _ in $(seq 20); do
      if xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx x-special/gnome-copied-files &&
         xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx text/uri-list; then
        xclip -o -selection clipboard -t text/uri-list 2>/dev/null | tr -d '\r' | grep -qx "file://.*/$1" && return 0
      fi
      sleep 0.05
    done
  done
  echo "not-pasted:$1"
}
offer text/uri-list "file://$IN/by-uri-list.txt"; pasted by-uri-list.txt
offer x-special/gnome-copied-files "$(printf 'copy\nfile://%s/by-gnome.txt' "$IN")"; pasted by-gnome.txt
offer UTF8_STRING "$IN/by-text.txt"; pasted by-text.txt
shot clipboard_pasted
before=$(stat -c %Y.%s "$IMAGE")
# Saving over the opened file asks first: Yes.
list; xdotool key --clearmodifiers ctrl+s
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine$' >/dev/null 2>&1 && break; sleep 0.1; done
shot clipboard_save_question; xdotool key --clearmodifiers alt+y
for _ in $(seq 600); do [ "$(stat -c %Y.%s "$IMAGE")" != "$before" ] && break; sleep 0.1; done
# The saved title (no "*") tells the save has ended.
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine - .*[^*]$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key --clearmodifiers alt+F4
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo still-running; kill $pid; }
wait $pid; echo "exit=$?"
)SH";
    // The script is run from home, so targets.txt, uris.txt, gnome.txt, plain.txt and out are
    // written beside doc.zip.
    qvtest::WriteFileText(home / "run.sh", script);
    // HOME, TMPDIR, the config folders and XDG_RUNTIME_DIR (made mode 700) all point inside the
    // temporary home, so the run neither reads nor leaves anything outside it; stderr is merged so
    // a failure message shows everything.
    const std::string command =
        "cd " + ShellQuote(home.path()) + " && mkdir -p config run tmp && chmod 700 run && TMPDIR=" +
        ShellQuote(home / "tmp") + " HOME=" + ShellQuote(home.path()) + " QV_CONFIG_DIR=" + ShellQuote(home / "config") +
        " XDG_RUNTIME_DIR=" + ShellQuote(home / "run") + " XDG_CONFIG_HOME=" + ShellQuote(home / "xdg") +
        " IMAGE=" + ShellQuote(home / "doc.zip") + " IN=" + ShellQuote(home / "in") +
        " SHOTS=" + ShellQuote(shots ? shots : "") +
        " PROGRAM=" + ShellQuote(std::string(QV_PROGRAM_DIR) + "/quendravine") +
        " " + qvtest::UnderX() + "bash run.sh 2>&1";
    const qvtest::CommandResult result = qvtest::Run(command);
    // The script prints "exit=0" only when the program closed by itself on Alt+F4 and returned 0;
    // a program that had to be killed gives another status.
    EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("not-pasted:"), std::string::npos) << result.output;

    // Out: the three formats name the same files, written out as they are in the zip.
    const std::string targets = Text(home / "targets.txt");
    for (const char* format : {"text/uri-list", "x-special/gnome-copied-files"})
        EXPECT_NE(targets.find(format), std::string::npos) << format << "\n" << targets;
    const std::string uris = Text(home / "uris.txt");
    // The first URI must start the text, so the folder derived from it below is a real path.
    ASSERT_EQ(uris.rfind("file://", 0), 0u) << uris;
    const std::string first = uris.substr(7, uris.find_first_of("\r\n") - 7);
    // From the example, folder is "/tmp/h/w", the directory the program put the copied items in.
    const std::string folder = first.substr(0, first.rfind('/'));
    // The script copied each path named by the URI list into out while the program still ran, so
    // equality with src shows the files named hold what the zip holds.
    qvtest::RunOk("diff -r " + ShellQuote(home / "out") + " " + ShellQuote(home / "src"));
    // The GNOME format must be "copy" on its own line followed by URIs in that same folder.
    EXPECT_EQ(Text(home / "gnome.txt").rfind("copy\nfile://" + folder + "/", 0), 0u);
    const std::string plain = Text(home / "plain.txt");
    EXPECT_EQ(plain.rfind(folder + "/", 0), 0u) << plain;
    EXPECT_NE(plain.find(folder + "/sub"), std::string::npos) << plain;

    // In: the saved zip passes 7z's test and holds the pasted files beside the old ones.
    qvtest::RunOk("7z t " + ShellQuote(home / "doc.zip"));
    // want is src plus the three pasted files at its root; extracting the saved zip must give
    // exactly that, so the old entries are kept and each paste landed at the zip's root.
    qvtest::RunOk("cd " + ShellQuote(home.path()) + " && mkdir want got && cp -r src/. want/ && cp in/* want/ && "
                  "7z x -bd -ogot doc.zip >/dev/null && diff -r want got");
}

}  // namespace
