// Every verb of the extension's menu, run as a file manager runs it
// (qvshell --invoke VERB -- FILES, and the drop onto an archive), ends with
// the outcome of its work: a refusal, a failed step, damage or a cancel exits
// 255 once it was said (standard error without a display, a box on one), and
// a verb handed to the window program ends with that program's own end, not
// after a fixed time. The verbs come from the verb table itself: a verb no
// row stands for fails the test by its name. The inputs are made by peer
// tools (genisoimage, tar, gzip, 7z, zip); the drive rows run against a
// helper of their own in a private mount namespace, holding a drive busy as
// a shell working inside it does; the display rows run under Xvfb, waiting
// for each window with xdotool.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shellext/verbs.h"
#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

const std::string kPrograms = QV_PROGRAM_DIR;

// Made once in the work folder. prog/ is the install folder with the drive
// helper (the drive items are offered), noprog/ one without it (the install
// item is offered); afile stands where a settings folder would have to be.
const char* const kFixtures = R"sh(set -e
mkdir -p src/sub config bare run tmp prog noprog pk setup && chmod 700 run
printf hello > src/a.txt && head -c 3000 /dev/urandom > src/sub/b.bin && printf new > new.txt && printf x > afile
genisoimage -quiet -J -r -o t.iso src
head -c 100000 /dev/urandom > bad.iso
tar -C src -cf p.tar a.txt && cp p.tar p.before
# The second header damaged: tar t skips it and fails.
tar -C src -cf th.tar a.txt sub/b.bin
python3 -c "b=bytearray(open('th.tar','rb').read());b[b.find(b'sub/b.bin')+1]^=1;open('thead.tar','wb').write(b)"
! tar tf thead.tar >/dev/null 2>&1
# A gzip'd tar whose second header is damaged: tar reads on past it.
mkdir h && (cd h && printf data > data && printf x > b && printf y > c && tar cf ../h.tar data b c)
python3 -c "b=bytearray(open('h.tar','rb').read());b[b.find(b'b\0')]^=2;open('h.tar','wb').write(b)" && gzip h.tar
(cd src && 7z a -bd -pQv7pw -mhe=on ../enc.7z a.txt >/dev/null && zip -q -P s3cret ../pw.zip a.txt)
printf MZ > setup/setup.exe && (cd setup && 7z a -tzip ../s.zip setup.exe >/dev/null)
# Packing pk/x makes pk/x.zip, which cannot be written over a folder.
printf a > pk/x && mkdir pk/x.zip
touch "$(printf 'a\nb.zip')"
for d in prog noprog; do printf '#!/bin/sh\nexec "%s/quendravine" "$@"\n' "$P" > $d/quendravine && chmod 755 $d/quendravine; done
ln -s "$P/qvhelper" prog/qvhelper
printf 'Windows Registry Editor Version 5.00\r\n\r\n[Software\\Quendravine]\r\n"Install_Dir"="%s"\r\n' "$PWD/prog" > config/user.reg
printf 'Windows Registry Editor Version 5.00\r\n\r\n[Software\\Quendravine]\r\n"Install_Dir"="%s"\r\n' "$PWD/noprog" > bare/user.reg
)sh";

