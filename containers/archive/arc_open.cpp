#include "containers/archive/arc_open.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_item_bounds.h"
#include "containers/archive/arc_item_paths.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_lister.h"
#include "containers/archive/arc_open_callback.h"
#include "containers/archive/arc_open_errors.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/arc_open_inner.h"
#include "containers/archive/arc_open_volumes.h"
#include "containers/archive/arc_streams.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/cab_checks.h"
#include "containers/archive/member_recovery.h"
#include "containers/archive/tar_checks.h"
#include "containers/archive/tar_recovery.h"
#include "containers/archive/zip_checks.h"
#include "foundation/dates.h"
#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/progress_log_services.h"
#include "image/document/damage_note.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

constexpr size_t kMaxCommentBytes = 65536;

}  // namespace

bool ReadRarComment(void* archive, std::u16string_view formatName, std::string& comment) {
    comment.clear();
    if (!archive || !(platform::EqualsNoCase(formatName, u"rar") || platform::EqualsNoCase(formatName, u"rar5")))
        return false;
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetArchiveProperty(archive, pid::kComment, v.Out()) != kOk ||
        v.type() != vt::kBstr)
        return false;
    std::u16string text = LibraryStringText(v.get().bstrVal);
    const size_t eof = text.find(char16_t(0x1A));
    if (eof != std::u16string::npos) text.resize(eof);
    std::string bytes;
    if (!platform::Utf16ToMultiByte(platform::AnsiCodePage(), text, bytes, nullptr)) bytes = platform::Utf16ToUtf8(text);
    if (bytes.size() > kMaxCommentBytes) bytes.resize(kMaxCommentBytes);
    comment = std::move(bytes);
    return true;
}

namespace {

// Items whose sizes were cut at listing, and what bounded them.
struct SizeCut {
    std::vector<uint32_t> items;
    const char16_t* one;    // "... than <one>" of one item
    const char16_t* many;   // of several
};

// The bytes of the stream the listed archive was read from: the archive's
// file, or the inner archive's decompressed copy (no bound when unknown).
uint64_t ListedStreamBytes(const ArchiveLinkState& link, uint64_t archiveBytes) {
    if (!link.innerArchive && !link.pieces.empty()) {
        uint64_t bytes = 0;
        for (const StreamPiece& piece : link.pieces) bytes += piece.bytes;
        return bytes;
    }
    if (!link.innerArchive) return archiveBytes != 0 ? archiveBytes : UINT64_MAX;
    uint64_t size = 0;
    return link.innerTemp && platform::FileGetSize(link.innerTemp.get(), size) ? size : UINT64_MAX;
}

// Items whose solid block holds nothing else: a solid 7z puts each large
// file in a block of its own, and those decode apart from the rest.
void MarkItemsAloneInTheirBlocks(void* archive, ArchiveLinkState& link) {
    std::vector<uint64_t> blocks(link.items.size(), UINT64_MAX);
    std::unordered_map<uint64_t, uint32_t> counts;
    for (uint32_t i = 0; i < link.items.size(); ++i) {
        uint64_t block = 0;
        if (!ReadArchiveItemBlock(archive, i, block)) continue;
        blocks[i] = block;
        ++counts[block];
    }
    for (uint32_t i = 0; i < link.items.size(); ++i)
        link.items[i].aloneInBlock = blocks[i] != UINT64_MAX && counts[blocks[i]] == 1;
}

// Logged, and the document marked damaged with the text when it is the first.
void TellDamage(image::ImageContext& ctx, std::u16string text) {
    foundation::AddProgressLogLine(text);
    image::NoteDamage(ctx, std::move(text));
}

// What the library keeps for the archives it opened, its warnings as much as
// its errors, is damage. Only data past the archive's end are logged and no
// more: a legitimate file may carry them (a tar or zip followed by padding,
// a cpio by its blocks), and where they hide members (a tar, ar or cpio past
// a damaged header) the reading past the damage told them in its own words.
// Headers that reading already told, and a compressed stream whose failure
// was told in its own words, are not told again. warningsAnswered: the
// archive's own directory, read as its peer reads it, lists whole what the
// library lists (a zip's central directory, its local headers agreeing): its
// warnings then lose nothing (a zip entry's date no calendar has, shown as
// the unknown date), and are logged.
void TellLibraryOpenErrors(image::ImageContext& ctx, const ArchiveLinkState& link, bool headersTold,
                           bool outerStreamTold, bool warningsAnswered) {
    for (void* archive : {link.innerArchive && !outerStreamTold ? link.outerArchive.get() : nullptr, link.Listed()}) {
        if (!archive) continue;
        const LibraryOpenErrors said = ReadLibraryOpenErrors(archive);
        const bool warningsTold = !warningsAnswered;
        uint32_t flags = said.errorFlags | (warningsTold ? said.warningFlags : 0);
        if (headersTold) flags &= ~error_flag::kHeadersError;
        const uint32_t logged = (flags & error_flag::kDataAfterEnd) | (warningsTold ? 0 : said.warningFlags);
        flags &= ~error_flag::kDataAfterEnd;
        std::u16string text = said.errorText;
        if (warningsTold && !said.warningText.empty()) text += (text.empty() ? u"" : u"; ") + said.warningText;
        if (flags != 0 || !text.empty()) TellDamage(ctx, LibraryErrorsText(flags, text));
        if (logged != 0 || (!warningsTold && !said.warningText.empty()))
            foundation::AddProgressLogLine(LibraryErrorsText(logged, warningsTold ? std::u16string() : said.warningText));
    }
}

// One open of an archive file: what each step finds and the later ones read.
struct ArchiveOpening {
    ArchiveOpening(CArcCodecHost& host, image::ImageContext& ctx, ArchiveLinkState& link, std::u16string_view path)
        : host(host), ctx(ctx), link(link), path(path) {}

