// Document lifecycle: constructors of new documents, the open of an image file,
// freeing, the current document and the capability query.

#include "image/document/document.h"

#include <ctime>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "image/document/current_document.h"
#include "foundation/prompt_services.h"
#include "foundation/dates.h"
#include "foundation/memory.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/settings.h"
#include "image/detect/format_detect_services.h"
#include "image/document/item_tree_internal.h"
#include "image/document/session_chooser_services.h"
#include "image/iso/iso_record_layout.h"
#include "image/document/open_reader_services.h"
#include "image/sheets/track_list.h"
#include "image/iso/volume_texts.h"

namespace image {
namespace {

// The record, or null when out of memory (also when a test injects the failure).
DocumentPtr AllocateDocument() {
    // The injected failure is checked before allocating, so tests reach every caller's
    // out-of-memory path; a real std::bad_alloc gives the same null.
    if (foundation::AllocationShouldFail()) return nullptr;
    try {
        // The record moves from the default deleter to DocumentPtr, whose deleter runs
        // FreeImageDocument, so a record dropped on any later early return releases what it
        // already owns.
        return DocumentPtr(std::make_unique<ImageContext>().release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Copies a text into a field; false when out of memory.
bool CopyText(std::u16string& field, std::u16string_view text) {
    // As in AllocateDocument, an injected failure and a real bad_alloc from assign both give
    // false.
    if (foundation::AllocationShouldFail()) return false;
    try {
        field.assign(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The parts shared by the ISO, MZP and archive documents.
DocumentPtr NewTreeDocument(int32_t formatCode) {
    DocumentPtr ctx = AllocateDocument();
    if (!ctx) return nullptr;
    // One time value stamps creation, modification and the root record's date, so all three agree.
    int64_t now = OpenReaderServices().FixedTime();
    ctx->creationTime = now;
    ctx->modificationTime = now;
    // The date is written in place into the root directory record's dr::kDateBytes bytes at
    // dr::kDate.
    foundation::UnixTimeToIsoRecordDate(now, std::span<uint8_t>(ctx->rootDirectoryRecord).subspan(dr::kDate, dr::kDateBytes));
    ctx->newDocument = true;
    ctx->fileSpaceOptimisation = true;
    ctx->isoNameLimit = kIsoNameLimit;
    ctx->jolietNameLimit = kJolietNameLimit;
    ctx->formatCode = formatCode;
    ctx->compressionLevel = OpenReaderServices().CompressionLevel();
    // A value of -1 means no primary or Joliet descriptor sector is known yet.
    ctx->primaryDescriptorSector = -1;
    ctx->jolietDescriptorSector = -1;
    ctx->jolietLevel = 3;
    ctx->ownsTree = true;
    // Returning null here frees the partial record through DocumentPtr's deleter.
    if (CreateRootFolder(ctx.get()) != 0) return nullptr;
    OpenReaderServices().InitNewImageFields(*ctx, formatCode);
    // The next line sets the session start to 0 after the format-specific fields, so a new
    // document starts its session at sector 0 whatever InitNewImageFields set.
    ctx->sessionStartLba = 0;
    return ctx;
}

bool HasMacVolume(const ImageContext& ctx) { return ctx.hfsVolume || ctx.hfsPlusVolume; }

// Steps 11 to 14 of the open: read-only, tree decision, the tree, El Torito.
int BuildDocumentTree(ImageContext& ctx, bool buildTree) {
    // Xbox, Mac, Wii and drive-sourced documents become read-only before the tree decision, so the
    // Video CD rule below cannot force a tree on them.
    if (ctx.xboxVolume || HasMacVolume(ctx) || ctx.wiiDisc || ctx.discSource) ctx.readOnly = true;
    // For example, a Video CD opened without a tree and not read-only gets a tree anyway, and the
    // document owns it.
    if (ctx.videoCdKind != 0 && !buildTree && !ctx.readOnly) {
        buildTree = true;
        ctx.ownsTree = true;
    }
    if (buildTree) {
        // For a disc in a drive, the track list is limited to cooked reads before any tree reader
        // runs.
        if (ctx.discSource && ctx.trackList) ctx.trackList->cookedReadsOnly = true;
        // Audio CDs and UDF volumes skip these readers; El Torito below still loads for them.
        if (ctx.formatCode != format_code::kAudioCd && !ctx.udfPresent) {
            // Mac files are shown on a pure Mac volume, and on a hybrid only when the setting
            // asks; a hybrid disc is marked whether or not they are shown.
            bool showMac = HasMacVolume(ctx) && (!ctx.iso9660Present || OpenReaderServices().ShowMacFiles());
            if (HasMacVolume(ctx) && ctx.iso9660Present) ctx.hybridMacDisc = true;
            // The root item starts at the root directory record's extent; a record that does not
            // decode gives a default head's extentLba.
            ctx.rootItem.startSector = DecodeRecordHead(ctx.rootDirectoryRecord).value_or(IsoRecordHead{}).extentLba;
            // CreateRootFolder returns 0 at once when a root folder already exists, so this builds
            // one only when none was made earlier.
            if (CreateRootFolder(&ctx) != 0) return open_result::kOutOfMemory;
            IOpenReaderServices& readers = OpenReaderServices();
            // The readers are tried in a fixed order: Xbox, then HFS+ and HFS only when Mac files
            // are shown, then MARFS, then ISO 9660 unless it is a Wii disc. A hybrid whose Mac
            // files are hidden therefore falls through to the later readers.
            int read = -1;
            if (ctx.xboxVolume) {
                read = readers.ReadXboxTree(ctx);
            } else if (ctx.hfsPlusVolume && showMac) {
                read = readers.BuildHfsPlusTree(ctx);
            } else if (ctx.hfsVolume && showMac) {
                read = readers.BuildHfsTree(ctx);
            } else if (ctx.marfsVolume) {
                read = FormatDetectServices().LoadMarfsTree(ctx);
            } else if (!ctx.wiiDisc) {
                read = readers.ReadIsoTree(ctx);
            } else {
                read = 0;   // the Wii reader builds its own tree
            }
            // Any non-zero reader result ends the open; finish then frees the record.
            if (read != 0) return open_result::kDirectoryUnreadable;
        }
    }
    // El Torito loads whether or not a tree was built.
    OpenReaderServices().LoadElTorito(ctx);
    return open_result::kOk;
}

}  // namespace

ImageContext* NewIsoDocument() { return NewTreeDocument(format_code::kIso).release(); }

ImageContext* NewMzpDocument() {
    DocumentPtr ctx = NewTreeDocument(format_code::kMzp);
    // The flag is set only when the record was built; releasing a null pointer still returns null.
    if (ctx) ctx->mzpDocument = true;
    return ctx.release();
}

ImageContext* NewArchiveDocument(int32_t archiveKind) {
    DocumentPtr ctx = NewTreeDocument(format_code::kArchive);
    if (ctx) ctx->archiveKind = archiveKind;
    return ctx.release();
}

ImageContext* NewAudioCdDocument() {
    DocumentPtr ctx = AllocateDocument();
    if (!ctx) return nullptr;
    ctx->compressionLevel = OpenReaderServices().CompressionLevel();
    // From here on, an injected failure or a failed track list returns null, and ctx's deleter
    // frees the record.
    if (foundation::AllocationShouldFail()) return nullptr;
    TrackListPtr list = NewTrackList();
    if (!list) return nullptr;
    list->firstTrackNumber = 1;
    list->selectedTrack = -1;
    ctx->trackList = list.release();
    ctx->formatCode = format_code::kAudioCd;
    ctx->dataOffset = 0;
    // Audio CD sectors are raw 2352-byte frames with no data offset.
    ctx->sectorSize = 2352;
    ctx->sessionStartLba = 0;
    return ctx.release();
}

namespace {

// Where the sectors of an opened document come from when it is a disc in a drive.
struct DiscOrigin {
    char16_t letter = 0;
    TrackListPtr layout;
};

ImageContext* OpenDocument(std::u16string_view imagePath, std::u16string_view sheetPath,
                           foundation::FileHandle imageHandle, bool buildTree, int32_t openedBy, DiscOrigin* disc,
                           int* resultCode) {
    int ignored = 0;
    // A null resultCode sends the code to a local, so every path can write it unconditionally.
    int& code = resultCode ? *resultCode : ignored;
    DocumentPtr ctx = AllocateDocument();
    if (!ctx) {
        // With no record to take the handle, it is closed here, which keeps the promise that
        // failure closes it.
        foundation::SafeCloseHandle(imageHandle);
        code = open_result::kOutOfMemory;
        return nullptr;
    }
    // From here the record owns the handle, so freeing the record on any failure closes it.
    ctx->imageHandle.reset(imageHandle);
    ctx->fileSpaceOptimisation = true;
    ctx->isoNameLimit = kIsoNameLimit;
    ctx->jolietNameLimit = kJolietNameLimit;
    ctx->primaryDescriptorSector = -1;
    ctx->jolietDescriptorSector = -1;
    ctx->formatCode = format_code::kUnknown;

    bool sessionAsked = false;
    int32_t chosen = -1;
    // Every return after the record exists goes through finish, so the code is set on each path
    // and, once the session was asked, the shared index is reset.
    auto finish = [&](int result) -> ImageContext* {
        // Whatever the outcome, the chosen session is recorded and the shared
        // choice is forgotten.
        if (sessionAsked) {
            // chosenSession is 1-based, so index 0 becomes session 1; a negative index leaves the
            // field as it was.
            if (chosen >= 0) ctx->chosenSession = chosen + 1;
            foundation::ChosenSessionIndex().store(-1);
        }
        code = result;
        if (result != open_result::kOk) return nullptr;   // ctx frees the partial record
        return ctx.release();
    };

    if (!CopyText(ctx->imagePath, imagePath)) return finish(open_result::kOutOfMemory);
    // An empty sheet path is the same as none.
    if (!sheetPath.empty() && !CopyText(ctx->sheetPath, sheetPath)) return finish(open_result::kOutOfMemory);
    ctx->bootRecordSector = -1;
    ctx->openedBy = openedBy;
    ctx->compressionLevel = OpenReaderServices().CompressionLevel();
    ctx->ownsTree = buildTree;

    if (!ctx->sheetPath.empty()) {
        TrackListPtr list = OpenSheet(ctx->sheetPath);
        if (ctx->trackList) FreeTrackList(ctx->trackList);
        ctx->trackList = list.release();
    }
    if (disc) {
        ctx->discSource = true;
        ctx->sourceDriveLetter = disc->letter;
        // A disc's layout from the drive replaces any track list read from a sheet.
        if (ctx->trackList) FreeTrackList(ctx->trackList);
        ctx->trackList = disc->layout.release();
    }
    int64_t size = OpenReaderServices().FileSize(ctx->imageHandle.get());
    // A negative size from FileSize is taken as 0, which also keeps the unsigned comparison below
    // meaningful.
    ctx->imageSize = size < 0 ? 0 : size;

    // Setting this before the question makes finish reset the shared index on every later return.
    sessionAsked = true;
    // No choice left over from an earlier question may count as this one's.
    foundation::ChosenSessionIndex().store(-1);
    // -1 from ChooseSession means the user cancelled; otherwise the index read next is the choice
    // it stored, or -1 if none was stored.
    if (ChooseSession(ctx.get(), buildTree) == -1) return finish(open_result::kCancelled);
    chosen = foundation::ChosenSessionIndex().load();

    if (static_cast<uint64_t>(ctx->imageSize) > kOutputSizeLimitBytes) return finish(open_result::kTooLarge);

    // Detection fills formatCode; kUnknown afterwards means no reader accepted the file.
    OpenReaderServices().DetectImageFormat(*ctx, format_code::kUnknown);
    if (ctx->formatCode == format_code::kUnknown) {
        // Its own reader refused it, or noted damage that no other reader
        // got past, and said why: no other opener may list it.
        if (ctx->reportRefusal ||
            (!ctx->warningText.empty() && (ctx->warningBits & foundation::image_warning::kDirectoryError))) {
            foundation::SetLastErrorText(ctx->warningText);
            return finish(open_result::kRefusedDamaged);
        }
        // A missing password is reported before a wrong one.
        if (ctx->passwordMissing) return finish(open_result::kPasswordRequired);
        if (ctx->passwordGiven) return finish(open_result::kWrongPassword);
        return finish(open_result::kNotRecognised);
    }
    // DAA, MZP and XDI containers are checked for a needed password, then for a newer version,
    // before any tree is read.
    if (ctx->formatCode == format_code::kDaa || ctx->formatCode == format_code::kMzp ||
        ctx->formatCode == format_code::kXdi) {
        if (FormatDetectServices().ContainerNeedsPassword(*ctx)) return finish(open_result::kPasswordRequired);
        if (FormatDetectServices().ContainerIsNewerVersion(*ctx)) return finish(open_result::kVersionMismatch);
    }
    // The tree step's result becomes the open's result; only kOk hands the record to the caller.
    return finish(BuildDocumentTree(*ctx, buildTree));
}

}  // namespace

ImageContext* OpenImageDocument(std::u16string_view imagePath, std::u16string_view sheetPath,
                                foundation::FileHandle imageHandle, bool buildTree, int32_t openedBy,
                                int* resultCode) {
    return OpenDocument(imagePath, sheetPath, imageHandle, buildTree, openedBy, nullptr, resultCode);
}

ImageContext* OpenDiscDocument(std::u16string_view drivePath, foundation::FileHandle driveHandle, char16_t letter,
                               TrackListPtr layout, bool buildTree, int* resultCode) {
    // The layout moves into DiscOrigin, and OpenDocument takes it into the record; if the open
    // fails before that, it is freed along with disc.
    DiscOrigin disc{letter, std::move(layout)};
    // A disc has no sheet and is opened with openedBy 0.
    return OpenDocument(drivePath, {}, driveHandle, buildTree, 0, &disc, resultCode);
}

void FreeImageDocument(ImageContext* ctx) {
    if (!ctx) return;
    // Contents are released first; the unique_ptr then deletes the record, whose destructor runs
    // ReleaseDocumentContents again on the cleared fields and wipes both passwords.
    ReleaseDocumentContents(*ctx);
    std::unique_ptr<ImageContext> owned(ctx);
}

void CloseCurrentDocument() {
    // The globals are cleared before the free, so they never point at a record being torn down.
    ImageContext* current = image::g_CurrentDocument;
    image::g_CurrentDocument = nullptr;
    image::g_CurrentFolder = nullptr;
    FreeImageDocument(current);
}

bool IsCurrentDocumentReadOnly() { return image::g_CurrentDocument && image::g_CurrentDocument->readOnly; }

bool CanDocumentDo(int32_t kind) {
    const ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx) return false;
    // Audio documents answer yes only for track operations, so even kGeneral is refused for them.
    if (ctx->formatCode == format_code::kAudioCd || ctx->formatCode == format_code::kProjectAudio)
        return kind == document_can::kTrackOperations;
    switch (kind) {
    case document_can::kGeneral: return true;
    case document_can::kTrackOperations: return ctx->mixedTracks || ctx->trackOperationsAllowed;
    case document_can::kVideoCd: return ctx->videoCdKind != 0;
    default: return false;
    }
}

int CreateRootFolder(ImageContext* ctx) {
    if (!ctx) return -1;
    // An existing root folder is kept, so repeated calls are harmless.
    if (ctx->rootFolder) return 0;
    ImageFolder* root = NewFolderRecord();
    if (!root) return -1;
    // The root folder is its own parent at depth 0, and it and the embedded root item point at
    // each other.
    root->parent = root;
    root->depth = 0;
    root->ownItem = &ctx->rootItem;
    ctx->rootItem.ownFolder = root;
    ctx->rootItem.parent = root;
    ctx->rootItem.archiveIndex = -1;
    ctx->rootItem.recordHeader[dr::kFlags] |= dirflag::kDirectory;
    ctx->rootFolder = root;
    return 0;
}

int32_t SessionStartFor(const ImageContext& ctx) {
    // For example, composing from a disc with session 1 chosen and a next writable sector of 12345
    // gives 12345; if any condition is false, the result is 0.
    return (ctx.composeOutput && ctx.discSource && ctx.chosenSession >= 1) ? ctx.nextWritableSector : 0;
}

int32_t SetSessionStartLba(ImageContext* ctx) {
    if (!ctx) return 0;
    ctx->sessionStartLba = SessionStartFor(*ctx);
    return ctx->sessionStartLba;
}

}  // namespace image
