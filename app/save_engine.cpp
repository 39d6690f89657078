#include "app/save_engine.h"

#include "app/name_change_notice.h"

#include <array>
#include <mutex>
#include <string.h>
#include <utility>
#include <vector>

#include "app/archive_writer.h"
#include "app/document_lifecycle.h"
#include "app/document_password.h"
#include "app/output_choice.h"
#include "app/output_types.h"
#include "app/save_output.h"
#include "app/volume_set_check.h"
#include "app/save_runner_services.h"
#include "containers/archive/arc_link.h"
#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_format.h"
#include "containers/xdi/xdi_container.h"
#include "filesystems/fat/fat_save.h"
#include "foundation/file_io.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "image/build/image_save.h"
#include "image/build/mixed_mode_tracks.h"
#include "image/build/session_save.h"
#include "image/detect/format_detect.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/document/item_tree.h"
#include "image/document/password_services.h"
#include "image/iso/image_sessions.h"
#include "image/iso/volume_texts.h"
#include "image/sectors/container_services.h"
#include "image/sectors/format_table.h"
#include "image/sheets/cue_writer.h"
#include "image/sheets/track_list.h"
#include "image/sectors/sector_io.h"
#include "image/sectors/sector_writers.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace app {
namespace {

using foundation::OperationStatus;
namespace fc = image::format_code;

constexpr uint32_t kMultiVolumeTargetText = 820;
constexpr int32_t kFormatSlots = 256;

std::atomic<int32_t> g_saveResult{-1};
std::atomic<bool> g_saveOverSource{false};
std::atomic<bool> g_savedSetAway{false};
std::mutex g_outputPathLock;
std::u16string g_currentOutputPath;
std::atomic<int32_t> g_savesRunning{0};

// Counts a save from its first question to its last rename.
struct SaveRunning {
    SaveRunning() { ++g_savesRunning; }
    ~SaveRunning() { --g_savesRunning; }
    SaveRunning(const SaveRunning&) = delete;
    SaveRunning& operator=(const SaveRunning&) = delete;
};

std::array<std::atomic<DocumentWriter>, kFormatSlots>& Writers() {
    static std::array<std::atomic<DocumentWriter>, kFormatSlots> writers{};
    return writers;
}

void SetOutputPath(std::u16string_view path) {
    std::lock_guard<std::mutex> guard(g_outputPathLock);
    g_currentOutputPath.assign(path.substr(0, 512));
}

void Tell(std::u16string_view path, std::u16string_view text, uint32_t icon = foundation::kMbIconStop) {
    foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), std::u16string(text)), icon);
}

// ISO and BIN, and the chunked containers whose sector writer is installed:
// the image build writes them beside the target and renames when complete.
int ImageBuildWriter(SaveJob& job) {
    // A multisession image grows by a session; every other type is built whole.
    if (job.format == fc::kIso && image::AppendsSessionToImage(job.ctx))
        return image::SaveSessionToImageFile(job.ctx, job.save, job.path, job.progress);
    return image::SaveImageFile(job.ctx, job.save, job.path, job.format, job.progress);
}

// A FAT disk image: the disk with the volume's edits, as the file it came from.
int FatDiskWriter(SaveJob& request) {
    return filesystems::SaveFatDiskImage(request.ctx, request.path) == 0 ? 1 : -1;
}

bool ContainerWriterInstalled(int32_t format) {
    const image::ContainerKind kind = format == fc::kDaa ? image::ContainerKind::Daa : image::ContainerKind::Xdi;
    return image::ContainerServices().ContainerWriter(kind) != nullptr;
}

int32_t SplitVolumeCount(const image::ImageContext& ctx, int64_t volumeSize) {
    image::TreeStatistics stats;
    if (ctx.rootFolder) image::GetTreeStatistics(&ctx, ctx.rootFolder, &stats, true);
    const int64_t sectors = stats.fileBytes / 2048 + 1;
    // Stored sectors of the containers take up to 2248 bytes with their headers.
    const int64_t bytes = sectors > INT64_MAX / 2248 ? INT64_MAX : sectors * 2248;
    const int64_t count = bytes / volumeSize + 1;
    return int32_t(std::min<int64_t>(count, kMaxVolumeCount + 1));
}

