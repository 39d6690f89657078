/*
 * Gives the program the folders it works in: its own folder, a per-user runtime folder, a settings
 * folder and fresh temporary folders, and deletes a folder tree. Paths are built from the
 * environment, with absolute values preferred and the home folder as a fallback. Each path is
 * checked as strict UTF-8 before anything is created, so a folder is never made under a name the
 * program cannot return as UTF-16. Runtime folders go through the ownership and mode checks of
 * EnsurePrivateFolder, and settings folders through MakeFolders. Every failure returns false with
 * the thread's last error set.
 */
#include "platform/folders.h"

#include "platform/last_error.h"
#include "platform/dir_handle.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool ToUtf16Folder(const std::string& path, std::u16string& folder) {
    if (!Utf8ToUtf16Strict(path, folder)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    return true;
}

// An empty result reports kErrorPathNotFound; any other refusal, such as an embedded NUL, reports
// kErrorInvalidName.
bool ToUtf8Name(std::u16string_view path, std::string& out) {
    if (!Utf16ToUtf8Strict(path, out) || out.empty() || out.find('\0') != std::string::npos) {
        SetLastError(out.empty() ? kErrorPathNotFound : kErrorInvalidName);
        return false;
    }
    return true;
}

// A variable that is set but empty counts as unset, so callers only need to test for an empty
// string.
std::string EnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

// Creates path and any missing parents; the folders made are private.
bool MakeFolders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b", after which pos is 5 and the loop
    // ends. A trailing slash only repeats the last prefix, and that second mkdir stops at EEXIST.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        pos = slash + 1;
        if (partial.empty()) continue;
        // Mode 0700 applies only to folders made here; existing ones keep their mode. EEXIST is
        // also what a plain file of that name gives, which the stat below catches.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            int err = errno;
            SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
            return false;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    return true;
}

bool CheckWritable(const std::string& path) {
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// A folder that must be ours alone: created 0700 when missing, refused when
// someone else could have planted it.
bool EnsurePrivateFolder(const std::string& path) {
    // mkdir first, so a missing folder is made 0700 by us before anything else can claim the name;
    // EEXIST leads to the checks on whatever is there.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
        return false;
    }
    // O_NOFOLLOW makes a symlink fail with ELOOP and O_DIRECTORY makes a non-folder fail with
    // ENOTDIR. Both are reported as access denied, not followed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        SetLastError(err == ELOOP || err == ENOTDIR ? kErrorAccessDenied : ErrorFromErrno(err));
        return false;
    }
    struct stat st {};
    // The checks and the chmod use the descriptor just opened, so they apply to the same folder
    // even if the name is changed in between.
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // Ownership and mode alone do not prove we can create entries in it, so write and search
    // access are tested last.
    return CheckWritable(path);
}

// Folders nested deeper than this are refused rather than holding a
// descriptor per level without bound.
constexpr size_t kMaxTreeDepth = 512;

}  // namespace

