/*
 * Opens an image file for the application and reports why it could not. OpenImageByPath tries the
 * disc opener first, then resolves which file holds the data and which sheet describes it, and
 * hands a read handle to the image core. For an unrecognised file in interactive or mount mode, it
 * tries the other openers in turn. Every failure return sets OperationStatus to failed. Messages
 * go to the console or to a message box, and in the window the failed path is taken off the recent
 * files.
 */
#include "app/open_document.h"

#include "app/document_password.h"

#include <mutex>

#include "app/disc_opener_services.h"
#include "foundation/volume_set_services.h"
#include "image/document/main_window_services.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "foundation/strings.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/iso/image_sessions.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/format.h"

namespace app {
using namespace foundation;
namespace {

// One owner for the reading handle while the dispatcher holds it.
UniqueFile OpenForRead(std::u16string_view path) { return UniqueFile(OpenFileForRead(path)); }

bool IsConsole() { return ConsoleMode.load(); }

// The text of an opener's result code, and the box flags it is shown with.
struct FailureText {
    std::u16string text;
    uint32_t flags = kMbIconStop;
};

// Codes missing from the switch give an empty text with the stop icon. Only the version mismatch
// box asks OK/Cancel.
FailureText FailureTextFor(int code) {
    switch (code) {
        case image::open_result::kTooLarge: return {LangString(30370)};
        // Code 0 (the image core found no image) would otherwise show an
        // empty box, which tells the user nothing.
        case 0: return {LangString(32102)};
        case image::open_result::kNotRecognised: return {LangString(30380)};
        case image::open_result::kDirectoryUnreadable: return {LangString(30580)};
        case image::open_result::kPasswordRequired: return {LangString(30550)};
        case image::open_result::kVersionMismatch: return {LangString(30610), kMbOkCancel | kMbIconStop};
        case image::open_result::kRefusedDamaged: return {GetLastErrorText()};
        case 18: return {LangString(30660)};
        case image::open_result::kWrongPassword: return {LangString(30381)};
        default: return {};
    }
}

}  // namespace

image::ImageContext* OtherOpenerStandIn::OpenDiskImage(std::u16string_view, FileHandle, int* code) {
    *code = image::open_result::kNotRecognised;
    return nullptr;
}
image::ImageContext* OtherOpenerStandIn::OpenWimArchive(std::u16string_view, FileHandle, int* code) {
    *code = image::open_result::kNotRecognised;
    return nullptr;
}
image::ImageContext* OtherOpenerStandIn::OpenArchiveAsImage(std::u16string_view, bool, int, int* code) {
    *code = image::open_result::kNotRecognised;
    return nullptr;
}
void OtherOpenerStandIn::AttachVideoCdTracks(image::ImageContext& ctx) { image::AttachVideoCdTracks(ctx); }

void ShowFileErrorMessage(std::u16string_view path, const std::u16string* text) {
    // A null text means the last error text of the failed call.
    std::u16string message = text ? *text : GetLastErrorText();
    if (IsConsole()) {
        foundation::ConsoleWrite(u"%s: %s\r\n", std::u16string(path), message);
        return;
    }
    AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), message), kMbIconStop);
    image::RemoveRecentFile(path);
}

void ReportOpenFailure(std::u16string_view path, int code) {
    // Out of memory ends the program before any text is looked up.
    if (code == image::open_result::kOutOfMemory) AbortOutOfMemory();
    FailureText failure = FailureTextFor(code);
    if (IsConsole()) {
        // The console has no main window and no menu of recent files: the
        // user's list is left as it is.
        foundation::ConsoleWrite(u"%s: %s\r\n", std::u16string(path), failure.text);
        return;
    }
    int answer = AppMessageBox(platform::Format(u"%s\r\n\r\n%s", std::u16string(path), failure.text), failure.flags);
    // Only OK on the version mismatch box opens the web link.
    if (code == image::open_result::kVersionMismatch && answer == kIdOk) ShellOpen(GetWebLink(4));
    image::RemoveRecentFile(path);
}

bool ResolveOpenPaths(std::u16string_view path, std::u16string& imagePath, std::u16string& sheetPath, int32_t& kind) {
    imagePath.clear();
    sheetPath.clear();
    kind = kOpenNamedImage;
    std::u16string named(path);
    // The path may be rewritten to the first volume of a set. An empty result ends the open with
    // no message here.
    foundation::RedirectToFirstVolume(named);
    if (named.empty()) return false;
    {
        // The handle only proves the file can be read, and it closes at the end of the block,
        // before the sheet is parsed.
        UniqueFile probe = OpenForRead(named);
        if (!probe) {
            ShowFileErrorMessage(named, nullptr);
            return false;
        }
    }
    if (image::TrackListPtr sheet = image::OpenSheet(named)) {
        // The user named a sheet: the data file is the one it names.
        std::u16string dataFile = sheet->firstFilePath;
        if (!dataFile.empty()) {
            sheetPath = named;
            imagePath = dataFile;
            kind = kOpenNamedSheet;
            return true;
        }
    }
    // For a file that is not a sheet, or a sheet naming no data file, the named file is the image,
    // with whatever sheet FindCompanionSheet finds beside it.
    sheetPath = image::FindCompanionSheet(named);
    imagePath = named;
    return true;
}

