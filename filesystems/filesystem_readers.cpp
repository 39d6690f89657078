/*
 * Connects this module's filesystem code to the image layer. `Probes` and `TreeReaders` pass each
 * call of the image layer's interfaces straight to the filesystems function of the same name.
 * `InstallFilesystemReaders` registers these objects, the UDF writer, the per-kind item readers
 * and the FAT writer services by pointer. `UninstallFilesystemReaders` clears every one of those
 * registrations, so the image layer keeps no pointer into this file afterwards.
 */
#include "filesystems/filesystem_readers.h"

#include "filesystems/console_discs/console_discs.h"
#include "filesystems/fat/fat_volume_hooks.h"
#include "filesystems/hfs/hfs_volume.h"
#include "filesystems/udf/udf_volume.h"
#include "filesystems/udf/udf_writer.h"
#include "image/build/udf_writer_services.h"
#include "image/detect/filesystem_services.h"
#include "image/document/fat_volume_services.h"
#include "image/document/item_bytes.h"
#include "image/document/open_reader_services.h"

namespace filesystems {
namespace {

class Probes final : public image::IFilesystemServices {
public:
    bool MountUdf(image::ImageContext& ctx, int32_t sessionStart) override {
        return filesystems::MountUdf(ctx, sessionStart);
    }
    int DetectXboxDisc(image::ImageContext& ctx) override { return filesystems::DetectXboxDisc(ctx); }
    int MountHfsPlus(image::ImageContext& ctx, int scale) override { return filesystems::MountHfsPlus(ctx, scale); }
    int MountHfs(image::ImageContext& ctx) override { return filesystems::MountHfs(ctx); }
    int DetectWiiDisc(image::ImageContext& ctx) override { return filesystems::DetectWiiDisc(ctx); }
};

class TreeReaders final : public image::OpenReaderStandIn {
public:
    int ReadXboxTree(image::ImageContext& ctx) override { return filesystems::ReadXboxTree(ctx); }
    int BuildHfsPlusTree(image::ImageContext& ctx) override { return filesystems::BuildHfsPlusTree(ctx); }
    int BuildHfsTree(image::ImageContext& ctx) override { return filesystems::BuildHfsTree(ctx); }
};

// These objects live for the whole program, so the pointers handed out by
// `InstallFilesystemReaders` stay valid until `UninstallFilesystemReaders` replaces them with
// null.
Probes g_probes;
UdfWriter g_udfWriter;
TreeReaders g_treeReaders;

}  // namespace

void InstallFilesystemReaders() {
    image::SetFilesystemServices(&g_probes);
    image::SetOpenReaderServices(&g_treeReaders);
    image::SetUdfWriterServices(&g_udfWriter);
    // UDF and HFS files are read in ranges through their extents and runs;
    // HFS forks are extracted from the image file's runs where it has them.
    image::SetItemReader(image::ItemReaderKind::Udf, {ReadUdfItemBytes, nullptr});
    // HFS and HFS+ share one byte reader and one run lister, so the two kinds differ only in the
    // kind they are registered under; the two middle slots stay empty.
    image::SetItemReader(image::ItemReaderKind::Hfs, {ReadHfsItemBytes, nullptr, nullptr, ListHfsImageRuns});
    image::SetItemReader(image::ItemReaderKind::HfsPlus, {ReadHfsItemBytes, nullptr, nullptr, ListHfsImageRuns});
    // `FatVolumeWriterServices()` returns an object by reference, and its address is what gets
    // registered.
    image::SetFatVolumeServices(&FatVolumeWriterServices());
}

// Undoes each registration of `InstallFilesystemReaders`, passing null for services and an empty
// reader for each item kind.
void UninstallFilesystemReaders() {
    image::SetFilesystemServices(nullptr);
    image::SetOpenReaderServices(nullptr);
    image::SetUdfWriterServices(nullptr);
    image::SetItemReader(image::ItemReaderKind::Udf, {});
    image::SetItemReader(image::ItemReaderKind::Hfs, {});
    image::SetItemReader(image::ItemReaderKind::HfsPlus, {});
    image::SetFatVolumeServices(nullptr);
}

}  // namespace filesystems
