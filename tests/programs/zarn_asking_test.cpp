// The console's questions end to end through zarn: the password of an
// encrypted 7z archive (made by 7z) and of a password DAA image (made by our
// own convert), typed on standard input or given with -password; 7z and zip
// split sets missing a volume; a DAA set
// whose volume was moved elsewhere, found through the volume question, and one
// whose volumes are missing when it is converted; and an
// extraction over existing files answered with each of the five answers.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

// zarn with the given lines on its standard input.
qvtest::CommandResult Zarn(const std::string& input, const std::string& args) {
    return qvtest::Run("printf %b " + ShellQuote(input) + " | TZ=UTC " + ShellQuote(kZarn) + " " + args);
}

class ZarnAsking : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        RunOk("mkdir -p " + ShellQuote(dir_ / "config") + " " + ShellQuote(dir_ / "src") + " && cd " +
              ShellQuote(dir_ / "src") + " && printf hello > a.txt && head -c 2500000 /dev/urandom > b.bin");
        RunOk("genisoimage -quiet -o " + ShellQuote(dir_ / "s.iso") + " " + ShellQuote(dir_ / "src"));
    }
    void TearDown() override { unsetenv("QV_CONFIG_DIR"); }

    qvtest::TempDir dir_;
};

TEST_F(ZarnAsking, PasswordsOfEncryptedArchivesAndImages) {
    RunOk("cd " + ShellQuote(dir_ / "src") + " && 7z a -pSecret -mhe=on ../e.7z a.txt b.bin >/dev/null");
    RunOk(ShellQuote(kZarn) + " convert " + ShellQuote(dir_ / "s.iso") + " -o " + ShellQuote(dir_ / "p.daa") +
          " -setpassword Secret");
    struct Row {
        const char* name;
        const char* archive;
        std::string input;
        const char* switches;
        bool extracts;
    };
    const Row rows[] = {
        {"7z, typed", "e.7z", "Secret\\n", "", true},
        {"7z, -password", "e.7z", "", "-password Secret", true},
        {"7z, end of input cancels", "e.7z", "", "", false},
        {"DAA, typed", "p.daa", "Secret\\n", "", true},
        {"DAA, -password", "p.daa", "", "-password Secret", true},
        {"DAA, wrong then right", "p.daa", "wrong\\ny\\nSecret\\n", "", true},
        {"DAA, wrong then stop", "p.daa", "wrong\\nn\\n", "", false},
        {"DAA, wrong -password then typed", "p.daa", "y\\nSecret\\n", "-password wrong", true},
        {"DAA, 65 bytes refused, then right", "p.daa", std::string(65, 'p') + "\\nSecret\\n", "",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir_ / "out";
        RunOk("rm -rf " + ShellQuote(out));
        const qvtest::CommandResult r = Zarn(row.input, "extract " + ShellQuote(dir_ / row.archive) + " / -od " +
                                                            ShellQuote(out) + " " + row.switches);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode == 0, row.extracts);
        const std::string inner = std::string(row.archive) == "p.daa" ? "B.BIN" : "b.bin";
        if (row.extracts)
            EXPECT_EQ(qvtest::Run("cmp " + ShellQuote(dir_ / "src/b.bin") + " " + ShellQuote(out + "/" + inner)).exitCode, 0);
        else
            EXPECT_NE(qvtest::Run("test -e " + ShellQuote(out + "/" + inner)).exitCode, 0);
    }
}

// A 7z set split by 7z, and a zip split set made by zip -s (opened from its
// last file, z.zip), whose second volume was moved: the console asks for
// its folder; given, the set extracts whole; not given, the open fails
// naming the volume and nothing is written.
TEST_F(ZarnAsking, AMissingVolumeOfASplitArchiveIsAskedFor) {
    RunOk("cd " + ShellQuote(dir_ / "src") + " && 7z a -bd -v1m ../w.7z a.txt b.bin >/dev/null && zip -q -s 1m ../z.zip"
          " a.txt b.bin && cd .. && test -e z.z02 && ! test -e z.z03 && mkdir moved && mv w.7z.002 z.z02 moved/");
    const struct {
        const char* archive;
        const char* missing;
    } sets[] = {{"w.7z.001", "w.7z.002"}, {"z.zip", "z.z02"}};
    const struct {
        const char* name;
        std::string input;
        bool extracts;
    } rows[] = {
        {"folder given", (dir_ / "moved") + "\\n", true},
        {"end of input", "", false},
    };
    for (const auto& set : sets) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(set.archive) + ", " + row.name);
            const std::string out = dir_ / "out";
            RunOk("rm -rf " + ShellQuote(out));
            const qvtest::CommandResult r =
                Zarn(row.input, "extract " + ShellQuote(dir_ / set.archive) + " / -od " + ShellQuote(out));
            SCOPED_TRACE(r.output);
            EXPECT_NE(r.output.find(set.missing), std::string::npos);
            EXPECT_EQ(r.exitCode == 0, row.extracts);
            if (row.extracts) {
                EXPECT_EQ(qvtest::Run("cmp " + ShellQuote(dir_ / "src/b.bin") + " " + ShellQuote(out + "/b.bin")).exitCode, 0);
            } else {
                EXPECT_NE(r.output.find(std::string("Missing volume: ") + set.missing), std::string::npos);
                EXPECT_NE(qvtest::Run("test -e " + ShellQuote(out)).exitCode, 0);
            }
        }
    }
}

