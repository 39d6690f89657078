#include "app/other_openers.h"

#include <algorithm>
#include <vector>

#include "app/archive_writer.h"
#include "app/open_document.h"
#include "app/paused_volumes.h"
#include "app/save_engine.h"
#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_open.h"
#include "app/save_output.h"
#include "containers/container_readers.h"
#include "containers/mzp/container_install.h"
#include "containers/xdi/xdi_container.h"
#include "containers/daa/daa_container.h"
#include "filesystems/disk/disk_image.h"
#include "filesystems/filesystem_readers.h"
#include "filesystems/ext2/ext2_volume.h"
#include "filesystems/fat/fat_volume.h"
#include "filesystems/hfs/hfs_volume.h"
#include "filesystems/ntfs/ntfs_volume.h"
#include "filesystems/udf/udf_volume.h"
#include "foundation/operation_status.h"
#include "image/document/pause_cancel.h"
#include "platform/last_error.h"
#include "filesystems/wim/wim_archive.h"
#include "image/document/document.h"
#include "image/document/item_bytes.h"

namespace app {
namespace {

class Openers final : public OtherOpenerStandIn {
public:
    image::ImageContext* OpenDiskImage(std::u16string_view path, foundation::FileHandle file, int* code) override {
        int reported = 0;
        image::ImageContext* ctx = filesystems::OpenDiskImage(path, file, &reported);
        if (!ctx) *code = reported ? image::open_result::kCancelled : image::open_result::kNotRecognised;
        return ctx;
    }
    image::ImageContext* OpenWimArchive(std::u16string_view path, foundation::FileHandle file, int* code) override {
        return filesystems::OpenWimArchive(path, file, code);
    }
    image::ImageContext* OpenArchiveAsImage(std::u16string_view path, bool forMount, int reserved, int* code) override {
        return containers::archive::OpenArchiveAsImage(path, forMount, reserved, code);
    }
};

Openers g_openers;

// The file systems and the archive library read an item's bytes through
// image::ReadItemBytes: ranges where their formats keep files in runs or
// chunks (NTFS, ext2 and WIM too, so that a virtual drive reads only what is
// asked), a stream where a file is decoded whole (a solid archive is unpacked
// in order) or where the whole file is better read in one pass (NTFS and
// ext2 extraction keeps holes, a WIM resource is checked against its hash).
// A WIM file read in ranges is checked against its hash too, once its reader
// has read all of it.
int StreamNtfsItem(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                   foundation::ProgressCallbacks* progress) {
    return filesystems::ExtractNtfsFile(progress, ctx, item, {}, out);
}

int StreamExt2Item(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                   foundation::ProgressCallbacks* progress) {
    return filesystems::ExtractExt2File(progress, ctx, item, {}, out);
}

int StreamWimItem(image::ImageContext& ctx, const image::ImageItem& item, platform::FileHandle out,
                  foundation::ProgressCallbacks* progress) {
    return filesystems::ExtractWimFile(progress, &ctx, &item, out);
}

// FAT files through their cluster chains, which the volume reads from a
// 512-byte unit on: a range that starts inside a unit reads from the unit's
// start and drops the head.
int64_t ReadFatRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                     uint64_t count) {
    constexpr uint64_t kStep = uint64_t(1) << 20;
    const uint64_t unit = filesystems::kDiskSectorBytes;
    std::vector<uint8_t> scratch;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        const uint64_t skip = at % unit;
        const uint64_t n = std::min(kStep, count - done);
        if (at / unit > 0xFFFFFF) return int64_t(done);
        uint32_t got = 0;
        if (skip == 0) {
            got = filesystems::ReadFatFileData(ctx, &item, buffer + done, uint32_t(at / unit), uint32_t(n));
        } else {
            scratch.resize(size_t(skip + n));
            got = filesystems::ReadFatFileData(ctx, &item, scratch.data(), uint32_t(at / unit), uint32_t(skip + n));
            got = got > skip ? uint32_t(got - skip) : 0;
            std::copy_n(scratch.data() + skip, got, buffer + done);
        }
        done += got;
        if (got < n) break;
    }
    return int64_t(done);
}

