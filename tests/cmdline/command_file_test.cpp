// Command files: the line rules, the checks on the file itself, and runs of
// the window program's commands checked with isoinfo.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "cmdline/command_file.h"
#include "filesystems/fat/fat_volume_hooks.h"
#include "foundation/services.h"
#include "image/document/fat_volume_services.h"
#include "image/document/current_document.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using cmdline::ScriptCommand;

// Flattens parsed commands into one string: each command adds its word, then "[argument]" when it
// has one, then ";". For example, OPEN with argument "a b.iso  " gives "OPEN[a b.iso  ];". A
// command whose word is empty and which has no argument shows as a bare ";".
std::string Describe(const std::vector<ScriptCommand>& commands) {
    std::string out;
    for (const ScriptCommand& c : commands) {
        out += platform::Utf16ToUtf8(c.word);
        if (c.argument) out += "[" + platform::Utf16ToUtf8(*c.argument) + "]";
        out += ";";
    }
    return out;
}

// Each row is a text and what it parses to. Spaces or tabs after "-c" are dropped, but the
// argument keeps its trailing spaces. A leading mark is skipped. A lone CR ends a line, as does
// the end of the text. Lines starting "#" or "-C", a bare "-c" and blank lines give nothing. The
// explicit length keeps the embedded NUL, after which the rest of that line is lost. A line
// holding an unpaired surrogate becomes a command with an empty word and no argument.
TEST(CommandFile, LineRules) {
    const struct {
        std::u16string text;
        std::string expected;
    } rows[] = {
        {u"-c   OPEN a b.iso  \r\n-c EXIT\r\n", "OPEN[a b.iso  ];EXIT;"},
        {u"\xFEFF-c OPEN x.iso\n", "OPEN[x.iso];"},
        {u"# note\r\n-C OPEN x\r\n-c\r\n\r\n\t-c\tADD\t/p q\r-c EXIT", "ADD[/p q];EXIT;"},
        {u"-c ADD /a", "ADD[/a];"},
        {std::u16string(u"-c ADD /a\0b\n-c EXIT", 20), "ADD[/a];EXIT;"},
        {u"-c ADD /a" + std::u16string(1, char16_t(0xD800)) + u"z\n-c EXIT", ";EXIT;"},
        {u"-c NEW_SCD\n", "NEW_SCD;"},
    };
    // SCOPED_TRACE names the failing row by its expected string, since the rows have no names.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(Describe(cmdline::ParseCommandFileText(row.text)), row.expected);
    }
}

