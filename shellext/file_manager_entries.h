#pragma once
// The ways Linux file managers reach the extension: each runs
// "qvshell --invoke VERB -- FILE..." (qvshell lies beside this library) with
// the verbs the extension's menu builds, shown only where that menu offers
// them. Dolphin's service menus and Nemo's actions carry filters (the
// archive and image extensions, or folders). Nautilus and Caja load a Python
// module that shows the extension's own menu for the selection; where their
// Python loaders are missing they get scripts, which they run on any
// selection, so qvshell checks it and shows a refusal in a dialog.
// Written into the user's data folder and Caja's scripts folder by the
// desktop entries' one routine (platform/desktop_entry.h). Thunar takes
// custom actions only from its own uca.xml, which it rewrites: the README
// gives the lines to add there.

#include <string>
#include <vector>

namespace shellext {

struct FileManagerEntry {
    std::string path;      // where it is written
    std::string text;      // its content
    bool executable = false;
};

// Which file managers here load Python extension modules (python3-nautilus,
// python3-caja): those get a module that shows the extension's own menu for
// the selection; the others get scripts, which they run on any selection.
struct PythonLoaders {
    bool nautilus = false;
    bool caja = false;
};
PythonLoaders InstalledPythonLoaders();

// The entries for a qvshell at the given path, with mount entries for the
// given number of drives; none when qvshell's path cannot stand in an entry.
std::vector<FileManagerEntry> BuildFileManagerEntries(const std::string& qvshell, unsigned drives,
                                                      PythonLoaders loaders);
// False when an entry cannot be written; *failed then names it, or is empty
// when there is no data folder to write them in (no home).
bool InstallFileManagerEntries(std::string* failed = nullptr);
// Removes every entry the install writes (for any number of drives); absent
// ones are fine.
bool RemoveFileManagerEntries();

// The name a file manager's entry shows for the verb ("Extract here" for
// "extract-here"), as a refusal names it to the user; the verb itself for
// one no entry carries.
std::string FileManagerVerbLabel(const std::string& verb);

// The word as one word of a POSIX shell script.
std::string ShellWord(const std::string& word);

}  // namespace shellext
