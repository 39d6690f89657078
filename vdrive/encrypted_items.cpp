#include "vdrive/encrypted_items.h"

#include <cstdint>
#include <vector>

#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_link.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"

namespace vdrive {

bool EncryptedItemsRead(image::ImageContext& document) {
    const image::ArchiveLink* link = containers::archive::LinkOf(document);
    if (!link) return true;
    // The smallest costs least to decode; an item of no bytes proves nothing.
    const image::ImageItem* smallest = nullptr;
    uint64_t smallestSize = 0;
    for (const image::ArchiveLink::ArchiveItemRecord& rec : link->items) {
        if (!rec.encrypted || !rec.item || !rec.sizeKnown || rec.size == 0) continue;
        if (!smallest || rec.size < smallestSize) {
            smallest = rec.item;
            smallestSize = rec.size;
        }
    }
    if (!smallest) return true;
    image::ItemByteReader reader(document, *smallest);
    uint8_t byte = 0;
    // The archive's items are decoded whole into its cache: one byte asks for
    // the item, and the drive serves it from there later.
    if (reader.Read(0, &byte, 1) == 1) return true;
    // Damage of the item's own is the listing's to tell, not a refusal.
    return !containers::archive::ArchivePasswordRefused(document) && link->passwordGiven;
}

}  // namespace vdrive
