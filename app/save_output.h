#pragma once
// The files a save writes: one, or a set of volumes. Each is written to a new
// temporary file beside its final name; only when the whole save succeeded is
// each flushed to disk and renamed over its final name, all of them or none
// (platform::CommitStagedSet), with any companion file (a BIN image's sheet).
// The one exception is a save that pauses after each volume for the user to
// take it away: the volumes finished so far take their names at each pause,
// and an earlier file at such a name is moved aside, kept until the whole
// set is committed. A failed or cancelled save removes every file it wrote
// and puts the user's earlier files back as they were. A save never writes a volume over one of the files the
// document reads: those are compared by file identity (device and inode), not
// by name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/file.h"
#include "platform/set_commit_record.h"
#include "platform/staged_file.h"

namespace image {
struct ImageContext;
}

namespace app {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at a path (links followed); false when it is missing.
bool IdentityOfPath(std::u16string_view path, FileIdentity& id);
// The files a document reads: its open image, its image, sheet and data paths.
std::vector<FileIdentity> DocumentFileIdentities(const image::ImageContext& ctx);

class SaveOutputSet {
public:
    // volumes: the save is split; no volume may then be one of the document's
    // files (a single output may: it replaces its own source at the end).
    SaveOutputSet(const image::ImageContext& source, bool volumes);
    ~SaveOutputSet();   // abandons what was not committed
    SaveOutputSet(const SaveOutputSet&) = delete;
    SaveOutputSet& operator=(const SaveOutputSet&) = delete;

    // A new temporary beside finalPath for the writer to fill; owned by the set.
    // Null with the last error set (kErrorSharingViolation for a volume that is
    // one of the document's files).
    platform::FileHandle OpenVolume(std::u16string_view finalPath);
    size_t VolumeCount() const { return volumes_.size(); }
    const std::u16string& FinalPath(size_t index) const { return volumes_[index].finalPath; }

    // The name of volume n (from 0) in the set's naming style; empty where the
    // style has none. With it a commit also removes the volumes of a longer
    // earlier set under the same names, which a reader would join to this one.
    using VolumeNamer = std::function<std::u16string(int32_t n)>;
    void SetVolumeNamer(VolumeNamer namer) { namer_ = std::move(namer); }

    // A file begun by a companion writer (a BIN image's sheet) that takes its
    // name with the set at Commit, and is abandoned with it.
    void AddCompanion(std::unique_ptr<platform::StagedFile> file) { companions_.push_back(std::move(file)); }

    // Flushes each file to disk and renames it over its final name; the files
    // that stood there are moved aside first and removed only when every
    // volume took its name (then the earlier set's trailing volumes go too).
    // False with the last error set: the earlier files are back as they were
    // and nothing of this save stays behind.
    bool Commit();
    // Removes every temporary. Volumes handed over are removed too where
    // they still stand under their names (a set that failed is no use), and
    // the earlier files they displaced go back under their names. One that
    // cannot (the user put another file at its name meanwhile) stays where
    // it waits, and the user is told where.
    void Abandon();

    // After a commit: every volume still stands where it was written, under
    // the name the set's reader looks for it by (a volume handed over at a
    // pause may have been taken away, or written under another name).
    bool WholeUnderItsNames() const;

    // A save that pauses between volumes hands the volumes written so far
    // to the user, who may take them away (to another disk): each is flushed
    // and renamed to its final name now, its handle kept for the writer's
    // last rewrites. False with the last error set.
    bool HandOverVolumes();

private:
    struct Volume {
        std::u16string finalPath;
        std::unique_ptr<platform::StagedFile> file;
        platform::FileHandle handle = nullptr;   // the writer's, over a duplicate of the file's descriptor
        bool handedOver = false;                 // already under its final name
        FileIdentity handedFile;                 // the file it is there
        // The earlier file its hand-over displaced, kept until the set is committed.
        std::unique_ptr<platform::SetAsideFile> earlier;
    };
    std::vector<std::u16string> TrailingVolumes() const;

    std::vector<FileIdentity> sources_;
    bool volumesMode_;
    bool committed_ = false;
    VolumeNamer namer_;
    std::vector<Volume> volumes_;
    std::vector<std::unique_ptr<platform::StagedFile>> companions_;
    // Notes every step from the first earlier file a hand-over moves aside
    // to the commit, so a run killed in between is settled later
    // (platform/set_commit_record.h).
    platform::SetCommitRecord record_;
};

}  // namespace app
