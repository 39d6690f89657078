#include "containers/archive/arc_lister.h"

#include <algorithm>
#include <span>

#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_values.h"
#include "foundation/dates.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/iso_record_layout.h"

namespace containers::archive {
namespace {

// datedItems: every item of the format records a time (a zip entry's DOS
// date), so one the library gives none of holds a date no calendar has.
void SetItemTime(image::ImageItem& item, void* archive, uint32_t index, bool datedItems) {
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive).GetProperty(archive, index, pid::kMTime, v.Out()) != kOk) return;
    if (v.type() != vt::kFileTime) {
        if (datedItems && v.type() == vt::kEmpty)
            foundation::SetDamagedRecordDate(
                std::span<uint8_t>(item.recordHeader).subspan(image::dr::kDate, image::dr::kDateBytes));
        return;
    }
    const foundation::FILETIME ft{v.get().filetime.low, v.get().filetime.high};
    const int64_t seconds = foundation::FileTimeToUnixTime(ft);
    item.time = seconds <= 0 ? 0 : seconds >= int64_t{UINT32_MAX} ? UINT32_MAX : uint32_t(seconds);
    foundation::FileTimeToIsoRecordDate(ft, std::span<uint8_t>(item.recordHeader).subspan(image::dr::kDate,
                                                                                          image::dr::kDateBytes));
}

// Folder paths an archive's listing may hold besides what its size allows:
// every folder keeps its whole path, so a deep tree costs the square of its
// depth, and compressed names cost the archive little.
constexpr uint64_t kFixedFolderPathUnits = uint64_t{64} << 20;
constexpr uint64_t kFolderPathUnitsPerArchiveByte = 16;

}  // namespace

Lister::Lister(image::ImageContext& ctx, void* archive, std::u16string defaultName, bool extVolume, bool datedItems,
               uint64_t archiveBytes)
    : ctx_(ctx),
      archive_(archive),
      defaultName_(std::move(defaultName)),
      extVolume_(extVolume),
      datedItems_(datedItems),
      folderPathUnitsLeft_(kFixedFolderPathUnits +
                           std::min(archiveBytes, UINT64_MAX / 32) * kFolderPathUnitsPerArchiveByte),
      folderPathAllowance_(folderPathUnitsLeft_) {}

image::ImageItem* Lister::Add(uint32_t index, uint64_t size, bool sizeKnown) {
    std::u16string path;
    CPropVar v;
    if (TableOf<InArchiveVtbl>(archive_).GetProperty(archive_, index, pid::kPath, v.Out()) != kOk) return nullptr;
    if (v.type() == vt::kEmpty) {
        path = defaultName_;
        CPropVar ext;
        if (TableOf<InArchiveVtbl>(archive_).GetProperty(archive_, index, pid::kExtension, ext.Out()) != kOk)
            return nullptr;
        if (ext.type() == vt::kBstr) {
            const std::u16string text = LibraryStringText(ext.get().bstrVal);
            if (!text.empty()) path += u"." + text;
        } else if (ext.type() != vt::kEmpty) {
            return nullptr;
        }
    } else if (v.type() == vt::kBstr) {
        path = LibraryStringText(v.get().bstrVal);
    } else if (!ConvertPropertyToString(v.get(), path)) {
        return nullptr;
    }
    if (const auto real = realPaths_.find(index); real != realPaths_.end()) path = real->second;
    NormalisedPath parts = NormaliseItemPath(path);
    if (parts.droppedParent) ++warnings;
    if (parts.tooDeep) {
        ++lostItems;
        tooDeep = true;
    }
    if (parts.components.empty()) return nullptr;
    // The library shows an ext3/ext4 volume's journal under "[SYS]": file
    // system metadata, not a file of the volume.
    if (extVolume_ && parts.components.front() == u"[SYS]") return nullptr;
    const bool folder = ReadArchiveItemFolder(archive_, index);
    const std::u16string& name = parts.components.back();
    image::ImageFolder* parent = ParentFolder(parts);
    if (!parent) return nullptr;
    if (image::ImageItem* existing = image::FindChildByName(parent, name)) {
        // A folder listed after its contents: only its time changes.
        if (folder && existing->ownFolder) {
            SetItemTime(*existing, archive_, index, datedItems_);
            return existing;
        }
        if (folder || existing->ownFolder) return nullptr;
        // A name given again (as tar -r and -u leave it): the later one,
        // listed first, is the one tar x leaves; the earlier stays only
        // as what a hard link made before it refers to.
        if (existing->name == name) {
            AddMember(index, JoinComponents(parts.components, parts.components.size()), nullptr, size);
            return nullptr;
        }
    }
    if (folder) {
        const uint64_t cost = parent->path.size() + 1 + name.size();
        if (cost > folderPathUnitsLeft_) {
            folderPathUnitsLeft_ = 0;
            ++lostItems;
            allowanceSpent = true;
            return nullptr;
        }
        image::ImageFolder* made = image::MakeFolderNode(&ctx_, parent, name);
        if (!made) return nullptr;
        folderPathUnitsLeft_ -= cost;
        image::ImageItem* item = made->ownItem;
        item->recordHeader[image::dr::kFlags] = image::dirflag::kDirectory;
        item->kindByte = 2;
        SetItemTime(*item, archive_, index, datedItems_);
        return item;
    }
    image::ImageItem* item = image::NewItem();
    if (!item) return nullptr;
    item->name.AssignInArena(ctx_.nameArena, name);
    item->size = sizeKnown && size <= uint64_t(INT64_MAX) ? int64_t(size) : 0;
    SetItemTime(*item, archive_, index, datedItems_);
    AddMember(index, JoinComponents(parts.components, parts.components.size()), item, size);
    image::LinkItemAtHead(parent, item);
    return item;
}

