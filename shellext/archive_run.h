#pragma once
// "Run" in the archive contents dialog: the whole archive is extracted into
// a private temporary folder (an installer finds the files beside it), and
// the chosen program is started there only when it is a regular file inside
// that folder, reached through no link. A program by its name gets its
// executable bit on that file alone. It is run directly, in its own folder,
// when the system can run it, else handed to the desktop's opener. The call
// waits for the program and everything it started to end, then removes the
// folder, so no copy of the archive's contents is left behind; the user is
// told when nothing can run or open the program.

#include <string>

namespace shellext {

// itemPath: inside the archive, "/"-separated. True when the program was
// started (and has ended); false after the user was told why not, or when
// the archive's reader or a question already said so.
bool RunArchiveProgram(const std::u16string& archive, std::u16string_view itemPath);

}  // namespace shellext
