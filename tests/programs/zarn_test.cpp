// The console front end end to end: zarn starts the built program in console
// mode over its pipes; listings, extractions and new images are checked with
// the peers (isoinfo, xorriso, isovfy, 7z), and the exit codes and messages of
// failures as the user sees them.

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/test_support.h"

namespace {


using qvtest::RunOk;
using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

std::string Zarn(const std::string& args) { return "TZ=UTC " + ShellQuote(kZarn) + " " + args; }

class ZarnTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string src = dir_ / "src";
        RunOk("mkdir -p " + src + "/sub/deep " + src + "/empty && cd " + src +
              " && printf hello > a.txt && head -c 300000 /dev/urandom > sub/b.bin && printf x > sub/deep/c.txt"
              " && printf z > 'sp ace.txt' && printf q > aQQb"
              " && TZ=UTC touch -d '2008-12-20 08:00:00' a.txt sub/b.bin sub/deep/c.txt 'sp ace.txt' aQQb sub"
              " sub/deep empty");
        RunOk("genisoimage -quiet -J -r -o " + iso_ + " " + src);
    }

    qvtest::TempDir dir_;
    const std::string iso_ = dir_ / "t.iso";
};

// The cases in suites of their own subject, so the suite's runs share the
// machine's cores rather than queue behind one another.
class ZarnExtraction : public ZarnTest {};
class ZarnDamage : public ZarnTest {};
class ZarnConvert : public ZarnTest {};
class ZarnOutputs : public ZarnTest {};

// "folder|name|size" rows of a zarn listing ("<DIR>" for folders).
std::set<std::string> ZarnRows(const std::string& listing) {
    std::set<std::string> rows;
    std::istringstream in(listing);
    std::string line, folder;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Objects in ", 0) == 0) {
            folder = line.substr(11, line.size() - 12);
            if (folder.size() > 1) folder += "/";
            continue;
        }
        if (line.size() <= 40 || line[4] != '-' || line[16] != ' ') continue;
        std::string size = line.substr(20, 18);
        size.erase(0, size.find_first_not_of(' '));
        std::string digits;
        for (char c : size)
            if (c != ',') digits += c;
        rows.insert(folder + "|" + line.substr(40) + "|" + (size == "<DIR>" ? "<DIR>" : digits) + "|" +
                    line.substr(0, 10));
    }
    return rows;
}

// The same rows from isoinfo -J -l.
std::set<std::string> IsoinfoRows(const std::string& listing) {
    static const std::map<std::string, std::string> months = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    std::set<std::string> rows;
    std::istringstream in(listing);
    std::string line, folder;
    while (std::getline(in, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            folder = line.substr(21);
            continue;
        }
        const size_t bracket = line.find("]  ");
        if (bracket == std::string::npos || line.size() < 60) continue;
        std::string name = line.substr(bracket + 3);
        if (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        std::istringstream fields(line.substr(0, bracket));
        std::string mode, a, b, c, size, month, day, year;
        fields >> mode >> a >> b >> c >> size >> month >> day >> year;
        if (day.size() == 1) day = "0" + day;
        const std::string shownFolder = folder.size() > 1 ? folder : "/";
        rows.insert(shownFolder + "|" + name + "|" + (mode[0] == 'd' ? "<DIR>" : size) + "|" + year + "-" +
                    months.at(month) + "-" + day);
    }
    return rows;
}

TEST_F(ZarnTest, ListMatchesIsoinfo) {
    const std::string listing = RunOk(Zarn("list " + iso_ + " / -r"));
    const std::set<std::string> ours = ZarnRows(listing);
    const std::set<std::string> theirs = IsoinfoRows(RunOk("TZ=UTC isoinfo -J -l -i " + iso_));
    // isoinfo lists the root's subfolders with the date it gave the root.
    std::set<std::string> oursFiles, theirsFiles;
    for (const std::string& r : ours)
        if (r.find("<DIR>") == std::string::npos) oursFiles.insert(r);
    for (const std::string& r : theirs)
        if (r.find("<DIR>") == std::string::npos) theirsFiles.insert(r);
    EXPECT_EQ(oursFiles, theirsFiles) << listing;
    EXPECT_EQ(ours.size(), theirs.size()) << listing;
    EXPECT_NE(listing.find("Total:\n\t5 Files, 5 Folders  300,008 bytes\n"), std::string::npos) << listing;
    // Parents come before their subfolders.
    EXPECT_LT(listing.find("Objects in /sub:"), listing.find("Objects in /sub/deep:"));
    // An empty folder writes nothing.
    EXPECT_EQ(listing.find("Objects in /empty:"), std::string::npos);
    // A folder's listing ends with the image's total, files of every other folder included.
    const std::string sub = RunOk(Zarn("list " + iso_ + " /sub -r"));
    EXPECT_EQ(sub.find("Objects in /:"), std::string::npos) << sub;
    EXPECT_NE(sub.find("Objects in /sub/deep:"), std::string::npos) << sub;
    EXPECT_NE(sub.find("Total:\n\t5 Files, 5 Folders  300,008 bytes\n"), std::string::npos) << sub;
}

// A listing of many entries is formatted a run of folders at a time on
// several threads: every entry still matches isoinfo, the blocks keep their
// order (parents first, subfolders in name order), and the total holds.
TEST_F(ZarnTest, LargeListingMatchesIsoinfoInOrder) {
    const std::string src = dir_ / "many";
    RunOk("mkdir -p " + src + " && cd " + src +
          " && for d in $(seq -w 0 39); do for s in 0 1 2 3 4; do mkdir -p d$d/s$s;"
          " (cd d$d/s$s && for f in $(seq -w 0 99); do printf x > f$f; done); done; done");
    const std::string iso = dir_ / "many.iso";
    RunOk("genisoimage -quiet -J -o " + iso + " " + src);
    const std::string listing = RunOk(Zarn("list " + iso + " / -r"));
    const std::set<std::string> ours = ZarnRows(listing);
    const std::set<std::string> theirs = IsoinfoRows(RunOk("TZ=UTC isoinfo -J -l -i " + iso));
    std::set<std::string> oursFiles, theirsFiles;
    for (const std::string& r : ours)
        if (r.find("<DIR>") == std::string::npos) oursFiles.insert(r);
    for (const std::string& r : theirs)
        if (r.find("<DIR>") == std::string::npos) theirsFiles.insert(r);
    EXPECT_EQ(oursFiles.size(), 20000u);
    EXPECT_EQ(oursFiles, theirsFiles);
    EXPECT_EQ(ours.size(), theirs.size());
    // Fixed-width names: the order of the paths is the order of the blocks.
    std::vector<std::string> blocks;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Objects in ", 0) == 0) blocks.push_back(line.substr(11, line.rfind(':') - 11));
    ASSERT_EQ(blocks.size(), 241u);
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
    EXPECT_EQ(std::set<std::string>(blocks.begin(), blocks.end()).size(), blocks.size());
    EXPECT_NE(listing.find("100 Files, 2 Folders  100 bytes\n"), std::string::npos);
    EXPECT_NE(listing.find("Total:\n\t20000 Files, 242 Folders  20,000 bytes\n"), std::string::npos);
}

TEST_F(ZarnTest, ListShowsFoldersFirstThenNamesWithoutCaseEachWithItsOwnDate) {
    const std::string src = dir_ / "order";
    RunOk("mkdir -p " + src + "/Zdir " + src + "/adir && cd " + src +
          " && printf 1 > B.txt && printf 22 > a.txt && printf 333 > c.TXT && printf 4444 > '<E0>x'"
          " && TZ=UTC touch -d '2001-02-03 04:05:00' a.txt && TZ=UTC touch -d '2002-03-04 05:06:00' B.txt"
          " && TZ=UTC touch -d '2003-04-05 06:07:00' c.TXT && TZ=UTC touch -d '2004-05-06 07:08:00' '<E0>x'"
          " && TZ=UTC touch -d '2005-06-07 08:09:00' Zdir adir");
    const std::string iso = dir_ / "order.iso";
    RunOk("genisoimage -quiet -J -r -o " + iso + " " + src);
    const std::string listing = RunOk(Zarn("list " + iso + " /"));
    const std::vector<std::string> expected = {
        "2005-06-07 08:09    <DIR>               adir",
        "2005-06-07 08:09    <DIR>               Zdir",
        "2004-05-06 07:08                     4  <E0>x",
        "2001-02-03 04:05                     2  a.txt",
        "2002-03-04 05:06                     1  B.txt",
        "2003-04-05 06:07                     3  c.TXT",
    };
    size_t at = listing.find("Objects in /:\n\n");
    ASSERT_NE(at, std::string::npos) << listing;
    for (const std::string& row : expected) {
        const size_t found = listing.find(row + "\n", at);
        ASSERT_NE(found, std::string::npos) << row << "\n" << listing;
        at = found + row.size();
    }
    EXPECT_NE(listing.find("4 Files, 4 Folders  10 bytes\n", at), std::string::npos) << listing;
}

TEST_F(ZarnTest, ControlCharactersInNamesNeverReachTheTerminal) {
    // Joliet name "aQQb" becomes "a<ESC><CR>b" in the image.
    RunOk("perl -0777 -pi -e 's/\\x00Q\\x00Q/\\x00\\x1b\\x00\\x0d/g' " + iso_);
    const std::string listing = RunOk(Zarn("list " + iso_ + " /"));
    // The entry is there, its two controls each shown as one visible character.
    EXPECT_EQ(listing.find('\x1b'), std::string::npos);
    std::istringstream lines(listing);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        if (line.size() == 44 && line[40] == 'a' && line[43] == 'b')
            found = line[41] >= 0x20 && line[42] >= 0x20;
    }
    EXPECT_TRUE(found) << listing;
}

TEST_F(ZarnTest, ExtractMatchesXorriso) {
    const std::string ours = dir_ / "ours", ref = dir_ / "ref";
    RunOk(Zarn("extract " + iso_ + " / -od " + ours));
    RunOk("xorriso -osirrox on -indev " + iso_ + " -extract / " + ref + " 2>/dev/null");
    RunOk("diff -r " + ours + " " + ref);

    // One folder lands with its name; one file by itself.
    RunOk(Zarn("extract " + iso_ + " /sub -od " + (dir_ / "one")));
    RunOk("diff -r " + (dir_ / "one/sub") + " " + ref + "/sub");
    RunOk(Zarn("extract " + iso_ + " 'sub\\b.bin' -od " + (dir_ / "file")));
    RunOk("cmp " + (dir_ / "file/b.bin") + " " + ref + "/sub/b.bin");
}

// An audio CD has no files: extracting its root writes every track as a WAV
// file holding the track's PCM bytes. The second track's made-up PREGAP is
// silence before it and takes nothing off the first track.
TEST(ZarnAudio, ExtractWritesTheTracksAsWavFiles) {
    qvtest::TempDir dir;
    const std::string sox = " && sox -r 44100 -c 2 -n -b 16 -e signed -L -t raw ";
    RunOk("cd " + ShellQuote(dir.path()) + sox + "a.raw synth " + std::to_string(300 * 588) + "s sine 440 vol 0.5" + sox +
          "b.raw synth " + std::to_string(200 * 588) + "s sine 880 vol 0.5 && cat a.raw b.raw > disc.bin" +
          " && head -c " + std::to_string(150 * 2352) + " /dev/zero > gap.raw");
    qvtest::WriteFileText(dir / "disc.cue",
                          "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n");
    // A settings folder of its own: the track names come from the default template.
    RunOk("XDG_CONFIG_HOME=" + ShellQuote(dir / "config") + " " +
          Zarn("extract " + ShellQuote(dir / "disc.cue") + " / -od " + ShellQuote(dir / "out")));
    RunOk("cd " + ShellQuote(dir.path()) + " && cat gap.raw b.raw > two.raw && ls out > names" +
          " && printf '01-One.wav\\n02-Track02.wav\\n' | cmp - names" +
          " && tail -c +45 out/01-One.wav | cmp - a.raw && tail -c +45 out/02-Track02.wav | cmp - two.raw");
}

TEST_F(ZarnTest, CreateWritesAnImageThePeersAccept) {
    const std::string out = dir_ / "new.iso";
    RunOk(Zarn("create -o " + out + " -add " + (dir_ / "src") + " / -add " + (dir_ / "src/a.txt") +
               " /extra -label BACKUP -joliet 3"));
    const std::string verify = RunOk("isovfy " + out + " 2>&1");
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    const std::string test = RunOk("7z t " + out);
    EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
    EXPECT_NE(RunOk("isoinfo -d -i " + out).find("Volume id: BACKUP"), std::string::npos);
    EXPECT_NE(RunOk("isoinfo -J -f -i " + out).find("/extra/a.txt"), std::string::npos);
}

