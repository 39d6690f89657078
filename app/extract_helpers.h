#pragma once
// Helpers of the extraction commands that need no window: the output path of
// an item below the chosen folder, the file times of an extracted file, and the
// question before an existing file is replaced. Extraction never writes outside
// the chosen folder: names that would leave it are refused or made safe here,
// once, for every extractor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace app {

// Output paths as long as the system takes: PATH_MAX bytes of UTF-8 with the
// closing NUL. Each folder is opened from its parent, so the limit is only
// there so that other programs can still reach what we write.
constexpr size_t kExtractPathLimit = 4096;

// Bytes of path in UTF-8 (a lone surrogate counts as the three of U+FFFD).
size_t ExtractPathBytes(std::u16string_view path);

// One name as a single path component: "/", "\" and NUL become "_" (names from
// HFS, Windows-made ZIPs and damaged images hold them); an empty name, "." and
// ".." are refused (false).
bool MakeSafeComponent(std::u16string_view name, std::u16string& out);

// The destination folder, then the folders from startFolder (exclusive) down to
// the item's folder, then the item's name (ownName in its place when given),
// "/"-separated, with a trailing "/" for a folder item. startFolder null, or
// not above the item: the folders from the root. Empty (last error
// kErrorInvalidName or kErrorFilenameTooLong) when a name is refused or the
// path would reach kExtractPathLimit bytes.
std::u16string BuildExtractPath(image::ImageContext* ctx, const image::ImageItem* item,
                                const image::ImageFolder* startFolder, std::u16string_view destinationFolder,
                                std::u16string_view ownName = {});

// Whether an item is a symbolic link, its data the link's target: the one
// decision for every route that shows links as links (the extraction writes
// them with symlinkat, a drive answers readlink).
bool IsSymbolicLinkItem(const image::ImageItem& item);

// The target of a symbolic-link item (image::item_flag::kSymbolicLink), as
// its bytes stand: false when they cannot be read, are empty, hold a NUL or
// pass the system's path limit.
bool ReadSymbolicLinkTarget(image::ImageContext& ctx, const image::ImageItem& item, std::string& target);

// Sets the access and modification times of an open descriptor to seconds
// since 1970; 0 leaves the file alone.
void SetFileTimes(int fd, int64_t seconds);

// Sets the access and modification times of an open file from a 7-byte
// directory-record date; an invalid date leaves the file alone. (Linux keeps no
// creation time.)
void SetExtractedFileTime(platform::FileHandle file, const uint8_t date[7]);

// 0 when the file may be written, -1 when it is to be skipped. A missing path or
// a folder: 0 at once. Otherwise asks the overwrite question (the answer stays
// as the standing overwrite answer; 4 cancels the whole operation): no, no to
// all and cancel give -1. On yes, anything but a regular file at the path (a
// symbolic link, a FIFO, a device node) is removed, so the file is written
// anew and never through what was planted there; a read-only file gets its
// owner's write permission. When that fails the error is shown and -1 returned.
int ConfirmOverwrite(std::u16string_view path, image::ImageItem* item, image::ImageItem* otherItem);
// The same for the entry `name` of an open folder (no link on the way is
// followed); path names the file in the question and in errors.
int ConfirmOverwriteAt(int folderFd, std::string_view name, std::u16string_view path, image::ImageItem* item);

}  // namespace app
