#pragma once
// Command files: lines "-c WORD argument" in UTF-16LE (or UTF-8, as a person
// or a script writes them) that other programs (the
// shell extension above all) write for the window program, which loads them
// at start-up ("-pf"/"-pfh" path) and runs them once its window is up; with
// no display they run on the console. The file decides what runs, so only a
// regular file owned by this user that no other user can write (group and
// others without write permission; reading does not matter) is read, and a
// file refused is told with the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

struct ScriptCommand {
    std::u16string word;
    std::optional<std::u16string> argument;   // the rest of the line, inner and trailing blanks kept
};

// Largest command file read.
constexpr uint64_t kMaxCommandFileBytes = 64ull << 20;

// The commands of the text, in order: lines whose first word is exactly "-c"
// and that have a command word. A leading byte-order mark is skipped.
std::vector<ScriptCommand> ParseCommandFileText(std::u16string_view text);

// The first line plainly meant as a command whose "-c" is mistyped: "-C"
// before a command word ("-C OPEN x"), or the "-c" run into the word
// ("-cOPEN x"). Every other line that does not start with "-c" is a remark.
std::optional<std::u16string> FirstMistypedLine(std::u16string_view text);

// Reads and parses the file (one leading and one trailing double quote of the
// path are dropped). False, with nothing queued and the message saying why in
// refusal, when it is not a regular file (a symbolic link is not followed),
// is not owned by this user, is writable by group or others, is larger than
// kMaxCommandFileBytes, cannot be read, is neither UTF-16LE (a file with
// zero bytes, or one that starts with its mark) nor UTF-8 (with or without its
// mark), holds no command line, or holds a mistyped one (FirstMistypedLine).
// A file in the program's runtime
// folder is removed once read.
bool LoadCommandFile(std::u16string_view path, std::vector<ScriptCommand>& commands,
                     std::u16string* refusal = nullptr);

// How a run ended.
enum class CommandRunEnd { Finished, Stopped, Exit };

// Runs the commands from the front, removing each; stops (dropping the rest)
// at an unknown word, a failed step or a nonzero OperationStatus, and a stop
// is always told: by the command that failed, or here for an unknown word, a
// missing argument or a command that cannot run on the document. EXIT and
// EMAIL end the run with Exit (the caller ends the process with the run's
// status, foundation::RunExitStatus). Each stop is noted as the run's outcome
// (foundation/run_outcome.h): refused, cancelled or nothing done.
CommandRunEnd RunCommandList(std::vector<ScriptCommand>& commands);

// "-pf"/"-pfh" and a file: the arguments of a command-file run.
bool NamesCommandFile(int argc, char** argv);

// The run with no display to show the window program on, in console mode:
// the commands that need no window do their work as in the window program,
// one that needs a dialog says so and stops the run. 0 when the run ran
// through or ended with EXIT or EMAIL; -1 when the file was refused (said
// why) or the run stopped. The console run's end turns it into the exit
// status with what the run met (damage told fails it).
int RunCommandFileOnConsole(std::u16string_view path);

// For the window program's start-up: loads the file named after "-pf"/"-pfh"
// and installs the startup action that runs it (or tells why the file was
// refused). False when the arguments name no command file.
bool InstallCommandFileAction(int argc, char** argv);

}  // namespace cmdline
