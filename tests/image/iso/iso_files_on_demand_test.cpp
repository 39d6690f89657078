// A tree opened for listing keeps its files out until a folder is listed:
// folder by folder, the files it then reads must be those of the same image
// opened whole, with the same counts, warnings and totals.

#include "image/iso/iso_files_on_demand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/messages.h"
#include "image/document/image_context.h"
#include "tests/image/iso_fixtures.h"

namespace image {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// path -> folder, size, time, record flags, first sector
using Row = std::tuple<bool, int64_t, uint32_t, uint8_t, uint32_t>;

// The flags byte at offset 25 of the item's stored record header is compared too, so a file read
// on demand must carry the same record flags as the whole open, not only the same size, time and
// first sector.
Row RowOf(const ImageItem& item) {
    return {IsFolderItem(&item), item.size, item.time, item.recordHeader[25], item.startSector};
}

// A map keyed by path makes the comparison with OnDemandRows independent of the order in which
// either walk meets the items.
std::map<std::string, Row> WholeRows(const ImageContext& ctx) {
    std::map<std::string, Row> rows;
    for (const auto& [path, entry] : isotest::ListTree(ctx)) rows[path] = RowOf(*entry.item);
    return rows;
}

// The same walk over a tree without its files, each folder's files loaded
// while the folder is looked at; also checks they leave with it.
std::map<std::string, Row> OnDemandRows(ImageContext& ctx) {
    std::map<std::string, Row> rows;
    // Depth-first over an explicit stack of folder and path prefix; the root's empty prefix turns
    // its children into "/name", the form ListTree's paths must share for the maps to compare
    // equal.
    std::vector<std::pair<ImageFolder*, std::string>> work{{ctx.rootFolder, ""}};
    while (!work.empty()) {
        auto [folder, prefix] = work.back();
        work.pop_back();
        // Taken before the load: with files left out, itemCount counts only what stayed in the
        // tree, so the load must add exactly FilesLeftOut items.
        const int32_t before = folder->itemCount;
        {
            NameArena names;
            // The files stay in the folder only while this object lives; the inner block ends its
            // life before the count is checked again.
            const FolderFilesLoaded loaded(ctx, folder, names);
            EXPECT_FALSE(loaded.Failed()) << prefix;
            EXPECT_EQ(folder->itemCount, before + FilesLeftOut(ctx, folder)) << prefix;
            for (const ImageItem* item = folder->firstItem; item; item = item->next) {
                // Skipping the dot entries keeps them out of the rows and keeps ".." from being
                // pushed, which would walk back up without end.
                if (IsDotOrDotDot(item)) continue;
                const std::string path = prefix + "/" + platform::Utf16ToUtf8(item->name);
                EXPECT_TRUE(rows.emplace(path, RowOf(*item)).second) << "duplicate " << path;
                if (IsFolderItem(item) && item->ownFolder) work.emplace_back(item->ownFolder, path);
            }
        }
        // Leaving the block must remove every loaded file, restoring the count taken before.
        EXPECT_EQ(folder->itemCount, before) << prefix;
        // Only folders may remain once the files have left.
        for (const ImageItem* item = folder->firstItem; item; item = item->next)
            EXPECT_TRUE(IsFolderItem(item)) << prefix << "/" << platform::Utf16ToUtf8(item->name);
    }
    return rows;
}

DocumentPtr OpenForListing(const std::string& path) {
    // Only opens made while the scope object lives are asked to read files on demand; the whole
    // documents below are opened outside it.
    const IsoFilesOnDemandScope scope;
    return isotest::OpenDoc(path);
}

TEST(IsoFilesOnDemand, EveryFolderReadsTheFilesOfTheWholeTree) {
    qvtest::TempDir dir;
    const std::string tree = dir / "tree";
    RunOk("mkdir -p " + ShellQuote(tree) + "/a/b/c " + ShellQuote(tree) + "/empty " + ShellQuote(tree) + "/many && cd " +
          ShellQuote(tree) + " && echo top > Top.txt && echo x > a/x.bin && head -c 70000 /dev/urandom > a/b/r.dat && " +
          "echo deep > a/b/c/deep.txt && echo s > secret.txt && for i in $(seq 300); do echo $i > many/f$i; done");
    const std::string single = dir / "single";
    RunOk("mkdir -p " + ShellQuote(single) + " && head -c 6144 /dev/urandom > " + ShellQuote(single) + "/big.bin");
    const auto genisoimage = [&](const std::string& options, const std::string& from, const std::string& out) {
        RunOk("genisoimage -quiet -input-charset utf-8 " + options + " -o " + ShellQuote(dir / out) + " " +
              ShellQuote(from));
        return dir / out;
    };
    const std::string joliet = genisoimage("-J -joliet-long -hidden secret.txt", tree, "j.iso");
    const std::string cut = dir / "cut.iso";
    // Keeping only the image's first 300000 bytes gives the case whose files run past the end of
    // the image.
    RunOk("head -c 300000 " + ShellQuote(joliet) + " > " + ShellQuote(cut));
    struct Case {
        const char* name;
        std::string image;
    } cases[] = {
        {"Joliet, hidden file", joliet},
        {"ISO 9660 names only", genisoimage("", tree, "i.iso")},
        {"multi-extent file", isotest::SplitIntoTwoExtents(dir, genisoimage("", single, "s.iso"))},
        {"cut short inside its files", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.empty());
        DocumentPtr whole = isotest::OpenDoc(c.image);
        DocumentPtr listed = OpenForListing(c.image);
        ASSERT_TRUE(whole && listed);
        // Guards that the two opens really differ, so equal rows below are not a comparison of a
        // document with itself.
        ASSERT_FALSE(whole->isoFilesOnDemand);
        ASSERT_TRUE(listed->isoFilesOnDemand);
        EXPECT_TRUE(listed->readOnly);
        // Checked before any folder is loaded and again afterwards, so neither the first read nor
        // the later loads may add or drop a warning.
        EXPECT_EQ(listed->warningBits, whole->warningBits);
        TreeStatistics wholeStats, listedStats;
        GetTreeStatistics(whole.get(), whole->rootFolder, &wholeStats, true);
        GetTreeStatistics(listed.get(), listed->rootFolder, &listedStats, true);
        // The listed tree's own statistics lack the files left out; these are added so the totals
        // can match the whole open.
        AddFilesLeftOut(*listed, listedStats);
        EXPECT_EQ(listedStats.fileCount, wholeStats.fileCount);
        EXPECT_EQ(listedStats.folderCount, wholeStats.folderCount);
        EXPECT_EQ(listedStats.fileBytes, wholeStats.fileBytes);
        const auto expected = WholeRows(*whole);
        // An empty expected map would let the comparison below pass without testing anything.
        EXPECT_GT(expected.size(), 0u);
        EXPECT_EQ(OnDemandRows(*listed), expected);
        EXPECT_EQ(listed->warningBits, whole->warningBits);
    }
}

// Opens that look at file items after the tree is read get the whole tree.
TEST(IsoFilesOnDemand, BootableImagesAreReadWhole) {
    qvtest::TempDir dir;
    const std::string tree = dir / "tree";
    RunOk("mkdir -p " + ShellQuote(tree) + "/boot && head -c 2048 /dev/urandom > " + ShellQuote(tree) + "/boot/b.img");
    const std::string iso = dir / "e.iso";
    RunOk("genisoimage -quiet -J -b boot/b.img -c boot/boot.cat -no-emul-boot -boot-load-size 4 -o " +
          ShellQuote(iso) + " " + ShellQuote(tree));
    DocumentPtr listed = OpenForListing(iso);
    ASSERT_TRUE(listed);
    // Even inside the scope, a bootable image is read whole, and its boot file is listed like any
    // other.
    EXPECT_FALSE(listed->isoFilesOnDemand);
    EXPECT_TRUE(isotest::ListTree(*listed).count("/boot/b.img"));
}

}  // namespace
}  // namespace image
