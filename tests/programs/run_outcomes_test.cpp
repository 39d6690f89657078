// Every route ends with the outcome of its work: one table of routes (zarn
// verbs, zarn -pf, the program's own command-file run with and without a
// display, qvshell --invoke without a display) over outcomes (done, done with
// damage told, a step that failed, a request refused, a signal, a signal
// ignored at start). Each row runs its route on inputs made by peer tools
// (genisoimage, tar, mkntfs, 7z, zip) or damaged as the damage tests damage
// them, and checks the exit status and that what was said names the cause.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// Made once in the work folder: a good ISO, a tar whose second header is
// damaged (tar t skips it and fails), an NTFS volume whose boot sector puts
// the file table past the volume (fls refuses it), a 7z with a password, a
// sparse file whose zip takes a few seconds.
const char* const kFixtures = R"sh(set -e
mkdir -p src/sub config run tmp prog && chmod 700 run
printf hello > src/a.txt && head -c 300000 /dev/urandom > src/sub/b.bin && printf z > 'src/sp ace.txt'
genisoimage -quiet -J -r -o t.iso src
tar -C src -cf th.tar a.txt sub/b.bin 'sp ace.txt'
python3 -c "b=bytearray(open('th.tar','rb').read());b[b.find(b'sub/b.bin')+1]^=1;open('thead.tar','wb').write(b)"
! tar tf thead.tar >/dev/null 2>&1
truncate -s 16M n.img && mkntfs -q -F -Q n.img >/dev/null 2>&1
cp n.img npast.img && printf '\0\0\0\0\0\1\0\0' | dd of=npast.img bs=1 seek=48 conv=notrunc 2>/dev/null
! fls npast.img >/dev/null 2>&1
(cd src && 7z a -pSecret ../e.7z a.txt sub/b.bin >/dev/null)
(cd src && 7z a -pSecret -mhe=on ../he.7z a.txt sub/b.bin >/dev/null)
truncate -s 3G big.bin
# The program the shell extension starts: the real one.
printf '#!/bin/sh\nexec "%s/quendravine" "$@"\n' "$P" > prog/quendravine && chmod 755 prog/quendravine
printf 'Windows Registry Editor Version 5.00\r\n\r\n[Software\\Quendravine]\r\n"Install_Dir"="%s"\r\n' \
  "$PWD/prog" > config/user.reg
)sh";

struct Row {
    const char* route;
    const char* outcome;
    std::string commands;   // a command file's lines (UTF-8), written to cmd-<n>.txt; empty for none
    std::string script;     // the route; $CMD is the command file, $P the programs' folder
    bool underX;
    int exitCode;
    std::string says;       // in what the route wrote
    std::string check;      // a shell line that must pass afterwards
};

