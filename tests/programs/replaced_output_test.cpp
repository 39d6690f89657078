// Saving over earlier output from the console: a replaced image keeps its
// mode and group, a split save over an earlier set of volumes replaces
// the whole set or, when it cannot, leaves the earlier set exactly as it was,
// and every earlier file a save would replace is asked about before anything
// is written: "No" (closed input) leaves them all and writes nothing.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

class ReplacedOutput : public ::testing::Test {
protected:
    // An image of one file of random bytes (they do not compress, so a
    // 1 MB volume size gives about one volume per megabyte).
    std::string MakeIso(const std::string& name, int kilobytes) {
        const std::string src = dir_ / (name + ".src");
        RunOk("mkdir -p " + src + " && head -c " + std::to_string(kilobytes * 1024) + " /dev/urandom > " + src +
              "/data.bin && genisoimage -quiet -o " + (dir_ / (name + ".iso")) + " " + src);
        return dir_ / (name + ".iso");
    }
    // The console command, agreeing to replace what exists (or, with its
    // input closed, agreeing to nothing).
    qvtest::CommandResult Zarn(const std::string& args, bool agree = true) {
        return qvtest::Run("cd " + ShellQuote(out_) + " && " + (agree ? "yes | " : "") + "QV_CONFIG_DIR=" +
                           ShellQuote(config_.path()) + " TZ=UTC " + ShellQuote(kZarn) + " " + args + " 2>&1" +
                           (agree ? "" : " </dev/null"));
    }
    std::string Listing() { return RunOk("cd " + ShellQuote(out_) + " && ls -A | sort"); }
    std::string Volume(int n) { return out_ + "/x.part0" + std::to_string(n) + ".daa"; }

    void SetUp() override { RunOk("mkdir -p " + out_); }

    qvtest::TempDir dir_;
    qvtest::TempDir config_;
    const std::string out_ = dir_ / "out";
};

gid_t OtherGroup() {
    if (::geteuid() == 0) return 1;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid()) return groups[i];
    return ::getegid();
}

TEST_F(ReplacedOutput, SavingOverAPrivateImageKeepsItsModeAndGroup) {
    const std::string iso = MakeIso("m", 64);
    const std::string target = out_ + "/copy.iso";
    qvtest::WriteFileText(target, "an earlier image");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The file is given to another group to see it kept: any group for root,
    // one of the user's own other groups for anyone else.
    const gid_t group = OtherGroup();
    if (group == ::getegid()) GTEST_SKIP() << "this user has no second group to give the file to";
    ASSERT_EQ(::chown(target.c_str(), ::geteuid(), group), 0);
    // An ISO is never converted into an ISO: the copy comes from an XDI image of it.
    const std::string xdi = dir_ / "m.xdi";
    ASSERT_EQ(Zarn("convert " + iso + " -o " + xdi).exitCode, 0);
    const qvtest::CommandResult r = Zarn("convert " + xdi + " -o " + target);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, group);
    // The new image, read back by the peer: the source's very sectors.
    RunOk("isoinfo -i " + target + " -x '/DATA.BIN;1' | cmp - " + (dir_ / "m.src/data.bin") + " && cmp " + target +
          " " + iso);
    EXPECT_EQ(Listing(), "copy.iso\n");
}