// readlink does not add a terminating NUL, so the length it returns is used. A result that fills
// the whole buffer may be cut short and is refused.
bool GetProgramFolder(std::u16string& folder) {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (static_cast<size_t>(n) >= buffer.size()) {
        SetLastError(kErrorFilenameTooLong);
        return false;
    }
    std::string path(buffer.data(), static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    // For "/prog" the only slash is at 0, which leaves "/", not an empty folder.
    path = slash == 0 ? "/" : path.substr(0, slash);
    return ToUtf16Folder(path, folder);
}

// A relative XDG_RUNTIME_DIR is ignored. Without an absolute one, the effective uid goes into the
// /tmp name, so uid 1000 gets a folder name ending in "-1000", one per user.
std::string RuntimeFolderPathUtf8() {
    std::string base = EnvironmentPath("XDG_RUNTIME_DIR");
    if (!base.empty() && base[0] == '/') return base + "/quendravine";
    return "/tmp/quendravine-" + std::to_string(geteuid());
}

bool GetRuntimeFolderUtf8(std::string& folder) {
    std::string path = RuntimeFolderPathUtf8();
    std::u16string asText;
    if (!Utf8ToUtf16Strict(path, asText)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    // The text check above runs first so that no folder is created for a name the caller could not
    // use.
    if (!EnsurePrivateFolder(path)) return false;
    folder = path;
    return true;
}

bool GetRuntimeFolder(std::u16string& folder) {
    std::string path;
    return GetRuntimeFolderUtf8(path) && ToUtf16Folder(path, folder);
}

// HOME wins only when it is absolute. Otherwise the password entry of the effective user is used,
// and only if its home is also absolute.
std::string HomeFolderUtf8() {
    std::string home = EnvironmentPath("HOME");
    if (!home.empty() && home[0] == '/') return home;
    const struct passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? std::string(pw->pw_dir) : std::string();
}

namespace {

// The variable is used as given when absolute; otherwise underHome is appended to the home folder,
// for example "/home/u" + "/.config".
std::string XdgBase(const char* variable, const char* underHome) {
    std::string base = EnvironmentPath(variable);
    if (!base.empty() && base[0] == '/') return base;
    const std::string home = HomeFolderUtf8();
    return home.empty() ? std::string() : home + underHome;
}

}  // namespace

std::string XdgConfigHome() { return XdgBase("XDG_CONFIG_HOME", "/.config"); }
std::string XdgDataHome() { return XdgBase("XDG_DATA_HOME", "/.local/share"); }

// QV_CONFIG_DIR is returned as set, without the absolute-path test the XDG and TMPDIR values get.
std::string ConfigFolderPathUtf8() {
    const std::string given = EnvironmentPath("QV_CONFIG_DIR");
    if (!given.empty()) return given;
    const std::string base = XdgConfigHome();
    return base.empty() ? std::string() : base + "/quendravine";
}

std::string TempBaseFolderUtf8() {
    const std::string base = EnvironmentPath("TMPDIR");
    return !base.empty() && base[0] == '/' ? base : std::string("/tmp");
}

bool GetConfigFolderUtf8(std::string& folder) {
    const std::string path = ConfigFolderPathUtf8();
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    // A name the program cannot hold as text is refused before anything is made.
    std::u16string asText;
    if (!Utf8ToUtf16Strict(path, asText)) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    // MakeFolders creates any missing levels and confirms the result is a folder; CheckWritable
    // then makes sure files can be created in it.
    if (!MakeFolders(path) || !CheckWritable(path)) return false;
    folder = path;
    return true;
}

bool GetConfigFolder(std::u16string& folder) {
    std::string path;
    return GetConfigFolderUtf8(path) && ToUtf16Folder(path, folder);
}

bool CreatePrivateTempFolder(std::u16string& folder) {
    std::string pattern = TempBaseFolderUtf8() + "/quendravine-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
        return false;
    }
    return ToUtf16Folder(buffer.data(), folder);
}

bool RemoveFolderTree(std::u16string_view folder) {
    std::string path;
    if (!ToUtf8Name(folder, path)) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // lstat, not stat, so a symlink given as the folder is removed as a link and never entered.
    if (!S_ISDIR(st.st_mode)) {
        // A link (or file) in place of the folder goes itself; what it points to stays.
        if (unlink(path.c_str()) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
        return true;
    }
    // The tree is walked without recursion, with a stack of open directory streams. Each level
    // also records its name in the parent, so the parent can remove it once its entries run out.
    struct Level {
        DirHandle dir;
        std::string name;   // in the level above, removed when this level is empty
    };
    std::vector<Level> stack;
    int rootFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DirHandle root(rootFd >= 0 ? fdopendir(rootFd) : nullptr);
    if (!root) {
        SetLastErrorFromErrno();
        if (rootFd >= 0) close(rootFd);
        return false;
    }
    // The root has no name in a parent; after the loop empties the stack, it is removed by path
    // with rmdir.
    stack.push_back({std::move(root), std::string()});
    while (!stack.empty()) {
        // top and fd are taken again on every pass because push_back below can reallocate the
        // vector and leave an older reference dangling.
        Level& top = stack.back();
        int fd = dirfd(top.dir.get());
        // readdir returns null both at the end and on error; clearing errno first is the only way
        // to tell the two apart.
        errno = 0;
        struct dirent* entry = readdir(top.dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                SetLastErrorFromErrno();
                return false;
            }
            std::string name = top.name;
            stack.pop_back();
            // When the root level is popped the stack is empty and nothing is unlinked here.
            if (!stack.empty() && unlinkat(dirfd(stack.back().dir.get()), name.c_str(), AT_REMOVEDIR) != 0) {
                SetLastErrorFromErrno();
                return false;
            }
            continue;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Every entry is first tried as a non-folder; unlinkat without AT_REMOVEDIR removes a
        // symlink itself, even one pointing at a folder.
        if (unlinkat(fd, name.c_str(), 0) == 0) continue;
        // EISDIR or EPERM is taken to mean the entry is a folder, which is then entered. ENOENT
        // means it disappeared in the meantime and is skipped.
        if (errno != EISDIR && errno != EPERM) {
            if (errno == ENOENT) continue;
            SetLastErrorFromErrno();
            return false;
        }
        // Each level holds an open descriptor, so at 512 open levels the walk stops with
        // kErrorFilenameTooLong.
        if (stack.size() >= kMaxTreeDepth) {
            SetLastError(kErrorFilenameTooLong);
            return false;
        }
        // O_NOFOLLOW keeps a link swapped in for the folder from being entered.
        int childFd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0 && errno == EACCES) {
            // A folder of ours we made unreadable: open it up to empty it.
            fchmodat(fd, name.c_str(), 0700, 0);
            childFd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (childFd < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        DirHandle child(fdopendir(childFd));
        if (!child) {
            SetLastErrorFromErrno();
            close(childFd);
            return false;
        }
        stack.push_back({std::move(child), name});
    }
    if (rmdir(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace platform
