/*
 * Records the damage a reader meets in an image on the document and builds the texts that describe
 * it. NoteDamage sets the directory-error bit and keeps only the first text given, while
 * RefuseDamaged sets the refusal flag and always replaces the text. DamageTold tests the
 * directory-error or unexpected-end bits. The text builders format item counts, truncated chunks,
 * volumes and chunk tables, and ItemPathForDamage gives a slash-separated item path. Later,
 * NameDamageOfFailedRead turns the kept text into the last error text when a chunked container's
 * read failed without a reason of its own.
 */
#include "image/document/damage_note.h"

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "platform/last_error.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/format.h"
#include "platform/text.h"

namespace image {

void NoteDamage(ImageContext& ctx, std::u16string text) {
    ctx.warningBits |= int32_t(foundation::image_warning::kDirectoryError);
    // Only the first damage keeps its text: later notes still set the bit but cannot replace the
    // message.
    if (ctx.warningText.empty()) ctx.warningText = std::move(text);
}

bool DamageTold(const ImageContext& ctx) {
    return (uint32_t(ctx.warningBits) &
            (foundation::image_warning::kDirectoryError | foundation::image_warning::kUnexpectedEnd)) != 0;
}

void RefuseDamaged(ImageContext& ctx, std::u16string text) {
    ctx.reportRefusal = true;
    ctx.warningText = std::move(text);
}

std::u16string DamagedItemsText(std::u16string_view firstName, uint64_t count, std::u16string_view one,
                                std::u16string_view many) {
    std::u16string text = u"\"" + std::u16string(firstName) + u"\"";
    // A count of 0 or 1 gives the single form; for example, name "a.txt" with count 3 gives
    // "\"a.txt\" and 2 more items " followed by many.
    if (count <= 1) return text + u" " + std::u16string(one);
    return text + u" and " + platform::Utf8ToUtf16(std::to_string(count - 1)) + u" more items " +
           std::u16string(many);
}

std::u16string CutChunksText(uint64_t past, uint64_t chunks, uint64_t first, uint64_t dataBytes) {
    return platform::Format(u"The image is cut short: %I64u of its %I64u chunks, from chunk %I64u on, lie past the "
                            u"end of its data (%I64u bytes); the sectors they hold cannot be read.",
                            past, chunks, first, dataBytes);
}

std::u16string CutFirstVolumeText(uint64_t held, uint64_t declared) {
    return platform::Format(u"The first volume is cut short: it holds %I64u of the %I64u bytes declared for it; "
                            u"the sectors stored in the missing part cannot be read.",
                            held, declared);
}

std::u16string CutTableText(uint64_t tableStart, uint64_t tableBytes, uint64_t dataBytes) {
    return platform::Format(u"The image is cut short: its chunk table (bytes %I64u to %I64u) lies past the end of "
                            u"its data (%I64u bytes), so none of its sectors can be read.",
                            tableStart, tableStart + tableBytes, dataBytes);
}

void NameDamageOfFailedRead(const ImageContext& ctx) {
    // The chunked containers' damage is what their sectors lack; a file
    // system's or an archive's names items of its own.
    const int32_t f = ctx.formatCode;
    if (f != format_code::kDaa && f != format_code::kDmg && f != format_code::kUif && f != format_code::kIsz &&
        f != format_code::kMzp && f != format_code::kXdi)
        return;
    // There is nothing to name unless both a kept text and the directory-error bit are present.
    if (ctx.warningText.empty() || !(ctx.warningBits & int32_t(foundation::image_warning::kDirectoryError))) return;
    // An error text already overridden, or any error code other than success or read fault, is a
    // reason of its own and is left as it is.
    if (!foundation::GetLastErrorTextOverride().empty()) return;
    const uint32_t code = platform::GetLastError();
    if (code != platform::kErrorSuccess && code != platform::kErrorReadFault) return;
    foundation::SetLastErrorText(ctx.warningText);
}

std::u16string ItemPathForDamage(const ImageFolder* folder, std::u16string_view name) {
    std::u16string path = JoinFolderPath(folder, name);
    for (char16_t& c : path) {
        // Folder separators are shown as forward slashes, whatever JoinFolderPath used.
        if (c == u'\\') c = u'/';
    }
    return path;
}

}  // namespace image
