// Commands end to end through qvshell, the way a file manager runs them: a
// recording stand-in for the window program (found through "Install_Dir")
// keeps each start's argv and its command file, whose bytes are checked as
// UTF-16LE (read back with iconv) and parsed by the window program's own
// reader; then the real window program extracts, compared with 7z x.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cmdline/command_file.h"
#include "foundation/settings.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/under_x.h"

namespace {

using qvtest::ShellQuote;

const std::string kPrograms = QV_PROGRAM_DIR;

// A work folder, a settings store naming the recorder's folder as the
// install folder, and a private runtime folder.
struct Stage {
    qvtest::TempDir dir;
    std::string work = dir / "work";
    std::string recorder = dir / "program";
    std::string runtime = dir / "run";
    std::string env;

    explicit Stage(const std::string& programBody) {
        qvtest::RunOk("mkdir -p " + ShellQuote(work) + " " + ShellQuote(recorder + "/calls") + " && mkdir -m 700 " +
                      ShellQuote(runtime));
        qvtest::WriteFileText(recorder + "/quendravine", "#!/bin/sh\n" + programBody);
        qvtest::RunOk("chmod 755 " + ShellQuote(recorder + "/quendravine"));
        qvtest::WriteFileText(dir / "user.reg", "Windows Registry Editor Version 5.00\r\n\r\n[Software\\Quendravine]\r\n"
                                                "\"Install_Dir\"=\"" + recorder + "\"\r\n");
        qvtest::RunOk("mkdir -p " + ShellQuote(dir / "config") + " && mv " + ShellQuote(dir / "user.reg") + " " +
                      ShellQuote(dir / "config/user.reg"));
        env = "cd " + ShellQuote(work) + " && QV_CONFIG_DIR=" + ShellQuote(dir / "config") +
              " XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " QT_QPA_PLATFORM=offscreen ";
    }
    qvtest::CommandResult Qvshell(const std::string& arguments) const {
        return qvtest::Run(env + ShellQuote(kPrograms + "/qvshell") + " " + arguments + " 2>&1");
    }
    // Waits for the n-th start to have been recorded.
    bool WaitForCall(int n) const {
        for (int i = 0; i < 400; ++i) {
            if (qvtest::Run("test -e " + ShellQuote(recorder + "/calls/" + std::to_string(n) + ".done")).exitCode == 0)
                return true;
            qvtest::Run("sleep 0.05");
        }
        return false;
    }
    std::string CommandFilesLeft() const {
        return qvtest::RunOk("find " + ShellQuote(runtime) + " -name 'command-*'");
    }
};

// Records argv, the command file's mode and bytes, then removes the file as
// the window program does.
const char* const kRecorder = R"(d=$(dirname "$0")/calls
n=$(ls "$d" | grep -c '\.done$')
{ printf '%s\n' "$0"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$d/$n.argv"
stat -c %a "$2" > "$d/$n.mode"
cp "$2" "$d/$n.bin"
rm -f "$2"
touch "$d/$n.done"
)";

struct Row {
    std::string name;
    std::string setup;       // in the work folder
    std::string arguments;   // of qvshell; $W is the work folder
    std::string mode;        // -pf or -pfh
    std::string lines;       // the command file, "\n" for each "\r\n"; $W as above
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What the library unpacks to look into a selection (the menu opens a zip of
// one member to see whether it holds a program) goes with the command: the
// file manager's host may run many commands, and each left a work folder.
TEST(ShellInvoke, NoWorkFolderOutlivesTheCommand) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir temp && printf MZ > setup.exe && 7z a -tzip one.zip setup.exe"
                  " >/dev/null && rm setup.exe");
    for (const char* arguments : {"--menu -- one.zip", "--invoke extract-here -- one.zip"}) {
        SCOPED_TRACE(arguments);
        const qvtest::CommandResult r = qvtest::Run(stage.env + "TMPDIR=" + ShellQuote(stage.work + "/temp") + " " +
                                                    ShellQuote(kPrograms + "/qvshell") + " " + arguments + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(qvtest::RunOk("find " + ShellQuote(stage.work + "/temp") + " -mindepth 1"), "");
    }
}

TEST(ShellInvoke, CommandFilesByKind) {
    const std::vector<Row> rows = {
        {"add three files to <folder>.zip", "mkdir -p pk && touch pk/x pk/y pk/z", "--invoke add-to -- pk/x pk/y pk/z",
         "-pfh", "-c NEW_SCD $W/pk/pk.zip\n-c ADD $W/pk/x\n-c ADD $W/pk/y\n-c ADD $W/pk/z\n-c SAVE_TO $W/pk/pk.zip\n-c EXIT\n"},
        {"add a folder to an archive...", "mkdir -p pics", "--invoke add-to-archive -- pics", "-pf",
         "-c NEW_SCD $W/pics.zip\n-c ADD $W/pics\n-c SAVE_AS $W/pics.zip\n"},
        {"extract two archives here", "touch a.zip b.7z", "--invoke extract-here -- a.zip b.7z", "-pfh",
         "-c OPEN $W/a.zip\n-c EXTRACT_TO $W\n-c OPEN $W/b.7z\n-c EXTRACT_TO $W\n-c EXIT\n"},
        {"extract into a folder named after the archive", "touch pack.tar.gz", "--invoke extract-by-name -- pack.tar.gz",
         "-pfh", "-c OPEN $W/pack.tar.gz\n-c EXTRACT_TO $W/pack.tar\n-c EXIT\n"},
        {"extract to: the dialog", "touch c.rar", "--invoke extract-to c.rar", "-pf",
         "-c OPEN $W/c.rar\n-c EXTRACT_DLG $W\n"},
        {"burn an image", "touch d.iso", "--invoke burn -- d.iso", "-pf", "-c NEW_SCD\n-c BURN_IMAGE_FILE $W/d.iso\n"},
        {"drop two files on an archive", "touch t.zip f1 'f 2'", "--drop t.zip -- f1 'f 2'", "-pfh",
         "-c OPEN_SCD $W/t.zip\n-c ADD $W/f1\n-c ADD $W/f 2\n-c UPDATE $W/t.zip\n-c EXIT\n"},
        {"quotes, $() and a leading dash are only names", "touch -- \"-q 'x' \\$(touch pwned) \\\"y\\\".zip\"",
         "--invoke extract-here -- \"-q 'x' \\$(touch pwned) \\\"y\\\".zip\"", "-pfh",
         "-c OPEN $W/-q 'x' $(touch pwned) \"y\".zip\n-c EXTRACT_TO $W\n-c EXIT\n"},
    };
    Stage stage(kRecorder);
    int call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::RunOk("cd " + ShellQuote(stage.work) + " && " + row.setup);
        const qvtest::CommandResult r = stage.Qvshell(Replace(row.arguments, "$W", stage.work));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(stage.WaitForCall(call));
        const std::string base = stage.recorder + "/calls/" + std::to_string(call++);
        const std::string argv = qvtest::RunOk("cat " + ShellQuote(base + ".argv"));
        const std::regex expectedArgv(std::regex_replace(stage.recorder + "/quendravine\n" + row.mode + "\n" +
                                                             stage.runtime + "/quendravine/command-",
                                                         std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                      "[A-Za-z0-9]{6}\n");
        EXPECT_TRUE(std::regex_match(argv, expectedArgv)) << argv;
        EXPECT_EQ(qvtest::RunOk("cat " + ShellQuote(base + ".mode")), "600\n");
        // UTF-16LE without a byte-order mark, every line ended by CR LF.
        const std::string expected = Replace(Replace(row.lines, "$W", stage.work), "\n", "\r\n");
        EXPECT_EQ(qvtest::RunOk("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(base + ".bin")), expected);
        const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(base + ".bin");
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], '-');
        EXPECT_EQ(bytes[1], 0);
        // The window program's reader sees the same commands.
        std::u16string text(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        const std::vector<cmdline::ScriptCommand> parsed = cmdline::ParseCommandFileText(text);
        std::string roundTrip;
        for (const cmdline::ScriptCommand& c : parsed)
            roundTrip += "-c " + platform::Utf16ToUtf8(c.word) + (c.argument ? " " + platform::Utf16ToUtf8(*c.argument) : "") + "\r\n";
        EXPECT_EQ(roundTrip, expected);
    }
    EXPECT_EQ(stage.CommandFilesLeft(), "");
    EXPECT_NE(qvtest::Run("test -e " + ShellQuote(stage.work + "/pwned")).exitCode, 0);
}

// Names that would break a command line or cannot be passed on: a clear
// refusal, no program started, no command file left.
TEST(ShellInvoke, RefusedInputStartsNothing) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && touch \"$(printf 'a\\n-c EXEC b.zip')\" \"$(printf 'n\\rr.zip')\" "
                  "\"$(printf 'bad\\377.zip')\" note.txt && mkdir gone && 7z a -tzip plain.zip note.txt >/dev/null");
    struct Case {
        std::string name, arguments;
        int exitCode;
        std::string message;
    };
    // Each refusal is shown (here, with no display, on standard error) and
    // the exit status says the command was not done, as every route's does.
    const std::string notWritten = "The command for Quendravine could not be written: a selected name cannot be handed over.\n";
    const std::vector<Case> cases = {
        {"a line feed would inject a command", "--invoke extract-here -- \"$(printf 'a\\n-c EXEC b.zip')\"", 255, notWritten},
        {"a carriage return", "--invoke extract-by-name -- \"$(printf 'n\\rr.zip')\"", 255, notWritten},
        {"a name that is not UTF-8", "--invoke extract-here -- \"$(printf 'bad\\377.zip')\"", 255,
         "a file name is not valid UTF-8: nothing was done\n"},
        {"a folder that vanished", "--invoke add-to-archive -- gone2", 255,
         "gone2\n\nNo such file or directory: nothing was done.\n"},
        {"a command not offered, named as the file manager names it", "--invoke burn -- note.txt", 255,
         stage.work + "/note.txt\n\n\"Burn...\" is not offered for this selection.\n"},
        {"an entry no file manager can filter: an archive without a program", "--invoke open-or-run -- plain.zip", 255,
         stage.work + "/plain.zip\n\n\"Open or run a program of the archive...\" is not offered for this selection.\n"},
        {"the menu of a name that is not UTF-8 is empty, and answered", "--menu -- \"$(printf 'bad\\377.zip')\"", 0,
         "a file name is not valid UTF-8: nothing was done\n"},
        {"no files", "--menu --", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::CommandResult r = stage.Qvshell(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        if (!c.message.empty()) {
            EXPECT_EQ(r.output, c.message);
        }
    }
    // Without a usable runtime folder no command file can be made.
    const qvtest::CommandResult missing = qvtest::Run(
        Replace(stage.env, "XDG_RUNTIME_DIR=" + ShellQuote(stage.runtime), "XDG_RUNTIME_DIR=" + ShellQuote(stage.dir / "none/x")) +
        ShellQuote(kPrograms + "/qvshell") + " --invoke add-to-archive -- note.txt 2>&1");
    EXPECT_EQ(missing.exitCode, 255) << missing.output;
    EXPECT_EQ(missing.output, "The command for Quendravine could not be written in the runtime folder.\n");
    // A command that is taken starts the program after the refused ones: once
    // its start is recorded, it must be the only one.
    const qvtest::CommandResult taken = stage.Qvshell("--invoke add-to-archive -- note.txt");
    ASSERT_EQ(taken.exitCode, 0) << taken.output;
    ASSERT_TRUE(stage.WaitForCall(0));
    EXPECT_EQ(qvtest::RunOk("ls " + ShellQuote(stage.recorder + "/calls")), "0.argv\n0.bin\n0.done\n0.mode\n");
    EXPECT_EQ(qvtest::RunOk("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(stage.recorder + "/calls/0.bin")),
              "-c NEW_SCD " + stage.work + "/note.zip\r\n-c ADD " + stage.work + "/note.txt\r\n-c SAVE_AS " + stage.work +
                  "/note.zip\r\n");
    EXPECT_EQ(stage.CommandFilesLeft(), "");
}

// Ten thousand selected files make one command file of ten thousand ADD lines.
TEST(ShellInvoke, TenThousandFiles) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir many && cd many && seq -f 'f%05g' 10000 | xargs touch");
    const qvtest::CommandResult r = stage.Qvshell("--invoke add-to -- many/*");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(stage.WaitForCall(0));
    const std::string text = qvtest::RunOk("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(stage.recorder + "/calls/0.bin"));
    EXPECT_EQ(qvtest::RunOk("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(stage.recorder + "/calls/0.bin") +
                            " | grep -c '^-c ADD '"),
              "10000\n");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "-c NEW_SCD " + stage.work + "/many/many.zip\r\n");
    EXPECT_EQ(text.substr(text.size() - 9), "-c EXIT\r\n");
}

// The real window program, started through qvshell, extracts here and into a
// folder named after the archive; the trees match what 7z extracts.
TEST(ShellInvoke, ExtractsLikeSevenZip) {
    Stage stage("\"" + kPrograms + "/quendravine\" \"$@\"\necho $? > \"$(dirname \"$0\")/calls/$(ls \"$(dirname \"$0\")/calls\" | wc -l).done\"\n");
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir -p src/sub 'src/with blank' && printf hi > src/a.txt && "
                  "head -c 300000 /dev/urandom > src/sub/b.bin && printf x > 'src/with blank/c' && "
                  "(cd src && 7z a -tzip ../t.zip . >/dev/null && 7z a -t7z ../u.7z . >/dev/null) && "
                  "mkdir here && cp t.zip here/ && mkdir -p ref/t ref/u && 7z x -oref/t t.zip >/dev/null && "
                  "7z x -oref/u u.7z >/dev/null");
    qvtest::CommandResult r = stage.Qvshell("--invoke extract-here -- here/t.zip");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(stage.WaitForCall(0));
    r = stage.Qvshell("--invoke extract-by-name -- u.7z");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(stage.WaitForCall(1));
    EXPECT_EQ(qvtest::RunOk("cat " + ShellQuote(stage.recorder + "/calls/0.done") + " " +
                            ShellQuote(stage.recorder + "/calls/1.done")),
              "0\n0\n");
    qvtest::RunOk("rm " + ShellQuote(stage.work + "/here/t.zip"));
    EXPECT_EQ(qvtest::Run("cd " + ShellQuote(stage.work) + " && diff -r ref/t here").output, "");
    EXPECT_EQ(qvtest::Run("cd " + ShellQuote(stage.work) + " && diff -r ref/u u").output, "");
    EXPECT_EQ(stage.CommandFilesLeft(), "");
}

// "Open or run a program of the archive..." from a file manager: qvshell
// shows the archive contents dialog on the display (Xvfb) listing the zip's
// setup.exe; its OK (run, as no virtual drive is installed here) extracts
// the archive into a private folder, gives the program its executable bit and,
// as the system cannot run a Windows program here, hands it to the desktop's
// opener (a stand-in that records what it sees); the folder is gone once the
// opener has ended.
TEST(ShellInvoke, OpenOrRunShowsTheContentsDialog) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir prog temp opener && printf MZ > prog/setup.exe && "
                  "printf x > prog/readme.txt && (cd prog && 7z a -tzip ../setup.zip . >/dev/null)");
    const std::string opener = stage.work + "/opener";
    qvtest::WriteFileText(opener + "/xdg-mime", "#!/bin/sh\ncase $2 in filetype) echo application/x-ms-dos-executable;; "
                                                "*) echo wine.desktop;; esac\n");
    qvtest::WriteFileText(opener + "/xdg-open", "#!/bin/sh\n{ echo \"$1\"; stat -c %a \"$1\"; ls -A \"$(dirname \"$1\")\"; } > " +
                                                ShellQuote(stage.work + "/seen") + "\n");
    qvtest::RunOk("chmod 755 " + ShellQuote(opener + "/xdg-mime") + " " + ShellQuote(opener + "/xdg-open"));
    const std::string shown = std::regex_replace(stage.env, std::regex("QT_QPA_PLATFORM=offscreen "), "QT_QPA_PLATFORM=xcb ") +
                              "TMPDIR=" + ShellQuote(stage.work + "/temp") + " PATH=" + ShellQuote(opener) + ":\"$PATH\" ";
    const std::string script = stage.dir / "show.sh";
    qvtest::WriteFileText(script, shown + ShellQuote(kPrograms + "/qvshell") + R"( --invoke open-or-run -- setup.zip 2>&1 & Q=$!
for i in $(seq 600); do W=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1); [ -n "$W" ] && break; sleep 0.1; done
echo "shown=${W:+yes}"
# OK answers once the archive is listed: until the dialog has closed.
for i in $(seq 300); do kill -0 $Q 2>/dev/null || break; xdotool windowfocus --sync "$W" key --window "$W" Return 2>/dev/null; sleep 0.1; done
wait $Q; echo "exit=$?"
)");
    const qvtest::CommandResult r =
        qvtest::Run("timeout 120 " + qvtest::UnderX("1024x768x24") + "sh " + ShellQuote(script) + " 2>&1");
    EXPECT_NE(r.output.find("shown=yes\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("exit=0\n"), std::string::npos) << r.output;
    const std::string seen = qvtest::Run("cat " + ShellQuote(stage.work + "/seen")).output;
    const std::regex expected(std::regex_replace(stage.work, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "/temp/[^/\n]+/setup\\.exe\n755\nreadme\\.txt\nsetup\\.exe\n");
    EXPECT_TRUE(std::regex_match(seen, expected)) << seen << r.output;
    EXPECT_EQ(qvtest::RunOk("find " + ShellQuote(stage.work + "/temp") + " -mindepth 1"), "");
    // No window program was needed.
    EXPECT_NE(qvtest::Run("test -e " + ShellQuote(stage.recorder + "/calls/0.done")).exitCode, 0);
}

// The same run on a zip whose names are in the clear and whose files are
// encrypted (zip -P): the password is asked once, on the display, before
// anything is extracted; given, the program runs and reads the file beside
// it; cancelled, nothing runs, a box says why and qvshell ends non-zero.
TEST(ShellInvoke, OpenOrRunAsksAZipPasswordOnce) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir temp && printf x > readme.txt && printf '%s\\n' '#!/bin/sh' " +
                  ShellQuote("cat readme.txt >> " + ShellQuote(stage.work + "/seen")) +
                  " > setup.exe && zip -q -P secret pw.zip setup.exe readme.txt && rm setup.exe readme.txt");
    const std::string shown = std::regex_replace(stage.env, std::regex("QT_QPA_PLATFORM=offscreen "), "QT_QPA_PLATFORM=xcb ") +
                              "TMPDIR=" + ShellQuote(stage.work + "/temp") + " ";
    const std::string script = stage.dir / "password.sh";
    qvtest::WriteFileText(script, shown + ShellQuote(kPrograms + "/qvshell") + R"sh( --invoke open-or-run -- pw.zip 2>&1 & Q=$!
for i in $(seq 600); do W=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1); [ -n "$W" ] && break; sleep 0.1; done
# OK only while the contents dialog is still up: a Return sent as it closes
# would reach the question that follows and answer it with nothing.
for i in $(seq 300); do
  P=$(xdotool search --onlyvisible --name '^Password$' 2>/dev/null | head -1); [ -n "$P" ] && break
  kill -0 $Q 2>/dev/null || break
  if xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | grep -qx "$W"; then
    xdotool windowfocus --sync "$W" key --window "$W" Return 2>/dev/null
    for j in $(seq 20); do xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | grep -qx "$W" || break; sleep 0.1; done
  fi
  sleep 0.1
done
echo "asked=${P:+yes}"
# Typed only once the question has the focus: keys sent before it has, under
# load, go elsewhere and the password reads short.
for i in $(seq 100); do
  xdotool windowfocus --sync "$P" 2>/dev/null
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$P" ] && break; sleep 0.1
done
if [ "$1" = give ]; then xdotool type --delay 20 secret; xdotool key --clearmodifiers Return; else xdotool key --clearmodifiers Escape; fi
# The question answered has gone (under load it stays mapped a moment and
# would be counted as a second one).
for i in $(seq 100); do xdotool search --onlyvisible --name '^Password$' 2>/dev/null | grep -qx "$P" || break; sleep 0.1; done
# A box that says why is answered; a second password question is counted.
for i in $(seq 300); do
  kill -0 $Q 2>/dev/null || break
  [ -n "$(xdotool search --onlyvisible --name '^Password$' 2>/dev/null)" ] && { echo asked-again; xdotool key --clearmodifiers Escape; }
  B=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1)
  [ -n "$B" ] && { echo box; xdotool windowfocus --sync "$B" key --window "$B" Return 2>/dev/null; }
  sleep 0.2
