// Drag and drop between the window and another toolkit's program (a GTK
// window run by python3-gi) over the real X drag-and-drop protocol under Xvfb
// (openbox, xdotool moving the mouse): a file dragged from GTK onto the file
// list is added to the zip; everything of the list dragged onto the GTK
// window arrives there as files equal to the zip's tree (`diff -r`); the zip
// saved with Ctrl+S passes `7z t` and extracts to the expected tree.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

// The other toolkit's side.
const char* const kOtherProgram = R"PY(
# Another toolkit's side of a drag: a button that drags the files named on
# the command line, and a field that copies what is dropped on it into OUT.
# Both sides print what the other program answered, for the test to wait on:
# the dragging button each target window and action its drag was given, the
# field each position it was told of (and answered).
import os
import shutil
import sys
from urllib.parse import unquote, urlparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: F401 (GdkX11 gives windows their X id)

out, uris = sys.argv[1], sys.argv[2:]


def received(widget, context, x, y, data, info, time):
    for uri in data.get_uris():
        path = unquote(urlparse(uri).path)
        target = os.path.join(out, os.path.basename(path))
        (shutil.copytree if os.path.isdir(path) else shutil.copy)(path, target)
        print("dropped", uri, flush=True)


def begun(widget, context):
    last = [None]

    def answered():
        dest = context.get_dest_window()
        copy = context.get_selected_action() & Gdk.DragAction.COPY
        state = "status %d %s" % (dest.get_xid() if dest else 0, "copy" if copy else "none")
        if state != last[0]:
            last[0] = state
            print(state, flush=True)
        return True

    watch = GLib.timeout_add(20, answered)
    widget.connect("drag-end", lambda w, c: GLib.source_remove(watch))


def moved(widget, context, x, y, time):
    print("over", flush=True)
    return True


window = Gtk.Window(title="other toolkit")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
source = Gtk.Button(label="drag me")
source.set_size_request(200, 80)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.connect("drag-data-get", lambda w, c, data, i, t: data.set_uris(uris))
source.connect("drag-begin", begun)
field = Gtk.Label(label="drop here")
field.set_size_request(200, 120)
field.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
field.drag_dest_add_uri_targets()
field.connect("drag-data-received", received)
field.connect("drag-motion", moved)
box.pack_start(source, False, False, 0)
box.pack_start(field, True, True, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
)PY";

// Runs inside the X session: it waits for openbox, the window with IMAGE and the GTK program each
// to appear, polling up to 600 times at 0.1 s, then drags the GTK button's file onto the list and
// waits for the "*" title. It then selects the whole list and drags it onto the GTK field, which
// copies into GOT. Three "dropped" lines mean a.txt, sub and dropped.txt have all arrived. Last it
// saves with Ctrl+S, answers the overwrite question with Alt+Y and closes with Alt+F4. It ends by
// printing "exit=" with the window program's status.
const char* const kScript = R"SH(
set -u
openbox >/dev/null 2>&1 &
# The window manager is up once it names itself on the root window.
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
QT_QPA_PLATFORM=xcb "$PROGRAM" "$IMAGE" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do xdotool search --name 'Quendravine - ' >/dev/null 2>&1 && break; sleep 0.1; done
/usr/bin/python3 other.py "$GOT" "file://$IN/dropped.txt" > other.log 2>&1 &
opid=$!
for _ in $(seq 600); do xdotool search --onlyvisible --name 'other toolkit' >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 600); do xdotool search --onlyvisible --name 'Quendravine - ' >/dev/null 2>&1 && break; sleep 0.1; done
win=$(xdotool search --name 'Quendravine - ' | head -1)
other=$(xdotool search --name 'other toolkit' | head -1)
xdotool windowmove --sync "$other" 0 0
shot() { [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png"; }
# drag FROM_X FROM_Y TO_X TO_Y SHOT READY: pressed, moved in steps, then
# moved a pixel to and fro over the target until READY (a command) says the
# target's answer has reached the dragging program, and let go. Each program
# handles the press and the moves in the order they came; a move made while
# the dragging program still waits for the target's answer to the last one is
# not passed on, hence the moves over the target.
drag() {
  xdotool mousemove --sync $1 $2 mousedown 1
  for i in $(seq 1 20); do xdotool mousemove --sync $(($1 + ($3-$1)*i/20)) $(($2 + ($4-$2)*i/20)); done
  for i in $(seq 600); do $6 && break; xdotool mousemove --sync $(($3 + 2 + i % 2)) $(($4 + 3)); sleep 0.05; done
  $6 || echo "no-answer:$5"
  shot "$5"; xdotool mouseup 1
}
# In: the button's last answer came from the window's list.
window_accepts() { [ "$(grep '^status' other.log | tail -1)" = "status $win copy" ]; }
# Out: the field was told of two positions: it answered the first before it
# read the second, so the window has that answer before the button's release.
field_answered() { [ "$(grep -c '^over' other.log)" -ge $((overs + 2)) ]; }
eval $(xdotool getwindowgeometry --shell "$other"); ox=$X; oy=$Y
eval $(xdotool getwindowgeometry --shell "$win")
# In: the other toolkit's file dropped on the file list.
drag $((ox+60)) $((oy+30)) $((X+700)) $((Y+450)) dnd_drop_in window_accepts
# The dropped file changed the document: its title gets the "*".
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine - .*\*$' >/dev/null 2>&1 && break; sleep 0.1; done
# Out: everything of the list dragged onto the other toolkit's field. The
# click and Ctrl+A are handled in order before the drag's press. The pointer
# may be on that spot already, where --sync would wait for a move that never
# comes: one xdotool moves and clicks in order without it.
xdotool mousemove $((X+700)) $((Y+450)) click 1; xdotool key --clearmodifiers ctrl+a
overs=$(grep -c '^over' other.log)
drag $((X+250)) $((Y+120)) $((ox+60)) $((oy+130)) dnd_drag_out field_answered
for _ in $(seq 600); do [ "$(grep -c dropped other.log)" -ge 3 ] && break; sleep 0.1; done
kill $opid
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool mousemove --sync $((X+700)) $((Y+450)) click 1
xdotool key --clearmodifiers ctrl+s
# The question whether to overwrite the archive, then the saved title: each
# polled, as a loaded machine takes its time over both.
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool key --clearmodifiers alt+y
for _ in $(seq 600); do xdotool search --onlyvisible --name '^Quendravine - .*[^*]$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool key --clearmodifiers alt+F4
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo still-running; kill $pid; }
wait $pid; echo "exit=$?"
)SH";

