/*
 * Turns an item and its parent chain into a "/"-separated output path below the destination
 * folder. Each name is checked, and the running UTF-8 length is measured against
 * kExtractPathLimit. A failure returns an empty string, with the reason left in the platform last
 * error. The file also reads symbolic-link targets through the item byte reader, sets file times
 * from seconds or a 7-byte record date, and asks before an existing entry is replaced.
 * ConfirmOverwrite splits a path into folder and name, opens the folder and passes the descriptor
 * to ConfirmOverwriteAt, which inspects the name relative to it without following a link.
 */
#include "app/extract_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/dates.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/item_tree.h"
#include "image/document/item_bytes.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace app {
namespace {

// Far deeper than any path below the length limit can be.
constexpr int32_t kMaxFolderSteps = static_cast<int32_t>(kExtractPathLimit);

// Lets each refusal be a single "return Refuse(code)", with callers testing path.empty().
std::u16string Refuse(uint32_t error) {
    platform::SetLastError(error);
    return {};
}

}  // namespace

size_t ExtractPathBytes(std::u16string_view path) {
    size_t bytes = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

bool MakeSafeComponent(std::u16string_view name, std::u16string& out) {
    // These names are refused rather than renamed: as components they would stay in the folder or
    // climb to its parent.
    if (name.empty() || name == u"." || name == u"..") return false;
    out.assign(name);
    for (char16_t& c : out) {
        // Replacement is one for one, so "a/b" becomes "a_b" with the same length.
        if (c == u'/' || c == u'\\' || c == u'\0') c = u'_';
    }
    return true;
}

std::u16string BuildExtractPath(image::ImageContext* /*ctx*/, const image::ImageItem* item,
                                const image::ImageFolder* startFolder, std::u16string_view destinationFolder,
                                std::u16string_view ownName) {
    if (!item || destinationFolder.empty()) return Refuse(platform::kErrorInvalidParameter);
    // The destination is measured before the folder walk, so an overlong destination fails before
    // any name is checked.
    if (ExtractPathBytes(destinationFolder) >= kExtractPathLimit) return Refuse(platform::kErrorFilenameTooLong);
    // The folders between the start folder and the item, nearest first; the
    // walk ends at the root (its own parent), and a damaged parent chain that
    // loops is cut off.
    std::vector<const image::ImageItem*> folders;
    const image::ImageFolder* folder = item->parent;
    // Folders are collected nearest first, so the loop below appends them in reverse. A chain
    // longer than kMaxFolderSteps, or a folder without ownItem, is refused as an invalid name.
    for (int32_t steps = 0; folder && folder != startFolder && folder->parent != folder; ++steps) {
        if (steps > kMaxFolderSteps) return Refuse(platform::kErrorInvalidName);
        if (!folder->ownItem) return Refuse(platform::kErrorInvalidName);
        folders.push_back(folder->ownItem);
        folder = folder->parent;
    }
    std::u16string path(destinationFolder);
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    if (path == u"/") path.clear();
    size_t pathBytes = ExtractPathBytes(path);
    std::u16string component;
    for (size_t i = folders.size(); i-- > 0;) {
        if (!MakeSafeComponent(folders[i]->name, component)) return Refuse(platform::kErrorInvalidName);
        path += u'/';
        path += component;
        // The byte count is kept as a running sum, plus 1 for each separator, and checked after
        // every folder, so a deep chain stops as soon as it reaches the limit.
        pathBytes += 1 + ExtractPathBytes(component);
        if (pathBytes >= kExtractPathLimit) return Refuse(platform::kErrorFilenameTooLong);
    }
    // ownName replaces the item's name but passes the same checks.
    if (!MakeSafeComponent(ownName.empty() ? item->name.view() : ownName, component))
        return Refuse(platform::kErrorInvalidName);
    path += u'/';
    path += component;
    pathBytes += 1 + ExtractPathBytes(component);
    if (image::IsFolderItem(item)) {
        path += u'/';
        ++pathBytes;
    }
    // The >= test refuses a path of exactly kExtractPathLimit bytes, which keeps room for the
    // closing NUL; a folder item's trailing '/' counts toward it.
    if (pathBytes >= kExtractPathLimit) return Refuse(platform::kErrorFilenameTooLong);
    return path;
}

bool IsSymbolicLinkItem(const image::ImageItem& item) { return (item.flags & image::item_flag::kSymbolicLink) != 0; }

bool ReadSymbolicLinkTarget(image::ImageContext& ctx, const image::ImageItem& item, std::string& target) {
    target.clear();
    // A size of zero or below, or one reaching the path limit, fails before anything is allocated
    // or read.
    if (item.size <= 0 || uint64_t(item.size) >= kExtractPathLimit) return false;
    target.resize(size_t(item.size));
    image::ItemByteReader reader(ctx, item);
    const int64_t got = reader.Read(0, reinterpret_cast<uint8_t*>(target.data()), target.size());
    // A short read and an embedded NUL both clear the target, so a false return never leaves
    // partial bytes.
    if (got != int64_t(target.size()) || target.find('\0') != std::string::npos) {
        target.clear();
        return false;
    }
    return true;
}

void SetFileTimes(int fd, int64_t seconds) {
    if (fd < 0 || seconds == 0) return;
    // Access and modification both get the same seconds, with zero nanoseconds.
    timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_sec = static_cast<time_t>(seconds);
    ::futimens(fd, times);
}

void SetExtractedFileTime(platform::FileHandle file, const uint8_t date[7]) {
    if (!file || !date) return;
    // The record date is converted to Unix seconds; a result of 0 makes SetFileTimes leave the
    // file unchanged.
    SetFileTimes(platform::FileDescriptor(file), foundation::IsoRecordDateToUnixTime(std::span<const uint8_t>(date, 7)));
}

int ConfirmOverwrite(std::u16string_view path, image::ImageItem* item, image::ImageItem* /*otherItem*/) {
    std::string host;
    // A path that does not convert strictly to UTF-8 is skipped (-1) without asking.
    if (!platform::Utf16ToUtf8Strict(path, host)) return -1;
    const size_t slash = host.find_last_of('/');
    // "/out/a.txt" gives folder "/out" and name "a.txt"; "/a.txt" gives "/" and "a.txt"; "a.txt"
    // gives "." and "a.txt".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    // O_DIRECTORY makes the open fail when the folder part is not a folder, which is treated like
    // a missing folder.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;   // no folder: nothing to overwrite
    const int result = ConfirmOverwriteAt(folderFd, name, path, item);
    ::close(folderFd);
    return result;
}

int ConfirmOverwriteAt(int folderFd, std::string_view name, std::u16string_view path, image::ImageItem* item) {
    const std::string entry(name);
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW inspects a link at the name itself, not its target. A failed stat and a
    // folder both allow writing without a question.
    if (::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISDIR(status.st_mode)) return 0;
    foundation::FileExistsSubject subject;
    subject.direction = 1;
    subject.diskPath = std::u16string(path);
    if (item) {
        subject.itemName = image::JoinFolderPath(item->parent, item->name.view());
        subject.itemSize = item->size;
        uint8_t date[7] = {};
        if (item->time != 0 && foundation::UnixTimeToIsoRecordDate(int64_t(item->time), date))
            subject.itemTime = foundation::FormatRecordDateText(date);
    }
    int answer = foundation::AskOverwrite(subject);
    // Every answer is stored as the standing answer, including those that skip; answers 1, 3 and 4
    // return -1.
    foundation::StandingOverwriteAnswer.store(answer);
    if (answer == 1 || answer == 3 || answer == 4) return -1;

    // errno is passed in because the calls made between the failure and the report may change it.
    auto fail = [&](int err) {
        platform::SetLastErrorFromErrno(err);
        foundation::ShowLastError(path);
        return -1;
    };
    if (!S_ISREG(status.st_mode)) {
        // Written anew: writing through a link planted in the destination would
        // reach a file outside it, and opening a FIFO or device node there for
        // writing would block or write to the device.
        if (::unlinkat(folderFd, entry.c_str(), 0) != 0) return fail(errno);
        return 0;
    }
    if (!(status.st_mode & S_IWUSR)) {
        // The descriptor is opened read-only, with O_NOFOLLOW and O_NONBLOCK, only to change the
        // mode. errno is saved before close, so the reported error is the one from fchmod.
        int fd = ::openat(folderFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        // The existing permission bits are kept and the owner's write bit added: mode 0444 becomes
        // 0644.
        int result = ::fchmod(fd, (status.st_mode & 07777) | S_IWUSR);
        int err = errno;
        ::close(fd);
        if (result != 0) return fail(err);
    }
    return 0;
}

}  // namespace app
