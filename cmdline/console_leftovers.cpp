#include "cmdline/console_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/console_session.h"
#include "platform/dir_handle.h"
#include "platform/folders.h"
#include "platform/named_objects.h"

namespace cmdline {
namespace {

// The process id of a console file's name in the runtime folder
// ("pipe-<pid>cout", "pipe-<pid>cin", "pipe-<pid>cerr", "mutex-zarn_sem_<pid>"),
// 0 when the name is not one.
int ConsoleFilePid(std::string_view name) {
    std::string_view digits;
    if (name.substr(0, 15) == "mutex-zarn_sem_") {
        digits = name.substr(15);
    } else if (name.substr(0, 5) == "pipe-") {
        name.remove_prefix(5);
        for (std::string_view stream : {"cout", "cin", "cerr"}) {
            if (name.size() > stream.size() && name.substr(name.size() - stream.size()) == stream) {
                digits = name.substr(0, name.size() - stream.size());
                break;
            }
        }
    }
    if (digits.empty() || digits.size() > 9) return 0;
    int pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// A number that now names a thread of another process counts as gone too:
// threads take their ids from the same pool (a front end's own threads do),
// and the process that had it has ended. Only a process's first thread has
// its process's id as its own.
bool ProcessGone(int pid) { return ::syscall(SYS_tgkill, pid, pid, 0) != 0 && errno == ESRCH; }

}  // namespace

size_t RemoveLeftoverConsoleFiles() {
    std::string folder;
    if (!platform::GetRuntimeFolderUtf8(folder)) return 0;
    platform::DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    struct Leftover {
        std::string name;
        ino_t inode;
    };
    std::vector<Leftover> found;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const int pid = ConsoleFilePid(entry->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        if (!S_ISFIFO(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // A front end still waiting holds the lock, whatever became of its program.
        if (!ProcessGone(pid) || platform::NamedMutex::Open(ConsoleSessionName(pid))) continue;
        found.push_back({entry->d_name, st.st_ino});
    }
    size_t removed = 0;
    for (const Leftover& f : found) {
        // The same file as seen: a run that got the id meanwhile made its own.
        struct stat st {};
        if (::fstatat(dirFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != f.inode) continue;
        if (::unlinkat(dirFd, f.name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace cmdline
