// The document's nine volume texts and four dates: loading, the accessors of
// the property pages and the command line, and building the descriptors a
// save writes.

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/dates.h"
#include "foundation/names.h"
#include "image/document/image_context.h"
#include "image/iso/volume_descriptor.h"
#include "image/iso/volume_texts.h"

namespace image {

namespace {

// Text kinds (what callers ask for) to the document's storage order.
int StorageIndex(int kind) {
    // Only the label and system kinds are remapped; every other kind falls to default, so its
    // storage index equals its kind number.
    switch (kind) {
        case kVolumeLabel: return volume_text::kVolumeLabel;
        case kSystemId: return volume_text::kSystemId;
        default: return kind;
    }
}

// Moves each decoded text into its storage slot and cuts it to kMaxChars, so an over-long
// descriptor field never stores more than the document's limit.
void StoreTexts(ImageContext& ctx, VolumeTexts&& texts) {
    for (int kind = 0; kind < kVolumeTextKinds; ++kind) {
        std::u16string& field = ctx.volumeTexts[StorageIndex(kind)];
        field = std::move(texts[kind]);
        if (field.size() > volume_text::kMaxChars) field.resize(volume_text::kMaxChars);
    }
}

// The document's display name without folder and extension, at most 256
// characters.
std::u16string DisplayNameWithoutExtension(const ImageContext& ctx) {
    // The sheet path counts only when openedBy is 1 and a sheet path exists; GetImageDisplayName
    // chooses the shown name from these facts.
    foundation::ImageNameFacts facts;
    facts.hasImage = !ctx.imagePath.empty();
    facts.driveLetter = ctx.sourceDriveLetter;
    facts.openedThroughSheet = ctx.openedBy == 1 && !ctx.sheetPath.empty();
    facts.sheetPath = ctx.sheetPath;
    facts.imagePath = ctx.imagePath;
    facts.documentTitle = ctx.documentPath;
    const std::u16string shown = foundation::GetImageDisplayName(facts);
    std::u16string_view name = shown;
    // Cuts at the last slash or backslash, then at the last dot unless it is the first character:
    // "C:\d\disc.v1.iso" gives "disc.v1", while ".hidden" stays whole.
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::u16string(name.substr(0, 256));
}

// Prefers the root item's time, then the stored root time; a new or archive document falls back to
// its modification time, and 0 makes PutRootDate leave the root record's date as the copy or
// layout left it.
int64_t RootDateSource(const ImageContext& ctx) {
    if (ctx.rootItem.time != 0) return ctx.rootItem.time;
    if (ctx.rootTime != 0) return ctx.rootTime;
    if (ctx.newDocument || ctx.formatCode == format_code::kArchive) return ctx.modificationTime;
    return 0;
}

// Each field's offset and length come from VolumeTextFieldOf by kind, while the text comes from
// its storage slot; wide selects the UCS-2 writer, otherwise the code-page writer.
void PutTexts(const VolumeTextSet& texts, std::span<uint8_t, kIsoSectorBytes> d, bool wide) {
    for (int kind = 0; kind < kVolumeTextKinds; ++kind) {
        const VolumeTextField f = VolumeTextFieldOf(kind);
        const std::u16string& text = texts[StorageIndex(kind)];
        if (wide) {
            PutVolumeTextW(d.subspan(f.offset, f.length), text);
        } else {
            PutVolumeTextA(d.subspan(f.offset, f.length), text);
        }
    }
}

// Volume space and path table size go in both byte orders; the L tables are little-endian and the
// M tables big-endian.
void PutLayout(std::span<uint8_t, kIsoSectorBytes> d, const DescriptorLayout& layout) {
    uint8_t* p = d.data();
    foundation::WriteBothEndian32(p + vd::kVolumeSpaceSize, layout.volumeSpaceBlocks);
    foundation::WriteBothEndian32(p + vd::kPathTableSize, layout.pathTableBytes);
    foundation::WriteLE32(p + vd::kPathTableL, layout.pathTableL);
    foundation::WriteLE32(p + vd::kPathTableLOptional, layout.pathTableLOptional);
    foundation::WriteBE32(p + vd::kPathTableM, layout.pathTableM);
    foundation::WriteBE32(p + vd::kPathTableMOptional, layout.pathTableMOptional);
    // The root record's fixed bytes; its identifier byte stays.
    std::memcpy(p + vd::kRootRecord, layout.rootRecord.data(), dr::kHeadBytes);
}

// Unlike the root date, a date of 0 is not skipped; it is written in the zero form PutVolumeDate
// defines.
void PutDates(const ImageContext& ctx, std::span<uint8_t, kIsoSectorBytes> d) {
    PutVolumeDate(d.subspan(vd::kCreationDate, vd::kVolumeDateBytes), ctx.creationTime);
    PutVolumeDate(d.subspan(vd::kModificationDate, vd::kVolumeDateBytes), ctx.modificationTime);
    PutVolumeDate(d.subspan(vd::kExpirationDate, vd::kVolumeDateBytes), ctx.expirationTime);
    PutVolumeDate(d.subspan(vd::kEffectiveDate, vd::kVolumeDateBytes), ctx.effectiveTime);
}

void PutRootDate(const ImageContext& ctx, std::span<uint8_t, kIsoSectorBytes> d) {
    const int64_t t = RootDateSource(ctx);
    if (t != 0) foundation::UnixTimeToIsoRecordDate(t, d.subspan(vd::kRootRecordDate, dr::kDateBytes));
}

}  // namespace

// Breaks the build if the nine-entry set and the storage count ever differ.
static_assert(std::tuple_size_v<VolumeTextSet> == volume_text::kCount);

VolumeTextSet NewImageVolumeTexts(int formatCode) {
    VolumeTextSet texts;
    // Any format code other than the ISO one gets the archive label, not only the archive code
    // itself.
    texts[volume_text::kVolumeLabel] = formatCode != format_code::kIso ? u"New Archive" : u"New ISO";
    texts[volume_text::kSystemId] = u"Win32";
    texts[volume_text::kApplication] = u"Quendravine";
    return texts;
}

void InitNewImageFields(ImageContext& ctx, int formatCode) {
    // kUnknown stands for the document's own format code.
    ctx.volumeTexts = NewImageVolumeTexts(formatCode == format_code::kUnknown ? ctx.formatCode : formatCode);
}

void LoadPrimaryVolumeTexts(ImageContext& ctx, DescriptorBytes d) {
    StoreTexts(ctx, DecodePrimaryVolumeTexts(d));
}

void LoadJolietVolumeTexts(ImageContext& ctx, DescriptorBytes d) {
    StoreTexts(ctx, DecodeJolietVolumeTexts(d));
}

std::u16string GetVolumeField(const ImageContext& ctx, int kind) {
    // The archive check comes before the range check, so an archive answers its display name even
    // for an out-of-range kind.
    if (ctx.formatCode == format_code::kArchive) return DisplayNameWithoutExtension(ctx);
    if (kind < 0 || kind >= kVolumeTextKinds) return {};
    // The fixed label replaces the stored one only when read; the stored text is left unchanged.
    if (kind == kVolumeLabel && ctx.xboxVolume) return u"XBOX DVD";
    return ctx.volumeTexts[StorageIndex(kind)];
}

void SetVolumeField(ImageContext& ctx, int kind, std::u16string_view text) {
    // Out-of-range kinds store nothing, yet they still set the changed flag; texts longer than
    // kMaxChars are cut, not refused.
    if (kind >= 0 && kind < kVolumeTextKinds) {
        ctx.volumeTexts[StorageIndex(kind)] = std::u16string(text.substr(0, volume_text::kMaxChars));
    }
    ctx.volumeFieldsChanged = true;
}

void BuildPrimaryVolumeDescriptor(const ImageContext& ctx, std::span<uint8_t, kIsoSectorBytes> d,
                                  bool textsOnly, const DescriptorLayout* layout, const VolumeTextSet* texts) {
    uint8_t* p = d.data();
    // The sector is rebuilt first. A fixed skeleton is used when there is no ISO descriptor to
    // reuse; otherwise the stored one is copied, so its untouched fields carry through to the
    // save.
    if (!textsOnly) {
        // A document read from another file system (ext2, FAT, NTFS, HFS, a
        // WIM) has no primary descriptor of its own to start from.
        if (ctx.newDocument || ctx.formatCode == format_code::kArchive || !HasIsoStandardId(ctx.primaryDescriptor)) {
            // The skeleton holds the type, CD001, version 1, a set of one volume, sequence 1 and
            // the sector size as block size; everything else stays zero until texts, layout and
            // dates fill it.
            std::fill(d.begin(), d.end(), uint8_t{0});
            p[vd::kType] = static_cast<uint8_t>(VolumeDescriptorType::Primary);
            std::memcpy(p + vd::kStandardId, "CD001", 5);
            p[vd::kVersion] = 1;
            p[vd::kFileStructureVersion] = 1;
            foundation::WriteBothEndian16(p + vd::kVolumeSetSize, 1);
            foundation::WriteBothEndian16(p + vd::kVolumeSequence, 1);
            foundation::WriteBothEndian16(p + vd::kLogicalBlockSize, kIsoSectorBytes);
        } else {
            std::memcpy(p, ctx.primaryDescriptor.data(), kIsoSectorBytes);
        }
    }
    // Texts are written in every case; with textsOnly, the rest of d keeps whatever the caller
    // passed in.
    PutTexts(texts ? *texts : ctx.volumeTexts, d, false);
    // Without a layout, the build ends after the texts, so layout fields and dates stay as zeroed
    // or copied.
    if (textsOnly || !layout) return;
    PutLayout(d, *layout);
    PutRootDate(ctx, d);
    PutDates(ctx, d);
}

void BuildJolietVolumeDescriptor(const ImageContext& ctx, std::span<uint8_t, kIsoSectorBytes> d,
                                 bool textsOnly, const DescriptorLayout* layout, const VolumeTextSet* texts,
                                 const uint8_t* primary) {
    uint8_t* p = d.data();
    if (!textsOnly) {
        // Starting from the primary descriptor makes every field the Joliet build does not rewrite
        // match the primary. The escape area is cleared before the three-byte sequence is set.
        std::memcpy(p, primary ? primary : ctx.primaryDescriptor.data(), kIsoSectorBytes);
        p[vd::kType] = static_cast<uint8_t>(VolumeDescriptorType::Supplementary);
        std::fill_n(p + vd::kEscapeSequences, 32, uint8_t{0});
        p[vd::kEscapeSequences] = '%';
        p[vd::kEscapeSequences + 1] = '/';
        p[vd::kEscapeSequences + 2] = 'E';
    }
    // The same storage texts go in as UCS-2, so a field of n bytes holds at most n / 2 characters;
    // for example, 128 bytes hold 64.
    PutTexts(texts ? *texts : ctx.volumeTexts, d, true);
    if (textsOnly || !layout) return;
    // The caller hands the layout's Joliet values (path tables, root record).
    PutLayout(d, *layout);
    PutRootDate(ctx, d);
    PutDates(ctx, d);
}

}  // namespace image
