// zarn and its program end together: SIGINT, SIGTERM and SIGHUP sent to zarn
// while its program waits for a password (of a 7z archive made by 7z) reach
// the program, and zarn waits for it and exits with its code. A conversion
// so ended leaves no staged file beside its output and the earlier file
// under the name as it was; one killed outright leaves its staged file to
// the next run of the same name, which removes it. A BIN and its sheet take
// their names as one set: a signal between the two renames waits for the
// second, and the pair is the new one whole; a run killed outright there
// leaves its record of the set, and the next start of zarn puts the earlier
// pair back. A shell without job control
// starts its background jobs with SIGINT ignored, which zarn keeps ignored:
// they are started with SIGINT's default, as a terminal's are.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

TEST(ZarnSignals, ForwardedToTheProgramWhichEndsFirst) {
    qvtest::TempDir dir;
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir config && printf hello > a.txt" +
          " && 7z a -pSecret -mhe=on e.7z a.txt >/dev/null");
    const struct Row {
        const char* signal;
        int exitCode;   // the program's: 128 + the signal
    } rows[] = {{"TERM", 143}, {"INT", 130}, {"HUP", 129}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        // The input stays open and empty: the question waits. zarn's program
        // is its only child; the state waited for is the question shown.
        const std::string script =
            "cd " + ShellQuote(dir.path()) + " && rm -f in out.txt && mkfifo in\n"
            "sleep 300 > in & HOLD=$!\n"
            "env --default-signal=INT QV_CONFIG_DIR=config " + ShellQuote(kZarn) +
            " extract e.7z / -od o < in > out.txt 2>&1 & Z=$!\n"
            "for i in $(seq 600); do grep -q 'input password' out.txt && break; sleep 0.1; done\n"
            "C=$(pgrep -P $Z)\n"
            "[ -n \"$C\" ] || { echo no-program; cat out.txt; }\n"
            "kill -" + row.signal + " $Z\n"
            "wait $Z; echo zarn=$?\n"
            "kill -0 $C 2>/dev/null && echo program-left\n"
            "kill $HOLD; wait $HOLD 2>/dev/null; true\n";
        const qvtest::CommandResult r = qvtest::Run("timeout 120 sh -c " + ShellQuote(script));
        EXPECT_NE(r.output.find("zarn=" + std::to_string(row.exitCode)), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("program-left"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("no-program"), std::string::npos) << r.output;
    }
}

TEST(ZarnSignals, AnInterruptedConversionLeavesNothingBehind) {
    qvtest::TempDir dir;
    // Zeros make a large image quickly; its BIN copy takes long enough to be
    // caught while its staged file grows.
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir config src out && head -c 400000000 /dev/zero > src/big.bin" +
          " && genisoimage -quiet -o big.iso src && printf 'an earlier image' > earlier");
    const struct Row {
        const char* signal;
        bool toProgram;   // sent to the program itself (zarn cannot pass SIGKILL on)
        int exitCode;
        bool leftover;    // a staged file stays until the next run
    } rows[] = {{"INT", false, 130, false}, {"TERM", false, 143, false}, {"HUP", false, 129, false},
                {"KILL", true, 137, true}};
    const std::string run =
        "yes | env --default-signal=INT QV_CONFIG_DIR=config " + ShellQuote(kZarn) + " convert big.iso -o out/d.bin";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        const std::string script =
            "cd " + ShellQuote(dir.path()) + " && rm -rf out && mkdir out && cp earlier out/d.bin\n" +
            run + " >log 2>&1 & Z=$!\n"
            "for i in $(seq 1200); do ls -A out | grep -q qvtmp && break; sleep 0.05; done\n"
            "ls -A out | grep -q qvtmp || { echo not-staged; cat log; }\n" +
            (row.toProgram ? "kill -" + std::string(row.signal) + " $(pgrep -P $Z -x quendravine)\n"
                           : "kill -" + std::string(row.signal) + " $Z\n") +
            "wait $Z; echo zarn=$?\n"
            "cmp earlier out/d.bin && echo earlier-kept\n"
            "ls -A out | grep -q qvtmp && echo left-staged\n"
            "true\n";
        qvtest::CommandResult r = qvtest::Run("timeout 300 bash -c " + ShellQuote(script));
        EXPECT_EQ(r.output.find("not-staged"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("zarn=" + std::to_string(row.exitCode)), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("earlier-kept"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("left-staged") != std::string::npos, row.leftover) << r.output;
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir / "out") + " && ls -A | grep -v qvtmp"), "d.bin\n");
        if (!row.leftover) continue;
        // The next run of the same name removes what the killed one left,
        // and bchunk reads what it writes.
        r = qvtest::Run("cd " + ShellQuote(dir.path()) + " && timeout 300 " + run + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir / "out") + " && ls -A"), "d.bin\nd.cue\n");
        RunOk("cd " + ShellQuote(dir / "out") + " && bchunk d.bin d.cue t >/dev/null && cmp t01.iso ../big.iso");
    }
}

