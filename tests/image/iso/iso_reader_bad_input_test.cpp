// Damaged and hostile ISO 9660 hierarchies, written by hand because no tool
// makes them: each must skip the bad record or fail the open with "Can not
// read directory structure." (code 9), never read out of bounds or hang. Every
// open here is also held to what the image can hold: no more items than it
// has room for 34-byte records, and a peak memory within a few times its size
// plus a fixed amount (see tests/support/peak_memory.h for how it is measured).

#include "image/iso/iso_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/messages.h"
#include "image/document/document.h"
#include "image/document/open_reader_services.h"
#include "tests/image/iso_fixtures.h"
#include "tests/support/damaged_extract.h"
#include "tests/support/peak_memory.h"

namespace image {
namespace {

using foundation::image_warning::kDirectoryError;
using isotest::Directory;
using isotest::Id;
using isotest::JolietId;
using isotest::ListTree;
using isotest::MiniIso;
using isotest::OpenDoc;
using isotest::Paths;
using isotest::Record;

std::vector<std::vector<uint8_t>> WithDots(uint32_t self, uint32_t parent, std::vector<std::vector<uint8_t>> rest) {
    rest.insert(rest.begin(), Record({1}, parent, 2048, 2));
    rest.insert(rest.begin(), Record({0}, self, 2048, 2));
    return rest;
}

// An image with the root directory at sector 20 holding `root`.
MiniIso Image(const std::vector<uint8_t>& root, uint32_t sectors = 60, uint32_t rootBytes = 2048) {
    MiniIso m(sectors);
    m.Descriptor(16, 1, 20, rootBytes);
    m.Terminator(17);
    m.Put(20, root);
    return m;
}

struct Opened {
    qvtest::TempDir dir;
    DocumentPtr doc;
    int code = -1;
    IsoTreeReport report;
    uint64_t items = 0;
    uint64_t peakGrowthBytes = 0;
};

// Peak memory an open may add: the items (a few hundred bytes each, more under
// the sanitizers) of at most one per 34 image bytes, and a fixed amount.
constexpr uint64_t kMemoryPerImageByte = 24;
constexpr uint64_t kFixedMemoryBytes = 64u << 20;

IsoTreeReport* g_report = nullptr;

// The tree read of the open, with its report kept for the test.
// The image core's readers, with the ISO tree read into g_report.
class ReportingReaders final : public OpenReaderStandIn {
public:
    int ReadIsoTree(ImageContext& ctx) override { return image::ReadIsoTree(ctx, g_report); }
};

uint64_t CountItems(const ImageContext& ctx) {
    uint64_t items = 0;
    std::vector<const ImageFolder*> work{ctx.rootFolder};
    while (!work.empty()) {
        const ImageFolder* folder = work.back();
        work.pop_back();
        for (const ImageItem* item = folder->firstItem; item; item = item->next) {
            ++items;
            if (IsFolderItem(item) && item->ownFolder && !IsDotOrDotDot(item)) work.push_back(item->ownFolder);
        }
    }
    return items;
}

std::unique_ptr<Opened> Open(const MiniIso& m) {
    auto o = std::make_unique<Opened>();
    m.Write(o->dir / "m.iso");
    {
        ReportingReaders readers;
        foundation::ScopedServices<SetOpenReaderServices> scoped(&readers);
        g_report = &o->report;
        qvtest::PeakMemory peak;
        o->doc = OpenDoc(o->dir / "m.iso", &o->code);
        o->peakGrowthBytes = peak.GrowthBytes();
        g_report = nullptr;
    }
    const uint64_t imageBytes = m.bytes.size();
    EXPECT_LE(o->report.directoryBytesRead, imageBytes);
    EXPECT_LT(o->peakGrowthBytes, imageBytes * kMemoryPerImageByte + kFixedMemoryBytes);
    if (o->doc) {
        o->items = CountItems(*o->doc);
        EXPECT_LE(o->items, imageBytes / dr::kMinRecordBytes);
    }
    return o;
}

TEST(IsoReaderBadInput, BrokenRecordsAreSkipped) {
    // Sector 1 of the root: a good file, then a record claiming 20 bytes; the
    // rest of that sector is skipped. Sector 2: a good file, then a record
    // whose name runs past it: its length cannot be trusted either, and the
    // rest of the sector is skipped. Sector 3: a good file and a record
    // crossing the end of the directory.
    std::vector<uint8_t> root = Directory(WithDots(20, 20, {Record(Id("GOOD1;1"), 40, 1, 0)}), 3);
    size_t pos = 34 + 34 + Record(Id("GOOD1;1"), 40, 1, 0).size();
    root[pos] = 20;
    auto good2 = Record(Id("GOOD2;1"), 41, 1, 0);
    std::memcpy(&root[2048], good2.data(), good2.size());
    auto badName = Record(Id("BAD;1"), 40, 1, 0);
    badName[32] = 200;
    std::memcpy(&root[2048 + good2.size()], badName.data(), badName.size());
    auto good3 = Record(Id("GOOD3;1"), 42, 1, 0);
    std::memcpy(&root[4096], good3.data(), good3.size());
    auto crossing = Record(Id("CROSS;1"), 43, 1, 0);
    std::memcpy(&root[6144 - 10], crossing.data(), 10);
    auto o = Open(Image(root, 60, 6144));
    ASSERT_TRUE(o->doc) << o->code;
    EXPECT_EQ(Paths(ListTree(*o->doc)), (std::vector<std::string>{"/GOOD1", "/GOOD2", "/GOOD3"}));
    // "Error found while reading the directory structure.", the folder named.
    EXPECT_EQ(o->doc->warningBits & kDirectoryError, kDirectoryError);
    EXPECT_EQ(o->report.skippedRecords, 3u);
    EXPECT_EQ(o->doc->warningText,
              u"\"/\" has damaged directory records: the entries they held cannot be read.");
}

TEST(IsoReaderBadInput, LoopsFailTheOpen) {
    struct Row {
        const char* what;
        uint32_t subExtent;
    } rows[] = {{"points at the root", 20}, {"points at itself", 21}};
    for (const Row& row : rows) {
        MiniIso m = Image(Directory(WithDots(20, 20, {Record(Id("SUB"), 21, 2048, 2)})));
        m.Put(21, Directory(WithDots(21, 20, {Record(Id("LOOP"), row.subExtent, 2048, 2)})));
        auto o = Open(m);
        EXPECT_FALSE(o->doc) << row.what;
        EXPECT_EQ(o->code, open_result::kDirectoryUnreadable) << row.what;
    }
}

TEST(IsoReaderBadInput, SharedDirectoryIsReadOnce) {
    // Ten siblings all pointing at one directory that holds ten more pointing
    // at a third: without the shared-extent rule this multiplies.
    std::vector<std::vector<uint8_t>> top, mid;
    for (int i = 0; i < 10; ++i) top.push_back(Record(Id("A" + std::to_string(i)), 21, 2048, 2));
    for (int i = 0; i < 10; ++i) mid.push_back(Record(Id("B" + std::to_string(i)), 22, 2048, 2));
    MiniIso m = Image(Directory(WithDots(20, 20, top)));
    m.Put(21, Directory(WithDots(21, 20, mid)));
    m.Put(22, Directory(WithDots(22, 21, {Record(Id("F;1"), 30, 1, 0)})));
    auto o = Open(m);
    ASSERT_TRUE(o->doc) << o->code;
    EXPECT_LT(ListTree(*o->doc).size(), 40u);
}

TEST(IsoReaderBadInput, DeepChains) {
    // A chain of directories one inside the other; 10,000 levels pass every
    // sensible depth and fail the open quickly, 1,000 levels open.
    for (uint32_t levels : {1000u, 10000u}) {
        MiniIso m(20 + levels + 2);
        m.Descriptor(16, 1, 20, 2048);
        m.Terminator(17);
        for (uint32_t i = 0; i < levels; ++i) {
            const uint32_t self = 20 + i;
            const uint32_t parent = i == 0 ? 20 : self - 1;
            std::vector<std::vector<uint8_t>> records;
            if (i + 1 < levels) records.push_back(Record(Id("D"), self + 1, 2048, 2));
            m.Put(self, Directory(WithDots(self, parent, records)));
        }
        auto o = Open(m);
        if (levels == 1000) {
            ASSERT_TRUE(o->doc) << o->code;
            const ImageFolder* f = o->doc->rootFolder;
            int depth = 0;
            while (f->firstSubfolder) f = f->firstSubfolder, ++depth;
            EXPECT_EQ(depth, 999);
        } else {
            EXPECT_FALSE(o->doc);
            EXPECT_EQ(o->code, open_result::kDirectoryUnreadable);
        }
    }
}

TEST(IsoReaderBadInput, ExtentsBeyondTheImage) {
    // Root beyond the end: no tree.
    {
        MiniIso m(30);
        m.Descriptor(16, 1, 5000, 2048);
        m.Terminator(17);
        auto o = Open(m);
        EXPECT_FALSE(o->doc);
    }
    // A subdirectory beyond the end is shown empty; a file beyond it is shown.
    MiniIso m = Image(Directory(WithDots(20, 20, {Record(Id("FAR"), 100000, 2048, 2),
                                                  Record(Id("HUGE"), 21, 0x7FFFF800, 2),
                                                  Record(Id("FILE.BIN;1"), 99999, 4096, 0)})));
    auto o = Open(m);
    ASSERT_TRUE(o->doc) << o->code;
    EXPECT_EQ(Paths(ListTree(*o->doc)), (std::vector<std::string>{"/FAR", "/FILE.BIN", "/HUGE"}));
}

// A file's extent that lies past the end of the image: inside the volume the
// image declares, the image was cut short, the size stands and the user is
// told of the early end; past the volume too, the size is damage, cut to
// what the image holds, and the tree is told as damaged. The image is made
// by genisoimage and A.TXT's record patched (both byte orders).
TEST(IsoReaderBadInput, FileExtentsPastTheImage) {
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir src && printf hello > src/a.txt" +
                  " && head -c 300000 /dev/urandom > src/b.bin && genisoimage -quiet -o g.iso src 2>/dev/null");
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(dir / "g.iso");
    const std::string name = "A.TXT;1";
    const auto at = std::search(original.begin(), original.end(), name.begin(), name.end());
    ASSERT_NE(at, original.end());
    const size_t record = size_t(at - original.begin()) - 33;
    const uint32_t extent = foundation::ReadLE32(original.data() + record + 2);
    struct Row {
        const char* what;
        uint32_t location, size;   // 0: kept
        size_t keepBytes;          // the image cut to this many bytes, 0: whole
        int64_t listed;            // -1: what the image holds from the extent on
        bool damaged, cutShort;
    } rows[] = {
        {"4 GiB past the volume", 0, 0xFFFFF000u, 0, -1, true, false},
        {"at a sector past the volume", 0x7FFFFFF0u, 0, 0, 0, true, false},
        {"in the volume of an image cut short", 0, 0, size_t(extent) * 2048, 5, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = original;
        const auto both = [&](size_t offset, uint32_t v) {
            foundation::WriteLE32(bytes.data() + offset, v);
            foundation::WriteBE32(bytes.data() + offset + 4, v);
        };
        if (row.location) both(record + 2, row.location);
        if (row.size) both(record + 10, row.size);
        if (row.keepBytes) bytes.resize(row.keepBytes);
        const std::string path = dir / "case.iso";
        qvtest::WriteFileBytes(path, bytes.data(), bytes.size());
        IsoTreeReport report;
        ReportingReaders readers;
        foundation::ScopedServices<SetOpenReaderServices> scoped(&readers);
        g_report = &report;
        DocumentPtr doc = OpenDoc(path);
        g_report = nullptr;
        ASSERT_TRUE(doc);
        const auto tree = ListTree(*doc);
        ASSERT_TRUE(tree.count("/A.TXT"));
        const int64_t listed = row.listed >= 0 ? row.listed : int64_t(bytes.size()) - int64_t(extent) * 2048;
        EXPECT_EQ(tree.at("/A.TXT").size, listed);
        EXPECT_EQ(report.oversizedFiles, row.damaged ? 1u : 0u);
        EXPECT_EQ(report.filesPastEnd > 0, row.cutShort);
        EXPECT_EQ(bool(doc->warningBits & kDirectoryError), row.damaged);
        EXPECT_EQ(bool(doc->warningBits & foundation::image_warning::kUnexpectedEnd), row.cutShort);
        // A file cut to what the image holds is marked so: a drive never serves it as whole.
        EXPECT_EQ(bool(tree.at("/A.TXT").item->flags & item_flag::kDamagedData), row.damaged);
        // Nothing reads past what is listed.
        std::vector<uint8_t> buffer(4096);
        if (row.damaged) {
            EXPECT_EQ(ReadIsoItemBytes(*doc, *tree.at("/A.TXT").item, uint64_t(listed), buffer.data(), 4096), 0);
        }
        EXPECT_EQ(tree.at("/B.BIN").size, 300000);
    }
}

// An image cut short before its directories (a UDF bridge made by
// genisoimage -udf keeps its ISO 9660 directories after the UDF ones): refused
// as cut short, naming where its root lies, never as a file of no known
// format; cut after its root, it opens.
TEST(IsoReaderBadInput, AnImageCutBeforeItsDirectoriesIsToldAsCutShort) {
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir src && printf hello > src/a.txt" +
                  " && head -c 300000 /dev/urandom > src/b.bin && genisoimage -quiet -udf -o u.iso src 2>/dev/null");
    const std::vector<uint8_t> original = qvtest::ReadFileBytes(dir / "u.iso");
    const uint32_t root = foundation::ReadLE32(original.data() + 16 * 2048 + 156 + 2);
    for (const uint32_t keptSectors : {100u, root}) {
        SCOPED_TRACE(keptSectors);
        const std::string path = dir / "cut.iso";
        qvtest::WriteFileBytes(path, original.data(), size_t(keptSectors) * 2048);
        int code = -1;
        DocumentPtr doc = OpenDoc(path, &code);
        EXPECT_FALSE(doc);
        EXPECT_EQ(code, open_result::kRefusedDamaged);
        const std::string text = platform::Utf16ToUtf8(foundation::GetLastErrorText());
        EXPECT_EQ(text.rfind("The image is cut short: its root directory (sector " + std::to_string(root) + ")", 0), 0u)
            << text;
        foundation::SetLastErrorText(std::nullopt);
    }
    const std::string path = dir / "cut.iso";
    qvtest::WriteFileBytes(path, original.data(), size_t(root + 1) * 2048);
    DocumentPtr doc = OpenDoc(path);
    ASSERT_TRUE(doc);
    const auto tree = ListTree(*doc);
    EXPECT_TRUE(tree.count("/A.TXT") || tree.count("/a.txt"));
}

TEST(IsoReaderBadInput, UnequalByteOrdersOfADirectoryLength) {
    auto sub = Record(Id("SUB"), 21, 2048, 2);
    sub[10 + 7] = 1;   // big-endian half differs
    MiniIso m = Image(Directory(WithDots(20, 20, {sub})));
    m.Put(21, Directory(WithDots(21, 20, {Record(Id("INNER;1"), 30, 1, 0)})));
    auto o = Open(m);
    ASSERT_TRUE(o->doc) << o->code;
    EXPECT_EQ(Paths(ListTree(*o->doc)), std::vector<std::string>{"/SUB"});
    EXPECT_EQ(o->doc->warningBits & kDirectoryError, kDirectoryError);
}

TEST(IsoReaderBadInput, RootWithoutEntriesFails) {
    MiniIso m = Image(std::vector<uint8_t>(2048, 0));
    auto o = Open(m);
    EXPECT_FALSE(o->doc);
    EXPECT_EQ(o->code, open_result::kDirectoryUnreadable);
    // A root record with a damaged length is still an ISO 9660 volume whose
    // directory cannot be read.
    MiniIso damaged = Image(Directory(WithDots(20, 20, {Record(Id("A;1"), 30, 1, 0)})));
    damaged.Sector(16)[156] = 7;
    o = Open(damaged);
    EXPECT_FALSE(o->doc);
    EXPECT_EQ(o->code, open_result::kDirectoryUnreadable);
}

TEST(IsoReaderBadInput, DirectoryAndAssociatedFlags) {
    // Flags 6 pointing at a file's data: a file. Flags 6 pointing at a
    // directory: a folder. Flag 4 alone: an associated file sharing the main
    // file's name, skipped.
    MiniIso m = Image(Directory(WithDots(20, 20, {
        Record(Id("ASFILE"), 30, 2048, 6), Record(Id("ASDIR"), 21, 2048, 6),
        Record(Id("MAIN.TXT;1"), 31, 3, 4), Record(Id("MAIN.TXT;1"), 32, 3, 0)})));
    m.Put(21, Directory(WithDots(21, 20, {Record(Id("IN;1"), 33, 1, 0)})));
    m.Put(30, std::vector<uint8_t>(2048, 'x'));
    auto o = Open(m);
    ASSERT_TRUE(o->doc) << o->code;
    auto tree = ListTree(*o->doc);
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"/ASDIR", "/ASDIR/IN", "/ASFILE", "/MAIN.TXT"}));
    EXPECT_FALSE(tree["/ASFILE"].folder);
    EXPECT_TRUE(tree["/ASDIR"].folder);
    EXPECT_EQ(tree["/MAIN.TXT"].item->startSector, 32u);
}

