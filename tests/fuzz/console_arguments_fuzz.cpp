// The console's command line as the program parses it: the input is the
// arguments after the program's name, UTF-8, separated by NUL bytes ("-ii1"
// or "-ii2" first parses as the helper's line does). Only the parse runs, not
// the command it asks for. The keywords that act outside the work folder
// while the line is parsed (the mail program, the desktop's associations, a
// comment written where the line says) and names of anything outside it are
// left out: what they parse is a path, taken whole.

/* seeds
out=$1
a() { name=$1; shift; printf '%s\0' "$@" | head -c -1 > "$out/$name"; }
a list list a.iso /
a extract extract a.iso /sub -od out -r -password pw
a convert convert a.nrg -ot daa -o b.daa -volsize 700m -setpassword pw -method aes128
a create create -o n.iso -label DISC -joliet 3 -udf on -iso-name-len 30 -joliet-name-len 64
a dates create -o n.iso -allow-lower-case-iso-name -disable-optimization -file-datetime 12-31-2020:23:59:58
a voldates create -vol-creation-datetime 01-02-2001:03:04:05 -vol-expiration-datetime 12-31-2099:00:00:00
a comment create -o a.zip -comment "some words" -OO level=9 -hwnd 0x1F -evt ready
a mount mount a.iso E: -wd sub
a unmount unmount all
a setvdnum setvdnum 3
a helper -ii1 listvd
a showcomment show-comment a.zip
a help -?
a lang create-lang-file
*/

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/document_lifecycle.h"
#include "cmdline/argument_parser.h"
#include "foundation/console.h"
#include "foundation/operation_status.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Keywords whose work while parsing reaches outside the work folder.
bool ActsOutside(std::string_view arg) {
    return arg == "-email" || arg == "-vset" || arg == "extract-comment-to-file";
}

// A name that leads out of the work folder: ".." anywhere, or an absolute
// name of something that exists (devices, pipes and files of the machine).
bool LeadsOutside(const std::string& arg) {
    if (arg.find("..") != std::string::npos) return true;
    struct stat st {};
    return !arg.empty() && arg[0] == '/' && ::lstat(arg.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::StayInWorkFolder();
    static const bool quiet = [] {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        foundation::SetConsoleStreams(null, null);
        return true;
    }();
    (void)quiet;

    std::vector<std::u16string> args{u"zarn"};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= bytes.size() && args.size() < 64;) {
        size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string arg(bytes.substr(start, end - start));
        if (ActsOutside(arg) || LeadsOutside(arg)) return -1;
        args.push_back(platform::Utf8ToUtf16(arg));
        start = end + 1;
    }
    const bool helperMode = args.size() > 1 && (args[1] == u"-ii1" || args[1] == u"-ii2");

    foundation::ResetOperationStatus();
    cmdline::CommandLineRequest request;
    const int result = cmdline::ParseCommandLine(args, helperMode, request);
    if (result < -1 || result > 1) __builtin_trap();
    // What a keyword opened while parsing goes with the input.
    app::CloseDocument();
    return 0;
}
