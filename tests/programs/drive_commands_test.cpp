// The drive commands end to end, as root in a private mount namespace: the
// helper serves a real FUSE mount, checked with findmnt, diff, getfattr and
// mountpoint; a program working inside the drive keeps it mounted, and so does
// a mount that fails. A helper
// that stops answering holds none of our programs, and a wrong password of a
// zip made by zip -P is refused at the mount.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/password_copies.h"
#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

// Directory of the built programs (qvhelper, zarn, qvshell, quendravine), spliced into each script
// as P.
const std::string kPrograms = QV_PROGRAM_DIR;

// A single script runs in its own mount namespace and prints one tagged line per step. The
// assertions then look for each expected piece in the combined output rather than checking results
// step by step.
TEST(DriveCommands, MountListReadUnmount) {
    // Both checks must pass to go on: unshare needs the right to make a private mount namespace,
    // and the FUSE mounts need /dev/fuse as a readable character device.
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    // The images, the script and the helper's XDG_RUNTIME_DIR all live under this directory, so
    // the expected strings can embed its paths.
    qvtest::TempDir dir;
    // src holds a.txt and sub/b.bin, the tree every mounted image is later diffed against.
    // junk.bin is 100000 random bytes that no format should accept.
    qvtest::RunOk("mkdir -p " + (dir / "src/sub") + " && cd " + (dir / "src") +
                  " && head -c 200000 /dev/urandom > sub/b.bin && printf hi > a.txt && head -c 100000 /dev/urandom > " +
                  (dir / "junk.bin"));
    // The ISO is built with Joliet and Rock Ridge (-J -r) from src, so a mount of it should diff
    // equal to src.
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    // locked.7z uses -mhe=on, which encrypts the names too, so it cannot be listed without the
    // password. plain.7z leaves names plain and encrypts only the data.
    qvtest::RunOk("cd " + (dir / "src") + " && 7z a -ps3cret -mhe=on " + (dir / "locked.7z") + " . >/dev/null && 7z a"
                  " -pQv7zPlAiN " + (dir / "plain.7z") + " . >/dev/null");
    // A tar whose hard link's target was deleted from it (tar x cannot make
    // the link): the drive once served the link as an empty file and said
    // "Mount successfully.".
    qvtest::RunOk("mkdir -p " + (dir / "n") + " && cd " + (dir / "n") + " && printf data > gone && ln gone link"
                  " && printf kept > kept.txt && tar -cf ../nowhere.tar gone link kept.txt && tar --delete -f"
                  " ../nowhere.tar gone && mkdir x && ! tar -C x -xf ../nowhere.tar 2>/dev/null");
    // A name given again (tar -r) after a hard link to it: shown once, with
    // the data tar x leaves, the link with the data it had. A gzip'd tar with
    // a damaged header: read on past it, as tar reads it, and told.
    qvtest::RunOk("mkdir -p " + (dir / "r") + " && cd " + (dir / "r") + " && printf first > data && ln data A"
                  " && tar cf ../re.tar data A && rm data A && printf 'second!' > data && tar rf ../re.tar data"
                  " && printf x > b && printf y > c && tar cf h.tar data b c && python3 -c \"b=bytearray(open('h.tar',"
                  "'rb').read());b[b.find(b'b\\0')]^=2;open('h.tar','wb').write(b)\" && gzip -c h.tar > ../h.tar.gz"
                  " && truncate -s 1M s.bin && printf data | dd of=s.bin bs=1 seek=600000 conv=notrunc status=none"
                  " && tar --format=pax -S --sparse-version=1.0 -cf ../s10.tar s.bin");
    // Built as a separate file because the whole sequence must run as one bash process inside the
    // unshare, sharing H, L and D between steps.
    const std::string script = dir / "run.sh";
    // The raw string is broken open at each )" + ... + R"( to splice in paths. Every zarn call
    // reads </dev/null so that no prompt can wait on input. tail -c 20 keeps exactly "Mount
    // successfully.\n" (19 characters plus newline), tail -c 22 keeps "Unmount successfully.\n",
    // and tail -c 14 keeps "Mount failed.\n".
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
# A file that cannot be mounted (random bytes; a 7z whose names need the
# password, none given) leaves the drive with the image it held.
"$P/zarn" mount ")" + (dir / "junk.bin") + R"(" $L: </dev/null >/dev/null 2>&1; echo "junk=$?"
"$P/zarn" mount ")" + (dir / "locked.7z") + R"(" $L: </dev/null >/dev/null 2>&1; echo "no-password=$?"
"$P/zarn" listvd </dev/null | grep -c "Drive \[$L:\] )" + (dir / "t.iso") + R"(" | sed 's/^/kept=/'
diff -r "$D" ")" + (dir / "src") + R"(" && echo kept-diff=same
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
# Once a drive is gone no copy of its password stays in the helper's memory
# (its writable mappings, as a core dump would hold them), in any encoding:
# for an encrypted image of the program's own, and for a 7z whose names are
# plain, whose password the 7-Zip library keeps, with the key it derived, in a
# cache of its own.
"$P/zarn" convert ")" + (dir / "t.iso") + R"(" -o ")" + (dir / "s.daa") + R"(" -setpassword Qv8dRiVe </dev/null >/dev/null
"$P/zarn" mount ")" + (dir / "s.daa") + R"(" $L: -password Qv8dRiVe </dev/null | tail -c 20; echo " daa=$?"
diff -r "$D" ")" + (dir / "src") + R"(" && echo daa-diff=same
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-daa=$?"
C=$(python3 )" + qvtest::PasswordCopiesScript() + R"( "$H" Qv8dRiVe); echo "password-copies=$C"
"$P/zarn" mount ")" + (dir / "plain.7z") + R"(" $L: -password Qv7zPlAiN </dev/null | tail -c 20; echo " plain7z=$?"
cmp "$D/sub/b.bin" ")" + (dir / "src/sub/b.bin") + R"(" && echo plain7z-cmp=same
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-plain7z=$?"
C=$(python3 )" + qvtest::PasswordCopiesScript() + R"( "$H" Qv7zPlAiN); echo "plain7z-copies=$C"
C=$(python3 )" + qvtest::PasswordCopiesScript() + R"( "$H" s3cret); echo "locked-copies=$C"
mountpoint -q "$D"; echo "mountpoint=$?"
"$P/zarn" mount ")" + (dir / "nowhere.tar") + R"(" $L: </dev/null; echo "damaged=$?"
cat "$D/kept.txt"; echo " kept=$?"
cat "$D/link" 2>&1; echo "link=$?"
"$P/zarn" unmount $L: </dev/null >/dev/null; echo "unmount-damaged=$?"
"$P/zarn" mount ")" + (dir / "re.tar") + R"(" $L: </dev/null >/dev/null; echo "relinked=$?"
N=$(ls "$D" | tr '\n' ' '); echo "names=$N"; A=$(cat "$D/A"); T=$(cat "$D/data"); echo "A=$A data=$T"
"$P/zarn" unmount $L: </dev/null >/dev/null
"$P/zarn" mount ")" + (dir / "h.tar.gz") + R"(" $L: </dev/null; echo "gzip-damaged=$?"
N=$(ls "$D" | tr '\n' ' '); C=$(cat "$D/c"); echo "gzip-names=$N c=$C"
"$P/zarn" unmount $L: </dev/null >/dev/null
"$P/zarn" mount ")" + (dir / "s10.tar") + R"(" $L: </dev/null >/dev/null; echo "sparse=$?"
N=$(ls "$D" | tr '\n' ' '); echo "sparse-names=$N"; cmp "$D/s.bin" ")" + (dir / "r/s.bin") + R"(" && echo sparse-cmp=same
"$P/zarn" unmount $L: </dev/null >/dev/null
"$P/zarn" unmount Q: </dev/null | grep -c "is not a virtual drive"
kill $H; wait $H; echo "helper=$?"
)");
    // The 240 s timeout bounds the whole script, including the wait of up to 600 × 0.1 s for the
    // helper to answer listvd.
    const qvtest::CommandResult r = qvtest::Run("timeout 240 unshare --mount --propagation private bash " + script);
    const std::string& out = r.output;
    // The first drive's letter depends on the machine's optical drives, so it is read back from
    // the script's "first=" line rather than fixed.
    const size_t first = out.find("first=");
    ASSERT_NE(first, std::string::npos) << out;
    // "first=" is 6 characters, so the letter follows it directly. For example, "first=F" gives
    // 'F'.
    const char letter = out[first + 6];
    // Excluding 'Z' keeps letter + 1 a letter. With two drives set by setvdnum 2, the second drive
    // is the next letter, e.g. F then G.
    ASSERT_TRUE(letter >= 'A' && letter < 'Z') << out;
    const std::string d(1, letter);
    const std::string e(1, char(letter + 1));
    // Some expectations need explanation. In "busy:\nUnmount failed.\n\n1\n", grep -A1 prints the
    // failure line and the blank line after it, then grep -c prints one match of the subshell's
    // pid. In the verb loop, tr turns those same two lines into "Unmount failed.||", printf adds
    // "|" and named is 1, giving "|||1". "mountpoint=32" is util-linux mountpoint's status for a
    // directory that is not a mount point. The gzip'd tar's second header starts at byte 1024
    // because "data" takes one 512-byte header and one 512-byte block. The python edit XORs 2 into
    // the name byte 'b' (0x62), making 0x60, which is '`'. Only c and data survive, and ls joins
    // names with a trailing space.
    for (const std::string& expected : std::vector<std::string>{"setvdnum=0", "Mount successfully.\n mount=0", "Drive [" + d + ":] " + (dir / "t.iso"), "Drive [" + e + ":] <No media>",
          "fuse.quendravine", "diff=same", (dir / "t.iso") + "\n", "junk=255\nno-password=255\nkept=1\nkept-diff=same\n", "busy:\nUnmount failed.\n\n1\n",
          "unmount all: 255 Unmount failed.|||1\n", "mount " + (dir / "t.iso") + " " + d + ":: 255 Mount failed.|||1\n",
          "setvdnum 0: 255 The number of virtual drives cannot be set to 0.|||1\n",
          "Mount failed.\n\nDrive[Q:] is not a virtual drive created by Quendravine.\ngone=255",
          "Unmount successfully.\n unmount=0", "mountpoint=32", "Mount failed.\n wrong=", "Mount successfully.\n locked=0",
          "locked-diff=same", "unmount-locked=0", "Mount successfully.\n daa=0", "daa-diff=same", "unmount-daa=0",
          "password-copies=0", "Mount successfully.\n plain7z=0", "plain7z-cmp=same", "unmount-plain7z=0",
          "plain7z-copies=0", "locked-copies=0", "helper=0",
          (dir / "nowhere.tar") + ": The image was mounted with damage: \"link\" is a hard link to \"gone\", which is "
              "not in the archive: it has no data.\ndamaged=255",
          "kept kept=0", "Input/output error\nlink=1", "unmount-damaged=0", "relinked=0", "names=A data \n",
          "A=first data=second!", (dir / "h.tar.gz") + ": The image was mounted with damage: The tar header at byte 1024 "
              "(\"`\") is damaged", "gzip-damaged=255", "gzip-names=c data  c=y", "sparse=0", "sparse-names=s.bin \n",
          "sparse-cmp=same"}) {
        // Each missing piece is reported on its own, with the full output for context.
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
}