// A line plainly meant as a command whose "-c" is mistyped is named; every
// other line that does not start with "-c" is a remark.
TEST(CommandFile, MistypedLines) {
    // The rows separate lines that look like a command with a bad prefix from remarks. "-C EXIT",
    // "-COPEN x" and "-cEXTRACT_TO /y" are reported. "-C is for…", "-cx marks…", "--c EXIT" and a
    // bare "OPEN x" are not.
    const struct {
        std::u16string text;
        std::string first;   // empty: none
    } rows[] = {
        {u"# note\r\n-c OPEN x\r\n-c EXIT\r\n", ""},
        {u"-c OPEN x\r\n-C EXIT\r\n", "-C EXIT"},
        {u"-c OPEN x\n  -cEXTRACT_TO /y\n", "-cEXTRACT_TO /y"},
        {u"-COPEN x\n-c EXIT\n", "-COPEN x"},
        {u"\xFEFF-c OPEN x\nopen this later\n", ""},
        // Remarks, whatever their first word.
        {u"--- nightly backup ---\n-c OPEN x\n", ""},
        {u"OPEN is what this file does\n-c OPEN x\n", ""},
        {u"OPEN x\n-c EXIT\n", ""},
        {u"--c EXIT\n-c EXIT\n", ""},
        {u"-C is for the next line\n-c EXIT\n", ""},
        {u"-cx marks the spot\n-c EXIT\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // Only the first such line is returned, with its leading spaces removed: the row with "
        // -cEXTRACT_TO /y" expects no indent.
        const std::optional<std::u16string> found = cmdline::FirstMistypedLine(row.text);
        EXPECT_EQ(found ? platform::Utf16ToUtf8(*found) : std::string(), row.first);
    }
}

// Fixture for tests that write real command files into a temporary folder and load or run them.
class CommandFileRun : public ::testing::Test {
protected:
    // Closes whatever document a run opened, so that the next test starts with none.
    void TearDown() override { app::CloseDocument(); }

    // The text as UTF-16LE through iconv, with or without the mark.
    std::string WriteCommands(const std::string& name, const std::string& text, bool mark) {
        // plain.txt is overwritten on every call. The shell line first starts the target with
        // either the two-byte mark or nothing (":" truncates it). It then appends iconv's UTF-16LE
        // output and sets mode 600, so that the mode check accepts the file.
        const std::string path = dir_ / name;
        qvtest::WriteFileText(dir_ / "plain.txt", text);
        qvtest::RunOk(std::string(mark ? "printf '\\377\\376' > " : ": > ") + path + " && iconv -f UTF-8 -t UTF-16LE " +
                      (dir_ / "plain.txt") + " >> " + path + " && chmod 600 " + path);
        return path;
    }

    // Removed with its contents when the fixture ends, so each test gets fresh paths.
    qvtest::TempDir dir_;
};

TEST_F(CommandFileRun, FileMustBeOwnPrivateRegularFile) {
    // The same text is written without and with the mark; both must load to the same commands.
    const std::string good = WriteCommands("good.txt", "-c OPEN a b.iso  \r\n-c EXIT\r\n", false);
    const std::string marked = WriteCommands("marked.txt", "-c OPEN a b.iso  \r\n-c EXIT\r\n", true);
    // A file typed by a person or written by a script is UTF-8, with or
    // without its mark.
    const std::string utf8 = dir_ / "utf8.txt", utf8Marked = dir_ / "utf8-marked.txt";
    qvtest::WriteFileText(utf8, "-c OPEN a b.iso  \r\n-c EXIT\r\n");
    // Puts the UTF-8 mark ahead of a copy of the plain UTF-8 file.
    qvtest::RunOk("printf '\\357\\273\\277' > " + utf8Marked + " && cat " + utf8 + " >> " + utf8Marked);
    std::vector<ScriptCommand> commands;
    // The quoted form of the good path checks that surrounding double quotes on the name are
    // accepted.
    for (const std::string& path : {good, marked, "\"" + good + "\"", utf8, utf8Marked}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(path), commands));
        EXPECT_EQ(Describe(commands), "OPEN[a b.iso  ];EXIT;");
    }
    // An odd last byte is ignored.
    qvtest::RunOk("printf x >> " + good);
    ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(good), commands));
    EXPECT_EQ(Describe(commands), "OPEN[a b.iso  ];EXIT;");

    // One rule: the user's own file that nobody else can change; who may
    // read it does not matter.
    const struct {
        mode_t mode;
        const char* refusal;   // the reason told, or null when read
    } modes[] = {
        {0600, nullptr},
        {0644, nullptr},
        {0604, nullptr},
        {0400, nullptr},
        {0620, "users other than its owner can change it (mode 0620)."},
        {0602, "users other than its owner can change it (mode 0602)."},
        {0666, "users other than its owner can change it (mode 0666)."},
    };
    // One file is chmodded through every row. Rows with a group or other write bit are refused;
    // read-only and world-readable modes are read. The refusal text is the path, two CR LF pairs,
    // a fixed sentence and the reason with the octal mode.
    const std::string moded = WriteCommands("moded.txt", "-c EXIT\n", false);
    for (const auto& row : modes) {
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(::chmod(moded.c_str(), row.mode), 0);
        std::u16string refusal;
        // The return value is true just when the file is read, and the optional refusal string is
        // left empty on success.
        EXPECT_EQ(cmdline::LoadCommandFile(platform::Utf8ToUtf16(moded), commands, &refusal), row.refusal == nullptr);
        EXPECT_EQ(platform::Utf16ToUtf8(refusal),
                  row.refusal ? moded + "\r\n\r\nThe command file is not read: " + row.refusal : "");
        // After a refusal the vector is empty, even though an earlier row filled it, so a refused
        // load does not leave stale commands behind.
        EXPECT_EQ(Describe(commands), row.refusal ? "" : "EXIT;");
    }

    // Each entry below is refused with its own reason: a pipe, a symbolic link to an acceptable
    // file, a directory, a missing name, the wrong encodings, and files with no command line.
    const std::string fifo = dir_ / "fifo", link = dir_ / "link", foreign = dir_ / "foreign.txt";
    // Text of another encoding, and text that holds no command.
    const std::string bigEndian = dir_ / "be.txt", latin1 = dir_ / "latin1.txt";
    qvtest::WriteFileText(dir_ / "plain.txt", "-c EXIT\n");
    // The big-endian file carries its own mark. The latin1 file holds a byte sequence that is not
    // valid UTF-8 and has no UTF-16 mark.
    qvtest::RunOk("printf '\\376\\377' > " + bigEndian + " && iconv -f UTF-8 -t UTF-16BE " + (dir_ / "plain.txt") +
                  " >> " + bigEndian + " && printf -- '-c OPEN \\344.iso\\n' > " + latin1);
    // Holds only a remark and a mistyped line, so, like the empty file, it has no command.
    const std::string comments = WriteCommands("comments.txt", "# -c EXIT\r\n-C EXIT\r\n", false);
    qvtest::WriteFileText(dir_ / "empty.txt", "");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    WriteCommands("foreign.txt", "-c EXIT\n", false);
    // chown to another user id succeeds only where the process may give files away; otherwise the
    // ownership case below is skipped.
    const bool canChown = ::chown(foreign.c_str(), 65534, 65534) == 0;
    const struct {
        std::string path;
        const char* reason;
    } bad[] = {
        {fifo, "it is not a regular file."},
        {link, "it is a symbolic link."},
        {dir_.path(), "it is not a regular file."},
        {dir_ / "missing", "No such file or directory."},
        {bigEndian, "it is UTF-16 text in big-endian byte order; command files are UTF-16LE or UTF-8."},
        {latin1, "it is neither UTF-16LE nor UTF-8 text."},
        {comments, "it holds no command line (\"-c\" followed by a command word)."},
        {dir_ / "empty.txt", "it holds no command line (\"-c\" followed by a command word)."},
    };
    // The missing file's reason is the system error text, not one of the loader's own sentences.
    for (const auto& row : bad) {
        SCOPED_TRACE(row.path);
        std::u16string refusal;
        EXPECT_FALSE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(row.path), commands, &refusal));
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(platform::Utf16ToUtf8(refusal), row.path + "\r\n\r\nThe command file is not read: " + row.reason);
    }
    if (canChown) {
        std::u16string refusal;
        EXPECT_FALSE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(foreign), commands, &refusal));
        // Only a substring is checked for the ownership case.
        EXPECT_NE(platform::Utf16ToUtf8(refusal).find("it belongs to another user."), std::string::npos);
    }
}

