/*
 * Builds the shell prefix that runs a command under the run-under-x script, with one given screen.
 */
#include "tests/support/under_x.h"

#include "tests/support/test_support.h"

namespace qvtest {

std::string UnderX(const std::string& screen) {
    // Only the script path is quoted; the trailing space lets the caller append its command
    // directly.
    return ShellQuote(std::string(TestSourceDir()) + "/tests/support/run-under-x") + " --screen " + screen + " ";
}

}  // namespace qvtest
