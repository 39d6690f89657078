#pragma once
// How a reader that lists what it can read tells the damage it met: the
// document is marked ("Error found while reading the directory structure.",
// a failing exit in the console) and the first damage named gives the text
// shown beside that message.

#include <cstdint>
#include <string>
#include <string_view>

namespace image {
struct ImageContext;
struct ImageFolder;

// Marks the document damaged; the text is kept when none was given before.
void NoteDamage(ImageContext& ctx, std::u16string text);

// Whether the document's listing told damage (a directory error or an
// unexpected end): what reads it works on as far as it reads, and fails.
bool DamageTold(const ImageContext& ctx);

// A reader that took the file for its own format but cannot read it refuses
// it with this text: no other reader or opener is tried, and the open
// reports the text instead of "invalid or unsupported".
void RefuseDamaged(ImageContext& ctx, std::u16string text);

// "\"name\" <one>" for a single item, "\"name\" and N more items <many>" for
// several: the first item named, the rest counted.
std::u16string DamagedItemsText(std::u16string_view firstName, uint64_t count, std::u16string_view one,
                                std::u16string_view many);

// The text of a chunked image cut short: "The image is cut short: <past> of
// its <chunks> chunks, from chunk <first> on, lie past the end of its data
// (<dataBytes> bytes); the sectors they hold cannot be read."
std::u16string CutChunksText(uint64_t past, uint64_t chunks, uint64_t first, uint64_t dataBytes);

// The text of a volume set whose first volume is cut short: "The first
// volume is cut short: it holds <held> of the <declared> bytes declared for
// it; the sectors stored in the missing part cannot be read."
std::u16string CutFirstVolumeText(uint64_t held, uint64_t declared);

// The text of a chunked image cut before the end of its chunk table: "The
// image is cut short: its chunk table (bytes <from> to <to>) lies past the end
// of its data (<dataBytes> bytes), so none of its sectors can be read."
std::u16string CutTableText(uint64_t tableStart, uint64_t tableBytes, uint64_t dataBytes);

// An item's read failed with no reason of its own (a read fault, or nothing
// said) on a chunked image (DAA, DMG, UIF, ISZ, MZP, XDI) whose listing named
// damage (a cut image's lost chunks): the damage, as the listing named it,
// becomes the reason told.
void NameDamageOfFailedRead(const ImageContext& ctx);

// The path of item name in folder as the user reads it: "a/b/name".
std::u16string ItemPathForDamage(const ImageFolder* folder, std::u16string_view name);

}  // namespace image