// A user who may not open /dev/fuse is told that, not to reinstall: run as
// nobody when the test runs as root. Nobody runs copies of zarn and the
// window program in a folder of their own under /tmp: the build tree may lie
// where that user cannot go.
TEST_F(ZarnTest, AUserWhoCannotOpenTheFuseDeviceIsToldSo) {
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (qvtest::Run(as + "sh -c 'test -r /dev/fuse -a -w /dev/fuse'").exitCode == 0)
        GTEST_SKIP() << "this user may open /dev/fuse";
    // zarn and the program it hands the work to, side by side as installed.
    qvtest::ReachableDir reachable;
    const std::string zarn = reachable.CopyProgram(kZarn);
    ASSERT_FALSE(zarn.empty());
    ASSERT_FALSE(reachable.CopyProgram(std::string(QV_PROGRAM_DIR) + "/quendravine").empty());
    const std::string home = reachable / "nobody";
    RunOk("mkdir -p " + ShellQuote(home) + "/run && chmod 700 " + ShellQuote(home) + " " + ShellQuote(home) + "/run" +
          (as.empty() ? "" : " && chown -R 65534:65534 " + ShellQuote(home)));
    if (qvtest::Run(as + "test -x " + ShellQuote(reachable / "bin/zarn")).exitCode != 0)
        GTEST_SKIP() << "user 65534 cannot reach " << reachable.path() << " (/tmp is closed to it here)";
    const qvtest::CommandResult r =
        qvtest::Run(as + "env HOME=" + ShellQuote(home) + " XDG_RUNTIME_DIR=" + ShellQuote(home + "/run") +
                    " QV_CONFIG_DIR=" + ShellQuote(home + "/config") + " TZ=UTC " + zarn + " listvd 2>&1");
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_NE(r.output.find("Virtual drives need read and write access to /dev/fuse, which this user does not have "
                            "(Permission denied)."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("reinstall"), std::string::npos) << r.output;
}

TEST_F(ZarnTest, ExitCodesAndMessages) {
    const std::string out = dir_ / "out";
    const std::string noDrives = qvtest::Run("test -r /dev/fuse -a -w /dev/fuse").exitCode == 0
                                     ? "Virtual drives need the helper program qvhelper, which is not running.\n\n"
                                       "Start it with \"qvhelper &\""
                                     : "Virtual drives need ";
    const struct {
        std::string args;
        int exitCode;
        std::string text;
    } rows[] = {
        {"", 255, "No parameters."},
        {"-?", 0, "Usage:    zarn <command> [parameters] [-switches]\n"},
        {"list " + iso_ + " /nothing", 255, "/nothing: The folder does not exist.\n"},
        {"list " + (dir_ / "missing.iso") + " /", 255, "missing.iso"},
        {"extract " + iso_ + " /", 255, "Please specify extract output directory."},
        {"extract " + iso_ + " /none -od " + out, 255, "Can not find the object: /none\n"},
        {"create -o " + (dir_ / "x.iso") + " -add " + (dir_ / "nothing") + " /", 255, "Can not find file or folder: "},
        {"create", 255, "Bad parameter: create"},
        {"setvdnum x", 255, "Bad parameter: setvdnum"},
        // No helper runs here: with FUSE in place that is what the user is told.
        {"listvd", 255, noDrives},
        {"mount " + iso_ + " F:", 255, noDrives},
        {"convert " + iso_ + " -o " + (dir_ / "c.daa"), 0, ""},
        {"convert " + iso_ + " -o " + (dir_ / "c.iso"), 255, "identical. No conversion is needed."},
        {"-delete " + iso_, 255, "Not supported: -delete"},
        // Every other way list, extract, convert, create and mount fail.
        {"list", 255, "Bad parameter: list"},
        {"extract", 255, "Bad parameter: extract"},
        {"convert", 255, "Bad parameter: convert"},
        {"mount", 255, "Bad parameter: mount"},
        {"list " + (dir_ / "junk.iso") + " /", 255, "junk.iso: The archive is invalid or unsupported.\n"},
        // The boot sector of a volume we have no reader for (exFAT: its name,
        // no FAT parameters) once listed as an empty disk and succeeded.
        {"list " + (dir_ / "exfat.img") + " /", 255, "exfat.img: The archive is invalid or unsupported.\n"},
        // A zip entry's DOS date of month 15, day 0, 31:63 (7z shows none and
        // warns) shows as the unknown date FAT and ISO 9660 dates show.
        {"list " + (dir_ / "baddate.zip") + " /", 0, "\?\?\?\?-\?\?-\?\? \?\?:\?\?                     2  a.txt\n"},
        {"extract " + (dir_ / "junk.iso") + " / -od " + out, 255, "junk.iso: The archive is invalid or unsupported.\n"},
        {"extract " + iso_ + " / -od " + (dir_ / "junk.iso"), 255, "Extract failed! The system cannot find the path specified."},
        // An ext4 volume keeping data in its inodes (mke2fs -O inline_data) is
        // read neither by us nor by the archive library: the reason is given.
        {"list " + (dir_ / "inline.img") + " /", 255, "(the inline_data feature), which cannot be read.\n"},
        {"extract " + (dir_ / "inline.img") + " / -od " + out, 255, "(the inline_data feature), which cannot be read.\n"},
        {"convert " + (dir_ / "missing.iso") + " -o " + (dir_ / "m.iso"), 255,
         "missing.iso: The system cannot find the file specified.\n"},
        {"convert " + (dir_ / "junk.iso") + " -o " + (dir_ / "j.iso"), 255, "junk.iso: The archive is invalid or unsupported.\n"},
        {"convert " + iso_, 255, "Please specify output file name."},
        {"convert " + iso_ + " -o /proc/none/c.xdi", 255, "/proc/none\n\nCan not create directory or file."},
        {"create -o /proc/none/c.iso -add " + (dir_ / "src") + " /", 255, "/proc/none\n\nCan not create directory or file."},
        {"mount " + (dir_ / "missing.iso") + " F:", 255, noDrives},
        // A password question that gets no answer says so.
        {"extract " + (dir_ / "p.zip") + " / -od " + (dir_ / "pz"), 255, "No password was given.\n"},
        {"extract " + (dir_ / "p.zip") + " / -od " + (dir_ / "pw") + " -password wrong", 255,
         "Extract failed! Data error or wrong password!"},
        // A self-extracting set's first volume holds the program: the least
        // volume size is named.
        {"create -o " + (dir_ / "s.exe") + " -add " + (dir_ / "src") + " / -volsize 128K", 255,
         "The volume size is too small: the volumes of this file must be at least "},
        // A 2048-byte image of UDF alone (mkudffs) is an ISO image by its
        // sectors: the refusal tells how to have ISO 9660 written.
        {"convert " + (dir_ / "u.udf") + " -o " + (dir_ / "u.iso"), 255,
         "identical. No conversion is needed.\n\nThe image holds no ISO 9660 file system: convert it with -udf off"},
        // A protected source converted without "-setpassword" is said to give
        // an output anyone may open (listed below without a password).
        {"convert " + (dir_ / "e.isz") + " -o " + (dir_ / "e.daa") + " -password 'isz pass'", 0,
         "e.daa: The output is not protected by a password: the source's password is not kept."},
    };
    RunOk("cd " + ShellQuote(dir_ / "src") + " && zip -q -P right -r ../p.zip .");
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkudffs --media-type=hd -b 2048 --label=L u.udf 2048 >/dev/null 2>&1" +
          " && ISZ_AES_KEY=$(printf 'isz pass' | od -An -tx1 | tr -d ' \\n')0000000000000000 python3 " +
          ShellQuote(std::string(qvtest::TestSourceDir()) + "/tests/containers/chunk_fixtures.py") +
          " isz t.iso e.isz zlib,stored 32768");
    RunOk("cd " + ShellQuote(dir_.path()) + " && truncate -s 8M inline.img && mke2fs -q -t ext4 -O inline_data -d src inline.img");
    qvtest::WriteFileText(dir_ / "junk.iso", "not an image");
    RunOk("cd " + ShellQuote(dir_.path()) + " && truncate -s 8M exfat.img && mkfs.fat exfat.img >/dev/null"
          " && python3 -c \"b=bytearray(open('exfat.img','rb').read());b[3:11]=b'EXFAT   ';b[11:64]=bytes(53);"
          "open('exfat.img','wb').write(b)\" && ! fls exfat.img >/dev/null 2>&1");
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir bd && printf hi > bd/a.txt && (cd bd && zip -q -X ../baddate.zip a.txt) && python3 -c \""
          "import struct;b=bytearray(open('baddate.zip','rb').read())\n"
          "for m,at in ((b'PK\\3\\4',10),(b'PK\\1\\2',12)): struct.pack_into('<HH',b,b.find(m)+at,31<<11|63<<5,40<<9|15<<5)\n"
          "open('baddate.zip','wb').write(b)\" && 7z l baddate.zip | grep -q 'Headers Error'");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const qvtest::CommandResult r = qvtest::Run(Zarn(row.args) + " </dev/null");
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        EXPECT_NE(r.output.find(row.text), std::string::npos) << r.output;
    }
    // Both converted copies are whole: the DAA lists as the source does.
    const qvtest::CommandResult daa = qvtest::Run(Zarn("list " + (dir_ / "c.daa") + " / -r") + " </dev/null");
    EXPECT_EQ(daa.exitCode, 0) << daa.output;
    EXPECT_NE(daa.output.find("a.txt"), std::string::npos) << daa.output;
    RunOk("test ! -e " + (dir_ / "c.iso"));
    RunOk(Zarn("convert " + (dir_ / "c.daa") + " -o " + (dir_ / "c.iso")) + " </dev/null");
    RunOk("bash -c 'diff <(isoinfo -J -f -i " + iso_ + " | sort) <(isoinfo -J -f -i " + (dir_ / "c.iso") + " | sort)'");
    RunOk("test ! -e " + (dir_ / "s.exe") + " && test ! -e " + (dir_ / "s.part01.exe") + " && test ! -e " + (dir_ / "u.iso"));
    // The DAA of the protected source opens with no password asked: as the
    // console said, it is not protected; 7z lists the ISO converted from it.
    RunOk(Zarn("convert " + (dir_ / "e.daa") + " -o " + (dir_ / "e.iso")) + " </dev/null");
    EXPECT_NE(RunOk("7z l " + (dir_ / "e.iso")).find("a.txt"), std::string::npos);
    // "-udf off" writes the UDF image's files as ISO 9660, which isoinfo reads.
    RunOk(Zarn("convert " + (dir_ / "u.udf") + " -o " + (dir_ / "u.iso") + " -udf off") + " </dev/null");
    RunOk("isoinfo -d -i " + (dir_ / "u.iso") + " | grep -q 'CD-ROM is in ISO 9660 format'");
}