TEST(IsoReaderBadInput, DescriptorChoices) {
    // A second primary descriptor is ignored.
    {
        MiniIso m(40);
        m.Descriptor(16, 1, 20, 2048);
        m.Descriptor(17, 1, 21, 2048);
        m.Terminator(18);
        m.Put(20, Directory(WithDots(20, 20, {Record(Id("FIRST;1"), 30, 1, 0)})));
        m.Put(21, Directory(WithDots(21, 21, {Record(Id("SECOND;1"), 30, 1, 0)})));
        auto o = Open(m);
        ASSERT_TRUE(o->doc);
        EXPECT_EQ(Paths(ListTree(*o->doc)), std::vector<std::string>{"/FIRST"});
        EXPECT_EQ(o->doc->primaryDescriptorSector, 16);
    }
    // A supplementary descriptor with an unknown escape is not Joliet: its
    // UCS-2 names would be read as bytes.
    for (const char* escape : {"%/X", "%/E"}) {
        MiniIso m(40);
        m.Descriptor(16, 1, 20, 2048);
        m.Descriptor(17, 2, 21, 2048, escape);
        m.Terminator(18);
        m.Put(20, Directory(WithDots(20, 20, {Record(Id("ISO.TXT;1"), 30, 1, 0)})));
        m.Put(21, Directory(WithDots(21, 21, {Record(JolietId(u"joliet.txt;1"), 30, 1, 0)})));
        auto o = Open(m);
        ASSERT_TRUE(o->doc);
        const bool joliet = std::string(escape) == "%/E";
        EXPECT_EQ(o->doc->jolietLevel, joliet ? 3 : 0);
        EXPECT_EQ(Paths(ListTree(*o->doc)), std::vector<std::string>{joliet ? "/joliet.txt" : "/ISO.TXT"});
    }
}

