#pragma once
// An archive opened through the library, as a document holds it
// (ImageContext::archiveLink): the opened archive (and the inner one when the
// outer is a compressed single stream), one record per listed item, the
// password, and the cache of item data extracted for readers that want byte
// ranges.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/arc_com_object.h"
#include "containers/archive/arc_streams.h"
#include "foundation/file_io.h"
#include "foundation/secret_wipe.h"

namespace image {
struct ImageContext;
struct ImageItem;
}  // namespace image

namespace containers::archive {

class CArcCodecHost;
struct SolidPass;
struct TarSparseMap;
struct SideArchives;

struct ArchiveItemRecord {
    image::ImageItem* item = nullptr;   // null when the item could not be placed in the tree
    uint64_t size = 0;
    bool sizeKnown = false;             // bzip2 and zstd streams give no size
    bool encrypted = false;
    bool extractionMark = false;
    // The only item of its solid block (a 7z folder of one file): decoding
    // it never decodes another's data, so it may go beside the others.
    bool aloneInBlock = false;
    bool extractionFailed = false;      // never extracted again
    std::u16string failureText;         // why, when known: told again at each later try
    // Failed under a password the link gave up on: tried again once the
    // user has been asked for another.
    bool failedWithPassword = false;
    bool tooLarge = false;              // larger than the whole cache: refused, never extracted for it
    // Read from a compressed stream whose decoding failed its check or its
    // data: its bytes may be wrong, and nothing tells which. Extracted as
    // decoded, as tar x writes it, under the damage that names it; never
    // served or copied as sound data.
    bool streamSuspect = false;
    // The cache: the item's data once extracted, in a file of its own.
    bool stored = false;
    foundation::UniqueFile cache;       // unlinked temporary in the work folder
    uint64_t storedBytes = 0;
    uint64_t lastUse = 0;               // the link's use clock at the last read
    int32_t readers = 0;                // open readers: never evicted while any
    // A tar's pax sparse member: its data are read from the tar by its map,
    // not as the library gives them.
    std::shared_ptr<const TarSparseMap> sparse;
};

}  // namespace containers::archive

namespace image {

struct ArchiveLink {
    using ComRef = containers::archive::ComRef;
    using ArchiveItemRecord = containers::archive::ArchiveItemRecord;

    ArchiveLink() = default;
    ArchiveLink(const ArchiveLink&) = delete;
    ArchiveLink& operator=(const ArchiveLink&) = delete;
    // The archive's password goes with the link that held it.
    ~ArchiveLink() { foundation::WipeSecretText(password); }

    containers::archive::CArcCodecHost* host = nullptr;
    ComRef hostRef;
    std::u16string path;                 // the archive file
    // The stretches of the file the outer archive is read from, when not
    // the whole file: a tar read past its damaged headers.
    std::vector<containers::archive::StreamPiece> pieces;
    // Bytes laid over that stream: a zip's local sizes put right.
    std::vector<containers::archive::StreamPatch> patches;
    // Folders, besides the archive's own, where the user said volumes of its
    // set are (each ends in "/"); every open of the archive looks there.
    std::vector<std::u16string> volumeFolders;
    ComRef outerArchive;
    ComRef innerArchive;                 // the archive inside a compressed single stream
    foundation::UniqueFile innerTemp;    // that stream decompressed, unlinked
    std::u16string outerDefaultName;
    std::u16string innerDefaultName;
    int32_t outerFormat = -1;
    int32_t innerFormat = -1;
    std::vector<ArchiveItemRecord> items;
    bool passwordGiven = false;
    bool passwordAsked = false;
    std::u16string password;
    // The library decoded an encrypted item with the password: later data
    // errors are damage, not a wrong password.
    std::atomic<bool> passwordProven{false};
    // An encrypted item failed with the password before any succeeded: the
    // password is taken for wrong (arc_extract.cpp).
    std::atomic<bool> passwordRefused{false};
    bool anyEncrypted = false;
    // The open itself needed the password: the archive's names are encrypted
    // (a 7z archive made with its headers encrypted).
    bool namesEncrypted = false;
    bool solid = true;
    bool solidExtracted = false;
    int32_t singleExtractionIndex = -1;
    uint64_t cacheBytes = 0;             // held and reserved by the items' cache files
    uint64_t useClock = 0;
    // The extraction job's pass over a solid archive (arc_extract.cpp).
    std::shared_ptr<containers::archive::SolidPass> solidPass;
    // The archive opened again, an instance for each thread that extracts
    // items of a non-solid archive side by side (arc_extract.cpp).
    std::shared_ptr<containers::archive::SideArchives> sideArchives;

    // The archive whose items are listed.
    void* Listed() const { return innerArchive ? innerArchive.get() : outerArchive.get(); }
    const std::u16string& ListedDefaultName() const { return innerArchive ? innerDefaultName : outerDefaultName; }
};

}  // namespace image

namespace containers::archive {

using ArchiveLinkState = image::ArchiveLink;

// The link's state as the image core's opaque type.
ArchiveLinkState* LinkOf(const image::ImageContext& ctx);
// Attaches a new link state to the document; null when out of memory.
ArchiveLinkState* AttachArchiveLink(image::ImageContext& ctx);
// Closes both archives and frees everything the link holds.
void CloseArchiveLink(image::ImageContext& ctx);

// The password for the library: the one given, else asked once through the
// dialog services (the answer is taken from the document's password). A
// refusal, now or earlier, is E_ABORT.
HResult GetLinkPassword(ArchiveLinkState& link, image::ImageContext& ctx, wchar_t** password);

// The password the save asked for an encrypted archive is the archive's own:
// its data is read with it rather than asked for again, where the same answer
// would be taken for a wrong one.
// The link keeps it as its reading state; the document is not changed.
void GiveLinkThePassword(const image::ImageContext& ctx, std::string_view password);
// The password the link reads with (in the archive code page), empty when it
// has none: a later save encrypts with it without asking again.
std::string LinkPassword(const image::ImageContext& ctx);

}  // namespace containers::archive