// With no display the run is on the console, through the program or zarn,
// and says what it did: the exit code is 0 only when the file's work was done
// (an extraction diff finds whole), and a file refused, an unknown command or
// a command that cannot run on the document is told with a failing exit.
TEST_F(CommandFileRun, AConsoleRunSaysWhatItDid) {
    // Builds the inputs: a Joliet and Rock Ridge ISO of src, a raw stereo 16-bit audio track of
    // 176400 frames (4 seconds at 44100 Hz), and a short WAV file. config becomes the program's
    // settings folder for each run.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) +
                  " && mkdir -p src/sub config && printf one > src/a.txt && printf two > src/sub/b.txt"
                  " && genisoimage -quiet -J -r -o t.iso src"
                  " && sox -r 44100 -c 2 -n -b 16 -e signed -L -t raw disc.bin synth 176400s sine 440"
                  " && sox -n -r 44100 -c 2 -b 16 tone.wav synth 0.5 sine 880");
    // The cue sheet makes disc.bin an audio disc with one track starting at zero.
    qvtest::WriteFileText(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // Absolute prefix, so that the command arguments do not depend on the program's working
    // folder.
    const std::string at = dir_.path() + "/";
    enum class Text { Utf16, Utf8, Utf8Marked };
    const struct {
        const char* name;
        Text text;
        std::string commands;
        bool zarn;           // run through zarn, else the program itself
        // 255 is what every failing row expects; 0 means the file's work was done.
        int exitCode;
        std::string says;    // in the output
        std::string check;   // a shell line that passes after the run
    } rows[] = {
        {"open.txt", Text::Utf16, "-c EXIT\n", false, 255,
         at + "open.txt\n\nThe command file is not read: users other than its owner can change it (mode 0666).", ""},
        {"utf8.txt", Text::Utf8, "-c OPEN " + at + "t.iso\n-c EXTRACT_TO " + at + "out1\n-c EXIT\n", false, 0, "",
         "diff -r src out1"},
        {"marked.txt", Text::Utf8Marked, "-c OPEN " + at + "t.iso\r\n-c EXTRACT_TO " + at + "out2\r\n", true, 0, "",
         "diff -r src out2"},
        {"utf16.txt", Text::Utf16, "-c OPEN " + at + "t.iso\n-c EXTRACT_TO " + at + "out3\n-c EXIT\n", true, 0, "",
         "diff -r src out3"},
        {"unknown.txt", Text::Utf16, "-c OPEN " + at + "t.iso\n-c FROBNICATE now\n-c EXTRACT_TO " + at + "out4\n", false,
         255, "FROBNICATE\n\nThis command is unknown.\n\nThe commands after it are not run.", "test ! -e out4"},
        {"music.txt", Text::Utf16, "-c OPEN " + at + "disc.cue\n-c ADD " + at + "tone.wav\n-c SAVE_TO " + at + "n.cue\n",
         true, 255, at + "tone.wav\n\nA command file cannot add to an Audio CD", "test ! -e n.cue"},
        {"bare.txt", Text::Utf8, "-c EXTRACT_TO\n", false, 255, "EXTRACT_TO\n\nThe command needs an argument", ""},
        {"nothing.txt", Text::Utf8, "# -c EXIT\n", false, 255, "it holds no command line", ""},
    };
    // Each row writes its own command file, runs the program once, then checks the exit code, the
    // output text and, where given, the files left behind.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // UTF-16 rows go through WriteCommands, mode 600. UTF-8 rows are copied from body.txt,
        // with the mark when asked.
        const std::string path = row.text == Text::Utf16 ? WriteCommands(row.name, row.commands, false) : at + row.name;
        if (row.text != Text::Utf16) {
            qvtest::WriteFileText(dir_ / "body.txt", row.commands);
            qvtest::RunOk(std::string(row.text == Text::Utf8Marked ? "printf '\\357\\273\\277' > " : ": > ") + path +
                          " && cat " + (dir_ / "body.txt") + " >> " + path);
        }
        // Only the "open.txt" row matches, making it writable by everyone so that it is refused.
        // Its expected output shows the refusal with LF line ends where the loader's string has CR
        // LF.
        if (row.exitCode != 0 && row.says.find("mode 0666") != std::string::npos) {
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        // The display variables are removed so that the run takes the console path. Output is
        // merged into one stream, and standard input is empty so that nothing waits on a question.
        // zarn takes "-pf", the program "-pfh".
        const qvtest::CommandResult r = qvtest::Run(
            "cd " + qvtest::ShellQuote(dir_.path()) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
            "QV_CONFIG_DIR=" + qvtest::ShellQuote(dir_ / "config") + " " +
            qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + (row.zarn ? "/zarn" : "/quendravine")) + (row.zarn ? " -pf " : " -pfh ") +
            qvtest::ShellQuote(path) + " 2>&1 </dev/null");
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
        // The check runs in the temporary folder because it names files relative to it.
        if (!row.check.empty()) qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) + " && " + row.check);
    }
}

