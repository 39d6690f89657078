#pragma once
// How many copies of a password a process holds where a core dump or a later
// allocation would find them: its writable mappings, read through
// /proc/<pid>/mem, in UTF-8 and in UTF-16. The password is given in two
// halves, joined only in the reading process (a python3 of its own), so the
// process that asks, when it is the one read, holds no copy for the asking.

#include <sys/types.h>

#include <string>

#include "tests/support/test_support.h"

namespace qvtest {

inline int PasswordCopies(pid_t pid, const std::string& head, const std::string& tail) {
    static const char kScan[] = R"(
import sys
pid, secret = sys.argv[1], sys.argv[2] + sys.argv[3]
forms = [secret.encode(), secret.encode("utf-16-le")]
found = 0
with open("/proc/%s/maps" % pid) as maps, open("/proc/%s/mem" % pid, "rb", 0) as mem:
    for line in maps:
        f = line.split()
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        if not f[1].startswith("rw") or hi - lo > (1 << 28):
            continue
        try:
            mem.seek(lo)
            data = mem.read(hi - lo)
        except OSError:
            continue
        found += sum(data.count(x) for x in forms)
print(found)
)";
    const CommandResult r = Run("python3 -c " + ShellQuote(kScan) + " " + std::to_string(pid) + " " +
                                ShellQuote(head) + " " + ShellQuote(tail));
    if (r.exitCode != 0) return -1;
    return std::stoi(r.output);
}

}  // namespace qvtest
