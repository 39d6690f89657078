#include "image/build/image_save.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/paths.h"
#include "image/build/composed_image.h"
#include "image/sheets/cue_writer.h"
#include "image/sectors/format_table.h"
#include "image/build/image_build.h"
#include "image/build/mixed_mode_tracks.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/document/item_tree.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace image {
namespace {

constexpr uint64_t kWritebackStep = uint64_t(8) << 20;

// The saved file and the descriptor the sector writers write through: a
// duplicate of the temporary's own, so closing it reports a delayed write
// failure while the temporary stays ready for its rename.
foundation::FileHandle OpenStagedOutput(platform::StagedFile& staged, std::u16string_view path) {
    if (!staged.Begin(path, {.durable = true})) return nullptr;
    const int fd = ::fcntl(staged.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        platform::SetLastErrorFromErrno();
        return nullptr;
    }
    foundation::FileHandle file = platform::FileFromDescriptor(fd);
    // The commit flushes the file to disk: its writing starts while the
    // image is still being made instead of all of it at the end.
    platform::FileStartWritebackBehind(file, kWritebackStep);
    return file;
}

void ShowSaveFailure(std::u16string_view path, std::u16string_view text) {
    if (text.empty()) {
        foundation::ShowLastError(path);
        return;
    }
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), std::u16string(text)),
                              foundation::kMbIconStop);
}

// Names and records, sector allocation, path tables, then every sector to
// the document's output; laterBytes are written after them by the caller (the
// progress counts them in its total). False when a pass failed
// (OperationStatus says why).
bool RunBuildPasses(const ImageContext& ctx, SaveRequest& req, ImageBuild& build, foundation::ProgressCallbacks* progress,
                    LayoutError& layoutError, int64_t laterBytes = 0, int32_t sessionStart = -1) {
    WriterArguments args{req, progress};
    // ISO 9660 records hold 32-bit sizes: a file of 4 GiB or more (one read
    // from an image that spread it over several extents) is written by UDF alone.
    build.choices = req.imageChoices;
    ApplyLargeFileRule(ctx, *build.choices);
    if (PrepareTreeForWrite(ctx, *build.choices, build.iso, progress, &layoutError) != 1) {
        if (layoutError == LayoutError::Cancelled) foundation::OperationStatus = foundation::kStatusCancelled;
        return false;
    }
    if (BuildImageLayout(ctx, build, progress, sessionStart) != 1 || LayoutDirectoryTrees(ctx, build) != 1)
        return false;
    req.imageSectors = ImageSectorsOf(build);
    if (laterBytes > 0 && progress && progress->SetTotal) {
        progress->SetTotal(SessionBytes(build) + laterBytes);
        build.progressTotalGiven = true;
    }
    return WriteImageContents(ctx, build, args) == 0;
}

}  // namespace

int SaveThroughWriter(const ImageContext& ctx, SaveRequest& req, std::u16string_view path, int32_t outputFormat,
                      const std::function<bool(ImageBuild&)>& createWriter, foundation::ProgressCallbacks* progress) {
    foundation::ResetOperationStatus();
    auto failed = [&](std::u16string_view text) {
        if (foundation::OperationStatus.load() == foundation::kStatusCancelled) return 0;
        if (foundation::OperationStatus.load() == foundation::kStatusNone)
            foundation::OperationStatus = foundation::kStatusFailed;
        if (!text.empty()) foundation::SetLastErrorText(text);
        foundation::ShowLastError(path);
        return -1;
    };
    req.outputFormat = outputFormat;
    ImageBuild build;
    LayoutError layoutError = LayoutError::None;
    build.choices = req.imageChoices;
    ApplyLargeFileRule(ctx, *build.choices);
    if (PrepareTreeForWrite(ctx, *build.choices, build.iso, progress, &layoutError) != 1) {
        if (layoutError == LayoutError::Cancelled) foundation::OperationStatus = foundation::kStatusCancelled;
        return failed(LayoutErrorText(layoutError));
    }
    if (BuildImageLayout(ctx, build, progress, -1) != 1 || LayoutDirectoryTrees(ctx, build) != 1) return failed({});
    req.imageSectors = ImageSectorsOf(build);
    if (!createWriter(build)) return failed({});
    WriterArguments args{req, progress};
    if (WriteImageContents(ctx, build, args) != 0) return failed({});
    return 1;
}

