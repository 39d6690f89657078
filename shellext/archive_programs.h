#pragma once
// Whether the menu offers "Open or run a program of the archive...": the
// archive holds a program the contents dialog offers to run
// (window/models/archive_run_candidates.h). Found while a menu is built, so
// nothing is asked and nothing is shown: an archive that wants a password or
// a volume before it lists may hold one, and the dialog then asks.

#include <string>

namespace shellext {

bool ArchiveMayHoldPrograms(const std::u16string& path);

}  // namespace shellext