TEST_F(ZarnTest, OutputTypesWithoutAWriterAreRefusedAndBareNamesGetTheirSuffix) {
    // Types we only read never receive ISO bytes under their name, whatever
    // type is asked for: a BIN named as its own sheet would be overwritten by it.
    const struct {
        const char* name;
        const char* switches;
    } refused[] = {{"x.cue", ""}, {"x.ccd", ""}, {"x.mds", ""}, {"x.wim", ""}, {"x.nrg", ""},
                   {"y.cue", " -ot bin"}, {"z.cue", " -ot iso"}, {"y.mds", " -ot daa"}};
    for (const auto& row : refused) {
        SCOPED_TRACE(std::string(row.name) + row.switches);
        const qvtest::CommandResult r =
            qvtest::Run(Zarn("convert " + iso_ + " -o " + (dir_ / row.name) + row.switches) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("cannot be written. The types that can be written are: .iso, .bin"), std::string::npos)
            << r.output;
        EXPECT_NE(qvtest::Run("test -e " + (dir_ / row.name)).exitCode, 0);
    }
    // A name whose suffix is another type we write than the one asked for is
    // refused too, naming both: never ISO bytes under ".daa".
    const struct {
        const char* name;
        const char* switches;
        const char* message;
    } mismatched[] = {{"m.daa", " -ot iso", "named \".daa\" cannot be written as \".iso\""},
                      {"m.iso", " -ot daa", "named \".iso\" cannot be written as \".daa\""},
                      {"m.bin", " -ot mzp", "named \".bin\" cannot be written as \".mzp\""},
                      {"m.zip", " -ot 7z", "named \".zip\" cannot be written as \".7z\""},
                      {"m.hxi", " -ot bin", "named \".hxi\" cannot be written as \".bin\""},
                      {"m.exe", " -ot iso", "named \".exe\" is a self-extracting program"}};
    for (const auto& row : mismatched) {
        SCOPED_TRACE(std::string(row.name) + row.switches);
        const qvtest::CommandResult r =
            qvtest::Run(Zarn("convert " + iso_ + " -o " + (dir_ / row.name) + row.switches) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_NE(qvtest::Run("test -e " + (dir_ / row.name)).exitCode, 0);
    }
    // A suffix that matches the type asked for is written as asked: 7z tests it.
    RunOk(Zarn("convert " + iso_ + " -o " + (dir_ / "same.7z") + " -ot 7z") + " </dev/null");
    RunOk("7z t -bd " + (dir_ / "same.7z") + " >/dev/null");
    // A name without a suffix gets the type's; "-ot bin" writes a BIN with its
    // sheet, which bchunk splits back into the ISO track.
    // (An ISO is never converted into an ISO: the bare name's ISO comes from an XDI of it.)
    RunOk(Zarn("convert " + iso_ + " -o " + (dir_ / "t.xdi")) + " </dev/null");
    RunOk(Zarn("convert " + (dir_ / "t.xdi") + " -o " + (dir_ / "bare")) + " </dev/null");
    RunOk(Zarn("convert " + iso_ + " -o " + (dir_ / "raw") + " -ot bin") + " </dev/null");
    RunOk("cd " + ShellQuote(dir_.path()) + " && test ! -e bare && test -s raw.bin && test -s raw.cue" +
          " && bchunk raw.bin raw.cue track >/dev/null");
    // A zip saved as ISO, with a temporary folder of its own: 7z reads the
    // files back, and no work folder is left behind.
    RunOk("mkdir " + (dir_ / "tmp") + " && cd " + ShellQuote(dir_ / "src") + " && zip -q -r ../a.zip .");
    RunOk("TMPDIR=" + ShellQuote(dir_ / "tmp") + " " + Zarn("convert " + (dir_ / "a.zip") + " -o " + (dir_ / "fromzip.iso")) + " </dev/null");
    EXPECT_EQ(RunOk("ls -A " + ShellQuote(dir_ / "tmp")), "");
    RunOk("cd " + ShellQuote(dir_.path()) + " && 7z x -bd -ozipped fromzip.iso >/dev/null && diff -r src zipped");
    const std::string want = RunOk("isoinfo -J -f -i " + iso_ + " | sort");
    EXPECT_EQ(RunOk("isoinfo -J -f -i " + (dir_ / "bare.iso") + " | sort"), want);
    EXPECT_EQ(RunOk("isoinfo -J -f -i " + (dir_ / "track01.iso") + " | sort"), want);
}

// An ext4 volume made by mke2fs (extents, 64-bit descriptors, flexible
// groups) extracts to the same tree wherever it lies: the bare volume, an MBR
// partition holding it, and a VHD and a VMDK qemu-img made of it with no
// partition table (which once gave one raw file of the whole volume).
TEST_F(ZarnExtraction, AnExt4VolumeExtractsAlikeBareInAPartitionAndInVirtualDisks) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mke2fs -q -t ext4 -d src e4.img 8M" +
          " && truncate -s 10M mbr.img && echo 'start=2048, type=83' | sfdisk -q mbr.img" +
          " && dd if=e4.img of=mbr.img bs=512 seek=2048 conv=notrunc status=none" +
          " && qemu-img convert -f raw -O vpc e4.img e4.vhd && qemu-img convert -f raw -O vmdk e4.img e4.vmdk");
    for (const char* name : {"e4.img", "mbr.img", "e4.vhd", "e4.vmdk"}) {
        SCOPED_TRACE(name);
        const std::string out = dir_ / (std::string("x_") + name);
        const qvtest::CommandResult r = qvtest::Run(Zarn("extract " + (dir_ / name) + " / -od " + out) + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        RunOk("rmdir " + ShellQuote(out + "/lost+found") + " && diff -r " + ShellQuote(dir_ / "src") + " " + ShellQuote(out));
    }
}

// A folder whose output path would pass the system's limit is left out and
// named, in the console and not only as a count; the rest is written. The
// tar is made by tar from a tree 25 folders of 200 characters deep.
TEST_F(ZarnExtraction, ItemsThatCannotBeWrittenAreNamed) {
    const std::string d(200, 'd');
    // Past the shell's reach: each folder is entered from its parent.
    RunOk("mkdir -p " + (dir_ / "deep") + " && cd " + (dir_ / "deep") + " && printf ok > a.txt && python3 -c "
          "'import os\nfor i in range(25): os.mkdir(\"" + d + "\"); os.chdir(\"" + d + "\")\n"
          "open(\"f.txt\", \"w\").write(\"far\")'");
    RunOk("tar -cf " + (dir_ / "deep.tar") + " -C " + (dir_ / "deep") + " .");
    // Every folder whose path stays within 4095 bytes is written.
    const std::string out = dir_ / "o";
    const qvtest::CommandResult r = qvtest::Run(Zarn("extract " + (dir_ / "deep.tar") + " / -od " + out) + " </dev/null");
    EXPECT_NE(r.exitCode, 0) << r.output;
    const size_t told = r.output.find("Items that could not be written: 1\n");
    ASSERT_NE(told, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(d + "/" + d + "/", told), std::string::npos) << r.output;
    EXPECT_EQ(RunOk("cat " + (out + "/a.txt")), "ok");
    const size_t outBytes = out.size();
    const size_t written = (4095 - outBytes) / 201;
    EXPECT_EQ(RunOk("cd " + out + " && find . -type d | awk '{ print length($0) }' | sort -n | tail -1"),
              std::to_string(1 + 201 * written) + "\n");
}

// A tar (made by tar) holding a file 4,100 folders deep, past the 4,096 we
// list: what is above lists, the limit is named and the command fails.
TEST_F(ZarnExtraction, ArchivePastTheDepthWeListNamesTheLimit) {
    RunOk("mkdir -p " + (dir_ / "deep") + " && cd " + (dir_ / "deep") + " && printf ok > a.txt && python3 -c "
          "'import os\nfor i in range(4100): os.mkdir(\"d\"); os.chdir(\"d\")\n"
          "open(\"f.txt\", \"w\").write(\"far\")'");
    RunOk("tar -cf " + (dir_ / "deep.tar") + " -C " + (dir_ / "deep") + " .");
    const qvtest::CommandResult r = qvtest::Run(Zarn("list " + (dir_ / "deep.tar") + " /") + " </dev/null");
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_NE(r.output.find("deep.tar: Error found while reading the directory structure.\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("deep.tar: The archive holds folders deeper than 4096 levels; the items below that "
                            "depth are not listed.\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  a.txt\n"), std::string::npos) << r.output;
}

