#include "image/iso/iso_files_on_demand.h"

#include <algorithm>
#include <utility>

#include "image/document/image_context.h"
#include "image/iso/iso_reader.h"

namespace image {
namespace {

// Per thread: the console lists on its own thread, and a drive's reader
// threads opening images meanwhile must get whole trees.
thread_local bool t_filesOnDemand = false;

const IsoFilesOnDemand::Folder* NotedFolder(const ImageContext& ctx, const ImageFolder* folder) {
    const IsoFilesOnDemand* state = ctx.isoFilesOnDemand.get();
    if (!state) return nullptr;
    auto it = state->folders.find(folder);
    return it == state->folders.end() ? nullptr : &it->second;
}

}  // namespace

IsoFilesOnDemandScope::IsoFilesOnDemandScope() : before_(t_filesOnDemand) { t_filesOnDemand = true; }
IsoFilesOnDemandScope::~IsoFilesOnDemandScope() { t_filesOnDemand = before_; }

bool IsoFilesOnDemandWanted(const ImageContext& ctx) {
    // The open looks at file items afterwards for these: Video CD tracks are
    // matched to their files, a boot image is sized by the file at its sector.
    return t_filesOnDemand && ctx.videoCdKind == 0 && ctx.bootRecordSector <= 0 && !ctx.discSource;
}

int32_t FilesLeftOut(const ImageContext& ctx, const ImageFolder* folder) {
    const IsoFilesOnDemand::Folder* noted = NotedFolder(ctx, folder);
    return noted ? noted->counts.fileCount : 0;
}

void AddFilesLeftOut(const ImageContext& ctx, TreeStatistics& whole) {
    if (const IsoFilesOnDemand* state = ctx.isoFilesOnDemand.get()) {
        for (const auto& [folder, noted] : state->folders) AddFolderCounts(whole, noted.counts);
    }
}

FolderFilesLoaded::FolderFilesLoaded(ImageContext& ctx, ImageFolder* folder, NameArena& names)
    : ctx_(ctx), folder_(folder), names_(names) {
    const IsoFilesOnDemand::Folder* noted = NotedFolder(ctx, folder);
    if (!noted) return;
    IsoEntryArray entries(ctx);
    // The folders and dot entries of the directory are in the tree already:
    // only its files are taken, in the order the walk took them.
    // Every name read goes to `names`: the document's store is not this thread's to grow.
    if (!ReadIsoDirectory(ctx, noted->directory, entries, nullptr, {.files = &names, .folders = &names})) {
        failed_ = true;
        return;
    }
    for (ImageItem*& slot : entries.entries) {
        if (!slot || IsFolderItem(slot)) continue;
        LinkItemAtHead(folder, std::exchange(slot, nullptr));
        ++linked_;
    }
}

FolderFilesLoaded::~FolderFilesLoaded() {
    // They went in at the head: the first items of the folder are they.
    for (; linked_ > 0; --linked_) {
        ImageItem* item = folder_->firstItem;
        UnlinkItem(folder_, item);
        FreeItem(&ctx_, item);
    }
    names_.Rewind();
}

}  // namespace image
