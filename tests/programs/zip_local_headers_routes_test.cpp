// A zip whose first local header gives other sizes than its central directory
// (one byte of the folder entry "sub/"'s packed size): every route (zarn list
// and extract, a command file, the file manager's "Extract here", the virtual
// drive) lists and extracts what unzip extracts, tells the damage and fails,
// where it once listed "sub/" alone and succeeded. A sound zip succeeds on
// each.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Builds a small tree, zips it, flips one bit of the first local header's packed-size field (the
// assertion checks that this header names "sub/"), and checks that unzip still rebuilds the tree.
// It then runs one generated shell script that drives every route over the damaged zip (m) and the
// sound one (z). Each route prints a "name route=status" marker or a "-diff=same" line. The test
// searches the merged output, and two saved output files, for the exit codes, the tree comparisons
// and the exact damage message.
const std::string kPrograms = QV_PROGRAM_DIR;

TEST(ZipLocalHeaderRoutes, ListExtractCommandFileAndDriveReadWhatUnzipReads) {
    qvtest::TempDir dir;
    // unzip must exit with status 1 and still produce a tree identical to src, so ref serves as
    // the expected tree for both zips. 7z's test of m.zip must fail.
    qvtest::RunOk("cd " + dir.path() + " && mkdir -p src/sub/deep && cd src && printf 'hello\\n' > a.txt"
                  " && seq 1 3000 > sub/b.txt && seq 1 50 > sub/deep/c.txt && head -c 5000 /dev/urandom > sub/r.bin"
                  " && zip -qr -X ../z.zip sub a.txt && cd .. && python3 -c \"b=bytearray(open('z.zip','rb').read());"
                  "assert b[30:34]==b'sub/';b[18]^=1;open('m.zip','wb').write(b)\""
                  " && mkdir ref && (unzip -qq m.zip -d ref >/dev/null 2>&1; test $? -eq 1) && diff -r src ref"
                  " && ! 7z t m.zip >/dev/null 2>&1");
    // The drive route needs a private mount namespace and a readable /dev/fuse character device.
    // Without them the script skips it, and its expected lines are never added.
    const bool drive = qvtest::Run("unshare --mount --propagation private true").exitCode == 0 &&
                       qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode == 0;
    // Inside the drive block, "$0" is the program folder passed as bash's first argument. listvd
    // is polled up to 600 times, 0.1 s apart, until the background helper answers. The first
    // "Drive [X:]" letter is then taken as the mount point.
    const std::string script = dir / "run.sh";
    qvtest::WriteFileText(script, R"(
set -u
P=")" + kPrograms + R"("
cd ")" + dir.path() + R"("
export XDG_RUNTIME_DIR="$PWD/run" QV_CONFIG_DIR="$PWD/config" TZ=UTC
mkdir -p "$XDG_RUNTIME_DIR" config; chmod 700 "$XDG_RUNTIME_DIR"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[Software\\Quendravine]\r\n"Install_Dir"="%s"\r\n' "$P" \
  > config/user.reg
for z in m z; do
  "$P/zarn" list $PWD/$z.zip / -r </dev/null > $z.list; echo "$z list=$?"
  "$P/zarn" extract $PWD/$z.zip / -od $PWD/$z.out </dev/null > $z.extract; echo "$z extract=$?"
  diff -r ref $z.out && echo "$z extract-diff=same"
  printf -- '-c OPEN %s\n-c EXTRACT_TO %s\n-c EXIT\n' $PWD/$z.zip $PWD/$z.pf > $z.cmd
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$P/zarn" -pf $PWD/$z.cmd </dev/null > $z.pfout 2>&1
  echo "$z pf=$?"
  diff -r ref $z.pf && echo "$z pf-diff=same"
  # The file manager's "Extract here", with no display: qvshell waits for the program.
  mkdir -p shell$z && cp $z.zip shell$z/
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$P/qvshell" --invoke extract-here -- shell$z/$z.zip \
    </dev/null > $z.shout 2>&1 && echo "$z shell=0" || echo "$z shell=failed"
  rm shell$z/$z.zip; diff -r ref shell$z && echo "$z shell-diff=same"
done
cat m.list
if [ ")" + std::string(drive ? "1" : "0") + R"(" = 1 ]; then
  unshare --mount --propagation private bash -c '
    "$0/qvhelper" & H=$!
    for i in $(seq 600); do "$0/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
    "$0/zarn" setvdnum 1 </dev/null >/dev/null
    L=$("$0/zarn" listvd </dev/null | sed -n "s/^Drive \[\([A-Z]\):\].*/\1/p" | head -n 1)
    D="$XDG_RUNTIME_DIR/quendravine/drives/$L"
    "$0/zarn" mount $PWD/m.zip $L: </dev/null; echo "mount=$?"
    diff -r ref "$D" && echo drive-diff=same
    "$0/zarn" unmount $L: </dev/null >/dev/null; echo "unmount=$?"
    kill $H; wait $H' "$P"
fi
)");
    // stderr is merged into the output so that messages printed by the list, extract and mount
    // routes can be matched.
    const qvtest::CommandResult r = qvtest::Run("timeout 300 bash " + script + " 2>&1");
    const std::string& out = r.output;
    const std::string damage = "The local header of \"sub/\" (at byte 0) gives other sizes than the central directory: "
                               "read with the central directory's sizes, as unzip reads it.";
    // m's routes exit with 255 but still extract exactly ref. The four file names come from cat
    // m.list, which shows the damaged zip lists every entry and not "sub/" alone.
    std::vector<std::string> expected = {
        "m list=255", "m extract=255", "m extract-diff=same", "m pf=255", "m pf-diff=same", "m shell=failed",
        "m shell-diff=same", "z list=0", "z extract=0", "z extract-diff=same", "z pf=0", "z pf-diff=same", "z shell=0",
        "z shell-diff=same",
        dir / "m.zip" + ": Error found while reading the directory structure.\n",
        dir / "m.zip" + ": " + damage, "r.bin", "c.txt", "a.txt", "b.txt"};
    if (drive) {
        expected.push_back(dir / "m.zip" + ": The image was mounted with damage: " + damage + "\nmount=255");
        expected.push_back("drive-diff=same");
        expected.push_back("unmount=0");
    }
    // Each expectation is a substring search, so the order of the lines is not checked.
    for (const std::string& e : expected) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
    // The command-file and shell routes write only to these files, so their damage message is
    // checked by reading them back.
    for (const char* said : {"m.pfout", "m.shout"})
        EXPECT_NE(qvtest::RunOk("cat " + (dir / said)).find(damage), std::string::npos) << said;
}

}  // namespace