// Symbolic links of an ext2 volume extract as links, as debugfs rdump makes
// them: short and long targets, one into a folder, and ones that leave the
// output folder (absolute, "..") or lead nowhere, made as they stand and never
// followed. The listing shows where each points.
TEST_F(ZarnExtraction, Ext2SymbolicLinksExtractAsLinks) {
    const std::string long90(90, 't');
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p l/sub && cd l && printf x > sub/f && ln -s sub/f rel" +
          " && ln -s sub folder && ln -s /etc/passwd abs && ln -s ../../escape up && ln -s missing dangling" +
          " && ln -s " + long90 + " long && cd .. && mke2fs -q -F -t ext2 -b 1024 -d l l.img 2M 2>&1" +
          " && mkdir ref && debugfs -R 'rdump / ref' l.img 2>/dev/null");
    const std::string out = dir_ / "lo";
    const qvtest::CommandResult r = qvtest::Run(Zarn("extract " + (dir_ / "l.img") + " / -od " + out) + " </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    RunOk("diff -r --no-dereference " + ShellQuote(dir_ / "ref") + " " + ShellQuote(out));
    EXPECT_EQ(RunOk("readlink " + ShellQuote(out + "/up")), "../../escape\n");
    EXPECT_NE(qvtest::Run("test -e " + ShellQuote(dir_ / "escape")).exitCode, 0);
    const std::string listing = RunOk(Zarn("list " + (dir_ / "l.img") + " / -r") + " </dev/null");
    for (const std::string& line : {std::string("rel -> sub/f\n"), std::string("abs -> /etc/passwd\n"),
                                    std::string("up -> ../../escape\n"), "long -> " + long90 + "\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
}

// Links of WIM images, tar and 7z archives and ext2 volumes extract as their
// peers make them: symbolic links (to a file, to a folder, absolute, leaving
// the output folder) with their targets as they stand, never followed, and
// the names of one file as hard links of it (tar, WIM and ext2; 7z archives
// keep none and hold two copies), and a further name alone with the data. The 7-Zip peer rewrites absolute targets
// and refuses ones that leave the folder, so those two are checked apart.
TEST_F(ZarnExtraction, LinksExtractAsThePeersMakeThem) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p l/sub && cd l && printf x > sub/f && printf hello > data" +
          " && ln data hard && ln -s sub/f rel && ln -s sub folder && ln -s /etc/passwd abs && ln -s ../../escape up");
    struct Row {
        const char* file;
        const char* make;      // makes the file from the folder "l", and the peer's extraction in "ref"
        const char* skipped;   // diff options for names the peer makes otherwise
        bool hardLinks;
    };
    const Row rows[] = {
        {"a.wim", "wimlib-imagex capture l a.wim >/dev/null && wimlib-imagex apply a.wim ref >/dev/null", "", true},
        {"a.tar", "tar cf a.tar -C l . && mkdir ref && tar xf a.tar -C ref", "", true},
        // A third name whose link names the second link, not the file: tar x
        // links it through to the data.
        {"chain.tar", "ln l/hard l/again && tar cf chain.tar -C l . && python3 -c \"b=bytearray(open('chain.tar','rb')"
                      ".read());h=[i for i in range(0,len(b),512) if b[i+156]==49 and b[i+257:i+262]==b'ustar'];"
                      "b[h[1]+157:h[1]+257]=b[h[0]:h[0]+100];b[h[1]+148:h[1]+156]=b' '*8;"
                      "b[h[1]+148:h[1]+156]=b'%06o\\0 '%sum(b[h[1]:h[1]+512]);open('chain.tar','wb').write(b)\""
                      " && mkdir ref && tar xf chain.tar -C ref && test $(stat -c %h ref/data) = 3",
         "", true},
        {"a.7z", "(cd l && 7z a -snl ../a.7z . >/dev/null) && (7z x -snl -oref a.7z >/dev/null || true)",
         " -x abs -x up", false},
        {"a.img", "mke2fs -q -F -t ext2 -b 1024 -d l a.img 2M 2>&1 && mkdir ref && debugfs -R 'rdump / ref' a.img 2>/dev/null",
         "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string work = dir_ / (std::string(row.file) + ".d");
        RunOk("mkdir " + ShellQuote(work) + " && cd " + ShellQuote(work) + " && cp -a ../l . && " + row.make);
        const std::string out = work + "/out";
        const qvtest::CommandResult r =
            qvtest::Run(Zarn("extract " + ShellQuote(work + "/" + row.file) + " / -od " + ShellQuote(out)) + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        RunOk("diff -r --no-dereference" + std::string(row.skipped) + " " + ShellQuote(work + "/ref") + " " +
              ShellQuote(out));
        EXPECT_EQ(RunOk("readlink " + ShellQuote(out + "/abs") + " " + ShellQuote(out + "/up")),
                  "/etc/passwd\n../../escape\n");
        EXPECT_NE(qvtest::Run("test -e " + ShellQuote(dir_ / "escape")).exitCode, 0);
        const std::string links = RunOk("stat -c '%h %i' " + ShellQuote(out + "/data") + " " + ShellQuote(out + "/hard"));
        const size_t cut = links.find('\n');
        if (row.hardLinks) {
            EXPECT_EQ(links.substr(0, cut + 1), links.substr(cut + 1)) << links;
            // As many names as the source folder gives the file.
            EXPECT_EQ(links.substr(0, 2), RunOk("stat -c '%h ' " + ShellQuote(work + "/l/data")).substr(0, 2)) << links;
        } else {
            EXPECT_EQ(RunOk("cat " + ShellQuote(out + "/hard")), "hello");
        }
        // A further name extracted alone holds the file's data.
        const std::string alone = work + "/alone";
        RunOk(Zarn("extract " + ShellQuote(work + "/" + row.file) + " hard -od " + ShellQuote(alone)) + " </dev/null");
        EXPECT_EQ(RunOk("cat " + ShellQuote(alone + "/hard")), "hello");
        const std::string listing = RunOk(Zarn("list " + ShellQuote(work + "/" + row.file) + " / -r") + " </dev/null");
        for (const char* line : {"rel -> sub/f\n", "folder -> sub\n", "abs -> /etc/passwd\n", "up -> ../../escape\n"})
            EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
    }
}

// A tar hard link whose target is not in the archive (taken out by tar
// --delete, or its target patched to an absolute path or one through ".."
// that names nothing in it) has no data: tar x fails making it; the
// extraction says the tree is not whole, names the link with the items that
// could not be written, writes no empty file in its place and fails, the
// other files written.
TEST_F(ZarnExtraction, ATarHardLinkToAMissingTargetIsTold) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir l && printf hello > l/data && printf x > l/other" +
          " && ln l/data l/hard && tar cf h.tar -C l .");
    // The link's target field (at 157, 100 bytes) rewritten, the header's sum again.
    const auto retarget = [](const std::string& name, const std::string& target) {
        return "python3 -c \"b=bytearray(open('h.tar','rb').read());h=b.find(b'./hard\\0');"
               "b[h+157:h+257]=b'" + target + "'.ljust(100,b'\\0');b[h+148:h+156]=b' '*8;"
               "b[h+148:h+156]=b'%06o\\0 '%sum(b[h:h+512]);open('" + name + "','wb').write(b)\"";
    };
    const struct {
        const char* name;
        std::string make;
    } rows[] = {
        {"missing.tar", "cp h.tar missing.tar && tar --delete -f missing.tar ./data"},
        {"absolute.tar", retarget("absolute.tar", "/nowhere/data")},
        {"parent.tar", retarget("parent.tar", "../../gone")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const std::string ref = dir_ / (std::string(row.name) + ".ref");
        EXPECT_NE(qvtest::Run("mkdir " + ShellQuote(ref) + " && tar xf " + ShellQuote(dir_ / row.name) + " -C " +
                              ShellQuote(ref)).exitCode, 0);
        const std::string out = dir_ / (std::string(row.name) + ".out");
        const qvtest::CommandResult r =
            qvtest::Run(Zarn("extract " + ShellQuote(dir_ / row.name) + " / -od " + ShellQuote(out)) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("Error found while reading the directory structure."), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Items that could not be written: 1\nhard\n"), std::string::npos) << r.output;
        EXPECT_NE(qvtest::Run("test -e " + ShellQuote(out + "/hard")).exitCode, 0) << r.output;
        EXPECT_EQ(RunOk("cat " + ShellQuote(out + "/other")), "x");
    }
}

// Sparse files extract sparse, as tar x writes them: a 256 MiB file holding a
// few bytes, as a GNU sparse tar member, in an ext2 volume (mke2fs -d) and in
// an NTFS volume (copied sparse through ntfs-3g), takes a few blocks of disk
// and holds the bytes of the peer's extraction.
TEST_F(ZarnExtraction, SparseFilesStaySparse) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir sp && truncate -s 256M sp/big" +
          " && printf head | dd of=sp/big conv=notrunc status=none" +
          " && printf mid | dd of=sp/big bs=1 seek=100000000 conv=notrunc status=none" +
          " && printf end | dd of=sp/big bs=1 seek=268435453 conv=notrunc status=none");
    const struct {
        const char* name;
        std::string make;   // the file, and the peer's extraction in <name>.ref
    } rows[] = {
        {"sp.tar", "tar --sparse -cf sp.tar -C sp big && mkdir sp.tar.ref && tar xf sp.tar -C sp.tar.ref"},
        // The pax sparse formats: the map in extended header records (0.0,
        // 0.1) or in the data (1.0, as bsdtar writes it too), the name of 0.1
        // and 1.0 in a record, the header's own a GNUSparseFile.N folder's.
        {"sp00.tar", "tar --format=pax -S --sparse-version=0.0 -cf sp00.tar -C sp big && mkdir sp00.tar.ref"
                     " && tar xf sp00.tar -C sp00.tar.ref"},
        {"sp01.tar", "tar --format=pax -S --sparse-version=0.1 -cf sp01.tar -C sp big && mkdir sp01.tar.ref"
                     " && tar xf sp01.tar -C sp01.tar.ref"},
        {"sp10.tar", "tar --format=pax -S --sparse-version=1.0 -cf sp10.tar -C sp big && mkdir sp10.tar.ref"
                     " && tar xf sp10.tar -C sp10.tar.ref"},
        {"spb.tar", "bsdtar -cf spb.tar -C sp big && mkdir spb.tar.ref && tar xf spb.tar -C spb.tar.ref"},
        {"sp.img", "mke2fs -q -F -t ext2 -b 4096 -d sp sp.img 16M 2>&1 && mkdir sp.img.ref"
                   " && debugfs -R 'rdump /big sp.img.ref' sp.img 2>/dev/null"},
        {"spn.img", "truncate -s 16M spn.img && mkntfs -q -F -Q spn.img 2>/dev/null && mkdir spm"
                    " && { ntfs-3g -o no_detach spn.img spm >/dev/null 2>&1 & }"
                    " && for i in $(seq 600); do mountpoint -q spm && break; sleep 0.1; done"
                    " && cp --sparse=always sp/big spm/ && umount spm && wait && mkdir spn.img.ref"
                    " && cp --sparse=always sp/big spn.img.ref/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const std::string out = dir_ / (std::string(row.name) + ".out");
        const qvtest::CommandResult r =
            qvtest::Run(Zarn("extract " + ShellQuote(dir_ / row.name) + " / -od " + ShellQuote(out)) + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        RunOk("cmp " + ShellQuote(out + "/big") + " " + ShellQuote(dir_ / (std::string(row.name) + ".ref/big")));
        EXPECT_LT(std::stoull(RunOk("stat -c %b " + ShellQuote(out + "/big"))), 2048u);
        // A tar's: under its own name alone, and listed so with its size.
        if (std::string(row.name).find(".tar") != std::string::npos) {
            EXPECT_EQ(RunOk("ls -A " + ShellQuote(out)), "big\n");
            EXPECT_NE(RunOk(Zarn("list " + ShellQuote(dir_ / row.name) + " / -r") + " </dev/null").find(" 268,435,456  big\n"),
                      std::string::npos);
        }
    }
}

// Extraction failures name the item and what is wrong with its data: a zip
// entry (made by zip, deflated) whose headers claim twice its size (7z t
// says "Unexpected end of data"), a tar cut short inside a file. Nothing is
// written under the item's name; the other file is.
TEST_F(ZarnExtraction, ExtractionFailuresSayWhatIsWrong) {
    const struct {
        const char* name;
        std::string make;
        const char* item;
        std::string reason;
    } rows[] = {
        {"twice.zip", "seq 100000 > n.txt && cp src/a.txt . && zip -q -X t.zip a.txt n.txt && python3 -c \"import struct;"
                      "b=bytearray(open('t.zip','rb').read())\n"
                      "for m,s,n in ((b'PK\\3\\4',22,30),(b'PK\\1\\2',24,46)):\n"
                      " i=b.find(m)\n"
                      " while i>=0:\n"
                      "  b[i+s:i+s+4]=struct.pack('<I',1177790) if b[i+n:i+n+5]==b'n.txt' else b[i+s:i+s+4];i=b.find(m,i+4)\n"
                      "open('twice.zip','wb').write(b)\"",
         "n.txt", "Wrong size: the item declares 1177790 bytes, its data hold 588895."},
        {"cut.tar", "tar -C src -cf c.tar a.txt sub/b.bin && head -c 60000 c.tar > cut.tar", "sub/b.bin",
         "Wrong size: the item claims more bytes than the archive holds."},
        // b.bin's double-indirect block (that of the file p) repeats one
        // empty block over holes, its size made 4 TiB (e2fsck fails it): the
        // map is sound up to the second pointer, 12 + 1024 + 1024 blocks.
        {"eloop.img", "mkdir -p e2/sub && cp src/a.txt e2/ && cp src/sub/b.bin e2/sub/ && python3 -c \"import struct,"
                      "sys;sys.stdout.buffer.write(struct.pack('<I',2000)*1024)\" > e2/p"
                      " && mke2fs -q -F -t ext2 -b 4096 -d e2 eloop.img 8M 2>&1"
                      " && debugfs -w -R \"sif /sub/b.bin block[DIND] $(debugfs -R 'bmap /p 0' eloop.img 2>/dev/null)\""
                      " eloop.img 2>/dev/null && debugfs -w -R 'sif /sub/b.bin size 0x40000000000' eloop.img 2>/dev/null"
                      " && ! e2fsck -fn eloop.img >/dev/null 2>&1",
         "sub/b.bin", "The file's block map is damaged past its first 8437760 bytes."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const std::string out = dir_ / (std::string(row.name) + ".out");
        // A generous bound: a damaged map once had this walk terabytes of holes.
        const qvtest::CommandResult r = qvtest::Run(
            "timeout 300 env " + Zarn("extract " + ShellQuote(dir_ / row.name) + " / -od " + ShellQuote(out)) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find(out + "/" + row.item + "\n\nExtract failed! " + row.reason + "\n"), std::string::npos)
            << r.output;
        EXPECT_NE(qvtest::Run("test -e " + ShellQuote(out + "/" + row.item)).exitCode, 0) << r.output;
        EXPECT_EQ(RunOk("cat " + ShellQuote(out + "/a.txt")), "hello");
    }
}

TEST_F(ZarnDamage, ACutImageIsListedAndExtractedAsFarAsItReadsAndFails) {
    // genisoimage puts the folders first: 100 KB hold the whole tree but not
    // the 300,000-byte file's data.
    RunOk("head -c 102400 " + iso_ + " > " + (dir_ / "cut.iso"));
    for (const std::string& args : {"list " + (dir_ / "cut.iso") + " / -r",
                                    "extract " + (dir_ / "cut.iso") + " / -od " + (dir_ / "cut"),
                                    "convert " + (dir_ / "cut.iso") + " -o " + (dir_ / "cut.daa")}) {
        SCOPED_TRACE(args);
        const qvtest::CommandResult r = qvtest::Run(Zarn(args) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("cut.iso: Unexpected end of file found."), std::string::npos) << r.output;
        if (args.rfind("extract", 0) == 0) {
            EXPECT_NE(r.output.find("b.bin\n\nExtract failed!"), std::string::npos) << r.output;
        }
    }
    // The file that cannot be read is named; the others are written whole.
    RunOk("cmp " + (dir_ / "cut/a.txt") + " " + (dir_ / "src/a.txt"));
    RunOk("cmp " + ShellQuote(dir_ / "cut/sp ace.txt") + " " + ShellQuote(dir_ / "src/sp ace.txt"));
    EXPECT_NE(qvtest::Run("test -e " + (dir_ / "cut/sub/b.bin")).exitCode, 0);
}

// An NRG image (no Debian tool writes one: the ISO, an ETNF chunk of one
// Mode 1 track and a "NERO" footer, after the published layout) whose track
// claims 1,000 sectors more than the file holds: the track is read as far as
// the file holds it, every file is listed and extracted, and the early end is
// told with a failing exit.
TEST_F(ZarnDamage, AnNrgTrackPastItsFileIsReadAsFarAsItGoesAndTold) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && python3 -c \"import struct;d=open('t.iso','rb').read();" +
          "e=struct.pack('>5I',0,len(d)+1000*2048,0,0,0);" +
          "open('t.nrg','wb').write(d+b'ETNF'+struct.pack('>I',len(e))+e+b'END!'+bytes(4)+bytes(4)+b'NERO'+" +
          "struct.pack('>I',len(d)))\"");
    for (const std::string& args : {"list " + (dir_ / "t.nrg") + " / -r",
                                    "extract " + (dir_ / "t.nrg") + " / -od " + (dir_ / "nrg")}) {
        SCOPED_TRACE(args);
        const qvtest::CommandResult r = qvtest::Run(Zarn(args) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("t.nrg: Unexpected end of file found."), std::string::npos) << r.output;
    }
    RunOk("diff -r " + (dir_ / "src") + " " + (dir_ / "nrg"));
}

// Damaged FAT32, NTFS, ext2, HFS and UDF volumes list what can still be read,
// say that the rest is damaged and fail, never an empty success. The volumes
// are made by mkfs.fat with mtools, by mkntfs with ntfs-3g, by mke2fs, by
// hformat with hcopy, by mkudffs with udfclient and (a WIM) by
// wimlib-imagex, then damaged
// one structure at a time: the data area cut off, the root's cluster number
// zeroed, a file record's update sequence broken (the root's, the table's
// own, a folder's), a folder's block pointed past the volume or at 0, a
// catalog record moved to a folder that does not exist, a file identifier's
// tag broken, a file's size claimed past what its FAT chain, its WIM
// resource, its ISO 9660 image or its tar (a header's size patched, the
// tar cut short; tar tvf fails on both) holds.
TEST_F(ZarnDamage, DamagedFatAndNtfsVolumesSayTheyAreDamaged) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && truncate -s 40M f.img && mkfs.fat -F 32 f.img >/dev/null" +
          " && mcopy -s -i f.img src/a.txt src/sub ::/");
    RunOk("cd " + ShellQuote(dir_.path()) + " && truncate -s 16M n.img && mkntfs -q -F -Q n.img 2>/dev/null" +
          " && mkdir m && { ntfs-3g -o no_detach n.img m >/dev/null 2>&1 & }" +
          " && for i in $(seq 600); do mountpoint -q m && break; sleep 0.1; done" +
          " && mkdir m/sub && cp src/sub/b.bin m/sub/ && cp src/a.txt m/ && umount m && wait");
    // The boot sector gives where the FAT data area and the file table start.
    const int64_t dataStart = std::stoll(RunOk("cd " + ShellQuote(dir_.path()) +
        " && python3 -c \"import struct;b=open('f.img','rb').read(512);r,n,f=struct.unpack_from('<HB',b,14)+struct.unpack_from('<I',b,36);print((r+n*f)*512)\""));
    const int64_t mft = std::stoll(RunOk("cd " + ShellQuote(dir_.path()) +
        " && python3 -c \"import struct;b=open('n.img','rb').read(512);print(struct.unpack_from('<Q',b,48)[0]*b[13]*512)\""));
    // ntfs-3g gives the first thing made, the folder, the first free user record: 64.
    const std::string breakRecord = "printf '\\336\\255' | dd bs=1 conv=notrunc 2>/dev/null of=";
    const struct {
        std::string name, make;
        std::vector<std::string> listed;   // still listed
    } rows[] = {
        {"fcut.img", "head -c " + std::to_string(dataStart) + " f.img > fcut.img", {}},
        // Cut inside the first FAT: the boot sector alone is left to read.
        {"ffat.img", "head -c 102400 f.img > ffat.img", {}},
        {"froot.img", "cp f.img froot.img && printf '\\0\\0\\0\\0' | dd of=froot.img bs=1 seek=44 conv=notrunc 2>/dev/null", {}},
        {"nroot.img", "cp n.img nroot.img && " + breakRecord + "nroot.img seek=" + std::to_string(mft + 5 * 1024 + 510),
         {"  a.txt\n", "  b.bin\n"}},
        {"nmft.img", "cp n.img nmft.img && " + breakRecord + "nmft.img seek=" + std::to_string(mft + 510), {}},
        {"nsub.img", "cp n.img nsub.img && " + breakRecord + "nsub.img seek=" + std::to_string(mft + 64 * 1024 + 510),
         {"  a.txt\n"}},
        // The boot sector places the file table at cluster 2^40, past the
        // volume (fls refuses it; it once listed "0 Files" and succeeded).
        {"npast.img", "cp n.img npast.img && printf '\\0\\0\\0\\0\\0\\1\\0\\0' | dd of=npast.img bs=1 seek=48"
                      " conv=notrunc 2>/dev/null && ! fls npast.img >/dev/null 2>&1",
         {"master file table at cluster 1099511627776, past the end of the volume"}},
        {"epast.img", "cp e.img epast.img && debugfs -w -R 'sif /sub block[0] 0x7FFFFFF' epast.img 2>/dev/null",
         {"  a.txt\n"}},
        {"ezero.img", "cp e.img ezero.img && debugfs -w -R 'sif /sub block[0] 0' ezero.img 2>/dev/null",
         {"  a.txt\n"}},
        // b.bin's catalog record names a folder that does not exist.
        {"hbad.img", "python3 -c \"b=bytearray(open('h.img','rb').read());i=b.find(b'\\x05b.bin');"
                     "b[i-4:i]=(0x777).to_bytes(4,'big');open('hbad.img','wb').write(b)\"",
         {"  a.txt\n", "  sub\n"}},
        // The identifier of b.bin in /sub has a broken tag.
        {"ubad.img", "python3 -c \"b=bytearray(open('u.img','rb').read());f=b.find(b'\\x08b.bin')-38\n"
                     "while b[f]|b[f+1]<<8!=257: f-=4\n"
                     "b[f+4]^=0xFF;open('ubad.img','wb').write(b)\"",
         {"  a.txt\n", "  sub\n"}},
        // a.txt's entry claims 4 GiB on its one cluster of 512 bytes: listed
        // no larger than the cluster.
        {"fsize.img", "python3 -c \"b=bytearray(open('f.img','rb').read());i=b.find(b'A       TXT');"
                      "b[i+28:i+32]=bytes(4*[255]);open('fsize.img','wb').write(b)\"",
         {"  512  a.txt\n", "  b.bin\n"}},
        // b.bin's lookup entry claims 2^50 bytes: listed no larger than its
        // stored bytes.
        {"wsize.wim", "python3 -c \"import hashlib,struct;b=bytearray(open('w.wim','rb').read());"
                      "h=hashlib.sha1(open('src/sub/b.bin','rb').read()).digest();o,n=struct.unpack_from('<QQ',b,56);"
                      "i=b.find(h,o,o+n)-30;b[i+16:i+24]=(1<<50).to_bytes(8,'little');open('wsize.wim','wb').write(b)\"",
         {"  a.txt\n", "  300,000  b.bin\n"}},
        // A.TXT's record (genisoimage, both byte orders) claims 4 GiB past
        // the volume and the image: listed no larger than the image holds.
        {"isize.iso", "genisoimage -quiet -o i.iso src 2>/dev/null && python3 -c \"b=bytearray(open('i.iso','rb').read());r=b.find(b'A.TXT;1')-33;"
                      "n=(0xFFFFF000).to_bytes(4,'little');b[r+10:r+18]=n+n[::-1];open('isize.iso','wb').write(b);"
                      "print(format(len(b)-int.from_bytes(b[r+2:r+6],'little')*2048,','))\" > isize.held",
         {"  A.TXT\n", "  SUB\n"}},
        // b.bin, stored, claims 4 GiB in its local header and in the
        // central directory: listed no larger than its packed bytes.
        {"zsize.zip", "cd src && zip -q0 -X ../z.zip a.txt sub/b.bin && cd .. && python3 -c \"import struct;"
                      "b=bytearray(open('z.zip','rb').read())\n"
                      "for m,s,n in ((b'PK\\3\\4',22,30),(b'PK\\1\\2',24,46)):\n"
                      " i=b.find(m)\n"
                      " while i>=0:\n"
                      "  b[i+s:i+s+4]=struct.pack('<I',0xFFFFFFF0) if b[i+n:i+n+9]==b'sub/b.bin' else b[i+s:i+s+4];i=b.find(m,i+4)\n"
                      "open('zsize.zip','wb').write(b)\"",
         {"  a.txt\n", "  300,000  b.bin\n"}},
        // a.txt's header, the second of a 10 KB tar, claims 8,589,934,591
        // bytes (tar tvf lists them, and fails): listed no larger than the
        // bytes past its header.
        {"tsize.tar", "tar -C src -cf tsize.tar 'sp ace.txt' a.txt && python3 -c \"b=bytearray(open('tsize.tar','rb')"
                      ".read());h=b.find(b'a.txt\\0');b[h+124:h+136]=b'77777777777\\0';b[h+148:h+156]=b' '*8;"
                      "b[h+148:h+156]=b'%06o\\0 '%sum(b[h:h+512]);open('tsize.tar','wb').write(b)\""
                      " && ! tar tvf tsize.tar >/dev/null 2>&1",
         {"  1  sp ace.txt\n", "  8,704  a.txt\n"}},
        // Cut at 60,000 bytes inside b.bin: listed with what the file holds.
        {"tcut.tar", "tar -C src -cf tc.tar a.txt sub/b.bin && head -c 60000 tc.tar > tcut.tar"
                     " && ! tar tvf tcut.tar >/dev/null 2>&1",
         {"  5  a.txt\n", "  58,464  b.bin\n"}},
        // One byte of b.bin's header (its name) changed: tar t skips to the
        // next header, lists the file after it and fails; so does the listing.
        {"thead.tar", "tar -C src -cf th.tar a.txt sub/b.bin 'sp ace.txt' && python3 -c \"b=bytearray(open('th.tar',"
                      "'rb').read());b[b.find(b'sub/b.bin')+1]^=1;open('thead.tar','wb').write(b)\""
                      " && ! tar tf thead.tar > thead.peer 2>/dev/null && test \"$(cat thead.peer)\" = \"$(printf"
                      " 'a.txt\\nsp ace.txt')\"",
         {"  5  a.txt\n", "  1  sp ace.txt\n", "The tar header at byte 1024 (\"stb/b.bin\") is damaged"}},
    };
    RunOk("cd " + ShellQuote(dir_.path()) + " && wimlib-imagex capture src w.wim x --compress=none >/dev/null");
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p e && cp -r src/a.txt src/sub e/" +
          " && mke2fs -q -F -t ext2 -b 1024 -d e e.img 2M 2>&1");
    // HFS by hformat and hcopy (their current volume kept in the test's own
    // folder); UDF of 512-byte blocks by mkudffs and udfclient.
    RunOk("cd " + ShellQuote(dir_.path()) + " && export HOME=$PWD && truncate -s 2M h.img && hformat -l L h.img >/dev/null" +
          " && hmkdir :sub && hcopy -r src/a.txt : && hcopy -r src/sub/b.bin :sub: && humount");
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkudffs --media-type=hd --label=L u.img 65536 >/dev/null 2>&1" +
          " && v=$(printf 'ls\\nquit\\n' | udfclient u.img 2>/dev/null | grep -o '[^ ]*:L:L:[^ ]*' | head -1)" +
          " && printf 'lcd src\\ncd %s\\nmput a.txt sub\\nquit\\n' \"$v\" | udfclient -W u.img >/dev/null 2>&1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const qvtest::CommandResult r = qvtest::Run(Zarn("list " + (dir_ / row.name) + " / -r") + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find(row.name + ": Error found while reading the directory structure.\n"),
                  std::string::npos) << r.output;
        for (const std::string& name : row.listed) EXPECT_NE(r.output.find(name), std::string::npos) << name << r.output;
        if (row.name == "thead.tar") {
            // Extracted as tar x extracts it, and failing as the listing does.
            const std::string out = dir_ / "thead.out";
            const std::string ref = dir_ / "thead.ref";
            EXPECT_NE(qvtest::Run("mkdir " + ref + " && tar xf " + (dir_ / row.name) + " -C " + ref).exitCode, 0);
            const qvtest::CommandResult x = qvtest::Run(Zarn("extract " + (dir_ / row.name) + " / -od " + out) + " </dev/null");
            EXPECT_EQ(x.exitCode, 255) << x.output;
            RunOk("diff -r " + ref + " " + out);
        }
        if (row.name == "isize.iso") {
            // What the image holds from A.TXT's extent on.
            std::string held = RunOk("cat " + (dir_ / "isize.held"));
            while (!held.empty() && held.back() == '\n') held.pop_back();
            EXPECT_NE(r.output.find(" " + held + "  A.TXT\n"), std::string::npos) << held << r.output;
            EXPECT_EQ(r.output.find("4,294,963,200"), std::string::npos) << r.output;
        }
    }
    // The sound volumes list whole and succeed.
    for (const char* name : {"f.img", "n.img", "e.img", "h.img", "u.img", "w.wim", "z.zip"}) {
        const std::string listing = RunOk(Zarn("list " + (dir_ / name) + " / -r") + " </dev/null");
        EXPECT_NE(listing.find("  b.bin\n"), std::string::npos) << listing;
    }
}

