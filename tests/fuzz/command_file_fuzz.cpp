// A command file as the window program loads it at start-up ("-pf PATH"): the
// input is the file's bytes (UTF-16LE or UTF-8 lines "-c WORD argument"),
// read and parsed; the commands are not run. Each command the parse gives is checked
// against what the loader promises of it.

/* seeds
out=$1
u16() { iconv -f UTF-8 -t UTF-16LE; }
printf '\xff\xfe' > "$out/bom"
printf -- '-c NEW New Image.iso\r\n-c ADD /tmp/a.txt\r\n-c SAVE /tmp/out.iso\r\n-c EXIT\r\n' | u16 >> "$out/bom"
printf -- '-c OPEN /tmp/x.zip\n-c EXTRACT_TO /tmp/out\n-c EXTRACT_DLG\n-c EMAIL\n' | u16 > "$out/lf"
printf -- 'junk\n  -c   UPDATE   /tmp/name with  blanks.iso  \n-c\n-cNEW\n\t-c\tOPEN\tname\n' | u16 > "$out/blanks"
printf -- '-c OPEN caf\xc3\xa9 \xf0\x9f\x93\x80.iso\r\n' | u16 > "$out/wide"
printf -- '-c OPEN a\0b\r\n-c NEW\r' | u16 > "$out/nul"
printf -- '\xef\xbb\xbf-c OPEN caf\xc3\xa9.iso\n-c EXIT\n' > "$out/utf8"
*/

#include <sys/stat.h>

#include <cstdlib>

#include "cmdline/command_file.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsLineEnd(char16_t c) { return c == 0 || c == u'\r' || c == u'\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::StayInWorkFolder();
    const std::string path = qvfuzz::WriteInput("commands.txt", data, size);
    // Only a file nobody else may write is read.
    if (::chmod(path.c_str(), 0600) != 0) std::abort();
    std::vector<cmdline::ScriptCommand> commands;
    std::u16string refusal;
    // Text of neither encoding, or without a command line, is refused with
    // its reason and queues nothing.
    if (!cmdline::LoadCommandFile(platform::Utf8ToUtf16(path), commands, &refusal)) {
        if (refusal.empty() || !commands.empty()) __builtin_trap();
        return 0;
    }
    if (commands.empty()) __builtin_trap();
    // Lines hold at most one command each.
    if (commands.size() > size / 2) __builtin_trap();
    for (const cmdline::ScriptCommand& c : commands) {
        // A line with a lone surrogate stops the run: an empty command.
        if (c.word.empty()) {
            if (c.argument) __builtin_trap();
            continue;
        }
        for (char16_t ch : c.word)
            if (IsBlank(ch) || ch == 0) __builtin_trap();
        if (c.argument) {
            if (c.argument->empty() || IsBlank(c.argument->front())) __builtin_trap();
            for (char16_t ch : *c.argument)
                if (IsLineEnd(ch)) __builtin_trap();
        }
    }
    return 0;
}