// A command file is deleted after reading only when it is an entry of the
// runtime folder itself; a name that merely begins with that folder's name
// (through ".." or a linked folder) leads elsewhere, and that file stays.
TEST_F(CommandFileRun, OnlyAFileOfTheRuntimeFolderItselfIsDeleted) {
    // The caller's value is kept so that it can be restored at the end; setenv changes the whole
    // test process.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    qvtest::RunOk("mkdir -p " + (dir_ / "run") + " " + (dir_ / "other"));
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    std::string runtime;
    // The rows show that the runtime folder is the quendravine folder under run: the
    // "run/../run/quendravine" name is expected to delete the file written there.
    ASSERT_TRUE(platform::GetRuntimeFolderUtf8(runtime));
    // A link inside the runtime folder that leads to "other", so that a path through it begins
    // with the runtime folder's name.
    ASSERT_EQ(::symlink((dir_ / "other").c_str(), (runtime + "/linked").c_str()), 0);
    const struct {
        std::string written;   // where the file is
        std::string named;     // the name given after -pf
        bool deleted;
    } rows[] = {
        {runtime + "/command-a", runtime + "/command-a", true},
        {runtime + "/command-b", dir_ / "run/../run/quendravine/command-b", true},
        {dir_ / "other/c.txt", runtime + "/../../other/c.txt", false},
        {dir_ / "other/d.txt", runtime + "/linked/d.txt", false},
        {dir_ / "e.txt", dir_ / "e.txt", false},
    };
    // Each file is written as unmarked UTF-16LE at mode 600, loaded through its given name, and
    // then checked for existence. access fails once the file has been deleted.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.named);
        qvtest::WriteFileText(dir_ / "plain.txt", "-c EXIT\n");
        qvtest::RunOk("iconv -f UTF-8 -t UTF-16LE " + (dir_ / "plain.txt") + " > " + qvtest::ShellQuote(row.written) +
                      " && chmod 600 " + qvtest::ShellQuote(row.written));
        std::vector<ScriptCommand> commands;
        ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(row.named), commands));
        EXPECT_EQ(Describe(commands), "EXIT;");
        EXPECT_EQ(::access(row.written.c_str(), F_OK) != 0, row.deleted);
    }
    // Puts XDG_RUNTIME_DIR back exactly, including unset.
    if (saved) setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