int32_t RefuseMultiVolumeTarget(std::u16string_view path) {
    Tell(path,
         foundation::GetLangString(kMultiVolumeTargetText, u"The source file or destination file is a multi-volume "
                                                           u"archive. You must save to a different file name."),
         foundation::kMbIconInformation);
    OperationStatus = foundation::kStatusFailed;
    return -1;
}

bool SameFile(std::u16string_view path, const std::vector<FileIdentity>& sources) {
    FileIdentity id;
    return IdentityOfPath(path, id) && std::find(sources.begin(), sources.end(), id) != sources.end();
}

// Every existing file the save to target replaces: the image and, for a BIN
// image, its sheet; for a set of volumes every file under one of the set's
// volume names, wherever the earlier set had gaps (the count this save
// writes is known only once it is written, and the commit removes what lies
// beyond it); for an archive in volumes, "name.001" onwards likewise.
std::vector<std::u16string> FilesReplacedBy(const SaveTarget& target, const image::SaveRequest& req) {
    std::vector<std::u16string> names;
    auto add = [&names](std::u16string name) {
        if (!name.empty() && platform::FileExists(name)) names.push_back(std::move(name));
    };
    SaveOutputSet::VolumeNamer namer = VolumeNamerOf(target);
    int32_t from = 1;
    if (target.format == fc::kArchive && req.splitOutput && req.volumeSize > 0) {
        // The archive's volumes carry numbers from the first: the name
        // itself is not written.
        const std::u16string base = target.path;
        namer = [base](int32_t n) { return ArchiveVolumeName(base, n); };
        from = 0;
    } else if (!target.volumes) {
        add(target.path);
        if (target.format == fc::kBin) add(image::CueSheetPathOf(target.path));
        return names;
    } else {
        add(target.firstVolume);
    }
    for (int32_t n = from; namer && n <= kMaxVolumeCount + 1; ++n) {
        std::u16string name = namer(n);
        // Past the last number the style can write.
        if (name.empty()) break;
        add(std::move(name));
    }
    return names;
}

}  // namespace

bool AgreeToReplace(std::span<const std::u16string> files) {
    for (const std::u16string& name : files)
        if (foundation::AskOverwriteFile(name) != 0) return false;
    return true;
}

bool AgreeToReplace(const SaveTarget& target, image::SaveRequest& req) {
    if (!AgreeToReplace(FilesReplacedBy(target, req))) return false;
    req.companionsAgreed = true;
    return true;
}

// Each container names its volumes itself; this follows them.
SaveOutputSet::VolumeNamer VolumeNamerOf(const SaveTarget& target) {
    const std::u16string first = target.firstVolume;
    const int32_t style = target.volumeNamingStyle;
    switch (target.format) {
    case fc::kDaa: return [first, style](int32_t n) { return containers::GetDaaVolumeName(first, n, style); };
    case fc::kXdi:
        return [first](int32_t n) { return containers::GetXdiPartName(first, uint32_t(n)).value_or(u""); };
    case fc::kMzp:
        return [first, style](int32_t n) {
            return containers::mzp::MzpVolumeNameAt(first, style, uint32_t(n)).value_or(u"");
        };
    default: return {};
    }
}

DocumentWriter GetDocumentWriter(int32_t format) {
    if (format >= 0 && format < kFormatSlots) {
        if (DocumentWriter installed = Writers()[size_t(format)].load()) return installed;
    }
    if (format == fc::kIso || format == fc::kBin) return ImageBuildWriter;
    if (format == fc::kDisk) return FatDiskWriter;
    if ((format == fc::kDaa || format == fc::kXdi) && ContainerWriterInstalled(format)) return ImageBuildWriter;
    return nullptr;
}

DocumentWriter SetDocumentWriter(int32_t format, DocumentWriter writer) {
    if (format < 0 || format >= kFormatSlots) return nullptr;
    return Writers()[size_t(format)].exchange(writer);
}

int32_t SaveResult() { return g_saveResult.load(); }
bool SavingOverSource() { return g_saveOverSource.load(); }
bool LastSaveLeftSetAway() { return g_saveResult.load() == 0 && g_savedSetAway.load(); }
std::u16string CurrentOutputPath() {
    std::lock_guard<std::mutex> guard(g_outputPathLock);
    return g_currentOutputPath;
}
bool SaveInProgress() { return g_savesRunning.load() > 0; }