// A zip whose names are plain opens with any password: the mount reads an
// encrypted file first, so a wrong one is refused as for a 7z, and nothing is
// left mounted. Then the helper is stopped (SIGSTOP) with a drive mounted:
// the listing, the file manager's menus (on a file and on the drive's own
// folder) and the window's start (its Tools menu opened) answer at once from
// the drive table, a request is told "The virtual drive helper does not
// answer." within its limit, and SIGTERM ends the window. Each step runs under
// timeout as a bound.
TEST(DriveCommands, AStoppedHelperHoldsNoProgramAndAWrongZipPasswordIsRefused) {
    // Same precondition as the first test: private mount namespace and a readable /dev/fuse.
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    // Unlike the skip above, missing tools here are an assertion failure, since the test cannot
    // run its X steps without them.
    ASSERT_EQ(qvtest::Run("command -v Xvfb && command -v xdotool && command -v zip").exitCode, 0)
        << "Xvfb, xdotool and zip are needed";
    qvtest::TempDir dir;
    // b.bin is random, so cmp against it shows that the zip's data was really decrypted with the
    // right password.
    qvtest::RunOk("mkdir -p " + (dir / "src") + " && cd " + (dir / "src") +
                  " && head -c 5000 /dev/urandom > b.bin && printf hi > a.txt");
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    // zip -P encrypts the entries but not their names, so the archive lists fine under any
    // password. The refusal of WRONG must come from reading an entry's data at mount time.
    qvtest::RunOk("cd " + (dir / "src") + " && zip -q -P s3cret " + (dir / "pw.zip") + " a.txt b.bin");
    const std::string script = dir / "run.sh";
    qvtest::WriteFileText(script, R"(
set -u
P=")" + kPrograms + R"("
export XDG_RUNTIME_DIR=")" + (dir / "run") + R"(" QV_CONFIG_DIR=")" + (dir / "config") + R"("
export HOME=")" + dir.path() + R"(" TMPDIR=")" + dir.path() + R"("
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
"$P/qvhelper" & H=$!
for i in $(seq 600); do "$P/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
"$P/zarn" setvdnum 2 </dev/null >/dev/null
L=$("$P/zarn" listvd </dev/null | sed -n 's/^Drive \[\([A-Z]\):\].*/\1/p' | head -n 1)
M=$("$P/zarn" listvd </dev/null | sed -n 's/^Drive \[\([A-Z]\):\].*/\1/p' | sed -n 2p)
D="$XDG_RUNTIME_DIR/quendravine/drives/$L"
E="$XDG_RUNTIME_DIR/quendravine/drives/$M"
"$P/zarn" mount ")" + (dir / "pw.zip") + R"(" $M: -password WRONG </dev/null; echo "wrong-zip=$?"
mountpoint -q "$E"; echo "wrong-zip-mountpoint=$?"
"$P/zarn" mount ")" + (dir / "pw.zip") + R"(" $M: -password s3cret </dev/null | tail -c 20; echo " zip=$?"
cmp "$E/b.bin" ")" + (dir / "src/b.bin") + R"(" && echo zip-cmp=same
"$P/zarn" unmount $M: </dev/null >/dev/null; echo "unmount-zip=$?"
"$P/zarn" mount ")" + (dir / "t.iso") + R"(" $L: </dev/null | tail -c 20; echo " mount=$?"
kill -STOP $H
timeout 10 "$P/zarn" listvd </dev/null; echo "listvd=$?"
timeout 10 "$P/qvshell" --menu -- ")" + (dir / "t.iso") + R"(" > menu-file.txt 2>&1; echo "menu-file=$?"
grep -c "Drive \[$L:\] )" + (dir / "t.iso") + R"(" menu-file.txt
timeout 10 "$P/qvshell" --menu -- "$D" > menu-drive.txt 2>&1; echo "menu-drive=$?"
grep -c "Unmount Drive \[$L:\]" menu-drive.txt
timeout 30 "$P/zarn" unmount $L: </dev/null; echo "unmount-stopped=$?"
QT_QPA_PLATFORM=xcb "$P/quendravine" > window.txt 2>&1 & W=$!
timeout 120 bash -c 'until xdotool search --onlyvisible --name "Quendravine" >/dev/null 2>&1; do sleep 0.1; done'
echo "window=$?"
WID=$(xdotool search --onlyvisible --name "Quendravine" | head -n 1)
xdotool key --window "$WID" alt+t Escape
kill -TERM $W
timeout 60 tail --pid=$W -f /dev/null; echo "window-ended=$?"
kill -CONT $H
"$P/zarn" unmount $L: </dev/null | tail -c 22; echo " unmount=$?"
kill $H; wait $H; echo "helper=$?"
)");
    // UnderX() is prefixed to the command so the window steps have an X server. 2>&1 puts the
    // programs' error lines in the output that is searched.
    const qvtest::CommandResult r =
        qvtest::Run(qvtest::UnderX() + "timeout 400 unshare --mount --propagation private bash " + script + " 2>&1");
    const std::string& out = r.output;
    // Without a mounted ISO, nothing after SIGSTOP tests a stopped helper holding a mounted drive,
    // so this is asserted before the rest.
    const size_t at = out.find("Mount successfully.\n mount=0");
    ASSERT_NE(at, std::string::npos) << out;
    // "menu-file=0\n1\n" means qvshell exited 0 within 10 s and printed the drive's entry once,
    // read from the drive table without the helper. "unmount-stopped=255" shows the request ended
    // with the helper's error rather than timeout's 124.
    for (const std::string& expected : std::vector<std::string>{
             "Mount failed.\n\nThe password is wrong. \nwrong-zip=255", "wrong-zip-mountpoint=32",
             "Mount successfully.\n zip=0", "zip-cmp=same", "unmount-zip=0", "] " + (dir / "t.iso") + "\n",
             "listvd=0", "menu-file=0\n1\n", "menu-drive=0\n1\n",
             "Unmount failed.\n\nThe virtual drive helper does not answer.\nunmount-stopped=255", "window=0",
             "window-ended=0", "Unmount successfully.\n unmount=0", "helper=0"}) {
        // Each missing piece is reported with the whole output.
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
}

// Another mount namespace made while a drive is mounted (a sandbox, a
// service) holds a copy of its mount: the unmount still ends in bounded time,
// the copies fail with an error instead of waiting on the helper, the
// helper's serving threads end and the next request is served.
TEST(DriveCommands, AnUnmountEndsTheCopiesInOtherNamespaces) {
    // Same precondition: private mount namespace and a readable /dev/fuse.
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace or no /dev/fuse here";
    }
    // Only one file is needed: a.txt is what the copies in other namespaces read before and after
    // the unmount.
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir -p " + (dir / "src") + " && printf hi > " + (dir / "src/a.txt"));
    qvtest::RunOk("xorriso -as mkisofs -quiet -J -r -o " + (dir / "t.iso") + " " + (dir / "src") + " 2>/dev/null");
    const std::string script = dir / "run.sh";
    // The SH delimiter is needed because the script contains )" (in "$(ls /proc/$H/task | wc
    // -l)"), which would end a plain R"( raw string. Each round records the helper's thread count
    // before mounting, then waits up to 100 × 0.05 s after the unmount for it to drop back to that
    // count or below. The fifo G holds the copy reader between its two reads until the unmount has
    // finished. The sleep 25 namespaces only exist to hold copies of the mount; they are killed at
    // the end of the round.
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
    // 120 s bounds all three rounds, each unmount also being capped at 15 s inside the script.
    const qvtest::CommandResult r = qvtest::Run("timeout 120 unshare --mount --propagation private bash " + script);
    const std::string& out = r.output;
    // Printed so the per-round "unmount with N copies took X ms" timings show in the test log even
    // when every check passes.
    std::printf("%s", out.c_str());
    // Round 0 has no copies and serves as the baseline. All three rounds must mount, unmount,
    // leave D unmounted (status 32), serve the next listvd and return to the earlier thread count.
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
        // Round 0 starts no copy reader, so only rounds 3 and 20 have copy lines.
        const std::string n = round;
        // The middle piece matches only as far as the drives directory, since the rest of cat's
        // error line depends on the drive letter and the kernel's error text. after=1 is cat's
        // failure status, which returned rather than blocking.
        for (const std::string& expected :
             std::vector<std::string>{"copy" + n + ": hi before=0",
                                      "copy" + n + ": cat: " + (dir / "run/quendravine/drives/"),
                                      "copy" + n + ": after=1"})
            EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
    // The helper, once sent SIGTERM, must still exit with status 0 after all three rounds.
    EXPECT_NE(out.find("helper=0"), std::string::npos) << out;
}

}  // namespace
