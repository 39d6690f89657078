#pragma once
// The record of a set's commit (a BIN and its sheet, the volumes of a split
// image), by which a commit killed outright (SIGKILL, a power loss) is
// settled later: the user's earlier files it had moved aside go back under
// their names or, when every new file had taken its name, go.
//
// Why a record beside the set, written ahead of each step: the commit moves
// the earlier files to hidden names, renames the new ones in, then removes
// the earlier ones, and a kill between two of those steps leaves some of
// each; only the commit knew which names form the set and how far it got.
// Before the first earlier file moves, the record `.NAME.qvset-XXXXXXXX`
// (NAME the set's first file) lists every step it will take: each earlier
// file with the hidden name it moves to, each new file with its temporary
// name, each file of a longer earlier set that goes once the new one is
// whole, all with their inode numbers; when every new file has its name, a
// last line says the set is whole. Each line is on disk (the record and its
// folder flushed) before the step it announces, and the new files' data is
// on disk before any earlier file moves, so after a power loss the folder is
// never ahead of its record. Inodes, not names, say what a step moved: a file
// that has since taken one of the names (the user's, another run's) is never
// touched. Names alone (a set identity carried in each hidden name) could not
// tell a set that was whole from one whose last files had not yet been
// renamed in, nor name a new file that already stands under its own name.
//
// The record is a staging file of ours (platform/staging_mark.h), locked by
// its writer for as long as it lives, so only a dead one is settled. Without
// the whole line, every new file leaves its name and every earlier file
// goes back where its name is free; with it, the earlier files and the longer
// set's tail go. The record goes last, so a settling cut short is settled
// again. The next Begin of any file in the folder settles the folder's dead
// records; a program's start settles those the user's index names (one link
// per record in the settings folder, made with the record and removed after
// it), for sets no later run writes beside.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/staged_file.h"

namespace platform {

class SetCommitRecord {
public:
    struct Step {
        enum Kind : char {
            Aside = 'A',      // the earlier file at name moves to other
            New = 'N',        // the new file at other (its temporary) takes name
            Trailing = 'T',   // the file at name goes once the set is whole
        };
        Kind kind;
        std::string name;
        std::string other;
        ino_t inode;
    };

    SetCommitRecord() = default;
    ~SetCommitRecord() { Close(); }
    SetCommitRecord(const SetCommitRecord&) = delete;
    SetCommitRecord& operator=(const SetCommitRecord&) = delete;

    bool Active() const { return file_.Active(); }
    // The folder of the set (a duplicate the record keeps), -1 when inactive.
    int FolderFd() const { return folderFd_; }
    // Begins the record beside `name` in the open folder, which the caller
    // keeps open until Close. False with the last error set.
    bool Open(int folderFd, std::string_view name);
    // The steps, on disk before it returns. False with the last error set:
    // none of them may be taken.
    bool Note(std::span<const Step> steps);
    // Every new file has its name: from here on the set stands.
    bool NoteWhole();
    // The set is settled (whole and its earlier files gone, or put back):
    // the record and its index link go.
    void Close();

private:
    bool Append(const std::string& text);

    StagedFile file_;   // a staging file that never takes a name
    int folderFd_ = -1;
    int indexFd_ = -1;
    std::string indexName_;
    uint64_t indexNoted_ = 0;
};

// Whether a name is one a record takes (".NAME.qvset-" and 8 hex digits).
bool IsSetRecordName(std::string_view name);

enum class SetRecordState {
    Settled,    // it was dead and is settled now
    Live,       // its writer still works on it
    Gone,       // no record under that name
    NotOurs,    // a file of that name we did not make: left alone
};
// Settles the record of that name in the open folder when its writer is dead.
SetRecordState SettleSetRecord(int folderFd, std::string_view name);

// At a program's start: every dead record the user's index names is settled,
// and the index forgets every record that is gone.
void SettleInterruptedSets();

// Renames `from` to `to` in the open folder only while `to` is free: no file
// is ever replaced. False with errno set (EEXIST when `to` is taken).
bool RenameIfFree(int folderFd, const std::string& from, const std::string& to);

}  // namespace platform