TEST_F(ReplacedOutput, ShorterSetReplacesTheLongerOneWhole) {
    const std::string six = MakeIso("six", 5 * 1024 + 512);
    const std::string four = MakeIso("four", 3 * 1024 + 512);
    qvtest::CommandResult r = Zarn("convert " + six + " -o x.daa -volsize 1M");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(Listing(), "x.part01.daa\nx.part02.daa\nx.part03.daa\nx.part04.daa\nx.part05.daa\nx.part06.daa\n");
    r = Zarn("convert " + four + " -o x.daa -volsize 1M");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Volumes 5 and 6 of the earlier set are gone: a reader would have joined them.
    EXPECT_EQ(Listing(), "x.part01.daa\nx.part02.daa\nx.part03.daa\nx.part04.daa\n");
    r = Zarn("extract x.part01.daa / -od " + ShellQuote(dir_ / "back"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RunOk("cmp " + (dir_ / "back/DATA.BIN") + " " + (dir_ / "four.src/data.bin"));
}

TEST_F(ReplacedOutput, FailedSetCommitLeavesTheEarlierSetAsItWas) {
    const std::string six = MakeIso("six", 5 * 1024 + 512);
    const std::string four = MakeIso("four", 3 * 1024 + 512);
    qvtest::CommandResult r = Zarn("convert " + six + " -o x.daa -volsize 1M");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Volume 3 cannot be replaced: its name now holds a folder with a file in
    // it (root renames over any plain file, whatever its mode). Volumes 1 and
    // 2 are already out of the way when the commit meets it.
    ASSERT_EQ(::unlink(Volume(3).c_str()), 0);
    RunOk("mkdir " + Volume(3) + " && printf kept > " + Volume(3) + "/inside");
    RunOk("mkdir " + (dir_ / "before") + " && cp -p " + out_ + "/x.part0[12456].daa " + (dir_ / "before"));
    const std::string before = Listing();
    const std::string modes = RunOk("cd " + ShellQuote(out_) + " && stat -c '%n %a %i' x.part0*");

    r = Zarn("convert " + four + " -o x.daa -volsize 1M");
    EXPECT_NE(r.exitCode, 0) << r.output;
    // Every earlier volume is back under its name, the same file, and nothing
    // of the failed save is left.
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(RunOk("cd " + ShellQuote(out_) + " && stat -c '%n %a %i' x.part0*"), modes);
    for (int n : {1, 2, 4, 5, 6}) RunOk("cmp " + Volume(n) + " " + (dir_ / "before/x.part0" + std::to_string(n) + ".daa"));
    EXPECT_EQ(RunOk("cat " + Volume(3) + "/inside"), "kept");
}

TEST_F(ReplacedOutput, EveryEarlierFileIsAskedAboutBeforeAnythingIsWritten) {
    const std::string iso = MakeIso("m", 2 * 1024 + 512);
    RunOk("mkdir " + (dir_ / "src") + " && head -c 1500000 /dev/urandom > " + (dir_ / "src/r.bin"));
    // Sources of other types, made by our convert and checked by the peers elsewhere.
    ASSERT_EQ(Zarn("convert " + iso + " -o " + (dir_ / "m.daa")).exitCode, 0);
    ASSERT_EQ(Zarn("convert " + iso + " -o " + (dir_ / "m.xdi")).exitCode, 0);
    const std::string add = " -add " + (dir_ / "src") + " /";
    const struct Row {
        const char* name;
        std::string command;
        const char* earlier;   // the earlier files, in the output folder
    } rows[] = {
        {"sheet beside a BIN, from an ISO", "convert " + iso + " -o d.bin", "d.cue"},
        {"sheet beside a BIN, from a DAA", "convert " + (dir_ / "m.daa") + " -o d.bin", "d.cue"},
        {"sheet beside a BIN, from an XDI", "convert " + (dir_ / "m.xdi") + " -o d.bin", "d.cue"},
        {"sheet beside a BIN, built", "create -o d.bin" + add, "d.cue"},
        {"second DAA volume", "convert " + iso + " -o x.daa -volsize 1M", "x.part02.daa"},
        {"DAA volume after a gap", "convert " + iso + " -o x.daa -volsize 1M", "x.part03.daa"},
        {"second XDI part", "convert " + iso + " -o x.xdi -volsize 1M", "x.part02.xdi"},
        {"second MZP volume", "create -o x.mzp -volsize 512K" + add, "x.part02.mzp"},
        {"first ZIP volume", "create -o v.zip -volsize 512K" + add, "v.zip.001"},
        {"second ZIP volume", "create -o v.zip -volsize 512K" + add, "v.zip.002"},
        {"second 7z volume", "create -o v.7z -volsize 512K" + add, "v.7z.002"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("rm -rf " + out_ + " " + (dir_ / "before") + " && mkdir " + out_ + " " + (dir_ / "before") +
              " && printf 'an earlier file' > " + ShellQuote(out_ + "/" + row.earlier) + " && cp -p " +
              ShellQuote(out_ + "/" + row.earlier) + " " + (dir_ / "before"));
        const qvtest::CommandResult r = Zarn(row.command, false);
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find(row.earlier), std::string::npos) << r.output;
        // Nothing new, not even a staged file, and the earlier file as it was.
        EXPECT_EQ(Listing(), std::string(row.earlier) + "\n");
        RunOk("cmp " + ShellQuote(out_ + "/" + row.earlier) + " " + ShellQuote((dir_ / "before") + "/" + row.earlier));
    }
}

}  // namespace
