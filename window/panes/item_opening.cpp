/*
 * Opens a document's file in another program by first writing it out through the extraction job
 * into a fresh folder below the work folder, then launching the file that was actually written.
 * ExtractForOpening makes that folder with MakeOpeningFolder and runs the job through
 * PaneDialogServices. It counts anything but a completed job with a zero operation status as
 * failure. SingleFileIn then picks the one regular file the job left behind. OpenListFile adds a
 * warning step for programs and launchers, where extracting the whole document first puts the file
 * beside its companions; OpenVideoTrack finds a track's MPEG file by its numbered name.
 */
#include "window/panes/item_opening.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/operation_status.h"
#include "foundation/work_folder.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sheets/track_list.h"
#include "platform/format.h"
#include "platform/text.h"
#include "window/faces/qt_text.h"
#include "window/panes/pane_dialog_services.h"
#include "window/panes/pane_host.h"

namespace window {

namespace {

// Heads the failure message; the file's name follows on a line of its own.
constexpr std::u16string_view kOpenFailed = u"The file could not be opened:";

// Case-insensitive suffix test; a tail longer than the name is no match, so substr is never given
// an offset past the end.
bool EndsWithNoCase(std::u16string_view name, std::u16string_view tail) {
    return name.size() >= tail.size() && platform::EqualsNoCase(name.substr(name.size() - tail.size()), tail);
}

// The owner window for dialogs, or null when there is no host.
QWidget* OwnerOf(IPaneHost* host) { return host ? host->HostWindow() : nullptr; }

void TellFailure(std::u16string_view name) {
    // The extraction job reports its own failures; this names the file when
    // nothing was there to start.
    foundation::AppMessageBox(std::u16string(kOpenFailed) + u"\r\n" + std::u16string(name),
                              foundation::kMbOk | foundation::kMbIconStop);
}

// Extracts items of baseFolder (all of it when items is empty) into a new
// opening folder; the folder, or nothing after a cancel or a failure.
std::optional<std::u16string> ExtractForOpening(IPaneHost* host, image::ImageContext* ctx,
                                                image::ImageFolder* baseFolder,
                                                const std::vector<image::ImageItem*>& items) {
    // Without an opening folder nothing is extracted and the caller gets nothing.
    const std::optional<std::u16string> folder = MakeOpeningFolder();
    if (!folder) return std::nullopt;
    app::ExtractRequest request;
    request.destination = *folder;
    // An empty item list asks for the whole base folder.
    request.allFiles = items.empty();
    // The folder is newly made, so an overwrite can only hit something this same job wrote.
    request.options.overwriteWithoutAsking = true;
    if (host) host->StopPlayer();
    const int result = PaneDialogServices().RunExtractJob(OwnerOf(host), ctx, baseFolder, items, request);
    // Done means the job returned 1 and the shared operation status is still 0; a cancel (0) or a
    // failure (-1) gives nothing.
    const bool done = result == 1 && foundation::OperationStatus.load() == 0;
    // The status is shared, so it is reset whatever the outcome, before any later operation reads
    // it.
    foundation::ResetOperationStatus();
    if (!done) return std::nullopt;
    return folder;
}

// True once some launch has started. Only the Open mode falls back to the open-with chooser; any
// other mode goes straight to the failure message.
bool Launch(const std::u16string& path, foundation::LaunchMode mode) {
    if (foundation::LaunchFile(path, mode)) return true;
    // No application for the type: the user picks one.
    if (mode == foundation::LaunchMode::Open && foundation::LaunchFile(path, foundation::LaunchMode::OpenWith))
        return true;
    TellFailure(path);
    return false;
}

}  // namespace

// Only the Open mode ever asks. Example: setup.exe in a document with 1 file and 0 folders opens
// without asking; with 2 files, or with any folder, it asks.
bool AsksBeforeOpening(std::u16string_view name, foundation::LaunchMode mode, int fileCount, int folderCount) {
    if (mode != foundation::LaunchMode::Open) return false;
    const bool program = EndsWithNoCase(name, u".exe") || EndsWithNoCase(name, u".desktop");
    return program && (folderCount >= 1 || fileCount >= 2);
}

// The work folder is prepared on demand when none exists yet; if that fails, the result is
// nothing.
std::optional<std::u16string> MakeOpeningFolder() {
    std::u16string work = foundation::GetTempWorkFolder();
    if (work.empty()) {
        const std::optional<std::u16string> made = foundation::PrepareTempWorkFolder();
        if (!made) return std::nullopt;
        work = *made;
    }
    // Each opening gets a folder of its own: two files of one name from
    // different folders, or one file opened twice while its program still has
    // it, never meet.
    std::string pattern = platform::Utf16ToUtf8(work) + "open-XXXXXX";
    // mkdtemp replaces the X's in place with a unique suffix and creates the folder with mode
    // 0700, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) return std::nullopt;
    // The trailing slash lets callers append relative paths and names directly, as OpenListFile
    // does with the extracted root.
    return platform::Utf8ToUtf16(pattern) + u"/";
}

std::optional<std::u16string> SingleFileIn(std::u16string_view folder) {
    const QDir dir(ToQString(folder));
    // Hidden and system entries count as well, so any stray extra entry makes the answer nothing
    // instead of letting another file be picked.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.size() != 1) return std::nullopt;
    const QFileInfo& only = entries.front();
    // A link or a folder is refused even as the only entry, so a launched path is always a regular
    // file.
    if (only.isSymLink() || !only.isFile()) return std::nullopt;
    return ToU16(only.absoluteFilePath());
}

// Works only on a file row of the current folder of the current document; a folder item, or no
// document or folder, gives false with no message.
bool OpenListFile(IPaneHost* host, image::ImageItem* item, foundation::LaunchMode mode) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    image::ImageFolder* folder = image::g_CurrentFolder;
    if (!ctx || !folder || !item || image::IsFolderItem(item)) return false;
    const std::u16string name = item->name.str();
    image::TreeStatistics stats;
    // Counts for the whole document, not for the shown folder, decide whether a program asks
    // first.
    image::GetTreeStatistics(ctx, ctx->rootFolder, &stats, true);
    if (AsksBeforeOpening(name, mode, stats.fileCount, stats.folderCount)) {
        const IPaneDialogServices::RunChoice choice = PaneDialogServices().AskRunExecutable(OwnerOf(host), ToQString(name));
        if (choice == IPaneDialogServices::kExtractAllFirst) {
            // Everything out first, so the program finds the files beside it.
            const std::optional<std::u16string> all = ExtractForOpening(host, ctx, ctx->rootFolder, {});
            if (!all) return false;
            QString relative;
            // Walks up from the shown folder to the root, prefixing each folder's name, to rebuild
            // where the file sits below the extracted root. Example: a file in folder x inside
            // folder bin gives "bin/x/". The at->parent != at test stops at a folder that is its
            // own parent.
            for (image::ImageFolder* at = folder; at && at->parent != at && at != ctx->rootFolder; at = at->parent)
                relative.prepend(ToQString(image::FolderName(at)) + u'/');
            const QFileInfo written(ToQString(*all) + relative + ToQString(name));
            // The rebuilt path must be a regular file, and not a link, before it is launched.
            if (!written.isFile() || written.isSymLink()) {
                TellFailure(name);
                return false;
            }
            return Launch(ToU16(written.absoluteFilePath()), mode);
        }
        // Any answer other than running directly opens nothing.
        if (choice != IPaneDialogServices::kRunDirectly) return false;
    }
    // Only this item, extracted relative to its own folder, so the new folder holds just that
    // file.
    const std::optional<std::u16string> own = ExtractForOpening(host, ctx, folder, {item});
    if (!own) return false;
    // What the job wrote, under the name it could write: never a path guessed
    // from the item's name.
    const std::optional<std::u16string> written = SingleFileIn(*own);
    if (!written) {
        TellFailure(name);
        return false;
    }
    return Launch(*written, mode);
}

