/*
 * Builds a command file for the main program: lines of "-c" commands stored as UTF-16LE in a fresh
 * file in the runtime folder, whose path is then handed to that program. Create must run first,
 * because Write, WriteCommand and WriteForEach all fail while no descriptor is open. WriteCommand
 * checks each argument with IsCommandArgumentSafe before writing any byte. RunMainProgram closes
 * the descriptor before starting the program. Delete both closes and unlinks by the remembered
 * name, while the destructor only closes, so the file stays on disk unless Delete runs.
 */
#include "shellext/command_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/display.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace shellext {

bool IsCommandArgumentSafe(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0 || c == u'\r' || c == u'\n') return false;
        // A high surrogate must be followed at once by a low one, and the pair is stepped over as
        // one character; for example D83D DE00 passes, but D83D 0041 or a lone DE00 fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

CCommandFile::~CCommandFile() { Close(); }

bool CCommandFile::Create() {
    // Closing first keeps a second Create from leaking the earlier descriptor, and clearing name_
    // keeps a later Delete from unlinking a file that an earlier Create made.
    Close();
    name_.clear();
    std::string folder;
    if (!platform::GetRuntimeFolderUtf8(folder)) return false;
    std::string pattern = folder + "/command-XXXXXX";
    // mkostemp replaces the six X characters in place and creates the file exclusively; O_CLOEXEC
    // keeps the descriptor from passing into programs started later.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    name_ = pattern;
    return true;
}

bool CCommandFile::Write(std::u16string_view text) {
    if (fd_ < 0) return false;
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Each UTF-16 unit is written low byte first, so u'A' (0x0041) becomes the bytes 41 00.
    for (char16_t unit : text) {
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried, and a short write carries on from done; any
        // other error or a zero count fails, and the text written so far stays in the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool CCommandFile::WriteCommand(std::u16string_view prefix, std::u16string_view argument) {
    if (!IsCommandArgumentSafe(argument)) return false;
    std::u16string line(prefix);
    line += argument;
    line += u"\r\n";
    return Write(line);
}

bool CCommandFile::WriteForEach(std::u16string_view prefix, const std::vector<std::u16string>& paths) {
    for (const std::u16string& path : paths) {
        if (!WriteCommand(prefix, path)) return false;
    }
    return true;
}

void CCommandFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void CCommandFile::Delete() {
    Close();
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
}

CCommandFile::Run CCommandFile::RunMainProgram(const std::u16string& program, bool unattended) {
    Close();
    // With no name (Create failed, or Delete already ran) or an empty program path, nothing is
    // started.
    if (name_.empty() || program.empty()) return Run::NotStarted;
    // It does this command's work: a signal that ends qvshell ends it too.
    platform::ProcessStartOptions options;
    options.passTerminationSignals = true;
    auto process =
        platform::Process::Start({program, unattended ? u"-pfh" : u"-pf", platform::Utf8ToUtf16(name_)}, options);
    if (!process) return Run::NotStarted;
    // A window program would appear on a display; on a console the caller
    // learns how the work ended.
    if (platform::HasDisplay()) return Run::Started;
    // Only on a console does the exit status decide: zero gives Started, and any other code gives
    // Failed.
    process->Wait(platform::kInfinite);
    return process->ExitCode() == 0 ? Run::Started : Run::Failed;
}

}  // namespace shellext