image::ImageContext* OpenImageByPath(std::u16string_view path, bool addToRecent, bool interactive, bool forMount) {
    ResetOperationStatus();
    {
        image::ImageContext* disc = nullptr;
        int code = image::open_result::kOk;
        // True means the disc opener took the path. A null disc is then a failure, reported unless
        // the code is cancelled or kOk.
        if (DiscOpenerServices().OpenDisc(path, interactive && !forMount, &disc, &code)) {
            if (!disc) {
                if (code != image::open_result::kCancelled && code != image::open_result::kOk)
                    ReportOpenFailure(path, code);
                OperationStatus = kStatusFailed;
            }
            return disc;
        }
    }
    std::u16string imagePath, sheetPath;
    int32_t kind = kOpenNamedImage;
    if (!ResolveOpenPaths(path, imagePath, sheetPath, kind)) {
        OperationStatus = kStatusFailed;
        return nullptr;
    }

    UniqueFile file = OpenForRead(imagePath);
    if (!file) {
        ShowFileErrorMessage(imagePath, nullptr);
        OperationStatus = kStatusFailed;
        return nullptr;
    }

    int code = image::open_result::kOk;
    // The image core takes the handle whatever its result.
    image::DocumentPtr doc(image::OpenImageDocument(imagePath, sheetPath, file.release(),
                                                    interactive && !forMount, kind, &code));
    // Only an open the core found nothing in or did not recognise falls back to the other openers.
    // Any other code goes straight to the report below.
    if (!doc && (code == image::open_result::kOk || code == image::open_result::kNotRecognised)) {
        if (!interactive && !forMount) {
            if (code == image::open_result::kNotRecognised || code == image::open_result::kOk) {
                // The same text FailureTextFor gives for code 0, shown without trying the other
                // openers.
                std::u16string text = LangString(32102);
                ShowFileErrorMessage(imagePath, &text);
                OperationStatus = kStatusFailed;
                return nullptr;
            }
        } else {
            IOtherOpenerServices& openers = OtherOpenerServices();
            // A new handle is needed, since the core already took the first one.
            UniqueFile again = OpenForRead(imagePath);
            if (!again) {
                ShowFileErrorMessage(imagePath, nullptr);
                OperationStatus = kStatusFailed;
                return nullptr;
            }
            code = image::open_result::kNotRecognised;
            doc.reset(openers.OpenDiskImage(imagePath, again.get(), &code));
            // On success the opener keeps the handle, so the owner lets go of it. Otherwise,
            // unless cancelled, the WIM opener gets the same handle.
            if (doc) (void)again.release();
            if (!doc && code != image::open_result::kCancelled) {
                code = image::open_result::kNotRecognised;
                doc.reset(openers.OpenWimArchive(imagePath, again.get(), &code));
                if (doc) (void)again.release();
            }
            again.reset();
            // A cancelled choice (of a partition or a WIM image) ends the open:
            // no further opener may turn it into "invalid or unsupported".
            if (!doc && code != image::open_result::kCancelled) {
                code = image::open_result::kNotRecognised;
                // This opener takes the path, not a handle, and again was closed just before.
                doc.reset(openers.OpenArchiveAsImage(imagePath, forMount, 0, &code));
            }
        }
    }

    if (!doc) {
        // A cancel fails without a message, but the status is still failed.
        if (code != image::open_result::kCancelled) ReportOpenFailure(imagePath, code);
        OperationStatus = kStatusFailed;
        return nullptr;
    }
    // A document with an unknown format is dropped with no message.
    if (doc->formatCode == image::format_code::kUnknown) {
        OperationStatus = kStatusFailed;
        return nullptr;
    }
    // An image grown session by session takes the next session after its last.
    image::PrepareImageForAppend(*doc);
    // The console command processor leaves the user's recent files alone.
    if (addToRecent && !IsConsole()) image::AddRecentFile(kind == kOpenNamedSheet ? sheetPath : imagePath);
    if (doc->videoCdKind != 0) OtherOpenerServices().AttachVideoCdTracks(*doc);
    KeepSourceProtection(*doc);
    // The caller takes ownership of the document.
    return doc.release();
}

}  // namespace app
