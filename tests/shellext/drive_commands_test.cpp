// The drive commands of the menu end to end, as root in a private mount
// namespace: the helper serves the drives, qvshell mounts an image through
// the window program's mount helper mode and unmounts it through the drive
// channel (a drive a program works in is refused, naming it); the menu follows what is mounted, on a drive's own folder the
// image is picked in the file chooser, and an encrypted archive's password is
// asked in the password dialog.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

const std::string kPrograms = QV_PROGRAM_DIR;

// The whole check runs as one shell script, so each step's outcome is read back from its printed
// output rather than asserted as it happens.
TEST(ShellDriveCommands, MountAndUnmountFromTheMenu) {
    // Both probes must pass: unshare must be able to make a namespace with private propagation,
    // and /dev/fuse must be a readable character device for the helper to serve drives; without
    // either the test is skipped, not failed.
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    qvtest::TempDir dir;
    // The source tree pairs a short text file with 200000 random bytes in a subfolder, so the
    // later diff -r checks a nested folder and content that cannot match by chance.
    qvtest::RunOk("mkdir -p " + (dir / "src/sub") + " && cd " + (dir / "src") +
                  " && head -c 200000 /dev/urandom > sub/b.bin && printf hi > a.txt");
    // With -J and -r, xorriso keeps the names and layout of src as they are, so the mounted drive
    // can be compared with src directly.
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    const std::string script = dir / "run.sh";
    // The steps rely on their order: the helper must answer zarn listvd before setvdnum sets one
    // drive, and that drive's folder, D, is reused by every later mount, unmount and menu query.
    // Without set -e a failing step does not stop the script, and each step prints its status as
    // name=value for the search below.
    qvtest::WriteFileText(script, R"(
set -u
P=")" + kPrograms + R"("
export XDG_RUNTIME_DIR=")" + (dir / "run") + R"(" QV_CONFIG_DIR=")" + (dir / "config") + R"("
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
"$P/qvhelper" & H=$!
for i in $(seq 600); do "$P/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
"$P/zarn" setvdnum 1 </dev/null >/dev/null; echo "setvdnum=$?"
D="$XDG_RUNTIME_DIR/quendravine/drives/D"
cd ")" + dir.path() + R"("
"$P/qvshell" --menu -- t.iso | grep -F '[mount-0]'
"$P/qvshell" --invoke mount-0 -- t.iso; echo "mount=$?"
diff -r "$D" src && echo diff=same
# A program working in the drive keeps it mounted: the unmount from the menu
# says so and who holds it, as zarn does, and fails.
(cd "$D" && exec sleep 300) & S=$!
for i in $(seq 600); do c=$(readlink /proc/$S/cwd); [ "$c" = "$D" ] && break; sleep 0.1; done
"$P/qvshell" --invoke unmount -- "$D" 2>&1 | sed 's/^/busy: /'; echo "busyunmount=${PIPESTATUS[0]}"
kill $S; wait $S 2>/dev/null
"$P/qvshell" --menu -- t.iso | grep -F '[mount-0]'
"$P/qvshell" --menu -- "$D" | grep -F 'Unmount Drive'
"$P/qvshell" --invoke unmount -- "$D"; echo "unmount=$?"
mountpoint -q "$D"; echo "mountpoint=$?"
"$P/qvshell" --menu -- "$D" | grep -F 'Unmount Drive'
# A mount that fails says why (here on standard error, there being no
# display) and exits non-zero.
head -c 100000 /dev/urandom > bad.iso
"$P/qvshell" --invoke mount-0 -- bad.iso 2>&1 | sed 's/^/bad: /'; echo "badmount=${PIPESTATUS[0]}"
# On the drive's own folder the image is chosen in the file chooser, typed
# as a person would under Xvfb. qvshell ends with the window program's
# mount, so the mounted file is there once it has ended.
export P D
QT_QPA_PLATFORM=xcb )" + qvtest::UnderX("1280x800x24") + R"(sh -c '
"$P/qvshell" --invoke mount-drive -- "$D" & Q=$!
# Until the chooser is mapped: then it takes the focus and the keys.
for i in $(seq 600); do W=$(xdotool search --onlyvisible --name "^Quendravine$" | head -1); [ -n "$W" ] && break; sleep 0.1; done
[ -n "$W" ] || kill $Q
xdotool windowfocus --sync "$W" type --delay 10 ")" + (dir / "t.iso") + R"("
xdotool key --window "$W" Return
wait $Q; echo "chooser=$?"'
diff -r "$D" src && echo chosen=same
# An encrypted archive asks its password in the window program's dialog on
# the display, not on a console nobody sees; typed there, the mount goes on,
# and qvshell ends with it.
mkdir secret && printf hidden > secret/secret.txt && (cd secret && 7z a -bd -pQv7pw -mhe=on ../enc.7z . >/dev/null)
QT_QPA_PLATFORM=xcb )" + qvtest::UnderX("1280x800x24") + R"(sh -c '
"$P/qvshell" --invoke mount-0 -- enc.7z & Q=$!
for i in $(seq 600); do W=$(xdotool search --onlyvisible --name "^Password$" | head -1); [ -n "$W" ] && break; sleep 0.1; done
[ -n "$W" ] && echo asked=dialog || kill $Q
xdotool windowfocus --sync "$W" type --delay 10 Qv7pw
xdotool key Return
wait $Q; echo "encrypted=$?"'
cat "$D/secret.txt"; echo
kill $H; wait $H; echo "helper=$?"
)");
    // timeout 300 bounds the whole script, including the waits on Xvfb windows, and 2>&1 folds
    // standard error into the output, so messages written there can be matched too.
    const qvtest::CommandResult r = qvtest::Run("timeout 300 unshare --mount --propagation private bash " + script + " 2>&1");
    const std::string& out = r.output;
    // Each piece is looked for anywhere in the output; a piece spanning several lines also pins
    // their order, e.g. the mount-0 menu line, then mount=0, then diff=same. The value 255 is
    // qvshell's status as read through PIPESTATUS, past the sed in the pipe.
    for (const std::string& expected : std::vector<std::string>{
             // The window program's own word on a mount that worked is not shown.
             "setvdnum=0", "  Mount Archive to Drive [D:] <No media>  [mount-0]\nmount=0\ndiff=same\n",
             "busy: Unmount failed.\n", "is in use by: sleep (", "busyunmount=255\n",
             "bad: " + (dir / "bad.iso") + ": The archive is invalid or unsupported.\nbad: Mount failed.\nbadmount=255\n",
             "  Mount Archive to Drive [D:] " + (dir / "t.iso") + "  [mount-0]\n",
             "  Unmount Drive [D:]  [unmount]\nunmount=0\nmountpoint=32\n  Unmount Drive [D:]  [unmount-empty] grayed\n",
             "chooser=0", "chosen=same", "asked=dialog\nencrypted=0\nhidden\n",
             "helper=0"}) {
        // The full output follows the missing piece, since one failed step usually explains later
        // ones.
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
}

}  // namespace
