/*
 * Decides from an ImageContext's flags which pages the archive sheet has, and builds the texts of
 * its Information page. MakeArchiveInfoTexts fills type facts for the shared type description,
 * walks the item tree for file and folder counts and total bytes, and takes the packed size from
 * the recorded image size or else from the file on disk. ArchiveRatioText then turns packed over
 * total into a percentage, with kUnknownPackedSize marking a size that could not be found.
 */
#include "window/models/archive_info.h"

#include <filesystem>
#include <system_error>

#include "foundation/names.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "window/models/item_information.h"

namespace window::dialogs {

namespace fc = image::format_code;

bool IsAudioDocument(const image::ImageContext* ctx) {
    return ctx && (ctx->formatCode == fc::kAudioCd || ctx->formatCode == fc::kProjectAudio || ctx->mixedTracks ||
                   ctx->videoCdKind != 0);
}

bool IsIsoCapableDocument(const image::ImageContext* ctx) {
    if (!ctx) return false;
    return ctx->formatCode == fc::kIso || ctx->macFileSystem != 0 || ctx->udfFlag || ctx->nrgSource ||
           ctx->xboxVolume || ctx->wiiDisc || bool(ctx->chunkTable) || bool(ctx->hfsPlusVolume) ||
           bool(ctx->hfsVolume);
}

bool ArchivePropertiesAllowed(const image::ImageContext* ctx) {
    return ctx && ctx->formatCode != fc::kAudioCd && ctx->formatCode != fc::kProjectAudio &&
           ctx->formatCode != fc::kWim && !ctx->addingInProgress && ctx->ripFlag == 0 && !ctx->burnPass;
}

std::u16string ArchiveRatioText(uint64_t packed, uint64_t total) {
    // A zero total would divide by zero, and the unknown marker is no real size, so both give no
    // ratio at all.
    if (total == 0 || packed == kUnknownPackedSize) return {};
    // For example, packed 750 of total 1000 gives 75.0 and the text "75%", and packed 1 of total 3
    // gives 33.3, cut to "33%".
    const double percent = double(packed) / double(total) * 100.0;
    // A packed file far larger than its content stays a number.
    if (!(percent < 2147483647.0)) return {};
    // The cast to int truncates toward zero, and the check above keeps the value inside the range
    // of int.
    return platform::Utf8ToUtf16(std::to_string(static_cast<int>(percent))) + u"%";
}

namespace {

uint64_t FileBytes(const std::u16string& path) {
    // An empty path or any error from file_size yields the unknown marker, so callers leave the
    // packed size blank instead of showing a wrong number.
    if (path.empty()) return kUnknownPackedSize;
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(platform::Utf16ToUtf8(path), error);
    return error ? kUnknownPackedSize : size;
}

// The archive's own name for its format, from its file's extension.
std::u16string ArchiveFormatName(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    // Only a dot after the last '/' with something after it counts: "disc.7z" gives "7Z",
    // "a.b/name" and "name." give nothing.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) || dot + 1 == path.size())
        return {};
    std::u16string name = path.substr(dot + 1);
    // Only ASCII a to z are raised; every other character is kept as it is.
    for (char16_t& c : name)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return name;
}

}  // namespace

ArchiveInfoTexts MakeArchiveInfoTexts(image::ImageContext* ctx) {
    ArchiveInfoTexts texts;
    if (!ctx) return texts;
    const std::u16string archiveName = ctx->formatCode == fc::kArchive ? ArchiveFormatName(ctx->imagePath) : u"";
    foundation::ImageTypeFacts facts;
    facts.formatCode = ctx->formatCode;
    facts.archiveFormatName = archiveName;
    facts.isWim = ctx->formatCode == fc::kWim;
    facts.isXbox = ctx->xboxVolume;
    facts.inCompressedContainer = bool(ctx->chunkTable);
    facts.hasUdf = ctx->udfFlag;
    texts.type = foundation::GetImageTypeDescription(facts);

    image::TreeStatistics stats;
    // Without a root folder the statistics stay as constructed.
    if (ctx->rootFolder) image::GetTreeStatistics(ctx, ctx->rootFolder, &stats, true);
    texts.counts = InformationIncludeText(stats.fileCount, stats.folderCount);
    // A negative total counts as zero, which ArchiveRatioText treats as an empty document.
    const uint64_t total = stats.totalBytes > 0 ? uint64_t(stats.totalBytes) : 0;
    texts.totalSize = InformationSizeText(total);

    // What the document takes on disk: the file it was read from (for an
    // archive, the archive itself).
    uint64_t packed = ctx->imageSize > 0 ? uint64_t(ctx->imageSize) : FileBytes(ctx->imagePath);
    // When the size is unknown packedSize stays empty, and the ratio below comes out empty too.
    if (packed != kUnknownPackedSize) texts.packedSize = InformationSizeText(packed);
    texts.ratio = ArchiveRatioText(packed, total);
    return texts;
}

}  // namespace window::dialogs
