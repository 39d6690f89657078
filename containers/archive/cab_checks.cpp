#include "containers/archive/cab_checks.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_open_formats.h"
#include "foundation/byte_cursor.h"
#include "foundation/file_io.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

// Microsoft's cabinet format, little-endian. CFHEADER: +0 "MSCF", +16
// coffFiles (the first CFFILE), +26 cFolders, +28 cFiles, +30 flags (1 a
// previous cabinet, 2 a next one, 4 reserved fields present), +36 the sizes
// of those fields when present.
constexpr size_t kHeaderBytes = 36;
constexpr size_t kCoffFilesAt = 16;
constexpr size_t kFoldersAt = 26;
constexpr size_t kFilesAt = 28;
constexpr size_t kFlagsAt = 30;
constexpr uint16_t kFlagPrevious = 0x1, kFlagNext = 0x2;
// CFFILE: +0 cbFile, +4 uoffFolderStart, +8 iFolder, +10 date, +12 time,
// +14 attribs (0x80: the name is UTF-8), +16 the name, NUL-ended.
constexpr size_t kEntryBytes = 16;
constexpr size_t kEntrySizeAt = 0, kEntryOffsetAt = 4, kEntryFolderAt = 8, kEntryAttribsAt = 14;
// The format caps a name at 256 bytes.
constexpr size_t kMaxNameBytes = 256;
// iFolder values of an entry continued from or into another cabinet.
constexpr uint16_t kFirstContinuedFolder = 0xFFFD;
// The library leaves folder entries (the directory attribute) out of its check.
constexpr uint16_t kAttribDirectory = 0x10;
constexpr uint16_t kAttribUtf8Name = 0x80;

struct Entry {
    uint64_t at = 0;       // where its CFFILE lies in the file
    uint32_t size = 0;
    uint32_t offset = 0;   // in its folder's uncompressed data
    uint16_t folder = 0;
    std::u16string name;
};

