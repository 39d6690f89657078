#include "cmdline/console_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/convert_image.h"
#include "app/document_lifecycle.h"
#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/output_types.h"
#include "app/save_engine.h"
#include "app/startup_state.h"
#include "cmdline/folder_listing.h"
#include "cmdline/switch_values.h"
#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_writer.h"
#include "foundation/console.h"
#include "foundation/destination_path.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/operation_status.h"
#include "foundation/run_outcome.h"
#include "foundation/sizes.h"
#include "image/build/add_disk_files.h"
#include "image/document/damage_note.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/save_request.h"
#include "image/iso/iso_files_on_demand.h"
#include "image/sheets/track_list.h"
#include "platform/format.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "vdrive/drive_options.h"
#include "vdrive/virtual_drives.h"

namespace cmdline {
namespace {

using foundation::ConsoleWrite;
using foundation::ConsoleWriteString;

// Closes the current document and opens the image in its place; false when it
// could not be opened (the open entry has said why).
bool OpenAsCurrentDocument(std::u16string_view path) {
    app::CloseDocument();
    image::ImageContext* ctx = app::OpenImageByPath(path, false, true, false);
    image::g_CurrentDocument = ctx;
    if (!ctx) return false;
    image::g_CurrentFolder = ctx->rootFolder;
    // A damaged image is still listed and extracted as far as it reads; the
    // user is told, as the window tells, and the command ends in failure.
    const uint32_t warnings = uint32_t(ctx->warningBits);
    if (warnings & (foundation::image_warning::kDirectoryError | foundation::image_warning::kUnexpectedEnd)) {
        const uint32_t id = (warnings & foundation::image_warning::kDirectoryError) ? foundation::kStrDirectoryError
                                                                                   : foundation::kStrUnexpectedEnd;
        foundation::NoteRunOutcome(foundation::RunOutcome::DoneWithDamage);
        ConsoleWrite(u"%s: %s\r\n", ShowableText(ctx->imagePath), foundation::LangString(id));
        if (!ctx->warningText.empty())
            ConsoleWrite(u"%s: %s\r\n", ShowableText(ctx->imagePath), ShowableText(ctx->warningText));
        foundation::NoteRunOutcomeTold(foundation::RunOutcome::DoneWithDamage);
    }
    return true;
}

// True when the open of the current document reported damage.
bool CurrentDocumentDamaged() {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    return ctx && image::DamageTold(*ctx);
}

char16_t DriveLetterOf(const CommandLineRequest& request) {
    return request.drive && !request.drive->empty() ? platform::ToUpperChar((*request.drive)[0]) : u'\0';
}

int RunListVirtualDrivesCommand() {
    const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
    if (drives.empty()) ConsoleWriteString(u"<No virtual drive>\r\n");
    for (const vdrive::VirtualDriveEntry& d : drives)
        ConsoleWrite(u"%s\r\n", ShowableText(vdrive::FormatDriveMenuText(d)));
    return 0;
}

// The lead-in, then what failed when there is more to say (a message the
// failure already showed is not said twice).
void WriteFailure(std::u16string_view leadIn, std::u16string_view reason) {
    if (reason.empty()) ConsoleWrite(u"%s\r\n", leadIn);
    else ConsoleWrite(u"%s\r\n\r\n%s\r\n", leadIn, ShowableText(reason, true));
}

int RunMountCommand(const CommandLineRequest& request) {
    const std::u16string path = MakeFullPath(request.imagePath.value_or(u""));
    std::u16string damage;
    if (vdrive::MountOnDriveLetter(DriveLetterOf(request), path, &damage)) {
        // Mounted as far as it reads; the damage is named, as the listing
        // names it, and the command ends in failure.
        if (!damage.empty()) {
            ConsoleWrite(u"%s: %s %s\r\n", ShowableText(path), vdrive::kMountedWithDamageText, ShowableText(damage));
            return -1;
        }
        ConsoleWriteString(u"Mount successfully.\r\n");
        return 0;
    }
    WriteFailure(u"Mount failed.", vdrive::DriveFailureText());
    return -1;
}

int RunUnmountCommand(const CommandLineRequest& request) {
    bool ok = true;
    std::u16string reasons;
    if (request.command == command_bit::kUnmountAll) {
        // Every drive is tried; one that stays mounted fails the command, and
        // each one that does is named.
        for (const vdrive::VirtualDriveEntry& d : vdrive::GetVirtualDriveList()) {
            if (vdrive::UnmountVirtualDrive(d.number)) continue;
            ok = false;
            const std::u16string why = vdrive::DriveFailureText();
            if (!why.empty()) reasons += (reasons.empty() ? u"" : u"\r\n") + why;
        }
    } else {
        ok = vdrive::UnmountDriveLetter(DriveLetterOf(request));
        if (!ok) reasons = vdrive::DriveFailureText();
    }
    if (ok) ConsoleWriteString(u"Unmount successfully.\r\n");
    else WriteFailure(u"Unmount failed.", reasons);
    return ok ? 0 : -1;
}

int RunSetDriveCountCommand(const CommandLineRequest& request) {
    if (vdrive::SetVirtualDriveCount(uint32_t(request.driveCount))) return 0;
    WriteFailure(platform::Format(u"The number of virtual drives cannot be set to %d.", request.driveCount),
                 vdrive::DriveFailureText());
    return -1;
}

int VirtualDriveCommand(const CommandLineRequest& request) {
    if (!vdrive::IsVirtualDriveAvailable(true)) return -1;
    switch (request.command) {
    case command_bit::kListDrives: return RunListVirtualDrivesCommand();
    case command_bit::kSetDriveCount: return RunSetDriveCountCommand(request);
    case command_bit::kMount: return RunMountCommand(request);
    case command_bit::kUnmount:
    case command_bit::kUnmountAll: return RunUnmountCommand(request);
    default: return vdrive::RestoreVirtualDrives() ? 0 : -1;
    }
}

// "-method" and "-OO": the level (L is the level + 1) and the options of
// the compressed-image writers, read when a writer starts. Without them every
// image the console writes would take the document's level, 0 for an ISO.
void ApplyWriterTunables(image::SaveRequest& req, const CompressedWriterTunables& t) {
    if (t.l >= 1) req.compressionLevel = std::clamp(t.l - 1, 0, 2);
    image::WriterTunables& w = req.tunables;
    if (t.c) w.compressTrailingBlock = true;
    if (t.e) w.trailingBlock = true;
    if (t.hOff) w.headerlessChunks = false;
    if (t.s > 0 && t.s <= int64_t{UINT32_MAX}) w.chunkSizeOverride = uint32_t(t.s);
    if (t.i >= 0) w.deflateVariant = t.i;
    // A and B: the widths of the chunk table's length and type fields.
    if (t.a >= 0) w.lengthBitsOverride = uint32_t(t.a);
    if (t.b >= 0) w.typeBitsOverride = t.b;
    // M, N and Z: what "DmFlags" bits 5, 11 and 8 ask of a DAA image.
    if (t.m) w.additiveMask = true;
    if (t.n) w.tableMask = true;
    if (t.z) w.deflateOnly = true;
}

// The save request of the switches: the document's own settings with what
// the switches ask of the written file. The comment and the file dates are
// the document's contents, and go into the document.
void BuildSaveRequest(image::SaveRequest& req, image::ImageContext& ctx, const CommandLineRequest& request) {
    image::TakeDocumentSettings(req, ctx);
    const ArchiveSettings& s = request.archive;
    req.splitOutput = s.split ? 1 : 0;
    req.volumeSize = s.split ? s.volumeSize : 0;
    req.passwordEnabled = s.passwordSet ? 1 : 0;
    req.outputPassword.fill(0);
    req.writePassword.fill(0);
    // Only "-setpassword" encrypts the output. An encrypted source would
    // otherwise have the save ask for a password of its own, take the one
    // "-password" gave for reading, and leave none for the source's data.
    req.encryptionWanted = 0;
    if (s.passwordSet) {
        // The DAA writer encrypts with the write copy: without it the output
        // would be written in the clear although a password was asked for.
        std::copy_n(s.password.begin(), std::min(s.password.size(), req.outputPassword.size() - 1),
                    req.outputPassword.begin());
        req.writePassword = req.outputPassword;
        req.encryptionWanted = 1;
    }
    if (s.comment) {
        ctx.archiveComment = *s.comment;
        ctx.archiveCommentPresent = s.comment->empty() ? 0 : 1;
    }
    if (request.outputType == kOutputArchive) req.archiveKind = request.archiveKind;
    ApplyWriterTunables(req, request.tunables);
    // "-file-datetime" dates every entry written, the files added after it
    // on the line too. An image is then written from its files, not copied
    // sector by sector, or the dates would never reach its records.
    if (request.fileDateTime != 0) {
        image::SetFolderTime(&ctx, ctx.rootFolder, request.fileDateTime, true);
        if (ctx.modified == 0) ctx.modified = 2;
    }
}

// The sector copy of "convert" as the console shows it: its line and the
// percentage of the sectors copied, finished at 100.
class ConsoleConvertRunner final : public app::IConvertRunnerServices {
public:
    int RunConversion(app::ConvertMode, std::u16string_view destination, const image::ImageContext& source,
                      const app::ConvertWork& work) override {
        if (!work) return -1;
        foundation::ProgressCallbacks& progress = ConsoleOperationProgress();
        uint64_t total = 0, done = 0;
        foundation::ConsoleProgressTitle(platform::Format(u"Converting from %s to %s", ShowableText(source.imagePath),
                                                          ShowableText(destination)));
        auto setTotal = std::move(progress.SetTotal);
        auto addDone = std::move(progress.AddDone);
        progress.SetTotal = [&total](int64_t bytes) { total = uint64_t(std::max<int64_t>(bytes, 0)); };
        progress.AddDone = [&total, &done](int64_t bytes) {
            done += uint64_t(std::max<int64_t>(bytes, 0));
            foundation::ConsoleProgressPercent(done, total);
        };
        const int result = work(&progress);
        progress.SetTotal = std::move(setTotal);
        progress.AddDone = std::move(addDone);
        if (result == 1) foundation::ConsoleProgressEnd();
        foundation::ConsoleWriteString(u"\r\n");
        return result;
    }
};

// A path argument ("-o", "-od") as a whole path: a file manager's "file://"
// address is its local path, a relative path the working folder's. Nothing
// (the reason written) when it names no place of this computer, such as
// another computer's address: it would otherwise become a folder "file:" or
// "http:" below the working folder.
std::optional<std::u16string> LocalPathArgument(std::u16string_view text) {
    const foundation::DestinationPath local =
        foundation::ResolveDestinationPath(text, foundation::DestinationSource::CommandLine);
    if (local.Taken()) return MakeFullPath(local.path);
    ConsoleWrite(u"%s: %s\r\n", ShowableText(text), local.refusal);
    return std::nullopt;
}

// The file a convert or create writes: the type's suffix added to a name
// without one. Empty, with the reason written, when the type cannot be
// written: refused before the source is read.
std::u16string OutputPathOf(const CommandLineRequest& request) {
    const std::optional<std::u16string> named = LocalPathArgument(*request.outputFile);
    if (!named) return {};
    const std::u16string output = app::WithOutputSuffix(*named, request.outputType, request.archiveKind);
    std::u16string refusal = app::OutputTypeRefusal(output, request.outputType, request.archiveKind);
    if (refusal.empty() && request.archive.passwordSet) refusal = app::PasswordRefusal(output, request.outputType);
    if (refusal.empty()) return output;
    ConsoleWrite(u"%s: %s\r\n", ShowableText(output), refusal);
    return {};
}

}  // namespace

foundation::ProgressCallbacks& ConsoleOperationProgress() {
    static foundation::ProgressCallbacks progress;
    return progress;
}

std::u16string MakeFullPath(std::u16string_view path) {
    if (!path.empty() && path.front() == u'/') return std::u16string(path);
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::u16string(path);
    std::u16string full = platform::Utf8ToUtf16(cwd);
    ::free(cwd);
    if (full.empty() || full.back() != u'/') full += u'/';
    return full + std::u16string(path);
}

static bool IsAudioCdRoot(const image::ImageContext& ctx, std::u16string_view itemPath) {
    if (ctx.formatCode != image::format_code::kAudioCd || !ctx.trackList || ctx.trackList->trackCount < 1) return false;
    return itemPath == u"/" || itemPath == u"\\" || itemPath.empty();
}

// An audio CD's root lists its tracks: it holds no files or folders.
int ListAudioTracks(const image::ImageContext& ctx) {
    ConsoleWrite(u"\r\n%s\r\n\r\n", u"Audio tracks (an audio CD holds no files; extract gives each track as a WAV file):");
    int64_t total = 0;
    for (int32_t i = 0; i < ctx.trackList->trackCount; ++i) {
        const image::TrackEntry& track = ctx.trackList->tracks[size_t(i)];
        const int64_t frames = std::max<int64_t>(track.length, 0);
        total += frames;
        ConsoleWrite(u"Track %02d    %02d:%02d:%02d    %s bytes\r\n", i + 1, int32_t(frames / (75 * 60)),
                     int32_t(frames / 75 % 60), int32_t(frames % 75), foundation::FormatThousands(uint64_t(frames) * 2352));
    }
    ConsoleWrite(u"%d Tracks  %s bytes\r\n", ctx.trackList->trackCount, foundation::FormatThousands(uint64_t(total) * 2352));
    return 0;
}

int RunListCommand(const CommandLineRequest& request) {
    // Only listed: an ISO tree keeps its files out until each folder is
    // listed, so a large image never holds all of them at once.
    {
        const image::IsoFilesOnDemandScope filesOnDemand;
        if (!OpenAsCurrentDocument(request.imagePath.value_or(u""))) return -1;
    }
    image::ImageContext* ctx = image::g_CurrentDocument;
    const std::u16string& itemPath = request.itemPath.value_or(u"/");
    if (IsAudioCdRoot(*ctx, itemPath)) return ListAudioTracks(*ctx);
    image::ImageFolder* folder = image::FindFolderByPath(ctx, ctx->rootFolder, itemPath);
    if (!folder) {
        ConsoleWrite(u"%s: %s\r\n", ShowableText(itemPath), u"The folder does not exist.");
        return -1;
    }
    ConsoleWriteString(u"\r\n");
    const bool recursive = (request.flags & kFlagRecursive) != 0;
    image::TreeStatistics listed;
    const bool whole = WriteFolderListing(ctx, folder, recursive, listed);
    if (recursive) {
        image::TreeStatistics stats;
        if (whole && folder == ctx->rootFolder) {
            stats = listed;
        } else {
            image::GetTreeStatistics(ctx, ctx->rootFolder, &stats, true);
            image::AddFilesLeftOut(*ctx, stats);
        }
        ConsoleWrite(u"%s\r\n\t%s\r\n", u"Total:", ListingCountsLine(stats));
    }
    return CurrentDocumentDamaged() ? -1 : 0;
}

int RunExtractCommand(const CommandLineRequest& request) {
    foundation::ResetOperationStatus();
    if (!request.outputFolder || request.outputFolder->empty()) {
        ConsoleWriteString(u"Please specify extract output directory.\r\n");
        return -1;
    }
    // Nothing is read before the folder is known to be one of this computer.
    const std::optional<std::u16string> folder = LocalPathArgument(*request.outputFolder);
    if (!folder) return -1;
    if (!OpenAsCurrentDocument(request.imagePath.value_or(u""))) return -1;
    image::ImageContext* ctx = image::g_CurrentDocument;
    const std::u16string& itemPath = request.itemPath.value_or(u"/");
    const std::u16string& destination = *folder;

    int result = -1;
    if (IsAudioCdRoot(*ctx, itemPath)) {
        // An audio CD holds tracks, not files: the root extracts every audio
        // track as a WAV file named from the track-name template.
        app::CExtractJob job(ctx, destination, ctx->rootFolder);
        for (int32_t i = 0; i < ctx->trackList->trackCount; ++i)
            if (ctx->trackList->tracks[size_t(i)].mode == image::track_mode::kAudio) job.AddTrack(i, 0);
        result = job.Run(&ConsoleOperationProgress());
    } else if (image::ImageFolder* folder = image::FindFolderByPath(ctx, ctx->rootFolder, itemPath)) {
        app::ExtractRequest job;
        job.destination = destination;
        if (folder == ctx->rootFolder) {
            job.allFiles = true;
            result = app::ExtractItems(ctx, folder, {}, job, &ConsoleOperationProgress());
        } else {
            result = app::ExtractItems(ctx, folder->parent, {folder->ownItem}, job, &ConsoleOperationProgress());
        }
    } else if (image::ImageItem* item = image::FindItemByPath(ctx, ctx->rootFolder, itemPath)) {
        app::ExtractRequest job;
        job.destination = destination;
        result = app::ExtractItems(ctx, item->parent, {item}, job, &ConsoleOperationProgress());
    } else {
        ConsoleWrite(u"Can not find the object: %s\r\n", ShowableText(itemPath));
        return -1;
    }
    ConsoleWriteString(u"\r\n");
    // A failure has told its file; a question left unanswered or a stop has
    // not, and says so here.
    if (result == 0 || foundation::OperationStatus == foundation::kStatusCancelled)
        ConsoleWriteString(u"Extraction cancelled.\r\n");
    return result == 1 && foundation::OperationStatus == 0 && !CurrentDocumentDamaged() ? 0 : -1;
}

int RunCreateCommand(const CommandLineRequest& request) {
    if (!request.outputFile || request.outputFile->empty()) {
        ConsoleWriteString(u"Please specify output file name.\r\n");
        return -1;
    }
    const std::u16string output = OutputPathOf(request);
    if (output.empty()) return -1;
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx) {
        ConsoleWriteString(u"There is no image to write: add files first.\r\n");
        return -1;
    }
    image::SaveRequest req;
    BuildSaveRequest(req, *ctx, request);
    return app::ConvertImageFile(*ctx, req, output, request.outputType, nullptr);
}