int SaveImageFile(const ImageContext& ctx, SaveRequest& req, std::u16string_view path, int32_t outputFormat,
                  foundation::ProgressCallbacks* progress) {
    foundation::ResetOperationStatus();
    foundation::SetLastErrorText(std::nullopt);
    const ImageFormatRow* row = GetImageFormatRow(outputFormat);
    if (row == nullptr || row->writer == nullptr) {
        platform::SetLastError(platform::kErrorNotSupported);
        foundation::OperationStatus = foundation::kStatusFailed;
        ShowSaveFailure(path, {});
        return -1;
    }
    // Video tracks the save cannot read would leave a raw image holding the
    // data track only, while its sheet named the video tracks: refused.
    if (outputFormat == format_code::kBin && ctx.videoCdKind != 0 && ctx.trackList != nullptr &&
        ctx.trackList->trackCount > 1 && !VideoCdTracksWritable(ctx)) {
        foundation::OperationStatus = foundation::kStatusFailed;
        ShowSaveFailure(path, u"The video tracks of this Video CD cannot be written to an image file yet.");
        return -1;
    }
    // An audio CD's raw image is its tracks alone: there is no data track to
    // build (the save refuses every other type for it).
    const bool audioOnly = outputFormat == format_code::kBin && OnlyAudioTracks(ctx);
    platform::StagedFile staged;
    foundation::FileHandle file = OpenStagedOutput(staged, path);
    if (!file) {
        foundation::OperationStatus = foundation::kStatusCannotCreate;
        ShowSaveFailure(path, {});
        return -1;
    }

    req.outputFormat = outputFormat;
    req.outputHandle.reset(file);
    req.writingPath = platform::Utf8ToUtf16(staged.TemporaryPathUtf8());
    req.bytesWritten = 0;

    ImageBuild build;
    LayoutError layoutError = LayoutError::None;
    // The music of an audio or mixed-mode disc is written after the data
    // track, and counted in the save's total with it.
    const int64_t audioBytes = outputFormat == format_code::kBin ? AudioTrackFrameBytes(ctx) : 0;
    if (audioOnly && progress && progress->SetTotal) progress->SetTotal(audioBytes);
    bool ok = audioOnly || RunBuildPasses(ctx, req, build, progress, layoutError, audioBytes);
    // The video tracks of a Video CD are no part of the build; a raw save
    // copies them after the data track so the image and its sheet agree.
    if (ok && outputFormat == format_code::kBin && req.bytesWritten % 2352 == 0 &&
        WriteVideoCdTrackFrames(ctx, req, req.bytesWritten / 2352, progress) == 0)
        ok = false;
    // The music of a mixed-mode disc follows the new data track.
    const int64_t dataEnd = req.bytesWritten / 2352;
    std::vector<int32_t> audioStarts;
    if (ok && outputFormat == format_code::kBin && req.bytesWritten % 2352 == 0 &&
        WriteAudioTrackFrames(ctx, req, dataEnd, progress, audioStarts) == 0)
        ok = false;
    const bool closed = platform::FileClose(req.outputHandle.release());
    ok = ok && closed;
    req.writingPath.clear();
    FreeImageWriter(req);

    // A BIN image is of no use without its sheet: the sheet is written
    // before either takes its name, and a sheet that could not be written
    // (the CUE writer has said why) makes the save a failure that leaves the
    // earlier pair as it was.
    const SheetOverwrite sheetAnswer = req.companionsAgreed ? SheetOverwrite::Agreed : SheetOverwrite::Ask;
    platform::StagedFile sheet;
    if (ok && outputFormat == format_code::kBin) {
        const int sheetWritten =
            !audioStarts.empty()
                ? WriteMovedTracksCueSheet(std::u16string(path), ctx, dataEnd, audioStarts, sheetAnswer, &sheet)
                : WriteRawImageCueSheet(std::u16string(path), ctx, sheetAnswer, &sheet);
        if (sheetWritten != 0) {
            staged.Abandon();
            foundation::OperationStatus = foundation::kStatusFailed;
            return -1;
        }
    }
    // Flushed to disk, given the mode and group of the file it replaces, and
    // renamed: an image and its sheet as one set, so a termination signal
    // finds the earlier pair or the new one.
    bool commitFailed = false;
    platform::StagedFile* const pair[] = {&staged, &sheet};
    if (ok && !(sheet.Active() ? platform::CommitStagedSet(pair) : staged.Commit())) {
        // A BIN whose pair cannot take its names is a sheet not written, as
        // a sheet that could not be made is.
        foundation::OperationStatus =
            outputFormat == format_code::kBin ? foundation::kStatusFailed : foundation::kStatusWriteFailed;
        ok = false;
        commitFailed = true;
    }
    if (!ok) {
        staged.Abandon();
        sheet.Abandon();
        const int32_t status = foundation::OperationStatus.load();
        if (status == foundation::kStatusCancelled) return 0;
        if (status == foundation::kStatusNone) foundation::OperationStatus = foundation::kStatusFailed;
        // The writer and the file readers have already shown their errors.
        if (layoutError != LayoutError::None) ShowSaveFailure(path, LayoutErrorText(layoutError));
        else if (!foundation::GetLastErrorTextOverride().empty() || status == foundation::kStatusCannotCreate ||
                 !closed || commitFailed)
            ShowSaveFailure(path, {});
        return -1;
    }
    return 1;
}