// Tars read past damage as GNU tar reads them: a damaged header inside a
// gzip, bzip2 or xz stream, a damaged first header, and any number of
// damaged headers are passed over to the next sound header; the listing and
// the extraction name the damage and fail, and the extraction gives what
// tar x gives. A compressed stream cut short or with a changed byte is told
// at listing with how far it reads, and what it gives is listed.
TEST_F(ZarnDamage, DamagedTarsReadOnAsTarReadsThem) {
    // One byte of a header's name changed, its checksum left: the header of
    // the given name (the first such) in file f is damaged into file t.
    const auto damage = [](const std::string& f, const std::string& name, const std::string& t) {
        return "python3 -c \"b=bytearray(open('" + f + "','rb').read());b[b.find(b'" + name +
               "\\0')+1]^=1;open('" + t + "','wb').write(b)\"";
    };
    // 150 members of three bytes; the headers of 70 of them (every other
    // one from the second, f101 read as f111) damaged, each a stretch of its
    // own.
    const std::string many =
        "mkdir m && for i in $(seq 100 249); do printf $i > m/f$i; done && tar -C m -cf tm.tar $(cd m && ls)"
        " && python3 -c \"b=bytearray(open('tm.tar','rb').read())\n"
        "for k in range(70): b[(2*k+1)*1024+2]^=1\n"
        "open('tmany.tar','wb').write(b)\"";
    RunOk("cd " + ShellQuote(dir_.path()) + " && tar -C src -cf th.tar a.txt sub/b.bin 'sp ace.txt' aQQb && " +
          damage("th.tar", "sub/b.bin", "thead.tar") + " && tar -C src -cf tf.tar sub/b.bin a.txt 'sp ace.txt' && " +
          damage("tf.tar", "sub/b.bin", "tfirst.tar") + " && " + many);
    struct Row {
        std::string name, make;
        std::vector<std::string> said;   // listed, and told
        bool asTarX;                     // extracted as tar x extracts it
    };
    const std::string head = "The tar header at byte 1024 (\"stb/b.bin\") is damaged: the items up to the next sound header";
    const std::string pax = "The tar header at byte 1024 (\"a/txt\") is damaged: the items up to the next sound header";
    const Row rows[] = {
        {"thead.tar.gz", "gzip -c thead.tar > thead.tar.gz", {"  5  a.txt\n", "  1  sp ace.txt\n", "  aQQb\n", head}, true},
        {"thead.tar.bz2", "bzip2 -c thead.tar > thead.tar.bz2", {"  5  a.txt\n", "  1  sp ace.txt\n", "  aQQb\n", head}, true},
        {"thead.tar.xz", "xz -c thead.tar > thead.tar.xz", {"  5  a.txt\n", "  1  sp ace.txt\n", "  aQQb\n", head}, true},
        {"tfirst.tar", "true", {"  5  a.txt\n", "  1  sp ace.txt\n", "The tar header at byte 0 (\"stb/b.bin\") is damaged"}, true},
        {"tfirst.tar.xz", "xz -c tfirst.tar > tfirst.tar.xz",
         {"  5  a.txt\n", "  1  sp ace.txt\n", "The tar header at byte 0 (\"stb/b.bin\") is damaged"}, true},
        {"tmany.tar", "true",
         {"  f100\n", "  f249\n", "80 Files", "The tar header at byte 1024 (\"f111\") is damaged, as are 69 more: 70 damaged"
                                               " stretches were passed over"}, true},
        // Cut inside b.bin (random, so the gzip stream holds it nearly byte
        // for byte): what comes before is listed.
        {"tcut.tar.gz", "tar -C src -cf tc.tar a.txt 'sp ace.txt' sub/b.bin aQQb && gzip -c tc.tar | head -c 150000 > tcut.tar.gz"
                        " && ! gzip -t tcut.tar.gz 2>/dev/null",
         {"  5  a.txt\n", "  1  sp ace.txt\n", "The compressed data of \"tcut.tar.gz\" are ",
          "they read only to byte "},
         false},
        {"tflip.tar.gz", "gzip -c tc.tar > tflip.tar.gz && python3 -c \"b=bytearray(open('tflip.tar.gz','rb').read());"
                         "b[len(b)//2]^=0x55;open('tflip.tar.gz','wb').write(b)\" && ! gzip -t tflip.tar.gz 2>/dev/null",
         {"  5  a.txt\n", "  1  sp ace.txt\n", "The compressed data of \"tflip.tar.gz\" "}, false},
        // The same in xz, whose stream fails only its check: every member is
        // listed and written as tar xJf writes it, and the failure told.
        {"tflip.tar.xz", "xz -c tc.tar > tflip.tar.xz && python3 -c \"b=bytearray(open('tflip.tar.xz','rb').read());"
                         "b[len(b)//2]^=0x55;open('tflip.tar.xz','wb').write(b)\" && ! xz -t tflip.tar.xz 2>/dev/null",
         {"  5  a.txt\n", "  1  sp ace.txt\n", "  1  aQQb\n", "The compressed data of \"tflip.tar.xz\" fail their check"},
         true},
        // A pax tar whose first member's header is damaged, the extended
        // header before it sound: both are passed over, as tar passes them.
        {"tpax.tar", "tar --format=pax -C src -cf tp.tar a.txt sub/b.bin 'sp ace.txt' && python3 -c \"b=bytearray("
                     "open('tp.tar','rb').read());assert b[156]==ord('x') and b[1024+156]==ord('0');b[1025]^=1;"
                     "open('tpax.tar','wb').write(b)\"",
         {"  1  sp ace.txt\n", "  300,000  b.bin\n", pax}, true},
        {"tpax.tar.gz", "gzip -c tpax.tar > tpax.tar.gz", {"  1  sp ace.txt\n", "  300,000  b.bin\n", pax}, true},
        // A later member's: the library reads on from the next extended header.
        {"tpaxmid.tar", "tar --format=pax -C src -cf tq.tar a.txt 'sp ace.txt' sub/b.bin aQQb && " +
                            damage("tq.tar", "sub/b.bin", "tpaxmid.tar"),
         {"  5  a.txt\n", "  1  aQQb\n", "(\"stb/b.bin\") is damaged: the items up to the next sound header"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOk("cd " + ShellQuote(dir_.path()) + " && " + row.make);
        const std::string file = dir_ / row.name;
        const qvtest::CommandResult r = qvtest::Run(Zarn("list " + file + " / -r") + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find(row.name + ": Error found while reading the directory structure.\n"), std::string::npos)
            << r.output;
        for (const std::string& text : row.said) EXPECT_NE(r.output.find(text), std::string::npos) << text << r.output;
        const std::string out = dir_ / (row.name + ".out");
        const qvtest::CommandResult x = qvtest::Run(Zarn("extract " + file + " / -od " + out) + " </dev/null");
        EXPECT_EQ(x.exitCode, 255) << x.output;
        if (row.asTarX) {
            const std::string ref = dir_ / (row.name + ".ref");
            EXPECT_NE(qvtest::Run("mkdir " + ref + " && tar xf " + file + " -C " + ref).exitCode, 0);
            RunOk("diff -r " + ref + " " + out);
        } else {
            EXPECT_EQ(RunOk("cat " + out + "/a.txt"), "hello");
        }
    }
}

// Names given again and hard links to links, as tar -r and tar leave them:
// a hard link refers to the data its target had at that point of the
// archive, a name given twice is listed once with the data tar x leaves, a
// hard link to a symbolic link is a second name of that link, and a link to
// its own name keeps the data that name had. Extracted as tar x makes them:
// names, data, link counts.
TEST_F(ZarnDamage, RelinkedNamesExtractAsTarXMakesThem) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir r && cd r && printf first > data && ln data A" +
          " && tar cf ../re.tar data A && rm data A && printf 'second!' > data && tar rf ../re.tar data" +
          " && cd .. && mkdir s && cd s && printf x > self && ln -s self sl && ln sl hsl && ln self other" +
          " && tar cf ../s2.tar self sl hsl other && cd .. && python3 -c \"b=bytearray(open('s2.tar','rb').read());"
          "h=b.find(b'other\\0');b[h:h+6]=b'self\\0\\0';b[h+148:h+156]=b' '*8;"
          "b[h+148:h+156]=b'%06o\\0 '%sum(b[h:h+512]);open('sl.tar','wb').write(b)\"");
    for (const auto& [name, once] : {std::pair<std::string, std::string>{"re.tar", "  data\n"}, {"sl.tar", "  self\n"}}) {
        SCOPED_TRACE(name);
        const std::string file = dir_ / name;
        const std::string ref = dir_ / (name + ".ref");
        const std::string out = dir_ / (name + ".out");
        RunOk("mkdir " + ref + " && tar xf " + file + " -C " + ref);
        const qvtest::CommandResult x = qvtest::Run(Zarn("extract " + file + " / -od " + out) + " </dev/null");
        EXPECT_EQ(x.exitCode, 0) << x.output;
        RunOk("diff -r --no-dereference " + ref + " " + out);
        const auto links = [](const std::string& folder) {
            return RunOk("cd " + folder + " && for f in $(ls); do stat -c '%n %h %F' $f; done");
        };
        EXPECT_EQ(links(out), links(ref));
        const std::string listing = RunOk(Zarn("list " + file + " / -r") + " </dev/null");
        // Listed once.
        const size_t at = listing.find(once);
        EXPECT_NE(at, std::string::npos) << once << listing;
        EXPECT_EQ(listing.find(once, at + 1), std::string::npos) << listing;
    }
    EXPECT_EQ(RunOk("cat " + (dir_ / "re.tar.out/A") + " " + (dir_ / "re.tar.out/data")), "firstsecond!");
    EXPECT_EQ(RunOk("stat -c %h " + (dir_ / "sl.tar.out/hsl")), "2\n");
}