TEST(RunOutcomes, EveryRouteEndsWithTheOutcomeOfItsWork) {
    qvtest::TempDir dir;
    const std::string env = "cd " + ShellQuote(dir.path()) + " && export P=" + ShellQuote(QV_PROGRAM_DIR) +
                            " HOME=" + ShellQuote(dir.path()) + " TMPDIR=" + ShellQuote(dir / "tmp") +
                            " QV_CONFIG_DIR=" + ShellQuote(dir / "config") + " XDG_RUNTIME_DIR=" +
                            ShellQuote(dir / "run") + " TZ=UTC && ";
    qvtest::WriteFileText(dir / "fixtures.sh", kFixtures);
    RunOk(env + "bash fixtures.sh 2>&1");
    const std::string console = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const std::string damaged = "Error found while reading the directory structure.";
    const std::string unprotected =
        "The output is not protected by a password: the source's password is not kept. Only .daa, .mzp, .xdi, .zip "
        "and .7z files can be protected by a password.";
    const auto extractLines = [](const std::string& archive, const std::string& folder) {
        return "-c OPEN $W/" + archive + "\n-c EXTRACT_TO $W/" + folder + "\n-c EXIT\n";
    };
    // A read-only bind mount in a mount namespace of its own: root makes one
    // directly, a normal user inside a user namespace of its own, where the
    // system allows one.
    const std::string unshare = ::geteuid() == 0 ? "unshare --mount" : "unshare --map-root-user --mount";
    const bool canMountReadOnly =
        qvtest::Run(env + "mkdir -p ro && " + unshare +
                    " --propagation private sh -c 'mount --bind ro ro && mount -o remount,bind,ro ro' 2>&1")
            .exitCode == 0;
    const std::string readOnly =
        "mkdir -p ro && " + unshare + " --propagation private sh -c 'mount --bind ro ro && mount -o remount,bind,ro ro && ";
    // The console's edges. A run held at a question or at work (the state
    // waited for is a shell test) and sent a signal; background jobs of a
    // script start with SIGINT ignored, so the run gets it back as a
    // terminal's job has it.
    const auto signalledAt = [](const std::string& run, const std::string& state, const std::string& sig) {
        return "rm -f in && mkfifo in && { env --default-signal=INT " + run + " < in > said 2>&1 & z=$!; }"
               " && exec 3> in && for _ in $(seq 1200); do " + state + " && break; sleep 0.1; done; if " + state +
               "; then kill -" + sig + " $z; else echo never-reached; kill -KILL $z; fi; wait $z; e=$?; exec 3>&-;"
               " cat said; exit $e";
    };
    const std::string asked = "grep -q 'overwrite it' said";
    // A source past a 1 MiB file-size limit (ulimit -f counts KiB).
    const auto largeSource = [](const std::string& name) {
        return "mkdir -p " + name + " && head -c 3000000 /dev/urandom > " + name + "/r.bin && genisoimage -quiet -o " +
               name + ".iso " + name + " && ulimit -f 1024 && ";
    };
    const std::string noneStaged = "! ls -A | grep -q qvtmp";
    // Openers that fail as xdg-open and xdg-email fail, and a desktop that has
    // an application for the note (xdg-mime), first in PATH.
    const std::string failingOpeners =
        "mkdir -p fake && printf '#!/bin/sh\\necho \"xdg-open: no method available for opening $1\" >&2\\nexit 4\\n'"
        " > fake/xdg-open && printf '#!/bin/sh\\necho \"xdg-email: no mail client for $2\" >&2\\nexit 3\\n'"
        " > fake/xdg-email && printf '#!/bin/sh\\ncase $2 in filetype) echo text/plain;; *) echo qv.desktop;; esac\\n'"
        " > fake/xdg-mime && chmod +x fake/* && printf note > note.txt && PATH=$W/fake:$PATH ";
    const Row rows[] = {
        {"zarn extract", "done", "", "$P/zarn extract t.iso / -od x1", false, 0, "", "diff -r src x1"},
        {"zarn extract", "damage told", "", "$P/zarn extract thead.tar / -od x2", false, 255, damaged, ""},
        {"zarn -pf", "damage told", extractLines("thead.tar", "x3"), "$P/zarn -pf $CMD", false, 255, damaged, ""},
        {"zarn -pf", "damage told, nothing written", extractLines("npast.img", "x4"), "$P/zarn -pf $CMD", false, 255,
         "past the end of the volume", ""},
        {"quendravine -pfh, no display", "done", extractLines("t.iso", "x5"), console + "$P/quendravine -pfh $CMD",
         false, 0, "", "diff -r src x5"},
        {"quendravine -pfh, no display", "damage told", extractLines("npast.img", "x6"),
         console + "$P/quendravine -pfh $CMD", false, 255, "past the end of the volume", ""},
        {"qvshell --invoke, no display", "done", "", console + "$P/qvshell --invoke extract-here -- t.iso", false, 0, "",
         "test -s a.txt"},
        {"qvshell --invoke, no display", "damage told", "",
         "mkdir q1 && cp thead.tar q1/ && " + console + "$P/qvshell --invoke extract-here -- q1/thead.tar", false, 255,
         damaged, ""},
        {"qvshell --invoke, no display", "damage told, nothing written", "",
         "mkdir q2 && cp npast.img q2/ && " + console + "$P/qvshell --invoke extract-here -- q2/npast.img", false, 255,
         "past the end of the volume", ""},
        // EXEC shows the file, then stops the run with the reason it cannot open it.
        {"quendravine -pfh, no display", "EXEC of a missing file", "-c EXEC $W/missing.exe\n-c EXIT\n",
         console + "$P/quendravine -pfh $CMD", false, 255,
         "missing.exe\n$W/missing.exe\n\nThe system cannot find the file specified.\n\nThe commands after it are not run.",
         ""},
        {"zarn -pf", "a mistyped line refused", "-c OPEN $W/t.iso\n-C EXTRACT_TO $W/x7\n-c EXIT\n",
         "$P/zarn -pf $CMD", false, 255, "this line is not a command (\"-c\" followed by a command word): -C EXTRACT_TO",
         "test ! -e x7"},
        // Any other line that does not start with "-c" is a remark.
        {"zarn -pf", "remarks passed over",
         "--- nightly backup ---\nOPEN is what this file does\n-c OPEN $W/t.iso\n-c EXTRACT_TO $W/x10\n-c EXIT\n",
         "$P/zarn -pf $CMD", false, 0, "", "diff -r src x10"},
        // A destination given as a file manager's address is its local path
        // (never a folder "file:" below the working folder); another
        // computer's, or any other address, is refused before anything is
        // written; a relative one is the working folder's.
        {"zarn extract", "a file:// destination", "", "$P/zarn extract t.iso / -od file://$W/x%2011", false, 0, "",
         "diff -r src 'x 11' && test ! -e file:"},
        {"zarn extract", "another computer's address refused", "", "$P/zarn extract t.iso / -od file://elsewhere/x12",
         false, 255, "another computer (\"elsewhere\")", "test ! -e file: && test ! -e x12"},
        {"zarn convert", "a file:// output", "", "$P/zarn convert t.iso -o file://$W/c%20d.xdi", false, 0, "",
         "test -s 'c d.xdi' && test ! -e file:"},
        {"zarn -pf", "an EXTRACT_TO file:// line", "-c OPEN $W/t.iso\n-c EXTRACT_TO file://localhost$W/x13\n-c EXIT\n",
         "$P/zarn -pf $CMD", false, 0, "", "diff -r src x13 && test ! -e file:"},
        {"quendravine -pfh, no display", "an EXTRACT_TO http:// line refused",
         "-c OPEN $W/t.iso\n-c EXTRACT_TO http://example.org/x14\n-c EXIT\n", console + "$P/quendravine -pfh $CMD",
         false, 255, "This is an address (\"http:\")", "test ! -e http:"},
        {"zarn -pf", "a relative EXTRACT_TO", "-c OPEN $W/t.iso\n-c EXTRACT_TO x15\n-c EXIT\n", "$P/zarn -pf $CMD",
         false, 0, "", "diff -r src x15"},
        // Onto a read-only file system (a read-only bind mount of its own).
        {"zarn convert", "a zip that cannot be written", "", readOnly + "$P/zarn convert t.iso -o ro/x.zip'", false,
         255, "ro/x.zip\n\nThe media is write protected.\n", "test -z \"$(ls -A ro)\""},
        {"zarn create", "a 7z that cannot be written", "", readOnly + "$P/zarn create -o ro/y.7z -add src/a.txt /'",
         false, 255, "ro/y.7z\n\nThe media is write protected.\n", ""},
        // A source that needs a password written where none is kept: done,
        // and told that the copy opens without one (7z and bchunk read it so).
        {"zarn convert", "a protected 7z written as ISO, told", "", "$P/zarn convert he.7z -o he.iso -password Secret",
         false, 0, "he.iso: " + unprotected, "7z l -p- he.iso | grep -q 'sub/b.bin'"},
        {"zarn convert", "a protected 7z written as BIN, told", "", "$P/zarn convert he.7z -o he.bin -password Secret",
         false, 0, "he.bin: " + unprotected, "bchunk he.bin he.cue hb >/dev/null && 7z l -p- hb01.iso | grep -q a.txt"},
        {"zarn -pf", "a protected 7z saved as ISO, told", "-c OPEN $W/he.7z\n-c SAVE_TO $W/hf.iso\n-c EXIT\n",
         "printf 'Secret\\n' | $P/zarn -pf $CMD", false, 0, "hf.iso: " + unprotected,
         "7z l -p- hf.iso | grep -q a.txt"},
        {"quendravine -pfh, no display", "a protected 7z saved as BIN, told",
         "-c OPEN $W/he.7z\n-c SAVE_TO $W/hg.bin\n-c EXIT\n",
         "printf 'Secret\\n' | " + console + "$P/quendravine -pfh $CMD", false, 0, "hg.bin: " + unprotected,
         "test -s hg.cue"},
        {"zarn setvdnum", "refused past the usage's 0-8", "", "$P/zarn setvdnum 9", false, 255,
         "Bad parameter: setvdnum", ""},
        // Under nohup (a HUP ignored at start) the run goes on: the HUP that
        // reaches the front end and the program while the password is asked
        // for ends neither.
        {"zarn extract", "SIGHUP ignored at start", "",
         "trap '' HUP; rm -f in && mkfifo in && { $P/zarn extract e.7z / -od x8 < in > said 2>&1 & z=$!; }"
         " && exec 3> in && for _ in $(seq 600); do grep -q 'Please input password' said && break; sleep 0.1; done"
         " && kill -HUP $z $(pgrep -P $z) && printf 'Secret\\n' >&3 && exec 3>&- && wait $z; e=$?; cat said; exit $e",
         false, 0, "Please input password", "cmp src/sub/b.bin x8/sub/b.bin"},
        // The window program on a display, its progress window up for a save
        // the command file asked for, is sent SIGTERM: it ends by the signal,
        // and nothing is left of the zip.
        {"quendravine -pfh, display", "SIGTERM during SAVE_TO",
         "-c NEW_SCD $W/big.zip\n-c ADD $W/big.bin\n-c SAVE_TO $W/big.zip\n-c EXIT\n",
         "{ $P/quendravine -pfh $CMD > said 2>&1 & q=$!; }"
         " && for _ in $(seq 1200); do xdotool search --onlyvisible --name '^Creating archive' >/dev/null 2>&1 && break;"
         " sleep 0.1; done && xdotool search --onlyvisible --name '^Creating archive' >/dev/null && echo saving"
         " && kill -TERM $q || kill -KILL $q; wait $q; e=$?; cat said; exit $e",
         true, 143, "ended by signal 15 (SIGTERM)", "test -z \"$(ls -A | grep big.zip)\""},
        // A question nobody can answer (no input) cancels the step: the run
        // says that it stopped, not only the question.
        {"quendravine -pfh, no display", "cancelled at a question nobody answers", extractLines("t.iso", "x9"),
         "mkdir -p x9 && printf other > x9/a.txt && " + console + "$P/quendravine -pfh $CMD", false, 255,
         "The work was cancelled: the steps after it were not run.", "test \"$(cat x9/a.txt)\" = other"},
        // zarn -pf reads its answers from zarn, as zarn's verbs do.
        {"zarn -pf", "SAVE_TO over a file, answered y", "-c OPEN $W/t.iso\n-c SAVE_TO $W/e1.iso\n-c EXIT\n",
         "printf x > e1.iso && printf 'y\\n' | $P/zarn -pf $CMD", false, 0, "overwrite it?",
         "isoinfo -f -i e1.iso | grep -qi a.txt"},
        {"zarn -pf", "SAVE_TO over a file, answered n", "-c OPEN $W/t.iso\n-c SAVE_TO $W/e2.iso\n-c EXIT\n",
         "printf x > e2.iso && printf 'n\\n' | $P/zarn -pf $CMD", false, 255, "The work was not done: a step failed",
         "test \"$(cat e2.iso)\" = x"},
        {"zarn -pf", "EXTRACT_TO over a file, answered y", extractLines("t.iso", "e3"),
         "mkdir -p e3 && printf other > e3/a.txt && printf 'y\\n' | $P/zarn -pf $CMD", false, 0, "already exists",
         "diff -r src e3"},
        {"zarn -pf", "EXTRACT_TO over a file, answered n", extractLines("t.iso", "e4"),
         "mkdir -p e4 && printf other > e4/a.txt && printf 'n\\n' | $P/zarn -pf $CMD", false, 0, "already exists",
         "test \"$(cat e4/a.txt)\" = other && cmp src/sub/b.bin e4/sub/b.bin"},
        // Closed standard streams: a question's input ends at once, and
        // output closed is output nobody reads.
        {"zarn extract", "input closed, at a question", "",
         "mkdir -p e5 && printf other > e5/a.txt && timeout 120 $P/zarn extract t.iso / -od e5 <&-", false, 255,
         "cancelled", "test \"$(cat e5/a.txt)\" = other"},
        {"zarn convert", "input closed, at a question", "",
         "printf x > e6.bin && timeout 120 $P/zarn convert t.iso -o e6.bin <&-", false, 255,
         "overwrite it?(y/n): \nThe work was cancelled: the steps after it were not run.",
         "test \"$(cat e6.bin)\" = x"},
        {"quendravine -pfh, no display", "input closed, at a question",
         "-c OPEN $W/t.iso\n-c SAVE_TO $W/e7.iso\n-c EXIT\n",
         "printf x > e7.iso && " + console + "timeout 120 $P/quendravine -pfh $CMD <&-", false, 255,
         "The work was cancelled: the steps after it were not run.", "test \"$(cat e7.iso)\" = x"},
        {"qvshell --invoke, no display", "input closed, at a question", "",
         "mkdir -p e8 && cp t.iso e8/ && printf other > e8/a.txt && " + console +
             "timeout 120 $P/qvshell --invoke extract-here -- e8/t.iso <&-",
         false, 255, "cancelled", "test \"$(cat e8/a.txt)\" = other"},
        {"zarn convert", "output closed", "", "$P/zarn convert t.iso -o e9.bin >&-", false, 0, "",
         "bchunk e9.bin e9.cue e9- >/dev/null && cmp e9-01.iso t.iso"},
        // A write past the file-size limit fails with its reason, and its
        // staged file goes.
        {"zarn convert", "past the file-size limit", "", largeSource("u1") + "$P/zarn convert u1.iso -o u1.bin", false,
         255, "the file-size limit", noneStaged + " && test ! -e u1.bin"},
        {"zarn create", "past the file-size limit", "", largeSource("u2") + "$P/zarn create -o u2-out.iso -add u2 /",
         false, 255, "the file-size limit", noneStaged + " && test ! -e u2-out.iso"},
        {"zarn -pf", "past the file-size limit", "-c NEW_SCD $W/u3-out.iso\n-c ADD $W/u3\n-c SAVE_TO $W/u3-out.iso\n-c EXIT\n",
         largeSource("u3") + "$P/zarn -pf $CMD", false, 255, "the file-size limit",
         noneStaged + " && test ! -e u3-out.iso"},
        {"quendravine -pfh, no display", "past the file-size limit",
         "-c NEW_SCD $W/u4-out.iso\n-c ADD $W/u4\n-c SAVE_TO $W/u4-out.iso\n-c EXIT\n",
         largeSource("u4") + console + "$P/quendravine -pfh $CMD", false, 255, "the file-size limit",
         noneStaged + " && test ! -e u4-out.iso"},
        // A signal ends every console route with its closing line, told
        // after the staged files are gone; the earlier file stays.
        {"zarn convert", "SIGTERM at a question", "",
         "printf x > s1.bin && " + signalledAt("$P/zarn convert t.iso -o s1.bin", asked, "TERM"), false, 143,
         "The work was ended by signal 15 (SIGTERM): what it had not finished was not kept.",
         "test \"$(cat s1.bin)\" = x"},
        {"zarn convert", "SIGINT at a question", "",
         "printf x > s2.bin && " + signalledAt("$P/zarn convert t.iso -o s2.bin", asked, "INT"), false, 130,
         "The work was ended by signal 2 (SIGINT)", "test \"$(cat s2.bin)\" = x"},
        {"zarn -pf", "SIGTERM at a question", "-c OPEN $W/t.iso\n-c SAVE_TO $W/s3.iso\n-c EXIT\n",
         "printf x > s3.iso && " + signalledAt("$P/zarn -pf $CMD", asked, "TERM"), false, 143,
         "The work was ended by signal 15 (SIGTERM)", "test \"$(cat s3.iso)\" = x"},
        {"zarn -pf", "SIGINT at a question", "-c OPEN $W/t.iso\n-c SAVE_TO $W/s4.iso\n-c EXIT\n",
         "printf x > s4.iso && " + signalledAt("$P/zarn -pf $CMD", asked, "INT"), false, 130,
         "The work was ended by signal 2 (SIGINT)", "test \"$(cat s4.iso)\" = x"},
        {"quendravine -pfh, no display", "SIGTERM at a question", "-c OPEN $W/t.iso\n-c SAVE_TO $W/s5.iso\n-c EXIT\n",
         "printf x > s5.iso && " + signalledAt(console + "$P/quendravine -pfh $CMD", asked, "TERM"), false, 143,
         "The work was ended by signal 15 (SIGTERM)", "test \"$(cat s5.iso)\" = x"},
        {"quendravine -pfh, no display", "SIGINT at a question", "-c OPEN $W/t.iso\n-c SAVE_TO $W/s6.iso\n-c EXIT\n",
         "printf x > s6.iso && " + signalledAt(console + "$P/quendravine -pfh $CMD", asked, "INT"), false, 130,
         "The work was ended by signal 2 (SIGINT)", "test \"$(cat s6.iso)\" = x"},
        // qvshell passes it on to the program doing its work, whose line it is.
        {"qvshell --invoke, no display", "SIGTERM at a question", "",
         "mkdir -p s8 && cp t.iso s8/ && printf other > s8/a.txt && " +
             signalledAt(console + "$P/qvshell --invoke extract-here -- s8/t.iso", asked, "TERM"),
         false, 143, "The work was ended by signal 15 (SIGTERM)", "test \"$(cat s8/a.txt)\" = other"},
        {"zarn -pf", "SIGTERM at work", "-c NEW_SCD $W/s7.zip\n-c ADD $W/big.bin\n-c SAVE_TO $W/s7.zip\n-c EXIT\n",
         signalledAt("$P/zarn -pf $CMD", "ls -A | grep -q 's7.zip.qvtmp'", "TERM"), false, 143,
         "The work was ended by signal 15 (SIGTERM)", "test -z \"$(ls -A | grep s7.zip)\""},
        // An opener that fails stops the run with what it said.
        {"quendravine -pfh, no display", "EXEC whose opener fails", "-c EXEC $W/note.txt\n-c EXIT\n",
         failingOpeners + console + "$P/quendravine -pfh $CMD", false, 255,
         "xdg-open: no method available for opening", ""},
        {"zarn -pf", "EMAIL whose mail program fails", "-c OPEN $W/t.iso\n-c EMAIL\n",
         failingOpeners + "$P/zarn -pf $CMD", false, 255, "xdg-email: no mail client for", ""},
        {"zarn -email", "a mail program that fails", "", failingOpeners + "$P/zarn -email t.iso", false, 1,
         "xdg-email: no mail client for", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.route) + ": " + row.outcome);
        if (row.script.starts_with(readOnly) && !canMountReadOnly) {
            std::printf("skipped \"%s: %s\": no mount namespace can be made here\n", row.route, row.outcome);
            continue;
        }
        const std::string cmd = dir / ("cmd-" + std::to_string(n++) + ".txt");
        std::string script = "W=" + ShellQuote(dir.path()) + "\nCMD=" + ShellQuote(cmd) + "\n" + row.script + "\n";
        if (!row.commands.empty()) {
            std::string lines = row.commands;
            for (size_t at = lines.find("$W"); at != std::string::npos; at = lines.find("$W", at))
                lines.replace(at, 2, dir.path());
            qvtest::WriteFileText(cmd, lines);
            RunOk("chmod 600 " + ShellQuote(cmd));
        }
        qvtest::WriteFileText(dir / "row.sh", script);
        const qvtest::CommandResult r =
            qvtest::Run(env + (row.underX ? "QT_QPA_PLATFORM=xcb " + qvtest::UnderX() : std::string()) +
                        "bash row.sh 2>&1 </dev/null");
        std::string says = row.says;
        for (size_t at = says.find("$W"); at != std::string::npos; at = says.find("$W", at))
            says.replace(at, 2, dir.path());
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
        if (!row.check.empty()) {
            EXPECT_EQ(qvtest::Run(env + row.check).exitCode, 0) << row.check;
        }
    }
}

}  // namespace