bool OpenVideoTrack(IPaneHost* host, int track, foundation::LaunchMode mode) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    // Only a document with a root, a track list and a nonzero videoCdKind has tracks to open this
    // way.
    if (!ctx || !ctx->rootFolder || !ctx->trackList || ctx->videoCdKind == 0) return false;
    const int32_t count = ctx->trackList->trackCount;
    // Track 0 is the data track; the MPEG files are numbered from 1.
    if (track < 1 || track > count - 1) return false;
    // Kind 2 looks in MPEG2 for AVSEQnn.MPG; any other kind looks in MPEGAV for AVSEQnn.DAT, then
    // for MUSICnn.DAT.
    const bool super = ctx->videoCdKind == 2;
    image::ImageItem* mpeg = image::FindChildByName(ctx->rootFolder, super ? u"MPEG2" : u"MPEGAV");
    if (!mpeg || !mpeg->ownFolder) return false;
    // Finds the track's file by its two-digit name; for example, track 3 gives AVSEQ03.DAT. A
    // folder with that name counts as missing.
    auto fileNamed = [&](std::u16string_view pattern) -> image::ImageItem* {
        image::ImageItem* found = image::FindChildByName(mpeg->ownFolder, platform::Format(pattern, track));
        return found && !image::IsFolderItem(found) ? found : nullptr;
    };
    image::ImageItem* file = super ? fileNamed(u"AVSEQ%02d.MPG") : fileNamed(u"AVSEQ%02d.DAT");
    if (!file && !super) file = fileNamed(u"MUSIC%02d.DAT");
    if (!file) return false;   // a missing track file opens nothing
    // Extracted relative to the MPEG folder, so SingleFileIn finds only this file.
    const std::optional<std::u16string> own = ExtractForOpening(host, ctx, mpeg->ownFolder, {file});
    if (!own) return false;
    const std::optional<std::u16string> written = SingleFileIn(*own);
    if (!written) {
        TellFailure(file->name.str());
        return false;
    }
    return Launch(*written, mode);
}

}  // namespace window
