#pragma once
// What a killed console run leaves in the runtime folder: the three FIFOs and
// the session lock file named after its program's process id. The front end
// removes its own when it ends; one killed with SIGKILL cannot.

#include <cstddef>

namespace cmdline {

// Removes the console FIFOs and session lock files of runs whose program no
// longer exists: this user's, in the runtime folder, the process id gone and
// no front end holding the session lock. Those of a process that still runs
// are never touched. The number of files removed.
size_t RemoveLeftoverConsoleFiles();

}  // namespace cmdline