TEST(ZarnSignals, ABinAndItsSheetStoppedBetweenTheirRenamesAreOnePairWhole) {
    qvtest::TempDir dir;
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir config src && head -c 300000 /dev/urandom > src/r.bin" +
          " && genisoimage -quiet -o s.iso src && printf 'an earlier image' > d.bin" +
          " && printf 'an earlier sheet' > d.cue");
    const struct Row {
        const char* name;
        const char* command;
        bool killed;   // SIGKILL to the program (zarn cannot pass it on), else SIGINT to zarn
    } rows[] = {
        {"a sector copy", "convert s.iso -o out/d.bin", false},
        {"an image built", "create -o out/d.bin -add src /", false},
        {"a sector copy killed", "convert s.iso -o out/d.bin", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test seam holds the set's commit after its first rename and
        // says so by making the file "gap": a second, or, for a run to kill,
        // until the file goes.
        const std::string script =
            "cd " + ShellQuote(dir.path()) + " && rm -rf out gap && mkdir out && cp -p d.bin d.cue out\n"
            "yes | env --default-signal=INT QV_CONFIG_DIR=config QV_TEST_SET_COMMIT_GAP=$PWD/gap " +
            (row.killed ? "QV_TEST_SET_COMMIT_STEP=renamed " : "") + ShellQuote(kZarn) + " " + row.command +
            " >log 2>&1 & Z=$!\n"
            "for i in $(seq 1200); do [ -e gap ] && break; sleep 0.05; done\n"
            "[ -e gap ] || { echo no-gap; cat log; }\n" +
            (row.killed ? "kill -KILL $(pgrep -P $Z -x quendravine)\n" : "kill -INT $Z\n") +
            "wait $Z; echo zarn=$?\n"
            "ls -A out | grep -q qvset && echo record-left\n"
            "true\n";
        qvtest::CommandResult r = qvtest::Run("timeout 300 bash -c " + ShellQuote(script));
        EXPECT_EQ(r.output.find("no-gap"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(row.killed ? "zarn=137" : "zarn=130"), std::string::npos) << r.output;
        // A run killed outright leaves the record of its set; the next start
        // of zarn puts the earlier pair back, byte for byte, before anything else.
        EXPECT_EQ(r.output.find("record-left") != std::string::npos, row.killed) << r.output;
        if (row.killed) {
            r = qvtest::Run("cd " + ShellQuote(dir.path()) + " && QV_CONFIG_DIR=config timeout 300 " +
                            ShellQuote(kZarn) + " list s.iso / 2>&1");
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(RunOk("cd " + ShellQuote(dir / "out") + " && ls -A"), "d.bin\nd.cue\n");
            RunOk("cd " + ShellQuote(dir.path()) + " && cmp d.bin out/d.bin && cmp d.cue out/d.cue");
            continue;
        }
        // Both new, nothing staged or set aside beside them; bchunk reads the pair.
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir / "out") + " && ls -A"), "d.bin\nd.cue\n");
        RunOk("cd " + ShellQuote(dir / "out") + " && bchunk d.bin d.cue t >/dev/null && isoinfo -f -i t01.iso | grep -qi r.bin");
    }
}

}  // namespace