    CArcCodecHost& host;
    image::ImageContext& ctx;
    ArchiveLinkState& link;
    std::u16string path;
    std::u16string folder;     // with its last "/"
    std::u16string fileName;
    CArcOpenCallback* callbackObject = nullptr;   // owned by callback
    ComRef callback;
    TarDamage tarDamage;
    MemberDamage memberDamage;
    CabOverrun cabOverrun;
    InnerReading innerReading;
    ZipLocalHeaderCheck zipCheck;
    bool zipChecked = false;
    uint32_t count = 0;
    int32_t listedFormat = -1;
    std::vector<SizeCut> cuts;
    std::vector<uint32_t> sizesAstray;   // tar items whose size leads to no header
    std::vector<std::u16string> suspectNames;   // the first items read from a stream that failed
    uint64_t suspectCount = 0;
    std::optional<Lister> lister;

    const std::u16string& ListedFormatName() const { return host.formats[size_t(listedFormat)].name; }
};

// A new document for the archive at path, its link attached; null when
// memory runs out.
image::DocumentPtr NewArchiveDocument(std::u16string_view path, CArcCodecHost* host) {
    image::DocumentPtr ctx(new image::ImageContext);
    ctx->isoNameLimit = image::kIsoNameLimit;
    ctx->jolietNameLimit = image::kJolietNameLimit;
    // Archives keep long names, as a new document does: an image made of one
    // keeps them as Joliet names, not as ISO 9660 names cut to 8.3.
    ctx->jolietLevel = 3;
    ctx->imagePath.assign(path);
    ArchiveLinkState* link = AttachArchiveLink(*ctx);
    if (!link) return nullptr;
    link->host = host;
    link->hostRef = host->CodecsInfo();
    link->path.assign(path);
    return ctx;
}

// The outer archive opened from the file (a tar with a damaged first header
// read past it), and the inner one inside it; innerOpened false when an
// inner archive was looked for and could not be opened.
HResult OpenOuterAndInner(ArchiveOpening& o, bool& innerOpened) {
    o.tarDamage = TarDamage();
    HResult error = kOk;
    ComRef stream = OpenFileInStream(o.path, &error);
    HResult r = stream ? OpenTarWithDamagedStart(o.host, o.link, stream.get(), o.fileName, o.callback.get(),
                                                 o.tarDamage)
                       : error;
    if (stream && r == kFalse)
        r = OpenStream(o.host, stream.get(), o.fileName, o.callback.get(), o.link.outerArchive, o.link.outerFormat,
                       o.link.outerDefaultName);
    o.cabOverrun = CabOverrun();
    if (stream && r == kFalse) r = OpenCabWithOverrunsCut(o.host, o.link, o.callback.get(), o.fileName, o.cabOverrun);
    if (r != kOk) return r;
    o.innerReading = InnerReading();
    innerOpened = OpenInner(o.host, o.ctx, o.link, *o.callbackObject, o.callback.get(), o.innerReading);
    return kOk;
}

// The archive opened with every volume of its set: a missing volume is asked
// for, and the archive opened again with the folder given. False with the
// result code when it cannot be opened.
bool OpenWithVolumes(ArchiveOpening& o, int& code) {
    for (;;) {
        bool innerOpened = true;
        if (OpenOuterAndInner(o, innerOpened) != kOk) {
            code = !o.link.passwordAsked ? image::open_result::kNotRecognised
                   : o.link.passwordGiven ? kOpenWrongPassword
                                          : image::open_result::kPasswordRequired;
            // A cab refused for entries that run into each other: named.
            if (o.cabOverrun.refused) {
                foundation::SetLastErrorText(CabOverrunText(o.cabOverrun));
                code = kOpenFailedSaid;
            }
            return false;
        }
        // A set the library asked a volume of that is nowhere, and whose
        // content then cannot be read to its end, misses that volume: read as
        // it stands it would give one joined, cut file.
        const std::u16string saidMissing = LibraryMissingVolume(o.link.Listed());
        const bool named = !saidMissing.empty();
        const std::u16string missing = named ? saidMissing : o.callbackObject->MissingVolume();
        const bool cut =
            named || !innerOpened || (ReadArchiveErrorFlags(o.link.Listed()) & error_flag::kUnexpectedEnd) != 0;
        if (missing.empty() || !cut) return true;
        // A set whose volumes are all full goes on past the last one found;
        // one with a short volume before its end is damaged, and no volume
        // given makes it whole. A volume the library names is missing,
        // whatever the sizes: a zip set is opened from its last, short file.
        const bool goesOn = named || o.callbackObject->VolumesAllFull();
        std::u16string found;
        if (!goesOn || !AskForMissingVolume(o.folder, missing, found)) {
            foundation::SetLastErrorText(MissingVolumeText(goesOn ? missing : std::u16string(), innerOpened));
            code = kOpenFailedSaid;
            return false;
        }
        // Opened again from its first volume, the folder given looked in too.
        if (o.link.innerArchive) o.link.innerArchive.Table<InArchiveVtbl>().Close(o.link.innerArchive.get());
        o.link.innerArchive.Reset();
        o.link.innerTemp.reset();
        o.link.outerArchive.Table<InArchiveVtbl>().Close(o.link.outerArchive.get());
        o.link.outerArchive.Reset();
        o.callbackObject->AddVolumeFolder(found);
    }
}

// The archive read on past its damage as its peer reads it: a tar past its
// damaged headers, an ar or cpio past its damaged members, a zip by its
// central directory.
void ReadPastDamage(ArchiveOpening& o) {
    // Damage inside a compressed tar is told as the plain tar's is.
    if (o.innerReading.tarDamage.stretches > 0) o.tarDamage = std::move(o.innerReading.tarDamage);
    ReadListedTarPastDamage(o.host, o.link, o.callback.get(), o.fileName, o.innerReading.tarPieces, o.tarDamage);
    if (ReadListedMembersPastDamage(o.host, o.link, o.callback.get(), o.fileName, o.memberDamage))
        o.innerReading = InnerReading();
    o.zipChecked = ReadZipByItsCentralDirectory(o.host, o.link, o.callback.get(), o.fileName, o.zipCheck);
}

// A size past what the item's packed data, or the archive itself, can
// hold is damage: listed no larger than that, told, and never handed to
// the library to extract.
void CutItemSizes(ArchiveOpening& o, uint64_t archiveBytes) {
    void* listed = o.link.Listed();
    o.cuts.push_back(
        {CutSizesToPackedData(listed, o.link.items), u"its packed data can hold", u"their packed data can hold"});
    o.cuts.push_back({KeepsItemsInOrder(o.ListedFormatName())
                          ? CutSizesToStreamBytes(listed, ListedStreamBytes(o.link, archiveBytes), o.link.items)
                          : std::vector<uint32_t>(),
                      u"the archive holds", u"the archive holds"});
    for (const SizeCut& cut : o.cuts)
        for (const uint32_t i : cut.items) {
            o.link.items[i].extractionFailed = true;
            o.link.items[i].failureText =
                u"Wrong size: the item claims more bytes than " + std::u16string(cut.one) + u".";
        }
}

// A tar item whose size does not lead to the next header has a damaged
// size: its data as read are short or long, so it is never written or
// served as they stand.
void MarkSizesAstray(ArchiveOpening& o) {
    o.sizesAstray = FindTarItemsBeforeNoHeader(o.link, o.innerReading.tarPieces, o.tarDamage.noHeaderAt);
    for (const uint32_t i : o.sizesAstray) {
        o.link.items[i].extractionFailed = true;
        o.link.items[i].failureText =
            u"Wrong size: no tar header follows the item's data where its size says they end.";
    }
}

// The path of a listed item as the damage names it.
std::u16string ListedItemPath(const ArchiveOpening& o, uint32_t i) {
    std::u16string path;
    if (ReadArchiveItemPath(o.link.Listed(), i, path) != kOk || path.empty()) path = o.link.ListedDefaultName();
    return path;
}

// Items the names of a compressed stream's suspects go up to; the rest
// are counted.
constexpr size_t kSuspectsNamed = 50;

// The items read from a compressed stream that failed its check or its
// data: any of their bytes may be wrong, and the stream says not where.
// Each is named, and never served or copied as sound.
void MarkStreamSuspects(ArchiveOpening& o) {
    if (!o.link.innerArchive || !StreamGaveSuspectBytes(o.innerReading)) return;
    void* listed = o.link.Listed();
    for (uint32_t i = 0; i < o.count; ++i) {
        if (ReadArchiveItemFolder(listed, i) || o.link.items[i].extractionFailed) continue;
        o.link.items[i].streamSuspect = true;
        if (o.suspectCount++ < kSuspectsNamed) o.suspectNames.push_back(ListedItemPath(o, i));
    }
}

// Every item's record, and its place in the tree unless forMount.
void PlaceItems(ArchiveOpening& o, bool forMount) {
    void* listed = o.link.Listed();
    // Listed from the last item: each new entry goes to the head of its
    // folder, so a folder's entries end up in the archive's order, and a
    // walk of the tree asks for a solid archive's data in the order the
    // library delivers them.
    for (uint32_t i = o.count; i-- > 0;) {
        ArchiveItemRecord& rec = o.link.items[i];
        if (!forMount) {
            rec.item = o.lister->Add(i, rec.size, rec.sizeKnown);
            if (rec.item && !rec.item->ownFolder) rec.item->archiveIndex = int32_t(i);
        }
        rec.encrypted = ReadArchiveItemEncrypted(listed, i);
        if (rec.encrypted) {
            o.link.anyEncrypted = true;
            o.ctx.archiveEncrypted = 1;
            o.ctx.encryptionWanted = 1;
        }
    }
}

// Hard links joined to their data; one to nowhere has none: never written
// as an empty file.
void JoinHardLinks(ArchiveOpening& o) {
    o.lister->JoinHardLinks(o.link.items);
    for (const Lister::BrokenLink& broken : o.lister->brokenLinks) {
        broken.item->flags |= image::item_flag::kLinkToNowhere;
        if (broken.item->archiveIndex >= 0 && size_t(broken.item->archiveIndex) < o.link.items.size()) {
            ArchiveItemRecord& rec = o.link.items[size_t(broken.item->archiveIndex)];
            rec.extractionFailed = true;
            rec.failureText = u"A hard link to \"" + broken.target +
                              (broken.throughLinks ? u"\", which links to no file of the archive."
                                                   : u"\", which is not in the archive.");
        }
    }
}

// The listed archive's items into the document: their records, sizes and
// places in the tree (none when forMount). False with the result code when
// the tree cannot be made or the count is absurd.
bool ListItems(ArchiveOpening& o, bool forMount, int& code) {
    if (!forMount) {
        o.ctx.ownsTree = 1;
        if (image::CreateRootFolder(&o.ctx) != 0) {
            code = image::open_result::kOutOfMemory;
            return false;
        }
    }
    void* listed = o.link.Listed();
    if (TableOf<InArchiveVtbl>(listed).GetNumberOfItems(listed, &o.count) != kOk) o.count = 0;
    // A compressed archive whose stream gave no byte before its damage (a
    // bzip2 block cut short) holds nothing that can be listed, as its damage
    // says: its content is no item of unknown size, which a drive would
    // serve as an empty file.
    if (!o.link.innerArchive && o.count == 1 && o.innerReading.streamResult != op_result::kOk &&
        o.innerReading.streamBytes == 0)
        o.count = 0;
    if (o.count > uint32_t(INT32_MAX)) {
        code = image::open_result::kNotRecognised;
        return false;
    }
    // An inner archive read through a stream: every item would decode it from
    // its start, so it is read as solid.
    o.link.solid = o.link.innerArchive ? true : ReadArchiveSolid(listed);
    o.link.items.resize(o.count);
    o.listedFormat = o.link.innerArchive ? o.link.innerFormat : o.link.outerFormat;
    foundation::FileStatus archiveStatus;
    const uint64_t archiveBytes = foundation::StatFileW(o.path, archiveStatus) == 0 ? archiveStatus.sizeBytes : 0;
    o.lister.emplace(o.ctx, listed, o.link.ListedDefaultName(), platform::EqualsNoCase(o.ListedFormatName(), u"Ext"),
                     platform::EqualsNoCase(o.ListedFormatName(), u"zip"), archiveBytes);
    o.lister->Expect(o.count);
    for (uint32_t i = 0; i < o.count; ++i)
        o.link.items[i].sizeKnown = ReadArchiveItemSize(listed, i, o.link.items[i].size);
    CutItemSizes(o, archiveBytes);
    MarkStreamSuspects(o);
    if (KeepsItemsInOrder(o.ListedFormatName())) {
        MarkSizesAstray(o);
        o.lister->SetRealPaths(TakeTarSparseMembers(o.link, o.innerReading.tarPieces));
    }
    PlaceItems(o, forMount);
    JoinHardLinks(o);
    if (o.link.solid && !o.link.innerArchive) MarkItemsAloneInTheirBlocks(listed, o.link);
    return true;
}

// Items that could not be placed are lost from the tree: the user is told,
// as for other damaged trees.
void TellLostItems(image::ImageContext& ctx, const Lister& lister) {
    if (lister.warnings > 0)
        foundation::AddProgressLogLine(u"Unsafe item paths were shortened to stay inside the archive.");
    if (lister.lostItems == 0) return;
    ctx.warningBits |= foundation::image_warning::kDirectoryError;
    // Our own limit, not damage of the archive: it is named.
    if (lister.tooDeep) {
        ctx.warningText = u"The archive holds folders deeper than " +
                          platform::Utf8ToUtf16(std::to_string(kMaxItemPathDepth)) +
                          u" levels; the items below that depth are not listed.";
    } else if (lister.allowanceSpent) {
        ctx.warningText = u"The archive's folder paths are longer than the " +
                          platform::Utf8ToUtf16(std::to_string(lister.FolderPathAllowance())) +
                          u" characters listed for an archive of its size; the folders past them are not listed.";
    }
    if (!ctx.warningText.empty()) foundation::AddProgressLogLine(ctx.warningText);
}

void TellSizeCuts(ArchiveOpening& o) {
    for (const SizeCut& cut : o.cuts) {
        if (cut.items.empty()) continue;
        TellDamage(o.ctx, image::DamagedItemsText(
                              ListedItemPath(o, cut.items.front()), cut.items.size(),
                              u"claims more bytes than " + std::u16string(cut.one) +
                                  u": it is listed no larger and cannot be extracted.",
                              u"claim more bytes than " + std::u16string(cut.many) +
                                  u": they are listed no larger and cannot be extracted."));
    }
}

void TellSizesAstray(ArchiveOpening& o) {
    if (o.sizesAstray.empty()) return;
    TellDamage(o.ctx, image::DamagedItemsText(
                          ListedItemPath(o, o.sizesAstray.front()), o.sizesAstray.size(),
                          u"has a damaged size: no tar header follows its data where its size says they end, so "
                          u"they read short or long, and it cannot be extracted.",
                          u"have damaged sizes: no tar header follows their data where their sizes say they end, so "
                          u"they read short or long, and they cannot be extracted."));
}

void TellBrokenLinks(image::ImageContext& ctx, const Lister& lister) {
    if (lister.brokenLinks.empty()) return;
    const Lister::BrokenLink& first = lister.brokenLinks.front();
    std::u16string text = u"\"" + image::JoinFolderPath(first.item->parent, first.item->name) + u"\"";
    text += lister.brokenLinks.size() == 1
                ? u" is a hard link to \"" + first.target +
                      (first.throughLinks ? u"\", which links to no file of the archive: it has no data."
                                          : u"\", which is not in the archive: it has no data.")
                : u" and " + platform::Utf8ToUtf16(std::to_string(lister.brokenLinks.size() - 1)) +
                      u" more items are hard links to items not in the archive: they have no data.";
    TellDamage(ctx, std::move(text));
}

// Every damage the open met, told in one order: the first named gives the
// text shown beside the document's damage.
void TellOpenDamage(ArchiveOpening& o) {
    TellLostItems(o.ctx, *o.lister);
    // A compressed stream that fails: what it gave is listed, and no more.
    if (o.innerReading.streamResult != op_result::kOk)
        TellDamage(o.ctx, CompressedStreamDamageText(o.fileName, o.innerReading, o.suspectNames, o.suspectCount));
    // Headers tar skips: what lay between them and the next sound header
    // is not listed, as tar lists it.
    if (o.tarDamage.stretches > 0) TellDamage(o.ctx, TarDamageText(o.tarDamage));
    TellSizesAstray(o);
    // Member headers bsdtar skips: what lay between them and the next sound
    // header is not listed, as bsdtar lists it.
    if (o.memberDamage.stretches > 0) TellDamage(o.ctx, MemberDamageText(o.memberDamage));
    // Cab entries that ran into the next of their folder: read cut, as far
    // as the next begins.
    if (o.cabOverrun.entries > 0) TellDamage(o.ctx, CabOverrunText(o.cabOverrun));
    TellSizeCuts(o);
    TellBrokenLinks(o.ctx, *o.lister);
    TellZipChecks(o.ctx, o.zipCheck, o.zipChecked, o.count);
    const bool zipWhole = o.zipChecked && o.count >= o.zipCheck.entries && o.zipCheck.mismatched == 0;
    TellLibraryOpenErrors(o.ctx, o.link, o.tarDamage.stretches > 0 || o.memberDamage.stretches > 0,
                          o.innerReading.streamResult != op_result::kOk, zipWhole);
}

// Opening for a mount asks for the password at once when an item is
// encrypted; false when none is given.
bool AskPasswordForMount(ArchiveOpening& o, bool forMount) {
    if (o.link.anyEncrypted && o.link.passwordGiven) o.ctx.passwordSet = 1;
    if (!forMount || !o.link.anyEncrypted || o.link.passwordGiven) return true;
    wchar_t* password = nullptr;
    if (GetLinkPassword(o.link, o.ctx, &password) != kOk) return false;
    FreeLibraryString(password);
    return true;
}

}  // namespace

