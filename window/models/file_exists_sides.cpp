/*
 * Builds the two FileSide records the file-exists dialog shows. One is read from disk now and the
 * other is copied from the asker's description, both with sizes formatted by FileSizeText. The
 * subject's direction decides which of the two is the existing side.
 */
#include "window/models/file_exists_sides.h"

#include "foundation/dates.h"
#include "foundation/language.h"
#include "foundation/sizes.h"

namespace window::dialogs {
namespace {

FileSide DiskSide(const std::u16string& path) {
    FileSide side;
    side.name = path;
    foundation::FileStatus status;
    // Size and time stay empty (unknown) for an empty path, a failed stat or a directory. The time
    // also stays empty when the date conversion fails.
    if (!path.empty() && foundation::StatFileW(path, status) == 0 && !status.isDirectory) {
        side.size = FileSizeText(status.sizeBytes);
        uint8_t date[7] = {};
        if (foundation::UnixTimeToIsoRecordDate(status.modifiedTime, date))
            side.time = foundation::FormatRecordDateText(date);
    }
    return side;
}

FileSide ItemSide(const foundation::FileExistsSubject& subject) {
    FileSide side;
    side.name = subject.itemName;
    // The document's folder path, shown with "/" as every other path.
    for (char16_t& c : side.name)
        if (c == u'\\') c = u'/';
    // A negative item size means unknown and leaves the size text empty.
    if (subject.itemSize >= 0) side.size = FileSizeText(uint64_t(subject.itemSize));
    side.time = subject.itemTime;
    return side;
}

}  // namespace

std::u16string FileSizeText(uint64_t bytes) {
    return foundation::FormatSizeKbMb(bytes) + u" (" + foundation::FormatThousands(bytes) + u" " +
           foundation::GetLangString(1470, u"bytes") + u")";
}

FileExistsSides BuildFileExistsSides(const foundation::FileExistsSubject& subject) {
    FileExistsSides sides;
    // Direction 0 puts the document's item on the existing side; any other value puts the disk
    // file there.
    if (subject.direction == 0) {
        sides.existing = ItemSide(subject);
        sides.replacing = DiskSide(subject.diskPath);
    } else {
        sides.existing = DiskSide(subject.diskPath);
        sides.replacing = ItemSide(subject);
    }
    return sides;
}

}  // namespace window::dialogs
