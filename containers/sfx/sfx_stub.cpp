/*
 * Loads the self-extracting stub from the install folder and writes it at the front of an output
 * volume, followed by the settings' entry table and zero padding up to Base(). PrepareSfxHead
 * reads the stub and builds the table; WriteSfxHead then only writes that finished head.
 * DocumentSfxSettings picks which settings a re-save of a read document keeps.
 */
#include "containers/sfx/sfx_stub.h"

#include <sys/stat.h>

#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_container.h"
#include "containers/volume_set_writer.h"
#include "foundation/file_io.h"
#include "foundation/settings.h"
#include "image/document/image_context.h"
#include "platform/file.h"
#include "platform/staged_file.h"

namespace containers {

namespace {
// 256 MiB (256 << 20): a larger stub file is treated as implausible and is not read.
constexpr int64_t kMaxStubBytes = int64_t(256) << 20;
}

std::optional<std::vector<uint8_t>> ReadSfxStub() {
    std::u16string folder = foundation::GetInstallDir();
    if (folder.empty()) return std::nullopt;
    // Adds a separator so the stub name joins the folder as a child.
    if (folder.back() != u'/') folder += u'/';
    foundation::UniqueFile file(foundation::OpenFileForRead(folder + kSfxStubName));
    if (!file) return std::nullopt;
    const int64_t size = foundation::GetFileSize64(file.get());
    // A zero, negative (failed query) or oversized size gives nothing; the cap also bounds the
    // allocation below.
    if (size <= 0 || size > kMaxStubBytes) return std::nullopt;
    std::vector<uint8_t> stub(static_cast<size_t>(size), 0);
    // A short read gives nothing rather than a partial stub.
    if (foundation::ReadFileAtCount(file.get(), stub.data(), 0, stub.size()) != size) return std::nullopt;
    return stub;
}

std::optional<SfxHead> PrepareSfxHead(const SfxSettings* settings) {
    std::optional<std::vector<uint8_t>> stub = ReadSfxStub();
    if (!stub) return std::nullopt;
    SfxHead head;
    head.stub = std::move(*stub);
    // Without settings, a default SfxSettings builds the table, so every head carries one.
    head.entryTable = BuildEntryTable(settings ? *settings : SfxSettings{});
    return head;
}

bool WriteSfxHead(OutputVolume& volume, const SfxHead& head) {
    // Permission bits 0777 with the umask's bits cleared (umask 022 gives 0755); a failure here
    // stops before any byte is written.
    if (::fchmod(platform::FileDescriptor(volume.file), 0777 & ~platform::CurrentUmask()) != 0) return false;
    if (!WriteVolumeAt(volume, 0, head.stub.data(), head.stub.size())) return false;
    if (!WriteVolumeAt(volume, head.EntryTableOffset(), head.entryTable.data(), head.entryTable.size())) return false;
    const uint64_t end = head.EntryTableOffset() + head.entryTable.size();
    // Pads from the table's end to Base(); with a stub of 1000 bytes, a table of 100 and 1024-byte
    // alignment, the end is 1100, Base is 2048, and 948 zeros follow.
    const std::vector<uint8_t> zeros(size_t(head.Base() - end), 0);
    return WriteVolumeAt(volume, end, zeros.data(), zeros.size());
}

const SfxSettings* DocumentSfxSettings(const image::ImageContext& ctx) {
    // DAA is checked first, so a context holding both readers keeps the DAA reader's settings.
    if (ctx.daaReader && ctx.daaReader->sfx) return ctx.daaReader->sfx.get();
    if (ctx.mzpReader && ctx.mzpReader->sfx) return ctx.mzpReader->sfx.get();
    return nullptr;
}

}  // namespace containers