// Written before every row (which may start in another mount namespace's
// root): $C runs a program with no display.
const char* const kPrelude = R"sh(cd "$W" || exit 1
C="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
# A shell works inside the first drive until the row ends.
hold() { (cd "$D1" && exec sleep 300) & S=$!; for _ in $(seq 600); do [ "$(readlink /proc/$S/cwd)" = "$D1" ] && break; sleep 0.1; done; }
# The id of the first shown window whose name matches, once it is up.
win() { for _ in $(seq 600); do w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1); [ -n "$w" ] && { echo "$w"; return 0; }; sleep 0.1; done; return 1; }
# The shown windows of a name at least (or, negative, less than) so many
# pixels high: a box is low, a dialog tall. Qt may give a box the id of the
# dialog it follows, so only the height tells them apart.
high() { for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do HEIGHT=; eval "$(xdotool getwindowgeometry --shell $w 2>/dev/null)"; [ -n "$HEIGHT" ] || continue; if [ "$2" -ge 0 ]; then [ "$HEIGHT" -ge "$2" ] && echo $w; else [ "$HEIGHT" -lt $((-$2)) ] && echo $w; fi; done; }
# Escape to a dialog (a window of the name, so high), then wait for it to go.
# The box that follows may get the dialog's window id: an Escape sent again
# while a loaded machine is still closing the dialog would close that box
# instead, so it is sent again only to a dialog that stayed for ten seconds.
dismiss() { for i in $(seq 6); do d=$(high "$1" "$2" | head -1); [ -n "$d" ] || return 0; echo "escape $i" >&2; xdotool windowfocus --sync "$d" key --window "$d" Escape 2>/dev/null; for _ in $(seq 100); do [ -n "$(high "$1" "$2")" ] || return 0; sleep 0.1; done; done; }
# The box the run ends with, titled with the product's name: said, answered.
# Looked for during at most 80 s (the row has 120), then what is on the
# screen is said, so a missed box tells what was there instead.
box() { local end=$((SECONDS + 80)); while [ $SECONDS -lt $end ]; do b=$(high '^Quendravine$' -300 | head -1); [ -n "$b" ] && break; sleep 0.1; done
  [ -n "$b" ] || { echo "no box; shown:" >&2; for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo " $w '$(xdotool getwindowname $w 2>/dev/null)' $(xdotool getwindowgeometry $w 2>/dev/null | tail -1)" >&2; done; return 1; }
  echo box-shown && xdotool windowfocus --sync "$b" key --window "$b" Return; }
)sh";

// What a route must have written: one text, or pieces each somewhere in it
// (a program writing on the same streams may come between).
struct Says {
    std::vector<std::string> pieces;
    Says(const char* one) : pieces{one} {}
    Says(std::string one) : pieces{std::move(one)} {}
    Says(std::initializer_list<std::string> many) : pieces(many) {}
};

