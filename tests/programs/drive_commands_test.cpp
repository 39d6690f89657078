// The drive commands end to end, as root in a private mount namespace: the
// helper serves a real FUSE mount, checked with findmnt, diff, getfattr and
// mountpoint; a program working inside the drive keeps it mounted.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

const std::string kPrograms = QV_PROGRAM_DIR;

TEST(DriveCommands, MountListReadUnmount) {
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir -p " + (dir / "src/sub") + " && cd " + (dir / "src") +
                  " && head -c 200000 /dev/urandom > sub/b.bin && printf hi > a.txt");
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    qvtest::RunOk("cd " + (dir / "src") + " && 7z a -ps3cret -mhe=on " + (dir / "locked.7z") + " . >/dev/null");
    // A tar whose hard link's target was deleted from it (tar x cannot make
    // the link): the drive once served the link as an empty file and said
    // "Mount successfully.".
    qvtest::RunOk("mkdir -p " + (dir / "n") + " && cd " + (dir / "n") + " && printf data > gone && ln gone link"
                  " && printf kept > kept.txt && tar -cf ../nowhere.tar gone link kept.txt && tar --delete -f"
                  " ../nowhere.tar gone && mkdir x && ! tar -C x -xf ../nowhere.tar 2>/dev/null");
    const std::string script = dir / "run.sh";
    qvtest::WriteFileText(script, R"(
set -u
P=")" + kPrograms + R"("
export XDG_RUNTIME_DIR=")" + (dir / "run") + R"("
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
"$P/qvhelper" & H=$!
for i in $(seq 600); do "$P/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
"$P/zarn" setvdnum 2 </dev/null >/dev/null; echo "setvdnum=$?"
# The virtual drives follow the machine's optical drives, if it has any.
L=$("$P/zarn" listvd </dev/null | sed -n 's/^Drive \[\([A-Z]\):\].*/\1/p' | head -n 1)
echo "first=$L"
D="$XDG_RUNTIME_DIR/quendravine/drives/$L"
"$P/zarn" mount ")" + (dir / "t.iso") + R"(" $L: </dev/null | tail -c 20; echo " mount=$?"
"$P/zarn" listvd </dev/null | grep Drive
findmnt -n -o FSTYPE "$D"
diff -r "$D" ")" + (dir / "src") + R"(" && echo diff=same
getfattr --only-values -n user.quendravine.mount "$D"; echo
B="$XDG_RUNTIME_DIR/busy.txt"
(cd "$D/sub" && S=$BASHPID && "$P/zarn" unmount $L: </dev/null > "$B"; echo "busy:"; grep -A1 failed "$B";
 grep -c '^Drive\['"$L"':\] is in use by: .*bash ('"$BASHPID"')' "$B"
 # Every verb that leaves the busy drive as it was says so, and whose it is.
 for verb in "unmount all" "mount )" + (dir / "t.iso") + R"( $L:" "setvdnum 0"; do
   "$P/zarn" $verb </dev/null > "$B"; rc=$?
   lead=$(grep -A1 -e failed -e "cannot be set" "$B" | tr '\n' '|')
   named=$(grep -c '^Drive\['"$L"':\] is in use by: .*bash ('"$S"')' "$B")
   printf '%s: %s %s|%s\n' "$verb" "$rc" "$lead" "$named"
 done)
"$P/zarn" mount ")" + (dir / "t.iso") + R"(" Q: </dev/null; echo "gone=$?"
"$P/zarn" unmount $L: </dev/null | tail -c 22; echo " unmount=$?"
# A password archive: the password goes along to the helper, which reads
# the files with it; a wrong one mounts nothing.
"$P/zarn" mount ")" + (dir / "locked.7z") + R"(" $L: -password wrong </dev/null | tail -c 14; echo " wrong=$?"
"$P/zarn" mount ")" + (dir / "locked.7z") + R"(" $L: -password s3cret </dev/null | tail -c 20; echo " locked=$?"
diff -r "$D" ")" + (dir / "src") + R"(" && echo locked-diff=same
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-locked=$?"
# An encrypted image of the program's own: once its drive is gone no copy of
# its password stays in the helper's memory (its writable mappings, as a
# core dump would hold them), in any encoding. (The 7-Zip library keeps the
# keys of the 7z archive above in a cache of its own, for the process's life.)
"$P/zarn" convert ")" + (dir / "t.iso") + R"(" -o ")" + (dir / "s.daa") + R"(" -setpassword Qv8dRiVe </dev/null >/dev/null
"$P/zarn" mount ")" + (dir / "s.daa") + R"(" $L: -password Qv8dRiVe </dev/null | tail -c 20; echo " daa=$?"
diff -r "$D" ")" + (dir / "src") + R"(" && echo daa-diff=same
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-daa=$?"
python3 -c '
import sys
pid, secret = sys.argv[1], sys.argv[2]
forms = [secret.encode(), secret.encode("utf-16-le")]
found = 0
with open("/proc/%s/maps" % pid) as maps, open("/proc/%s/mem" % pid, "rb", 0) as mem:
    for line in maps:
        f = line.split()
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        if not f[1].startswith("rw") or hi - lo > (1 << 28):
            continue
        try:
            mem.seek(lo)
            data = mem.read(hi - lo)
        except OSError:
            continue
        found += sum(data.count(x) for x in forms)
print("password-copies=%d" % found)
' "$H" Qv8dRiVe
mountpoint -q "$D"; echo "mountpoint=$?"
"$P/zarn" mount ")" + (dir / "nowhere.tar") + R"(" $L: </dev/null; echo "damaged=$?"
cat "$D/kept.txt"; echo " kept=$?"
cat "$D/link" 2>&1; echo "link=$?"
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-damaged=$?"
"$P/zarn" unmount Q: </dev/null | grep -c "is not a virtual drive"
kill $H; wait $H; echo "helper=$?"
)");
    const qvtest::CommandResult r = qvtest::Run("timeout 120 unshare --mount --propagation private bash " + script);
    const std::string& out = r.output;
    const size_t first = out.find("first=");
    ASSERT_NE(first, std::string::npos) << out;
    const char letter = out[first + 6];
    ASSERT_TRUE(letter >= 'A' && letter < 'Z') << out;
    const std::string d(1, letter);
    const std::string e(1, char(letter + 1));
    for (const std::string& expected : std::vector<std::string>{"setvdnum=0", "Mount successfully.\n mount=0", "Drive [" + d + ":] " + (dir / "t.iso"), "Drive [" + e + ":] <No media>",
          "fuse.quendravine", "diff=same", (dir / "t.iso") + "\n", "busy:\nUnmount failed.\n\n1\n",
          "unmount all: 255 Unmount failed.|||1\n", "mount " + (dir / "t.iso") + " " + d + ":: 255 Mount failed.|||1\n",
          "setvdnum 0: 255 The number of virtual drives cannot be set to 0.|||1\n",
          "Mount failed.\n\nDrive[Q:] is not a virtual drive created by Quendravine.\ngone=255",
          "Unmount successfully.\n unmount=0", "mountpoint=32", "Mount failed.\n wrong=", "Mount successfully.\n locked=0",
          "locked-diff=same", "unmount-locked=0", "Mount successfully.\n daa=0", "daa-diff=same", "unmount-daa=0",
          "password-copies=0", "helper=0",
          (dir / "nowhere.tar") + ": The image was mounted with damage: \"link\" is a hard link to \"gone\", which is "
              "not in the archive: it has no data.\ndamaged=255",
          "kept kept=0", "Input/output error\nlink=1", "unmount-damaged=0"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
}

// Another mount namespace made while a drive is mounted (a sandbox, a
// service) holds a copy of its mount: the unmount still ends in bounded time,
// the copies fail with an error instead of waiting on the helper, the
// helper's serving threads end and the next request is served.
TEST(DriveCommands, AnUnmountEndsTheCopiesInOtherNamespaces) {
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir -p " + (dir / "src") + " && printf hi > " + (dir / "src/a.txt"));
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    const std::string script = dir / "run.sh";
    qvtest::WriteFileText(script, R"SH(
set -u
P=")SH" + kPrograms + R"SH("
export XDG_RUNTIME_DIR=")SH" + (dir / "run") + R"SH("
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
"$P/qvhelper" & H=$!
for i in $(seq 600); do "$P/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
"$P/zarn" setvdnum 1 </dev/null >/dev/null
L=$("$P/zarn" listvd </dev/null | sed -n 's/^Drive \[\([A-Z]\):\].*/\1/p' | head -n 1)
D="$XDG_RUNTIME_DIR/quendravine/drives/$L"
# The same unmount with no copy, then with a few and with many copies.
for round in 0 3 20; do
  before=$(ls /proc/$H/task | wc -l)
  "$P/zarn" mount ")SH" + (dir / "t.iso") + R"SH(" $L: </dev/null >/dev/null; echo "mount$round=$?"
  # Namespaces made now each hold a copy of the drive's mount.
  S=""; C=""
  for i in $(seq $round); do unshare --mount --propagation private sleep 25 & S="$S $!"; done
  G="$XDG_RUNTIME_DIR/go$round"; O="$XDG_RUNTIME_DIR/copy$round"
  if [ $round -gt 0 ]; then
    mkfifo "$G"
    unshare --mount --propagation private sh -c 'cat "$1/a.txt"; echo " before=$?"; read x < "$2"; cat "$1/a.txt" 2>&1; echo "after=$?"' sh "$D" "$G" > "$O" &
    C=$!
    for i in $(seq 200); do grep -q before= "$O" && break; sleep 0.05; done
  fi
  T0=$(date +%s%N)
  timeout 15 "$P/zarn" unmount $L: </dev/null | tail -c 22; echo " unmount$round=$?"
  T1=$(date +%s%N)
  echo "unmount with $round copies took $(( (T1 - T0) / 1000000 )) ms"
  if [ $round -gt 0 ]; then
    echo go > "$G"; wait $C
    sed "s/^/copy$round: /" "$O"
  fi
  mountpoint -q "$D"; echo "mountpoint$round=$?"
  timeout 10 "$P/zarn" listvd </dev/null | grep -c "Drive \[$L:\] <No media>" | sed "s/^/next$round=/"
  for i in $(seq 100); do [ "$(ls /proc/$H/task | wc -l)" -le "$before" ] && break; sleep 0.05; done
  [ "$(ls /proc/$H/task | wc -l)" -le "$before" ]; echo "threads$round=$?"
  [ -n "$S" ] && kill $S && wait $S 2>/dev/null
done
kill $H; wait $H; echo "helper=$?"
)SH");
    const qvtest::CommandResult r = qvtest::Run("timeout 120 unshare --mount --propagation private bash " + script);
    const std::string& out = r.output;
    std::printf("%s", out.c_str());
    for (const char* round : {"0", "3", "20"}) {
        const std::string n = round;
        for (const std::string& expected :
             std::vector<std::string>{"mount" + n + "=0", "Unmount successfully.\n unmount" + n + "=0",
                                      "mountpoint" + n + "=32", "next" + n + "=1", "threads" + n + "=0"}) {
            EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
        }
    }
    // A copy read before the unmount; after it, it fails instead of waiting.
    for (const char* round : {"3", "20"}) {
        const std::string n = round;
        for (const std::string& expected :
             std::vector<std::string>{"copy" + n + ": hi before=0",
                                      "copy" + n + ": cat: " + (dir / "run/quendravine/drives/"),
                                      "copy" + n + ": after=1"})
            EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
    EXPECT_NE(out.find("helper=0"), std::string::npos) << out;
}

}  // namespace