// A FAT disk in each virtual format, the first allocated block, grain or
// table entry then patched to lie past the file: the disk is refused as
// damaged, listed and extracted alike, in no time and with nothing written.
// A VMDK grain placed past the file is read as qemu-img reads it, as sectors
// missing, and the volume whose first sectors are among them is refused.
TEST_F(ZarnDamage, VirtualDisksWhoseBlocksLiePastTheFileAreRefused) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && truncate -s 16M fat.img && mkfs.fat -F 16 fat.img >/dev/null" +
          " && mcopy -s -i fat.img src/a.txt src/sub ::/" +
          " && qemu-img convert -f raw -O vpc fat.img d.vhd && qemu-img convert -f raw -O vdi fat.img d.vdi" +
          " && qemu-img convert -f raw -O vmdk fat.img d.vmdk");
    const struct {
        std::string name, patch;   // python3, over the bytes b of the file
        std::string told;
    } rows[] = {
        {"d.vhd", "f=len(b)-512;h=struct.unpack_from('>Q',b,f+16)[0];t=struct.unpack_from('>Q',b,h+16)[0];"
                  "struct.pack_into('>I',b,t,len(b)//512+4096)", "This virtual disk is damaged"},
        {"d.vdi", "m=struct.unpack_from('<I',b,340)[0];struct.pack_into('<I',b,m,struct.unpack_from('<I',b,384)[0])",
         "This virtual disk is damaged"},
        {"d.vmdk", "[struct.pack_into('<I',b,struct.unpack_from('<I',b,struct.unpack_from('<I',b,o)[0]*512)[0]*512,"
                   "len(b)//512+1000) for o in (48,56)]",
         "cannot be read, as their data or the tables that place them lie past the end of its file.\n\n"
         "No volume can be read from what is left of it."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The sound disk lists whole.
        EXPECT_NE(RunOk(Zarn("list " + (dir_ / row.name) + " / -r") + " </dev/null").find("  b.bin\n"), std::string::npos);
        RunOk("cd " + ShellQuote(dir_.path()) + " && python3 -c \"import struct;b=bytearray(open('" + row.name +
              "','rb').read());" + row.patch + ";open('" + row.name + "','wb').write(b)\"");
        for (const std::string& command : {"list " + (dir_ / row.name) + " / -r",
                                           "extract " + (dir_ / row.name) + " / -od " + (dir_ / (row.name + ".out"))}) {
            const qvtest::CommandResult r = qvtest::Run(Zarn(command) + " </dev/null");
            EXPECT_EQ(r.exitCode, 255) << r.output;
            EXPECT_NE(r.output.find(row.told), std::string::npos) << r.output;
        }
        EXPECT_NE(qvtest::Run("test -e " + (dir_ / (row.name + ".out/a.txt"))).exitCode, 0);
    }
}

TEST_F(ZarnDamage, NamesThatReadLikeEchoMarkersAreShownAndLeaveEchoOn) {
    RunOk("mkdir -p " + (dir_ / "m") + " && cd " + (dir_ / "m") +
          " && printf 1 > 'a<E0>b.txt' && printf 2 > 'c<<E1>d' && printf 3 > 'e<E'");
    RunOk("xorriso -outdev " + (dir_ / "m.iso") + " -map " + (dir_ / "m") + " / -joliet on 2>/dev/null");
    const qvtest::CommandResult r = qvtest::Run(
        "script -qec " + ShellQuote(Zarn("list " + (dir_ / "m.iso") + " /") + "; echo rc=$?; stty -a") + " /dev/null");
    EXPECT_NE(r.output.find("rc=0"), std::string::npos) << r.output;
    for (const char* name : {"  a<E0>b.txt\r", "  c<<E1>d\r", "  e<E\r"}) EXPECT_NE(r.output.find(name), std::string::npos) << name << r.output;
    EXPECT_EQ(r.output.find("-echo "), std::string::npos) << r.output;
}