struct Row {
    std::string verbs;     // the verbs of the table the row stands for (a regular expression)
    const char* outcome;
    bool drives;           // two drives, the first holding t.iso
    bool underX;
    std::string script;    // the route; its exit status is the route's
    int exitCode;
    Says says;             // $W the work folder, $L1 the first drive's letter
    std::string check;     // a shell line that must pass afterwards, beside the route
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The drive helper in a mount namespace of its own, with two drives; the
// rows that need drives run in that namespace.
class Helper {
public:
    Helper(const std::string& env, const std::string& work) : env_(env), work_(work) {
        const qvtest::CommandResult started = qvtest::Run(
            env_ + "unshare --mount --propagation private \"$P/qvhelper\" > helper.log 2>&1 & echo $!");
        pid_ = std::atoi(started.output.c_str());
        if (pid_ <= 0) return;
        ready_ = Inside("for _ in $(seq 600); do \"$P/zarn\" listvd >/dev/null 2>&1 && break; sleep 0.1; done; "
                        "\"$P/zarn\" setvdnum 2 </dev/null >/dev/null")
                     .exitCode == 0;
        const std::string letters =
            Inside("\"$P/zarn\" listvd </dev/null | sed -n 's/^Drive \\[\\([A-Z]\\):\\].*/\\1/p' | tr -d '\\n'").output;
        if (letters.size() != 2) ready_ = false;
        if (ready_) {
            first_ = letters.substr(0, 1);
            second_ = letters.substr(1, 1);
        }
    }
    ~Helper() {
        if (pid_ <= 0) return;
        // The helper unmounts its drives as it ends.
        qvtest::Run("kill " + std::to_string(pid_) + "; for _ in $(seq 600); do kill -0 " + std::to_string(pid_) +
                    " 2>/dev/null || break; sleep 0.1; done");
    }
    bool Ready() const { return ready_; }
    const std::string& First() const { return first_; }
    // A command line that runs in the helper's mount namespace.
    std::string Enter() const { return "nsenter -t " + std::to_string(pid_) + " -m -- "; }
    qvtest::CommandResult Inside(const std::string& line) const {
        return qvtest::Run(env_ + Enter() + "bash -c " + ShellQuote("cd \"$W\" && " + line) + " 2>&1");
    }
    // Two drives, the first holding t.iso, the second empty: mended where a
    // row left them otherwise.
    bool Reset() const {
        const std::string iso = ShellQuote(work_ + "/t.iso");
        return Inside("s=$(\"$P/zarn\" listvd </dev/null); z() { \"$P/zarn\" \"$@\" </dev/null >/dev/null; }; "
                      "{ echo \"$s\" | grep -q '^Drive \\[" + second_ + ":\\]' || z setvdnum 2; } && "
                      "{ echo \"$s\" | grep -qxF \"Drive [" + first_ + ":] \"" + iso + " || z mount " + iso + " " + first_ +
                      ":; } && { echo \"$s\" | grep -qxF 'Drive [" + second_ + ":] <No media>' || z unmount " + second_ + ":; }")
                   .exitCode == 0;
    }

private:
    std::string env_, work_, first_, second_;
    int pid_ = 0;
    bool ready_ = false;
};

TEST(ShellVerbOutcomes, EveryVerbEndsWithTheOutcomeOfItsWork) {
    qvtest::TempDir dir;
    const std::string work = dir.path();
    const std::string env = "cd " + ShellQuote(work) + " && export P=" + ShellQuote(kPrograms) + " W=" + ShellQuote(work) +
                            " HOME=" + ShellQuote(work) + " TMPDIR=" + ShellQuote(dir / "tmp") + " QV_CONFIG_DIR=" +
                            ShellQuote(dir / "config") + " XDG_RUNTIME_DIR=" + ShellQuote(dir / "run") + " TZ=UTC && ";
    qvtest::WriteFileText(dir / "fixtures.sh", kFixtures);
    qvtest::RunOk(env + "bash fixtures.sh 2>&1");
    const std::string notOffered = "is not offered for this selection.";
    const std::string mountFailed = "Mount failed.";
    const std::string heldBy = "\n\nDrive[$L1:] is in use by: sleep (";
    const std::vector<Row> rows = {
        // Commands that write a command file for the window program.
        {"add-to-archive", "failed step: its dialog needs a display", false, false,
         "$C $P/qvshell --invoke add-to-archive -- pk/x", 255, "Not supported without a display: SAVE_AS", ""},
        {"add-to", "failed step: the archive cannot be written", false, false, "$C $P/qvshell --invoke add-to -- pk/x",
         255, "$W/pk/x.zip\n\nAccess is denied.", "test -d pk/x.zip"},
        {"extract-to", "failed step: its dialog needs a display", false, false,
         "$C $P/qvshell --invoke extract-to -- thead.tar", 255, "Not supported without a display: EXTRACT_DLG", ""},
        {"extract-here", "refused: a name that cannot be handed over", false, false,
         "$C $P/qvshell --invoke extract-here -- \"$(printf 'a\\nb.zip')\"", 255,
         "The command for Quendravine could not be written: a selected name cannot be handed over.", ""},
        {"extract-by-name", "damage", false, false, "$C $P/qvshell --invoke extract-by-name -- thead.tar", 255,
         "Error found while reading the directory structure.", "test -s thead/a.txt"},
        {"burn", "refused: no image", false, false, "$C $P/qvshell --invoke burn -- new.txt", 255,
         "\"Burn...\" " + notOffered, ""},
        // Kinds no menu of the extension offers, and the grayed items.
        {"add-to-archive-email|add-to-email|make-image|no-drive|unmount-empty", "refused: never offered", false, false,
         "for v in add-to-archive-email add-to-email make-image no-drive unmount-empty; do"
         " $C $P/qvshell --invoke $v -- t.iso 2>&1 | grep -c 'is not offered for this selection' | tr -d '\\n';"
         " echo \" $v=${PIPESTATUS[0]}\"; done; exit 255",
         255, "1 add-to-archive-email=255\n1 add-to-email=255\n1 make-image=255\n1 no-drive=255\n1 unmount-empty=255\n",
         ""},
        {"open-or-run", "failed step: its dialog needs a display", false, false,
         "$C $P/qvshell --invoke open-or-run -- s.zip", 255, "The archive contents dialog needs a display.", ""},
        {"configure-drives", "failed step: its dialog needs a display", false, false,
         "$C $P/qvshell --invoke configure-drives -- src", 255,
         "The virtual drive configuration needs a display: nothing was changed.", ""},
        {"install-drive", "failed step: no opener for the page", false, false,
         "QV_CONFIG_DIR=$W/bare $C PATH=/nonexistent $P/qvshell --invoke install-drive -- t.iso", 255,
         "The desktop's opener (xdg-open) could not be started.", ""},
        {"", "drop: the archive's type cannot be written", false, false, "$C $P/qvshell --drop p.tar -- new.txt", 255,
         "Files of type \".tar\" cannot be written.", "cmp p.tar p.before"},
        // The drive commands.
        {"mount-[0-9]+", "refused: no such drive", true, false, "$C $P/qvshell --invoke mount-5 -- t.iso", 255,
         notOffered, ""},
        {"mount-[0-9]+", "failed step: random bytes, the drive keeps its image", true, false,
         "$C $P/qvshell --invoke mount-0 -- bad.iso", 255,
         "$W/bad.iso: The archive is invalid or unsupported.\n" + mountFailed,
         "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/t.iso\""},
        {"mount-[0-9]+", "nobody to give the password, the drive keeps its image", true, false,
         "$C $P/qvshell --invoke mount-0 -- enc.7z", 255, "You must input password to open this file.\n" + mountFailed,
         "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/t.iso\""},
        {"mount-[0-9]+", "damage", true, false, "$C $P/qvshell --invoke mount-0 -- h.tar.gz", 255,
         "$W/h.tar.gz: The image was mounted with damage: The tar header at byte 1024",
         "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/h.tar.gz\""},
        {"drives-[0-9]+", "failed step: a drive is busy", true, false,
         "hold; $C $P/qvshell --invoke drives-0 -- src; e=$?; kill $S; exit $e", 255,
         "The number of virtual drives cannot be set to 0." + heldBy,
         "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/t.iso\""},
        {"unmount", "failed step: the drive is busy", true, false,
         "hold; $C $P/qvshell --invoke unmount -- \"$D1\"; e=$?; kill $S; exit $e", 255, "Unmount failed." + heldBy,
         ""},
        {"unmount-all", "failed step: a drive is busy", true, false,
         "hold; $C $P/qvshell --invoke unmount-all -- \"$D1\"; e=$?; kill $S; exit $e", 255, "Unmount failed." + heldBy,
         ""},
        {"mount-drive", "failed step: the file chooser needs a display", true, false,
         "$C $P/qvshell --invoke mount-drive -- \"$D1\"", 255, "The file chooser needs a display: nothing was mounted.",
         ""},
        {"autostart|automount", "failed step: the settings cannot be written", true, false,
         "for v in autostart automount; do QV_CONFIG_DIR=$W/afile/config $C $P/qvshell --invoke $v -- src 2>&1"
         " | grep -c 'The virtual drive options could not be stored' | tr -d '\\n'; echo \" $v=${PIPESTATUS[0]}\"; done;"
         " exit 255",
         255, "1 autostart=255\n1 automount=255\n", ""},
        // On a display: the window program's end, or the dialog's.
        {"mount-[0-9]+", "damage, on a display", true, true,
         "$P/qvshell --invoke mount-0 -- h.tar.gz & Q=$!; box; wait $Q", 255, "box-shown",
         "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/h.tar.gz\""},
        // The password typed after the time the extension once gave up
        // waiting (5 s), as a person may take.
        {"mount-[0-9]+", "a wrong password typed late, on a display, the drive keeps its image", true, true,
         "$P/qvshell --invoke mount-0 -- pw.zip & Q=$!; P1=$(win '^Password$') && echo asked || kill $Q;"
         " until [ \"$(ps -o etimes= -p $Q)\" -ge 6 ]; do sleep 0.2; done;"
         " for _ in $(seq 100); do xdotool windowfocus --sync $P1 2>/dev/null; [ \"$(xdotool getwindowfocus)\" = $P1 ] && break;"
         " sleep 0.1; done; xdotool type --delay 20 WRONG; xdotool key --clearmodifiers Return; box; wait $Q",
         255, {"asked\n", "box-shown\n"}, "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/t.iso\""},
        {"mount-drive", "cancelled in the file chooser", true, true,
         "$P/qvshell --invoke mount-drive -- \"$D1\" & Q=$!; F=$(win '^Quendravine$') && echo chooser;"
         " dismiss '^Quendravine$' 300; box; wait $Q",
         255, {"chooser\n", "box-shown\n"}, "$P/zarn listvd </dev/null | grep -qxF \"Drive [$L1:] $W/t.iso\""},
        {"configure-drives", "cancelled", false, true,
         "$P/qvshell --invoke configure-drives -- src & Q=$!; F=$(win '^Quendravine Virtual Drive Configuration$') &&"
         " echo dialog; dismiss '^Quendravine Virtual Drive Configuration$' 0; box; wait $Q",
         255, {"dialog\n", "box-shown\n"}, ""},
        {"open-or-run", "cancelled", false, true,
         "$P/qvshell --invoke open-or-run -- s.zip & Q=$!; F=$(win '^Quendravine$') && echo dialog;"
         " dismiss '^Quendravine$' 300; box; wait $Q",
         255, {"dialog\n", "box-shown\n"}, ""},
        // The window program stops the run at the failed step and stays, as
        // its run leaves it; it ends when the user closes it (not saving the
        // document the run left changed), and qvshell with it.
        {"", "drop on a display: the archive's type cannot be written", false, true,
         "openbox >/dev/null 2>&1 & O=$!; for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |"
         " grep -q 'window id' && break; sleep 0.1; done; $P/qvshell --drop p.tar -- new.txt & Q=$!; box;"
         " M=$(win '^Quendravine - ') && echo window-stays; kill -0 $Q && echo waiting;"
         " xdotool windowactivate --sync $M; xdotool key --clearmodifiers alt+F4;"
         " S1=$(win '^Quendravine$') && xdotool windowactivate --sync $S1 && xdotool key --clearmodifiers alt+n;"
         " wait $Q; e=$?; kill $O; exit $e",
         255, {"box-shown\n", "window-stays\n", "waiting\n"}, "cmp p.tar p.before"},
    };

    // Every verb of the table has its row.
    std::set<std::string> verbs;
    for (uint32_t kind = 0; kind <= 0xFFFF; ++kind)
        if (const std::string verb = shellext::VerbOfKind(kind); !verb.empty()) verbs.insert(verb);
    for (const std::string& verb : verbs) {
        bool covered = false;
        for (const Row& row : rows)
            covered = covered || (!row.verbs.empty() && std::regex_match(verb, std::regex(row.verbs)));
        EXPECT_TRUE(covered) << "no row stands for the verb " << verb;
    }

    const bool canMount = qvtest::Run("unshare --mount --propagation private true").exitCode == 0 &&
                          qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode == 0;
    std::unique_ptr<Helper> helper;
    if (canMount) {
        helper = std::make_unique<Helper>(env, work);
        ASSERT_TRUE(helper->Ready()) << qvtest::Run("cat " + ShellQuote(dir / "helper.log")).output;
    }
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = std::string(row.verbs.empty() ? "drop" : row.verbs) + ": " + row.outcome;
        SCOPED_TRACE(name);
        if (row.drives && !helper) {
            std::printf("skipped \"%s\": no private mount namespace or no /dev/fuse here\n", name.c_str());
            continue;
        }
        if (row.drives) {
            ASSERT_TRUE(helper->Reset());
        }
        const std::string letter = helper ? helper->First() : "D";
        const std::string script = dir / ("row-" + std::to_string(n++) + ".sh");
        qvtest::WriteFileText(script, std::string(kPrelude) + "L1=" + letter + "\nD1=\"$XDG_RUNTIME_DIR/quendravine/drives/" +
                                          letter + "\"\n" + row.script + "\n");
        const std::string enter = row.drives ? helper->Enter() : std::string();
        const auto start = std::chrono::steady_clock::now();
        const qvtest::CommandResult r =
            qvtest::Run(env + "timeout 120 " + (row.underX ? "env QT_QPA_PLATFORM=xcb " + qvtest::UnderX() : std::string()) +
                        enter + "bash " + ShellQuote(script) + " 2>&1 </dev/null");
        std::printf("%s: %.1f s\n", name.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        for (const std::string& piece : row.says.pieces) {
            const std::string says = Replace(Replace(piece, "$W", work), "$L1", letter);
            EXPECT_NE(r.output.find(says), std::string::npos) << "missing: " << says << "\n" << r.output;
        }
        if (!row.check.empty()) {
            const std::string check = "L1=" + letter + "; " + row.check;
            const qvtest::CommandResult c =
                row.drives ? helper->Inside(check) : qvtest::Run(env + "bash -c " + ShellQuote(check) + " 2>&1");
            EXPECT_EQ(c.exitCode, 0) << row.check << "\n" << c.output;
        }
    }
}

}  // namespace
