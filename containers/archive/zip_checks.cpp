/*
 * Re-reads a zip with its local headers' sizes patched to the central directory's when the two
 * disagree, and reports that disagreement along with any entries the library leaves out.
 * ReadZipByItsCentralDirectory fills the check with CheckZipLocalHeaders. When there are patches,
 * it reopens the archive through a patched stream, keeping that reading only if it lists no fewer
 * items. TellZipChecks then logs and notes damage from the check.
 */
#include "containers/archive/zip_checks.h"

#include <string>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/arc_streams.h"
#include "foundation/file_io.h"
#include "foundation/progress_log_services.h"
#include "image/document/damage_note.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {

bool ReadZipByItsCentralDirectory(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                                  const std::u16string& fileName, ZipLocalHeaderCheck& check) {
    // Applies only to a plain outer zip read straight from its file, with no pieces or patches
    // already in place; false means the check was not made.
    if (link.innerArchive || link.outerFormat < 0 || !link.pieces.empty() || !link.patches.empty() ||
        !platform::EqualsNoCase(host.formats[size_t(link.outerFormat)].name, u"zip"))
        return false;
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes) || !CheckZipLocalHeaders(file.get(), fileBytes, check))
        return false;
    // Even with nothing to patch, the filled check still serves TellZipChecks.
    if (check.patches.empty()) return true;
    HResult error = kOk;
    ComRef stream = OpenFileInStream(link.path, &error, {}, check.patches);
    ComRef again;
    int32_t format = -1;
    std::u16string defaultName;
    uint32_t before = 0;
    uint32_t after = 0;
    void* archive = link.outerArchive.get();
    TableOf<InArchiveVtbl>(archive).GetNumberOfItems(archive, &before);
    if (!stream ||
        OpenByType(host, {link.outerFormat}, stream.get(), fileName, callback, again, format, defaultName) != kOk ||
        again.Table<InArchiveVtbl>().GetNumberOfItems(again.get(), &after) != kOk || after < before) {
        if (again) again.Table<InArchiveVtbl>().Close(again.get());
        check.patches.clear();
        return true;
    }
    // The old reading is closed before the patched one replaces it, and the link keeps the patches
    // for later reads.
    link.outerArchive.Table<InArchiveVtbl>().Close(archive);
    link.outerArchive = std::move(again);
    link.patches = check.patches;
    return true;
}

void TellZipChecks(image::ImageContext& ctx, const ZipLocalHeaderCheck& check, bool checked, uint32_t listedCount) {
    if (check.mismatched > 0) {
        std::u16string text = u"The local header of \"" + check.firstName + u"\" (at byte " +
                              platform::Utf8ToUtf16(std::to_string(check.firstOffset)) +
                              u") gives other sizes than the central directory";
        if (check.mismatched > 1)
            text += u", and so do " + platform::Utf8ToUtf16(std::to_string(check.mismatched - 1)) + u" more";
        text += check.patches.empty() ? u"." : u": read with the central directory's sizes, as unzip reads it.";
        foundation::AddProgressLogLine(text);
        image::NoteDamage(ctx, std::move(text));
    }
    // A zip the library lists short of its central directory: the entries
    // it leaves out are not listed, and the user is told how many.
    if (checked && listedCount < check.entries) {
        std::u16string text = u"The archive library lists " + platform::Utf8ToUtf16(std::to_string(listedCount)) +
                              u" of the " + platform::Utf8ToUtf16(std::to_string(check.entries)) +
                              u" entries of the zip's central directory: the others are not listed.";
        foundation::AddProgressLogLine(text);
        image::NoteDamage(ctx, std::move(text));
    }
}

}  // namespace containers::archive