int32_t PrepareSaveTarget(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view path,
                          int32_t format, SaveTarget& target) {
    target = SaveTarget{};
    int32_t chosen = format == -1 ? image::GetFormatByExtension(image::GetFileExtension(path)) : format;
    // A name the format table does not know: the user's name, an ISO image
    // inside; for a FAT volume the disk it lies on (".img", ".ima", none...),
    // as an ISO image is written only when its type is asked for.
    if (chosen == -1) chosen = ctx.fatState ? fc::kDisk : fc::kIso;
    const std::vector<FileIdentity> sources = DocumentFileIdentities(ctx);
    // A volume of the source found missing half-way would end the save with a
    // broken output: every volume must be at hand first, and skipping one is
    // not offered, as its bytes would be missing from what is written.
    if (OpenDocumentVolumesOrAsk(image::ReadingDocument(ctx), ctx.imagePath, false) != kVolumesReady) {
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    const bool splittable = chosen != fc::kArchive && chosen != fc::kDisk;
    if (req.splitOutput && splittable) {
        // No size ("Autodetect"): each volume fills its disk and the save
        // pauses after it for the next disk, so the count is not known here.
        const bool autodetect = req.volumeSize == kAutodetectVolumeBytes;
        if (autodetect) req.pauseAfterVolume = true;
        if (!autodetect && req.volumeSize < kMinVolumeBytes) {
            Tell(path, u"The volume size is too small: it must be at least 128K.", foundation::kMbIconInformation);
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
        const int32_t count = autodetect ? 1 : SplitVolumeCount(ctx, req.volumeSize);
        if (count > kMaxVolumeCount) {
            Tell(path, foundation::LangString(foundation::kStrTooManyVolumes), foundation::kMbIconInformation);
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
        target.volumes = true;
        target.volumeNamingStyle = count >= 100 ? 1 : 0;
        // The container writers number their volumes by the request's style.
        req.volumeNamingStyle = target.volumeNamingStyle;
        if (platform::EndsWithNoCase(path, u".xdi")) {
            target.format = fc::kXdi;
            target.path = containers::GetXdiFirstPartName(path);
            target.firstVolume = target.path;
        } else if (chosen == fc::kDaa) {
            // DAA keeps its own volumes; the writer names them from the path.
            target.format = fc::kDaa;
            target.path.assign(path);
            target.firstVolume = containers::GetDaaFirstVolumeName(path, target.volumeNamingStyle);
        } else {
            target.format = fc::kMzp;
            // The writer names each volume from the name the user gave.
            target.path.assign(path);
            target.firstVolume = containers::mzp::GetMzpVolumeName(path, target.volumeNamingStyle).value_or(target.path);
        }
        // A set of volumes never replaces a file the document reads.
        if (SameFile(target.firstVolume, sources) || SameFile(target.path, sources) || SameFile(path, sources))
            return RefuseMultiVolumeTarget(target.path);
        return target.format;
    }
    target.format = chosen;
    target.path.assign(path);
    target.overSource = SameFile(path, sources);
    // One volume of a set rewritten as a whole file would leave the others
    // behind it, joined to it by any reader of the set.
    if (target.overSource && IsReadFromVolumeSet(ctx)) return RefuseMultiVolumeTarget(target.path);
    return chosen;
}

int EnsureSavePassword(const image::ImageContext& ctx, image::SaveRequest& req) {
    if (req.encryptionWanted == 0 || req.writePassword[0] != 0) return 1;
    if (!ctx.archiveLink) {
        req.encryptionWanted = 0;
        req.writePassword.fill(0);
        return 1;
    }
    // The source's password (asked now unless its reading has asked it
    // already) reads the source, the reader keeping it, and encrypts this
    // save; the document stays as it was. The question names the document's
    // file; the answer goes to this save alone.
    std::array<char, image::kPasswordBytes> given = ctx.outputPassword;
    if (given[0] == 0) {
        // Asked by an earlier save: the link reads with it.
        std::string known = containers::archive::LinkPassword(ctx);
        std::copy_n(known.begin(), std::min(known.size(), given.size() - 1), given.begin());
        explicit_bzero(known.data(), known.size());
    }
    if (given[0] == 0) {
        image::ImageContext asking;
        asking.imagePath = ctx.imagePath;
        asking.formatCode = ctx.formatCode;
        const bool answered = image::AskPassword(&asking, nullptr);
        given = asking.outputPassword;
        explicit_bzero(asking.outputPassword.data(), asking.outputPassword.size());
        if (!answered) return 0;
    }
    given.back() = 0;
    req.outputPassword = given;
    req.writePassword = given;
    containers::archive::GiveLinkThePassword(ctx, std::string_view(given.data()));
    explicit_bzero(given.data(), given.size());
    return 1;
}

int SaveDocument(const image::ImageContext& ctx, image::SaveRequest& req, std::u16string_view path, int32_t format,
                 foundation::ProgressCallbacks* progress) {
    const SaveRunning running;
    req.savedPath.clear();
    g_saveResult = -1;
    g_saveOverSource = false;
    g_savedSetAway = false;
    g_SuppressNameNotice = false;
    foundation::ResetOperationStatus();
    req.writtenSize = 0;
    req.outputEncrypted = false;
    // A type we only read is refused before anything is asked or written:
    // never ISO bytes under the name of a sheet or another program's image.
    // A FAT volume's disk is written under the names disk images carry.
    const bool diskName = ctx.fatState && format == -1 && IsPlainDiskSuffix(image::GetFileExtension(path));
    if (const std::u16string refusal =
            diskName ? std::u16string() : OutputTypeRefusal(path, format, format == fc::kArchive ? req.archiveKind : 0);
        !refusal.empty()) {
        Tell(path, refusal);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // An audio CD holds tracks, not files: only a raw image keeps them, and
    // any other type would fail half-way blaming its path table.
    if (image::OnlyAudioTracks(ctx)) {
        const int32_t chosen = format == -1 ? image::GetFormatByExtension(image::GetFileExtension(path)) : format;
        if (chosen != fc::kBin) {
            Tell(path, u"This is an audio CD: it holds tracks, not files, so there is nothing to write as this type "
                       u"of image. Save it as a BIN image (.bin) with its sheet, which keeps every track, or extract "
                       u"its tracks as WAV files.");
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
    }
    // A Video CD's video tracks are Mode 2 frames after its data track: an
    // image of any other type would hold the data track alone.
    if (ctx.videoCdKind != 0 && ctx.trackList != nullptr && ctx.trackList->trackCount > 1) {
        const int32_t chosen = format == -1 ? image::GetFormatByExtension(image::GetFileExtension(path)) : format;
        if (chosen != fc::kBin) {
            Tell(path, u"This is a Video CD: only a BIN image (.bin) with its sheet keeps its video tracks.");
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
    }
    // Nothing is written without the password an encrypted source needs.
    if (EnsureSavePassword(ctx, req) == 0) {
        OperationStatus = foundation::kStatusCancelled;
        return -1;
    }

    // What the name asks for: an archive of the kind its name gives, and a
    // program's name gets a program.
    const OutputChoice choice = ChooseOutput(ctx, path, format, req.selfExtracting);
    if (choice.archiveKind != 0) req.archiveKind = choice.archiveKind;
    format = choice.format;
    const std::u16string& named = choice.path;
    req.selfExtracting = choice.selfExtracting;

    SaveTarget target;
    const int32_t asked = format == -1 ? image::GetFormatByExtension(image::GetFileExtension(named)) : format;
    if (PrepareSaveTarget(ctx, req, named, format, target) == -1) return -1;
    // Only the containers are written in volumes: an image asked for in
    // volumes becomes a mountable archive, and the user is told so.
    if (target.volumes && target.format == fc::kMzp && asked != fc::kMzp) {
        std::u16string names = target.firstVolume;
        if (const auto second = containers::mzp::MzpVolumeNameAt(target.firstVolume, target.volumeNamingStyle, 1))
            names += u", " + *second + u", ...";
        foundation::AppMessageBox(
            platform::Format(u"An image is not split: the volumes are written as a mountable archive (MZP): %s", names),
            foundation::kMbIconInformation);
    }
    // A disk that cannot be written back is refused before anything is asked.
    if (target.format == fc::kDisk) {
        if (const std::u16string refusal = filesystems::FatDiskSaveRefusal(ctx); !refusal.empty()) {
            Tell(target.path, refusal);
            OperationStatus = foundation::kStatusFailed;
            return -1;
        }
    }
    DocumentWriter writer = GetDocumentWriter(target.format);
    if (!writer) {
        // Never an image of another format under this name.
        Tell(target.path, u"Files of this format cannot be written yet.");
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    // The user agrees before an existing file is replaced (it is replaced only
    // when the new one is complete), for every file of the save before any is
    // written: a "No" to the last leaves the first as it was too.
    if (!AgreeToReplace(target, req)) {
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    SetOutputPath(target.path);
    g_saveOverSource = target.overSource;
    const bool fromArchive = ctx.formatCode == fc::kArchive || ctx.formatCode == fc::kMzp;
    if (fromArchive && (target.format == fc::kIso || target.format == fc::kBin)) {
        // The image carries a new image's texts, except those the user typed
        // for it (the save sheet's ISO pages).
        image::VolumeTextSet texts = image::NewImageVolumeTexts(fc::kIso);
        if (ctx.volumeFieldsChanged)
            for (size_t i = 0; i < texts.size(); ++i)
                if (!ctx.volumeTexts[i].empty()) texts[i] = ctx.volumeTexts[i];
        req.volumeTexts = std::move(texts);
    }

    int result = -1;
    std::u16string saved = target.volumes ? target.firstVolume : target.path;
    bool setAway = false;
    {
        SaveOutputSet output(ctx, target.volumes);
        if (target.volumes) output.SetVolumeNamer(VolumeNamerOf(target));
        SaveJob job{ctx, req, target.format, target.path, output, progress};
        // The writer runs unlocked: the archive readers take the document's
        // lock themselves while they read an item for it.
        result = progress == nullptr ? SaveRunnerServices().RunWriter(writer, job) : writer(job);
        if (result == 1 && output.VolumeCount() > 0 && !output.Commit()) {
            OperationStatus = foundation::kStatusCannotCreate;
            foundation::ShowLastError(target.path);
            result = -1;
        }
        if (result == 1 && output.VolumeCount() > 0) {
            // A set is known by its first volume, the file a reader opens it
            // from (an archive's first volume carries a number after its name).
            if (!target.volumes) saved = output.FinalPath(0);
            setAway = (target.volumes || output.VolumeCount() > 1) && !output.WholeUnderItsNames();
        }
        // An uncommitted set removes every file it began.
    }
    g_saveOverSource = false;
    if (result != 1) {
        if (OperationStatus.load() == foundation::kStatusNone)
            OperationStatus = result == 0 ? foundation::kStatusCancelled : foundation::kStatusFailed;
        return -1;
    }
    req.savedPath = std::move(saved);
    g_savedSetAway = setAway;
    g_saveResult = 0;
    TellIfProtectionDropped(ctx, req, target.format, req.savedPath);
    return 0;
}

void AdoptSavedFile(image::ImageContext& ctx, const image::SaveRequest& req) {
    if (req.savedPath.empty()) return;
    ctx.documentPath = req.savedPath;
    // The frame names the document after the file it now is.
    if (&ctx == image::g_CurrentDocument) {
        SetNewDocumentName(req.savedPath);
        DocumentWindowServices().UpdateTitle();
    }
}

int SaveDocument(image::ImageContext& ctx, std::u16string_view path, int32_t format,
                 foundation::ProgressCallbacks* progress) {
    image::SaveRequest req;
    image::TakeDocumentSettings(req, ctx);
    image::PrepareVideoCdProjectForSave(
        ctx, format == -1 ? image::GetFormatByExtension(image::GetFileExtension(path)) : format);
    const int result = SaveDocument(std::as_const(ctx), req, path, format, progress);
    if (result == 0) AdoptSavedFile(ctx, req);
    return result;
}

int SaveDocument(std::u16string_view path, int32_t format) {
    if (!image::g_CurrentDocument) return -1;
    return SaveDocument(*image::g_CurrentDocument, path, format, nullptr);
}

int PrepareDocumentForBurn(image::ImageContext& ctx) {
    g_saveResult = -1;
    g_savedSetAway = false;
    g_saveOverSource = false;
    g_SuppressNameNotice = false;
    ctx.burnPass = 1;
    const int composed = image::ComposeImage(ctx, nullptr);
    ctx.burnPass = 0;
    if (composed != 1) return -1;
    ctx.nextSessionStart = ctx.sectorCount;
    g_saveResult = 0;
    return 0;
}

bool CanUpdateInPlace(const image::ImageContext& ctx) {
    if (ctx.formatCode != fc::kIso && ctx.formatCode != fc::kBin) return false;
    const image::ImageFormatRow* row = image::GetImageFormatRow(ctx.formatCode);
    return row && row->writer && ctx.sectorSize == row->sectorSize && ctx.userDataOffset == row->userDataOffset &&
           ctx.dataOffset == row->dataOffset && ctx.udfFlag == 0 && ctx.udfPresent == 0 && ctx.videoCdKind == 0 &&
           ctx.multiSession == 0 && ctx.composedRead == 0 && ctx.discSource == 0 && ctx.preloadedHead.empty() &&
           ctx.primaryDescriptorSector > 0 && ctx.imageHandle;
}

int UpdateImageInPlace(image::ImageContext& ctx, std::u16string_view path) {
    const SaveRunning running;
    g_savedSetAway = false;
    foundation::ResetOperationStatus();
    SetOutputPath(path);
    if (!CanUpdateInPlace(ctx)) return -1;
    // The file at the path must be the one the document reads.
    FileIdentity id;
    if (!IdentityOfPath(path, id) || DocumentFileIdentities(ctx).empty() || DocumentFileIdentities(ctx)[0] != id) {
        platform::SetLastError(platform::kErrorFileNotFound);
        foundation::ShowLastError(path);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    foundation::UniqueFile writable(foundation::OpenFileReadWrite(path));
    if (!writable) {
        foundation::ShowLastError(path);
        OperationStatus = foundation::kStatusFailed;
        return -1;
    }
    struct Descriptor {
        int32_t sector;
        bool wide;
        std::array<uint8_t, 2048>* copy;
    };
    std::vector<Descriptor> descriptors{{ctx.primaryDescriptorSector, false, &ctx.primaryDescriptor}};
    if (ctx.jolietDescriptorSector > 0) descriptors.push_back({ctx.jolietDescriptorSector, true, &ctx.jolietDescriptor});

    std::vector<std::array<uint8_t, 2048>> patched(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        if (image::ReadImageSectors(ctx, descriptors[i].sector, patched[i].data(), 1) != 1) {
            if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = foundation::kStatusImageReadError;
            return -1;
        }
        // Every text the user changed (the label, the More Labels fields);
        // a text that reads as the document has it keeps its bytes.
        const image::DescriptorBytes read(patched[i].data(), 2048);
        const image::VolumeTexts onDisc =
            descriptors[i].wide ? image::DecodeJolietVolumeTexts(read) : image::DecodePrimaryVolumeTexts(read);
        for (int kind = 0; kind < image::kVolumeTextKinds; ++kind) {
            const std::u16string text = image::GetVolumeField(ctx, kind);
            if (text == onDisc[size_t(kind)]) continue;
            const image::VolumeTextField field = image::VolumeTextFieldOf(kind);
            std::span<uint8_t> bytes(patched[i].data() + field.offset, field.length);
            if (descriptors[i].wide) image::PutVolumeTextW(bytes, text);
            else image::PutVolumeTextA(bytes, text);
        }
    }

    image::SaveRequest req;
    req.outputFormat = ctx.formatCode;
    req.outputHandle = std::move(writable);
    req.writingPath.assign(path);
    bool ok = true;
    image::WriterArguments args{req};
    for (size_t i = 0; i < descriptors.size() && ok; ++i)
        ok = image::WriteImageSectors(ctx, descriptors[i].sector, patched[i].data(), 1, args) == 1;
    if (ok && !platform::FileFlush(req.outputHandle.get())) {
        foundation::ShowLastError(path);
        OperationStatus = foundation::kStatusWriteFailed;
        ok = false;
    }
    const bool closed = platform::FileClose(req.outputHandle.release());
    req.writingPath.clear();
    if (!ok || !closed) {
        if (OperationStatus.load() == foundation::kStatusNone) OperationStatus = foundation::kStatusWriteFailed;
        return -1;
    }
    for (size_t i = 0; i < descriptors.size(); ++i) *descriptors[i].copy = patched[i];
    ctx.documentPath.assign(path);
    return 0;
}

}  // namespace app