// All three entries are plain files. "three dir" checks that an ADD argument with a space is taken
// whole, without quotes.
TEST_F(CommandFileRun, NewAddSaveExitMakesTheImage) {
    for (const char* name : {"one.txt", "two.txt", "three dir"}) {
        qvtest::RunOk("mkdir -p " + (dir_ / "files") + " && printf data > " +
                      qvtest::ShellQuote(dir_ / ("files/" + std::string(name))));
    }
    const std::string out = dir_ / "out.iso";
    const std::string path = WriteCommands(
        "run.txt",
        "-c NEW_SCD disc.iso\r\n-c ADD " + (dir_ / "files/one.txt") + "\r\n-c ADD " + (dir_ / "files/two.txt") +
            "\r\n-c ADD " + (dir_ / "files/three dir") + "\r\n-c SAVE_TO " + out + "\r\n-c EXIT\r\n",
        false);
    std::vector<ScriptCommand> commands;
    ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(path), commands));
    // EXIT as the last command makes the run end with Exit rather than Finished.
    EXPECT_EQ(cmdline::RunCommandList(commands), cmdline::CommandRunEnd::Exit);
    // isoinfo's Joliet listing is searched for each added name under the root.
    const std::string listing = qvtest::RunOk("isoinfo -J -f -i " + out);
    EXPECT_NE(listing.find("/one.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/two.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/three dir"), std::string::npos) << listing;
}