image::ImageContext* OpenArchiveAsImage(std::u16string_view path, bool forMount, int32_t librarySlot,
                                        int* resultCode) {
    int dummy = 0;
    int& code = resultCode ? *resultCode : dummy;
    code = image::open_result::kOk;
    CArcCodecHost* host = ArchiveHost(librarySlot);
    if (!host) {
        code = image::open_result::kNotRecognised;
        return nullptr;
    }
    const size_t slash = path.rfind(u'/');
    DirectoryEntry entry = FindEntry(path);
    if (!entry.found || entry.folder) {
        code = image::open_result::kNotRecognised;
        return nullptr;
    }
    image::DocumentPtr ctx = NewArchiveDocument(path, host);
    if (!ctx) {
        code = image::open_result::kOutOfMemory;
        return nullptr;
    }
    ArchiveOpening o(*host, *ctx, *LinkOf(*ctx), path);
    o.folder = slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash + 1));
    o.fileName = slash == std::u16string_view::npos ? std::u16string(path) : std::u16string(path.substr(slash + 1));
    o.callbackObject = new CArcOpenCallback(*ctx, o.link, o.folder, std::move(entry));
    o.callback = o.callbackObject->Callback();
    if (!OpenWithVolumes(o, code)) return nullptr;
    ReadPastDamage(o);
    if (!ListItems(o, forMount, code)) return nullptr;
    TellOpenDamage(o);
    if (!AskPasswordForMount(o, forMount)) {
        code = image::open_result::kPasswordRequired;
        return nullptr;
    }
    ctx->formatCode = image::format_code::kArchive;
    std::string comment;
    if (ReadRarComment(o.link.Listed(), o.ListedFormatName(), comment)) {
        ctx->archiveComment = std::move(comment);
        ctx->archiveCommentPresent = 1;
    }
    return ctx.release();
}