done
wait $Q; echo "exit=$?"
)sh");
    const struct {
        const char* answer;
        bool runs;
    } rows[] = {{"give", true}, {"cancel", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        qvtest::Run("rm -f " + ShellQuote(stage.work + "/seen"));
        const qvtest::CommandResult r = qvtest::Run("timeout 120 " + qvtest::UnderX("1024x768x24") + "sh " +
                                                    ShellQuote(script) + " " + row.answer + " 2>&1");
        EXPECT_NE(r.output.find("asked=yes\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("asked-again"), std::string::npos) << r.output;
        EXPECT_EQ(qvtest::Run("cat " + ShellQuote(stage.work + "/seen") + " 2>/dev/null").output, row.runs ? "x" : "");
        EXPECT_NE(r.output.find(row.runs ? "exit=0\n" : "exit=255\n"), std::string::npos) << r.output;
        // Cancelled, the user is told why.
        EXPECT_EQ(r.output.find("box\n") != std::string::npos, !row.runs) << r.output;
        EXPECT_EQ(qvtest::RunOk("find " + ShellQuote(stage.work + "/temp") + " -mindepth 1"), "");
    }
}

// A run from an archive leaves nothing behind, whoever ends first, on the
// display (Xvfb): the archive is extracted under the progress dialog, whose
// Cancel (Escape) ends the run with nothing run and nothing kept, as does a
// SIGTERM to qvshell while it extracts (qvshell is held still with SIGSTOP
// once part of a slow archive of many files is written, so the state is
// seen, not timed). A SIGTERM while the program runs (waiting on a FIFO the
// test holds) ends qvshell, and the folder goes once the program ends. A
// program that leaves a process behind (in a session of its own) ends the
// run with a box that says where its files stay; the keeper that waits for
// that process ignores SIGHUP as qvshell did at its start (nohup) but not
// SIGTERM, and removes the folder once the process ends.
TEST(ShellInvoke, OpenOrRunLeavesNothingBehind) {
    Stage stage(kRecorder);
    const std::string work = stage.work;
    // The zips hold a readme beside the program, as installers do.
    qvtest::RunOk("cd " + ShellQuote(work) + " && mkdir temp slow running behind && mkfifo hold"
                  " && printf x > running/readme.txt && printf x > behind/readme.txt"
                  " && mkdir slow/data && (cd slow/data && seq 12000 | sed 's/^/f/' | xargs touch)"
                  " && printf '#!/bin/sh\\ntouch \"$W/ran\"\\n' > slow/setup.exe && (cd slow && tar cf ../slow.tar .)"
                  " && printf '#!/bin/sh\\necho started > \"$W/started\"\\ncat \"$W/hold\" > /dev/null\\n'"
                  " > running/setup.exe && (cd running && 7z a -tzip ../running.zip . >/dev/null)"
                  " && printf '%s\\n' '#!/bin/sh' 'setsid sh -c '\\''echo $$ > \"$W/child\"; exec cat \"$W/hold\" > /dev/null'\\'' "
                  "</dev/null >/dev/null 2>&1 &' > behind/setup.exe && (cd behind && 7z a -tzip ../behind.zip . >/dev/null)");
    // qvshell itself is the background job (not a subshell around it): the
    // signals below are meant for it.
    const std::string shown =
        std::regex_replace(std::regex_replace(stage.env, std::regex("QT_QPA_PLATFORM=offscreen "), "QT_QPA_PLATFORM=xcb "),
                           std::regex(" && "), "\n") +
        "TMPDIR=" + ShellQuote(work + "/temp") + " W=" + ShellQuote(work) + " ";
    const std::string script = stage.dir / "stop.sh";
    qvtest::WriteFileText(script, "row=$1\n[ \"$row\" = behind ] && trap '' HUP\n" + shown +
                                      ShellQuote(kPrograms + "/qvshell") + R"sh( --invoke open-or-run -- "$2" > qvshell.out 2>&1 & Q=$!
gone() { for i in $(seq 300); do [ -z "$(ls -A temp)" ] && break; sleep 0.1; done; echo "left=$(ls -A temp | wc -l)"; }
for i in $(seq 600); do D=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1); [ -n "$D" ] && break; sleep 0.1; done
# OK while the contents dialog is up, and only then.
for i in $(seq 300); do
  xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | grep -qx "$D" || break
  xdotool windowfocus --sync "$D" key --window "$D" Return 2>/dev/null
  for j in $(seq 20); do xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | grep -qx "$D" || break; sleep 0.1; done
done
# A box that says something is answered once.
answer() {
  for i in $(seq 600); do B=$(xdotool search --onlyvisible --name '^Quendravine$' 2>/dev/null | head -1); [ -n "$B" ] && break
    kill -0 $Q 2>/dev/null || break; sleep 0.1; done
  [ -n "$B" ] && { echo box; xdotool windowfocus --sync "$B" key --window "$B" Return 2>/dev/null; }
}
case $row in
cancel|term)
  for i in $(seq 600); do P=$(xdotool search --onlyvisible --name '^Extracting ' 2>/dev/null | head -1); [ -n "$P" ] && break; sleep 0.1; done
  for i in $(seq 600); do [ "$(find temp -type f | wc -l)" -gt 0 ] && break; sleep 0.05; done
  kill -STOP $Q
  echo "progress=${P:+yes} written=$(find temp -type f | wc -l)"
  if [ $row = cancel ]; then
    xdotool windowfocus --sync "$P" key --window "$P" Escape 2>/dev/null; kill -CONT $Q; answer
  else
    kill -TERM $Q; kill -CONT $Q 2>/dev/null
  fi
  wait $Q; echo "exit=$?"; gone;;
running)
  for i in $(seq 600); do [ -e started ] && break; sleep 0.1; done
  kill -TERM $Q; wait $Q; echo "exit=$?"
  echo "during=$(ls -A temp | wc -l)"
  timeout 30 sh -c 'echo go > hold'; gone;;
behind)
  answer; wait $Q; echo "exit=$?"
  echo "during=$(ls -A temp | wc -l)"
  C=$(cat child); K=$(cut -d' ' -f4 /proc/$C/stat)
  echo "keeper=$(tr '\0' ' ' < /proc/$K/cmdline)"
  I=$(grep ^SigIgn /proc/$K/status | cut -f2)
  [ $((0x$I & 0x1)) -ne 0 ] && echo "SIGHUP ignored"; [ $((0x$I & 0x4000)) -eq 0 ] && echo "SIGTERM taken"
  timeout 30 sh -c 'echo go > hold'; gone;;
