// Writing El Torito boot images into a saved image: the boot record, the
// catalogue and the images, at the sectors the layout gave them.

#include <algorithm>
#include <cstring>

#include "foundation/console.h"
#include "foundation/progress_callbacks.h"
#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/iso/el_torito.h"
#include "image/build/boot_image_services.h"
#include "image/build/image_build.h"
#include "image/document/image_context.h"
#include "image/sectors/sector_writers.h"
#include "image/iso/volume_descriptor.h"

namespace image {
namespace {

using namespace el_torito;

// The entry's sector count is in 512-byte units, not in 2048-byte sectors.
constexpr uint32_t kMbrSectorBytes = 512;
constexpr uint32_t kMaxSectorCount = 0xFFFF;

// Counts whole sectors only: a trailing partial sector would be neither laid out nor written.
uint32_t ImageSectors(const std::vector<uint8_t>& bytes) { return uint32_t(bytes.size() / kSectorBytes); }

// The checksum field is zeroed before summing so its old value does not count. The stored value is
// the two's complement of the sum of the 16 words, so the total wraps to 0: a sum of 0x1234 stores
// 0xEDCC.
void SetValidationChecksum(uint8_t* catalogue) {
    foundation::ByteWriter w(catalogue, kEntryBytes);
    w.Le16(kValidationChecksumOffset, 0);
    foundation::ByteCursor c(catalogue, kEntryBytes);
    uint16_t sum = 0;
    for (size_t at = 0; at < kEntryBytes; at += 2) sum = uint16_t(sum + c.Le16(at));
    w.Le16(kValidationChecksumOffset, uint16_t(0u - sum));
}

// --- The save's boot builder --------------------------------------------------

bool LayoutBoot(const ImageContext& ctx, StateSlot<ElToritoState>& boot, int32_t sessionStart, uint32_t& next) {
    const ElToritoState* read = ctx.elTorito.get();
    if (!read || read->bootImage.empty()) return false;
    if (read->partlyKept) {
        // The save goes on with what was read; the user is told that the
        // image's boot images are not all kept whole.
        foundation::AppMessageBox(u"Part of the boot image could not be read from the source image; the saved "
                                  u"image keeps only what was read and may not boot.",
                                  foundation::kMbIconExclamation);
    }
    // The sectors, tables and patched boot-info table are this save's: the
    // document keeps its boot images as they were read or given.
    auto* state = new ElToritoState(*read);
    boot.Attach(state, FreeElTorito);
    uint64_t at = next;
    state->primaryDescriptorSector = uint32_t(sessionStart) + 16;
    // The catalogue goes at next, the default image right after it, then each section buffer in
    // turn, which is the order WriteCatalogueAndImages writes them. Example: next 200 with a
    // 4-sector image and one 2-sector buffer gives catalogue 200, image 201 to 204, buffer 205 to
    // 206, and next 207.
    state->catalogueSector = int32_t(at++);
    state->startSector = int32_t(at);
    at += ImageSectors(state->bootImage);
    for (ElToritoBootBuffer& buffer : state->sectionBuffers) {
        buffer.startSector = uint32_t(at);
        at += ImageSectors(buffer.bytes);
    }
    // The state stores sectors as int32; past INT32_MAX the layout fails and next is left
    // unchanged.
    if (at > uint64_t(INT32_MAX)) return false;
    next = uint32_t(at);
    return true;
}

bool BuildBootRecordSector(ElToritoState& state, uint8_t sector[2048]) {
    // This fills the catalogue as well as the record, but only the record is copied out here; the
    // catalogue is written later by WriteCatalogueAndImages with what this put in it.
    BuildBootRecord(state);
    std::memcpy(sector, state.bootRecord.data(), kSectorBytes);
    return true;
}

bool WriteCatalogueAndImages(const ElToritoState& state, const WriterArguments&,
                             bool (*write)(void* sink, const uint8_t* data, uint32_t sectors), void* sink) {
    // Writes one sector of catalogue, then the images; the first failed write ends the call.
    if (!write(sink, state.catalogue.data(), 1)) return false;
    if (!write(sink, state.bootImage.data(), ImageSectors(state.bootImage))) return false;
    for (const ElToritoBootBuffer& buffer : state.sectionBuffers)
        if (!write(sink, buffer.bytes.data(), ImageSectors(buffer.bytes))) return false;
    return true;
}

}  // namespace

bool ElToritoBootImages::Layout(const ImageContext& ctx, StateSlot<ElToritoState>& boot, int32_t sessionStart,
                                uint32_t& next) {
    return LayoutBoot(ctx, boot, sessionStart, next);
}
bool ElToritoBootImages::BuildBootRecord(ElToritoState& boot, uint8_t sector[2048]) {
    return BuildBootRecordSector(boot, sector);
}
bool ElToritoBootImages::WriteCatalogueAndImage(const ElToritoState& boot, const WriterArguments& args,
                                                bool (*write)(void* sink, const uint8_t* data, uint32_t sectors),
                                                void* sink) {
    return WriteCatalogueAndImages(boot, args, write, sink);
}

int BuildBootCatalogEntry(ElToritoState& boot, uint8_t* entry) {
    ElToritoState* state = &boot;
    if (!entry) return 0;
    foundation::ByteWriter e(entry, kEntryBytes);
    // Only a new entry is zeroed and marked bootable; a loaded entry keeps its other bytes.
    if (state->isNew) {
        e.Fill(0, 0, kEntryBytes);
        e.U8(0, kBootable);
        e.Le16(kEntryLoadSegment, uint16_t(state->loadSegment));
    }
    e.Le32(kEntryLoadRba, uint32_t(state->startSector));
    uint8_t systemType = 0;
    // A hard-disk entry takes its system type from the image's partition table and skips the
    // sector count and the boot-info table. When no partition is found, the image is handled like
    // any other.
    if (state->hardDiskImage && GetHardDiskBootSize(state->bootImage, &systemType) > 0) {
        e.U8(kEntryMediaType, kMediaHardDisk);
        e.U8(kEntrySystemType, systemType);
        return 0;
    }
    uint8_t media = state->mediaType;
    if (state->isNew) {
        // The size, rounded up to 512-byte units, picks the media. For example, 1474560 bytes give
        // 2880, which is 1.44 MB floppy emulation with count 1; 4096 bytes give 8, which is no
        // emulation with count 8.
        const uint64_t d = (uint64_t(state->bootImageSize) + kMbrSectorBytes - 1) / kMbrSectorBytes;
        uint32_t count = 1;
        switch (d) {
        case 2400: media = kMediaFloppy12; break;
        case 2880: media = kMediaFloppy144; break;
        case 5760: media = kMediaFloppy288; break;
        default:
            // The count is a 16-bit field: a larger image gives its first
            // 32 MiB to the BIOS, which is all it can load anyway.
            media = kMediaNoEmulation;
            count = uint32_t(std::min<uint64_t>(d, kMaxSectorCount));
            break;
        }
        e.U8(kEntryMediaType, media);
        e.Le16(kEntrySectorCount, uint16_t(count));
        state->sectorCount = int32_t(count);
    }
    // A loaded entry keeps its media, system type and sector count: they are
    // what its loader expects.
    if (media == kMediaNoEmulation) {
        // A table already valid for the image's length (its start is not checked, -1) is marked to
        // fill, and PatchBootInfoTable then fills it on this save's copy.
        if (CheckBootInfoTable(std::span<const uint8_t>(state->bootImage), -1, state->bootImageSize) == 1)
            state->patchInfoTable = 1;
        if (state->patchInfoTable) PatchBootInfoTable(*state);
    }
    return 0;
}

int BuildBootRecord(ElToritoState& boot) {
    ElToritoState* state = &boot;
    foundation::ByteWriter record(state->bootRecord.data(), state->bootRecord.size());
    // A new record gets type 0, the standard id, version 1 and the El Torito system id.
    if (state->isNew) {
        record.Fill(0, 0, kSectorBytes);
        record.U8(0, 0);
        record.Put(1, "CD001", 5);
        record.U8(6, 1);
        record.Put(kBootSystemIdOffset, kElToritoSystemId, sizeof kElToritoSystemId);
    }
    record.Le32(kCatalogueSectorOffset, uint32_t(state->catalogueSector));
    foundation::ByteWriter cat(state->catalogue.data(), state->catalogue.size());
    // The validation entry gets header id 1, platform 0 and the key bytes 0x55, 0xAA at offsets 30
    // and 31.
    if (state->isNew) {
        cat.Fill(0, 0, kSectorBytes);
        cat.U8(0, 1);
        cat.U8(1, 0);
        cat.U8(30, 0x55);
        cat.U8(31, 0xAA);
    }
    // The checksum is summed after the header bytes are set and covers only the first 32 bytes, so
    // building the default entry afterwards leaves it valid.
    SetValidationChecksum(state->catalogue.data());
    BuildBootCatalogEntry(boot, state->catalogue.data() + kDefaultEntryOffset);
    // Each section entry's load RBA is set to where its shared buffer, or the default image, was
    // laid out.
    for (const ElToritoSectionImage& section : state->sections)
        cat.Le32(section.entryOffset + kEntryLoadRba, state->SectionStart(section));
    return 0;
}

}  // namespace image