// A FAT disk image opened, added to and saved by a command file stays a FAT
// disk image of its size, over itself (UPDATE) or under another disk
// image's name (SAVE_TO): fsck.fat passes and mtools lists the new file.
// Under an ISO name it becomes the ISO image asked for.
TEST_F(CommandFileRun, AFatDiskStaysAFatDisk) {
    // The FAT writer services stay installed for this test's scope.
    foundation::ScopedServices<image::SetFatVolumeServices> writer(&filesystems::FatVolumeWriterServices());
    app::InstallReaders();
    // The destructor undoes InstallReaders even when an ASSERT ends the test early.
    struct Uninstall {
        ~Uninstall() { app::UninstallReaders(); }
    } uninstall;
    const struct {
        const char* word;
        const char* target;
        bool disk;
    } rows[] = {{"UPDATE", "d.img", true}, {"SAVE_TO", "e.img", true}, {"SAVE_TO", "e.iso", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.word) + " " + row.target);
        // Every row starts from a fresh 32 MiB FAT16 image holding old.txt, so the rows do not see
        // each other's results.
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir_.path()) +
                      " && rm -f d.img e.img e.iso && truncate -s 32M d.img && mkfs.fat -F 16 d.img >/dev/null"
                      " && echo old > old.txt && echo new > new.txt && MTOOLS_SKIP_CHECK=1 mcopy -i d.img old.txt ::/");
        const std::string target = dir_ / row.target;
        const std::string path = WriteCommands("fat.txt",
                                               "-c OPEN " + (dir_ / "d.img") + "\r\n-c ADD " + (dir_ / "new.txt") +
                                                   "\r\n-c " + row.word + " " + target + "\r\n",
                                               false);
        std::vector<ScriptCommand> commands;
        ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(path), commands));
        // With no EXIT the list runs to its end and returns Finished.
        EXPECT_EQ(cmdline::RunCommandList(commands), cmdline::CommandRunEnd::Finished);
        if (row.disk) {
            // 33554432 bytes is 32 × 1024 × 1024, the size the image was made with, so saving
            // neither grew nor shrank it.
            EXPECT_EQ(qvtest::RunOk("stat -c %s " + qvtest::ShellQuote(target)), "33554432\n");
            qvtest::RunOk("fsck.fat -n " + qvtest::ShellQuote(target) + " >/dev/null");
            EXPECT_EQ(qvtest::RunOk("MTOOLS_SKIP_CHECK=1 mdir -b -i " + qvtest::ShellQuote(target) + " :: | sort"),
                      "::/new.txt\n::/old.txt\n");
            EXPECT_EQ(qvtest::RunOk("MTOOLS_SKIP_CHECK=1 mtype -i " + qvtest::ShellQuote(target) + " ::/new.txt"),
                      "new\n");
        } else {
            EXPECT_EQ(qvtest::RunOk("isoinfo -J -f -i " + qvtest::ShellQuote(target) + " | sort"),
                      "/new.txt\n/old.txt\n");
        }
        // Closed per row, because the next row rebuilds d.img under the open document.
        app::CloseDocument();
    }
}

// Run once with the unknown word after a NEW_SCD, and once with it as the first command.
TEST_F(CommandFileRun, RunStopsAtAnUnknownWord) {
    qvtest::WriteFileText(dir_ / "f.txt", "x");
    const std::string out = dir_ / "never.iso";
    for (const std::string& first : {std::string("-c NEW_SCD disc.iso\n-c FROB x"), std::string("-c FROB")}) {
        SCOPED_TRACE(first);
        const std::string path =
            WriteCommands("stop.txt", first + "\n-c ADD " + (dir_ / "f.txt") + "\n-c SAVE_TO " + out + "\n", false);
        std::vector<ScriptCommand> commands;
        ASSERT_TRUE(cmdline::LoadCommandFile(platform::Utf8ToUtf16(path), commands));
        // Stopped is returned, and the list is left empty, so the ADD and SAVE_TO after FROB are
        // dropped, not run.
        EXPECT_EQ(cmdline::RunCommandList(commands), cmdline::CommandRunEnd::Stopped);
        EXPECT_TRUE(commands.empty());
        // The missing output file confirms that SAVE_TO never ran.
        EXPECT_NE(::access(out.c_str(), F_OK), 0);
    }
}

}  // namespace