int RunConvertCommand(const CommandLineRequest& request) {
    if (!request.outputFile || request.outputFile->empty()) {
        ConsoleWriteString(u"Please specify output file name.\r\n");
        return -1;
    }
    const std::u16string output = OutputPathOf(request);
    if (output.empty()) return -1;
    if (!OpenAsCurrentDocument(request.imagePath.value_or(u""))) return -1;
    // A damaged image (the open has said how) is not written under a good
    // name, neither copied nor rebuilt from what could be read.
    if (CurrentDocumentDamaged()) return -1;
    image::ImageContext* ctx = image::g_CurrentDocument;
    // The image switches were read before this image was open.
    for (const auto& edit : request.documentEdits) edit(*ctx);
    image::SaveRequest req;
    BuildSaveRequest(req, *ctx, request);
    // Only "-setpassword" protects what convert writes; a protected source
    // written without it is told by the conversion itself.
    ConsoleConvertRunner runner;
    app::IConvertRunnerServices* const before = app::SetConvertRunnerServices(&runner);
    const int result = app::ConvertImageFile(*ctx, req, output, request.outputType, nullptr);
    app::SetConvertRunnerServices(before);
    return result;
}

int AddLocalPathToImage(std::u16string_view localPath, std::u16string_view folderText) {
    std::u16string folderPath(folderText);
    for (char16_t& c : folderPath)
        if (c == u'\\') c = u'/';
    if (folderPath.empty() || folderPath.front() != u'/') return 0;
    if (folderPath.size() > 1 && folderPath.back() == u'/') folderPath.pop_back();
    image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx || localPath.empty()) return 0;

    ctx->bulkAddMark = 1;
    bool created = false;
    image::ImageFolder* folder = image::FindFolderByPath(ctx, ctx->rootFolder, folderPath);
    if (!folder) {
        folder = image::CreateFolderPath(ctx, folderPath);
        created = folder != nullptr;
    }
    int result = 1;
    if (!folder) {
        result = 0;
    } else {
        const std::u16string full = MakeFullPath(localPath);
        ConsoleWrite(u"Adding %s ", ShowableText(full));
        struct stat st {};
        if (::stat(platform::Utf16ToUtf8(full).c_str(), &st) != 0) {
            ConsoleWrite(u"\r\nCan not find file or folder: %s\r\n", ShowableText(full));
            result = -1;
        } else {
            foundation::ResetOperationStatus();
            if (S_ISDIR(st.st_mode)) {
                image::AddDiskFolderContents(ctx, folder, full, folder->ownItem);
            } else {
                std::u16string name = full.substr(full.find_last_of(u'/') + 1);
                if (!image::AddDiskItem(ctx, folder, full, name)) foundation::OperationStatus = foundation::kStatusFailed;
            }
            if (foundation::OperationStatus != 0) {
                ConsoleWrite(u"\r\nCan not add: %s\r\n", ShowableText(full));
                result = -1;
            } else {
                ConsoleWriteString(u" done.\r\n");
            }
        }
    }
    ctx->bulkAddMark = 0;
    image::ClearNameHash(ctx, ctx->rootFolder);
    if (created || result == 1) ctx->modified = 2;
    return result;
}

