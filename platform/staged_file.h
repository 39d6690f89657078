#pragma once
// The one way a file reaches its final name: written under a fresh temporary
// name beside the target (created exclusively, mode 0600 while it is being
// written, so a half-made file is never seen under the final name nor read by
// others), then renamed over the target in one step. The writer gets the
// temporary's descriptor and never reopens it by name. A replaced file keeps
// its mode, owner and group; a new file gets the caller's mode less the umask.
// A writer may set the temporary's mode itself (a self-extracting program
// makes itself executable): a new file then keeps that mode, and a replaced
// file becomes executable for those who may read it.
// A planted link at the target is replaced, never followed.
//
// A named temporary is locked (flock) by its writer for as long as it lives,
// from before its name can be seen (it is made without a name, locked, then
// linked in; where that cannot be, its writer checks after the lock that the
// name is still its file), marked as ours (platform/staging_mark.h) and its
// name is noted for the termination-signal cleanup (platform/staged_names).
// One that a killed run left (SIGKILL, a power loss) is unlocked: the next
// Begin of the same target removes it, never a live writer's, nor a file of
// the same kind of name that we did not make.
//
// A set of files (the volumes of a split image) is committed together: every
// file that stood at one of the set's names is first moved aside, and a
// failure at any step puts the previous set back as it was. A record beside
// the set (platform/set_commit_record.h) says how far its commit got, so a
// commit killed outright is settled by the next Begin in its folder or a
// program's start: the earlier set back, or the new one whole.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct StagedFileOptions {
    mode_t newFileMode = 0666;    // a file that replaces nothing: this less the umask
    bool durable = false;         // fsync the file and its folder: the store must survive a crash
    bool createFolders = false;   // the target's missing folders are made (0777 less the umask)
    // False when the writer never sets the file's mode itself (an extracted
    // file): a new file's mode then needs no reading back after its creation.
    bool writerMaySetMode = true;
};

class SetAsideFile;
class SetCommitRecord;

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();   // an uncommitted file is abandoned
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Starts a file that will replace the target path. False with the last
    // error set.
    bool Begin(std::u16string_view target, const StagedFileOptions& options = {});
    bool BeginUtf8(std::string_view target, const StagedFileOptions& options = {});
    // Starts `name` (one path component) in an open folder, which the caller
    // keeps open until the file is committed or abandoned: nothing above the
    // folder is looked up again. Where the file system can, the file has no
    // name at all until Commit links it in under its own (one directory entry
    // per file, nothing to clean after a crash); it is created with the
    // caller's mode less the umask then, as it cannot be opened by anyone else.
    bool BeginAt(int folderFd, std::string_view name, const StagedFileOptions& options = {});

    bool Active() const { return fd_ >= 0; }
    // The temporary's descriptor; the file keeps owning it.
    int Fd() const { return fd_; }
    // Writes all of data at the file's current end; false with the last error
    // set (a full disk is kErrorDiskFull).
    bool Write(const void* data, size_t bytes);
    // The temporary's path, for a library that takes only a name ("" after
    // BeginAt, whose folder has no path).
    std::string TemporaryPathUtf8() const;
    const std::string& TargetName() const { return name_; }

    // Flushes (durable), sets the final mode and group, closes and renames the
    // temporary over the target. False with the last error set: the target is
    // then as it was and the temporary is gone.
    bool Commit();
    // As Commit, but a file standing at the name is moved aside into
    // `earlier` instead of replaced, so the commit can be undone until the
    // caller discards it (a set whose volumes take their names one at a time).
    // From the first earlier file it moves, the set's record notes each step
    // first; the caller closes it once the set is settled.
    bool CommitKeepingEarlier(SetAsideFile& earlier, SetCommitRecord& record);
    // Removes the temporary; the target is untouched.
    void Abandon();

private:
    friend bool CommitStagedSet(std::span<StagedFile* const> files, std::span<const std::u16string> removeAfter,
                                SetCommitRecord* record);
    friend class SetCommitRecord;

    bool Start(int folderFd, bool ownsFolder, std::string_view name, const StagedFileOptions& options,
               bool unnamed = false);
    // A new temporary for name_, locked before another process can see its
    // name, its name noted: the descriptor, or -1 with errno set.
    int CreateNamedTemporary();
    // Links the unnamed file in under a temporary name, locked first.
    bool NameUnnamed();
    // Flush, mode and close: everything of a commit before the rename.
    bool Seal();
    void Reset();
    // Commit of a file without a name: linked in under its name when that is
    // free, else given a temporary name and committed as a named one.
    bool CommitUnnamed();
    // The unnamed file as a named temporary (its bytes copied) where no link
    // to an open descriptor can be made.
    bool NameByCopy();
    // Under the names lock: the temporary's name is gone.
    void ForgetTemporary();

    int folderFd_ = -1;
    bool ownsFolder_ = false;
    std::string folderPath_;   // "" after BeginAt
    std::string name_;
    std::string tempName_;
    int fd_ = -1;
    bool unnamed_ = false;          // an O_TMPFILE file, not yet linked anywhere
    mode_t createdMode_ = 0;        // the temporary's mode before the writer had it
    bool createdFinalMode_ = false; // created with its final new-file mode already
    StagedFileOptions options_;
    int lockFd_ = -1;               // after the seal: holds the temporary's lock until its name is gone
    uint64_t noted_ = 0;            // the name's entry for the termination cleanup
    bool marked_ = false;           // carries the mark of a staging file of ours
    const char* kind_ = "tmp";      // in its name: "tmp", or "set" for a set's record
};

// Commits every file of a set: each is sealed, each file standing at one of
// the set's names is moved aside under a fresh name, then each temporary takes
// its name. Only when all succeeded are the moved-aside files removed, and then
// the paths in removeAfter (volumes of a longer earlier set). False with the
// last error set: the earlier files are back under their names, every
// temporary is gone, and nothing in removeAfter was touched.
// Every file of the set lies in one folder, where its record is kept: the
// caller's (which the caller closes once its own earlier files are settled),
// or one of the commit's own.
bool CommitStagedSet(std::span<StagedFile* const> files, std::span<const std::u16string> removeAfter = {},
                     SetCommitRecord* record = nullptr);

// An earlier file that a commit moved aside (StagedFile::CommitKeepingEarlier)
// under a hidden name beside its own. Until it is put back or discarded, the
// termination cleanup puts it back; one still held at destruction goes back
// where its name is free, else it stays where it waits.
class SetAsideFile {
public:
    SetAsideFile() = default;
    ~SetAsideFile();
    SetAsideFile(const SetAsideFile&) = delete;
    SetAsideFile& operator=(const SetAsideFile&) = delete;

    bool Held() const { return !aside_.empty(); }
    // Back under its name: over whatever stands there with replace, else only
    // where the name is free. False with the last error set: it stays aside.
    bool Restore(bool replace);
    // Removed: the commit that moved it stands.
    void Discard();
    // Where it waits, for telling the user ("" when nothing is held).
    std::string AsidePathUtf8() const;

private:
    friend class StagedFile;
    // Under the names lock.
    void Hold(int folderFd, const std::string& folderPath, std::string aside, std::string name);
    void Release();

    int folderFd_ = -1;
    std::string folderPath_;
    std::string aside_;
    std::string name_;
    uint64_t noted_ = 0;
};

// The process's file-creation mask, read without setting it: setting it, even
// for a moment, would race with every other thread that creates a file. A
// writer that makes a file a program gives it 0777 less this mask.
mode_t CurrentUmask();

}  // namespace platform