void PrepareVideoCdProjectForSave(ImageContext& ctx, int32_t outputFormat) {
    if (outputFormat == format_code::kBin && IsVideoCdProject(ctx)) BuildVcdFileTree(ctx);
}

int SaveImageFile(ImageContext& ctx, std::u16string_view path, int32_t outputFormat,
                  foundation::ProgressCallbacks* progress) {
    PrepareVideoCdProjectForSave(ctx, outputFormat);
    SaveRequest req;
    TakeDocumentSettings(req, ctx);
    return SaveImageFile(ctx, req, path, outputFormat, progress);
}

int ComposeImage(ImageContext& ctx, foundation::ProgressCallbacks* progress) {
    foundation::ResetOperationStatus();
    foundation::SetLastErrorText(std::nullopt);
    ctx.composedRead = 0;
    // A project's video tracks are placed after the data track it will build.
    if (IsVideoCdProject(ctx)) BuildVcdFileTree(ctx);
    // The burn's own build: its sectors go to the composed image, not a file.
    SaveRequest req;
    TakeDocumentSettings(req, ctx);
    req.outputFormat = format_code::kIso;
    // The map starts where the session will: an appended session's sectors
    // are read by their disc addresses. The burn reads the start from the
    // document.
    ctx.composeOutput = 1;
    const int32_t sessionStart = SetSessionStartLba(&ctx);
    ctx.composeOutput = 0;
    req.composedImage.Attach(NewComposedImage(ctx, sessionStart), FreeComposedImage);
    if (!req.composedImage) {
        foundation::OperationStatus = foundation::kStatusOutOfMemory;
        return -1;
    }
    ImageBuild build;
    build.headMirrored = ctx.discHead.count > 0;
    build.composing = true;
    LayoutError layoutError = LayoutError::None;
    const bool ok = RunBuildPasses(ctx, req, build, progress, layoutError, 0, sessionStart);
    FreeImageWriter(req);
    if (!ok) {
        if (foundation::OperationStatus.load() == foundation::kStatusCancelled) return 0;
        // As a save does, the burn is told why its image could not be built
        // (the readers and writers have shown their own errors).
        if (layoutError != LayoutError::None) foundation::AppMessageBox(LayoutErrorText(layoutError), foundation::kMbIconStop);
        else if (!foundation::GetLastErrorTextOverride().empty())
            foundation::AppMessageBox(foundation::GetLastErrorTextOverride(), foundation::kMbIconStop);
        if (foundation::OperationStatus.load() == foundation::kStatusNone)
            foundation::OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    if (IsVideoCdProject(ctx) && int64_t(build.endSector) > ctx.trackList->tracks[0].length) {
        foundation::AppMessageBox(u"The files of the Video CD no longer fit before its first video track.",
                                  foundation::kMbIconStop);
        foundation::OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // What the burn of the composed image needs of the build.
    ctx.composedImage.Attach(req.composedImage.Release(), FreeComposedImage);
    ctx.sectorCount = ImageSectorsOf(build);
    ctx.descriptorAreaSectors = build.descriptorAreaSectors;
    ctx.udfWrittenDescriptors = std::move(req.udfWrittenDescriptors);
    ctx.composedRead = 1;
    return 1;
}

}  // namespace image
