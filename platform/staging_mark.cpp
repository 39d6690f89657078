/*
 * Sets, checks and removes an extended attribute holding the file's own inode number in decimal,
 * so a copy, which gets a new inode, fails the check.
 */
#include "platform/staging_mark.h"

#include <sys/xattr.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr const char* kMarkName = "user.quendravine.staging";

// The value: the file's inode number, which only the file itself has.
int MarkValue(const struct stat& st, char (&value)[24]) {
    // 24 bytes fit any 64-bit number's 20 digits and its terminator.
    return std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

bool MarkAsStaging(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    char value[24];
    const int length = MarkValue(st, value);
    return ::fsetxattr(fd, kMarkName, value, size_t(length), 0) == 0;
}

bool MarkedAsStaging(int fd, const struct stat& st) {
    char expected[24];
    const int length = MarkValue(st, expected);
    char found[32];
    const ssize_t got = ::fgetxattr(fd, kMarkName, found, sizeof found);
    // A missing attribute (-1) or one of another length never matches.
    return got == length && std::memcmp(found, expected, size_t(length)) == 0;
}

void UnmarkStaging(int fd) { ::fremovexattr(fd, kMarkName); }

}  // namespace platform
