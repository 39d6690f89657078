#include "platform/set_commit_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/staged_names.h"
#include "platform/staging_mark.h"

namespace platform {
namespace {

constexpr std::string_view kHeader = "quendravine set 1\n";
constexpr std::string_view kRecordInfix = ".qvset-";
// A set has at most a thousand volumes; its record's lines stay far below this.
constexpr size_t kMaxRecordBytes = size_t(4) << 20;
// The settings folder's index of records, for the sweep at a program's start.
constexpr const char* kIndexFolder = "unsettled-sets";

bool Durable() { return !SyncSkippedForTests(); }

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unhex(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out += char(high * 16 + low);
    }
    return true;
}

// One component of the record's own folder: a record never names a file elsewhere.
bool ValidName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string StepLine(const SetCommitRecord::Step& step) {
    return std::string(1, char(step.kind)) + ' ' + Hex(step.name) + ' ' + Hex(step.other) + ' ' +
           std::to_string(static_cast<unsigned long long>(step.inode)) + '\n';
}

struct ParsedRecord {
    std::vector<SetCommitRecord::Step> steps;
    bool whole = false;
};

// The steps of a record's text. A line cut short by a power loss ends the
// list: nothing after it was ever acted on, as each line was on disk before
// its step.
ParsedRecord Parse(std::string_view text) {
    ParsedRecord record;
    if (text.substr(0, kHeader.size()) != kHeader) return record;
    text.remove_prefix(kHeader.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line == "W") {
            record.whole = true;
            continue;
        }
        std::string_view fields[4];
        std::string_view rest = line;
        size_t count = 0;
        for (; count < 4 && !rest.empty(); ++count) {
            const size_t space = rest.find(' ');
            fields[count] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        if (count != 4 || !rest.empty() || fields[0].size() != 1) break;
        const char kind = fields[0][0];
        if (kind != SetCommitRecord::Step::Aside && kind != SetCommitRecord::Step::New &&
            kind != SetCommitRecord::Step::Trailing)
            break;
        SetCommitRecord::Step step{SetCommitRecord::Step::Kind(kind), {}, {}, 0};
        if (!Unhex(fields[1], step.name) || !Unhex(fields[2], step.other) || !ValidName(step.name)) break;
        if (kind != SetCommitRecord::Step::Trailing && !ValidName(step.other)) break;
        if (fields[3].empty() || fields[3].find_first_not_of("0123456789") != std::string_view::npos) break;
        step.inode = ino_t(std::strtoull(std::string(fields[3]).c_str(), nullptr, 10));
        record.steps.push_back(std::move(step));
    }
    return record;
}

// The inode at a name in the folder, 0 when nothing is there.
ino_t InodeAt(int folderFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

// Removes what stands at a name only while it is the file a step recorded.
void RemoveIfStill(int folderFd, const std::string& name, ino_t inode) {
    if (inode != 0 && InodeAt(folderFd, name) == inode) ::unlinkat(folderFd, name.c_str(), 0);
}

// What the record says is done. A set not whole: each new file leaves its
// name (and its temporary, where it never got that far), then each earlier
// file goes back where its name is now free, latest step first. A whole set:
// its earlier files and the longer set's tail go.
void Apply(int folderFd, const ParsedRecord& record) {
    using Step = SetCommitRecord::Step;
    if (record.whole) {
        for (const Step& s : record.steps) {
            if (s.kind == Step::Aside) RemoveIfStill(folderFd, s.other, s.inode);
            else if (s.kind == Step::Trailing) RemoveIfStill(folderFd, s.name, s.inode);
            else RemoveIfStill(folderFd, s.other, s.inode);
        }
        return;
    }
    for (auto it = record.steps.rbegin(); it != record.steps.rend(); ++it) {
        if (it->kind != Step::New) continue;
        RemoveIfStill(folderFd, it->name, it->inode);
        RemoveIfStill(folderFd, it->other, it->inode);
    }
    for (auto it = record.steps.rbegin(); it != record.steps.rend(); ++it) {
        if (it->kind == Step::Aside && it->inode != 0 && InodeAt(folderFd, it->other) == it->inode)
            RenameIfFree(folderFd, it->other, it->name);
    }
}

// The absolute path of an open folder, empty when it has none any more.
std::string FolderPath(int folderFd) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size()) return {};
    path.resize(size_t(n));
    if (path.front() != '/' || path.ends_with(" (deleted)")) return {};
    return path;
}

