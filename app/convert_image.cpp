#include "app/convert_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/document_password.h"
#include "app/output_choice.h"
#include "app/output_types.h"
#include "app/paused_volumes.h"
#include "app/save_engine.h"
#include "app/save_output.h"
#include "containers/daa/daa_container.h"
#include "containers/xdi/xdi_container.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/strings.h"
#include "foundation/work_folder.h"
#include "image/build/image_build.h"
#include "image/build/mixed_mode_tracks.h"
#include "image/detect/format_detect.h"
#include "image/document/pause_cancel.h"
#include "image/document/save_request.h"
#include "image/sectors/format_table.h"
#include "image/sectors/sector_io.h"
#include "image/sectors/sector_writers.h"
#include "image/sheets/cue_writer.h"
#include "image/sheets/track_list.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace app {
namespace {

namespace fc = image::format_code;
using foundation::OperationStatus;

constexpr int32_t kCopyPieceSectors = 64;

void Tell(std::u16string_view path, std::u16string_view text, uint32_t icon) {
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), std::u16string(text)), icon);
}

int32_t SourceSectors(const image::ImageContext& ctx) {
    return ctx.endSector;
}

// An unedited image of disc sectors read from its file: what it holds is
// its sectors, not only the files listed from them (an HFS+ volume beside the
// ISO 9660 one, boot records, anything the image build cannot write). A
// volume of a disk, an archive or a mountable archive holds files, and is
// written from them.
bool HasDiscSectors(const image::ImageContext& ctx) {
    if (ctx.discSource || !ctx.imageHandle || ctx.modified != 0 || ctx.fatState || ctx.ntfsState ||
        ctx.ext2State || ctx.wimState || ctx.marfsVolume || ctx.archiveLink || ctx.mzpDocument || ctx.composedRead)
        return false;
    const bool tableRow = ctx.formatCode >= 0 && ctx.formatCode < image::kImageFormatRowCount &&
                          ctx.formatCode != fc::kMzp;
    return (tableRow || image::IsRawScanFormat(ctx.formatCode)) && SourceSectors(ctx) > 0;
}

bool IsSectorFormat(int32_t format) {
    return format == fc::kIso || format == fc::kBin || format == fc::kDaa || format == fc::kXdi;
}

bool HasSeveralTracks(const image::ImageContext& ctx) {
    return ctx.mixedTracks || (ctx.trackList && ctx.trackList->trackCount > 1);
}

// Why the disc cannot be converted at all, or nothing: a disc of tracks
// (music, video, data and music, several sessions) is no image of one
// volume's sectors, and a project file no image.
std::u16string ConvertRefusal(const image::ImageContext& ctx) {
    if (ctx.videoCdKind != 0)
        return foundation::GetLangString(2410, u"This is a Video CD image file, and can not be converted.");
    if (ctx.formatCode == fc::kAudioCd || image::OnlyAudioTracks(ctx))
        return foundation::GetLangString(2420, u"This is an Audio CD image file, and can not be converted.");
    if (image::IsProjectFormat(ctx.formatCode)) return u"is a Haldrix project file, please choose a disc image file.";
    if (HasSeveralTracks(ctx)) return foundation::GetLangString(2430, u"This image file can not be converted.");
    return {};
}

// A copy into the source's own type changes nothing, unless it is an XDI
// image compressed again, or the copy is asked to become a program, volumes
// or an encrypted file.
bool NothingToConvert(const image::ImageContext& ctx, const image::SaveRequest& req, int32_t format) {
    return format == ctx.formatCode && format != fc::kXdi && req.selfExtracting == ctx.selfExtracting &&
           !req.splitOutput && req.encryptionWanted == 0;
}

// The copy's output of the request, given back whatever happens.
struct OutputFields {
    image::SaveRequest& req;
    ~OutputFields() {
        // The output set owns the files; the writers' handles go first.
        req.daaWriter.Reset();
        req.xdiWriter.Reset();
        image::FreeImageWriter(req);
        (void)req.outputHandle.release();
        req.writingPath.clear();
    }
};

