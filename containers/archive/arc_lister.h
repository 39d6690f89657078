#pragma once
// The listing of an archive's items into the document's item tree: each
// path made safe and placed under its folders, names given again kept as tar
// x leaves them, hard links joined to the data they read.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/archive/arc_item_paths.h"
#include "containers/archive/arc_link.h"

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace containers::archive {

class Lister {
public:
    // extVolume: an ext2/3/4 volume, whose journal is no file of it.
    // datedItems: every item of the format records a time. archiveBytes
    // bounds the folder paths listed.
    Lister(image::ImageContext& ctx, void* archive, std::u16string defaultName, bool extVolume, bool datedItems,
           uint64_t archiveBytes);

    // Room for the archive's items at once: a listing of tens of thousands
    // rehashes otherwise, a cost per item for nothing.
    void Expect(uint32_t count) { members_.resize(count); }

    // The item placed in the tree, or null when it cannot be.
    image::ImageItem* Add(uint32_t index, uint64_t size, bool sizeKnown);

    // A hard link holds no data of its own: it reads its target's, and
    // the two extract as names of one file. Called once every item is listed,
    // since a link may come before its target in the listing's order. A link
    // refers to its target as the archive stands at the link, as tar x makes
    // it: the last item of that name before it (a name given again later
    // keeps its own data; a link to its own name keeps the data it had), else
    // the first after it. A link may name another link (tar names whatever
    // name of the file it met first, and an archive joined from two may name
    // a link of the other): each is followed to the file that holds the data,
    // or to a symbolic link, which tar x links as it is. A link whose chain
    // loops, or ends at no file of the archive, has no data to give: the
    // tree is not whole, as tar says when it cannot make that link.
    // records: the link's item records, where a version no longer in the
    // tree is shown by the link that reads it.
    void JoinHardLinks(std::vector<ArchiveItemRecord>& records);

    // Paths the listing gives in place of the library's (a tar's pax sparse
    // members under their real names).
    void SetRealPaths(std::unordered_map<uint32_t, std::u16string> paths) { realPaths_ = std::move(paths); }

    // Hard links whose target is not a file of the archive, in listing order.
    struct BrokenLink {
        image::ImageItem* item;
        std::u16string target;
        bool throughLinks;   // the target is a link whose chain loops or reaches no file
    };
    std::vector<BrokenLink> brokenLinks;
    int32_t warnings = 0;
    // Items not placed because their path is deeper than we list, or their
    // folders' paths would pass the allowance: the tree is not whole.
    int32_t lostItems = 0;
    bool tooDeep = false;          // a path deeper than kMaxItemPathDepth folders
    bool allowanceSpent = false;   // the folder paths passed the allowance
    uint64_t FolderPathAllowance() const { return folderPathAllowance_; }

private:
    // A non-folder item of the archive: its place in the tree (null for an
    // earlier version of a name given again), and what it links to.
    struct Member {
        bool listed = false;
        uint32_t index = 0;
        std::u16string path;         // normalised
        image::ImageItem* item = nullptr;
        uint64_t size = 0;
        bool symlink = false;
        std::u16string hardTarget;   // the hard link's target path, normalised; empty for no link
        std::u16string targetText;   // as the archive names it
    };

    void AddMember(uint32_t index, std::u16string path, image::ImageItem* item, uint64_t size);

    // The items of each path, in falling index order: built only when the
    // archive holds hard links, the one thing that looks a path up.
    void IndexVersions();

    // The item of that path a hard link at `index` refers to: the last
    // before it, else the first after it; null when there is none.
    const Member* VersionAt(const std::u16string& path, uint32_t index) const;

    image::ImageFolder* ParentFolder(const NormalisedPath& parts);

    std::vector<Member> members_;   // by archive index
    std::unordered_map<std::u16string, std::vector<uint32_t>> versions_;
    std::vector<uint32_t> linkMembers_;   // the hard links among them
    std::unordered_map<uint32_t, std::u16string> realPaths_;
    image::ImageContext& ctx_;
    void* archive_;
    std::u16string defaultName_;
    bool extVolume_ = false;
    bool datedItems_ = false;
    image::ImageFolder* lastParent_ = nullptr;
    std::u16string lastParentPath_;
    uint64_t folderPathUnitsLeft_;
    uint64_t folderPathAllowance_;
};

}  // namespace containers::archive
