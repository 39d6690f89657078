#pragma once
// What a user gets from "zarn extract" of a damaged image: the exit status,
// what was printed, and which files were written and whether each equals
// the file of the same path in the tree the image was made from. The readers'
// damage tables check their rows through it.

#include <cstddef>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace qvtest {

struct DamagedExtract {
    int exitCode = -1;
    std::string output;
    // Every entry written that is not a folder, by its path under the
    // output folder, and whether it equals the source's file.
    std::map<std::string, bool> written;
};

// The six-file tree the damage tables make their images of, in work/src:
// a.txt, b.txt, c.bin (cBytes bytes), sub/d.txt, sub/e.txt, z_last.txt.
inline void MakeDamageTree(const std::string& work, size_t cBytes = 5000) {
    RunOk("cd " + ShellQuote(work) +
          " && mkdir -p src/sub && printf 'hello\\n' > src/a.txt && seq 1 3000 > src/b.txt"
          " && head -c " + std::to_string(cBytes) + " /dev/zero | tr '\\0' c > src/c.bin"
          " && seq 1 50 > src/sub/d.txt && printf 'e\\n' > src/sub/e.txt && printf 'z\\n' > src/z_last.txt");
}

// Runs "zarn extract <image> / -od <out>" from programDir in work, as at a
// console with no display: its own settings and runtime folders, nothing on
// standard input. out is made fresh; source is the tree the image holds
// (an absolute path).
inline DamagedExtract ExtractDamaged(const std::string& programDir, const std::string& work, const std::string& image,
                                     const std::string& out, const std::string& source) {
    const std::string w = ShellQuote(work);
    RunOk("cd " + w + " && rm -rf " + ShellQuote(out) + " && mkdir -p zarn-run zarn-config && chmod 700 zarn-run");
    DamagedExtract result;
    const CommandResult run =
        Run("cd " + w + " && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + w + "/zarn-run QV_CONFIG_DIR=" + w +
            "/zarn-config TZ=UTC " + ShellQuote(programDir + "/zarn") + " extract " + ShellQuote(image) + " / -od " +
            ShellQuote(out) + " </dev/null 2>&1");
    result.exitCode = run.exitCode;
    result.output = run.output;
    const std::string listing =
        RunOk("cd " + w + " && test -d " + ShellQuote(out) + " && cd " + ShellQuote(out) +
              " && find . ! -type d | sort | while read -r f; do if cmp -s \"$f\" " + ShellQuote(source) +
              "/\"$f\"; then echo \"= ${f#./}\"; else echo \"! ${f#./}\"; fi; done || true");
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        if (end - pos > 2) result.written[listing.substr(pos + 2, end - pos - 2)] = listing[pos] == '=';
        pos = end + 1;
    }
    return result;
}

}  // namespace qvtest