bool CreateWriter(const image::ImageContext& ctx, image::SaveRequest& req, const SaveTarget& target,
                  SaveOutputSet& output) {
    switch (target.format) {
    case fc::kDaa: return containers::CreateDaaWriter(ctx, req, target.path, SaveVolumeOpener(req, output));
    case fc::kXdi:
        return containers::CreateXdiWriter(ctx, req, target.path,
                                           [&output](std::u16string_view path) { return output.OpenVolume(path); });
    default: {
        platform::FileHandle file = output.OpenVolume(target.path);
        if (!file) return false;
        req.outputHandle.reset(file);
        return true;
    }
    }
}

// Every sector of the source, in order, through the output format's sector
// writer: 1 copied, 0 cancelled, -1 failed (the user told why).
int CopySectors(const image::ImageContext& ctx, image::SaveRequest& req, const SaveTarget& target, SaveOutputSet& output,
                foundation::ProgressCallbacks* progress) {
    const int32_t total = SourceSectors(ctx);
    OutputFields restore{req};
    // The container writers size their tables by it and finish with its last sector.
    req.imageSectors = total;
    req.outputFormat = target.format;
    req.writingPath = target.path;
    req.bytesWritten = 0;
    req.outputEncrypted = false;
    foundation::SetLastErrorText(std::nullopt);
    if (!CreateWriter(ctx, req, target, output)) {
        if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = foundation::kStatusCannotCreate;
        foundation::ShowLastError(target.path);
        return -1;
    }
    if (progress) {
        if (progress->SetCurrentItem) progress->SetCurrentItem(target.path);
        if (progress->SetTotal) progress->SetTotal(int64_t(total) * 2048);
    }
    image::WriterArguments args{req, progress};
    std::vector<uint8_t> buffer(size_t(kCopyPieceSectors) * 2048);
    for (int32_t at = 0; at < total;) {
        if (image::WaitIfPaused(progress) == 0) return 0;
        const int32_t n = std::min(kCopyPieceSectors, total - at);
        // The reader and the writer tell the user of their own failures.
        if (image::ReadImageSectors(image::ReadingDocument(ctx), at, buffer.data(), n) != n ||
            image::WriteImageSectors(ctx, at, buffer.data(), n, args) != n) {
            if (OperationStatus.load() == foundation::kStatusCancelled) return 0;
            if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        }
        if (progress && progress->AddDone) progress->AddDone(int64_t(n) * 2048);
        at += n;
    }
    return 1;
}

// The sector copy of source as target: the output set and the writer, the
// files renamed over their names only when all is written, and the sheet of
// a BIN. 0 converted, -1 not.
int CopyImage(const image::ImageContext& source, image::SaveRequest& req, const SaveTarget& target, ConvertMode mode) {
    SaveOutputSet output(source, target.volumes);
    if (target.volumes) output.SetVolumeNamer(VolumeNamerOf(target));
    const int result = ConvertRunnerServices().RunConversion(
        mode, target.path, source,
        [&](foundation::ProgressCallbacks* progress) { return CopySectors(source, req, target, output, progress); });
    if (result != 1) {
        if (OperationStatus.load() == foundation::kStatusNone)
            OperationStatus = result == 0 ? foundation::kStatusCancelled : foundation::kStatusFailed;
        return -1;
    }
    // A BIN is of no use without its sheet, which the CUE writer reports;
    // the two take their names together.
    if (target.format == fc::kBin) {
        auto sheet = std::make_unique<platform::StagedFile>();
        if (image::WriteRawImageCueSheet(target.path, source,
                                         req.companionsAgreed ? image::SheetOverwrite::Agreed : image::SheetOverwrite::Ask,
                                         sheet.get()) != 0) {
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
        output.AddCompanion(std::move(sheet));
    }
    if (!output.Commit()) {
        OperationStatus = foundation::kStatusCannotCreate;
        foundation::ShowLastError(target.path);
        return -1;
    }
    TellIfProtectionDropped(source, req, target.format, target.volumes ? target.firstVolume : target.path);
    return 0;
}

}  // namespace

bool FormatTakesArchiveOptions(int32_t format) {
    return format == fc::kXdi || format == fc::kDaa || format == fc::kMzp;
}

int ConvertImageFile(image::ImageContext& source, std::u16string_view destination, int32_t format,
                     const ConvertOptions* options) {
    // The conversion's own settings; the source document keeps its own.
    image::SaveRequest req;
    image::TakeDocumentSettings(req, source);
    return ConvertImageFile(source, req, destination, format, options);
}

