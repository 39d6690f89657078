#pragma once
// The open callback the library asks while it opens an archive: the archive
// file's properties, the volumes of a set (looked for beside the archive and
// in folders the user named), the name of an archive inside a compressed
// stream, and the password.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "containers/archive/arc_com_object.h"
#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_values.h"

namespace image {
struct ImageContext;
}

namespace containers::archive {

// What a directory search tells of a file.
struct DirectoryEntry {
    bool found = false;
    bool folder = false;
    uint64_t size = 0;
    uint64_t ctime = 0, atime = 0, mtime = 0;   // FILETIME ticks
    std::u16string name;
};

DirectoryEntry FindEntry(std::u16string_view path);

// A volume or extent name the library asks for, as a path below the
// archive's folder: a plain name, or names of folders below it (a VMDK
// descriptor names its extents so, with either separator). Empty for
// anything that could lead elsewhere: an absolute path, a "..".
std::u16string VolumeNameBelowFolder(std::u16string_view name);

class CArcOpenCallback final : public ComObject {
public:
    CArcOpenCallback(image::ImageContext& ctx, ArchiveLinkState& link, std::u16string folder, DirectoryEntry entry)
        : ctx_(ctx), link_(link), folder_(std::move(folder)), first_(entry), current_(std::move(entry)),
          firstVolumeBytes_(current_.size),
          openView_{&kOpenTable, this}, volumeView_{&kVolumeTable, this}, subNameView_{&kSubNameTable, this},
          passwordView_{&kPasswordTable, this} {}

    ComRef Callback() { return Ref(openView_); }
    void SetSubArchive(std::u16string name) {
        subArchiveMode_ = true;
        subArchiveName_ = std::move(name);
    }
    void EndSubArchive() {
        subArchiveMode_ = false;
        subArchiveName_.clear();
    }
    // The last volume the library asked for that is nowhere to be found: the
    // end of a complete split set, or the one a set is missing.
    const std::u16string& MissingVolume() const { return missingVolume_; }
    // Whether every volume opened so far is as large as the first: a set
    // that goes on (its last volume is shorter, or cut).
    bool VolumesAllFull() const { return volumesAllFull_; }
    // A folder the user named as holding missing volumes: looked in after the
    // archive's own. The archive is opened again from its first file.
    void AddVolumeFolder(std::u16string folder) {
        if (!folder.empty() && folder.back() != u'/') folder += u'/';
        link_.volumeFolders.push_back(std::move(folder));
        missingVolume_.clear();
        volumesAllFull_ = true;
        current_ = first_;
        totalSize_ = 0;
    }

private:
    ComView* FindView(const Guid& iid) override {
        if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidArchiveOpenCallback)) return &openView_;
        if (SameGuid(iid, kIidArchiveOpenVolumeCallback)) return &volumeView_;
        if (SameGuid(iid, kIidArchiveOpenSetSubArchiveName)) return &subNameView_;
        if (SameGuid(iid, kIidCryptoGetTextPassword)) return &passwordView_;
        return nullptr;
    }

    HResult GetProperty(uint32_t propId, PropVariant* value);
    HResult GetStream(const wchar_t* name, void** stream);

    static HResult TSetTotal(void*, const uint64_t*, const uint64_t*) { return kOk; }
    static HResult TSetCompleted(void*, const uint64_t*, const uint64_t*) { return kOk; }
    static HResult TGetProperty(void* s, uint32_t id, PropVariant* v) {
        return Guarded(s, [&] { return OwnerOf<CArcOpenCallback>(s)->GetProperty(id, v); });
    }
    static HResult TGetStream(void* s, const wchar_t* n, void** o) {
        return Guarded(s, [&] { return OwnerOf<CArcOpenCallback>(s)->GetStream(n, o); });
    }
    static HResult TSubName(void* s, const wchar_t* n) {
        return Guarded(s, [&] {
            OwnerOf<CArcOpenCallback>(s)->SetSubArchive(FromWideZ(n));
            return kOk;
        });
    }
    static HResult TPassword(void* s, wchar_t** p) {
        return Guarded(s, [&] {
            CArcOpenCallback* self = OwnerOf<CArcOpenCallback>(s);
            self->link_.namesEncrypted = true;
            return GetLinkPassword(self->link_, self->ctx_, p);
        });
    }
    static constexpr ArchiveOpenCallbackVtbl kOpenTable{kViewUnknown, TSetTotal, TSetCompleted};
    static constexpr ArchiveOpenVolumeCallbackVtbl kVolumeTable{kViewUnknown, TGetProperty, TGetStream};
    static constexpr ArchiveOpenSetSubArchiveNameVtbl kSubNameTable{kViewUnknown, TSubName};
    static constexpr CryptoGetTextPasswordVtbl kPasswordTable{kViewUnknown, TPassword};

    image::ImageContext& ctx_;
    ArchiveLinkState& link_;
    std::u16string folder_;
    DirectoryEntry first_;
    DirectoryEntry current_;
    bool subArchiveMode_ = false;
    std::u16string subArchiveName_;
    std::u16string missingVolume_;
    uint64_t totalSize_ = 0;
    uint64_t firstVolumeBytes_ = 0;
    bool volumesAllFull_ = true;
    ComView openView_;
    ComView volumeView_;
    ComView subNameView_;
    ComView passwordView_;
};

}  // namespace containers::archive