// Names that are not UTF-8 (bytes E0 and C3 alone, the byte 9B that is a
// terminal control in Latin-1, and ESC) are shown as text: the listing is
// valid UTF-8 with no control character in it, every file is listed, and
// every file is extracted. The names made by mke2fs -d, tar, zip and
// xorriso (Joliet) as each stores them.
TEST_F(ZarnDamage, NamesThatAreNotUtf8AreShownAsTextAndExtracted) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir u && cd u && printf 1 > \"$(printf 'a\\340b.txt')\"" +
          " && printf 2 > \"$(printf 'c\\303d')\" && printf 3 > \"$(printf 'e\\233f')\" && printf 4 > \"$(printf 'g\\033h')\"" +
          " && cd .. && mkdir e && cp u/* e/ && truncate -s 4M u.ext2 && mke2fs -q -t ext2 -d e u.ext2" +
          " && tar cf u.tar -C u . && (cd u && zip -q ../u.zip *) && xorriso -outdev u.iso -map u / -joliet on 2>/dev/null");
    for (const char* image : {"u.ext2", "u.tar", "u.zip", "u.iso"}) {
        SCOPED_TRACE(image);
        const std::string listed = dir_ / (std::string(image) + ".txt");
        RunOk(Zarn("list " + (dir_ / image) + " /") + " </dev/null > " + listed);
        RunOk("iconv -f UTF-8 -t UTF-8 " + listed + " >/dev/null");
        EXPECT_NE(qvtest::Run("LC_ALL=C grep -qaP '[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f]|\\xc2[\\x80-\\x9f]' " + listed).exitCode, 0)
            << RunOk("cat -v " + listed);
        EXPECT_NE(RunOk("cat " + listed).find("4 Files"), std::string::npos) << RunOk("cat -v " + listed);
        const std::string out = dir_ / (std::string(image) + ".out");
        RunOk(Zarn("extract " + (dir_ / image) + " / -od " + out) + " </dev/null");
        EXPECT_EQ(RunOk("cd " + out + " && rmdir lost+found 2>/dev/null; cat * | sort | tr -d '\\n'"), "1234");
    }
}

TEST_F(ZarnDamage, AnExt2VolumeFillingTheFileOrAVhdIsReadByItsFileSystem) {
    // mke2fs -d stores the zero-filled file as holes only: no blocks at all.
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir vol && cp -r src/. vol/ && head -c 200000 /dev/zero > vol/zeros" +
          " && truncate -s 8M e2.img && mke2fs -q -t ext2 -d vol e2.img" +
          " && qemu-img convert -f raw -O vpc e2.img e2.vhd" +
          " && truncate -s 8M e4.img && mke2fs -q -t ext4 -d vol e4.img");
    // ext4 goes through the archive library: its journal is no file of the volume.
    for (const char* image : {"e2.img", "e2.vhd", "e4.img"}) {
        SCOPED_TRACE(image);
        const std::string out = dir_ / (std::string(image) + ".out");
        RunOk(Zarn("extract " + (dir_ / image) + " / -od " + out) + " </dev/null");
        RunOk("rmdir " + out + "/lost+found && diff -r " + (dir_ / "vol") + " " + out);
    }
}

// MZP and the archive types convert both ways: a zip made by zip and a 7z
// made by 7z become MZP archives that our reader extracts whole, and an MZP
// becomes a zip and a 7z that 7z extracts whole.
TEST_F(ZarnConvert, MzpConvertsToAndFromZipAnd7z) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(at + "(cd src && zip -q -r ../s.zip . && 7z a -bd -bso0 ../s.7z .)");
    for (const char* source : {"s.zip", "s.7z"}) {
        SCOPED_TRACE(source);
        const std::string mzp = std::string(source) + ".mzp";
        RunOk(Zarn("convert " + (dir_ / source) + " -o " + (dir_ / mzp)) + " </dev/null");
        RunOk(Zarn("extract " + (dir_ / mzp) + " / -od " + (dir_ / (mzp + ".out"))) + " </dev/null");
        RunOk(at + "diff -r src " + ShellQuote(mzp + ".out"));
    }
    for (const char* target : {"m.zip", "m.7z"}) {
        SCOPED_TRACE(target);
        RunOk(Zarn("convert " + (dir_ / "s.zip.mzp") + " -o " + (dir_ / target)) + " </dev/null");
        RunOk(at + "7z x -bd -bso0 -o" + std::string(target) + ".out " + target + " && diff -r src " + target + ".out");
    }
}

// What a name and the switches ask for is what is written: a program under
// ".exe" that runs and extracts (in volumes too), volumes down to 512K that
// join again, an image asked for in volumes said to be written as MZP
// volumes, a bare name given the suffix of "-ot xdi", and the DAA writer taking the chunk size and deflate variant of
// "-OO S" and "-OO I". Each set is extracted again by zarn (the program by
// itself) and compared with the source.
TEST_F(ZarnConvert, OutputsAreWhatTheirNamesAndSwitchesAsk) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(at + "head -c 900000 /dev/urandom > src/sub/big.bin && seq 1 20000 > src/sub/lines.txt");
    // A program's first volume holds the stub besides its share of the set.
    const std::string stubKiB = std::to_string(
        std::stoll(RunOk("stat -c %s " + ShellQuote(std::string(QV_PROGRAM_DIR) + "/Quendravine.SFX"))) / 1024 + 512);
    const struct {
        std::string name;
        std::string switches;
        std::string files;    // what the save leaves (ls -d o.*)
        bool program;         // the first file is run to extract
        std::string says;     // in the output
    } rows[] = {
        {"o.daa", " -volsize 512K", "o.part01.daa\no.part02.daa\no.part03.daa\n", false, ""},
        {"o.mzp", " -volsize 512K", "o.part01.mzp\no.part02.mzp\no.part03.mzp\n", false, ""},
        {"o.xdi", " -volsize 512K", "o.part01.xdi\no.part02.xdi\no.part03.xdi\n", false, ""},
        {"o.iso", " -volsize 512K", "o.iso.part01.mzp\no.iso.part02.mzp\no.iso.part03.mzp\n", false,
         "the volumes are written as a mountable archive (MZP): "},
        {"o.exe", "", "o.exe\n", true, ""},
        {"o.exe", " -volsize " + stubKiB + "K", "o.part01.exe\no.part02.daa\n", true, ""},
        {"o.exe", " -ot mzp", "o.exe\n", true, ""},
        {"o", " -ot xdi", "o.xdi\n", false, ""},
        {"o.daa", " -method better -OO S 64 -OO I 1", "o.daa\n", false, ""},
    };
    // Settings of its own: the stub is found in the program's folder, whatever
    // install folder the user's settings name.
    RunOk(at + "mkdir config");
    const std::string own = "QV_CONFIG_DIR=" + ShellQuote(dir_ / "config") + " ";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + row.switches);
        RunOk(at + "rm -rf o.* out");
        const qvtest::CommandResult r = qvtest::Run(
            own + Zarn("create -o " + (dir_ / row.name) + " -add " + (dir_ / "src") + " /" + row.switches) +
            " </dev/null");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
        ASSERT_EQ(RunOk(at + "ls -d o.*"), row.files);
        const std::string first = dir_ / row.files.substr(0, row.files.find('\n'));
        if (row.program) {
            RunOk("test -x " + ShellQuote(first) + " && cd / && " + ShellQuote(first) + " " + ShellQuote(dir_ / "out"));
        } else {
            RunOk(own + Zarn("extract " + first + " / -od " + (dir_ / "out")) + " </dev/null >/dev/null");
        }
        RunOk(at + "diff -r src out");
    }
    // The last row's header: 64 KB chunks (in 16 KB units, offset 36 bits
    // 0-11) and deflate variant 1 (bits 23-24).
    const std::string word = RunOk("od -An -tu4 -j36 -N4 " + ShellQuote(dir_ / "o.daa"));
    const uint32_t flags = uint32_t(std::stoul(word));
    EXPECT_EQ((flags & 0xFFF) * 16384u, 65536u);
    EXPECT_EQ((flags >> 23) & 3u, 1u);
}

// "-file-datetime" dates every file and folder record of the image written,
// as isoinfo lists them.
TEST_F(ZarnConvert, FileDatetimeDatesEveryRecord) {
    const std::string image = dir_ / "d.iso";
    RunOk(Zarn("create -o " + image + " -add " + (dir_ / "src") + " / -file-datetime 03-04-2011-05:06:07") +
          " </dev/null");
    const std::set<std::string> rows = IsoinfoRows(RunOk("TZ=UTC isoinfo -J -l -i " + ShellQuote(image)));
    ASSERT_GE(rows.size(), 7u);
    for (const std::string& row : rows) EXPECT_EQ(row.substr(row.rfind('|') + 1), "2011-03-04") << row;
}

// convert dates the records too: the image is then written from its files,
// as a copy of its sectors would keep the dates it had.
TEST_F(ZarnConvert, FileDatetimeDatesEveryRecordOfAConvertedImage) {
    for (const char* type : {"iso", "xdi"}) {
        SCOPED_TRACE(type);
        const std::string image = dir_ / (std::string("dated.") + type);
        RunOk(Zarn("convert " + iso_ + " -o " + image + " -file-datetime 03-04-2011-05:06:07") + " </dev/null");
        const std::string iso = dir_ / "dated-back.iso";
        if (std::string(type) != "iso") RunOk(Zarn("convert " + image + " -o " + iso) + " </dev/null >/dev/null");
        const std::string read = std::string(type) == "iso" ? image : iso;
        const std::set<std::string> rows = IsoinfoRows(RunOk("TZ=UTC isoinfo -J -l -i " + ShellQuote(read)));
        ASSERT_GE(rows.size(), 7u);
        for (const std::string& row : rows) EXPECT_EQ(row.substr(row.rfind('|') + 1), "2011-03-04") << row;
    }
}

// A sector copy tells what it converts and counts to 100.
TEST_F(ZarnConvert, ConvertShowsItsLineAndPercentage) {
    const std::string xdi = dir_ / "shown.xdi";
    const qvtest::CommandResult r = qvtest::Run(Zarn("convert " + iso_ + " -o " + xdi) + " </dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Converting from " + iso_ + " to " + xdi + " ...     0%"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\b\b\b\b\b\b  100%\n"), std::string::npos) << r.output;
}

TEST_F(ZarnConvert, AMixedModeDiscCountsOnlyItsFilesInTheFolderTotals) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && genisoimage -quiet -o data.iso src/sub" +
          " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw music.raw synth 117600s sine 440");
    qvtest::WriteFileText(dir_ / "mixed.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                              "FILE \"music.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const std::string listing = RunOk(Zarn("list " + (dir_ / "mixed.cue") + " / -r") + " </dev/null");
    EXPECT_NE(listing.find("1 Files, 3 Folders  300,000 bytes\n\nObjects in /DEEP:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("1 Files, 2 Folders  1 bytes\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Total:\n\t2 Files, 3 Folders  300,001 bytes"), std::string::npos) << listing;
}

// convert copies a disc image's sectors: an ISO made by genisoimage (with
// Rock Ridge and Joliet) through XDI or DAA and back is the same file, and
// the data track bchunk cuts out of its BIN is the ISO.
TEST_F(ZarnConvert, ConvertBetweenSectorFormatsGivesBackTheSameImage) {
    for (const char* via : {"v.xdi", "v.daa"}) {
        SCOPED_TRACE(via);
        RunOk(Zarn("convert " + iso_ + " -o " + (dir_ / via)) + " </dev/null >/dev/null");
        RunOk(Zarn("convert " + (dir_ / via) + " -o " + (dir_ / "back.iso")) + " </dev/null >/dev/null");
        RunOk("cmp " + iso_ + " " + (dir_ / "back.iso") + " && rm " + (dir_ / "back.iso"));
    }
    RunOk(Zarn("convert " + iso_ + " -o " + (dir_ / "v.bin")) + " </dev/null >/dev/null");
    RunOk("cd " + ShellQuote(dir_.path()) + " && bchunk v.bin v.cue track >/dev/null && cmp track01.iso " + iso_);
}

// A program's name is a program from every source: a disc image copied
// sector by sector behind the stub (from an ISO, a DAA, an XDI and a CUE
// sheet) and a zip's files, alone, in volumes and with a password. Each
// program runs and extracts the source's files.
TEST_F(ZarnOutputs, AProgramsNameIsAProgramFromEverySource) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(at + "head -c 900000 /dev/urandom > src/sub/big.bin && genisoimage -quiet -J -R -o j.iso src" +
          " && printf 'FILE \"j.iso\" BINARY\\n  TRACK 01 MODE1/2048\\n    INDEX 01 00:00:00\\n' > j.cue" +
          " && cd src && zip -qr ../j.zip . && cd .. && mkdir config");
    const std::string own = "QV_CONFIG_DIR=" + ShellQuote(dir_ / "config") + " ";
    RunOk(own + Zarn("convert " + (dir_ / "j.iso") + " -o " + (dir_ / "j.daa")) + " </dev/null >/dev/null");
    RunOk(own + Zarn("convert " + (dir_ / "j.iso") + " -o " + (dir_ / "j.xdi")) + " </dev/null >/dev/null");
    // A program's first volume holds the stub besides its share of the set.
    const std::string stubKiB = std::to_string(
        std::stoll(RunOk("stat -c %s " + ShellQuote(std::string(QV_PROGRAM_DIR) + "/Quendravine.SFX"))) / 1024 + 512);
    const struct {
        std::string switches;
        std::string files;      // what the conversion leaves (ls -d o.*)
        std::string password;   // the program asks for it
    } kinds[] = {
        {"", "o.exe\n", ""},
        {" -volsize " + stubKiB + "K", "o.part01.exe\no.part02.daa\n", ""},
        {" -setpassword Secret", "o.exe\n", "Secret"},
    };
    for (const char* source : {"j.iso", "j.daa", "j.xdi", "j.cue", "j.zip"}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(source + kind.switches);
            RunOk(at + "rm -rf o.* out");
            const qvtest::CommandResult r = qvtest::Run(
                own + Zarn("convert " + (dir_ / source) + " -o " + (dir_ / "o.exe") + kind.switches) + " </dev/null");
            ASSERT_EQ(r.exitCode, 0) << r.output;
            ASSERT_EQ(RunOk(at + "ls -d o.*"), kind.files);
            const std::string program = dir_ / kind.files.substr(0, kind.files.find('\n'));
            const std::string password = kind.password.empty() ? "" : " --password " + kind.password;
            RunOk("test -x " + ShellQuote(program) + " && cd / && " + ShellQuote(program) + " " +
                  ShellQuote(dir_ / "out") + password);
            RunOk(at + "diff -r src out");
        }
    }
}