int ConvertImageFile(image::ImageContext& source, image::SaveRequest& req, std::u16string_view destination,
                     int32_t format, const ConvertOptions* options) {
    foundation::ResetOperationStatus();
    // What the name asks for, before a route is chosen: a program's name is a
    // program from every source, a sector copy too.
    const OutputChoice choice = ChooseOutput(source, destination, format, req.selfExtracting);
    req.selfExtracting = choice.selfExtracting;
    if (choice.archiveKind != 0) req.archiveKind = choice.archiveKind;
    const std::u16string& output = choice.path;
    format = choice.format;
    const int32_t named = format == -1 ? image::GetFormatByExtension(image::GetFileExtension(output)) : format;
    if (options) {
        const bool takes = FormatTakesArchiveOptions(named);
        req.splitOutput = takes && options->split;
        req.volumeSize = req.splitOutput ? options->volumeSize : 0;
        req.outputPassword.fill(0);
        req.writePassword.fill(0);
        const bool password = takes && !options->password.empty() &&
                              options->password.size() < req.writePassword.size();
        req.passwordEnabled = password;
        req.encryptionWanted = password;
        if (password) {
            std::memcpy(req.writePassword.data(), options->password.data(), options->password.size());
            req.outputPassword = req.writePassword;
        }
    }
    // A conversion never writes over its source, whatever the names say (a
    // set of volumes is judged with its volume names by the save target).
    FileIdentity destinationFile;
    const std::vector<FileIdentity> sources = DocumentFileIdentities(source);
    if (!req.splitOutput && IdentityOfPath(output, destinationFile) &&
        std::find(sources.begin(), sources.end(), destinationFile) != sources.end()) {
        Tell(output,
             foundation::GetLangString(2380, u"The source file name and destination file name can not be same."),
             foundation::kMbIconInformation);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // Never an image of another type under the name, and never a disc
    // copied into a file that cannot hold it: both before any work.
    if (const std::u16string refusal = OutputTypeRefusal(output, format); !refusal.empty()) {
        Tell(output, refusal, foundation::kMbIconStop);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    if (const std::u16string refusal = ConvertRefusal(source); !refusal.empty()) {
        Tell(source.imagePath, refusal, foundation::kMbIconStop);
        OperationStatus = foundation::kStatusCancelled;
        return -1;
    }
    // An image cut short holds less than its volume: a copy of it would be a
    // broken image under a good name.
    if (source.warningBits & foundation::image_warning::kUnexpectedEnd) {
        Tell(source.imagePath, foundation::LangString(foundation::kStrUnexpectedEnd), foundation::kMbIconStop);
        OperationStatus = foundation::kStatusImageReadError;
        return -1;
    }
    const int32_t chosen = named == -1 ? fc::kIso : named;
    const bool copy = HasDiscSectors(source) && IsSectorFormat(chosen) &&
                      !(req.splitOutput && (chosen == fc::kIso || chosen == fc::kBin));
    if (copy && NothingToConvert(source, req, chosen)) {
        std::u16string text = foundation::GetLangString(2440, u"The type of the source and destination image file is "
                                                              u"identical. No conversion is needed.");
        // A 2048-byte image of another file system (UDF alone, HFS) is an
        // ISO image by its sectors; the console's "-udf off" writes its files
        // as an ISO 9660 one.
        if (chosen == fc::kIso && !source.iso9660Present && foundation::ConsoleMode)
            text += u"\r\n\r\nThe image holds no ISO 9660 file system: convert it with -udf off to write its files "
                    u"as an ISO 9660 image.";
        Tell(source.imagePath, text, foundation::kMbIconInformation);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // A folder that cannot be made fails now, not after the whole image was
    // read and compressed.
    if (!foundation::CreateDirectoryPath(output)) {
        const size_t slash = output.find_last_of(u'/');
        foundation::ShowLastError(std::u16string_view(output).substr(0, slash == std::u16string::npos ? 0 : slash));
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    if (!copy) return SaveDocument(source, req, output, format, nullptr) == 0 ? 0 : -1;

    SaveTarget target;
    if (PrepareSaveTarget(source, req, output, chosen, target) == -1) return -1;
    // The user agrees before any existing file is replaced (each is replaced
    // only when the new one is complete): the sheet beside a BIN and every
    // volume too, all before the first sector is read.
    if (!AgreeToReplace(target, req)) {
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    return CopyImage(source, req, target, options ? options->mode : ConvertMode::Convert);
}

}  // namespace app