esac
[ -e ran ] && echo ran
# Whatever still waits on the FIFO (a row that went wrong) goes on.
exec 9<>hold; exec 9>&-
cat qvshell.out
exit 0
)sh");
    struct Row {
        const char* row;
        const char* archive;
        std::vector<std::string> said;   // lines the script printed, in order
    };
    const Row rows[] = {
        {"cancel", "slow.tar", {"progress=yes written=", "box", "exit=255", "left=0"}},
        {"term", "slow.tar", {"progress=yes written=", "exit=143", "left=0"}},
        {"running", "running.zip", {"exit=143", "during=1", "left=0"}},
        {"behind", "behind.zip", {"box", "exit=0", "during=1", "keeper=" + kPrograms + "/qvshell --keep-run ", "SIGHUP ignored",
                                  "SIGTERM taken", "left=0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        qvtest::Run("cd " + ShellQuote(work) + " && rm -f ran started child qvshell.out");
        const qvtest::CommandResult r = qvtest::Run("timeout 200 " + qvtest::UnderX("1024x768x24") + "sh " +
                                                    ShellQuote(script) + " " + row.row + " " + row.archive + " 2>&1");
        size_t at = 0;
        for (const std::string& line : row.said) {
            const size_t found = r.output.find(line, at);
            EXPECT_NE(found, std::string::npos) << "\"" << line << "\" in\n" << r.output;
            if (found != std::string::npos) at = found + line.size();
        }
        // Part of the slow archive was written when the run was stopped.
        std::smatch written;
        if (std::regex_search(r.output, written, std::regex("written=(\\d+)"))) {
            EXPECT_GT(std::stoi(written[1]), 0) << r.output;
            EXPECT_LT(std::stoi(written[1]), 12001) << r.output;
        }
        EXPECT_EQ(r.output.find("ran\n"), std::string::npos) << r.output;
        EXPECT_EQ(qvtest::RunOk("find " + ShellQuote(work + "/temp") + " -mindepth 1"), "");
    }
}

// The Nautilus and Caja module asks for the menu at every right-click and
// shows nothing until it has the answer: on a display, a selection holding a
// name that is not UTF-8 gets its (empty) menu at once, with no box to wait
// on, alone or with other files.
TEST(ShellInvoke, AMenuQueryOnADisplayNeverWaits) {
    Stage stage(kRecorder);
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && touch \"$(printf 'bad\\377.zip')\" good.zip");
    const std::string shown = std::regex_replace(stage.env, std::regex("QT_QPA_PLATFORM=offscreen "), "QT_QPA_PLATFORM=xcb ");
    const std::string script = stage.dir / "menu.sh";
    qvtest::WriteFileText(script, R"sh(for selection in "$(printf 'bad\377.zip')" "good.zip $(printf 'bad\377.zip')"; do
  start=$(date +%s)
  )sh" + shown + "timeout 100 " + ShellQuote(kPrograms + "/qvshell") + R"sh( --menu -- $selection > menu.out 2>/dev/null
  echo "exit=$? seconds=$(( $(date +%s) - start )) items=$(wc -c < menu.out)"
done
)sh");
    const qvtest::CommandResult r =
        qvtest::Run("timeout 240 " + qvtest::UnderX("1024x768x24") + "sh " + ShellQuote(script) + " 2>&1");
    const std::regex answered(R"(exit=0 seconds=(\d+) items=0\n)");
    int answers = 0;
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), answered), end; it != end; ++it) {
        ++answers;
        EXPECT_LT(std::stoi((*it)[1]), 30) << r.output;
    }
    EXPECT_EQ(answers, 2) << r.output;
}