bool ListFatImageRuns(image::ImageContext& ctx, const image::ImageItem& item, std::vector<image::ItemImageRun>& runs) {
    return filesystems::FatItemImageRuns(ctx, &item, runs);
}

int64_t ReadArchiveRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                         uint64_t count) {
    if (item.archiveIndex < 0 || !ctx.archiveLink) {
        platform::SetLastError(platform::kErrorNotSupported);
        return -1;
    }
    return containers::archive::ReadArchiveItemData(ctx, item.archiveIndex, buffer, offset, count);
}

// MZP archives: a MARFS volume of the document, each volume through the save's
// output set (with the pause between volumes when asked for).
int SaveMzpDocument(SaveJob& job) {
    SaveOutputSet& output = job.output;
    return containers::SaveMzpArchive(job.ctx, job.save, job.path, SaveVolumeOpener(job.save, output), job.progress);
}

// XDI images: the image build of the document, each part through the output set.
int SaveXdiDocument(SaveJob& job) {
    SaveOutputSet& output = job.output;
    return containers::SaveXdiImage(job.ctx, job.save, job.path,
                                    [&output](std::u16string_view path) { return output.OpenVolume(path); },
                                    job.progress);
}

// DAA images: the image build of the document, each volume through the output
// set (with the pause between volumes when asked for).
int SaveDaaDocument(SaveJob& job) {
    SaveOutputSet& output = job.output;
    return containers::SaveDaaImage(job.ctx, job.save, job.path, SaveVolumeOpener(job.save, output), job.progress);
}

}  // namespace

void InstallReaders() {
    filesystems::InstallFilesystemReaders();
    containers::InstallContainerReaders();
    SetOtherOpenerServices(&g_openers);
    SetDocumentWriter(image::format_code::kMzp, SaveMzpDocument);
    SetDocumentWriter(image::format_code::kXdi, SaveXdiDocument);
    SetDocumentWriter(image::format_code::kDaa, SaveDaaDocument);
    using image::ItemReaderKind;
    // Extraction copies the image file's runs of a file where its volume has them.
    image::SetItemReader(ItemReaderKind::Ntfs,
                         {filesystems::ReadNtfsFileRange, StreamNtfsItem, nullptr, filesystems::ListNtfsImageRuns});
    image::SetItemReader(ItemReaderKind::Ext2,
                         {filesystems::ReadExt2FileRange, StreamExt2Item, nullptr, filesystems::ListExt2ImageRuns});
    image::SetItemReader(ItemReaderKind::Fat, {ReadFatRange, nullptr, nullptr, ListFatImageRuns});
    image::SetItemReader(ItemReaderKind::Wim, {filesystems::ReadWimFileRange, StreamWimItem, nullptr, nullptr,
                                               filesystems::BeginWimItemCheck});
    image::SetItemReader(ItemReaderKind::Archive, {ReadArchiveRange, containers::archive::ExtractArchiveItem,
                                                   containers::archive::HoldArchiveItem});
    SetDocumentWriter(image::format_code::kArchive, WriteArchiveDocument);
}

void UninstallReaders() {
    image::SetItemReader(image::ItemReaderKind::Ntfs, {});
    image::SetItemReader(image::ItemReaderKind::Ext2, {});
    image::SetItemReader(image::ItemReaderKind::Fat, {});
    image::SetItemReader(image::ItemReaderKind::Wim, {});
    image::SetItemReader(image::ItemReaderKind::Archive, {});
    SetDocumentWriter(image::format_code::kArchive, nullptr);
    SetDocumentWriter(image::format_code::kMzp, nullptr);
    SetDocumentWriter(image::format_code::kXdi, nullptr);
    SetDocumentWriter(image::format_code::kDaa, nullptr);
    SetOtherOpenerServices(nullptr);
    containers::UninstallContainerReaders();
    filesystems::UninstallFilesystemReaders();
}

}  // namespace app