// Drives the real program and a GTK program by mouse and keys in one shell script, then checks
// what crossed in each direction with diff and 7z.
TEST(DragAndDropUnderX, FilesDroppedFromAndDraggedToAnotherToolkit) {
    // Each `command -v` fails on a missing tool and the python line fails without GTK 3 bindings,
    // so a non-zero exit stops the test here with the message below.
    ASSERT_EQ(qvtest::Run("command -v Xvfb && command -v xdotool && command -v openbox && command -v 7z && "
                          "command -v import && /usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                          "from gi.repository import Gtk\"")
                  .exitCode,
              0)
        << "Xvfb, xdotool, openbox, 7z, ImageMagick and python3-gi with GTK 3 are needed";
    // Everything the run touches lives under this folder: sources, zip, scripts, configuration,
    // runtime folder, the GTK side's output and its log.
    qvtest::TempDir home;
    // The zip is built from inside src, so a.txt and sub stand at its top level, as in the list
    // the drag-out copies from; in/dropped.txt is what the GTK button drags in.
    qvtest::RunOk("cd " + ShellQuote(home.path()) +
                  " && mkdir -p src/sub in got && seq 1 3000 > src/a.txt && echo c > src/sub/c.txt"
                  " && echo dropped > in/dropped.txt && (cd src && 7z a -tzip -bd ../doc.zip a.txt sub >/dev/null)");
    // The script starts it as other.py relative to home, so it must be written here before the
    // script runs.
    qvtest::WriteFileText(home / "other.py", kOtherProgram);
    qvtest::WriteFileText(home / "run.sh", kScript);
    // Unset gives an empty SHOTS, and the script's shot() then takes no pictures.
    const char* shots = std::getenv("QV_SCREENSHOT_DIR");
    // HOME, TMPDIR, the XDG folders and QV_CONFIG_DIR all point into home, so neither program
    // reads or writes the user's settings. The runtime folder is made mode 700 because the XDG
    // runtime folder must belong to its user alone. The script reads IMAGE, IN, GOT, SHOTS and
    // PROGRAM from this environment.
    const std::string command =
        "cd " + ShellQuote(home.path()) + " && mkdir -p config run tmp && chmod 700 run && TMPDIR=" +
        ShellQuote(home / "tmp") + " HOME=" + ShellQuote(home.path()) + " QV_CONFIG_DIR=" + ShellQuote(home / "config") +
        " XDG_RUNTIME_DIR=" + ShellQuote(home / "run") + " XDG_CONFIG_HOME=" + ShellQuote(home / "xdg") +
        " IMAGE=" + ShellQuote(home / "doc.zip") + " IN=" + ShellQuote(home / "in") + " GOT=" + ShellQuote(home / "got") +
        " SHOTS=" + ShellQuote(shots ? shots : "") +
        " PROGRAM=" + ShellQuote(std::string(QV_PROGRAM_DIR) + "/quendravine") +
        " " + qvtest::UnderX() + "bash run.sh 2>&1";
    // Stderr is joined to stdout, so the output carries the script's own markers and any shell
    // errors.
    const qvtest::CommandResult result = qvtest::Run(command);
    // "exit=0" appears only when the window program, closed by Alt+F4 or killed after about 60 s,
    // returned status 0.
    EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
    // drag() prints "no-answer:" with the drag's name when its READY check never passed, which
    // means the drop happened before the target's answer reached the dragging program.
    EXPECT_EQ(result.output.find("no-answer:"), std::string::npos) << result.output;

    // The expected tree is the original sources plus the file dragged in, which is what the zip
    // must hold after the first drag.
    qvtest::RunOk("cd " + ShellQuote(home.path()) + " && mkdir want && cp -r src/. want/ && cp in/dropped.txt want/");
    // Out: what the other toolkit received, as the zip holds it (the dropped file included).
    qvtest::RunOk("diff -r " + ShellQuote(home / "got") + " " + ShellQuote(home / "want"));
    // In: the saved zip.
    qvtest::RunOk("7z t " + ShellQuote(home / "doc.zip"));
    // The saved zip, extracted afresh, must equal that tree too, so the dropped file survived the
    // save and nothing else changed.
    qvtest::RunOk("cd " + ShellQuote(home.path()) + " && 7z x -bd -oback doc.zip >/dev/null && diff -r want back");
}

}  // namespace
