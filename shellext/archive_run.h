#pragma once
// "Run" in the archive contents dialog: the chosen program alone is
// extracted into a private temporary folder, keeps (or, as a program by its
// name, gets) its executable bit, and is started: run directly when the
// system can run it, else handed to the desktop's opener. The call waits for
// what it started to end and then removes the folder, so no copy of the
// archive's contents is left behind; the user is told when nothing can run
// or open the program.

#include <string>

namespace shellext {

// itemPath: inside the archive, "/"-separated. True when the program was
// started (and has ended); false after the user was told why not, or when
// the archive's reader or a question already said so.
bool RunArchiveProgram(const std::u16string& archive, std::u16string_view itemPath);

}  // namespace shellext
