#pragma once
// How the extension reaches the rest of the system: it finds the window
// program (the install folder of the settings, else the folder of this
// library), hands it work (as the mount helper, or a command file) and waits
// for its end, which is the run's outcome, and asks the window side for the
// dialogs it shows (file chooser, drive configuration, archive contents),
// which a file-manager host without a window toolkit answers with stand-ins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/run_outcome.h"
#include "foundation/services.h"

namespace shellext {

// This library's own file (the host's program is not ours).
std::u16string LibraryFilePath();

// "Install_Dir" of the machine install key, else of the user's settings key,
// else this library's own folder; never with a trailing "/".
std::u16string GetMainProgramDir();
// The folder + "/quendravine".
std::u16string MainProgramPath();
// The virtual drive counts as installed when its helper program lies in the
// virtual-drive install folder (that key's "Install_Dir", else the folder
// above).
bool IsVirtualDriveInstalledHere();
std::u16string HelperProgramPath();

// The low four bytes of the window id in memory order, two lower-case hex
// digits each: 0x000A0B2C gives "2c0b0a00".
std::u16string OwnerWindowText(uintptr_t window);

// How a program the extension handed work to ended.
struct ProgramEnd {
    std::u16string program;   // its path, as started
    bool started = false;
    uint32_t exitCode = 0;    // as platform::Process gives it: 128 + N when signal N ended it
    bool kept = false;        // what it wrote was kept, in said; else it wrote on our streams
    std::u16string said;      // what it wrote when kept; why it could not start
};
// Starts the program and waits for its end, however long its work and its
// questions take: the user answers them on the program's own dialogs. With
// keepOutput, what it writes goes to a file of no name and comes back in
// said (a program on no console of anyone's, such as the mount helper mode);
// else it writes on this process's streams.
ProgramEnd RunProgramToItsEnd(const std::vector<std::u16string>& argv, bool keepOutput);
// Notes the program's end as the run's outcome and tells what nobody has told:
// a program that could not start, one a signal ended, and the kept words of
// one that failed. A program that writes on our streams or shows its own
// boxes has told its failure itself. failure: the outcome of a non-zero end
// (DoneWithDamage for a mount that went on with damage, which counts as
// done). True when the work was done.
bool TakeProgramEnd(const ProgramEnd& end, foundation::RunOutcome failure = foundation::RunOutcome::NothingDone);

// Starts the window program as the mount helper: {program, -ii2, -hwnd, owner
// text, command...}. With wait, its end is waited for and taken as the run's
// outcome: 0 when it did the command (a mount with damage too, told), -1
// otherwise (told).
int RunMainProgramCommand(const std::vector<std::u16string>& command, bool wait);
int MountImageOnDrive(char16_t letter, const std::u16string& file);
// False when index is no drive of the list; a missing file is asked for
// first (cancelling is true, nothing mounted, the run cancelled).
bool MountFileThroughMainProgram(uint32_t index, std::optional<std::u16string> file);

// Runs the drive helper with the arguments to its end, as the run's outcome.
bool RunHelper(const std::vector<std::u16string>& arguments);

// What a dialog the extension shows came to. Unshown: there was no display
// to show it on, which was said.
enum class DialogEnd { Accepted, Cancelled, Unshown };
struct ChosenFile {
    DialogEnd end = DialogEnd::Cancelled;
    std::u16string path;
};

// The dialogs the extension shows. The stand-in chooses no file, and for the
// drive configuration runs the window program, whose options hold the same
// settings.
class IShellDialogServices {
public:
    virtual ~IShellDialogServices() = default;
    virtual ChosenFile ChooseFileToMount() = 0;
    virtual DialogEnd RunDriveConfiguration() = 0;
};
IShellDialogServices* SetShellDialogServices(IShellDialogServices* services);
IShellDialogServices& ShellDialogServices();

}  // namespace shellext