std::u16string EntryName(const uint8_t* bytes, size_t length, uint16_t attribs) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes), length);
    std::u16string name;
    if ((attribs & kAttribUtf8Name) || !platform::MultiByteToUtf16(platform::OemCodePage(), raw, name))
        name = platform::Utf8ToUtf16(raw);
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// The file entries, or false when the cab is none read here.
bool ReadEntries(platform::FileHandle file, uint64_t fileBytes, std::vector<Entry>& entries) {
    uint8_t head[kHeaderBytes];
    if (fileBytes < kHeaderBytes || !foundation::ReadFileAt(file, head, 0, sizeof head) ||
        std::memcmp(head, "MSCF", 4) != 0)
        return false;
    const foundation::ByteCursor header(head, sizeof head);
    if (header.Le16(kFlagsAt) & (kFlagPrevious | kFlagNext)) return false;
    const uint64_t coffFiles = header.Le32(kCoffFilesAt);
    const uint16_t folders = header.Le16(kFoldersAt);
    const uint16_t files = header.Le16(kFilesAt);
    if (coffFiles >= fileBytes) return false;
    // Every entry at its largest, and never more than the file holds.
    const uint64_t tableBytes = std::min<uint64_t>(fileBytes - coffFiles, uint64_t(files) * (kEntryBytes + kMaxNameBytes + 1));
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    if (!foundation::ReadFileAt(file, table.data(), coffFiles, table.size())) return false;
    const foundation::ByteCursor cursor(table.data(), table.size());
    uint64_t at = 0;
    for (uint16_t i = 0; i < files; ++i) {
        if (!cursor.Has(at, kEntryBytes + 1)) return false;
        Entry entry;
        entry.at = coffFiles + at;
        entry.size = cursor.Le32(at + kEntrySizeAt);
        entry.offset = cursor.Le32(at + kEntryOffsetAt);
        entry.folder = cursor.Le16(at + kEntryFolderAt);
        const uint16_t attribs = cursor.Le16(at + kEntryAttribsAt);
        const uint8_t* name = table.data() + at + kEntryBytes;
        const size_t room = std::min<uint64_t>(kMaxNameBytes + 1, table.size() - at - kEntryBytes);
        const void* end = std::memchr(name, 0, room);
        if (!end) return false;
        const size_t nameBytes = static_cast<size_t>(static_cast<const uint8_t*>(end) - name);
        at += kEntryBytes + nameBytes + 1;
        if (entry.folder >= kFirstContinuedFolder) return false;
        if (entry.folder >= folders || (attribs & kAttribDirectory)) continue;
        entry.name = EntryName(name, nameBytes, attribs);
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool FindCabOverruns(platform::FileHandle file, uint64_t fileBytes, CabOverrun& overrun) {
    std::vector<Entry> entries;
    if (!ReadEntries(file, fileBytes, entries)) return false;
    // Each folder's entries by offset: the start of the next one is where an
    // entry's bytes must end.
    std::map<uint16_t, std::vector<const Entry*>> byFolder;
    for (const Entry& entry : entries) byFolder[entry.folder].push_back(&entry);
    for (auto& [folder, list] : byFolder) {
        std::sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) {
            return a->offset != b->offset ? a->offset < b->offset : a->at < b->at;
        });
        for (size_t i = 0; i < list.size(); ++i) {
            const Entry& entry = *list[i];
            size_t next = i + 1;
            while (next < list.size() && list[next]->offset == entry.offset) ++next;
            if (next == list.size()) continue;
            const uint32_t room = list[next]->offset - entry.offset;
            if (uint64_t(entry.offset) + entry.size <= list[next]->offset) continue;
            if (overrun.entries++ == 0) {
                overrun.firstName = entry.name;
                overrun.firstNextName = list[next]->name;
                overrun.firstClaimed = entry.size;
                overrun.firstRead = room;
            }
            std::vector<uint8_t> size(4);
            for (size_t b = 0; b < 4; ++b) size[b] = uint8_t(room >> (8 * b));
            overrun.patches.push_back({entry.at + kEntrySizeAt, std::move(size)});
        }
    }
    std::sort(overrun.patches.begin(), overrun.patches.end(),
              [](const StreamPatch& a, const StreamPatch& b) { return a.position < b.position; });
    return overrun.entries > 0;
}

HResult OpenCabWithOverrunsCut(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                               const std::u16string& fileName, CabOverrun& overrun) {
    const int32_t cab = FindFormatByName(host, u"Cab");
    if (cab < 0 || link.outerArchive || !link.pieces.empty() || !link.patches.empty()) return kFalse;
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes) || !FindCabOverruns(file.get(), fileBytes, overrun))
        return kFalse;
    HResult error = kOk;
    ComRef stream = OpenFileInStream(link.path, &error, {}, overrun.patches);
    ComRef archive;
    int32_t format = -1;
    std::u16string defaultName;
    if (!stream || OpenByType(host, {cab}, stream.get(), fileName, callback, archive, format, defaultName) != kOk) {
        overrun.refused = true;
        return kFalse;
    }
    link.outerArchive = std::move(archive);
    link.outerFormat = format;
    link.outerDefaultName = std::move(defaultName);
    link.patches = overrun.patches;
    return kOk;
}

std::u16string CabOverrunText(const CabOverrun& overrun) {
    const auto number = [](uint64_t n) { return platform::Utf8ToUtf16(std::to_string(n)); };
    std::u16string text = u"The cab's entry of \"" + overrun.firstName + u"\" claims " + number(overrun.firstClaimed) +
                          u" bytes, which run into the data of \"" + overrun.firstNextName +
                          u"\", the next file of its folder";
    if (overrun.entries > 1) text += u", and so do " + number(overrun.entries - 1) + u" more entries";
    if (overrun.refused) return text + u": the archive library cannot read the cab.";
    return text + u": it is read as the " + number(overrun.firstRead) +
           u" bytes before them, and may not be whole.";
}

}  // namespace containers::archive
