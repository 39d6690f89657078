#pragma once
// The names of the staged temporaries alive in this process (platform/
// staged_file), so that a termination signal (SIGINT, SIGTERM, SIGHUP: Ctrl+C
// on the console, the front end passing one on, a logout) ends the process
// without leaving a half-written copy of an output beside its name. The
// cleanup runs when the run's ending (foundation/program_run.h) ends the
// process, on the thread that reads the signal pipe, not in a handler: it
// takes the same lock under which every temporary's name is made, renamed
// over its target or removed, so it sees each name either before or after
// such a step, never half-way (a set of volumes is renamed whole, or not at
// all).

#include <cstdint>
#include <mutex>
#include <string_view>

namespace platform {

// Held across each step that makes, renames or removes a temporary's name.
// Once the cleanup has begun, whoever asks waits until the process has ended.
std::unique_lock<std::recursive_mutex> LockStagedNames();

// Under the lock: notes a temporary named `name` in the open folder (which
// stays open until it is forgotten); the number to forget it by.
uint64_t NoteStagedName(int folderFd, std::string_view name);
// Under the lock: notes an earlier file that a commit moved aside to `aside`
// and may yet undo: the cleanup puts it back under `name`, over what the
// commit put there.
uint64_t NoteSetAsideName(int folderFd, std::string_view aside, std::string_view name);
// Under the lock: the name is gone (renamed over its target, or removed). 0 is none.
void ForgetStagedName(uint64_t id);

// Takes the lock for good (no temporary is made, renamed or removed from now
// on: whoever asks for it waits until the process has ended), removes every
// name still noted and puts every earlier file still set aside back under its
// name. For the process's end by a signal; the window program ends through
// its own loop instead, whose cancelled work removes its files itself.
void RemoveStagedFilesForGood();

}  // namespace platform