int OpenIndexFolder(bool create) {
    std::string settings = ConfigFolderPathUtf8();
    if (create && !GetConfigFolderUtf8(settings)) return -1;
    if (settings.empty()) return -1;
    const std::string index = settings + "/" + kIndexFolder;
    if (create) ::mkdir(index.c_str(), 0700);
    return ::open(index.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool RenameIfFree(int folderFd, const std::string& from, const std::string& to) {
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the no-replace rename: the name is checked free first.
    struct stat st {};
    if (::fstatat(folderFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0;
}

bool IsSetRecordName(std::string_view name) {
    constexpr size_t kSuffix = 8;
    if (name.size() < 1 + kRecordInfix.size() + kSuffix || name.front() != '.') return false;
    const std::string_view tail = name.substr(name.size() - kSuffix - kRecordInfix.size());
    return tail.substr(0, kRecordInfix.size()) == kRecordInfix &&
           tail.find_first_not_of("0123456789abcdef", kRecordInfix.size()) == std::string_view::npos;
}

bool SetCommitRecord::Open(int folderFd, std::string_view name) {
    Close();
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    auto fail = [this](uint32_t error) {
        Close();
        SetLastError(error);
        return false;
    };
    file_.kind_ = "set";
    if (!file_.Start(folderFd_, false, name, {}) || !Append(std::string(kHeader))) return fail(GetLastError());
    // The record's own name is on disk with its first line.
    if (Durable() && ::fsync(folderFd_) != 0 && errno != EINVAL) return fail(SetLastErrorFromErrno());
    // A record that cannot be named in the index is still found by the next
    // run that writes beside it.
    const std::string folder = FolderPath(folderFd_);
    indexFd_ = folder.empty() ? -1 : OpenIndexFolder(true);
    if (indexFd_ >= 0) {
        const std::string target = (folder == "/" ? "" : folder) + "/" + file_.tempName_;
        const auto names = LockStagedNames();
        if (::symlinkat(target.c_str(), indexFd_, file_.tempName_.c_str()) == 0) {
            indexName_ = file_.tempName_;
            indexNoted_ = NoteStagedName(indexFd_, indexName_);
            if (Durable()) ::fsync(indexFd_);
        }
    }
    return true;
}

bool SetCommitRecord::Append(const std::string& text) {
    if (!file_.Write(text.data(), text.size())) return false;
    // File systems that keep nothing to flush say EINVAL.
    if (Durable() && ::fdatasync(file_.Fd()) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool SetCommitRecord::Note(std::span<const Step> steps) {
    std::string text;
    for (const Step& step : steps) text += StepLine(step);
    return Append(text);
}

bool SetCommitRecord::NoteWhole() { return Append("W\n"); }

void SetCommitRecord::Close() {
    // The record first: an index link without its record is only forgotten.
    file_.Abandon();
    if (indexFd_ >= 0) {
        const auto names = LockStagedNames();
        if (!indexName_.empty()) ::unlinkat(indexFd_, indexName_.c_str(), 0);
        ForgetStagedName(indexNoted_);
    }
    indexNoted_ = 0;
    indexName_.clear();
    if (indexFd_ >= 0) ::close(indexFd_);
    indexFd_ = -1;
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
}

SetRecordState SettleSetRecord(int folderFd, std::string_view name) {
    const std::string recordName(name);
    const int fd = ::openat(folderFd, recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? SetRecordState::Gone : SetRecordState::NotOurs;
    struct stat st {};
    SetRecordState state = SetRecordState::NotOurs;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && MarkedAsStaging(fd, st)) {
        state = SetRecordState::Live;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Settled by another sweep in the meantime, its name gone or taken anew.
            state = InodeAt(folderFd, recordName) == st.st_ino ? SetRecordState::Settled : SetRecordState::Gone;
        }
    }
    if (state == SetRecordState::Settled) {
        std::string text;
        if (st.st_size > 0 && uint64_t(st.st_size) <= kMaxRecordBytes) {
            text.resize(size_t(st.st_size));
            const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
            text.resize(n > 0 ? size_t(n) : 0);
        }
        Apply(folderFd, Parse(text));
        if (Durable()) ::fsync(folderFd);
        ::unlinkat(folderFd, recordName.c_str(), 0);
    }
    ::close(fd);
    return state;
}

void SettleInterruptedSets() {
    const int indexFd = OpenIndexFolder(false);
    if (indexFd < 0) return;
    DirHandle index(::fdopendir(indexFd));
    if (!index) {
        ::close(indexFd);
        return;
    }
    std::vector<std::string> links;
    while (const dirent* entry = ::readdir(index.get())) {
        if (IsSetRecordName(entry->d_name)) links.emplace_back(entry->d_name);
    }
    for (const std::string& link : links) {
        struct stat st {};
        if (::fstatat(indexFd, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(indexFd, link.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) continue;
        target.resize(size_t(n));
        const size_t slash = target.rfind('/');
        if (target.front() != '/' || slash == std::string::npos || !IsSetRecordName(target.substr(slash + 1)))
            continue;
        const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) {
            // A folder on a disk that is not there now waits for it; one
            // that is gone took its set with it.
            if (errno == ENOENT) ::unlinkat(indexFd, link.c_str(), 0);
            continue;
        }
        const SetRecordState state = SettleSetRecord(folderFd, target.substr(slash + 1));
        ::close(folderFd);
        if (state != SetRecordState::Live) ::unlinkat(indexFd, link.c_str(), 0);
    }
}

}  // namespace platform