TEST(IsoReaderBadInput, DirectoryWithoutDotEntriesKeepsItsSubfolders) {
    MiniIso m = Image(Directory(WithDots(20, 20, {Record(Id("SUB"), 21, 2048, 2)})));
    m.Put(21, Directory({Record(Id("A"), 22, 2048, 2), Record(Id("B"), 23, 2048, 2), Record(Id("F;1"), 30, 1, 0)}));
    m.Put(22, Directory(WithDots(22, 21, {})));
    m.Put(23, Directory(WithDots(23, 21, {})));
    auto o = Open(m);
    ASSERT_TRUE(o->doc);
    EXPECT_EQ(Paths(ListTree(*o->doc)), (std::vector<std::string>{"/SUB", "/SUB/A", "/SUB/B", "/SUB/F"}));
    const ImageFolder* sub = o->doc->rootFolder->firstSubfolder;
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->flags & (folder_flag::kDotRead | folder_flag::kDotDotRead), 0);
}

TEST(IsoReaderBadInput, NamesCannotLeaveTheirFolder) {
    MiniIso m(40);
    m.Descriptor(16, 1, 20, 2048);
    m.Descriptor(17, 2, 21, 2048, "%/E");
    m.Terminator(18);
    m.Put(20, Directory(WithDots(20, 20, {Record(Id("X;1"), 30, 1, 0)})));
    m.Put(21, Directory(WithDots(21, 21, {Record(JolietId(u"../../etc/passwd"), 30, 1, 0),
                                          Record(JolietId(u".."), 30, 1, 0),
                                          Record(JolietId(u"a\\b"), 30, 1, 0),
                                          Record(JolietId(std::u16string(u"nul\0x", 5)), 30, 1, 0)})));
    auto o = Open(m);
    ASSERT_TRUE(o->doc);
    EXPECT_EQ(Paths(ListTree(*o->doc)),
              (std::vector<std::string>{"/.._.._etc_passwd", "/_", "/a_b", "/nul_x"}));
}