ComRef OpenArchiveAgain(image::ImageContext& ctx) {
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || !link->host || link->innerArchive || link->outerFormat < 0) return {};
    const std::u16string path = link->path;
    const size_t slash = path.rfind(u'/');
    const std::u16string folder(slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1));
    const std::u16string fileName(slash == std::u16string::npos ? path : path.substr(slash + 1));
    DirectoryEntry entry = FindEntry(path);
    if (!entry.found || entry.folder) return {};
    auto* callbackObject = new CArcOpenCallback(ctx, *link, folder, std::move(entry));
    ComRef callback = callbackObject->Callback();
    HResult error = kOk;
    ComRef stream = OpenFileInStream(path, &error, link->pieces, link->patches);
    if (!stream) return {};
    ComRef archive;
    int32_t format = -1;
    std::u16string defaultName;
    if (OpenByType(*link->host, {link->outerFormat}, stream.get(), fileName, callback.get(), archive, format,
                   defaultName) != kOk)
        return {};
    uint32_t count = 0;
    if (archive.Table<InArchiveVtbl>().GetNumberOfItems(archive.get(), &count) != kOk || count != link->items.size()) {
        archive.Table<InArchiveVtbl>().Close(archive.get());
        return {};
    }
    return archive;
}

}  // namespace containers::archive
