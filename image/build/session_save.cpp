#include "image/build/session_save.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "image/build/image_build.h"
#include "image/document/image_context.h"
#include "image/document/pause_cancel.h"
#include "image/document/save_request.h"
#include "image/iso/append_session.h"
#include "image/iso/image_sessions.h"
#include "image/iso/iso_layout.h"
#include "image/iso/volume_descriptor.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace image {
namespace {

constexpr size_t kCopyStepBytes = size_t(4) << 20;
constexpr int32_t kSystemAreaSectors = 16;

bool WriteAll(platform::FileHandle file, uint64_t offset, const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const int64_t n = platform::FileWriteAt(file, offset, data, bytes);
        if (n <= 0) return false;
        offset += uint64_t(n);
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

uint64_t EarlierSessionBytes(const ImageContext& ctx) { return uint64_t(std::max<int64_t>(ctx.imageSize, 0)); }

// The earlier sessions, byte for byte: the new session refers to their files
// where they are. 1 done, 0 cancelled, -1 failed (OperationStatus says which
// side failed).
int CopyEarlierSessions(const ImageContext& ctx, const SaveRequest& req, platform::FileHandle out,
                        foundation::ProgressCallbacks* progress) {
    const uint64_t total = EarlierSessionBytes(ctx);
    std::vector<uint8_t> buffer(std::min<uint64_t>(kCopyStepBytes, std::max<uint64_t>(total, 1)));
    for (uint64_t at = 0; at < total;) {
        if (WaitIfPaused(progress) == 0) return 0;
        const size_t step = size_t(std::min<uint64_t>(buffer.size(), total - at));
        const int64_t got = platform::FileReadAtKeepPosition(ctx.imageHandle.get(), at, buffer.data(), step);
        if (got != int64_t(step)) {
            // Shorter than at its opening: the image changed under the document.
            if (got >= 0) platform::SetLastError(platform::kErrorHandleEof);
            foundation::OperationStatus = foundation::kStatusSourceReadFailed;
            return -1;
        }
        if (!WriteAll(out, at, buffer.data(), step)) {
            foundation::ShowLastError(req.writingPath);
            foundation::OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
        if (progress && progress->AddDone) progress->AddDone(int64_t(step));
        at += step;
    }
    return 1;
}

// The temporary's descriptor, duplicated: closing the writers' handle reports
// a delayed write failure while the temporary stays ready for its rename.
foundation::FileHandle OpenOutput(platform::StagedFile& staged, std::u16string_view path) {
    if (!staged.Begin(path, {.durable = true})) return nullptr;
    const int fd = ::fcntl(staged.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        platform::SetLastErrorFromErrno();
        return nullptr;
    }
    return platform::FileFromDescriptor(fd);
}

// The session's own descriptors give the session's size, the head's copy the
// whole image's: readers of images grown in place find each session from the
// one before it by that size. The head was captured as the session was
// written and keeps the whole size.
bool GiveSessionItsOwnSize(SaveRequest& req, const ImageBuild& build) {
    const uint32_t size = build.endSector - uint32_t(build.sessionStart);
    std::vector<int64_t> sectors{int64_t(build.primarySector)};
    if (build.jolietSector > 0) sectors.push_back(build.jolietSector);
    std::vector<uint8_t> sector(kIsoSectorBytes);
    for (const int64_t at : sectors) {
        const uint64_t offset = uint64_t(at) * kIsoSectorBytes;
        if (platform::FileReadAtKeepPosition(req.outputHandle.get(), offset, sector.data(), sector.size()) !=
            int64_t(sector.size()))
            return false;
        foundation::ByteWriter(sector.data(), sector.size()).Both32(vd::kVolumeSpaceSize, size);
        if (!WriteAll(req.outputHandle.get(), offset, sector.data(), sector.size())) return false;
    }
    return true;
}

// The head's system area belongs to the image, not to a session: a hybrid
// image keeps its boot record and partition table there, which the new
// session's empty system area must not replace.
bool KeepSystemArea(SaveRequest& req) {
    const size_t bytes = size_t(kSystemAreaSectors) * kIsoSectorBytes;
    if (req.headMirror.buffer.size() < bytes) return true;
    return platform::FileReadAtKeepPosition(req.outputHandle.get(), 0, req.headMirror.buffer.data(), bytes) ==
           int64_t(bytes);
}

// The new session, laid out from its start before anything is written (so
// that the save's whole size is known), and written after the copy.
bool LayoutSession(const ImageContext& ctx, SaveRequest& req, ImageBuild& build, foundation::ProgressCallbacks* progress,
                   LayoutError& layoutError) {
    if (LoadDiscHeadMirror(ctx, req.headMirror, HeadTarget::ImageFile, nullptr) != 1) {
        foundation::OperationStatus = foundation::kStatusOutOfMemory;
        return false;
    }
    build.choices = req.imageChoices;
    if (PrepareTreeForWrite(ctx, *build.choices, build.iso, progress, &layoutError) != 1) {
        if (layoutError == LayoutError::Cancelled) foundation::OperationStatus = foundation::kStatusCancelled;
        return false;
    }
    build.headMirrored = req.headMirror.count > 0;
    return BuildImageLayout(ctx, build, progress, ctx.nextWritableSector) == 1 && LayoutDirectoryTrees(ctx, build) == 1;
}

// The laid-out session written after the copy; its descriptors go to the
// head of the file as well.
bool WriteSession(const ImageContext& ctx, SaveRequest& req, ImageBuild& build, foundation::ProgressCallbacks* progress) {
    const WriterArguments args{req, progress};
    if (WriteImageContents(ctx, build, args) != 0) return false;
    if (!GiveSessionItsOwnSize(req, build)) {
        foundation::ShowLastError(req.writingPath);
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return false;
    }
    if (!KeepSystemArea(req)) {
        foundation::ShowLastError(req.writingPath);
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return false;
    }
    if (WriteDiscHeadMirror(ctx, req.headMirror, HeadTarget::ImageFile, req.outputHandle.get(), kSessionHeadSectors,
                            build.descriptorAreaSectors, {build.sessionStart, req.udfWrittenDescriptors}) != 1) {
        foundation::ShowLastError(req.writingPath);
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        return false;
    }
    return true;
}

}  // namespace

int SaveSessionToImageFile(const ImageContext& ctx, SaveRequest& req, std::u16string_view path,
                           foundation::ProgressCallbacks* progress) {
    foundation::ResetOperationStatus();
    foundation::SetLastErrorText(std::nullopt);
    const std::u16string target(path);
    // A failed write of the output has been shown where it failed.
    bool shown = false;
    auto failed = [&](std::u16string_view text) {
        const int32_t status = foundation::OperationStatus.load();
        if (status == foundation::kStatusCancelled) return 0;
        if (status == foundation::kStatusNone) foundation::OperationStatus = foundation::kStatusFailed;
        if (!text.empty()) {
            foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", target, std::u16string(text)),
                                      foundation::kMbIconStop);
        } else if (!shown) {
            foundation::ShowLastError(status == foundation::kStatusSourceReadFailed ? ctx.imagePath : target);
        }
        return -1;
    };
    if (!AppendsSessionToImage(ctx)) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return failed({});
    }
    if (ctx.earlierRockRidge)
        foundation::AppMessageBox(u"The new session names every file with Joliet; the Rock Ridge attributes of the "
                                  u"earlier sessions (modes, owners, links) are not carried into it.",
                                  foundation::kMbIconInformation);
    platform::StagedFile staged;
    foundation::FileHandle file = OpenOutput(staged, path);
    if (!file) {
        foundation::OperationStatus = foundation::kStatusCannotCreate;
        return failed({});
    }
    struct Restore {
        const ImageContext& ctx;
        SaveRequest& req;
        int32_t format;
        ~Restore() {
            req.outputFormat = format;
            req.writingPath.clear();
            // The mirror is this save's alone.
            req.headMirror = DiscHeadMirror{};
            FreeImageWriter(req);
        }
    } restore{ctx, req, req.outputFormat};
    req.outputFormat = format_code::kIso;
    req.outputHandle.reset(file);
    req.writingPath = platform::Utf8ToUtf16(staged.TemporaryPathUtf8());
    req.bytesWritten = 0;

