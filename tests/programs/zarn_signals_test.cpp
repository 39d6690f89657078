// zarn and its program end together: SIGINT, SIGTERM and SIGHUP sent to zarn
// while its program waits for a password (of a 7z archive made by 7z) reach
// the program, and zarn waits for it and exits with its code.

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
            "QV_CONFIG_DIR=config " + ShellQuote(kZarn) + " extract e.7z / -od o < in > out.txt 2>&1 & Z=$!\n"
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

}  // namespace
