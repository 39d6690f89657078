#pragma once
// How many copies of a password a process holds, counted by
// password_copies.py beside this file (its writable mappings, in UTF-8 and
// UTF-16). The password is given in two halves, joined only in the scanning
// process, so the process that asks, when it is the one read, holds no copy
// for the asking.

#include <sys/types.h>

#include <string>

#include "tests/support/test_support.h"

namespace qvtest {

inline std::string PasswordCopiesScript() {
    return ShellQuote(std::string(TestSourceDir()) + "/tests/support/password_copies.py");
}

inline int PasswordCopies(pid_t pid, const std::string& head, const std::string& tail) {
    const CommandResult r = Run("python3 " + PasswordCopiesScript() + " " + std::to_string(pid) + " " +
                                ShellQuote(head) + " " + ShellQuote(tail));
    if (r.exitCode != 0) return -1;
    return std::stoi(r.output);
}

}  // namespace qvtest