bool ReadCommentFile(std::u16string_view path, size_t maxBytes, std::string& bytes) {
    const int fd = ::open(platform::Utf16ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bytes.clear();
    if (ok) {
        bytes.resize(std::min<uint64_t>(uint64_t(st.st_size), maxBytes));
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            at += size_t(n);
        }
        bytes.resize(at);
        const size_t nul = bytes.find('\0');
        if (nul != std::string::npos) bytes.resize(nul);
    }
    ::close(fd);
    return ok;
}

bool ShowComment(std::u16string_view imagePath) {
    if (!OpenAsCurrentDocument(imagePath)) return false;
    const image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx->archiveCommentPresent || ctx->archiveComment.empty()) return true;
    std::u16string text;
    platform::MultiByteToUtf16(platform::kCodePageAnsi, ctx->archiveComment, text);
    ConsoleWriteString(ShowableText(text, true));
    return true;
}

bool ExtractCommentToFile(std::u16string_view imagePath, std::u16string_view commentFile) {
    if (!OpenAsCurrentDocument(imagePath)) return false;
    const image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx->archiveCommentPresent || ctx->archiveComment.empty()) return true;
    // Written beside its name and renamed over it once complete.
    const std::u16string target = MakeFullPath(commentFile);
    platform::StagedFile file;
    const bool ok = file.Begin(target) && file.Write(ctx->archiveComment.data(), ctx->archiveComment.size()) &&
                    file.Commit();
    if (!ok) ConsoleWrite(u"Can't open file: %s\r\n", ShowableText(commentFile));
    return ok;
}

int DispatchConsoleCommand(const CommandLineRequest& request) {
    switch (request.command) {
    case command_bit::kListDrives:
    case command_bit::kSetDriveCount:
    case command_bit::kUnmountAll:
    case command_bit::kUnmount:
    case command_bit::kMount:
    case command_bit::kAutomount: return VirtualDriveCommand(request);
    case command_bit::kList: return RunListCommand(request);
    case command_bit::kExtract: return RunExtractCommand(request);
    case command_bit::kConvert: return RunConvertCommand(request);
    case command_bit::kHelp:
        // No pause after the text: what the program wrote stays in the pipe
        // for the front end after the program ends, and it reads to the end.
        PrintConsoleUsage();
        return 0;
    case command_bit::kCreate: return RunCreateCommand(request);
    case command_bit::kCreateLangFile:
        // The window program starts after the console run and ends once its
        // main window has been made.
        app::g_ExitAfterStartup = 1;
        return 0;
    default: return -1;
    }
}

}  // namespace cmdline
