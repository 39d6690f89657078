#pragma once
// What proves that a hidden file beside an output is a staging file of ours
// (a temporary being written, the record of a set being committed) rather
// than a file of the user's that happens to carry the same kind of name: an
// extended attribute we set on it when we make it, holding its own inode
// number, so that a copy of it (cp -a keeps the attribute) proves nothing.
// A sweep removes only what carries the mark; where the file system keeps no
// extended attributes nothing is marked, and nothing is removed.

#include <sys/stat.h>

namespace platform {

// Marks the open file as ours; false where the file system cannot keep the mark.
bool MarkAsStaging(int fd);
// Whether the open file (st its fstat) carries our mark for itself.
bool MarkedAsStaging(int fd, const struct stat& st);
// Takes the mark off before the file becomes an output under its own name.
void UnmarkStaging(int fd);

}  // namespace platform
