#include "app/archive_writer.h"

#include <cstring>

#include "app/save_output.h"
#include "containers/archive/arc_create.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/zip_comment.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/detect/format_detect.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/text.h"

namespace app {
namespace {

std::u16string SavePassword(const image::SaveRequest& req) {
    const size_t n = ::strnlen(req.outputPassword.data(), req.outputPassword.size());
    if (n == 0) return {};
    std::u16string text;
    if (!platform::MultiByteToUtf16(platform::AnsiCodePage(), std::string_view(req.outputPassword.data(), n), text))
        text = platform::Utf8ToUtf16(std::string_view(req.outputPassword.data(), n));
    return text;
}

}  // namespace

std::u16string ArchiveVolumeName(std::u16string_view base, int32_t n) {
    return platform::Format(u"%s.%03d", std::u16string(base), int(n + 1));
}

int WriteArchiveDocument(SaveJob& request) {
    const image::ImageContext& ctx = request.ctx;
    const image::SaveRequest& req = request.save;
    containers::archive::CreateArchiveRequest create;
    create.archiveKind = req.archiveKind == 2 || image::GetFileExtension(request.path) == u"7z" ? 2 : 1;
    if (req.archiveKind == 1) create.archiveKind = 1;
    create.levelSetting = req.compressionLevel;
    create.password = SavePassword(req);
    request.save.outputEncrypted = !create.password.empty();
    create.progress = request.progress;
    // An archive whose names were encrypted keeps them so where the new one
    // can (a 7z with a password); elsewhere the user is told before the
    // names are written readable.
    const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(ctx);
    if (link && link->namesEncrypted) {
        create.encryptNames = true;
        if (create.archiveKind != 2 || create.password.empty())
            foundation::AppMessageBox(
                platform::Format(u"%s\r\n\r\nThe names of the files in the new archive will be readable without a "
                                 u"password: only a 7z archive with a password keeps its names encrypted.",
                                 request.path),
                foundation::kMbIconInformation);
    }
    SaveOutputSet& output = request.output;
    const std::u16string base = request.path;
    platform::FileHandle file = nullptr;
    if (req.splitOutput && req.volumeSize > 0) {
        // Higher-numbered volumes of an earlier set would be joined to this
        // one: the commit removes them once this set has taken its names.
        output.SetVolumeNamer([base](int32_t n) { return ArchiveVolumeName(base, n); });
        create.target = containers::archive::MakeVolumeTarget(
            uint64_t(req.volumeSize),
            [&output, &base](int32_t volume) {
                return output.OpenVolume(ArchiveVolumeName(base, volume));
            },
            ArchiveVolumeName(base, 0));
    } else {
        file = output.OpenVolume(base);
        if (!file) {
            // Told with the system's reason (a read-only file system, a folder
            // that cannot be made), as an image's or MZP's output is.
            foundation::ShowLastError(base);
            foundation::OperationStatus = foundation::kStatusCannotCreate;
            return -1;
        }
        create.target = containers::archive::MakeFileTarget(file, base);
    }
    int result = containers::archive::CreateArchive(ctx, create);
    // 7z archives have no comment; a ZIP file in one piece carries it at its end.
    if (result == 1 && file && create.archiveKind == 1 && ctx.archiveCommentPresent && !ctx.archiveComment.empty() &&
        !containers::archive::AppendZipComment(file, ctx.archiveComment)) {
        foundation::ShowLastError(base);
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        result = -1;
    }
    return result;
}

}  // namespace app