// -setpassword encrypts what convert and create write as ZIP or 7z: 7z tests
// the archive with the password and fails without it.
TEST_F(ZarnAsking, WrittenArchivesCarryTheSetPassword) {
    const std::string src = ShellQuote(dir_ / "src");
    const std::string iso = ShellQuote(dir_ / "s.iso");
    for (const char* command : {"convert", "create"}) {
        for (const char* name : {"p.zip", "p.7z"}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            const std::string out = ShellQuote(dir_ / name);
            RunOk("rm -f " + out);
            const std::string args = std::string(command) == "convert" ? " convert " + iso + " -o " + out
                                                                       : " create -o " + out + " -add " + src + " /";
            RunOk(ShellQuote(kZarn) + args + " -setpassword secret123 >/dev/null");
            EXPECT_NE(RunOk("7z l -slt " + out).find("Encrypted = +"), std::string::npos);
            RunOk("7z t -bd -psecret123 " + out + " >/dev/null");
            EXPECT_NE(qvtest::Run("7z t -bd -pwrong " + out + " >/dev/null 2>&1").exitCode, 0);
        }
    }
}

// Only DAA, MZP, XDI, ZIP and 7z writers take a password: any other output
// with "-setpassword" is refused before anything is written, never written in
// the clear while the user believes it protected.
TEST_F(ZarnAsking, OutputsThatTakeNoPasswordAreRefusedWithSetPassword) {
    const struct {
        const char* args;
        const char* written;
    } rows[] = {
        {"convert s.iso -o x.iso", "x.iso"},
        {"convert s.iso -o x.bin", "x.bin"},
        {"convert s.iso -o bare -ot bin", "bare.bin"},
        {"convert s.iso -o y.img", "y.img"},
        {"create -o c.iso -add src /", "c.iso"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const qvtest::CommandResult r = qvtest::Run("cd " + ShellQuote(dir_.path()) + " && " + ShellQuote(kZarn) +
                                                    " " + row.args + " -setpassword secret123 </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("cannot be protected by a password: only .daa, .mzp, .xdi, .zip and .7z"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(qvtest::Run("test -e " + ShellQuote(dir_ / row.written)).exitCode, 0);
    }
}

// An encrypted source converted with "-password": the password reads the
// source, and only "-setpassword" encrypts what is written (the save used to
// take the source's password for the output and report it wrong for the data).
TEST_F(ZarnAsking, EncryptedArchivesConvertWithTheReadPassword) {
    RunOk("cd " + ShellQuote(dir_ / "src") + " && 7z a -pSecret ../e.7z a.txt b.bin >/dev/null");
    struct Row {
        const char* output;
        const char* switches;
        const char* testPassword;  // what 7z needs to test the output; null: the output is an ISO
    };
    const Row rows[] = {
        {"d.zip", "", ""},
        {"d.7z", "", ""},
        {"d.iso", "", nullptr},
        {"e.zip", "-setpassword other", "other"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        const std::string out = dir_ / row.output;
        const qvtest::CommandResult r = Zarn("", "convert " + ShellQuote(dir_ / "e.7z") + " -password Secret -o " +
                                                     ShellQuote(out) + " " + row.switches);
        SCOPED_TRACE(r.output);
        ASSERT_EQ(r.exitCode, 0);
        const std::string x = dir_ / "x";
        RunOk("rm -rf " + ShellQuote(x));
        if (row.testPassword) {
            const std::string password = *row.testPassword ? std::string(" -p") + row.testPassword : " -p";
            RunOk("7z x -bd -o" + ShellQuote(x) + password + " " + ShellQuote(out) + " >/dev/null");
            if (*row.testPassword) {
                EXPECT_NE(qvtest::Run("7z t -bd -pwrong " + ShellQuote(out) + " >/dev/null 2>&1").exitCode, 0);
            }
        } else {
            RunOk("mkdir -p " + ShellQuote(x) + " && cd " + ShellQuote(x) + " && isoinfo -J -x /b.bin -i " +
                  ShellQuote(out) + " > b.bin");
        }
        EXPECT_EQ(qvtest::Run("cmp " + ShellQuote(dir_ / "src/b.bin") + " " + ShellQuote(x + "/b.bin")).exitCode, 0);
    }
}

TEST_F(ZarnAsking, AMovedVolumeIsFoundThroughTheQuestion) {
    RunOk(ShellQuote(kZarn) + " convert " + ShellQuote(dir_ / "s.iso") + " -o " + ShellQuote(dir_ / "v.daa") +
          " -volsize 1M");
    RunOk("mkdir " + ShellQuote(dir_ / "moved") + " && mv " + ShellQuote(dir_ / "v.part02.daa") + " " +
          ShellQuote(dir_ / "moved/"));
    RunOk("mkfifo " + ShellQuote(dir_ / "fifo"));
    struct Row {
        const char* name;
        std::string input;
        bool extracts;
    };
    const Row rows[] = {
        {"the path given", dir_ / "moved/v.part02.daa\\n", true},
        {"a folder, a FIFO and the first volume refused, then the path",
         dir_ / "moved\\n" + dir_ / "fifo\\n" + dir_ / "v.part01.daa\\n" + dir_ / "moved/v.part02.daa\\n", true},
        {"an empty line cancels", "\\n", false},
        {"end of input cancels", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir_ / "out";
        RunOk("rm -rf " + ShellQuote(out));
        // Opened from its last volume: the set starts from the first.
        const qvtest::CommandResult r =
            Zarn(row.input, "extract " + ShellQuote(dir_ / "v.part03.daa") + " / -od " + ShellQuote(out));
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode == 0, row.extracts);
        EXPECT_EQ(qvtest::Run("cmp " + ShellQuote(dir_ / "src/b.bin") + " " + ShellQuote(out + "/B.BIN")).exitCode == 0,
                  row.extracts);
    }
}

// Converting a set needs every volume before anything is written: the missing
// ones are listed and their folder is asked for, again while they are not
// there; an empty line cancels and leaves no output.
TEST_F(ZarnAsking, MissingVolumesAreAskedForBeforeConverting) {
    RunOk(ShellQuote(kZarn) + " convert " + ShellQuote(dir_ / "s.iso") + " -o " + ShellQuote(dir_ / "v.daa") +
          " -volsize 1M");
    RunOk("mkdir " + ShellQuote(dir_ / "moved") + " && mv " + ShellQuote(dir_ / "v.part02.daa") + " " +
          ShellQuote(dir_ / "v.part03.daa") + " " + ShellQuote(dir_ / "moved/"));
    struct Row {
        const char* name;
        std::string input;
        bool converts;
    };
    const Row rows[] = {
        {"their folder", dir_ / "moved\n", true},
        {"a folder without them, then theirs", dir_ / "src\n" + dir_ / "moved\n", true},
        {"skipping is not offered: asked again", "skip\n" + dir_ / "moved\n", true},
        {"cancel", "cancel\n", false},
        {"an empty line cancels", "\n", false},
        {"end of input cancels", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir_ / "out.iso";
        RunOk("rm -f " + ShellQuote(out));
        const qvtest::CommandResult r =
            Zarn(row.input, "convert " + ShellQuote(dir_ / "v.part01.daa") + " -o " + ShellQuote(out));
        SCOPED_TRACE(r.output);
        EXPECT_NE(r.output.find("v.part02.daa"), std::string::npos);
        EXPECT_NE(r.output.find("v.part03.daa"), std::string::npos);
        EXPECT_EQ(r.exitCode == 0, row.converts);
        // The set converts back into the very sectors it was made of.
        if (row.converts)
            EXPECT_EQ(qvtest::Run("isoinfo -x '/B.BIN;1' -i " + ShellQuote(out) + " | cmp - " +
                                  ShellQuote(dir_ / "src/b.bin") + " && cmp " + ShellQuote(out) + " " +
                                  ShellQuote(dir_ / "s.iso")).exitCode, 0);
        else
            EXPECT_NE(qvtest::Run("test -e " + ShellQuote(out)).exitCode, 0);
    }
}

TEST_F(ZarnAsking, ExtractionOverExistingFilesTakesEachAnswer) {
    struct Row {
        const char* name;
        const char* input;
        bool replaced;
        bool succeeds;
    };
    const Row rows[] = {
        {"yes, yes", "yes\\nyes\\n", true, true},
        {"no, no", "no\\nno\\n", false, true},
        {"yes to all", "yesall\\n", true, true},
        {"no to all", "noall\\n", false, true},
        {"cancel", "cancel\\n", false, false},
        {"end of input cancels", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir_ / "out";
        RunOk("rm -rf " + ShellQuote(out) + " && mkdir " + ShellQuote(out) + " && cd " + ShellQuote(out) +
              " && printf old > A.TXT && printf old > B.BIN");
        const qvtest::CommandResult r =
            Zarn(row.input, "extract " + ShellQuote(dir_ / "s.iso") + " / -od " + ShellQuote(out));
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode == 0, row.succeeds);
        for (const char* name : {"A.TXT", "B.BIN"}) {
            const bool old = qvtest::Run("printf old | cmp - " + ShellQuote(out + "/" + name)).exitCode == 0;
            EXPECT_EQ(!old, row.replaced) << name;
        }
    }
}

}  // namespace

// The comment keywords open their image as every command does: "-password"
// anywhere on the line answers a password DAA's question, a typed password
// does too, and the run ends 0 once the comment is shown or written; a wrong
// password that is not corrected ends it in failure.
TEST_F(ZarnAsking, CommentKeywordsTakeThePassword) {
    RunOk(ShellQuote(kZarn) + " convert " + ShellQuote(dir_ / "s.iso") + " -o " + ShellQuote(dir_ / "p.daa") +
          " -setpassword Secret -comment 'Hello comment'");
    const std::string image = ShellQuote(dir_ / "p.daa");
    const std::string file = dir_ / "c.txt";
    const struct {
        const char* name;
        std::string input;
        std::string args;
        bool done;
    } rows[] = {
        {"show, -password after", "", "show-comment " + image + " -password Secret", true},
        {"show, -password before", "", "-password Secret show-comment " + image, true},
        {"show, typed", "Secret\\n", "show-comment " + image, true},
        {"show, wrong and stop", "", "show-comment " + image + " -password wrong", false},
        {"to file, -password", "", "extract-comment-to-file " + image + " " + ShellQuote(file) + " -password Secret",
         true},
        {"to file, typed", "Secret\\n", "extract-comment-to-file " + image + " " + ShellQuote(file), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("rm -f " + ShellQuote(file));
        const qvtest::CommandResult r = Zarn(row.input, row.args + " 2>&1");
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode == 0, row.done);
        const bool toFile = row.args.rfind("extract-comment-to-file", 0) == 0;
        if (toFile) EXPECT_EQ(qvtest::Run("cat " + ShellQuote(file)).output, row.done ? "Hello comment" : "");
        else EXPECT_EQ(r.output.find("Hello comment") != std::string::npos, row.done);
    }
}

// An entry whose name holds "\" (an ext2 volume made by mke2fs from files
// named so; Linux names may hold it) cannot be written under its name: a file is offered the part after
// the separator and written so once the answer is OK; Cancel, or the end of
// the input, stops the extraction; a folder is refused with the reason.
TEST_F(ZarnAsking, ANameWithASeparatorIsAskedAbout) {
    RunOk("cd " + ShellQuote(dir_ / "src") + " && mkdir -p names 'tree/d\\e' && printf body > 'names/a\\b.txt' && "
          "printf inner > 'tree/d\\e/f.txt' && truncate -s 2M ../names.img ../tree.img && "
          "mke2fs -q -t ext2 -d names ../names.img && mke2fs -q -t ext2 -d tree ../tree.img");
    const struct {
        const char* name;
        const char* archive;
        std::string input;
        bool done;
        const char* written;   // the file then in the output folder
        const char* told;
    } rows[] = {
        {"file, OK", "names.img", "ok\\n", true, "b.txt", "The new name will be: b.txt(Ok/Cancel)"},
        {"file, Cancel", "names.img", "cancel\\n", false, nullptr, "The new name will be: b.txt(Ok/Cancel)"},
        {"file, end of input", "names.img", "", false, nullptr, "The new name will be: b.txt(Ok/Cancel)"},
        {"folder", "tree.img", "", false, nullptr, "d\\e: The file name or folder name contains invalid characters."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir_ / "out";
        RunOk("rm -rf " + ShellQuote(out) + " && mkdir " + ShellQuote(out));
        const qvtest::CommandResult r =
            Zarn(row.input, "extract " + ShellQuote(dir_ / row.archive) + " / -od " + ShellQuote(out) + " 2>&1");
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode == 0, row.done);
        EXPECT_NE(r.output.find(row.told), std::string::npos);
        const std::string files = qvtest::Run("cd " + ShellQuote(out) + " && find . -type f").output;
        if (row.written) {
            EXPECT_EQ(files, std::string("./") + row.written + "\n");
            EXPECT_EQ(qvtest::Run("cat " + ShellQuote(out + "/" + row.written)).output, "body");
        } else {
            EXPECT_EQ(files, "");
        }
    }
}