// Directories whose records point again and again into one large directory
// area of `areaSectors` sectors, each at a later sector of it with a length
// that runs to its end. Read one by one, each pointer reads the rest of the
// area, and the tree grows with the square of the image (0.66 MB opened into a
// 1.7 GB tree). The area holds 60 minimal file records a sector.
MiniIso OverlappingDirectoryArea(uint32_t areaSectors) {
    std::vector<std::vector<uint8_t>> pointers;
    for (uint32_t k = 0; k + 1 < areaSectors; ++k) {
        // Two-character names, 36-byte records.
        const std::string name{static_cast<char>('A' + k / 26 % 26), static_cast<char>('A' + k % 26)};
        pointers.push_back(Record(Id(name), 0, (areaSectors - k) * 2048, 2));
    }
    std::vector<uint8_t> root = Directory(WithDots(20, 20, pointers));
    const uint32_t rootSectors = static_cast<uint32_t>(root.size() / 2048);
    const uint32_t area = 20 + rootSectors;
    for (size_t at = 0, k = 0; at + 36 <= root.size(); at += root[at] ? root[at] : 2048 - at % 2048) {
        if (root[at] == 36) foundation::WriteBothEndian32(&root[at + 2], area + static_cast<uint32_t>(k++));
    }
    MiniIso m = Image(root, area + areaSectors, static_cast<uint32_t>(root.size()));
    const std::vector<uint8_t> file = Record(Id("F"), 0, 0, 0);
    std::vector<uint8_t> sector(2048, 0);
    for (size_t i = 0; i < 60; ++i) std::memcpy(&sector[i * file.size()], file.data(), file.size());
    for (uint32_t s = 0; s < areaSectors; ++s) m.Put(area + s, sector);
    return m;
}