    LayoutError layoutError = LayoutError::None;
    ImageBuild build;
    const bool laidOut = LayoutSession(ctx, req, build, progress, layoutError);
    int copied = -1;
    if (laidOut) {
        // One total for the whole save, the copy and the new session, so the
        // bar reaches its end only when both are written.
        if (progress && progress->SetTotal)
            progress->SetTotal(int64_t(EarlierSessionBytes(ctx)) + SessionBytes(build));
        build.progressTotalGiven = true;
        copied = CopyEarlierSessions(ctx, req, req.outputHandle.get(), progress);
    }
    bool ok = laidOut && copied == 1 && WriteSession(ctx, req, build, progress);
    if (copied == 0) foundation::OperationStatus = foundation::kStatusCancelled;
    shown = foundation::OperationStatus.load() == foundation::kStatusWriteFailed;
    const bool closed = platform::FileClose(req.outputHandle.release());
    ok = ok && closed;
    if (ok && !staged.Commit()) {
        foundation::OperationStatus = foundation::kStatusWriteFailed;
        ok = false;
    }
    if (!ok) {
        staged.Abandon();
        if (layoutError != LayoutError::None) return failed(LayoutErrorText(layoutError));
        // A file of an earlier session inside the head that the new
        // descriptors replace (the layout has said so in the burn log, which
        // a save does not show).
        if (foundation::OperationStatus.load() == foundation::kStatusSourceReadFailed && !laidOut)
            return failed(u"This imported disc has been written by other program. Haldrix can not append data to it.");
        return failed({});
    }
    return 1;
}

int SaveSessionToImageFile(const ImageContext& ctx, std::u16string_view path, foundation::ProgressCallbacks* progress) {
    SaveRequest req;
    TakeDocumentSettings(req, ctx);
    return SaveSessionToImageFile(ctx, req, path, progress);
}

}  // namespace image
