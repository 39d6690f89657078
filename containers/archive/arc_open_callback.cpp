/*
 * Answers the library's volume callback while an archive is opened. Properties come from a stat of
 * the current entry's path, and each volume name the library asks for is reduced to a path below
 * the archive's folder. That path is looked for there first, then in each folder the user named. A
 * volume that opens becomes the entry later property answers describe, and its size is added to
 * the total and compared with the first volume's. While a sub-archive name is set, only that name
 * is answered and no stream is given.
 */
#include "containers/archive/arc_open_callback.h"

#include <sys/stat.h>

#include "containers/archive/arc_streams.h"
#include "containers/archive/arc_values.h"
#include "foundation/dates.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

constexpr uint32_t kAttributeFolder = 0x10;

// Converts a POSIX time to FILETIME ticks of 100 ns: the seconds are shifted by the epoch offset
// and scaled, and the nanoseconds are truncated to whole ticks, so 999 ns adds 9. A time before
// that epoch gives 0 instead of wrapping.
uint64_t Ticks(const struct timespec& t) {
    const int64_t seconds = t.tv_sec + foundation::kFileTimeEpochOffsetSeconds;
    if (seconds < 0) return 0;
    return uint64_t(seconds) * uint64_t(foundation::kFileTimeTicksPerSecond) + uint64_t(t.tv_nsec / 100);
}

}  // namespace

DirectoryEntry FindEntry(std::u16string_view path) {
    DirectoryEntry e;
    std::string host;
    struct stat st {};
    // A path that is not valid UTF-16, or that stat cannot reach, leaves found false, which
    // GetStream takes as a missing volume.
    if (!platform::Utf16ToUtf8Strict(path, host) || ::stat(host.c_str(), &st) != 0) return e;
    e.found = true;
    e.folder = S_ISDIR(st.st_mode);
    e.size = uint64_t(st.st_size);
    e.mtime = Ticks(st.st_mtim);
    e.atime = Ticks(st.st_atim);
    e.ctime = e.mtime;   // no creation time here: the write time stands in
    e.name = ExtractFileName(path);
    return e;
}

std::u16string VolumeNameBelowFolder(std::u16string_view name) {
    std::u16string path;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view part = name.substr(start, end - start);
        // An empty first part means the name began with a separator, and a ".." anywhere refuses
        // the whole name. Example: "a\./b//c" gives "a/b/c", while "/x", "a/../b" and "" give "".
        if ((part.empty() && start == 0) || part == u"..") return {};
        if (!part.empty() && part != u".") {
            if (!path.empty()) path += u'/';
            path += part;
        }
        start = end + 1;
    }
    return path;
}

HResult CArcOpenCallback::GetProperty(uint32_t propId, PropVariant* value) {
    if (!value) return kInvalidArg;
    CPropVar v;
    if (subArchiveMode_) {
        // In sub-archive mode every property except the name stays empty.
        if (propId == pid::kName) v.SetText(subArchiveName_);
        return v.MoveTo(value);
    }
    switch (propId) {
        case pid::kName: v.SetText(current_.name); break;
        case pid::kIsDir: v.SetBool(current_.folder); break;
        case pid::kSize: v.SetUInt64(current_.size); break;
        case pid::kAttrib: v.SetUInt32(current_.folder ? kAttributeFolder : 0); break;
        case pid::kCTime: v.SetFileTime(current_.ctime); break;
        case pid::kATime: v.SetFileTime(current_.atime); break;
        case pid::kMTime: v.SetFileTime(current_.mtime); break;
        default: break;
    }
    return v.MoveTo(value);
}

HResult CArcOpenCallback::GetStream(const wchar_t* name, void** stream) {
    if (!stream) return kInvalidArg;
    *stream = nullptr;
    if (subArchiveMode_ || !name) return kFalse;
    const std::u16string volume = VolumeNameBelowFolder(FromWideZ(name));
    if (volume.empty()) return kFalse;
    std::u16string path = folder_ + volume;
    DirectoryEntry e = FindEntry(path);
    // The search stops at the first folder holding a non-folder entry of that name.
    for (size_t k = 0; k < link_.volumeFolders.size() && (!e.found || e.folder); ++k) {
        path = link_.volumeFolders[k] + volume;
        e = FindEntry(path);
    }
    if (!e.found || e.folder) {
        // Returning kFalse tells the library there is no such volume.
        missingVolume_ = volume;
        return kFalse;
    }
    HResult error = kOk;
    ComRef in = OpenFileInStream(path, &error);
    if (!in) return error;
    current_ = std::move(e);
    totalSize_ += current_.size;
    if (current_.size != firstVolumeBytes_) volumesAllFull_ = false;
    *stream = in.Detach();
    return kOk;
}

}  // namespace containers::archive