// A chain of `levels` directories with 221-character names, and at its bottom
// a directory of `bottomSectors` sectors full of subfolder records. Each folder
// holds its whole path, so the bottom's folders would hold hundreds of
// kilobytes each (2.3 MB opened into 3.3 GB).
MiniIso LongPathsAtTheBottomOfAChain(uint32_t levels, uint32_t bottomSectors) {
    MiniIso m(20 + levels + bottomSectors);
    m.Descriptor(16, 1, 20, 2048);
    m.Terminator(17);
    for (uint32_t i = 0; i < levels; ++i) {
        const uint32_t self = 20 + i;
        const uint32_t next = i + 1 < levels ? self + 1 : 20 + levels;
        const std::vector<uint8_t> sub = i + 1 < levels ? Record(Id(std::string(221, 'N')), next, 2048, 2)
                                                        : Record(Id("B"), next, bottomSectors * 2048, 2);
        m.Put(self, Directory(WithDots(self, i == 0 ? 20 : self - 1, {sub})));
    }
    // All the bottom's folders share one (empty) directory.
    m.Put(20 + levels, Directory(std::vector<std::vector<uint8_t>>(bottomSectors * 60, Record(Id("S"), 5, 2048, 2))));
    return m;
}

TEST(IsoReaderBadInput, HostileImagesStayWithinTheirSize) {
    struct Row {
        const char* name;
        MiniIso image;
        uint64_t unreadable;   // directories refused for overlapping one read already
        bool opens = true;     // else "Can not read directory structure." (9)
    };
    // A directory that starts inside its parent's sectors.
    MiniIso inside = Image(Directory(WithDots(20, 20, {Record(Id("IN"), 21, 2048, 2)})), 60, 4096);
    inside.Put(21, Directory(WithDots(21, 20, {Record(Id("F;1"), 30, 1, 0)})));
    // Siblings at one extent with different lengths are one directory under
    // two names; a third starting inside it is not read.
    MiniIso shared = Image(Directory(WithDots(20, 20, {Record(Id("A"), 21, 4096, 2), Record(Id("B"), 21, 2048, 2),
                                                       Record(Id("C"), 22, 2048, 2)})));
    shared.Put(21, Directory(WithDots(21, 20, {Record(Id("F;1"), 30, 1, 0)}), 2));
    Row rows[] = {
        {"overlapping directory area, 0.66 MB", OverlappingDirectoryArea(300), 298},
        {"directory inside its parent", inside, 1},
        {"shared extent, longer second time", shared, 1},
        {"long paths at the bottom of a chain, 2.3 MB", LongPathsAtTheBottomOfAChain(1000, 100), 0, false},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = Open(row.image);
        std::printf("%s: %zu bytes, %llu items, %llu directory bytes read, peak memory +%llu KB\n", row.name,
                    row.image.bytes.size(), static_cast<unsigned long long>(o->items),
                    static_cast<unsigned long long>(o->report.directoryBytesRead),
                    static_cast<unsigned long long>(o->peakGrowthBytes / 1024));
        if (!row.opens) {
            EXPECT_FALSE(o->doc);
            EXPECT_EQ(o->code, open_result::kDirectoryUnreadable);
            EXPECT_TRUE(o->report.pathsTooLong);
            continue;
        }
        ASSERT_TRUE(o->doc) << o->code;
        EXPECT_EQ(o->report.unreadableDirectories, row.unreadable);
        // "Error found while reading the directory structure."
    EXPECT_EQ(o->doc->warningBits & kDirectoryError, kDirectoryError);
    }
}