// With no display (a console, an ssh session) the window program cannot
// appear: it runs the command file on the console and qvshell waits for it,
// so the work is done or qvshell ends non-zero with the reason.
TEST(ShellInvoke, WithoutADisplayTheWorkIsDoneOnTheConsole) {
    Stage stage("exec \"" + kPrograms + "/quendravine\" \"$@\"\n");
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && mkdir -p src/sub && printf hi > src/a.txt && "
                  "head -c 300000 /dev/urandom > src/sub/b.bin && (cd src && 7z a -tzip ../t.zip . >/dev/null) && "
                  "mkdir here && cp t.zip here/ && mkdir ref && 7z x -oref t.zip >/dev/null");
    const std::string console = std::regex_replace(stage.env, std::regex("QT_QPA_PLATFORM=offscreen "),
                                                   "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ");
    const auto qvshell = [&](const std::string& arguments) {
        return qvtest::Run(console + ShellQuote(kPrograms + "/qvshell") + " " + arguments + " 2>&1");
    };
    qvtest::CommandResult r = qvshell("--invoke extract-here -- here/t.zip");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    qvtest::RunOk("rm " + ShellQuote(stage.work + "/here/t.zip"));
    EXPECT_EQ(qvtest::Run("cd " + ShellQuote(stage.work) + " && diff -r ref here").output, "");
    // The Extract dialog cannot be shown: said, and not done.
    r = qvshell("--invoke extract-to -- t.zip");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Not supported without a display: EXTRACT_DLG"), std::string::npos) << r.output;
    // Nor can the archive contents dialog.
    qvtest::RunOk("cd " + ShellQuote(stage.work) + " && printf MZ > setup.exe && 7z a -tzip s.zip setup.exe >/dev/null");
    r = qvshell("--invoke open-or-run -- s.zip");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("The archive contents dialog needs a display."), std::string::npos) << r.output;
    // Nor the drive configuration (offered once a drive helper is installed
    // beside the program): a verb that did nothing does not end with 0.
    qvtest::RunOk("cp /bin/true " + ShellQuote(stage.recorder + "/qvhelper"));
    r = qvshell("--invoke configure-drives -- s.zip");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "The virtual drive configuration needs a display: nothing was changed.\n");
    EXPECT_EQ(stage.CommandFilesLeft(), "");
}

}  // namespace