// An image cut short (the first 1.5 MB of one) is not written under a good
// name: converted to each type it fails and leaves no file.
TEST_F(ZarnOutputs, ACutImageLeavesNoOutput) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(at + "head -c 3000000 /dev/urandom > src/sub/big.bin && genisoimage -quiet -J -o whole.iso src" +
          " && head -c 1572864 whole.iso > cut.iso");
    for (const char* type : {"iso", "daa", "xdi", "bin"}) {
        SCOPED_TRACE(type);
        const qvtest::CommandResult r = qvtest::Run(
            Zarn("convert " + (dir_ / "cut.iso") + " -o " + (dir_ / (std::string("o.") + type))) + " </dev/null");
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Unexpected end of file found."), std::string::npos) << r.output;
        EXPECT_EQ(RunOk(at + "ls -d o.* 2>/dev/null; true"), "");
    }
}

// An ISO/HFS+ hybrid made by xorriso holds a volume the image build does not
// write: converted through DAA and XDI and back it is the same file, its
// HFS+ volume there for 7z, and its BIN's data track is the image.
TEST_F(ZarnOutputs, AnHfsPlusHybridIsCopiedWhole) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(at + "xorriso -as mkisofs -quiet -R -J -hfsplus -V HYB -o h.iso src >/dev/null 2>&1");
    RunOk(at + "7z l -thfs h.iso | grep -q 'sub/b.bin'");
    for (const char* via : {"h.daa", "h.xdi"}) {
        SCOPED_TRACE(via);
        RunOk(Zarn("convert " + (dir_ / "h.iso") + " -o " + (dir_ / via)) + " </dev/null >/dev/null");
        RunOk(Zarn("convert " + (dir_ / via) + " -o " + (dir_ / "back.iso")) + " </dev/null >/dev/null");
        RunOk(at + "cmp h.iso back.iso && 7z l -thfs back.iso | grep -q 'sub/b.bin' && rm back.iso");
    }
    RunOk(Zarn("convert " + (dir_ / "h.iso") + " -o " + (dir_ / "h.bin")) + " </dev/null >/dev/null");
    RunOk(at + "bchunk h.bin h.cue t >/dev/null && cmp t01.iso h.iso");
}

// A mountable archive has no disc sectors: it is written from its files, and
// "-udf off" gives an ISO 9660 image with Joliet names, as isoinfo reads it.
TEST_F(ZarnOutputs, AnImageWrittenFromFilesTakesTheUdfSwitch) {
    const std::string at = "cd " + ShellQuote(dir_.path()) + " && ";
    RunOk(Zarn("create -o " + (dir_ / "f.mzp") + " -add " + (dir_ / "src") + " /") + " </dev/null >/dev/null");
    RunOk(Zarn("convert " + (dir_ / "f.mzp") + " -o " + (dir_ / "f.iso") + " -udf off") + " </dev/null >/dev/null");
    const std::string info = RunOk("isoinfo -d -i " + (dir_ / "f.iso"));
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_EQ(info.find("UDF"), std::string::npos) << info;
    RunOk("isoinfo -J -f -i " + (dir_ / "f.iso") + " | grep -q '^/sp ace.txt$'");
    RunOk(at + "7z x -bd -ox f.iso >/dev/null && diff -r src x");
}

// A disc of a data track and music is no image of one volume: convert
// refuses it for every type, BIN too, and writes nothing (the window's Save
// As of such a document writes it as BIN/CUE).
TEST_F(ZarnOutputs, AMixedModeDiscIsNotConverted) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && genisoimage -quiet -R -o data.iso src/sub" +
          " && head -c 176400 /dev/urandom > a.raw");
    qvtest::WriteFileText(dir_ / "mixed.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                              "FILE \"a.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    for (const char* type : {"bin", "iso", "daa", "xdi"}) {
        SCOPED_TRACE(type);
        const std::string out = dir_ / (std::string("m.") + type);
        const qvtest::CommandResult r = qvtest::Run(Zarn("convert " + (dir_ / "mixed.cue") + " -o " + out) + " </dev/null");
        EXPECT_EQ(r.exitCode, 255) << r.output;
        EXPECT_NE(r.output.find("\n\nThis image file can not be converted."), std::string::npos) << r.output;
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir_.path()) + " && ls -d m.* 2>/dev/null; true"), "");
    }
}

// An audio CD, as a raw audio BIN or as music files made by sox, holds tracks,
// not files: list shows its tracks, and convert refuses it for every type,
// BIN too, writing nothing (extract gives its tracks as WAV files).
TEST_F(ZarnOutputs, AnAudioCdListsItsTracksAndIsNotConverted) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && head -c 705600 /dev/urandom > a.raw" +
          " && sox -n -r 44100 -c 2 -b 16 t1.wav synth 2 sine 440 vol 0.5 && sox -n -r 44100 -c 2 -b 16 t2.wav synth 1 noise vol 0.5");
    qvtest::WriteFileText(dir_ / "raw.cue", "FILE \"a.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                            "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n");
    qvtest::WriteFileText(dir_ / "music.cue", "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                              "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const struct {
        const char* sheet;
        const char* tracks;       // the listing's lines
    } rows[] = {
        {"raw.cue", "Track 01    00:03:00    529,200 bytes\nTrack 02    00:01:00    176,400 bytes\n"},
        {"music.cue", "Track 01    00:02:00    352,800 bytes\nTrack 02    00:01:00    176,400 bytes\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sheet);
        const std::string listing = RunOk(Zarn("list " + (dir_ / row.sheet) + " /") + " </dev/null");
        EXPECT_NE(listing.find(row.tracks), std::string::npos) << listing;
        for (const char* type : {"iso", "bin", "daa"}) {
            SCOPED_TRACE(type);
            const std::string out = dir_ / (std::string("x.") + type);
            const qvtest::CommandResult r =
                qvtest::Run(Zarn("convert " + (dir_ / row.sheet) + " -o " + out) + " </dev/null");
            EXPECT_EQ(r.exitCode, 255) << r.output;
            EXPECT_NE(r.output.find("This is an Audio CD image file, and can not be converted."), std::string::npos)
                << r.output;
            EXPECT_EQ(RunOk("cd " + ShellQuote(dir_.path()) + " && ls -d x.* 2>/dev/null; true"), "");
        }
    }
}

TEST_F(ZarnOutputs, TerminalStaysUsableUnderScript) {
    // Through a real terminal: the program's output arrives, the exit code
    // passes through, and echo is on afterwards.
    const qvtest::CommandResult r =
        qvtest::Run("script -qec " + ShellQuote(Zarn("list " + iso_ + " /nothing") + "; echo rc=$?; stty -a") + " /dev/null");
    EXPECT_NE(r.output.find("The folder does not exist."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rc=255"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" echo "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("-echo "), std::string::npos) << r.output;
}

TEST(ZarnKilled, AKilledFrontEndLeavesNoHalfWrittenFile) {
    // zarn dies while the program writes a large file (its temporary beside
    // the name has appeared): the program notices the session gone, cancels,
    // and the file is either whole or not there.
    qvtest::TempDir dir;
    qvtest::RunOk("mkdir " + (dir / "src") + " && head -c 400000000 /dev/zero > " + (dir / "src/big.bin") +
                  " && genisoimage -quiet -o " + (dir / "big.iso") + " " + (dir / "src"));
    const std::string out = dir / "out";
    // The program's arguments are not in its command line: it is found by a
    // mark in the environment it inherits.
    const std::string mark = "QVTEST_KILLED_MARK=" + dir.path().substr(dir.path().rfind('/') + 1);
    const std::string running = "grep -lsa " + ShellQuote(mark) + " /proc/[0-9]*/environ | grep -v self >/dev/null";
    const qvtest::CommandResult r = qvtest::Run(
        "(" + mark + " " + ShellQuote(kZarn) + " extract " + (dir / "big.iso") + " / -od " + out +
        " </dev/null >/dev/null 2>&1 & " +
        "Z=$!; for i in $(seq 600); do [ -n \"$(ls -A " + out + " 2>/dev/null)\" ] && break; sleep 0.05; done; " +
        "kill -9 $Z; for i in $(seq 600); do " + running + " || break; sleep 0.05; done; " +
        running + " && echo still-running; ls -A " + out + ")");
    EXPECT_EQ(r.output.find("still-running"), std::string::npos) << r.output;
    // The cancelled file's temporary went with it.
    EXPECT_EQ(r.output.find(".qvtmp"), std::string::npos) << r.output;
    for (const char* name : {"BIG.BIN", "big.bin"}) {
        const std::string file = out + "/" + name;
        if (qvtest::Run("test -e " + file).exitCode == 0) qvtest::RunOk("cmp " + file + " " + (dir / "src/big.bin"));
    }
}

}  // namespace

namespace {

// "create-lang-file" goes on into the window program, which ends once its
// main window is made; without a display it says so and fails.
TEST_F(ZarnOutputs, CreateLangFileContinuesIntoTheWindowProgram) {
    qvtest::TempDir config;
    const std::string env = "QV_CONFIG_DIR=" + ShellQuote(config.path()) + " ";
    const qvtest::CommandResult shown =
        qvtest::Run(env + "QT_QPA_PLATFORM=offscreen timeout 60 " + ShellQuote(kZarn) + " create-lang-file </dev/null 2>&1");
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    const qvtest::CommandResult bare = qvtest::Run(env + "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 " +
                                                   ShellQuote(kZarn) + " create-lang-file </dev/null 2>&1");
    EXPECT_EQ(bare.exitCode, 1) << bare.output;
    EXPECT_NE(bare.output.find("no display"), std::string::npos) << bare.output;
    // "-email" without a file ends with 1 as well.
    const qvtest::CommandResult mail = qvtest::Run(env + Zarn("-email") + " </dev/null");
    EXPECT_EQ(mail.exitCode, 1) << mail.output;
}

// A program that ends before it opens its pipes (here: it cannot be started
// at all) ends the front end at once with its exit code, never a wait.
TEST(ZarnAlone, AProgramThatEndsBeforeItsPipesEndsTheFrontEnd) {
    qvtest::TempDir dir;
    const std::string alone = dir / "zarn";
    RunOk("cp " + ShellQuote(kZarn) + " " + ShellQuote(alone));
    const qvtest::CommandResult r =
        qvtest::Run("PATH=/usr/bin:/bin timeout 20 " + ShellQuote(alone) + " list x.iso / </dev/null");
    EXPECT_EQ(r.exitCode, 127) << r.output;
    EXPECT_NE(r.output.find("cannot start"), std::string::npos) << r.output;
}

}  // namespace