// One byte of a directory record's length, damaged alike in the primary and
// the Joliet tree of an image genisoimage made of six files: what the walk is
// led to (a zero read as padding, a length no record has, records swallowed)
// is told by zarn extract with the folder named and exit 255, every file
// written equals its source, and the walk picks up at the next sound record:
// a record whose length alone is damaged (grown over the next ones, below a
// record's least, zero) is read by its head; a file is lost only where the
// walk was led into the middle of the next record.
TEST(IsoReaderBadInput, DamagedRecordLengthsAreToldOnExtract) {
    qvtest::TempDir dir;
    qvtest::MakeDamageTree(dir.path());
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && genisoimage -quiet -J -R -o jr.iso src && genisoimage -quiet -R -o r.iso src"
                  // Without Joliet the files are named by their ISO 9660 names.
                  " && (cd src && find . -type f | while read -r f; do u=../upper/$(echo \"${f#./}\" | tr a-z A-Z);"
                  " mkdir -p \"$(dirname \"$u\")\" && cp \"$f\" \"$u\"; done)");
    // The new length byte of a record, given the record and the records after it.
    using NewLength = std::function<int(const uint8_t* record)>;
    const NewLength oneMore = [](const uint8_t* r) { return r[0] + 1; };
    const NewLength overNext = [](const uint8_t* r) { return r[0] + r[r[0]]; };
    struct Row {
        const char* what;
        const char* image;
        const char* isoName;      // the record changed, by its ISO 9660 and Joliet names
        const char* jolietName;
        NewLength length;
        int exitCode;
        const char* told;
        std::vector<std::string> written;
        const char* source = "src";   // the tree the written files are compared with
    };
    const std::vector<std::string> all = {"a.txt", "b.txt", "c.bin", "sub/d.txt", "sub/e.txt", "z_last.txt"};
    const char* root = "\"/\" has damaged directory records";
    const Row rows[] = {
        {"sound", "jr.iso", nullptr, nullptr, nullptr, 0, "", all},
        {"one byte longer: the next record's zero read as padding", "jr.iso", "B.TXT;1", "b.txt", oneMore, 255, root,
         {"a.txt", "b.txt", "sub/d.txt", "sub/e.txt", "z_last.txt"}},
        {"below a record's least", "jr.iso", "B.TXT;1", "b.txt", [](const uint8_t*) { return 20; }, 255, root, all},
        {"zero, with records after it", "jr.iso", "B.TXT;1", "b.txt", [](const uint8_t*) { return 0; }, 255, root, all},
        {"grown over the next record", "jr.iso", "B.TXT;1", "b.txt", overNext, 255, root, all},
        {"in a subfolder", "jr.iso", "D.TXT;1", "d.txt", oneMore, 255, "\"sub\" has damaged directory records",
         {"a.txt", "b.txt", "c.bin", "sub/d.txt", "z_last.txt"}},
        {"grown over the next record, Rock Ridge only", "r.iso", "B.TXT;1", nullptr, overNext, 255, root,
         {"A.TXT", "B.TXT", "C.BIN", "SUB/D.TXT", "SUB/E.TXT", "Z_LAST.TXT"}, "upper"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / row.image);
        int changed = 0;
        for (const char* name : {row.isoName, row.jolietName}) {
            if (!name) continue;
            std::string id = name;
            if (name == row.jolietName) {
                id.clear();
                for (char c : std::string(name)) id += std::string{'\0', c};
            }
            for (auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end()); at != bytes.end();
                 at = std::search(at + 1, bytes.end(), id.begin(), id.end())) {
                uint8_t* record = &*at - dr::kName;
                if (record[dr::kNameLength] != id.size()) continue;
                record[0] = uint8_t(row.length(record));
                ++changed;
            }
        }
        EXPECT_EQ(changed, row.isoName ? (row.jolietName ? 2 : 1) : 0);
        const std::string image = dir / "case.iso";
        qvtest::WriteFileBytes(image, bytes.data(), bytes.size());
        const qvtest::DamagedExtract got =
            qvtest::ExtractDamaged(QV_PROGRAM_DIR, dir.path(), image, dir / "out", dir / row.source);
        EXPECT_EQ(got.exitCode, row.exitCode) << got.output;
        EXPECT_NE(got.output.find(row.told), std::string::npos) << got.output;
        std::map<std::string, bool> expected;
        for (const std::string& f : row.written) expected[f] = true;
        EXPECT_EQ(got.written, expected) << got.output;
    }
}

}  // namespace
}  // namespace image
