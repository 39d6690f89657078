// The program zarn starts gets the standard three descriptors and the
// hand-over pipe, nothing else of zarn's: a file the caller left open in zarn
// (here descriptors 7 and 12, as a script's redirections leave them) is not
// open in the program, which is held at a password question while its
// descriptors are read from /proc.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

TEST(ZarnDescriptors, TheProgramGetsNoneOfTheCallersDescriptors) {
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + ShellQuote(dir.path()) + " && mkdir src && printf hello > src/a.txt && " +
                  "7z a -bd -pQv7pw -mhe=on enc.7z ./src/a.txt >/dev/null && printf x > held.txt && mkfifo in");
    const std::string mark = "QVTEST_FD_MARK=" + dir.path().substr(dir.path().rfind('/') + 1);
    const std::string script =
        "cd " + ShellQuote(dir.path()) + " || exit; " + mark + " QV_CONFIG_DIR=" + ShellQuote(dir / "config") + " " +
        ShellQuote(kZarn) + " list enc.7z / 7<held.txt 12>>held.txt <in >out 2>&1 & Z=$!; exec 8>in; " +
        // The program is asking: both processes are there and settled.
        "for i in $(seq 600); do grep -q 'input password' out 2>/dev/null && break; sleep 0.1; done; "
        "for p in $(grep -lsa " + ShellQuote(mark) + " /proc/[0-9]*/environ | cut -d/ -f3); do "
        "if [ $p = $Z ]; then who=zarn; else who=program; fi; "
        "for f in /proc/$p/fd/*; do echo \"$who ${f##*/} $(readlink $f)\"; done; done; "
        "echo Qv7pw >&8; exec 8>&-; wait $Z; echo exit=$?; cat out";
    // bash: a descriptor past 9 is no redirection to dash.
    const qvtest::CommandResult r = qvtest::Run("timeout 120 bash -c " + ShellQuote(script));
    const std::string held = dir / "held.txt";
    // zarn itself holds them, so the check below is not empty.
    EXPECT_NE(r.output.find("zarn 7 " + held + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("zarn 12 " + held + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("program 0 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("program 7 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("program 12 "), std::string::npos) << r.output;
    // Nor under another number.
    for (size_t at = r.output.find("program "); at != std::string::npos; at = r.output.find("program ", at + 1)) {
        const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
        EXPECT_EQ(line.find(held), std::string::npos) << line;
    }
    // The password reached the program and the listing went on.
    EXPECT_NE(r.output.find("exit=0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a.txt"), std::string::npos) << r.output;
}

}  // namespace