void Lister::JoinHardLinks(std::vector<ArchiveItemRecord>& records) {
    enum class State : uint8_t { Open, Walking, Joined, Broken };
    struct Resolution {
        State state = State::Open;
        const Member* data = nullptr;
        bool direct = false;   // broken at its own target
    };
    if (linkMembers_.empty()) return;
    IndexVersions();
    std::unordered_map<uint32_t, Resolution> resolved;
    std::vector<const Member*> chain;
    for (const uint32_t first : linkMembers_) {
        if (resolved[first].state != State::Open) continue;
        // Walks the chain, each link of it once at most.
        chain.clear();
        const Member* data = nullptr;
        for (const Member* at = &members_[first];;) {
            Resolution& r = resolved[at->index];
            if (r.state == State::Joined) {
                data = r.data;
                break;
            }
            if (r.state != State::Open) break;   // broken further on, or a loop
            r.state = State::Walking;
            chain.push_back(at);
            const Member* target = VersionAt(at->hardTarget, at->index);
            if (!target) {
                r.direct = true;
                break;
            }
            if (target->hardTarget.empty()) {
                data = target;
                break;
            }
            at = target;
        }
        for (const Member* m : chain) {
            Resolution& r = resolved[m->index];
            r.state = data ? State::Joined : State::Broken;
            r.data = data;
        }
    }
    for (const uint32_t index : linkMembers_) {
        const Member& link = members_[index];
        if (!link.item) continue;   // an earlier version, not in the tree
        const Resolution& r = resolved[index];
        if (!r.data) {
            brokenLinks.push_back({link.item, link.targetText, !r.direct});
            continue;
        }
        const Member& target = *r.data;
        link.item->archiveIndex = int32_t(target.index);
        link.item->size = target.item ? target.item->size : int64_t(std::min<uint64_t>(target.size, INT64_MAX));
        if (target.symlink) link.item->flags |= image::item_flag::kSymbolicLink;
        // Groups are the target's archive index, so all names of one file meet.
        const uint64_t group = uint64_t(target.index) + 1;
        link.item->EditSide().linkGroup = group;
        if (target.item) target.item->EditSide().linkGroup = group;
        else if (target.index < records.size() && !records[target.index].item)
            records[target.index].item = link.item;
    }
    linkMembers_.clear();
}

void Lister::AddMember(uint32_t index, std::u16string path, image::ImageItem* item, uint64_t size) {
    if (index >= members_.size()) members_.resize(size_t(index) + 1);
    Member m;
    m.listed = true;
    m.index = index;
    m.path = std::move(path);
    m.item = item;
    m.size = size;
    // A link extracts as a link, as tar and 7z make it; the library gives
    // its target as its data.
    m.symlink = ReadArchiveItemSymbolicLink(archive_, index);
    if (m.symlink) {
        if (item) item->flags |= image::item_flag::kSymbolicLink;
    } else if (std::u16string target = ReadArchiveItemText(archive_, index, pid::kHardLink); !target.empty()) {
        const NormalisedPath parts = NormaliseItemPath(target);
        // A target that names nothing is kept as a key no item has.
        m.hardTarget = parts.components.empty() ? std::u16string(u"/")
                                                : JoinComponents(parts.components, parts.components.size());
        m.targetText = std::move(target);
        linkMembers_.push_back(index);
    }
    members_[index] = std::move(m);
}

void Lister::IndexVersions() {
    versions_.reserve(members_.size());
    for (size_t k = members_.size(); k-- > 0;)
        if (members_[k].listed) versions_[members_[k].path].push_back(uint32_t(k));
}

const Lister::Member* Lister::VersionAt(const std::u16string& path, uint32_t index) const {
    const auto found = versions_.find(path);
    if (found == versions_.end()) return nullptr;
    // Listed from the last item: the indexes are in falling order.
    const std::vector<uint32_t>& indexes = found->second;
    const Member* after = nullptr;
    for (const uint32_t k : indexes) {
        if (k < index) return &members_[k];
        if (k > index) after = &members_[k];
    }
    return after;
}

image::ImageFolder* Lister::ParentFolder(const NormalisedPath& parts) {
    const size_t depth = parts.components.size() - 1;
    if (depth == 0) return ctx_.rootFolder;
    std::u16string parentPath = JoinComponents(parts.components, depth);
    if (lastParent_ && parentPath == lastParentPath_) return lastParent_;
    image::ImageFolder* folder = image::CreateFolderPathWithin(&ctx_, parentPath, folderPathUnitsLeft_);
    if (!folder) {
        // Out of allowance (else a file stands where a folder should).
        if (folderPathUnitsLeft_ == 0) {
            ++lostItems;
            allowanceSpent = true;
        }
        return nullptr;
    }
    for (image::ImageFolder* f = folder; f && f != ctx_.rootFolder; f = f->parent)
        if (f->ownItem && f->ownItem->kindByte == 0) {
            f->ownItem->kindByte = 2;
            f->ownItem->recordHeader[image::dr::kFlags] = image::dirflag::kDirectory;
        }
    lastParent_ = folder;
    lastParentPath_ = std::move(parentPath);
    return folder;
}

}  // namespace containers::archive
